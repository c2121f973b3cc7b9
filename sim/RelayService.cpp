/*
 * Simulates the relay behind interactive stations, from login to play reports. Login hands out a
 * listener id and a session cookie; NextItem demands both, checks the sequence id the client got
 * last, and issues the next track or ad. The address in an item leads to SongAudio, which
 * generates a tone as long as the item claims. Login, NextItem and PlayHistory share one
 * RelayState per server under its mutex, and the RelayService accessors copy its records out. Ad
 * spots, song lookups and test files are computed from the request alone.
 */
#include "sim/RelayService.h"

#include <map>
#include <mutex>

#include "platform/foundation/Log.h"
#include "platform/foundation/Text.h"
#include "sim/GuideService.h"
#include "sim/LiveStreamService.h"
#include "sim/Request.h"
#include "sim/Server.h"
#include "sim/ServiceRegistry.h"
#include "sim/ServiceState.h"
#include "sim/XmlText.h"

namespace sim {

namespace {

using xml::Element;

constexpr const char* kCookieName = "TavioSession";
// Stands in for the station id of a mix, so that mix items can be recorded and counted like those
// of a station.
constexpr unsigned kMix = 0xFFFFFFFFu;
// Items 4, 8, 12 and so on of a listener's station are ads.
constexpr int kAdEvery = 4;

// The mutex guards all members. SessionListener expects its caller to hold it already.
struct RelayState {
    std::mutex mutex;
    std::map<std::string, std::string> sessions;  // cookie value -> listener id
    // In order of login. Entries are not removed, so the size gives the next listener's number.
    std::vector<std::string> listeners;
    // Last sequence id issued per listener and station (or mix artist).
    std::map<std::pair<std::string, std::string>, std::string> sequences;
    // More than a log: NextItem counts these entries to number the next item, so removing any
    // would repeat numbers and shift the choice of tracks.
    std::vector<RelayItemIssued> items;
    // Includes the calls that were refused for an unknown listener.
    std::vector<PlayHistoryCall> history;
};

std::string RelayHostOf(const Request& request) {
    const std::string host = request.header("Host");
    return host.empty() ? "127.0.0.1" : host;
}

Response Refuse(int status, const std::string& why) {
    return Response::text(why, "text/plain; charset=utf-8", status);
}

// The listener of the request's session cookie, if it carries one.
std::optional<std::string> SessionListener(RelayState& state, const Request& request) {
    // Does not lock, because NextItem calls it with the mutex held and locking a std::mutex twice
    // on one thread is undefined. Pieces are trimmed since cookies are separated by "; ".
    for (const auto& piece : platform::Split(request.header("Cookie"), ";")) {
        const std::string pair = platform::Trim(piece);
        const std::string prefix = std::string(kCookieName) + "=";
        // Searching at position 0 only makes this a test of the start, so a cookie whose name
        // merely ends in the same letters is passed over.
        if (pair.rfind(prefix, 0) != 0) continue;
        auto it = state.sessions.find(pair.substr(prefix.size()));
        if (it != state.sessions.end()) return it->second;
    }
    return std::nullopt;
}

Response Login(RelayState& state, const Request&) {
    std::lock_guard lock(state.mutex);
    const auto n = state.listeners.size() + 1;
    // An id as the service issues them: Base64-like, with an "&" among its characters.
    const std::string listener = platform::StringWithFormat("L%04zX+k/Q&%zu==", n, n * 7919 % 1000);
    // The first login gets "s9e3779b10001": eight hex digits of the product, then the number
    // itself. That last part keeps cookies distinct. The listener id for the same login is
    // "L0001X+k/Q&919==".
    const std::string cookie = platform::StringWithFormat("s%08zx%04zx", n * 2654435761u % 0xFFFFFFFFu, n);
    state.sessions[cookie] = listener;
    state.listeners.push_back(listener);
    auto response = Response::xml(xml::Document("PlayerLogin", Element("ListenerID", listener)));
    response.withCookie(std::string(kCookieName) + "=" + cookie + "; Path=/");
    return response;
}

// Writes the answer for one issued item. An ad borrows the id, audio and duration of a track but
// hides its names and leaves out artist id, picture and store link.
std::string TrackItem(const Request& request, const RelayTrack& track, bool ad, const std::string& format,
                      const std::string& sequenceID) {
    const std::string host = RelayHostOf(request);
    auto item = [](const std::string& key, const std::string& value) {
        return "<MetadataItem>" + Element("Key", key) + Element("Value", value) + "</MetadataItem>";
    };
    std::string body = Element("URL", "http://" + host + "/relay/song/" + std::to_string(track.id) + "?format=" + format);
    body += Element("SequenceID", sequenceID);
    body += "<Metadata>";
    body += item("ID", std::to_string(track.id));
    body += item("ContentType", ad ? "Ad" : "Track");
    body += item("Line1", ad ? "A word from our sponsor" : track.title);
    body += item("Line2", ad ? "Tavio" : track.artist);
    body += item("Line3", ad ? "" : track.album);
    if (!ad) {
        body += item("AmgArtistId", track.amgArtistID);
        body += item("Image", "http://" + host + "/art/albums/" + std::to_string(track.id) + ".png");
        // Written out without item(), because the value here is an element of its own and not
        // plain text. The store address is a parameter of another address, hence the escaping.
        body += "<MetadataItem>" + Element("Key", "iTunes-Track") + "<Value>" +
                Element("URL", "http://" + host + "/store/redirect?RD_PARM1=" +
                                   platform::PercentEscape("http://" + host + "/store/track/" +
                                                           std::to_string(track.id))) +
                "</Value></MetadataItem>";
    }
    // SongAudio makes the tone from the same field, so the announced and the real length agree to
    // within one frame.
    body += item("Duration", std::to_string(track.seconds));
    body += "</Metadata>";
    return xml::Document("NextItemResult", body);
}

// The next item of a sequence for the listener of the request's session.
Response NextItem(RelayState& state, const Request& request, bool mix) {
    // Held to the end: checking the last sequence id, counting the items and recording the new one
    // must be a single step, or two requests at once could get the same number.
    std::lock_guard lock(state.mutex);
    const auto listener = SessionListener(state, request);
    if (!listener) return Refuse(403, "No listener session.");
    const auto user = request.queryValue("userID");
    // The id contains "&", which ends a query parameter, so a client that does not escape it is
    // refused here.
    if (!user || *user != *listener) return Refuse(400, "The user is not the session's listener.");
    const std::string format = request.queryValue("format").value_or("MP3_32");
    unsigned stationID = kMix;
    std::string sequenceKey;
    if (mix) {
        const auto artist = request.queryValue("artists");
        if (!artist) return Refuse(500, "Missing value for artists.");
        // The artist is part of the key, so each artist's mix has a sequence of its own to
        // continue.
        sequenceKey = "mix" + *artist;
    } else {
        const auto id = request.queryValue("stationID");
        if (!id) return Refuse(500, "Missing value for stationID.");
        stationID = unsigned(platform::ParseLeadingInt(*id));
        const GuideStation* station = GuideService::Station(stationID);
        if (!station || !station->interactive) return Refuse(500, "No interactive station " + *id + ".");
        sequenceKey = std::to_string(stationID);
    }
    const std::string sent = request.queryValue("sequenceID").value_or("");
    // A reference into the map, through which the new id is stored below. A first request creates
    // an empty entry.
    auto& last = state.sequences[{*listener, sequenceKey}];
    // "0" is accepted at any time; otherwise the client must send the id issued last. A first
    // request may also leave it out, as it then equals the empty entry.
    if (sent != "0" && sent != last) return Refuse(400, "Unknown sequence " + sent + ".");
    // Counts from 1 over all items this listener got from the station, so starting again with "0"
    // does not reset it. Mixes share kMix and are counted together, whatever the artist.
    std::size_t number = 1;
    for (const auto& issued : state.items)
        number += issued.listenerID == *listener && issued.stationID == stationID;
    const auto& tracks = RelayService::Tracks();
    // The station id shifts the starting point. With eight tracks, 1001 % 8 = 1, so item 1 of
    // station 1001 is tracks[1] (7002) and its sequence id "1001+1/7002"; item 4 is tracks[4]
    // (7005), played as an ad. A mix starts at tracks[7], since 4294967295 % 8 = 7.
    const RelayTrack& track = tracks[(number - 1 + stationID % tracks.size()) % tracks.size()];
    const bool ad = number % kAdEvery == 0;
    // Sequence ids as the relay writes them: they carry "+" and "/".
    last = platform::StringWithFormat("%s+%zu/%d", sequenceKey.c_str(), number, track.id);
    // An ad is recorded with the id of the track it borrows; the last field tells them apart.
    state.items.push_back({*listener, stationID, last, track.id, ad});
    return Response::xml(TrackItem(request, track, ad, format, last));
}

constexpr int kAdSeconds = 15;
// Ad ids run from here to 9999. AdSpot builds its ids from the same 9000, so the two must change
// together.
constexpr int kFirstAdID = 9000;

// A tone of `seconds` as an MP3 file at the bit rate of the request's format.
Response ToneFile(const Request& request, int seconds, double frequency) {
    // Anything but exactly "MP3_128", a missing format included, gives 32 kbit/s.
    const int bitRate = request.queryValue("format").value_or("") == "MP3_128" ? 128 : 32;
    const int rate = LiveStreamService::SampleRate(bitRate);
    // An MP3 frame is taken as 1152 samples and the division rounds down: at 44100 Hz, 6 seconds
    // are 264600 samples, hence 229 whole frames, slightly under 6 seconds.
    const std::size_t frames = std::size_t(seconds) * std::size_t(rate) / 1152;
    std::string body;
    for (const auto& frame : LiveStreamService::ToneFrames(bitRate, frequency, frames)) body += frame;
    return Response::text(std::move(body), "audio/mpeg");
}

Response SongAudio(const Request& request) {
    const std::string prefix = "/relay/song/";
    const int id = int(platform::ParseLeadingInt(request.path.substr(prefix.size())));
    for (const auto& track : RelayService::Tracks()) {
        // The pitch follows the id, so the tracks can be told apart by ear: 7001 % 8 = 1 gives
        // 551.25 Hz, 7008 % 8 = 0 gives 441 Hz.
        if (track.id == id) return ToneFile(request, track.seconds, 441.0 + (id % 8) * 110.25);
    }
    // The ad spot's ads.
    if (id >= kFirstAdID && id < kFirstAdID + 1000) return ToneFile(request, kAdSeconds, 330.0);
    return Refuse(404, "No track " + std::to_string(id) + ".");
}

// Items of any length for the player's tests: /relay/file/song/<seconds>,
// /relay/file/ad/<seconds>, /relay/file/noise; anything else is missing.
Response ItemFile(const Request& request) {
    const auto parts = platform::Split(request.path.substr(std::string("/relay/file/").size()), "/");
    if (parts.size() == 1 && parts[0] == "noise") {
        // Bytes in which no MP3 frame can be found.
        return Response::text(std::string(64 * 1024, '\x5A'), "audio/mpeg");
    }
    if (parts.size() == 2 && (parts[0] == "song" || parts[0] == "ad")) {
        const int seconds = int(platform::ParseLeadingInt(parts[1]));
        // The upper limit bounds the memory for the body, which is built whole: 600 seconds at 128
        // kbit/s are about 9.6 MB. Lengths outside the range end in the 404 below.
        if (seconds > 0 && seconds <= 600) return ToneFile(request, seconds, parts[0] == "song" ? 551.25 : 330.0);
    }
    return Refuse(404, "No file " + request.path + ".");
}

// Without a "sid" the answer is ad 0 and no addresses. Otherwise the "sid" picks the ad: 1234 %
// 1000 = 234 gives ad 9234, whose two addresses SongAudio serves at either bit rate.
Response AdSpot(const Request& request) {
    const auto sid = request.queryValue("sid");
    const std::string host = RelayHostOf(request);
    std::string body;
    if (!sid) {
        body = Element("adid", "0");
    } else {
        const std::string ad = std::to_string(9000 + platform::ParseLeadingInt(*sid) % 1000);
        body = Element("adid", ad) + Element("adURL_med", "http://" + host + "/relay/song/" + ad + "?format=MP3_128") +
               Element("adURL_low", "http://" + host + "/relay/song/" + ad + "?format=MP3_32");
    }
    return Response::xml(xml::Document("SpotInfo", body));
}

// Accepts exactly 32 hex digits in either case. The cast is needed because std::isxdigit is
// undefined for negative values.
bool IsHexHash(const std::string& text) {
    if (text.size() != 32) return false;
    for (char c : text)
        if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    return true;
}

// No catalogue is consulted: every well-formed hash counts as a known track, and a missing one
// fails the length test and gives "None".
Response SongByHash(const Request& request) {
    const std::string hash = request.queryValue("uniqueHash").value_or("");
    const bool known = IsHexHash(hash);
    // The type comes first: the player reads it when the link ends.
    const std::string body =
        Element("ProductType", known ? "Track" : "None") +
        Element("ProductUrl", known ? "http://" + RelayHostOf(request) + "/store/song/" + hash : "");
    return Response::xml(xml::Document("SongInfo", body));
}

// Serves both reports, which differ only in the recorded flag and the name of the answer. Missing
// numbers count as 0, and "skipped" is true only for the exact text "true".
Response PlayHistory(RelayState& state, const Request& request, bool onClose) {
    PlayHistoryCall call;
    call.onClose = onClose;
    call.userId = request.queryValue("userId").value_or("");
    call.stationId = int(platform::ParseLeadingInt(request.queryValue("stationId").value_or("0")));
    call.trackId = int(platform::ParseLeadingInt(request.queryValue("trackId").value_or("0")));
    call.secondsPlayed = int(platform::ParseLeadingInt(request.queryValue("secondsPlayed").value_or("0")));
    call.skipped = request.queryValue("skipped").value_or("") == "true";
    call.nextTrackId = int(platform::ParseLeadingInt(request.queryValue("nextTrackId").value_or("0")));
    call.target = request.queryValue("target").value_or("");
    std::lock_guard lock(state.mutex);
    // The listener is recognised by the "userId" parameter alone; no session cookie is needed.
    for (const auto& l : state.listeners) call.knownListener = call.knownListener || l == call.userId;
    // Recorded before the refusal, so that refused calls can be examined too.
    state.history.push_back(call);
    if (!call.knownListener) return Refuse(400, "Unknown listener.");
    return Response::xml(xml::Document(onClose ? "UpdateStatusOnCloseResult" : "UpdateStatusResult", "true"));
}

ServiceRegistration relayRegistration{
    "relay",
    "interactive stations: listener login (/PlayerUserService/...), next item and mix (/SongRelay/...), the items' "
    "audio (/relay/song/...), ad spot (/amtmsvc/...), song id (/NowPlayingWeb/...) and play history "
    "(/PlayHistoryVerificationService/...)",
    [](Server& server) {
        // Installed on the server so that Copy can find the same state later through the server
        // alone.
        auto state = ServiceState<RelayState>::Install(server);
        server.route("GET", "/PlayerUserService/PlayerLogin.aspx",
                     [state](const Request& r) { return Login(*state, r); });
        server.route("GET", "/SongRelay/SongRelay.asmx/GetNextItemEx3",
                     [state](const Request& r) { return NextItem(*state, r, false); });
        server.route("GET", "/SongRelay/SongRelay.asmx/GetNextMixEx2",
                     [state](const Request& r) { return NextItem(*state, r, true); });
        server.routePrefix("GET", "/relay/song/", SongAudio);
        server.routePrefix("GET", "/relay/file/", ItemFile);
        server.route("GET", "/amtmsvc/runspotv3.2/service.asmx/RunSpot", AdSpot);
        server.route("GET", "/NowPlayingWeb/SongIDService.asmx/GetSongByUniqueHash", SongByHash);
        const std::string history = "/PlayHistoryVerificationService/PlayHistoryVerificationService.svc/";
        server.route("GET", history + "UpdateStatus",
                     [state](const Request& r) { return PlayHistory(*state, r, false); });
        server.route("GET", history + "UpdateStatusOnClose",
                     [state](const Request& r) { return PlayHistory(*state, r, true); });
    }};

// Copies one of the state's lists, chosen by member pointer. The copy is made while the lock is
// held, so the caller can read it while handlers go on adding; a server without relay state gives
// an empty list.
template <typename T>
std::vector<T> Copy(const Server& server, std::vector<T> RelayState::*member) {
    auto state = ServiceState<RelayState>::Of(server);
    if (!state) return {};
    std::lock_guard lock(state->mutex);
    return (*state).*member;
}

}  // namespace

// Built once on first use and kept until the program ends, so references into it stay valid.
// NextItem picks by position and divides by the size: reordering changes what stations play, and
// the list must not be empty. The last number of an entry is its length in seconds.
const std::vector<RelayTrack>& RelayService::Tracks() {
    static const std::vector<RelayTrack> tracks = {
        {7001, "Golden Hour", "The Lanterns", "Harbor Lights", "100231", 6},
        {7002, "Paper Planes Home", "Mira Soto", "Cartography", "100877", 7},
        {7003, "Northbound", "Cedar & Pine", "Timberline", "101402", 5},
        {7004, "Slow River", "June Okafor", "Delta Blue", "102055", 8},
        {7005, "Neon Static", "Vector Park", "Afterglow", "-1", 6},
        {7006, "Late Train", "The Porters", "Night Lines", "103318", 7},
        {7007, "Saltwater", "Ana Lima", "Tides", "104770", 5},
        {7008, "Count the Stars", "Hollis Reed", "Open Country", "105129", 6},
    };
    return tracks;
}

std::vector<std::string> RelayService::Listeners(const Server& server) { return Copy(server, &RelayState::listeners); }

std::vector<RelayItemIssued> RelayService::ItemsIssued(const Server& server) {
    return Copy(server, &RelayState::items);
}

std::vector<PlayHistoryCall> RelayService::PlayHistory(const Server& server) {
    return Copy(server, &RelayState::history);
}

}  // namespace sim
