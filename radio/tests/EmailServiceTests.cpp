// The server e-mail request: the message as the simulator deciphers it, the
// cipher's padding rule, and what counts as sent.

#include <gtest/gtest.h>

#include "platform/testing/Pump.h"

#include "platform/foundation/Log.h"
#include "platform/foundation/Text.h"
#include "platform/ui/MailComposeViewController.h"
#include "platform/ui/ViewController.h"
#include "radio/CEmailService.h"
#include "radio/CSong.h"
#include "radio/CStation.h"
#include "radio/DataBase64.h"
#include "radio/RadioEvents.h"
#include "radio/StringEncryption.h"
#include "radio/tests/RemoteServiceTestSupport.h"
#include "sim/EmailRequestService.h"
#include "platform/ui/Window.h"

namespace radio {
namespace {

using testing::RemoteServiceTest;
using testing::ServiceEvents;

// Checks the two ways a message leaves, through the e-mail server and through the mail composer,
// along with the cipher, Base64 and template steps they rest on. Server tests send, wait for an
// event, then compare what the simulator deciphered. Composer tests pump the main loop until the
// composer is presented, then finish it and read the alerts in the hub. The cipher's padding
// option is kept between calls, so the order of encryptions matters in those tests.
std::string FieldOf(const sim::Request::Pairs& pairs, const std::string& name) {
    for (const auto& [k, v] : pairs)
        if (k == name) return v;
    // Differs from an empty string, so a field that is absent is not mistaken for one sent without
    // a value.
    return "(missing)";
}

class EmailService : public RemoteServiceTest {
protected:
    // Being a member, it listens before the test body sends anything and collects over the whole
    // test. The waits therefore ask for a running total, not for one event.
    ServiceEvents events{{kSendEmailCompleteEvent, kSendEmailFailedEvent}};
};

TEST_F(EmailService, AStationMessageArrivesWholeWithANameInAnyScript) {
    // Plain ASCII, accented Latin and Cyrillic: the last two take more than one byte for some
    // letters, which the cipher and the escaping have to carry unchanged.
    const char* names[] = {"Hits 101", "Café Olé FM", "Радио Звезда"};
    int sent = 0;
    for (const char* name : names) {
        SCOPED_TRACE(name);
        CStation station(name, "slogan", false);
        station.setStationID(1001);
        station.AddCallSign("WHTC");
        station.AddBannerURL("http://127.0.0.1/art/banners/WHTC.png");
        // Created before the send and dropped at the end of the pass, so the lines found below
        // belong to this station's message.
        platform::LogCapture log;
        CEmailService::Instance()->SendEmail("ann@example.org", "bob@example.org", station);
        // The request finishes later than the call, so the simulator's messages are read only
        // after the event. The raised total keeps an earlier pass's event from satisfying this
        // wait.
        ASSERT_TRUE(events.waitFor(kSendEmailCompleteEvent, 10, ++sent));
        EXPECT_TRUE(log.contains("email params: " + CEmailService::StationParameters(station)));
        EXPECT_TRUE(log.contains("email msg: "));

        const auto messages = sim::EmailRequestService::Messages(server);
        // One more message per pass, which also makes back() the one just sent.
        ASSERT_EQ(messages.size(), std::size_t(sent));
        const auto& m = messages.back();
        // Fatal, with the received text in the output: the fields below mean nothing if the
        // message was not accepted.
        ASSERT_TRUE(m.accepted) << m.text;
        EXPECT_EQ(m.from, "ann@example.org");
        EXPECT_EQ(m.to, "bob@example.org");
        EXPECT_EQ(m.subject, std::string("Check out ") + name);
        EXPECT_EQ(m.messageType, CEmailService::kStationMessageType);
        EXPECT_EQ(m.applicationID, "11");
        EXPECT_EQ(FieldOf(m.parameters, "stationID"), "1001");
        EXPECT_EQ(FieldOf(m.parameters, "stationCallSign"), "WHTC");
        EXPECT_EQ(FieldOf(m.parameters, "stationName"), name);
        EXPECT_EQ(FieldOf(m.parameters, "stationBannerURL"), "http://127.0.0.1/art/banners/WHTC.png");
    }
    EXPECT_EQ(events.count(kSendEmailFailedEvent), 0);
}

TEST_F(EmailService, ASongMessageLinksTheArtist) {
    struct Case {
        const char* name;
        const char* amgid;
        const char* link;
    };
    // An empty id and "-1" both count as having no id. The link then ends in the artist's name
    // without its space, "The Lanterns" becoming TheLanterns.
    const Case cases[] = {
        {"with an artist id", "100231", "http://music.tavio.example/artist/amg/100231"},
        {"without one", "", "http://music.tavio.example/artist/TheLanterns"},
        {"with the id -1", "-1", "http://music.tavio.example/artist/TheLanterns"},
    };
    int sent = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new song for each case, so no id is carried over from the one before.
        CSong song;
        song.AddArtist("The Lanterns");
        song.AddAMGID(c.amgid);
        song.AddStationName("Pop Mix");
        song.setStationID(1026);
        // This form takes no sender; the service fills in its default address, checked below.
        CEmailService::Instance()->SendEmailFromDefault("bob@example.org", song);
        ASSERT_TRUE(events.waitFor(kSendEmailCompleteEvent, 10, ++sent));
        const auto m = sim::EmailRequestService::Messages(server).back();
        ASSERT_TRUE(m.accepted) << m.text;
        EXPECT_EQ(m.from, CEmailService::kDefaultSender);
        EXPECT_EQ(m.subject, "Check out The Lanterns on Pop Mix");
        EXPECT_EQ(m.messageType, CEmailService::kSongMessageType);
        EXPECT_EQ(m.applicationID, "15");
        EXPECT_EQ(FieldOf(m.parameters, "artistLink"), c.link);
        EXPECT_EQ(FieldOf(m.parameters, "artistName"), "The Lanterns");
    }
}

TEST_F(EmailService, OnlyAnAcceptedMessageCountsAsSent) {
    CStation station("Hits 101", "slogan", false);
    struct Case {
        const char* name;
        std::function<void()> arrange;
        // Zero means the code is not compared.
        int code;
    };
    // The last case points the service away from the simulator, so the two cases that depend on
    // the simulator's answers have to come before it.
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
        // Failures add up over the cases, so each wait asks for one more than the last.
        ASSERT_TRUE(events.waitFor(kSendEmailFailedEvent, 10, ++failures));
        const auto record = events.records().back();
        EXPECT_TRUE(record.hasError);
        // Without a server there is no HTTP status to expect, so that case checks only that an
        // error is attached.
        if (c.code) {
            EXPECT_EQ(record.errorCode, c.code);
        }
    }
    // Checked after all the cases: none of the failures was also reported as sent.
    EXPECT_EQ(events.count(kSendEmailCompleteEvent), 0);
}

TEST(EmailCipher, WholeBlocksGoWithoutPaddingAndTheReceiverKeepsThemWhole) {
    const std::string key = CEmailService::kRequestKey;
    struct Case {
        const char* name;
        std::string text;
        // Whole blocks of 16 keep their length, and other lengths grow to the next multiple.
        std::size_t cipherBytes;
    };
    // 17 bytes give 32, while 32 stay 32. The UTF-8 text has 16 characters but 25 bytes, so it is
    // padded to 32: the rule counts bytes, not characters.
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
        // These three Base64 characters have a meaning of their own in a URL, so they must be
        // escaped before the text goes into a request.
        EXPECT_EQ(escaped.find_first_of("+/="), std::string::npos);
        // The escaping is undone first, since the simulator deciphers the Base64 text itself.
        const auto text = sim::EmailRequestService::Decipher(platform::PercentUnescape(escaped));
        ASSERT_TRUE(text);
        EXPECT_EQ(*text, c.text);

        // Deciphering uses the padding the last encryption chose: the message comes back whole.
        const auto cipherText = DataBase64::dataWithBase64EncodedString(platform::PercentUnescape(escaped));
        // The two encryptions agree byte for byte, so EncryptString adds only Base64 and escaping
        // to what encrypt() returns.
        EXPECT_EQ(cipherText, *cipher);
        EXPECT_EQ(StringEncryption::DecryptString(cipherText.toString(), key), c.text);
    }
}

// The padding option is kept between calls: encryption sets it from the
// length it enciphers (unless it holds the ECB option), decryption reads it.
TEST(EmailCipher, DecryptionUsesThePaddingOptionAsItStands) {
    namespace crypto = platform::crypto;
    const std::string key = CEmailService::kRequestKey;
    const std::string shortText = "seventeen bytes!!";  // 17: padded to 32
    // Kept for the whole test: the same cipher text is deciphered below under different options.
    const auto padded = StringEncryption::encrypt(platform::Data(shortText.data(), shortText.size()), key);
    ASSERT_TRUE(padded);
    EXPECT_EQ(StringEncryption::paddingOption(), crypto::kOptionPKCS7Padding);
    EXPECT_EQ(StringEncryption::DecryptString(padded->toString(), key), shortText);

    // After a whole-block message the option says "no padding": the padded
    // cipher text then deciphers with its padding bytes left on, unless the
    // caller names the padding.
    const std::string block(16, 'x');
    // Called for its effect on the kept option: 16 bytes are one whole block, so no padding is
    // needed and the option becomes 0.
    ASSERT_TRUE(StringEncryption::encrypt(platform::Data(block.data(), block.size()), key));
    EXPECT_EQ(StringEncryption::paddingOption(), 0u);
    const auto raw = StringEncryption::decrypt(*padded, key);
    ASSERT_TRUE(raw);
    // The 17 bytes of text and the 15 of padding, since nothing told the cipher to strip them.
    EXPECT_EQ(raw->length(), 32u);
    crypto::Options pkcs7 = crypto::kOptionPKCS7Padding;
    // Options passed by pointer take the place of the kept one for this call, which brings the
    // text back to its 17 bytes.
    const auto clear = StringEncryption::decrypt(*padded, key, &pkcs7);
    ASSERT_TRUE(clear);
    EXPECT_EQ(clear->toString(), shortText);

    // What is not a whole number of blocks does not decipher; neither does a short key.
    EXPECT_EQ(StringEncryption::DecryptString("not sixteen", key), std::nullopt);
    // A key of the wrong length gives an empty result, so callers must test it before use.
    EXPECT_FALSE(StringEncryption::encrypt(platform::Data(block.data(), block.size()), "short key"));

    // The ECB option stays through encryption (blocks then encipher alone).
    StringEncryption::setPaddingOption(crypto::kOptionECBMode);
    // Two identical blocks, 32 bytes in all, so the cipher text can be compared half against half.
    const std::string twoBlocks = block + block;
    const auto ecb = StringEncryption::encrypt(platform::Data(twoBlocks.data(), twoBlocks.size()), key);
    ASSERT_TRUE(ecb);
    // With another option in place, whole blocks would have set it to 0, as above.
    EXPECT_EQ(StringEncryption::paddingOption(), crypto::kOptionECBMode);
    // Equal plain blocks give equal cipher blocks only when each is enciphered by itself; chaining
    // would make the halves differ.
    EXPECT_EQ(ecb->toString().substr(0, 16), ecb->toString().substr(16));
    EXPECT_EQ(StringEncryption::DecryptString(ecb->toString(), key), twoBlocks);
    // The option outlives this test. Left at ECB, it would stay in force for later encryptions,
    // which do not replace it.
    StringEncryption::setPaddingOption(crypto::kOptionPKCS7Padding);
}

TEST(EmailBase64, EncodesInLinesAndDecodesForgivingly) {
    const std::string bytes = "Check out Hits 101 on Tavio";  // 27 bytes: 36 characters
    const platform::Data data(bytes.data(), bytes.size());
    // A line length of 0 means no line breaks; this flat form is the reference for the broken ones
    // below.
    const std::string flat = DataBase64::base64EncodingWithLineLength(data, 0);
    EXPECT_EQ(flat, platform::Base64Encode(data));
    EXPECT_EQ(flat.find('\n'), std::string::npos);

    struct Encoding {
        unsigned lineLength;
        std::vector<std::size_t> lines;  // characters of each line
    };
    // Lines end only after a complete group of four characters, so a length of 10 is rounded up to
    // 12 and the 36 characters make three lines. At 8 there are four full lines and a rest of 4.
    const Encoding encodings[] = {
        {8, {8, 8, 8, 8, 4}},
        {10, {12, 12, 12}},  // counted in groups of four
        {36, {36}},
    };
    for (const auto& e : encodings) {
        SCOPED_TRACE(e.lineLength);
        const std::string text = DataBase64::base64EncodingWithLineLength(data, e.lineLength);
        auto lines = platform::Split(text, "\n");
        // Text that ends in a line break splits into one extra empty piece, which is not a line.
        if (!lines.empty() && lines.back().empty()) lines.pop_back();
        std::vector<std::size_t> sizes;
        for (const auto& line : lines) sizes.push_back(line.size());
        EXPECT_EQ(sizes, e.lines) << text;
        EXPECT_EQ(platform::ReplaceAll(text, "\n", ""), flat);
        // The decoder skips the line breaks, so broken text can be decoded as it is.
        EXPECT_EQ(DataBase64::dataWithBase64EncodedString(text).toString(), bytes);
    }

    struct Decoding {
        const char* name;
        std::string text;
        std::string bytes;
    };
    // Four characters carry three bytes. At the end, three left over give two bytes, as TWE gives
    // "Ma", and two give one. A single character holds 6 bits, too few for a byte, so TWFuT yields
    // just "Man". Nothing after the first = is read.
    const Decoding decodings[] = {
        {"padded", "TWFu", "Man"},
        {"two characters left", "TWE=", "Ma"},
        {"one byte", "TQ==", "M"},
        {"characters outside the alphabet skipped", "T W\r\nF*u", "Man"},
        {"stops at the first =", "TWE=TWFu", "Ma"},
        {"unpadded end", "TWFuTWE", "ManMa"},
        {"a lone last character gives nothing", "TWFuT", "Man"},
        {"empty", "", ""},
    };
    for (const auto& d : decodings) {
        SCOPED_TRACE(d.name);
        EXPECT_EQ(DataBase64::dataWithBase64EncodedString(d.text).toString(), d.bytes);
    }
}

}  // namespace
}  // namespace radio

namespace radio {
namespace {

class EmailComposer : public testing::StoreTest {
protected:
    // Whether mail can be sent and which messages were sent is static state of the composer class,
    // so it is put back here for the next test. The service is reset before the base class tears
    // down its own part.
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
    // A presenter on screen: one in no window refuses to present.
    auto window = std::make_shared<platform::ui::Window>();
    window->setRootViewController(controller);
    window->makeKeyAndVisible();
    // True means that the composer is on its way, not that it is already shown.
    ASSERT_TRUE(CEmailService::Instance()->sendEmailForStation(station, controller));
    // The template is read on a worker; the composer comes on a later turn.
    ASSERT_TRUE(platform::testing::PumpUntil([&] { return controller->modalViewController() != nullptr; }));
    // The controller knows its modal only as a general view controller; the cast gives null for
    // any other kind, which the next check catches.
    auto composer = std::dynamic_pointer_cast<platform::ui::MailComposeViewController>(
        controller->modalViewController());
    ASSERT_NE(composer, nullptr);
    EXPECT_EQ(composer->message().subject, "Check out Café Olé FM");
    EXPECT_TRUE(composer->message().isHTML);
    const std::string& body = composer->message().body;
    // The name lands in the template's HTML with its accented letters intact.
    EXPECT_NE(body.find("<b>Café Olé FM</b>"), std::string::npos);
    EXPECT_NE(body.find("tavio://1026"), std::string::npos);
    // Looks for the placeholders too, since finding the filled-in values does not rule out one
    // left elsewhere in the body.
    EXPECT_EQ(body.find("[Station Name]"), std::string::npos);
    EXPECT_EQ(body.find("[stationID]"), std::string::npos);

    // Ends the composer as the user interface would; the service answers by dismissing it and
    // raising an alert through the hub. No error is given here, which leads to the general failure
    // text.
    composer->finishWithResult(platform::ui::MailComposeResult::Failed);
    EXPECT_EQ(controller->modalViewController(), nullptr);
    // Fatal, because the lines below index the first alert.
    ASSERT_EQ(hub.alerts.size(), 1u);
    EXPECT_EQ(hub.alerts[0].message, "Failed to send email.  Check your connection.");
    EXPECT_EQ(hub.alerts[0].title, "Email a friend");
}

// The desktop's mail hand-off found no mail program behind it: the listener
// hears that e-mail is unavailable, not that sending failed.
TEST_F(EmailComposer, NoMailProgramBehindTheDesktopsMailIsUnavailable) {
    using platform::ui::MailComposeViewController;
    CStation station("Hits 101", "slogan", false);
    auto controller = std::make_shared<platform::ui::ViewController>();
    // A presenter on screen: one in no window refuses to present.
    auto window = std::make_shared<platform::ui::Window>();
    window->setRootViewController(controller);
    window->makeKeyAndVisible();
    ASSERT_TRUE(CEmailService::Instance()->sendEmailForStation(station, controller));
    ASSERT_TRUE(platform::testing::PumpUntil([&] { return controller->modalViewController() != nullptr; }));
    auto composer = std::dynamic_pointer_cast<MailComposeViewController>(controller->modalViewController());
    ASSERT_NE(composer, nullptr);
    // The code in this error, not the result, is what selects the "unavailable" alert.
    const platform::Error noMailProgram("MFMailComposeErrorDomain", MailComposeViewController::kMailUnavailableErrorCode);
    // Calls the service's handler directly in order to pass an error along. The result is Failed
    // as in the test before, yet the message and title differ.
    CEmailService::Instance()->didFinishWithResult(*composer, platform::ui::MailComposeResult::Failed, &noMailProgram);
    // The composer is dismissed in this case too, so the presenter is free again.
    EXPECT_EQ(controller->modalViewController(), nullptr);
    ASSERT_EQ(hub.alerts.size(), 1u);
    EXPECT_EQ(hub.alerts[0].message, "Email is currently unavailable.");
    EXPECT_EQ(hub.alerts[0].title, "Share");
}

TEST_F(EmailComposer, WithoutMailThereIsOnlyAnAlert) {
    // Set before the send, because the service asks at the start whether mail is possible.
    platform::ui::MailComposeViewController::setCanSendMail(false);
    CStation station("Hits 101", "slogan", false);
    auto controller = std::make_shared<platform::ui::ViewController>();
    // A presenter on screen: one in no window refuses to present.
    auto window = std::make_shared<platform::ui::Window>();
    window->setRootViewController(controller);
    window->makeKeyAndVisible();
    // The refusal is known at once and no composer is prepared, so there is no need to pump the
    // main loop.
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
    // Each occurrence is replaced, not only the first. Text without placeholders and empty data
    // come back as they were.
    const Case cases[] = {
        {"both, twice", "[Station Name]/[stationID] [Station Name]", "Hits 101/1001 Hits 101"},
        {"none", "<p>Hello</p>", "<p>Hello</p>"},
        {"empty", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        platform::Data email(c.before.data(), c.before.size());
        // Edits the data in place, and its length may change: "[stationID]" has 11 characters, the
        // 1001 that replaces it has 4.
        CEmailService::prepareEmailTemplate(email, station);
        EXPECT_EQ(email.toString(), c.after);
    }
}

}  // namespace
}  // namespace radio
