#pragma once
// The simulated Meridian ad server (service "meridian"), at the address
// TavioMeridianAdServerURL names:
//
//   GET /getAd.php5                          an ad: by default a small HTML
//                                            page ("text/html"); a test sets
//                                            JSON ads ("application/json"),
//                                            error pages, empty answers, stalls,
//                                            for every request or per apid
//   GET /appConfigServlet                    the handshake ("application/json")
//   GET /productiton/common/pixel/image.php  the test activity pixel
//   GET /custom/common/pixel/image.php       the live activity pixel
//   GET /handleConversion                    the conversion tracker
//   GET /landing/NAME                        a landing page a test set (the
//                                            overlay's pages), else 404
//   GET /files/NAME                          a file a test set (JSON ads'
//                                            images and videos), else 404;
//                                            "Range: bytes=N-[M]" gets 206
//                                            with Content-Range, none 200,
//                                            a start past the end 416
//
// Handlers run on the server's threads; the state is guarded by its lock.

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "sim/Response.h"

namespace sim {

class Server;
struct Request;

class MeridianAdServer {
public:
    static constexpr const char* kAdPath = "/getAd.php5";
    static constexpr const char* kHandshakePath = "/appConfigServlet";
    static constexpr const char* kTestPixelPath = "/productiton/common/pixel/image.php";
    static constexpr const char* kLivePixelPath = "/custom/common/pixel/image.php";
    static constexpr const char* kConversionPath = "/handleConversion";
    static constexpr const char* kLandingPrefix = "/landing/";
    static constexpr const char* kFilesPrefix = "/files/";

    static std::shared_ptr<MeridianAdServer> Of(const Server& server);

    // The default answers.
    static Response DefaultAd();
    static Response DefaultHandshake();
    // A handshake answer with this "mmishake" object (JSON text).
    static Response Handshake(const std::string& mmishakeJSON);
    // A JSON ad, typed exactly "application/json".
    static Response JSONAd(const std::string& json);
    // A banner page as the server's creatives are made: one flat colour (a
    // CSS colour), `height` points high, its title in white, the whole banner
    // one link to `href`, so a tap anywhere on it clicks through.
    static std::string BannerPage(const std::string& colour, int height, const std::string& title,
                                  const std::string& href);
    // The activity pixels' answer (a transparent 1x1 GIF).
    static Response PixelAnswer();

    // JSON ads of the server's own shape, whose files this server serves
    // under kFilesPrefix once a test sets them (setFile) and whose tracking
    // addresses are test activity pixels ("?event=NAME"). `base` is the
    // server's base URL.
    //
    // An image ad: the picture kSampleImage, a tap through to the landing
    // page "offer".
    static std::string SampleImageAd(const std::string& base);
    // A 10 s video ad: the movie "<vid>.mp4", expiring in 2099; a close
    // button (picture kSampleButtonImage, "mmsdk://endVideo") that appears
    // after 1 s and fades out after 3 s untouched, and a text button "More"
    // opening the landing page "more"; the countdown; start and end pixels
    // ("start", "end"), pixels at 2 s and 5 s ("2s", "5s") and per button
    // ("close", "more"). `onCompletion` is the object's JSON text, or empty
    // for none.
    static std::string SampleVideoAd(const std::string& base, const std::string& vid,
                                     const std::string& onCompletion = {});
    static constexpr const char* kSampleImage = "banner.png";
    static constexpr const char* kSampleButtonImage = "close.png";

    // Answers in turn; the last one repeats. Empty brings the default back.
    void setAds(std::vector<Response> answers);
    // Answers in turn, the last one repeating, for the ad requests of one
    // placement (their "sdkapid" is `apid`), in place of setAds' for them;
    // empty: that placement gets setAds' answers again. A player asks with
    // one apid per slot, so a banner and an interstitial get answers of
    // their own.
    void setAdsFor(const std::string& apid, std::vector<Response> answers);
    void setHandshakes(std::vector<Response> answers);

    // Serves `html` at kLandingPrefix + name.
    void setLandingPage(const std::string& name, std::string html);

    // Serves `bytes` at kFilesPrefix + name with this content type. Without
    // `honourRange` the Range field is ignored (a whole 200 answer), as some
    // servers do.
    void setFile(const std::string& name, std::string bytes, std::string contentType,
                 bool honourRange = true);

    // The answer for a file request with this Range field ("" for none).
    static Response RangeAnswer(const std::string& bytes, const std::string& contentType,
                                const std::string& range);

    // Internal: the routes' handlers.
    Response nextAd(const Request& request);
    Response nextHandshake();
    Response landingPage(const std::string& path);
    Response file(const Request& request);

private:
    mutable std::mutex mutex_;
    std::vector<Response> ads_;
    std::size_t adsServed_ = 0;
    struct Placement {
        std::vector<Response> answers;
        std::size_t served = 0;
    };
    std::map<std::string, Placement> placements_;
    std::vector<Response> handshakes_;
    std::size_t handshakesServed_ = 0;
    std::map<std::string, std::string> landingPages_;
    struct File {
        std::string bytes;
        std::string contentType;
        bool honourRange = true;
    };
    std::map<std::string, File> files_;
};

}  // namespace sim
