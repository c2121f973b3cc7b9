/*
 * Formats a rectangle's stored origin and size, so a negative width stays negative.
 */
#include "platform/ui/Geometry.h"

#include "platform/foundation/Log.h"

namespace platform::ui {

std::string Rect::description() const {
    return StringWithFormat("{{%g, %g}, {%g, %g}}", origin.x, origin.y, size.width, size.height);
}

}  // namespace platform::ui
