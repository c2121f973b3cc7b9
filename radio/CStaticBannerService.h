#pragma once
// The now-playing screen's static banner, in two steps on the calling thread
// (each blocks for up to 30 s; the application calls them from a worker):
// the station's "DoubleClickBannerTag" from the station guide at the host of
// "TavioPrerollServiceURL", then the banner the tag names at the 320x50 size
// (its picture and click addresses). A tag without ";" is asked whole.
//
// GetPrerollVideo and GetBannerPicture are the preroll service's steps 2 and
// 3, reading only the companion tag and the companion banner.

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "radio/CBaseXMLService.h"

namespace radio {

class CStaticBannerService : public CBaseXMLService {
public:
    static constexpr unsigned kTypeStationInfo = 1;
    static constexpr unsigned kTypeVideo = 2;
    static constexpr unsigned kTypeCompanion = 3;
    static constexpr unsigned kTypeStaticBanner = 4;

    static std::shared_ptr<CStaticBannerService> Instance();
    static void ResetInstance();  // tests

    // The banner request of a banner tag: its part before the first ";",
    // then ";sz=320x50". Nothing for an empty tag.
    static std::string StaticBannerAddress(const std::string& tag);

    // Clears every field; with the hub's showStaticBanner on, runs both steps.
    void GetAllInfoStatic(int stationID);
    void GetIdInfo(int stationID);
    void GetStaticBannerPicture();
    // A new static banner for the same station.
    void getBannerSkip() { GetStaticBannerPicture(); }
    void GetPrerollVideo();
    void GetBannerPicture();
    void ClearMem();
    void ProImpressionCall() {}
    void ProClickThroughCall() {}
    void ProBannerClickCall() {}
    bool getIsSeccess() const { return m_callerror() != 0; }

    // The station's banner tag (kept, as the application expects, in the preroll tag's field).
    const std::string& m_DoubleClickPrerollTag() const { return tag_; }
    void setM_DoubleClickPrerollTag(std::string v) { tag_ = std::move(v); }
    // A field of its own beside it, kept for the application; cleared by ClearMem.
    const std::string& m_DoubleClickBannerTag() const { return bannerTag_; }
    void setM_DoubleClickBannerTag(std::string v) { bannerTag_ = std::move(v); }
    const std::string& m_CompanionBanner() const { return companionBanner_; }
    void setM_CompanionBanner(std::string v) { companionBanner_ = std::move(v); }
    const std::string& m_BannerPicUrl() const { return bannerPicUrl_; }
    void setM_BannerPicUrl(std::string v) { bannerPicUrl_ = std::move(v); }
    const std::string& m_BannerClickUrl() const { return bannerClickUrl_; }
    void setM_BannerClickUrl(std::string v) { bannerClickUrl_ = std::move(v); }
    // The banner the screen shows, read on the main thread while a worker
    // may be fetching the next one: each changes whole, under its lock.
    std::string m_StaticBannerPicUrl() const;
    void setM_StaticBannerPicUrl(std::string v);
    std::string m_StaticBannerClickUrl() const;
    void setM_StaticBannerClickUrl(std::string v);
    // Kept for the application; nothing here reads or fills them, and ClearMem leaves them.
    const std::string& m_OnOff_Switch() const { return onOffSwitch_; }
    void setM_OnOff_Switch(std::string v) { onOffSwitch_ = std::move(v); }
    const std::string& m_OnlyPlayOnWiFi() const { return onlyPlayOnWiFi_; }
    void setM_OnlyPlayOnWiFi(std::string v) { onlyPlayOnWiFi_ = std::move(v); }
    int m_Numstation() const { return numStation_; }

    void didStartElement(platform::net::XMLParser& parser, const std::string& elementName,
                         const std::string& namespaceURI, const std::string& qualifiedName,
                         const Attributes& attributes) override;
    void didEndElement(platform::net::XMLParser& parser, const std::string& elementName,
                       const std::string& namespaceURI, const std::string& qualifiedName) override;
    void parserDidEndDocument(platform::net::XMLParser&) override {}
    void parseErrorOccurred(platform::net::XMLParser&, const platform::Error&) override {}

private:
    std::string bannerTag_, tag_, companionBanner_, bannerPicUrl_, bannerClickUrl_;
    mutable std::mutex shownMutex_;
    std::string staticBannerPicUrl_, staticBannerClickUrl_;  // guarded by shownMutex_
    // The banner answer as it is read, on the fetching thread; shown once read.
    std::optional<std::string> readPic_, readClick_;
    std::string onOffSwitch_, onlyPlayOnWiFi_;
    int numStation_ = 0;
    bool afterDARTTag_ = false;
};

}  // namespace radio
