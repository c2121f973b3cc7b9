// The mediation server's answer: reading it into one AdBrokerAd, keeping it
// pending or showing it, and the one outcome notice that ends every attempt.

#include <exception>

#include "ads/broker/AdBrokerDelegate.h"
#include "ads/broker/AdBrokerPixelFirer.h"
#include "ads/broker/AdBrokerUtilities.h"
#include "ads/broker/AdBrokerViewPrivate.h"
#include "ads/broker/AdBrokerXMLReader.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/MainThreadCheck.h"
#include "platform/foundation/SerialThread.h"
#include "platform/foundation/TestGate.h"
#include "platform/foundation/Text.h"
#include "platform/foundation/RunLoop.h"

namespace broker {

namespace {

// The text of the first child named `name`; nothing when it is absent or empty.
std::optional<std::string> ChildText(const AdBrokerXMLRecord& parent, std::string_view name) {
    const AdBrokerXMLRecord* child = AdBrokerXMLReader::getFirstElementByName(name, &parent);
    if (!child || child->data.empty()) return std::nullopt;
    return child->data;
}

using RGB = AdBrokerViewPrivate::AnswerContext::RGB;

RGB Components(const std::optional<platform::ui::Color>& color, RGB fallback) {
    if (!color) return fallback;
    return {static_cast<int>(color->red * 255.0), static_cast<int>(color->green * 255.0),
            static_cast<int>(color->blue * 255.0)};
}

}  // namespace

platform::TestGate& AdBrokerViewPrivate::answerReadGate() {
    static platform::TestGate gate;
    return gate;
}

platform::SerialThread& AdBrokerViewPrivate::mediationWorker() {
    // One for every slot: the work is small and in the order it was asked.
    static auto* thread = new platform::SerialThread("AdBroker mediation");
    return *thread;
}

AdBrokerViewPrivate::AnswerContext AdBrokerViewPrivate::answerContext() const {
    AnswerContext context;
    auto d = delegate();
    context.border = Components(d ? d->textAdBorderColor() : std::nullopt, context.border);
    context.background = Components(d ? d->textAdBackgroundColor() : std::nullopt, context.background);
    context.font = Components(d ? d->textAdFontColor() : std::nullopt, context.font);
    context.buttonBackgroundURL = AdBrokerUtilities::staticContentURL("btn_bg_trns.png");
    context.fetchingInterstitial = s_.fetchingInterstitial;
    return context;
}

std::shared_ptr<const AdBrokerXMLRecord> AdBrokerViewPrivate::readMarkup(const std::string& markup,
                                                                         bool keepPartial) {
    const std::string text = platform::UTF8WithReplacement(markup);
    AdBrokerXMLReader reader;
    const bool wellFormed = reader.parseXMLFileData(platform::Data(text.data(), text.size()));
    if (reader.wasOverBudget() || (!wellFormed && !keepPartial)) return nullptr;
    return std::make_shared<const AdBrokerXMLRecord>(reader.takeParsedXMLData());
}

std::shared_ptr<AdBrokerAd> AdBrokerViewPrivate::parseAdBrokerXMLData(const platform::Data& data,
                                                                      const AnswerContext& context) {
    platform::AssertOffMainThread("reading the mediation answer");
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
            const RGB border = context.border, background = context.background, font = context.font;
            std::string css = platform::StringWithFormat(
                "<style type=\"text/css\">body {background-color:transparent;margin:0;padding:0;} .bl "
                "span{display:table-cell;vertical-align:middle;height:38px;text-align:center;width:500px;} .bl "
                "{margin:2px;padding: 2px 15px;display:block;vertical-align:middle;text-align:center;line-height: "
                "15px;font-size:12px;font-family: Helvetica;font-weight: bold;text-decoration: "
                "none;color:rgb(%d,%d,%d);text-shadow: #222222 0px 1px 2px;  /* slight white drop shadow "
                "*/background-color:rgb(%d,%d,%d);background-image: url('",
                font.red, font.green, font.blue, background.red, background.green, background.blue);
            css += context.buttonBackgroundURL;
            css += platform::StringWithFormat(
                "');border: 2px rgb(%d, %d, %d) solid;-webkit-border-radius: 10px;}</style>",
                                              border.red, border.green, border.blue);
            f.css = css;
            f.html = "<div class=\"bl\"><span>" + *ChildText(*ad, "text") + "</span></div>" +
                     AdBrokerPixelFirer::pixelTags(f.pixels);
            f.pixelsInPage = true;
        } else if ((kind == "image" || kind == "imageview") && !context.fetchingInterstitial) {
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
        // A custom ad's and a hand-off's markup is XML of its own: read here,
        // once, and never again on the main loop.
        if (f.customAd) f.markup = readMarkup(f.html.value_or(""), true);
        else if (f.adNetworkSDKCall) f.markup = readMarkup(f.html.value_or(""), false);
        return std::make_shared<AdBrokerAd>(std::move(f));
    } catch (const std::exception& e) {
        platform::Log(std::string("AdBroker: the ad answer could not be read: ") + e.what());
        return nullptr;
    }
}

void AdBrokerViewPrivate::readAnswerOffMainLoop(unsigned long number, platform::Data body) {
    // The request stays under way (a getAd meanwhile rides on it, its bound
    // still runs) until its answer has been read and applied.
    mediationWorker().perform([weak = weakSelf(), number, body = std::move(body), context = answerContext()]() mutable {
        answerReadGate().pass();
        auto ad = parseAdBrokerXMLData(body, context);
        body = platform::Data();
        platform::RunLoop::main().post([weak = std::move(weak), number, ad = std::move(ad)]() mutable {
            if (auto view = weak.lock()) view->answerRead(number, std::move(ad));
        });
    });
}

void AdBrokerViewPrivate::answerRead(unsigned long number, std::shared_ptr<AdBrokerAd> ad) {
    // An answer the slot has moved past (cancelled, timed out, released) goes nowhere.
    if (number != s_.requestNumber || !s_.adRequestActive) return;
    if (auto timer = std::exchange(s_.requestTimer, nullptr)) timer->invalidate();
    s_.adRequestActive = false;
    processAdBrokerAd(std::move(ad));
}

void AdBrokerViewPrivate::processAdBrokerAd(std::shared_ptr<AdBrokerAd> ad) {
    if (ad) s_.pendingAd = std::move(ad);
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
    endAwaitedObjectsPage();
    endHandOff();  // no network's report belongs to it any more
    ++s_.availabilityQuestion;  // nor a Vireo answer still on its way
}

void AdBrokerViewPrivate::notifyDelegateOfGetAdSucccess(bool success) {
    if (auto timer = std::exchange(s_.getInterstitialAdTimeoutTimer, nullptr)) timer->invalidate();
    // A video banner's start ends its attempt only while that attempt runs:
    // one given up at its bound and starting later is no outcome of anything
    // (nor is its movie taken down by the attempt's end below).
    s_.videoBannerAttemptOpen = false;
    // The attempt is over: whatever it started and has not finished is
    // stopped (its holds given back), and anything of it that still comes
    // reaches nothing.
    endAttempt();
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
