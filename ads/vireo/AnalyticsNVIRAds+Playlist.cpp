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
#include "platform/foundation/MainThreadCheck.h"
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

std::uint64_t ReadBigEndian(const std::uint8_t* p, unsigned size) {
    std::uint64_t v = 0;
    for (unsigned i = 0; i < size; ++i) v = (v << 8) | p[i];
    return v;
}

// `text`'s first `bound` bytes at most, backed off continuation bytes
// (10xxxxxx) so that it ends on a whole character.
std::string CutOnCharacter(std::string_view text, std::size_t bound) {
    if (text.size() <= bound) return std::string(text);
    std::size_t cut = bound;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    return std::string(text.substr(0, cut));
}

// The queries with each question kept within its bound.
platform::Value WithBoundedQuestions(platform::Value queries) {
    bool cut = false;
    for (auto& query : *queries.array()) {
        const auto* q = query.isDictionary() ? query.find("q") : nullptr;
        if (!q || !q->isString() || q->string()->size() <= AnalyticsNVIRAds::kMaxQuestionBytes) continue;
        query.set("q", CutOnCharacter(*q->string(), AnalyticsNVIRAds::kMaxQuestionBytes));
        cut = true;
    }
    if (cut)
        vireoLogger(1, "Keeping a query's question to its first " +
                           std::to_string(AnalyticsNVIRAds::kMaxQuestionBytes) + " bytes");
    return queries;
}

}  // namespace

std::optional<std::uint64_t> PlaylistAnswer::binaryExpansion(const platform::Data& bytes) {
    const auto* p = bytes.bytes();
    const std::size_t n = bytes.length();
    if (n < 8 + 32 || std::string_view(reinterpret_cast<const char*>(p), 6) != "bplist") return std::nullopt;
    const std::uint8_t* trailer = p + n - 32;
    const unsigned offsetSize = trailer[6], refSize = trailer[7];
    const std::uint64_t count = ReadBigEndian(trailer + 8, 8), top = ReadBigEndian(trailer + 16, 8),
                        tableOffset = ReadBigEndian(trailer + 24, 8), tableEnd = n - 32;
    if (offsetSize < 1 || offsetSize > 8 || refSize < 1 || refSize > 8 || count == 0 || top >= count ||
        tableOffset < 8 || tableOffset > tableEnd || count > (tableEnd - tableOffset) / offsetSize)
        return std::nullopt;
    struct Object {
        std::uint64_t refsAt = 0, refs = 0, own = 1, total = 0;
        std::uint8_t state = 0;  // 0 new, 1 on the walk, 2 counted
    };
    std::vector<Object> objects(count);
    for (std::uint64_t i = 0; i < count; ++i) {
        const std::uint64_t offset = ReadBigEndian(p + tableOffset + i * offsetSize, offsetSize);
        if (offset < 8 || offset >= tableOffset) return std::nullopt;
        const unsigned kind = p[offset] >> 4;
        std::uint64_t length = p[offset] & 0x0F;
        std::uint64_t at = offset + 1;
        const bool sized = kind == 0x4 || kind == 0x5 || kind == 0x6 || kind == 0x8 || kind == 0xA ||
                           kind == 0xB || kind == 0xC || kind == 0xD;
        if (sized && length == 0x0F) {
            if (at >= tableOffset || (p[at] >> 4) != 0x1) return std::nullopt;
            const unsigned size = 1u << (p[at] & 0x0F);
            if (size > 8 || at + 1 + size > tableOffset) return std::nullopt;
            length = ReadBigEndian(p + at + 1, size);
            at += 1 + size;
        }
        Object& object = objects[i];
        if (kind == 0x4 || kind == 0x5) object.own += std::min<std::uint64_t>(length, tableOffset);
        if (kind == 0x6) object.own += std::min<std::uint64_t>(length, tableOffset) * 2;
        if (kind == 0xA || kind == 0xB || kind == 0xC || kind == 0xD) {
            const std::uint64_t refs = kind == 0xD ? length * 2 : length;
            if (length > tableOffset || refs > (tableOffset - at) / refSize) return std::nullopt;
            object.refsAt = at;
            object.refs = refs;
        }
    }
    // Depth first, without recursion; each object is counted once, with
    // everything under it, and every reference to it adds that count.
    struct Frame {
        std::uint64_t object, next;
    };
    std::vector<Frame> stack{{top, 0}};
    objects[top].state = 1;
    while (!stack.empty()) {
        Frame& frame = stack.back();
        Object& object = objects[frame.object];
        if (frame.next < object.refs) {
            const std::uint64_t child = ReadBigEndian(p + object.refsAt + frame.next * refSize, refSize);
            ++frame.next;
            if (child >= count || objects[child].state == 1) return std::nullopt;  // out of range, or a cycle
            if (objects[child].state == 0) {
                objects[child].state = 1;
                stack.push_back({child, 0});
            }
            continue;
        }
        std::uint64_t total = object.own;
        for (std::uint64_t k = 0; k < object.refs; ++k) {
            total += objects[ReadBigEndian(p + object.refsAt + k * refSize, refSize)].total;
            // Past any budget: no need to count on (and no overflow).
            if (total > (std::uint64_t{1} << 62)) total = std::uint64_t{1} << 62;
        }
        object.total = total;
        object.state = 2;
        stack.pop_back();
    }
    return objects[top].total;
}

std::optional<PlaylistAnswer> PlaylistAnswer::parse(const platform::Data& bytes, std::string* error) {
    auto fail = [&](std::string why) -> std::optional<PlaylistAnswer> {
        if (error) *error = std::move(why);
        return std::nullopt;
    };
    platform::AssertOffMainThread("reading a Vireo playlist answer");
    if (const auto expansion = binaryExpansion(bytes); expansion && *expansion > kMaxExpansion) {
        vireoLogger(1, "Refusing a playlist answer that would come to " + std::to_string(*expansion) +
                           " values and bytes once its shared objects are copied");
        return fail("the answer's shared objects would expand past the budget");
    }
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
        if (AnalyticsNVIRAds::trackerTemplateFits(*v->string())) answer.basetracker = *v->string();
    }
    if (const auto* v = root->find("shouldreport")) {
        if (!IsInteger(*v)) return fail("\"shouldreport\" is not an integer");
        answer.shouldreport = v->asInt();
    }
    if (const auto* v = root->find("queries")) {
        if (!v->isArray()) return fail("\"queries\" is not an array");
        answer.queries = WithBoundedQuestions(*v);
    }
    if (const auto* v = root->find("chsettings")) {
        if (!v->isDictionary()) return fail("\"chsettings\" is not a dictionary");
        answer.chsettings = *v;
    }
    return answer;
}

bool AnalyticsNVIRAds::trackerTemplateFits(std::string_view text) {
    if (text.size() <= kMaxTrackerTemplateBytes) return true;
    vireoLogger(1, "Dropping a tracker template of " + std::to_string(text.size()) + " bytes (at most " +
                       std::to_string(kMaxTrackerTemplateBytes) + "): the ads play untracked");
    return false;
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
    // A worker builds this query while the main loop may stop the engine
    // or start it again: it reads its own run's copy.
    const auto facts = runFacts();
    const std::string text = platform::StringWithFormat(
        "ver=3_19&di=%s&ak=%s&nt=%s&dt=%s&al=%.2f&lo=%.2f&lt=%.2f&st=%d&du=%d&rf=%d&os=%.2f", facts->di.c_str(),
        facts->appKey.c_str(), nt.c_str(), facts->dt.c_str(), altitude, latitude, longitude, st, du,
        reason == "request" ? 1 : 0, static_cast<double>(facts->dos));
    std::string query = platform::PercentEscape(text, kQueryAllowed);
    const std::shared_ptr<AdMetrics>& metrics = facts->metrics;
    {
        std::lock_guard playlists(cpLock_);
        const auto current = PropertyHandler::propsObjectForKey("current_playlist");
        if (const auto* report = current.find("shouldreport"); report && report->isNumber() && report->asInt() == 0)
            if (metrics) metrics->setArray(std::nullopt);
    }
    if (reason == "report" && metrics) {
        const auto displays = metrics->returnDisplayArray();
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
    playListInterval_ = platform::Clock::monotonic();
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
        // Merged without the playlists' lock, which every pick on the main
        // loop takes: only its swap into the store takes the store's lock.
        if (answer->queries) mergePendingQueries(*answer->queries);
        {
            // Under the lock the stop passes through once it has marked the
            // engine stopping: a stop that came after the check above finds
            // these writes done, or they see it and write nothing.
            std::lock_guard playlists(cpLock_);
            if (isExiting()) return;
            if (answer->chsettings) PropertyHandler::setPropsObject(*answer->chsettings, "chsettings");
        }
        if (answer->valid > 0) {
            const platform::Date now = platform::Date::now();
            // The tracker template is kept once, in the playlist, with the
            // macros all ads share replaced now; each ad's trackers are made
            // from it when the ad is picked, so no record holds a copy.
            if (answer->basetracker) answer->basetracker = sharedTrackerBase(*answer->basetracker);
            // The device's facts may lengthen it a little: the bound holds
            // for what is stored, which every pick reads.
            if (answer->basetracker && !trackerTemplateFits(*answer->basetracker)) answer->basetracker.reset();
            platform::Value playlist = answer->playlist();
            playlist.set("dload", now);
            bool anyCached = false;
            platform::Array ads = std::move(*playlist["ads"].array());
            for (auto& ad : ads) {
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
    const double elapsed = platform::Clock::monotonic() - playListInterval_;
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
