/*
 * Downloads the list of genres from the guide web service and holds it for the browse screen. A
 * request goes out only while the list does not exist; its answer is parsed into an immutable
 * Answer on the worker, and the closure handed back appends the genres on the main loop in batches
 * before firing the events. The list is created by the first genre added, and that is what turns
 * later requests away.
 */
#include "radio/CGenreGuideService.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "platform/foundation/Text.h"
#include "platform/net/ServiceURL.h"
#include "radio/AnswerReader.h"
#include "radio/CEventMgr.h"
#include "radio/CGenreInfo.h"
#include "radio/RadioEvents.h"
#include "radio/SharedInstance.h"

namespace radio {

namespace {

constexpr const char* kGenresByDistributionPath = "/GuideWebServices/GenreGuideService.asmx/GetAllGenresByDistribution";
constexpr const char* kGenreHierarchyPath = "/GuideWebServices/GenreGuideService.asmx/GetGenreHierarchy";

// Any type other than the hierarchy counts as a by-distribution request; FailedEvent does the
// same.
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
    // An answer without genres leaves genres_ null, so a later call fetches again. When the list
    // exists the call returns without firing an event.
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
    // The largest unsigned value as position stands for the end of the table; MoveToEnd relies on
    // it as well.
    genres_->Insert(std::move(genre), ~0u);
}

void CGenreGuideService::MoveToEnd(unsigned genreID) {
    if (!genres_) return;
    for (unsigned i = 0; i < genres_->count(); ++i) {
        auto genre = *genres_->Element(i);
        if (genre && genre->genreID() == genreID) {
            // Appending first leaves index i valid for the removal: A X B becomes A X B X, then A
            // B X. Returning at once keeps the loop from reaching the appended entry and moving it
            // again.
            genres_->Insert(genre, ~0u);
            genres_->Remove(i);
            return;
        }
    }
}

void CGenreGuideService::ReSort() {
    // The order of the calls decides the last two places. A genre that is not in the list is
    // skipped.
    MoveToEnd(kFirstMovedGenre);
    MoveToEnd(kLastMovedGenre);
}

// --- reading an answer (on the worker) ---

struct CGenreGuideService::Answer {
    // Made here, on the worker, in the answer's order: the main loop only
    // puts them in the list.
    std::vector<std::shared_ptr<CGenreInfo>> genres;
    // `failed` leads to the failure event, while `ended` is needed for the completion event.
    bool failed = false;
    bool ended = false;
};

namespace {

// Genres that one turn of the main loop puts in the list.
constexpr std::size_t kGenresPerTurn = 1000;

// Gathers the text of the two known elements in id_ and name_ and turns them into a genre when the
// enclosing GenreInfo closes.
class GenreReader : public AnswerReader {
public:
    CGenreGuideService::Answer answer;

    void didStartElement(platform::net::XMLParser&, const std::string& name, const std::string&, const std::string&,
                         const Attributes&) override {
        if (name == "GenreID") Collect(id_);
        else if (name == "GenreName") Collect(name_);
        else CollectNothing();
    }
    void didEndElement(platform::net::XMLParser&, const std::string& name, const std::string&,
                       const std::string&) override {
        if (name == "GenreInfo") {
            answer.genres.push_back(
                std::make_shared<CGenreInfo>(static_cast<unsigned>(platform::ParseLeadingInt(id_)), name_));
            // Cleared so that a GenreInfo lacking one of the elements does not inherit the
            // previous genre's value.
            id_.clear();
            name_.clear();
        }
        // Stops collecting after each end tag, so that whitespace between elements is not added to
        // a value.
        CollectNothing();
    }

private:
    std::string id_, name_;
};

}  // namespace

std::shared_ptr<const CGenreGuideService::Answer> CGenreGuideService::Read(const platform::Data& answer) {
    GenreReader reader;
    reader.Read(answer);
    reader.answer.failed = reader.failed();
    reader.answer.ended = reader.ended();
    return std::make_shared<const Answer>(std::move(reader.answer));
}

std::function<void()> CGenreGuideService::ReadAnswer(const platform::Data& answer, const Fetch& fetch) {
    auto read = Read(answer);
    // The type is copied because the closure can run after `fetch` is gone; the answer is kept
    // alive by its shared pointer.
    return [this, read, type = fetch.type] { ApplyAnswer(read, type); };
}

// Reads and applies in one call on the calling thread, without the hand-over that ReadAnswer
// prepares.
void CGenreGuideService::StartParse(const platform::Data& answer, unsigned type) { ApplyAnswer(Read(answer), type); }

void CGenreGuideService::ApplyAnswer(std::shared_ptr<const Answer> answer, unsigned type) {
    // Genres read before an error stay in the list.
    ApplyInTurns([this, answer = std::move(answer), type, next = std::size_t{0}]() mutable {
        // `next` lives in the closure between turns and is 0 only on the first. With 2500 genres
        // the turns add 1000, 1000 and 500; false asks for another turn, true ends. An empty
        // answer goes straight to the events.
        if (next == 0) BeginApply(type);
        const std::size_t end = std::min(answer->genres.size(), next + kGenresPerTurn);
        for (; next < end; ++next) AddGenre(answer->genres[next]);
        if (next < answer->genres.size()) return false;
        if (answer->failed) CEventMgr::FireEvent(this, FailedEvent(parserType()));
        if (answer->ended && FinishedParsing()) CEventMgr::FireEvent(this, CompleteEvent(parserType()));
        return true;
    });
}

}  // namespace radio
