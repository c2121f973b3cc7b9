#pragma once
// Downloads one close-button package ("<name>.zip" on the library server)
// into a temporary file of its own, expands it into the close-button cache
// folder, and stores the button described by the package's "<name>.plist"
// in LuminaCachedCloseButtonDatabase.
//
// The download, its limits and the expansion off the main loop are
// LuminaPackageLoader's, shared with the ad loader. The base loader is
// asynchronous (callbacks on the main run loop; the package is expanded on a
// worker and recorded back on the main loop);
// LuminaCachedCloseButtonLoaderSynchronous blocks its calling thread for the
// download and the expansion.
//
// The expansion is all or nothing (LuminaZip.h): a package cut short, an
// error page or a refused entry stores nothing and leaves the folder as it
// was. A name that is not a single safe folder name (LuminaCachePath.h) is
// never expanded or stored. A failed download tracks "MMADCloseButtonFetchFail".

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "ads/lumina/LuminaPackageLoader.h"
#include "platform/foundation/Value.h"

namespace lumina {

inline constexpr const char* kCloseButtonFetchFailEvent = "MMADCloseButtonFetchFail";

class LuminaCachedCloseButtonLoader : public LuminaPackageLoader {
public:
    static std::shared_ptr<LuminaCachedCloseButtonLoader> create();

    // Always true. The ad server passes its library URL + "/closebuttons/<name>.zip".
    bool downloadCloseButton(const std::string& name, const std::string& url);
    // Told once, when the load ends however it ends (stored, not stored,
    // failed, cancelled, or not started: then within downloadCloseButton),
    // on the thread loadEnded() runs on: the main loop for the asynchronous
    // load. The ad server starts the next waiting fetch from it.
    void setWhenEnded(std::function<void()> ended) { whenEnded_ = std::move(ended); }
    virtual void startCloseButtonLoadFromURL(const std::string& url);

    // True when the package expanded whole and the button's folder exists.
    bool processDownloadedCloseButtonBundle();
    // The expander's result (LuminaZip.h).
    int expandDownloadedCloseButtonBundle();
    // Stores the button its expanded package describes (the descriptor read
    // by the expansion, off the main thread); false when none was read.
    bool updateDatabaseWithCloseButtonsPlistFile();

    const std::string& closebuttonName() const { return closebuttonName_; }

protected:
    LuminaCachedCloseButtonLoader() = default;

    std::string packageDescription() const override { return "close button " + closebuttonName_; }
    const char* failEvent() const override { return kCloseButtonFetchFailEvent; }
    std::function<int(const std::string& file)> packageExpander() const override;
    bool recordPackage(int expanded) override;
    // On the main loop the record (the folder's test and the store's
    // insert) is a job of the store thread, its answer back on the main loop.
    void recordPackageThen(int expanded, std::function<void(bool stored)> then) override;
    void loadEnded(LoadEnd end, bool stored) override;

    std::string closebuttonName_;
    // Filled by the last expander made (packageExpander), where it runs;
    // read when its result is recorded, after it ran.
    mutable std::shared_ptr<std::optional<platform::Dictionary>> descriptor_;

private:
    std::function<void()> whenEnded_;
};

class LuminaCachedCloseButtonLoaderSynchronous : public LuminaCachedCloseButtonLoader {
public:
    static std::shared_ptr<LuminaCachedCloseButtonLoaderSynchronous> create();
    void startCloseButtonLoadFromURL(const std::string& url) override;

protected:
    LuminaCachedCloseButtonLoaderSynchronous() = default;
};

}  // namespace lumina
