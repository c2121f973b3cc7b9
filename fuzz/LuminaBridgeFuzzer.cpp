// The ad runtime's script bridge over any text: a bridge URL's query reads
// without failing, its lookup answers the last value of a key, and any text
// written into a reply as a string literal reads back in the page's script
// engine as exactly that text, so no value can end the literal and run; and
// any text the page's script escapes arrives as that text.

#include <string>

#include "ads/lumina/LuminaJSBridge.h"
#include "fuzz/FuzzInput.h"
#include "platform/foundation/Text.h"
#include "platform/web/ScriptEngine.h"

namespace {

class QuietHost : public platform::web::ScriptHost {
public:
    void scriptNavigate(const std::string&, bool) override { navigated = true; }
    void scriptReload() override {}
    void scriptLoadFrame(const std::string&) override {}
    void scriptLoadImage(const std::string&) override {}
    void scriptWrite(const std::string&) override {}
    std::string scriptDocumentURL() override { return "file:///ad/index.html"; }
    std::string scriptTitle() override { return {}; }
    void scriptSetTitle(const std::string&) override {}
    std::string scriptCookie() override { return {}; }
    void scriptSetCookie(const std::string&) override {}
    std::string scriptUserAgent() override { return "Tavio"; }
    double scriptViewportWidth() override { return 320; }
    double scriptViewportHeight() override { return 480; }
    bool navigated = false;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = fuzz::text(data, size);

    if (const auto arguments = lumina::LuminaJSBridge::argumentsFromBridgeString(text)) {
        const platform::Dictionary dictionary = arguments->dictionary();
        for (const auto& [key, value] : arguments->items()) {
            const auto last = arguments->find(key);
            if (!last) fuzz::violated("an item's key is not found");
            const auto it = dictionary.find(key);
            if (it == dictionary.end() || it->second.asString() != *last) fuzz::violated("dictionary and lookup differ");
        }
    }
    (void)lumina::LuminaJSBridge::methodFromBridgeURL(text);
    (void)lumina::LuminaLinkMethod(text);

    // Only text the engine hands back byte for byte is compared: valid UTF-8
    // without NUL and without characters beyond the first plane (the engine
    // holds those as surrogate pairs, as the language's strings are).
    if (!platform::IsValidUTF8(text) || text.find('\0') != std::string_view::npos) return 0;
    for (const char c : text) {
        if (static_cast<unsigned char>(c) >= 0xF0) return 0;
    }
    QuietHost host;
    platform::web::ScriptEngine engine(host, 0.5);
    if (!engine.isValid()) return 0;
    const std::string literal = lumina::LuminaJSStringLiteral(text);
    engine.evaluate("var injected = false;");
    for (const char* quote : {"'", "\""}) {
        const std::string back = engine.evaluate(std::string("(") + quote + literal + quote + ")");
        if (back != text) fuzz::violated("a string literal did not read back as its text");
        // As the replies use it: a statement that passes the literal on.
        engine.evaluate(std::string("var got = ") + quote + literal + quote + ";");
    }
    if (engine.evaluate("injected") != "false" || host.navigated) fuzz::violated("a literal ran as script");

    // The page's escaping and ours: a value the script escapes, with
    // escape() (Latin-1 "%XX", "%uXXXX") or encodeURIComponent (UTF-8),
    // arrives as the text it was.
    const std::string expected(text);
    for (const char* escaper : {"escape", "encodeURIComponent"}) {
        if (engine.evaluate(std::string("typeof ") + escaper) != "function") continue;
        const std::string escaped = engine.evaluate(std::string(escaper) + "('" + literal + "')");
        const auto arguments = lumina::LuminaJSBridge::argumentsFromBridgeString("mmbridge:sendData?k=" + escaped);
        if (!arguments || arguments->find("k") != std::optional<std::string>(expected)) {
            fuzz::violated("an escaped value did not arrive as its text");
        }
    }
    return 0;
}
