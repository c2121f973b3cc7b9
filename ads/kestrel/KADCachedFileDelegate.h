#pragma once
// What a KADCachedFile reports, on the main thread. Every call is made with
// the file still alive; the delegate may drop or invalidate it from inside.

#include <optional>

#include "platform/foundation/Error.h"
#include "platform/net/URL.h"

namespace ads::kestrel {

class KADCachedFile;

class KADCachedFileDelegate {
public:
    virtual ~KADCachedFileDelegate() = default;
    // The file is current: freshly written, or confirmed by a 304.
    virtual void cachedFileDownloadDidEnd(KADCachedFile& file) = 0;
    // No error for an HTTP status other than 200 and 304 (see httpStatusCode()).
    virtual void cachedFileDownloadDidFail(KADCachedFile& file, const std::optional<platform::Error>& error) = 0;
    // Nothing follows the redirect; an error stops the download with it.
    virtual std::optional<platform::Error> cachedFileShouldRedirectToURL(KADCachedFile& file,
                                                                         const platform::net::URL& url) = 0;
};

}  // namespace ads::kestrel
