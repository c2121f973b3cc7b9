#pragma once
// Number formatting for the request parameters. It belongs with the opener
// of ad actions, which arrives later; only the text form the request needs
// is here now.

#include <string>

namespace ads::kestrel {

class KADNumberUtilities {
public:
    KADNumberUtilities() = delete;
    // "%f", then trailing "0"s and a trailing "." dropped: 320.0 -> "320",
    // 1.5 -> "1.5", 0.0 -> "0".
    static std::string stringWithFloat(double value);
};

}  // namespace ads::kestrel
