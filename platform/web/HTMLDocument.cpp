/*
 * Turns HTML into an HTMLDocument in one forward pass over the tokenizer's output. A stack of open
 * elements gives each new element its parent and each run of text its place, while separate
 * markers for the open title, link, form, text area and inline script route the same text into the
 * title and the link, form and resource lists. Elements refer to each other, and resources to
 * elements, by index into elements_, so the references hold while that vector grows. The helpers
 * before parse settle which tags stay open, how white space collapses and what size an image
 * declares; clipTitle bounds the title that parse keeps.
 */
#include "platform/web/HTMLDocument.h"

#include <algorithm>
#include <unordered_map>

#include "platform/foundation/Log.h"
#include "platform/foundation/Text.h"

namespace platform::web {

namespace {

// Void elements have no end tag, so parse must not leave them open: whatever followed a "br" would
// become its content. The comparison is exact, so the tag has to be in lower case.
bool IsVoidElement(std::string_view tag) {
    static constexpr std::string_view kVoid[] = {"area", "base", "br",    "col",   "embed", "hr",    "img",
                                                 "input", "link", "meta", "param", "source", "track", "wbr"};
    return std::find(std::begin(kVoid), std::end(kVoid), tag) != std::end(kVoid);
}

// At most `most` characters of `text` with its white space collapsed (what
// follows is not looked at).
std::string CollapseWhiteSpace(std::string_view text, std::size_t most) {
    std::string out;
    bool space = false;
    std::size_t characters = 0;
    for (char c : text) {
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f') {
            // A run of white space is held back as one pending space and written just before the
            // next character. Leading space is dropped because nothing has been written yet, and
            // trailing space because no character follows it.
            space = !out.empty();
            continue;
        }
        // UTF-8 continuation bytes (binary 10xxxxxx) don't count as characters and are copied
        // without a limit check, so a character of several bytes is not cut in the middle.
        const bool starts = (static_cast<unsigned char>(c) & 0xC0) != 0x80;
        // The pending space counts towards the limit too. With a limit of 2, "a  b" stops at "b"
        // (1 written + 1 space) and gives "a", not "a" with a space after it.
        if (starts && characters + (space ? 1 : 0) >= most) break;
        if (space) {
            out += ' ';
            ++characters;
        }
        space = false;
        out += c;
        characters += starts ? 1 : 0;
    }
    return out;
}

// An element these start closes when it is the innermost one open (the
// paragraphs, items and cells that pages leave unclosed).
bool ClosesOpen(std::string_view tag, std::string_view open) {
    // The caller asks again after each close, so one tag can close several levels: a new "tr"
    // after an unclosed "td" closes the cell and then its row. Other elements in between stop
    // this, so an "li" does not close an earlier one that still has a "b" open inside it.
    if (tag == "td" || tag == "th") return open == "td" || open == "th";
    if (tag == "tr") return open == "td" || open == "th" || open == "tr";
    if (tag == "li" || tag == "option" || tag == "p") return open == tag;
    if (tag == "dt" || tag == "dd") return open == "dt" || open == "dd";
    return false;
}

// The result is a view into the caller's characters and lasts no longer than they do; text that is
// all white space gives an empty view.
std::string_view TrimView(std::string_view text) {
    auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; };
    while (!text.empty() && space(text.front())) text.remove_prefix(1);
    while (!text.empty() && space(text.back())) text.remove_suffix(1);
    return text;
}

// A length as an image's size may declare it: a plain number or one in
// px, positive and finite; 0 for anything else (a percentage, "auto", an
// em: sizes known only once laid out).
double PixelLength(std::string_view text) {
    text = TrimView(text);
    if (text.size() > 2 && EqualsIgnoringCase(text.substr(text.size() - 2), "px")) text.remove_suffix(2);
    // Capping the text at 32 characters also bounds the sum below, so value stays finite.
    if (text.empty() || text.size() > 32) return 0;
    double value = 0;
    std::size_t digits = 0;
    bool point = false;
    double fraction = 0.1;
    for (char c : text) {
        if (c >= '0' && c <= '9') {
            ++digits;
            // Digits after the point are added with a shrinking weight: "12.5px" reaches 12, then
            // adds 5 * 0.1 for 12.5. A sign, an exponent, a second point or a space before "px"
            // ends in 0.
            if (point) {
                value += (c - '0') * fraction;
                fraction /= 10;
            } else {
                value = value * 10 + (c - '0');
            }
        } else if (c == '.' && !point) {
            point = true;
        } else {
            return 0;
        }
    }
    // The digit count rejects a lone ".", and lengths of ten million or more count as undeclared.
    return digits > 0 && value > 0 && value < 1e7 ? value : 0;
}

// The image's size as `token` declares it: its inline style's width and
// height where they are lengths in px (a style overrides the attributes),
// else its width and height attributes.
void DeclaredImageSize(const HTMLToken& token, HTMLDocument::Resource& image) {
    // The attributes are read first so that the style, read after them, can overwrite them.
    if (auto width = token.attribute("width")) image.declaredWidth = PixelLength(*width);
    if (auto height = token.attribute("height")) image.declaredHeight = PixelLength(*height);
    auto style = token.attribute("style");
    if (!style) return;
    std::string_view rest = *style;
    while (!rest.empty()) {
        // Without a further ";" find gives npos, and min turns that into the end of the text. The
        // same clamp below keeps remove_prefix from going past the end after the last declaration.
        const std::size_t end = std::min(rest.find(';'), rest.size());
        const std::string_view declaration = rest.substr(0, end);
        rest.remove_prefix(std::min(end + 1, rest.size()));
        const std::size_t colon = declaration.find(':');
        if (colon == std::string_view::npos) continue;
        const std::string_view name = TrimView(declaration.substr(0, colon));
        const std::string_view value = declaration.substr(colon + 1);
        // The style's value replaces the attribute's even when it is no px length: width="100"
        // with "width: 50%" leaves 0. Of repeated declarations the last one counts.
        if (EqualsIgnoringCase(name, "width")) image.declaredWidth = PixelLength(value);
        else if (EqualsIgnoringCase(name, "height")) image.declaredHeight = PixelLength(value);
    }
}

}  // namespace

bool HTMLDocument::isScriptType(std::string_view type) {
    std::string t = ToLower(Trim(type));
    // An empty type counts as JavaScript. The names are looked for anywhere in the type, so
    // "text/javascript; charset=utf-8" matches too, while "application/json" and "module" do not.
    return t.empty() || t.find("javascript") != std::string::npos || t.find("ecmascript") != std::string::npos ||
           t.find("jscript") != std::string::npos;
}

HTMLDocument HTMLDocument::parse(std::string_view html, std::size_t mostElements) {
    HTMLDocument doc;
    // The one extra lets a caller see that its bound was passed. The comparison comes before the
    // addition because the default bound is the largest size_t, and adding 1 to it would wrap
    // round to 0.
    std::vector<HTMLToken> tokens = HTMLTokenizer::tokenize(
        html, mostElements < HTMLTokenizer::kMaximumTokens ? mostElements + 1 : HTMLTokenizer::kMaximumTokens);

    // Used as a stack with the innermost element last.
    std::vector<std::size_t> open;  // indexes into elements_ of the open elements
    // How many open elements have each tag: an end tag that none has is
    // stray and is ignored without a look along them (looked along all,
    // a hundred thousand elements left open and as many stray end tags,
    // 700 KB, took billions of steps on the page's thread).
    std::unordered_map<std::string, std::size_t> openTags;
    // Elements enter and leave the stack through push and pop alone, which keeps openTags in step
    // with it; changing open directly would break the end tag check.
    auto push = [&](std::size_t index) {
        open.push_back(index);
        ++openTags[doc.elements_[index].tag];
    };
    // Needs a non-empty stack. A count that falls to zero is erased, so a tag's presence in
    // openTags means that at least one such element is open.
    auto pop = [&] {
        auto found = openTags.find(doc.elements_[open.back()].tag);
        if (--found->second == 0) openTags.erase(found);
        open.pop_back();
    };
    // Indexes of the open link, form, text area (in the form's fields) and
    // inline script (in resources_), or kNone.
    constexpr std::size_t kNone = static_cast<std::size_t>(-1);
    std::size_t openLink = kNone;
    std::size_t openForm = kNone;
    std::size_t openTextArea = kNone;
    std::size_t openScript = kNone;
    bool inTitle = false;

    for (std::size_t t = 0; t < tokens.size(); ++t) {
        HTMLToken& token = tokens[t];
        switch (token.kind) {
        case HTMLToken::Kind::Text:
            if (openScript != kNone) {
                doc.resources_[openScript].text += token.text;
            } else if (inTitle) {
                // The first text inside a title settles it, even if it collapses to nothing; later
                // titles are ignored.
                if (!doc.title_) {
                    // A character more than is kept tells whether it was cut.
                    std::string title = CollapseWhiteSpace(token.text, kMaximumTitleLength + 1);
                    std::string kept = clipTitle(title);
                    if (kept.size() < title.size()) {
                        Logf("WebView page title of %zu bytes: the page keeps its first %zu characters",
                             token.text.size(), kMaximumTitleLength);
                    }
                    doc.title_ = std::move(kept);
                }
            }
            if (!open.empty()) {
                Element& parent = doc.elements_[open.back()];
                // Text is kept twice: joined in text, and in its place among the children in
                // content. For "a<b>c</b>d" the outer element has the text "ad" and the content
                // "a", the b element, "d". Adjacent runs are merged into one piece.
                parent.text += token.text;
                if (!parent.content.empty() && parent.content.back().child == kNoElement) parent.content.back().text += token.text;
                else parent.content.push_back({kNoElement, token.text});
            } else if (!doc.topLevel_.empty() && doc.topLevel_.back().child == kNoElement) {
                doc.topLevel_.back().text += token.text;
            } else {
                doc.topLevel_.push_back({kNoElement, token.text});
            }
            // This depends on the open link and not on the parent, so text in elements nested
            // inside the link is collected as well.
            if (openLink != kNone) doc.links_[openLink].text += token.text;
            if (openForm != kNone && openTextArea != kNone) doc.forms_[openForm].fields[openTextArea].second += token.text;
            break;

        case HTMLToken::Kind::StartTag: {
            const std::string& tag = token.name;
            while (!open.empty() && ClosesOpen(tag, doc.elements_[open.back()].tag)) pop();
            std::size_t index = doc.elements_.size();
            // Read after the implied closes above, so a second "li" becomes a sibling of the first
            // and not its child.
            std::size_t parent = open.empty() ? kNoElement : open.back();
            doc.elements_.push_back({tag, token.attributes, {}, parent, {}});
            if (parent == kNoElement) doc.topLevel_.push_back({index, {}});
            else doc.elements_[parent].content.push_back({index, {}});
            // Elements that can hold nothing are recorded but not opened, so what follows them
            // goes to their parent.
            if (!IsVoidElement(tag) && !token.selfClosing) push(index);

            if (tag == "title") {
                inTitle = true;
            } else if (tag == "base") {
                if (auto href = token.attribute("href"); href && !doc.baseHref_) doc.baseHref_ = Trim(*href);
            } else if (tag == "body") {
                if (auto onload = token.attribute("onload"); onload && !doc.bodyOnLoad_) doc.bodyOnLoad_ = *onload;
            } else if (tag == "script") {
                Resource resource;
                resource.kind = Resource::Kind::Script;
                auto type = token.attribute("type");
                // A script of another type, such as a JSON block, is not listed as a resource; its
                // text stays with its element.
                bool runs = !type || isScriptType(*type);
                if (auto src = token.attribute("src")) {
                    resource.source = Trim(*src);
                    resource.hasSource = true;
                }
                if (runs) {
                    resource.element = index;
                    doc.resources_.push_back(std::move(resource));
                    // With a "src" the text between the tags is not gathered as script text, since
                    // the source takes its place.
                    if (!doc.resources_.back().hasSource && !token.selfClosing) {
                        openScript = doc.resources_.size() - 1;
                    }
                }
            } else if (tag == "img") {
                if (auto src = token.attribute("src")) {
                    doc.resources_.push_back({Resource::Kind::Image, Trim(*src), true, {}, index});
                    DeclaredImageSize(token, doc.resources_.back());
                }
            } else if (tag == "iframe" || tag == "frame") {
                if (auto src = token.attribute("src")) {
                    doc.resources_.push_back({Resource::Kind::Frame, Trim(*src), true, {}, index});
                }
            } else if (tag == "link") {
                auto href = token.attribute("href");
                // The whole "rel" value has to match, so "alternate stylesheet" is not listed.
                if (href && ToLower(Trim(token.attribute("rel").value_or(""))) == "stylesheet") {
                    doc.resources_.push_back({Resource::Kind::Stylesheet, Trim(*href), true, {}, index});
                }
            } else if (tag == "a" || tag == "area") {
                if (auto href = token.attribute("href")) {
                    doc.links_.push_back({Trim(*href), {}});
                    // An "area" is a void element and has no text to collect, so it does not
                    // become the open link.
                    if (tag == "a") openLink = doc.links_.size() - 1;
                }
            } else if (tag == "form") {
                Form form;
                form.action = Trim(token.attribute("action").value_or(""));
                form.method = ToLower(Trim(token.attribute("method").value_or("get"))) == "post" ? "post" : "get";
                doc.forms_.push_back(std::move(form));
                openForm = doc.forms_.size() - 1;
            } else if (tag == "input" && openForm != kNone) {
                auto name = token.attribute("name");
                std::string type = ToLower(token.attribute("type").value_or("text"));
                // Buttons and file inputs add no field, nor do boxes and radio buttons that aren't
                // checked. A checked box without a value gives "on", and other inputs without one
                // give an empty string.
                bool skipped = type == "submit" || type == "button" || type == "reset" || type == "image" ||
                               type == "file" ||
                               ((type == "checkbox" || type == "radio") && !token.attribute("checked"));
                if (name && !name->empty() && !skipped) {
                    std::string fallback = type == "checkbox" || type == "radio" ? "on" : "";
                    doc.forms_[openForm].fields.emplace_back(*name, token.attribute("value").value_or(fallback));
                }
            } else if (tag == "textarea" && openForm != kNone) {
                if (auto name = token.attribute("name"); name && !name->empty()) {
                    // Added empty at the start tag to hold its place among the fields; the text
                    // that follows is appended to it.
                    doc.forms_[openForm].fields.emplace_back(*name, std::string());
                    openTextArea = doc.forms_[openForm].fields.size() - 1;
                }
            }
            break;
        }

        case HTMLToken::Kind::EndTag: {
            const std::string& tag = token.name;
            // These markers are cleared before the check for stray tags, so they end even if no
            // element of that name is on the stack.
            if (tag == "title") inTitle = false;
            if (tag == "script") openScript = kNone;
            if (tag == "a") openLink = kNone;
            if (tag == "form") openForm = kNone;
            if (tag == "textarea") openTextArea = kNone;
            // Close up to the innermost open element of that name; a stray end tag is ignored.
            if (openTags.count(tag) == 0) break;
            while (doc.elements_[open.back()].tag != tag) pop();
            pop();
            break;
        }
        }
    }
    // Elements still open here need no closing step, as each was linked to its parent at its start
    // tag.
    return doc;
}

std::string HTMLDocument::clipTitle(std::string_view title) {
    std::size_t characters = 0;
    for (std::size_t at = 0; at < title.size(); ++at) {
        if ((static_cast<unsigned char>(title[at]) & 0xC0) == 0x80) continue;
        // Reached at the first byte of the character after the last one allowed, so the cut falls
        // between two characters. A title of exactly the maximum length is returned whole.
        if (characters++ == kMaximumTitleLength) return std::string(title.substr(0, at));
    }
    return std::string(title);
}

}  // namespace platform::web
