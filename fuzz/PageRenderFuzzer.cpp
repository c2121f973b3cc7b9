// Page rendering: any bytes given to a web view as its page are decoded,
// parsed, run through the page's scripts and document shim, laid out and
// painted. Time is manual, so timers run without waiting; nothing reaches
// the network (every http and https load goes to a proxy that refuses).

#include <cstdlib>
#include <memory>

#include "fuzz/FuzzInput.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/RunLoop.h"
#include "platform/ui/Image.h"
#include "platform/web/WebView.h"

// The font library's own caches, still held by the drawing library's font
// faces at exit, are not the pages' leaks.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

namespace {

bool setUp() {
    for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"})
        setenv(name, "http://127.0.0.1:9", 1);
    unsetenv("no_proxy");
    unsetenv("NO_PROXY");
    platform::Clock::useManualTime();
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool ready = setUp();
    (void)ready;
    {
        auto view = std::make_shared<platform::web::WebView>(platform::ui::Rect(0, 0, 320, 240));
        // A short limit: an endless script is the page's fault, not a finding.
        view->setScriptTimeLimit(0.25);
        view->loadHTMLString(std::string(fuzz::text(data, size)), std::nullopt);
        // Two seconds of the page's time in steps, each running what is due
        // then and never waiting (a chain of zero-delay timers cannot hold it).
        for (int step = 0; step < 200; ++step) {
            platform::RunLoop::main().runPending();
            platform::Clock::advance(0.01);
        }
        view->renderToImage();
        view->stopLoading();
    }
    platform::RunLoop::main().runPending();
    return 0;
}
