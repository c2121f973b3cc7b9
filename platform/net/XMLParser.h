#pragma once
// The event-driven XML parser (libxml2 SAX). It never loads anything from
// outside the document: external entities and external DTDs are neither
// fetched nor read, whatever the caller asks for. Internal entities expand,
// but a small document cannot make gigabytes of them: past
// XMLParser::kMaximumEntityExpansion the parse fails with
// kXMLParserEntityRefLoopError.

#include <cstddef>
#include <map>
#include <memory>
#include <string>

#include "platform/foundation/Data.h"
#include "platform/foundation/Error.h"

namespace platform::net {

class XMLParser;

// Error domain of parse errors; the code is libxml2's error number.
inline constexpr const char* kXMLParserErrorDomain = "NSXMLParserErrorDomain";
// Code given when the delegate stopped the parse with abortParsing().
inline constexpr int kXMLParserDelegateAbortedParseError = 512;
// Code given when entity references expand too far (or loop).
inline constexpr int kXMLParserEntityRefLoopError = 89;

class XMLParserDelegate {
public:
    using Attributes = std::map<std::string, std::string>;
    virtual ~XMLParserDelegate() = default;
    virtual void parserDidStartDocument(XMLParser& parser) {}
    virtual void parserDidEndDocument(XMLParser& parser) {}
    // Without namespace processing `elementName` is the name as written and
    // the namespace URI and qualified name are empty; with it, `elementName`
    // is the local name. Attribute keys are the names as written.
    virtual void didStartElement(XMLParser& parser, const std::string& elementName,
                                 const std::string& namespaceURI, const std::string& qualifiedName,
                                 const Attributes& attributes) {}
    virtual void didEndElement(XMLParser& parser, const std::string& elementName,
                               const std::string& namespaceURI, const std::string& qualifiedName) {}
    // Text in runs: one element's text may come in several calls.
    virtual void foundCharacters(XMLParser& parser, const std::string& characters) {}
    // A CDATA section. Answer false (the default) to have it delivered through
    // foundCharacters instead.
    virtual bool foundCDATA(XMLParser& parser, const Data& block) { return false; }
    virtual void parseErrorOccurred(XMLParser& parser, const Error& error) {}
};

class XMLParser {
public:
    // The most text, elements and attribute values that entity references
    // may produce in one document, in bytes.
    static constexpr std::size_t kMaximumEntityExpansion = 1u << 20;

    explicit XMLParser(Data data);
    ~XMLParser();
    XMLParser(const XMLParser&) = delete;
    XMLParser& operator=(const XMLParser&) = delete;

    // Not owned: it must outlive parse().
    void setDelegate(XMLParserDelegate* delegate) { delegate_ = delegate; }
    XMLParserDelegate* delegate() const { return delegate_; }

    void setShouldProcessNamespaces(bool on) { processNamespaces_ = on; }
    bool shouldProcessNamespaces() const { return processNamespaces_; }
    // Accepted for callers that ask for it, but external entities are never
    // resolved: a document must not make this program read files or hosts.
    void setShouldResolveExternalEntities(bool on) { resolveExternalEntitiesRequested_ = on; }
    bool shouldResolveExternalEntities() const { return false; }

    // Parses the whole document synchronously, calling the delegate.
    // Answers true when the document was well formed and not aborted.
    bool parse();
    // From a delegate callback: stops the parse; parse() answers false and the
    // delegate gets parseErrorOccurred with kXMLParserDelegateAbortedParseError.
    void abortParsing();

    // The error of the last parse(), when it failed.
    const Error& parserError() const { return error_; }
    int lineNumber() const;
    int columnNumber() const;

    struct Impl;

private:
    Data data_;
    XMLParserDelegate* delegate_ = nullptr;
    bool processNamespaces_ = false;
    bool resolveExternalEntitiesRequested_ = false;
    Error error_;
    std::unique_ptr<Impl> impl_;
};

}  // namespace platform::net
