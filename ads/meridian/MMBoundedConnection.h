#pragma once
// Every Meridian fetch starts here, with the bounds of its kind, so none
// is left to the platform's general defaults or forgets them. The platform
// ends a connection made here
//  - with kURLErrorTimedOut once `deadline` seconds (platform clock) have
//    passed since it began, whatever trickles in meanwhile, and
//  - with kURLErrorDataLengthExceedsMaximum as soon as its body, declared
//    or received, goes over `maximumBodyLength`,
// told to the delegate as an ordinary didFailWithError. Only http(s) is
// fetched: an address a server names may be a local file or pipe, which is
// never read; the delegate hears kURLErrorUnsupportedURL on a later turn.
// Main thread only, as the connections are.

#include <cstddef>
#include <memory>

#include "platform/net/URLConnection.h"
#include "platform/net/URLRequest.h"

namespace ads::meridian {

struct MMLoadBounds {
    double deadline;
    std::size_t maximumBodyLength;
};

// The ad server's answer (an HTML or JSON ad) and the handshake.
inline constexpr MMLoadBounds kMMAnswerBounds{30, 2u * 1024 * 1024};
// An image ad's picture.
inline constexpr MMLoadBounds kMMImageBounds{30, 8u * 1024 * 1024};
// Pixels and reports, whose bodies nobody reads.
inline constexpr MMLoadBounds kMMPixelBounds{30, 64u * 1024};
// A video, held whole in memory until it is written.
inline constexpr MMLoadBounds kMMVideoBounds{300, 64u * 1024 * 1024};

// Starts `request` with `delegate` under `bounds`; cancel the answer as any
// connection.
std::shared_ptr<platform::net::URLConnection> MMConnectBounded(
    const platform::net::URLRequest& request, std::shared_ptr<platform::net::URLConnectionDelegate> delegate,
    const MMLoadBounds& bounds);

}  // namespace ads::meridian
