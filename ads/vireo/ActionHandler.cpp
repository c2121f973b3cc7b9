/*
 * Runs the action behind an ad's address from start to finish and reports its end to a delegate.
 * The address decides the route: a mail composer, social dialogs, a share question, another
 * application, or a browser built inside this view. Each route is driven by callbacks from the
 * alert, composer, dialog, request or web view, and they lead to complete(), which reports once
 * however many of them arrive. Trackers are emptied as they are fired, so several places may
 * report the same success. Closures hold the handler weakly, so a late timer, animation or posted
 * task finds it gone and does nothing.
 */
#include "ads/vireo/ActionHandler.h"

#include <cmath>
#include <utility>

#include "ads/vireo/AdMetrics.h"
#include "ads/vireo/VireoLogger.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/LogText.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Text.h"
#include "platform/foundation/Thread.h"
#include "platform/net/URLConnection.h"
#include "platform/ui/Application.h"
#include "platform/ui/Device.h"
#include "platform/ui/GraphicsContext.h"
#include "platform/ui/Image.h"
#include "platform/ui/NavigationItem.h"
#include "platform/ui/Window.h"
#include "platform/ui/WindowLookup.h"

namespace vireo {

namespace ui = platform::ui;
namespace web = platform::web;

namespace {

bool StartsWith(const std::string& text, std::string_view prefix) { return text.starts_with(prefix); }

// Splits at the first `separator` only: a value may hold more of them.
std::pair<std::string, std::optional<std::string>> SplitFirst(const std::string& text, char separator) {
    // The second part tells "no separator" from "nothing after it": "post" gives no value, while
    // "post?" gives an empty one. sessionDidLogin() ends the action for the first and opens the
    // dialog for the second.
    const auto at = text.find(separator);
    if (at == std::string::npos) return {text, std::nullopt};
    return {text.substr(0, at), text.substr(at + 1)};
}

std::vector<std::string> SplitList(const std::string& text) {
    std::vector<std::string> out;
    for (auto& part : platform::Split(text, ",")) out.push_back(part);
    return out;
}

// The left-pointing back arrow, drawn white.
std::shared_ptr<ui::Image> BackArrow() {
    // Everything up to endImageContext() draws into this temporary 16 by 20 context, so the image
    // has to be taken before the context is ended, and each begin needs its end.
    ui::GraphicsContext::beginImageContext({16, 20});
    auto& context = *ui::GraphicsContext::current();
    context.setFillColor(ui::Color::whiteColor());
    context.setStrokeColor(ui::Color::whiteColor());
    context.beginPath();
    context.moveToPoint(0, 11);
    context.addLineToPoint(16, 2);
    context.addLineToPoint(16, 20);
    context.closePath();
    context.drawPath(ui::PathDrawingMode::FillStroke);
    auto image = ui::GraphicsContext::imageFromCurrentImageContext();
    ui::GraphicsContext::endImageContext();
    return image;
}

}  // namespace

// Matched by start() against the beginning of the address, scheme and letter case included. The
// https form of a listed page therefore does not match and opens in the browser inside the ad. The
// list is built on first use and lives as long as the program, so the reference stays valid.
const std::vector<std::string>& ActionHandler::externalPrefixes() {
    // The store's pages on its two hosts, the maps page and the video site:
    // addresses these programs open better than a browser in the ad.
    static const std::vector<std::string> prefixes = {
        "http://store.tavio.invalid/WebObjects", "http://apps.tavio.invalid/WebObjects",
        "http://maps.tavio.invalid/maps",        "http://video.tavio.invalid/",
        "sms:",                                  "tel:",
        "mailto:",
    };
    return prefixes;
}

// Answers null for an empty address, before anything is created or observed. The handler has to be
// owned by a shared_ptr before start() runs, because the routes take shared and weak pointers to
// it; that is why starting is not left to the constructor. Without a given super view the host
// window is used, and without that a 320 by 480 frame.
std::shared_ptr<ActionHandler> ActionHandler::create(Params params) {
    if (params.url.empty()) return nullptr;
    auto& application = ui::Application::sharedApplication();
    std::shared_ptr<ui::View> host = params.superView;
    if (!host) host = ui::HostWindow();
    auto handler = std::make_shared<ActionHandler>(host ? host->frame() : ui::Rect{0, 0, 320, 480});
    handler->host_ = host;
    handler->delegate_ = std::move(params.delegate);
    handler->atype_ = std::move(params.adType);
    handler->sucURL_ = std::move(params.successURL);
    handler->trkSt_ = std::move(params.startTracker);
    handler->trkSuc_ = std::move(params.successTracker);
    handler->title_ = std::move(params.title);
    handler->loadURL_ = std::move(params.url);
    handler->location_ = params.location;
    handler->pzApiKey_ = std::move(params.pzApiKey);
    handler->pzSecret_ = std::move(params.pzSecret);
    // The weak pointer is typed as View, the base that provides weak_from_this(), so the callbacks
    // cast back to ActionHandler after locking it.
    std::weak_ptr<View> weak = handler;
    platform::NotificationCenter::defaultCenter().addObserver(
        handler.get(), ui::kApplicationWillResignActiveNotification, &application,
        [weak](const platform::Notification&) {
            if (auto self = std::static_pointer_cast<ActionHandler>(weak.lock())) self->applicationWillResignActive();
        });
    handler->start();
    return handler;
}

ActionHandler::ActionHandler(const ui::Rect& frame) : ui::View(frame) {}

// The observer was registered under this object's raw address, so it must be removed before the
// address can be reused. The timer and the web view may outlive the handler and are detached for
// the same reason.
ActionHandler::~ActionHandler() {
    platform::NotificationCenter::defaultCenter().removeObserver(this);
    if (backBtnTimer_) backBtnTimer_->invalidate();
    if (webView_) webView_->setDelegate({});
}

std::shared_ptr<ui::View> ActionHandler::host() const { return host_.lock(); }

// Fires a tracker at most once: the exchange leaves the member empty, and a later call returns at
// the first line. This lets the success tracker be tried when the success address loads and again
// when the browser closes without being counted twice.
void ActionHandler::fireTracker(std::string& tracker, bool log) {
    if (tracker.empty()) return;
    if (log) vireoLogger(3, "Calling Tracker:" + tracker);
    // Signed on the tracker worker (the address is the server's, of its
    // length), then sent through the pixel queue; the answer is not read.
    AdMetrics::fireSigned(std::exchange(tracker, {}));
}

// The common end of every route. The first call wins and later ones are ignored, so teardown paths
// that overlap may all call it. With withHandler false the delegate is still told, but receives
// null in place of the handler.
void ActionHandler::complete(bool withHandler) {
    if (completed_) return;
    completed_ = true;
    prevResult_.reset();
    std::weak_ptr<View> weak = weak_from_this();
    // Reported on a later turn: the creator may still be inside the call
    // that made this handler and have no hold on it yet.
    platform::RunLoop::main().post([weak, withHandler] {
        auto self = std::static_pointer_cast<ActionHandler>(weak.lock());
        if (!self) return;
        if (auto d = self->delegate_.lock()) d->actionHandlingComplete(withHandler ? self.get() : nullptr);
    });
}

// Picks the route, then starts it. The start tracker goes out first, whatever the route turns out
// to be.
void ActionHandler::start() {
    if (!trkSt_.empty()) fireTracker(trkSt_);
    vireoLogger(3, loadURL_);
    const std::string& url = loadURL_;
    if (StartsWith(url, "mailto:") && ui::MailComposeViewController::canSendMail()) {
        action_ = Action::Mail;
    } else if (StartsWith(url, "plaza:")) {
        action_ = Action::Social;
    } else {
        // Browser is the fallback, and a matching prefix turns it into External. A "mailto:"
        // address arrives here when the device cannot send mail, and then goes to External through
        // the prefix list.
        action_ = Action::Browser;
        for (const auto& prefix : externalPrefixes())
            if (StartsWith(url, prefix)) action_ = Action::External;
        // An "sms:" address becomes a share question when it has exactly one "?" and its query
        // begins with "message=". So "sms:555?message=Hi" is Share, while "sms:555" stays External
        // and is opened directly.
        if (action_ == Action::External && StartsWith(url, "sms:")) {
            const auto parts = platform::Split(url, "?");
            if (parts.size() == 2 && parts[1].starts_with("message=")) action_ = Action::Share;
        }
    }
    // These three routes show this view itself, so it is collapsed before being added to the host.
    // External and Share show at most an alert and leave the view out of the window.
    if (action_ == Action::Mail || action_ == Action::Social || action_ == Action::Browser) {
        // A location of -1 means no offset. Otherwise the offset is the distance from the middle
        // of the frame: location 400 in a frame 480 high gives 400 - 240 = 160. It is kept in
        // offset_ so that disappear() shrinks towards the place appear() grew from.
        offset_ = location_ == -1 ? 0 : static_cast<int>(location_ - frame().size.height / 2);
        appear(offset_);
    }
    switch (action_) {
    case Action::Mail: startMail(); break;
    case Action::Social: startSocial(); break;
    case Action::External: handleExternalLoad(url); break;
    case Action::Share: startShare(); break;
    case Action::Browser: startBrowser(); break;
    case Action::None: break;
    }
}

// --- mail ---

ActionHandler::MailFields ActionHandler::parseMailURL(const std::string& url) {
    MailFields fields;
    const auto [scheme, rest] = SplitFirst(url, ':');
    if (scheme.empty() || !rest) return fields;
    const auto [to, query] = SplitFirst(*rest, '?');
    if (!to.empty()) fields.to = SplitList(to);
    if (!query || query->empty()) return fields;
    for (const auto& pair : platform::Split(*query, "&")) {
        const auto kv = platform::Split(pair, "=");
        if (kv.size() != 2) continue;
        const std::string& key = kv[0];
        if (key == "cc") fields.cc = SplitList(kv[1]);
        else if (key == "bcc") fields.bcc = SplitList(kv[1]);
        else if (key == "subject") fields.subject = platform::PercentUnescape(kv[1]);
        else if (key == "body") fields.body = platform::PercentUnescape(kv[1]);
        else if (key == "html" && kv[1] == "true") fields.html = true;
    }
    return fields;
}

void ActionHandler::startMail() {
    const auto fields = parseMailURL(loadURL_);
    mcv_ = std::make_shared<ui::MailComposeViewController>();
    mcv_->setSubject(fields.subject);
    mcv_->setBccRecipients(fields.bcc);
    mcv_->setCcRecipients(fields.cc);
    mcv_->setTitle(title_);
    mcv_->setToRecipients(fields.to);
    mcv_->setMessageBody(fields.body, fields.html);
    mcv_->setMailComposeDelegate(std::static_pointer_cast<ActionHandler>(shared_from_this()));
    mcv_->view()->setFrame(bounds());
    addSubview(mcv_->view());
    // A plain view in the window: taken down by someone else (out of its
    // window, the window freed) the action ends as the composer's end ends
    // it, or it waits for ever.
    std::weak_ptr<View> weak = weak_from_this();
    leaveWatch_ = ui::WindowLeaveWatch::watch(*this, [weak] {
        auto self = std::static_pointer_cast<ActionHandler>(weak.lock());
        // An ordinary finish also takes the view out of its window, so this may run around
        // didFinishWithResult(). The flag here and the one inside complete() keep the end to a
        // single report, whichever comes first.
        if (!self || self->completed_) return;
        if (self->mcv_) self->mcv_->view()->removeFromSuperview();
        self->mcv_.reset();
        self->removeFromSuperview();
        self->complete();
    });
    if (auto h = host()) h->addSubview(shared_from_this());
}

// Sent, saved, cancelled and failed all end the same way, since neither the result nor the error
// is read. The composer stays in place until the shrinking animation is over and is released only
// then.
void ActionHandler::didFinishWithResult(ui::MailComposeViewController&, ui::MailComposeResult, const platform::Error*) {
    std::weak_ptr<View> weak = weak_from_this();
    disappear([weak] {
        auto self = std::static_pointer_cast<ActionHandler>(weak.lock());
        if (!self) return;
        if (self->mcv_) self->mcv_->view()->removeFromSuperview();
        self->removeFromSuperview();
        self->mcv_.reset();
        self->complete();
    });
}

// --- share and external ---

std::vector<std::pair<std::string, std::string>> ActionHandler::dictFromParams(const std::string& text) {
    // Pairs keep the order of the text, except that a repeated key drops its earlier entry and
    // goes to the end: "a=1&b=2&a=3" gives b=2, a=3. A key without "=" gets an empty value.
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& pair : platform::Split(text, "&")) {
        const auto kv = platform::Split(pair, "=");
        const std::string value = kv.size() > 1 ? platform::PercentUnescape(kv[1]) : std::string();
        std::erase_if(out, [&](const auto& e) { return e.first == kv[0]; });
        out.emplace_back(kv.empty() ? std::string() : kv[0], value);
    }
    return out;
}

// A missing key and a key with an empty value both answer an empty string, so callers cannot tell
// them apart.
std::string ActionHandler::paramValue(const std::string& text, const std::string& key) {
    for (const auto& [k, v] : dictFromParams(text))
        if (k == key) return v;
    return {};
}

// Relies on start() having chosen Share, which guarantees exactly two parts and the "sms:" prefix.
// "sms:?message=Hi" has no number and asks about sharing with friends; "sms:555?message=Hi" names
// 555.
void ActionHandler::startShare() {
    const auto parts = platform::Split(loadURL_, "?");
    const std::string number = parts[0].substr(std::string_view("sms:").size());
    const std::string text = paramValue(parts[1], "message");
    const std::string message = number.empty() ? "Please share \"" + text + "\" with your friends"
                                               : "Please send \"" + text + "\" to the number (" + number + ")";
    alert_ = std::make_shared<ui::AlertView>(title_, message,
                                             std::static_pointer_cast<ActionHandler>(shared_from_this()),
                                             std::string("Cancel"), std::vector<std::string>{"Ok"});
    alert_->show();
}

// Once the system says it can open the address, the action completes whether or not opening
// succeeds; only the success tracker depends on that answer. When it cannot, completion waits
// until the alert is dismissed.
void ActionHandler::handleExternalLoad(const std::string& url) {
    auto& application = ui::Application::sharedApplication();
    if (application.canOpenURL(url)) {
        if (application.openURL(url) && !trkSuc_.empty()) fireTracker(trkSuc_);
        complete();
        return;
    }
    alert_ = std::make_shared<ui::AlertView>("Application Unavailable", "Unable to handle the required action",
                                             std::static_pointer_cast<ActionHandler>(shared_from_this()),
                                             std::string("Ok"));
    alert_->show();
}

void ActionHandler::didDismissWithButtonIndex(ui::AlertView& alert, int index) {
    // Accepting a share can lead to a second alert, the "Application Unavailable" one, while
    // action_ is still Share. The title tells the two apart, so dismissing the second ends the
    // action instead of trying again. The title is read before alert_ is released, because that
    // may be the last hold on the alert.
    const bool share = alert.title() == title_ && action_ == Action::Share;
    alert_.reset();
    if (share && index == 1) {
        // Opens only the part before the "?": "sms:555?message=Hi" opens "sms:555". alert_ is
        // already empty here, as handleExternalLoad() may store a new alert in it.
        handleExternalLoad(platform::Split(loadURL_, "?")[0]);
        return;
    }
    removeFromSuperview();
    complete();
}

// --- social ---

void ActionHandler::startSocial() {
    // The view must be in the host before the dialog is shown, because window() has an answer only
    // once the view is in a window.
    if (auto h = host()) h->addSubview(shared_from_this());
    auto self = std::static_pointer_cast<ActionHandler>(shared_from_this());
    session_ = VIRPZSession::sessionForApplication(pzApiKey_, pzSecret_, self);
    dialog_ = VIRPZLoginDialog::create(session_);
    // In this action's window: over a video that is the video's backdrop,
    // which hosts no other attempt's screen but does this action's.
    dialog_->show(window());
}

// Continues the social route after login by the word in the address: "plaza:post?message=Hi" opens
// a post dialog, "plaza:becomefan?pageid=7" a fan dialog. Any other word ends the action. A login
// that arrives after completion must not open a dialog, hence the first check.
void ActionHandler::sessionDidLogin(VIRPZSession&, std::uint64_t) {
    if (completed_) return;
    const auto [scheme, rest] = SplitFirst(loadURL_, ':');
    const auto [word, params] = SplitFirst(rest.value_or(""), '?');
    if (!params) {
        // "plaza:word" with nothing to act on: as a login that did not happen.
        endSocial();
        return;
    }
    auto self = std::static_pointer_cast<ActionHandler>(shared_from_this());
    if (word == "post") {
        auto stream = VIRPZStreamDialog::create(session_);
        stream->setDelegate(self);
        stream->userMessagePrompt = paramValue(*params, "message");
        stream->attachment = paramValue(*params, "attachment");
        vireoLogger(3, stream->attachment);
        dialog_ = stream;
        stream->show(window());
    } else if (word == "becomefan") {
        auto fan = VIRPZFanConnectDialog::create(session_);
        fan->setDelegate(self);
        fan->pageid = paramValue(*params, "pageid");
        dialog_ = fan;
        // Asks for the fan state before the user can change it. The same question is asked again
        // when the dialog is cancelled, and requestDidLoad() compares the two answers.
        checkIsFanAndReport(fan->pageid);
        fan->show(window());
    } else {
        endSocial();
    }
}

void ActionHandler::sessionDidNotLogin(VIRPZSession&) { endSocial(); }

void ActionHandler::endSocial() {
    removeFromSuperview();
    complete();
}

void ActionHandler::checkIsFanAndReport(const std::string& pageid) {
    auto request = VIRPZRequest::requestWithSession(session_, std::static_pointer_cast<ActionHandler>(shared_from_this()));
    // Kept so that forceAndAbortActiveAction() can detach the handler from questions still under
    // way.
    fanChecks_.push_back(request);
    request->call("plaza.pages.isFan", {{"page_id", pageid}});
}

void ActionHandler::requestDidLoad(VIRPZRequest& request, const platform::Value& result) {
    if (request.method() != "plaza.pages.isFan" || completed_) return;
    // The answers are the server's, of any size and depth, and this is a
    // main-loop task: the answers themselves are compared and only the
    // start of one is described.
    vireoLogger(3, "result=" + (result.isString() ? platform::ClipForLog(*result.string()) : result.descriptionForLog()));
    // The first answer is only stored; the second ends the action. If they differ, say not a fan
    // and then a fan, the success tracker is fired. The test is for inequality, so it does not
    // matter which of the two answers arrives first.
    if (!prevResult_) {
        prevResult_ = result;
        return;
    }
    if (result != *prevResult_ && !trkSuc_.empty()) fireTracker(trkSuc_);
    endSocial();
}

void ActionHandler::dialogDidSucceed(VIRPZDialog&) {
    if (!trkSuc_.empty()) fireTracker(trkSuc_);
    endSocial();
}

void ActionHandler::dialogDidCancel(VIRPZDialog& dialog) {
    // Closing the fan dialog does not tell whether the user became a fan, so the action stays open
    // and the second answer ends it. Other dialogs end at once.
    if (auto* fan = dynamic_cast<VIRPZFanConnectDialog*>(&dialog)) {
        checkIsFanAndReport(fan->pageid);
        return;
    }
    endSocial();
}

void ActionHandler::dialogDidFailWithError(VIRPZDialog&, const platform::Error& error) {
    vireoLogger(0, platform::StringWithFormat("Error(%d) %s", static_cast<int>(error.code),
                                              error.localizedDescription().c_str()));
    // Off the screen too: a failed dialog must not leave the handler over it.
    endSocial();
}

// --- in-application browser ---

void ActionHandler::startBrowser() {
    // Read by applicationWillResignActive(), which ends the action only while this is set.
    boInWebContext_ = true;
    setUserInteractionEnabled(true);
    auto& application = ui::Application::sharedApplication();
    auto hostView = host();
    const ui::Rect f = hostView ? hostView->frame() : frame();
    const double W = f.size.width, H = f.size.height;
    const bool tablet = ui::Device::currentDevice().userInterfaceIdiom() == ui::UserInterfaceIdiom::Pad;
    const double b = tablet ? 45 : 30;
    double s = 0;
    if (!application.isStatusBarHidden()) {
        const auto bar = application.statusBarFrame();
        // The smaller side is the bar's thickness in either orientation: a bar reported as 20 by
        // 480 still gives 20.
        s = std::trunc(std::min(bar.size.width, bar.size.height));
    }
    uiNavBar_ = std::make_shared<ui::NavigationBar>(ui::Rect{0, s, W, b});
    uiNavBar_->pushNavigationItem(std::make_shared<ui::NavigationItem>(title_), true);
    uiToolBar_ = std::make_shared<ui::Toolbar>(ui::Rect{0, H - b, W, b});
    uiNavBar_->setBarStyle(ui::BarStyle::BlackTranslucent);
    uiToolBar_->setBarStyle(ui::BarStyle::BlackTranslucent);
    // The page fills what the status bar and the two bars leave. With W = 320, H = 480, s = 20 and
    // b = 30, the navigation bar covers 20 to 50, the page starts at 50 with height 480 - 20 - 60
    // = 400, and the toolbar starts at 450.
    webView_ = std::make_shared<web::WebView>(ui::Rect{f.origin.x, s + b, W, H - s - 2 * b});
    webView_->setBackgroundColor(ui::Color::whiteColor());
    webView_->setScalesPageToFit(true);
    webView_->setAutoresizingMask(ui::kAutoresizingFlexibleWidth | ui::kAutoresizingFlexibleHeight);
    webView_->setDelegate(std::static_pointer_cast<ActionHandler>(shared_from_this()));
    webView_->setMediaPlaybackRequiresUserAction(false);
    webView_->setAllowsInlineMediaPlayback(true);
    // Needs both the toolbar and the web view to exist, since it fills the first and asks the
    // second whether it can go back or forward.
    setupBottomButtons();
    addSubview(webView_);
    addSubview(uiNavBar_);
    addSubview(uiToolBar_);
    std::weak_ptr<View> weak = weak_from_this();
    backBtnTimer_ = platform::Timer::scheduled(3.0, false, [weak](platform::Timer&) {
        if (auto self = std::static_pointer_cast<ActionHandler>(weak.lock())) self->showBackButton();
    });
    webView_->loadRequest(platform::net::URLRequest(loadURL_));
    leaveWatch_ = ui::WindowLeaveWatch::watch(*this, [weak] {
        if (auto self = std::static_pointer_cast<ActionHandler>(weak.lock())) self->removeWeb(true);
    });
    if (hostView) hostView->addSubview(shared_from_this());
}

void ActionHandler::setupBottomButtons() {
    std::weak_ptr<View> weak = weak_from_this();
    // Turns a web view method into a button action that does nothing once the handler or its web
    // view is gone. The local name does not hide the namespace: a name before "::" is looked up
    // without regard to variables.
    auto web = [weak](void (web::WebView::*call)()) {
        return [weak, call](ui::BarButtonItem&) {
            auto self = std::static_pointer_cast<ActionHandler>(weak.lock());
            if (self && self->webView_) ((*self->webView_).*call)();
        };
    };
    auto space = [] { return std::make_shared<ui::BarButtonItem>(ui::BarButtonSystemItem::FlexibleSpace); };
    barButtons_.clear();
    barButtons_.reserve(7);
    barButtons_.push_back(space());
    barButtons_.push_back(
        std::make_shared<ui::BarButtonItem>(BackArrow(), ui::BarButtonItemStyle::Plain, web(&web::WebView::goBack)));
    barButtons_.push_back(space());
    barButtons_.push_back(
        std::make_shared<ui::BarButtonItem>(ui::BarButtonSystemItem::Refresh, web(&web::WebView::reload)));
    barButtons_.push_back(space());
    barButtons_.push_back(
        std::make_shared<ui::BarButtonItem>(ui::BarButtonSystemItem::Play, web(&web::WebView::goForward)));
    barButtons_.push_back(space());
    uiToolBar_->setItems(barButtons_);
    setupBackAndForward();
}

void ActionHandler::setupBackAndForward() {
    // Positions 1 and 5 are the back and forward buttons in the order setupBottomButtons() pushes
    // them, with flexible spaces at the even positions and refresh at 3. Changing that order means
    // changing these indexes too.
    if (!webView_ || barButtons_.size() < 6) return;
    barButtons_[1]->setEnabled(webView_->canGoBack());
    barButtons_[5]->setEnabled(webView_->canGoForward());
}

// Runs once, three seconds after the browser starts, and puts the Done button in the navigation
// bar. The button's closure is weak because the handler owns the bar, which owns the item: a
// strong pointer would form a cycle.
void ActionHandler::showBackButton() {
    backBtnTimer_.reset();
    if (!uiNavBar_ || !uiNavBar_->topItem()) return;
    std::weak_ptr<View> weak = weak_from_this();
    uiNavBar_->topItem()->setLeftBarButtonItem(
        std::make_shared<ui::BarButtonItem>(ui::BarButtonSystemItem::Done, [weak](ui::BarButtonItem&) {
            if (auto self = std::static_pointer_cast<ActionHandler>(weak.lock())) self->removeWeb();
        }));
}

void ActionHandler::webViewDidStartLoad(web::WebView&) {
    // One hold covers overlapping loads, and none is taken after removal, when no finish callback
    // would come to release it.
    if (!removed_ && !activity_.held()) activity_ = ui::Application::sharedApplication().holdNetworkActivity();
}

void ActionHandler::webViewDidFinishLoad(web::WebView&) {
    activity_.release();
    setupBackAndForward();
}

bool ActionHandler::shouldStartLoadWithRequest(web::WebView& view, const platform::net::URLRequest& request,
                                               web::WebViewNavigationType type) {
    if (type == web::WebViewNavigationType::LinkClicked || type == web::WebViewNavigationType::Other) {
        const std::string address = request.url().absoluteString();
        // The success address must match exactly. It is tested before the two special hosts, so a
        // success address on one of them still fires the tracker.
        if (!sucURL_.empty() && !trkSuc_.empty() && address == sucURL_) fireTracker(trkSuc_);
        const std::string host = request.url().host();
        if (host == kNewWindowHost) {
            // The target is expected as one escaped value after "?u=". An unescaped "=" inside it
            // would give three parts and nothing would be opened. The navigation is refused either
            // way, so the ad's page stays where it is.
            const auto parts = platform::Split(address, "=");
            if (parts.size() == 2 && parts[0].ends_with("?u"))
                (void)ui::Application::sharedApplication().openURL(platform::PercentUnescape(parts[1]));
            return false;
        }
        if (host == kCloseWindowHost) {
            removeWeb();
            return false;
        }
    }
    // A page's own close request becomes a navigation to the close host.
    view.evaluateJavaScript(std::string("self.close = function() { window.top.location = 'http://") + kCloseWindowHost +
                            "/'; };");
    return true;
}

// Quick removal is for a view that has already left its window or is being aborted, where there is
// nothing to animate. Otherwise the teardown waits for the shrinking animation, and removed_
// covers a second request made meanwhile.
void ActionHandler::removeWeb(bool quick) {
    if (webView_ && webView_->isLoading()) webView_->stopLoading();
    if (quick) {
        postWebRemoval();
        return;
    }
    std::weak_ptr<View> weak = weak_from_this();
    disappear([weak] {
        if (auto self = std::static_pointer_cast<ActionHandler>(weak.lock())) self->postWebRemoval();
    });
}

void ActionHandler::postWebRemoval() {
    if (removed_) return;
    removed_ = true;
    // Stopped before the view is taken down, or this removal would itself count as leaving the
    // window and start another one.
    if (leaveWatch_) leaveWatch_->stop();
    if (webView_) {
        // The page's address has to be read while the web view still exists. Ending on the success
        // address, or on any address containing "login", counts as success unless the tracker has
        // already been fired.
        const std::string current = webView_->request().url().absoluteString();
        if ((current.find("login") != std::string::npos || (!sucURL_.empty() && current == sucURL_)) &&
            !trkSuc_.empty())
            fireTracker(trkSuc_, false);
    }
    activity_.release();
    if (webView_) {
        webView_->setDelegate({});
        webView_->removeFromSuperview();
    }
    if (uiNavBar_) uiNavBar_->removeFromSuperview();
    if (uiToolBar_) uiToolBar_->removeFromSuperview();
    webView_.reset();
    uiNavBar_.reset();
    uiToolBar_.reset();
    removeFromSuperview();
    // For the ad type "ininter" the delegate is told of the end with null instead of the handler.
    complete(atype_ != "ininter");
}

// --- appearance ---

void ActionHandler::appear(int y) {
    setTransform(ui::AffineTransform::makeScale(1.0, 0.01).translated(0, y));
    setAlpha(0.2);
    std::weak_ptr<View> weak = weak_from_this();
    ui::View::animateWithDuration(
        0.5,
        [weak] {
            if (auto self = weak.lock()) self->setTransform(ui::AffineTransform());
        },
        [weak](bool) {
            ui::View::animateWithDuration(0.2, [weak] {
                if (auto self = weak.lock()) self->setAlpha(1.0);
            });
        });
}

// Runs `then` when the animation ends, whether or not it ran to completion, because the callers'
// teardown depends on it.
void ActionHandler::disappear(std::function<void()> then) {
    setAlpha(0.2);
    std::weak_ptr<View> weak = weak_from_this();
    const int y = offset_;
    ui::View::animateWithDuration(
        0.5,
        [weak, y] {
            if (auto self = weak.lock()) self->setTransform(ui::AffineTransform::makeScale(1.0, 0.01).translated(0, y));
        },
        [then = std::move(then)](bool) { then(); });
}

// --- life ---

void ActionHandler::applicationWillResignActive() {
    if (backBtnTimer_) backBtnTimer_->invalidate();
    backBtnTimer_.reset();
    // Leaving the application ends a browser action at once, without animation or success tracker;
    // mail, social and alert routes carry on. The flag is cleared first so that a second
    // notification does not repeat this, and the watch is stopped so that the removal does not set
    // it off.
    if (boInWebContext_) {
        boInWebContext_ = false;
        if (leaveWatch_) leaveWatch_->stop();
        removeFromSuperview();
        complete();
    }
    activity_.release();
}

// Ends whichever route is active without user input. Delegates are cleared before anything is
// dismissed: otherwise the alert or dialog would call back into the handler, and a cancelled fan
// dialog would send another question.
void ActionHandler::forceAndAbortActiveAction() {
    if (backBtnTimer_) backBtnTimer_->invalidate();
    backBtnTimer_.reset();
    if (alert_) {
        alert_->setDelegate({});
        alert_->dismissWithClickedButtonIndex(0, false);
        alert_.reset();
    }
    if (mcv_) {
        mcv_->setMailComposeDelegate({});
        mcv_->view()->removeFromSuperview();
        mcv_.reset();
    }
    if (dialog_) {
        dialog_->setDelegate({});
        if (!dialog_->dismissed()) dialog_->dismissWithSuccess(false, false);
    }
    for (auto& request : fanChecks_) request->setDelegate({});
    // Also the end for routes without a browser: with no web view it skips the page steps, takes
    // this view down and calls complete(), so the delegate still hears of an aborted action unless
    // it was already told.
    removeWeb(true);
    activity_.release();
    platform::NotificationCenter::defaultCenter().removeObserver(this);
}

}  // namespace vireo
