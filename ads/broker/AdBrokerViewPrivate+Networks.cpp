// Handing the slot to an ad network: the hand-off's markup is one "sdkcall"
// element whose attributes name the network and carry its settings. Each
// branch makes that network's object with the engine as its delegate and
// starts it; the network's notices (+NetworkCallbacks.cpp) end the attempt.
// The platform's own ad banner of the original names ("iad",
// "iadinterstitial") has no counterpart here and counts as an unknown network.

#include <exception>
#include <utility>

#include "ads/broker/AdBrokerDelegate.h"
#include "ads/broker/AdBrokerUtilities.h"
#include "ads/broker/AdBrokerViewPrivate.h"
#include "ads/broker/AdBrokerXMLReader.h"
#include "ads/broker/AdNetworks.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/LogText.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Text.h"
#include "platform/foundation/Thread.h"
#include "platform/ui/Screen.h"

namespace broker {

namespace {

using Attributes = std::map<std::string, std::string>;

double FloatValue(const std::string& text) { return static_cast<float>(platform::ParseLeadingDouble(text)); }

// The first "sdkcall" element of the tree, depth first.
const AdBrokerXMLRecord* FindSDKCall(const AdBrokerXMLRecord& record) {
    if (const AdBrokerXMLRecord* call = AdBrokerXMLReader::getFirstElementByName("sdkcall", &record)) return call;
    for (const auto& [name, children] : record.children)
        for (const auto& child : children)
            if (const AdBrokerXMLRecord* call = FindSDKCall(*child)) return call;
    return nullptr;
}

MeridianAdType MeridianType(const std::optional<std::string>& name) {
    if (name == "MMBannerAdBottom") return MeridianAdType::BannerBottom;
    if (name == "MMBannerAdRectangle") return MeridianAdType::Rectangle;
    if (name == "MMFullScreenAdLaunch") return MeridianAdType::FullScreenLaunch;
    if (name == "MMFullScreenAdTransition") return MeridianAdType::FullScreenTransition;
    return MeridianAdType::BannerTop;  // absent, "MMBannerAdTop" or unknown
}

// Each name is also taken with "MM" in place of "Lumina".
LuminaSlotType LuminaType(const std::optional<std::string>& name) {
    if (!name) return LuminaSlotType::Banner320x50;
    std::string key = *name;
    if (key.starts_with("MM")) key = "Lumina" + key.substr(2);
    static const std::pair<const char*, LuminaSlotType> kTypes[] = {
        {"LuminaAdSlotTypeNone", LuminaSlotType::None},
        {"LuminaBanner300x50", LuminaSlotType::Banner300x50},
        {"LuminaBanner300x75", LuminaSlotType::Banner300x75},
        {"LuminaBanner320x50", LuminaSlotType::Banner320x50},
        {"LuminaBanner480x48", LuminaSlotType::Banner480x48},
        {"LuminaInterstitial320x480", LuminaSlotType::Interstitial320x480},
        {"LuminaInterstitial480x320", LuminaSlotType::Interstitial480x320},
        {"LuminaMovie480x320", LuminaSlotType::Movie480x320},
        {"LuminaBanner200x70", LuminaSlotType::Banner200x70},
        {"LuminaBanner320x65", LuminaSlotType::Banner320x65},
    };
    for (const auto& [text, type] : kTypes)
        if (key == text) return type;
    return LuminaSlotType::Banner320x50;
}

std::optional<std::vector<std::string>> List(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    return platform::Split(*text, ",");
}

// The identity the network's reports are matched against (see isAwaited).
template <typename T>
const void* Identity(const std::shared_ptr<T>& object) {
    return object ? dynamic_cast<const void*>(object.get()) : nullptr;
}

}  // namespace

std::optional<platform::ui::Rect> AdBrokerViewPrivate::getSDKCallFrame(const std::optional<Attributes>& attributes) {
    if (!attributes) return std::nullopt;
    const auto frame = Lookup(*attributes, "frame");
    if (!frame) return std::nullopt;
    const std::vector<std::string> parts = platform::Split(*frame, ",");
    if (parts.size() != 4) return std::nullopt;
    return platform::ui::Rect(FloatValue(parts[0]), FloatValue(parts[1]), FloatValue(parts[2]), FloatValue(parts[3]));
}

bool AdBrokerViewPrivate::callAdNetworkSDKWithConfig(const AdBrokerXMLRecord* markup) {
    // Whatever availability answer is still on its way belongs to an older hand-off.
    ++s_.availabilityQuestion;
    try {
        if (!markup) {
            platform::Log("AdBroker: the ad-network hand-off could not be read");
            return false;
        }
        const AdBrokerXMLRecord* call = FindSDKCall(*markup);
        if (!call || call->attributes.empty()) {
            platform::Log("AdBroker: the ad-network hand-off has no sdkcall attributes");
            return false;
        }
        const Attributes& attributes = call->attributes;
        const std::optional<platform::ui::Rect> frame = getSDKCallFrame(attributes);
        const std::optional<std::string> network = Lookup(attributes, "network");
        if (!network) return false;

        const AdNetworks& networks = AdNetworkRegistry::current();
        const bool linked = (*network == "kestrel" || *network == "kestrelinterstitial") ? bool(networks.kestrel)
                            : (*network == "didided" || *network == "ivireointerstitial") ? bool(networks.vireo)
                            : (*network == "meridian" || *network == "meridianinterstitial") ? bool(networks.meridian)
                            : *network == "lumina" ? bool(networks.lumina)
                                                   : false;
        if (!linked) {
            platform::Log("AdBroker: the ad network \"" + platform::ClipForLog(*network) + "\" is not linked");
            return false;
        }
        // The movie engine is not readied here: what these networks fill may
        // be a page or a picture, and the engine (libmpv and the codecs it
        // pulls in, most of the program's memory) loads off the main loop
        // when a movie player is made for a video that plays.
        if (*network == "kestrel") return handOffToKestrel(attributes, frame);
        if (*network == "kestrelinterstitial") return handOffToKestrelInterstitial(attributes);
        if (*network == "didided" || *network == "ivireointerstitial") return handOffToVireo(attributes, frame);
        if (*network == "meridian") return handOffToMeridian(attributes, frame);
        if (*network == "meridianinterstitial") {
            if (!Lookup(attributes, "apid")) return false;
            s_.adNetworkConfigData = attributes;
            // Shown by displayInterstitial, which reads the stored attributes.
            s_.interstitialReady = true;
            s_.activeInterstitialObject = nullptr;
            handleAdViewChanged();
            return true;
        }
        return handOffToLumina(attributes, frame);
    } catch (const std::exception& e) {
        platform::Log(std::string("AdBroker: the ad-network hand-off failed: ") + e.what());
        return false;
    } catch (...) {
        platform::Log("AdBroker: the ad-network hand-off failed");
        return false;
    }
}

bool AdBrokerViewPrivate::handOffToKestrel(const Attributes& attributes,
                                           const std::optional<platform::ui::Rect>& frame) {
    const auto pubid = Lookup(attributes, "pubid");
    if (!pubid) return false;
    s_.adNetworkConfigData = attributes;

    platform::ui::Size size{320, 50};
    if (const auto adsize = Lookup(attributes, "adsize")) {
        if (*adsize == "300x250") size = {300, 250};
        else if (*adsize == "468x60") size = {468, 60};
        else if (*adsize == "728x90") size = {728, 90};
    } else if (const auto width = Lookup(attributes, "width"), height = Lookup(attributes, "height"); width && height) {
        size = {FloatValue(*width), FloatValue(*height)};
    }
    const platform::ui::Rect minimized = getMinimizedWebViewFrame();
    const double x = minimized.size.width > size.width ? (minimized.size.width - size.width) * 0.5 : 0;

    if (auto old = std::exchange(s_.kestrelAdView, nullptr)) old->setDelegate({});  // never reused
    auto banner = AdNetworkRegistry::current().kestrel->bannerViewWithFrame(
        frame.value_or(platform::ui::Rect(x, 0, size.width, size.height)));
    if (!banner) return false;
    s_.kestrelAdView = banner;
    banner->setAdUnitID(*pubid);
    auto d = delegate();
    banner->setRootViewController(d ? d->applicationUIViewController() : nullptr);
    banner->setDelegate(std::weak_ptr<KestrelBannerViewDelegate>(self()));
    banner->setUserInteractionEnabled(false);  // the success enables it
    awaitNetworkObject(Identity(banner));
    banner->loadRequest(createKestrelRequestObject());
    return true;
}

bool AdBrokerViewPrivate::handOffToKestrelInterstitial(const Attributes& attributes) {
    const auto pubid = Lookup(attributes, "pubid");
    if (!pubid) return false;
    s_.adNetworkConfigData = attributes;
    if (auto old = std::exchange(s_.kestrelInterstitial, nullptr)) old->setDelegate({});
    auto interstitial = AdNetworkRegistry::current().kestrel->interstitial();
    if (!interstitial) return false;
    s_.kestrelInterstitial = interstitial;
    interstitial->setAdUnitID(*pubid);
    interstitial->setDelegate(std::weak_ptr<KestrelInterstitialDelegate>(self()));
    awaitNetworkObject(Identity(interstitial));
    interstitial->loadRequest(createKestrelRequestObject());
    return true;
}

bool AdBrokerViewPrivate::handOffToVireo(const Attributes& attributes, const std::optional<platform::ui::Rect>& frame) {
    const auto appid = Lookup(attributes, "appid");
    if (!appid) return false;
    s_.adNetworkConfigData = attributes;
    const bool useLocation = AdBrokerUtilities::boolValue(Lookup(attributes, "location").value_or(""));
    if (auto old = std::exchange(s_.dIdidedAds, nullptr)) {
        old->setDelegate({});
        old->close();
    }
    auto ads = AdNetworkRegistry::current().vireo->ads();
    if (!ads) return false;
    s_.dIdidedAds = ads;
    ads->setDelegate(std::weak_ptr<VireoAdsDelegate>(self()));
    ads->openWithAppKey(*appid, useLocation, frame.value_or(getMinimizedWebViewFrame()), false, false);
    awaitNetworkObject(Identity(ads));

    if (!s_.fetchingInterstitial) {
        ads->rotateBanner();
        return true;
    }
    // The question may block while the engine loads: it is asked on a worker,
    // and its answer ends the attempt back on the main thread.
    const unsigned long question = ++s_.availabilityQuestion;
    const bool preApp = Lookup(attributes, "inttype") == "preapp";
    platform::Thread::detachNew(
        "AdBroker availability", [ads, preApp, question, weak = weakSelf()](platform::Thread&) mutable {
            bool available = false;
            try {
                available = preApp ? ads->isPreAppAvailable() : ads->isInAppAvailable();
            } catch (const std::exception& e) {
                platform::Log(std::string("AdBroker: the Vireo availability question failed: ") + e.what());
            } catch (...) {
                platform::Log("AdBroker: the Vireo availability question failed");
            }
            // The facade goes back with the answer, so that the last owner lets it go on the main thread.
            platform::RunLoop::main().post([weak, question, available, ads = std::move(ads)]() mutable {
                ads.reset();
                if (auto view = weak.lock()) view->vireoAvailabilityAnswered(question, available);
            });
        });
    return true;
}

void AdBrokerViewPrivate::vireoAvailabilityAnswered(unsigned long question, bool available) {
    if (question != s_.availabilityQuestion) return;  // moved past it
    ++s_.availabilityQuestion;
    endHandOff();
    if (!available) return failNetworkAttempt();
    // Shown by displayInterstitial, which reads the stored attributes.
    s_.interstitialReady = true;
    s_.activeInterstitialObject = nullptr;
    handleAdViewChanged();
}

bool AdBrokerViewPrivate::handOffToMeridian(const Attributes& attributes,
                                            const std::optional<platform::ui::Rect>& frame) {
    const auto apid = Lookup(attributes, "apid");
    if (!apid) return false;
    s_.adNetworkConfigData = attributes;
    const MeridianAdType type = MeridianType(Lookup(attributes, "adtype"));
    if (auto old = std::exchange(s_.meridianAdView, nullptr)) old->setDelegate({});
    const platform::ui::Rect place = frame.value_or(getMinimizedWebViewFrame());
    auto view = AdNetworkRegistry::current().meridian->adWithFrame(
        place, type, *apid, std::weak_ptr<MeridianAdDelegate>(self()), true, false);
    if (!view) return false;
    s_.meridianAdView = view;
    awaitNetworkObject(Identity(view));
    view->disableAdRefresh();
    view->setUserInteractionEnabled(false);  // the success enables it
    view->setFrame(place);
    return true;
}

bool AdBrokerViewPrivate::handOffToLumina(const Attributes& attributes,
                                          const std::optional<platform::ui::Rect>& frame) {
    const auto appid = Lookup(attributes, "appid");
    const auto slotName = Lookup(attributes, "slotname");
    if (!appid || !slotName) return false;
    s_.adNetworkConfigData = attributes;
    LuminaNetwork& network = *AdNetworkRegistry::current().lumina;
    if (!s_.mmAdView) network.initializeWithAppID(*appid, Lookup(attributes, "version").value_or("1.0"), false);
    if (auto old = std::exchange(s_.mmAdView, nullptr); old && old != s_.activeMinimizedView) {
        old->setDelegate({});
        old->setAdVC(nullptr);
    }  // one on screen is shut down when the next view replaces it (animateViewChange)
    auto view = network.adView();
    if (!view) return false;
    s_.mmAdView = view;
    if (!s_.fetchingInterstitial) awaitNetworkObject(Identity(view));

    const bool interstitial = s_.fetchingInterstitial;
    if (!interstitial) {
        view->setDelegate(std::weak_ptr<LuminaViewDelegate>(self()));
        platform::ui::Rect place = getMinimizedWebViewFrame();
        if (const auto width = Lookup(attributes, "width")) place.size.width = FloatValue(*width);
        if (const auto height = Lookup(attributes, "height")) place.size.height = FloatValue(*height);
        view->setFrame(frame.value_or(place));
        view->setUserInteractionEnabled(false);  // the success enables it
    } else {
        // Its delegate is set when it is shown.
        const platform::ui::Size screen = platform::ui::Screen::mainScreen().bounds().size;
        view->setFrame(frame.value_or(platform::ui::Rect(0, 0, screen.width, screen.height)));
    }

    bool prepared;
    if (const auto adID = Lookup(attributes, "adid")) {
        prepared = view->prepareWithAdID(*slotName, *adID);
    } else {
        prepared = view->prepareWithSlotType(LuminaType(Lookup(attributes, "slottype")), *slotName,
                                             List(Lookup(attributes, "keywords")),
                                             List(Lookup(attributes, "blockedkeywords")), true);
    }
    if (prepared && interstitial && view->loadPending()) {
        // Its ad is still looked for: the one answer waits for its report.
        view->setDelegate(std::weak_ptr<LuminaViewDelegate>(self()));
        awaitNetworkObject(Identity(view));
        return true;
    }
    if (prepared && interstitial) {
        s_.interstitialReady = true;
        s_.activeInterstitialObject = s_.mmAdView;
        handleAdViewChanged();
        return true;
    }
    if (prepared) return true;  // the view reports through its delegate
    if (interstitial) {
        if (auto gone = std::exchange(s_.mmAdView, nullptr)) {
            gone->setDelegate({});
            gone->setAdVC(nullptr);
        }
        return false;
    }
    endHandOff();  // nothing to wait for: it could not prepare
    return retryFailedAdNetworkCall();
}

}  // namespace broker
