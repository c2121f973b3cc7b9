/*
 * Keeps cached ads, impression counters, caps and web-view slots in one SQLite database, and
 * clears ad folders that no longer have a row. Reads build an ad from a row by column position and
 * writes bind its 49 values in that same order, so the statement texts and the two converters
 * change together. Work on the connection is passed to the store thread and waited for, and
 * inOneTransaction joins steps that must hold together. sharedInstance opens the store on first
 * use; resetShared closes it and raises a generation number that makes folder clean-ups begun
 * earlier drop their work. Failed statements are logged and answered with false, nothing or zero.
 */
#include "ads/lumina/MMCachedAdDatabase.h"

#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <set>
#include <variant>

#include "ads/lumina/LuminaCacheFolder.h"
#include "ads/lumina/LuminaNumbers.h"
#include "ads/lumina/LuminaCachePath.h"
#include "ads/lumina/LuminaSQLStatement.h"
#include "ads/lumina/LuminaStoreThread.h"
#include "ads/lumina/MMAdServerLink.h"
#include "ads/lumina/MMCachedAdLoader.h"
#include "ads/lumina/LuminaTracker.h"
#include "platform/foundation/LogText.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/MainThreadCheck.h"
#include "platform/foundation/PropertyList.h"
#include "platform/ui/Image.h"
#include "platform/ui/Screen.h"
#include "tracking/LuminaAnalyticsManager.h"
#include "tracking/MMBroadcaster.h"
#include "tracking/MMReachability.h"

namespace lumina {

namespace {

// The constructor and databaseExists both use this name and the subfolder below. If the two uses
// differed, the existence test would look at another file than the one that is opened.
constexpr const char* kAdCacheName = "MMAdCache";
constexpr const char* kAdCacheSubdir = "Lumina/MMAdCache";

// The schema. The ads table's text holds four statements (the table and its
// three indexes): it is run whole.
constexpr const char* kCreateTables[] = {
    "CREATE TABLE IF NOT EXISTS cachedAds ( adID CHAR(50) NOT NULL PRIMARY KEY, fetchTimestamp REAL NOT NULL, "
    "lastModTimestamp REAL, lastDisplayTimestamp REAL, adType INTEGER NOT NULL, adSlotType INTEGER NOT NULL, "
    "adClipType INTEGER NOT NULL, width INT NOT NULL, height INT NOT NULL, expandedWidth INT, expandedHeight INT, "
    "image BLOB, imageName TEXT, clickThroughURLString TEXT, htmlResources TEXT, otherResources TEXT, impressions "
    "INT NOT NULL, maxImpressions INT NOT NULL, maxRunImpressions INT NOT NULL, startTimestamp REAL, endTimestamp "
    "REAL, displayTimeSlices TEXT, blockList TEXT, slotTargetKey TEXT, slotTargetNames TEXT, slotTargetKeywords "
    "TEXT, avcClassName TEXT, mainFile TEXT, expandedMainFile TEXT, expandedTitle TEXT, isTest INT NOT NULL, "
    "adVersion INT, minimumNetwork TEXT, displaysCloseButton INT, closeButtonLibID TEXT, closeButtonOrientation "
    "INT, adWeight FLOAT, trackingPixels TEXT, notForAdRotation INT, transparentBackground INT, userAgent "
    "TEXT,expandableType INT, offsetExpandableCorner INT, offsetExpandableX INT, offsetExpandableY INT, "
    "expandableRelocation INT, capImpressionMax INT, capImpressionTime INT, capImpressionTimeType INT);CREATE INDEX "
    "IF NOT EXISTS adIDIndx ON cachedAds(adID); CREATE INDEX IF NOT EXISTS adSlotTypeIndx ON "
    "cachedAds(adSlotType); CREATE INDEX IF NOT EXISTS lastDisplayIndx ON cachedAds(lastDisplayTimestamp);",
    "CREATE TABLE IF NOT EXISTS runImpressions ( adID CHAR(50) NOT NULL PRIMARY KEY, impressions INT NOT NULL);",
    "CREATE TABLE IF NOT EXISTS runForecasting ( adSlotID CHAR(50) NOT NULL PRIMARY KEY, requests INT NOT NULL, "
    "currentadID TEXT, adSlotType INTEGER NOT NULL, blockList TEXT, slotTargetKeywords TEXT, adSlotWidth INTEGER "
    "NOT NULL, adSlotHeight INTEGER NOT NULL);",
    "CREATE TABLE IF NOT EXISTS webViewLocating ( currentWebView CHAR(50) NOT NULL PRIMARY KEY, requests INT NOT "
    "NULL, currentadID TEXT, adSlotType INTEGER NOT NULL, blockList TEXT, slotTargetKeywords TEXT, adSlotID "
    "CHAR(50), adSlotWidth INTEGER NOT NULL, adSlotHeight INTEGER NOT NULL);",
    "CREATE TABLE IF NOT EXISTS adImpressionCap ( adIDUnique CHAR(50) NOT NULL PRIMARY KEY, adID CHAR(50) NOT NULL, "
    "timestamp REAL, adSlotWidth INT, adSlotHeight INT);",
    "CREATE TABLE IF NOT EXISTS appImpressionCap ( blank INT PRIMARY KEY, appCapImpressionMax INT, "
    "appCapImpressionTime INT, appCapImpressionTimeType INT, internalEventUploadInterval INT);",
};

// The column order is a contract: AdFromQueryStatement reads columns 0 to 48 by position, and
// column n is parameter n + 1 of the insert and the update (adWeight is column 36 and ?37). A new
// field needs the schema, upgradeColumns, this list, both write statements, AdParams and
// AdFromQueryStatement changed together. The text ends in a space because callers append a WHERE
// clause to it.
constexpr const char* kSelectAds =
    "SELECT adID, fetchTimestamp, lastModTimestamp, lastDisplayTimestamp, adType, adSlotType, adClipType, width, "
    "height, expandedWidth, expandedHeight, image, imageName, clickThroughURLString, htmlResources, otherResources, "
    "impressions, maxImpressions, maxRunImpressions, startTimestamp, endTimestamp, displayTimeSlices, blockList, "
    "slotTargetKey, slotTargetNames, slotTargetKeywords, avcClassName, mainFile, expandedMainFile, expandedTitle, "
    "isTest, adVersion, minimumNetwork, displaysCloseButton, "
    "closeButtonLibID,closeButtonOrientation,adWeight,trackingPixels,notForAdRotation,transparentBackground,"
    "userAgent,expandableType,offsetExpandableCorner,offsetExpandableX,offsetExpandableY,expandableRelocation,"
    "capImpressionMax,capImpressionTime,capImpressionTimeType FROM cachedAds ";
// slotWithWebView fills an MMSlotData from these nine columns by position, so a column moved here
// has to move there too.
constexpr const char* kSelectSlots =
    "SELECT currentWebView,requests,currentadID,adSlotType,blockList,slotTargetKeywords,adSlotID,adSlotWidth,"
    "adSlotHeight FROM webViewLocating ";
// Read without a WHERE clause by retreiveAdCapImpressions, which takes the five columns by
// position. The table holds one row per recorded impression, not one per ad.
constexpr const char* kSelectCaps = "SELECT adIDUnique,adID,timestamp,adSlotWidth,adSlotHeight FROM adImpressionCap ";
// The table is used as a single row whose key, blank, is 1: updateAppImpressionData writes that
// row and getAppImpressionCapData looks for it.
constexpr const char* kSelectAppCap =
    "SELECT blank,appCapImpressionMax,appCapImpressionTime,appCapImpressionTimeType,internalEventUploadInterval "
    "FROM appImpressionCap ";

// A plain INSERT: an adID that is already stored breaks the primary key and the statement fails. A
// caller that does not know whether the row exists goes through updateOrInsertCachedAd.
constexpr const char* kInsertAd =
    "INSERT INTO cachedAds (adID, fetchTimestamp, lastModTimestamp, lastDisplayTimestamp, adType, adSlotType, "
    "adClipType, width, height, expandedWidth, expandedHeight, image, imageName, clickThroughURLString, "
    "htmlResources, otherResources, impressions, maxImpressions, maxRunImpressions, startTimestamp, endTimestamp, "
    "displayTimeSlices, blockList, slotTargetKey, slotTargetNames, slotTargetKeywords, avcClassName, mainFile, "
    "expandedMainFile, expandedTitle, isTest, adVersion, minimumNetwork, displaysCloseButton, closeButtonLibID, "
    "closeButtonOrientation, adWeight,trackingPixels,notForAdRotation,transparentBackground,userAgent,"
    "expandableType,offsetExpandableCorner,offsetExpandableX,offsetExpandableY,expandableRelocation,"
    "capImpressionMax,capImpressionTime,capImpressionTimeType) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, "
    "?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, ?19, ?20, ?21, ?22, ?23, ?24, ?25, ?26, ?27, ?28, ?29, ?30, ?31, ?32, "
    "?33, ?34, ?35, ?36, ?37, ?38, ?39, ?40, ?41, ?42, ?43, ?44, ?45, ?46, ?47, ?48, ?49);";
// The same parameter numbers as the insert; impressions (?17) and
// lastDisplayTimestamp (?4) are left as they are.
constexpr const char* kUpdateAd =
    "UPDATE cachedAds set fetchTimestamp = ?2, lastModTimestamp = ?3, adType = ?5, adSlotType = ?6, adClipType = "
    "?7, width = ?8, height = ?9, expandedWidth = ?10, expandedHeight = ?11, image = ?12, imageName = ?13, "
    "clickThroughURLString = ?14, htmlResources = ?15, otherResources = ?16, maxImpressions = ?18, "
    "maxRunImpressions = ?19, startTimestamp = ?20, endTimestamp = ?21, displayTimeSlices = ?22, blockList = ?23, "
    "slotTargetKey = ?24, slotTargetNames = ?25, slotTargetKeywords = ?26, avcClassName = ?27, mainFile = ?28, "
    "expandedMainFile = ?29, expandedTitle = ?30, isTest = ?31, adVersion = ?32, minimumNetwork = ?33, "
    "displaysCloseButton = ?34, closeButtonLibID = ?35,closeButtonOrientation = ?36, adWeight = ?37, "
    "trackingPixels = ?38, notForAdRotation = ?39, transparentBackground = ?40, userAgent = ?41,expandableType = "
    "?42, offsetExpandableCorner  = ?43,offsetExpandableX = ?44,offsetExpandableY = ?45,expandableRelocation = ?46, "
    "capImpressionMax = ?47,capImpressionTime = ?48,capImpressionTimeType = ?49  where adID = ?1;";

// Every use of the connection runs on the store thread: a call made on
// another thread is handed over there and waited for.
#define LUMINA_ON_STORE_THREAD(...) \
    if (!LuminaStoreThread::isStoreThread()) return LuminaStoreThread::run([&] { return __VA_ARGS__; })

using detail::Integer;
using detail::Param;
using detail::Params;
using detail::Real;
using detail::Statement;
using detail::Text;
using detail::TextOrNull;

// Runs one statement to its end. `prepareFailure` and `stepFailure` take
// SQLite's message; the step counts only when SQLite says it is done.
bool Execute(sqlite3* db, const std::string& sql, const Params& params, const char* prepareFailure,
             const char* stepFailure) {
    Statement statement(db, sql);
    if (!statement || !statement.bind(params)) {
        Tracker().logInternal(prepareFailure, db ? sqlite3_errmsg(db) : "no database");
        return false;
    }
    // An UPDATE or DELETE that matches no row also ends with SQLITE_DONE. True therefore means
    // that the statement ran, not that a row was changed.
    if (statement.step() != SQLITE_DONE) {
        Tracker().logInternal(stepFailure, sqlite3_errmsg(db));
        return false;
    }
    return true;
}

// Answers the first column of the first row as a whole number. Despite the name it also serves
// plain look-ups, such as the impressions of one ad. Nothing means the statement failed; most
// callers fold that into 0, so for them a failure looks like "no such row".
std::optional<std::int64_t> Count(sqlite3* db, const std::string& sql, const Params& params, const char* failure) {
    Statement statement(db, sql);
    if (!statement || !statement.bind(params)) {
        Tracker().logInternal(failure, db ? sqlite3_errmsg(db) : "no database");
        return std::nullopt;
    }
    const int rc = statement.step();
    if (rc == SQLITE_ROW) return statement.integer(0);
    // A count(*) gives a row even when nothing matches, but a look-up of a column does not. Ending
    // without a row is the ordinary answer for a key that is not stored, so it is 0 and not a
    // failure.
    if (rc == SQLITE_DONE) return 0;
    Tracker().logInternal(failure, sqlite3_errmsg(db));
    return std::nullopt;
}

// --- stored forms ---

std::string TextFromStrings(const std::optional<std::vector<std::string>>& strings) {
    // An absent list is stored as an empty text, not NULL. The way back is not exact: StringsOrNil
    // reads an empty text and an empty list alike as absent, so a list present but empty returns
    // as no list.
    if (!strings) return "";
    platform::Array array(strings->begin(), strings->end());
    return platform::PropertyList::writeOldStyle(platform::Value(std::move(array)));
}

std::string TextFromArray(const std::optional<platform::Array>& array) {
    if (!array) return "";
    return platform::PropertyList::writeOldStyle(platform::Value(*array));
}

Param TextFromDictionary(const std::optional<platform::Dictionary>& dictionary) {
    // Absent dictionaries are bound as NULL, unlike lists, which become an empty text.
    // DictionaryOrNil accepts both forms as absent.
    if (!dictionary) return std::monostate{};
    return platform::PropertyList::writeOldStyle(platform::Value(*dictionary));
}

// Absent dates are NULL; a magnitude of at most 0.1 (the 0 older versions
// wrote for "none") reads as absent too.
Param DateOrNull(const std::optional<platform::Date>& date) {
    if (!date) return std::monostate{};
    return date->timeIntervalSince1970();
}

// Reads what DateOrNull wrote. The comparison is on the magnitude, so dates before 1970 survive:
// -86400 is a real date, while 0 and 0.05 are none. retrieveExpiredAds repeats the 0.1 limit in
// its SQL, and the two must agree on which ads have no end date.
std::optional<platform::Date> DateOrNil(const Statement& s, int column) {
    if (s.isNull(column)) return std::nullopt;
    const double seconds = s.real(column);
    if (std::fabs(seconds) <= 0.1) return std::nullopt;
    return platform::Date::fromTimeIntervalSince1970(seconds);
}

// Besides NULL and the empty text, the words "(null)" and "null" count as absent. A field whose
// real value is one of these words is therefore lost on reading. AdParams relies on the empty
// case, as it stores several absent strings as "".
std::optional<std::string> StringOrNil(const Statement& s, int column) {
    auto text = s.text(column);
    if (!text || text->empty() || *text == "(null)" || *text == "null") return std::nullopt;
    return text;
}

// Text that does not parse, parses to something other than an array, or gives an empty array is
// absent. Callers can thus take a present array as having at least one element.
std::optional<platform::Array> ArrayOrNil(const Statement& s, int column) {
    auto text = s.text(column);
    if (!text || text->empty()) return std::nullopt;
    auto value = platform::PropertyList::parseOldStyle(*text);
    if (!value || !value->array() || value->array()->empty()) return std::nullopt;
    return *value->array();
}

std::optional<std::vector<std::string>> StringsOrNil(const Statement& s, int column) {
    auto array = ArrayOrNil(s, column);
    if (!array) return std::nullopt;
    std::vector<std::string> out;
    // Elements are taken as text one by one, so the result has as many entries as the stored array
    // and keeps their order.
    for (const auto& e : *array) out.push_back(e.asString());
    return out;
}

// Gives a dictionary with at least one entry or nothing. Text that is present but unusable is
// logged and dropped, so one bad resource column costs the ad that field and not the whole row.
std::optional<platform::Dictionary> DictionaryOrNil(const Statement& s, int column) {
    auto text = s.text(column);
    if (!text || text->empty()) return std::nullopt;
    platform::Error error;
    auto value = platform::PropertyList::read(platform::Data::fromString(*text), &error);
    if (value && value->dictionary() && !value->dictionary()->empty()) return *value->dictionary();
    // Text can parse without error and still not be a non-empty dictionary. Then there is no error
    // description to print, and the second message logs the text alone. Both clip the text before
    // it goes into the log.
    if (!error.description.empty()) {
        Tracker().logInternal("could not extract dictionary from string: %s (%s)", platform::ClipForLog(*text).c_str(),
                              error.description.c_str());
    } else {
        Tracker().logInternal("could not extract dictionary from string: %s:", platform::ClipForLog(*text).c_str());
    }
    return std::nullopt;
}

std::shared_ptr<MMCachedAd> AdFromQueryStatement(const Statement& s) {
    // Starts from a plain ad, so a field without a column keeps its plain value: the orientation
    // of the slot, the decoded picture and the close button's record are not filled here. The
    // constructor draws a fresh random value, so two readings of one row may differ in it.
    auto ad = std::make_shared<MMCachedAd>();
    ad->adID = StringOrNil(s, 0);
    // Read directly and not through DateOrNil: the column is NOT NULL, and AdParams puts the
    // present time where an ad has no fetch date. A stored 0 is therefore kept as the date 1970
    // and not taken for absent.
    ad->fetchDate = platform::Date::fromTimeIntervalSince1970(s.real(1));
    ad->lastModDate = DateOrNil(s, 2);
    ad->lastDisplayDate = DateOrNil(s, 3);
    ad->adType = NarrowedUInt32(s.integer(4));
    ad->adSlotType = s.int32(5);
    ad->clipType = s.int32(6);
    ad->width = s.int32(7);
    ad->height = s.int32(8);
    ad->expandedWidth = s.int32(9);
    ad->expandedHeight = s.int32(10);
    // The picture's bytes only: decoded when the ad is about to be shown
    // (decodePicture), not for every row a listing or a pick reads.
    if (platform::Data bytes = s.blob(11); bytes.length() > 0) ad->imageData = std::move(bytes);
    ad->imageName = StringOrNil(s, 12);
    ad->clickThroughURLString = StringOrNil(s, 13);
    ad->htmlResources = DictionaryOrNil(s, 14);
    ad->otherResources = DictionaryOrNil(s, 15);
    ad->impressions = s.int32(16);
    ad->maxImpressions = s.int32(17);
    ad->maxRunImpressions = s.int32(18);
    ad->startDate = DateOrNil(s, 19);
    ad->endDate = DateOrNil(s, 20);
    ad->displayTimeSlices = ArrayOrNil(s, 21);
    ad->blockList = StringsOrNil(s, 22);
    ad->slotTargetKey = StringOrNil(s, 23);
    ad->slotTargetNames = StringsOrNil(s, 24);
    ad->slotTargetKeywords = StringsOrNil(s, 25);
    ad->avcClassName = StringOrNil(s, 26);
    ad->mainFile = StringOrNil(s, 27);
    ad->expandedMainFile = StringOrNil(s, 28);
    ad->expandedTitle = StringOrNil(s, 29);
    ad->isTest = s.integer(30) != 0;
    ad->adVersion = s.int32(31);
    // The network requirement is stored as a status name and not as a number. AdParams writes it
    // with stringFromNetworkStatus, the counterpart of this call. Rows older than the column hold
    // NULL, which is passed on as an empty name.
    ad->minimumNetwork = tracking::MMReachability::networkStatusFromString(s.text(32).value_or(""));
    ad->displaysCloseButton = s.integer(33) != 0;
    ad->closeButtonLibID = StringOrNil(s, 34);
    ad->closeButtonOrientation = s.int32(35);
    ad->adWeight = static_cast<float>(s.real(36));
    ad->trackingPixels = StringsOrNil(s, 37);
    ad->notForAdRotation = s.integer(38) != 0;
    ad->transparentBackground = s.integer(39) != 0;
    ad->userAgent = StringOrNil(s, 40);
    ad->expandableType = s.int32(41);
    ad->offsetExpandableCorner = s.int32(42);
    ad->offsetExpandableX = s.int32(43);
    ad->offsetExpandableY = s.int32(44);
    ad->expandableRelocation = s.int32(45);
    ad->capImpressionMax = s.int32(46);
    ad->capImpressionTime = s.int32(47);
    ad->capImpressionTimeType = s.int32(48);
    return ad;
}

// The 49 values of an ad, in the column order of the insert.
Params AdParams(const MMCachedAd& ad) {
    Params p;
    // The n-th value pushed is bound to ?n, so a value added or moved in the middle shifts those
    // after it into the wrong columns. Both write statements are bound from this one list.
    p.reserve(49);
    p.push_back(TextOrNull(ad.adID));
    // fetchTimestamp is NOT NULL, so an ad without a fetch date is stored as fetched now; a NULL
    // would make the insert fail.
    p.push_back(Real(ad.fetchDate ? ad.fetchDate->timeIntervalSince1970() : platform::Clock::now()));
    p.push_back(DateOrNull(ad.lastModDate));
    p.push_back(DateOrNull(ad.lastDisplayDate));
    p.push_back(Integer(ad.adType));
    p.push_back(Integer(ad.adSlotType));
    p.push_back(Integer(ad.clipType));
    p.push_back(Integer(ad.width));
    p.push_back(Integer(ad.height));
    p.push_back(Integer(ad.expandedWidth));
    p.push_back(Integer(ad.expandedHeight));
    // A picture set on the ad is encoded; one read from the store goes back as it came.
    std::optional<platform::Data> png = ad.image ? ad.image->pngRepresentation() : ad.imageData;
    // The blob column is left NULL when the ad has neither a picture nor stored bytes. Since the
    // update also writes this column, saving an ad whose picture was dropped removes the stored
    // one.
    if (png) p.push_back(*png);
    else p.push_back(std::monostate{});
    // Absent text goes in as "" here and in the fields below that use value_or(""). StringOrNil
    // turns it back into absent, so the round trip loses nothing but the difference between absent
    // and empty.
    p.push_back(Text(ad.imageName.value_or("")));
    p.push_back(TextOrNull(ad.clickThroughURLString));
    p.push_back(TextFromDictionary(ad.htmlResources));
    p.push_back(TextFromDictionary(ad.otherResources));
    // Used by the insert alone. The update's highest parameter is ?49, so SQLite accepts values
    // for ?4 and ?17 although its text does not mention them, and one value list can serve both
    // statements.
    p.push_back(Integer(ad.impressions));
    p.push_back(Integer(ad.maxImpressions));
    p.push_back(Integer(ad.maxRunImpressions));
    p.push_back(DateOrNull(ad.startDate));
    p.push_back(DateOrNull(ad.endDate));
    p.push_back(Text(TextFromArray(ad.displayTimeSlices)));
    p.push_back(Text(TextFromStrings(ad.blockList)));
    p.push_back(Text(ad.slotTargetKey.value_or("")));
    p.push_back(Text(TextFromStrings(ad.slotTargetNames)));
    p.push_back(Text(TextFromStrings(ad.slotTargetKeywords)));
    p.push_back(Text(ad.avcClassName.value_or("")));
    p.push_back(Text(ad.mainFile.value_or("")));
    p.push_back(Text(ad.expandedMainFile.value_or("")));
    p.push_back(Text(ad.expandedTitle.value_or("")));
    p.push_back(Integer(ad.isTest ? 1 : 0));
    p.push_back(Integer(ad.adVersion));
    p.push_back(Text(tracking::MMReachability::stringFromNetworkStatus(ad.minimumNetwork)));
    p.push_back(Integer(ad.displaysCloseButton ? 1 : 0));
    p.push_back(TextOrNull(ad.closeButtonLibID));
    p.push_back(Integer(ad.closeButtonOrientation));
    p.push_back(Real(static_cast<double>(ad.adWeight)));
    p.push_back(Text(TextFromStrings(ad.trackingPixels)));
    p.push_back(Integer(ad.notForAdRotation ? 1 : 0));
    p.push_back(Integer(ad.transparentBackground ? 1 : 0));
    // An ad without a user agent of its own is stored with the one the ad server link has at this
    // moment. When the row is read back, that value looks like the ad's own and does not follow
    // later changes.
    p.push_back(TextOrNull(ad.userAgent ? ad.userAgent : MMAdServerLink::current().userAgent()));
    p.push_back(Integer(ad.expandableType));
    p.push_back(Integer(ad.offsetExpandableCorner));
    p.push_back(Integer(ad.offsetExpandableX));
    p.push_back(Integer(ad.offsetExpandableY));
    p.push_back(Integer(ad.expandableRelocation));
    p.push_back(Integer(ad.capImpressionMax));
    p.push_back(Integer(ad.capImpressionTime));
    p.push_back(Integer(ad.capImpressionTimeType));
    return p;
}

// Owns the one shared store. sharedInstance and resetShared are its two users and both reach it on
// the store thread, so the pointer needs no lock.
std::unique_ptr<MMCachedAdDatabase>& SharedAdCache() {
    static std::unique_ptr<MMCachedAdDatabase> shared;
    return shared;
}

// Counts the shared store's closings: work judged for one store (a clean-up
// whose folder read ends after a restart) is dropped for the next.
std::atomic<std::uint64_t>& AdCacheGeneration() {
    // Atomic because the clean-up methods read it on whichever thread calls them, while
    // resetShared raises it on the store thread.
    static std::atomic<std::uint64_t> generation{0};
    return generation;
}

}  // namespace

// ------------------------------------------------------------------ life

MMCachedAdDatabase::MMCachedAdDatabase() : MMSQLite3DB(kAdCacheName, kAdCacheSubdir) {
    // A store that could not be opened still exists as an object, without hooks and without
    // tables. Its methods then fail one by one, with a log line, instead of the construction
    // failing.
    if (!dbOK()) return;
    // Another process (a second player) may share the store: with the
    // write-ahead log its readings never hold this one's commits, and a
    // writer waits for the other's lock (fairly, up to the busy time-out)
    // rather than failing.
    ConfigureConnection(database_);
    // Every statement says where it runs: never on the main thread.
    sqlite3_trace_v2(
        database_, SQLITE_TRACE_STMT,
        [](unsigned, void*, void*, void*) {
            // SQLite reports a statement as it begins to run, on the thread that runs it, so a
            // stray use of the connection is noticed at its own call and not later.
            platform::AssertOffMainThread("a statement of the ad cache's store");
            return 0;
        },
        nullptr);
    // Copies of the store's answers kept on the main thread follow its commits.
    sqlite3_commit_hook(
        database_,
        [](void*) {
            // SQLite calls this as a commit is about to be made. Returning 0 lets the commit go
            // on; any other value would turn it into a rollback. The hook must not use this
            // connection itself.
            LuminaStoreThread::storeChanged();
            return 0;
        },
        nullptr);
    // The schema and its upgrades in one commit.
    inOneTransaction([this] {
        // Columns are added only when the tables are known to exist. New tables already have them,
        // so on a fresh store the upgrade finds nothing to do.
        if (createTables()) upgradeColumns();
    });
}

// Opens the store when first asked and again at the first call after resetShared. The reference it
// gives is good until the next resetShared, so callers should ask again and not keep it.
MMCachedAdDatabase& MMCachedAdDatabase::sharedInstance() {
    // Opened (and later closed) on the store thread, like every use of it.
    if (!LuminaStoreThread::isStoreThread()) {
        // The return type is spelled out because a lambda would otherwise deduce a value and try
        // to copy the store instead of passing on the reference.
        return LuminaStoreThread::run([]() -> MMCachedAdDatabase& { return sharedInstance(); });
    }
    auto& shared = SharedAdCache();
    // The object is kept even if its file did not open, so a failed opening is not tried again
    // until resetShared has dropped it.
    if (!shared) shared.reset(new MMCachedAdDatabase());
    return *shared;
}

void MMCachedAdDatabase::resetShared() {
    if (!LuminaStoreThread::isStoreThread()) return LuminaStoreThread::run([] { resetShared(); });
    // The store is closed before the generation is raised and before the copies kept elsewhere are
    // told of the change. Closing makes no commit of its own to announce it, hence the explicit
    // call. The next sharedInstance opens the store anew.
    SharedAdCache().reset();
    ++AdCacheGeneration();
    LuminaStoreThread::storeChanged();
}

bool MMCachedAdDatabase::databaseExists() { return databaseExistsInDocumentsSubdir(kAdCacheName, kAdCacheSubdir); }

std::string MMCachedAdDatabase::cacheFolder() { return MMAdServerLink::current().cachedAdsFolderPath(); }

MMCachedAdDatabase::TrackingRegistration::TrackingRegistration() {
    // Handed to the store thread: the upload's answer is not held for them.
    tracking::RegisterAdCacheDatabase([](const std::vector<std::string>& instructions) {
        // The instructions are copied into the work, because it runs after the handler has
        // returned and the caller's list may be gone by then. The store is looked up when the work
        // runs, so a restart in between leads to the new store and not to a closed one.
        LuminaStoreThread::perform([instructions] { MMCachedAdDatabase::sharedInstance().updateAdInfo(instructions); });
    });
}

MMCachedAdDatabase::TrackingRegistration::~TrackingRegistration() { tracking::RegisterAdCacheDatabase(nullptr); }

// The registration lasts as long as the returned object: destroying it gives tracking a null
// handler. A caller that drops the result ends the registration at once.
std::unique_ptr<MMCachedAdDatabase::TrackingRegistration> MMCachedAdDatabase::registerWithTracking() {
    return std::make_unique<TrackingRegistration>();
}

bool MMCachedAdDatabase::createTables() {
    // Called on another thread, the macro runs this same call on the store thread and returns its
    // answer, so the lines below it are reached on the store thread alone. Arguments are captured
    // by reference, which holds because the caller waits for the end.
    LUMINA_ON_STORE_THREAD(createTables());
    if (!database_) return false;
    // IF NOT EXISTS makes this repeatable at every opening, but it leaves a table from an earlier
    // schema as it was, with its old columns. Bringing those up to date is the work of
    // upgradeColumns, which has to follow.
    for (const char* sql : kCreateTables) {
        char* error = nullptr;
        if (sqlite3_exec(database_, sql, nullptr, nullptr, &error) != SQLITE_OK) {
            // The message belongs to SQLite, so it is copied before it is freed. sqlite3_free
            // accepts null, for the case where SQLite gave no text and the connection's own
            // message was taken.
            const std::string message = error ? error : sqlite3_errmsg(database_);
            sqlite3_free(error);
            Tracker().logInternal("Error creating ad db: failed to create cachedAds table with message '%s'.",
                                  message.c_str());
            return false;
        }
    }
    return true;
}

// Adds the columns an older store lacks and leaves those present alone, so it can run at every
// opening. Rows that were there before hold NULL in an added column, which the reading functions
// take as absent or zero.
void MMCachedAdDatabase::upgradeColumns() {
    auto missing = [&](const char* column, const char* table) { return !columnNamedExistsInTable(column, table); };
    auto add = [&](const char* definition, const char* table) {
        const std::string_view def(definition);
        // The column's name is the definition up to its first blank: "adVersion INT" gives
        // "adVersion". A definition must therefore begin with the bare name followed by one space.
        // SQLite has no IF NOT EXISTS for columns, so the name is looked up first.
        const std::string column(def.substr(0, def.find(' ')));
        if (missing(column.c_str(), table)) (void)addColumnToTable(definition, table);
    };
    add("adVersion INT", "cachedAds");
    add("minimumNetwork TEXT", "cachedAds");
    // The absence of this one column is the sign that the group is to be added. Each is still
    // tested by itself in add, since a table may already have some of them, and adding a column
    // twice is an error.
    if (missing("displaysCloseButton", "cachedAds")) {
        for (const char* d : {"expandedMainFile TEXT", "expandedWidth INT", "expandedHeight INT", "displaysCloseButton INT"}) {
            add(d, "cachedAds");
        }
    }
    add("expandedTitle TEXT", "cachedAds");
    add("slotTargetNames TEXT", "cachedAds");
    if (missing("closeButtonLibID", "cachedAds")) {
        add("closeButtonLibID TEXT", "cachedAds");
        add("closeButtonOrientation INT", "cachedAds");
    }
    for (const char* d : {"adWeight FLOAT", "trackingPixels TEXT", "notForAdRotation INT", "transparentBackground INT",
                          "userAgent TEXT", "offsetExpandableCorner INT", "expandableType INT", "offsetExpandableX INT",
                          "offsetExpandableY INT", "expandableRelocation INT", "capImpressionMax INT",
                          "capImpressionTime INT", "capImpressionTimeType INT"}) {
        add(d, "cachedAds");
    }
    for (const char* table : {"webViewLocating", "runForecasting"}) {
        add("adSlotWidth INT", table);
        add("adSlotHeight INT", table);
    }
    for (const char* d : {"adIDUnique TEXT", "adID TEXT", "timestamp REAL", "adSlotWidth INT", "adSlotHeight INT"}) {
        add(d, "adImpressionCap");
    }
    for (const char* d : {"blank INT", "appCapImpressionMax INT", "appCapImpressionTime INT",
                          "appCapImpressionTimeType INT", "internalEventUploadInterval INT"}) {
        add(d, "appImpressionCap");
    }
}

// ------------------------------------------------------------------ ads

bool MMCachedAdDatabase::writeAd(MMCachedAd& ad, bool insert) {
    LUMINA_ON_STORE_THREAD(writeAd(ad, insert));
    // Done before the values are gathered, so that the default name is what gets stored; this is
    // why the ad is taken by non-const reference and the caller's copy changes too. The check or
    // download of the button is asked for on inserts and updates alike, even if the write then
    // fails.
    if (ad.displaysCloseButton) {
        if (!ad.closeButtonLibID || ad.closeButtonLibID->empty()) ad.closeButtonLibID = kDefaultCloseButtonLibID;
        MMAdServerLink::current().verfiyThenDownloadCloseButtonByName(*ad.closeButtonLibID);
    }
    const char* failure = insert ? "insert ad failed: '%s'" : "update ad failed: '%s'";
    // An update without an id would match no row and still end as done, which would read as
    // success. It is refused here, while an insert is left to the table's own constraints.
    if (!insert && (!ad.adID || ad.adID->empty())) {
        Tracker().logInternal("attempted to add an ad without a valid ID: %s", ad.adID.value_or("(null)").c_str());
        return false;
    }
    Statement statement(database_, insert ? kInsertAd : kUpdateAd);
    if (!statement || !statement.bind(AdParams(ad))) {
        Tracker().logDebug(failure, database_ ? sqlite3_errmsg(database_) : "no database");
        return false;
    }
    if (statement.step() != SQLITE_DONE) {
        Tracker().logInternal(failure, sqlite3_errmsg(database_));
        return false;
    }
    Tracker().logInternal(insert ? "inserted ad with id: %s" : "updated ad with id: %s",
                          ad.adID.value_or("(null)").c_str());
    return true;
}

bool MMCachedAdDatabase::insertCachedAd(MMCachedAd& ad) { return writeAd(ad, true); }
bool MMCachedAdDatabase::updateCachedAd(MMCachedAd& ad) { return writeAd(ad, false); }

bool MMCachedAdDatabase::updateOrInsertCachedAd(MMCachedAd& ad) {
    LUMINA_ON_STORE_THREAD(updateOrInsertCachedAd(ad));
    // The test and the write in one transaction: another process sharing
    // the store cannot insert the same ad in between.
    bool written = false;
    // An ad without an id goes straight to the insert. On an update, the stored impressions and
    // last display time stay, because the update statement leaves both out; the copy's values for
    // them count only when the row is new.
    inOneTransaction([&] { written = ad.adID && haveAdWithID(*ad.adID) ? updateCachedAd(ad) : insertCachedAd(ad); });
    return written;
}

// Expects the ad's control list under "resourceDict" and, beside it, an optional "className". A
// className that is text replaces the class name the control list gave, so it has to be applied
// after the ad is built.
bool MMCachedAdDatabase::updateOrInsertCachedAdFromDictionary(const platform::Dictionary& dictionary) {
    LUMINA_ON_STORE_THREAD(updateOrInsertCachedAdFromDictionary(dictionary));
    const auto resource = dictionary.find("resourceDict");
    // Static, because values is a reference and needs an object that outlives the expression. With
    // no resourceDict the ad is a plain one without an id.
    static const platform::Dictionary kEmpty;
    const platform::Dictionary& values =
        resource != dictionary.end() && resource->second.dictionary() ? *resource->second.dictionary() : kEmpty;
    auto ad = MMCachedAd::initWithDictionary(values);
    if (const auto className = dictionary.find("className");
        className != dictionary.end() && className->second.string()) {
        ad->avcClassName = *className->second.string();
    }
    return updateOrInsertCachedAd(*ad);
}

std::optional<MMCachedAdDatabase::Ads> MMCachedAdDatabase::retrieveAllAds() {
    LUMINA_ON_STORE_THREAD(retrieveAllAds());
    // Reads stored ads whether or not they have used up their impressions; the look-ups for
    // showing add that condition themselves. Nothing means that the statement could not be
    // prepared, an empty list that no ad is stored.
    Statement statement(database_, kSelectAds);
    if (!statement) {
        Tracker().logInternal("retrieve all ads failed: '%s'", database_ ? sqlite3_errmsg(database_) : "no database");
        return std::nullopt;
    }
    Ads ads;
    while (statement.step() == SQLITE_ROW) ads.push_back(AdFromQueryStatement(statement));
    return ads;
}

std::optional<std::vector<MMCachedAdDatabase::CacheListEntry>> MMCachedAdDatabase::retrieveCacheList() {
    LUMINA_ON_STORE_THREAD(retrieveCacheList());
    // Three columns instead of the full select, so pictures and property lists are not read and
    // parsed for a simple list of ids, versions and fetch times. The time stays a number of
    // seconds since 1970.
    Statement statement(database_, "SELECT adID, adVersion, fetchTimestamp FROM cachedAds");
    if (!statement) {
        Tracker().logInternal("retrieve all ads failed: '%s'", database_ ? sqlite3_errmsg(database_) : "no database");
        return std::nullopt;
    }
    std::vector<CacheListEntry> entries;
    while (statement.step() == SQLITE_ROW) {
        entries.push_back(CacheListEntry{StringOrNil(statement, 0), statement.int32(1), statement.real(2)});
    }
    return entries;
}

std::shared_ptr<MMCachedAd> MMCachedAdDatabase::adWithID(std::string_view adID) {
    LUMINA_ON_STORE_THREAD(adWithID(adID));
    // An ad that has reached its limit is not found here: with 5 impressions of at most 5 the row
    // is skipped, with 4 it is returned. storedAdWithID is the look-up without this condition.
    Statement statement(database_, std::string(kSelectAds) + "WHERE impressions < maxImpressions and adID = ?;");
    if (!statement || !statement.bind({Text(adID)})) {
        Tracker().logInternal("Error checking db for ad existance: '%s'",
                              database_ ? sqlite3_errmsg(database_) : "no database");
        return nullptr;
    }
    std::shared_ptr<MMCachedAd> ad;
    while (statement.step() == SQLITE_ROW) ad = AdFromQueryStatement(statement);
    if (ad) ad->prepareForShowing();  // one ad, asked for to be shown: here, off the main loop
    return ad;
}

std::shared_ptr<MMCachedAd> MMCachedAdDatabase::storedAdWithID(std::string_view adID) {
    LUMINA_ON_STORE_THREAD(storedAdWithID(adID));
    // Finds the ad even when its impressions are used up, unlike adWithID. adID is the primary
    // key, so the loop below meets at most one row.
    Statement statement(database_, std::string(kSelectAds) + "WHERE adID = ?;");
    if (!statement || !statement.bind({Text(adID)})) {
        Tracker().logInternal("Error checking db for ad existance: '%s'",
                              database_ ? sqlite3_errmsg(database_) : "no database");
        return nullptr;
    }
    std::shared_ptr<MMCachedAd> ad;
    while (statement.step() == SQLITE_ROW) ad = AdFromQueryStatement(statement);
    if (ad) ad->prepareForShowing();  // one ad, asked for to be shown: here, off the main loop
    return ad;
}

// Looks at the stored id alone, not at dates or impression limits. A failed query answers false;
// updateOrInsertCachedAd would then try an insert, which the primary key refuses if the ad is
// there after all.
bool MMCachedAdDatabase::haveAdWithID(std::string_view adID) {
    LUMINA_ON_STORE_THREAD(haveAdWithID(adID));
    return Count(database_, "select count(*) from cachedAds where adID = ?", {Text(adID)},
                 "Error checking db for ad existance: '%s'")
               .value_or(0) != 0;
}

bool MMCachedAdDatabase::haveAdWithIDAndVersion(std::string_view adID, std::int32_t version) {
    LUMINA_ON_STORE_THREAD(haveAdWithIDAndVersion(adID, version));
    // A stored version equal to or newer than the one asked for will do: stored 7 satisfies 5 and
    // 7, but not 8. A row whose version is NULL satisfies none, because the comparison is then not
    // true.
    return Count(database_, "select count(*) from cachedAds where adID = ? and adVersion >= ?",
                 {Text(adID), Integer(version)}, "Error checking db for ad existance: '%s'")
               .value_or(0) != 0;
}

bool MMCachedAdDatabase::haveAdWithIDAndLastModDate(std::string_view adID, std::optional<platform::Date> lastModDate) {
    LUMINA_ON_STORE_THREAD(haveAdWithIDAndLastModDate(adID, lastModDate));
    // Without a date there is nothing to compare, so having the ad under its id is enough.
    if (!lastModDate) return haveAdWithID(adID);
    // Whole seconds, as the window has always been measured.
    const double t = std::max(0.0, std::trunc(lastModDate->timeIntervalSince1970()));
    // Both ends are excluded. For a date of 1000.9 seconds the middle is 1000, and a stored time
    // must lie above 970 and below 1030. Dates before 1970 are measured from 0, and a row without
    // a modification date does not match.
    return Count(database_,
                 "select count(*) from cachedAds where adID = ? and lastModTimestamp > ? and lastModTimestamp < ?",
                 {Text(adID), Real(t - 30), Real(t + 30)}, "Error checking db for ad existance: '%s'")
               .value_or(0) != 0;
}

std::optional<MMCachedAdDatabase::Ads> MMCachedAdDatabase::retrieveAdsForSlotSize(platform::ui::Size size) {
    LUMINA_ON_STORE_THREAD(retrieveAdsForSlotSize(size));
    Statement statement(database_, std::string(kSelectAds) +
                                       "WHERE impressions < maxImpressions and width = ? and height = ? ORDER BY "
                                       "lastDisplayTimestamp ASC;");
    // The size is rounded to whole points before it is compared with the stored integers: 319.6 by
    // 50.2 looks for 320 by 50. The order puts the ad shown longest ago first, and SQLite sorts
    // rows with no display time before them.
    if (!statement ||
        !statement.bind({Real(std::round(size.width)), Real(std::round(size.height))})) {
        Tracker().logInternal("ads for slot size select failed: '%s'",
                              database_ ? sqlite3_errmsg(database_) : "no database");
        return std::nullopt;
    }
    Ads ads;
    while (statement.step() == SQLITE_ROW) ads.push_back(AdFromQueryStatement(statement));
    return ads;
}

std::optional<MMCachedAdDatabase::Ads> MMCachedAdDatabase::retrieveAdsForSlotType(std::int32_t slotType,
                                                                                  bool recursive) {
    LUMINA_ON_STORE_THREAD(retrieveAdsForSlotType(slotType, recursive));
    Ads others;
    // Types 5 and 6 stand in for each other, and both also accept type 7. Asked for 5, the answer
    // holds the ads of 5, then 6, then 7. The inner calls pass false, so 5 and 6 do not call each
    // other without end.
    if (recursive && (slotType == 5 || slotType == 6)) {
        if (auto other = retrieveAdsForSlotType(slotType == 5 ? 6 : 5, false)) {
            others.insert(others.end(), other->begin(), other->end());
        }
        if (auto movies = retrieveAdsForSlotType(7, false)) others.insert(others.end(), movies->begin(), movies->end());
    }
    Statement statement(database_, std::string(kSelectAds) +
                                       "WHERE impressions < maxImpressions and adSlotType = ? ORDER BY "
                                       "lastDisplayTimestamp ASC;");
    // A failure here gives nothing, even if the other types were read. A failure in one of those
    // only leaves its ads out.
    if (!statement || !statement.bind({Integer(slotType)})) {
        Tracker().logInternal("ads for slot type select failed: '%s'",
                              database_ ? sqlite3_errmsg(database_) : "no database");
        return std::nullopt;
    }
    Ads ads;
    while (statement.step() == SQLITE_ROW) ads.push_back(AdFromQueryStatement(statement));
    // The requested type comes first. Each group is ordered by last display time within itself,
    // but the joined list is not sorted again.
    ads.insert(ads.end(), others.begin(), others.end());
    return ads;
}

MMCachedAdDatabase::Ads MMCachedAdDatabase::retrieveAdsMatchingQueryDictionary(const platform::Dictionary& query) {
    const auto type = query.find("adSlotType");
    // A query without a slot type has no matches and does not touch the store. Otherwise the
    // related types are included, and a failed read looks like an empty result.
    if (type == query.end() || type->second.isNull()) return {};
    return retrieveAdsForSlotType(NarrowedInt32(type->second), true).value_or(Ads{});
}

// ------------------------------------------------------------------ counters

bool MMCachedAdDatabase::saveImpressionDataForAd(const MMCachedAd& ad) {
    LUMINA_ON_STORE_THREAD(saveImpressionDataForAd(ad));
    // The copy's count is not written: another program may have shown the
    // ad meanwhile. Its one impression is counted on from what the store
    // holds, under the store's lock.
    return countImpressionForAdWithID(ad.adID.value_or(""));
}

bool MMCachedAdDatabase::incrementRunImpressionsForAdWithID(std::string_view adID) {
    LUMINA_ON_STORE_THREAD(incrementRunImpressionsForAdWithID(adID));
    // Looked up and raised (or created) under the store's lock: two programs
    // counting at once each add theirs.
    bool raised = false;
    inOneTransaction([&] {
        const auto existing = Count(database_, "select count(*) from runImpressions where adID = ?", {Text(adID)},
                                    "Error checking run impressions for ad existance: '%s'");
        // Two plain statements take the place of one combined write. A failed count is treated as
        // no row, and the insert is then refused by the primary key if there is one.
        if (existing.value_or(0) > 0) {
            raised = Execute(database_, "update runImpressions set impressions = impressions+1 where adID =?;",
                             {Text(adID)}, "Error updating impression record for ad: '%s'",
                             "Error updating impression record for ad: '%s'.");
            return;
        }
        (void)Execute(database_, "insert into runImpressions (adID, impressions) values (?, 1);", {Text(adID)},
                      "Error creating impression record for ad: '%s'", "Error creating impression record for ad: '%s'.");
    });
    // True says that an existing row was raised. The first impression of an ad creates its row
    // with 1 and answers false, so the answer does not tell whether the impression was recorded.
    return raised;
}

std::int64_t MMCachedAdDatabase::runImpressionsForAdID(std::string_view adID) {
    LUMINA_ON_STORE_THREAD(runImpressionsForAdID(adID));
    // An ad that was not counted in this run has no row, which Count answers with 0. A failed read
    // gives 0 as well.
    return Count(database_, "select impressions from runImpressions where adID = ?", {Text(adID)},
                 "run impressions select failed: '%s'")
        .value_or(0);
}

std::optional<std::vector<std::pair<std::string, std::int64_t>>> MMCachedAdDatabase::runImpressionData() {
    LUMINA_ON_STORE_THREAD(runImpressionData());
    // clearRunImpressions leaves rows at 0 behind, so ads without an impression since the last
    // clearing are filtered out here.
    Statement statement(database_, "select adID, impressions from runImpressions where impressions > 0");
    if (!statement) {
        Tracker().logInternal("run impressions select failed: '%s'", database_ ? sqlite3_errmsg(database_) : "no database");
        return std::nullopt;
    }
    std::vector<std::pair<std::string, std::int64_t>> out;
    while (statement.step() == SQLITE_ROW) out.emplace_back(statement.text(0).value_or(""), statement.integer(1));
    return out;
}

bool MMCachedAdDatabase::clearRunImpressions() {
    LUMINA_ON_STORE_THREAD(clearRunImpressions());
    // Rows are set to 0 and kept, so the next impression of a known ad takes the update path in
    // incrementRunImpressionsForAdWithID.
    return Execute(database_, "update runImpressions set impressions = 0", {}, "Error clearing run impressions: '%s'",
                   "Error clearing run impressions: '%s'.");
}

bool MMCachedAdDatabase::clearRunForecasting() {
    LUMINA_ON_STORE_THREAD(clearRunForecasting());
    // Resets the number of requests and keeps the rows. Their currentadID, which
    // retrieveCurrentAdForSlotName reads, stays as it was.
    return Execute(database_, "update runForecasting set requests = 0", {}, "Error clearing run impressions: '%s'",
                   "Error clearing run impressions: '%s'.");
}

bool MMCachedAdDatabase::clearWebViewLocating() {
    LUMINA_ON_STORE_THREAD(clearWebViewLocating());
    // The rows are keyed by web views that are gone: they are removed, not
    // given one shared key (which two rows cannot both have).
    return Execute(database_, "DELETE FROM webViewLocating", {}, "Error clearing webViewLocating: '%s'",
                   "Error clearing webViewLocating: '%s'.");
}

bool MMCachedAdDatabase::saveCapImpressionDataForAd(const MMCachedAd& ad) {
    return saveCapImpressionDataForAd(ad, platform::Clock::now());
}

bool MMCachedAdDatabase::countImpressionForAdWithID(std::string_view adID) {
    LUMINA_ON_STORE_THREAD(countImpressionForAdWithID(adID));
    bool counted = false;
    // The ad's lifetime count and its count for this run are raised in one commit, so a reader
    // does not see one without the other. The inner method opens a transaction too, but
    // inOneTransaction notices this one and joins it.
    inOneTransaction([&] {
        counted = Execute(database_, "UPDATE cachedAds set impressions = impressions + 1 where adID = ?;",
                          {Text(adID)}, "error updating ad impressions: '%s'", "error updating ad impressions: '%s'");
        // The run count follows only if the first statement ran. Its own answer is not used, since
        // false there can simply mean that a new row was made.
        if (counted) incrementRunImpressionsForAdWithID(adID);
    });
    if (counted) Tracker().logInternal("updated ad impressions for: %.*s", static_cast<int>(adID.size()), adID.data());
    return counted;
}

bool MMCachedAdDatabase::saveCapImpressionDataForAd(const MMCachedAd& ad, double t) {
    LUMINA_ON_STORE_THREAD(saveCapImpressionDataForAd(ad, t));
    const std::string id = ad.adID.value_or("");
    char stamp[64];
    std::snprintf(stamp, sizeof stamp, "%.7f", t);
    // The key is the ad and its time; two impressions of one moment (two
    // processes, or a clock that did not move) each keep a row of their own.
    bool saved = false;
    inOneTransaction([&] {
        // For ad "a7" at 5.25 seconds the key is "a75.2500000". If that is taken, the process
        // number and a counter are added, as in "a75.2500000-812.1", then "-812.2", up to 999.
        // Looking and inserting share one transaction, so another process cannot take the key in
        // between.
        std::string unique = id + stamp;
        for (int n = 1; Count(database_, "select count(*) from adImpressionCap where adIDUnique = ?", {Text(unique)},
                              "error updating ad impressions: '%s'")
                            .value_or(0) > 0 && n < 1000;
             ++n) {
            unique = id + stamp + "-" + std::to_string(::getpid()) + "." + std::to_string(n);
        }
        // timeStamp names the column created as timestamp: SQLite compares column names without
        // regard to case.
        saved = Execute(database_,
                        "INSERT INTO adImpressionCap(adIDUnique,adID,timeStamp,adSlotWidth,adSlotHeight) "
                        "VALUES(?,?,?,?,?);",
                        {Text(unique), Text(id), Real(t), Integer(ad.width), Integer(ad.height)},
                        "error updating ad impressions: '%s'", "error updating ad impressions: '%s'");
    });
    if (!saved) return false;
    Tracker().logInternal("updated ad impressions for: %s", id.c_str());
    return true;
}

bool MMCachedAdDatabase::saveSelectionDateForAd(const MMCachedAd& ad) {
    LUMINA_ON_STORE_THREAD(saveSelectionDateForAd(ad));
    // This is the time the slot queries sort by, so recording a selection moves the ad to the back
    // of its group. An ad without a display date is taken as shown now.
    const double t = ad.lastDisplayDate ? ad.lastDisplayDate->timeIntervalSince1970() : platform::Clock::now();
    const std::string id = ad.adID.value_or("");
    if (!Execute(database_, "UPDATE cachedAds set lastDisplayTimestamp =  ? where adID = ?;", {Real(t), Text(id)},
                 "error updating ad display timestamp: '%s'", "error updating ad display timestamp: '%s'")) {
        return false;
    }
    Tracker().logInternal("updated ad display timestamp for: %s", id.c_str());
    return true;
}

// Gives the rows as they stand, for other code to judge against the caps; nothing is filtered by
// time here. An empty list means no impression is recorded, nothing means the query failed.
std::optional<std::vector<MMAdImpressionCap>> MMCachedAdDatabase::retreiveAdCapImpressions() {
    LUMINA_ON_STORE_THREAD(retreiveAdCapImpressions());
    Statement statement(database_, kSelectCaps);
    if (!statement) {
        Tracker().logInternal("retrieve all ads failed: '%s'", database_ ? sqlite3_errmsg(database_) : "no database");
        return std::nullopt;
    }
    std::vector<MMAdImpressionCap> caps;
    while (statement.step() == SQLITE_ROW) {
        caps.push_back(MMAdImpressionCap{statement.text(0), statement.text(1), statement.real(2), statement.int32(3),
                                         statement.int32(4)});
    }
    return caps;
}

// Nothing is the answer both when no cap has been saved yet and when the query failed; only the
// second case is logged. The members are filled by position from kSelectAppCap.
std::optional<MMAppImpressionCap> MMCachedAdDatabase::getAppImpressionCapData() {
    LUMINA_ON_STORE_THREAD(getAppImpressionCapData());
    Statement statement(database_, std::string(kSelectAppCap) + "WHERE  blank = ?;");
    if (!statement || !statement.bind({Integer(1)})) {
        Tracker().logInternal("Error checking db for ad existance: '%s'",
                              database_ ? sqlite3_errmsg(database_) : "no database");
        return std::nullopt;
    }
    std::optional<MMAppImpressionCap> cap;
    while (statement.step() == SQLITE_ROW) {
        cap = MMAppImpressionCap{statement.int32(0), statement.int32(1), statement.int32(2), statement.int32(3),
                                 statement.int32(4)};
    }
    return cap;
}

bool MMCachedAdDatabase::updateAppImpressionData(std::int32_t max, std::int32_t time, std::int32_t timeType,
                                                 std::int32_t interval) {
    LUMINA_ON_STORE_THREAD(updateAppImpressionData(max, time, timeType, interval));
    // Decides between creating the single row and changing it. The key blank = 1 keeps the table
    // at one row, as a second insert would be refused.
    const bool haveRow = Count(database_, "select count(*) from appImpressionCap where blank = 1", {},
                               "error updating ad display timestamp: '%s'")
                             .value_or(0) > 0;
    bool ok;
    if (!haveRow) {
        ok = Execute(database_,
                     "INSERT INTO appImpressionCap(blank,appCapImpressionMax,appCapImpressionTime,"
                     "appCapImpressionTimeType,internalEventUploadInterval) VALUES(?,?,?,?,?);",
                     {Integer(1), Integer(max), Integer(time), Integer(timeType), Integer(interval)},
                     "error updating ad display timestamp: '%s'", "error updating ad display timestamp: '%s'");
    } else {
        ok = Execute(database_,
                     "UPDATE appImpressionCap set appCapImpressionMax = ?, appCapImpressionTime = ?, "
                     "appCapImpressionTimeType = ?, internalEventUploadInterval = ? where blank = ?;",
                     {Integer(max), Integer(time), Integer(timeType), Integer(interval), Integer(1)},
                     "error updating ad display timestamp: '%s'", "error updating ad display timestamp: '%s'");
    }
    if (ok) Tracker().logInternal("updated App Impression Data");
    return ok;
}

bool MMCachedAdDatabase::incrementWebViewLocatingForAdSlotID(std::string_view slotName, std::string_view adID,
                                                             std::int32_t slotType, platform::ui::Size slotSize,
                                                             const std::vector<std::string>& blockList,
                                                             const std::vector<std::string>& slotTargetKeywords,
                                                             std::string_view currentWebView) {
    LUMINA_ON_STORE_THREAD(incrementWebViewLocatingForAdSlotID(slotName, adID, slotType, slotSize, blockList, slotTargetKeywords, currentWebView));
    const auto existing = Count(database_, "select count(*) from webViewLocating where currentWebView = ?",
                                {Text(currentWebView)},
                                "Error checking run webViewLocating for currentWebView existance: '%s'");
    // Brings a size into the range of a 32-bit integer before the conversion, since converting a
    // double that does not fit is undefined in C++. The fraction is cut off, so 320.9 becomes 320,
    // and infinity or not-a-number becomes 0.
    auto truncated = [](double v) { return std::isfinite(v) ? std::trunc(std::clamp(v, -2147483648.0, 2147483647.0)) : 0.0; };
    const auto width = static_cast<std::int64_t>(truncated(slotSize.width));
    const auto height = static_cast<std::int64_t>(truncated(slotSize.height));
    const std::string blocks = TextFromStrings(blockList);
    const std::string keywords = TextFromStrings(slotTargetKeywords);
    if (existing.value_or(0) == 0) {
        (void)Execute(database_,
                      "insert into webViewLocating (currentWebView, requests, currentadID, adSlotType, blockList, "
                      "slotTargetKeywords,adSlotID,adSlotWidth,adSlotHeight ) values (?, 1, ?,?,?,?,?,?,?);",
                      {Text(currentWebView), Text(adID), Integer(slotType), Text(blocks), Text(keywords),
                       Text(slotName), Integer(width), Integer(height)},
                      "Error creating webViewLocating record for adSlot: '%s'",
                      "Error creating webViewLocating record for adSlot: '%s'.");
        // False for a web view met for the first time, whether or not its row could be written.
        // True is kept for an existing row that was brought up to date.
        return false;
    }
    // One statement brings the whole row up to date, the slot type included.
    return Execute(database_,
                   "update webViewLocating set requests = requests+1, currentadID = ?, adSlotType = ?, blockList = ?, "
                   "slotTargetKeywords = ?, adSlotID = ?, adSlotWidth = ?, adSlotHeight = ? where currentWebView =?;",
                   {Text(adID), Integer(slotType), Text(blocks), Text(keywords), Text(slotName), Integer(width),
                    Integer(height), Text(currentWebView)},
                   "Error updating webViewLocating record for currentWebView: '%s'",
                   "Error updating webViewLocating record for currentWebView: '%s'.");
}

std::optional<MMSlotData> MMCachedAdDatabase::slotWithWebView(std::string_view currentWebView) {
    LUMINA_ON_STORE_THREAD(slotWithWebView(currentWebView));
    Statement statement(database_, std::string(kSelectSlots) + "WHERE currentWebView = ?;");
    if (!statement || !statement.bind({Text(currentWebView)})) {
        Tracker().logInternal("Error checking db for ad existance: '%s'",
                              database_ ? sqlite3_errmsg(database_) : "no database");
        return std::nullopt;
    }
    std::optional<MMSlotData> slot;
    while (statement.step() == SQLITE_ROW) {
        // The order follows kSelectSlots column by column. The two keyword lists go through
        // StringsOrNil, so a list saved empty comes back as absent.
        slot = MMSlotData{statement.text(0),       statement.int32(1),       statement.text(2),
                          statement.int32(3),      StringsOrNil(statement, 4), StringsOrNil(statement, 5),
                          statement.text(6),       statement.int32(7),       statement.int32(8)};
    }
    return slot;
}

std::optional<std::string> MMCachedAdDatabase::retrieveCurrentAdForSlotName(std::string_view slotName) {
    LUMINA_ON_STORE_THREAD(retrieveCurrentAdForSlotName(slotName));
    Statement statement(database_, "select currentadID from runForecasting where adSlotID = ?");
    if (!statement || !statement.bind({Text(slotName)})) {
        Tracker().logInternal("retrive current ad for slotname failed: '%s'",
                              database_ ? sqlite3_errmsg(database_) : "no database");
        return std::nullopt;
    }
    // A slot without a row is an ordinary case and is not logged, unlike a query that could not be
    // prepared. The id comes from runForecasting, not from the web-view table.
    if (statement.step() != SQLITE_ROW) return std::nullopt;
    return statement.text(0);
}

// ------------------------------------------------------------------ ads and folders

std::optional<std::vector<std::string>> MMCachedAdDatabase::retrieveAllAdIDs() {
    LUMINA_ON_STORE_THREAD(retrieveAllAdIDs());
    Statement statement(database_, "SELECT adID FROM cachedAds");
    if (!statement) {
        Tracker().logInternal("ad ids select failed: '%s'", database_ ? sqlite3_errmsg(database_) : "no database");
        return std::nullopt;
    }
    std::vector<std::string> ids;
    while (statement.step() == SQLITE_ROW) {
        // The raw text is taken, not StringOrNil, so an ad whose id is the word "null" is still
        // listed. cleanUpCacheFolder compares these ids with folder names, and an id missing here
        // would let its folder be removed.
        if (auto id = statement.text(0)) ids.push_back(std::move(*id));
    }
    return ids;
}

std::optional<std::vector<std::string>> MMCachedAdDatabase::retrieveExpiredAds() {
    LUMINA_ON_STORE_THREAD(retrieveExpiredAds());
    // An ad without an end date (NULL, or the 0 older versions wrote) never expires.
    Statement statement(database_,
                        "SELECT adID FROM cachedAds WHERE endTimestamp IS NOT NULL AND abs(endTimestamp) > 0.1 AND "
                        "endTimestamp <= ?");
    // The end moment itself counts as expired: at time 1000, an ad ending at 1000 is listed and
    // one ending at 1000.5 is not.
    if (!statement || !statement.bind({Real(platform::Clock::now())})) {
        Tracker().logInternal("expired ads select failed: '%s'", database_ ? sqlite3_errmsg(database_) : "no database");
        return std::nullopt;
    }
    std::vector<std::string> ids;
    while (statement.step() == SQLITE_ROW) ids.push_back(statement.text(0).value_or(""));
    return ids;
}

bool MMCachedAdDatabase::deleteCachedAdWithID(std::string_view adID) {
    // The id serves as a folder name, so one that cannot be a single name inside the cache folder
    // is turned away before anything is moved. This method deals with files alone; the ad's row is
    // removed by deleteCapImpressionsforAdWithID.
    if (!CacheItemPath(cacheFolder(), adID)) {
        Tracker().logInternal("error deleting cached ad folder (%.*s): %s", static_cast<int>(adID.size()), adID.data(),
                              "not a single folder name");
        return false;
    }
    // Moved aside at once (one rename), its tree removed on a worker: the
    // ad is gone from the cache when this answers, and no thread that calls
    // it waits for a tree to be removed.
    platform::Error error;
    if (!DiscardCacheItem(cacheFolder(), std::string(adID), &error)) {
        Tracker().logInternal("error deleting cached ad folder (%.*s): %s", static_cast<int>(adID.size()), adID.data(),
                              error.localizedDescription().c_str());
        return false;
    }
    Tracker().logInternal("deleted folder for expired ad: %.*s", static_cast<int>(adID.size()), adID.data());
    return true;
}

bool MMCachedAdDatabase::deleteCapImpressionsforAdWithID(std::string_view adID) {
    // Removes the ad's own row as well as its cap records, despite the name. Both statements are
    // run even if the first fails, and true needs both. The count in runImpressions stays.
    LUMINA_ON_STORE_THREAD(deleteCapImpressionsforAdWithID(adID));
    const bool caps = Execute(database_, "DELETE FROM adImpressionCap WHERE adID == ?", {Text(adID)},
                              "expired ads select failed: '%s'", "expired ads select failed: '%s'");
    const bool ads = Execute(database_, "DELETE FROM cachedAds WHERE adID == ?", {Text(adID)},
                             "expired ads select failed: '%s'", "expired ads select failed: '%s'");
    return caps && ads;
}

// Runs work with the store's write lock held and commits at the end. It does not look at what work
// achieved: a statement that fails inside does not undo the others, so work has to carry its own
// result out, as the callers do with a captured flag.
void MMCachedAdDatabase::inOneTransaction(const std::function<void()>& work) {
    LUMINA_ON_STORE_THREAD(inOneTransaction(work));
    // Inside a transaction already: the work is part of it.
    if (database_ && sqlite3_get_autocommit(database_) == 0) {
        work();
        return;
    }
    // IMMEDIATE takes the write lock at the start and not at the first write, so what work reads
    // first cannot be changed by another process before it writes.
    const bool began = database_ && sqlite3_exec(database_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK;
    if (!began) Tracker().logInternal("ad cache transaction not begun: '%s'", database_ ? sqlite3_errmsg(database_) : "no database");
    work();
    // If the transaction did not begin, work has still run, with each statement committed by
    // itself, and there is nothing to commit here.
    if (!began) return;
    if (sqlite3_exec(database_, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
        Tracker().logInternal("ad cache transaction not committed: '%s'", sqlite3_errmsg(database_));
        // A COMMIT that fails can leave the transaction open. Without the rollback, autocommit
        // would stay off and later calls would take themselves for nested ones and not commit
        // their work.
        sqlite3_exec(database_, "ROLLBACK", nullptr, nullptr, nullptr);
    }
}

void MMCachedAdDatabase::deleteExpiredAds() {
    LUMINA_ON_STORE_THREAD(deleteExpiredAds());
    const auto expired = retrieveExpiredAds();
    // Nothing means the query failed, so no ad is touched.
    if (!expired) return;
    // The folder goes first, then the rows, and neither step waits on the success of the other. If
    // a folder cannot be moved aside its row still goes, which leaves it an orphan for
    // cleanUpCacheFolder to find.
    for (const auto& id : *expired) {
        (void)deleteCachedAdWithID(id);
        (void)deleteCapImpressionsforAdWithID(id);
    }
}

bool MMCachedAdDatabase::deleteAllAds() {
    LUMINA_ON_STORE_THREAD(deleteAllAds());
    // Empties the ads table alone. Cap records, run counters and the ads' folders stay;
    // emptyCacheFolder is the counterpart for the files.
    return Execute(database_, "DELETE FROM cachedAds", {}, "delete all ads failed: '%s'", "delete all ads failed: '%s'");
}

namespace {

// The store's own files (the database and SQLite's journals beside it).
bool IsAdCacheStoreFile(const std::string& name) { return IsFileOfStore(name, kAdCacheStoreFileName); }

}  // namespace

// Removes what lies in the cache folder except the store's own files. Stored ads and ads being
// loaded are not spared, in contrast to cleanUpCacheFolder, and the rows are left as they are. The
// generation is noted at the call and compared when the names are judged.
void MMCachedAdDatabase::emptyCacheFolder(std::function<void()> done) {
    // The open store stays: removing its file under the connection would lose
    // every later write.
    CleanUpCacheFolder(
        cacheFolder(),
        [generation = AdCacheGeneration().load()](
            const std::vector<std::string>& names) -> std::optional<std::vector<std::string>> {
            if (generation != AdCacheGeneration()) return std::nullopt;  // the store was closed meanwhile
            std::vector<std::string> doomed;
            for (const auto& name : names) {
                if (!IsAdCacheStoreFile(name)) doomed.push_back(name);
            }
            return doomed;
        },
        std::move(done), /*keepFresh=*/false);
}

// Removes the folders that belong to no stored ad. The generation is taken when the clean-up is
// asked for, so names read for one store are not judged by the contents of the next.
void MMCachedAdDatabase::cleanUpCacheFolder(std::function<void()> done) {
    // The folder is read on a worker; its names are judged on the store
    // thread, when the judgement is due: an ad recorded meanwhile
    // keeps its folder, and so does an ad whose package a loader is working
    // on (expanded, not yet recorded).
    CleanUpCacheFolder(
        cacheFolder(),
        [generation = AdCacheGeneration().load()](
            const std::vector<std::string>& names) -> std::optional<std::vector<std::string>> {
            if (generation != AdCacheGeneration()) return std::nullopt;  // the store was closed meanwhile
            // One statement for every name, not one per name.
            const auto ids = sharedInstance().retrieveAllAdIDs();
            if (!ids) return std::nullopt;  // nothing known: nothing is an orphan
            const std::set<std::string> stored(ids->begin(), ids->end());
            std::vector<std::string> doomed;
            for (const auto& name : names) {
                // A name is kept for one of three reasons: it is a file of the database itself,
                // its ad has a row, or a loader is working on it. The ids sit in a set so that
                // many names can be tested quickly.
                if (IsAdCacheStoreFile(name) || stored.count(name) || MMCachedAdLoader::isLoadingAd(name)) continue;
                doomed.push_back(name);
            }
            return doomed;
        },
        std::move(done));
}

void MMCachedAdDatabase::fixCloseButtonValues() {
    LUMINA_ON_STORE_THREAD(fixCloseButtonValues());
    // The whole list is read before the first update, so no select is still open while the rows it
    // reads are being rewritten.
    for (const auto& ad : retrieveAllAds().value_or(Ads{})) {
        if (ad->displaysCloseButton) continue;
        // Saving does more than store the flag: writeAd sees the close button switched on, fills
        // in the default name if there is none, and has the button checked or downloaded.
        ad->displaysCloseButton = true;
        (void)updateCachedAd(*ad);
    }
}

void MMCachedAdDatabase::fixCloseButtonNameValues() {
    LUMINA_ON_STORE_THREAD(fixCloseButtonNameValues());
    const platform::ui::Size screen = platform::ui::Screen::mainScreen().bounds().size;
    const auto w = static_cast<std::int32_t>(screen.width), h = static_cast<std::int32_t>(screen.height);
    for (const auto& ad : retrieveAllAds().value_or(Ads{})) {
        // Considers ads that show a close button but name none; an ad with a name keeps it.
        if (!ad->displaysCloseButton || (ad->closeButtonLibID && !ad->closeButtonLibID->empty())) continue;
        // Accepts ads as large as the screen in either orientation. On a screen of 320 by 480,
        // both 320 by 480 and 480 by 320 match, and a 320 by 50 banner is left alone.
        if (!((ad->width == w && ad->height == h) || (ad->width == h && ad->height == w))) continue;
        ad->closeButtonLibID = kDefaultCloseButtonLibID;
        (void)updateCachedAd(*ad);
    }
}

void MMCachedAdDatabase::updateAdInfo(const std::vector<std::string>& instructions) {
    LUMINA_ON_STORE_THREAD(updateAdInfo(instructions));
    // Instructions are handled one by one: one that does not parse, is not a dictionary, has no
    // textual adID or names an ad that is not found is skipped, and the rest still apply.
    for (const auto& text : instructions) {
        auto value = platform::PropertyList::read(platform::Data::fromString(text));
        if (!value) continue;
        Tracker().logInternal("ad control update from EC: %s", platform::ClipForLog(value->description()).c_str());
        const platform::Dictionary* dictionary = value->dictionary();
        if (!dictionary) continue;
        const platform::Value* id = value->find("adID");
        if (!id || !id->string()) continue;
        // adWithID passes over ads that have reached their impression limit, so instructions apply
        // to ads that may still be shown.
        auto ad = adWithID(*id->string());
        if (!ad) continue;
        // Keys missing from the instruction leave the stored values as they were, which is why the
        // ad is read first and not built from the instruction. The save then goes through the
        // update, so impressions counted meanwhile are not overwritten.
        ad->updateWithDictionary(*dictionary);
        if (!updateOrInsertCachedAd(*ad)) continue;
        Tracker().logDebugOrInternal("updated ad info: %s", id->string()->c_str());
    }
}

}  // namespace lumina
