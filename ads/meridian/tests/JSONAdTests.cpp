// The JSON ad model: answers to fields, archives, buttons and their images.

#include <gtest/gtest.h>

#include "ads/meridian/MMJSONAd.h"
#include "ads/meridian/tests/MeridianTestSupport.h"
#include <array>

#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/RunLoop.h"
#include "platform/testing/MainThreadViolations.h"
#include "platform/ui/Image.h"

namespace ads::meridian {
namespace {

using testing::MeridianTest;
using JSONAd = MeridianTest;

// Reads an answer through the same worker helper for every test here, with an empty weak view, so
// the ad has no view to call on. Tests dereference the result without a null check, because even
// an unreadable answer comes back as an ad object, told apart by its adType.
std::shared_ptr<MMJSONAd> Parse(const std::string& json) {
    return testing::ReadAdOnWorker(platform::Data::fromString(json), std::weak_ptr<MMJSONAdView>());
}

// Gives real, decodable PNG bytes, so a test can tell one picture from another by its size. A
// failed encoding gives an empty string rather than a crash.
std::string PNG(int width, int height) {
    auto data = platform::ui::ImagePNGRepresentation(*platform::ui::Image::blank(width, height));
    return data ? data->toString() : std::string();
}

// Shared by several tests, which lean on its details: the first button has every field, the second
// has no image and no opacity, and endActivity has the wrong type on purpose. The quoted text
// "close" must stay unique, as the component of the first button, because the adoption test finds
// and replaces it.
const char* const kVideoAd = R"({"type":"video","meta-data":{"campaign":"c7"},"video":{
  "id":"abc","content-url":"http://videos.invalid/clips/abc.mp4",
  "expiration":"2030-01-02 03:04:05 +0100",
  "buttons":[{"image":"http://img.invalid/close.png","url":"mmsdk://endVideo","x-location":10,"y-location":20,
              "opacity":{"start":0.5,"end":0.2,"fadeDuration":0.3},"appearanceDelay":2,"inactivityTimeout":4,
              "activity":["http://track.invalid/close"],"component":"close"},
             {"title":"More","url":"http://landing.invalid/","buttonColor":"#FF8000","fontSize":14}],
  "showVideoPlayerControls":true,"showCountdownHUD":true,"height":240,"width":320,
  "startActivity":["http://track.invalid/start"],"endActivity":"not a list",
  "log":[{"time":"3","urls":["http://track.invalid/3"]}],"duration":30.5,
  "onCompletion":{"stayInPlayer":true}}})";

TEST_F(JSONAd, AnswersBecomeTheirTypes) {
    struct Case {
        const char* name;
        std::string json;
        int type;
    };
    // The type text alone settles the answer: 1 for an image, 2 for a video, 4 for everything
    // else. An image answer without its image object is therefore still 1, while an image object
    // without a type is 4.
    const Case cases[] = {
        {"an image ad", R"({"type":"image","image":{"content-url":"http://img.invalid/a.png"}})", 1},
        {"a video ad", kVideoAd, 2},
        {"an image answer without its object", R"({"type":"image"})", 1},
        {"not JSON", "<html>", 4},
        {"an array at the top", R"([{"type":"image"}])", 4},
        {"no type", R"({"image":{}})", 4},
        {"another type", R"({"type":"audio"})", 4},
        {"a type that is not text", R"({"type":1})", 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Parse(c.json)->adType, c.type);
    }
}

TEST_F(JSONAd, AnImageAdReadsItsFields) {
    auto ad = Parse(R"({"type":"image","image":{"content-url":"http://img.invalid/a.png",
        "tap-through":"http://landing.invalid/x","will-open":"app","expands":true,"interstitial":true}})");
    // Stops the test before the dereference below if the address was not read.
    ASSERT_TRUE(ad->imageContentURL);
    EXPECT_EQ(ad->imageContentURL->absoluteString(), "http://img.invalid/a.png");
    EXPECT_EQ(ad->imageTapThroughURL->absoluteString(), "http://landing.invalid/x");
    EXPECT_EQ(ad->imageWillOpenApp, "app");
    EXPECT_TRUE(ad->doesImageExpand);
    EXPECT_TRUE(ad->isImageInterstitial);
    // The answer has no meta-data, yet the field is still a dictionary, so callers can look up
    // keys without checking first.
    EXPECT_TRUE(ad->logMetaData.isDictionary());
    // The answer names no title, transition or duration, so these three are the values an ad falls
    // back on.
    EXPECT_EQ(ad->overlayTitle(), "Advertisement");
    EXPECT_EQ(ad->overlayTransition(), "SlideUp");
    EXPECT_DOUBLE_EQ(ad->transitionDuration(), 0.6);
}

TEST_F(JSONAd, AVideoAdReadsItsFieldsAndButtons) {
    auto ad = Parse(kVideoAd);
    EXPECT_EQ(ad->videoId, "abc");
    EXPECT_EQ(ad->videoContentURL->absoluteString(), "http://videos.invalid/clips/abc.mp4");
    ASSERT_TRUE(ad->videoExpirationDate);
    // 2030-01-02 02:04:05 UTC.
    EXPECT_DOUBLE_EQ(ad->videoExpirationDate->timeIntervalSince1970(), 1893549845.0);
    EXPECT_TRUE(ad->showControls);
    // The style is 0 even though the answer turns the player controls on; the flag and the style
    // are read separately.
    EXPECT_EQ(ad->controlStyle(), 0);
    EXPECT_TRUE(ad->showCountdownHUD);
    EXPECT_FLOAT_EQ(ad->videoDuration, 30.5f);
    EXPECT_TRUE(ad->startActivity);
    EXPECT_FALSE(ad->endActivity);  // not an array: ignored
    EXPECT_EQ(ad->logMetaData["campaign"].asString(), "c7");
    ASSERT_TRUE(ad->onCompletion);
    EXPECT_TRUE((*ad->onCompletion)["stayInPlayer"].asBool());
    ASSERT_EQ(ad->videoButtons.size(), 2u);
    const auto& close = *ad->videoButtons[0];
    EXPECT_EQ(close.tapURL->absoluteString(), "mmsdk://endVideo");
    EXPECT_FLOAT_EQ(close.startOpacity, 0.5f);
    // Compared as floats because 0.3 has no exact binary form: the stored float differs from the
    // double 0.3, and an exact double comparison would fail.
    EXPECT_FLOAT_EQ(close.fadeDuration, 0.3f);
    EXPECT_FLOAT_EQ(close.appearanceDelay, 2);
    EXPECT_EQ(close.component, "close");
    const auto& more = *ad->videoButtons[1];
    EXPECT_EQ(more.title, "More");
    EXPECT_FLOAT_EQ(more.startOpacity, 1);  // no "opacity": all three 1
    EXPECT_FLOAT_EQ(more.fadeDuration, 1);
    EXPECT_DOUBLE_EQ(more.buttonFont.pointSize(), 14);
    ASSERT_TRUE(more.textColor);
    EXPECT_DOUBLE_EQ(more.textColor->green, 1.0);  // white when missing
    EXPECT_EQ(more.component, "");
    // A date that cannot be read leaves only the expiration empty; the ad itself is still
    // returned.
    EXPECT_EQ(Parse(R"({"type":"video","video":{"expiration":"tomorrow"}})")->videoExpirationDate, std::nullopt);
}

TEST_F(JSONAd, AnArchivedAdComesBackAsAVideoAdWithItsButtonImages) {
    auto ad = Parse(kVideoAd);
    // Only the first button gets a picture before archiving, so the check on the restored image
    // shows that the bytes travel with the archive and are decoded again at 30 points wide.
    ad->videoButtons[0]->setImageData(platform::Data::fromString(PNG(30, 20)));
    ad->buttonsHaveBeenDownloaded = true;
    auto back = MMJSONAd::fromArchive(ad->archive());
    ASSERT_TRUE(back);
    EXPECT_EQ(back->adType, 2);
    EXPECT_TRUE(back->buttonsHaveBeenDownloaded);
    EXPECT_EQ(back->videoId, "abc");
    EXPECT_EQ(back->videoExpirationDate, ad->videoExpirationDate);
    EXPECT_EQ(back->logs->array()->size(), 1u);
    ASSERT_EQ(back->videoButtons.size(), 2u);
    ASSERT_TRUE(back->videoButtons[0]->image);
    EXPECT_EQ(back->videoButtons[0]->image->size().width, 30);
    EXPECT_TRUE(back->videoButtons[0]->isEqualToVideoButton(*ad->videoButtons[0]));
    EXPECT_EQ(back->videoButtons[1]->title, "More");
    // A value that is not an archived record gives null, so a caller must check the result before
    // using it.
    EXPECT_FALSE(MMJSONAd::fromArchive(platform::Value("not a record")));
}

TEST_F(JSONAd, ColourTexts) {
    struct Case {
        const char* text;
        // Empty when the text is expected to give no colour at all, which is different from giving
        // black.
        std::optional<std::array<double, 4>> rgba;
    };
    // Hex digits are read as one number and split into bytes from the low end: in FF80ZZ the scan
    // yields 0xFF80, so red is 0, green 0xFF and blue 0x80. The three-digit form is not widened to
    // white but comes out opaque black. Comma lists need three or four parts; with three, alpha is
    // 1, and two or five parts give no colour.
    const Case cases[] = {
        {"#FF8000", std::array<double, 4>{1, 128 / 255.0, 0, 1}},
        {"ff8000", std::array<double, 4>{1, 128 / 255.0, 0, 1}},
        {" #ff8000\n", std::array<double, 4>{1, 128 / 255.0, 0, 1}},
        {"#FFF", std::array<double, 4>{0, 0, 0, 1}},
        {"#FF80ZZ", std::array<double, 4>{0, 0xFF / 255.0, 0x80 / 255.0, 1}},  // scanning stops at Z
        {"0.5,0.5,0.5", std::array<double, 4>{0.5, 0.5, 0.5, 1}},
        {"0.1,0.2,0.3,0.4", std::array<double, 4>{0.1, 0.2, 0.3, 0.4}},
        {"1,0", std::nullopt},
        {"1,0,0,0,0", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto colour = MMJSONVideoButton::colorFromString(c.text);
        // Checks presence on both sides before either optional is dereferenced; the next line then
        // skips the texts that rightly give none.
        ASSERT_EQ(colour.has_value(), c.rgba.has_value());
        if (!colour) continue;
        EXPECT_NEAR(colour->red, (*c.rgba)[0], 1e-9);
        EXPECT_NEAR(colour->green, (*c.rgba)[1], 1e-9);
        EXPECT_NEAR(colour->blue, (*c.rgba)[2], 1e-9);
        EXPECT_NEAR(colour->alpha, (*c.rgba)[3], 1e-9);
    }
}

TEST_F(JSONAd, AFreshAnswerAdoptsTheCachedButtonsWithItsOwnTracking) {
    auto cached = Parse(kVideoAd);
    cached->videoButtons[0]->setImageData(platform::Data::fromString(PNG(30, 20)));
    // Replaces the seven characters of the quoted component, so the fresh answer differs from the
    // cached one in that field alone and its first button still matches the cached button.
    auto fresh = Parse(std::string(kVideoAd).replace(std::string(kVideoAd).find("\"close\""), 7, "\"shut\""));
    fresh->updateAdWithAd(*cached);
    ASSERT_EQ(fresh->videoButtons.size(), 2u);
    // Both ads now share one button object, so the component taken from the fresh answer shows
    // through the cached ad as well. Changing the button through either ad changes it for both.
    EXPECT_EQ(fresh->videoButtons[0], cached->videoButtons[0]);  // the same button, image and all
    EXPECT_TRUE(fresh->videoButtons[0]->image);
    EXPECT_EQ(fresh->videoButtons[0]->component, "shut");
    // A button without an image URL equals none, so the text button keeps its own.
    EXPECT_FALSE(fresh->videoButtons[1]->isEqualToVideoButton(*fresh->videoButtons[1]));
}

TEST_F(JSONAd, ButtonImagesAreFetchedOnceAndOffTheMainThread) {
    // Only close.png is put on the server; missing.png is left out so that the second button's
    // fetch fails.
    host_->setFile("close.png", PNG(30, 20), "image/png");
    const std::string imageURL = server_.baseURL() + "/files/close.png";
    auto ad = Parse(R"({"type":"video","video":{"id":"abc","buttons":[{"image":")" + imageURL +
                    R"(","url":"mmsdk://endVideo","x-location":10,"y-location":20},{"image":")" + server_.baseURL() +
                    R"(/files/missing.png","x-location":5,"y-location":6}]}})");
    // Built before its image arrives, the button stands at its place, empty.
    auto& built = ad->videoButtons[0]->button();
    EXPECT_EQ(built->frame(), platform::ui::Rect(10, 20, 0, 0));
    int done = 0;
    ad->downloadButtons([&done] { ++done; });
    // The second call comes before the first has finished. Its callback must still run, which is
    // why the wait below expects two, while the server sees a single request.
    ad->downloadButtons([&done] { ++done; });  // already under way: nothing more to fetch
    // The fetch runs on a worker; the bytes come in on the main loop.
    EXPECT_FALSE(ad->videoButtons[0]->imageData);
    // Completion is reported although one of the two pictures cannot be had; a failed fetch must
    // not leave the callers waiting.
    ASSERT_TRUE(Pump([&] { return done == 2; }));
    ASSERT_TRUE(ad->videoButtons[0]->imageData);
    // The answer gives no width or height, so the button built earlier grows in place from 0 by 0
    // to the picture's 30 by 20 and keeps its origin.
    EXPECT_EQ(built->frame(), platform::ui::Rect(10, 20, 30, 20));
    EXPECT_EQ(built->backgroundImageForState(platform::ui::kControlStateNormal), ad->videoButtons[0]->image);
    // An unreachable image leaves its button without one.
    EXPECT_FALSE(ad->videoButtons[1]->imageData);
    EXPECT_EQ(ad->videoButtons[1]->button()->frame(), platform::ui::Rect(5, 6, 0, 0));
    EXPECT_EQ(server_.requestsTo("/files/close.png").size(), 1u);
}

// Bytes a server answers for a button's picture that are no picture are
// decoded once, on the fetch's worker: applying them on the main loop, or
// building the button there afterwards, decodes nothing again.
TEST_F(JSONAd, AButtonPictureThatDoesNotDecodeIsNotDecodedOnTheMainLoop) {
    struct Case {
        const char* name;
        bool builtBefore;  // the button is built before its bytes arrive
    };
    const Case cases[] = {
        {"built before the bytes arrive", true},
        {"built after the bytes arrived", false},
    };
    // The server calls these 3000 bytes a PNG, so the fetch succeeds and only the decoding fails.
    host_->setFile("broken.png", std::string(3000, 'x'), "image/png");
    const std::string imageURL = server_.baseURL() + "/files/broken.png";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Made anew for each case and before the ad is read, so that reading, fetching and
        // building all fall within its life and one case's findings cannot leak into the next.
        platform::testing::MainThreadViolations violations;
        auto ad = Parse(R"({"type":"video","video":{"id":"abc","buttons":[{"image":")" + imageURL +
                        R"(","url":"mmsdk://endVideo","x-location":10,"y-location":20}]}})");
        if (c.builtBefore) (void)ad->videoButtons[0]->button();
        bool done = false;
        ad->downloadButtons([&done] { done = true; });
        ASSERT_TRUE(Pump([&] { return done; }));
        bool built = false;
        // Builds the button inside a task of the main loop, where a second decode would matter.
        // The task captures locals by reference, so the wait below has to see it run before the
        // loop body ends.
        platform::RunLoop::main().post([&] {
            (void)ad->videoButtons[0]->button();
            built = true;
        });
        ASSERT_TRUE(Pump([&] { return built; }));
        EXPECT_TRUE(violations.take().empty());
        // The bytes are kept although they give no image. That separates a picture that arrived
        // but does not decode from one that never arrived, where imageData is empty too.
        ASSERT_TRUE(ad->videoButtons[0]->imageData);
        EXPECT_FALSE(ad->videoButtons[0]->image);
        EXPECT_EQ(ad->videoButtons[0]->button()->frame(), platform::ui::Rect(10, 20, 0, 0));
    }
}

TEST_F(JSONAd, ATextButtonSizesItselfAndTakesTaps) {
    auto ad = Parse(R"({"type":"video","video":{"buttons":[
        {"title":"Go","image":"http://img.invalid/x.png","url":"http://landing.invalid/","x-location":4,"y-location":8,"width":90,"height":30},
        {"title":"Fit","x-location":1,"y-location":2}]}})");
    auto& sized = ad->videoButtons[0]->button();
    // This button also names an image, but nothing has been downloaded: its title and the size
    // from the answer are enough to build it.
    EXPECT_EQ(sized->frame(), platform::ui::Rect(4, 8, 90, 30));
    EXPECT_EQ(sized->titleForState(platform::ui::kControlStateNormal), "Go");
    const auto fitted = ad->videoButtons[1]->button()->frame();
    // Without a width and height the frame takes the size of its title measured in the button's
    // own font, so the expected value follows the font instead of being a fixed number.
    EXPECT_EQ(fitted.size, ad->videoButtons[1]->buttonFont.sizeOfText("Fit"));
    struct Delegate : MMJSONVideoButtonDelegate {
        int taps = 0;
        void jsonVideoButtonWasTapped(MMJSONVideoButton&) override { ++taps; }
    };
    auto held = std::make_shared<Delegate>();
    Delegate& delegate = *held;
    int notices = 0;
    // Only the address of this variable is used, as the key under which the observer is added and
    // later removed.
    int observer = 0;
    platform::NotificationCenter::defaultCenter().addObserver(
        &observer, MMJSONVideoButton::kWasTappedNotification, nullptr,
        [&notices](const platform::Notification&) { ++notices; });
    ad->videoButtons[0]->setDelegate(held);
    // Sends the control event instead of calling the tap method, so the link from the built
    // control to its button is tested too. One tap must reach the delegate and the notification
    // center once each.
    sized->sendActionsForControlEvents(platform::ui::kControlEventTouchUpInside);
    EXPECT_EQ(delegate.taps, 1);
    EXPECT_EQ(notices, 1);
    // The center outlives this test and the observer writes to a local by reference, so leaving it
    // registered would let a later tap write to a variable that is gone.
    platform::NotificationCenter::defaultCenter().removeObserver(&observer);
}

}  // namespace
}  // namespace ads::meridian
