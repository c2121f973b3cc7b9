// What one ad request says: the location's "uule" forms, and the whole
// parameters dictionary for a fixed device, clock and location, checked as
// the query the core script turns it into.

#include <gtest/gtest.h>

#include <cstring>

#include "ads/kestrel/KADLocation.h"
#include "ads/kestrel/KADMacros.h"
#include "ads/kestrel/KADNetworkUtilities.h"
#include "ads/kestrel/KADRequest.h"
#include "ads/kestrel/KADRequestPrivate.h"
#include "ads/kestrel/KADSignals.h"
#include "ads/kestrel/KTKStringEncoding.h"
#include "ads/kestrel/tests/KestrelTestSupport.h"
#include "platform/crypto/Cryptor.h"
#include "platform/crypto/Digest.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Text.h"
#include "platform/testing/Pump.h"
#include "platform/foundation/UserDefaults.h"

namespace ads::kestrel {
namespace {

using testing::KestrelTest;

// The quarter second has an exact binary form, so the microsecond timestamps expected below end in
// exactly 250000. The vector test works from the whole seconds, 1800000000.
constexpr double kNow = 1'800'000'000.25;  // manual clock, seconds since 1970

// The bytes after "e1+", deciphered: the vector and the plain text (padding removed).
struct Opened {
    // Held as four signed 32-bit words rather than 16 raw bytes, so a test can compare each word
    // with a multiple of the time.
    std::array<std::int32_t, 4> iv{};
    std::string text;
};

// Undoes the precise "uule" form step by step: prefix, web-safe base64, leading vector, then the
// cipher text. It returns nullopt when the prefix, the base64, the length or the decryption fails,
// so a caller has to check the result before reading it.
std::optional<Opened> OpenPrecise(const std::string& uule) {
    if (uule.rfind("e1+", 0) != 0) return std::nullopt;
    auto decoder = KTKStringEncoding::rfc4648Base64WebsafeStringEncoding();
    // The encoded text carries no trailing "=" characters, so the decoder is told not to expect
    // them.
    decoder.setDoPad(false);
    auto bytes = decoder.decode(uule.substr(3));
    // The smallest valid message is 32 bytes: 16 for the vector and one cipher block, because
    // PKCS7 adds at least one byte of padding even to an empty text. Whole blocks are also
    // required, and the fixed offsets used below rely on this check.
    if (!bytes || bytes->length() < 32 || bytes->length() % 16 != 0) return std::nullopt;
    Opened out;
    for (int i = 0; i < 4; ++i) {
        std::uint32_t v = 0;
        // Each word is read least significant byte first. For 1800000000, which is 0x6B49D200, the
        // bytes are 00 D2 49 6B. The word is built unsigned so that shifting the top byte by 24
        // cannot run into a sign bit.
        for (int b = 0; b < 4; ++b) v |= std::uint32_t(bytes->bytes()[4 * i + b]) << (8 * b);
        out.iv[i] = static_cast<std::int32_t>(v);
    }
    // This has to be the same key that oolongRepresentation enciphers with. If the two differ, the
    // tests that open a precise location fail.
    const unsigned char key[] = {0xc3, 0xe1, 0x05, 0x8a, 0x7f, 0x2d, 0x94, 0xb6,
                                 0xe0, 0xa8, 0x3f, 0x17, 0xd5, 0xc2, 0x69, 0x4b};
    platform::Data keyData(key, sizeof key);
    // The vector travels unenciphered in the first 16 bytes. Decryption takes those raw bytes,
    // while out.iv is kept purely for comparison.
    platform::Data iv(bytes->bytes(), 16);
    platform::Data cipher(bytes->bytes() + 16, bytes->length() - 16);
    auto plain = platform::crypto::Cryptor::crypt(platform::crypto::Operation::Decrypt,
                                                  platform::crypto::kOptionPKCS7Padding, keyData, &iv, cipher);
    if (!plain) return std::nullopt;
    out.text = plain->toString();
    return out;
}

class KADLocationTest : public KestrelTest {
protected:
    // The base set-up runs first, so the time set here is the one each test starts from.
    void SetUp() override {
        KestrelTest::SetUp();
        platform::Clock::useManualTime(kNow);
    }
};

// A refused location is a null pointer, not an object with an error. The limits themselves are
// accepted (-90 and 180), half a degree beyond is not, and a latitude of exactly zero is refused
// even beside a real longitude.
TEST_F(KADLocationTest, OnlyPrecisePointsAndNonEmptyDescriptionsAreLocations) {
    struct Case {
        const char* name;
        float lat, lon;
        bool made;
    };
    const Case cases[] = {
        {"ordinary point", 52.52f, 13.405f, true},
        {"zero zero", 0, 0, false},
        {"equator only", 0, 13.4f, false},
        {"latitude past the pole", 90.5f, 13.4f, false},
        {"longitude past the date line", 52.5f, -180.5f, false},
        {"edges", -90, 180, true},
        {"not a number", std::nanf(""), 13.4f, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(KADLocation::initWithLatitude(c.lat, c.lon, 10) != nullptr, c.made);
    }
    EXPECT_EQ(KADLocation::initWithDescription(""), nullptr);
    auto place = KADLocation::initWithDescription("Berlin");
    ASSERT_NE(place, nullptr);
    EXPECT_EQ(place->description(), "Berlin");
    // The description has six decimals and leaves the accuracy out. 1.5 and 2.25 are exact as
    // floats, so no rounding digits appear.
    EXPECT_EQ(KADLocation::initWithLatitude(1.5f, 2.25f, 3)->description(), "1.500000,2.250000");
    // The two places are separate objects, so equality has to compare content rather than
    // addresses.
    EXPECT_TRUE(place->isEqual(*KADLocation::initWithDescription("Berlin")));
    EXPECT_FALSE(place->isEqual(*KADLocation::initWithLatitude(1.5f, 2.25f, 3)));
}

// The coordinates are exact as floats, so scaling them gives round numbers: 52.5 times 10^7 is
// 525000000 and -13.25 times 10^7 is -132500000. The accuracy is scaled by 1000, from 65.5 to
// 65500.
TEST_F(KADLocationTest, PrecisePointIsEncipheredUnderTheTimeDerivedVector) {
    auto location = KADLocation::initWithLatitude(52.5f, -13.25f, 65.5f);
    ASSERT_NE(location, nullptr);
    auto uule = location->oolongRepresentation();
    ASSERT_TRUE(uule.has_value());
    auto opened = OpenPrecise(*uule);
    ASSERT_TRUE(opened.has_value()) << *uule;
    // s = 1800000000 whole seconds; 2s, 3s and 4s wrap modulo 2^32.
    const std::int64_t s = 1800000000;
    // The products are taken in 64 bits and then cut to 32, so they wrap without signed overflow.
    // The four words come out as 1800000000, -694967296, 1105032704 and -1389934592.
    EXPECT_EQ(opened->iv[0], static_cast<std::int32_t>(std::uint32_t(s)));
    EXPECT_EQ(opened->iv[1], static_cast<std::int32_t>(std::uint32_t(2 * s)));
    EXPECT_EQ(opened->iv[2], static_cast<std::int32_t>(std::uint32_t(3 * s)));
    EXPECT_EQ(opened->iv[3], static_cast<std::int32_t>(std::uint32_t(4 * s)));
    EXPECT_EQ(opened->text,
              "role: 6 producer: 24 historical_role: 1 historical_producer: 12 timestamp: 1800000000250000 "
              "latlng <latitude_e7: 525000000 longitude_e7: -132500000> radius: 65500");
}

TEST_F(KADLocationTest, PaddingIsAWholeBlockWhenTheTextFillsItsBlocks) {
    // Find an accuracy whose text is a whole number of blocks long.
    std::shared_ptr<KADLocation> location;
    // Each step multiplies the accuracy by ten, which adds one digit to the radius and so one
    // character to the text. With this clock and point, accuracy 1 already gives 160 characters,
    // ten whole blocks. A change to the text's wording or to kNow may move the match to a later
    // step or leave none.
    for (int accuracy = 1; accuracy < 100000 && !location; accuracy *= 10) {
        auto candidate = KADLocation::initWithLatitude(10.0f, 20.0f, float(accuracy));
        if (candidate->oolongPlainText().size() % 16 == 0) location = candidate;
    }
    ASSERT_NE(location, nullptr) << "no accuracy gave a text of whole blocks";
    auto decoder = KTKStringEncoding::rfc4648Base64WebsafeStringEncoding();
    decoder.setDoPad(false);
    auto bytes = decoder.decode(location->oolongRepresentation()->substr(3));
    ASSERT_TRUE(bytes.has_value());
    // The sum is the vector, the text and a full block of padding. For a 160-character text that
    // is 16 + 160 + 16 = 192 bytes.
    EXPECT_EQ(bytes->length(), 16 + location->oolongPlainText().size() + 16);
    // The text contains the timestamp, so enciphering again and comparing with a fresh plain text
    // works because the manual clock stands still between the calls.
    EXPECT_EQ(OpenPrecise(*location->oolongRepresentation())->text, location->oolongPlainText());
}

// Converting a float outside the integer's range is undefined in C++, so the radius has to be
// limited before the conversion. 1e12 times 1000 stops at 2147483647, its negative at -2147483648,
// and a NaN becomes 0. Unlike a NaN latitude, a bad accuracy does not stop the location from being
// made.
TEST_F(KADLocationTest, HugeOrMissingAccuracyIsClampedNotConverted) {
    struct Case {
        const char* name;
        float accuracy;
        const char* radius;
    };
    const Case cases[] = {
        {"beyond 32 bits", 1e12f, "radius: 2147483647"},
        {"far negative", -1e12f, "radius: -2147483648"},
        {"not a number", std::nanf(""), "radius: 0"},
        {"infinite", INFINITY, "radius: 2147483647"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto location = KADLocation::initWithLatitude(10.0f, 20.0f, c.accuracy);
        ASSERT_NE(location, nullptr);
        EXPECT_NE(location->oolongPlainText().find(c.radius), std::string::npos) << location->oolongPlainText();
        EXPECT_TRUE(location->oolongRepresentation().has_value());
    }
}

// The value stands between double quotes inside the text, so a double quote of its own would end
// it early. This form has the prefix "a+" and is base64 alone, with no vector or cipher, which is
// why the test decodes it directly.
TEST_F(KADLocationTest, DescriptionIsEncodedWithDoubleQuotesTurnedSingle) {
    auto location = KADLocation::initWithDescription("Main St \"Corner\", Springfield");
    auto uule = location->oolongRepresentation();
    ASSERT_TRUE(uule.has_value());
    ASSERT_EQ(uule->rfind("a+", 0), 0u);
    auto decoder = KTKStringEncoding::rfc4648Base64WebsafeStringEncoding();
    decoder.setDoPad(false);
    EXPECT_EQ(decoder.decode(uule->substr(2))->toString(),
              "role: 6 producer: 24 historical_role: 1 historical_producer: 12 timestamp: 1800000000250000 "
              "loc: \"Main St 'Corner', Springfield\"");
}

// --- the request ---

class SignalsRecorder : public KADSignalsComponent {
public:
    // Appends to the caller's string instead of replacing it, and returns 0 when there is no
    // signal and 1 otherwise.
    int requestSignal(std::string& out) override {
        out += signal;
        return signal.empty() ? 0 : 1;
    }
    // Set by the test between calls, so one registered component can serve several cases.
    std::string signal;
};

class KADRequestTest : public KestrelTest {
protected:
    void SetUp() override {
        KestrelTest::SetUp();
        platform::Clock::useManualTime(kNow);
        // The first language is the one sent, in lower case: "en-GB" becomes hl=en-gb and "de" is
        // left out.
        platform::UserDefaults::standard().setObject("AppleLanguages", platform::Value::array({"en-GB", "de"}));
        // Starts without the WWAN flag, so that a test adding it later causes a real change of
        // reachability.
        platform::net::Reachability::setOverrideFlags(platform::net::kReachabilityReachable);
    }

    // The query the core script makes of the parameters: keys in order,
    // nested values as JSON.
    static std::string Query(const platform::Dictionary& parameters) {
        std::string query;
        for (const auto& [key, value] : parameters) {
            // jsonify gives an empty string for a scalar and nothing for a null value, so just
            // arrays and dictionaries go through it. Numbers and strings are written as plain
            // text.
            std::string text = value.isArray() || value.isDictionary() ? *KADMacros::jsonify(value) : value.asString();
            // The separator goes before each pair but the first. Values are percent-encoded and
            // keys are written as they are.
            query += (query.empty() ? "" : "&") + key + "=" + KADNetworkUtilities::encodeURL(text);
        }
        return query;
    }
};

// Both the factory and copy() have to return a KADRequestPrivate, because code holding the public
// type casts down to reach parameters().
TEST_F(KADRequestTest, EveryPublicRequestIsAPrivateOne) {
    auto request = KADRequest::request();
    ASSERT_NE(dynamic_cast<KADRequestPrivate*>(request.get()), nullptr);
    request->addKeyword("jazz");
    request->setGender(KADRequest::GenderFemale);
    auto copy = request->copy();
    ASSERT_NE(dynamic_cast<KADRequestPrivate*>(copy.get()), nullptr);
    EXPECT_EQ(copy->keywords(), std::vector<std::string>{"jazz"});
    EXPECT_EQ(copy->gender(), KADRequest::GenderFemale);
    EXPECT_EQ(KADRequest::sdkVersion(), "kads-sdk-i-v4.1.0");

    // A keyword array that was set is sent even when empty, and survives the copy.
    auto empty = KADRequest::request();
    empty->setKeywords({});
    // The unchecked cast relies on what the dynamic casts above have just established for copies.
    auto params = std::static_pointer_cast<KADRequestPrivate>(empty->copy())->parameters();
    EXPECT_EQ(params["kw"], platform::Value(platform::Array{}));
}

TEST_F(KADRequestTest, AFullRequestGivesTheGoldenQuery) {
    // The network type arrives with the first reachability change.
    KADNetworkChecker::sharedChecker();
    // The checker is created before the flags change, so that it is there to notice the change.
    // Adding WWAN to the flags from SetUp is what turns the type to Cellular.
    platform::net::Reachability::setOverrideFlags(platform::net::kReachabilityReachable |
                                                  platform::net::kReachabilityIsWWAN);
    auto& checker = KADNetworkChecker::sharedChecker();
    ASSERT_TRUE(platform::testing::PumpUntil(
        [&] { return checker.networkType() != KADNetworkChecker::Unknown; }, 30, 1));
    EXPECT_EQ(checker.networkType(), KADNetworkChecker::Cellular);
    // Sets the time again after the pumping, so the request is built at exactly kNow.
    platform::Clock::useManualTime(kNow);

    auto request = KADRequestPrivate::create();
    // This device is second in the list, so the whole list has to be searched before adtest=on is
    // sent.
    request->setTestDevices({"someone-else", testing::kDeviceID});
    request->setAdditionalParameters(platform::Dictionary{{"color_bg", "000000"}});
    request->setGender(KADRequest::GenderMale);
    // The arguments are month, day, year, and they are sent as year, month, day: 19800704.
    request->setBirthdayWithMonth(7, 4, 1980);
    request->addKeyword("jazz");
    // An empty keyword is dropped, so "kw" holds jazz and blues alone.
    request->addKeyword("");
    request->addKeyword("blues");
    request->setLocationWithDescription("Springfield");
    request->setCounter(3);

    platform::Dictionary parameters = request->parameters();
    std::string isu = platform::ToUpper(platform::crypto::Digest::md5Hex(testing::kDeviceID));
    // A second location made from the same description gives the same text, because the clock has
    // not moved and both carry one timestamp.
    std::string uule = *KADLocation::initWithDescription("Springfield")->oolongRepresentation();
    // The comparison covers the whole query, so adding, dropping or renaming a parameter fails
    // here. A new key belongs at its place in byte order, where "_" sorts before letters: u_w
    // comes before uule.
    EXPECT_EQ(Query(parameters),
              "adtest=on"
              "&app_name=0.1.0.iphone.org.tavio.player"
              "&cap_bs=2"
              "&cust_age=19800704"
              "&cust_gender=m"
              "&extras=%7B%22color_bg%22%3A%22000000%22%7D"
              "&hl=en-gb"
              "&isu=" + isu +
              "&js=kads-sdk-i-v4.1.0"
              "&kw=%5B%22jazz%22%2C%22blues%22%5D"
              "&net=ed"
              "&platform=Phone"
              "&preqs=3"
              "&submodel=Phone3%2C1"
              "&u_audio=2"
              "&u_h=480"
              "&u_sd=2"
              "&u_so=p"
              "&u_w=320"
              "&uule=" + KADNetworkUtilities::encodeURL(uule));
}

TEST_F(KADRequestTest, AnEmptyRequestStillCarriesTheDeviceFactsAndTheCounter) {
    KADStatistics::sharedStatistics().startTimingNamed("ptime");
    // The 2.5 seconds that pass after the timing starts are sent as "ptime" in milliseconds,
    // "2500".
    platform::Clock::advance(2.5);
    auto request = KADRequestPrivate::create();
    // Zero zero is not a valid location, so the request keeps none and "uule" is absent below.
    request->setLocationWithLatitude(0, 0, 10);
    platform::Dictionary parameters = request->parameters();
    for (const char* key : {"app_name", "isu", "platform", "submodel", "hl", "u_audio", "u_so", "u_sd", "u_w", "u_h",
                            "js", "preqs", "ptime"})
        EXPECT_TRUE(parameters.count(key)) << key;
    for (const char* key : {"adtest", "extras", "cust_gender", "cust_age", "kw", "uule", "testing", "ios_ipadc"})
        EXPECT_FALSE(parameters.count(key)) << key;
    EXPECT_EQ(parameters["preqs"], platform::Value(0));
    EXPECT_EQ(parameters["ptime"], platform::Value("2500"));
}

TEST_F(KADRequestTest, DeviceFactsFollowTheDevice) {
    struct Case {
        const char* name;
        // Makes the row's single change to the known device.
        std::function<void()> arrange;
        const char* key;
        // Empty means the key must be missing altogether, which is not the same as being sent with
        // an empty value.
        std::optional<std::string> value;
    };
    const Case cases[] = {
        {"phone application on a tablet", [] { platform::ui::Device::currentDevice().setModel("iPad"); }, "ios_ipadc",
         "1"},
        {"speaker", [] { platform::media::AudioSession::shared().setCurrentRoute(std::string("Speaker")); }, "u_audio",
         "1"},
        {"no route", [] { platform::media::AudioSession::shared().setCurrentRoute(std::nullopt); }, "u_audio", "1"},
        {"unnamed route", [] { platform::media::AudioSession::shared().setCurrentRoute(std::string()); }, "u_audio",
         "3"},
        {"headset", [] { platform::media::AudioSession::shared().setCurrentRoute(std::string("Headset")); }, "u_audio",
         "2"},
        {"other route", [] { platform::media::AudioSession::shared().setCurrentRoute(std::string("LineOut")); },
         "u_audio", "5"},
        {"landscape",
         [] {
             platform::ui::Application::sharedApplication().setStatusBarOrientation(
                 platform::ui::InterfaceOrientation::LandscapeLeft);
         },
         "u_so", "l"},
        {"no book readers",
         [] { platform::ui::Application::sharedApplication().setCanOpenURLAnswer([](const std::string&) { return false; }); },
         "cap_bs", std::nullopt},
        {"both book readers",
         [] { platform::ui::Application::sharedApplication().setCanOpenURLAnswer([](const std::string&) { return true; }); },
         "cap_bs", "3"},
        {"no languages", [] { platform::UserDefaults::standard().removeObjectForKey("AppleLanguages"); }, "hl",
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::UseKnownDevice();
        platform::UserDefaults::standard().setObject("AppleLanguages", platform::Value::array({"en"}));
        KADIdentifierUtilities::resetSharedInstance();
        // Runs after the device, the languages and the shared instance have been reset. Done
        // earlier, its change could be overwritten by the known device's values.
        c.arrange();
        auto parameters = KADIdentifierUtilities::sharedInstance().parameters();
        auto it = parameters.find(c.key);
        if (!c.value) {
            EXPECT_EQ(it, parameters.end());
        } else {
            ASSERT_NE(it, parameters.end());
            EXPECT_EQ(it->second.asString(), *c.value);
        }
    }
}

TEST_F(KADRequestTest, TestingFlagIsSentWithADeprecationLine) {
    // The capture begins before the request is touched, so it sees the deprecation line whether
    // the setter or parameters() writes it.
    platform::LogCapture capture(true);
    auto request = KADRequestPrivate::create();
    request->setTesting(true);
    // Gender 0 stands for unset, so no "cust_gender" is sent.
    request->setGender(0);
    auto parameters = request->parameters();
    EXPECT_EQ(parameters["testing"], platform::Value("1"));
    EXPECT_FALSE(parameters.count("cust_gender"));
    EXPECT_TRUE(capture.contains(
        "<Kestrel> \"testing\" property has been deprecated.  Use \"testDevices\" instead."));
}

// The signal is split at its equals signs into a key and a value, and the value ends at a second
// one: "sig=a=b" gives "a". A missing or empty value gives an empty dictionary, not a key with
// nothing in it.
TEST_F(KADRequestTest, SpamSignalsNeedAKeyAndANonEmptyValue) {
    auto recorder = std::make_shared<SignalsRecorder>();
    KADSignalsComponentScope scope(recorder);
    struct Case {
        const char* signal;
        platform::Dictionary expected;
    };
    const Case cases[] = {
        {"", {}},
        {"sig=abc", {{"sig", "abc"}}},
        {"sig=", {}},
        {"sig", {}},
        {"sig=a=b", {{"sig", "a"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.signal);
        // The same component stays in place for the whole loop, so spamSignals has to ask it anew
        // on each call; a remembered answer would fail the next row.
        recorder->signal = c.signal;
        EXPECT_EQ(KADRequestPrivate::spamSignals(), c.expected);
    }
}

TEST_F(KADRequestTest, SmallHelpers) {
    EXPECT_EQ(KADRequestPrivate::requestTypeFromString("kestrel"), 4);
    EXPECT_EQ(KADRequestPrivate::requestTypeFromString("xfp"), 5);
    EXPECT_EQ(KADRequestPrivate::requestTypeFromString("adsense"), 1);
    // Names are matched with their case, and an unknown one gives 0.
    EXPECT_EQ(KADRequestPrivate::requestTypeFromString("Kestrel"), 0);
    platform::ui::Device::currentDevice().setSystemVersion("4.2");
    // The shared instance is dropped so that the version set above is the one read.
    KADIdentifierUtilities::resetSharedInstance();
    EXPECT_TRUE(KADRequestPrivate::deviceAtLeastMinimumOSMajorVersion(4, 2));
    EXPECT_FALSE(KADRequestPrivate::deviceAtLeastMinimumOSMajorVersion(4, 3));
    // The major number decides first: 4.2 satisfies 3.9 although its minor number is smaller.
    EXPECT_TRUE(KADRequestPrivate::deviceAtLeastMinimumOSMajorVersion(3, 9));
    int major = -1, minor = -1, bug = -1;
    KADIdentifierUtilities::sharedInstance().getOSMajor(&major, &minor, &bug);
    // The version "4.2" has no third part, so that part is reported as 0. The -1 starting values
    // show that all three were written.
    EXPECT_EQ(std::tie(major, minor, bug), std::make_tuple(4, 2, 0));
    // The three results differ on purpose: nothing for a null value, an empty string for a scalar,
    // and compact JSON without spaces for a dictionary.
    EXPECT_EQ(KADMacros::jsonify(platform::Value()), std::nullopt);
    EXPECT_EQ(KADMacros::jsonify(platform::Value("scalar")), "");
    EXPECT_EQ(KADMacros::jsonify(platform::Value::dict({{"a", 1}})), "{\"a\":1}");
}

}  // namespace
}  // namespace ads::kestrel
