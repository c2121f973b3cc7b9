#pragma once
// What the cached ad model, the ad cache and the package loaders ask of the
// ad server: the slot types' frame sizes, the view-controller class for a
// main file or an ad type, the two cache folders, the user agent, the
// application's impression cap, the fetching of a missing close button, the
// media-override setting, and the next step of a download chain. The ad
// server fills it in by registering itself (the registration is a token that
// puts the previous link back when it goes); until then, and in tests that
// register nothing, the defaults below answer: the fixed tables, the folders
// Library/Lumina/MMAdCache and Library/Lumina/MMCloseButtonCache, no user
// agent, the cap row of the ad cache database, no fetching, the setting
// "LuminaDisableAdDataOverride" (else "MMDisableAdDataOverride"), and no
// chain.
//
// Registered and let go on the main thread, like the ad server; current()
// is also read on the store thread (the stores' writes ask for the user
// agent and the close buttons), where it holds the link it answered until
// the job ends. A link answers such calls from any thread.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "ads/lumina/MMAppImpressionCap.h"
#include "platform/ui/Geometry.h"

namespace lumina {

class MMAdServerLink {
public:
    virtual ~MMAdServerLink() = default;

    // 1 300x50, 2 300x75, 3 320x50, 4 480x48, 5 320x480, 6 480x320, 7 480x320,
    // 8 200x70, 9 320x65; any other type a zero size.
    virtual platform::ui::Size frameSizeForSlotType(int slotType) const;
    // By the file's extension, exactly: html/htm HTML, png/jpg/jpeg/gif image,
    // the movie extensions movie, anything else HTML.
    virtual std::string defaultAvcClassNameForMainFile(std::string_view mainFile) const;
    // 1, 4, 7 image; 2, 5, 8 animated; 10 movie; any other HTML.
    virtual std::string defaultAvcClassNameForAdType(std::int64_t adType) const;
    virtual std::string cachedAdsFolderPath() const;
    virtual std::string cachedCloseButtonsFolderPath() const;
    virtual std::optional<std::string> userAgent() const { return std::nullopt; }
    virtual MMAppImpressionCap appImpressionCap() const;
    virtual void verfiyThenDownloadCloseButtonByName(const std::string& name) {}
    // Keep stored ad data when a listed ad is already cached.
    virtual bool isMediaOverrideDisabled() const;
    // A loader's report: the ad id when its package was stored (or was cached
    // already, with `downloaded` false), nothing when it failed.
    virtual void downloadNextAd(const std::optional<std::string>& adID, bool onDevice, bool downloaded) {}
    // An ad loader's report when its work on an ad has ended: the download
    // pass it serves (0: none), its ad, and downloadNextAd's arguments (the
    // id when the package was stored or was cached already, `downloaded`
    // false for the latter; nothing when it failed). The default passes it
    // on as downloadNextAd(stored, true, downloaded).
    struct LoaderReport {
        std::uint64_t pass = 0;
        std::string adID;
        std::optional<std::string> stored;
        bool downloaded = true;
    };
    virtual void loaderFinished(const LoaderReport& report) { downloadNextAd(report.stored, true, report.downloaded); }

    // The registered link, else the defaults.
    static MMAdServerLink& current();
    // Off the main thread current() holds the link it answered until the
    // thread's next call or this (the store thread calls it after each job).
    static void releaseThreadHold();

    class Registration {
    public:
        explicit Registration(std::shared_ptr<MMAdServerLink> link);
        ~Registration();
        Registration(const Registration&) = delete;
        Registration& operator=(const Registration&) = delete;

    private:
        std::shared_ptr<MMAdServerLink> link_;
        std::shared_ptr<MMAdServerLink> previous_;
    };
    [[nodiscard]] static std::unique_ptr<Registration> registerLink(std::shared_ptr<MMAdServerLink> link);
};

}  // namespace lumina
