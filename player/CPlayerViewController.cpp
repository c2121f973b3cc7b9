/*
 * Runs the playing screen: it gets a station's details, then the next item of an interactive
 * station or the stream address of a live one, hands it to the application to play, and shows what
 * is heard. SetStationInfo() starts the chain, and events carry it on, each handler starting the
 * next step. An interactive station circles through AdvanceSong(), OnGetNext() and
 * OnSongFinished(); a live one passes through OnFLVInfo() and then receives song notices. Since
 * answers can arrive after a change of station or engine, several handlers first test where a
 * notice came from. Artwork and reflections are made on workers and applied on the main thread.
 */
#include "player/CPlayerViewController.h"

#include "ads/broker/AdBrokerView.h"

#include "platform/foundation/Clock.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/LogText.h"
#include "platform/foundation/MainThreadCheck.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Text.h"
#include "platform/foundation/Thread.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/media/AudioQueue.h"
#include "platform/net/URLConnection.h"
#include "platform/net/URLRequest.h"
#include "platform/ui/Application.h"
#include "platform/ui/Button.h"
#include "platform/ui/Font.h"
#include "platform/ui/GraphicsContext.h"
#include "platform/ui/Gradient.h"
#include "platform/ui/Image.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Slider.h"
#include "platform/ui/View.h"
#include "player/BrowseScreen.h"
#include "player/CEmailViewController.h"
#include "player/PlazaAgent.h"
#include "player/Sharing.h"
#include "player/StationPlayerAppDelegate.h"
#include "player/WarblerAgent.h"
#include "radio/Analytics.h"
#include "radio/AriaReporting.h"
#include "radio/CBaseRadio.h"
#include "radio/CEmailService.h"
#include "radio/CEventMgr.h"
#include "radio/CFavoriteMgr.h"
#include "radio/CFavoriteSongsMgr.h"
#include "radio/CHistoryMgr.h"
#include "radio/CHistorySongsMgr.h"
#include "radio/CInteractiveRadioService.h"
#include "radio/CSiteID.h"
#include "radio/CSong.h"
#include "radio/SongArtwork.h"
#include "radio/CStation.h"
#include "radio/CStationGuideService.h"
#include "radio/CStationInfo.h"
#include "radio/CUtil.h"
#include "radio/CVersionAndPrerollConfigService.h"
#include "radio/DefaultStationMgr.h"
#include "radio/SonafySiteIDService.h"
#include "radio/Trace.h"

namespace player {


namespace {

using platform::ui::Image;
using platform::ui::Rect;

// Heard and also fired here: when the engine already holds the next item, AdvanceSong() fires it
// itself, so a buffered item and a fetched one both go through OnGetNext().
constexpr const char* kNextItemComplete = "InteractiveRadio_InteractiveStationInfoComplete";
// These three titles are keys as well as text: the alert handler tells alerts apart by title, so
// an alert and its branch must use the same constant.
constexpr const char* kStationFailureTitle = "Station failed error";
constexpr const char* kStationUnavailableTitle = "Station Unavailable";
constexpr const char* kBuySongTitle = "Buy Song";

// Menu and sheet titles.
constexpr const char* kFindOnStore = "Find on iTunes";
// The sheet handler recognises buttons by title, because their positions shift with the song and
// the station. Two buttons of the same title would take the same branch.
constexpr const char* kFindOnTavio = "Find on Tavio! Music";
constexpr const char* kRememberSong = "Remember This Song";
constexpr const char* kShareStation = "Share This Station";
constexpr const char* kShareSong = "Share This Song";
constexpr const char* kSetDefault = "Set as Default Station";
constexpr const char* kContactUs = "Contact Us";
constexpr const char* kShareOnPlaza = "Share on Plaza";
constexpr const char* kShareOnWarbler = "Share on Warbler";
constexpr const char* kEmailFriend = "Email to a friend";

// A resource image, or a plain one of our own when the bundle has none.
std::shared_ptr<Image> ImageOrPlain(const char* name, int side) {
    if (auto image = Image::imageNamed(name)) return image;
    return Image::blank(side, side);
}

// Every picture of the bundle the screen shows (ImageOrPlain's names).
constexpr const char* kScreenPictures[] = {"album_tavio.png", "c_stop.png",  "c_play.png", "c_pause.png",
                                           "fav_on.png",      "fav_off.png", "c_skip.png", "c_buy.png"};

// Gives an empty string for a missing key and for an explicit null alike, so the result can go
// straight into a label. A caller that must tell the two apart asks contains() first.
std::string Text(const platform::Value& info, const char* key) {
    const auto* value = info.find(key);
    if (!value || value->isNull()) return {};
    return value->asString();
}

void Event(int number) { radio::Analytics::shared().event(number); }

}  // namespace

// Registration waits until make_shared has returned, because Observe() takes a weak pointer from
// self(), which no constructor can supply.
std::shared_ptr<CPlayerViewController> CPlayerViewController::Create() {
    auto screen = std::make_shared<CPlayerViewController>();
    screen->RegisterEvents();
    return screen;
}

// Decodes the pictures ahead of time, so that building the screen on the main thread need not. The
// callback runs on the main loop and gets them in the order of kScreenPictures, with null for one
// the bundle lacks. An empty callback is allowed: the decoding still fills the cache.
void CPlayerViewController::PreparePictures(std::function<void(std::vector<std::shared_ptr<Image>>)> done) {
    platform::Thread::detachNew("Player pictures", [done = std::move(done)](platform::Thread&) mutable {
        platform::AssertOffMainThread("decoding the player screen's pictures");
        // Decoded into the bundle's picture cache, where the screen finds them.
        std::vector<std::shared_ptr<Image>> pictures;
        for (const char* name : kScreenPictures) pictures.push_back(Image::imageNamed(name));
        if (!done) return;
        platform::RunLoop::main().post(
            [done = std::move(done), pictures = std::move(pictures)]() mutable { done(std::move(pictures)); });
    });
}

CPlayerViewController::CPlayerViewController() : platform::ui::ViewController("PlayerView") {
    // Never null when the bundle lacks the file, thanks to the plain fallback; ClearDisplay() and
    // new song records use it as the picture of last resort.
    defaultArtwork_ = ImageOrPlain("album_tavio.png", 240);
    stopButtonImage_ = ImageOrPlain("c_stop.png", 44);
    playButtonImage_ = ImageOrPlain("c_play.png", 44);
    pauseButtonImage_ = ImageOrPlain("c_pause.png", 44);
    favOnImage_ = ImageOrPlain("fav_on.png", 30);
    favOffImage_ = ImageOrPlain("fav_off.png", 30);
}

// Drops the event handlers first and then steps down as the banner's delegate, so a late answer
// from the ad broker finds no screen to call.
CPlayerViewController::~CPlayerViewController() {
    radio::CEventMgr::Unregister(this);
    if (adBrokerView_) adBrokerView_->setDelegate({});
}

StationPlayerAppDelegate* CPlayerViewController::App() const { return StationPlayerAppDelegate::Player(); }

// Wraps a member function so that it runs on the main thread: at once if the event was fired
// there, otherwise posted with a copy of the notification. Only a weak pointer is captured, so a
// registration does not keep the screen alive. It is locked when the handler is about to run, so a
// screen destroyed between the firing and the posted call is skipped.
void CPlayerViewController::Observe(const std::string& event,
                                    void (CPlayerViewController::*handler)(const platform::Notification&)) {
    std::weak_ptr<CPlayerViewController> weak = self();
    radio::CEventMgr::Register(
        this,
        [weak, handler](const platform::Notification& n) {
            if (platform::RunLoop::isMainThread()) {
                if (auto screen = weak.lock()) (screen.get()->*handler)(n);
                return;
            }
            platform::RunLoop::main().post([weak, handler, n] {
                if (auto screen = weak.lock()) (screen.get()->*handler)(n);
            });
        },
        event);
}

void CPlayerViewController::RegisterEvents() {
    // A second call would register every handler twice and run each step double. Destroy() clears
    // the flag once it has unregistered.
    if (registered_) return;
    registered_ = true;
    using S = CPlayerViewController;
    Observe("StationGuideService_StationInfoByIDComplete", &S::OnStationInfoByID);
    Observe("OnHideLoadingScreen", &S::OnHideLoading);
    Observe(kNextItemComplete, &S::OnGetNext);
    Observe("StationGuideService_FLVInfoComplete", &S::OnFLVInfo);
    Observe("InteractiveRadio_GetAdComplete", &S::OnGetAdEvent);
    // Live and interactive engines announce a start under different names, but the screen reacts
    // to both in the same way.
    Observe("Radio_Started", &S::OnSongStarted);
    Observe("InteractiveRadio_Started", &S::OnSongStarted);
    Observe("Radio_Buffering", &S::OnRadioBuffering);
    Observe("InteractiveRadio_Finished", &S::OnSongFinished);
    Observe("streamRadio_getSongHashcompleteEvent", &S::OnRadioSongHashInfo);
    Observe("InteractiveRadio_BufferStart", &S::OnSongBufferStart);
    Observe("Radio_SongInfo", &S::OnRadioSongInfo);
    Observe("Radio_AdInfo", &S::OnRadioAdInfo);
    Observe("Radio_InterruptionComplete", &S::OnRadioInterruptionComplete);
    for (const char* failure : {"StationGuideService_StationInfoByIDFailed", "StationGuideService_FLVInfoFailed"})
        Observe(failure, &S::OnStationFailedEvent);
    Observe("InteractiveRadio_InteractiveStationInfoFailed", &S::OnNextItemFailed);
    Observe("Radio_ConnectionFailed", &S::OnConnectionFailed);
    Observe("InteractiveRadio_GetAdFailed", &S::OnGetAdEvent);
    Observe("InteractiveRadio_LoseWifi", &S::OnLoseWifi);
    Observe("goOnSkipButtonEnableNotification", &S::OnSkipButtonEnable);
}

// --- view ---

void CPlayerViewController::loadView() {
    using namespace platform::ui;
    shownSongInfo_.reset();  // new labels show no song
    // The screen's whole height under the status bar, one row under the other:
    // the title row, the artwork, the song's labels, the transport controls,
    // menu, volume and share, the banner's close button and the banner. No
    // row lies over another, so a banner never covers a control.
    auto root = std::make_shared<View>(Rect(0, 0, 320, kScreenHeight));
    root->setBackgroundColor(Color::blackColor());
    // This helper and the button helper below add each view to root as it is made, so the order of
    // the calls is also the stacking order, later views lying in front.
    const auto label = [&](Rect frame, double size, bool bold) {
        auto l = std::make_shared<Label>(frame);
        l->setFont(bold ? Font::boldSystemFontOfSize(size) : Font::systemFontOfSize(size));
        l->setTextColor(Color::whiteColor());
        l->setBackgroundColor(Color::clearColor());
        l->setTextAlignment(TextAlignment::Center);
        root->addSubview(l);
        return l;
    };
    const auto button = [&](Rect frame, std::function<void()> action) {
        auto b = std::make_shared<Button>(frame);
        b->addTarget(this, kControlEventTouchUpInside, std::move(action));
        root->addSubview(b);
        return b;
    };
    // A long name shrinks rather than being cut (its room: LayOutPageTitle).
    pageLabel_ = label(Rect(80, 6, 160, 31), kPageTitleFontSize, true);
    pageLabel_->setAdjustsFontSizeToFitWidth(true);
    pageLabel_->setMinimumFontSize(kMinimumPageTitleFontSize);
    // The artwork starts at 42 and is 180 high, so it ends at 222, exactly where the reflection
    // begins.
    artworkView_ = std::make_shared<ImageView>(Rect(70, 42, 180, 180));
    // The reflection fades out under the song's labels.
    reflectedView_ = std::make_shared<ImageView>(Rect(70, 222, 180, 64));
    root->addSubview(artworkView_);
    root->addSubview(reflectedView_);
    titleLabel_ = label(Rect(10, 228, 300, 20), 16, true);
    artistLabel_ = label(Rect(10, 249, 300, 18), 14, false);
    albumLabel_ = label(Rect(10, 268, 300, 16), 12, false);
    skipLabel_ = label(Rect(262, 300, 40, 24), 20, true);
    backButton_ = button(Rect(5, 6, 62, 31), [this] { OnBackButtonPressed(); });
    favoriteButton_ = button(Rect(278, 6, 36, 31), [this] { OnFavoriteButtonPressed(); });
    // Has to wait until both Back and the star exist, since their frames set the limits; it
    // replaces the frame the label was made with.
    LayOutPageTitle();
    // Buy, Stop and Skip start at 66, 138 and 210, each 72 after the last; Stop, 44 wide, is thus
    // centred on 160, the middle of the 320 width.
    stopButton_ = button(Rect(138, 290, 44, 44), [this] { OnStopButtonPressed(); });
    skipButton_ = button(Rect(210, 290, 44, 44), [this] { OnSkipButtonPressed(); });
    buyButton_ = button(Rect(66, 290, 44, 44), [this] { OnBuyButtonPressed(); });
    menuButton_ = button(Rect(10, 340, 60, 36), [this] { OnMenuButtonPressed(); });
    shareButton_ = button(Rect(250, 340, 60, 36), [this] { OnShareButtonPressed(); });
    // The image-only controls, by name.
    backButton_->setAccessibilityLabel("Back");
    favoriteButton_->setAccessibilityLabel("Favorite");
    stopButton_->setAccessibilityLabel("Play or Stop");
    skipButton_->setAccessibilityLabel("Skip");
    buyButton_->setAccessibilityLabel("Buy");
    skipButton_->setImage(ImageOrPlain("c_skip.png", 44), kControlStateNormal);
    buyButton_->setImage(ImageOrPlain("c_buy.png", 44), kControlStateNormal);
    menuButton_->setTitle("Menu", kControlStateNormal);
    shareButton_->setTitle("Share", kControlStateNormal);
    // The system volume control between Menu and Share: it moves the output's
    // volume (every engine's sound) and reports the change once it settles.
    volumeHolder_ = std::make_shared<View>(Rect(78, 343, 164, 30));
    volumeHolder_->setBackgroundColor(Color::clearColor());
    volumeSlider_ = std::make_shared<Slider>(volumeHolder_->bounds());
    volumeSlider_->setAccessibilityLabel("Volume");
    volumeSlider_->setValue(platform::media::AudioQueue::outputVolume());
    fVolumePos_ = volumeSlider_->value();
    volumeSlider_->addTarget(this, kControlEventValueChanged, [this] {
        platform::media::AudioQueue::setOutputVolume(volumeSlider_->value());
        VolumeAdjusted();
    });
    volumeHolder_->addSubview(volumeSlider_);
    root->addSubview(volumeHolder_);
    // The banner area, under the banner view when there is one; hidden until
    // shown. Its close button sits on the ad's top right corner, in a strip of
    // its own just above the ad, in front of everything, so it is always
    // reachable and covers neither the ad nor a control.
    adbanner_ = std::make_shared<View>(Rect(0, kBannerTop, 320, kBannerHeight));
    adbanner_->setBackgroundColor(Color::blackColor());
    // Hidden by alpha and left in the tree, so that enbleAdView() and HideAdView() can switch the
    // area, the ad and the close button together.
    adbanner_->setAlpha(0);
    root->addSubview(adbanner_);
    closeButton_ = std::make_shared<Button>(kCloseAdButtonFrame);
    closeButton_->setTitle("x", kControlStateNormal);
    closeButton_->setBackgroundColor(Color::colorWithWhite(0.2, 1.0));
    closeButton_->setAccessibilityLabel("Close Ad");
    closeButton_->addTarget(this, kControlEventTouchUpInside, [this] { OnCloseAdButtonPressed(); });
    closeButton_->setAlpha(0);
    root->addSubview(closeButton_);
    // Spans the whole screen and is added last, so while visible it lies over every control.
    loadingView_ = std::make_shared<View>(Rect(0, 0, 320, kScreenHeight));
    loadingView_->setBackgroundColor(Color::colorWithWhite(0, 0.6));
    loadingLabel_ = std::make_shared<Label>(Rect(0, 190, 320, 30));
    loadingLabel_->setTextColor(Color::whiteColor());
    loadingLabel_->setBackgroundColor(Color::clearColor());
    loadingLabel_->setTextAlignment(TextAlignment::Center);
    loadingView_->addSubview(loadingLabel_);
    loadingView_->setHidden(true);
    root->addSubview(loadingView_);
    // Methods that start with a bare view() call count on this: the call makes sure loadView() has
    // run, so the labels and buttons they touch exist.
    setView(root);
}

void CPlayerViewController::viewDidLoad() {
    ShowArtwork(defaultArtwork_);
    auto* app = App();
    // The banner view is made now, but an ad is asked for only if the station's details are
    // already there; otherwise OnStationInfoByID() asks when they arrive.
    if (app && app->showStaticBanner() && app->doesSupportAds()) {
        CreateBanner();
        if (auto station = Station(); station && station->populated()) RequestBanner();
    }
    // The banner view may just have been inserted, so the order is set again: volume control, then
    // close button, then the loading view in front of them all.
    if (volumeHolder_) volumeHolder_->superview()->bringSubviewToFront(volumeHolder_.get());
    if (closeButton_) closeButton_->superview()->bringSubviewToFront(closeButton_.get());
    if (loadingView_) loadingView_->superview()->bringSubviewToFront(loadingView_.get());
}

// A drag of the slider: the first move after a quiet spell starts the wait;
// the change is reported when it ends.
void CPlayerViewController::VolumeAdjusted() {
    // A monotonic clock, so that a change of the system time can neither stretch nor cut the gap
    // being measured.
    const double now = platform::Clock::monotonic();
    // Measured from the last move, not from the start of the timer: moves closer together than
    // kVolumeSettle only push lastVolumeAdjusted_ on, so one continuous drag starts one timer and
    // yields one report.
    if (now - lastVolumeAdjusted_ > kVolumeSettle) {
        platform::Log("starting volume timer");
        // Weak, so that a pending timer does not keep a closed screen alive.
        std::weak_ptr<CPlayerViewController> weak = self();
        volumeTimer_ = platform::Timer::scheduled(kVolumeSettle, false, [weak](platform::Timer&) {
            if (auto screen = weak.lock()) screen->VolumeChange();
        });
    }
    lastVolumeAdjusted_ = now;
}

void CPlayerViewController::VolumeChange() {
    volumeTimer_.reset();
    if (!volumeSlider_) return;
    Event(kEventVolume);
    fVolumePos_ = volumeSlider_->value();
}

void CPlayerViewController::viewWillAppear(bool animated) {
    view();
    auto station = Station();
    pageLabel_->setText(stationInfo_ ? stationInfo_->name() : "");
    if (stationInfo_) UpdateIcon(stationInfo_->favorite());
    UpdateSkipCount();
    // Painted again from the station itself, because the song may have changed while the screen
    // was not in view.
    if (IsInteractive()) PopulateDisplay();
    if (station && station->populated()) {
        UpdateStopButton();
        stationArtwork_ = defaultArtwork_;
    }
    SetBackButtomTitle(backButtomTitle_);
    // When sound is already running, no further start event need follow, so a loading view still
    // up has to be taken down here.
    if (auto* app = App(); app && app->RadioIsPlaying()) HideLoadingView();
}

void CPlayerViewController::didReceiveMemoryWarning() {
    radio::Trace::shared().trace(radio::Trace::kTypeMemoryWarning, "CPlayerViewController", "received memory warning");
}

bool CPlayerViewController::IsLoadingVisible() const { return loadingView_ && !loadingView_->isHidden(); }

void CPlayerViewController::ShowLoadingView() {
    view();
    loadingLabel_->setText("Loading...");
    loadingView_->setHidden(false);
}

// Shares its view with ShowLoadingView() and differs only in the text; whichever was shown last
// sets the label, and HideLoadingView() takes down either.
void CPlayerViewController::ShowBufferView() {
    view();
    loadingLabel_->setText("Buffering...");
    loadingView_->setHidden(false);
}

void CPlayerViewController::HideLoadingView() {
    view();
    loadingView_->setHidden(true);
}

// Captions over 8 bytes are cut to 6 and dots: "Favorites" (9) shows as "Favori...", while
// "Stations" (8) stays whole. The width goes by the uncut length: "Songs" (5) gets 62, "History"
// (7) gets 72, and anything longer 82.
void CPlayerViewController::SetBackButtomTitle(const std::string& title) {
    view();
    // A copy, because viewWillAppear() passes backButtomTitle_ itself, which is assigned two lines
    // below.
    const std::string t = title.empty() ? "Stations" : title;
    backButtonTitleLength_ = static_cast<int>(t.size());
    backButtomTitle_ = t;
    const std::string caption = "    " + (t.size() > 8 ? t.substr(0, 6) + "..." : t);
    backButton_->setTitle(caption, platform::ui::kControlStateNormal);
    const double width = backButtonTitleLength_ <= 5 ? 62 : backButtonTitleLength_ <= 7 ? 72 : 82;
    backButton_->setFrame(Rect(5, 6, width, 31));
    // Must follow the new frame, since the page title begins where Back ends.
    LayOutPageTitle();
}

// The station's name takes all the room between Back (whose width follows
// its caption) and the star.
void CPlayerViewController::LayOutPageTitle() {
    // With Back 62 wide, the left limit is 5 + 62 + 3 = 70 and the right limit 278 - 3 = 275,
    // which leaves 205 for the name; with Back 82 wide it is 185. The clamp to zero keeps
    // overlapping buttons from giving a negative width.
    constexpr double kGap = 3;
    const double left = backButton_->frame().maxX() + kGap;
    const double right = favoriteButton_->frame().minX() - kGap;
    pageLabel_->setFrame(Rect(left, 6, std::max(0.0, right - left), 31));
}

// --- the station ---

std::shared_ptr<radio::CStation> CPlayerViewController::Station() const {
    // Null both without an entry and for an entry whose station has not been created, so one test
    // covers the two cases.
    return stationInfo_ ? stationInfo_->station() : nullptr;
}

// False also means no station at all; code that takes the live branch on false still has to test
// the station before using it.
bool CPlayerViewController::IsInteractive() const {
    auto station = Station();
    return station && station->interactive();
}

std::shared_ptr<radio::CSong> CPlayerViewController::PlaySong() const {
    auto station = Station();
    return station ? station->GetPlaySong() : nullptr;
}

// On an interactive station this is the item playing, and null while that item is an ad. On a live
// one it is the record OnRadioSongInfo() built, null until a notice brings both artist and title.
std::shared_ptr<radio::CSong> CPlayerViewController::CurrentSong() const {
    if (IsInteractive()) {
        auto song = PlaySong();
        return song && song->type() == radio::CSong::kTypeSong ? song : nullptr;
    }
    return streamSong_;
}

// Switches the screen to another entry and starts it. If the station's details are known, it asks
// at once for the next item (interactive) or the stream address (live); if not, it looks the
// details up and OnStationInfoByID() goes on from there. A null entry clears the old display and
// stops before any request.
void CPlayerViewController::SetStationInfo(std::shared_ptr<radio::CStationInfo> si) {
    view();
    changingItem_ = false;
    ClearDisplay();
    ShowLoadingView();
    stationInfo_ = std::move(si);
    // The previous station's song has to go too, or CurrentSong() would offer it for sharing and
    // remembering under the new live station.
    streamSong_.reset();
    stationArtwork_ = defaultArtwork_;
    if (!stationInfo_) return;
    // Entries may come without a station object. If none can be made either, the name is still
    // shown and the method ends at the null test below.
    if (!stationInfo_->station()) stationInfo_->CreateStation();
    auto station = Station();
    pageLabel_->setText(stationInfo_->name());
    // Nothing to buy until a song with a purchase address plays (never on a live station).
    UpdateBuyButton();
    if (!station) return;
    if (station->populated()) {
        station->setDelegate(std::static_pointer_cast<radio::CStationDelegate>(self()));
        // Its details came with it (a station played before, or one a link
        // looked up in the guide): they have arrived as far as the banner
        // is concerned, which is asked for as when the screen looks them up.
        if (auto* app = App(); app && app->doesSupportAds()) {
            CreateBanner();
            RequestBanner();
        }
        if (station->interactive()) {
            radio::StationPlayerAppDelegate::SetCurAriaMedia(station->ariamediaID().value_or(""));
            // The keep-alive event is fired only when the source changes, so moving between
            // stations of one source does not start it again.
            if (radio::StationPlayerAppDelegate::GetCurSource() != station->stationSource()) {
                radio::StationPlayerAppDelegate::SetCurSource(station->stationSource());
                radio::CEventMgr::FireEvent(this, "DoStartKeepAlive");
            }
            UpdateSkipButton(true);
            // The answer arrives as kNextItemComplete, and OnGetNext() plays the item; nothing is
            // started here.
            radio::CInteractiveRadioService::Instance()->GetNextInteractiveSong(station, kDistribution);
        } else {
            radio::StationPlayerAppDelegate::SetCurSource(station->stationSource());
            PrepareAndPlayStation();
            UpdateSkipButton(false);
        }
        // Only for stations already populated: the others are added to the history by
        // OnStationInfoByID(), once their lookup has answered.
        radio::CHistoryMgr::Instance()->AddStationByID(station->stationID());
    } else {
        stopButton_->setImage(playButtonImage_, platform::ui::kControlStateNormal);
        // The chain pauses here until the lookup answers, either with OnStationInfoByID() or with
        // a failure event.
        radio::CStationGuideService::Instance()->GetStationInfoByID(*station);
    }
}

// Picks up where SetStationInfo() left an unpopulated station. Only the banner depends on the
// details having arrived; the steps that start playing run either way.
void CPlayerViewController::OnStationInfoByID(const platform::Notification&) {
    auto station = Station();
    if (!station) return;
    station->setDelegate(std::static_pointer_cast<radio::CStationDelegate>(self()));
    if (station->populated()) {
        if (auto* app = App(); app && app->doesSupportAds()) {
            CreateBanner();
            RequestBanner();
        }
    }
    PrepareAndPlayStation();
    radio::CHistoryMgr::Instance()->AddStationByID(station->stationID());
}

// For an interactive station, reporting is moved to it and AdvanceSong() gets the first item. For
// a live one, reporting is stopped and the stream address is asked for, which OnFLVInfo() then
// plays.
void CPlayerViewController::PrepareAndPlayStation() {
    auto station = Station();
    if (!station) return;
    UpdateStopButton();
    if (station->interactive()) {
        radio::AriaReporting::Instance().ChangeStation(station->ariamediaID(), station->stationSource());
        platform::Logf("ARIA ID = %s", platform::ClipForLog(station->ariamediaID().value_or("")).c_str());
        UpdateSkipCount();
        AdvanceSong();
    } else {
        radio::AriaReporting::Instance().Stop();
        radio::StationPlayerAppDelegate::SetCurSource(station->stationSource());
        radio::CStationGuideService::Instance()->GetFLVInfoForStation(station);
        UpdateSkipButton(false);
    }
}

// The one step by which an interactive station moves on, whether after a finished item, a skip or
// a lost connection. In the background the labels and the loading view are left alone.
void CPlayerViewController::AdvanceSong() {
    auto* app = App();
    // Marks the silence between two items as deliberate. It is cleared when sound starts, when a
    // failure is shown or when the listener presses Stop.
    changingItem_ = true;
    if (!(app && app->bInBackground())) {
        ClearDisplay();
        ShowLoadingView();
    }
    auto engine = app ? app->radio() : nullptr;
    if (engine && engine->state() == radio::CBaseRadio::kStateBuffering) {
        // The next item is already fetched: play it without asking again.
        engine->closeQueue();
        radio::CEventMgr::FireEvent(this, kNextItemComplete);
    } else if (auto station = Station()) {
        radio::CInteractiveRadioService::Instance()->GetNextInteractiveSong(station, kDistribution);
    }
}

// Sorts the next item into one of three outcomes. A song is played and shown; type 3 turns the
// station to its live stream and leaves the screen; any other type counts as an ad, which is
// requested separately. No item at all ends in an alert.
void CPlayerViewController::OnGetNext(const platform::Notification&) {
    if (FromRelayLeftBehind()) {
        platform::Log("OnGetNext: for a station left behind; ignored");
        return;
    }
    auto station = Station();
    auto* app = App();
    if (!station || !app) return;
    auto song = station->GetCurrentSong();
    if (!song) {
        platform::Log("OnGetNext: song = nil");
        Alert("Station Failure", "Failed to retrieve station/song.  Please try another station.");
        return;
    }
    if (song->type() == radio::CSong::kTypeSong) {
        platform::Logf("Song/Track = %s", platform::ClipForLog(song->title()).c_str());
        // Skips and lost connections mark the station finished. The new item is then the one to be
        // heard now, so this branch goes on to the labels even while the station is buffering,
        // which the other branch does not.
        if (station->isFinish()) {
            // A buffering station keeps the address it already has.
            if (!station->getIsBuffering()) station->SetInteractivePlaybackURL();
            app->PlayInteractiveRadio(station);
            readyToDestroy_ = false;
        } else {
            station->SetInteractivePlaybackURL();
            if (station->playbackURL().empty()) {
                Alert(kStationFailureTitle, "Failed to retrieve station.  Please try another station.");
                return;
            }
            app->PlayInteractiveRadio(station);
            readyToDestroy_ = false;
            // An item fetched ahead by OnSongBufferStart() is not heard yet, so the labels and
            // buttons stay with the present song.
            if (station->getIsBuffering()) return;
        }
        PopulateDisplay();
        UpdateBuyButton();
        UpdateSkipButton(true);
    } else if (song->type() == 3) {
        // No interactive slot: the station goes on as its live stream.
        Alert("Non-interactive",
              "You've reached the max number of connections.  Playback will continue in non-interactive mode.");
        station->SetFailOver();
        OnBackButtonPressed();
    } else {
        platform::Log("Song/Track = AD");
        radio::CInteractiveRadioService::Instance()->GetAd();
        UpdateSkipButton(false);
    }
}

// Plays the ad the service supplied. The result is false without a station or an application,
// without an address, or when the interactive engine does not start. The display is cleared only
// if the ad is to be heard now, not while it is buffered ahead or the application is in the
// background.
bool CPlayerViewController::OnGetAd() {
    auto station = Station();
    auto* app = App();
    if (!station || !app) return false;
    if (!station->getIsBuffering() && !app->bInBackground()) ClearDisplay();
    station->SetInteractivePlaybackURL();
    if (station->playbackURL().empty()) {
        Alert(kStationFailureTitle, "Failed to retrieve station.  Please try another station.");
        return false;
    }
    bool started = true;
    if (station->interactive()) {
        if (!app->PlayInteractiveRadio(station)) {
            Alert("Station", "This station is unavailable at the moment.  Please select another station and retry later.");
            started = false;
        }
    } else {
        platform::Log("OnGetAd... expecting interactive?");
        app->PlayRadio(station);
    }
    readyToDestroy_ = false;
    return started;
}

void CPlayerViewController::OnFLVInfo(const platform::Notification&) {
    auto station = Station();
    auto* app = App();
    // Interactive stations get their items through OnGetNext(), so a late stream address must not
    // start a second kind of playback on one.
    if (!station || !app || station->interactive()) return;
    if (station->playbackURL().empty()) {
        Alert(kStationFailureTitle, "Error retrieving stations.  Please try again later.");
        return;
    }
    app->PlayRadio(station);
    readyToDestroy_ = false;
    // A null song tells ApplyArtwork() that the picture belongs to the station itself.
    if (!station->stationArtURL().empty()) FetchArtwork(station->stationArtURL(), nullptr);
}

void CPlayerViewController::OnSongStarted(const platform::Notification& notice) {
    if (FromAnotherEngine(notice)) return;  // an engine stopped and replaced
    // Cleared ahead of the background test, so the flag is right even when the views are left
    // untouched.
    changingItem_ = false;
    auto* app = App();
    if (app && app->bInBackground()) return;
    UpdateStopButton();
    HideLoadingView();
}

void CPlayerViewController::OnRadioBuffering(const platform::Notification& notice) {
    if (FromAnotherEngine(notice)) return;
    auto* app = App();
    if (app && app->bInBackground()) return;
    ShowBufferView();
}

// True means the notice should be dropped. It suits events that engines fire, because its last
// test compares the sender with the engine in use.
bool CPlayerViewController::FromStationLeftBehind(const platform::Notification& notice) const {
    auto* app = App();
    auto station = Station();
    if (!app || !station || !station->interactive()) return true;
    // The switch to another station has begun (its preroll runs while this
    // screen still stands): the old station is stopped for good.
    if (app->upcomingStation() && app->upcomingStation() != stationInfo_) return true;
    // The engine's own item timers may fire after it was stopped and replaced.
    return FromAnotherEngine(notice);
}

// Leaves the sender out on purpose: AdvanceSong() fires kNextItemComplete with this screen as the
// sender, which FromAnotherEngine() would take for a replaced engine.
bool CPlayerViewController::FromRelayLeftBehind() const {
    auto* app = App();
    auto station = Station();
    if (!app || !station || !station->interactive()) return true;
    return app->upcomingStation() && app->upcomingStation() != stationInfo_;
}

bool CPlayerViewController::FromAnotherEngine(const platform::Notification& notice) const {
    // A notice without a sender is the application's own.
    if (!notice.object) return false;
    auto* app = App();
    const auto engine = app ? app->radio() : nullptr;
    // With no engine in use, a notice that names a sender counts as foreign. If engine A was
    // replaced by B, a late notice from A fails IsSender() on B and is reported as another's.
    return !engine || !engine->IsSender(notice.object);
}

// Closes the loop of an interactive station: the end of one item brings on the next. A late finish
// from the station before would otherwise push the new station past an item nobody heard.
void CPlayerViewController::OnSongFinished(const platform::Notification& notice) {
    if (FromStationLeftBehind(notice)) {
        platform::Log("OnSongFinished: from a station left behind; ignored");
        return;
    }
    if (auto* app = App()) app->Stop();
    AdvanceSong();
}

// Asks for the next item while the present one still plays, so that it can be buffered; the answer
// takes the usual way through OnGetNext().
void CPlayerViewController::OnSongBufferStart(const platform::Notification& notice) {
    if (FromStationLeftBehind(notice)) return;
    if (auto station = Station())
        radio::CInteractiveRadioService::Instance()->GetNextInteractiveSong(station, kDistribution);
}

// Handled like a skip, without counting one: playback stops, the station is marked finished so
// that OnGetNext() shows the new item at once, and the next item is fetched. The interactive
// connection is closed only if nothing is being buffered.
void CPlayerViewController::OnLoseWifi(const platform::Notification& notice) {
    if (FromStationLeftBehind(notice)) return;
    auto* app = App();
    auto station = Station();
    if (!app || !station) return;
    app->Stop();
    station->setIsFinish(true);
    if (!station->getIsBuffering()) app->StopInteractiveRadioConnection();
    AdvanceSong();
}

// Looks at the connection first, so that a missing network is not blamed on the station. The
// alert's title matters: answering it leaves the screen through StationUnavailableAnswered().
void CPlayerViewController::OnStationFailed() {
    changingItem_ = false;
    HideLoadingView();
    auto* app = App();
    if (app && !radio::CUtil::Instance()->isConnected())
        app->ShowNoInternetView();
    else
        Alert(kStationUnavailableTitle, "This station is unavailable at this time.  Please try another station.");
    readyToDestroy_ = true;
}

void CPlayerViewController::OnBackButtonPressed() {
    auto* app = App();
    if (!app) return;
    // RequestBanner() clears canBack_, so where ads are supported Back does nothing while a banner
    // is awaited. The broker's answer, good or bad, sets it again, and so do two of the failure
    // alerts.
    if (!canBack_ && app->doesSupportAds()) return;
    // The interactive engine records its close time itself once it exists
    // behind the engine seam; the common engine interface has no such call.
    app->RemovePlayerView();
}

// Stops the sound and resets the station before letting the entry go, because Station() is null
// afterwards. A second call finds no entry and only unregisters again.
void CPlayerViewController::Destroy() {
    changingItem_ = false;
    if (stationInfo_) {
        if (auto* app = App()) app->Stop();
        if (auto station = Station()) station->Reset();
        stationInfo_.reset();
    }
    radio::CEventMgr::Unregister(this);
    registered_ = false;
}

// An interactive station shows Pause unless its engine is paused, while a live one shows Stop only
// as long as sound plays. With no engine, therefore, the first shows Pause and the second Play.
void CPlayerViewController::UpdateStopButton() {
    view();
    auto* app = App();
    auto engine = app ? app->radio() : nullptr;
    std::shared_ptr<Image> image;
    if (IsInteractive())
        image = engine && engine->state() == radio::CBaseRadio::kStatePaused ? playButtonImage_ : pauseButtonImage_;
    else
        image = engine && engine->IsPlaying() ? stopButtonImage_ : playButtonImage_;
    stopButton_->setImage(image, platform::ui::kControlStateNormal);
}

// Toggles playback. An interactive station is paused and keeps its song on show; a live one is
// stopped and its labels are emptied, since resuming joins the stream afresh and new notices fill
// them.
void CPlayerViewController::OnStopButtonPressed() {
    auto* app = App();
    if (!app) return;
    // A click on the banner uses up its flag here, so the first press after it asks for no new
    // banner.
    if (isBannerAdclick_) isBannerAdclick_ = false;
    else RefreshBannerOnPress();
    changingItem_ = false;
    auto engine = app->radio();
    const bool interactive = IsInteractive();
    // A paused engine takes the resume branch whatever IsPlaying() says about it.
    if (engine && engine->IsPlaying() && engine->state() != radio::CBaseRadio::kStatePaused) {
        Event(kEventPause);
        radio::AriaReporting::Instance().Pause();
        if (interactive) {
            app->Pause();
            app->setBIsPlaying(false);
        } else {
            app->Stop();
            ClearDisplay();
        }
        stopButton_->setImage(playButtonImage_, platform::ui::kControlStateNormal);
    } else {
        Event(kEventResume);
        radio::AriaReporting::Instance().Resume();
        app->Play();
        if (interactive) {
            app->setBIsPlaying(true);
            stopButton_->setImage(pauseButtonImage_, platform::ui::kControlStateNormal);
        } else {
            // Stays up until OnSongStarted() hears from the engine.
            ShowLoadingView();
            stopButton_->setImage(stopButtonImage_, platform::ui::kControlStateNormal);
        }
    }
}

void CPlayerViewController::viewDidAppear(bool animated) {
    platform::ui::ViewController::viewDidAppear(animated);
    platform::ui::Application::sharedApplication().beginReceivingRemoteControlEvents();
    // Takes the role that receives the remote-control events just asked for; without it they would
    // not reach this screen.
    becomeFirstResponder();
}

// Only unpacks the subtype; the int overload holds the logic and can be called without an event
// object.
void CPlayerViewController::remoteControlReceivedWithEvent(const platform::ui::Event& event) {
    remoteControlReceivedWithEvent(static_cast<int>(event.subtype));
}

// Acts on two subtypes and ignores the rest. Each ends in the matching button's handler, so the
// button's own tests apply, such as no skipping on a live station or during an ad.
void CPlayerViewController::remoteControlReceivedWithEvent(int subtype) {
    auto* app = App();
    if (!app) return;
    if (subtype == kRemoteTogglePlayPause) {
        app->pauseBgMusic();
        OnStopButtonPressed();
    } else if (subtype == kRemoteNextTrack) {
        app->playBgMusic();
        OnSkipButtonPressed();
    }
}

// --- song information and artwork ---

void CPlayerViewController::OnRadioSongInfo(const platform::Notification& n) {
    if (FromAnotherEngine(n)) return;  // what a replaced engine announced is not this station's
    const auto& info = n.userInfo;
    // A live station repeats its notice every few seconds, mostly with the
    // song already shown: setting the labels again, with the song record, the
    // artwork fetch, the layout and the redraws that follow, cost the main
    // loop about a tenth of its time while a station played.
    if (shownSongInfo_ && *shownSongInfo_ == info) return;
    view();
    // All three are emptied first, so a field missing from this notice does not leave the last
    // song's text standing.
    titleLabel_->setText("");
    artistLabel_->setText("");
    albumLabel_->setText("");
    // Dropped before the new record is built; a notice without both artist and title leaves
    // CurrentSong() null.
    streamSong_.reset();
    const std::string hash = Text(info, "BuyNowURLHASHCode");
    // The answer comes later, through OnRadioSongHashInfo(), which puts the address on the record
    // built below.
    if (info.contains("BuyNowURLHASHCode")) radio::CInteractiveRadioService::Instance()->GetStreamPurchaseURL(hash);
    if (info.contains("artist")) artistLabel_->setText(Text(info, "artist"));
    if (info.contains("title")) titleLabel_->setText(Text(info, "title"));
    if (info.contains("album")) albumLabel_->setText(Text(info, "album"));

    // Artist and title are both needed. A notice with only one of them still fills its label but
    // makes no record, so there is nothing to remember or to add to the history.
    if (!artistLabel_->text().empty() && !titleLabel_->text().empty()) {
        auto song = std::make_shared<radio::CSong>();
        song->AddArtist(artistLabel_->text());
        song->AddTitle(titleLabel_->text());
        song->AddAlbum(albumLabel_->text());
        if (auto station = Station()) {
            song->AddStationName(station->name());
            song->setStationID(station->stationID());
            song->AddBannerURL(station->bannerURL());
            song->AddCallSign(station->callSign());
        }
        song->setNTrackId(-1);
        streamSong_ = song;
        auto history = radio::CHistorySongsMgr::Instance();
        // Tested first, because toggling acts on whatever is there: a song heard before must not
        // have its entry switched a second time.
        if (!history->isSongAlreadyExist(*song)) {
            // A placeholder for the history list until updateImage() brings the fetched picture.
            song->setAlbumImage(defaultArtwork_);
            history->ToggleFavorite(song);
        }
    }
    if (info.contains("image")) {
        // The suffix is added without a look at the name, and FetchArtwork() folds a doubled one:
        // "cover" is fetched as "cover.jpg", and "cover.jpg" becomes "cover.jpg.jpg" and is
        // fetched as "cover.jpg".
        const std::string url = Text(info, "image") + ".jpg";
        if (streamSong_) streamSong_->AddArtwork(url);
        // With no record, the null song makes ApplyArtwork() treat the picture as the station's
        // own.
        FetchArtwork(url, streamSong_);
    } else {
        ShowArtwork(stationArtwork_);
    }
    // Kept only now that the labels match it. ClearDisplay() forgets it again, so the next repeat
    // of the same notice repaints the emptied labels.
    shownSongInfo_ = info;
}

// The history entry was written before the address was known, so the address goes to the record
// and to the history. A notice that comes while no record exists is dropped.
void CPlayerViewController::OnRadioSongHashInfo(const platform::Notification& n) {
    if (!n.userInfo.contains("producturl") || !streamSong_) return;
    streamSong_->setPurchaseURL(Text(n.userInfo, "producturl"));
    radio::CHistorySongsMgr::Instance()->UpdateSongPurchaseURL(streamSong_);
}

// Sets the picture at once and finds its reflection in one of three ways: none for a missing
// picture or an empty view, the stored one for the same picture at the same size, or a new one
// drawn by a worker.
void CPlayerViewController::ShowArtwork(const std::shared_ptr<Image>& image) {
    view();
    artworkView_->setImage(image);
    reflectedView_->setAlpha(kReflectionAlpha);
    const platform::ui::Size size = artworkView_->bounds().size;
    const int height = static_cast<int>(size.height * kReflectionRatio);
    if (!image || height <= 0 || size.width <= 0) {
        reflectionWork_.cancel();
        reflectedView_->setImage(nullptr);
        return;
    }
    // Compared by pointer and size, so going back to the picture last reflected, often the default
    // one, costs no drawing.
    if (reflection_.source == image && reflection_.size == size) {
        reflectionWork_.cancel();  // an older picture's reflection still on its way is not shown
        reflectedView_->setImage(reflection_.image);
        return;
    }
    // A screen-sized picture drawn whole: on a worker, so that showing the
    // screen or a song's art never holds the main loop for it. Until it comes
    // no reflection is shown rather than the last picture's.
    reflectedView_->setImage(nullptr);
    // The drawing function works only on values it captured, because it runs on another thread.
    // The second function files the result with its picture and size, which the shortcut above
    // looks for.
    reflectionWork_.start(
        "Artwork reflection", [image, size, height] { return reflectedImage(*image, size, height); },
        [this, image, size](std::shared_ptr<Image> reflection) {
            reflection_ = {image, size, reflection};
            reflectedView_->setImage(std::move(reflection));
        });
}

// Draws the gray mask first and then the flipped picture through it, in two image contexts one
// after the other. Each is ended before the method goes on, because the drawing calls work on
// whichever context is current. An empty size gives null.
std::shared_ptr<Image> CPlayerViewController::reflectedImage(const Image& image, platform::ui::Size viewSize,
                                                             int height) {
    using platform::ui::GraphicsContext;
    platform::AssertOffMainThread("drawing the artwork's reflection");
    const double width = viewSize.width;
    if (height <= 0 || width <= 0) return nullptr;
    // The mask: gray from black at the top to white at the bottom.
    GraphicsContext::beginImageContext({1, double(height)}, true);
    // One pixel of width is enough: the gray does not vary from left to right, and clipToMask()
    // spreads it over the whole strip.
    GraphicsContext::current()->drawLinearGradient(
        platform::ui::Gradient::withColors({platform::ui::Color::colorWithWhite(0), platform::ui::Color::colorWithWhite(1)}),
        {0, 0}, {0, double(height)}, 2);
    auto mask = GraphicsContext::imageFromCurrentImageContext();
    GraphicsContext::endImageContext();

    GraphicsContext::beginImageContext({width, double(height)});
    auto* context = GraphicsContext::current();
    // If no mask could be made, the reflection is drawn at full strength instead of being given
    // up.
    if (mask) context->clipToMask(Rect(0, 0, width, height), *mask);
    context->translateCTM(0, height);
    context->scaleCTM(1, -1);
    // For a 180-high view and a strip of 64, the rectangle runs from 64 - 180 = -116 to 64. The
    // flip turns y into 64 - y, so the edge at 64 lands at the strip's top and whatever passes its
    // bottom is cut off.
    context->drawImage(Rect(0, height - viewSize.height, width, viewSize.height), image);
    auto reflection = GraphicsContext::imageFromCurrentImageContext();
    GraphicsContext::endImageContext();
    return reflection;
}

// Downloads and decodes on a worker, then hands the result to ApplyArtwork() on the main thread.
// The station and song are captured as they are now, so the late result can be compared with what
// plays by then.
void CPlayerViewController::FetchArtwork(std::string url, std::shared_ptr<radio::CSong> song) {
    url = platform::ReplaceAll(url, ".jpg.jpg", ".jpg");
    std::weak_ptr<CPlayerViewController> weak = self();
    auto station = Station();
    // Copies, because the worker may outlive the screen and must not reach the lock or the counter
    // through it.
    auto lock = tlock_;
    auto running = fetchesRunning_;
    // Raised before the thread starts, so the count covers the fetch from the request on. The
    // worker lowers it at its end, or the last line does if no thread could be made.
    ++*running;
    // This fetch's share of the indicator goes with the work: given back when
    // the result is applied, or when the work is let go unrun.
    auto activity = std::make_shared<platform::ui::NetworkActivityHold>(
        platform::ui::Application::sharedApplication().holdNetworkActivity());
    auto worker = platform::Thread::detachNew("Artwork", [weak, url, song, station, lock, running,
                                                          activity](platform::Thread&) {
        radio::ArtworkSet artwork;
        {
            // Held through the download and the decoding, so this screen's fetches run one at a
            // time and the later ones wait here.
            std::lock_guard<std::mutex> one(*lock);
            platform::Error error;
            platform::net::URLResponse response;
            platform::net::URLRequest request(url);
            // Limits how long a slow server can hold the lock and keep the other fetches waiting.
            request.setTransferDeadline(kArtworkDeadline);
            auto data = platform::net::URLConnection::sendSynchronousRequest(request, &response, &error);
            // Decoded, fitted and its stored thumbnail made here, off the main loop.
            if (data) artwork = radio::MakeArtworkSet(Image::imageWithData(*data));
        }
        // The screen, the song and its stores are the main thread's.
        platform::RunLoop::main().post([weak, artwork, song, station, activity] {
            // Given back before the screen is looked at, so the network indicator goes off even if
            // the screen has closed.
            activity->release();
            // A failed download or an unreadable picture leaves the image empty, and whatever is
            // shown stays.
            if (auto screen = weak.lock(); screen && artwork.image) screen->ApplyArtwork(artwork, song, station);
        });
        --*running;
    });
    if (!worker) --*running;
}

// Decides whether a picture that took its time is still wanted: the station must be the one it was
// asked for, and a song's picture needs that song to be playing still.
void CPlayerViewController::ApplyArtwork(const radio::ArtworkSet& artwork, const std::shared_ptr<radio::CSong>& song,
                                         const std::shared_ptr<radio::CStation>& station) {
    const auto& image = artwork.image;
    auto current = Station();
    if (!current || current != station) return;  // another station plays now
    if (!song) {
        // The station's own art: shown while no song has art of its own.
        if (current->interactive()) return;
        // Stored even when a song's own picture is on show, so it is at hand for the next song
        // without one.
        stationArtwork_ = image;
        if (!streamSong_ || !streamSong_->artworkFetched()) ShowArtwork(image);
        return;
    }
    // Compares records, not titles: the very object given to FetchArtwork() must be the one
    // playing, so a replaced record of the same song does not match.
    const bool stillPlaying = current->interactive() ? PlaySong() == song : streamSong_ == song;
    if (!stillPlaying) return;  // the song has gone: its late art is dropped
    ShowArtwork(image);
    artwork_ = image;
    radio::ApplyArtworkSet(*song, artwork);
    // On a live station this picture also becomes the fallback that ClearDisplay() and notices
    // without an image show next.
    if (!current->interactive()) stationArtwork_ = image;
    updateImage(song);
}

// The flag is what ends the fetching: PopulateDisplay() asks for no second download once it is
// set, and a station's late picture no longer covers the song's.
void CPlayerViewController::updateImage(const std::shared_ptr<radio::CSong>& song) {
    radio::CFavoriteSongsMgr::Instance()->UpdateFavoriteSongImg(song);
    radio::CHistorySongsMgr::Instance()->UpdateHistorySongImg(song);
    song->setArtworkFetched(true);
}

// Interactive stations fall back to the default picture, live ones to the station's own if there
// is one. Forgetting shownSongInfo_ matters as much as the empty labels: without it, a repeated
// notice would be taken for one already shown.
void CPlayerViewController::ClearDisplay() {
    view();
    shownSongInfo_.reset();
    titleLabel_->setText("");
    artistLabel_->setText("");
    albumLabel_->setText("");
    ShowArtwork(IsInteractive() ? defaultArtwork_ : stationArtwork_ ? stationArtwork_ : defaultArtwork_);
}

// Paints the screen from the station's current item. A song fills the labels, the buttons and the
// artwork; an ad only turns Skip off. Without an item nothing changes.
void CPlayerViewController::PopulateDisplay() {
    view();
    auto song = PlaySong();
    if (!song) return;
    auto* app = App();
    auto engine = app ? app->radio() : nullptr;
    if (song->type() == radio::CSong::kTypeSong) {
        shownSongInfo_.reset();  // the labels are the interactive song's now
        titleLabel_->setText(song->title());
        artistLabel_->setText(song->artist());
        albumLabel_->setText(song->album());
        UpdateStopButton();
        UpdateSkipButton(engine && engine->playStyle() == radio::CBaseRadio::kPlayStyleInteractive);
        // A song that already has a picture is taken as it is. Otherwise it goes into the history
        // with the default picture, provided it is not there yet and has both a title and an
        // artist.
        if (song->albumImage()) {
            ShowArtwork(song->albumImage());
        } else if (!radio::CHistorySongsMgr::Instance()->isSongAlreadyExist(*song) && !song->title().empty() &&
                   !song->artist().empty()) {
            song->setAlbumImage(defaultArtwork_);
            radio::CHistorySongsMgr::Instance()->ToggleFavorite(song);
        }
        // Screens are painted repeatedly, by viewWillAppear() among others; the flag keeps a song
        // whose picture has arrived from being downloaded again.
        if (!song->artworkURL().empty() && !song->artworkFetched())
            FetchArtwork(song->artworkURL(), song);
        else
            artwork_.reset();
    } else if (song->type() == radio::CSong::kTypeAd) {
        UpdateSkipButton(false);
    }
}

// Without a picture on the current item it falls back to ClearDisplay(), which empties the labels
// as well.
void CPlayerViewController::RefreshArtwork() {
    auto song = PlaySong();
    if (song && song->albumImage())
        ShowArtwork(song->albumImage());
    else
        ClearDisplay();
    HideLoadingView();
}

// --- skip ---

void CPlayerViewController::UpdateSkipButton(bool enable) {
    view();
    // Passing true is a request, not an order: OnSkipButtonEnable() still leaves the button off
    // for a live station or during an ad, so callers need not check.
    if (enable)
        OnSkipButtonEnable({});
    else
        skipButton_->setEnabled(false);
}

// Reached both by its event and by UpdateSkipButton(true). The notification is not read, which is
// why an empty one will do.
void CPlayerViewController::OnSkipButtonEnable(const platform::Notification&) {
    view();
    auto* app = App();
    auto engine = app ? app->radio() : nullptr;
    auto song = PlaySong();
    // No item yet does not count as an ad, so Skip can be enabled before the first song;
    // OnSkipButtonPressed() checks the item again.
    const bool ad = song && song->type() == radio::CSong::kTypeAd;
    skipButton_->setEnabled(IsInteractive() && !ad);
    (void)engine;
}

// Live stations have no skips to count, so their label stays empty instead of showing a zero.
void CPlayerViewController::UpdateSkipCount() {
    view();
    auto station = Station();
    skipLabel_->setText(station && station->interactive()
                            ? platform::StringWithFormat("%d", int(station->GetRemainingSkipCount()))
                            : "");
}

// Ends the present song early. A press that finds no skips left is refused before the engine or
// the station is touched, though it has already renewed the banner.
void CPlayerViewController::OnSkipButtonPressed() {
    auto station = Station();
    auto song = PlaySong();
    auto* app = App();
    if (!app || !station || !station->interactive() || !song || song->type() != radio::CSong::kTypeSong) return;
    RefreshBannerOnPress();
    if (!station->CanSkip()) {
        Alert("No Skips Remaining", "6 skips per hour, per station.");
        return;
    }
    Event(kEventSkip);
    app->setInteractiveSongSkip(true);
    if (auto engine = app->radio()) engine->skip();
    // Set before AdvanceSong(), because OnGetNext() reads the mark to decide whether the new item
    // is shown at once.
    station->setIsFinish(true);
    station->setIsSkip(true);
    if (!station->getIsBuffering()) app->StopInteractiveRadioConnection();
    AdvanceSong();
    // Counted only here, after CanSkip() has agreed, so a refused press uses nothing up; the label
    // is then refreshed from the new count.
    station->AddSkip();
    UpdateSkipCount();
}

// --- favourites and buy ---

void CPlayerViewController::UpdateIcon(bool on) {
    view();
    // The star is dimmed to half when off, besides changing its picture.
    favoriteButton_->setImage(on ? favOnImage_ : favOffImage_, platform::ui::kControlStateNormal);
    favoriteButton_->setAlpha(on ? 1.0 : 0.5);
}

void CPlayerViewController::DismissSheet() {
    if (sheet_ && sheet_->isVisible()) sheet_->dismissWithClickedButtonIndex(0, false);
}

void CPlayerViewController::OnFavoriteButtonPressed() {
    if (!stationInfo_) return;
    RefreshBannerOnPress();
    // The favourite mark is kept on the station's entry (the lists' row).
    UpdateIcon(!stationInfo_->favorite());
    // Has to come after the icon: UpdateIcon() was given the opposite of the old mark, which would
    // be the wrong state once the mark has flipped.
    radio::CFavoriteMgr::Instance()->ToggleFavorite(stationInfo_, kEventFavorite);
}

void CPlayerViewController::RememberSong() {
    Event(kEventRememberSong);
    auto song = CurrentSong();
    if (!song) return;
    auto favourites = radio::CFavoriteSongsMgr::Instance();
    // The count before the song is added serves as its order number: with three songs kept, the
    // new one gets 3.
    song->setOrderNumber(favourites->GetSongCount());
    favourites->ToggleFavorite(song);
}

void CPlayerViewController::UpdateBuyButton() {
    view();
    // The services write "null" where a song has no purchase address: no address, no Buy.
    auto song = PlaySong();
    buyButton_->setEnabled(song && BrowseScreen::HasPurchaseURL(*song));
}

// Opens nothing by itself: the address is followed only after a "Yes", and OpenPurchaseURL() tests
// it again because the song may have changed while the alert was up.
void CPlayerViewController::OnBuyButtonPressed() {
    auto song = PlaySong();
    if (song && BrowseScreen::HasPurchaseURL(*song)) Alert(kBuySongTitle, "", {"Yes"}, "NO");
}

// Falls back to the live station's record when there is no play song, so the menu's store entry
// works there too.
void CPlayerViewController::OpenPurchaseURL() {
    auto song = PlaySong();
    if (!song) song = streamSong_;
    if (song && BrowseScreen::HasPurchaseURL(*song))
        platform::ui::Application::sharedApplication().openURL(song->purchaseURL());
}

void CPlayerViewController::FindOnTavioMusic() {
    Event(kEventFindMusic);
    Event(kEventFindMusicLink);
    auto song = CurrentSong();
    // Spaces become hyphens: the artist "Blue Night Trio" is appended to the site's address as
    // "Blue-Night-Trio". Without a song the site's address is used alone.
    const std::string link = kPartnerMusicSite + platform::ReplaceAll(song ? song->artist() : "", " ", "-");
    platform::Logf("\n\nFIND LINK: %s", platform::ClipForLog(link).c_str());
    if (auto* app = App()) app->ShowFindMusic(link);
}

// --- menu and sharing ---

void CPlayerViewController::OnMenuButtonPressed() {
    view();
    RefreshBannerOnPress();
    sheet_.reset();
    auto song = CurrentSong();
    // True only when song is not null, on a live station as well, where CurrentSong() returns
    // streamSong_. The dereference in the purchase test below relies on that.
    const bool hasSong = IsInteractive() ? song && !song->title().empty() && !song->artist().empty()
                                         : streamSong_ && !streamSong_->artist().empty();
    std::vector<std::string> buttons;
    if (hasSong && BrowseScreen::HasPurchaseURL(*song)) buttons.push_back(kFindOnStore);
    if (hasSong) {
        buttons.push_back(kFindOnTavio);
        buttons.push_back(kRememberSong);
    }
    buttons.push_back(kShareStation);
    auto station = Station();
    // The offer is left out when this station is the default already.
    if (station && radio::DefaultStationMgr::shard()->SelectStationId() != int(station->stationID()))
        buttons.push_back(kSetDefault);
    buttons.push_back(kContactUs);
    sheet_ = std::make_shared<platform::ui::ActionSheet>(
        "", std::static_pointer_cast<platform::ui::ActionSheetDelegate>(self()), "Cancel", std::nullopt, buttons);
    sheet_->setActionSheetStyle(platform::ui::ActionSheetStyle(1));
    sheet_->showInView(view().get());
}

void CPlayerViewController::ShowShareSheet(bool song) {
    sheet_ = std::make_shared<platform::ui::ActionSheet>(
        "", std::static_pointer_cast<platform::ui::ActionSheetDelegate>(self()), std::nullopt, std::nullopt,
        std::vector<std::string>{kShareOnPlaza, kShareOnWarbler, kEmailFriend});
    // Added by hand after the three services at 0 to 2, so Cancel gets index 3; the same index
    // then marks it as the cancel and the destructive button.
    const int cancel = sheet_->addButtonWithTitle("Cancel");
    sheet_->setCancelButtonIndex(cancel);
    sheet_->setDestructiveButtonIndex(cancel);
    sheet_->setActionSheetStyle(platform::ui::ActionSheetStyle(1));
    // Remembered for the next sheet callback, where the sharing methods read it to decide whether
    // the song goes along.
    isShareSong_ = song;
    sheet_->showInView(view().get());
}

void CPlayerViewController::OnShareButtonPressed() {
    auto station = Station();
    if (!station) return;
    auto form = std::make_shared<CEmailViewController>();
    form->setStation(station);
    form->setSong(CurrentSong());
    form->setIsShareSong(false);
    (void)presentModalViewController(std::make_shared<platform::ui::NavigationController>(form), true);
    // The form closes itself through this callback; the weak pointer keeps the form from holding
    // the screen alive.
    form->setHide([weak = std::weak_ptr<CPlayerViewController>(self())] {
        if (auto screen = weak.lock()) screen->dismissModalViewControllerAnimated(true);
    });
}

void CPlayerViewController::ShareOnPlaza() {
    auto station = Station();
    // A song goes along only if the sheet was opened for one, and it can still be null, for
    // instance during an ad. Without a station, the name and the picture address go as empty
    // optionals.
    auto song = isShareSong_ ? CurrentSong() : nullptr;
    PlazaAgent::Instance()->postToPlaza(station ? std::optional<std::string>(station->name()) : std::nullopt,
                                        song.get(), station ? std::optional<std::string>(station->stationArtURL())
                                                            : std::nullopt,
                                        kEventPlazaShare);
}

// Takes the configured text, or a built-in one where that is empty, and fills in the placeholders.
// With the artist "Blue Trio" and the station "Night Jazz", "[artist name] on [station name]"
// becomes "Blue Trio on Night Jazz". The artist is replaced only in the song text, the station in
// both.
void CPlayerViewController::ShareOnWarbler() {
    Event(kEventWarblerShare);
    Event(kEventWarblerStation);
    auto station = Station();
    const std::string name = station ? station->name() : "";
    auto config = radio::CVersionAndPrerollConfigService::Instance();
    std::string text;
    auto song = isShareSong_ ? CurrentSong() : nullptr;
    if (song) {
        text = config && !config->WarblerSong().empty()
                   ? config->WarblerSong()
                   : "I'm listening to [artist name] on [station name]. Learn more @tavio_music.";
        text = platform::ReplaceAll(text, "[artist name]", song->artist());
    } else {
        text = config && !config->WarblerStation().empty()
                   ? config->WarblerStation()
                   : std::string("I'm listening to [station name] on @tavio_music. Check out ") + kPartnerMusicSite;
    }
    text = platform::ReplaceAll(text, "[station name]", name);
    WarblerAgent::Instance()->postMessage(text, self());
}

void CPlayerViewController::ShareByEmail() {
    Event(kEventEmailShare);
    if (auto station = Station()) radio::CEmailService::Instance()->sendEmailForStation(*station, self());
}

// An id of 0 or less means no default yet, so the question is a plain one. Otherwise it names the
// old and the new station, leaving the old name empty if the guide does not know the id.
void CPlayerViewController::AskSetDefaultStation() {
    sheet_.reset();
    auto station = Station();
    if (!station) return;
    const int current = radio::DefaultStationMgr::shard()->SelectStationId();
    std::string question, cancel;
    auto known = current > 0 ? radio::CStationGuideService::Instance()->GetStationForID(unsigned(current)) : nullptr;
    if (current <= 0) {
        question = platform::StringWithFormat("Set '%s' as default station?", station->name().c_str());
        cancel = "Cancel";
    } else {
        question = platform::StringWithFormat("Overwrite the current default station '%s' with '%s'?",
                                              known ? known->name().c_str() : "", station->name().c_str());
        cancel = "No";
    }
    // Its "Yes" is recognised by title in the sheet handler, which then calls SetDefaultStation();
    // another sheet with a "Yes" button would end up there too.
    sheet_ = std::make_shared<platform::ui::ActionSheet>(
        question, std::static_pointer_cast<platform::ui::ActionSheetDelegate>(self()), cancel, std::nullopt,
        std::vector<std::string>{"Yes"});
    sheet_->setActionSheetStyle(platform::ui::ActionSheetStyle(1));
    sheet_->showInView(view().get());
}

// The stored flag tells whether a default was saved before, which decides between update and
// insert. It is set only after a success, so a failed first insert is tried as an insert again.
void CPlayerViewController::SetDefaultStation() {
    Event(kEventSetDefault);
    auto station = Station();
    if (!station) return;
    auto& defaults = platform::UserDefaults::standard();
    auto manager = radio::DefaultStationMgr::shard();
    const bool done = defaults.boolForKey("Default_Station") ? manager->UpdataStationId(int(station->stationID()))
                                                             : manager->InsertStationId(int(station->stationID()));
    if (done) defaults.setBool("Default_Station", true);
}

void CPlayerViewController::clickedButtonAtIndex(platform::ui::ActionSheet& sheet, int index) {
    // Held as a copy, because sheet_.reset() below may release the sheet while the title is still
    // being compared. Titles without a branch, such as Cancel, do nothing.
    const std::string title = sheet.buttonTitleAtIndex(index);
    if (title == kShareStation || title == kShareSong) {
        sheet_.reset();
        ShowShareSheet(title == kShareSong);
    } else if (title == kShareOnPlaza) {
        ShareOnPlaza();
    } else if (title == kShareOnWarbler) {
        ShareOnWarbler();
    } else if (title == kEmailFriend) {
        ShareByEmail();
    } else if (title == kSetDefault) {
        AskSetDefaultStation();
    } else if (title == "Yes") {
        SetDefaultStation();
    } else if (title == kContactUs) {
        sendFeedback(self());
    } else if (title == kRememberSong) {
        RememberSong();
    } else if (title == kFindOnStore) {
        Event(kEventFindOnStore);
        OpenPurchaseURL();
    } else if (title == kFindOnTavio) {
        FindOnTavioMusic();
    }
}

// Opens the mail form over the given controller, which need not be this screen. If mail cannot be
// sent, the configuration is missing or blocks support, or no address is set, an alert is shown
// and the result is false.
bool CPlayerViewController::sendFeedback(const std::shared_ptr<platform::ui::ViewController>& controller) {
    using platform::ui::MailComposeViewController;
    auto config = radio::CVersionAndPrerollConfigService::Instance();
    if (!controller || !MailComposeViewController::canSendMail() || !config || config->supportBlocked() ||
        config->supportEmail().empty()) {
        if (auto* app = App()) app->Alert("Email is currently unavailable.", "Contact Us");
        return false;
    }
    // The form reports back to this screen, whoever presented it, so the presenter is remembered
    // in order to be the one that dismisses it.
    activeController_ = controller;
    auto composer = std::make_shared<MailComposeViewController>();
    composer->setMailComposeDelegate(std::static_pointer_cast<platform::ui::MailComposeViewControllerDelegate>(self()));
    composer->setToRecipients({config->supportEmail()});
    composer->setSubject("Contact Us");
    composer->setMessageBody(std::string(18, '\n'), false);
    radio::Trace::shared().attachTo(*composer);
    (void)controller->presentModalViewController(composer, true);
    return true;
}

// Only a failure is announced; the other results just close the form.
void CPlayerViewController::didFinishWithResult(platform::ui::MailComposeViewController& composer,
                                                platform::ui::MailComposeResult result, const platform::Error* error) {
    if (result == platform::ui::MailComposeResult::Failed) {
        // No mail program behind the desktop's mail hand-off: unavailable, not failed.
        if (auto* app = App())
            app->Alert(platform::ui::MailComposeViewController::IsMailUnavailable(error)
                           ? "Email is currently unavailable."
                           : "Failed to send.  Check your connection.",
                       "Contact Us");
    }
    // If the presenter has gone in the meantime, the form is asked to dismiss itself.
    if (auto controller = activeController_.lock())
        controller->dismissModalViewControllerAnimated(true);
    else
        composer.dismissModalViewControllerAnimated(true);
}

// --- alerts ---

void CPlayerViewController::Alert(const std::string& title, const std::string& message,
                                  std::vector<std::string> others, const std::string& cancel) {
    // A failure's alert: the station no longer moves on by itself.
    if (title != kBuySongTitle) changingItem_ = false;
    // The cancel button has index 0 and the first of the others index 1, which is the index the
    // answer handler tests for a purchase.
    auto alert = std::make_shared<platform::ui::AlertView>(
        title, message, std::static_pointer_cast<platform::ui::AlertViewDelegate>(self()), cancel, std::move(others));
    alert->show();
}

// Silences the station as the Stop button would, but without the analytics event or the reporting,
// and then leaves. canBack_ is forced to true because a banner still awaited would otherwise make
// OnBackButtonPressed() refuse.
void CPlayerViewController::StationUnavailableAnswered() {
    auto* app = App();
    if (!app) return;
    auto engine = app->radio();
    if (engine && engine->IsPlaying() && engine->state() != radio::CBaseRadio::kStatePaused) {
        if (IsInteractive()) {
            app->Pause();
        } else {
            app->Stop();
            ClearDisplay();
        }
        stopButton_->setImage(playButtonImage_, platform::ui::kControlStateNormal);
    }
    canBack_ = true;
    OnBackButtonPressed();
}

// For an unavailable station the index is ignored, so any answer leaves the screen. A purchase
// needs index 1. The failure title only frees Back, and other titles have no follow-up.
void CPlayerViewController::clickedButtonAtIndex(platform::ui::AlertView& alert, int index) {
    if (alert.title() == kStationUnavailableTitle) {
        StationUnavailableAnswered();
    } else if (alert.title() == kBuySongTitle) {
        if (index == 1) OpenPurchaseURL();
    } else if (alert.title() == kStationFailureTitle) {
        canBack_ = true;
    }
}

// --- the banner area ---

void CPlayerViewController::CreateBanner() {
    // Called from several places on the way to playing, so repeated calls must do nothing: the
    // screen keeps one banner view.
    if (adBrokerView_) return;
    auto* app = App();
    if (!app || !app->doesSupportAds()) return;
    adBrokerView_ = broker::AdBrokerView::createAdBrokerViewWithDelegate(
        std::dynamic_pointer_cast<broker::AdBrokerDelegate>(shared_from_this()));
    if (!adBrokerView_) return;
    adBrokerView_->setAlpha(0);  // shown with its first ad
    // Over the area's black ground, under its close button.
    view()->insertSubviewAbove(adBrokerView_, adbanner_.get());
}

void CPlayerViewController::RequestBanner() {
    if (!adBrokerView_) return;
    // Cleared before the request, because an answer that came at once would set it to true, and
    // clearing it afterwards would lock Back.
    canBack_ = false;
    platform::Log("Banner asked for");
    adBrokerView_->getAdWithNotification();
}

// Presses on the screen's controls are what renews the ad. Where no static banner is shown nothing
// is asked for, and Back is not held up.
void CPlayerViewController::RefreshBannerOnPress() {
    auto* app = App();
    if (!app || !app->showStaticBanner() || !adBrokerView_) return;
    RequestBanner();
}

// The area, its close button and the ad change together, so that no close button is left without
// an ad.
void CPlayerViewController::enbleAdView() {
    auto* app = App();
    if (!app || !app->doesSupportAds()) return;
    if (adbanner_) adbanner_->setAlpha(1.0);
    if (closeButton_) closeButton_->setAlpha(1.0);
    if (adBrokerView_) adBrokerView_->setAlpha(1.0);
}

void CPlayerViewController::HideAdView() {
    auto* app = App();
    if (!app || !app->doesSupportAds()) return;
    if (adbanner_) adbanner_->setAlpha(0.0);
    if (closeButton_) closeButton_->setAlpha(0.0);
    if (adBrokerView_) adBrokerView_->setAlpha(0.0);
}

std::shared_ptr<platform::ui::ViewController> CPlayerViewController::applicationUIViewController() {
    auto* app = App();
    return app && app->playerViewController() ? app->playerViewController()->controller() : nullptr;
}

// The first match wins: the application's own placement at the test total, then the banner id kept
// for this station, then the application's placement again. Without an application and a station
// entry the result is empty.
std::string CPlayerViewController::siteId() {
    auto* app = App();
    // The splash screen's hidden taps, at the test-placement total, put the
    // banner on the application's own placement whatever the station.
    if (app && app->btnClickCount() == StationPlayerAppDelegate::kTestPlacementAccessTotal) return app->setID();
    if (auto station = Station())
        if (auto site = radio::SonafySiteIDService::Instance()->GetSiteIDByStationID(static_cast<int>(station->stationID())))
            return platform::StringWithFormat("%d", static_cast<int>(site->BannerID()));
    return app ? app->setID() : std::string();
}

std::string CPlayerViewController::partnerId() {
    auto* app = App();
    return app ? app->parterID() : std::string();
}

std::optional<std::map<std::string, std::string>> CPlayerViewController::targetingParameters() {
    // Starts empty, so keys without a value are left out: no station means no station id or genre,
    // and an unknown location means no coordinates.
    std::map<std::string, std::string> targeting;
    if (auto station = Station()) {
        targeting["stationid"] = platform::StringWithFormat("%d", static_cast<int>(station->stationID()));
        targeting["genre"] = station->format();
    }
    targeting["partner"] = "Tavio";
    if (auto* app = App())
        if (const auto location = app->getCurrentLocation()) {
            // Latitude comes first, each with six decimals: 40.5 and -73.25 give
            // "40.500000,-73.250000".
            targeting["GEOLOCATION"] = platform::StringWithFormat("%f,%f", location->latitude, location->longitude);
            platform::Log("GEOLOCATION = " + targeting["GEOLOCATION"]);
        }
    return targeting;
}

std::optional<platform::ui::Rect> CPlayerViewController::adBrokerViewFrame() {
    // The same rectangle as adbanner_, so the ad covers the black ground exactly and stays clear
    // of the close button above it.
    return platform::ui::Rect(0, kBannerTop, 320, kBannerHeight);
}

// The area shows only while an ad is in it.
bool CPlayerViewController::getAdSucceeded() {
    platform::Log("Banner answered: getAdSucceeded");
    nRetryLimit_ = 0;
    // Ends the lock set by RequestBanner(); getAdFailed() does the same, since Back would
    // otherwise stay dead after an ad that never came.
    canBack_ = true;
    enbleAdView();
    return true;
}

bool CPlayerViewController::fullScreenWebViewActivated() {
    // Read by OnStopButtonPressed(), which then skips one banner request and clears the flag.
    isBannerAdclick_ = true;
    return true;
}

bool CPlayerViewController::adBrokerViewWasClicked() {
    isBannerAdclick_ = true;
    return true;
}

bool CPlayerViewController::getAdFailed() {
    platform::Log("Banner answered: getAdFailed");
    canBack_ = true;
    // A failed renewal also takes away the ad shown before it, together with its close button.
    HideAdView();
    return true;
}

}  // namespace player
