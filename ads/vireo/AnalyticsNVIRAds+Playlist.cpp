// The playlist request (signed query) and its answer.

#include <cctype>
#include <cinttypes>
#include <cmath>

#include "ads/vireo/AnalyticsNVIRAds.h"
#include "ads/vireo/PropertyHandler.h"
#include "ads/vireo/VireoLogger.h"
#include "ads/vireo/VireoNumbers.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/TestGate.h"
#include "platform/foundation/Text.h"
#include "platform/net/ServiceURL.h"
#include "platform/net/URLConnection.h"

namespace vireo {

namespace {

// The characters the request's query keeps as they are; every other byte is
// escaped before signing, so the server sees exactly the signed text: a
// whole-URL set without "%" (a literal percent is escaped) and "#" (which
// would cut the query short).
constexpr std::string_view kQueryAllowed =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~!*'();:@&=+$,/?[]";

bool IsInteger(const platform::Value& v) { return v.isInteger() || v.isBool(); }
bool IsNumber(const platform::Value& v) { return v.isNumber(); }

// An ad record's known fields and the types they must have.
bool AdRecordFits(const platform::Value& ad) {
    if (!ad.isDictionary()) return false;
    static constexpr const char* kStrings[] = {"at", "fu", "fu_low", "cu", "topimg", "botimg", "stg", "wtg", "re", "size"};
    for (const char* key : kStrings)
        if (const auto* v = ad.find(key); v && !v->isString()) return false;
    static constexpr const char* kIntegers[] = {"ci", "ai", "bi", "cg"};
    for (const char* key : kIntegers)
        if (const auto* v = ad.find(key); v && !IsInteger(*v)) return false;
    static constexpr const char* kNumbers[] = {"vt", "vf"};
    for (const char* key : kNumbers)
        if (const auto* v = ad.find(key); v && !IsNumber(*v)) return false;
    return ad.contains("at");
}

// Keys of an ad record that the engine writes itself (the cache mark, the
// validity dates it makes from "vt"/"vf", the rotation mark, the saved type
// and the tracker lists; any "kTemp..." key). One sent by the server would
// stand for the engine's own state (a rotation mark of 2^32 stops banner
// rotation for good, a "cached" mark plays a file that is not there), so
// none is taken from it.
bool EngineOwnedKey(std::string_view key) {
    static constexpr std::string_view kOwned[] = {"cached", "expiresOn", "startsFrom", "tvi", "tcl",
                                                  "tsk",    "tae",       "tws",        "twe"};
    for (auto owned : kOwned)
        if (key == owned) return true;
    if (key.size() < 5) return false;
    std::string head(key.substr(0, 5));
    for (auto& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return head == "ktemp";
}

platform::Value WithoutEngineKeys(const platform::Value& ad) {
    platform::Dictionary record = *ad.dictionary();
    for (auto it = record.begin(); it != record.end();) it = EngineOwnedKey(it->first) ? record.erase(it) : std::next(it);
    return platform::Value(std::move(record));
}

}  // namespace

std::optional<PlaylistAnswer> PlaylistAnswer::parse(const platform::Data& bytes, std::string* error) {
    auto fail = [&](std::string why) -> std::optional<PlaylistAnswer> {
        if (error) *error = std::move(why);
        return std::nullopt;
    };
    platform::Error parseError;
    auto root = platform::PropertyList::read(bytes, &parseError);
    if (!root) return fail(parseError.description.empty() ? "unreadable property list" : parseError.description);
    if (!root->isDictionary()) return fail("the playlist is not a dictionary");
    PlaylistAnswer answer;
    if (const auto* v = root->find("valid")) {
        if (!IsInteger(*v)) return fail("\"valid\" is not an integer");
        answer.valid = v->asInt();
    }
    answer.ads = platform::Value(platform::Array{});
    if (const auto* v = root->find("ads")) {
        if (!v->isArray()) return fail("\"ads\" is not an array");
        for (const auto& ad : *v->array()) {
            if (answer.ads.array()->size() == AnalyticsNVIRAds::kMaxPlaylistAds) {
                vireoLogger(1, "Dropping the ad records past the first " +
                                   std::to_string(AnalyticsNVIRAds::kMaxPlaylistAds));
                break;
            }
            if (AdRecordFits(ad)) {
                answer.ads.push_back(WithoutEngineKeys(ad));
            } else {
                vireoLogger(1, "Dropping an ad record that does not fit");
            }
        }
    }
    if (const auto* v = root->find("basetracker")) {
        if (!v->isString()) return fail("\"basetracker\" is not a string");
        answer.basetracker = *v->string();
    }
    if (const auto* v = root->find("shouldreport")) {
        if (!IsInteger(*v)) return fail("\"shouldreport\" is not an integer");
        answer.shouldreport = v->asInt();
    }
    if (const auto* v = root->find("queries")) {
        if (!v->isArray()) return fail("\"queries\" is not an array");
        answer.queries = *v;
    }
    if (const auto* v = root->find("chsettings")) {
        if (!v->isDictionary()) return fail("\"chsettings\" is not a dictionary");
        answer.chsettings = *v;
    }
    return answer;
}

platform::Value PlaylistAnswer::playlist() const {
    platform::Value out = platform::Value(platform::Dictionary{});
    out.set("valid", valid);
    out.set("ads", ads);
    if (basetracker) out.set("basetracker", *basetracker);
    if (shouldreport) out.set("shouldreport", *shouldreport);
    return out;
}

std::string AnalyticsNVIRAds::requestQuery(const std::string& reason) {
    const auto apst = PropertyHandler::propsObjectForKey("apst");
    const auto apet = PropertyHandler::propsObjectForKey("apet");
    // Stored numbers, so any number at all: each saturates into the query's int.
    const int du = apst.isNumber() && apet.isNumber() ? SaturatingCast<int>(apet.asDouble() - apst.asDouble()) : -1;
    const int st = apst.isNumber() ? SaturatingCast<int>(apst.asDouble()) : 0;
    const int network = returnNetworkType();
    const std::string nt = network == 2 ? "wifi" : network == 1 ? "carrier" : "unknown";
    {
        std::lock_guard guard(ntLock_);
        nt_ = nt;
    }
    const double altitude = PropertyHandler::propsObjectForKey("altitude").asDouble(0);
    const double latitude = PropertyHandler::propsObjectForKey("latitude").asDouble(0);
    const double longitude = PropertyHandler::propsObjectForKey("longitude").asDouble(0);
    const std::string text = platform::StringWithFormat(
        "ver=3_19&di=%s&ak=%s&nt=%s&dt=%s&al=%.2f&lo=%.2f&lt=%.2f&st=%d&du=%d&rf=%d&os=%.2f", di.c_str(),
        appKey.c_str(), nt.c_str(), dt.c_str(), altitude, latitude, longitude, st, du, reason == "request" ? 1 : 0,
        static_cast<double>(dos));
    std::string query = platform::PercentEscape(text, kQueryAllowed);
    {
        std::lock_guard playlists(cpLock_);
        const auto current = PropertyHandler::propsObjectForKey("current_playlist");
        if (const auto* report = current.find("shouldreport"); report && report->isNumber() && report->asInt() == 0)
            if (adMetrics_) adMetrics_->setArray(std::nullopt);
    }
    if (reason == "report" && adMetrics_) {
        const auto displays = adMetrics_->returnDisplayArray();
        if (displays && !displays->empty()) {
            std::string appended;
            for (const auto& d : *displays)
                appended += platform::StringWithFormat("&ci[]=%d&ai[]=%d&at[]=%s&cl[]=%d&sk[]=%d&vi[]=%d&bi[]=%d", d.ci,
                                                       d.ai, d.at.c_str(), d.cl, d.sk, d.vi, d.bi);
            vireoLogger(3, appended);
            query += platform::PercentEscape(appended, kQueryAllowed);
        }
    }
    return query;
}

std::string AnalyticsNVIRAds::requestURL(const std::string& reason) {
    const std::string query = requestQuery(reason);
    return platform::net::ServiceURL("TavioVireoAdServerURL") + "/adserver/iphone.php?" + query +
           "&t=" + AdMetrics::simpleSign(query);
}

void AnalyticsNVIRAds::requestAds() {
    playListInterval_ = platform::Date::now().timeIntervalSinceReferenceDate();
    getAdsAndReport("request");
}

void AnalyticsNVIRAds::getAdsAndReport(const std::string& reason) {
    namespace net = platform::net;
    const std::string address = requestURL(reason);
    vireoLogger(3, "Fetching url:" + address);
    net::URLRequest request(address);
    // Bounded in size and in time (platform clock): an endless or trickled
    // answer ends as no answer, which the caller already takes (the stored
    // playlist keeps serving), and the next request starts afresh.
    request.setMaximumBodyLength(kMaxPlaylistBytes);
    request.setTransferDeadline(kPlaylistDeadline);
    net::URLResponse response;
    platform::Error error;
    auto data = net::URLConnection::sendSynchronousRequest(request, &response, &error, currentTransferCancel());
    if (!data) vireoLogger(2, "No playlist: " + error.description);
    // An error page is no playlist.
    if (data && response.statusCode() / 100 != 2) data.reset();
    handleLoad(reason, data);
}

namespace {
platform::TestGate& AnswerGate() {
    static platform::TestGate* gate = new platform::TestGate;  // passed by workers that may outlive static teardown
    return *gate;
}
}  // namespace

void AnalyticsNVIRAds::setAnswerGateForTesting(std::function<void()> gate) { AnswerGate().set(std::move(gate)); }

void AnalyticsNVIRAds::handleLoad(const std::string& reason, const std::optional<platform::Data>& bytes) {
    // A worker let go by a stop writes nothing into the store it gave back.
    if (isExiting()) return;
    std::string error;
    auto answer = bytes ? PlaylistAnswer::parse(*bytes, &error) : std::nullopt;
    if (!answer && bytes) vireoLogger(2, error);
    AnswerGate().pass();
    if (answer) {
        {
            // Under the lock the stop passes through once it has marked the
            // engine stopping: a stop that came after the check above finds
            // these writes done, or they see it and write nothing.
            std::lock_guard playlists(cpLock_);
            if (isExiting()) return;
            if (answer->queries) mergePendingQueries(*answer->queries);
            if (answer->chsettings) PropertyHandler::setPropsObject(*answer->chsettings, "chsettings");
        }
        if (answer->valid > 0) {
            const platform::Date now = platform::Date::now();
            platform::Value playlist = answer->playlist();
            playlist.set("dload", now);
            bool anyCached = false;
            platform::Array ads = *playlist["ads"].array();
            for (auto& ad : ads) {
                if (answer->basetracker) createTrackers(ad, *answer->basetracker);
                if (const auto* fu = ad.find("fu"); fu && fu->isString() && !isStale(*fu->string())) {
                    ad.set("cached", 1);
                    anyCached = true;
                }
                if (const auto* vt = ad.find("vt")) ad.set("expiresOn", now.addingTimeInterval(vt->asDouble()));
                if (const auto* vf = ad.find("vf")) ad.set("startsFrom", now.addingTimeInterval(vf->asDouble()));
            }
            playlist.set("ads", std::move(ads));
            std::lock_guard playlists(cpLock_);
            if (isExiting()) return;
            const bool haveCurrent = PropertyHandler::propsObjectForKey("current_playlist").isDictionary();
            const bool waitsForFiles = haveCurrent && !anyCached;
            PropertyHandler::setPropsObject(std::move(playlist), waitsForFiles ? "new_playlist" : "current_playlist");
            // A new playlist still waiting for its files is older than this
            // answer: a caching pass would swap it in over this one.
            if (!waitsForFiles) PropertyHandler::removePropsObjectForKey("new_playlist");
        } else if (answer->valid < 0) {
            std::lock_guard playlists(cpLock_);
            if (isExiting()) return;
            PropertyHandler::removePropsObjectForKey("current_playlist");
        }
    }
    setLoaded(true);
    if (reason == "request") {
        detectAndRunState();
    } else {
        runCachingThread();
    }
}

void AnalyticsNVIRAds::detectAndRunState() {
    const double elapsed = platform::Date::now().timeIntervalSinceReferenceDate() - playListInterval_;
    if (returnPreAppTimeOut() >= elapsed && startPreApps_) {
        setPubMessage("Advertisement");
        // Posted, not waited for: the main loop runs the play request.
        std::weak_ptr<View> weak = weak_from_this();
        platform::RunLoop::main().post([weak] {
            auto self = std::static_pointer_cast<AnalyticsNVIRAds>(weak.lock());
            if (!self || self->isExiting()) return;
            self->playRequest("playpreapp", "preapp", &AnalyticsNVIRAdsDelegate::noPreApp);
        });
    }
    runCachingThread();
}

}  // namespace vireo
