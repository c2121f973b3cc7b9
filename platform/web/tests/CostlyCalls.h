#pragma once
// Calls of a page's script engine that are tiny but costly inside one call,
// shared by every table of costly pages (the web view's own, each ad
// network's banner and interstitial, the mediation layer's pages), so that
// each visits them all. Each is stopped inside itself at its slice by the
// work the engine counts there; none is stopped by a size bound.

#include <string>
#include <vector>

namespace platform::web::testing {

struct CostlyCall {
    const char* name;
    // Scripts of their own that make what the call works on, each well
    // within a slice ("</script><script>" apart); may be empty.
    std::string setup;
    // The one costly call, an expression. A page makes its setup once and
    // then calls this as often as it likes: made again before each call,
    // the setup alone would be three times the work, which a busy machine
    // can stretch past what a table waits for.
    std::string call;
};

// Built-in calls whose loops work in proportion to what the page gave them:
// a pattern compiled (under /i each class's ranges folded to their case a
// code point at a time; a group's counted repeat made as that many copies,
// each put in front of those before it), a step of the matcher that walks
// a class's every range or compares a whole back reference, texts
// interned along one hash chain, and a long text trimmed in a loop of a
// few instructions (its work is in the trims, not in the instructions).
inline std::vector<CostlyCall> CostlyBuiltInCalls() {
    // 4,096 parts of 31 bytes after a '|' each, whose texts the string
    // table's hash adds up alike (blocks of "zE" and "YF" add up the same;
    // part i has "YF" where i has a bit), made as bytes and decoded whole so
    // that none is interned before the call. The bytes are made by doubling:
    // the parts made so far copied once (a copy of bytes the engine does in
    // one call) and one block set in each copy, about 8 K stores in all, in
    // a function's own variables. Made a byte at a time in the page's
    // globals (60 K steps) the making cost under the address sanitizer
    // about twenty slices of CPU, more than the call itself, and a busy
    // machine stretched that past what a table waits for.
    const std::string alike =
        "var u = new Uint8Array(4096 * 31); (function (u) { u[0] = 124;"
        " for (var b = 0; b < 15; b++) { u[1 + 2 * b] = 122; u[2 + 2 * b] = 69; }"
        " for (var n = 1, bit = 0; n < 4096; n *= 2, bit++) { u.set(u.subarray(0, n * 31), n * 31);"
        " for (var i = n; i < 2 * n; i++) { var o = i * 31 + 1 + 2 * bit; u[o] = 89; u[o + 1] = 70; } } })(u);"
        "</script><script>var alike = new TextDecoder().decode(u);";
    return {
        // 840 bytes of pattern.
        {"a case-insensitive pattern of wide classes compiled", "",
         "new RegExp('[\\\\u0000-\\\\uffff]'.repeat(60), 'i')"},
        {"a group repeated a thousand times compiled", "",
         "new RegExp('(?:' + '(?:ab|cd)'.repeat(400) + '){0,1000}')"},
        // A class of 2,000 characters apart, matched along 40,000 others:
        // the call's cost is the product, the making's only the class, and
        // the class is made in two scripts, each far under a slice.
        {"a class of many characters matched",
         "var codes = []; for (var k = 0; k < 2000; k++) codes.push(0x4e00 + 2 * k);"
         "</script><script>var wide = new RegExp('[' + String.fromCharCode.apply(null, codes) + ']');",
         "wide.test('a'.repeat(40000))"},
        {"a back reference", "", "/^(a*)(?:\\1)*c/.test('a'.repeat(8000))"},
        {"a split into texts that hash alike", alike, "alike.split('|').length"},
        // A megabyte of spaces trimmed from the front of one letter, two
        // hundred times in a loop of a few instructions: each trim reads
        // the whole text and makes nothing.
        {"a long white text trimmed again and again",
         "var white = ' '; while (white.length < 1048576) white += white; white += 'x';",
         "(function () { var r; for (var i = 0; i < 200; i++) r = white.trim(); return r; })()"},
    };
}

// Stylesheets whose matching to a small document is costly inside one
// layout: litehtml tries each step of a selector against every ancestor
// (or earlier sibling) without keeping what failed, so a few steps over
// deep nesting or many siblings are combinations of them (a dozen steps
// over a hundred levels would take it years), and each child's place is
// counted along its siblings for each rule that asks for it. Each is
// stopped by the matching it has done, not by its size.
struct CostlyStyle {
    const char* name;
    std::string style;  // the text of a <style> element
    std::string body;   // the document's body
};

inline std::vector<CostlyStyle> CostlyStyles() {
    auto repeated = [](const std::string& piece, int count) {
        std::string out;
        for (int i = 0; i < count; ++i) out += piece;
        return out;
    };
    std::string places;
    for (int n = 1; n <= 400; ++n) places += "i:nth-last-child(" + std::to_string(n) + ") { color: red }\n";
    return {
        {"a selector of many descendant steps over deep nesting", "q" + repeated(" div", 12) + " { color: red }",
         repeated("<div>", 100) + "ad" + repeated("</div>", 100)},
        {"a selector of many sibling steps over many siblings", "q" + repeated(" ~ i", 6) + " { color: red }",
         repeated("<i>a</i>", 1000)},
        {"many rules that count a child's place among many siblings", places, repeated("<i>a</i>", 3000)},
    };
}

// A table whose first row is one cell spanning `span` columns (or rows,
// given "rowspan"), and `rows` rows of one cell under it: the layout makes
// a box for every column of every row, so many rows under a wide span are
// too costly to lay out, however the span is cut.
inline std::string SpanningTable(const std::string& span, int rows, const char* attribute = "colspan") {
    std::string html = "<table><tr><td " + std::string(attribute) + "='" + span + "'>ad</td></tr>";
    for (int i = 0; i < rows; ++i) html += "<tr><td>x</td></tr>";
    return html + "</table>";
}

}  // namespace platform::web::testing
