#include "radio/CEmailService.h"

#include "platform/foundation/Log.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Text.h"
#include "platform/net/ServiceURL.h"
#include "platform/net/URLConnection.h"
#include "radio/CEventMgr.h"
#include "radio/CSong.h"
#include "radio/CStation.h"
#include "radio/RadioEvents.h"
#include "radio/SharedInstance.h"
#include "radio/StringEncryption.h"

namespace radio {

namespace {

constexpr const char* kDeli = "<deli>";
constexpr const char* kArtistPageByID = "http://music.tavio.example/artist/amg/";
constexpr const char* kArtistPageByName = "http://music.tavio.example/artist/";

std::string Message(const std::string& from, const std::string& to, const std::string& subject,
                    const char* messageType, int applicationID, const std::string& parameters) {
    return std::string(CEmailService::kRequestKey) + "||" + from + kDeli + to + kDeli + kDeli + kDeli + subject +
           kDeli + kDeli + messageType + "&applicationID=" + std::to_string(applicationID) + "&" +
           platform::PercentEscape(parameters, platform::charset::kURLAllowed);
}

}  // namespace

std::shared_ptr<CEmailService> CEmailService::Instance() { return SharedInstance<CEmailService>::get(); }

void CEmailService::ResetInstance() { SharedInstance<CEmailService>::reset(); }

std::string CEmailService::ArtistLink(const CSong& song) {
    if (!song.AMGID().empty() && platform::ParseLeadingInt(song.AMGID()) != -1) return kArtistPageByID + song.AMGID();
    return kArtistPageByName + platform::ReplaceAll(song.artist(), " ", "");
}

std::string CEmailService::StationMessage(const std::string& from, const std::string& to, const CStation& station) {
    const std::string parameters = platform::StringWithFormat(
        "stationID=%d&stationBannerURL=%s&stationCallSign=%s&stationName=%s", int(station.stationID()),
        station.bannerURL().c_str(), station.callSign().c_str(), station.name().c_str());
    return Message(from, to, "Check out " + station.name(), kStationMessageType, kStationApplicationID, parameters);
}

std::string CEmailService::SongMessage(const std::string& from, const std::string& to, const CSong& song) {
    const std::string parameters =
        platform::StringWithFormat("stationID=%d&artistAMGID=%s&artistName=%s&artistLink=%s", int(song.stationID()),
                                   song.AMGID().c_str(), song.artist().c_str(), ArtistLink(song).c_str());
    return Message(from, to, "Check out " + song.artist() + " on " + song.stationName(), kSongMessageType,
                   kSongApplicationID, parameters);
}

void CEmailService::SendEmail(const std::string& from, const std::string& to, const CStation& station) {
    Send(StationMessage(from, to, station));
}

void CEmailService::SendEmail(const std::string& from, const std::string& to, const CSong& song) {
    Send(SongMessage(from, to, song));
}

void CEmailService::Send(const std::string& message) {
    platform::Logf("email msg: %s", message.c_str());
    const std::string address = platform::net::ServiceURL("TavioEmailRequestServiceURL") + kRequestPath +
                                "?encryptedMsg=" + StringEncryption::EncryptString(message, kRequestKey);
    auto self = std::static_pointer_cast<CEmailService>(shared_from_this());
    StartWorker("_SendEmail", [self, address](platform::Thread&) {
        platform::net::URLRequest request(address);
        platform::net::URLResponse response;
        platform::Error error;
        const auto answer = platform::net::URLConnection::sendSynchronousRequest(request, &response, &error);
        if (answer && response.statusCode() == 200) {
            std::weak_ptr<CEmailService> weak = self;
            platform::RunLoop::main().post([weak, bytes = *answer] {
                if (auto service = weak.lock()) service->StartParse(bytes, 0);
            });
            return;
        }
        // Only an accepted message counts as sent.
        if (answer) {
            error = platform::Error("HTTP", response.statusCode(),
                                    platform::StringWithFormat("The e-mail request was answered with status %d.",
                                                               response.statusCode()));
        }
        platform::Logf("response error:%s", error.localizedDescription().c_str());
        CEventMgr::FireErrorEvent(self.get(), kSendEmailFailedEvent, error);
    });
}

void CEmailService::StartParse(const platform::Data&, unsigned) { CEventMgr::FireEvent(this, kSendEmailCompleteEvent); }

}  // namespace radio
