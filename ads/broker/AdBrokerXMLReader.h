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
//
// Reading is work in proportion to what the server sent, so it runs on a
// worker, never on the main loop (it says so with AssertOffMainThread). An
// answer is bounded: past kMaximumElements elements or kMaximumText bytes of
// text and attribute values (entity references counted as they expand) the
// parse stops and the document is refused. Each element's text grows in
// place; nothing read so far is copied into later elements.

#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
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
    // No ad answer, custom ad or movie description comes near these: a
    // custom ad has a few views of a few buttons and timers each.
    static constexpr std::size_t kMaximumElements = 20'000;
    static constexpr std::size_t kMaximumText = std::size_t(8) << 20;

    AdBrokerXMLReader() = default;

    // Parses the whole document (on a worker); answers whether it was well
    // formed and within the bounds (the tree holds what was read either way).
    bool parseXMLFileData(const platform::Data& data);
    const AdBrokerXMLRecord& getParsedXMLData() const { return parsedXMLData_; }
    // The last parse stopped at a bound.
    bool wasOverBudget() const { return overBudget_; }
    // Hands the tree over (the reader is left empty).
    AdBrokerXMLRecord takeParsedXMLData() { return std::exchange(parsedXMLData_, AdBrokerXMLRecord()); }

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
    std::size_t elements_ = 0;
    std::size_t text_ = 0;
    bool overBudget_ = false;
    // Counts `elements` elements and `text` bytes; stops the parse past a bound.
    bool spend(platform::net::XMLParser& parser, std::size_t elements, std::size_t text);
};

}  // namespace broker
