#include "platform/net/XMLParser.h"

#include <libxml/SAX2.h>
#include <libxml/entities.h>
#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <libxml/xmlerror.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string_view>

#include "platform/foundation/MainThreadCheck.h"
#include "platform/foundation/Text.h"

namespace platform::net {

namespace {

// Entities within entities deeper than this are not followed.
constexpr int kMaximumEntityDepth = 40;

}  // namespace

struct XMLParser::Impl {
    XMLParser* parser = nullptr;
    xmlParserCtxtPtr ctxt = nullptr;
    bool aborted = false;
    bool failed = false;
    int line = 0;
    int column = 0;
    std::size_t expanded = 0;  // bytes entity references have produced so far

    XMLParserDelegate* delegate() const { return parser->delegate_; }

    // The SAX user data is the libxml2 context itself (its own SAX2 handlers,
    // still used for the internal subset, expect that); we hang off _private.
    static Impl* from(void* ctx) {
        return static_cast<Impl*>(static_cast<xmlParserCtxtPtr>(ctx)->_private);
    }

    void remember() {
        if (!ctxt) return;
        line = xmlSAX2GetLineNumber(ctxt);
        column = xmlSAX2GetColumnNumber(ctxt);
    }

    void reportError(const Error& error) {
        if (failed) return;
        failed = true;
        remember();
        parser->error_ = error;
        if (ctxt) xmlStopParser(ctxt);
        if (auto* d = delegate()) d->parseErrorOccurred(*parser, error);
    }

    // libxml2 parses each entity reference's replacement with a context of
    // its own: events from any other context than ours come from an entity.
    bool fromEntity(void* ctx) const { return ctx != ctxt; }

    void refuseExpansion() {
        const std::string message = "Entity references expand beyond the limit of " +
                                    std::to_string(kMaximumEntityExpansion) + " bytes";
        reportError(Error(kXMLParserErrorDomain, kXMLParserEntityRefLoopError, message,
                          Value::dict({{kLocalizedDescriptionKey, message}})));
    }

    // Counts bytes that entities produced; past the limit the parse fails.
    bool charge(std::size_t bytes) {
        if (failed) return false;
        expanded += bytes;
        if (expanded <= kMaximumEntityExpansion) return true;
        refuseExpansion();
        return false;
    }

    // Lets an event through: one of an entity's replacement is charged by its
    // size as text. False once the parse is over: the event is dropped, and
    // the entity's own parse is stopped too.
    bool admit(void* ctx, std::size_t bytes) {
        if (!failed && (!fromEntity(ctx) || charge(bytes))) return true;
        if (fromEntity(ctx)) xmlStopParser(static_cast<xmlParserCtxtPtr>(ctx));
        return false;
    }

    static std::string text(const xmlChar* s) { return s ? reinterpret_cast<const char*>(s) : ""; }
    static std::string text(const xmlChar* begin, const xmlChar* end) {
        return std::string(reinterpret_cast<const char*>(begin), static_cast<std::size_t>(end - begin));
    }
    static std::string qualified(const xmlChar* prefix, const xmlChar* local) {
        return prefix ? text(prefix) + ":" + text(local) : text(local);
    }

    // Without entity substitution libxml2 hands attribute values over with
    // "&" kept as "&#38;" and internal entity references unexpanded; decode
    // them here (references to external entities were refused while parsing).
    // Nothing when the expansion went past the limit.
    std::optional<std::string> attributeValue(const xmlChar* begin, const xmlChar* end) {
        std::string raw = text(begin, end);
        if (raw.find('&') == std::string::npos) return raw;
        std::string out;
        if (!decodeReferences(raw, out, 0)) return std::nullopt;
        return out;
    }

    // Appends `raw` to `out` with its character and entity references
    // replaced; what entities produce (`depth` > 0) is charged.
    bool decodeReferences(std::string_view raw, std::string& out, int depth) {
        auto append = [&](std::string_view piece) {
            out.append(piece);
            return depth == 0 || charge(piece.size());
        };
        while (!raw.empty()) {
            const auto amp = raw.find('&');
            const auto semi = amp == std::string_view::npos ? amp : raw.find(';', amp);
            if (semi == std::string_view::npos) return append(raw);
            if (!append(raw.substr(0, amp))) return false;
            const std::string name(raw.substr(amp + 1, semi - amp - 1));
            raw.remove_prefix(semi + 1);
            if (name.starts_with("#")) {
                if (!append(characterReference(name))) return false;
                continue;
            }
            const auto* entityName = reinterpret_cast<const xmlChar*>(name.c_str());
            xmlEntityPtr entity = xmlGetPredefinedEntity(entityName);
            if (!entity && ctxt->myDoc) entity = xmlGetDocEntity(ctxt->myDoc, entityName);
            if (!entity || !entity->content) continue;
            if (entity->etype == XML_INTERNAL_PREDEFINED_ENTITY) {
                if (!append(text(entity->content))) return false;
            } else if (entity->etype == XML_INTERNAL_GENERAL_ENTITY) {
                if (depth >= kMaximumEntityDepth) {
                    refuseExpansion();
                    return false;
                }
                if (!decodeReferences(text(entity->content), out, depth + 1)) return false;
            }
        }
        return true;
    }

    // "#65" or "#x41" as UTF-8; "" for no character.
    static std::string characterReference(const std::string& reference) {
        const bool hex = reference.size() > 1 && (reference[1] == 'x' || reference[1] == 'X');
        const std::string digits = reference.substr(hex ? 2 : 1);
        if (digits.empty() || digits.size() > 8) return {};
        char* end = nullptr;
        const unsigned long value = std::strtoul(digits.c_str(), &end, hex ? 16 : 10);
        if (*end != '\0' || value == 0 || value > 0x10FFFF) return {};
        xmlChar bytes[8] = {};
        const int length = xmlCopyCharMultiByte(bytes, static_cast<int>(value));
        return length > 0 ? std::string(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(length))
                          : std::string();
    }

    static void startDocument(void* ctx) {
        Impl* self = from(ctx);
        // The SAX2 document holds the internal subset's entity declarations.
        xmlSAX2StartDocument(self->ctxt);
        if (auto* d = self->delegate()) d->parserDidStartDocument(*self->parser);
    }

    static void endDocument(void* ctx) {
        Impl* self = from(ctx);
        xmlSAX2EndDocument(self->ctxt);
        self->remember();
        // libxml2 may still end a document it gave up on; a failed parse
        // has had its parseErrorOccurred and ends there.
        if (self->failed) return;
        if (auto* d = self->delegate()) d->parserDidEndDocument(*self->parser);
    }

    static void startElement(void* ctx, const xmlChar* localname, const xmlChar* prefix,
                             const xmlChar* uri, int nbNamespaces, const xmlChar** namespaces,
                             int nbAttributes, int, const xmlChar** attributes) {
        Impl* self = from(ctx);
        if (!self->admit(ctx, xmlStrlen(localname) + 2)) return;
        auto* d = self->delegate();
        if (!d) return;
        const bool ns = self->parser->processNamespaces_;
        XMLParserDelegate::Attributes attrs;
        if (!ns) {
            // Without namespace processing the declarations are plain attributes.
            for (int i = 0; i < nbNamespaces; ++i) {
                const xmlChar* p = namespaces[2 * i];
                attrs[p ? "xmlns:" + text(p) : "xmlns"] = text(namespaces[2 * i + 1]);
            }
        }
        for (int i = 0; i < nbAttributes; ++i) {
            const xmlChar** a = attributes + 5 * i;  // local, prefix, URI, value, end
            // What entity references in the value produce is charged as it is
            // decoded; a value past the limit has failed the parse.
            auto value = self->attributeValue(a[3], a[4]);
            if (!self->admit(ctx, static_cast<std::size_t>(a[4] - a[3])) || !value) return;
            attrs[qualified(a[1], a[0])] = std::move(*value);
        }
        self->remember();
        if (ns)
            d->didStartElement(*self->parser, text(localname), text(uri), qualified(prefix, localname),
                               attrs);
        else
            d->didStartElement(*self->parser, qualified(prefix, localname), "", "", attrs);
    }

    static void endElement(void* ctx, const xmlChar* localname, const xmlChar* prefix,
                           const xmlChar* uri) {
        Impl* self = from(ctx);
        if (!self->admit(ctx, xmlStrlen(localname) + 3)) return;
        auto* d = self->delegate();
        if (!d) return;
        self->remember();
        if (self->parser->processNamespaces_)
            d->didEndElement(*self->parser, text(localname), text(uri), qualified(prefix, localname));
        else
            d->didEndElement(*self->parser, qualified(prefix, localname), "", "");
    }

    static void characters(void* ctx, const xmlChar* ch, int length) {
        Impl* self = from(ctx);
        if (!self->admit(ctx, static_cast<std::size_t>(length))) return;
        if (auto* d = self->delegate())
            d->foundCharacters(*self->parser, std::string(reinterpret_cast<const char*>(ch),
                                                          static_cast<std::size_t>(length)));
    }

    static void cdataBlock(void* ctx, const xmlChar* value, int length) {
        Impl* self = from(ctx);
        if (!self->admit(ctx, static_cast<std::size_t>(length))) return;
        auto* d = self->delegate();
        if (!d) return;
        if (!d->foundCDATA(*self->parser, Data(value, static_cast<std::size_t>(length)))) {
            if (auto* still = self->delegate()) {
                still->foundCharacters(*self->parser, std::string(reinterpret_cast<const char*>(value),
                                                                  static_cast<std::size_t>(length)));
            }
        }
    }

    // Never hand the parser an outside document.
    static xmlParserInputPtr resolveEntity(void*, const xmlChar*, const xmlChar*) { return nullptr; }

    static void structuredError(void* ctx, xmlErrorPtr error) {
        Impl* self = from(ctx);
        if (!error || error->level < XML_ERR_ERROR) return;
        std::string message = error->message ? error->message : "";
        while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) message.pop_back();
        Value info = Value::dict({{kLocalizedDescriptionKey, message},
                                  {"NSXMLParserErrorLineNumber", error->line},
                                  {"NSXMLParserErrorColumnNumber", error->int2}});
        self->reportError(Error(kXMLParserErrorDomain, error->code, message, std::move(info)));
    }
};

XMLParser::XMLParser(Data data) : data_(std::move(data)), impl_(std::make_unique<Impl>()) {
    impl_->parser = this;
}

XMLParser::~XMLParser() = default;

int XMLParser::lineNumber() const {
    if (impl_->ctxt) return xmlSAX2GetLineNumber(impl_->ctxt);
    return impl_->line;
}

int XMLParser::columnNumber() const {
    if (impl_->ctxt) return xmlSAX2GetColumnNumber(impl_->ctxt);
    return impl_->column;
}

void XMLParser::abortParsing() {
    if (!impl_->ctxt || impl_->aborted) return;
    impl_->aborted = true;
    impl_->reportError(Error(kXMLParserErrorDomain, kXMLParserDelegateAbortedParseError,
                             "The parse was aborted."));
}

bool XMLParser::parse() {
    AssertOffMainLoop("parsing XML");
    static const bool initialized = [] {
        xmlInitParser();
        return true;
    }();
    (void)initialized;
    if (impl_->ctxt) return false;  // no nested parse of the same parser
    impl_->aborted = false;
    impl_->failed = false;
    impl_->expanded = 0;
    error_ = Error();

    xmlSAXHandler sax;
    std::memset(&sax, 0, sizeof sax);
    xmlSAXVersion(&sax, 2);
    sax.startDocument = &Impl::startDocument;
    sax.endDocument = &Impl::endDocument;
    sax.startElement = nullptr;
    sax.endElement = nullptr;
    sax.startElementNs = &Impl::startElement;
    sax.endElementNs = &Impl::endElement;
    sax.characters = &Impl::characters;
    sax.ignorableWhitespace = &Impl::characters;
    sax.cdataBlock = &Impl::cdataBlock;
    sax.resolveEntity = &Impl::resolveEntity;
    sax.externalSubset = nullptr;
    sax.reference = nullptr;
    sax.comment = nullptr;
    sax.processingInstruction = nullptr;
    sax.error = nullptr;
    sax.warning = nullptr;
    sax.fatalError = nullptr;
    sax.serror = &Impl::structuredError;

    xmlParserCtxtPtr ctxt = xmlCreatePushParserCtxt(&sax, nullptr, nullptr, 0, nullptr);
    if (!ctxt) {
        error_ = Error(kXMLParserErrorDomain, 1, "The parser could not be created.");
        if (delegate_) delegate_->parseErrorOccurred(*this, error_);
        return false;
    }
    // No network, no entity substitution, no DTD loading: nothing outside the
    // document is ever read.
    xmlCtxtUseOptions(ctxt, XML_PARSE_NONET | XML_PARSE_NOWARNING);
    ctxt->_private = impl_.get();
    impl_->ctxt = ctxt;

    const char* bytes = reinterpret_cast<const char*>(data_.bytes());
    std::size_t remaining = data_.length();
    if (remaining == 0) {
        // An empty document is not XML.
        impl_->reportError(Error(kXMLParserErrorDomain, XML_ERR_DOCUMENT_EMPTY, "Document is empty"));
    }
    while (!impl_->failed && remaining > 0) {
        const int piece = static_cast<int>(std::min<std::size_t>(remaining, 1 << 20));
        remaining -= static_cast<std::size_t>(piece);
        xmlParseChunk(ctxt, bytes, piece, remaining == 0 ? 1 : 0);
        bytes += piece;
        if (ctxt->disableSAX && !impl_->failed && !ctxt->wellFormed)
            impl_->reportError(Error(kXMLParserErrorDomain, ctxt->errNo, "The document is not well formed."));
    }
    const bool ok = !impl_->failed && ctxt->wellFormed;
    if (!ok && !impl_->failed)
        impl_->reportError(Error(kXMLParserErrorDomain, ctxt->errNo, "The document is not well formed."));
    impl_->remember();
    impl_->ctxt = nullptr;
    if (ctxt->myDoc) xmlFreeDoc(ctxt->myDoc);
    ctxt->myDoc = nullptr;
    xmlFreeParserCtxt(ctxt);
    return ok;
}

}  // namespace platform::net
