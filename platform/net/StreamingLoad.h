#pragma once
// The synchronous loader (URLConnection::sendSynchronousRequest, off the
// main thread only) with the
// body streamed rather than held: each piece goes to `onBody` as it arrives,
// for files written as they come. The request's bounds hold as everywhere
// (URLRequest.h: deadline, body limit 16 MiB by default); a caller that
// expects more sets setMaximumBodyLength() on the request. Redirects are
// followed as there (a redirect's own body is dropped); `cancel` (may be
// null) ends it early from another thread. `onBody` answering false ends the
// load, which then fails with kURLErrorCancelled. True when the load ended
// with an answer (any status; its head in `response`).

#include <cstddef>
#include <cstdint>
#include <functional>

#include "platform/foundation/Error.h"
#include "platform/net/URLConnection.h"
#include "platform/net/URLRequest.h"
#include "platform/net/URLResponse.h"

namespace platform::net {

bool sendSynchronousRequestStreaming(const URLRequest& request, URLResponse* response, Error* error,
                                     SynchronousCancel* cancel,
                                     const std::function<bool(const std::uint8_t*, std::size_t)>& onBody);

}  // namespace platform::net
