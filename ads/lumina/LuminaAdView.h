#pragma once
// The view through which the host asks the ad runtime for an ad and shows it:
// its slot, the controller of the ad now loaded (adVC), the host's delegate
// and the relays of the controllers' reports to that delegate, with the count
// of full-screen covers so that only the first cover and the last uncover
// are reported.
//
// This holds what the controllers stand on: the slot fields, the frame that
// follows into the controller's view and its touch rectangles, the
// controller hand-over, loading an ad for the slot (or by id) with the ad
// server, waiting for a downloaded ad, and the relays.
//
// The delegate is not owned (the host clears it before it goes). Every
// callback is optional: a delegate that does not implement one answers
// nothing (std::nullopt) or false.
//
// Main thread only.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Value.h"
#include "platform/ui/View.h"

namespace lumina {

class LuminaAdView;
class LuminaAdViewController;
class LuminaAdServer;
class MMCachedAd;

// Slot types.
enum LuminaAdSlotType : int {
    LuminaAdSlotTypeNone = 0,
    LuminaBanner300x50 = 1,
    LuminaBanner300x75 = 2,
    LuminaBanner320x50 = 3,
    LuminaBanner480x48 = 4,
    LuminaInterstitial320x480 = 5,
    LuminaInterstitial480x320 = 6,
    LuminaMovie480x320 = 7,
    LuminaBanner200x70 = 8,
    LuminaBanner320x65 = 9,
};

class LuminaAdViewDelegate {
public:
    virtual ~LuminaAdViewDelegate() = default;
    // Answers: true when implemented (the default: not implemented).
    virtual bool adViewWillDisplayInterstitial(LuminaAdView&) { return false; }
    virtual bool adViewDidDisplayInterstitial(LuminaAdView&) { return false; }
    virtual bool adViewWillDismissInterstitial(LuminaAdView&) { return false; }
    virtual bool adViewDidDismissInterstitial(LuminaAdView&) { return false; }
    virtual bool adViewWillStartFullScreen(LuminaAdView&) { return false; }
    virtual bool adViewDidStartFullScreen(LuminaAdView&) { return false; }
    virtual bool adViewWillEndFullScreen(LuminaAdView&) { return false; }
    virtual bool adViewDidEndFullScreen(LuminaAdView&) { return false; }
    virtual bool adViewWillExpand(LuminaAdView&) { return false; }
    virtual bool adViewDidExpand(LuminaAdView&) { return false; }
    virtual bool adViewWillCollapse(LuminaAdView&) { return false; }
    virtual bool adViewDidCollapse(LuminaAdView&) { return false; }
    virtual bool adViewWillDisplayEmbeddedBrowser(LuminaAdView&) { return false; }
    virtual bool adViewDidDisplayEmbeddedBrowser(LuminaAdView&) { return false; }
    virtual bool adViewWillDismissEmbeddedBrowser(LuminaAdView&) { return false; }
    virtual bool adViewDidDismissEmbeddedBrowser(LuminaAdView&) { return false; }
    virtual bool adViewDidBecomeAvailable(LuminaAdView&) { return false; }
    virtual bool adViewDidFinishRendering(LuminaAdView&) { return false; }
    // NO keeps the controller from hiding the ad itself.
    virtual std::optional<bool> adViewShouldHide(LuminaAdView&) { return std::nullopt; }
    virtual std::optional<bool> adViewDidStartPlayingAudio(LuminaAdView&) { return std::nullopt; }
    virtual std::optional<bool> adViewDidFinishPlayingAudio(LuminaAdView&) { return std::nullopt; }
    virtual bool adViewNo3rdPartyAdForDisplay(LuminaAdView&) { return false; }
};

class LuminaAdView : public platform::ui::View {
public:
    LuminaAdView();
    explicit LuminaAdView(const platform::ui::Rect& frame);
    ~LuminaAdView() override;
    std::string className() const override { return "LuminaAdView"; }

    // --- slot ---
    int adSlotType() const { return adSlotType_; }
    // Only a first type counts; the frame takes the type's size when known.
    void setAdSlotType(int type);
    platform::ui::Size adSlotSize() const { return adSlotSize_; }
    void setAdSlotSize(platform::ui::Size size) { adSlotSize_ = size; }
    const std::optional<std::string>& adSlotKey() const { return adSlotKey_; }
    void setAdSlotKey(std::optional<std::string> key) { adSlotKey_ = std::move(key); }
    const std::vector<std::string>& adSlotKeywords() const { return adSlotKeywords_; }
    void setAdSlotKeywords(std::vector<std::string> v) { adSlotKeywords_ = std::move(v); }
    const std::vector<std::string>& adBlockKeywords() const { return adBlockKeywords_; }
    void setAdBlockKeywords(std::vector<std::string> v) { adBlockKeywords_ = std::move(v); }
    bool appStatusBarHidden() const { return appStatusBarHidden_; }
    void setAppStatusBarHidden(bool v) { appStatusBarHidden_ = v; }
    bool adIsCurrentlyLoaded() const { return adIsCurrentlyLoaded_; }
    int blockers() const { return blockers_; }

    LuminaAdViewDelegate* delegate() const { return delegate_; }
    void setDelegate(LuminaAdViewDelegate* delegate) { delegate_ = delegate; }

    // The frame follows into the controller's view and its touch rectangle.
    void setFrame(const platform::ui::Rect& frame) override;

    // --- the controller ---
    const std::shared_ptr<LuminaAdViewController>& adVC() const { return adVC_; }
    // The old controller lets go of the view and unloads; the new one takes
    // it and loads when it already holds an ad.
    void setAdVC(std::shared_ptr<LuminaAdViewController> controller);

    // --- loading ---
    bool loadAd() { return loadAdWithID(std::nullopt, std::nullopt); }
    bool loadAdWithID(const std::optional<std::string>& adID, const std::optional<std::string>& parentID);
    bool loadAdIfNeeded();
    std::shared_ptr<MMCachedAd> nextQualifiedAd();
    // Waits for "MMNewAdDidDownloadNotification" until a qualifying ad arrives.
    void watchForAd();
    bool watchingForAd() const { return watching_; }

    // --- host control ---
    void startUp();
    void shutDown();
    void expandAd();
    void dismissAd();

    // --- relays ---
    void willDisplayInterstitialAd(LuminaAdViewController& controller);
    void didDisplayInterstitialAd(LuminaAdViewController& controller);
    void willDismissInterstitialAd(LuminaAdViewController& controller);
    void didDismissInterstitialAd(LuminaAdViewController& controller);
    void willDisplayEmbeddedBrowser(LuminaAdViewController& controller);
    void didDisplayEmbeddedBrowser(LuminaAdViewController& controller);
    void willDismissEmbeddedBrowser(LuminaAdViewController& controller);
    void didDismissEmbeddedBrowser(LuminaAdViewController& controller);
    void didStartAudioInAd(LuminaAdViewController& controller);
    void didFinishAudioInAd(LuminaAdViewController& controller);
    void adViewNo3rdPartyAdForDisplay(LuminaAdViewController& controller);
    // A click-through of the controller: true when the controller should show
    // it in the embedded browser itself, false when the view has taken it.
    virtual bool adVCClickedThroughTo(LuminaAdViewController& controller, const std::string& url,
                                      unsigned navigationType);

    // --- URL macros (LuminaAdView+Macros.cpp) ---
    // The host's macro pairs, keys brought to the form "$$_name_$$".
    const std::optional<platform::Dictionary>& adKeyValuePairs() const { return adKeyValuePairs_; }
    void setAdKeyValuePairs(std::optional<platform::Dictionary> pairs) { adKeyValuePairs_ = std::move(pairs); }
    static std::optional<platform::Dictionary> prepareKeyValuePairs(const std::optional<platform::Dictionary>& pairs);
    // Fills the macros of an ad URL: the host's pairs, then "$$_SLOTNAME_$$"
    // (a slot name of 1 to 48 characters), then the ad's, the device's and the
    // application's values. Each step replaces every occurrence; what one step
    // inserts is scanned by the later steps only.
    std::string updateURLWithKeyValuePairs(const std::string& url) const;
    // The arguments after "?" of a bridge or "lumina" link, each key and
    // value trimmed and unescaped; nothing without a "?".
    static std::optional<std::map<std::string, std::string>> argumentsFromBridgeString(const std::string& text);
    static constexpr std::size_t kMaxSlotNameLength = 48;

    // --- full-screen covers ---
    void willAddBlocker();
    void didAddBlocker();
    void willRemoveBlocker();
    void didRemoveBlocker();

private:
    void commonInit();
    void newAdDidDownload();

    bool appStatusBarHidden_ = false;
    platform::ui::Size adSlotSize_{0, 0};
    int adSlotType_ = 0;
    std::optional<std::string> adSlotKey_;
    std::vector<std::string> adSlotKeywords_;
    std::vector<std::string> adBlockKeywords_;
    std::shared_ptr<LuminaAdViewController> adVC_;
    LuminaAdViewDelegate* delegate_ = nullptr;
    bool adIsCurrentlyLoaded_ = false;
    int blockers_ = 0;
    std::optional<platform::Dictionary> adKeyValuePairs_;
    bool watching_ = false;
};

}  // namespace lumina
