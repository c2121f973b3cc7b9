/*
 * Plays the ad server inside the simulator: it answers configuration requests with an encoded
 * record and package requests with zip archives built from entries in memory. A static
 * registration installs a LuminaAdHost on the server and adds the routes; the route functions look
 * that host up again and turn its Reply into a Response. A package that was set beforehand is used
 * by name, and an unknown name gets a default one, so requests work without any setup. Setters and
 * request handling share the host's state under one mutex, which is released before an archive is
 * zipped.
 */
#include "ads/lumina/sim/LuminaAdHostService.h"

#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>
#include <zlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "ads/lumina/MMSlotZeroResponse.h"
#include "platform/foundation/PropertyList.h"
#include "sim/ArtService.h"
#include "sim/Request.h"
#include "sim/Response.h"
#include "sim/Server.h"
#include "sim/ServiceRegistry.h"
#include "sim/ServiceState.h"
#include "tracking/TNSBinaryProtocol.h"

namespace sim {

namespace {

// Made on Unix, zip format version 2.0: the high half of the external attributes is a mode.
constexpr uLong kVersionMadeByUnix = (3u << 8) | 20u;

// Produces the bare deflate stream a zip entry holds; the negative window bits leave out the zlib
// header and trailer. deflateBound is asked after deflateInit2 because the bound depends on those
// settings, and a buffer of that size lets a single Z_FINISH call take in all the data. The string
// is then cut to the bytes really written. Sizes pass through uInt, so the input must stay below 4
// GB.
std::string RawDeflate(const std::string& data) {
    z_stream stream{};
    deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&stream, static_cast<uLong>(data.size())), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    stream.avail_in = static_cast<uInt>(data.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

uLong Crc(const std::string& data) {
    return crc32(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size()));
}

// `stored`: written as it is rather than deflated, so the archive grows by its bytes.
bool WriteEntry(zipFile zip, const LuminaZipEntry& entry, bool stored = false) {
    // Zeroed, so the entry carries no time from the clock and the same entries give the same
    // archive.
    zip_fileinfo info{};
    unsigned mode = 0644;
    switch (entry.kind) {
    case LuminaZipEntry::Kind::File: mode |= S_IFREG; break;
    case LuminaZipEntry::Kind::Folder: mode = S_IFDIR | 0755; break;
    case LuminaZipEntry::Kind::SymbolicLink: mode = S_IFLNK | 0777; break;
    }
    // The Unix mode sits in the upper 16 bits. A plain file has mode 0100644, which is 0x81A4, and
    // is stored as 0x81A40000. The type bits are what let an unpacker tell a link, whose content
    // is its target path, from a file.
    info.external_fa = static_cast<uLong>(mode) << 16;
    if (entry.declaredSize) {
        // The deflated bytes written as they are, under a size of our choosing.
        if (zipOpenNewFileInZip4_64(zip, entry.name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                                    Z_DEFAULT_COMPRESSION, 1, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY, nullptr, 0,
                                    kVersionMadeByUnix, 0, 0) != ZIP_OK) {
            return false;
        }
        // The entry was opened in raw mode, where minizip neither compresses nor keeps count. The
        // data must therefore be deflated here, and the size and checksum handed over on closing.
        const std::string deflated = RawDeflate(entry.content);
        // The checksum covers only as much content as the declared size admits. With 1000 bytes of
        // content and a declared size of 10, the data inflates to 1000 bytes, while the headers
        // say 10 and carry the checksum of the first 10. A reader that stops at the declared size
        // thus finds a matching checksum. A declared size beyond the content takes in all of it.
        const std::string claimed = entry.content.substr(0, static_cast<std::size_t>(*entry.declaredSize));
        return zipWriteInFileInZip(zip, deflated.data(), static_cast<unsigned>(deflated.size())) == ZIP_OK &&
               zipCloseFileInZipRaw64(zip, *entry.declaredSize, Crc(claimed)) == ZIP_OK;
    }
    if (zipOpenNewFileInZip4_64(zip, entry.name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr,
                                stored ? 0 : Z_DEFLATED, stored ? 0 : Z_DEFAULT_COMPRESSION, 0,
                                -MAX_WBITS, 8, Z_DEFAULT_STRATEGY, nullptr, 0, kVersionMadeByUnix, 0, 0) != ZIP_OK) {
        return false;
    }
    const bool written =
        entry.content.empty() ||
        zipWriteInFileInZip(zip, entry.content.data(), static_cast<unsigned>(entry.content.size())) == ZIP_OK;
    // The close stands first in the condition so that the entry is closed even when writing its
    // data failed.
    return zipCloseFileInZip(zip) == ZIP_OK && written;
}

// The archive of `entries`, then `stored` (when given) stored as it is.
std::string WriteArchive(const std::vector<LuminaZipEntry>& entries, const LuminaZipEntry* stored) {
    // minizip writes files; each archive gets its own, read back and removed.
    std::string path = (std::filesystem::temp_directory_path() / "lumina-host-XXXXXX.zip").string();
    // Fills in the six X characters in place and creates the file, which reserves the name; the 4
    // is the length of ".zip", which has to stay at the end. The descriptor is not needed, as
    // minizip opens the file by its path.
    const int fd = ::mkstemps(path.data(), 4);
    if (fd < 0) return {};
    ::close(fd);
    zipFile zip = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
    bool ok = zip != nullptr;
    for (const auto& entry : entries) {
        // After the first failure the remaining entries are skipped, and the result ends up empty.
        if (ok) ok = WriteEntry(zip, entry);
    }
    if (ok && stored) ok = WriteEntry(zip, *stored, true);
    // Closing writes the zip's central directory, so it has to come before the file is read back.
    // It also runs after a failed entry, to release the handle.
    if (zip && zipClose(zip, nullptr) != ZIP_OK) ok = false;
    std::string bytes;
    if (ok) {
        // Read in one piece: a padded package is tens of megabytes.
        std::ifstream in(path, std::ios::binary | std::ios::ate);
        // The stream was opened at its end, so the position is the file's length. It is -1 if the
        // open failed, which the check below turns into an empty result.
        const std::streamoff size = in.tellg();
        if (size > 0) {
            bytes.resize(static_cast<std::size_t>(size));
            in.seekg(0);
            if (!in.read(bytes.data(), size)) bytes.clear();
        }
    }
    ::unlink(path.c_str());
    // An empty string means failure to the callers. It cannot be confused with a real archive,
    // since even a zip without entries has a 22-byte end record.
    return bytes;
}

// Takes the package name out of a request path, or gives an empty string if there is none. After
// the prefix, "a1.zip" gives "a1"; ".zip" alone, "a1.txt" and "x/a1.zip" give nothing. Only the
// prefix's length is used, so the caller must pass a path that really begins with it.
std::string NameOf(const std::string& path, const char* prefix) {
    std::string name = path.substr(std::string(prefix).size());
    const std::string suffix = ".zip";
    if (name.size() <= suffix.size() || name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) {
        return "";
    }
    name.resize(name.size() - suffix.size());
    if (name.find('/') != std::string::npos) return "";
    return name;
}

}  // namespace

std::shared_ptr<LuminaAdHost> LuminaAdHost::Of(const Server& server) { return ServiceState<LuminaAdHost>::Of(server); }

void LuminaAdHost::setAdPackage(const std::string& adID, LuminaPackage package) {
    std::lock_guard lock(mutex_);
    adPackages_[adID] = std::move(package);
}

void LuminaAdHost::setCloseButtonPackage(const std::string& name, LuminaPackage package) {
    std::lock_guard lock(mutex_);
    closeButtonPackages_[name] = std::move(package);
}

std::map<std::string, int> LuminaAdHost::served() const {
    std::lock_guard lock(mutex_);
    return served_;
}

LuminaPackage LuminaAdHost::DefaultAdPackage(const std::string& adID) {
    LuminaPackage package;
    package.entries.push_back({adID + "/", "", LuminaZipEntry::Kind::Folder, std::nullopt});
    package.entries.push_back({adID + "/index.html",
                               "<html><body><a href=\"lumina://launchAd\"><img src=\"ad.png\"></a>"
                               "<p>Lumina ad " + adID + "</p></body></html>\n",
                               LuminaZipEntry::Kind::File, std::nullopt});
    package.entries.push_back(
        {adID + "/ad.png", ArtService::Picture("/art/lumina/" + adID + ".png"), LuminaZipEntry::Kind::File,
         std::nullopt});
    return package;
}

platform::Value LuminaAdHost::DefaultCloseButtonDescriptor() {
    return platform::Value::dict({{"horizonalWidth", platform::Value(30)},
                                  {"horizonalHeight", platform::Value(30)},
                                  {"horizonalCornerOffsetX", platform::Value(4)},
                                  {"horizonalCornerOffsetY", platform::Value(4)},
                                  {"horizonalHitX1", platform::Value(0)},
                                  {"horizonalHitY1", platform::Value(0)},
                                  {"horizonalHitX2", platform::Value(44)},
                                  {"horizonalHitY2", platform::Value(44)},
                                  {"horizonalAdAsset", platform::Value("close.png")},
                                  {"horizonalHitAsset", platform::Value("close-hit.png")},
                                  {"horizonalcornerplacement", platform::Value("MMCloseButtonLowerRight")},
                                  {"verticalAdAsset ", platform::Value("close.png")},
                                  {"verticalHitAsset", platform::Value("close-hit.png")},
                                  {"verticalWidth", platform::Value(30)},
                                  {"verticalHeight", platform::Value(30)},
                                  {"verticalCornerOffsetX", platform::Value(6)},
                                  {"verticalCornerOffsetY", platform::Value(6)},
                                  {"verticallHitX1", platform::Value(0)},
                                  {"verticallHitY1", platform::Value(0)},
                                  {"verticallHitX2", platform::Value(40)},
                                  {"verticallHitY2", platform::Value(40)}});
}

// The descriptor lies beside the folder and not in it: for the name "x" the archive holds
// x/close.png, x/close-hit.png and x.plist. The two picture names must match the ones the
// descriptor gives.
LuminaPackage LuminaAdHost::DefaultCloseButtonPackage(const std::string& name) {
    LuminaPackage package;
    package.entries.push_back({name + "/", "", LuminaZipEntry::Kind::Folder, std::nullopt});
    package.entries.push_back({name + "/close.png", ArtService::Picture("/art/lumina/" + name + "/close.png"),
                               LuminaZipEntry::Kind::File, std::nullopt});
    package.entries.push_back({name + "/close-hit.png",
                               ArtService::Picture("/art/lumina/" + name + "/close-hit.png"),
                               LuminaZipEntry::Kind::File, std::nullopt});
    package.entries.push_back(
        {name + ".plist",
         platform::PropertyList::write(DefaultCloseButtonDescriptor(), platform::PropertyList::Format::XML).toString(),
         LuminaZipEntry::Kind::File, std::nullopt});
    return package;
}

std::string LuminaAdHost::BuildZip(const std::vector<LuminaZipEntry>& entries) { return WriteArchive(entries, nullptr); }

std::string LuminaAdHost::BuildPaddedZip(const std::vector<LuminaZipEntry>& entries,
                                         const LuminaPackage::Padding& padding) {
    // A stored entry's headers do not change with its length (no 64-bit
    // fields below 4 GB): the archive with it empty says how much it holds.
    LuminaZipEntry filler{padding.name, "", LuminaZipEntry::Kind::File, std::nullopt};
    const std::string empty = WriteArchive(entries, &filler);
    // An archive already longer than the wanted length cannot be padded down to it. One of exactly
    // that length passes and gets an empty filler.
    if (empty.empty() || empty.size() > padding.length) return {};
    // If the archive with the empty filler takes 700 bytes and 1,000,000 are wanted, the filler
    // gets 999,300 bytes. Being stored and not deflated, it adds exactly that many.
    filler.content.assign(static_cast<std::size_t>(padding.length - empty.size()), 'p');
    std::string bytes = WriteArchive(entries, &filler);
    if (bytes.size() != padding.length) return {};
    return bytes;
}

// Answers one package request. A bad name or a NotFound fault gives 404, a failed build gives 500,
// and the remaining faults change how a good archive is delivered.
LuminaAdHost::Reply LuminaAdHost::handle(const std::string& path, bool closeButton) {
    const std::string name = NameOf(path, closeButton ? kCloseButtonPrefix : kPackagePrefix);
    if (name.empty()) return {404, "no such package", std::nullopt, false};
    LuminaPackage package;
    {
        std::lock_guard lock(mutex_);
        // Counted before the fault is looked at, so requests answered with 404 by a fault or with
        // 500 count too, while paths without a usable name do not. The count is kept per path as
        // passed in, after Route has cut "/lib".
        ++served_[path];
        auto& packages = closeButton ? closeButtonPackages_ : adPackages_;
        const auto it = packages.find(name);
        package = it != packages.end() ? it->second
                                       : (closeButton ? DefaultCloseButtonPackage(name) : DefaultAdPackage(name));
    }
    if (package.fault == LuminaPackage::Fault::NotFound) return {404, "no such package", std::nullopt, false};
    // Works on the copy taken under the lock, so a slow build holds up no other request and a
    // package replaced meanwhile does not change this answer.
    std::string zip = package.paddedTo ? BuildPaddedZip(package.entries, *package.paddedTo) : BuildZip(package.entries);
    if (zip.empty()) return {500, "the package could not be built", std::nullopt, false};
    Reply reply{200, std::move(zip), std::nullopt, false};
    // Truncated shortens the body itself: 10,001 bytes become 5,000, and the reply is complete at
    // that length. Dropped keeps the whole body and only notes the halfway count, which Route
    // passes on to the response.
    if (package.fault == LuminaPackage::Fault::Truncated) reply.body.resize(reply.body.size() / 2);
    if (package.fault == LuminaPackage::Fault::Dropped) reply.dropAfter = reply.body.size() / 2;
    reply.stall = package.fault == LuminaPackage::Fault::Stalled;
    return reply;
}

void LuminaAdHost::setConfiguration(LuminaConfiguration configuration) {
    std::lock_guard lock(mutex_);
    configuration_ = std::move(configuration);
}

std::vector<std::string> LuminaAdHost::configurationRequests() const {
    std::lock_guard lock(mutex_);
    return configurationRequests_;
}

LuminaAdHost::Reply LuminaAdHost::configurationReply(const std::string& query, const std::string& base) {
    LuminaConfiguration configuration;
    {
        std::lock_guard lock(mutex_);
        // Noted before anything is decided, so a request is recorded whichever answer it gets.
        configurationRequests_.push_back(query);
        configuration = configuration_;
    }
    // A body given outright goes out as it is; the ads and settings are then not looked at.
    if (configuration.body) return {configuration.status, *configuration.body, std::nullopt, false};
    std::vector<lumina::MMAdDownload> downloads;
    for (const auto& ad : configuration.ads) {
        lumina::MMAdDownload download;
        download.setAdID(ad.adID);
        download.setAdVersion(ad.adVersion);
        // An ad without an address of its own is pointed at this host's package route. The base
        // must not end in a slash, because the prefix begins with one.
        download.setBundleURL(ad.bundleURL.empty() ? base + kPackagePrefix + ad.adID + ".zip" : ad.bundleURL);
        // Without a control value the field stays unset, which the record keeps apart from a field
        // set to something empty.
        if (!ad.control.isNull()) {
            download.setAdControlPlist(
                platform::PropertyList::write(ad.control, platform::PropertyList::Format::XML).toString());
        }
        downloads.push_back(std::move(download));
    }
    lumina::MMSlotZeroResponse response;
    response.setAdDownloads(std::move(downloads));
    if (!configuration.appSettings.isNull()) {
        response.setAppSettings(
            platform::PropertyList::write(configuration.appSettings, platform::PropertyList::Format::XML).toString());
    }
    return {configuration.status, tracking::Encode(response).toString(), std::nullopt, false};
}

namespace {

Response Configuration(const Server& server, const Request& request) {
    auto host = LuminaAdHost::Of(server);
    if (!host) return Response::withStatus(500, "lumina host not installed");
    // Trailing slashes are cut below so that joining the base and the package prefix does not
    // double them.
    std::string base = server.url("");
    while (!base.empty() && base.back() == '/') base.pop_back();
    auto reply = host->configurationReply(request.query, base);
    return Response::text(std::move(reply.body), "application/octet-stream", reply.status);
}

Response Route(const Server& server, const Request& request, bool closeButton) {
    auto host = LuminaAdHost::Of(server);
    if (!host) return Response::withStatus(500, "lumina host not installed");
    std::string path = request.path;
    // Removes four characters and keeps the second slash, so "/lib/closebuttons/x.zip" becomes
    // "/closebuttons/x.zip". NameOf counts on the path starting with the plain prefix.
    if (path.rfind("/lib/", 0) == 0) path.erase(0, 4);
    auto reply = host->handle(path, closeButton);
    Response response = Response::text(std::move(reply.body), reply.status == 200 ? "application/zip"
                                                                                   : "text/plain; charset=utf-8",
                                       reply.status);
    if (reply.dropAfter) response.droppedAfter(*reply.dropAfter);
    if (reply.stall) response.stalled();
    return response;
}

// Constructed during static initialisation, so the service is registered without a call from
// elsewhere. The function runs with a server and adds its routes.
ServiceRegistration registration{
    "lumina",
    "Lumina ad host (GET /ad, /24ad: the configuration record; /ad/packages/<id>.zip, /closebuttons/<name>.zip): "
    "the configuration and the ad and close-button packages it zips itself",
    [](Server& server) {
        // The host is installed before the routes are added; a request that found none would get a
        // 500.
        ServiceState<LuminaAdHost>::Install(server);
        // The handlers keep this plain pointer, so they must not be called after the server is
        // gone.
        const Server* self = &server;
        server.routePrefix("GET", LuminaAdHost::kPackagePrefix,
                           [self](const Request& r) { return Route(*self, r, false); });
        server.routePrefix("GET", LuminaAdHost::kCloseButtonPrefix,
                           [self](const Request& r) { return Route(*self, r, true); });
        server.routePrefix("GET", std::string("/lib") + LuminaAdHost::kCloseButtonPrefix,
                           [self](const Request& r) { return Route(*self, r, true); });
        server.route("GET", "/ad", [self](const Request& r) { return Configuration(*self, r); });
        server.route("GET", "/24ad", [self](const Request& r) { return Configuration(*self, r); });
    }};

}  // namespace

}  // namespace sim
