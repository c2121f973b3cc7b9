// Page scripts through the script engine and its document shim: the input is
// a page; its elements join the document model, its scripts run, the load
// events fire, and its timers are cancelled with the page.

#include "fuzz/FuzzInput.h"
#include "platform/web/HTMLDocument.h"
#include "platform/web/ScriptEngine.h"

using namespace platform::web;

namespace {

// A page host that answers fixed values and keeps nothing.
class QuietHost : public ScriptHost {
public:
    void scriptNavigate(const std::string&, bool) override {}
    void scriptReload() override {}
    void scriptLoadFrame(const std::string&) override {}
    void scriptLoadImage(const std::string&) override {}
    void scriptWrite(const std::string& html) override { written_ += html.size(); }
    std::string scriptDocumentURL() override { return "http://www.example.com/page.html"; }
    std::string scriptTitle() override { return title_; }
    void scriptSetTitle(const std::string& title) override { title_ = title.substr(0, 256); }
    std::string scriptCookie() override { return "a=1; b=2"; }
    void scriptSetCookie(const std::string&) override {}
    std::string scriptUserAgent() override { return "Tavio"; }
    double scriptViewportWidth() override { return 320; }
    double scriptViewportHeight() override { return 480; }

private:
    std::string title_;
    std::size_t written_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view page = fuzz::text(data, size);
    const HTMLDocument document = HTMLDocument::parse(page);
    QuietHost host;
    // A short time limit: an endless loop is the script's fault, not a finding.
    ScriptEngine engine(host, 0.5);
    if (!engine.isValid()) return 0;
    engine.addDocument(document);
    engine.setReadyState("loading");
    bool ranScript = false;
    for (const auto& resource : document.resources()) {
        if (resource.kind == HTMLDocument::Resource::Kind::Script && !resource.hasSource) {
            engine.run(resource.text, "inline");
            ranScript = true;
        }
    }
    // Input that is no page is run as a script of its own.
    if (!ranScript) engine.run(page, "input");
    engine.setReadyState("interactive");
    engine.dispatchEvent("DOMContentLoaded");
    engine.setReadyState("complete");
    engine.dispatchEvent("load");
    if (document.bodyOnLoad()) engine.run(*document.bodyOnLoad(), "onload");
    engine.cancelTimers();
    return 0;
}
