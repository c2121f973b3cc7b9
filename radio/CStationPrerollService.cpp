/*
 * Fetches a station's preroll ad as a chain of blocking requests, where each answer supplies the
 * address of the next request. Starting a request sets the parser type, which decides how element
 * names are read. A recognised element directs the text that follows into one member string, and
 * the next start or end tag stops that. The strings therefore act as both results and inputs, so
 * the steps must run in order on a cleared object.
 */
#include "radio/CStationPrerollService.h"

#include "platform/foundation/Log.h"
#include "platform/net/ServiceURL.h"
#include "platform/net/URLConnection.h"
#include "radio/SharedInstance.h"
#include "radio/StationPlayerAppDelegate.h"

namespace radio {

namespace {

enum PrerollParserState : unsigned {
    kPrerollNone = 0,
    kPrerollTag = 1,
    kPrerollImpression = 2,
    kPrerollVideoClicks = 3,
    kPrerollMediaHigh = 4,
    kPrerollMediaLow = 5,
    kPrerollCompanion = 6,
    kPrerollBannerPic = 7,
    kPrerollBannerClick = 8,
};

}  // namespace

std::shared_ptr<CStationPrerollService> CStationPrerollService::Instance() {
    return SharedInstance<CStationPrerollService>::get();
}

void CStationPrerollService::ResetInstance() { SharedInstance<CStationPrerollService>::reset(); }

// The path starts with a slash, so it is appended directly to the configured host. Station 7 gives
// a query of "?stationID=7&distribution=tavio&target=TavioMusicIphone".
std::string CStationPrerollService::StationInfoAddress(int stationID) {
    return platform::StringWithFormat("%s%s?stationID=%d&distribution=%s&target=%s",
                                      platform::net::ServiceURL("TavioPrerollServiceURL").c_str(), kStationInfoPath,
                                      stationID, "tavio", "TavioMusicIphone");
}

std::optional<std::string> CStationPrerollService::PrerollVideoAddress(const std::string& tag) {
    const auto size = tag.find("sz=");
    const auto tile = tag.find("tile");
    if (size == std::string::npos || tile == std::string::npos) return std::nullopt;
    // A tile that does not follow the size leaves nothing to replace: the tag
    // is treated as one without a tile.
    if (tile <= size) return std::nullopt;
    // The length stops one short of "tile" to keep the separator. For "a;sz=1x1;tile=1", size is 2
    // and tile is 9, so six characters are replaced and the result is
    // "a;kw=mobile;sz=320x240;tile=1".
    std::string address = tag;
    address.replace(size, tile - size - 1, "sz=320x240");
    address.insert(size, "kw=mobile;");
    return address;
}

void CStationPrerollService::ClearMem() {
    for (auto* field : {&tag_, &impressionUrl_, &videoClicksUrl_, &mediaFileLow_, &mediaFileHigh_, &companionBanner_,
                        &bannerPicUrl_, &bannerClickUrl_})
        field->clear();
    // Any nonzero value reads as success in getIsSeccess, so a run counts as successful until a
    // step sets 0.
    setM_callerror(3);
    ClearParserState();
    inImpression_ = inClickThrough_ = afterDARTTag_ = afterHigh_ = afterLow_ = false;
}

void CStationPrerollService::GetAllInfo(int stationID) {
    // Clearing comes before the hub check, so with prerolls off the previous station's addresses
    // are still dropped.
    ClearMem();
    const auto* hub = StationPlayerAppDelegate::Instance();
    if (!hub || !hub->showPreroll()) return;
    GetIdInfo(stationID);
    GetPrerollVideo();
    GetBannerPicture();
}

void CStationPrerollService::GetIdInfo(int stationID) { InvokeService(StationInfoAddress(stationID), kTypeStationInfo); }

void CStationPrerollService::FetchPrerollVideo(CBaseXMLService& service, const std::string& tag, unsigned type) {
    const auto address = tag.empty() ? std::nullopt : PrerollVideoAddress(tag);
    // An empty tag and one that cannot be rewritten end the same way: no request is sent and the
    // flag is cleared.
    if (!address) {
        service.setM_callerror(0);
        return;
    }
    service.InvokeService(*address, type);
}

void CStationPrerollService::GetPrerollVideo() { FetchPrerollVideo(*this, tag_, kTypeVideo); }

void CStationPrerollService::GetBannerPicture() {
    // An ad without a companion banner sends no request and leaves the success flag as it was.
    if (!companionBanner_.empty()) InvokeService(companionBanner_, kTypeCompanion);
}

void CStationPrerollService::ProImpressionCall() {
    if (impressionUrl_.empty()) return;
    platform::net::URLRequest request(impressionUrl_, platform::net::URLCachePolicy::UseProtocolCachePolicy, 30.0);
    platform::net::URLResponse response;
    platform::Error error;
    // The response and error are discarded, so a failed report does not change the success flag.
    platform::net::URLConnection::sendSynchronousRequest(request, &response, &error);
}

// The flags remember an enclosing or preceding element until a matching "URL" arrives, since that
// address comes in an element of its own. End tags do not reset them.
void CStationPrerollService::VideoElementStarted(const std::string& name, const Attributes& attributes) {
    if (name == "Impression") inImpression_ = true;
    else if (name == "ClickThrough") inClickThrough_ = true;
    else if (name == "DARTTag") afterDARTTag_ = true;
    else if (name == "MediaFile") {
        const auto* delivery = AttributeOf(attributes, "delivery");
        if (delivery && *delivery == "High") afterHigh_ = true;
        if (delivery && *delivery == "Low") afterLow_ = true;
    }
    // Other elements only update the flags; their own text must not land in a field.
    if (name != "URL") {
        ClearParserState();
        return;
    }
    const auto* id = AttributeOf(attributes, "id");
    // Impression and click-through addresses need this id. A "URL" with another id leaves their
    // flags set, so a later one can still match; media files and the companion tag take the next
    // "URL" whatever its id.
    const bool ours = id && *id == "myadsever";
    // Every target this address belongs to starts empty; the text goes to the last.
    struct Target {
        bool applies;
        unsigned state;
        std::string* field;
        bool* flag;
    };
    Target targets[] = {
        {inImpression_ && ours, kPrerollImpression, &impressionUrl_, &inImpression_},
        {inClickThrough_ && ours, kPrerollVideoClicks, &videoClicksUrl_, &inClickThrough_},
        {afterHigh_, kPrerollMediaHigh, &mediaFileHigh_, &afterHigh_},
        {afterLow_, kPrerollMediaLow, &mediaFileLow_, &afterLow_},
        {afterDARTTag_, kPrerollCompanion, &companionBanner_, &afterDARTTag_},
    };
    ClearParserState();
    for (auto& target : targets) {
        if (!target.applies) continue;
        // Dropping the flag after use keeps a second "URL" from overwriting the address. If
        // afterHigh_ and afterDARTTag_ are both set, both fields are reset and both flags drop,
        // but the companion banner receives the text.
        SetParserState(target.state, *target.field);
        *target.flag = false;
    }
}

void CStationPrerollService::didStartElement(platform::net::XMLParser&, const std::string& name, const std::string&,
                                             const std::string&, const Attributes& attributes) {
    // The same parser callbacks serve three kinds of answer, so an element name counts only within
    // its own request type.
    switch (parserType()) {
        case kTypeStationInfo:
            if (name == "DoubleClickPrerollTag") SetParserState(kPrerollTag, tag_);
            else ClearParserState();
            break;
        case kTypeVideo: VideoElementStarted(name, attributes); break;
        case kTypeCompanion:
            if (name == "creativead") SetParserState(kPrerollBannerPic, bannerPicUrl_);
            else if (name == "creativeclickthru") SetParserState(kPrerollBannerClick, bannerClickUrl_);
            else ClearParserState();
            break;
        default: ClearParserState();
    }
}

void CStationPrerollService::didEndElement(platform::net::XMLParser&, const std::string&, const std::string&,
                                           const std::string&) {
    // Without this, whitespace between elements would be added to the field just filled.
    ClearParserState();
}

}  // namespace radio
