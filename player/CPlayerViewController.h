#pragma once
// The now-playing screen. The application delegate makes it when a station is
// chosen and hands it each station (SetStationInfo); the screen starts the
// station (live: the stream is resolved by the station guide; interactive:
// items come one at a time from the relay service), follows the engines'
// events (buffering, started, finished, song information, failures, lost
// Wi-Fi), shows the song and its art, and offers skip, favourites, buy, the
// menu and sharing (Plaza, Warbler, e-mail).
//
// Threads: every operation runs on the main thread. Events fired on a worker
// (the engines', the services') are moved to the main thread before they are
// handled. Artwork is fetched on worker threads one at a time; each fetch is
// bound to the song (or the station) it was started for, and its result is
// applied on the main thread only when that song is still the one shown;
// a late result for a song that has gone is dropped.
//
// "Find on Tavio! Music" opens the partner site's page in the application
// delegate's in-app browser.
//
// The banner area: while the application shows ads the screen carries a
// banner of the mediation layer (an AdBrokerView at 0, 314, 320 x 50, the
// screen its ad delegate), asked for when a station's details arrive and on
// menu, favourite, skip and play/stop. From each request until its one
// answer (getAdSucceeded / getAdFailed) the back button waits. The area lies
// over the transport row: it shows while an ad is in it, and its "x" hides it.

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "ads/broker/AdBrokerDelegate.h"
#include "platform/foundation/OffLoopWork.h"
#include "platform/foundation/Value.h"
#include "platform/ui/ActionSheet.h"
#include "platform/ui/AlertView.h"
#include "platform/ui/MailComposeViewController.h"
#include "platform/ui/ViewController.h"
#include "player/PlayerSeams.h"
#include "radio/CStationDelegate.h"
#include "radio/SongArtwork.h"

namespace platform {
struct Notification;
class Timer;
}
namespace platform::ui {
class Button;
class Slider;
class Image;
class ImageView;
class Label;
class View;
}
namespace radio {
class CSong;
class CStation;
class CStationInfo;
}

namespace broker {
class AdBrokerView;
}

namespace player {

class StationPlayerAppDelegate;

class CPlayerViewController : public platform::ui::ViewController,
                              public PlayerScreen,
                              public radio::CStationDelegate,
                              public platform::ui::AlertViewDelegate,
                              public platform::ui::ActionSheetDelegate,
                              public platform::ui::MailComposeViewControllerDelegate,
                              public broker::AdBrokerDelegate {
public:
    static constexpr const char* kDistribution = "tavio";
    static constexpr double kReflectionRatio = 0.65;
    static constexpr double kReflectionAlpha = 0.25;
    // How long one artwork fetch may take in all. Fetches run one at a time,
    // so a server that trickles one picture would otherwise hold every later
    // song's artwork behind it for the transfer's default two minutes.
    static constexpr double kArtworkDeadline = 15.0;
    // The station's name in the title row, between Back and the star: 20
    // points, shrunk down to this rather than cut.
    static constexpr double kPageTitleFontSize = 20;
    static constexpr double kMinimumPageTitleFontSize = 12;
    // Usage events.
    static constexpr int kEventPause = 14;
    static constexpr int kEventResume = 16;
    static constexpr int kEventSkip = 17;
    static constexpr int kEventRememberSong = 50;
    static constexpr int kEventSetDefault = 52;
    static constexpr int kEventFindMusic = 54;
    static constexpr int kEventFindMusicLink = 57;
    static constexpr int kEventPlazaShare = 61;
    static constexpr int kEventWarblerShare = 63;
    static constexpr int kEventWarblerStation = 65;
    static constexpr int kEventFavorite = 70;
    static constexpr int kEventEmailShare = 72;
    static constexpr int kEventFindOnStore = 74;
    static constexpr int kEventVolume = 31;
    // A volume change is reported once it has settled this long.
    static constexpr double kVolumeSettle = 5.0;
    // Remote-control subtypes.
    static constexpr int kRemoteTogglePlayPause = 103;
    static constexpr int kRemoteNextTrack = 104;

    // Made with std::make_shared; registers its events at once.
    static std::shared_ptr<CPlayerViewController> Create();
    CPlayerViewController();
    ~CPlayerViewController() override;

    // --- PlayerScreen (the delegate's view of the screen) ---
    std::shared_ptr<platform::ui::ViewController> controller() override { return shared_from_this(); }
    std::shared_ptr<radio::CStationInfo> stationInfo() const override { return stationInfo_; }
    void SetStationInfo(std::shared_ptr<radio::CStationInfo> station) override;
    void SetBackButtomTitle(const std::string& title) override;
    bool readyToDestroy() const override { return readyToDestroy_; }
    bool ChangingItem() const override { return changingItem_; }
    void Destroy() override;
    void ShowBufferView() override;
    void UpdateStopButton() override;
    void DismissSheet() override;

    // --- view ---
    void loadView() override;
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void didReceiveMemoryWarning() override;
    bool IsLoadingVisible() const override;
    void ShowLoadingView();
    void HideLoadingView();

    // --- playback flow ---
    void PrepareAndPlayStation();
    void AdvanceSong();
    bool OnGetAd();
    void OnStationFailed();
    void OnBackButtonPressed();
    void OnStopButtonPressed() override;
    void remoteControlReceivedWithEvent(int subtype);
    // The screen takes the remote-control events (media keys, the shell's keys)
    // while it shows.
    bool canBecomeFirstResponder() const override { return true; }
    void viewDidAppear(bool animated) override;
    void remoteControlReceivedWithEvent(const platform::ui::Event& event) override;

    // --- song side ---
    void ClearDisplay();
    void PopulateDisplay();
    void RefreshArtwork() override;
    void UpdateSkipButton(bool enable);
    void UpdateSkipCount();
    void SkipCountUpdated() override { UpdateSkipCount(); }
    void OnSkipButtonPressed() override;
    void UpdateBuyButton();
    void OnBuyButtonPressed();
    void UpdateIcon(bool on);
    void OnFavoriteButtonPressed();
    void OnMenuButtonPressed();
    void OnShareButtonPressed();
    // The "Contact Us" mail to support, with the support trace attached,
    // presented by `controller`; false (and an alert) when mail cannot go.
    bool sendFeedback(const std::shared_ptr<platform::ui::ViewController>& controller);
    void didFinishWithResult(platform::ui::MailComposeViewController& composer,
                             platform::ui::MailComposeResult result, const platform::Error* error) override;
    // The interactive play song of type 2, else the live stream's song.
    std::shared_ptr<radio::CSong> CurrentSong() const;
    // `image`, as a view of `viewSize` shows it, drawn upside down and fading
    // out from the top, `height` high. A picture of the view's size drawn
    // whole: made off the main thread (it asserts so), by ShowArtwork's worker.
    static std::shared_ptr<platform::ui::Image> reflectedImage(const platform::ui::Image& image,
                                                               platform::ui::Size viewSize, int height);
    // The screen's own pictures (the default artwork, the controls' icons),
    // decoded on a worker into the bundle's picture cache, where a screen
    // made later on the main loop finds them: the player asks at start-up,
    // long before a station is chosen, so that the first screen (after an
    // interstitial, or the mediation's answer that there is none) decodes
    // nothing. `done`, if given, gets them on the main loop, in the order of
    // the names.
    static void PreparePictures(
        std::function<void(std::vector<std::shared_ptr<platform::ui::Image>>)> done = {});
    // Shows `image` as the artwork; its reflection follows once drawn.
    void ShowArtwork(const std::shared_ptr<platform::ui::Image>& image);
    // The reflection under the artwork is being drawn (ShowArtwork's worker):
    // the main loop has not yet applied it.
    bool reflectionPending() const { return reflectionWork_.pending(); }

    // --- the banner area ---
    // The screen under the status bar; the banner is its last row, and the
    // ad's close button lies just above the ad's right end.
    static constexpr double kScreenHeight = 460;
    static constexpr double kBannerTop = 408;
    static constexpr double kBannerHeight = 50;
    static constexpr platform::ui::Rect kCloseAdButtonFrame{290, 384, 30, 22};
    void enbleAdView();
    void HideAdView();
    void OnCloseAdButtonPressed() { HideAdView(); }
    void NowPlayClick() {}
    // The banner's ad delegate.
    std::shared_ptr<platform::ui::ViewController> applicationUIViewController() override;
    std::string siteId() override;
    std::string partnerId() override;
    std::optional<std::map<std::string, std::string>> targetingParameters() override;
    std::optional<platform::ui::Rect> adBrokerViewFrame() override;
    bool getAdSucceeded() override;
    bool getAdFailed() override;
    // A tap on the banner took the listener to the ad: the next play/stop
    // press does not replace the banner at once.
    bool fullScreenWebViewActivated() override;
    bool adBrokerViewWasClicked() override;
    bool fullScreenWebViewClosed() override { return true; }
    bool handleAdBrokerSDKClick(const std::string&) override { return true; }
    bool adDidExpand() override { return true; }
    bool adDidCollapse() override { return true; }
    const std::shared_ptr<broker::AdBrokerView>& adBrokerView() const { return adBrokerView_; }
    const std::shared_ptr<platform::ui::View>& adbanner() const { return adbanner_; }
    const std::shared_ptr<platform::ui::Button>& closeAdButton() const { return closeButton_; }
    bool isBannerAdclick() const { return isBannerAdclick_; }
    int nRetryLimit() const { return nRetryLimit_; }

    // --- alerts and sheets ---
    void clickedButtonAtIndex(platform::ui::AlertView& alert, int index) override;
    void clickedButtonAtIndex(platform::ui::ActionSheet& sheet, int index) override;

    // --- state (tests and the delegate) ---
    const std::shared_ptr<platform::ui::Label>& titleLabel() const { return titleLabel_; }
    const std::shared_ptr<platform::ui::Label>& artistLabel() const { return artistLabel_; }
    const std::shared_ptr<platform::ui::Label>& albumLabel() const { return albumLabel_; }
    const std::shared_ptr<platform::ui::Label>& pageLabel() const { return pageLabel_; }
    const std::shared_ptr<platform::ui::Label>& skipLabel() const { return skipLabel_; }
    const std::shared_ptr<platform::ui::Label>& loadingLabel() const { return loadingLabel_; }
    const std::shared_ptr<platform::ui::ImageView>& artworkView() const { return artworkView_; }
    const std::shared_ptr<platform::ui::ImageView>& reflectedView() const { return reflectedView_; }
    const std::shared_ptr<platform::ui::Button>& stopButton() const { return stopButton_; }
    const std::shared_ptr<platform::ui::Button>& skipButton() const { return skipButton_; }
    const std::shared_ptr<platform::ui::Button>& buyButton() const { return buyButton_; }
    const std::shared_ptr<platform::ui::Button>& favoriteButton() const { return favoriteButton_; }
    const std::shared_ptr<platform::ui::Button>& backButton() const { return backButton_; }
    const std::shared_ptr<platform::ui::Button>& menuButton() const { return menuButton_; }
    const std::shared_ptr<platform::ui::Button>& shareButton() const { return shareButton_; }
    // The system volume control: it sets the output's volume.
    const std::shared_ptr<platform::ui::Slider>& volumeSlider() const { return volumeSlider_; }
    float fVolumePos() const { return fVolumePos_; }
    void VolumeAdjusted();
    void VolumeChange();
    const std::shared_ptr<platform::ui::ActionSheet>& sheet() const { return sheet_; }
    const std::shared_ptr<radio::CSong>& streamSong() const { return streamSong_; }
    const std::shared_ptr<platform::ui::Image>& artwork() const { return artwork_; }
    const std::shared_ptr<platform::ui::Image>& stationArtwork() const { return stationArtwork_; }
    const std::shared_ptr<platform::ui::Image>& defaultArtwork() const { return defaultArtwork_; }
    const std::shared_ptr<platform::ui::Image>& stopButtonImage() const { return stopButtonImage_; }
    const std::shared_ptr<platform::ui::Image>& playButtonImage() const { return playButtonImage_; }
    const std::shared_ptr<platform::ui::Image>& pauseButtonImage() const { return pauseButtonImage_; }
    const std::string& backButtomTitle() const { return backButtomTitle_; }
    bool isShareSong() const { return isShareSong_; }
    // False only while this screen's own banner is being asked for: another
    // screen's request or answer never moves it.
    bool canBack() const { return canBack_; }
    // Artwork fetches started and not yet handed to the main thread.
    int artworkFetchesRunning() const { return fetchesRunning_->load(); }

private:
    void LayOutPageTitle();
    std::shared_ptr<CPlayerViewController> self() {
        return std::static_pointer_cast<CPlayerViewController>(shared_from_this());
    }
    void RegisterEvents();
    // Runs `handler` on the main thread for the event.
    void Observe(const std::string& event, void (CPlayerViewController::*handler)(const platform::Notification&));
    std::shared_ptr<radio::CStation> Station() const;
    bool IsInteractive() const;
    std::shared_ptr<radio::CSong> PlaySong() const;

    // Event handlers.
    void OnStationInfoByID(const platform::Notification&);
    void OnHideLoading(const platform::Notification&) { HideLoadingView(); }
    void OnGetNext(const platform::Notification&);
    void OnFLVInfo(const platform::Notification&);
    void OnGetAdEvent(const platform::Notification&) {
        if (!FromRelayLeftBehind()) OnGetAd();
    }
    void OnSongStarted(const platform::Notification&);
    void OnRadioBuffering(const platform::Notification&);
    void OnSongFinished(const platform::Notification&);
    void OnRadioSongHashInfo(const platform::Notification&);
    void OnSongBufferStart(const platform::Notification&);
    void OnRadioSongInfo(const platform::Notification&);
    void OnRadioAdInfo(const platform::Notification& notice) {
        if (!FromAnotherEngine(notice)) ClearDisplay();
    }
    void OnRadioInterruptionComplete(const platform::Notification&) { ShowLoadingView(); }
    void OnStationFailedEvent(const platform::Notification&) { OnStationFailed(); }
    // The relay's failure to name the next item.
    void OnNextItemFailed(const platform::Notification&) {
        if (!FromRelayLeftBehind()) OnStationFailed();
    }
    // The engine's own failure: one from an engine stopped and replaced is
    // not this station's.
    void OnConnectionFailed(const platform::Notification& notice) {
        if (!FromAnotherEngine(notice)) OnStationFailed();
    }
    void OnLoseWifi(const platform::Notification&);
    // An interactive engine's notice about a station this screen no longer
    // plays: one sent by an engine that is no longer the current one, or
    // while the switch to another station waits for its preroll, or about a
    // live station.
    bool FromStationLeftBehind(const platform::Notification& notice) const;
    // The notice has a sender, and it is not the engine that plays now.
    bool FromAnotherEngine(const platform::Notification& notice) const;
    // The relay's answers (the next item, an ad spot) come from one service
    // for whichever station asked last, and its sender says nothing of the
    // station: one that arrives once this screen no longer plays an
    // interactive station (a live one now plays, or the switch to another
    // station waits for its preroll) is a station left behind's.
    bool FromRelayLeftBehind() const;
    void OnSkipButtonEnable(const platform::Notification&);

    // Artwork.
    // Fetches `url` on a worker for `song` (null: the station's own art).
    void FetchArtwork(std::string url, std::shared_ptr<radio::CSong> song);
    // Main loop: the fetched picture (decoded, fitted and thumbnailed on the
    // fetch's worker) goes to the screen and the song.
    void ApplyArtwork(const radio::ArtworkSet& artwork, const std::shared_ptr<radio::CSong>& song,
                      const std::shared_ptr<radio::CStation>& station);
    void updateImage(const std::shared_ptr<radio::CSong>& song);

    // Menu actions.
    void ShowShareSheet(bool song);
    void ShareOnPlaza();
    void ShareOnWarbler();
    void ShareByEmail();
    void RememberSong();
    void OpenPurchaseURL();
    void FindOnTavioMusic();
    void AskSetDefaultStation();
    void SetDefaultStation();
    void StationUnavailableAnswered();
    void Alert(const std::string& title, const std::string& message, std::vector<std::string> others = {},
               const std::string& cancel = "OK");
    StationPlayerAppDelegate* App() const;

    std::shared_ptr<platform::ui::ImageView> artworkView_, reflectedView_;
    std::shared_ptr<platform::ui::Label> pageLabel_, titleLabel_, artistLabel_, albumLabel_, skipLabel_, loadingLabel_;
    std::shared_ptr<platform::ui::Button> stopButton_, skipButton_, buyButton_, backButton_, favoriteButton_,
        menuButton_, shareButton_;
    std::shared_ptr<platform::ui::View> loadingView_;
    std::shared_ptr<platform::ui::View> volumeHolder_;
    std::shared_ptr<platform::ui::Slider> volumeSlider_;
    std::shared_ptr<platform::Timer> volumeTimer_;
    // When this screen's slider last moved: each screen waits for its own
    // drag to settle, so a new screen reports its first drag.
    double lastVolumeAdjusted_ = -1e9;
    float fVolumePos_ = 1.0f;
    std::shared_ptr<platform::ui::Image> artwork_, stationArtwork_, defaultArtwork_;
    // The artwork's reflection, drawn on a worker for the picture shown last;
    // the last one drawn is kept with what it was drawn for, so that showing
    // that picture again (the default artwork between stations) needs no
    // drawing.
    struct Reflection {
        std::shared_ptr<platform::ui::Image> source;
        platform::ui::Size size;
        std::shared_ptr<platform::ui::Image> image;
    };
    Reflection reflection_;
    platform::OffLoopWork reflectionWork_;
    std::shared_ptr<platform::ui::Image> stopButtonImage_, playButtonImage_, pauseButtonImage_;
    std::shared_ptr<platform::ui::Image> favOnImage_, favOffImage_;
    std::shared_ptr<platform::ui::ActionSheet> sheet_;
    std::shared_ptr<radio::CStationInfo> stationInfo_;
    std::shared_ptr<radio::CSong> streamSong_;
    // The live song information the labels, the song record and the artwork
    // show, as its notice carried it: a notice that carries it again changes
    // nothing. Whatever else sets or clears the labels forgets it.
    std::optional<platform::Value> shownSongInfo_;
    std::string backButtomTitle_;
    int backButtonTitleLength_ = 0;
    bool readyToDestroy_ = false;
    // From an item's end (or skip) until the next item starts; a failure, a
    // press of play/stop or another station ends it too.
    bool changingItem_ = false;
    bool isShareSong_ = false;
    bool registered_ = false;
    std::weak_ptr<platform::ui::ViewController> activeController_;
    // One artwork fetch at a time.
    std::shared_ptr<std::mutex> tlock_ = std::make_shared<std::mutex>();
    std::shared_ptr<std::atomic<int>> fetchesRunning_ = std::make_shared<std::atomic<int>>(0);

    // The banner area.
    void CreateBanner();
    // Holds the back button and asks for a banner (its answer releases it).
    void RequestBanner();
    // A press that asks for a new banner when the static banner setting is on.
    void RefreshBannerOnPress();
    std::shared_ptr<broker::AdBrokerView> adBrokerView_;
    std::shared_ptr<platform::ui::View> adbanner_;
    std::shared_ptr<platform::ui::Button> closeButton_;
    int nRetryLimit_ = 0;
    bool isBannerAdclick_ = false;  // the next play/stop press asks for no banner

    bool canBack_ = true;  // held only while this screen's banner is being asked for
};

}  // namespace player
