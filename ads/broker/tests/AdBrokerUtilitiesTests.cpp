// The utilities: request values, codecs as tables of named cases, special
// link routing (with the mended short "adbrokersafari:" address), the call
// confirmation, cache files, arrows and scrolling.

#include <cstdlib>

#include "ads/broker/AdBrokerCallAlertView.h"
#include "ads/broker/AdBrokerMovieView.h"
#include "ads/broker/AdBrokerView.h"
#include "ads/broker/AdBrokerViewPrivate.h"
#include "ads/broker/tests/BrokerTestSupport.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/PropertyList.h"
#include "platform/testing/Pump.h"
#include "platform/ui/AlertView.h"
#include "platform/ui/Image.h"
#include "platform/ui/ScrollView.h"

namespace brokertest {
namespace {

using broker::AdBrokerUtilities;
namespace net = platform::net;

// The utilities are one shared object, and some tests also move process-wide things: the clock,
// the resource folder and the main bundle. Those are put back at the end of the test that moves
// them.
class UtilitiesTest : public BrokerTest {};

TEST_F(UtilitiesTest, RequestValuesAreTheSDKVersionTheApplicationsNameTheHardwareAndTheLink) {
    auto& utilities = AdBrokerUtilities::sharedUtility();
    EXPECT_EQ(utilities.getSDKVersion(), "2.8.2_Kestrel_dIdided_Lumina_Meridian");
    EXPECT_EQ(broker::AdBrokerView::getSDKVersion(), utilities.getSDKVersion());
    // The shipped Info.plist has a bundle name and no display name.
    EXPECT_EQ(utilities.getAppIdentifier(), "Tavio");

    // Set before the first ask, because the shared utility keeps the first hardware text it reads
    // and ignores the later change.
    platform::ui::Device::currentDevice().setMachine("Phone3,1");
    EXPECT_EQ(utilities.deviceHardwareType(), "Phone3,1");
    platform::ui::Device::currentDevice().setMachine("changed later");
    EXPECT_EQ(utilities.deviceHardwareType(), "Phone3,1") << "made once";

    struct Case {
        const char* name;
        net::ReachabilityFlags flags;
        std::optional<std::string> type;
    };
    // An ad hoc link has no type and counts as unavailable, though the reachability class itself
    // calls such flags reachable without a connection. Availability here means exactly that a type
    // was found.
    for (const Case& c : {
             Case{"wifi", net::kReachabilityReachable, "wifi"},
             Case{"carrier", net::kReachabilityReachable | net::kReachabilityTransientConnection, "carrier"},
             Case{"ad hoc", net::kReachabilityReachable | net::kReachabilityIsDirect, std::nullopt},
             Case{"unreachable", 0, std::nullopt},
         }) {
        SCOPED_TRACE(c.name);
        net::Reachability::setOverrideFlags(c.flags);
        EXPECT_EQ(AdBrokerUtilities::getTypeOfNetworkConnection(), c.type);
        EXPECT_EQ(AdBrokerUtilities::networkConnectionAvailable(), c.type.has_value());
    }
}

TEST_F(UtilitiesTest, TheApplicationsNameFallsBackFromDisplayNameToNameToIdentifier) {
    const char* shipped = std::getenv("TAVIO_RESOURCES");
    // Copied at once, since a later setenv may invalidate the pointer getenv gave. After the loop
    // that pointer only tells whether the variable was set at all.
    const std::string saved = shipped ? shipped : "";
    const std::string folder = platform::Paths::join(platform::Paths::temporary(), "bundle");
    ASSERT_TRUE(platform::FileManager::defaultManager().createDirectory(folder, true));
    struct Case {
        const char* name;
        platform::Value info;
        std::optional<std::string> identity;
    };
    using platform::Value;
    // An empty text counts as missing: with display name "" and name "N" the answer is "N", and
    // with name "" it moves on to the identifier. With none of the three keys the result is no
    // value, not an empty text.
    for (const Case& c : {
             Case{"display name", Value::dict({{"CFBundleDisplayName", "Shown"}, {"CFBundleName", "N"}}), "Shown"},
             Case{"empty display name", Value::dict({{"CFBundleDisplayName", ""}, {"CFBundleName", "N"}}), "N"},
             Case{"identifier last", Value::dict({{"CFBundleName", ""}, {"CFBundleIdentifier", "com.example.id"}}),
                  "com.example.id"},
             Case{"none", Value::dict({{"Other", "x"}}), std::nullopt},
         }) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(platform::PropertyList::writeFile(c.info, platform::Paths::join(folder, "Info.plist"),
                                                      platform::PropertyList::Format::XML));
        setenv("TAVIO_RESOURCES", folder.c_str(), 1);
        // Both are dropped for each row once the file and the variable are in place, so that a new
        // shared utility asks a bundle that reads this row's Info.plist, with no name left from
        // the row before.
        platform::Bundle::resetMain();
        AdBrokerUtilities::resetShared();
        EXPECT_EQ(AdBrokerUtilities::sharedUtility().getAppIdentifier(), c.identity);
    }
    // A variable that was not set before is removed rather than left empty, and the bundle is then
    // reset so that later tests do not read the temporary folder.
    if (shipped) setenv("TAVIO_RESOURCES", saved.c_str(), 1);
    else unsetenv("TAVIO_RESOURCES");
    platform::Bundle::resetMain();
}

TEST_F(UtilitiesTest, UrlEncodingEscapesDelimitersAndRoundTrips) {
    struct Case {
        const char* name;
        std::string text;
        std::string encoded;
    };
    // A space becomes "+", so a real plus has to become "%2B" or decoding would turn it into a
    // space. The percent sign is escaped too: "x%20y" goes out as "x%2520y" and one decoding gives
    // "x%20y" back, not "x y". Text beyond ASCII is escaped byte by byte, so the two bytes of the
    // accented letter give "%C3%A9".
    for (const Case& c : {
             Case{"space and ampersand", "a b&c", "a+b%26c"},
             Case{"delimiters", ";/?:@&=+$,", "%3B%2F%3F%3A%40%26%3D%2B%24%2C"},
             Case{"percent and hash", "100% #1", "100%25+%231"},
             Case{"a literal %20", "x%20y", "x%2520y"},
             Case{"UTF-8", "caf\xc3\xa9", "caf%C3%A9"},
             Case{"unreserved and marks", "A-z_0.~!*'()", "A-z_0.~!*'()"},
             Case{"empty", "", ""},
         }) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(AdBrokerUtilities::urlEncode(c.text), c.encoded);
        EXPECT_EQ(AdBrokerUtilities::urlDecode(c.encoded), c.text);
    }
}

TEST_F(UtilitiesTest, UrlDecodingKeepsTheRawTextOfABadEscape) {
    struct Case {
        const char* name;
        std::string text;
        std::string decoded;
    };
    // A bad escape does not stop the rest: in "50%zz+off" the plus still becomes a space. Decoded
    // bytes must form whole UTF-8 characters. "%C3" opens a two-byte character that "x" cannot
    // finish, so it stays as written, and in "%41%FF%42" the good escapes beside the bad one stay
    // raw as well, rather than giving "A" and "B".
    for (const Case& c : {
             Case{"plus is a space", "a+b", "a b"},
             Case{"not hexadecimal", "50%zz+off", "50%zz off"},
             Case{"cut short", "ends%4", "ends%4"},
             Case{"a lone percent", "%", "%"},
             Case{"not UTF-8", "bad%FFbyte", "bad%FFbyte"},
             Case{"half a character", "%C3x", "%C3x"},
             Case{"good beside bad", "%41%FF%42", "%41%FF%42"},
             Case{"two good characters", "%C3%A9%E2%82%AC", "\xc3\xa9\xe2\x82\xac"},
         }) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(AdBrokerUtilities::urlDecode(c.text), c.decoded);
    }
}

TEST_F(UtilitiesTest, HtmlCodecsTrimmingAndNumbers) {
    const std::string raw = "<a href=\"x?a=1&b='2'\">";
    // The ampersand in the raw text is escaped once, and those that the other entities bring in
    // are not escaped again; otherwise "&lt;" would come out as "&amp;lt;".
    const std::string encoded = "&lt;a href=&quot;x?a=1&amp;b=&apos;2&apos;&quot;&gt;";
    EXPECT_EQ(AdBrokerUtilities::htmlEncode(raw), encoded);
    EXPECT_EQ(AdBrokerUtilities::htmlDecode(encoded), raw);
    // Decoding "&amp;" last: "&amp;lt;" is the text "&lt;", not "<".
    EXPECT_EQ(AdBrokerUtilities::htmlDecode("&amp;lt;"), "&lt;");
    EXPECT_EQ(AdBrokerUtilities::trimWhitespace(" \t value \n"), "value");

    struct Case {
        const char* text;
        bool numeric;
    };
    // The whole text has to be a decimal number, with white space allowed around it but not
    // inside. A digit is needed on at least one side of the point, so "7." and "+.5" pass and "."
    // fails, and an exponent needs digits of its own, so "1e" fails. A bare strtod would not do:
    // it accepts "0x10" and stops quietly at the "px" of "12px".
    for (const Case& c : {Case{"42", true}, Case{" -3.5 ", true}, Case{"+.5", true}, Case{"1e3", true},
                          Case{"2.5E-2", true}, Case{"7.", true}, Case{"", false}, Case{" ", false},
                          Case{"1e", false}, Case{"12px", false}, Case{"1 2", false}, Case{".", false},
                          Case{"-", false}, Case{"0x10", false}}) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(AdBrokerUtilities::isNumeric(c.text), c.numeric);
    }
}

// A server's flag reads as the platform reads a boolean text: any leading
// white space (form feed and vertical tab too), a sign, leading zeros, then
// Y, T or a digit from 1 to 9.
TEST_F(UtilitiesTest, BooleanTextsReadAsThePlatformReadsThem) {
    struct Case {
        const char* name;
        std::string text;
        bool value;
    };
    // Traced: "-7" drops its sign and meets 7, so it is true; "007" drops its zeros and meets 7.
    // "+-1" fails because just one sign is skipped, and "0 1" fails because white space is skipped
    // only at the front, so the space after the zero ends the reading. "000" runs out of
    // characters and is false.
    const Case cases[] = {
        {"YES", "YES", true},        {"yes", "yes", true},          {"true", "true", true},
        {"one", "1", true},          {"nine", "9", true},           {"signed", "-7", true},
        {"leading zeros", "007", true}, {"spaces", "  Y", true},    {"tab", "\t1", true},
        {"newline", "\n1", true},    {"carriage return", "\r1", true},
        {"form feed", "\f1", true},  {"vertical tab", "\v1", true}, {"mixed", " \f\v\tYES", true},
        {"NO", "NO", false},         {"zero", "0", false},          {"zeros", "000", false},
        {"empty", "", false},        {"white only", " \f", false},  {"word", "maybe", false},
        {"two signs", "+-1", false}, {"inner space", "0 1", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(AdBrokerUtilities::boolValue(c.text), c.value);
    }
}

TEST_F(UtilitiesTest, ParameterListsTakeOnlyWellFormedPieces) {
    using Map = std::map<std::string, std::string>;
    // A piece needs exactly one "=": "flag" has none and "b=2=3" has two, so both are dropped
    // without harm to their neighbours. Key and value are both decoded, giving "c d" and "e f". An
    // empty key is allowed, yet an empty text gives an empty map, not an entry with an empty key.
    EXPECT_EQ(AdBrokerUtilities::parseURLParameters("a=1&flag&b=2=3&c%20d=e+f&=empty"),
              (Map{{"a", "1"}, {"c d", "e f"}, {"", "empty"}}));
    EXPECT_EQ(AdBrokerUtilities::parseURLParameters(""), Map{});

    using Targeting = std::map<std::string, std::pair<std::string, std::string>>;
    // A piece needs exactly three parts, a key and the pair kept under it: "two;parts" is too
    // short and "four;a;b;c" too long. The value is decoded, so "New+York" becomes "New York"; the
    // last part stays text.
    EXPECT_EQ(AdBrokerUtilities::parseTargetingParameters("genre;rock;1&two;parts&four;a;b;c&city;New+York;2"),
              (Targeting{{"genre", {"rock", "1"}}, {"city", {"New York", "2"}}}));
}

TEST_F(UtilitiesTest, ColoursDigestsTimesAndCacheBusters) {
    using platform::ui::Color;
    // Components are cut, not rounded: 0.5 * 255 = 127.5 gives 7F where rounding would give 80,
    // and 0.25 * 255 = 63.75 gives 3F. Those outside 0 to 1 are clamped first, so 2 gives FF and
    // -1 gives 00.
    EXPECT_EQ(AdBrokerUtilities::hexStringFromColor(Color::colorWithRed(1, 0.5, 0)), "FF7F00");
    EXPECT_EQ(AdBrokerUtilities::hexStringFromColor(Color::colorWithRed(2, -1, 0.25)), "FF003F") << "clamped";
    EXPECT_EQ(AdBrokerUtilities::hexStringFromColor(Color::colorWithWhite(0.5)), std::nullopt) << "grey";

    // Empty text has a digest like any other. The text is 32 lower-case hexadecimal digits.
    EXPECT_EQ(AdBrokerUtilities::md5HashString(""), "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(AdBrokerUtilities::md5HashString("abc"), "900150983cd24fb0d6963f7d28e17f72");

    // The .75 shows that the fraction is dropped: rounding would give a number ending in 1.
    platform::Clock::useManualTime(1'700'000'000.75);
    EXPECT_EQ(AdBrokerUtilities::generateSecondsSinceEpochTimestampInteger(), 1'700'000'000);
    EXPECT_EQ(AdBrokerUtilities::generateSecondsSinceEpochTimestampString(), "1700000000");
    platform::Clock::useRealTime();

    // The text is random, so only its form can be checked: ten lower-case hexadecimal digits.
    const std::string buster = AdBrokerUtilities::generateCacheBusterRandomString();
    EXPECT_EQ(buster.size(), 10u);
    EXPECT_EQ(buster.find_first_not_of("0123456789abcdef"), std::string::npos) << buster;
}

TEST_F(UtilitiesTest, CacheFilesGoIntoTheCachesFolderAndNowhereElse) {
    // A file write is a worker's job.
    using platform::testing::OnWorker;
    const auto path = OnWorker([] { return AdBrokerUtilities::cacheData("<html>ad</html>", "adbroker.html"); });
    ASSERT_TRUE(path);
    EXPECT_EQ(*path, platform::Paths::join(platform::Paths::caches(), "adbroker.html"));
    EXPECT_EQ(OnWorker([&] { return platform::FileManager::defaultManager().contentsAtPath(*path)->toString(); }),
              "<html>ad</html>");
    // A name must be a single plain component. The empty one and "." would mean the folder itself,
    // and ".." its parent. "sub/file.html" would stay inside the caches folder and is refused all
    // the same, since it holds a separator.
    for (const char* name : {"", ".", "..", "../escape.html", "sub/file.html"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(OnWorker([&] { return AdBrokerUtilities::cacheData("x", name); }), std::nullopt);
    }
}

TEST_F(UtilitiesTest, SpecialLinksOpenInOtherApplications) {
    struct Case {
        const char* name;
        const char* url;
        bool handled;
        std::vector<std::string> opened;
    };
    // The prefix "adbrokersafari" is cut off. What is left either begins with "://" and gets
    // "http" put before it, or already carries its own scheme and is opened as it stands. With too
    // little left, the link is not handled and nothing is opened. Links of the other handled kinds
    // go out unchanged. The look-alike row ends in a store host's name but is another host, so
    // matching the end of the text is not enough.
    for (const Case& c : {
             Case{"safari", "adbrokersafari://host/x", true, {"http://host/x"}},
             Case{"safari with scheme", "adbrokersafarihttps://host/x?a=1", true, {"https://host/x?a=1"}},
             Case{"safari too short", "adbrokersafari:x", false, {}},
             Case{"safari with nothing after the slashes", "adbrokersafari://", false, {}},
             Case{"mail", "mailto:someone@mail.example", true, {"mailto:someone@mail.example"}},
             Case{"text message", "sms:5551234", true, {"sms:5551234"}},
             Case{"store scheme", "itms://store.phone.example/album", true, {"itms://store.phone.example/album"}},
             Case{"store host", "http://store.phone.example/app/1", true, {"http://store.phone.example/app/1"}},
             Case{"other store host", "http://buy.phone.example/a", true, {"http://buy.phone.example/a"}},
             Case{"video site", "http://www.videos.example/watch?v=1", true, {"http://www.videos.example/watch?v=1"}},
             Case{"maps", "http://maps.example.net/?q=here", true, {"http://maps.example.net/?q=here"}},
             Case{"ordinary link", "http://ads.example/landing", false, {}},
             Case{"store look-alike", "http://notstore.phone.example/", false, {}},
         }) {
        SCOPED_TRACE(c.name);
        auto& application = platform::ui::Application::sharedApplication();
        // Opened addresses add up in the application, and each row compares the whole list.
        application.clearOpenedURLs();
        // The explicit type picks the overload that takes text; the one that takes an optional URL
        // is tried after the loop, where no URL means not handled.
        EXPECT_EQ(AdBrokerUtilities::sharedUtility().handleSpecialURLRequests(std::string_view(c.url)), c.handled);
        EXPECT_EQ(application.openedURLs(), c.opened);
    }
    EXPECT_FALSE(AdBrokerUtilities::sharedUtility().handleSpecialURLRequests(std::optional<net::URL>()));
}

TEST_F(UtilitiesTest, ATelephoneLinkAsksFirstAndDialsOnlyOnCall) {
    auto& application = platform::ui::Application::sharedApplication();
    auto& utilities = AdBrokerUtilities::sharedUtility();
    struct Case {
        const char* name;
        const char* url;
        bool capable;
        const char* press;
        std::optional<std::string> message;
        std::vector<std::string> opened;
    };
    // The alert shows the bare number without slashes, while the address dialled and the one the
    // alert keeps are the link as given. A device that cannot call still gets an alert, with "OK"
    // and a message in place of the number.
    for (const Case& c : {
             Case{"call", "tel:5551234", true, "Call", "5551234", {"tel:5551234"}},
             Case{"slashes", "tel://5551234", true, "Call", "5551234", {"tel://5551234"}},
             Case{"cancel", "tel:5551234", true, "Cancel", "5551234", {}},
             Case{"incapable", "tel:5551234", false, "OK", "This device cannot make calls.", {}},
             Case{"no number", "tel://", true, nullptr, std::nullopt, {}},
         }) {
        SCOPED_TRACE(c.name);
        application.clearOpenedURLs();
        // The row's flag is copied into the function, because the application keeps the function
        // after this row is over.
        application.setCanOpenURLAnswer([capable = c.capable](const std::string&) { return capable; });
        // True means the link was taken, not that a call was made: it holds for a cancelled call,
        // an incapable device and a link without a number.
        EXPECT_TRUE(utilities.handleSpecialURLRequests(std::string_view(c.url)));
        const auto alerts = platform::ui::AlertView::visibleAlerts();
        if (!c.message) {
            EXPECT_TRUE(alerts.empty());
            continue;
        }
        ASSERT_EQ(alerts.size(), 1u);
        EXPECT_EQ(alerts[0]->title(), "");
        EXPECT_EQ(alerts[0]->message(), *c.message);
        auto* call = dynamic_cast<broker::AdBrokerCallAlertView*>(alerts[0].get());
        ASSERT_TRUE(call);
        EXPECT_EQ(call->isDeviceCapable(), c.capable);
        EXPECT_EQ(call->getRequestURL(), c.url);
        EXPECT_TRUE(alerts[0]->pressButtonWithTitle(c.press));
        // Tasks the press may have left on the main loop run before the results are read. The
        // alert has to be gone by then, or the next row would find two.
        platform::RunLoop::main().runPending();
        EXPECT_EQ(application.openedURLs(), c.opened);
        EXPECT_TRUE(platform::ui::AlertView::visibleAlerts().empty());
    }
}

TEST_F(UtilitiesTest, ArrowsAreBlackTrianglesPointingTheirWay) {
    auto& utilities = AdBrokerUtilities::sharedUtility();
    auto back = utilities.createBackArrowImageRef(), forward = utilities.createForwardArrowImageRef();
    ASSERT_TRUE(back && forward);
    EXPECT_EQ(back, utilities.createBackArrowImageRef()) << "made once";
    EXPECT_EQ(forward->pixelWidth(), 30);
    EXPECT_EQ(forward->pixelHeight(), 30);
    // Alpha runs to 255; the threshold keeps a faintly covered edge pixel from counting as part of
    // the triangle.
    auto opaque = [](const platform::ui::Image& image, int x, int y) { return image.pixelAt(x, y).a > 200; };
    // Each triangle's tip row is at 30 - 13 = 17 from the top: the forward
    // one is broad on the left and pointed on the right, the back one mirrored.
    EXPECT_TRUE(opaque(*forward, 9, 17));
    // On the tip row the forward arrow is still solid at 22 and clear at 26, so its point lies
    // between them; the back arrow's lies between 5 and 11. The pixel at (9, 2) is in the broad
    // columns but above the shape, which shows that the image is not simply a filled square.
    EXPECT_TRUE(opaque(*forward, 22, 17));
    EXPECT_FALSE(opaque(*forward, 26, 17));
    EXPECT_FALSE(opaque(*forward, 9, 2));
    EXPECT_TRUE(opaque(*back, 22, 17));
    EXPECT_TRUE(opaque(*back, 11, 17));
    EXPECT_FALSE(opaque(*back, 5, 17));
    EXPECT_EQ(forward->pixelAt(12, 17).r, 0);
}

TEST_F(UtilitiesTest, ScrollingIsSwitchedForEveryScrollViewInTheTree) {
    auto root = std::make_shared<platform::ui::View>();
    auto outer = std::make_shared<platform::ui::ScrollView>();
    auto inner = std::make_shared<platform::ui::ScrollView>();
    auto plain = std::make_shared<platform::ui::View>();
    // The plain view stands between the root and the scroll views, and one scroll view sits inside
    // the other. The walk therefore has to go through views that do not scroll and must not stop
    // at the first one that does.
    root->addSubview(plain);
    plain->addSubview(outer);
    outer->addSubview(inner);
    AdBrokerUtilities::disableScrolling(root.get());
    for (auto* scroll : {outer.get(), inner.get()}) {
        EXPECT_FALSE(scroll->isScrollEnabled());
        EXPECT_FALSE(scroll->bounces());
    }
    AdBrokerUtilities::enableScrolling(root.get());
    for (auto* scroll : {outer.get(), inner.get()}) {
        EXPECT_TRUE(scroll->isScrollEnabled());
        EXPECT_TRUE(scroll->bounces());
    }
    // A null root is allowed and does nothing.
    AdBrokerUtilities::disableScrolling(nullptr);
}

TEST_F(UtilitiesTest, TheFacadeMakesTheEngineUnlessAnotherCreatorIsRegistered) {
    // Asks for the class name rather than casting, so it tells the engine apart from any other
    // view a creator may return.
    auto isEngine = [](const std::shared_ptr<broker::AdBrokerView>& view) {
        return view && view->className() == "AdBrokerViewPrivate";
    };
    EXPECT_TRUE(isEngine(broker::AdBrokerView::createAdBrokerViewWithDelegate({})));
    struct Engine : broker::AdBrokerView {
        bool prefetched = false;
        bool isInterstitialReady() const override { return true; }
    };
    std::shared_ptr<Engine> made;
    {
        // The registration lasts as long as this object: inside the block the facade calls the
        // given creator and passes the prefetch flag on, and after it the usual engine is made
        // again. The creator writes to a local declared outside the block, which outlives the
        // registration.
        broker::AdBrokerView::EngineRegistration registration([&](std::weak_ptr<broker::AdBrokerDelegate>, bool prefetch) {
            made = std::make_shared<Engine>();
            made->prefetched = prefetch;
            return made;
        });
        auto view = broker::AdBrokerView::createAdBrokerViewWithDelegate({}, true);
        ASSERT_EQ(view, made);
        EXPECT_TRUE(made->prefetched);
        EXPECT_TRUE(view->isInterstitialReady());
    }
    EXPECT_TRUE(isEngine(broker::AdBrokerView::createAdBrokerViewWithDelegate({})));
    // The bare base class answers false to each of these, so an engine overrides only what it
    // supports, as the one above does with isInterstitialReady.
    broker::AdBrokerView defaults;
    EXPECT_FALSE(defaults.isInFullScreenMode());
    EXPECT_FALSE(defaults.isAdExpanded());
    EXPECT_FALSE(defaults.displayInterstitial());
    EXPECT_FALSE(defaults.isInterstitialReady());
}

// The ad layer's system-version tests compare whole components: a version 10
// or 3.10 is neither version 1 nor version 3.1.
TEST_F(UtilitiesTest, SystemVersionTestsCompareWholeComponents) {
    struct Case {
        const char* version;
        bool olderMoviePlayer;  // 1, 2, 3.0, 3.1
    };
    // Comparing text by its beginning would go wrong here: "3.10" begins with "3.1", "10.0" with
    // "1" and "20.1" with "2". By components, 3.10 has minor version 10 and is newer than 3.2. A
    // third component changes nothing, so 3.1.3 counts as 3.1.
    for (const Case& c : {Case{"1.1", true}, Case{"2.2.1", true}, Case{"3.0", true}, Case{"3.1.3", true},
                          Case{"3.2", false}, Case{"3.10", false}, Case{"4.1", false}, Case{"10.0", false},
                          Case{"20.1", false}}) {
        SCOPED_TRACE(c.version);
        // The version changes with each row while the process goes on, so both tests have to read
        // it at each call rather than keep their first answer. They also have to agree, as the
        // movie view and the engine each ask their own.
        platform::ui::Device::currentDevice().setSystemVersion(c.version);
        EXPECT_EQ(broker::AdBrokerMovieView::usesOlderPlayerPath(), c.olderMoviePlayer);
        EXPECT_EQ(broker::AdBrokerViewPrivate::usesOlderMoviePath(), c.olderMoviePlayer);
    }
}

}  // namespace
}  // namespace brokertest
