#pragma once
// What happens after the user taps a Vireo ad. The handler is given the ad's
// action address and picks its action from the address's form: a mail
// ("mailto:" when mail can be sent) in the mail composer; a social action
// ("plaza:post?..." or "plaza:becomefan?...": a login, then the post or fan
// dialog of the ads' own Plaza client); an address another
// program handles (the store's pages, maps, the video site, "sms:", "tel:",
// or "mailto:" when no mail can be sent) through Application::openURL, where
// "sms:...?message=..." first asks the user to share; anything else in a
// browser of its own with a navigation bar and a back/refresh/forward
// toolbar (its Done button comes 3 s after it opens).
//
// It fires the start tracker when it is made and the success tracker at most
// once when the action succeeds; tracker fetches run on threads of their own,
// never on the main thread. It tells its delegate actionHandlingComplete
// exactly once, always on a later turn of the main run loop (never from
// inside the call that made it), so the creator has it in hand by then.
//
// Main thread. The creator owns the handler; the handler holds its delegate
// weakly. forceAndAbortActiveAction ends it at once.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ads/vireo/VIRPZDialog.h"
#include "ads/vireo/VIRPZSession.h"
#include "platform/foundation/RunLoop.h"
#include "platform/ui/AlertView.h"
#include "platform/ui/Application.h"
#include "platform/ui/BarButtonItem.h"
#include "platform/ui/MailComposeViewController.h"
#include "platform/ui/NavigationBar.h"
#include "platform/ui/Toolbar.h"
#include "platform/ui/View.h"
#include "platform/ui/WindowLeaveWatch.h"
#include "platform/web/WebView.h"
#include "platform/web/WebViewDelegate.h"

namespace vireo {

class ActionHandler;

class ActionHandlerDelegate {
public:
    virtual ~ActionHandlerDelegate() = default;
    // The handler, or null after the browser of an "ininter" ad closes.
    virtual void actionHandlingComplete(ActionHandler* handler) = 0;
};

class ActionHandler : public platform::ui::View,
                      public platform::web::WebViewDelegate,
                      public platform::ui::MailComposeViewControllerDelegate,
                      public platform::ui::AlertViewDelegate,
                      public VIRPZSessionDelegate,
                      public VIRPZDialogDelegate,
                      public VIRPZRequestDelegate {
public:
    enum class Action { None, Mail, Social, External, Share, Browser };

    struct Params {
        std::string url;
        std::string startTracker;
        std::string successTracker;
        std::string successURL;
        int location = -1;  // where in the host it grows out; -1: its centre
        std::string title;
        std::string pzApiKey;
        std::string pzSecret;
        std::shared_ptr<platform::ui::View> superView;  // null: the key window
        std::weak_ptr<ActionHandlerDelegate> delegate;
        std::string adType;
    };

    // The prefixes of addresses other programs handle (with "sms:", "tel:"
    // and "mailto:"), and the browser's sentinel hosts.
    static const std::vector<std::string>& externalPrefixes();
    static constexpr const char* kNewWindowHost = "newwindow.vireo.invalid";
    static constexpr const char* kCloseWindowHost = "closewindow.vireo.invalid";

    // Null when the address is empty: nothing is shown or fired (the caller
    // ends the tap itself). The action starts here.
    static std::shared_ptr<ActionHandler> create(Params params);
    explicit ActionHandler(const platform::ui::Rect& frame);  // use create()
    ~ActionHandler() override;

    void forceAndAbortActiveAction();
    const std::string& atype() const { return atype_; }
    Action action() const { return action_; }
    int offset() const { return offset_; }
    bool completed() const { return completed_; }
    void setDelegate(std::weak_ptr<ActionHandlerDelegate> delegate) { delegate_ = std::move(delegate); }

    // The browser's parts (null outside a browser action).
    const std::shared_ptr<platform::web::WebView>& webView() const { return webView_; }
    const std::shared_ptr<platform::ui::NavigationBar>& navigationBar() const { return uiNavBar_; }
    const std::shared_ptr<platform::ui::Toolbar>& toolbar() const { return uiToolBar_; }
    const std::vector<std::shared_ptr<platform::ui::BarButtonItem>>& barButtons() const { return barButtons_; }
    const std::shared_ptr<platform::ui::MailComposeViewController>& composer() const { return mcv_; }
    bool successTrackerPending() const { return !trkSuc_.empty(); }

    // Closes the browser: animated, or at once with `quick`.
    void removeWeb(bool quick = false);
    void applicationWillResignActive();

    // The parts of a mail address (split at the first ":" and "?").
    struct MailFields {
        std::vector<std::string> to, cc, bcc;
        std::string subject, body;
        bool html = false;
    };
    static MailFields parseMailURL(const std::string& url);
    // key=value pairs joined by "&"; values percent-decoded.
    static std::vector<std::pair<std::string, std::string>> dictFromParams(const std::string& text);
    static std::string paramValue(const std::string& text, const std::string& key);

    // WebViewDelegate
    bool shouldStartLoadWithRequest(platform::web::WebView& webView, const platform::net::URLRequest& request,
                                    platform::web::WebViewNavigationType type) override;
    void webViewDidStartLoad(platform::web::WebView& webView) override;
    void webViewDidFinishLoad(platform::web::WebView& webView) override;
    // MailComposeViewControllerDelegate
    void didFinishWithResult(platform::ui::MailComposeViewController& composer,
                             platform::ui::MailComposeResult result, const platform::Error* error) override;
    // AlertViewDelegate
    void didDismissWithButtonIndex(platform::ui::AlertView& alert, int index) override;
    // The social action's session, dialogs and fan check.
    void sessionDidLogin(VIRPZSession& session, std::uint64_t uid) override;
    void sessionDidNotLogin(VIRPZSession& session) override;
    void dialogDidSucceed(VIRPZDialog& dialog) override;
    void dialogDidCancel(VIRPZDialog& dialog) override;
    void dialogDidFailWithError(VIRPZDialog& dialog, const platform::Error& error) override;
    void requestDidLoad(VIRPZRequest& request, const platform::Value& result) override;
    const std::shared_ptr<VIRPZSession>& socialSession() const { return session_; }
    const std::shared_ptr<VIRPZDialog>& dialog() const { return dialog_; }

private:
    void start();
    void startMail();
    void startShare();
    void handleExternalLoad(const std::string& url);
    void startBrowser();
    void startSocial();
    void checkIsFanAndReport(const std::string& pageid);
    void endSocial();
    void setupBottomButtons();
    void setupBackAndForward();
    void showBackButton();
    void postWebRemoval();
    void appear(int y);
    void disappear(std::function<void()> then);
    // Reports completion on the next turn of the main run loop, once.
    void complete(bool withHandler = true);
    void fireTracker(std::string& tracker, bool log = true);
    std::shared_ptr<platform::ui::View> host() const;

    std::weak_ptr<ActionHandlerDelegate> delegate_;
    std::weak_ptr<platform::ui::View> host_;
    std::shared_ptr<platform::ui::MailComposeViewController> mcv_;
    std::shared_ptr<platform::web::WebView> webView_;
    // The browser's share of the network-activity indicator while a page
    // loads; given back at the removal, the resign, the abort or the end.
    platform::ui::NetworkActivityHold activity_;
    std::shared_ptr<platform::ui::NavigationBar> uiNavBar_;
    std::shared_ptr<platform::ui::Toolbar> uiToolBar_;
    std::vector<std::shared_ptr<platform::ui::BarButtonItem>> barButtons_;
    std::shared_ptr<platform::ui::AlertView> alert_;
    std::shared_ptr<platform::Timer> backBtnTimer_;
    // The browser's stay in its window: taken out by anyone (or the window
    // freed), it ends as its own close does.
    std::shared_ptr<platform::ui::WindowLeaveWatch> leaveWatch_;
    std::shared_ptr<VIRPZSession> session_;
    std::shared_ptr<VIRPZDialog> dialog_;  // the social dialog on screen
    std::vector<std::shared_ptr<VIRPZRequest>> fanChecks_;
    // The fan check's first answer; this handler's own, cleared at every end.
    std::optional<platform::Value> prevResult_;
    std::string loadURL_;
    std::string trkSt_;
    std::string trkSuc_;  // cleared once fired
    std::string sucURL_;
    std::string title_;
    std::string pzApiKey_;
    std::string pzSecret_;
    std::string atype_;
    int location_ = -1;
    int offset_ = 0;
    Action action_ = Action::None;
    bool boInWebContext_ = false;
    bool completed_ = false;  // completion reported (or posted)
    bool removed_ = false;    // the browser's removal has run
};

}  // namespace vireo
