#pragma once
// The simulated Meridian ad server (service "meridian"), at the address
// TavioMeridianAdServerURL names:
//
//   GET /getAd.php5                          an ad: by default a small HTML
//                                            page ("text/html"); a test sets
//                                            JSON ads ("application/json"),
//                                            error pages, empty answers, stalls
//   GET /appConfigServlet                    the handshake ("application/json")
//   GET /productiton/common/pixel/image.php  the test activity pixel
//   GET /custom/common/pixel/image.php       the live activity pixel
//   GET /handleConversion                    the conversion tracker
//   GET /landing/NAME                        a landing page a test set (the
//                                            overlay's pages), else 404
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

class MeridianAdServer {
public:
    static constexpr const char* kAdPath = "/getAd.php5";
    static constexpr const char* kHandshakePath = "/appConfigServlet";
    static constexpr const char* kTestPixelPath = "/productiton/common/pixel/image.php";
    static constexpr const char* kLivePixelPath = "/custom/common/pixel/image.php";
    static constexpr const char* kConversionPath = "/handleConversion";
    static constexpr const char* kLandingPrefix = "/landing/";

    static std::shared_ptr<MeridianAdServer> Of(const Server& server);

    // The default answers.
    static Response DefaultAd();
    static Response DefaultHandshake();
    // A handshake answer with this "mmishake" object (JSON text).
    static Response Handshake(const std::string& mmishakeJSON);
    // A JSON ad, typed exactly "application/json".
    static Response JSONAd(const std::string& json);

    // Answers in turn; the last one repeats. Empty brings the default back.
    void setAds(std::vector<Response> answers);
    void setHandshakes(std::vector<Response> answers);

    // Serves `html` at kLandingPrefix + name.
    void setLandingPage(const std::string& name, std::string html);

    // Internal: the routes' handlers.
    Response nextAd();
    Response nextHandshake();
    Response landingPage(const std::string& path);

private:
    mutable std::mutex mutex_;
    std::vector<Response> ads_;
    std::size_t adsServed_ = 0;
    std::vector<Response> handshakes_;
    std::size_t handshakesServed_ = 0;
    std::map<std::string, std::string> landingPages_;
};

}  // namespace sim
