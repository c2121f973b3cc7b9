#pragma once
// How the radio core reports a usage event by its number (a station or song
// made a favourite, ...). The usage-analytics wrapper installs itself as the
// sink; without a sink the report goes nowhere.

#include <functional>

namespace radio {

class UsageEvents {
public:
    using Sink = std::function<void(int eventNumber)>;

    static void SetSink(Sink sink);
    static void Report(int eventNumber);
};

}  // namespace radio
