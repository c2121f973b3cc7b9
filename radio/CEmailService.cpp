/*
 * Recommends a station or a song along two separate paths. SendEmail builds the plain message and
 * Send enciphers it into the address of a GET made by a worker; an answer of 200 goes back to the
 * main loop, where StartParse fires the completion event, while any other outcome fires the
 * failure event on the worker. sendEmailForStation instead has a worker fill the template, then
 * opens the composer on the main loop, and didFinishWithResult closes it. Both paths call
 * shared_from_this, so the service must be owned by a shared_ptr.
 */
#include "radio/CEmailService.h"

#include "platform/foundation/Bundle.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/LogText.h"
#include "platform/foundation/MainThreadCheck.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Text.h"
#include "platform/foundation/Thread.h"
#include "platform/net/ServiceURL.h"
#include "platform/net/URLConnection.h"
#include "radio/CEventMgr.h"
#include "radio/CSong.h"
#include "radio/CStation.h"
#include "radio/RadioEvents.h"
#include "radio/SharedInstance.h"
#include "radio/StationPlayerAppDelegate.h"
#include "radio/StringEncryption.h"

namespace radio {

namespace {

constexpr const char* kDeli = "<deli>";
constexpr const char* kArtistPageByID = "http://music.tavio.example/artist/amg/";
constexpr const char* kArtistPageByName = "http://music.tavio.example/artist/";

std::string Message(const std::string& from, const std::string& to, const std::string& subject,
                    const char* messageType, int applicationID, const std::string& parameters) {
    // The receiver tells the fields apart by position, so the empty ones must stay: two between
    // recipient and subject, one between subject and type. For a station named "Some FM" the end
    // reads "Check out Some FM<deli><deli>101&applicationID=11&" and then the parameters. Only the
    // parameters are escaped here; the other fields go in as given.
    return std::string(CEmailService::kRequestKey) + "||" + from + kDeli + to + kDeli + kDeli + kDeli + subject +
           kDeli + kDeli + messageType + "&applicationID=" + std::to_string(applicationID) + "&" +
           platform::PercentEscape(parameters, platform::charset::kURLAllowed);
}

}  // namespace

std::shared_ptr<CEmailService> CEmailService::Instance() { return SharedInstance<CEmailService>::get(); }

void CEmailService::ResetInstance() { SharedInstance<CEmailService>::reset(); }

std::string CEmailService::ArtistLink(const CSong& song) {
    // An id of "-1" counts as no id, just like an empty one. The link is then made from the
    // artist's name without its blanks: "Some Band" gives a page ending in "SomeBand".
    if (!song.AMGID().empty() && platform::ParseLeadingInt(song.AMGID()) != -1) return kArtistPageByID + song.AMGID();
    return kArtistPageByName + platform::ReplaceAll(song.artist(), " ", "");
}

// The values go in unescaped, because Message escapes the finished text once.
std::string CEmailService::StationParameters(const CStation& station) {
    return platform::StringWithFormat("stationID=%d&stationBannerURL=%s&stationCallSign=%s&stationName=%s",
                                      int(station.stationID()), station.bannerURL().c_str(),
                                      station.callSign().c_str(), station.name().c_str());
}

std::string CEmailService::SongParameters(const CSong& song) {
    return platform::StringWithFormat("stationID=%d&artistAMGID=%s&artistName=%s&artistLink=%s",
                                      int(song.stationID()), song.AMGID().c_str(), song.artist().c_str(),
                                      ArtistLink(song).c_str());
}

std::string CEmailService::StationMessage(const std::string& from, const std::string& to, const CStation& station) {
    return Message(from, to, "Check out " + station.name(), kStationMessageType, kStationApplicationID,
                   StationParameters(station));
}

std::string CEmailService::SongMessage(const std::string& from, const std::string& to, const CSong& song) {
    return Message(from, to, "Check out " + song.artist() + " on " + song.stationName(), kSongMessageType,
                   kSongApplicationID, SongParameters(song));
}

void CEmailService::SendEmail(const std::string& from, const std::string& to, const CStation& station) {
    platform::Logf("email params: %s", platform::ClipForLog(StationParameters(station)).c_str());
    Send(StationMessage(from, to, station));
}

void CEmailService::SendEmail(const std::string& from, const std::string& to, const CSong& song) {
    platform::Logf("email params: %s", platform::ClipForLog(SongParameters(song)).c_str());
    Send(SongMessage(from, to, song));
}

// Returns as soon as the worker is started; the outcome is known only through the two events.
void CEmailService::Send(const std::string& message) {
    platform::Logf("email msg: %s", platform::ClipForLog(message).c_str());
    const std::string address = platform::net::ServiceURL("TavioEmailRequestServiceURL") + kRequestPath +
                                "?encryptedMsg=" + StringEncryption::EncryptString(message, kRequestKey);
    // The worker holds the service strongly, so it outlives the request even if the shared
    // instance is reset meanwhile.
    auto self = std::static_pointer_cast<CEmailService>(shared_from_this());
    StartWorker("_SendEmail", [self, address](platform::Thread&) {
        platform::net::URLRequest request(address);
        platform::net::URLResponse response;
        platform::Error error;
        const auto answer = platform::net::URLConnection::sendSynchronousRequest(request, &response, &error);
        if (answer && response.statusCode() == 200) {
            // The posted task holds the service only weakly: if it is gone before the main loop
            // gets to the task, no completion event is fired.
            std::weak_ptr<CEmailService> weak = self;
            platform::RunLoop::main().post([weak, bytes = *answer] {
                if (auto service = weak.lock()) service->StartParse(bytes, 0);
            });
            return;
        }
        // Only an accepted message counts as sent.
        if (answer) {
            // An answer with another status is no transport failure, so the error is made here: a
            // status of 503 becomes domain "HTTP" with code 503. Without an answer, the error
            // filled in by the connection is kept.
            error = platform::Error("HTTP", response.statusCode(),
                                    platform::StringWithFormat("The e-mail request was answered with status %d.",
                                                               response.statusCode()));
        }
        platform::Logf("response error:%s", error.localizedDescription().c_str());
        CEventMgr::FireErrorEvent(self.get(), kSendEmailFailedEvent, error);
    });
}

void CEmailService::Alert(const std::string& message, const std::string& title) {
    // Without a hub the message is dropped silently.
    if (auto* hub = StationPlayerAppDelegate::Instance()) hub->Alert(message, title);
}

void CEmailService::search(platform::Data& email, const std::string& placeholder, const std::string& value) {
    // An empty value leaves the placeholder standing in the text, so a station without a name
    // keeps "[Station Name]" in its mail.
    if (email.length() == 0 || placeholder.empty() || value.empty()) return;
    platform::Logf("Replacing: %s with %s", placeholder.c_str(), platform::ClipForLog(value).c_str());
    const std::string text = platform::ReplaceAll(email.toString(), placeholder, value);
    email = platform::Data(text.data(), text.size());
}

void CEmailService::prepareEmailTemplate(platform::Data& email, const CStation& station) {
    if (email.length() == 0) return;
    search(email, "[Station Name]", station.name());
    search(email, "[stationID]", std::to_string(station.stationID()));
}

bool CEmailService::sendEmailForStation(const CStation& station,
                                        const std::shared_ptr<platform::ui::ViewController>& controller) {
    using platform::ui::MailComposeViewController;
    // Checked before any work is started, so the caller learns at once, by false, that no composer
    // will come.
    if (!MailComposeViewController::canSendMail()) {
        Alert("Email is currently unavailable.", "Share");
        return false;
    }
    // The template is a file: it is read and filled on a worker, and the
    // composer shows on a later turn of the main loop.
    std::weak_ptr<CEmailService> weak = std::static_pointer_cast<CEmailService>(shared_from_this());
    // Held weakly so that reading the template does not keep a closed screen alive; ComposeEmail
    // then gets null and presents nothing.
    std::weak_ptr<platform::ui::ViewController> presenter = controller;
    // Copied because the station is only a reference of the caller's and may be gone when the
    // worker runs.
    const std::string name = station.name();
    const unsigned stationID = station.stationID();
    platform::Thread::detachNew("EmailTemplate", [weak, presenter, name, stationID](platform::Thread&) {
        auto email = ReadEmailTemplate(name, stationID);
        platform::RunLoop::main().post([weak, presenter, name, email = std::move(email)]() mutable {
            if (auto self = weak.lock()) self->ComposeEmail(std::move(email), name, presenter.lock());
        });
    });
    // True says only that the worker was started; a template that cannot be read is told later by
    // an alert.
    return true;
}

// Static and free of service state, as it runs on the worker; even its failures are returned as
// text, so that ComposeEmail shows the alert on the main loop.
CEmailService::Template CEmailService::ReadEmailTemplate(const std::string& stationName, unsigned stationID) {
    platform::AssertOffMainThread("reading the e-mail template");
    Template read;
    const auto path = platform::Bundle::main().pathForResource("emailtemplate", "html");
    bool isDirectory = false;
    // A directory under the template's name counts as a missing template.
    if (!path || !platform::FileManager::defaultManager().fileExists(*path, &isDirectory) || isDirectory) {
        read.failure = {"Unavailable.  Missing email template.", "Share"};
        return read;
    }
    auto email = platform::FileManager::defaultManager().contentsAtPath(*path);
    if (!email || email->length() == 0) {
        read.failure = {"Failed to create email body.", "Email a friend"};
        return read;
    }
    // A throwaway station carrying just the name and id, the two values prepareEmailTemplate
    // reads.
    CStation station(stationName, "", false);
    station.setStationID(stationID);
    prepareEmailTemplate(*email, station);
    read.body = email->toString();
    return read;
}

void CEmailService::ComposeEmail(Template email, const std::string& stationName,
                                 const std::shared_ptr<platform::ui::ViewController>& controller) {
    using platform::ui::MailComposeViewController;
    // Leaves before activeController_ is changed, so a failed template does not disturb the
    // controller remembered for an earlier composer.
    if (email.failure) {
        Alert(email.failure->first, email.failure->second);
        return;
    }
    // Remembered for didFinishWithResult, which must dismiss the composer from the controller that
    // presented it.
    activeController_ = controller;
    auto composer = std::make_shared<MailComposeViewController>();
    // The composer holds its delegate weakly; the service is a shared singleton.
    composer->setMailComposeDelegate(std::shared_ptr<platform::ui::MailComposeViewControllerDelegate>(
        std::static_pointer_cast<CEmailService>(shared_from_this()),
        static_cast<platform::ui::MailComposeViewControllerDelegate*>(this)));
    composer->setSubject("Check out " + stationName);
    composer->setMessageBody(email.body, true);
    if (controller) (void)controller->presentModalViewController(composer, true);
}

void CEmailService::didFinishWithResult(platform::ui::MailComposeViewController&,
                                        platform::ui::MailComposeResult result, const platform::Error* error) {
    // No mail program behind the desktop's mail hand-off: unavailable, not failed.
    if (result == platform::ui::MailComposeResult::Failed && platform::ui::MailComposeViewController::IsMailUnavailable(error))
        Alert("Email is currently unavailable.", "Share");
    else if (result == platform::ui::MailComposeResult::Failed)
        Alert("Failed to send email.  Check your connection.", "Email a friend");
    // Runs whatever the result was; results other than Failed close the composer without an alert.
    // A controller that has gone meanwhile is skipped.
    if (auto controller = activeController_.lock()) controller->dismissModalViewControllerAnimated(true);
}

// Replaces the base class's parsing: the body is ignored, and being called at all means status
// 200. Send posts this call to the main loop, so observers hear the completion there.
void CEmailService::StartParse(const platform::Data&, unsigned) { CEventMgr::FireEvent(this, kSendEmailCompleteEvent); }

}  // namespace radio
