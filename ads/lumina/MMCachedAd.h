#pragma once
// One downloaded ad in memory: what its control property list says (files,
// sizes, dates, targeting, caps, close button, expansion) and the counters
// the ad cache keeps for it, with the eligibility rules the ad server's
// qualification asks before showing it.
//
// Built from a dictionary (the package's control property list, or the
// tracking server's ad instructions for updateWithDictionary) at the parsing
// edge; after that the fields are typed. Reading a dictionary never fails: a
// missing key takes its default, a value of the wrong kind is ignored or
// gives the default.
//
// Absent dates are absent, decided once: a dictionary without "startDate" or
// "endDate", and a row stored without them, leave the ad with no bound on
// that side, so it is neither blocked by the date rule nor taken for expired
// by the cache's housekeeping.
//
// Keyword patterns come from ad data: one that does not compile counts as no
// match (logged at the internal level), never as an error.
//
// One thread at a time (the main loop, or the store thread during a pick).
// The counters it records are handed to the store thread (MMCachedAdDatabase).

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ads/lumina/MMAdImpressionCap.h"
#include "ads/lumina/MMAppImpressionCap.h"
#include "platform/foundation/Data.h"
#include "platform/foundation/Date.h"
#include "platform/foundation/Value.h"

namespace platform::ui {
class Image;
}

namespace lumina {

struct LuminaCachedCloseButton;

class MMCachedAd {
public:
    static constexpr std::int32_t kNoLimit = 2147483647;
    // The platform's distant past and future, the dates of a plain ad.
    static constexpr platform::Date kDistantPast = platform::Date::fromTimeIntervalSinceReferenceDate(-63114076800.0);
    static constexpr platform::Date kDistantFuture = platform::Date::fromTimeIntervalSinceReferenceDate(63113904000.0);

    // Every field at its plain value and a fresh random value.
    MMCachedAd();
    // Plain, then every key of the control list.
    static std::shared_ptr<MMCachedAd> initWithDictionary(const platform::Dictionary& dictionary);
    // Overwrites only the fields whose keys are present.
    MMCachedAd& updateWithDictionary(const platform::Dictionary& dictionary);

    std::string description() const;
    // The ad as a dictionary: always a new, empty one (an ad travels as its
    // control list and its stored row, never in this form).
    platform::Dictionary dictionaryRepresentation() const { return {}; }

    // --- conversions ---
    static std::optional<platform::Date> dateFromObject(const platform::Value* object,
                                                        std::optional<platform::Date> defaultDate);
    // The number taken as a single-precision float, as the ad data always was.
    static std::optional<platform::Date> dateFromTimeIntervalNumber(const platform::Value* number,
                                                                    std::optional<platform::Date> defaultDate);
    static std::optional<platform::Date> dateFromTimeIntervalString(const std::string* text,
                                                                    std::optional<platform::Date> defaultDate);
    // "yyyy-MM-dd HH:mm:ss" in the device's time zone; nothing when it does not parse.
    static std::optional<platform::Date> dateFromISO8601String(std::string_view text);
    // "Vertical" 0, "Horizonal" 1 (exactly so), anything else 2.
    static std::int32_t closebuttonOrientationStringtoInt(std::string_view text);
    static std::vector<std::string> lowercaseArray(const platform::Value* array);
    // False, with a log line, for a pattern that does not compile.
    static bool stringMatchesWithPattern(std::string_view string, std::string_view pattern);

    // --- files ---
    // The ad cache folder joined with adID; nothing when adID is not a single
    // safe name (see LuminaCachePath.h).
    std::optional<std::string> path() const;
    std::optional<std::string> mainFilePath() const;
    std::optional<std::string> expandedMainFilePath() const;
    bool availableInCacheFolder() const;

    // --- eligibility: true when the rule blocks the ad, or when it matches ---
    bool blockedByStartEndDates() const;
    bool blockedByTimeSlices() const;
    bool blockedByNetworkRequirements() const;
    // The same, judged by a network status read before (off the main thread).
    bool blockedByNetworkRequirements(int networkStatus) const { return networkStatus < minimumNetwork; }
    bool blockedByRunImpressions() const;
    bool blockedbyAdCap() const;
    bool blockedbyAppCap() const;
    // The same rules judged by counters read once for many ads (a pick).
    struct Counters {
        std::map<std::string, std::int64_t> runImpressions;
        std::vector<MMAdImpressionCap> capImpressions;
        // The application cap to judge by; unset: the ad server's.
        std::optional<MMAppImpressionCap> appCap;
    };
    bool blockedByRunImpressions(const Counters& counters) const;
    bool blockedbyAdCap(const Counters& counters) const;
    bool blockedbyAppCap(const Counters& counters) const;
    bool blockedByBlockKeywords(const std::vector<std::string>& slotBlockKeywords,
                                const std::vector<std::string>& slotKeywords) const;
    bool hasSlotTargetKeywords() const;
    bool matchesSlotTargetKeywords(const std::vector<std::string>& slotKeywords) const;
    bool matchesSlotTargetKey(std::string_view slotName) const;
    bool matchesSlotName(std::string_view slotName) const;

    static std::int64_t secondsSinceStartOfDay(platform::Date date);
    static double convertHourTimetoTimeInterval(std::int64_t hours);
    static double convertDayTimetoTimeInterval(std::int64_t days);

    // --- recording (the ad view and its controllers) ---
    [[nodiscard]] bool recordImpression();
    [[nodiscard]] bool recordImpressionForCap();
    [[nodiscard]] bool recordSelection();

    // --- fields, in declaration order ---
    std::optional<std::string> adID;
    std::int32_t adVersion = 0;
    std::optional<std::string> mainFile;
    std::optional<std::string> expandedMainFile;
    std::optional<std::string> expandedTitle;
    std::optional<platform::Date> fetchDate = kDistantPast;
    std::optional<platform::Date> lastModDate = kDistantPast;
    std::optional<platform::Date> lastDisplayDate = kDistantPast;
    std::uint32_t adType = 0;
    std::int32_t adSlotType = 0;
    std::int32_t adSlotOrientation = 0;  // not read from dictionaries nor stored
    std::int32_t clipType = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::int32_t expandedWidth = 0;
    std::int32_t expandedHeight = 0;
    std::optional<std::string> clickThroughURLString;
    std::int32_t impressions = 0;
    std::int32_t maxImpressions = kNoLimit;
    std::int32_t maxRunImpressions = kNoLimit;
    std::optional<platform::Date> startDate = kDistantPast;
    std::optional<platform::Date> endDate = kDistantFuture;
    std::optional<platform::Array> displayTimeSlices;
    std::int32_t minimumNetwork = 0;  // least network status: 0 none, 1 carrier data, 2 Wi-Fi
    std::optional<std::vector<std::string>> blockList;
    std::optional<std::string> slotTargetKey;
    std::optional<std::vector<std::string>> slotTargetNames;
    std::optional<std::vector<std::string>> slotTargetKeywords;
    std::optional<std::string> avcClassName;
    bool isTest = false;
    bool displaysCloseButton = false;
    std::optional<std::string> closeButtonLibID;
    std::int32_t closeButtonOrientation = 0;  // 0 vertical, 1 horizontal, 2 other
    float adWeight = 1.0f;
    std::optional<std::vector<std::string>> trackingPixels;
    // The longest tracking pixel an ad may carry: a longer one (its marks
    // are filled at each first showing, and the address is the server's)
    // is refused where the ad is read, with a log line, and the rest of the
    // ad kept.
    static constexpr std::size_t kMaximumTrackingPixelLength = 8 * 1024;
    bool notForAdRotation = false;
    bool transparentBackground = false;
    std::optional<std::string> userAgent;
    std::int32_t expandableType = 0;
    std::int32_t offsetExpandableCorner = 0;
    std::int32_t offsetExpandableX = 0;
    std::int32_t offsetExpandableY = 0;
    std::int32_t expandableRelocation = 0;
    std::int32_t capImpressionMax = 0;
    std::int32_t capImpressionTime = 0;
    std::int32_t capImpressionTimeType = 0;  // 1 hours, 2 days, else no cap
    std::uint32_t randomValue = 0;
    std::optional<platform::Dictionary> htmlResources;
    std::optional<platform::Dictionary> otherResources;
    std::shared_ptr<platform::ui::Image> image;
    // The picture's bytes, as read from the store or a dictionary; `image`
    // is made from them off the main loop: by decodePicture (the store does
    // it for an ad it hands out to be shown, on its own thread) or by the
    // image controller on a worker.
    std::optional<platform::Data> imageData;
    void decodePicture();
    // The record of the close button the ad names, read with the ad on the
    // store thread when the ad is handed out to be shown (a pick, the main
    // thread's copy of the qualified ads, a lookup by id), so that its page
    // places the button at once without asking the store on the main loop.
    // Null when it was not read (an ad made elsewhere, or one without a
    // close button of its own); a record holding only the name when the
    // cache does not know the button.
    std::shared_ptr<const LuminaCachedCloseButton> closeButtonRecord;
    // On the store thread: reads closeButtonRecord.
    void readCloseButton();
    // On the store thread, for an ad handed out to be shown: the picture
    // decoded and the close button's record read.
    void prepareForShowing() {
        decodePicture();
        readCloseButton();
    }
    std::optional<std::string> imageName;
    const void* currentWebView = nullptr;  // not owned; identity only

private:
    void readImage(const platform::Dictionary& dictionary);
};

}  // namespace lumina
