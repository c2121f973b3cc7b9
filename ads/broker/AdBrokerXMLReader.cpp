/*
 * Builds a tree of records from the parser's callbacks, under a budget of elements and text. A
 * start tag hangs a new record under the innermost open one and pushes it on a stack, characters
 * go to the top of that stack, and an end tag pops it. Start tags and characters first pay through
 * spend; once it refuses, later ones add nothing. The stack holds bare pointers into the tree and
 * is emptied when the parse returns.
 */
#include "ads/broker/AdBrokerXMLReader.h"

#include "platform/foundation/Log.h"
#include "platform/foundation/MainThreadCheck.h"

namespace broker {

// Children move into pending before their record is destroyed, so every destructor run from this
// loop finds no children and the recursion stays one level deep however deep the tree is.
AdBrokerXMLRecord::~AdBrokerXMLRecord() {
    Records pending;
    auto take = [&pending](AdBrokerXMLRecord& record) {
        for (auto& [name, records] : record.children)
            for (auto& child : records) pending.push_back(std::move(child));
        record.children.clear();
    };
    take(*this);
    while (!pending.empty()) {
        auto record = std::move(pending.back());
        pending.pop_back();
        take(*record);
    }
}

const AdBrokerXMLRecord::Records& AdBrokerXMLRecord::elements(std::string_view name) const {
    // Static because the function returns a reference, which must outlive the call.
    static const Records kNone;
    const auto it = children.find(name);
    return it == children.end() ? kNone : it->second;
}

std::string AdBrokerXMLRecord::attribute(std::string_view name) const {
    // Unlike children, this map has no transparent comparator, so the lookup needs a real string.
    const auto it = attributes.find(std::string(name));
    return it == attributes.end() ? std::string() : it->second;
}

bool AdBrokerXMLReader::parseXMLFileData(const platform::Data& data) {
    platform::AssertOffMainThread("reading an ad's XML");
    // Frees the previous tree, and with it every record pointer or reference a caller still holds
    // from it.
    parsedXMLData_ = AdBrokerXMLRecord();
    parsingQueue_.clear();
    elements_ = text_ = 0;
    overBudget_ = false;
    platform::net::XMLParser parser(data);
    parser.setDelegate(this);
    parser.setShouldProcessNamespaces(false);
    parser.setShouldResolveExternalEntities(false);
    const bool ok = parser.parse();
    parsingQueue_.clear();
    if (overBudget_)
        platform::Log("AdBroker: an ad's XML was refused: more than " + std::to_string(kMaximumElements) +
                      " elements or " + std::to_string(kMaximumText) + " bytes of text");
    return ok && !overBudget_;
}

// Amounts are added before the test and the bounds are inclusive: element 20,000 passes, element
// 20,001 aborts the parse.
bool AdBrokerXMLReader::spend(platform::net::XMLParser& parser, std::size_t elements, std::size_t text) {
    if (overBudget_) return false;
    elements_ += elements;
    text_ += text;
    if (elements_ <= kMaximumElements && text_ <= kMaximumText) return true;
    overBudget_ = true;
    parser.abortParsing();
    return false;
}

const AdBrokerXMLRecord* AdBrokerXMLReader::getFirstElementByName(std::string_view name,
                                                                  const AdBrokerXMLRecord* parent) {
    // Accepting null lets lookups be nested: a missing outer element gives null for the inner one
    // too.
    if (!parent) return nullptr;
    const auto& records = parent->elements(name);
    return records.empty() ? nullptr : records.front().get();
}

void AdBrokerXMLReader::parserDidStartDocument(platform::net::XMLParser&) {
    parsedXMLData_ = AdBrokerXMLRecord();
    parsingQueue_.clear();
}

void AdBrokerXMLReader::didStartElement(platform::net::XMLParser& parser, const std::string& elementName,
                                        const std::string&, const std::string& qualifiedName,
                                        const Attributes& attributes) {
    std::size_t text = 0;
    // Attribute names count as well as values: id="42" costs 4 bytes.
    for (const auto& [key, value] : attributes) text += key.size() + value.size();
    if (!spend(parser, 1, text)) return;
    const std::string& name = qualifiedName.empty() ? elementName : qualifiedName;
    AdBrokerXMLRecord* parent = parsingQueue_.empty() ? &parsedXMLData_ : parsingQueue_.back();
    auto record = std::make_unique<AdBrokerXMLRecord>();
    record->attributes = attributes;
    // Taken before the move empties record. It stays valid as the sibling vector grows, since only
    // the owning pointers are relocated.
    AdBrokerXMLRecord* opened = record.get();
    parent->children[name].push_back(std::move(record));
    parsingQueue_.push_back(opened);
}

void AdBrokerXMLReader::didEndElement(platform::net::XMLParser&, const std::string&, const std::string&,
                                      const std::string&) {
    // A refused start tag pushed nothing, so popping for its end tag would close an outer record.
    if (!overBudget_ && !parsingQueue_.empty()) parsingQueue_.pop_back();
}

void AdBrokerXMLReader::foundCharacters(platform::net::XMLParser& parser, const std::string& characters) {
    if (!spend(parser, 0, characters.size())) return;
    // Text around a child is joined: <a>x<b>y</b>z</a> leaves "xz" in a. Characters outside any
    // element are counted but not kept.
    if (!parsingQueue_.empty()) parsingQueue_.back()->data += characters;
}

}  // namespace broker
