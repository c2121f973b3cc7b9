#pragma once
// What the ad package loader (MMCachedAdLoader) and the close-button loader
// (LuminaCachedCloseButtonLoader) share, written once so the two cannot
// drift: one package (a zip archive) received into a temporary file of its
// own (LuminaDownloadFile), cut off when it announces or brings more than
// kMaxPackageDownloadBytes, expanded off the main thread, and recorded back on
// the main loop by the loader's own step.
//
// The asynchronous load runs on the main run loop; the connection keeps the
// loader alive until it ends, and the worker that expands the package keeps
// it (and the received file) alive until the result is recorded. The loader
// holds its connection only while the transfer runs and lets go of it when
// the transfer ends, so the two never keep each other past the load. Whoever
// started the load may end it with cancel() (the ad server does when it is
// let go): a transfer that would otherwise trickle on until its deadline
// then ends at once, and with it the loader. A transfer
// that never ends is ended by the platform's transfer deadline and failed
// like any other broken download. The synchronous load (the loaders'
// synchronous variants) downloads, expands and records on the calling thread
// when that is a worker; asked on the main thread, which must never wait on
// the network or the disk, it does the same on a worker of its own and
// records back on the main loop.
//
// Every load (both kinds) ends in exactly one loadEnded(): NotStarted (no connection or
// no temporary file), Failed (the transfer failed, or was cut off), or
// Finished (received whole; `stored` tells whether the package was
// recorded). Failures are logged and tracked under the loader's fail event.

#include <functional>
#include <memory>
#include <string>

#include "platform/net/URLConnection.h"

namespace lumina {

class LuminaDownloadFile;

class LuminaPackageLoader : public platform::net::URLConnectionDelegate,
                            public std::enable_shared_from_this<LuminaPackageLoader> {
public:
    ~LuminaPackageLoader() override;

    static platform::net::URLRequest requestForURL(const std::string& url);

    // The temporary file while a download runs, else "".
    const std::string& filePath() const { return filePath_; }
    bool loading() const { return loading_; }
    bool stopped() const { return stopped_; }
    // Whether cancel() was called.
    bool cancelled() const { return cancelled_; }
    // Becoming stopped during a download tracks the fail event once.
    void setStopped(bool stopped);
    // Ends a load under way at once (main thread): its transfer is stopped,
    // the received file removed, nothing recorded, and loadEnded() hears
    // Cancelled. A package being expanded already is let finish. Nothing
    // happens when no transfer runs.
    void cancel();
    void appWillTerminate() { setStopped(true); }

    // --- connection callbacks ---
    void didReceiveResponse(platform::net::URLConnection& connection,
                            const platform::net::URLResponse& response) override;
    void didReceiveData(platform::net::URLConnection& connection, const platform::Data& data) override;
    // Each piece goes straight to its file's writer, off the main loop: nothing grows here.
    bool streamsBody() const override { return true; }
    void didFinishLoading(platform::net::URLConnection& connection) override;
    void didFailWithError(platform::net::URLConnection& connection, const platform::Error& error) override;

protected:
    enum class LoadEnd { NotStarted, Failed, Finished, Cancelled };

    LuminaPackageLoader();

    // "ad <id>" or "close button <name>", for the log lines.
    virtual std::string packageDescription() const = 0;
    virtual const char* failEvent() const = 0;
    // The expansion of a received file into the loader's cache folder, made
    // on the calling thread and run wherever the load expands (a worker).
    virtual std::function<int(const std::string& file)> packageExpander() const = 0;
    // Records an expanded package (`expanded` the expander's result): true
    // when it was stored. Runs on the loader's own thread.
    virtual bool recordPackage(int expanded) = 0;
    // The same, telling `then` (on the loader's own thread) when it is
    // recorded: a loader whose store lives on another thread records there
    // without the main loop waiting.
    virtual void recordPackageThen(int expanded, std::function<void(bool stored)> then) {
        then(recordPackage(expanded));
    }
    // The load is over: on the main loop, or for a synchronous load made on
    // a worker, on that worker.
    virtual void loadEnded(LoadEnd end, bool stored) {}

    // Starts the asynchronous load; a load that cannot start ends at once.
    void startAsynchronousLoad(const std::string& url);
    // Downloads, expands and records on the calling thread: true when
    // stored. On the main thread all of it runs on a worker and is recorded
    // back on the main loop: the answer is then false (not stored yet), and
    // loadEnded() tells the end.
    bool loadSynchronously(const std::string& url);

private:
    bool openDownloadFile(const std::string& url);
    void discardDownloadFile();
    void refuseOversizedDownload(platform::net::URLConnection& connection);
    void downloadFailed();
    void finishDownload(int expanded);
    // The synchronous transfer into the open file and its expansion (off the
    // main thread): the expander's result.
    int receiveAndExpand(const std::string& url, const std::function<int(const std::string& file)>& expand,
                         platform::net::SynchronousCancel* cancel);

    std::unique_ptr<LuminaDownloadFile> file_;
    // The running asynchronous transfer, or the token that ends a
    // synchronous one on a worker; each let go when its transfer ends.
    std::shared_ptr<platform::net::URLConnection> connection_;
    std::shared_ptr<platform::net::SynchronousCancel> synchronousCancel_;
    std::string filePath_;
    bool loading_ = false;
    bool stopped_ = false;
    bool cancelled_ = false;
};

}  // namespace lumina
