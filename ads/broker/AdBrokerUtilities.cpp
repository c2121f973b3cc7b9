#include "ads/broker/AdBrokerUtilities.h"

#include <atomic>
#include <cstdint>
#include <cstring>

#include "ads/broker/AdBrokerCallAlertView.h"
#include "ads/broker/AdBrokerReachability.h"
#include "platform/crypto/Digest.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/MainThreadCheck.h"
#include "platform/foundation/Random.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Text.h"
#include "platform/foundation/Thread.h"
#include "platform/net/ServiceURL.h"
#include "platform/net/URLConnection.h"
#include "platform/ui/Application.h"
#include "platform/ui/Device.h"
#include "platform/ui/GraphicsContext.h"
#include "platform/ui/Image.h"
#include "platform/ui/ScrollView.h"

namespace broker {

namespace {

std::shared_ptr<AdBrokerUtilities>& SharedSlot() {
    static std::shared_ptr<AdBrokerUtilities> shared;
    return shared;
}

}  // namespace

AdBrokerUtilities& AdBrokerUtilities::sharedUtility() {
    auto& shared = SharedSlot();
    if (!shared) shared.reset(new AdBrokerUtilities());
    return *shared;
}

void AdBrokerUtilities::resetShared() { SharedSlot().reset(new AdBrokerUtilities()); }

// --- request values ---

std::string AdBrokerUtilities::getSDKVersion() {
    std::lock_guard lock(lock_);
    if (!sdkVersion_) sdkVersion_ = std::string("2.8.2") + "_Kestrel" + "_dIdided" + "_Lumina" + "_Meridian";
    return *sdkVersion_;
}

std::optional<std::string> AdBrokerUtilities::getAppIdentifier() {
    std::lock_guard lock(lock_);
    if (!identity_) {
        const auto& bundle = platform::Bundle::main();
        identity_.emplace();
        for (const char* key : {"CFBundleDisplayName", "CFBundleName", "CFBundleIdentifier"}) {
            const auto& value = bundle.objectForInfoDictionaryKey(key);
            if (value.isString() && !value.asString().empty()) {
                *identity_ = value.asString();
                break;
            }
        }
    }
    return *identity_;
}

std::string AdBrokerUtilities::deviceHardwareType() {
    std::lock_guard lock(lock_);
    if (!devHardwareType_) devHardwareType_ = platform::ui::Device::currentDevice().machine();
    return *devHardwareType_;
}

std::optional<std::string> AdBrokerUtilities::getTypeOfNetworkConnection() {
    switch (AdBrokerReachability::sharedReachability().internetConnectionStatus()) {
    case ReachableViaCarrierDataNetwork: return "carrier";
    case ReachableViaWiFiNetwork: return "wifi";
    default: return std::nullopt;
    }
}

bool AdBrokerUtilities::networkConnectionAvailable() {
    return AdBrokerReachability::sharedReachability().internetConnectionStatus() != NotReachable;
}

// --- time, randomness, files ---

int AdBrokerUtilities::generateSecondsSinceEpochTimestampInteger() {
    return static_cast<int>(platform::Clock::now());
}

std::string AdBrokerUtilities::generateSecondsSinceEpochTimestampString() {
    return std::to_string(generateSecondsSinceEpochTimestampInteger());
}

std::string AdBrokerUtilities::generateCacheBusterRandomString() {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    for (int i = 0; i < 10; ++i) out.push_back(kDigits[platform::Random::uniform(16)]);
    return out;
}

std::optional<std::string> AdBrokerUtilities::cacheData(std::string_view text, std::string_view fileName) {
    platform::AssertOffMainThread("writing an ad's cache file");
    // Callers name their own files; a name that would leave the caches folder is refused.
    if (fileName.empty() || fileName == "." || fileName == ".." || fileName.find('/') != std::string_view::npos ||
        fileName.find('\0') != std::string_view::npos)
        return std::nullopt;
    const std::string folder = platform::Paths::caches();
    auto& files = platform::FileManager::defaultManager();
    if (!files.isDirectory(folder) && !files.createDirectory(folder, true)) return std::nullopt;
    const std::string path = platform::Paths::join(folder, std::string(fileName));
    if (!files.writeAtomically(path, platform::Data::fromString(text))) return std::nullopt;
    return path;
}

std::string AdBrokerUtilities::staticContentURL(std::string_view fileName) {
    std::string base = platform::net::ServiceURL(kStaticContentURLKey);
    while (!base.empty() && base.back() == '/') base.pop_back();
    return base + "/adbroker/static/" + std::string(fileName);
}

// --- views ---

namespace {

void SetScrolling(platform::ui::View* view, bool on) {
    if (!view) return;
    // Depth first without recursion: a deep tree cannot exhaust the stack.
    std::vector<platform::ui::View*> pending{view};
    while (!pending.empty()) {
        auto* current = pending.back();
        pending.pop_back();
        if (auto* scroll = dynamic_cast<platform::ui::ScrollView*>(current)) {
            scroll->setScrollEnabled(on);
            scroll->setBounces(on);
        }
        for (const auto& sub : current->subviews()) pending.push_back(sub.get());
    }
}

}  // namespace

void AdBrokerUtilities::enableScrolling(platform::ui::View* view) { SetScrolling(view, true); }

void AdBrokerUtilities::disableScrolling(platform::ui::View* view) { SetScrolling(view, false); }

std::shared_ptr<platform::ui::Image> AdBrokerUtilities::makeArrow(bool forward) {
    auto context = platform::ui::GraphicsContext::makeBitmap(platform::ui::Size{30, 30}, 1.0, false);
    // The points are given with the origin at the bottom left, as bitmap contexts count.
    context->translateCTM(0, 30);
    context->scaleCTM(1, -1);
    context->setFillColor(platform::ui::Color::blackColor());
    context->beginPath();
    if (forward) {
        context->moveToPoint(24, 13);
        context->addLineToPoint(8, 4);
        context->addLineToPoint(8, 22);
    } else {
        context->moveToPoint(8, 13);
        context->addLineToPoint(24, 4);
        context->addLineToPoint(24, 22);
    }
    context->closePath();
    context->fillPath();
    return context->makeImage();
}

// --- pictures ---

std::optional<std::pair<long long, long long>> AdBrokerUtilities::declaredPictureSize(const platform::Data& data) {
    const std::uint8_t* p = data.bytes();
    const std::size_t n = data.length();
    auto big16 = [p](std::size_t at) { return (long long)(p[at]) << 8 | p[at + 1]; };
    auto big32 = [p](std::size_t at) {
        return (long long)(p[at]) << 24 | (long long)(p[at + 1]) << 16 | (long long)(p[at + 2]) << 8 | p[at + 3];
    };
    if (n >= 24 && std::memcmp(p, "\x89PNG\r\n\x1A\n", 8) == 0 && std::memcmp(p + 12, "IHDR", 4) == 0)
        return std::make_pair(big32(16), big32(20));
    if (n >= 10 && (std::memcmp(p, "GIF87a", 6) == 0 || std::memcmp(p, "GIF89a", 6) == 0))
        return std::make_pair((long long)(p[6] | p[7] << 8), (long long)(p[8] | p[9] << 8));
    if (n >= 4 && p[0] == 0xFF && p[1] == 0xD8) {
        // The markers up to the first frame header (SOF0-SOF15 but DHT, JPG and DAC).
        std::size_t at = 2;
        while (at + 4 <= n) {
            if (p[at] != 0xFF) return std::nullopt;
            const std::uint8_t marker = p[at + 1];
            if (marker == 0xFF) {
                ++at;
                continue;
            }
            if (marker == 0xD8 || (marker >= 0xD0 && marker <= 0xD7) || marker == 0x01) {
                at += 2;
                continue;
            }
            const std::size_t length = std::size_t(big16(at + 2));
            if (length < 2) return std::nullopt;
            if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC) {
                if (at + 9 > n) return std::nullopt;
                return std::make_pair(big16(at + 7), big16(at + 5));
            }
            if (marker == 0xDA || marker == 0xD9) return std::nullopt;  // scan before a frame header
            at += 2 + length;
        }
    }
    return std::nullopt;
}

platform::TestGate& AdBrokerUtilities::pictureDecodeGate() {
    static platform::TestGate gate;
    return gate;
}

std::shared_ptr<platform::ui::Image> AdBrokerUtilities::decodePicture(const platform::Data& data,
                                                                      std::optional<platform::ui::Size> drawnAt) {
    platform::AssertOffMainThread("decoding an ad picture");
    // A few bytes may declare a picture of gigapixels: refused unread.
    const auto declared = declaredPictureSize(data);
    if (declared && declared->first * declared->second > kMaximumPicturePixels) {
        platform::Log("AdBroker: an ad picture of " + std::to_string(declared->first) + " x " +
                      std::to_string(declared->second) + " pixels was refused");
        return nullptr;
    }
    // Decoded at no more pixels than it is drawn with (stretched to
    // `drawnAt` below), or, drawn where it is not known yet, than the screen has.
    const bool sized = drawnAt && drawnAt->width > 0 && drawnAt->height > 0;
    auto image = sized ? platform::ui::Image::imageWithData(data, *drawnAt, platform::ui::Image::DecodeFit::Covering)
                       : platform::ui::Image::imageWithDataForScreen(data);
    if (!image) return nullptr;
    if (drawnAt && drawnAt->width > 0 && drawnAt->height > 0 &&
        (image->size().width > drawnAt->width || image->size().height > drawnAt->height))
        image = image->scaledToSize(*drawnAt);
    return image;
}

namespace {

// Collects one picture's bytes and hands the picture, decoded on a worker,
// on once (on the main loop).
class PictureReceiver : public platform::net::URLConnectionDelegate,
                        public std::enable_shared_from_this<PictureReceiver> {
public:
    PictureReceiver(std::function<void(std::shared_ptr<platform::ui::Image>)> done,
                    std::optional<platform::ui::Size> drawnAt)
        : done_(std::move(done)), drawnAt_(drawnAt) {}
    void didReceiveResponse(platform::net::URLConnection&, const platform::net::URLResponse& response) override {
        answered_ = response.statusCode() >= 200 && response.statusCode() < 300;
    }
    // The connection's worker grows the body; the main loop takes it whole.
    bool collectsBody() const override { return true; }
    void didFinishLoading(platform::net::URLConnection& connection) override {
        over_ = true;
        platform::Data body = connection.takeBody();
        if (!answered_ || !done_) return finish(nullptr);
        // Decoding is in proportion to the picture's pixels, not its bytes:
        // never on the main loop.
        platform::Thread::detachNew(
            "AdBroker picture", [weak = weak_from_this(), body = std::move(body), drawnAt = drawnAt_](platform::Thread&) mutable {
                {
                    auto receiver = weak.lock();
                    if (!receiver || receiver->dropped_.load()) return;  // dropped meanwhile
                }
                AdBrokerUtilities::pictureDecodeGate().pass();
                auto image = AdBrokerUtilities::decodePicture(body, drawnAt);
                body = platform::Data();
                platform::RunLoop::main().post([weak = std::move(weak), image = std::move(image)]() mutable {
                    if (auto receiver = weak.lock()) receiver->finish(std::move(image));
                });
            });
    }
    void didFailWithError(platform::net::URLConnection&, const platform::Error&) override {
        over_ = true;
        finish(nullptr);
    }

    void finish(std::shared_ptr<platform::ui::Image> image) {
        over_ = true;
        if (auto done = std::exchange(done_, nullptr)) done(std::move(image));
    }
    void drop() {
        dropped_.store(true);
        done_ = nullptr;
    }
    // The transfer has ended (answered, failed or never made).
    bool over() const { return over_; }

private:
    std::function<void(std::shared_ptr<platform::ui::Image>)> done_;  // main loop only
    // Read by the decoding worker to skip a load already dropped; a stale
    // answer there costs a decode, never a call.
    std::atomic<bool> dropped_{false};
    const std::optional<platform::ui::Size> drawnAt_;
    bool answered_ = false;
    bool over_ = false;
};

}  // namespace

// The handle of one picture load: its end (cancel, or the handle let go)
// stops the transfer and silences the answer, so that whoever asked may go
// first without being called back.
namespace {

class PictureLoad final : public AdBrokerUtilities::ImageLoad {
public:
    PictureLoad(std::shared_ptr<PictureReceiver> receiver, std::shared_ptr<platform::net::URLConnection> connection)
        : receiver_(std::move(receiver)), connection_(std::move(connection)) {}
    ~PictureLoad() override { PictureLoad::cancel(); }
    PictureLoad(const PictureLoad&) = delete;
    PictureLoad& operator=(const PictureLoad&) = delete;
    void cancel() override {
        auto connection = std::exchange(connection_, nullptr);
        if (!receiver_) return;
        // An ended transfer (its answer may be running now) needs no cancel.
        if (connection && !receiver_->over()) connection->cancel();
        receiver_->drop();
    }

private:
    std::shared_ptr<PictureReceiver> receiver_;
    std::shared_ptr<platform::net::URLConnection> connection_;
};

}  // namespace

std::shared_ptr<AdBrokerUtilities::ImageLoad> AdBrokerUtilities::loadImage(
    const std::string& address, std::function<void(std::shared_ptr<platform::ui::Image>)> done,
    std::optional<platform::ui::Size> drawnAt) {
    auto receiver = std::make_shared<PictureReceiver>(std::move(done), drawnAt);
    std::shared_ptr<platform::net::URLConnection> connection;
    if (!address.empty()) {
        const platform::net::URLRequest request(address, platform::net::URLCachePolicy::ReloadIgnoringLocalCacheData,
                                                kImageFetchTimeout);
        connection = platform::net::URLConnection::connectionWithRequest(request, receiver);
    }
    // No transfer at all: the answer still comes on a later turn, as a load's would.
    if (!connection)
        platform::RunLoop::main().post([weak = std::weak_ptr<PictureReceiver>(receiver)] {
            if (auto receiver = weak.lock()) receiver->finish(nullptr);
        });
    return std::make_shared<PictureLoad>(std::move(receiver), std::move(connection));
}

std::shared_ptr<platform::ui::Image> AdBrokerUtilities::createBackArrowImageRef() {
    std::lock_guard lock(lock_);
    if (!backArrowImage_) backArrowImage_ = makeArrow(false);
    return backArrowImage_;
}

std::shared_ptr<platform::ui::Image> AdBrokerUtilities::createForwardArrowImageRef() {
    std::lock_guard lock(lock_);
    if (!forwardArrowImage_) forwardArrowImage_ = makeArrow(true);
    return forwardArrowImage_;
}

// --- links ---

bool AdBrokerUtilities::handleSpecialURLRequests(std::string_view url) {
    return handleSpecialURLRequests(platform::net::URL::fromString(url));
}

bool AdBrokerUtilities::handleSpecialURLRequests(const std::optional<platform::net::URL>& url) {
    if (!url || url->absoluteString().empty()) return false;
    const std::string& text = url->absoluteString();
    const std::string& scheme = url->scheme();
    auto& application = platform::ui::Application::sharedApplication();

    // 1. "adbrokersafari://host/x" opens "http://host/x" outside. The address
    //    is taken from after "adbrokersafari://"; a shorter text has nothing
    //    there (it must not be read past its end) and is refused.
    if (scheme == "adbrokersafari") {
        constexpr std::size_t kPrefix = 17;  // "adbrokersafari://"
        if (text.size() <= kPrefix) return false;
        return application.openURL("http://" + text.substr(kPrefix));
    }
    // 2. "adbrokersafarihttps://host/x" opens "https://host/x".
    if (scheme.starts_with("adbrokersafari")) return application.openURL(text.substr(14));
    // 3. Mail, text messages and the store's own scheme.
    if (scheme == "mailto" || scheme == "sms" || scheme == "itms") return application.openURL(text);
    // 4. A telephone address asks first.
    if (scheme == "tel") {
        if (auto alert = AdBrokerCallAlertView::initWithURL(text, weak_from_this())) alert->show();
        return true;
    }
    // 5.-7. The store, the video site and the map service open in their applications.
    const std::string host = url->host();
    if (host == kMediaStoreHost || host == kMediaStorePhobosHost) return application.openURL(text);
    if (host.find(kVideoSiteDomain) != std::string::npos) return application.openURL(text);
    if (host.find(kMapServiceHostPrefix) != std::string::npos) return application.openURL(text);
    return false;
}

void AdBrokerUtilities::clickedButtonAtIndex(platform::ui::AlertView& alert, int index) {
    auto* call = dynamic_cast<AdBrokerCallAlertView*>(&alert);
    if (!call || index != 1 || !call->isDeviceCapable()) return;
    (void)platform::ui::Application::sharedApplication().openURL(call->getRequestURL());
}

bool SystemUsesOlderMoviePath() {
    const std::string& version = platform::ui::Device::currentDevice().systemVersion();
    for (const char* older : {"1", "2", "3.0", "3.1"})
        if (platform::VersionHasPrefix(version, older)) return true;
    return false;
}

bool SystemPredatesInlineVideo() {
    const std::string& version = platform::ui::Device::currentDevice().systemVersion();
    for (const char* older : {"1", "2", "3"})
        if (platform::VersionHasPrefix(version, older)) return true;
    return false;
}

}  // namespace broker
