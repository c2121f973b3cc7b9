#pragma once
// The genre guide: the list of genres the browse screen shows first, fetched
// once per run and kept in a table that owns its genres.
//
// Requests (on the guide host, setting "TavioGuideServiceURL"):
//   type 2  GetGenresByDistribution  ".../GenreGuideService.asmx/GetAllGenresByDistribution?partner=<code>"
//           "GenreGuide_GenresByDistributionComplete" / "GenreGuide_GenresByDistributionFailed"
//   type 1  GetGenreHierarchy        ".../GenreGuideService.asmx/GetGenreHierarchy"
//           "GenreGuide_GenreHierarchyComplete" / "GenreGuide_GenreHierarchyFailed"
// Both are made only while no genre has been loaded; both are untracked.
// Each "GenreInfo" of an answer ("GenreID", "GenreName") appends a genre in
// answer order. Genres parsed before a parse error stay. An answer is read
// on its worker (the genres made there) and put in the list over several
// turns of the main loop; the completion event fires after the last.

#include <functional>
#include <memory>
#include <string>

#include "radio/CBaseXMLService.h"
#include "radio/CTable.h"

namespace radio {

class CGenreInfo;

class CGenreGuideService : public CBaseXMLService {
public:
    static constexpr unsigned kTypeGenreHierarchy = 1;
    static constexpr unsigned kTypeGenresByDistribution = 2;
    // The genres that ReSort moves to the end, in this order.
    static constexpr unsigned kFirstMovedGenre = 13451;
    static constexpr unsigned kLastMovedGenre = 12243;

    static std::shared_ptr<CGenreGuideService> Instance();
    static void ResetInstance();  // tests

    CGenreGuideService() = default;

    void GetGenresByDistribution(const std::string& distribution);
    void GetGenreHierarchy();

    unsigned GetGenreCount() const;
    std::shared_ptr<CGenreInfo> GetGenreAtIndex(unsigned index) const;
    void AddGenre(std::shared_ptr<CGenreInfo> genre);
    // Moves genre 13451 and then genre 12243 to the end of the list.
    void ReSort();

    // What an answer holds (read on the worker that fetched it).
    struct Answer;

protected:
    std::function<void()> ReadAnswer(const platform::Data& answer, const Fetch& fetch) override;
    void StartParse(const platform::Data& answer, unsigned type) override;

private:
    static std::shared_ptr<const Answer> Read(const platform::Data& answer);
    // Main thread: the genres go into the list, a thousand a turn, then the
    // type's event.
    void ApplyAnswer(std::shared_ptr<const Answer> answer, unsigned type);
    void MoveToEnd(unsigned genreID);

    // Created with the first genre; main thread.
    std::unique_ptr<CTable<std::shared_ptr<CGenreInfo>>> genres_;
};

}  // namespace radio
