/*
 * Turns a JSON ad answer into the fields of an image or video ad, and turns a video ad into a
 * property-style value and back so it can be kept between runs. The constructor checks the
 * answer's size in elements, parses it and hands the root to parseResponse, which settles adType
 * and fills the fields of that kind of ad. Parsing must happen off the main thread. Button
 * pictures come later through downloadButtons, which fetches them on a worker but touches the
 * buttons again only on the main loop. fromArchive skips the parser and rebuilds the fields from
 * what archive wrote.
 */
#include "ads/meridian/MMJSONAd.h"

#include <cstdio>
#include <ctime>

#include "ads/meridian/MMBoundedConnection.h"
#include "ads/meridian/MMJSONBudget.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/MainThreadCheck.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Text.h"
#include "platform/foundation/Thread.h"
#include "platform/net/URLConnection.h"
#include "platform/net/URLError.h"
#include "platform/net/URLRequest.h"
#include "platform/ui/Image.h"
#include "social/json/PZ_SJsonWriter.h"
#include "social/json/SJsonParser.h"

namespace ads::meridian {

namespace {

// Gives nothing both when the value holds no string and when the string can't be made into a URL,
// so callers needn't tell a missing address from a bad one.
std::optional<platform::net::URL> URLOf(const platform::Value& value) {
    const auto* text = value.string();
    if (!text) return std::nullopt;
    return platform::net::URL::fromString(*text);
}

std::optional<std::string> TextOf(const platform::Value& value) {
    if (const auto* text = value.string()) return *text;
    return std::nullopt;
}

// Keeps the value whole instead of unpacking its elements, so archive can store it again as it
// stands. Any other kind of value counts as absent.
std::optional<platform::Value> ArrayOf(const platform::Value& value) {
    if (value.isArray()) return value;
    return std::nullopt;
}

float FloatOf(const platform::Value& value) { return MMFloatOf(value); }

}  // namespace

MMJSONAd::MMJSONAd(const platform::Data& body, std::weak_ptr<MMJSONAdView> adView) : adView_(std::move(adView)) {
    platform::AssertOffMainThread("reading a JSON ad answer");
    // The view only borrows the body's bytes, so it is used for the budget check and the parse
    // here and not kept.
    const std::string_view text(reinterpret_cast<const char*>(body.bytes()), body.length());
    // The element count is checked on the raw text, before the parser builds a value for each
    // element. An answer over the limit leaves rawResponse empty.
    if (MMJSONWithinBudget(text, kMaximumAnswerElements)) {
        social::SJsonParser parser;
        rawResponse = parser.objectWithString(text);
    } else {
        platform::Log("MMSDK: JSON ad answer refused: over " + std::to_string(kMaximumAnswerElements) + " elements");
    }
    onCompletion.reset();
    // A refused or unparsable answer arrives as null and ends as kNoAd, so construction still
    // yields a usable object; callers look at adType to learn whether there is an ad.
    parseResponse(rawResponse ? &*rawResponse : nullptr);
}

// Reads dates of the form "2012-03-01 10:00:00 +0530" and gives nothing for other forms. The zone
// is read as one number, 530, whose hundreds are hours and whose remainder is minutes.
std::optional<platform::Date> MMJSONAd::dateFromText(const std::string& text) {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, consumed = 0;
    char sign = 0;
    unsigned zone = 0;
    // %n stores how many characters were read but doesn't count as a conversion, hence 8 and not
    // 9. Comparing that length with the text's size turns away trailing characters. A second of 60
    // is let through for leap seconds.
    if (std::sscanf(text.c_str(), "%4d-%2d-%2d %2d:%2d:%2d %c%4u%n", &year, &month, &day, &hour, &minute, &second,
                    &sign, &zone, &consumed) != 8 ||
        static_cast<std::size_t>(consumed) != text.size() || (sign != '+' && sign != '-') || month < 1 ||
        month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60 || zone % 100 > 59) {
        return std::nullopt;
    }
    std::tm parts{};
    // std::tm counts years from 1900 and months from 0, so March 2012 is stored as 112 and 2.
    parts.tm_year = year - 1900;
    parts.tm_mon = month - 1;
    parts.tm_mday = day;
    parts.tm_hour = hour;
    parts.tm_min = minute;
    parts.tm_sec = second;
    // timegm reads the parts as UTC, where mktime would apply the device's own time zone.
    const std::time_t utc = timegm(&parts);
    // For +0530 this is 5 * 3600 + 30 * 60 = 19800 seconds. A zone ahead of UTC is subtracted, so
    // 10:00:00 +0530 becomes 04:30:00 UTC; a minus sign adds the offset instead.
    const long offset = static_cast<long>((zone / 100) * 3600 + (zone % 100) * 60);
    return platform::Date::fromTimeIntervalSince1970(static_cast<double>(utc - (sign == '+' ? offset : -offset)));
}

// Keeps the server's order, and gives an empty list when the value isn't an array.
std::vector<std::shared_ptr<MMJSONVideoButton>> MMJSONAd::arrayForVideoButtons(const platform::Value& buttons) {
    std::vector<std::shared_ptr<MMJSONVideoButton>> out;
    if (const auto* list = buttons.array()) {
        // The list is the server's to make as long as it likes, and every
        // button may fetch a picture: only the first few are kept.
        for (const auto& element : *list) {
            if (out.size() >= kMaximumVideoButtons) break;
            out.push_back(std::make_shared<MMJSONVideoButton>(element));
        }
    }
    return out;
}

// Without a dictionary root and a string "type" the ad is kNoAd and nothing else is touched. An
// unknown type also ends as kNoAd, but only after logMetaData has been taken.
void MMJSONAd::parseResponse(const platform::Value* response) {
    if (!response || !response->isDictionary() || !(*response)["type"].string()) {
        adType = kNoAd;
        return;
    }
    const auto& root = *response;
    // Anything but a dictionary is replaced by an empty one, so archive has a dictionary to write
    // after a parsed answer.
    logMetaData = root["meta-data"].isDictionary() ? root["meta-data"] : platform::Value{platform::Dictionary{}};
    const std::string& type = *root["type"].string();
    if (type == "image") {
        adType = kImageAd;
        imageContentURL.reset();
        imageTapThroughURL.reset();
        imageWillOpenApp.reset();
        if (root["image"].isDictionary()) {
            const auto& image = root["image"];
            imageContentURL = URLOf(image["content-url"]);
            imageTapThroughURL = URLOf(image["tap-through"]);
            imageWillOpenApp = TextOf(image["will-open"]);
            doesImageExpand = image["expands"].asBool();
            isImageInterstitial = image["interstitial"].asBool();
        }
        return;
    }
    if (type == "video") {
        // The kind is set before the "video" dictionary is looked at, so a video ad may have no
        // id, address or buttons. Code using them must check each one.
        adType = kVideoAd;
        videoId.reset();
        videoContentURL.reset();
        videoExpirationDate.reset();
        videoButtons.clear();
        startActivity.reset();
        endActivity.reset();
        logs.reset();
        onCompletion.reset();
        if (root["video"].isDictionary()) {
            const auto& video = root["video"];
            videoId = TextOf(video["id"]);
            videoContentURL = URLOf(video["content-url"]);
            if (const auto* expiration = video["expiration"].string()) videoExpirationDate = dateFromText(*expiration);
            videoButtons = arrayForVideoButtons(video["buttons"]);
            showControls = video["showVideoPlayerControls"].asBool();
            showCountdownHUD = video["showCountdownHUD"].asBool();
            videoHeight = FloatOf(video["height"]);
            videoWidth = FloatOf(video["width"]);
            startActivity = ArrayOf(video["startActivity"]);
            endActivity = ArrayOf(video["endActivity"]);
            logs = ArrayOf(video["log"]);
            videoDuration = FloatOf(video["duration"]);
            if (video["onCompletion"].isDictionary()) onCompletion = video["onCompletion"];
        }
        return;
    }
    adType = kNoAd;
}

// Takes over the cached ad's buttons, then refreshes them with what the new answer says they do.
// The button objects are shared with the cached ad, so the changes show there too. A new button
// with no equal among the cached ones is dropped.
void MMJSONAd::updateAdWithAd(const MMJSONAd& cached) {
    // Copied first, because the next line overwrites the list it comes from.
    const auto fresh = videoButtons;
    videoButtons = cached.videoButtons;
    for (const auto& button : fresh) {
        for (const auto& adopted : videoButtons) {
            if (adopted->isEqualToVideoButton(*button)) {
                // Only the first equal cached button is updated for each new one.
                adopted->activity = button->activity;
                adopted->component = button->component;
                break;
            }
        }
    }
}

// Runs `done` before returning when there is nothing to fetch, otherwise later on the main loop,
// so callers must be ready for both.
void MMJSONAd::downloadButtons(std::function<void()> done) {
    if (videoButtons.empty() || buttonsHaveBeenDownloaded) {
        if (done) done();
        return;
    }
    // Set before the fetch starts, so a second call doesn't fetch again; its `done` runs at once,
    // even if the first fetch is still going. The flag is archived as well, so a restored ad keeps
    // it.
    buttonsHaveBeenDownloaded = true;
    struct Fetch {
        std::weak_ptr<MMJSONVideoButton> button;
        platform::net::URL url;
        std::optional<platform::Data> bytes;
        // Decoded on the fetching worker, not on the main loop.
        std::shared_ptr<platform::ui::Image> image;
    };
    auto fetches = std::make_shared<std::vector<Fetch>>();
    // All the pictures of one ad together are held to kMaximumButtonImageBytes
    // (each to a picture's bound too); the buttons past it go without.
    std::size_t held = 0;
    for (const auto& button : videoButtons)
        if (button->imageData) held += button->imageData->length();
    // The comparison keeps the unsigned subtraction from wrapping when the pictures already held
    // reach the bound. The budget is then 0, and the worker fetches nothing but still posts
    // `done`.
    const std::size_t budget = held < kMaximumButtonImageBytes ? kMaximumButtonImageBytes - held : 0;
    for (const auto& button : videoButtons) {
        // Text buttons and buttons that hold their bytes need nothing.
        if (button->title || button->imageData || !button->imageURL) continue;
        // Only a web address is fetched: the server names it, and a local
        // pipe no one writes would hold the worker where no deadline reaches.
        const std::string scheme = platform::ToLower(button->imageURL->scheme());
        if (scheme != "http" && scheme != "https") continue;
        // The worker gets a copy of the address and only a weak hold on the button, so a fetch
        // doesn't keep a discarded button alive.
        fetches->push_back(Fetch{button, *button->imageURL, std::nullopt, nullptr});
    }
    if (fetches->empty()) {
        if (done) done();
        return;
    }
    // A fetch may take its whole bound: the main thread must not wait for
    // it. Each is held to an image's bounds (a server trickling a picture
    // would otherwise hold the video back for ever): past them the button
    // goes without its picture. The bytes go to the buttons on the main
    // thread.
    auto cancel = std::make_shared<platform::net::SynchronousCancel>();
    platform::Thread::detachNew(
        "MMJSONAd button images",
        [fetches, cancel, done, budget](platform::Thread&) mutable {
            std::size_t left = budget;
            for (auto& fetch : *fetches) {
                if (left == 0) break;
                platform::net::URLRequest request(fetch.url);
                request.setTransferDeadline(kMMImageBounds.deadline);
                // The smaller of the two bounds applies, so the last pictures may be allowed less
                // than a full picture's size.
                request.setMaximumBodyLength(std::min(kMMImageBounds.maximumBodyLength, left));
                platform::net::URLResponse response;
                platform::Error error;
                auto bytes =
                    platform::net::URLConnection::sendSynchronousRequest(request, &response, &error, cancel.get());
                // After a cancel nothing is posted: fetched pictures are dropped and `done` isn't
                // called.
                if (cancel->isCancelled()) return;
                if (bytes && response.statusCode() == 200) {
                    left -= std::min(left, bytes->length());
                    // Decoding comes before the next line moves the bytes away.
                    fetch.image = platform::ui::Image::imageWithDataForScreen(*bytes);
                    fetch.bytes = std::move(*bytes);
                } else if (!bytes && error.code == platform::net::kURLErrorDataLengthExceedsMaximum &&
                           left < kMMImageBounds.maximumBodyLength) {
                    // Over what is left of the ad's bound: the rest go without.
                    left = 0;
                }
            }
            // Moved: `done` is let go on the main loop after it ran, not here.
            platform::RunLoop::main().post([fetches, done = std::move(done)] {
                for (auto& fetch : *fetches) {
                    // A button released during the fetch is skipped, while `done` still runs for
                    // the rest.
                    auto button = fetch.button.lock();
                    if (button && fetch.bytes) button->setFetchedImage(std::move(*fetch.bytes), std::move(fetch.image));
                }
                if (done) done();
            });
        },
        [cancel] { cancel->cancel(); });
}

// Writes the video ad's fields under keys fromArchive reads back, so a key changed here must
// change there too. Optional fields are left out when empty. rawResponse and the image ad's fields
// aren't saved.
platform::Value MMJSONAd::archive() const {
    platform::Value out{platform::Dictionary{}};
    if (videoId) out.set("videoId", *videoId);
    if (videoContentURL) out.set("videoContentURL", videoContentURL->absoluteString());
    if (videoExpirationDate) out.set("videoExpirationDate", *videoExpirationDate);
    out.set("videoSizeInMB", static_cast<double>(videoSizeInMB));
    platform::Array buttons;
    for (const auto& button : videoButtons) buttons.push_back(button->archive());
    out.set("videoButtons", platform::Value(std::move(buttons)));
    if (videoOreientation) out.set("videoOreientation", *videoOreientation);
    out.set("videoWidth", static_cast<double>(videoWidth));
    out.set("videoHeight", static_cast<double>(videoHeight));
    out.set("showVideoPlayerControls", showControls);
    out.set("isFullscreen", isFullscreen);
    if (onCompletion) out.set("onCompletion", *onCompletion);
    out.set("logMetaData", logMetaData);
    if (startActivity) out.set("startActivity", *startActivity);
    if (endActivity) out.set("endActivity", *endActivity);
    if (logs) out.set("log", *logs);
    out.set("duration", static_cast<double>(videoDuration));
    out.set("showCountdownHUD", showCountdownHUD);
    out.set("buttonsHaveBeenDownloaded_", buttonsHaveBeenDownloaded);
    return out;
}

// Gives null only when the archive isn't a dictionary; fields that are missing or of the wrong
// kind are left unset or skipped.
std::shared_ptr<MMJSONAd> MMJSONAd::fromArchive(const platform::Value& archive) {
    if (!archive.isDictionary()) return nullptr;
    std::shared_ptr<MMJSONAd> ad(new MMJSONAd());
    ad->videoId = TextOf(archive["videoId"]);
    ad->videoContentURL = URLOf(archive["videoContentURL"]);
    if (const auto* date = archive["videoExpirationDate"].date()) ad->videoExpirationDate = *date;
    ad->videoSizeInMB = FloatOf(archive["videoSizeInMB"]);
    if (const auto* buttons = archive["videoButtons"].array()) {
        for (const auto& element : *buttons) {
            // The limit is applied again, since a saved list doesn't pass through
            // arrayForVideoButtons.
            if (ad->videoButtons.size() >= kMaximumVideoButtons) break;
            if (auto button = MMJSONVideoButton::fromArchive(element)) ad->videoButtons.push_back(std::move(button));
        }
    }
    ad->videoOreientation = TextOf(archive["videoOreientation"]);
    ad->videoWidth = FloatOf(archive["videoWidth"]);
    ad->videoHeight = FloatOf(archive["videoHeight"]);
    ad->showControls = archive["showVideoPlayerControls"].asBool();
    ad->isFullscreen = archive["isFullscreen"].asBool();
    if (archive["onCompletion"].isDictionary()) ad->onCompletion = archive["onCompletion"];
    if (archive["logMetaData"].isDictionary()) ad->logMetaData = archive["logMetaData"];
    ad->startActivity = ArrayOf(archive["startActivity"]);
    ad->endActivity = ArrayOf(archive["endActivity"]);
    ad->logs = ArrayOf(archive["log"]);
    ad->videoDuration = FloatOf(archive["duration"]);
    ad->showCountdownHUD = archive["showCountdownHUD"].asBool();
    ad->buttonsHaveBeenDownloaded = archive["buttonsHaveBeenDownloaded_"].asBool();
    // The kind isn't stored in the archive: whatever is restored is a video ad.
    ad->adType = kVideoAd;
    return ad;
}

// The text is written anew from the parsed value, so it may differ from the server's in layout. An
// ad restored from an archive has no parsed answer and shows "(null)".
std::string MMJSONAd::description() const {
    std::string raw = "(null)";
    if (rawResponse) {
        social::PZ_SJsonWriter writer;
        raw = writer.stringWithObject(*rawResponse).value_or("(null)");
    }
    return "MMJSONAd: " + raw;
}

}  // namespace ads::meridian
