// The ad layer's XML reader over any answer the network might give: it must
// not crash, and every element the parser reports must become exactly one
// record of the tree, found again under its parent (up to the reader's
// budget, past which it stops).

#include <vector>

#include "ads/broker/AdBrokerXMLReader.h"
#include "fuzz/FuzzInput.h"
#include "platform/net/XMLParser.h"

namespace {

class ElementCounter : public platform::net::XMLParserDelegate {
public:
    void didStartElement(platform::net::XMLParser&, const std::string&, const std::string&, const std::string&,
                         const Attributes&) override {
        ++elements;
    }
    std::size_t elements = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    broker::AdBrokerXMLReader reader;
    (void)reader.parseXMLFileData(fuzz::bytes(data, size));

    platform::net::XMLParser parser(fuzz::bytes(data, size));
    ElementCounter counter;
    parser.setDelegate(&counter);
    parser.parse();

    std::size_t records = 0;
    std::vector<const broker::AdBrokerXMLRecord*> pending{&reader.getParsedXMLData()};
    while (!pending.empty()) {
        const auto* record = pending.back();
        pending.pop_back();
        for (const auto& [name, children] : record->children) {
            if (children.empty()) fuzz::violated("an element name without records");
            if (broker::AdBrokerXMLReader::getFirstElementByName(name, record) != children.front().get())
                fuzz::violated("the first record of a name is not found under its parent");
            for (const auto& child : children) {
                ++records;
                pending.push_back(child.get());
            }
        }
    }
    // Past its budget the reader stops early, with no more than its bound.
    if (reader.wasOverBudget() ? records > broker::AdBrokerXMLReader::kMaximumElements : records != counter.elements)
        fuzz::violated("records and reported elements differ");
    if (reader.getParsedXMLData().children.size() > 1) fuzz::violated("the root holds more than the document element");
    return 0;
}
