#pragma once
// What the web view takes from a page's HTML: the title, the base address,
// the scripts, images and frames in document order, the links and forms, and
// every element with its attributes, its place in the tree and its content
// in order, for the scripts' document model (from which pages are painted).

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/web/HTMLTokenizer.h"

namespace platform::web {

class HTMLDocument {
public:
    static constexpr std::size_t kNoElement = static_cast<std::size_t>(-1);
    // One piece of an element's content: a child element or a run of text.
    struct Content {
        std::size_t child = kNoElement;  // an index into elements(), or kNoElement for text
        std::string text;
    };
    // A script, image or frame, in the order the page names them.
    struct Resource {
        enum class Kind { Script, Image, Frame, Stylesheet };
        Kind kind = Kind::Script;
        // The "src" attribute as written (not resolved); empty for inline scripts.
        std::string source;
        bool hasSource = false;
        // An inline script's text.
        std::string text;
        // The element that names it (an index into elements()).
        std::size_t element = kNoElement;
        // An image's size as its element declares it, in CSS pixels: its
        // inline style's "width"/"height" in px, else its width/height
        // attributes (a number, or one in px); 0 where none is declared (a
        // percentage or an auto size is none: it is known only once laid out).
        double declaredWidth = 0;
        double declaredHeight = 0;
    };
    struct Link {
        std::string href;  // as written
        std::string text;
    };
    struct Form {
        std::string action;  // as written ("" means the page itself)
        std::string method;  // lower-cased, "get" unless "post"
        std::vector<std::pair<std::string, std::string>> fields;  // named inputs, in order
    };
    struct Element {
        std::string tag;  // lower-cased
        HTMLToken::Attributes attributes;
        std::string text;  // text directly inside the element
        std::size_t parent = kNoElement;  // the enclosing element (kNoElement at the top)
        std::vector<Content> content;     // child elements and text, in order
    };

    // `mostElements`: past that many elements the rest is not parsed (the
    // document has one more than that, so a caller that refuses more sees
    // it); markup a script hands over is refused at its bound after a look
    // at its first elements (200,000 of them took 2.6 s under the address
    // sanitizer), not after parsing all of it.
    static HTMLDocument parse(std::string_view html, std::size_t mostElements = kNoElement);

    // The first title's text with its white space collapsed, at most
    // kMaximumTitleLength characters of it; nothing without a title.
    const std::optional<std::string>& title() const { return title_; }
    // A page's title goes into native labels that are measured and drawn
    // on the main loop, each time: a page keeps at most this many
    // characters of it (what it sets from a script too).
    static constexpr std::size_t kMaximumTitleLength = 1024;
    // `title` cut after kMaximumTitleLength characters (UTF-8, never inside one).
    static std::string clipTitle(std::string_view title);
    // The first <base href>, as written.
    const std::optional<std::string>& baseHref() const { return baseHref_; }
    const std::vector<Resource>& resources() const { return resources_; }
    const std::vector<Link>& links() const { return links_; }
    const std::vector<Form>& forms() const { return forms_; }
    const std::vector<Element>& elements() const { return elements_; }
    // What stands outside every element (a fragment's own elements and text), in order.
    const std::vector<Content>& topLevel() const { return topLevel_; }
    // The body's "onload" attribute (a load handler), when present.
    const std::optional<std::string>& bodyOnLoad() const { return bodyOnLoad_; }

    // Whether a script element of this "type" attribute holds JavaScript.
    static bool isScriptType(std::string_view type);

private:
    std::optional<std::string> title_;
    std::optional<std::string> baseHref_;
    std::vector<Resource> resources_;
    std::vector<Link> links_;
    std::vector<Form> forms_;
    std::vector<Element> elements_;
    std::vector<Content> topLevel_;
    std::optional<std::string> bodyOnLoad_;
};

}  // namespace platform::web
