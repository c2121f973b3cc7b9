#pragma once
// What the web view takes from a page's HTML: the title, the base address,
// the scripts, images and frames in document order, the links and forms, and
// every element with its attributes for the scripts' small document model.
// Nothing is laid out.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/web/HTMLTokenizer.h"

namespace platform::web {

class HTMLDocument {
public:
    // A script, image or frame, in the order the page names them.
    struct Resource {
        enum class Kind { Script, Image, Frame };
        Kind kind = Kind::Script;
        // The "src" attribute as written (not resolved); empty for inline scripts.
        std::string source;
        bool hasSource = false;
        // An inline script's text.
        std::string text;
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
    };

    static HTMLDocument parse(std::string_view html);

    // The first title's text with its white space collapsed; nothing without a title.
    const std::optional<std::string>& title() const { return title_; }
    // The first <base href>, as written.
    const std::optional<std::string>& baseHref() const { return baseHref_; }
    const std::vector<Resource>& resources() const { return resources_; }
    const std::vector<Link>& links() const { return links_; }
    const std::vector<Form>& forms() const { return forms_; }
    const std::vector<Element>& elements() const { return elements_; }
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
    std::optional<std::string> bodyOnLoad_;
};

}  // namespace platform::web
