#pragma once
// The services behind interactive stations: the listener login, the song
// relay, the ad spot, the song id and the play-history verification.
//
// Routes (service "relay"), every answer XML:
//   GET /PlayerUserService/PlayerLogin.aspx
//         a new listener: "ListenerID" (the id holds "+", "/", "=" and "&", so
//         it must be escaped in query strings, and its text arrives in several
//         runs) and the session cookie "TavioSession".
//   GET /SongRelay/SongRelay.asmx/GetNextItemEx3?stationID=&userID=&sequenceID=&...&format=
//   GET /SongRelay/SongRelay.asmx/GetNextMixEx2?userID=&artists=&sequenceID=&...&format=
//         403 without the session cookie of a login; 400 when userID is not
//         that session's listener or sequenceID is neither "0" (a new
//         sequence) nor the last one issued for this listener and station (or
//         artist); 500 for a station that is not interactive. Otherwise the
//         next item: its address ("URL", outside the metadata), the next
//         "SequenceID" (it holds "+" and "/") and "Metadata" items ("ID",
//         "Line1".."Line3", "AmgArtistId", "Image", "Duration", "ContentType"
//         "Track", or "Ad" every fourth item, and an "iTunes-Track" store link).
//   GET /relay/song/<trackId>?format=MP3_128|MP3_32   the item's audio: a tone
//         of the item's duration as an MP3 file (the ad spot's ads: 15 seconds)
//   GET /relay/file/song/<seconds>?format=, /relay/file/ad/<seconds>?format=
//         a tone of that many seconds (at most 600) as an MP3 file;
//         /relay/file/noise 64 KiB in which no MP3 frame can be found;
//         any other file 404
//   GET /amtmsvc/runspotv3.2/service.asmx/RunSpot?sid=&...&sip=
//         a "SpotInfo" with "adid", "adURL_med" and "adURL_low" ("adid" 0 when
//         sid is missing)
//   GET /NowPlayingWeb/SongIDService.asmx/GetSongByUniqueHash?uniqueHash=
//         "ProductType" ("Track" for a hash of 32 hexadecimal
//         digits, "None" otherwise), then "ProductUrl"
//   GET /PlayHistoryVerificationService/PlayHistoryVerificationService.svc/UpdateStatus?...
//   GET /PlayHistoryVerificationService/PlayHistoryVerificationService.svc/UpdateStatusOnClose?...
//         recorded (see PlayHistory()); 400 for an unknown listener

#include <memory>
#include <string>
#include <vector>

namespace sim {

class Server;

struct RelayTrack {
    int id;
    std::string title, artist, album, amgArtistID;
    int seconds;
};

struct PlayHistoryCall {
    bool onClose = false;
    std::string userId;  // decoded
    int stationId = 0;
    int trackId = 0;
    int secondsPlayed = 0;
    bool skipped = false;      // UpdateStatus only
    int nextTrackId = 0;       // UpdateStatusOnClose only
    std::string target;
    bool knownListener = false;
};

struct RelayItemIssued {
    std::string listenerID;
    unsigned stationID = 0;  // 0xFFFFFFFF for a mix
    std::string sequenceID;  // the one issued with this item
    int trackId = 0;
    bool ad = false;
};

class RelayService {
public:
    static const std::vector<RelayTrack>& Tracks();

    // What the service installed on `server` has seen so far (empty when it is not installed).
    static std::vector<std::string> Listeners(const Server& server);
    static std::vector<RelayItemIssued> ItemsIssued(const Server& server);
    static std::vector<PlayHistoryCall> PlayHistory(const Server& server);
};

}  // namespace sim
