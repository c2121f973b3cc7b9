#include "ads/kestrel/KADNotificationCenter.h"

#include "ads/kestrel/KADMacros.h"
#include "ads/kestrel/KADNotification.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/RunLoop.h"
#include "platform/web/WebView.h"

namespace ads::kestrel {

void KADNotificationCenter::postNotificationFromURL(const platform::net::URL& url, void* object) {
    auto message = KADNotification::notificationFromURL(url);
    if (!message) return;
    defaultCenter().post(message->name(), object, platform::Value(message->parameters()));
}

void KADNotificationCenter::postNotificationFromURL(const platform::net::URL& url,
                                                    std::weak_ptr<platform::web::WebView> sender, double delay) {
    auto message = KADNotification::notificationFromURL(url);
    if (!message) return;
    auto& center = defaultCenter();
    platform::RunLoop::main().performAfterDelay(
        &center, "postNotification", platform::Value(message->name()), delay,
        [&center, sender = std::move(sender), name = message->name(), info = platform::Value(message->parameters())] {
            // Addressed by the live page, never by the address it had.
            if (auto page = sender.lock()) center.post(name, static_cast<void*>(page.get()), info);
        });
}

void KADNotificationCenter::postJSNotification(const std::string& name, const std::optional<platform::Value>& userInfo,
                                               platform::web::WebView& webView) {
    // Only pages built on the core script take messages; any other page
    // (a plain creative, a landing page) is left alone, not made to call a
    // function it lacks. The page checks that itself, in the one call that
    // delivers the message: nothing waits for a busy page, and no message
    // is lost to one.
    std::string script;
    if (userInfo) {
        script = platform::StringWithFormat("%s('%s', %s);", "KADS_ReceiveMessage", name.c_str(),
                                            KADMacros::jsonify(*userInfo).value_or("").c_str());
    } else {
        script = platform::StringWithFormat("%s('%s');", "KADS_ReceiveMessage", name.c_str());
    }
    webView.evaluateJavaScript("if (typeof KADS_ReceiveMessage === 'function') " + script);
}

}  // namespace ads::kestrel
