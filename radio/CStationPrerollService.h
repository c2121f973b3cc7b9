#pragma once
// The preroll video ad of a station, in three steps on the calling thread
// (each blocks for up to 30 s; the application calls them from a worker):
//   1. the station's information from the station guide at the host of the
//      setting "TavioPrerollServiceURL", for its "DoubleClickPrerollTag";
//   2. the video ad description the tag names, asked with the mobile
//      keyword and the 320x240 size: impression and click-through
//      addresses, high and low media files and the companion banner tag;
//   3. the companion banner's picture and click addresses.
// The tags are whole addresses of the ad server and are fetched as they are.
// A step that fails (or whose input is missing) clears the success flag
// (getIsSeccess) and leaves its fields empty; the later steps still run.

#include <memory>
#include <optional>
#include <string>

#include "radio/CBaseXMLService.h"

namespace radio {

class CStationPrerollService : public CBaseXMLService {
public:
    static constexpr unsigned kTypeStationInfo = 1;
    static constexpr unsigned kTypeVideo = 2;
    static constexpr unsigned kTypeCompanion = 3;
    static constexpr const char* kStationInfoPath = "/GuideWebServices/StationGuideService2.asmx/GetStationInfoByID";

    static std::shared_ptr<CStationPrerollService> Instance();
    static void ResetInstance();  // tests

    // The station-information request of the preroll and banner services.
    static std::string StationInfoAddress(int stationID);
    // The video ad request of a preroll tag: everything from "sz=" up to the
    // separator before "tile" becomes "sz=320x240", preceded by "kw=mobile;".
    // Nothing when the tag lacks "sz=" or a "tile" after it.
    static std::optional<std::string> PrerollVideoAddress(const std::string& tag);
    // Step 2 for `service`: asks for the video ad of `tag` under `type`, or
    // clears the service's success flag when the tag names none.
    static void FetchPrerollVideo(CBaseXMLService& service, const std::string& tag, unsigned type);

    // Clears every field; with the hub's showPreroll on, runs the three steps.
    void GetAllInfo(int stationID);
    void GetIdInfo(int stationID);
    void GetPrerollVideo();
    void GetBannerPicture();
    void ClearMem();
    // Tells the ad server the preroll was shown (synchronous).
    void ProImpressionCall();
    void ProClickThroughCall() {}
    void ProBannerClickCall() {}
    bool getIsSeccess() const { return m_callerror() != 0; }

    const std::string& m_DoubleClickPrerollTag() const { return tag_; }
    void setM_DoubleClickPrerollTag(std::string v) { tag_ = std::move(v); }
    const std::string& m_ImpressionUrl() const { return impressionUrl_; }
    void setM_ImpressionUrl(std::string v) { impressionUrl_ = std::move(v); }
    const std::string& m_VideoClicksUrl() const { return videoClicksUrl_; }
    void setM_VideoClicksUrl(std::string v) { videoClicksUrl_ = std::move(v); }
    const std::string& m_MediaFile_Low() const { return mediaFileLow_; }
    void setM_MediaFile_Low(std::string v) { mediaFileLow_ = std::move(v); }
    const std::string& m_MediaFile_High() const { return mediaFileHigh_; }
    void setM_MediaFile_High(std::string v) { mediaFileHigh_ = std::move(v); }
    const std::string& m_CompanionBanner() const { return companionBanner_; }
    void setM_CompanionBanner(std::string v) { companionBanner_ = std::move(v); }
    const std::string& m_BannerPicUrl() const { return bannerPicUrl_; }
    void setM_BannerPicUrl(std::string v) { bannerPicUrl_ = std::move(v); }
    const std::string& m_BannerClickUrl() const { return bannerClickUrl_; }
    void setM_BannerClickUrl(std::string v) { bannerClickUrl_ = std::move(v); }
    // Kept for the application; nothing here reads or fills them, and ClearMem leaves them.
    const std::string& m_OnOff_Switch() const { return onOffSwitch_; }
    void setM_OnOff_Switch(std::string v) { onOffSwitch_ = std::move(v); }
    const std::string& m_OnlyPlayOnWiFi() const { return onlyPlayOnWiFi_; }
    void setM_OnlyPlayOnWiFi(std::string v) { onlyPlayOnWiFi_ = std::move(v); }
    int m_Numstation() const { return numStation_; }
    void setM_Numstation(int v) { numStation_ = v; }

    void didStartElement(platform::net::XMLParser& parser, const std::string& elementName,
                         const std::string& namespaceURI, const std::string& qualifiedName,
                         const Attributes& attributes) override;
    void didEndElement(platform::net::XMLParser& parser, const std::string& elementName,
                       const std::string& namespaceURI, const std::string& qualifiedName) override;
    void parserDidEndDocument(platform::net::XMLParser&) override {}
    void parseErrorOccurred(platform::net::XMLParser&, const platform::Error&) override {}

private:
    void VideoElementStarted(const std::string& name, const Attributes& attributes);

    std::string tag_, impressionUrl_, videoClicksUrl_, mediaFileLow_, mediaFileHigh_, companionBanner_,
        bannerPicUrl_, bannerClickUrl_;
    std::string onOffSwitch_, onlyPlayOnWiFi_;
    int numStation_ = 0;
    // Where the video ad description is (its next "URL" is taken by the first set).
    bool inImpression_ = false, inClickThrough_ = false, afterDARTTag_ = false, afterHigh_ = false,
         afterLow_ = false;
};

}  // namespace radio
