#pragma once
// Names the Kestrel client shares between its classes: its error domain, the
// vendor hosts it knows, and the log prefix developers look for.

namespace ads::kestrel {

// The ad SDK's error domain (KADRequestError and the click tracker's refusals).
inline constexpr const char* kKADErrorDomain = "com.kestrel.ads.sdk";

// Every line a developer must see starts with this.
inline constexpr const char* kKADLogPrefix = "<Kestrel> ";

// The vendor's main web host, watched for the network type of the requests.
inline constexpr const char* kKADMainWebHost = "www.kestrel.example";

// A click-tracking ping whose host ends with this carries the impression
// ticket in its path.
inline constexpr const char* kKADClickTrackingDomain = "click.kestrel.example";

// The Info.plist key (or environment variable) naming the ad server.
inline constexpr const char* kKADAdServerURLKey = "TavioKestrelAdServerURL";

// Where the core script lives on the ad server.
inline constexpr const char* kKADCoreScriptPath = "/kads/sdk-core-v40.js";

// The autoresizing mask of a view that fills its superview: flexible width
// and height.
inline constexpr unsigned kFlexibleWidthAndHeight = 2 | 16;
// ... and of one that stays centred: flexible left and right margins.
inline constexpr unsigned kFlexibleLeftAndRightMargins = 1 | 4;

}  // namespace ads::kestrel
