#pragma once
// The geo guide: the cities that carry stations, the device's position, the
// nearest of those cities and its stations, for the screen of local stations.
//
// - GetCitiesByDistribution fetches the city list once per run (untracked;
//   "StationGeo_CitiesByDistComplete" / "StationGeo_CitiesByDistFailed").
// - GetCurrentCity starts a position lookup: a fresh location manager
//   (3 km accuracy, 3 km distance filter) and a 15 s time-out on the main run
//   loop. The first fix that is fresh (at most 5 s old), valid, more accurate
//   than the best so far and within 3 km is taken; a worker then resolves
//   each city's coordinates (the database table CityGPS, else a fixed table
//   of 28 cities: by name, else the first city of the same state) and picks
//   the nearest city that has coordinates. Back on the main thread, that
//   city's stations are asked of the station guide (which completes the
//   screen with "StationGuideService_StationsByCityComplete"), or, when there
//   is no such city or it already has stations,
//   "StationGuideService_StationsByLocationSearchComplete" fires.
// - A denial fires "StationGeo_LocationDenied", any other location failure
//   "StationGeo_CityGeocodeFailed", both with {"error": ...}. A time-out
//   without a position sets locationIsTimeout() and fires nothing.
//
// The city list answer is logged by its size and first 512 bytes, read on
// its worker (the cities made there) and put in the list over several turns
// of the main loop; the completion event fires after the last.
//
// The location callbacks, the timer and every change of the city list run on
// the main thread; the worker only reads a snapshot and the database.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/location/LocationManager.h"
#include "platform/ui/Application.h"
#include "radio/CBaseXMLService.h"
#include "radio/CTable.h"
#include "radio/LocationCoordinate.h"

namespace platform {
class Timer;
}

namespace radio {

class CCityInfo;

class CStationGeoGuideService : public CBaseXMLService, public platform::location::LocationManagerDelegate {
public:
    static constexpr unsigned kTypeCityList = 1;
    static constexpr unsigned kTypeCityGeocode = 2;
    static constexpr unsigned kTypeReverseGeocode = 3;
    // currLocationState values.
    static constexpr int kLookupNever = 0;
    static constexpr int kLookupEnded = 3;
    static constexpr int kLookupRunning = 4;
    static constexpr double kLookupTimeout = 15.0;
    static constexpr double kMaximumFixAge = 5.0;

    static std::shared_ptr<CStationGeoGuideService> Instance();
    static void ResetInstance();  // tests

    CStationGeoGuideService() = default;
    ~CStationGeoGuideService() override;

    void GetCitiesByDistribution(const std::string& distribution);
    unsigned GetCityCount() const;
    std::shared_ptr<CCityInfo> GetCityAtIndex(unsigned index) const;

    // Starts a position lookup; ignored while one runs.
    void GetCurrentCity();
    std::shared_ptr<CCityInfo> GetCurrentLocationCity() const;
    int nCurrCityIdx() const { return nCurrCityIdx_; }
    int currLocationState() const { return currLocationState_; }
    bool locationIsTimeout() const { return locationIsTimeout_; }
    void setLocationIsTimeout(bool v) { locationIsTimeout_ = v; }

    // Degrees in, kilometres out (haversine, earth radius 6371 km).
    static double CalculateDistance(double latitude1, double longitude1, double latitude2, double longitude2);
    // The nearest of the cities that have coordinates; ties keep the earlier
    // city, a city at distance 0 wins at once; -1 when none has coordinates.
    static int CalculateCity(const std::vector<std::optional<LocationCoordinate>>& coords, LocationCoordinate here);
    // The fixed table's coordinates for a city name and state code: the row
    // of that city, else the first row of that state.
    static std::optional<LocationCoordinate> FallbackCoords(const std::string& city, const std::string& state);

    // --- location manager delegate (main thread) ---
    void didUpdateToLocation(platform::location::LocationManager& manager,
                             const platform::location::Location& newLocation,
                             const std::optional<platform::location::Location>& oldLocation) override;
    void didFailWithError(platform::location::LocationManager& manager, const platform::Error& error) override;

    // What an answer holds (read on the worker that fetched it).
    struct Answer;

protected:
    std::function<void()> ReadAnswer(const platform::Data& answer, const Fetch& fetch) override;
    void StartParse(const platform::Data& answer, unsigned type) override;

private:
    // Logs the answer and reads it (on the worker).
    static std::shared_ptr<const Answer> Read(const platform::Data& answer);
    // Main thread: the cities go into the list, then the type's event.
    // Main thread: the cities go into the list, a thousand a turn; then the
    // type's events (EndApply).
    void ApplyAnswer(std::shared_ptr<const Answer> answer, unsigned type);
    void EndApply(const Answer& answer);
    void locationTimeout();
    void StartNearestCitySearch();
    void NearestCityFound(int index, const std::vector<std::optional<LocationCoordinate>>& coords);
    void OnLookupComplete();
    void StopLocationManager();

    // Main thread.
    int nCurrCityIdx_ = -1;
    std::optional<platform::location::Location> currLocation_;
    int currLocationState_ = kLookupNever;
    std::shared_ptr<platform::Timer> timer_;
    std::shared_ptr<platform::location::LocationManager> locationManager_;
    // The lookup's share of the network-activity indicator, from its start to its end.
    platform::ui::NetworkActivityHold activity_;
    std::optional<platform::location::Location> bestEffortAtLocation_;
    std::unique_ptr<CTable<std::shared_ptr<CCityInfo>>> cities_;
    bool locationIsTimeout_ = false;
};

}  // namespace radio
