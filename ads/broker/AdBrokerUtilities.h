#pragma once
// What the rest of the ad-mediation layer stands on: the values sent with
// every ad request (SDK version, application name, hardware, connection
// type), an MD5 digest, the text codecs, the routing of special links to
// other applications (with the call confirmation), the toolbar's arrow
// images, a cache file writer and the scrolling switches.
//
// One object for the process (sharedUtility; resetShared for tests). The
// cached values are made once under the object's lock; everything else runs
// on the caller's (main) thread. It is the delegate of the call alerts it
// shows.

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/foundation/Data.h"
#include "platform/foundation/TestGate.h"
#include "platform/net/URL.h"
#include "platform/net/URLConnection.h"
#include "platform/ui/AlertView.h"
#include "platform/ui/Color.h"
#include "platform/ui/Geometry.h"

namespace platform::ui {
class Image;
class View;
}  // namespace platform::ui

namespace broker {

// The Info.plist key (environment first) of the host that serves the ad
// layer's static content, such as the text ads' button background.
inline constexpr const char* kStaticContentURLKey = "TavioMediationStaticContentURL";

// Hosts whose links leave the application (the platform's media store, the
// video-sharing site, the map service); see handleSpecialURLRequests.
inline constexpr const char* kMediaStoreHost = "store.phone.example";
inline constexpr const char* kMediaStorePhobosHost = "buy.phone.example";
inline constexpr const char* kVideoSiteDomain = "videos.example";
inline constexpr const char* kMapServiceHostPrefix = "maps.example";

// A video click: what follows this prefix is the video's address without its
// scheme ("http://" is put back in front).
inline constexpr std::string_view kVideoURLPrefix = "adbrokervideo://";

// The value kept under `key` in a record's attributes, a network's
// configuration or the targeting pairs; nothing when there is none.
inline std::optional<std::string> Lookup(const std::map<std::string, std::string>& pairs, const std::string& key) {
    const auto it = pairs.find(key);
    if (it == pairs.end()) return std::nullopt;
    return it->second;
}
inline std::optional<std::string> Lookup(const std::optional<std::map<std::string, std::string>>& pairs,
                                         const std::string& key) {
    return pairs ? Lookup(*pairs, key) : std::nullopt;
}

// The ad layer's tests of the platform's system version, comparing whole
// version components ("10.0" is not version 1, nor "3.10" version 3.1).
// Versions 1, 2, 3.0 and 3.1: movies take the older player path (the player
// alone, rotation by hand).
bool SystemUsesOlderMoviePath();
// Versions 1, 2 and 3: a web view's inline-playback settings are left alone.
bool SystemPredatesInlineVideo();

class AdBrokerUtilities : public platform::ui::AlertViewDelegate,
                          public std::enable_shared_from_this<AdBrokerUtilities> {
public:
    static AdBrokerUtilities& sharedUtility();
    static void resetShared();  // tests: the cached values are made again

    // --- request values (made once under the lock) ---
    // "2.8.2_Kestrel_dIdided_Lumina_Meridian".
    std::string getSDKVersion();
    // The display name, else the bundle name, else the identifier; nothing
    // when all three are missing or empty.
    std::optional<std::string> getAppIdentifier();
    // The hardware model ("hw.machine").
    std::string deviceHardwareType();
    // "carrier" or "wifi" from the reachability's internet status; nothing when unreachable.
    static std::optional<std::string> getTypeOfNetworkConnection();
    static bool networkConnectionAvailable();

    // --- text ---
    // MD5 of the UTF-8 bytes: 32 lower-case hexadecimal digits.
    static std::string md5HashString(std::string_view text);
    // Percent-escapes what a URL cannot hold, ";/?:@&=+$," and "%" and "#",
    // then writes spaces as "+": a value that survives a query or form body.
    static std::string urlEncode(std::string_view text);
    // "+" as a space, then escapes decoded as UTF-8; an escape that is
    // malformed or does not decode to UTF-8 keeps its raw text.
    static std::string urlDecode(std::string_view text);
    static std::string htmlEncode(std::string_view text);
    static std::string htmlDecode(std::string_view text);
    static std::string trimWhitespace(std::string_view text);
    // The trimmed text is one floating-point number and nothing else.
    static bool isNumeric(std::string_view text);
    // A boolean text read as the platform reads one: after white space, a
    // sign and leading zeros, "Y", "y", "T", "t" or a digit 1 to 9 is true.
    static bool boolValue(std::string_view text);
    // "k=v&k2=v2": pieces of exactly one "=" become decoded pairs; others are skipped.
    static std::map<std::string, std::string> parseURLParameters(std::string_view text);
    // "k;a;b&...": pieces of exactly three ";"-parts become key -> (a, b), decoded.
    static std::map<std::string, std::pair<std::string, std::string>> parseTargetingParameters(std::string_view text);
    // "RRGGBB" (upper-case) of an RGB colour, each component clamped to 0..1;
    // nothing for a grey colour.
    static std::optional<std::string> hexStringFromColor(const platform::ui::Color& color);

    // --- time, randomness, files ---
    static int generateSecondsSinceEpochTimestampInteger();
    static std::string generateSecondsSinceEpochTimestampString();
    // Ten lower-case hexadecimal digits.
    static std::string generateCacheBusterRandomString();
    // Writes `text` atomically to `fileName` in the caches folder and answers
    // its path; nothing when the name is not a plain file name or the write fails.
    [[nodiscard]] static std::optional<std::string> cacheData(std::string_view text, std::string_view fileName);
    // The address of a static-content file on the kStaticContentURLKey host.
    static std::string staticContentURL(std::string_view fileName);

    // --- views ---
    // Scroll views in the tree (the view itself included): scrolling, bouncing
    // and scroll-to-top switched on / off.
    static void enableScrolling(platform::ui::View* view);
    static void disableScrolling(platform::ui::View* view);
    // 30 x 30 filled black triangles pointing left / right (made once).
    std::shared_ptr<platform::ui::Image> createBackArrowImageRef();
    std::shared_ptr<platform::ui::Image> createForwardArrowImageRef();
    // The picture at `address`, loaded without waiting (main thread): `done`
    // hears it once, on a later turn of the main loop, or null when it does
    // not come with a 2xx answer, does not decode, or its transfer passes a
    // bound (idle kImageFetchTimeout seconds, the platform's overall deadline
    // and body limit). There is no synchronous fetch: a picture that stalls
    // must never hold the main loop. Keep the answered load to keep it going;
    // let it go (or cancel it) and `done` is never called.
    // The picture is decoded on a worker (a small file may stand for a huge
    // picture, seconds of decoding); one larger than kMaximumPicturePixels
    // is refused there, unread, and one larger than `drawnAt` (points) is
    // scaled down to it there, so the main loop only applies the result.
    class ImageLoad {
    public:
        virtual ~ImageLoad() = default;
        virtual void cancel() = 0;
    };
    [[nodiscard]] static std::shared_ptr<ImageLoad> loadImage(
        const std::string& address, std::function<void(std::shared_ptr<platform::ui::Image>)> done,
        std::optional<platform::ui::Size> drawnAt = std::nullopt);
    static constexpr double kImageFetchTimeout = 10.0;
    // No ad picture is drawn larger than a screen; 4096 x 4096 leaves room.
    static constexpr long long kMaximumPicturePixels = 4096LL * 4096LL;
    // The picture in `data`, decoded (on a worker: AssertOffMainThread);
    // null when it is not a picture, or its header declares more than
    // kMaximumPicturePixels. Scaled down to `drawnAt` when larger, and
    // decoded at no more pixels than that needs (without `drawnAt`, than
    // the screen has): Image::imageWithData with a bound.
    static std::shared_ptr<platform::ui::Image> decodePicture(const platform::Data& data,
                                                              std::optional<platform::ui::Size> drawnAt);
    // The width and height a PNG, GIF or JPEG header declares, or nothing.
    static std::optional<std::pair<long long, long long>> declaredPictureSize(const platform::Data& data);
    // Passed on the worker just before a picture is decoded (tests hold it
    // there to watch the main loop meanwhile).
    static platform::TestGate& pictureDecodeGate();

    // --- links ---
    // True when the link was handed to another application (or, for a
    // telephone address, a call confirmation was shown). See the rules in the
    // source. An absent URL gives false.
    bool handleSpecialURLRequests(const std::optional<platform::net::URL>& url);
    bool handleSpecialURLRequests(std::string_view url);

    // The call confirmation: "Call" (index 1) on a capable device dials.
    void clickedButtonAtIndex(platform::ui::AlertView& alert, int index) override;

    AdBrokerUtilities(const AdBrokerUtilities&) = delete;
    AdBrokerUtilities& operator=(const AdBrokerUtilities&) = delete;

private:
    AdBrokerUtilities() = default;
    static std::shared_ptr<platform::ui::Image> makeArrow(bool forward);

    std::mutex lock_;  // guards the cached values below
    std::shared_ptr<platform::ui::Image> backArrowImage_, forwardArrowImage_;
    std::optional<std::string> devHardwareType_;
    std::optional<std::string> sdkVersion_;
    std::optional<std::optional<std::string>> identity_;  // made once, may be nothing
};

}  // namespace broker
