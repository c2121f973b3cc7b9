#pragma once
// The readers of the Warbler API's XML answers. Each parser pulls through one
// answer with libxml2's text reader, turns every item (a status, a user, a
// direct message, a rate-limit hash, or a lone value) into a dictionary and
// hands the array to its delegate in one callback, on the calling thread,
// before parse() returns.
//
// The reader runs with blank text dropped, CDATA merged into text, and its
// warnings and errors silenced: malformed XML ends the scan early and the
// items read before the fault are still reported as the result. A document
// the reader cannot open (an empty answer) yields no callback at all.
//
// Values: ids and counts are 64-bit integers (real ids pass 2^32), "true" is
// the only true boolean, dates are UTC, and strings have "&lt;" and "&gt;"
// decoded once more after the reader's own decoding, because the service
// escapes them twice. An empty element gives no value and its key is left out.

#include <cstdint>
#include <optional>
#include <cstddef>
#include <string>
#include <string_view>

#include "platform/foundation/Data.h"
#include "platform/foundation/Value.h"
#include "platform/net/URL.h"
#include "social/warbler/KelvoWarblerParserDelegate.h"

typedef struct _xmlTextReader xmlTextReader;

namespace social {

class KelvoWarblerLibXMLParser {
public:
    // The libxml2 options: no blank text nodes, CDATA as text, no warnings, no errors.
    static constexpr int kReaderOptions = 16736;
    // The items of a list read into values: the service pages its lists at a
    // few hundred items, and a megabyte of bare items would be tens of
    // thousands. Those past it are passed over unread (counted and logged).
    static constexpr std::size_t kMaximumItems = 1000;

    virtual ~KelvoWarblerLibXMLParser();
    KelvoWarblerLibXMLParser(const KelvoWarblerLibXMLParser&) = delete;
    KelvoWarblerLibXMLParser& operator=(const KelvoWarblerLibXMLParser&) = delete;

    const std::string& identifier() const { return identifier_; }
    int requestType() const { return requestType_; }
    int responseType() const { return responseType_; }
    const platform::net::URL& URL() const { return url_; }
    const platform::Array& parsedObjects() const { return parsedObjects_; }

protected:
    KelvoWarblerLibXMLParser(platform::Data xml, KelvoWarblerParserDelegate* delegate, std::string identifier,
                             int requestType, int responseType, platform::net::URL url);

    // Opens the reader, runs parse(), closes the reader and reports. False when
    // the reader could not be opened (nothing is reported then).
    bool run();
    virtual void parse() = 0;

    // The scan shared by the list parsers: every start element `item` is read
    // by `readItem`, and the end element `stop` ends the scan.
    template <typename ReadItem>
    void scan(std::string_view item, std::string_view stop, ReadItem readItem);

    // Item readers: called on the item's start element; read up to its end element.
    std::optional<platform::Value> _statusDictionaryForNodeWithName(std::string_view name);
    std::optional<platform::Value> _userDictionaryForNodeWithName(std::string_view name);
    std::optional<platform::Value> _directMessageDictionaryForNodeWithName(std::string_view name);
    std::optional<platform::Value> _hashDictionaryForNodeWithName(std::string_view name);

    // Value readers: called on a start element; leave the reader on its end element.
    // The last text met before the first end element; none for an empty element.
    std::optional<std::string> _nodeValue();
    std::optional<platform::Value> _nodeValueAsString();
    std::optional<platform::Value> _nodeValueAsInt();
    std::optional<platform::Value> _nodeValueAsBool();
    std::optional<platform::Value> _nodeValueAsDate();

    // The current node, as libxml2 types it (1 start element, 15 end element, ...).
    int nodeType() const;
    std::string nodeName() const;
    // Reads the next node; false at the end of the document or on a fault.
    bool readNext();

    platform::Array parsedObjects_;

private:
    enum class Kind { String, Int, Bool, Date, Status, User };
    struct Rules;
    std::optional<platform::Value> readItem(std::string_view name, const Rules& rules);
    std::optional<platform::Value> readValue(Kind kind, std::string_view name);

    KelvoWarblerParserDelegate* delegate_;
    std::string identifier_;
    int requestType_;
    int responseType_;
    platform::net::URL url_;
    platform::Data xml_;
    xmlTextReader* reader_ = nullptr;  // open only during run()
};

// Response types 0 and 1: "status" items, up to the end of "statuses".
class KelvoWarblerStatusesLibXMLParser : public KelvoWarblerLibXMLParser {
public:
    static bool parserWithXML(platform::Data xml, KelvoWarblerParserDelegate* delegate, std::string identifier,
                              int requestType, int responseType, platform::net::URL url);

protected:
    using KelvoWarblerLibXMLParser::KelvoWarblerLibXMLParser;
    void parse() override;
};

// Response types 2 and 3: "user" items, up to the end of "users".
class KelvoWarblerUsersLibXMLParser : public KelvoWarblerLibXMLParser {
public:
    static bool parserWithXML(platform::Data xml, KelvoWarblerParserDelegate* delegate, std::string identifier,
                              int requestType, int responseType, platform::net::URL url);

protected:
    using KelvoWarblerLibXMLParser::KelvoWarblerLibXMLParser;
    void parse() override;
};

// Response types 4 and 5: "direct_message" items, up to the end of "direct-messages".
class KelvoWarblerMessagesLibXMLParser : public KelvoWarblerLibXMLParser {
public:
    static bool parserWithXML(platform::Data xml, KelvoWarblerParserDelegate* delegate, std::string identifier,
                              int requestType, int responseType, platform::net::URL url);

protected:
    using KelvoWarblerLibXMLParser::KelvoWarblerLibXMLParser;
    void parse() override;
};

// Response type 8: a "hash" item, or any other element as a one-entry
// dictionary of its text; the first end element met ends the scan.
class KelvoWarblerMiscLibXMLParser : public KelvoWarblerLibXMLParser {
public:
    static bool parserWithXML(platform::Data xml, KelvoWarblerParserDelegate* delegate, std::string identifier,
                              int requestType, int responseType, platform::net::URL url);

protected:
    using KelvoWarblerLibXMLParser::KelvoWarblerLibXMLParser;
    void parse() override;
};

}  // namespace social
