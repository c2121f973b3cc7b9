/*
 * Uploads tracked events to the tracking server as one multipart POST and applies the server's
 * answer. A request is built together with a record of the rows it carries (built_), which send or
 * sendSynchronously moves to inFlight_, so that applyAnswer can turn the ids the server names back
 * into store rows. available_ is the gate: a sending call clears it, and the end of that upload
 * sets it again unless the server ordered a shutdown. Queued events are read, claimed and
 * compressed on the store's writer and sent from the caller, and each way out gives the claim
 * back.
 */
#include "tracking/MMBroadcaster.h"

#include <mutex>

#include <chrono>

#include <condition_variable>

#include <zlib.h>

#include <algorithm>
#include <any>
#include <cmath>
#include <cstdlib>
#include <thread>

#include "platform/foundation/Clock.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/LogText.h"
#include "platform/foundation/MainThreadCheck.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/SaturatingCast.h"
#include "platform/foundation/Thread.h"
#include "platform/foundation/Text.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/net/ServiceURL.h"
#include "platform/net/URLConnection.h"
#include "platform/net/URLResponse.h"
#include "platform/ui/Device.h"
#include "tracking/ECActionResponse.h"
#include "tracking/LuminaAnalyticsManager.h"
#include "tracking/TNSBinaryProtocol.h"

namespace tracking {

namespace {

LuminaAnalyticsManager& Logger() { return LuminaAnalyticsManager::sharedInstance(); }

std::unique_ptr<MMBroadcaster>& SharedBroadcaster() {
    static std::unique_ptr<MMBroadcaster> shared;
    return shared;
}

// Empty until RegisterAdCacheDatabase fills it. applyAnswer tests the handler before calling it,
// so ad instructions that arrive with none registered are dropped.
MMAdInstructionsHandler& AdCacheSlot() {
    static MMAdInstructionsHandler handler;
    return handler;
}

// The token of last resort, behind the environment and the user defaults in broadcastClientToken.
// resetShared puts the default back here but leaves a saved token in the defaults alone.
std::string& ClientTokenSlot() {
    static std::string token = kMMDefaultClientToken;
    return token;
}

constexpr const char* kClientTokenKey = "MMBroadcastClientToken";
constexpr const char* kTerminate = "UIApplicationWillTerminateNotification";
constexpr const char* kLaunch = "UIApplicationDidFinishLaunchingNotification";
constexpr const char* kForeground = "UIApplicationWillEnterForegroundNotification";

std::string Separator() { return platform::StringWithFormat("--%s\r\n", kMMBroadcastBoundary); }

// One form field; nothing for an absent or empty value.
void AppendPart(platform::Data& body, const char* name, const std::optional<std::string>& value) {
    // Leaving the part out altogether means the server sees a missing field, not an empty one.
    // Each part written ends with its own line break, so parts can simply be appended one after
    // another and AppendClosing can follow directly.
    if (!value || value->empty()) return;
    body.append(Separator());
    body.append(platform::StringWithFormat("Content-Disposition: form-data; name=\"%s\"\r\n\r\n", name));
    body.append(*value);
    body.append("\r\n");
}

void AppendClosing(platform::Data& body) {
    body.append(platform::StringWithFormat("--%s--\r\n", kMMBroadcastBoundary));
}

platform::net::URLRequest PostRequest(platform::Data body) {
    // The address is worked out when the request is built, so an address saved from an earlier
    // answer takes effect with the next request.
    platform::net::URLRequest request(MMBroadcaster::broadcastURL());
    request.setHTTPMethod("POST");
    request.addValue(platform::StringWithFormat("multipart/form-data; boundary=%s", kMMBroadcastBoundary),
                     "Content-Type");
    request.setHTTPBody(std::move(body));
    // The answer is a short record: one that never ends is cut at the limit.
    request.setMaximumBodyLength(MMBroadcaster::kMaxAnswerBytes);
    return request;
}

std::optional<platform::Data> Compress(const platform::Data& serialized) {
    // compressBound gives the worst-case size for this input, so one call to compress is enough.
    // `length` goes in as the room available and comes back as the bytes really written, which is
    // why the buffer is cut to it at the end.
    uLongf length = compressBound(static_cast<uLong>(serialized.length()));
    std::vector<std::uint8_t> out(length);
    const int result = compress(out.data(), &length, serialized.bytes(), static_cast<uLong>(serialized.length()));
    if (result == Z_MEM_ERROR) {
        Logger().logInternal("Can't serialize event data. Error is NOT ENOUGH MEMORY.");
    } else if (result == Z_BUF_ERROR) {
        Logger().logInternal("Can't serialize event data. Error is NOT ENOUGH ROOM IN OUTPUT BUFFER.");
    } else if (result != Z_OK) {
        Logger().logInternal("Can't serialize event data. Unknown error.");
    }
    if (result != Z_OK) return std::nullopt;
    out.resize(length);
    return platform::Data(std::move(out));
}

// Joins a configured base, or the fallback when none is set, with a path that starts with a slash.
// Trailing slashes of the base go first: a base ending in "//" loses both, so the result has
// exactly one slash before the path.
std::string Endpoint(const char* key, const char* fallbackHost, const char* path) {
    std::string base = platform::net::ServiceURL(key);
    if (base.empty()) base = fallbackHost;
    while (!base.empty() && base.back() == '/') base.pop_back();
    return base + path;
}

// An ad event goes to one list and any other event to the second. Callers leave run events out
// beforehand, since this function would put them among the others.
void AddRecord(const LuminaTrackedEvent& event, std::vector<LuminaAdEvent>& adEvents, std::vector<Event>& others) {
    if (event.isAdEvent()) adEvents.push_back(event.adEventRecord());
    else others.push_back(event.eventRecord());
}

// How much of a server's text a log line of the main loop shows.
constexpr std::size_t kLoggedHTMLBytes = 512;
constexpr std::size_t kLoggedIDBytes = 64;

// Accepts just what fits an unsigned 32-bit id. Ten digits at most keep strtoull far from
// overflow, and the last test cuts the rest: "4294967295" passes, "4294967296" does not. Signs and
// spaces fail the digit test, which strtoull alone would have let through.
bool IsShortUnsignedDecimal(const std::string& text) {
    if (text.empty() || text.size() > 10) return false;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
    }
    return std::strtoull(text.c_str(), nullptr, 10) <= 0xFFFFFFFFull;
}

// One run of an upload read from the store: where its rows lie and what its
// record's head and lists need, gathered in a first reading of the queue.
struct RunGroup {
    // Its run id, versions, flags and counts are all RunHead needs, so the unread dictionaries are
    // not missed. Its run id also selects the group's rows in the second reading.
    LuminaTrackedEvent first;  // read light: no dictionaries
    std::uint32_t lastRunDuration = 0;
    std::optional<platform::Date> lastTimestamp;
    std::size_t size = 0;
    bool terminated = false;
    std::int32_t firstRow = 0;
    std::int32_t lastRow = 0;
    // The two counts become the list headers, which stand in front of the records. They leave run
    // events out, whereas `size` counts those too.
    std::uint32_t adEvents = 0;
    std::uint32_t otherEvents = 0;
    // Rows of the run's start events. They are not sent as records of their own, so the server
    // cannot name them; acknowledgedRows marks them along with their run.
    std::vector<std::int32_t> startRows;
};

// Cuts events arriving in row order into runs as runDataForEvents does:
// consecutive events of one run id, and for events carried over from the
// first-generation store (run id 0) the launch, termination and return to
// the foreground as boundaries.
class RunGrouper {
public:
    explicit RunGrouper(bool below4) : below4_(below4) {}
    // The index of the run the event joined, or -1 when it joined none.
    int add(const LuminaTrackedEvent& event) {
        // A change of run id ends the open run, and a run id that comes back later starts a new
        // one: ids 7, 7, 9, 7 give the indexes 0, 0, 1, 2. `open_` keeps the very first event from
        // being compared with the initial runID_ of 0.
        if (open_ && event.runID != runID_) close();
        open_ = true;
        runID_ = event.runID;
        if (event.runID != 0) return append(event);
        const std::string type = event.eventType.value_or("");
        // A launch or a return to the foreground only marks the boundary: it joins no run, and its
        // row is not recorded in any group. A termination, by contrast, belongs to the run it
        // ends, so it is appended first and the run closed after it.
        if (type == kLaunch || (!below4_ && type == kForeground)) {
            close();
            return -1;
        }
        const int index = append(event);
        if (type == kTerminate) close();
        return index;
    }
    std::vector<RunGroup> finish() {
        close();
        return std::move(groups_);
    }

private:
    int append(const LuminaTrackedEvent& event) {
        if (!current_) {
            current_.emplace();
            current_->first = event;
            current_->firstRow = event.dbID;
        }
        RunGroup& g = *current_;
        // Overwritten with each event, so after the last one these fields describe the end of the
        // run. RunHead takes the duration from them.
        g.lastRow = event.dbID;
        g.lastRunDuration = event.runDuration;
        g.lastTimestamp = event.timestamp;
        ++g.size;
        if (event.eventType == kTerminate) g.terminated = true;
        if (event.isRunEvent()) g.startRows.push_back(event.dbID);
        else if (event.isAdEvent()) ++g.adEvents;
        else ++g.otherEvents;
        // The open run is not in `groups_` yet, so the current size is the index it will have once
        // close() pushes it. With two runs closed, events of the third answer 2.
        return static_cast<int>(groups_.size());
    }
    void close() {
        if (current_) groups_.push_back(std::move(*current_));
        current_.reset();
    }

    bool below4_;
    bool open_ = false;
    std::uint32_t runID_ = 0;
    std::optional<RunGroup> current_;
    std::vector<RunGroup> groups_;
};

// A record's bytes without its closing stop byte, so that fields can follow.
template <class Record>
platform::Data OpenRecord(const Record& record) {
    // An encoded struct ends with a single stop byte. Without it the next bytes written are read
    // as further fields of the same struct, so whoever uses this must later write a stop, either
    // with stop() or through a complete record that brings its own.
    platform::Data bytes = Encode(record);
    return platform::Data(bytes.bytes(), bytes.length() - 1);
}

// A run record without its lists, from the run's first event and what its last
// one and the whole run say.
Run RunHead(const LuminaTrackedEvent& first, std::uint32_t lastRunDuration,
            const std::optional<platform::Date>& lastTimestamp, std::size_t size, bool terminated) {
    Run run;
    run.setId(platform::StringWithFormat("%u", first.runID));
    run.setAppVersion(first.appVersion);
    run.setSystemVersion(first.systemVersion);
    run.setRev(LuminaAnalyticsManager::deviceHardware());
    // The gap between the saved last event of the previous run and this run's first event, in
    // whole seconds. It stays unset when no date is saved or the first event has no timestamp.
    const platform::Value lastRun = platform::UserDefaults::standard().objectForKey("MMLastRunLastEventTime");
    if (lastRun.isDate() && first.timestamp) {
        run.setInterval(platform::SaturatingCast<std::int64_t>(first.timestamp->timeIntervalSince(*lastRun.date())));
    }
    if (first.timestamp) run.setStart(ISO8601StringFromDate(*first.timestamp));
    run.setFirst(first.isFirstEver);
    run.setFirstHr(first.isFirstForHour);
    run.setFirstDay(first.isFirstForDay);
    run.setFirstMon(first.isFirstForMonth);
    // The record's counts and duration are 16 bits: larger ones clamp.
    run.setCountHr(platform::SaturatingCast<std::int16_t>(first.countForHour));
    run.setCountDay(platform::SaturatingCast<std::int16_t>(first.countForDay));
    run.setCountMon(platform::SaturatingCast<std::int16_t>(first.countForMonth));
    // The last event's own run duration wins. When it is 0 and the run has at least two events,
    // the span between first and last timestamp stands in: 12:00:00 to 12:01:30 gives 90. A result
    // of 0 or less leaves the field unset, and 40000 is stored as 32767.
    std::int64_t duration = lastRunDuration;
    if (duration == 0 && size >= 2 && first.timestamp && lastTimestamp) {
        // Time stamps an ad's page moved may be any distance apart.
        duration = platform::SaturatingCast<std::int64_t>(lastTimestamp->timeIntervalSince(*first.timestamp));
    }
    if (duration > 0) run.setDur(platform::SaturatingCast<std::int16_t>(duration));
    // True whenever no termination event is among the run's events, which also covers a run that
    // is still going on when its events are uploaded.
    run.setAbEnd(!terminated);
    return run;
}

}  // namespace

// The serialized record, compressed as it is written (zlib format, default
// level), so that only the compressed bytes are held.
class MMBroadcaster::Payload {
public:
    Payload() {
        // After a failed init there is no stream to end, so `initialized_` keeps the destructor
        // off it. `ok_` turns the later writes into no-ops, and finish() then answers nothing, so
        // callers need not check each write.
        const int result = deflateInit(&stream_, Z_DEFAULT_COMPRESSION);
        if (result != Z_OK) {
            initialized_ = false;
            fail(result);
        }
    }
    // zlib holds its working memory through the stream until deflateEnd, also when a reading is
    // given up halfway and finish() is never called. Copying is forbidden because two owners would
    // end the same stream.
    ~Payload() {
        if (initialized_) deflateEnd(&stream_);
    }
    Payload(const Payload&) = delete;
    Payload& operator=(const Payload&) = delete;

    void write(const platform::Data& bytes) { deflateSome(bytes.bytes(), bytes.length(), Z_NO_FLUSH); }
    template <class Record>
    void record(const Record& r) {
        write(Encode(r));
    }
    void fieldHeader(apache::thrift::protocol::TType type, std::int16_t id) {
        // The name is left empty because Thrift's binary protocol writes just the type and the id
        // of a field.
        header([&](TNSBinaryProtocol& p) { p.writeFieldBegin("", type, id); });
    }
    void listHeader(apache::thrift::protocol::TType type, std::uint32_t count) {
        // The count goes out ahead of the elements and is compressed at once, so it cannot be
        // corrected afterwards. Exactly that many records must follow, which is why
        // readQueuedEvents counts in a first reading.
        header([&](TNSBinaryProtocol& p) { p.writeListBegin(type, count); });
    }
    void stop() {
        const std::uint8_t zero = 0;
        deflateSome(&zero, 1, Z_NO_FLUSH);
    }
    // The compressed bytes, or nothing after a failure (logged).
    std::optional<platform::Data> finish() {
        // Z_FINISH makes zlib write out everything it still holds and the closing checksum. No
        // write may come after this, and the output is moved away, so it can be called once.
        deflateSome(nullptr, 0, Z_FINISH);
        if (!ok_) return std::nullopt;
        return platform::Data(std::move(out_));
    }
    std::size_t serializedLength() const { return serialized_; }

private:
    template <class F>
    void header(F&& f) {
        // A protocol writes to a transport, not to this stream, so each header is encoded into a
        // small buffer of its own and then compressed like any other bytes.
        auto data = std::make_shared<platform::Data>();
        TNSBinaryProtocol protocol(std::make_shared<TNSDataTransport>(data));
        f(protocol);
        write(*data);
    }
    void deflateSome(const std::uint8_t* bytes, std::size_t length, int flush) {
        if (!ok_) return;
        // Counts the bytes before compression. The figure is used for the log line that compares
        // serialized and compressed length.
        serialized_ += length;
        stream_.next_in = const_cast<Bytef*>(bytes);
        stream_.avail_in = static_cast<uInt>(length);
        while (true) {
            std::uint8_t chunk[16384];
            stream_.next_out = chunk;
            stream_.avail_out = sizeof chunk;
            // Only Z_STREAM_ERROR counts as a failure here. Z_BUF_ERROR merely says that no
            // progress was possible, as with an empty write, and the end test below then leaves
            // the loop.
            const int result = deflate(&stream_, flush);
            if (result == Z_STREAM_ERROR) {
                fail(result);
                return;
            }
            out_.insert(out_.end(), chunk, chunk + (sizeof chunk - stream_.avail_out));
            // A chunk filled to the brim may mean that more output is waiting, so without Z_FINISH
            // the loop ends once the input is used up and the chunk has room left. With Z_FINISH,
            // zlib itself reports the end with Z_STREAM_END.
            if (flush == Z_FINISH ? result == Z_STREAM_END : stream_.avail_in == 0 && stream_.avail_out != 0) return;
        }
    }
    void fail(int result) {
        // The first failure is the one logged. Later ones follow from it and would repeat the
        // line.
        if (!ok_) return;
        ok_ = false;
        if (result == Z_MEM_ERROR) Logger().logInternal("Can't serialize event data. Error is NOT ENOUGH MEMORY.");
        else Logger().logInternal("Can't serialize event data. Unknown error.");
    }

    z_stream stream_{};
    bool ok_ = true;
    bool initialized_ = true;
    std::size_t serialized_ = 0;
    std::vector<std::uint8_t> out_;
};

void RegisterAdCacheDatabase(MMAdInstructionsHandler handler) { AdCacheSlot() = std::move(handler); }
const MMAdInstructionsHandler& AdCacheDatabase() { return AdCacheSlot(); }

// The connection's callbacks, handed back to the broadcaster that made it.
class MMBroadcaster::Delegate : public platform::net::URLConnectionDelegate,
                                public std::enable_shared_from_this<MMBroadcaster::Delegate> {
public:
    // A plain pointer, so the broadcaster has to detach its delegate before it goes or replaces
    // it. Each callback starts by testing for the detached state.
    explicit Delegate(MMBroadcaster* owner) : owner_(owner) {}
    void detach() { owner_ = nullptr; }
    // The connection's worker collects the answer and reads it there: the
    // main loop never grows a buffer of the server's size (each growth a
    // copy of all received so far) nor frees the ids it listed.
    bool collectsBody() const override { return true; }
    // Runs off the main thread, hence it captures nothing of the broadcaster. The result travels
    // as std::any holding a shared_ptr to an Answer, and didFinishLoading must ask for exactly
    // that type.
    BodyReader collectedBodyReader() const override {
        return [](const platform::Data& body) -> std::any { return readAnswer(body); };
    }
    void didFinishLoading(platform::net::URLConnection& connection) override;
    void didFailWithError(platform::net::URLConnection&, const platform::Error& error) override {
        if (!owner_) return;
        // The timer is stopped first, or it would later run uploadTimedOut against a connection
        // that has nothing to do with it. None of the rows was acknowledged, so the whole claim
        // goes back to later uploads.
        if (owner_->deadline_) owner_->deadline_->invalidate();
        owner_->releaseClaim(owner_->inFlight_);
        owner_->connection_.reset();
        Logger().logInternal("server connection failed! Error - %s %s", error.localizedDescription().c_str(),
                              error.userInfo["NSErrorFailingURLStringKey"].asString().c_str());
        Logger().logDebug("could not send events to server");
        owner_->available_ = true;
    }

private:
    MMBroadcaster* owner_;
};

// Created at the first call. A reference obtained here becomes invalid when resetShared replaces
// the object, so it should not be kept.
MMBroadcaster& MMBroadcaster::sharedInstance() {
    auto& shared = SharedBroadcaster();
    if (!shared) shared.reset(new MMBroadcaster());
    return *shared;
}

void MMBroadcaster::resetShared() {
    auto& shared = SharedBroadcaster();
    if (shared) {
        // The delegate and the timer both hold a plain pointer to the old broadcaster, so they are
        // cut off before it is destroyed. Detaching comes before the cancel, so that a callback
        // set off by it finds no owner.
        if (shared->delegate_) shared->delegate_->detach();
        if (shared->connection_) shared->connection_->cancel();
        if (shared->deadline_) shared->deadline_->invalidate();
    }
    shared.reset(new MMBroadcaster());
    ClientTokenSlot() = kMMDefaultClientToken;
}

std::string MMBroadcaster::productionURL() {
    return Endpoint("TavioLuminaTrackingServerURL", "http://track.lumina.tavio.invalid", "/event");
}
std::string MMBroadcaster::testURL() {
    return Endpoint("TavioLuminaTrackingTestURL", "http://track-test.lumina.tavio.invalid", "/event");
}
// Shares its configured base and fallback host with testURL. The path alone tells staging from
// test.
std::string MMBroadcaster::stagingURL() {
    return Endpoint("TavioLuminaTrackingTestURL", "http://track-test.lumina.tavio.invalid", "/24event");
}

// The first setting that decides wins. A staging key set to false falls through to the next test,
// but an existing test-server key decides either way: set to false it answers production, and the
// address saved from the server's last answer (MMTrackingServerURLKey) is not looked at.
std::string MMBroadcaster::broadcastURL() {
    using M = LuminaAnalyticsManager;
    if (auto url = M::stringForKey(LuminaTrackingServerURLKey)) return *url;
    if (M::keyExists(LuminaUseStagingServersKey) && M::boolForKey(LuminaUseStagingServersKey)) return stagingURL();
    if (M::keyExists(LuminaUseTestServersKey)) return M::boolForKey(LuminaUseTestServersKey) ? testURL() : productionURL();
    if (auto url = M::stringForKey(MMTrackingServerURLKey)) return *url;
    if (M::keyExists(MMUseTestServersKey)) return M::boolForKey(MMUseTestServersKey) ? testURL() : productionURL();
    return productionURL();
}

std::string MMBroadcaster::broadcastClientToken() {
    // The environment comes first, even when the variable is set to an empty string. In that case
    // AppendPart leaves the token field out of the request. A token set later through
    // setBroadcastClientToken does not override it either.
    if (const char* env = std::getenv(kClientTokenKey)) return env;
    const platform::Value stored = platform::UserDefaults::standard().objectForKey(kClientTokenKey);
    if (stored.isString()) return *stored.string();
    return ClientTokenSlot();
}

void MMBroadcaster::setBroadcastClientToken(std::string token) {
    // Copied here before the move into the defaults below, so the token is usable at once and also
    // after a restart.
    ClientTokenSlot() = token;
    auto& defaults = platform::UserDefaults::standard();
    defaults.setString(kClientTokenKey, std::move(token));
    defaults.synchronize();
}

std::string MMBroadcaster::versionPart(bool binary) const {
    // The debug letter takes precedence, so with debugging on the version text no longer tells the
    // binary form from the Base64 one.
    const char* letter = Logger().broadcastDebugEnabled() ? "D" : (binary ? "Z" : "M");
    return LuminaAnalyticsManager::versionString() + letter;
}

void MMBroadcaster::SentEvents::add(const LuminaTrackedEvent& event, std::int32_t run, std::uint32_t sentID) {
    if (event.dbID < 0) return;  // not from the store: nothing to mark
    entries.push_back({sentID, event.dbID, run});
}

MMBroadcaster::Acknowledgements MMBroadcaster::readAcknowledgements(const std::vector<std::string>& ids) {
    platform::AssertOffMainLoop("reading the acknowledgements of the tracking server's answer");
    Acknowledgements read;
    read.ids.reserve(ids.size());
    for (const auto& id : ids) {
        // The check comes first because strtoul answers 0 for text that is no number and would
        // quietly turn it into an id. Unreadable ids are counted and the first is kept, clipped,
        // for the log line acknowledgedRows writes.
        if (IsShortUnsignedDecimal(id)) {
            read.ids.push_back(static_cast<std::uint32_t>(std::strtoul(id.c_str(), nullptr, 10)));
        } else if (read.unreadable++ == 0) {
            read.firstUnreadable = platform::ClipForLog(id, kLoggedIDBytes);
        }
    }
    // Sorted and without duplicates, as the single walk in acknowledgedRows requires. An id the
    // server lists twice would otherwise be handled twice.
    std::sort(read.ids.begin(), read.ids.end());
    read.ids.erase(std::unique(read.ids.begin(), read.ids.end()), read.ids.end());
    return read;
}

std::vector<std::int32_t> MMBroadcaster::acknowledgedRows(const Acknowledgements& acknowledged) {
    // A reference on purpose: the walk sets `acknowledged` on the runs of the upload in flight,
    // and the loop over the runs below reads it.
    SentEvents& sent = inFlight_;
    std::vector<std::int32_t> rows;
    // Both lists are sorted: one walk over the two, whatever the server sent.
    std::size_t ignored = acknowledged.unreadable;
    std::string firstIgnored = acknowledged.firstUnreadable;
    auto entry = sent.entries.begin();
    for (const std::uint32_t id : acknowledged.ids) {
        while (entry != sent.entries.end() && entry->sentID < id) ++entry;
        bool carried = false;
        // Walks on with a second iterator because several sent rows may share an id, and all of
        // them are acknowledged by it. Sent ids 5, 7, 7, 9 with the answer 7, 12 give the two rows
        // sent as 7, while 12 counts as ignored.
        for (auto it = entry; it != sent.entries.end() && it->sentID == id; ++it) {
            carried = true;
            rows.push_back(it->row);
            // Partial ad uploads and the first-generation form record -1 here, since their events
            // are not tied to a run.
            if (it->run >= 0) sent.runs[static_cast<std::size_t>(it->run)].acknowledged = true;
        }
        if (!carried && ignored++ == 0) firstIgnored = std::to_string(id);
    }
    if (ignored > 0) {
        Logger().logInternal("ignoring the acknowledgement of %zu event(s) this upload did not carry, the first '%s'",
                              ignored, firstIgnored.c_str());
    }
    // A run's start goes with its run: acknowledged with one of its events,
    // or taken with the upload when its run record carried nothing else.
    for (const auto& run : sent.runs) {
        if (run.acknowledged || !run.carriesEvents) rows.insert(rows.end(), run.startRows.begin(), run.startRows.end());
    }
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    return rows;
}

void MMBroadcaster::releaseClaim(SentEvents& sent) {
    if (sent.claim && sent.store) {
        // On the store's writer, after the acknowledged rows are marked
        // (handed over before it): no other upload takes them in between.
        // A store closing or gone takes nothing: the claim lapses.
        const std::int64_t claim = *sent.claim;
        sent.store.performOnWriter([claim](LuminaTrackedEventDatabase& db) { db.releaseClaim(claim); });
    }
    // Cleared whether or not the store took the job, so calling this again for the same upload
    // does nothing. That lets the sending code release as a precaution.
    sent.claim.reset();
}

void MMBroadcaster::uploadTimedOut() {
    endUpload(platform::StringWithFormat("the upload did not end within %.0f seconds", kUploadSeconds));
}

void MMBroadcaster::endUpload(const std::string& why) {
    // Without a connection there is nothing to end. An upload still being read from the store is
    // given up in takeOverUploadUnderWay instead.
    if (!connection_) return;
    if (delegate_) delegate_->detach();
    // Cancelled from the connection's own report: kept until that report returns.
    auto connection = std::move(connection_);
    connection->cancel();
    platform::RunLoop::main().post([connection] {});
    if (deadline_) deadline_->invalidate();
    Logger().logInternal("server connection failed! Error - %s %s", why.c_str(), broadcastURL().c_str());
    Logger().logDebug("could not send events to server");
    releaseClaim(inFlight_);
    available_ = true;
}

// Expects available_ to be false already and built_ to describe the very request passed in. Each
// path that ends without a connection under way sets available_ again, or no further upload could
// start.
void MMBroadcaster::send(std::optional<platform::net::URLRequest> request) {
    releaseClaim(inFlight_);  // an earlier upload's, should it still be held
    inFlight_ = std::move(built_);
    built_ = SentEvents{};
    // acknowledgedRows walks these entries side by side with the sorted ids of the answer, so they
    // must be in the order of their sent ids.
    std::sort(inFlight_.entries.begin(), inFlight_.entries.end());
    if (!request) {
        releaseClaim(inFlight_);
        available_ = true;
        return;
    }
    // The previous connection's delegate may still be called. Detached, it can no longer end or
    // answer the upload that starts here.
    if (delegate_) delegate_->detach();
    delegate_ = std::make_shared<Delegate>(this);
    connection_ = platform::net::URLConnection::connectionWithRequest(*request, delegate_);
    if (!connection_) {
        Logger().logInternal("can't create a connection for %s.", broadcastURL().c_str());
        Logger().logDebug("server connection could not be established.");
        releaseClaim(inFlight_);
        available_ = true;
        return;
    }
    // The whole exchange is bounded: an answer trickled in a byte at a time
    // never lets the connection's own time-out (for silence) pass.
    if (deadline_) deadline_->invalidate();
    deadline_ = platform::Timer::scheduled(kUploadSeconds, false, [this](platform::Timer&) { uploadTimedOut(); });
}

void MMBroadcaster::sendEvents(const std::vector<LuminaTrackedEvent>& events) {
    // While an upload is under way the call does nothing at all and reports nothing. Queued events
    // stay in the store for a later call.
    if (!available_) return;
    available_ = false;
    send(URLRequestForEvents(events));
}

void MMBroadcaster::sendPartialAdEvents(const std::vector<LuminaTrackedEvent>& adEvents,
                                        const std::vector<LuminaTrackedEvent>& regularEvents) {
    if (!available_) return;
    available_ = false;
    send(URLRequestForPartialAdEvents(adEvents, regularEvents));
}

void MMBroadcaster::sendQueuedEvents(LuminaTrackedEventDatabase& db,
                                     const LuminaTrackedEventDatabase::QueueFilter& filter) {
    if (!available_) return;
    available_ = false;
    sendFromTheStore(db, filter, false);
}

void MMBroadcaster::sendQueuedPartialAdEvents(LuminaTrackedEventDatabase& db) {
    if (!available_) return;
    available_ = false;
    sendFromTheStore(db, {}, true);
}

// Frees the broadcaster for a synchronous upload. It answers false when available_ is down
// although there is neither a connection nor a reading to end, as after the server's shutdown
// order, and the synchronous upload is then refused.
bool MMBroadcaster::takeOverUploadUnderWay() {
    if (available_) return true;
    if (connection_) {
        endUpload("a synchronous upload takes over");
    } else if (auto reading = std::exchange(reading_, nullptr)) {
        // The lock settles who gives the rows back. Either the claim is already noted here and is
        // released below, or the writer finds `abandoned` set when it next takes the lock and
        // releases the claim itself.
        std::lock_guard lock(reading->mutex);
        reading->abandoned = true;
        // Read already: its rows go back now, on the store's writer, before
        // the synchronous upload's reading there. Still being read: the
        // reading gives them back itself, before the writer takes the next job.
        if (reading->claim && reading->store) {
            const std::int64_t claim = *reading->claim;
            reading->store.performOnWriter([claim](LuminaTrackedEventDatabase& db) { db.releaseClaim(claim); });
        }
        reading->claim.reset();
        Logger().logInternal("an upload being prepared was given up: a synchronous upload takes over");
        available_ = true;
    }
    return available_;
}

bool MMBroadcaster::sendEventsSynchronously(const std::vector<LuminaTrackedEvent>& events) {
    if (!takeOverUploadUnderWay()) return false;
    available_ = false;
    return sendSynchronously(URLRequestForEvents(events));
}

bool MMBroadcaster::sendQueuedEventsSynchronously(LuminaTrackedEventDatabase& db,
                                                  const LuminaTrackedEventDatabase::QueueFilter& filter,
                                                  double seconds) {
    if (!takeOverUploadUnderWay()) return false;
    available_ = false;
    // Off the main thread the caller may wait for the store, so the queue is read directly,
    // without the handover below.
    if (!platform::Thread::isMainThread()) {
        return sendSynchronously(URLRequestForQueuedEvents(db, filter), seconds);
    }
    // The main thread (at termination) waits for this upload, but it runs
    // no statement of the store: the rows are read and claimed on the
    // store's writer, after what was handed over before, and the wait for
    // them is bounded as the store's own waits are. A reading that comes
    // too late gives its rows back itself.
    struct Handover {
        std::mutex mutex;
        std::condition_variable done;
        std::optional<QueuedReading> reading;
        bool abandoned = false;
    };
    auto handover = std::make_shared<Handover>();
    // A plain pointer is enough: the job runs on this store's own writer, which the store's
    // destructor joins before the store is gone.
    LuminaTrackedEventDatabase* store = &db;
    // The template is filled here, on the calling thread, because the capture is evaluated before
    // the job is handed over. The writer then works on a copy of the request's head.
    const bool handed = db.performOnWriter([handover, store, filter, t = templateForQueued(false)] {
        QueuedReading reading = readQueuedEvents(*store, filter, t);
        std::lock_guard lock(handover->mutex);
        if (handover->abandoned) {
            if (reading.claim) store->releaseClaim(*reading.claim);
            return;
        }
        handover->reading = std::move(reading);
        handover->done.notify_all();
    });
    std::optional<QueuedReading> reading;
    if (handed) {
        std::unique_lock lock(handover->mutex);
        // The predicate covers a reading that finished before the wait began, as well as spurious
        // wake-ups. This wait comes on top of `seconds`, which bounds the network exchange alone.
        handover->done.wait_for(lock, std::chrono::duration<double>(LuminaTrackedEventDatabase::kFlushSeconds),
                                [&] { return handover->reading.has_value(); });
        // Decided under the same lock the job takes to deliver. So the reading either arrives here
        // or is abandoned and releases its claim; it cannot fall between the two.
        if (handover->reading) reading = std::move(handover->reading);
        else handover->abandoned = true;
    }
    if (!reading) {
        Logger().logInternal("-sendEventsSynchronously: the event store could not be read in time");
        return sendSynchronously(std::nullopt, seconds);
    }
    return sendSynchronously(requestForReading(db, std::move(*reading)), seconds);
}

// Answers true when the server replied at all, whatever it said: an HTML page or a record that
// confirms nothing still counts. Like send, it expects available_ to be down and built_ to match
// the request.
bool MMBroadcaster::sendSynchronously(const std::optional<platform::net::URLRequest>& request, double seconds) {
    releaseClaim(inFlight_);
    inFlight_ = std::move(built_);
    built_ = SentEvents{};
    std::sort(inFlight_.entries.begin(), inFlight_.entries.end());
    if (!request) {
        releaseClaim(inFlight_);
        available_ = true;
        return false;
    }
    platform::net::URLResponse response;
    platform::Error error;
    std::optional<platform::Data> reply;
    // The load runs on a thread of its own, never on the caller's (the main
    // thread at termination); the caller waits for it, bounded: past the
    // deadline the load is cancelled.
    platform::net::SynchronousCancel cancel;
    platform::Condition done;
    bool finished = false;
    const double deadline = platform::Clock::monotonic() + seconds;
    std::shared_ptr<Answer> read;
    // The thread works on this function's locals by reference, so no way out may skip the join
    // below.
    std::thread load([&] {
        auto answer = platform::net::URLConnection::sendSynchronousRequest(*request, &response, &error, &cancel);
        // Read here too: the caller is the main thread at termination.
        auto readHere = answer ? readAnswer(std::move(*answer)) : nullptr;
        // Everything the caller reads is set under the lock together with `finished`. The loop
        // around waitUntil tests that flag again, so a wake-up without a result does no harm.
        done.lock();
        // Its content was moved into readAnswer. From here on the mere presence of `reply` says
        // that an answer came.
        reply = std::move(answer);
        read = std::move(readHere);
        finished = true;
        done.signal();
        done.unlock();
    });
    done.lock();
    while (!finished && platform::Clock::monotonic() < deadline) done.waitUntil(deadline);
    const bool late = !finished;
    done.unlock();
    // Cancelling makes the load return early, which keeps the join short. An answer that got
    // through just before the cancel is still used, since the code below looks at `reply` and not
    // at `late`.
    if (late) cancel.cancel();
    load.join();
    if (!reply) {
        releaseClaim(inFlight_);
        Logger().logInternal("-sendEventsSynchronously: failed with error: '%s'", error.localizedDescription().c_str());
        Logger().logDebug("Could not send events to server.");
        available_ = true;
        return false;
    }
    applyAnswer(*read);
    return true;
}

std::optional<platform::net::URLRequest> MMBroadcaster::URLRequestForEvents(
    const std::vector<LuminaTrackedEvent>& events) {
    const std::string type = LuminaAnalyticsManager::stringForKey(MMBroadcastTypeKey).value_or("v2m");
    std::optional<platform::net::URLRequest> request;
    releaseClaim(built_);  // a request built and never sent gives its rows back
    built_ = SentEvents{};
    if (type == "v2z" || type == "v2m") {
        // What each record stands for, cut into runs as the record is.
        RunGrouper grouper(Logger().systemVersionFloat() < 4.0f);
        // The entries are gathered first and added after the grouping is finished. The pointers
        // refer to the caller's vector, which outlives this function. Run events are not listed,
        // because their rows travel as the start rows of their run.
        std::vector<std::pair<const LuminaTrackedEvent*, int>> joined;
        for (const auto& event : events) {
            const int run = grouper.add(event);
            if (run >= 0 && !event.isRunEvent()) joined.emplace_back(&event, run);
        }
        for (const auto& group : grouper.finish()) {
            built_.runs.push_back({group.startRows, group.adEvents + group.otherEvents > 0, false});
        }
        for (const auto& [event, run] : joined) built_.add(*event, run, event->eventID);
        // The record is cut into runs by runDataForEvents, while the runs noted in built_ come
        // from RunGrouper. The two must follow the same rules, or an acknowledged event would mark
        // the start rows of the wrong run.
        request = secondGenerationRequest(type == "v2z", false, Encode(broadcastDataForEvents(events)));
    } else {
        // The first-generation form names each event by its row id.
        for (const auto& event : events) built_.add(event, -1, static_cast<std::uint32_t>(event.dbID));
        request = firstGenerationRequest(events);
    }
    if (request) Logger().logInternal("contacting tracking server at: %s", request->url().absoluteString().c_str());
    return request;
}

std::optional<platform::net::URLRequest> MMBroadcaster::URLRequestForPartialAdEvents(
    const std::vector<LuminaTrackedEvent>& adEvents, const std::vector<LuminaTrackedEvent>& regularEvents) {
    const std::string type = LuminaAnalyticsManager::stringForKey(MMBroadcastTypeKey).value_or("v2m");
    releaseClaim(built_);  // a request built and never sent gives its rows back
    built_ = SentEvents{};
    if (type != "v2z" && type != "v2m") return std::nullopt;
    // The same selection as in partialBroadcastDataForEvents: run events go out in neither list,
    // and ad events among the regular ones are skipped. A change to one has to be made in the
    // other, so that the entries match what is sent.
    for (const auto& event : adEvents) {
        if (!event.isRunEvent()) built_.add(event, -1, event.eventID);
    }
    for (const auto& event : regularEvents) {
        if (!event.isRunEvent() && !event.isAdEvent()) built_.add(event, -1, event.eventID);
    }
    auto request =
        secondGenerationRequest(type == "v2z", true, Encode(partialBroadcastDataForEvents(adEvents, regularEvents)));
    if (request) Logger().logInternal("contacting tracking server at: %s", request->url().absoluteString().c_str());
    return request;
}

// Collects on the calling thread what the request takes from the settings and the tracker, before
// the reading moves to the writer's thread. The events are passed as empty lists, because
// readQueuedEvents streams the real ones behind this head.
MMBroadcaster::QueuedTemplate MMBroadcaster::templateForQueued(bool partial) const {
    QueuedTemplate t;
    t.type = LuminaAnalyticsManager::stringForKey(MMBroadcastTypeKey).value_or("v2m");
    t.partial = partial;
    t.oldSystem = Logger().systemVersionFloat() < 4.0f;
    if (partial) {
        t.partialHead = partialBroadcastDataForEvents({}, {});
    } else {
        t.head = broadcastDataForEvents({});
    }
    return t;
}

MMBroadcaster::QueuedReading MMBroadcaster::readQueuedEvents(LuminaTrackedEventDatabase& db,
                                                             const LuminaTrackedEventDatabase::QueueFilter& unclaimed,
                                                             const QueuedTemplate& t) {
    namespace tp = apache::thrift::protocol;
    QueuedReading reading;
    reading.binary = t.type == "v2z";
    reading.partial = t.partial;
    const bool secondGeneration = t.type == "v2z" || t.type == "v2m";
    // Returns before anything is claimed: the first-generation form has no partial upload, and a
    // reading without a claim becomes no request.
    if (t.partial && !secondGeneration) return reading;
    // The rows this upload sends are its own until it ends.
    reading.claim = db.claimQueuedEvents(t.partial ? LuminaTrackedEventDatabase::QueueFilter{} : unclaimed);
    if (!reading.claim) return reading;
    LuminaTrackedEventDatabase::QueueFilter filter = t.partial ? LuminaTrackedEventDatabase::QueueFilter{} : unclaimed;
    // From here on the reading is limited to the claimed rows. Events stored after the claim are
    // not seen, so the passes over the queue can agree on their counts.
    filter.claim = *reading.claim;
    SentEvents& sent = reading.sent;
    if (!secondGeneration) {
        // The first-generation form is text of every event; it is built in memory.
        reading.events = db.queuedEvents(filter);
        return reading;
    }
    Payload payload;
    // The compressed stream already announces counts that turned out wrong, so it is thrown away.
    // The claim stays in the reading, and `compressed` stays empty, which makes requestForReading
    // build no request and give the rows back.
    auto changed = [&] {
        Logger().logInternal("the event queue changed while the upload was read; nothing is sent");
        sent = SentEvents{};
        return std::move(reading);
    };
    if (t.partial) {
        std::uint32_t ads = 0;
        std::uint32_t others = 0;
        // A first pass for the counts alone, read light. The list headers need them before the
        // first record can be written.
        if (!db.forEachQueuedEvent(filter, true, [&](LuminaTrackedEvent&& event) {
                if (event.isRunEvent()) return;
                ++(event.isAdEvent() ? ads : others);
            })) {
            return reading;
        }
        MMClientRequest head = t.partialHead;
        // The lists must be absent from the head, even as empty ones, because they are written by
        // hand after it. Otherwise each list field would appear twice in the record.
        head.unsetLuminaAdEvents();
        head.unsetEvents();
        payload.write(OpenRecord(head));
        auto list = [&](bool adEvents, std::uint32_t count, std::int16_t field) {
            payload.fieldHeader(tp::T_LIST, field);
            payload.listHeader(tp::T_STRUCT, count);
            LuminaTrackedEventDatabase::QueueFilter rows = filter;
            rows.adEvents = adEvents;
            std::uint32_t written = 0;
            const bool read = db.forEachQueuedEvent(rows, false, [&](LuminaTrackedEvent&& event) {
                // Never writes more records than the header announced. Fewer make the comparison
                // after the loop fail: with 3 announced and 2 read, the list answers false and the
                // upload is given up.
                if (event.isRunEvent() || written == count) return;
                if (adEvents) payload.record(event.adEventRecord());
                else payload.record(event.eventRecord());
                sent.add(event, -1, event.eventID);
                ++written;
            });
            return read && written == count;
        };
        // Both lists are written even when empty, just as partialBroadcastDataForEvents sets them
        // without a condition. The stop byte after them closes the request record that OpenRecord
        // left open.
        if (!list(true, ads, 14) || !list(false, others, 15)) return changed();
        payload.stop();
    } else {
        // First reading: the runs, their heads and how many records each list holds.
        RunGrouper grouper(t.oldSystem);
        if (!db.forEachQueuedEvent(filter, true, [&](LuminaTrackedEvent&& event) { grouper.add(event); })) {
            return reading;
        }
        const std::vector<RunGroup> groups = grouper.finish();

        // Second reading: each run's records, written and compressed as they come.
        BroadcastData head = t.head;
        // The outer record is written in three pieces: the open head, the list of runs, and this
        // tail with `rev` and the closing stop byte. `rev` is removed from the head so that it is
        // not sent twice.
        BroadcastData tail;
        tail.setRev(head.rev());
        head.unsetRuns();
        head.unsetRev();
        payload.write(OpenRecord(head));
        payload.fieldHeader(tp::T_LIST, 9);
        payload.listHeader(tp::T_STRUCT, static_cast<std::uint32_t>(groups.size()));
        for (std::size_t i = 0; i < groups.size(); ++i) {
            const RunGroup& group = groups[i];
            sent.runs.push_back({group.startRows, group.adEvents + group.otherEvents > 0, false});
            Run run = RunHead(group.first, group.lastRunDuration, group.lastTimestamp, group.size, group.terminated);
            // Each run is split like the outer record: an open head, its lists, then system
            // version and `rev` in a tail that brings the stop byte. Without that tail the next
            // run would be read as part of this one.
            Run runTail;
            runTail.setSystemVersion(run.systemVersion());
            runTail.setRev(run.rev());
            run.unsetSystemVersion();
            run.unsetRev();
            payload.write(OpenRecord(run));
            LuminaTrackedEventDatabase::QueueFilter rows = filter;
            rows.runID = group.first.runID;
            // The run id alone would not do, since the same id can lie in separate groups. Events
            // with run id 0 are the plain case: rows 1 to 4 and 6 to 9 may be two runs with a
            // launch in row 5 between them.
            rows.rows = std::make_pair(group.firstRow, group.lastRow);
            auto list = [&](bool ads, std::uint32_t count, std::int16_t field) {
                // A list without records is left out entirely, as in runObjectForEvents, which
                // sets the non-empty ones alone.
                if (count == 0) return true;
                payload.fieldHeader(tp::T_LIST, field);
                payload.listHeader(tp::T_STRUCT, count);
                rows.adEvents = ads;
                std::uint32_t written = 0;
                const bool read = db.forEachQueuedEvent(rows, false, [&](LuminaTrackedEvent&& event) {
                    if (event.isRunEvent() || written == count) return;
                    if (ads) payload.record(event.adEventRecord());
                    else payload.record(event.eventRecord());
                    // The index of the group is also the position in `sent.runs`, because one
                    // entry is pushed there per group at the top of this loop.
                    sent.add(event, static_cast<std::int32_t>(i), event.eventID);
                    ++written;
                });
                return read && written == count;
            };
            if (!list(true, group.adEvents, 14) || !list(false, group.otherEvents, 15)) return changed();
            payload.record(runTail);
        }
        payload.record(tail);
    }
    reading.compressed = payload.finish();
    reading.serializedLength = payload.serializedLength();
    return reading;
}

std::optional<platform::net::URLRequest> MMBroadcaster::requestForReading(LuminaTrackedEventDatabase& db,
                                                                          QueuedReading reading) {
    releaseClaim(built_);  // a request built and never sent gives its rows back
    built_ = SentEvents{};
    // No claim means that nothing was reserved for this upload, so there is nothing to send and
    // nothing to give back.
    if (!reading.claim) return std::nullopt;
    std::optional<platform::net::URLRequest> request;
    if (reading.events) {
        // For the first-generation form the events were read whole. The call fills built_ itself,
        // so `reading.sent` is not used on this path.
        request = URLRequestForEvents(*reading.events);
    } else {
        built_ = std::move(reading.sent);
        if (reading.compressed) {
            request = secondGenerationBody(reading.binary, reading.partial, *reading.compressed,
                                           reading.serializedLength);
            Logger().logInternal("contacting tracking server at: %s", request->url().absoluteString().c_str());
        }
    }
    // Set last on purpose: URLRequestForEvents releases and replaces built_, so a claim stored
    // earlier would be given back before the upload even started. Without a request the claim is
    // returned right away.
    built_.store = db.handle();
    built_.claim = *reading.claim;
    if (!request) releaseClaim(built_);
    return request;
}

std::optional<platform::net::URLRequest> MMBroadcaster::URLRequestForQueuedEvents(
    LuminaTrackedEventDatabase& db, const LuminaTrackedEventDatabase::QueueFilter& unclaimed) {
    return requestForReading(db, readQueuedEvents(db, unclaimed, templateForQueued(false)));
}

std::optional<platform::net::URLRequest> MMBroadcaster::URLRequestForQueuedPartialAdEvents(
    LuminaTrackedEventDatabase& db) {
    return requestForReading(db, readQueuedEvents(db, {}, templateForQueued(true)));
}

void MMBroadcaster::sendFromTheStore(LuminaTrackedEventDatabase& db,
                                     const LuminaTrackedEventDatabase::QueueFilter& filter, bool partial) {
    // Read, claimed and compressed on the store's writer (after every event
    // handed over before), sent from the main thread: an upload of thousands
    // of queued events costs the main loop no reading.
    std::weak_ptr<const void> self = lifetime_;
    std::weak_ptr<const void> store = db.lifetime();
    auto pending = std::make_shared<PendingReading>();
    pending->store = db.handle();
    // Noted before the job is handed over, so that takeOverUploadUnderWay can find and abandon a
    // reading that has not begun yet.
    reading_ = pending;
    const bool handed = db.performOnWriter([this, self, store, &db, filter, pending, t = templateForQueued(partial)] {
        {
            std::lock_guard lock(pending->mutex);
            if (pending->abandoned) return;  // taken over before it began: nothing claimed
        }
        auto reading = std::make_shared<QueuedReading>(readQueuedEvents(db, filter, t));
        {
            std::lock_guard lock(pending->mutex);
            if (pending->abandoned) {
                if (reading->claim) db.releaseClaim(*reading->claim);
                return;
            }
            // Published under the lock together with the test above. From now on a takeover sees
            // the claim and releases it, and the task posted below finds `abandoned` set and
            // leaves it alone.
            pending->claim = reading->claim;
        }
        platform::RunLoop::main().post([this, self, store, &db, reading, pending] {
            {
                std::lock_guard lock(pending->mutex);
                if (pending->abandoned) return;  // taken over: its claim was given back
            }
            // The store is tested before the broadcaster because `db` is a reference that must not
            // be used once the store is gone. The handle kept in `pending` can still be called
            // then.
            if (!store.lock()) {
                // The store went first: its claim, offered back, is refused
                // aloud and lapses (kClaimSeconds).
                if (const auto claim = reading->claim) {
                    pending->store.performOnWriter([claim](LuminaTrackedEventDatabase& db) { db.releaseClaim(*claim); });
                }
                if (self.lock()) {
                    reading_.reset();
                    available_ = true;
                }
                return;
            }
            if (!self.lock()) {
                // The broadcaster was replaced: the rows go back to later
                // uploads, on the store's writer (the main loop runs no statement).
                if (const auto claim = reading->claim) {
                    pending->store.performOnWriter([claim](LuminaTrackedEventDatabase& db) { db.releaseClaim(*claim); });
                }
                return;
            }
            // Cleared before send, as the upload is now represented by its connection. A takeover
            // from here on ends the connection, not the reading.
            reading_.reset();
            send(requestForReading(db, std::move(*reading)));
        });
    });
    // The store is closing and the job will never run, so nothing else would reopen the gate.
    if (!handed) {
        reading_.reset();
        available_ = true;
    }
}

std::optional<platform::net::URLRequest> MMBroadcaster::secondGenerationRequest(bool binary, bool partial,
                                                                                const platform::Data& serialized) {
    const auto compressed = Compress(serialized);
    if (!compressed) return std::nullopt;
    return secondGenerationBody(binary, partial, *compressed, serialized.length());
}

std::optional<platform::net::URLRequest> MMBroadcaster::secondGenerationRequest(bool binary, bool partial,
                                                                                Payload& payload) {
    const auto compressed = payload.finish();
    if (!compressed) return std::nullopt;
    return secondGenerationBody(binary, partial, *compressed, payload.serializedLength());
}

platform::net::URLRequest MMBroadcaster::secondGenerationBody(bool binary, bool partial,
                                                              const platform::Data& compressedData,
                                                              std::size_t serializedLength) {
    auto& tracker = Logger();
    const platform::Data* compressed = &compressedData;
    platform::Data body;
    // Fields whose value is absent or empty are left out by AppendPart, so the set of parts varies
    // with what the tracker knows.
    AppendPart(body, "v", versionPart(binary));
    AppendPart(body, "b", std::to_string(LuminaAnalyticsManager::buildNumber()));
    AppendPart(body, "tok", broadcastClientToken());
    if (partial) AppendPart(body, "pae", std::string("true"));
    AppendPart(body, "sys", LuminaAnalyticsManager::deviceSystemName());
    AppendPart(body, "sysv", tracker.systemVersion());
    AppendPart(body, "dev", tracker.md5DeviceID());
    AppendPart(body, "model", LuminaAnalyticsManager::deviceModel());
    AppendPart(body, "app", tracker.appID());
    AppendPart(body, "appv", tracker.appVersion());
    AppendPart(body, "appTok", tracker.appToken());
    AppendPart(body, "devTok", tracker.deviceToken());
    if (binary) {
        tracker.logInternal("run data - serializedLength = %d, compressedLength = %d",
                            static_cast<int>(serializedLength), static_cast<int>(compressed->length()));
        body.append(Separator());
        body.append("Content-Disposition: form-data; name=\"data\"\r\n\r\n");
        body.append("Content-Type: application/octet-stream\r\n\r\n");
        body.append(*compressed);
        // The part ends with the separator line inside the closing format, as
        // the server has always read it.
        body.append(platform::StringWithFormat("\r\n--%s--\r\n", Separator().c_str()));
    } else {
        // The text form carries the same compressed bytes as Base64, at the cost of a third more
        // length: 300 bytes become 400 characters.
        const std::string text = platform::Base64Encode(*compressed);
        tracker.logInternal("run data - serializedLength = %d, compressedLength = %d, mime64CompressedData = %d",
                            static_cast<int>(serializedLength), static_cast<int>(compressed->length()),
                            static_cast<int>(text.size()));
        AppendPart(body, "data", text);
    }
    AppendClosing(body);
    return PostRequest(std::move(body));
}

platform::net::URLRequest MMBroadcaster::firstGenerationRequest(const std::vector<LuminaTrackedEvent>& events) {
    auto& tracker = Logger();
    platform::Array eventsArray;
    // Each event goes out as a dictionary, and the whole array is then written as old-style
    // property-list text in a single field. Unlike in the later form, run events are included as
    // well.
    for (const auto& event : events) eventsArray.push_back(event.dictionaryRepresentation());
    platform::Data body;
    AppendPart(body, "vers", std::string("1.0"));
    AppendPart(body, "clientToken", broadcastClientToken());
    AppendPart(body, "appID", tracker.appID());
    AppendPart(body, "appVersion", tracker.appVersion());
    AppendPart(body, "deviceID", tracker.md5DeviceID());
    AppendPart(body, "deviceModel", LuminaAnalyticsManager::deviceModel());
    AppendPart(body, "deviceSystemName", LuminaAnalyticsManager::deviceSystemName());
    AppendPart(body, "deviceSystemVersion", tracker.systemVersion());
    AppendPart(body, "runCount", std::to_string(tracker.runCount()));
    AppendPart(body, "eventsData", platform::PropertyList::writeOldStyle(platform::Value(std::move(eventsArray))));
    AppendClosing(body);
    tracker.logInternal("tracking server post: %s", body.toString().c_str());
    tracker.logDebug("uploading events:");
    for (const auto& event : events) tracker.logDebug("%s", event.loggingDescription().c_str());
    return PostRequest(std::move(body));
}

BroadcastData MMBroadcaster::broadcastDataForEvents(const std::vector<LuminaTrackedEvent>& events) const {
    auto& tracker = Logger();
    BroadcastData data;
    data.setTime(ISO8601StringFromDate(platform::Date::now()));
    data.setLocTrOn(tracker.locationTrackingEnabled());
    data.setLocSrvOn(tracker.locationServicesEnabled());
    // Without a known location the five position fields stay unset, so the server can tell an
    // unknown place from one at latitude and longitude 0.
    if (const auto where = tracker.currentLocation()) {
        data.setLat(where->latitude);
        data.setLon(where->longitude);
        data.setAlt(where->altitude);
        data.setHorizontalAccuracy(where->horizontalAccuracy);
        data.setVerticalAccuracy(where->verticalAccuracy);
    }
    data.setRev(LuminaAnalyticsManager::deviceHardware());
    data.setRuns(runDataForEvents(events));
    return data;
}

MMClientRequest MMBroadcaster::partialBroadcastDataForEvents(const std::vector<LuminaTrackedEvent>& adEvents,
                                                             const std::vector<LuminaTrackedEvent>& regularEvents) const {
    auto& tracker = Logger();
    MMClientRequest request;
    request.setTok(std::string("pae=true"));
    request.setB(std::to_string(LuminaAnalyticsManager::buildNumber()));
    request.setV(versionPart(LuminaAnalyticsManager::stringForKey(MMBroadcastTypeKey).value_or("v2m") == "v2z"));
    request.setDev(tracker.md5DeviceID());
    request.setSysv(tracker.systemVersion());
    request.setModel(LuminaAnalyticsManager::deviceModel());
    request.setAppv(tracker.appVersion());
    request.setApp(tracker.appID());
    request.setSys(LuminaAnalyticsManager::deviceSystemName());
    request.setRequestTime(ISO8601StringFromDate(platform::Date::now()));
    std::vector<LuminaAdEvent> ads;
    for (const auto& event : adEvents) {
        if (!event.isRunEvent()) ads.push_back(event.adEventRecord());
    }
    std::vector<Event> others;
    for (const auto& event : regularEvents) {
        if (!event.isRunEvent() && !event.isAdEvent()) others.push_back(event.eventRecord());
    }
    request.setLuminaAdEvents(std::move(ads));
    request.setEvents(std::move(others));
    return request;
}

std::vector<Run> MMBroadcaster::runDataForEvents(const std::vector<LuminaTrackedEvent>& events) const {
    std::vector<Run> runs;
    std::vector<LuminaTrackedEvent> group;
    // Events carried over from the first-generation store have no run id: the
    // launch, termination and return-to-foreground events mark their runs.
    auto closeCarriedOver = [&] {
        const bool below4 = Logger().systemVersionFloat() < 4.0f;
        std::vector<LuminaTrackedEvent> current;
        auto close = [&] {
            if (!current.empty()) runs.push_back(runObjectForEvents(current));
            current.clear();
        };
        // Event A, launch, B, termination, C gives three runs: A alone, B with the termination,
        // and C. The launch itself appears in none of them. RunGrouper cuts the same way and has
        // to be kept in step.
        for (const auto& event : group) {
            const std::string type = event.eventType.value_or("");
            if (type == kLaunch) {
                close();
                continue;
            }
            if (!below4 && type == kForeground) {
                close();
                continue;
            }
            current.push_back(event);
            if (type == kTerminate) close();
        }
        close();
    };
    // The group is closed when the run id changes and once more after the last event. The test for
    // an empty group makes that final call harmless for an empty list.
    auto closeGroup = [&] {
        if (group.empty()) return;
        if (group.front().runID == 0) closeCarriedOver();
        else runs.push_back(runObjectForEvents(group));
        group.clear();
    };
    for (const auto& event : events) {
        if (!group.empty() && group.front().runID != event.runID) closeGroup();
        group.push_back(event);
    }
    closeGroup();
    return runs;
}

Run MMBroadcaster::runObjectForEvents(const std::vector<LuminaTrackedEvent>& events) const {
    if (events.empty()) return Run();
    bool terminated = false;
    std::vector<LuminaAdEvent> ads;
    std::vector<Event> others;
    for (const auto& event : events) {
        if (event.eventType == kTerminate) terminated = true;
        if (event.isRunEvent()) continue;
        AddRecord(event, ads, others);
    }
    // The head is taken from all events of the run, start and termination included, although run
    // events were kept out of the two lists above.
    Run run = RunHead(events.front(), events.back().runDuration, events.back().timestamp, events.size(), terminated);
    if (!others.empty()) run.setEvents(std::move(others));
    if (!ads.empty()) run.setLuminaAdEvents(std::move(ads));
    return run;
}

struct MMBroadcaster::Answer {
    enum class Kind { Good, HTML, Record } kind = Kind::Record;
    std::string html;           // the start of an HTML answer's text, for the log
    std::size_t htmlBytes = 0;  // the whole HTML answer's length
    ECActionResponse response;
    Acknowledgements acknowledged;  // the ids the record names
};

std::shared_ptr<MMBroadcaster::Answer> MMBroadcaster::readAnswer(platform::Data data) {
    platform::AssertOffMainThread("reading the tracking server's answer");
    auto answer = std::make_shared<Answer>();
    static constexpr std::string_view kGood = "You're good";
    const std::string_view bytes(reinterpret_cast<const char*>(data.bytes()), data.length());
    // The whole body has to match, not just its beginning. applyAnswer then marks nothing, so the
    // rows of such an upload go out again later.
    if (bytes == kGood) {
        answer->kind = Answer::Kind::Good;
    } else if (!bytes.empty() && bytes[0] == '<') {
        answer->kind = Answer::Kind::HTML;
        answer->htmlBytes = bytes.size();
        // Only its start is logged: the rest is never converted or copied.
        // ISO Latin-1: every byte is one character.
        const std::string_view logged = bytes.substr(0, kLoggedHTMLBytes);
        // A Latin-1 byte from 0x80 up takes two bytes in UTF-8, so twice the length is enough.
        // 0xE9 becomes 0xC3 0xA9: its top two bits go into the first byte, the lower six into the
        // second.
        answer->html.reserve(2 * logged.size());
        for (const char byte : logged) {
            const auto c = static_cast<unsigned char>(byte);
            if (c < 0x80) {
                answer->html += static_cast<char>(c);
            } else {
                answer->html += static_cast<char>(0xC0 | (c >> 6));
                answer->html += static_cast<char>(0x80 | (c & 0x3F));
            }
        }
    } else {
        answer->response = Decode<ECActionResponse>(std::move(data));
        // Both lists are joined, because acknowledged events are looked up by id alone. Whether
        // the server named one as an ad event makes no difference to marking its row.
        std::vector<std::string> ids;
        if (answer->response.receivedEvents()) ids = *answer->response.receivedEvents();
        if (answer->response.receivedAdEvents()) {
            ids.insert(ids.end(), answer->response.receivedAdEvents()->begin(),
                       answer->response.receivedAdEvents()->end());
        }
        answer->acknowledged = readAcknowledgements(ids);
        // The lists are let go here: the main loop only applies what they said.
        answer->response.unsetReceivedEvents();
        answer->response.unsetReceivedAdEvents();
    }
    return answer;
}

void MMBroadcaster::Delegate::didFinishLoading(platform::net::URLConnection& connection) {
    if (!owner_) return;
    // Taken out before the connection is let go below, as the body belongs to it. The delegate may
    // be called after a detach, hence the test for the owner first.
    std::any read = connection.takeReadBody();
    if (owner_->deadline_) owner_->deadline_->invalidate();
    owner_->connection_.reset();
    // The pointer form of any_cast gives null instead of throwing when no body was read. The empty
    // Answer used then has no broadcast address, so applyAnswer logs it and marks nothing.
    const auto* answer = std::any_cast<std::shared_ptr<Answer>>(&read);
    // A body not read (a redirect refused) is no answer of the server's.
    owner_->applyAnswer(answer && *answer ? **answer : Answer{});
}

void MMBroadcaster::applyAnswer(const Answer& answer) {
    auto& tracker = Logger();
    // Whatever the answer, the upload's rows are free again afterwards: those
    // the server acknowledged are marked, the others go out with a later upload.
    struct Release {
        MMBroadcaster* self;
        SentEvents sent;
        ~Release() { self->releaseClaim(sent); }
    } release{this, {}};
    release.sent.store = inFlight_.store;
    release.sent.claim = inFlight_.claim;
    // The claim now belongs to `release`. Left here as well, it would be given back twice, once
    // there and once by the next send.
    inFlight_.claim.reset();
    available_ = true;
    if (answer.kind == Answer::Kind::Good) return;
    if (answer.kind == Answer::Kind::HTML) {
        if (answer.htmlBytes > kLoggedHTMLBytes) {
            tracker.logDebugOrInternal(
                "received an unexpected HTML response from the tracking server: %s... [%zu bytes in all]",
                answer.html.c_str(), answer.htmlBytes);
        } else {
            tracker.logDebugOrInternal("received an unexpected HTML response from the tracking server: %s",
                                       answer.html.c_str());
        }
        return;
    }
    const ECActionResponse& response = answer.response;
    // The address doubles as the proof of a real answer. Without it the rest of the record is not
    // applied, so no row is marked and the events stay queued.
    if (!response.broadcastURL() || response.broadcastURL()->empty()) {
        tracker.logDebugOrInternal("did not receive an ECActionResponse object from the server");
        return;
    }
    // Handled before the acknowledgements: an upload answered with a shutdown marks no rows. A
    // value of false is passed on too, and the answer is then applied as usual.
    if (response.shutdownIsSet()) {
        tracker.setShutdown(response.shutdown());
        if (response.shutdown()) {
            available_ = false;  // nothing more goes out in this process
            return;
        }
    }
    tracker.markRowsAsBroadcast(acknowledgedRows(answer.acknowledged));
    // Cleared after acknowledgedRows has read it. The claim is unaffected, since `release` holds
    // it together with the store's handle.
    inFlight_ = SentEvents{};
    {
        // Saved as every main-loop task saves: the save queue's worker
        // writes the file, saves in the order they were asked.
        auto& defaults = platform::UserDefaults::standard();
        defaults.setString(MMTrackingServerURLKey, *response.broadcastURL());
        defaults.synchronize();
    }
    if (response.clientToken() && !response.clientToken()->empty()) setBroadcastClientToken(*response.clientToken());
    if (response.appTok() && !response.appTok()->empty()) tracker.setAppToken(response.appTok());
    if (response.devTok() && !response.devTok()->empty()) tracker.setDeviceToken(response.devTok());
    if (response.debugMessage() && !response.debugMessage()->empty()) {
        // The server's text is clipped before it is formatted: the main loop
        // never copies more of it than the line shows.
        tracker.logDebugOrInternal("tracking server response: %s",
                                   platform::ClipForLog(*response.debugMessage()).c_str());
    }
    if (response.userMessage()) {
        if (!response.userMessage()->empty()) {
            tracker.logDebugOrInternal("latest version available: %s",
                                       platform::ClipForLog(*response.userMessage()).c_str());
        }
        // Called for an empty message as well, whereas an absent one leaves the recorded message
        // untouched. The log line above is limited to messages with text.
        tracker.recordVersionMessage(response.userMessage(), response.userMessageURL());
    }
    if (response.adInstructions() && AdCacheDatabase()) AdCacheDatabase()(*response.adInstructions());
    tracker.recordBroadcastSuccess();
    tracker.logDebugOrInternal("successfully sent events to server");
}

}  // namespace tracking
