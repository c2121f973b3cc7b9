#pragma once
// The Meridian ad client's fixed texts: how it names itself to the server,
// where the server lives, and the names of its ad types.

#include <string>

namespace ads::meridian {

// The whole build string; the public version is the part before "-".
inline constexpr const char* kMMSDKBuild = "4.2.5-11.5.16.i";
inline constexpr const char* kMMUserAgent = "MMSDK/4.2.5";
// The ad server (requests, handshake, pixels and conversions share it).
inline constexpr const char* kMMAdServerURLKey = "TavioMeridianAdServerURL";
inline constexpr const char* kMMAdServerFallback = "http://ads.meridian.tavio.invalid";
// The user-defaults key of the placement identifier.
inline constexpr const char* kMMApidKey = "MMApid";
// The folder under Library that holds every file of the client.
inline constexpr const char* kMMFolder = "mmsdk";

// The ad server's base address, without a trailing "/".
std::string MMAdServerURL();
// "<Library>/mmsdk". Only its name: the folder is made by the workers that
// write there (MMMakeFolder), never on the main loop.
std::string MMFolderPath();
// Makes `folder` and those above it when missing (a failure is ignored: the
// write that follows says it). Off the main loop: on the worker that then
// writes in it.
void MMMakeFolder(const std::string& folder);

// Ad types 1 to 5 by name; any other number answers "MMBannerAdTop".
std::string MMAdTypeName(int type);

}  // namespace ads::meridian
