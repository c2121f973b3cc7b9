#pragma once
// Ad networks that record what the mediation layer asks of them, for tests,
// until the real networks land. Each behaves as its network's contract says
// (AdNetworkAdapter.h): a load ends on a later turn of the main run loop with
// the notice the test chose (loaded, failed, or nothing), a Kestrel banner
// without a root controller fails, Meridian asks its delegate for the request
// data and the accelerometer while it builds a request, Vireo answers its
// availability questions from any thread (a test may hold an answer back),
// and a Lumina view renders once prepared.
//
// Every call lands in one Journal, as a line "<object> <call> <arguments>",
// so a test can assert the whole sequence (order included) at once. Objects
// are named by kind and number: "banner1", "kinterstitial1", "meridian1",
// "vireo1", "lumina1".

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "ads/broker/AdNetworkAdapter.h"
#include "ads/broker/AdNetworks.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Thread.h"
#include "platform/foundation/Text.h"

namespace brokertest {

struct Journal {
    std::vector<std::string> lines;  // main thread
    void add(std::string line) { lines.push_back(std::move(line)); }
    // The lines that start with `prefix`, in order.
    std::vector<std::string> of(const std::string& prefix) const {
        std::vector<std::string> out;
        for (const auto& line : lines)
            if (line.starts_with(prefix)) out.push_back(line);
        return out;
    }
};

// How a recording network ends a load.
enum class Outcome { Load, Fail, Silent };

inline std::string Describe(const platform::ui::Rect& r) {
    char text[96];
    std::snprintf(text, sizeof text, "%g,%g,%g,%g", r.origin.x, r.origin.y, r.size.width, r.size.height);
    return text;
}

inline std::string Describe(const std::optional<std::vector<std::string>>& list) {
    return list ? "[" + platform::Join(*list, ",") + "]" : "none";
}

// The request's set fields only: "{}" for an empty request.
inline std::string Describe(const broker::KestrelRequest& r) {
    std::vector<std::string> parts;
    if (!r.testDevices.empty()) parts.push_back("testDevices=" + platform::Join(r.testDevices, ","));
    if (r.gender) parts.push_back("gender=" + std::to_string(r.gender));
    if (r.birthday) {
        const std::time_t t = static_cast<std::time_t>(r.birthday->timeIntervalSince1970());
        std::tm tm{};
        gmtime_r(&t, &tm);
        char text[16];
        std::strftime(text, sizeof text, "%Y-%m-%d", &tm);
        parts.push_back(std::string("birthday=") + text);
    }
    if (!r.keywords.empty()) parts.push_back("keywords=" + platform::Join(r.keywords, "|"));
    if (r.additionalParameters) {
        std::vector<std::string> pairs;
        for (const auto& [k, v] : *r.additionalParameters) pairs.push_back(k + ":" + v);
        parts.push_back("extra=" + platform::Join(pairs, "|"));
    }
    if (r.location) {
        char text[96];
        std::snprintf(text, sizeof text, "location=%g,%g,%g", r.location->latitude, r.location->longitude,
                      r.location->horizontalAccuracy);
        parts.push_back(text);
    }
    if (r.locationDescription) parts.push_back("locationDescription=" + *r.locationDescription);
    return "{" + platform::Join(parts, " ") + "}";
}

inline std::string Describe(const std::optional<std::map<std::string, std::string>>& pairs) {
    if (!pairs) return "none";
    std::vector<std::string> out;
    for (const auto& [k, v] : *pairs) out.push_back(k + ":" + v);
    return "{" + platform::Join(out, "|") + "}";
}

// Runs `fn` on a later turn of the main loop while `object` lives.
template <typename T, typename Fn>
void Later(const std::shared_ptr<T>& object, Fn fn) {
    platform::RunLoop::main().post([weak = std::weak_ptr<T>(object), fn = std::move(fn)] {
        if (auto strong = weak.lock()) fn(*strong);
    });
}

// --- Kestrel ---

struct RecordingKestrelBanner : broker::KestrelBannerView {
    Journal& journal;
    std::string name;
    Outcome outcome;
    std::weak_ptr<broker::KestrelBannerViewDelegate> delegate;
    std::shared_ptr<platform::ui::ViewController> root;
    std::vector<broker::KestrelRequest> requests;

    RecordingKestrelBanner(Journal& j, std::string n, Outcome o) : journal(j), name(std::move(n)), outcome(o) {}
    void setAdUnitID(const std::string& id) override { journal.add(name + " setAdUnitID " + id); }
    void setRootViewController(std::shared_ptr<platform::ui::ViewController> c) override {
        root = std::move(c);
        journal.add(name + " setRootViewController " + (root ? "set" : "none"));
    }
    void setDelegate(std::weak_ptr<broker::KestrelBannerViewDelegate> d) override {
        delegate = d;
        journal.add(name + " setDelegate " + (d.lock() ? "set" : "none"));
    }
    void loadRequest(const broker::KestrelRequest& request) override {
        requests.push_back(request);
        journal.add(name + " loadRequest " + Describe(request));
        if (outcome == Outcome::Silent) return;
        const bool loads = outcome == Outcome::Load && root;  // no root controller: the load fails
        Later(std::static_pointer_cast<RecordingKestrelBanner>(shared_from_this()), [loads](RecordingKestrelBanner& b) {
            if (auto d = b.delegate.lock()) loads ? d->adViewDidReceiveAd(b) : d->adViewDidFailToReceiveAd(b);
        });
    }
    std::shared_ptr<broker::KestrelBannerViewDelegate> listener() const { return delegate.lock(); }
};

struct RecordingKestrelInterstitial : broker::KestrelInterstitial,
                                      std::enable_shared_from_this<RecordingKestrelInterstitial> {
    Journal& journal;
    std::string name;
    Outcome outcome;
    std::weak_ptr<broker::KestrelInterstitialDelegate> delegate;
    bool ready = false;

    RecordingKestrelInterstitial(Journal& j, std::string n, Outcome o) : journal(j), name(std::move(n)), outcome(o) {}
    void setAdUnitID(const std::string& id) override { journal.add(name + " setAdUnitID " + id); }
    void setDelegate(std::weak_ptr<broker::KestrelInterstitialDelegate> d) override {
        delegate = d;
        journal.add(name + " setDelegate " + (d.lock() ? "set" : "none"));
    }
    void loadRequest(const broker::KestrelRequest& request) override {
        journal.add(name + " loadRequest " + Describe(request));
        if (outcome == Outcome::Silent) return;
        Later(shared_from_this(), [load = outcome == Outcome::Load](RecordingKestrelInterstitial& i) {
            i.ready = load;
            auto d = i.delegate.lock();
            if (d) load ? d->interstitialDidReceiveAd(i) : d->interstitialDidFailToReceiveAd(i);
        });
    }
    bool isReady() const override { return ready; }
    // Its screen goes up from the given controller as the real client's does:
    // the platform's presentation is tried first; refused (a presenter that
    // already shows a screen, none at all), nothing is told and the ad stays
    // ready; taken, it announces itself, and a screen that then never comes
    // up (`closedBeforeUp`: dismissed before it appeared) ends as a dismissal.
    bool closedBeforeUp = false;
    // Tells its screen coming up (interstitialDidPresentScreen), as the real
    // client does; off, the mediation layer has to watch for it.
    bool tellsScreen = false;
    bool closedOnceUp = false;
    bool reportsScreenAppearance() const override { return tellsScreen; }
    std::shared_ptr<platform::ui::ViewController> screen;
    void presentFromRootViewController(std::shared_ptr<platform::ui::ViewController> root) override {
        journal.add(name + " present");
        if (!ready || !root) return;
        auto made = std::make_shared<platform::ui::ViewController>();
        std::weak_ptr<RecordingKestrelInterstitial> weak = shared_from_this();
        const auto result = root->presentModalViewController(made, false, [weak](bool up) {
            auto self = weak.lock();
            if (!self) return;
            if (up) {
                auto d = self->delegate.lock();
                if (d && self->tellsScreen) d->interstitialDidPresentScreen(*self);
                // Closed in the turn it came up (the user's tap, or the ad's own close).
                if (self->closedOnceUp && self->screen) {
                    self->screen->dismissModalViewControllerAnimated(false);
                    if (d) {
                        d->interstitialWillDismissScreen(*self);
                        d->interstitialDidDismissScreen(*self);
                    }
                }
                return;
            }
            self->journal.add(self->name + " gone before it came up");
            if (self->quiet) return;
            if (auto d = self->delegate.lock()) {
                d->interstitialWillDismissScreen(*self);
                d->interstitialDidDismissScreen(*self);
            }
        });
        if (!result) {
            journal.add(name + " refused");
            return;
        }
        screen = made;
        ready = false;
        if (auto d = delegate.lock()) d->interstitialWillPresentScreen(*this);
        if (closedBeforeUp) root->dismissModalViewControllerAnimated(false);
    }
    // Its screen goes at once and its delegate hears nothing of it.
    bool quiet = false;
    void dismiss() override {
        journal.add(name + " dismiss");
        if (!screen || !screen->isInPresentation()) return;
        quiet = true;
        screen->dismissModalViewControllerAnimated(false);
    }
};

struct RecordingKestrel : broker::KestrelNetwork {
    Journal& journal;
    Outcome bannerOutcome = Outcome::Load;
    Outcome interstitialOutcome = Outcome::Load;
    std::vector<std::shared_ptr<RecordingKestrelBanner>> banners;
    std::vector<std::shared_ptr<RecordingKestrelInterstitial>> interstitials;

    explicit RecordingKestrel(Journal& j) : journal(j) {}
    std::shared_ptr<broker::KestrelBannerView> bannerViewWithFrame(const platform::ui::Rect& frame) override {
        auto banner = std::make_shared<RecordingKestrelBanner>(journal, "banner" + std::to_string(banners.size() + 1),
                                                               bannerOutcome);
        banner->setFrame(frame);
        journal.add("kestrel bannerViewWithFrame " + Describe(frame));
        banners.push_back(banner);
        return banner;
    }
    std::shared_ptr<broker::KestrelInterstitial> interstitial() override {
        auto made = std::make_shared<RecordingKestrelInterstitial>(
            journal, "kinterstitial" + std::to_string(interstitials.size() + 1), interstitialOutcome);
        journal.add("kestrel interstitial");
        interstitials.push_back(made);
        return made;
    }
};

// --- Meridian ---

struct RecordingMeridianView : broker::MeridianAdView {
    Journal& journal;
    std::string name;
    Outcome outcome;
    std::weak_ptr<broker::MeridianAdDelegate> delegate;

    RecordingMeridianView(Journal& j, std::string n, Outcome o) : journal(j), name(std::move(n)), outcome(o) {}
    void disableAdRefresh() override { journal.add(name + " disableAdRefresh"); }
    void setDelegate(std::weak_ptr<broker::MeridianAdDelegate> d) override {
        delegate = d;
        journal.add(name + " setDelegate " + (d.lock() ? "set" : "none"));
    }
    // A request is built: the network asks its delegate, then ends the load later.
    void load() {
        auto d = delegate.lock();
        const auto accelerometer = d ? d->accelerometerEnabled() : std::nullopt;
        journal.add(name + " request data=" + Describe(d ? d->requestData() : std::nullopt) + " accelerometer=" +
                    (accelerometer ? (*accelerometer ? "yes" : "no") : "none"));
        if (outcome == Outcome::Silent) return;
        Later(std::static_pointer_cast<RecordingMeridianView>(shared_from_this()),
              [load = outcome == Outcome::Load](RecordingMeridianView& v) {
                  if (auto d = v.delegate.lock()) load ? d->adRequestSucceeded(v) : d->adRequestFailed(v);
              });
    }
};

struct RecordingMeridian : broker::MeridianNetwork {
    Journal& journal;
    Outcome outcome = Outcome::Load;
    std::vector<std::shared_ptr<RecordingMeridianView>> views;

    explicit RecordingMeridian(Journal& j) : journal(j) {}
    std::shared_ptr<broker::MeridianAdView> adWithFrame(const platform::ui::Rect& frame, broker::MeridianAdType type,
                                                        const std::string& apid,
                                                        std::weak_ptr<broker::MeridianAdDelegate> delegate,
                                                        bool loadAd, bool startTimer) override {
        if (!delegate.lock()) throw std::invalid_argument("a Meridian ad view needs a delegate");
        auto view = make(delegate);
        view->setFrame(frame);
        journal.add("meridian adWithFrame " + Describe(frame) + " type=" + std::to_string(static_cast<int>(type)) +
                    " apid=" + apid + " load=" + std::to_string(loadAd) + " timer=" + std::to_string(startTimer));
        if (loadAd) view->load();
        return view;
    }
    std::shared_ptr<broker::MeridianAdView> interstitialWithType(broker::MeridianAdType type, const std::string& apid,
                                                                 std::weak_ptr<broker::MeridianAdDelegate> delegate,
                                                                 bool loadAd) override {
        if (type != broker::MeridianAdType::FullScreenLaunch && type != broker::MeridianAdType::FullScreenTransition)
            return nullptr;
        auto view = make(delegate);
        journal.add("meridian interstitialWithType type=" + std::to_string(static_cast<int>(type)) + " apid=" + apid);
        if (loadAd) view->load();
        return view;
    }

private:
    std::shared_ptr<RecordingMeridianView> make(std::weak_ptr<broker::MeridianAdDelegate> delegate) {
        auto view = std::make_shared<RecordingMeridianView>(journal, "meridian" + std::to_string(views.size() + 1),
                                                            outcome);
        view->delegate = std::move(delegate);
        views.push_back(view);
        return view;
    }
};

// --- Vireo ---

// Holds availability answers back until released (any thread).
struct Gate {
    std::mutex mutex;
    std::condition_variable changed;
    bool held = false;
    int waiting = 0;

    void hold() {
        std::lock_guard lock(mutex);
        held = true;
    }
    void release() {
        {
            std::lock_guard lock(mutex);
            held = false;
        }
        changed.notify_all();
    }
    // Bounded, so that a test that forgets to release cannot hang.
    void pass() {
        std::unique_lock lock(mutex);
        ++waiting;
        changed.wait_for(lock, std::chrono::seconds(60), [&] { return !held; });
        --waiting;
    }
    int waiters() {
        std::lock_guard lock(mutex);
        return waiting;
    }
};

struct RecordingVireoAds : broker::VireoAds, std::enable_shared_from_this<RecordingVireoAds> {
    Journal& journal;
    std::string name;
    Outcome bannerOutcome;
    std::weak_ptr<broker::VireoAdsDelegate> delegate;
    std::shared_ptr<platform::ui::View> view;  // the engine's view, once open
    // Shared with the network, read from the worker that asks.
    std::shared_ptr<Gate> gate;
    std::atomic<bool> preApp{false}, inApp{false};
    std::atomic<int> questionsOnMainThread{0}, questions{0};
    std::atomic<bool> closed{false};

    RecordingVireoAds(Journal& j, std::string n, Outcome o, std::shared_ptr<Gate> g)
        : journal(j), name(std::move(n)), bannerOutcome(o), gate(std::move(g)) {}
    void setDelegate(std::weak_ptr<broker::VireoAdsDelegate> d) override {
        delegate = d;
        journal.add(name + " setDelegate " + (d.lock() ? "set" : "none"));
    }
    void openWithAppKey(const std::string& key, bool useLocation, const platform::ui::Rect& frame, bool banners,
                        bool preAppStart) override {
        journal.add(name + " open " + key + " location=" + std::to_string(useLocation) + " frame=" + Describe(frame) +
                    " banners=" + std::to_string(banners) + " preapp=" + std::to_string(preAppStart));
        if (!view) view = std::make_shared<platform::ui::View>(frame);
    }
    std::shared_ptr<platform::ui::View> adObject() override { return view; }
    bool isPreAppAvailable() override { return ask(preApp); }
    bool isInAppAvailable() override { return ask(inApp); }
    void rotateBanner() override {
        journal.add(name + " rotateBanner");
        if (bannerOutcome == Outcome::Silent) return;
        Later(shared_from_this(), [load = bannerOutcome == Outcome::Load](RecordingVireoAds& a) {
            if (auto d = a.delegate.lock()) load ? d->displayedBanner() : d->noBanner();
        });
    }
    // How a play request goes, as the real client reports it: a refused
    // presentation says "no ad" during the call, one lost before its screen
    // came up says it later, and one that played says so when it ends.
    enum class Play { Played, Refused, LostBeforeUp, Silent };
    Play play = Play::Played;
    void playPreApp() override { played(true); }
    void playInApp() override { played(false); }
    void close() override {
        journal.add(name + " close");
        closed = true;
        if (view) view->removeFromSuperview();
        view.reset();
    }

private:
    void played(bool preApp) {
        journal.add(name + (preApp ? " playPreApp" : " playInApp"));
        auto tell = [preApp](RecordingVireoAds& a, bool shown) {
            auto d = a.delegate.lock();
            if (!d) return;
            if (preApp) shown ? d->playedPreApp() : d->noPreApp();
            else shown ? d->playedInApp() : d->noInApp();
        };
        switch (play) {
            case Play::Refused: tell(*this, false); break;
            case Play::LostBeforeUp: Later(shared_from_this(), [tell](RecordingVireoAds& a) { tell(a, false); }); break;
            case Play::Played: Later(shared_from_this(), [tell](RecordingVireoAds& a) { tell(a, true); }); break;
            case Play::Silent: break;
        }
    }
    bool ask(const std::atomic<bool>& answer) {
        ++questions;
        if (platform::RunLoop::isMainThread()) ++questionsOnMainThread;
        if (gate) gate->pass();
        return !closed && answer;
    }
};

struct RecordingVireo : broker::VireoNetwork {
    Journal& journal;
    Outcome bannerOutcome = Outcome::Load;
    bool preApp = false, inApp = false;
    std::shared_ptr<Gate> gate = std::make_shared<Gate>();
    std::vector<std::shared_ptr<RecordingVireoAds>> made;

    explicit RecordingVireo(Journal& j) : journal(j) {}
    std::shared_ptr<broker::VireoAds> ads() override {
        auto ads = std::make_shared<RecordingVireoAds>(journal, "vireo" + std::to_string(made.size() + 1),
                                                       bannerOutcome, gate);
        ads->preApp = preApp;
        ads->inApp = inApp;
        journal.add("vireo ads");
        made.push_back(ads);
        return ads;
    }
};

// --- Lumina ---

struct RecordingLuminaView : broker::LuminaView {
    Journal& journal;
    std::string name;
    bool prepares;  // what prepare answers
    bool renders = true;  // a prepared view reports its rendering (false: it stays silent)
    bool pending = false;  // its ad is still looked for when prepared (an interstitial then waits)
    std::weak_ptr<broker::LuminaViewDelegate> delegate;

    RecordingLuminaView(Journal& j, std::string n, bool p) : journal(j), name(std::move(n)), prepares(p) {}
    void setDelegate(std::weak_ptr<broker::LuminaViewDelegate> d) override {
        delegate = d;
        journal.add(name + " setDelegate " + (d.lock() ? "set" : "none"));
    }
    bool prepareWithSlotType(broker::LuminaSlotType type, const std::string& slot,
                             const std::optional<std::vector<std::string>>& keywords,
                             const std::optional<std::vector<std::string>>& blocked, bool loadNow) override {
        journal.add(name + " prepare type=" + std::to_string(static_cast<int>(type)) + " slot=" + slot +
                    " keywords=" + Describe(keywords) + " blocked=" + Describe(blocked) +
                    " now=" + std::to_string(loadNow) + " frame=" + Describe(frame()));
        return rendered();
    }
    bool prepareWithAdID(const std::string& slot, const std::string& adID) override {
        journal.add(name + " prepareWithAdID slot=" + slot + " ad=" + adID + " frame=" + Describe(frame()));
        return rendered();
    }
    void setAdVC(std::shared_ptr<platform::ui::ViewController> c) override {
        journal.add(name + " setAdVC " + (c ? "set" : "none"));
    }
    bool loadPending() const override { return pending; }
    void startUp() override { journal.add(name + " startUp"); }
    void shutDown() override { journal.add(name + " shutDown"); }
    void expandAd() override { journal.add(name + " expandAd"); }
    void dismissAd() override { journal.add(name + " dismissAd"); }
    // How its interstitial display goes, as the real view reports it: one
    // refused (no window, a page already up) says "nothing to display" during
    // the call; one taken says "will display" during the call and "did
    // display" once its page is up, or is dismissed before it came up.
    enum class Display { Presented, Refused, ClosedBeforeUp, Silent };
    Display display = Display::Presented;
    void displayInterstitial() override {
        journal.add(name + " displayInterstitial");
        auto d = delegate.lock();
        if (!d || display == Display::Silent) return;
        if (display == Display::Refused) {
            d->adViewNo3rdPartyAdForDisplay(*this);
            return;
        }
        d->adViewWillDisplayInterstitial(*this);
        Later(std::static_pointer_cast<RecordingLuminaView>(shared_from_this()),
              [up = display == Display::Presented](RecordingLuminaView& v) {
                  auto d = v.delegate.lock();
                  if (!d) return;
                  if (up) {
                      d->adViewDidDisplayInterstitial(v);
                  } else {
                      d->adViewWillDismissInterstitial(v);
                      d->adViewDidDismissInterstitial(v);
                  }
              });
    }

private:
    // A prepared view renders on a later turn.
    bool rendered() {
        if (!prepares) return false;
        if (!renders) return true;
        Later(std::static_pointer_cast<RecordingLuminaView>(shared_from_this()), [](RecordingLuminaView& v) {
            if (auto d = v.delegate.lock()) d->adViewDidFinishRendering(v);
        });
        return true;
    }
};

struct RecordingLumina : broker::LuminaNetwork {
    Journal& journal;
    bool prepares = true;
    bool renders = true;
    bool pending = false;
    std::vector<std::shared_ptr<RecordingLuminaView>> views;

    explicit RecordingLumina(Journal& j) : journal(j) {}
    void initializeWithAppID(const std::string& appID, const std::string& version, bool tracking) override {
        journal.add("lumina initialize " + appID + " version=" + version + " tracking=" + std::to_string(tracking));
    }
    std::shared_ptr<broker::LuminaView> adView() override {
        auto view = std::make_shared<RecordingLuminaView>(journal, "lumina" + std::to_string(views.size() + 1),
                                                          prepares);
        view->renders = renders;
        view->pending = pending;
        journal.add("lumina adView");
        views.push_back(view);
        return view;
    }
};

// All four, registered while this lives.
struct RecordingNetworks {
    Journal journal;
    std::shared_ptr<RecordingKestrel> kestrel = std::make_shared<RecordingKestrel>(journal);
    std::shared_ptr<RecordingMeridian> meridian = std::make_shared<RecordingMeridian>(journal);
    std::shared_ptr<RecordingVireo> vireo = std::make_shared<RecordingVireo>(journal);
    std::shared_ptr<RecordingLumina> lumina = std::make_shared<RecordingLumina>(journal);
    broker::AdNetworkRegistry::Registration registration{{kestrel, meridian, vireo, lumina}};

    // Every network fails (or cannot prepare) whatever it is asked.
    void failEverything() {
        kestrel->bannerOutcome = kestrel->interstitialOutcome = Outcome::Fail;
        meridian->outcome = Outcome::Fail;
        vireo->bannerOutcome = Outcome::Fail;
        lumina->prepares = false;
    }
};

}  // namespace brokertest
