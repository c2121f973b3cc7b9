/*
 * Turns an XML answer into a list of dictionaries with libxml2's forward-only text reader. run()
 * opens the reader, lets the concrete parser's parse() fill parsedObjects_, then hands the list to
 * the delegate on the same worker thread. The list parsers go through scan(), which calls
 * readItem() with the rules of one kind of item; readItem() converts each child and recurses for a
 * nested user or status. The methods share one cursor: each reader of an element starts on its
 * start tag and leaves the cursor on its end tag, so the caller's next readNext() moves on to what
 * follows.
 */
#include "social/warbler/KelvoWarblerLibXMLParser.h"

#include <libxml/xmlreader.h>

#include <ctime>
#include <iomanip>
#include <locale>
#include <sstream>
#include <vector>

#include "platform/foundation/Date.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/MainThreadCheck.h"
#include "platform/foundation/Text.h"

namespace social {

using namespace std::string_view_literals;

namespace {

constexpr int kStartElement = XML_READER_TYPE_ELEMENT;
constexpr int kEndElement = XML_READER_TYPE_END_ELEMENT;

// "&lt;" and "&gt;" in any letter case, once.
std::string decodeAngleEntities(std::string_view text) {
    // libxml2 has already resolved one level of escaping, so only text that was escaped twice
    // still holds these entities: "&amp;lt;3" in the XML arrives here as "&lt;3" and leaves as
    // "<3". Output is not scanned again.
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        // The length test comes before text[i + 3], so an "&" near the end of the text is copied
        // as it is.
        if (text[i] == '&' && i + 4 <= text.size() && text[i + 3] == ';') {
            const std::string entity = platform::ToLower(text.substr(i, 4));
            if (entity == "&lt;" || entity == "&gt;") {
                out += entity == "&lt;" ? '<' : '>';
                i += 4;
                continue;
            }
        }
        out += text[i++];
    }
    return out;
}

// "Wed Aug 27 13:08:45 +0000 2008" as a UTC time.
std::optional<platform::Date> parseServiceDate(const std::string& text) {
    std::tm fields{};
    std::istringstream stream(text);
    // Day and month names are matched in English whatever the process locale is.
    stream.imbue(std::locale::classic());
    // The offset is literal text in the format, so a date with another offset fails and gives none
    // instead of a shifted time.
    stream >> std::get_time(&fields, "%a %b %d %H:%M:%S +0000 %Y");
    if (stream.fail()) return std::nullopt;
    // timegm reads the fields as UTC, where mktime would apply the local time zone. The example
    // above gives 1219842525.
    return platform::Date::fromTimeIntervalSince1970(static_cast<double>(timegm(&fields)));
}

bool among(std::string_view name, const std::vector<std::string_view>& names) {
    for (std::string_view candidate : names) {
        if (candidate == name) return true;
    }
    return false;
}

}  // namespace

// How one kind of item converts its child elements; anything not listed is a string.
struct KelvoWarblerLibXMLParser::Rules {
    // The rule sets below fill these fields by position, and the first five share one type:
    // reordering them would still compile but convert elements wrongly.
    std::vector<std::string_view> ints;
    std::vector<std::string_view> bools;
    std::vector<std::string_view> dates;
    std::vector<std::string_view> statuses;  // nested, read with the status rules
    std::vector<std::string_view> users;     // nested, read with the user rules
    bool recordsRequestType = false;

    // The lists are tried in this order and the first match wins. An element with children of its
    // own has to be listed under statuses or users, because the plain value readers stop at the
    // first end tag they meet.
    Kind kindOf(std::string_view name) const {
        if (among(name, ints)) return Kind::Int;
        if (among(name, bools)) return Kind::Bool;
        if (among(name, dates)) return Kind::Date;
        if (among(name, statuses)) return Kind::Status;
        if (among(name, users)) return Kind::User;
        return Kind::String;
    }
};

KelvoWarblerLibXMLParser::KelvoWarblerLibXMLParser(platform::Data xml, KelvoWarblerParserDelegate* delegate,
                                                   std::string identifier, int requestType, int responseType,
                                                   platform::net::URL url)
    : delegate_(delegate),
      identifier_(std::move(identifier)),
      requestType_(requestType),
      responseType_(responseType),
      url_(std::move(url)),
      xml_(std::move(xml)) {}

KelvoWarblerLibXMLParser::~KelvoWarblerLibXMLParser() {
    // Frees the reader only if run() was left before its own clean-up, for instance by an
    // exception.
    if (reader_) xmlFreeTextReader(reader_);
}

bool KelvoWarblerLibXMLParser::run() {
    // An answer's size is its server's: read on a worker, whatever its length.
    platform::AssertOffMainThread("XML parsing");
    const std::string base = url_.absoluteString();
    // The reader works on the bytes of xml_, a member, so they stay alive until it is freed.
    reader_ = xmlReaderForMemory(reinterpret_cast<const char*>(xml_.bytes()), static_cast<int>(xml_.length()),
                                 base.empty() ? nullptr : base.c_str(), nullptr, kReaderOptions);
    // The delegate hears nothing in this case; the false result is the caller's only sign of it.
    if (!reader_) return false;
    parse();
    xmlFreeTextReader(reader_);
    // Cleared so that the destructor does not free the reader a second time.
    reader_ = nullptr;
    // Called even when no item was found, with an empty list.
    if (delegate_) delegate_->parsingSucceededForRequest(identifier_, responseType_, parsedObjects_);
    return true;
}

int KelvoWarblerLibXMLParser::nodeType() const { return xmlTextReaderNodeType(reader_); }

// The name belongs to the reader, so it is copied and stays valid after the cursor moves.
std::string KelvoWarblerLibXMLParser::nodeName() const {
    const xmlChar* name = xmlTextReaderConstName(reader_);
    return name ? std::string(reinterpret_cast<const char*>(name)) : std::string();
}

// xmlTextReaderRead answers 1 for a node, 0 at the end and -1 on an error. The last two both give
// false, so a broken document ends the loops like a finished one and the items read until then are
// kept.
bool KelvoWarblerLibXMLParser::readNext() { return xmlTextReaderRead(reader_) == 1; }

// Walks the document and passes each `item` element to readItem until the end tag `stop`. An
// answer whose root is a single item works too: `stop` never comes and the loop ends with the
// document.
template <typename ReadItem>
void KelvoWarblerLibXMLParser::scan(std::string_view item, std::string_view stop, ReadItem readItem) {
    std::size_t items = 0;
    for (bool more = readNext(); more; more = readNext()) {
        const int type = nodeType();
        if (type == kStartElement && nodeName() == item) {
            // Empty items count towards the budget as well, although they add nothing to the list.
            if (++items <= kMaximumItems) {
                if (auto dictionary = readItem(item)) parsedObjects_.push_back(std::move(*dictionary));
                continue;
            }
            // Past the budget: passed over to its end, nothing made of it.
            if (xmlTextReaderIsEmptyElement(reader_)) continue;
            // The end is recognised by depth, not by name, so a nested element of the same name
            // cannot end the skip early.
            const int depth = xmlTextReaderDepth(reader_);
            while (readNext() && !(nodeType() == kEndElement && xmlTextReaderDepth(reader_) == depth)) {
            }
        } else if (type == kEndElement && nodeName() == stop) {
            break;
        }
    }
    if (items > kMaximumItems) {
        platform::Log("Warbler: answer to " + identifier_ + " held " + std::to_string(items) + " items; the first " +
                      std::to_string(kMaximumItems) + " are taken");
    }
}

// Reads the children of the element under the cursor into a dictionary keyed by element name. A
// child without a usable value leaves its key out, and a repeated child replaces the earlier one.
// An element written as an empty tag gives none.
std::optional<platform::Value> KelvoWarblerLibXMLParser::readItem(std::string_view name, const Rules& rules) {
    if (xmlTextReaderIsEmptyElement(reader_)) return std::nullopt;
    if (!readNext()) return std::nullopt;
    platform::Dictionary dictionary;
    do {
        const int type = nodeType();
        // Each child's value reader consumes the child's own end tag, so an end tag of this name
        // seen here closes the item itself.
        if (type == kEndElement && nodeName() == name) break;
        if (type != kStartElement) continue;
        // Taken before readValue moves the cursor away from the child's start tag.
        const std::string child = nodeName();
        if (auto value = readValue(rules.kindOf(child), child)) dictionary[child] = std::move(*value);
    } while (readNext());
    // Set after the children, so it wins over a child element of the same name.
    if (rules.recordsRequestType) dictionary["source_api_request_type"] = requestType_;
    return platform::Value(std::move(dictionary));
}

// Status and User lead back into readItem with other rules, so nesting goes as deep as the
// document does.
std::optional<platform::Value> KelvoWarblerLibXMLParser::readValue(Kind kind, std::string_view name) {
    switch (kind) {
        case Kind::String: return _nodeValueAsString();
        case Kind::Int: return _nodeValueAsInt();
        case Kind::Bool: return _nodeValueAsBool();
        case Kind::Date: return _nodeValueAsDate();
        case Kind::Status: return _statusDictionaryForNodeWithName(name);
        case Kind::User: return _userDictionaryForNodeWithName(name);
    }
    return std::nullopt;
}

std::optional<platform::Value> KelvoWarblerLibXMLParser::_statusDictionaryForNodeWithName(std::string_view name) {
    // Built once and shared by the parsers of all threads; it is never changed, and its views
    // point at literals that live as long as the program.
    static const Rules rules{{"id"sv, "in_reply_to_user_id"sv, "in_reply_to_status_id"sv},
                             {"truncated"sv, "favorited"sv},
                             {"created_at"sv},
                             {},
                             {"user"sv},
                             true};
    return readItem(name, rules);
}

std::optional<platform::Value> KelvoWarblerLibXMLParser::_userDictionaryForNodeWithName(std::string_view name) {
    // No dates are listed, so a user's created_at stays a string, while that of a status or
    // message becomes a date. A nested status does record the request type, since it is read with
    // the status rules.
    static const Rules rules{
        {"id"sv, "followers_count"sv, "friends_count"sv, "favourites_count"sv, "statuses_count"sv},
        {"protected"sv},
        {},
        {"status"sv},
        {},
        false};
    return readItem(name, rules);
}

std::optional<platform::Value> KelvoWarblerLibXMLParser::_directMessageDictionaryForNodeWithName(
    std::string_view name) {
    static const Rules rules{{"id"sv, "sender_id"sv, "recipient_id"sv},
                             {"protected"sv},
                             {"created_at"sv},
                             {},
                             {"sender"sv, "recipient"sv},
                             true};
    return readItem(name, rules);
}

std::optional<platform::Value> KelvoWarblerLibXMLParser::_hashDictionaryForNodeWithName(std::string_view name) {
    // These names are spelled with hyphens and become dictionary keys unchanged. An element not
    // listed, such as a textual reset time, stays a string.
    static const Rules rules{
        {"hourly-limit"sv, "remaining-hits"sv, "reset-time-in-seconds"sv}, {}, {}, {}, {}, false};
    return readItem(name, rules);
}

// Gives the text of a leaf element and moves to its end tag. Both an empty tag and a start tag
// directly followed by its end tag give none, not an empty string, so the key is missing from the
// dictionary.
std::optional<std::string> KelvoWarblerLibXMLParser::_nodeValue() {
    if (xmlTextReaderIsEmptyElement(reader_)) return std::nullopt;
    std::optional<std::string> value;
    while (readNext()) {
        const int type = nodeType();
        if (type == XML_READER_TYPE_TEXT || type == XML_READER_TYPE_CDATA) {
            const xmlChar* text = xmlTextReaderConstValue(reader_);
            value = text ? std::string(reinterpret_cast<const char*>(text)) : std::string();
        } else if (type == kEndElement) {
            break;
        }
    }
    return value;
}

std::optional<platform::Value> KelvoWarblerLibXMLParser::_nodeValueAsString() {
    auto text = _nodeValue();
    if (!text) return std::nullopt;
    return platform::Value(decodeAngleEntities(*text));
}

std::optional<platform::Value> KelvoWarblerLibXMLParser::_nodeValueAsInt() {
    auto text = _nodeValue();
    if (!text) return std::nullopt;
    // 64-bit: status and message ids have long passed 2^32.
    return platform::Value(platform::ParseLeadingInt(*text));
}

std::optional<platform::Value> KelvoWarblerLibXMLParser::_nodeValueAsBool() {
    auto text = _nodeValue();
    if (!text) return std::nullopt;
    // The comparison is exact: "True" and "1" both count as false.
    return platform::Value(*text == "true");
}

std::optional<platform::Value> KelvoWarblerLibXMLParser::_nodeValueAsDate() {
    auto text = _nodeValue();
    if (!text) return std::nullopt;
    auto date = parseServiceDate(*text);
    // An unreadable date drops its key; the rest of the item is kept.
    if (!date) return std::nullopt;
    return platform::Value(*date);
}

// --- the four parsers ---

namespace {

// Builds the parser on the stack and runs it to the end, so the delegate has been called before
// this returns and must not keep a pointer to the parser.
template <typename Parser>
bool runParser(platform::Data xml, KelvoWarblerParserDelegate* delegate, std::string identifier, int requestType,
               int responseType, platform::net::URL url) {
    struct Made : Parser {
        Made(platform::Data xml, KelvoWarblerParserDelegate* delegate, std::string identifier, int requestType,
             int responseType, platform::net::URL url)
            : Parser(std::move(xml), delegate, std::move(identifier), requestType, responseType, std::move(url)) {}
        // The base depends on the template parameter, so run() is only found through this->.
        bool start() { return this->run(); }
    };
    Made parser(std::move(xml), delegate, std::move(identifier), requestType, responseType, std::move(url));
    return parser.start();
}

}  // namespace

bool KelvoWarblerStatusesLibXMLParser::parserWithXML(platform::Data xml, KelvoWarblerParserDelegate* delegate,
                                                     std::string identifier, int requestType, int responseType,
                                                     platform::net::URL url) {
    return runParser<KelvoWarblerStatusesLibXMLParser>(std::move(xml), delegate, std::move(identifier),
                                                       requestType, responseType, std::move(url));
}

void KelvoWarblerStatusesLibXMLParser::parse() {
    // The two names must match the service's tags: the first opens an item, the second closes the
    // list.
    scan("status", "statuses", [this](std::string_view name) { return _statusDictionaryForNodeWithName(name); });
}

bool KelvoWarblerUsersLibXMLParser::parserWithXML(platform::Data xml, KelvoWarblerParserDelegate* delegate,
                                                  std::string identifier, int requestType, int responseType,
                                                  platform::net::URL url) {
    return runParser<KelvoWarblerUsersLibXMLParser>(std::move(xml), delegate, std::move(identifier), requestType,
                                                    responseType, std::move(url));
}

void KelvoWarblerUsersLibXMLParser::parse() {
    scan("user", "users", [this](std::string_view name) { return _userDictionaryForNodeWithName(name); });
}

bool KelvoWarblerMessagesLibXMLParser::parserWithXML(platform::Data xml, KelvoWarblerParserDelegate* delegate,
                                                     std::string identifier, int requestType, int responseType,
                                                     platform::net::URL url) {
    return runParser<KelvoWarblerMessagesLibXMLParser>(std::move(xml), delegate, std::move(identifier),
                                                       requestType, responseType, std::move(url));
}

void KelvoWarblerMessagesLibXMLParser::parse() {
    // The item is spelled with an underscore, the list with a hyphen.
    scan("direct_message", "direct-messages",
         [this](std::string_view name) { return _directMessageDictionaryForNodeWithName(name); });
}

bool KelvoWarblerMiscLibXMLParser::parserWithXML(platform::Data xml, KelvoWarblerParserDelegate* delegate,
                                                 std::string identifier, int requestType, int responseType,
                                                 platform::net::URL url) {
    return runParser<KelvoWarblerMiscLibXMLParser>(std::move(xml), delegate, std::move(identifier), requestType,
                                                   responseType, std::move(url));
}

// Handles answers that are not lists of items. A "hash" element becomes one dictionary with typed
// values; any other element becomes a dictionary with a single string, so an element named friends
// holding "true" gives friends = "true" as text, not a bool.
void KelvoWarblerMiscLibXMLParser::parse() {
    for (bool more = readNext(); more; more = readNext()) {
        const int type = nodeType();
        // The value readers consume the end tags of their own elements, so one met here closes an
        // enclosing element and ends the answer.
        if (type == kEndElement) break;
        if (type != kStartElement) continue;
        const std::string name = nodeName();
        if (name == "hash") {
            if (auto dictionary = _hashDictionaryForNodeWithName(name)) {
                parsedObjects_.push_back(std::move(*dictionary));
            }
        } else if (auto value = _nodeValueAsString(); value && !value->asString().empty()) {
            parsedObjects_.push_back(platform::Value(platform::Dictionary{{name, std::move(*value)}}));
        }
    }
}

}  // namespace social
