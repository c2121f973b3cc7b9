#include "ads/lumina/LuminaPackageLoader.h"

#include "ads/lumina/LuminaDownloadFile.h"
#include "ads/lumina/LuminaTracker.h"
#include "ads/lumina/LuminaZip.h"
#include "platform/ui/Device.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Thread.h"
#include "platform/net/URLError.h"
#include "platform/ui/Application.h"
#include "tracking/LuminaAnalyticsManager.h"

namespace lumina {

LuminaPackageLoader::LuminaPackageLoader() {
    // Removed in the destructor, which runs before `this` could dangle.
    platform::NotificationCenter::defaultCenter().addObserver(
        this, platform::ui::kApplicationWillTerminateNotification, &platform::ui::Application::sharedApplication(),
        [this](const platform::Notification&) { appWillTerminate(); });
}

LuminaPackageLoader::~LuminaPackageLoader() { platform::NotificationCenter::defaultCenter().removeObserver(this); }

platform::net::URLRequest LuminaPackageLoader::requestForURL(const std::string& url) {
    platform::net::URLRequest request(url);
    // A package may be larger than the platform's default body; the load's
    // deadline stays the platform's, so a trickled package ends as a failure.
    request.setMaximumBodyLength(kMaxPackageDownloadBytes);
    return request;
}

void LuminaPackageLoader::setStopped(bool stopped) {
    if (stopped && !stopped_ && loading_) Tracker().trackEvent(failEvent());
    stopped_ = stopped;
}

bool LuminaPackageLoader::openDownloadFile(const std::string& url) {
    file_ = LuminaDownloadFile::create(url);
    if (!file_) {
        Tracker().logInternal("can't create a download file for %s", url.c_str());
        filePath_.clear();
        return false;
    }
    filePath_ = file_->path();
    return true;
}

void LuminaPackageLoader::discardDownloadFile() {
    if (file_) file_->remove();
    file_.reset();
    filePath_.clear();
}

void LuminaPackageLoader::startAsynchronousLoad(const std::string& url) {
    auto connection =
        platform::net::URLConnection::connectionWithRequest(requestForURL(url), shared_from_this(), false);
    if (!connection || !openDownloadFile(url)) {
        if (connection) connection->cancel();
        Tracker().logInternal("can't create a connection for %s", url.c_str());
        Tracker().logDebug("Ad Server connection could not be established");
        Tracker().trackEvent(failEvent());
        loadEnded(LoadEnd::NotStarted, false);
        return;
    }
    loading_ = true;
    connection_ = connection;
    connection->start();
}

void LuminaPackageLoader::cancel() {
    cancelled_ = true;  // also a load not started yet (its store check under way)
    if (synchronousCancel_) synchronousCancel_->cancel();  // its worker records the failure
    if (!connection_) return;
    // The connection lets go of its delegate when cancelled.
    const auto self = shared_from_this();
    const auto connection = std::move(connection_);
    connection->cancel();
    discardDownloadFile();
    loading_ = false;
    Tracker().logInternal("the download of %s was cancelled", packageDescription().c_str());
    loadEnded(LoadEnd::Cancelled, false);
}

void LuminaPackageLoader::didReceiveResponse(platform::net::URLConnection& connection,
                                             const platform::net::URLResponse& response) {
    if (file_) file_->truncate();
    if (response.expectedContentLength() > 0 &&
        static_cast<std::uint64_t>(response.expectedContentLength()) > kMaxPackageDownloadBytes) {
        refuseOversizedDownload(connection);
    }
}

void LuminaPackageLoader::didReceiveData(platform::net::URLConnection& connection, const platform::Data& data) {
    if (!file_) return;
    file_->append(data);
    if (file_->length() > kMaxPackageDownloadBytes) refuseOversizedDownload(connection);
}

void LuminaPackageLoader::refuseOversizedDownload(platform::net::URLConnection& connection) {
    // The connection lets go of its delegate when cancelled.
    const auto self = shared_from_this();
    connection.cancel();
    Tracker().logInternal("the package of %s is larger than %llu bytes - refused", packageDescription().c_str(),
                          static_cast<unsigned long long>(kMaxPackageDownloadBytes));
    downloadFailed();
}

void LuminaPackageLoader::didFailWithError(platform::net::URLConnection&, const platform::Error& error) {
    if (error.domain == platform::kURLErrorDomain &&
        error.code == platform::net::kURLErrorDataLengthExceedsMaximum) {
        // Refused by the platform for its size, announced or received.
        Tracker().logInternal("the package of %s is larger than %llu bytes - refused", packageDescription().c_str(),
                              static_cast<unsigned long long>(kMaxPackageDownloadBytes));
        downloadFailed();
        return;
    }
    const platform::Value* failing = error.userInfo.find(platform::net::kURLErrorFailingURLStringKey);
    Tracker().logInternal("Ad Server connection failed: %s %s", error.localizedDescription().c_str(),
                          failing ? failing->asString().c_str() : "(null)");
    downloadFailed();
}

void LuminaPackageLoader::downloadFailed() {
    connection_.reset();
    if (!file_ && !loading_) return;  // ended already
    discardDownloadFile();
    // The download is over: a later termination has nothing more to report.
    loading_ = false;
    Tracker().logDebug("could not fetch %s from server", packageDescription().c_str());
    Tracker().trackEvent(failEvent());
    loadEnded(LoadEnd::Failed, false);
}

void LuminaPackageLoader::didFinishLoading(platform::net::URLConnection&) {
    connection_.reset();
    if (!file_) return;
    file_->close();
    // Expanding a package is file work of up to tens of megabytes: it runs on
    // a worker, never on the main loop, and the result is recorded back on
    // the main loop. The loader (and with it the received file) lives until then.
    const auto self = shared_from_this();
    auto expand = packageExpander();
    const std::string file = filePath_;
    // The received bytes are written on the files' writer: the expansion
    // starts once they are all there. The workers hand their reference to
    // the main loop, so the loader goes (and stops observing) there, never
    // on a worker.
    file_->whenWritten([self, expand = std::move(expand), file](bool written) mutable {
        if (!written) {
            platform::RunLoop::main().post([self = std::move(self)] { self->finishDownload(kUnzipWriteFailed); });
            return;
        }
        platform::Thread::detachNew("lumina-package",
                                    [self = std::move(self), expand = std::move(expand), file](platform::Thread&) mutable {
                                        const int expanded = expand(file);
                                        platform::RunLoop::main().post([self = std::move(self), expanded] {
                                            self->finishDownload(expanded);
                                        });
                                    });
    });
}

void LuminaPackageLoader::finishDownload(int expanded) {
    synchronousCancel_.reset();
    const auto self = shared_from_this();
    recordPackageThen(expanded, [self](bool stored) {
        self->discardDownloadFile();
        self->loading_ = false;
        self->loadEnded(LoadEnd::Finished, stored);
    });
}

int LuminaPackageLoader::receiveAndExpand(const std::string& url,
                                          const std::function<int(const std::string& file)>& expand,
                                          platform::net::SynchronousCancel* cancel) {
    file_->truncate();
    platform::net::URLResponse response;
    platform::Error error;
    // Whatever comes back is written: an error page or nothing fails the
    // expansion. A body over the limit is not taken at all (the request
    // carries the limit, so the transfer ends there).
    auto body =
        platform::net::URLConnection::sendSynchronousRequest(requestForURL(url), &response, &error, cancel);
    if (body && body->length() <= kMaxPackageDownloadBytes) {
        file_->append(std::move(*body));
    } else if (body || (error.domain == platform::kURLErrorDomain &&
                        error.code == platform::net::kURLErrorDataLengthExceedsMaximum)) {
        Tracker().logInternal("the package of %s is larger than %llu bytes - refused", packageDescription().c_str(),
                              static_cast<unsigned long long>(kMaxPackageDownloadBytes));
    }
    file_->close();
    if (!file_->waitWritten()) return kUnzipWriteFailed;
    return expand(filePath_);
}

bool LuminaPackageLoader::loadSynchronously(const std::string& url) {
    loading_ = true;
    if (!openDownloadFile(url)) {
        loading_ = false;
        loadEnded(LoadEnd::NotStarted, false);
        return false;
    }
    auto expand = packageExpander();
    if (!platform::Thread::isMainThread()) {
        const int expanded = receiveAndExpand(url, expand, nullptr);
        const bool stored = recordPackage(expanded);
        discardDownloadFile();
        loading_ = false;
        loadEnded(LoadEnd::Finished, stored);
        return stored;
    }
    // The main loop never waits on a transfer: asked there, the download and
    // the expansion go to a worker (cancelled at exit, which ends the
    // transfer at once) and the package is recorded back on the main loop.
    // The worker keeps the loader, and with it the received file, until then.
    const auto self = shared_from_this();
    auto cancel = std::make_shared<platform::net::SynchronousCancel>();
    synchronousCancel_ = cancel;
    platform::Thread::detachNew(
        "lumina-package",
        [self, url, expand = std::move(expand), cancel](platform::Thread&) mutable {
            const int expanded = self->receiveAndExpand(url, expand, cancel.get());
            platform::RunLoop::main().post([self = std::move(self), expanded] { self->finishDownload(expanded); });
        },
        [cancel] { cancel->cancel(); });
    return false;
}

}  // namespace lumina
