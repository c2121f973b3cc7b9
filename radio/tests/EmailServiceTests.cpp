// The server e-mail request: the message as the simulator deciphers it, the
// cipher's padding rule, and what counts as sent.

#include <gtest/gtest.h>

#include "platform/foundation/Text.h"
#include "platform/ui/MailComposeViewController.h"
#include "platform/ui/ViewController.h"
#include "radio/CEmailService.h"
#include "radio/CSong.h"
#include "radio/CStation.h"
#include "radio/RadioEvents.h"
#include "radio/StringEncryption.h"
#include "radio/tests/RemoteServiceTestSupport.h"
#include "sim/EmailRequestService.h"

namespace radio {
namespace {

using testing::RemoteServiceTest;
using testing::ServiceEvents;

std::string Value(const sim::Request::Pairs& pairs, const std::string& name) {
    for (const auto& [k, v] : pairs)
        if (k == name) return v;
    return "(missing)";
}

class EmailService : public RemoteServiceTest {
protected:
    ServiceEvents events{{kSendEmailCompleteEvent, kSendEmailFailedEvent}};
};

TEST_F(EmailService, AStationMessageArrivesWholeWithANameInAnyScript) {
    const char* names[] = {"Hits 101", "Café Olé FM", "Радио Звезда"};
    int sent = 0;
    for (const char* name : names) {
        SCOPED_TRACE(name);
        CStation station(name, "slogan", false);
        station.setStationID(1001);
        station.AddCallSign("WHTC");
        station.AddBannerURL("http://127.0.0.1/art/banners/WHTC.png");
        CEmailService::Instance()->SendEmail("ann@example.org", "bob@example.org", station);
        ASSERT_TRUE(events.waitFor(kSendEmailCompleteEvent, 10, ++sent));

        const auto messages = sim::EmailRequestService::Messages(server);
        ASSERT_EQ(messages.size(), std::size_t(sent));
        const auto& m = messages.back();
        ASSERT_TRUE(m.accepted) << m.text;
        EXPECT_EQ(m.from, "ann@example.org");
        EXPECT_EQ(m.to, "bob@example.org");
        EXPECT_EQ(m.subject, std::string("Check out ") + name);
        EXPECT_EQ(m.messageType, CEmailService::kStationMessageType);
        EXPECT_EQ(m.applicationID, "11");
        EXPECT_EQ(Value(m.parameters, "stationID"), "1001");
        EXPECT_EQ(Value(m.parameters, "stationCallSign"), "WHTC");
        EXPECT_EQ(Value(m.parameters, "stationName"), name);
        EXPECT_EQ(Value(m.parameters, "stationBannerURL"), "http://127.0.0.1/art/banners/WHTC.png");
    }
    EXPECT_EQ(events.count(kSendEmailFailedEvent), 0);
}

TEST_F(EmailService, ASongMessageLinksTheArtist) {
    struct Case {
        const char* name;
        const char* amgid;
        const char* link;
    };
    const Case cases[] = {
        {"with an artist id", "100231", "http://music.tavio.example/artist/amg/100231"},
        {"without one", "", "http://music.tavio.example/artist/TheLanterns"},
        {"with the id -1", "-1", "http://music.tavio.example/artist/TheLanterns"},
    };
    int sent = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CSong song;
        song.AddArtist("The Lanterns");
        song.AddAMGID(c.amgid);
        song.AddStationName("Pop Mix");
        song.setStationID(1026);
        CEmailService::Instance()->SendEmailFromDefault("bob@example.org", song);
        ASSERT_TRUE(events.waitFor(kSendEmailCompleteEvent, 10, ++sent));
        const auto m = sim::EmailRequestService::Messages(server).back();
        ASSERT_TRUE(m.accepted) << m.text;
        EXPECT_EQ(m.from, CEmailService::kDefaultSender);
        EXPECT_EQ(m.subject, "Check out The Lanterns on Pop Mix");
        EXPECT_EQ(m.messageType, CEmailService::kSongMessageType);
        EXPECT_EQ(m.applicationID, "15");
        EXPECT_EQ(Value(m.parameters, "artistLink"), c.link);
        EXPECT_EQ(Value(m.parameters, "artistName"), "The Lanterns");
    }
}

TEST_F(EmailService, OnlyAnAcceptedMessageCountsAsSent) {
    CStation station("Hits 101", "slogan", false);
    struct Case {
        const char* name;
        std::function<void()> arrange;
        int code;
    };
    const Case cases[] = {
        {"refused", [this] { server.respond("GET", CEmailService::kRequestPath, sim::Response::withStatus(500, "down")); },
         500},
        {"not found", [this] { server.respond("GET", CEmailService::kRequestPath, sim::Response::withStatus(404)); },
         404},
        {"no service", [] { setenv("TavioEmailRequestServiceURL", "http://127.0.0.1:1", 1); }, 0},
    };
    int failures = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.arrange();
        CEmailService::Instance()->SendEmail("ann@example.org", "bob@example.org", station);
        ASSERT_TRUE(events.waitFor(kSendEmailFailedEvent, 10, ++failures));
        const auto record = events.records().back();
        EXPECT_TRUE(record.hasError);
        if (c.code) {
            EXPECT_EQ(record.errorCode, c.code);
        }
    }
    EXPECT_EQ(events.count(kSendEmailCompleteEvent), 0);
}

TEST(EmailCipher, WholeBlocksGoWithoutPaddingAndTheReceiverKeepsThemWhole) {
    const std::string key = CEmailService::kRequestKey;
    struct Case {
        const char* name;
        std::string text;
        std::size_t cipherBytes;
    };
    const Case cases[] = {
        {"one block", std::string(16, 'a'), 16},
        {"one byte more", std::string(17, 'a'), 32},
        {"two blocks", std::string(32, 'b'), 32},
        {"fifteen bytes", "Check out Hits!", 16},
        {"UTF-8", "Café Olé — Радио", 32},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto cipher = StringEncryption::encrypt(platform::Data(c.text.data(), c.text.size()), key);
        ASSERT_TRUE(cipher);
        EXPECT_EQ(cipher->length(), c.cipherBytes);
        const std::string escaped = StringEncryption::EncryptString(c.text, key);
        EXPECT_EQ(escaped.find_first_of("+/="), std::string::npos);
        const auto text = sim::EmailRequestService::Decipher(platform::PercentUnescape(escaped));
        ASSERT_TRUE(text);
        EXPECT_EQ(*text, c.text);
    }
}

}  // namespace
}  // namespace radio

namespace radio {
namespace {

class EmailComposer : public testing::StoreTest {
protected:
    void TearDown() override {
        platform::ui::MailComposeViewController::setCanSendMail(true);
        platform::ui::MailComposeViewController::clearSentMessages();
        CEmailService::ResetInstance();
        testing::StoreTest::TearDown();
    }
};

TEST_F(EmailComposer, FillsTheTemplateAndDismissesWhenDone) {
    CStation station("Café Olé FM", "slogan", false);
    station.setStationID(1026);
    auto controller = std::make_shared<platform::ui::ViewController>();
    ASSERT_TRUE(CEmailService::Instance()->sendEmailForStation(station, controller));
    auto composer = std::dynamic_pointer_cast<platform::ui::MailComposeViewController>(
        controller->modalViewController());
    ASSERT_NE(composer, nullptr);
    EXPECT_EQ(composer->message().subject, "Check out Café Olé FM");
    EXPECT_TRUE(composer->message().isHTML);
    const std::string& body = composer->message().body;
    EXPECT_NE(body.find("<b>Café Olé FM</b>"), std::string::npos);
    EXPECT_NE(body.find("tavio://1026"), std::string::npos);
    EXPECT_EQ(body.find("[Station Name]"), std::string::npos);
    EXPECT_EQ(body.find("[stationID]"), std::string::npos);

    composer->finishWithResult(platform::ui::MailComposeResult::Failed);
    EXPECT_EQ(controller->modalViewController(), nullptr);
    ASSERT_EQ(hub.alerts.size(), 1u);
    EXPECT_EQ(hub.alerts[0].message, "Failed to send email.  Check your connection.");
    EXPECT_EQ(hub.alerts[0].title, "Email a friend");
}

TEST_F(EmailComposer, WithoutMailThereIsOnlyAnAlert) {
    platform::ui::MailComposeViewController::setCanSendMail(false);
    CStation station("Hits 101", "slogan", false);
    auto controller = std::make_shared<platform::ui::ViewController>();
    EXPECT_FALSE(CEmailService::Instance()->sendEmailForStation(station, controller));
    EXPECT_EQ(controller->modalViewController(), nullptr);
    ASSERT_EQ(hub.alerts.size(), 1u);
    EXPECT_EQ(hub.alerts[0].message, "Email is currently unavailable.");
    EXPECT_EQ(hub.alerts[0].title, "Share");
}

TEST(EmailTemplate, ReplacesEveryPlaceholderAndLeavesOtherTextAlone) {
    CStation station("Hits 101", "slogan", false);
    station.setStationID(1001);
    struct Case {
        const char* name;
        std::string before, after;
    };
    const Case cases[] = {
        {"both, twice", "[Station Name]/[stationID] [Station Name]", "Hits 101/1001 Hits 101"},
        {"none", "<p>Hello</p>", "<p>Hello</p>"},
        {"empty", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        platform::Data email(c.before.data(), c.before.size());
        CEmailService::prepareEmailTemplate(email, station);
        EXPECT_EQ(email.toString(), c.after);
    }
}

}  // namespace
}  // namespace radio
