#include "player/WarblerAgent.h"

#include "platform/foundation/Log.h"
#include "platform/foundation/LogText.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/ActivityIndicatorView.h"
#include "platform/ui/BarButtonItem.h"
#include "platform/ui/Button.h"
#include "platform/ui/Color.h"
#include "platform/ui/Font.h"
#include "platform/ui/Label.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/NavigationItem.h"
#include "platform/ui/TextField.h"
#include "platform/ui/View.h"
#include "radio/Analytics.h"
#include "radio/StationPlayerAppDelegate.h"
#include "social/warbler/XAuthWarblerEngine.h"

namespace player {

namespace {

std::shared_ptr<WarblerAgent>& SharedWarblerAgent() {
    static std::shared_ptr<WarblerAgent> agent;
    return agent;
}

constexpr const char* kErrorTexts[] = {
    "ok",
    "unknown",
    "unauthorized application",
    "invalid username/password",
    "invalid notification token",
    "duplicate post or warbler is currenly unavailable",
    "warbler server is busy",
    "warbler server failed",
    "no network connection",
};

constexpr const char* kNoteOn =
    "Currently, 'Store Warbler Login' is set to 'on' in Settings.  If you wish to login with each post, switch "
    "this to 'off'.";
constexpr const char* kNoteOff =
    "Currently, 'Store Warbler Login' is set to 'off' in Settings.  If you do not wish to login with each post, "
    "switch this to 'on'.";

void AppAlert(const std::string& message, const std::string& title) {
    if (auto* app = radio::StationPlayerAppDelegate::Instance()) app->Alert(message, title);
}

}  // namespace

std::shared_ptr<WarblerAgent> WarblerAgent::Instance() {
    auto& agent = SharedWarblerAgent();
    if (!agent) {
        agent = std::make_shared<WarblerAgent>();
        agent->view();  // the form's parts exist from the start
    }
    return agent;
}

void WarblerAgent::ResetInstance() { SharedWarblerAgent().reset(); }

WarblerAgent::WarblerAgent() {
    // Earlier versions kept the password in clear; nothing reads it now.
    platform::UserDefaults::standard().removeObjectForKey(kOldPasswordKey);
}

WarblerAgent::~WarblerAgent() {
    if (timer_) timer_->invalidate();
}

void WarblerAgent::loadView() {
    using namespace platform::ui;
    auto root = std::make_shared<View>(Rect(0, 0, 320, 416));
    root->setBackgroundColor(Color::whiteColor());
    postText_ = std::make_shared<TextField>(Rect(10, 10, 300, 120));
    postText_->setBorderStyle(TextBorderStyle::RoundedRect);
    txtUser_ = std::make_shared<TextField>(Rect(10, 10, 300, 31));
    txtUser_->setBorderStyle(TextBorderStyle::RoundedRect);
    txtUser_->setPlaceholder("Username or email");
    txtPass_ = std::make_shared<TextField>(Rect(10, 50, 300, 31));
    txtPass_->setBorderStyle(TextBorderStyle::RoundedRect);
    txtPass_->setPlaceholder("Password");
    txtPass_->setSecureTextEntry(true);
    // The note is a few sentences: it wraps onto as many lines as it needs.
    txtNote_ = std::make_shared<Label>(Rect(10, 136, 300, 70));
    txtNote_->setNumberOfLines(0);
    txtNote_->setLineBreakMode(LineBreakMode::WordWrap);
    txtNote_->setFont(Font::systemFontOfSize(13));
    txtNote_->setBackgroundColor(Color::clearColor());
    postButton_ = Button::buttonWithType(ButtonType::RoundedRect);
    postButton_->setFrame(Rect(10, 210, 300, 37));
    postButton_->setTitle("Post", kControlStateNormal);
    activity_ = std::make_shared<ActivityIndicatorView>(Rect(150, 218, 20, 20));
    activity_->setHidden(true);
    postButton_->addTarget(this, kControlEventTouchUpInside, [this] { didPressPost(); });
    for (const auto& field : {txtUser_, txtPass_})
        field->addTarget(this, kControlEventEditingChanged, [this] { UpdatePostEnabled(); });
    for (const std::shared_ptr<View>& part : std::initializer_list<std::shared_ptr<View>>{
             postText_, txtUser_, txtPass_, txtNote_, postButton_, activity_})
        root->addSubview(part);
    setTitle("Post Message");
    setView(root);
    // The way back: the form sits in a navigation bar of its own.
    cancelButton_ = std::make_shared<BarButtonItem>("Cancel", BarButtonItemStyle::Bordered,
                                                    [this](BarButtonItem&) { cancelPost(); });
    navigationItem()->setLeftBarButtonItem(cancelButton_);
}

int WarblerAgent::postMessage(const std::string& text, const std::shared_ptr<platform::ui::ViewController>& parent) {
    auto& defaults = platform::UserDefaults::standard();
    view();
    if (!warblerEngine_) {
        warblerEngine_ = social::XAuthWarblerEngine::XAuthWarblerEngineWithDelegate(
            std::static_pointer_cast<social::XAuthWarblerEngineDelegate>(self()));
        warblerEngine_->setConsumerKey(sConsumerKey_);
        warblerEngine_->setConsumerSecret(sSecretKey_);
        // Only the very first use chooses for the user; later the setting is theirs.
        if (!defaults.boolForKey(kFirstUseKey)) {
            defaults.setBool(kStoreAccountKey, true);
            defaults.setBool(kFirstUseKey, true);
        }
    }
    if (timer_) timer_->invalidate();
    timer_.reset();
    endLogin();
    cancelButton_->setEnabled(true);
    ShowWorking(false);
    bLoginOK_ = false;
    bStoreAccount_ = defaults.boolForKey(kStoreAccountKey);
    if (!bStoreAccount_) warblerEngine_->clearAccessToken();

    message_ = text;
    postText_->setText(message_);
    postText_->setEnabled(true);
    parent_ = parent;
    setControls();

    // In a navigation controller of its own, presented over the caller: its
    // bar shows the title and "Cancel" whatever the caller's stack shows (the
    // player's screens sit on a stack whose bar is hidden).
    if (auto shown = nav_.lock()) {
        if (auto* presenter = shown->presentingViewController()) presenter->dismissModalViewControllerAnimated(false);
    }
    nav_.reset();
    if (parent) {
        auto nav = std::make_shared<platform::ui::NavigationController>(self());
        nav->navigationBar()->setBarStyle(platform::ui::BarStyle::Black);
        // A caller that cannot present now keeps no form it does not show.
        if (parent->presentModalViewController(nav, true)) nav_ = nav;
    }
    return 0;
}

bool WarblerAgent::isAuthorized() const { return warblerEngine_ && warblerEngine_->isAuthorized(); }

void WarblerAgent::logout() {
    platform::UserDefaults::standard().setBool(kStoreAccountKey, false);
    bStoreAccount_ = false;
}

const char* WarblerAgent::errorDesc() const {
    if (error_ < 0 || error_ > kNoNetwork) return kErrorTexts[kUnknown];
    return kErrorTexts[error_];
}

bool WarblerAgent::loggedIn() const {
    return (warblerEngine_ && warblerEngine_->isAuthorized() && bStoreAccount_) || bLoginOK_;
}

void WarblerAgent::setControls() {
    if (loggedIn()) {
        postText_->setHidden(false);
        txtUser_->setHidden(true);
        txtPass_->setHidden(true);
        txtNote_->setText(kNoteOn);
        postButton_->setEnabled(true);
        postButton_->setTitle("Post", platform::ui::kControlStateNormal);
        setTitle("Post Message");
    } else {
        postText_->setHidden(true);
        txtUser_->setHidden(false);
        txtPass_->setHidden(false);
        txtNote_->setText(kNoteOff);
        txtPass_->setText("");
        UpdatePostEnabled();
        postButton_->setTitle("Login", platform::ui::kControlStateNormal);
        setTitle("Warbler Login");
    }
}

void WarblerAgent::UpdatePostEnabled() {
    if (!txtUser_->isHidden()) postButton_->setEnabled(!txtUser_->text().empty() && !txtPass_->text().empty());
}

void WarblerAgent::ShowWorking(bool working) {
    postButton_->setHidden(working);
    activity_->setHidden(!working);
    working ? activity_->startAnimating() : activity_->stopAnimating();
}

void WarblerAgent::didPressPost() {
    cancelButton_->setEnabled(false);
    postButton_->setEnabled(false);
    ShowWorking(true);
    std::weak_ptr<WarblerAgent> weak = self();
    timer_ = platform::Timer::scheduled(kPostDelay, false, [weak](platform::Timer&) {
        if (auto self = weak.lock()) self->send();
    });
}

void WarblerAgent::send() {
    if (loggedIn()) {
        postText_->setEnabled(false);
        warblerEngine_->sendUpdate(postText_->text());  // the engine keeps the first 140 characters
        popView();
        return;
    }
    bLoginOK_ = false;
    endLogin();  // an earlier login's late answer is not this one's
    platform::Log("Clearing Access Token");
    warblerEngine_->clearAccessToken();
    username_ = txtUser_->text();
    // The user name is kept to fill in the form; the password goes to the
    // exchange and nowhere else.
    platform::UserDefaults::standard().setString(kUserKey, username_);
    const std::string password = txtPass_->text();
    txtPass_->setText("");
    platform::Log("Requesting Access Token");
    warblerEngine_->exchangeAccessTokenForUsername(username_, password);
    std::weak_ptr<WarblerAgent> weak = self();
    timer_ = platform::Timer::scheduled(kLoginWait, false, [weak](platform::Timer&) {
        if (auto self = weak.lock()) self->waitForToken();
    });
    ShowWorking(true);
}

void WarblerAgent::waitForToken() {
    endLogin();  // the form has stopped waiting: whatever the exchange says later is heard by no one
    ShowWorking(false);
    setControls();
    cancelButton_->setEnabled(true);
}

void WarblerAgent::cancelPost() {
    endLogin();
    popView();
}

// A login is one exchange, and its answer is heard only while the form waits
// for it: the wait's end, the form's close and the next login each end it,
// so that a late token or refusal never ends a later login (or posts as
// another user, or tells a failure over one that succeeded).
void WarblerAgent::endLogin() {
    if (warblerEngine_) warblerEngine_->cancelAccessTokenExchange();
}

void WarblerAgent::popView() {
    auto parent = parent_.lock();
    if (!nav_.expired() && parent) parent->dismissModalViewControllerAnimated(true);
    nav_.reset();
}

std::optional<std::string> WarblerAgent::cachedWarblerXAuthAccessTokenStringForUsername(const std::string& username) {
    auto token = platform::UserDefaults::standard().stringForKey(kTokenKey);
    platform::Logf("Returning access token string: %s for user: %s", platform::ClipForLog(token.value_or("")).c_str(),
                   platform::ClipForLog(username).c_str());
    return token;
}

bool WarblerAgent::storeCachedWarblerXAuthAccessTokenString(const std::string& tokenString,
                                                            const std::string& username) {
    platform::Logf("Recieved Access Token string: %s for user: %s", platform::ClipForLog(tokenString).c_str(),
                   platform::ClipForLog(username).c_str());
    auto& defaults = platform::UserDefaults::standard();
    // The token outlives the form only when the user asked for a stored
    // login; the setting itself is left as the user chose it.
    if (tokenString.empty() || !defaults.boolForKey(kStoreAccountKey))
        defaults.removeObjectForKey(kTokenKey);
    else
        defaults.setString(kTokenKey, tokenString);
    if (postButton_) postButton_->setEnabled(true);
    if (txtUser_ && !txtUser_->isHidden() && !tokenString.empty()) {
        platform::Log("Firing timer for login...");
        bLoginOK_ = true;
        if (timer_) timer_->fire();
    }
    return true;
}

bool WarblerAgent::warblerXAuthConnectionDidFailWithError(const std::optional<platform::Error>& error) {
    platform::Logf("Error: %s", error ? error->description.c_str() : "");
    error_ = kBadLogin;
    bLoginOK_ = false;
    if (timer_) timer_->fire();
    AppAlert("Login failed.  Check your username and password and try again.", "Warbler Authorization");
    return true;
}

bool WarblerAgent::requestSucceeded(const std::string& identifier) {
    platform::Logf("Tweet succeeded: %s", identifier.c_str());
    radio::Analytics::shared().event(kEventPostSucceeded);
    error_ = kOk;
    AppAlert("Warbler post successful.", "Warbler");
    return true;
}

bool WarblerAgent::requestFailed(const std::string& identifier, const platform::Error& error) {
    platform::Logf("Tweet failed: %s with error:%s", identifier.c_str(), error.description.c_str());
    if (error.domain == "HTTP")
        error_ = error.code == 401 ? kBadLogin : kDuplicate;
    else
        error_ = kNoNetwork;
    AppAlert("Unable to share on warbler. Please try again later.", "Error");
    return true;
}

}  // namespace player
