#include "ads/broker/AdBrokerXMLReader.h"

namespace broker {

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
    static const Records kNone;
    const auto it = children.find(name);
    return it == children.end() ? kNone : it->second;
}

std::string AdBrokerXMLRecord::attribute(std::string_view name) const {
    const auto it = attributes.find(std::string(name));
    return it == attributes.end() ? std::string() : it->second;
}

bool AdBrokerXMLReader::parseXMLFileData(const platform::Data& data) {
    parsedXMLData_ = AdBrokerXMLRecord();
    parsingQueue_.clear();
    platform::net::XMLParser parser(data);
    parser.setDelegate(this);
    parser.setShouldProcessNamespaces(false);
    parser.setShouldResolveExternalEntities(false);
    const bool ok = parser.parse();
    parsingQueue_.clear();
    return ok;
}

const AdBrokerXMLRecord* AdBrokerXMLReader::getFirstElementByName(std::string_view name,
                                                                  const AdBrokerXMLRecord* parent) {
    if (!parent) return nullptr;
    const auto& records = parent->elements(name);
    return records.empty() ? nullptr : records.front().get();
}

void AdBrokerXMLReader::parserDidStartDocument(platform::net::XMLParser&) {
    parsedXMLData_ = AdBrokerXMLRecord();
    parsingQueue_.clear();
}

void AdBrokerXMLReader::didStartElement(platform::net::XMLParser&, const std::string& elementName,
                                        const std::string&, const std::string& qualifiedName,
                                        const Attributes& attributes) {
    const std::string& name = qualifiedName.empty() ? elementName : qualifiedName;
    AdBrokerXMLRecord* parent = parsingQueue_.empty() ? &parsedXMLData_ : parsingQueue_.back();
    auto record = std::make_unique<AdBrokerXMLRecord>();
    record->attributes = attributes;
    AdBrokerXMLRecord* opened = record.get();
    parent->children[name].push_back(std::move(record));
    parsingQueue_.push_back(opened);
}

void AdBrokerXMLReader::didEndElement(platform::net::XMLParser&, const std::string&, const std::string&,
                                      const std::string&) {
    if (!parsingQueue_.empty()) parsingQueue_.pop_back();
}

void AdBrokerXMLReader::foundCharacters(platform::net::XMLParser&, const std::string& characters) {
    if (!parsingQueue_.empty()) parsingQueue_.back()->data += characters;
}

}  // namespace broker
