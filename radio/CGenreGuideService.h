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
// answer order. Genres parsed before a parse error stay.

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

    void didStartElement(platform::net::XMLParser& parser, const std::string& elementName,
                         const std::string& namespaceURI, const std::string& qualifiedName,
                         const Attributes& attributes) override;
    void didEndElement(platform::net::XMLParser& parser, const std::string& elementName,
                       const std::string& namespaceURI, const std::string& qualifiedName) override;
    void parserDidEndDocument(platform::net::XMLParser& parser) override;
    void parseErrorOccurred(platform::net::XMLParser& parser, const platform::Error& error) override;

private:
    void MoveToEnd(unsigned genreID);

    std::string genreIDString_;
    std::string genreName_;
    // Created with the first genre; main thread.
    std::unique_ptr<CTable<std::shared_ptr<CGenreInfo>>> genres_;
};

}  // namespace radio
