/*
 * Builds the query addresses for login, next item, ad and song link requests, and turns each
 * answer into changes on the held station and into events. An answer passes through two stages: a
 * reader collects it into a plain list of elements without touching the station, and the apply
 * step replays that list in document order on the main thread. Login joins in through events: the
 * service listens to its own login events and asks again for the station it holds once a listener
 * is known. The mutex covers the listener id and the login's progress; the station and the
 * logged-in flag belong to the main thread. Play-history reports bypass all this and block the
 * calling thread.
 */
#include "radio/CInteractiveRadioService.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <iterator>
#include <optional>
#include <vector>

#include "platform/foundation/Log.h"
#include "platform/foundation/Random.h"
#include "platform/foundation/Text.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/net/ServiceURL.h"
#include "platform/net/URLConnection.h"
#include "radio/AnswerReader.h"
#include "radio/CEventMgr.h"
#include "radio/CSong.h"
#include "radio/CStation.h"
#include "radio/CUtil.h"
#include "radio/RadioEvents.h"
#include "radio/SharedInstance.h"
#include "radio/StationPlayerAppDelegate.h"

namespace radio {

namespace {


// The event names for one request type. Both are null when the type has no such pair, so they are
// tested before an event is fired.
struct RequestEvents {
    const char* complete;
    const char* failed;
};

// Low and high rate variants of a request share one pair of events, so listeners need not know
// which rate was asked for. The song hash type falls into the default: its success is announced
// from ItemEnded and it has no parse failure event.
RequestEvents EventsOf(unsigned type) {
    using S = CInteractiveRadioService;
    switch (type) {
        case S::kTypeUserAuth: return {kUserAuthCompleteEvent, kUserAuthFailedEvent};
        case S::kTypeNextItemLow:
        case S::kTypeNextItemHigh: return {kInteractiveStationInfoCompleteEvent, kInteractiveStationInfoFailedEvent};
        case S::kTypeNextMixLow:
        case S::kTypeNextMixHigh: return {kMixStationInfoCompleteEvent, kMixStationInfoFailedEvent};
        case S::kTypeAd: return {kGetAdCompleteEvent, kGetAdFailedEvent};
        default: return {nullptr, nullptr};
    }
}

// Wi-Fi, or the listener asked for high quality.
bool HighBitRate() {
    return CUtil::HasWifiConnection() || platform::UserDefaults::standard().boolForKey("high_quality");
}

// Only a song that played is reported.
bool Playable(const CInteractiveRadioService::PlayHistoryReport& report) {
    // Zero seconds means that nothing was heard, and both report methods then return false without
    // contacting the service.
    if (report.secondsPlayed != 0) return true;
    platform::Log("interactiveSongPlaytime == 0; no play history sent.");
    return false;
}

// A value that goes into a query string.
std::string Q(const std::string& text) { return platform::PercentEscape(text); }

}  // namespace

std::shared_ptr<CInteractiveRadioService> CInteractiveRadioService::Instance() {
    return SharedInstance<CInteractiveRadioService>::get();
}

void CInteractiveRadioService::ResetInstance() { SharedInstance<CInteractiveRadioService>::reset(); }

// The login outcome reaches this object as a notification like any other listener's, so whatever
// fires these two events also drives the waiting request. The time zone offset is taken once here
// and keeps its value for the life of the object.
CInteractiveRadioService::CInteractiveRadioService() : gmtOffset_(LocalGMTOffsetMinutes()) {
    CEventMgr::Register(this, [this](const platform::Notification&) { OnUserAuth(); }, kUserAuthCompleteEvent);
    CEventMgr::Register(
        this, [this](const platform::Notification& n) { OnUserAuthFailed(n); }, kUserAuthFailedEvent);
}

// The registered handlers hold a bare pointer to this object, so they have to be gone before it
// is.
CInteractiveRadioService::~CInteractiveRadioService() { CEventMgr::Unregister(this); }

unsigned CInteractiveRadioService::LocalGMTOffsetMinutes() {
    // localtime_r is not required to read the time zone setting itself, so it is loaded first.
    tzset();
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    // tm_gmtoff is in seconds, negative west of Greenwich. Five hours west is -18000, which gives
    // 300; five and a half hours east is 19800, which gives 330. The sign is dropped, so equal
    // distances east and west give the same number.
    return static_cast<unsigned>(std::labs(local.tm_gmtoff) / 60);
}

std::string CInteractiveRadioService::listenerID() const {
    // Returns a copy made under the lock, because a report thread may read the id while
    // ApplyAnswer replaces it.
    std::lock_guard lock(mutex_);
    return listenerID_;
}

std::string CInteractiveRadioService::RelayAddress(const char* path) const {
    return platform::net::ServiceURL("TavioRelayServiceURL") + path;
}

// --- requests ---

void CInteractiveRadioService::GetUserAuth() {
    {
        std::lock_guard lock(mutex_);
        // Set before the fetch starts, so that an item request arriving in the meantime waits for
        // this login instead of starting a second one. Either login handler clears it.
        loginInFlight_ = true;
    }
    Fetch fetch;
    fetch.type = kTypeUserAuth;
    fetch.address = RelayAddress(kLoginPath);
    fetch.failureEvent = kUserAuthFailedEvent;
    fetch.returnCookie = true;
    fetch.requireOK = true;
    StartFetch("_FetchUserAuth", std::move(fetch), false);
}

void CInteractiveRadioService::OnUserAuth() {
    {
        std::lock_guard lock(mutex_);
        loginInFlight_ = false;
        // The waiting request is about to be sent anew and will report its own failure, so the
        // stored event must not be fired by a later login failure.
        waitingFailureEvent_.clear();
    }
    // DocumentEnded has set loggedIn_ before firing the event that leads here, so this call goes
    // on to the relay and does not log in again. The station is the one held now, which may be
    // newer than the one that began the login.
    if (station_) GetNextInteractiveSong(station_, "tavio");
}

// The request that waited for the login fails with it (on the thread of the
// login's failure): the screen learns that the station cannot play now, and
// the login is tried again only when the next item is asked for.
void CInteractiveRadioService::OnUserAuthFailed(const platform::Notification& n) {
    std::string waiting;
    {
        std::lock_guard lock(mutex_);
        loginInFlight_ = false;
        // The swap takes the event name and empties the member in one step, so one failure is
        // reported once. Firing happens after the lock is released, because a handler that asks
        // for the next item would need the same mutex, which cannot be locked twice by one thread.
        waiting.swap(waitingFailureEvent_);
    }
    if (waiting.empty()) return;
    if (const auto error = CEventMgr::ErrorFromNotification(n)) {
        CEventMgr::FireErrorEvent(this, waiting, *error);
    } else {
        CEventMgr::FireEvent(this, waiting);
    }
}

void CInteractiveRadioService::GetNextInteractiveSong(std::shared_ptr<CStation> station,
                                                      const std::string& distribution) {
    // Stored before the login check, because OnUserAuth reads the station from here. A null
    // station still starts a login when none has succeeded, but no item request follows it.
    station_ = std::move(station);
    if (!loggedIn_) {
        // One login at a time; its completion asks for the station of the
        // latest request, its failure fails that request.
        {
            std::lock_guard lock(mutex_);
            if (station_) {
                // Written before the in-flight test, so a second request during the same login
                // replaces the first one's event. If a mix is asked for after an ordinary station,
                // a failed login fires only the mix failure event.
                waitingFailureEvent_ = station_->stationID() == kMixStationID ? kMixStationInfoFailedEvent
                                                                             : kInteractiveStationInfoFailedEvent;
            }
            if (loginInFlight_) return;
        }
        GetUserAuth();
        return;
    }
    if (!station_) return;
    // Read once, so that the format in the address and the request type agree even if the network
    // changes between the two uses.
    const bool high = HighBitRate();
    const char* format = high ? "MP3_128" : "MP3_32";
    const std::string listener = Q(listenerID());
    // The casts to int here and in the address arguments match the %d conversions; a variadic call
    // does not convert them by itself.
    const int token = static_cast<int>(platform::Random::next());
    Fetch fetch;
    fetch.sendCookie = true;
    fetch.requireOK = true;
    if (station_->stationID() == kMixStationID) {
        // The type carries the rate along to the answer: ItemEnded looks at it to label the stream
        // address 64 or 32. The label therefore follows what was requested, not the network state
        // when the answer comes in.
        fetch.type = high ? kTypeNextMixHigh : kTypeNextMixLow;
        fetch.address = platform::StringWithFormat(
            "%s?userID=%s&artists=%d&albums=0&genres=0&tracks=0&adventurousness=1&sequenceID=%s"
            "&timezoneOffsetMinutes=%d&secondsUntilPlay=0&error=false&responseToken=%d&distributionID=%s&format=%s",
            RelayAddress(kNextMixPath).c_str(), listener.c_str(), int(station_->musicID()),
            Q(station_->sequenceID()).c_str(), int(gmtOffset_), token, distribution.c_str(), format);
        fetch.failureEvent = kMixStationInfoFailedEvent;
        StartFetch("_FetchNextMixSong", std::move(fetch), false);
    } else {
        fetch.type = high ? kTypeNextItemHigh : kTypeNextItemLow;
        fetch.address = platform::StringWithFormat(
            "%s?stationID=%d&userID=%s&sequenceID=%s&timezoneOffsetMinutes=%d&secondsUntilPlay=0&error=false"
            "&source=Published&responseToken=%d&distributionID=%s&format=%s&sourceID=%s&targetID=%s",
            RelayAddress(kNextItemPath).c_str(), int(station_->stationID()), listener.c_str(),
            Q(station_->sequenceID()).c_str(), int(gmtOffset_), token, distribution.c_str(), format,
            distribution.c_str(), kTarget);
        fetch.failureEvent = kInteractiveStationInfoFailedEvent;
        StartFetch("_FetchNextSong", std::move(fetch), true);
    }
}

void CInteractiveRadioService::GetAd() {
    // Without a station there is nothing to ask for, and no event is fired. With a station but no
    // current song the request still goes out, with a maxduration of 0.
    if (!station_) return;
    const auto song = station_->GetCurrentSong();
    Fetch fetch;
    fetch.type = kTypeAd;
    fetch.address = platform::StringWithFormat(
        "%s?sid=%d&adformat=1&minduration=0&maxduration=%d&sip=%s&latitude=-1&longitude=-1&zip=-1&spotlevel=0"
        "&categoryID=1",
        RelayAddress(kAdSpotPath).c_str(), int(station_->stationID()), song ? int(song->duration()) : 0,
        Q(listenerID()).c_str());
    fetch.failureEvent = kGetAdFailedEvent;
    fetch.requireOK = true;
    StartFetch("_FetchAd", std::move(fetch), true);
}

// Needs neither a station nor a login. A found link is announced while the answer's elements are
// applied, so an answer without a suitable link ends with no completion event.
void CInteractiveRadioService::GetStreamPurchaseURL(const std::string& hash) {
    Fetch fetch;
    fetch.type = kTypeSongHash;
    fetch.address = RelayAddress(kSongIDPath) + "?uniqueHash=" + Q(hash);
    fetch.failureEvent = kGetPurchaseURLFailedEvent;
    fetch.requireOK = true;
    StartFetch("_FetchPurchaseURL", std::move(fetch), false);
}

// --- play history ---

CInteractiveRadioService::PlayHistoryReport CInteractiveRadioService::CapturePlayHistory(
    unsigned secondsPlayed) const {
    // Copies everything the report needs, so that sending it later does not depend on the station.
    // Without a station the defaults remain, station 0 and track -1; with a station but no playing
    // song only the track stays -1.
    PlayHistoryReport report;
    report.listenerID = listenerID();
    report.secondsPlayed = secondsPlayed;
    report.skipped = isSkip_;
    if (station_) {
        report.stationID = static_cast<int>(station_->stationID());
        if (auto song = station_->GetPlaySong()) report.trackID = song->nTrackId();
    }
    return report;
}

// The log format must contain exactly one %s, which receives the address. Only the status decides
// the result: the body is not looked at, and a failed transfer and a status other than 200 both
// give false.
bool CInteractiveRadioService::SendPlayHistory(const std::string& address, const char* logFormat,
                                               platform::net::SynchronousCancel* cancel) {
    platform::Logf(logFormat, address.c_str());
    // The local cache is bypassed because the request matters for its effect on the service; a
    // cached 200 would count as delivered without the service having heard of it.
    platform::net::URLRequest request(address, platform::net::URLCachePolicy::ReloadIgnoringLocalCacheData, 60.0);
    platform::net::URLResponse response;
    platform::Error error;
    const auto answer = platform::net::URLConnection::sendSynchronousRequest(request, &response, &error, cancel);
    if (answer && response.statusCode() == 200) {
        platform::Log("Play History message received ok");
        return true;
    }
    return false;
}

bool CInteractiveRadioService::sendPlayHistoryUpdateStatus(const PlayHistoryReport& report,
                                                           platform::net::SynchronousCancel* cancel) {
    if (!Playable(report)) return false;
    const std::string address = platform::StringWithFormat(
        "%s%s?skipped=%s&stationId=%d&trackId=%d&secondsPlayed=%d&target=%s&userId=%s",
        platform::net::ServiceURL("TavioPlayHistoryServiceURL").c_str(), kUpdateStatusPath,
        report.skipped ? "true" : "false", report.stationID, report.trackID, int(report.secondsPlayed), kTarget,
        Q(report.listenerID).c_str());
    return SendPlayHistory(address, "\n\nPLAYHISTORY url is %s:\n\n", cancel);
}

bool CInteractiveRadioService::sendPlayHistoryUpdateStatusOnClose(const PlayHistoryReport& report,
                                                                  platform::net::SynchronousCancel* cancel) {
    if (!Playable(report)) return false;
    // There is no following track when a station closes, so nextTrackId is always -1. The skipped
    // flag is not part of this address.
    const std::string address = platform::StringWithFormat(
        "%s%s?userId=%s&trackId=%d&stationId=%d&secondsPlayed=%d&target=%s&nextTrackId=%d",
        platform::net::ServiceURL("TavioPlayHistoryServiceURL").c_str(), kUpdateStatusOnClosePath,
        Q(report.listenerID).c_str(), report.trackID, report.stationID, int(report.secondsPlayed), kTarget, -1);
    const bool ok = SendPlayHistory(address, "\n\nPLAYHISTORY END: %s\n\n", cancel);
    // Done after the attempt whether or not it succeeded. A report of 0 seconds has returned
    // earlier and leaves the hub untouched. The hub may be absent.
    if (auto* hub = StationPlayerAppDelegate::Instance()) hub->setInteractiveSongPlaytime(0);
    return ok;
}

// --- parsing ---

// --- reading an answer (on the worker) ---

namespace {

// The texts the reader collects, in the order of the apply's buffers.
enum RelayField : std::uint8_t {
    // The values index both the reader's texts and the buffer table in ApplyAnswer, so a new field
    // has to be added at the same position in both. The count must stay last, since it sizes the
    // arrays.
    kURL, kSequenceID, kKey, kValue, kAdID, kAdHighSpeed, kAdLowSpeed, kProductURL, kProductType, kRelayFieldCount
};

// An answer names one item; the station holds two (the one playing and the
// one prepared), so a third "Metadata" is past anything an answer means.
constexpr std::size_t kMaxItems = 2;
// Elements acted on (metadata items, stream addresses, spots, links) taken
// from one answer: an item has a dozen.
constexpr std::size_t kMaxElements = 256;

}  // namespace

// The result of reading, detached from the parser and from the station, so it can be built on the
// worker and applied later. An absent listenerID leaves the stored id alone, while a present but
// empty one overwrites it.
struct CInteractiveRadioService::Answer {
    struct Element {
        bool createSong = false;  // a "Metadata" starts: the station gets a new song slot
        std::string ended;        // else: the element that ended
        // The texts that changed since the element before (an element does
        // not carry everything read so far: the answer costs in proportion
        // to its size).
        std::vector<std::pair<RelayField, std::string>> changes;
        // Whether a "Key" had started in a metadata item that was still open at this point. It
        // decides if a "URL" is a stream address or the value belonging to that key.
        bool keyPending = false;
    };
    std::vector<Element> elements;
    std::optional<std::string> listenerID;  // when the answer names one
    bool failed = false;
    bool ended = false;
};

namespace {

// Records only what the apply step needs. Starting elements choose the text that receives
// characters, and ending elements that matter are appended together with the texts changed since
// the last one. It touches no member of the service, which is what allows it to run off the main
// thread.
class RelayReader : public AnswerReader {
public:
    CInteractiveRadioService::Answer answer;

    void didStartElement(platform::net::XMLParser& parser, const std::string& name, const std::string&,
                         const std::string&, const Attributes&) override {
        if (done_) return;
        if (name == "URL") Collect(Text(kURL));
        else if (name == "ListenerID") Collect(answer.listenerID.emplace());
        else if (name == "SequenceID") Collect(Text(kSequenceID));
        else if (name == "Key") {
            Collect(Text(kKey));
            // Stays set until the enclosing "MetadataItem" ends, so it also covers a "URL" that
            // follows the key inside that item.
            keyPending_ = true;
        } else if (name == "Value") Collect(Text(kValue));
        else if (name == "adid") Collect(Text(kAdID));
        else if (name == "adURL_med") Collect(Text(kAdHighSpeed));
        else if (name == "adURL_low") Collect(Text(kAdLowSpeed));
        else if (name == "ProductUrl") Collect(Text(kProductURL));
        else if (name == "ProductType") Collect(Text(kProductType));
        else {
            // Text inside an element of no interest must not run on into the text chosen before
            // it.
            CollectNothing();
            if (name == "Metadata") {
                // The counter is compared before it grows: the first two items see 0 and 1 and
                // pass, the third sees 2 and stops the reading. What was recorded before that is
                // kept and applied.
                if (items_++ >= kMaxItems) {
                    Stop(parser, "items", kMaxItems);
                    return;
                }
                // No texts are attached here; those changed so far keep their marks and travel
                // with the next ended element.
                answer.elements.push_back({true, {}, {}, keyPending_});
            }
        }
    }
    void didEndElement(platform::net::XMLParser& parser, const std::string& name, const std::string&,
                       const std::string&) override {
        // Runs even after a stop. It also keeps characters between a closed child and the end of
        // its parent out of the child's text.
        CollectNothing();
        if (done_) return;
        // The names ItemEnded handles, so the two lists have to agree. Ends such as "Key" or
        // "Value" are not recorded, because their texts wait for the enclosing "MetadataItem".
        static const char* const kActed[] = {"MetadataItem", "URL", "SequenceID", "SpotInfo", "ProductUrl"};
        if (std::find_if(std::begin(kActed), std::end(kActed), [&](const char* n) { return name == n; }) ==
            std::end(kActed)) {
            return;
        }
        if (elements_++ >= kMaxElements) {
            Stop(parser, "elements", kMaxElements);
            return;
        }
        CInteractiveRadioService::Answer::Element element{false, name, {}, keyPending_};
        // Sends each changed text once. With Key "Line1" and Value "Blue" the "MetadataItem"
        // carries two changes, and a following "SequenceID" carries its own text plus the two that
        // are emptied below.
        for (unsigned i = 0; i < kRelayFieldCount; ++i) {
            if (!changed_[i]) continue;
            element.changes.emplace_back(RelayField(i), texts_[i]);
            changed_[i] = false;
        }
        answer.elements.push_back(std::move(element));
        if (name == "MetadataItem") {
            // Going through Text marks the emptied fields as changed, so the buffers on the main
            // thread are emptied too. Otherwise an item without a "Value" would take over the
            // previous item's.
            Text(kKey).clear();
            Text(kValue).clear();
            keyPending_ = false;
        } else if (name == "SpotInfo") {
            Text(kAdID).clear();
            Text(kAdHighSpeed).clear();
            Text(kAdLowSpeed).clear();
        } else if (name == "ProductUrl") {
            Text(kProductURL).clear();
            Text(kProductType).clear();
        }
    }

private:
    // A text the reader is about to change: the next element carries it.
    std::string& Text(RelayField field) {
        changed_[field] = true;
        return texts_[field];
    }
    void Stop(platform::net::XMLParser& parser, const char* what, std::size_t limit) {
        // Set before the parser is told to stop, so callbacks that still arrive add nothing.
        done_ = true;
        platform::Logf("Relay answer: %zu %s taken; the rest is not read", limit, what);
        Enough(parser);
    }

    std::array<std::string, kRelayFieldCount> texts_;
    std::array<bool, kRelayFieldCount> changed_{};
    bool keyPending_ = false;
    std::size_t items_ = 0;
    std::size_t elements_ = 0;
    bool done_ = false;
};

}  // namespace

std::shared_ptr<const CInteractiveRadioService::Answer> CInteractiveRadioService::Read(const platform::Data& answer) {
    RelayReader reader;
    reader.Read(answer);
    // The two flags are copied before the answer is moved out of the reader. Sharing it as const
    // lets the returned closure be copied without copying the elements.
    reader.answer.failed = reader.failed();
    reader.answer.ended = reader.ended();
    return std::make_shared<const Answer>(std::move(reader.answer));
}

std::function<void()> CInteractiveRadioService::ReadAnswer(const platform::Data& answer, const Fetch& fetch) {
    auto read = Read(answer);
    // Only the type is taken from the fetch, by value, since the closure runs after this call has
    // returned.
    return [this, read, type = fetch.type] { ApplyAnswer(*read, type); };
}

void CInteractiveRadioService::StartParse(const platform::Data& answer, unsigned type) {
    // Reads and applies in one go on the calling thread, which therefore has to be the main
    // thread.
    ApplyAnswer(*Read(answer), type);
}

// The order matters: the listener id is stored first because DocumentEnded judges a login by it,
// then the elements are replayed, and events about the whole answer come last. Elements read
// before a parse failure are still applied to the station.
void CInteractiveRadioService::ApplyAnswer(const Answer& answer, unsigned type) {
    BeginApply(type);
    if (answer.listenerID) {
        {
            std::lock_guard lock(mutex_);
            listenerID_ = *answer.listenerID;
        }
        if (!answer.listenerID->empty()) {
            if (auto* hub = StationPlayerAppDelegate::Instance()) hub->setListenerSession(*answer.listenerID);
        }
    }
    // The buffers start empty, as the reader's did; each element brings what
    // changed.
    std::string* const buffers[kRelayFieldCount] = {&url_,   &sequenceID_,  &key_,        &value_,      &adid_,
                                                     &adHighSpeed_, &adLowSpeed_, &productUrl_, &productType_};
    // These members keep their text between answers, and the reader sends only changes, so a
    // leftover from the previous answer would otherwise show up in this one.
    for (auto* buffer : buffers) buffer->clear();
    for (const auto& element : answer.elements) {
        for (const auto& [field, text] : element.changes) *buffers[field] = text;
        keyPending_ = element.keyPending;
        if (element.createSong) {
            if (station_) station_->CreateSong();
            continue;
        }
        // For a login only the listener id counts, and that has been dealt with above.
        if (parserType() == kTypeUserAuth) continue;
        ItemEnded(element.ended);
    }
    if (answer.failed) {
        const auto events = EventsOf(type);
        if (type == kTypeSongHash) {
            // no event
        } else if (!events.failed) {
            platform::Log("Interactive radio parsing failed for an unknown type.");
        } else {
            CEventMgr::FireEvent(this, events.failed);
        }
    }
    if (answer.ended) DocumentEnded();
}

void CInteractiveRadioService::ItemEnded(const std::string& name) {
    // Looked up for each element, because a "Metadata" earlier in the same answer may have made a
    // new song. A song here implies a station, which the "AmgArtistId" branch relies on.
    auto song = station_ ? station_->GetCurrentSong() : nullptr;
    if (name == "MetadataItem") {
        if (song) {
            const int number = static_cast<int>(platform::ParseLeadingInt(value_));
            if (key_ == "Line1") song->AddTitle(value_);
            else if (key_ == "Line2") song->AddArtist(value_);
            else if (key_ == "Line3") song->AddAlbum(value_);
            else if (key_ == "ID") {
                song->setNTrackId(number);
                setNTrackId(number);
            } else if (key_ == "AmgArtistId") {
                song->AddAMGID(value_);
                // The station's own details are copied to the song along with this key, so a song
                // whose answer lacks "AmgArtistId" does not get them here.
                song->setStationID(station_->stationID());
                song->AddBannerURL(station_->bannerURL());
                song->AddCallSign(station_->callSign());
                song->AddStationName(station_->name());
            } else if (key_ == "Image") song->AddArtwork(value_);
            else if (key_ == "Duration") song->setDuration(static_cast<unsigned>(number));
            else if (key_ == "ContentType") {
                if (value_ == "Track") {
                    song->AddType(CSong::kTypeSong);
                } else {
                    // Every content type other than exactly "Track" is treated as an ad.
                    platform::Log("\n ===============AD==================\n");
                    song->AddType(CSong::kTypeAd);
                }
            } else if (key_ == "WaitTime") song->AddType(CSong::kTypeOther);
        }
        key_.clear();
        value_.clear();
        keyPending_ = false;
    } else if (name == "URL") {
        const unsigned type = parserType();
        // Outside a metadata item the address is the stream itself: type 3 or 5 labels it 64, any
        // other type 32. Inside one it is used only for the key "iTunes-Track", and addresses
        // under other keys are passed over.
        if (!keyPending_) {
            if (station_)
                station_->AddInteractiveStream(url_, type == kTypeNextItemHigh || type == kTypeNextMixHigh ? 64 : 32);
        } else if (key_ == "iTunes-Track" && song) {
            song->AddPurchaseURL(url_);
        }
    } else if (name == "SequenceID") {
        if (station_) station_->AddSequenceID(sequenceID_);
    } else if (name == "SpotInfo") {
        // An adid that reads as 0 adds nothing, but its texts are still cleared below.
        if (platform::ParseLeadingInt(adid_) != 0 && song && station_) {
            song->AddAd(adHighSpeed_, 64);
            song->AddAd(adLowSpeed_, 32);
            // The song keeps both rates; the one to play is chosen by the connection at this
            // moment, not by the one at the time of the request.
            station_->AddPlaybackURL(HighBitRate() ? adHighSpeed_ : adLowSpeed_);
        }
        adid_.clear();
        adHighSpeed_.clear();
        adLowSpeed_.clear();
    } else if (name == "ProductUrl") {
        // Fires once per matching link while the answer is still being applied, so an answer with
        // several track links fires several times.
        if (productUrl_.find("http") != std::string::npos && productType_ == "Track") {
            platform::Value info;
            info.set("producturl", productUrl_);
            CEventMgr::FireEvent(this, kGetSongHashCompleteEvent, std::move(info));
        }
        productUrl_.clear();
        productType_.clear();
    }
}

void CInteractiveRadioService::DocumentEnded() {
    const unsigned type = parserType();
    // The event for this type has been fired from ItemEnded if a link was found.
    if (type == kTypeSongHash) return;
    if (type == kTypeUserAuth && FinishedParsing()) {
        // Only an answer that names a listener logs in: without one, every
        // relay request would be refused and each would log in again.
        loggedIn_ = !listenerID().empty();
        if (loggedIn_) {
            CEventMgr::FireEvent(this, kUserAuthCompleteEvent);
        } else {
            platform::Log("Interactive radio login answered without a listener id.");
            // Comes back to OnUserAuthFailed, which passes the same error on under the event of
            // the waiting item request.
            CEventMgr::FireErrorEvent(this, kUserAuthFailedEvent,
                                      platform::Error(kErrorDomain, kErrorNoListener,
                                                      "The listener login answered without a listener id."));
        }
        return;
    }
    const auto events = EventsOf(type);
    if (!events.complete) {
        platform::Log("Interactive radio parsing completed for an unknown type.");
        return;
    }
    if (FinishedParsing()) CEventMgr::FireEvent(this, events.complete);
}

}  // namespace radio
