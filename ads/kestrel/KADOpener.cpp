/*
 * Turns one ad's open action into a screen or a leaving. openNotification reads the message, has
 * the statistics make the click URL and picks the target; the open methods it calls use the URL
 * they are given as it is. What setWhenShown stored is moved out by takeWhenShown and travels with
 * one open: the in-app targets hand it to their presentation, openApp runs it itself. Leaving goes
 * through leaveFor, which may reschedule itself on the main run loop while pings are under way,
 * until cancelLeaving or the destructor calls it off.
 */
#include "ads/kestrel/KADOpener.h"

#include "ads/kestrel/KADBrowserController.h"
#include "ads/kestrel/KADClickTracker.h"
#include "ads/kestrel/KADConstants.h"
#include "ads/kestrel/KADNetworkUtilities.h"
#include "ads/kestrel/KADStatistics.h"
#include "ads/kestrel/KADWebAppViewController.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Text.h"
#include "platform/ui/Application.h"

namespace ads::kestrel {

namespace {
// How often one outside open waits for the click pings under way.
constexpr int kMaximumDeferrals = 3;
// In seconds. Three deferrals of 0.3 hold an open back for about 0.9 seconds at the longest.
constexpr double kDeferral = 0.3;
}  // namespace

// The exchange empties the member at once, so the stored callback belongs to this open alone and a
// later open can't run it again. Called with false, or dropped uncalled, the returned function
// does nothing.
std::function<void(bool up)> KADOpener::takeWhenShown() {
    return [whenShown = std::exchange(whenShown_, nullptr)](bool up) {
        if (up && whenShown) whenShown();
    };
}

// A missing "a" compares unequal to every kind and so ends in openApp, like an unknown one.
void KADOpener::openNotification(const KADNotification& message) {
    const std::optional<std::string> kind = message.parameter("a");
    std::optional<platform::net::URL> url;
    if (auto target = message.parameter("u")) url = platform::net::URL::fromString(*target);
    const std::optional<std::string> html = message.parameter("html");
    // Only a webapp that brings its own html may go on without a URL, so the browser branch below
    // always has one to work from.
    if (!url && !(html && kind == "webapp")) return;

    // An absent or unknown "o" keeps any orientation.
    int orientations = kKADOrientationAny;
    if (auto o = message.parameter("o")) {
        if (*o == "p") orientations = kKADOrientationPortrait;
        if (*o == "l") orientations = kKADOrientationLandscape;
    }
    std::optional<platform::net::URL> clickURL;
    if (url) clickURL = KADStatistics::sharedStatistics().urlForClick(*url);

    if (kind == "browser" || kind == "video") {
        openBrowserToURL(*clickURL, orientations);
    } else if (kind == "webapp") {
        // With both a URL and html given, the URL wins and the html is ignored.
        if (clickURL) {
            openWebApp(*clickURL, orientations);
        } else if (html) {
            openWebAppWithHTML(*html, orientations);
        }
    } else {
        openApp(clickURL);
    }
}

void KADOpener::openBrowserToURL(const platform::net::URL& url, int supportedOrientations) {
    auto browser = KADBrowserController::create();
    browser->setSupportedOrientations(supportedOrientations);
    // Held weakly here: if the opening web view is gone by now, the browser is handed null.
    browser->setOpeningWebView(openingWebView_.lock());
    browser->load(url, referringURL_);
    browser->setDelegateManager(delegateManager_);
    browser->presentFromViewController(viewController(), takeWhenShown());
}

void KADOpener::openWebApp(const platform::net::URL& url, int supportedOrientations) {
    auto canvas = KADWebAppViewController::create();
    canvas->setSupportedOrientations(supportedOrientations);
    canvas->setOpeningWebView(openingWebView_.lock());
    canvas->setDelegateManager(delegateManager_);
    canvas->load(url);
    canvas->presentFromViewController(viewController(), takeWhenShown());
}

void KADOpener::openWebAppWithHTML(const std::string& html, int supportedOrientations) {
    auto canvas = KADWebAppViewController::create();
    canvas->setSupportedOrientations(supportedOrientations);
    canvas->setOpeningWebView(openingWebView_.lock());
    canvas->setDelegateManager(delegateManager_);
    // The page is copied into a shared string, so it doesn't depend on the caller's html staying
    // alive.
    canvas->loadHTML(std::make_shared<const std::string>(html), std::nullopt);
    canvas->presentFromViewController(viewController(), takeWhenShown());
}

void KADOpener::openApp(const std::optional<platform::net::URL>& url) {
    // Taken before the URL check, so that an open without a URL drops the callback instead of
    // leaving it for the next open.
    auto shown = takeWhenShown();
    if (!url) return;
    // Leaving is the click's showing: its pings start now, and the leaving
    // waits for them below.
    shown(true);
    leaveFor(*url);
}

KADOpener::~KADOpener() { cancelLeaving(); }

// Reaches the waits that leaveFor scheduled under this object. A leave that has got as far as the
// final post is not tied to the opener and still happens.
void KADOpener::cancelLeaving() { platform::RunLoop::main().cancelPerforms(this); }

void KADOpener::leaveFor(const platform::net::URL& url, int deferrals) {
    // The count is this open's own: another open waiting meanwhile neither
    // uses up nor restarts its deferrals. The wait is for this ad's pings,
    // and the waiting leave is the opener's: it goes with its ad.
    if (pingsUnderWay_ && pingsUnderWay_() && deferrals < kMaximumDeferrals) {
        // Weak, so that a waiting leave does not keep the opener alive. This needs the opener to
        // be owned by a shared_ptr, which create() sees to.
        std::weak_ptr<KADOpener> weak = weak_from_this();
        platform::RunLoop::main().performAfterDelay(this, "openApp:", url.absoluteString(), kDeferral,
                                                    [weak, url, deferrals] {
                                                        if (auto self = weak.lock()) self->leaveFor(url, deferrals + 1);
                                                    });
        return;
    }
    // Told synchronously, before the post below, so the delegate hears of the leaving before the
    // URL is opened on a later turn.
    if (delegateManager_) delegateManager_->willLeaveApplication();
    std::string target = url.absoluteString();
    platform::RunLoop::main().post([target] { platform::ui::Application::sharedApplication().openURL(target); });
}

// Splits the address by hand: "mailto:x?subject=Hi&cc=y,z" gives recipient "x", subject "Hi" and
// the two cc entries "y" and "z".
void KADOpener::openEmailComposer(const platform::net::URL& mailto) {
    std::string text = mailto.absoluteString();
    // Drops the seven characters of "mailto:"; a shorter text becomes empty, where substr(7) would
    // throw.
    text = text.size() > 7 ? text.substr(7) : std::string();
    std::string recipient = text;
    platform::Dictionary query;
    if (auto mark = text.find('?'); mark != std::string::npos) {
        recipient = text.substr(0, mark);
        query = KADNetworkUtilities::dictionaryFromQueryString(std::string_view(text).substr(mark + 1));
    }
    // No value for an absent key, so the composer's matching setter is not called at all.
    auto value = [&query](std::string_view key) -> std::optional<std::string> {
        auto it = query.find(key);
        if (it == query.end()) return std::nullopt;
        return it->second.asString();
    };
    auto composer = std::make_shared<platform::ui::MailComposeViewController>();
    composer->setMailComposeDelegate(weak_from_this());
    composer->setToRecipients({recipient});
    if (auto cc = value("cc")) composer->setCcRecipients(platform::Split(*cc, ","));
    if (auto bcc = value("bcc")) composer->setBccRecipients(platform::Split(*bcc, ","));
    if (auto subject = value("subject")) composer->setSubject(*subject);
    if (auto body = value("body")) composer->setMessageBody(*body, false);
    composer->setModalTransitionStyle(platform::ui::ModalTransitionStyle::CoverVertical);
    auto vc = viewController();
    if (!vc) return;
    if (const auto result = vc->presentModalViewController(composer, true, takeWhenShown()); !result)
        platform::Log(std::string(kKADLogPrefix) + "The mail composer could not be presented: " +
                      result.description() + ".");
}

// Sent, cancelled and failed all end alike: the composer is dismissed and the presenting
// controller, if it still lives, becomes first responder again.
void KADOpener::didFinishWithResult(platform::ui::MailComposeViewController& composer, platform::ui::MailComposeResult,
                                    const platform::Error*) {
    composer.dismissModalViewControllerAnimated(true);
    if (auto vc = viewController()) vc->becomeFirstResponder();
}

}  // namespace ads::kestrel
