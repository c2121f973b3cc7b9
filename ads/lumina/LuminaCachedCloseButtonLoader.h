#pragma once
// Downloads one close-button package ("<name>.zip" on the library server)
// into a temporary file of its own, expands it into the close-button cache
// folder, and stores the button described by the package's "<name>.plist"
// in LuminaCachedCloseButtonDatabase.
//
// The base loader is asynchronous (callbacks on the main run loop; the
// connection keeps the loader alive until it ends);
// LuminaCachedCloseButtonLoaderSynchronous blocks its calling thread for the
// download and the expansion.
//
// The expansion is all or nothing (LuminaZip.h): a package cut short, an
// error page or a refused entry stores nothing and leaves the folder as it
// was. A name that is not a single safe folder name (LuminaCachePath.h) is
// never expanded or stored. A failed download tracks "MMADCloseButtonFetchFail".

#include <memory>
#include <string>

#include "platform/net/URLConnection.h"

namespace lumina {

class LuminaDownloadFile;

inline constexpr const char* kCloseButtonFetchFailEvent = "MMADCloseButtonFetchFail";

class LuminaCachedCloseButtonLoader : public platform::net::URLConnectionDelegate,
                                      public std::enable_shared_from_this<LuminaCachedCloseButtonLoader> {
public:
    static std::shared_ptr<LuminaCachedCloseButtonLoader> create();
    ~LuminaCachedCloseButtonLoader() override;

    // Always true. The ad server passes its library URL + "/closebuttons/<name>.zip".
    bool downloadCloseButton(const std::string& name, const std::string& url);
    virtual void startCloseButtonLoadFromURL(const std::string& url);
    static platform::net::URLRequest requestForURL(const std::string& url);

    // True when the package expanded whole and the button's folder exists.
    bool processDownloadedCloseButtonBundle();
    // The expander's result (LuminaZip.h).
    int expandDownloadedCloseButtonBundle();
    bool updateDatabaseWithCloseButtonsPlistFile();

    const std::string& closebuttonName() const { return closebuttonName_; }
    const std::string& filePath() const { return filePath_; }
    bool loading() const { return loading_; }
    bool stopped() const { return stopped_; }
    // Becoming stopped during a download tracks "MMADCloseButtonFetchFail" once.
    void setStopped(bool stopped);
    void appWillTerminate() { setStopped(true); }

    void didReceiveResponse(platform::net::URLConnection& connection,
                            const platform::net::URLResponse& response) override;
    void didReceiveData(platform::net::URLConnection& connection, const platform::Data& data) override;
    void didFinishLoading(platform::net::URLConnection& connection) override;
    void didFailWithError(platform::net::URLConnection& connection, const platform::Error& error) override;

protected:
    LuminaCachedCloseButtonLoader();
    bool openDownloadFile(const std::string& url);
    void discardDownloadFile();
    void refuseOversizedDownload(platform::net::URLConnection& connection);

    std::string closebuttonName_;
    std::string filePath_;
    std::unique_ptr<LuminaDownloadFile> file_;
    bool loading_ = false;
    bool stopped_ = false;
};

class LuminaCachedCloseButtonLoaderSynchronous : public LuminaCachedCloseButtonLoader {
public:
    static std::shared_ptr<LuminaCachedCloseButtonLoaderSynchronous> create();
    void startCloseButtonLoadFromURL(const std::string& url) override;

protected:
    LuminaCachedCloseButtonLoaderSynchronous() = default;
};

}  // namespace lumina
