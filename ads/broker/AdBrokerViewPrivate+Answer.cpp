// The mediation server's answer: reading it into one AdBrokerAd, keeping it
// pending or showing it, and the one outcome notice that ends every attempt.

#include <exception>

#include "ads/broker/AdBrokerDelegate.h"
#include "ads/broker/AdBrokerUtilities.h"
#include "ads/broker/AdBrokerViewPrivate.h"
#include "ads/broker/AdBrokerXMLReader.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/RunLoop.h"

namespace broker {

namespace {

// The text of the first child named `name`; nothing when it is absent or empty.
std::optional<std::string> ChildText(const AdBrokerXMLRecord& parent, std::string_view name) {
    const AdBrokerXMLRecord* child = AdBrokerXMLReader::getFirstElementByName(name, &parent);
    if (!child || child->data.empty()) return std::nullopt;
    return child->data;
}

struct RGB {
    int red, green, blue;
};

RGB Components(const std::optional<platform::ui::Color>& color, RGB fallback) {
    if (!color) return fallback;
    return {static_cast<int>(color->red * 255.0), static_cast<int>(color->green * 255.0),
            static_cast<int>(color->blue * 255.0)};
}

}  // namespace

std::shared_ptr<AdBrokerAd> AdBrokerViewPrivate::parseAdBrokerXMLData(const platform::Data& data) {
    try {
        if (data.length() == 0) return nullptr;
        AdBrokerXMLReader reader;
        if (!reader.parseXMLFileData(data)) return nullptr;
        const AdBrokerXMLRecord* ad = AdBrokerXMLReader::getFirstElementByName("ad", &reader.getParsedXMLData());
        if (!ad || ad->attributes.empty()) return nullptr;
        const auto type = ad->attributes.find("type");
        if (type == ad->attributes.end() || type->second == "error") return nullptr;

        AdBrokerAd::Fields f;
        f.html = ChildText(*ad, "xhtml");
        f.clickURL = ChildText(*ad, "clickurl");
        if (const AdBrokerXMLRecord* pixels = AdBrokerXMLReader::getFirstElementByName("pixels", ad))
            for (const auto& pixel : pixels->elements("pixel"))
                if (!pixel->data.empty()) f.pixels.push_back(pixel->data);
        if (auto source = ad->attributes.find("source"); source != ad->attributes.end()) f.source = source->second;
        f.css = kPlainAdCSS;

        const std::string& kind = type->second;
        if (kind == "text" && ChildText(*ad, "text")) {
            auto d = delegate();
            const RGB border = Components(d ? d->textAdBorderColor() : std::nullopt, {39, 39, 39});
            const RGB background = Components(d ? d->textAdBackgroundColor() : std::nullopt, {99, 99, 99});
            const RGB font = Components(d ? d->textAdFontColor() : std::nullopt, {255, 255, 255});
            std::string css = platform::StringWithFormat(
                "<style type=\"text/css\">body {background-color:transparent;margin:0;padding:0;} .bl "
                "span{display:table-cell;vertical-align:middle;height:38px;text-align:center;width:500px;} .bl "
                "{margin:2px;padding: 2px 15px;display:block;vertical-align:middle;text-align:center;line-height: "
                "15px;font-size:12px;font-family: Helvetica;font-weight: bold;text-decoration: "
                "none;color:rgb(%d,%d,%d);text-shadow: #222222 0px 1px 2px;  /* slight white drop shadow "
                "*/background-color:rgb(%d,%d,%d);background-image: url('",
                font.red, font.green, font.blue, background.red, background.green, background.blue);
            css += AdBrokerUtilities::staticContentURL("btn_bg_trns.png");
            css += platform::StringWithFormat(
                "');border: 2px rgb(%d, %d, %d) solid;-webkit-border-radius: 10px;}</style>",
                                              border.red, border.green, border.blue);
            f.css = css;
            std::string html = "<div class=\"bl\"><span>" + *ChildText(*ad, "text") + "</span></div>";
            for (const auto& pixel : f.pixels)
                html += "<img src=\"" + AdBrokerUtilities::htmlEncode(pixel) + "\" width=\"1\" height=\"1\" />";
            f.html = html;
            f.pixelsInPage = true;
        } else if ((kind == "image" || kind == "imageview") && !s_.fetchingInterstitial) {
            if (AdBrokerUtilities::boolValue(ad->attribute("uiimageview")) || kind == "imageview" || !f.html) {
                std::optional<std::string> url;
                if (const AdBrokerXMLRecord* image = AdBrokerXMLReader::getFirstElementByName("image", ad))
                    url = ChildText(*image, "url");
                if (url) {
                    f.imageViewAd = true;
                    f.imageURL = url;
                }
            }
        } else if (kind == "javascript") {
            if (f.html && f.html->starts_with("<sdkcall")) f.adNetworkSDKCall = true;
            else f.javascript = true;
        } else if (kind == "sdkcall") {
            f.adNetworkSDKCall = true;
        } else if (kind == "custom") {
            f.customAd = true;
        }

        if (!f.html && !f.imageViewAd) return nullptr;
        if (!f.clickURL && !f.javascript && !f.adNetworkSDKCall && !f.customAd) return nullptr;
        return std::make_shared<AdBrokerAd>(std::move(f));
    } catch (const std::exception& e) {
        platform::Log(std::string("AdBroker: the ad answer could not be read: ") + e.what());
        return nullptr;
    }
}

void AdBrokerViewPrivate::processAdBrokerXMLData(const platform::Data& data) {
    if (auto ad = parseAdBrokerXMLData(data)) s_.pendingAd = std::move(ad);
    else notifyDelegateOfGetAdSucccess(false);
    if (s_.isPreFetching || isInFullScreenMode() || s_.adViewClicked) {
        s_.isPreFetching = false;  // the ad waits for the next getAd
        releaseAdBeingDisplayed();  // which must not find a display still under way
        return;
    }
    // Without a pending ad this ends as a failure once more; the notice is
    // already spent, so the delegate hears only the first.
    displayPendingAdBrokerAd();
}

AdBrokerAttempt& AdBrokerViewPrivate::currentAttempt() {
    if (!s_.attempt || !s_.attempt->isLive()) s_.attempt = AdBrokerAttempt::begin();
    return *s_.attempt;
}

void AdBrokerViewPrivate::endAttempt() {
    if (auto attempt = std::exchange(s_.attempt, nullptr)) attempt->end();
    endHandOff();  // no network's report belongs to it any more
    ++s_.availabilityQuestion;  // nor a Vireo answer still on its way
}

void AdBrokerViewPrivate::notifyDelegateOfGetAdSucccess(bool success) {
    if (auto timer = std::exchange(s_.getInterstitialAdTimeoutTimer, nullptr)) timer->invalidate();
    // The attempt is over: whatever it started and has not finished is
    // stopped, and anything of it that still comes reaches nothing.
    endAttempt();
    // A video banner's start ends its attempt only while that attempt runs:
    // one given up at its bound and starting later is no outcome of anything.
    s_.videoBannerAttemptOpen = false;
    if (!success) s_.pendingAd.reset();
    if (s_.delayedAdBrokerViewDisplayedNotification) {
        s_.delayedAdBrokerViewDisplayedNotification = false;
        if (success) adBrokerViewDisplayed();
    }
    const bool interstitial = std::exchange(s_.fetchingInterstitial, false);
    if (!std::exchange(s_.notifyDelegateOfAdStatus, false)) return;
    auto d = delegate();
    if (!d) return;
    if (success && interstitial) d->getInterstitialAdSucceeded();
    else if (success) d->getAdSucceeded();
    else if (interstitial) d->getInterstitialAdFailed();
    else d->getAdFailed();
}

}  // namespace broker
