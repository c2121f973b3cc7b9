/*
 * Loads the list of cities, then finds the one nearest to the device and asks for its stations. An
 * answer is read on a worker and put into cities_ on the main loop in turns, with the events fired
 * after the last. A position lookup runs from GetCurrentCity through the location callbacks to a
 * worker, which measures distances on a snapshot of the list, and ends in NearestCityFound on the
 * main loop. The list has to be loaded before the lookup, since the search gives up without one.
 */
#include "radio/CStationGeoGuideService.h"

#include <algorithm>
#include <cmath>

#include "platform/foundation/Clock.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/LogText.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Text.h"
#include "platform/net/ServiceURL.h"
#include "platform/ui/Application.h"
#include "radio/CCityInfo.h"
#include "radio/AnswerReader.h"
#include "radio/CEventMgr.h"
#include "radio/CStationGuideService.h"
#include "radio/RadioEvents.h"
#include "radio/SharedInstance.h"
#include "radio/SqlStatement.h"
#include "radio/StationPlayerAppDelegate.h"

namespace radio {

using platform::location::Location;
using platform::location::LocationManager;

namespace {

constexpr const char* kCitiesPath = "/GuideWebServices/StationGuideGeoService.asmx/GetAllLocationsByDistribution";
// The maker's distribution code for the stations of a city.
constexpr const char* kCityDistribution = "orvik";

struct FixedCity {
    const char* city;
    const char* state;
    double latitude, longitude;
};

// Cities whose coordinates are known without the database, in this order.
constexpr FixedCity kFixedCities[] = {
    {"Atlanta", "GA", 33.7495, -84.388},          {"Baltimore", "MD", 39.2918, -76.6121},
    {"Boston", "MA", 42.3587, -71.0597},          {"Charlotte", "NC", 35.2277, -80.8429},
    {"Chicago", "IL", 41.8527, -87.651},          {"Cleveland", "OH", 41.5003, -81.6957},
    {"Dallas", "TX", 32.8046, -96.7703},          {"Detroit", "MI", 42.3327, -83.047},
    {"Hartford", "CT", 41.7639, -72.6852},        {"Houston", "TX", 29.764, -95.364},
    {"Las Vegas", "NV", 36.1151, -115.1731},      {"Los Angeles", "CA", 34.054, -118.244},
    {"Minneapolis", "MN", 44.9801, -93.264},      {"New York", "NY", 40.706, -74.015},
    {"Orlando", "FL", 28.5387, -81.3792},         {"Palm Springs", "CA", 33.8311, -116.5457},
    {"Philadelphia", "PA", 39.9534, -75.1637},    {"Phoenix", "AZ", 33.45, -112.076},
    {"Pittsburgh", "PA", 40.4409, -79.9963},      {"Riverside", "CA", 33.9539, -117.3961},
    {"Sacramento", "CA", 38.582, -121.4947},      {"San Diego", "CA", 32.7162, -117.1582},
    {"San Francisco", "CA", 37.7756, -122.4193},  {"Seattle", "WA", 47.6066, -122.3321},
    {"St. Louis", "MO", 38.6474, -90.2252},       {"Tampa", "FL", 27.9479, -82.4586},
    {"Washington D.C.", "", 38.89524, -77.03648}, {"West Palm Beach", "FL", 26.7159, -80.0539},
};

void Alert(const std::string& message) {
    // Workers call this, so the hub is looked up and used only in the posted task. Without a hub
    // the message is dropped.
    platform::RunLoop::main().post([message] {
        if (auto* hub = StationPlayerAppDelegate::Instance()) hub->Alert(message, "Failure");
    });
}

// Cities that one turn of the main loop puts in the list.
constexpr std::size_t kCitiesPerTurn = 1000;
// How much of an answer a log line shows.
constexpr std::size_t kLoggedAnswerBytes = 512;

std::string LogPrefix(const platform::Data& answer) {
    // The cut goes by bytes and can split a character, which is why the text passes through
    // UTF8WithReplacement. An answer of 600 bytes shows 512 and "..."; one of 512 is shown whole.
    const std::size_t n = std::min(answer.length(), kLoggedAnswerBytes);
    std::string text = platform::UTF8WithReplacement(std::string_view(reinterpret_cast<const char*>(answer.bytes()), n));
    if (n < answer.length()) text += "...";
    return text;
}

// What the worker needs of one city.
struct CityName {
    bool usable = false;  // has a city name and a state code
    std::string city;     // with blanks
    std::string state;
    std::optional<LocationCoordinate> known;
};

std::optional<LocationCoordinate> DatabaseCoords(sqlite3* db, const std::string& city) {
    if (!db) return std::nullopt;
    SqlStatement s(db, "SELECT lat,lon FROM CityGPS WHERE cityName=?");
    // A missing database, a statement that fails and a city without a row all give nothing, so the
    // caller goes on to its next source.
    if (!s.ok() || !s.bindText(1, city) || !s.stepRow()) return std::nullopt;
    return LocationCoordinate{s.columnDouble(0), s.columnDouble(1)};
}

}  // namespace

std::shared_ptr<CStationGeoGuideService> CStationGeoGuideService::Instance() {
    return SharedInstance<CStationGeoGuideService>::get();
}

void CStationGeoGuideService::ResetInstance() { SharedInstance<CStationGeoGuideService>::reset(); }

// The timer's callback and the location manager's delegate hold weak pointers only, so neither
// keeps the service alive while a lookup runs.
CStationGeoGuideService::~CStationGeoGuideService() {
    if (timer_) timer_->invalidate();
    if (locationManager_) locationManager_->stopUpdatingLocation();
}

// --- the city list ---

void CStationGeoGuideService::GetCitiesByDistribution(const std::string& distribution) {
    // With a list loaded this returns without an event, so a caller waiting for one should look at
    // GetCityCount first. An answer without cities leaves cities_ null, and a later call asks
    // again.
    if (cities_) return;
    Fetch fetch;
    fetch.type = kTypeCityList;
    fetch.address = platform::net::ServiceURL("TavioGuideServiceURL") + kCitiesPath + "?partner=" + distribution;
    fetch.failureEvent = kCitiesByDistFailedEvent;
    StartFetch("_FetchCitiesByDistribution", std::move(fetch), false);
}

unsigned CStationGeoGuideService::GetCityCount() const { return cities_ ? cities_->count() : 0; }

std::shared_ptr<CCityInfo> CStationGeoGuideService::GetCityAtIndex(unsigned index) const {
    if (!cities_) return nullptr;
    const auto* city = cities_->Element(index);
    return city ? *city : nullptr;
}

std::shared_ptr<CCityInfo> CStationGeoGuideService::GetCurrentLocationCity() const {
    // The index is -1 during a lookup and when no city could be chosen. The sign is tested before
    // the cast, which would turn -1 into the largest unsigned value.
    if (nCurrCityIdx_ < 0 || !cities_ || unsigned(nCurrCityIdx_) >= cities_->count()) return nullptr;
    return GetCityAtIndex(unsigned(nCurrCityIdx_));
}

// --- reading an answer (on the worker) ---

struct CStationGeoGuideService::Answer {
    // Made here, on the worker, from "City, ST", in the answer's order: the
    // main loop only puts them in the list.
    std::vector<std::shared_ptr<CCityInfo>> cities;
    // Kept beside the cities because the reader is gone by the time EndApply picks the events to
    // fire.
    bool failed = false;
    bool ended = false;
};

namespace {

// Makes a city of each "string" element that has text: the text gathers in location_ from the
// opening tag on, and the closing tag turns it into a CCityInfo.
class CityListReader : public AnswerReader {
public:
    CStationGeoGuideService::Answer answer;

    void didStartElement(platform::net::XMLParser&, const std::string& name, const std::string&, const std::string&,
                         const Attributes&) override {
        // "Latitude", "Longitude", "city" and "state" are collected by no request.
        if (name == "string") Collect(location_);
        else CollectNothing();
    }
    void didEndElement(platform::net::XMLParser&, const std::string& name, const std::string&,
                       const std::string&) override {
        // An empty element adds no city. Clearing location_ keeps one city's text from counting
        // again at the next closing tag.
        if (name == "string" && !location_.empty()) {
            answer.cities.push_back(std::make_shared<CCityInfo>(location_));
            location_.clear();
        }
        CollectNothing();
    }

private:
    std::string location_;
};

}  // namespace

std::shared_ptr<const CStationGeoGuideService::Answer> CStationGeoGuideService::Read(const platform::Data& answer) {
    // The answer is logged as far as a line should go: a city list of
    // megabytes would hold the log's lock (and every thread's log call) while
    // it is written.
    platform::Logf("City list answer, %zu bytes: %s", answer.length(), LogPrefix(answer).c_str());
    CityListReader reader;
    reader.Read(answer);
    // Taken after Read has returned, as both tell how that reading went.
    reader.answer.failed = reader.failed();
    reader.answer.ended = reader.ended();
    // Constant from here on, so the worker can hand it to the main loop without a lock.
    return std::make_shared<const Answer>(std::move(reader.answer));
}

std::function<void()> CStationGeoGuideService::ReadAnswer(const platform::Data& answer, const Fetch& fetch) {
    auto read = Read(answer);
    // The type is copied because fetch is a reference and may be gone when the returned function
    // runs on the main loop.
    return [this, read, type = fetch.type] { ApplyAnswer(read, type); };
}

void CStationGeoGuideService::StartParse(const platform::Data& answer, unsigned type) {
    // Reads on the calling thread, then takes the same way into the list as a fetched answer.
    ApplyAnswer(Read(answer), type);
}

void CStationGeoGuideService::ApplyAnswer(std::shared_ptr<const Answer> answer, unsigned type) {
    // Returning false asks for another turn, and next keeps the place between turns: 2500 cities
    // go in as 1000, 1000 and 500, and EndApply runs in the third turn. An empty answer begins and
    // ends in one turn.
    ApplyInTurns([this, answer = std::move(answer), type, next = std::size_t{0}]() mutable {
        // True in the first turn only, since a turn that asks for another has moved next on by
        // 1000.
        if (next == 0) BeginApply(type);
        const std::size_t end = std::min(answer->cities.size(), next + kCitiesPerTurn);
        for (; next < end; ++next) {
            if (!cities_) cities_ = std::make_unique<CTable<std::shared_ptr<CCityInfo>>>();
            cities_->Insert(answer->cities[next], ~0u);
        }
        if (next < answer->cities.size()) return false;
        EndApply(*answer);
        return true;
    });
}

void CStationGeoGuideService::EndApply(const Answer& answer) {
    if (answer.failed) {
        switch (parserType()) {
            case kTypeCityList: CEventMgr::FireEvent(this, kCitiesByDistFailedEvent); break;
            case kTypeCityGeocode: CEventMgr::FireEvent(this, kCityGeocodeFailedEvent); break;
            case kTypeReverseGeocode: CEventMgr::FireEvent(this, kCityReverseGeocodeFailedEvent); break;
            default: break;
        }
    }
    // Completion needs the end of the answer as well as FinishedParsing. A city geocode has a
    // failure event above but no completion event here.
    if (answer.ended && FinishedParsing()) {
        if (parserType() == kTypeCityList) CEventMgr::FireEvent(this, kCitiesByDistCompleteEvent);
        else if (parserType() == kTypeReverseGeocode) CEventMgr::FireEvent(this, kCityReverseGeocodeCompleteEvent);
    }
}

// --- the position lookup ---

void CStationGeoGuideService::GetCurrentCity() {
    // A call while a lookup is running changes nothing; its timer, manager and best fix stay in
    // place.
    if (currLocationState_ != kLookupNever && currLocationState_ != kLookupEnded) return;
    if (timer_) timer_->invalidate();
    timer_.reset();
    bestEffortAtLocation_.reset();
    // Held for the whole lookup. OnLookupComplete, didFailWithError and locationTimeout each
    // release it, so every one of these endings gives it back.
    activity_ = platform::ui::Application::sharedApplication().holdNetworkActivity();
    nCurrCityIdx_ = -1;
    currLocationState_ = kLookupRunning;
    currLocation_.reset();

    // An error or a timeout stops the manager but leaves it in locationManager_, so an earlier one
    // may still be here when it is replaced.
    StopLocationManager();
    locationManager_ = LocationManager::create();
    std::shared_ptr<CStationGeoGuideService> self =
        std::static_pointer_cast<CStationGeoGuideService>(shared_from_this());
    // Delegate, filter and accuracy are set before the start so that the first fix already meets
    // them. The accuracy is also the bound didUpdateToLocation tests a fix against.
    locationManager_->setDelegate(std::weak_ptr<platform::location::LocationManagerDelegate>(self));
    locationManager_->setDistanceFilter(3000.0);
    locationManager_->setDesiredAccuracy(platform::location::kLocationAccuracyThreeKilometers);
    locationManager_->startUpdatingLocation();

    std::weak_ptr<CStationGeoGuideService> weak = self;
    timer_ = platform::Timer::scheduled(kLookupTimeout, false, [weak](platform::Timer&) {
        if (auto s = weak.lock()) s->locationTimeout();
    });
}

void CStationGeoGuideService::StopLocationManager() {
    if (locationManager_) locationManager_->stopUpdatingLocation();
}

void CStationGeoGuideService::didUpdateToLocation(LocationManager& manager, const Location& fix,
                                                  const std::optional<Location>&) {
    platform::Log("locationManager.didUpdatetoLocation");
    // A location service may first deliver a stored fix from before this lookup; the age test
    // keeps the search from using an old position.
    if (platform::Clock::now() - fix.timestamp > kMaximumFixAge) return;
    // A negative accuracy marks a position that is not valid, and it would otherwise pass the
    // tests below as the best of all.
    if (fix.horizontalAccuracy < 0) return;
    // Only a strictly better fix goes on: after one of 2000 m, another of 2000 m is ignored.
    if (bestEffortAtLocation_ && fix.horizontalAccuracy >= bestEffortAtLocation_->horizontalAccuracy) return;
    bestEffortAtLocation_ = fix;
    if (fix.horizontalAccuracy <= manager.desiredAccuracy()) {
        // currLocation_ is set once in a lookup, so further fixes that arrive before the manager
        // stops do not start a second search.
        if (!currLocation_ && !locationIsTimeout_) {
            currLocation_ = fix;
            StartNearestCitySearch();
        }
        manager.stopUpdatingLocation();
    }
}

void CStationGeoGuideService::didFailWithError(LocationManager& manager, const platform::Error& error) {
    platform::Log("locationManager.didFailWithError");
    const bool denied = error.code == platform::location::kLocationErrorDenied;
    // A refused permission has an event of its own; other errors are reported as a failed geocode.
    CEventMgr::FireErrorEvent(this, denied ? kLocationDeniedEvent : kCityGeocodeFailedEvent, error);
    manager.stopUpdatingLocation();
    activity_.release();
    currLocationState_ = kLookupEnded;
}

void CStationGeoGuideService::locationTimeout() {
    platform::Log("locationTimeout - ENTER");
    // A result does not cancel the timer, so this can also run after one. The state is then
    // kLookupEnded and the manager is left alone.
    if (currLocationState_ == kLookupRunning) {
        StopLocationManager();
        currLocationState_ = kLookupEnded;
    }
    if (!currLocation_) locationIsTimeout_ = true;
    platform::Log("locationTimeout - EXIT");
    activity_.release();
    timer_.reset();
}

// --- the nearest city ---

void CStationGeoGuideService::StartNearestCitySearch() {
    // The worker reads a snapshot; coordinates and the choice are applied on
    // the main thread, where the screens read the cities.
    std::vector<CityName> names;
    for (unsigned i = 0; i < GetCityCount(); ++i) {
        auto city = GetCityAtIndex(i);
        CityName n;
        if (city && !city->cityName().empty() && !city->stateName().empty()) {
            n.usable = true;
            // The database and the fixed table compare whole names, so "New%20York" has to become
            // "New York" to be found.
            n.city = platform::ReplaceAll(city->cityName(), "%20", " ");
            n.state = city->stateName();
        }
        if (city) n.known = city->coords();
        // Unusable cities are pushed too: position i has to mean the same city in names, in coords
        // and in the list, or NearestCityFound would give coordinates to the wrong one.
        names.push_back(std::move(n));
    }
    const bool haveList = cities_ != nullptr;
    const auto here = currLocation_;
    // Asked here on the main thread. Without a hub the pointer is null, and DatabaseCoords then
    // finds nothing.
    sqlite3* db = StationPlayerAppDelegate::Instance() ? StationPlayerAppDelegate::Instance()->database() : nullptr;
    std::weak_ptr<CStationGeoGuideService> weak = std::static_pointer_cast<CStationGeoGuideService>(shared_from_this());

    StartWorker("getNearMeCityStations", [weak, names, haveList, here, db](platform::Thread&) {
        platform::Log("getNearMeCityStations: ENTER");
        // These early returns post no result, so the lookup stays in kLookupRunning until
        // locationTimeout ends it.
        if (!haveList) {
            Alert("City list is empty.");
            return;
        }
        if (!here) {
            Alert("Failed to determine current location.");
            return;
        }
        std::vector<std::optional<LocationCoordinate>> coords;
        for (const auto& n : names) {
            std::optional<LocationCoordinate> c;
            if (n.usable) {
                // The database comes first and the fixed table second. Only a city that neither
                // knows, and whose state is not in the table either, is logged as having no
                // geocode.
                c = DatabaseCoords(db, n.city);
                if (!c) c = FallbackCoords(n.city, n.state);
                if (!c) {
                    platform::Logf("No Geocode: %s, %s", platform::ClipForLog(n.city).c_str(),
                                   platform::ClipForLog(n.state).c_str());
                }
            }
            // A city resolved by an earlier lookup keeps its coordinates.
            coords.push_back(c ? c : n.known);
        }
        const int index = CalculateCity(coords, LocationCoordinate{here->latitude, here->longitude});
        // The service may be gone before the main loop gets here; the weak pointer then makes the
        // task do nothing.
        platform::RunLoop::main().post([weak, index, coords] {
            if (auto self = weak.lock()) self->NearestCityFound(index, coords);
        });
        platform::Log("getNearMeCityStations: EXIT");
    });
}

void CStationGeoGuideService::NearestCityFound(int index, const std::vector<std::optional<LocationCoordinate>>& coords) {
    // Bounded by both lengths, as coords has the size of the snapshot while the list is read as it
    // is now.
    for (unsigned i = 0; i < coords.size() && i < GetCityCount(); ++i) {
        if (coords[i]) GetCityAtIndex(i)->SetCoords(coords[i]->latitude, coords[i]->longitude);
    }
    nCurrCityIdx_ = index;
    auto city = GetCurrentLocationCity();
    // With no city chosen, or with its stations already loaded, there is nothing to fetch and the
    // search is complete at once. Otherwise the station guide is asked, and no event is fired
    // here.
    if (!city || city->GetStationCount() > 0) {
        CEventMgr::FireEvent(this, kStationsByLocationSearchCompleteEvent);
    } else {
        city->Prepare();
        CStationGuideService::Instance()->GetStationsForCity(*city, kCityDistribution, 1, 30);
    }
    OnLookupComplete();
}

void CStationGeoGuideService::OnLookupComplete() {
    platform::Log("OnLookupComplete: READY");
    // The manager is dropped only now because didUpdateToLocation still uses it after starting the
    // search; this runs in a later task of the main loop.
    locationManager_.reset();
    activity_.release();
    currLocationState_ = kLookupEnded;
}

// Great-circle distance in kilometres by the haversine formula, from degrees, on a sphere of
// radius 6371 km. One degree of latitude, from 0,0 to 1,0, gives c = 0.01745 and about 111.2 km.
double CStationGeoGuideService::CalculateDistance(double lat1, double lon1, double lat2, double lon2) {
    constexpr double kRadians = 0.017453292519943295;
    const double dLat = (lat2 - lat1) * kRadians;
    const double dLon = (lon2 - lon1) * kRadians;
    const double a = std::sin(dLat * 0.5) * std::sin(dLat * 0.5) +
                     std::cos(lat1 * kRadians) * std::cos(lat2 * kRadians) * std::sin(dLon * 0.5) * std::sin(dLon * 0.5);
    const double c = 2 * std::atan2(std::sqrt(a), std::sqrt(1 - a));
    return c * 6371.0;
}

int CStationGeoGuideService::CalculateCity(const std::vector<std::optional<LocationCoordinate>>& coords,
                                           LocationCoordinate here) {
    // The search starts from the first city that has coordinates: a city
    // without them cannot be chosen.
    int best = -1;
    // Means nothing while best is -1; the test below takes the first city with coordinates without
    // comparing.
    double bestDistance = 0;
    for (std::size_t i = 0; i < coords.size(); ++i) {
        if (!coords[i]) continue;
        const double d = CalculateDistance(here.latitude, here.longitude, coords[i]->latitude, coords[i]->longitude);
        // No city can be nearer than 0, so the search stops here.
        if (d == 0) return int(i);
        // On a tie the earlier city stays: no coordinates, 50, 20 and 20 km give index 2. If no
        // city has coordinates the result is -1.
        if (best < 0 || d < bestDistance) {
            best = int(i);
            bestDistance = d;
        }
    }
    return best;
}

std::optional<LocationCoordinate> CStationGeoGuideService::FallbackCoords(const std::string& city,
                                                                          const std::string& state) {
    // The whole table is searched by name before any state counts. In a single pass "San Diego",
    // "CA" would stop at the row of Los Angeles.
    for (const auto& row : kFixedCities)
        if (city == row.city) return LocationCoordinate{row.latitude, row.longitude};
    // The first row of the state stands in for a city not listed: "Fresno", "CA" gets the
    // coordinates of Los Angeles. The row with an empty state is reached by name only, as the
    // search passes in no city without a state.
    for (const auto& row : kFixedCities)
        if (state == row.state) return LocationCoordinate{row.latitude, row.longitude};
    return std::nullopt;
}

}  // namespace radio
