// The event-driven XML parser, with and without namespaces, delivering every
// event to a delegate that keeps a little of each.

#include "fuzz/FuzzInput.h"
#include "platform/net/XMLParser.h"

namespace {

class Collector : public platform::net::XMLParserDelegate {
public:
    void didStartElement(platform::net::XMLParser&, const std::string& name, const std::string& uri,
                         const std::string& qualified, const Attributes& attributes) override {
        total_ += name.size() + uri.size() + qualified.size() + attributes.size();
    }
    void foundCharacters(platform::net::XMLParser&, const std::string& characters) override {
        total_ += characters.size();
    }
    bool foundCDATA(platform::net::XMLParser&, const platform::Data& block) override {
        total_ += block.length();
        return true;
    }
    std::size_t total_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Each input is parsed twice from its start, with a new parser and collector per pass, so
    // nothing from the plain pass carries over into the namespace pass.
    for (bool namespaces : {false, true}) {
        platform::net::XMLParser parser(fuzz::bytes(data, size));
        Collector collector;
        // The delegate and the namespace mode are set before parse(), which delivers the events;
        // the collector has to stay alive until that call returns.
        parser.setDelegate(&collector);
        parser.setShouldProcessNamespaces(namespaces);
        // The outcome is dropped on purpose: malformed XML is ordinary input here, not a failure.
        parser.parse();
    }
    return 0;
}
