#pragma once
// A colour gradient: colours at locations from 0 to 1.

#include <vector>

#include "platform/ui/Color.h"

namespace platform::ui {

struct Gradient {
    std::vector<Color> colors;
    // One location per colour, 0 to 1; empty spreads the colours evenly.
    std::vector<double> locations;

    static Gradient withColors(std::vector<Color> colors, std::vector<double> locations = {}) {
        return Gradient{std::move(colors), std::move(locations)};
    }
    // Location of colour `i`, even spacing when none were given.
    double locationAt(std::size_t i) const {
        if (i < locations.size()) return locations[i];
        return colors.size() < 2 ? 0.0 : double(i) / double(colors.size() - 1);
    }
};

// Whether a gradient paints beyond its start and end (bit mask).
enum GradientDrawingOptions : unsigned {
    kGradientDrawsBeforeStartLocation = 1u << 0,
    kGradientDrawsAfterEndLocation = 1u << 1,
};

}  // namespace platform::ui
