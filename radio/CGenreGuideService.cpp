#include "radio/CGenreGuideService.h"

#include "platform/foundation/Text.h"
#include "platform/net/ServiceURL.h"
#include "radio/CEventMgr.h"
#include "radio/CGenreInfo.h"
#include "radio/RadioEvents.h"
#include "radio/SharedInstance.h"

namespace radio {

namespace {

constexpr const char* kGenresByDistributionPath = "/GuideWebServices/GenreGuideService.asmx/GetAllGenresByDistribution";
constexpr const char* kGenreHierarchyPath = "/GuideWebServices/GenreGuideService.asmx/GetGenreHierarchy";

enum ParserState : unsigned { kNone = 0, kGenreID = 1, kGenreName = 2 };

const char* CompleteEvent(unsigned type) {
    return type == CGenreGuideService::kTypeGenreHierarchy ? kGenreHierarchyCompleteEvent
                                                           : kGenresByDistributionCompleteEvent;
}

const char* FailedEvent(unsigned type) {
    return type == CGenreGuideService::kTypeGenreHierarchy ? kGenreHierarchyFailedEvent
                                                           : kGenresByDistributionFailedEvent;
}

}  // namespace

std::shared_ptr<CGenreGuideService> CGenreGuideService::Instance() { return SharedInstance<CGenreGuideService>::get(); }

void CGenreGuideService::ResetInstance() { SharedInstance<CGenreGuideService>::reset(); }

void CGenreGuideService::GetGenresByDistribution(const std::string& distribution) {
    if (genres_) return;  // the screen uses the loaded list
    Fetch fetch;
    fetch.type = kTypeGenresByDistribution;
    fetch.address = platform::net::ServiceURL("TavioGuideServiceURL") + kGenresByDistributionPath +
                    "?partner=" + distribution;
    fetch.failureEvent = FailedEvent(fetch.type);
    StartFetch("_FetchGenresByDistribution", std::move(fetch), false);
}

void CGenreGuideService::GetGenreHierarchy() {
    if (genres_) return;
    Fetch fetch;
    fetch.type = kTypeGenreHierarchy;
    fetch.address = platform::net::ServiceURL("TavioGuideServiceURL") + kGenreHierarchyPath;
    fetch.failureEvent = FailedEvent(fetch.type);
    StartFetch("_FetchGenreHierarchy", std::move(fetch), false);
}

unsigned CGenreGuideService::GetGenreCount() const { return genres_ ? genres_->count() : 0; }

std::shared_ptr<CGenreInfo> CGenreGuideService::GetGenreAtIndex(unsigned index) const {
    if (!genres_) return nullptr;
    const auto* genre = genres_->Element(index);
    return genre ? *genre : nullptr;
}

void CGenreGuideService::AddGenre(std::shared_ptr<CGenreInfo> genre) {
    if (!genres_) genres_ = std::make_unique<CTable<std::shared_ptr<CGenreInfo>>>();
    genres_->Insert(std::move(genre), ~0u);
}

void CGenreGuideService::MoveToEnd(unsigned genreID) {
    if (!genres_) return;
    for (unsigned i = 0; i < genres_->count(); ++i) {
        auto genre = *genres_->Element(i);
        if (genre && genre->genreID() == genreID) {
            genres_->Insert(genre, ~0u);
            genres_->Remove(i);
            return;
        }
    }
}

void CGenreGuideService::ReSort() {
    MoveToEnd(kFirstMovedGenre);
    MoveToEnd(kLastMovedGenre);
}

void CGenreGuideService::didStartElement(platform::net::XMLParser&, const std::string& name, const std::string&,
                                         const std::string&, const Attributes&) {
    if (name == "GenreID") SetParserState(kGenreID, genreIDString_);
    else if (name == "GenreName") SetParserState(kGenreName, genreName_);
    else ClearParserState();
}

void CGenreGuideService::didEndElement(platform::net::XMLParser&, const std::string& name, const std::string&,
                                       const std::string&) {
    if (name == "GenreInfo") {
        AddGenre(std::make_shared<CGenreInfo>(static_cast<unsigned>(platform::ParseLeadingInt(genreIDString_)),
                                              genreName_));
        genreIDString_.clear();
        genreName_.clear();
    }
    ClearParserState();
}

void CGenreGuideService::parserDidEndDocument(platform::net::XMLParser&) {
    if (FinishedParsing()) CEventMgr::FireEvent(this, CompleteEvent(parserType()));
}

void CGenreGuideService::parseErrorOccurred(platform::net::XMLParser&, const platform::Error&) {
    CEventMgr::FireEvent(this, FailedEvent(parserType()));
}

}  // namespace radio
