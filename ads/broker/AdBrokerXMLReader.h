#pragma once
// Reads the mediation server's XML answer (and the custom-ad and movie-ad
// XML) into a tree of element records, read once at this edge and passed on
// typed.
//
// Every record maps each child element name to the child records of that
// name, in document order; a record also keeps its attributes and its
// "data": all character data (CDATA included) met while it was the innermost
// open element, white space kept. The root record holds only the document
// element.
//
// The reader keeps a stack of the open records, so nested elements of one
// name each end their own record. Nothing from outside the document is ever
// loaded (no external entities or DTDs; entity expansion is bounded by the
// platform parser). A malformed document leaves the tree built up to the
// error; callers look for the elements they need. One reader per document.

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/Data.h"
#include "platform/net/XMLParser.h"

namespace broker {

struct AdBrokerXMLRecord {
    using Records = std::vector<std::unique_ptr<AdBrokerXMLRecord>>;

    std::map<std::string, std::string> attributes;  // "ATTRIBUTES"
    std::string data;                               // "DATA"
    std::map<std::string, Records, std::less<>> children;

    AdBrokerXMLRecord() = default;
    // Iterative, so that a deep tree cannot exhaust the stack.
    ~AdBrokerXMLRecord();
    AdBrokerXMLRecord(const AdBrokerXMLRecord&) = delete;
    AdBrokerXMLRecord& operator=(const AdBrokerXMLRecord&) = delete;
    AdBrokerXMLRecord(AdBrokerXMLRecord&&) = default;
    AdBrokerXMLRecord& operator=(AdBrokerXMLRecord&&) = default;

    // The records of that name (empty when there are none).
    const Records& elements(std::string_view name) const;
    // The attribute's value, or "" when it is absent.
    std::string attribute(std::string_view name) const;
};

class AdBrokerXMLReader : private platform::net::XMLParserDelegate {
public:
    AdBrokerXMLReader() = default;

    // Parses the whole document; answers whether it was well formed (the
    // tree holds what was read either way).
    bool parseXMLFileData(const platform::Data& data);
    const AdBrokerXMLRecord& getParsedXMLData() const { return parsedXMLData_; }

    // The first record named `name` directly under `parent`, or null.
    static const AdBrokerXMLRecord* getFirstElementByName(std::string_view name, const AdBrokerXMLRecord* parent);

private:
    void parserDidStartDocument(platform::net::XMLParser& parser) override;
    void didStartElement(platform::net::XMLParser& parser, const std::string& elementName,
                         const std::string& namespaceURI, const std::string& qualifiedName,
                         const Attributes& attributes) override;
    void didEndElement(platform::net::XMLParser& parser, const std::string& elementName,
                       const std::string& namespaceURI, const std::string& qualifiedName) override;
    void foundCharacters(platform::net::XMLParser& parser, const std::string& characters) override;

    AdBrokerXMLRecord parsedXMLData_;
    // The open records, outermost first (each owned by the tree).
    std::vector<AdBrokerXMLRecord*> parsingQueue_;
};

}  // namespace broker
