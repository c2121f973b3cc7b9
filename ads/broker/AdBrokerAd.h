#pragma once
// One parsed ad answer: its markup, style, click address, source, tracking
// pixels, file and image addresses, and what kind of ad it is. Made by the
// answer parser on a worker, then read by the display code on the main
// loop. A custom ad's or a hand-off's markup is read once, with the answer:
// its tree comes with the ad; so are its pixels' requests, resolved from
// a list whose length the answer chose, so that an impression on the main
// loop only hands them over. Immutable once made; any thread.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/net/URLRequest.h"

namespace broker {

struct AdBrokerXMLRecord;

class AdBrokerAd {
public:
    struct Fields {
        std::optional<std::string> html;
        std::optional<std::string> file;
        std::optional<std::string> css;
        std::optional<std::string> clickURL;
        std::optional<std::string> source;
        std::vector<std::string> pixels;
        std::optional<std::string> imageURL;
        bool javascript = false;
        bool adNetworkSDKCall = false;
        bool customAd = false;
        bool imageViewAd = false;
        // The page itself loads the pixels (a text ad's page carries them as images).
        bool pixelsInPage = false;
        // The markup read as XML (the document's root record), for a custom
        // ad and a hand-off; null for other kinds or markup that is no XML.
        std::shared_ptr<const AdBrokerXMLRecord> markup;
    };

    // Makes the pixels' requests: where the ad is made, on the mediation
    // worker for an answer.
    explicit AdBrokerAd(Fields fields);

    const std::optional<std::string>& getAdHTML() const { return f_.html; }
    const std::optional<std::string>& getAdCSS() const { return f_.css; }
    const std::optional<std::string>& getClickURL() const { return f_.clickURL; }
    const std::optional<std::string>& getAdSource() const { return f_.source; }
    const std::vector<std::string>& getPixels() const { return f_.pixels; }
    // The pixels' requests (AdBrokerPixelFirer::requestsForPixels); null
    // without pixels. Shared by every impression, never copied here.
    const std::shared_ptr<const std::vector<platform::net::URLRequest>>& pixelRequests() const {
        return pixelRequests_;
    }
    const std::optional<std::string>& getFileURL() const { return f_.file; }
    const std::optional<std::string>& getImageURL() const { return f_.imageURL; }
    bool isJavascriptAd() const { return f_.javascript; }
    bool isAdNetworkSDKCallAd() const { return f_.adNetworkSDKCall; }
    bool isCustomAd() const { return f_.customAd; }
    bool isImageViewAd() const { return f_.imageViewAd; }
    bool pixelsInPage() const { return f_.pixelsInPage; }
    const std::shared_ptr<const AdBrokerXMLRecord>& markup() const { return f_.markup; }
    void setClickURL(std::optional<std::string> url) { f_.clickURL = std::move(url); }

    // Neither custom, nor an ad-network call, nor a script ad.
    bool isStandardWebViewAd() const { return !f_.customAd && !f_.adNetworkSDKCall && !f_.javascript; }
    // The source is "campaign".
    bool isAdBrokerCampaign() const { return f_.source && *f_.source == "campaign"; }

private:
    Fields f_;
    std::shared_ptr<const std::vector<platform::net::URLRequest>> pixelRequests_;
};

}  // namespace broker
