#pragma once
// Tells a friend about a station or a song in two ways: through the mail
// composer, filled from the bundle's HTML template "emailtemplate.html"
// (sendEmailForStation), or through the maker's e-mail request
// service (host of the setting "TavioEmailRequestServiceURL"), which receives
// the whole message enciphered (StringEncryption) as one query value and
// sends the mail itself.
//
// The message, before it is enciphered: the request key and "||", the sender
// and the recipient, the subject ("Check out ..."), the message type with
// the application number, and the station's or song's parameters, the fields
// separated by "<deli>". Names are sent as UTF-8, whatever their script.
//
// Events (sender: the service): "Email_SendEmailComplete" when the service
// answers 200 (on the main thread); "Email_SendEmailFailed" with
// {"error": ...} when the request fails or the answer is any other status
// (on the request's worker thread).

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "platform/foundation/Data.h"
#include "platform/ui/MailComposeViewController.h"
#include "radio/CBaseXMLService.h"

namespace radio {

class CSong;
class CStation;

class CEmailService : public CBaseXMLService, public platform::ui::MailComposeViewControllerDelegate {
public:
    static constexpr const char* kRequestPath =
        "/SecuredEmailRequestService/SecuredEmailRequestService.asmx/CreateEmailEntryFromEncryptMsg4iPhone";
    // Shared with the e-mail request service; its first 16 characters are the cipher key.
    static constexpr const char* kRequestKey = "3f9c2a7d1e6b4805a2c7f01d9e4b6a38";
    static constexpr const char* kDefaultSender = "noreply@tavio.example";
    static constexpr const char* kStationMessageType = "101";
    static constexpr const char* kSongMessageType = "102";
    static constexpr int kStationApplicationID = 11;
    static constexpr int kSongApplicationID = 15;

    static std::shared_ptr<CEmailService> Instance();
    static void ResetInstance();  // tests

    // Build, encipher and send on a worker thread.
    void SendEmail(const std::string& from, const std::string& to, const CStation& station);
    void SendEmail(const std::string& from, const std::string& to, const CSong& song);
    void SendEmailFromDefault(const std::string& to, const CStation& station) { SendEmail(kDefaultSender, to, station); }
    void SendEmailFromDefault(const std::string& to, const CSong& song) { SendEmail(kDefaultSender, to, song); }

    // The station's or song's parameters, as they go (escaped) at the end of the message.
    static std::string StationParameters(const CStation& station);
    static std::string SongParameters(const CSong& song);
    // The plain messages.
    static std::string StationMessage(const std::string& from, const std::string& to, const CStation& station);
    static std::string SongMessage(const std::string& from, const std::string& to, const CSong& song);
    // The partner music site's page of the song's artist.
    static std::string ArtistLink(const CSong& song);

    // --- the composer (main thread) ---
    // Presents a composer filled from the template over `controller`; false
    // (after an alert through the hub) when mail cannot be sent. The
    // template, a file, is read and filled on a worker: the composer shows
    // on a later turn of the main loop, or an alert when the template cannot
    // be read.
    bool sendEmailForStation(const CStation& station, const std::shared_ptr<platform::ui::ViewController>& controller);
    // Puts the station's name and id into the template's placeholders
    // "[Station Name]" and "[stationID]".
    static void prepareEmailTemplate(platform::Data& email, const CStation& station);
    // Replaces every occurrence of `placeholder`; nothing when either is empty.
    static void search(platform::Data& email, const std::string& placeholder, const std::string& value);
    void didFinishWithResult(platform::ui::MailComposeViewController& composer,
                             platform::ui::MailComposeResult result, const platform::Error* error) override;

    void parserDidEndDocument(platform::net::XMLParser&) override {}
    void parseErrorOccurred(platform::net::XMLParser&, const platform::Error&) override {}

protected:
    // The answer is not read: it is the sign that the message was taken.
    void StartParse(const platform::Data& answer, unsigned type) override;

private:
    void Send(const std::string& message);
    static void Alert(const std::string& message, const std::string& title);

    std::weak_ptr<platform::ui::ViewController> activeController_;

    // The filled template, or the alert (message, title) when it cannot be read.
    struct Template {
        std::string body;
        std::optional<std::pair<std::string, std::string>> failure;
    };
    // Off the main thread.
    static Template ReadEmailTemplate(const std::string& stationName, unsigned stationID);
    // Main thread.
    void ComposeEmail(Template email, const std::string& stationName,
                      const std::shared_ptr<platform::ui::ViewController>& controller);
};

}  // namespace radio
