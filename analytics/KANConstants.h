#pragma once
// Constants shared by the tracker, the hit store and the dispatcher.

#include <cstdint>

namespace analytics {

inline constexpr unsigned kKANMaxCustomVariables = 5;
inline constexpr unsigned kKANVisitorScope = 1;
inline constexpr unsigned kKANSessionScope = 2;
inline constexpr unsigned kKANPageScope = 3;
// Page views are stored as events of this category, with the page URL as action.
inline constexpr const char* kKANPageviewEventCategory = "__##KESTRELPAGEVIEW##__";

// Error domains and codes. The prefix is our own reverse domain.
inline constexpr const char* kKANTrackerErrorDomain = "net.tavio.analytics.KANTrackerError";
inline constexpr const char* kKANPersistentEventStoreErrorDomain =
    "net.tavio.analytics.KANPersistentEventStoreError";
inline constexpr std::int64_t kKANTrackerNotStartedError = 0xbada55;
inline constexpr std::int64_t kKANInvalidInputError = 0xbade7a9;
// The tracker's record limit per start, as the signed value callers see.
inline constexpr std::int64_t kKANEventsPerSessionLimitError = static_cast<std::int32_t>(0xbad5704eu);
inline constexpr std::int64_t kKANDatabaseError = static_cast<std::int32_t>(0xdeadc0deu);

}  // namespace analytics
