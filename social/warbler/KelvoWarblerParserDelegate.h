#pragma once
// How a Warbler answer parser reports its result (the engine implements it).

#include <string>

#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"

namespace social {

class KelvoWarblerParserDelegate {
public:
    virtual ~KelvoWarblerParserDelegate() = default;
    // One dictionary per item, in document order.
    virtual void parsingSucceededForRequest(const std::string& identifier, int responseType,
                                            const platform::Array& parsedObjects) = 0;
    virtual void parsingFailedForRequest(const std::string& identifier, int responseType,
                                         const platform::Error& error) = 0;
};

}  // namespace social
