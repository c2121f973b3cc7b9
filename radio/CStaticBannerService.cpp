/*
 * Fetches a station's banner tag and then the static banner it names, through requests whose XML
 * answers arrive at didStartElement and didEndElement. The parser type decides which element names
 * count, and SetParserState is given the field to fill. GetIdInfo has to come before
 * GetStaticBannerPicture, which builds its address from the tag_ the first one fills.
 */
#include "radio/CStaticBannerService.h"

#include "radio/CStationPrerollService.h"
#include "radio/SharedInstance.h"
#include "radio/StationPlayerAppDelegate.h"

namespace radio {

namespace {
enum ParserState : unsigned {
    kNone = 0,
    kTag = 1,
    kCompanion = 2,
    kBannerPic = 3,
    kBannerClick = 4,
    kStaticPic = 5,
    kStaticClick = 6,
};
}

std::shared_ptr<CStaticBannerService> CStaticBannerService::Instance() {
    return SharedInstance<CStaticBannerService>::get();
}

void CStaticBannerService::ResetInstance() { SharedInstance<CStaticBannerService>::reset(); }

std::string CStaticBannerService::StaticBannerAddress(const std::string& tag) {
    if (tag.empty()) return {};
    // Without a ";" find gives npos and substr keeps the whole tag: both "a/b;x=1" and "a/b" give
    // "a/b;sz=320x50".
    return tag.substr(0, tag.find(';')) + ";sz=320x50";
}

std::string CStaticBannerService::m_StaticBannerPicUrl() const {
    std::lock_guard lock(shownMutex_);
    return staticBannerPicUrl_;
}

void CStaticBannerService::setM_StaticBannerPicUrl(std::string v) {
    std::lock_guard lock(shownMutex_);
    staticBannerPicUrl_ = std::move(v);
}

std::string CStaticBannerService::m_StaticBannerClickUrl() const {
    std::lock_guard lock(shownMutex_);
    return staticBannerClickUrl_;
}

void CStaticBannerService::setM_StaticBannerClickUrl(std::string v) {
    std::lock_guard lock(shownMutex_);
    staticBannerClickUrl_ = std::move(v);
}

void CStaticBannerService::ClearMem() {
    for (auto* field : {&bannerTag_, &tag_, &companionBanner_, &bannerPicUrl_, &bannerClickUrl_}) field->clear();
    {
        std::lock_guard lock(shownMutex_);
        staticBannerPicUrl_.clear();
        staticBannerClickUrl_.clear();
    }
    setM_callerror(3);
    ClearParserState();
    // A flag left by an answer with a DARTTag but no URL after it would make the first URL of the
    // next video answer count.
    afterDARTTag_ = false;
}

void CStaticBannerService::GetAllInfoStatic(int stationID) {
    // Cleared before the switch is asked: with the banner off, or no hub, the previous station's
    // addresses are gone all the same.
    ClearMem();
    const auto* hub = StationPlayerAppDelegate::Instance();
    if (!hub || !hub->showStaticBanner()) return;
    GetIdInfo(stationID);
    GetStaticBannerPicture();
}

void CStaticBannerService::GetIdInfo(int stationID) {
    InvokeService(CStationPrerollService::StationInfoAddress(stationID), kTypeStationInfo);
}

void CStaticBannerService::GetStaticBannerPicture() {
    const std::string address = StaticBannerAddress(tag_);
    if (address.empty()) return;
    readPic_.reset();
    readClick_.reset();
    InvokeService(address, kTypeStaticBanner);
    // Shown whole: the screen reads these on the main thread meanwhile.
    std::lock_guard lock(shownMutex_);
    // Each value exists only if its element opened in the answer. An answer without "creativead"
    // leaves the picture address as it was, while an empty "creativead" blanks it.
    if (readPic_) staticBannerPicUrl_ = std::move(*readPic_);
    if (readClick_) staticBannerClickUrl_ = std::move(*readClick_);
    readPic_.reset();
    readClick_.reset();
}

void CStaticBannerService::GetPrerollVideo() { CStationPrerollService::FetchPrerollVideo(*this, tag_, kTypeVideo); }

void CStaticBannerService::GetBannerPicture() {
    if (!companionBanner_.empty()) InvokeService(companionBanner_, kTypeCompanion);
}

void CStaticBannerService::didStartElement(platform::net::XMLParser&, const std::string& name, const std::string&,
                                           const std::string&, const Attributes&) {
    switch (parserType()) {
        case kTypeStationInfo:
            if (name == "DoubleClickBannerTag") return SetParserState(kTag, tag_);
            break;
        case kTypeVideo:
            if (name == "DARTTag") afterDARTTag_ = true;
            // Only the first URL after a DARTTag is taken; dropping the flag makes later ones
            // count for nothing until another DARTTag.
            if (name == "URL" && afterDARTTag_) {
                afterDARTTag_ = false;
                return SetParserState(kCompanion, companionBanner_);
            }
            break;
        case kTypeCompanion:
            if (name == "creativead") return SetParserState(kBannerPic, bannerPicUrl_);
            if (name == "creativeclickthru") return SetParserState(kBannerClick, bannerClickUrl_);
            break;
        case kTypeStaticBanner:
            if (name == "creativead") return SetParserState(kStaticPic, readPic_.emplace());
            if (name == "creativeclickthru") return SetParserState(kStaticClick, readClick_.emplace());
            break;
        default: break;
    }
    // An element not asked for ends the collection, so its text does not run into the field of the
    // element around it.
    ClearParserState();
}

void CStaticBannerService::didEndElement(platform::net::XMLParser&, const std::string&, const std::string&,
                                         const std::string&) {
    ClearParserState();
}

}  // namespace radio
