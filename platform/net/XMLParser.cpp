#include "platform/net/XMLParser.h"

#include <libxml/SAX2.h>
#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <libxml/xmlerror.h>

#include <algorithm>
#include <climits>
#include <cstring>

#include "platform/foundation/Text.h"

namespace platform::net {

struct XMLParser::Impl {
    XMLParser* parser = nullptr;
    xmlParserCtxtPtr ctxt = nullptr;
    bool aborted = false;
    bool failed = false;
    int line = 0;
    int column = 0;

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
    std::string attributeValue(const xmlChar* begin, const xmlChar* end) const {
        std::string raw = text(begin, end);
        if (raw.find('&') == std::string::npos) return raw;
        xmlChar* decoded = xmlStringDecodeEntities(ctxt, reinterpret_cast<const xmlChar*>(raw.c_str()),
                                                   XML_SUBSTITUTE_REF, 0, 0, 0);
        if (!decoded) return raw;
        std::string out = text(decoded);
        xmlFree(decoded);
        return out;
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
            attrs[qualified(a[1], a[0])] = self->attributeValue(a[3], a[4]);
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
        if (auto* d = self->delegate())
            d->foundCharacters(*self->parser, std::string(reinterpret_cast<const char*>(ch),
                                                          static_cast<std::size_t>(length)));
    }

    static void cdataBlock(void* ctx, const xmlChar* value, int length) {
        Impl* self = from(ctx);
        auto* d = self->delegate();
        if (!d) return;
        if (!d->foundCDATA(*self->parser, Data(value, static_cast<std::size_t>(length))))
            characters(ctx, value, length);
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
    static const bool initialized = [] {
        xmlInitParser();
        return true;
    }();
    (void)initialized;
    if (impl_->ctxt) return false;  // no nested parse of the same parser
    impl_->aborted = false;
    impl_->failed = false;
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
