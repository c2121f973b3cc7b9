#pragma once
// The simulated Lumina ad host (service "lumina"): the packages the ad
// runtime downloads, as zip archives it builds itself.
//
//   GET /ad/packages/<ad id>.zip       an ad package: by default the folder
//                                      "<ad id>/" with "index.html" and "ad.png"
//   GET /closebuttons/<name>.zip       a close-button package: by default the
//                                      folder "<name>/" with "close.png" and
//                                      "close-hit.png", and "<name>.plist"
//   GET /lib/closebuttons/<name>.zip   the same, under the library base's path
//   GET /ad, /24ad                     the configuration ("slot zero") record:
//                                      a Thrift binary MMSlotZeroResponse
//                                      listing the ads set by the test (by
//                                      default none), each with its package
//                                      on this host, and the application
//                                      settings as property-list text
//   anything else under those, or a name without ".zip": 404
//
// Its addresses are TavioLuminaAdServerURL (packages; the configuration
// answer on "/ad" comes with the ad server) and TavioLuminaLibServerURL
// (close buttons). A test sets a package of its own by name, with entries the
// runtime must refuse (paths that climb out, absolute names, links, entries
// whose data is larger or smaller than they declare) and faults of the
// answer (cut short, the connection dropped half way, 404).
//
// It lives beside the ad runtime, not in sim/, as the tracking collector
// lives beside the tracking library: tavio_lumina_sim links sim and the
// runtime, neither of which knows it. Handlers run on the server's threads;
// the state is guarded by its own lock.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Value.h"

namespace sim {

class Server;

struct LuminaZipEntry {
    enum class Kind { File, Folder, SymbolicLink };
    std::string name;      // as stored: "ad-1/index.html", "ad-1/" for a folder
    std::string content;   // a file's bytes, a link's target
    Kind kind = Kind::File;
    // When set, the entry declares this uncompressed size (and the CRC of its
    // first bytes up to it) whatever its deflated data really holds.
    std::optional<std::uint64_t> declaredSize;
};

struct LuminaPackage {
    enum class Fault { None, Truncated, Dropped, NotFound, Stalled };
    std::vector<LuminaZipEntry> entries;
    // Truncated: the archive cut in half, sent whole as what it is; Dropped:
    // the connection closes half way through the announced body; Stalled:
    // the answer is held until the test calls Server::releaseStalls().
    Fault fault = Fault::None;
    // When set, one more file entry of that name, stored as it is, fills the
    // archive to exactly `length` bytes: a whole package of the size a test
    // asks (the largest the runtime takes, or one byte more), where blanks
    // after the archive, as text answers are padded, would break it. An
    // archive its other entries make longer than that is a 500.
    struct Padding {
        std::string name;
        std::uint64_t length = 0;
    };
    std::optional<Padding> paddedTo;
};

// One ad the configuration lists.
struct LuminaConfiguredAd {
    std::string adID;
    std::int16_t adVersion = 1;
    platform::Value control;  // a dictionary, sent as property-list text; null: none
    // When empty: this host's package URL for the id.
    std::string bundleURL;
};

struct LuminaConfiguration {
    std::vector<LuminaConfiguredAd> ads;
    platform::Value appSettings;  // a dictionary; null: no settings
    int status = 200;
    // When set, sent in place of the record (an error page, bytes that are no record).
    std::optional<std::string> body;
};

class LuminaAdHost {
public:
    static constexpr const char* kPackagePrefix = "/ad/packages/";
    static constexpr const char* kCloseButtonPrefix = "/closebuttons/";

    static std::shared_ptr<LuminaAdHost> Of(const Server& server);

    // Packages by name (the file name without ".zip"), replacing the default.
    void setAdPackage(const std::string& adID, LuminaPackage package);
    void setCloseButtonPackage(const std::string& name, LuminaPackage package);
    // How often each was served.
    std::map<std::string, int> served() const;
    void setConfiguration(LuminaConfiguration configuration);
    // The query texts of the configuration requests, oldest first.
    std::vector<std::string> configurationRequests() const;

    static LuminaPackage DefaultAdPackage(const std::string& adID);
    static LuminaPackage DefaultCloseButtonPackage(const std::string& name);
    // The descriptor of the default close button: placement lower right,
    // 30x30 buttons, and hit areas that tell the two orientations apart.
    static platform::Value DefaultCloseButtonDescriptor();
    // The archive of `entries`, written by minizip.
    static std::string BuildZip(const std::vector<LuminaZipEntry>& entries);
    // The archive of `entries` and `padding` (as LuminaPackage::paddedTo
    // says), exactly padding.length bytes long; empty when it cannot be.
    static std::string BuildPaddedZip(const std::vector<LuminaZipEntry>& entries, const LuminaPackage::Padding& padding);

    struct Reply {
        int status = 200;
        std::string body;
        std::optional<std::size_t> dropAfter;
        bool stall = false;
    };
    // Internal: the routes' handler. `closeButton` picks the kind of package.
    Reply handle(const std::string& path, bool closeButton);
    // Internal: the configuration route's answer; `base` is this host's address.
    Reply configurationReply(const std::string& query, const std::string& base);

private:
    mutable std::mutex mutex_;
    std::map<std::string, LuminaPackage> adPackages_;
    std::map<std::string, LuminaPackage> closeButtonPackages_;
    std::map<std::string, int> served_;
    LuminaConfiguration configuration_;
    std::vector<std::string> configurationRequests_;
};

}  // namespace sim
