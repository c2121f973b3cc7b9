// Targeting for the networks' own requests: what the application's targeting
// and the hand-off's attributes become in Kestrel's request and in the pairs
// (and the accelerometer switch) Meridian asks for while it builds its
// request, as the recording networks receive them.

#include "ads/broker/AdBrokerViewPrivate.h"
#include "platform/testing/Pump.h"
#include "ads/broker/tests/BrokerTestSupport.h"
#include "ads/broker/tests/RecordingAdNetworks.h"
#include "sim/MediationService.h"

namespace brokertest {
namespace {

using Attributes = sim::MediationState::Attributes;
using Targeting = std::map<std::string, std::string>;

// An answer the case does not set stays nullopt, which keeps "the application said nothing" apart
// from an explicit false: a case can leave testing unset or set it to a value, and the two need
// not give the same request.
struct TargetingDelegate : RecordingAdDelegate {
    std::optional<Targeting> targeting;
    std::optional<bool> testing;
    std::optional<bool> locationEnabled;
    std::optional<platform::location::Location> location;

    std::optional<Targeting> targetingParameters() override { return targeting; }
    std::optional<bool> testingEnabled() override { return testing; }
    std::optional<bool> locationServicesEnabled() override { return locationEnabled; }
    std::optional<platform::location::Location> currentLocation() override { return location; }
};

// The accuracy is the third number of the recorded location, so At(12.5, -3.25, 65) reads back as
// location=12.5,-3.25,65.
platform::location::Location At(double latitude, double longitude, double accuracy) {
    platform::location::Location l;
    l.latitude = latitude;
    l.longitude = longitude;
    l.horizontalAccuracy = accuracy;
    return l;
}

// Built on BrokerTest, not MediationTest: the hand-offs are given to the view directly, so no
// server or manual clock is needed.
class AdNetworkTargetingTest : public BrokerTest {};

// Each case gives one view the same attributes twice, once for each network, and compares the text
// of the request that network recorded. The two expectations stand side by side because the same
// input reaches them by different rules.
TEST_F(AdNetworkTargetingTest, KestrelAndMeridianRequestsCarryTheTargetingTheHandOffAllows) {
    struct Case {
        const char* name;
        Attributes attributes;  // besides the network's own
        // May be null, which leaves the delegate with no answers at all.
        std::function<void(TargetingDelegate&)> application;
        std::string kestrel;   // the Kestrel request's set fields
        // Pairs print in the map's byte order, capitals before small letters, so DOB comes before
        // sex. "data=none" is a missing map, not an empty one, which would print as {}.
        std::string meridian;  // what Meridian heard while building its request
    };
    // In the requestdata case "x:1|age:25|nocolon|a:b:c|x:2", nocolon has no colon and a:b:c has
    // two, so both are dropped, and x:2 replaces x:1. That leaves age:25|x:2 for both networks.
    // Blocking keeps the application's AGE of 40 from Meridian, yet its GEOLOCATION still becomes
    // Kestrel's location description.
    const std::vector<Case> cases = {
        {"nothing to target", {}, nullptr, "{}", "data=none accelerometer=no"},
        {"the application's targeting, in Meridian's names",
         {},
         [](auto& d) {
             // Meridian gets AGE, GENDER and POSTAL_CODE as age, sex and zip, with f raised to F,
             // while stationid keeps its name. Kestrel takes only the postal code here: "f" sets
             // no gender, whereas "male" in a later case gives 1.
             d.targeting = Targeting{{"GENDER", "f"}, {"AGE", "30"}, {"stationid", "1001"}, {"POSTAL_CODE", "90210"}};
         },
         "{locationDescription=90210}",
         "data={age:30|sex:F|stationid:1001|zip:90210} accelerometer=no"},
        {"request data: only pieces of one colon, later pairs win",
         {{"requestdata", "x:1|age:25|nocolon|a:b:c|x:2"}, {"blocktargetparams", "YES"}},
         [](auto& d) { d.targeting = Targeting{{"AGE", "40"}, {"GEOLOCATION", "1,2"}}; },
         "{extra=age:25|x:2 locationDescription=1,2}",
         "data={age:25|x:2} accelerometer=no"},
        {"request data over the application's targeting",
         {{"requestdata", "age:25"}},
         [](auto& d) { d.targeting = Targeting{{"AGE", "40"}, {"genre", "rock"}}; },
         "{extra=age:25}",
         "data={age:25|genre:rock} accelerometer=no"},
        {"blocked targeting with one pair gives exactly that pair",
         {{"requestdata", "k:v"}, {"blocktargetparams", "YES"}},
         [](auto& d) { d.targeting = Targeting{{"AGE", "30"}}; },
         "{extra=k:v}",
         "data={k:v} accelerometer=no"},
        {"the application's values for Kestrel",
         {},
         [](auto& d) { d.targeting = Targeting{{"GENDER", "male"}, {"DOB", "19900517"}, {"KEYWORDS", "rock,pop"}}; },
         "{gender=1 birthday=1990-05-17 keywords=rock,pop}",
         "data={DOB:19900517|KEYWORDS:rock,pop|sex:MALE} accelerometer=no"},
        {"the hand-off's values win for Kestrel",
         {{"gender", "female"}, {"dob", "20000229"}, {"keywords", "jazz"}, {"locationdesc", "Paris"}},
         [](auto& d) {
             // Each of these has a rival in the hand-off, and Kestrel's request shows the
             // hand-off's value four times. Meridian's data shows the application's values, since
             // these attributes do not enter its pairs.
             d.targeting =
                 Targeting{{"GENDER", "male"}, {"DOB", "19900517"}, {"KEYWORDS", "rock"}, {"GEOLOCATION", "1,2"}};
         },
         "{gender=2 birthday=2000-02-29 keywords=jazz locationDescription=Paris}",
         "data={DOB:19900517|GEOLOCATION:1,2|KEYWORDS:rock|sex:MALE} accelerometer=no"},
        {"a birthday that is no date is none", {{"dob", "1990-05-17"}}, nullptr, "{}", "data=none accelerometer=no"},
        {"a day that does not exist is none", {{"dob", "19990229"}}, nullptr, "{}", "data=none accelerometer=no"},
        {"test devices from the hand-off", {{"test", "YES"}, {"testdevices", "a,b"}}, nullptr, "{testDevices=a,b}",
         "data=none accelerometer=no"},
        {"a test without devices is the simulator", {{"test", "YES"}}, nullptr, "{testDevices=Simulator}",
         "data=none accelerometer=no"},
        {"the hand-off's test decides over the application's testing", {{"test", "NO"}},
         [](auto& d) { d.testing = true; }, "{}", "data=none accelerometer=no"},
        {"the application's testing without a test in the hand-off", {}, [](auto& d) { d.testing = true; },
         "{testDevices=Simulator}", "data=none accelerometer=no"},
        {"location services off: no location at all",
         {{"locationdesc", "Paris"}},
         [](auto& d) {
             // The switch is set against three sources at once: the position, GEOLOCATION and the
             // hand-off's locationdesc. None may reach Kestrel's request. Meridian still receives
             // GEOLOCATION, as an ordinary targeting pair.
             d.locationEnabled = false;
             d.location = At(1, 2, 3);
             d.targeting = Targeting{{"GEOLOCATION", "1,2"}};
         },
         "{}",
         "data={GEOLOCATION:1,2} accelerometer=no"},
        {"location services on with a position",
         {},
         [](auto& d) {
             d.locationEnabled = true;
             d.location = At(12.5, -3.25, 65);
         },
         "{location=12.5,-3.25,65}",
         "data=none accelerometer=no"},
        {"location services on without a position", {}, [](auto& d) { d.locationEnabled = true; }, "{}",
         "data=none accelerometer=no"},
        {"the described location falls back to the area code",
         {},
         [](auto& d) { d.targeting = Targeting{{"AREA_CODE", "212"}}; },
         "{locationDescription=212}",
         "data={AREA_CODE:212} accelerometer=no"},
        {"the accelerometer as the hand-off allows", {{"accelerometer", "YES"}}, nullptr, "{}",
         "data=none accelerometer=yes"},
        {"an accelerometer value other than YES", {{"accelerometer", "yes"}}, nullptr, "{}",
         "data=none accelerometer=no"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Made anew for each case, so the numbering starts again and the objects are banner1 and
        // meridian1 every time. The networks stay registered only while this object lives.
        RecordingNetworks networks;
        // A silent network writes its request to the journal before it returns and posts no notice
        // of success or failure, so nothing follows the request that the case looks at.
        networks.kestrel->bannerOutcome = Outcome::Silent;
        networks.meridian->outcome = Outcome::Silent;
        auto delegate = std::make_shared<TargetingDelegate>();
        // Calling an empty std::function throws, hence the test for cases without an application
        // part.
        if (c.application) c.application(*delegate);
        auto view = broker::AdBrokerViewPrivate::createAdBrokerViewWithDelegate(delegate, false);
        // Takes its list by value, so the case's attributes are appended to a copy, after the
        // network's own, and one hand-off leaves nothing behind for the next.
        auto handOff = [&](Attributes attributes) {
            attributes.insert(attributes.end(), c.attributes.begin(), c.attributes.end());
            const auto markup = platform::testing::OnWorker([&] {
                return broker::AdBrokerViewPrivate::readMarkup(sim::MediationState::SdkCallMarkup(attributes), false);
            });
            // ASSERT_TRUE returns from the lambda only. After a refused hand-off the case still
            // runs on to the expectations below, which then show the missing request as well.
            ASSERT_TRUE(view->callAdNetworkSDKWithConfig(markup.get()));
        };
        handOff({{"network", "kestrel"}, {"pubid", "p"}});
        handOff({{"network", "meridian"}, {"apid", "m"}});
        using Lines = std::vector<std::string>;
        // The journal is searched by prefix and the whole list compared, so a second loadRequest
        // on the same banner fails the case just as a wrong one does.
        EXPECT_EQ(networks.journal.of("banner1 loadRequest"), Lines{"banner1 loadRequest " + c.kestrel});
        EXPECT_EQ(networks.journal.of("meridian1 request"), Lines{"meridian1 request " + c.meridian});
        // The view goes while its delegate and the networks, whose journal the recording objects
        // refer to, are still alive.
        view.reset();
    }
}

// Asks the view directly, with no network registered and no hand-off read, so the answers rest on
// the delegate alone.
TEST_F(AdNetworkTargetingTest, WithoutAHandOffMeridianGetsTheApplicationsTargetingAndNoAccelerometer) {
    auto delegate = std::make_shared<TargetingDelegate>();
    delegate->targeting = Targeting{{"GENDER", "m"}};
    auto view = broker::AdBrokerViewPrivate::createAdBrokerViewWithDelegate(delegate, false);
    // The extra parentheses keep the macro from splitting its arguments at the comma inside the
    // braces.
    EXPECT_EQ(view->requestData(), (Targeting{{"sex", "M"}}));
    // The answer must be an actual false: an empty optional does not equal false and would fail
    // here.
    EXPECT_EQ(view->accelerometerEnabled(), false);
    // "{}" means that no field was set, so a GENDER of "m" gives Kestrel no gender although
    // Meridian's pairs carry sex as M.
    EXPECT_EQ(Describe(view->createKestrelRequestObject()), "{}");
}

}  // namespace
}  // namespace brokertest
