/*
 * Declares a control that owns its segments by value and refers to them by position. Positions
 * passed in are checked against the list, so an index past the end is ignored, clamped or answered
 * with an empty result, depending on the method.
 */
#pragma once
// A row of segments (titles or images); touching one selects it.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/Control.h"

namespace platform::ui {

// A forward declaration is enough here because images are only held through shared_ptr.
class Image;

enum class SegmentedControlStyle { Plain = 0, Bordered, Bar, Bezeled };

class SegmentedControl : public Control {
public:
    static constexpr int kNoSegment = -1;

    SegmentedControl();
    explicit SegmentedControl(const std::vector<std::string>& titles);

    std::string className() const override { return "UISegmentedControl"; }

    std::size_t numberOfSegments() const { return segments_.size(); }
    void insertSegmentWithTitle(std::string title, std::size_t index, bool animated = false);
    void insertSegmentWithImage(std::shared_ptr<Image> image, std::size_t index, bool animated = false);
    void removeSegmentAtIndex(std::size_t index, bool animated = false);
    void removeAllSegments();
    void setTitle(std::string title, std::size_t index);
    // Nothing for a segment that shows an image or an index past the end; a segment with neither
    // title nor image gives an empty string.
    std::optional<std::string> titleForSegmentAtIndex(std::size_t index) const;
    void setImage(std::shared_ptr<Image> image, std::size_t index);
    std::shared_ptr<Image> imageForSegmentAtIndex(std::size_t index) const;
    // This overload would hide the inherited one for the whole control, hence the
    // using-declaration below. Disabling a segment does not deselect it.
    void setEnabled(bool enabled, std::size_t index);
    bool isEnabledForSegmentAtIndex(std::size_t index) const;
    using Control::setEnabled;

    // kNoSegment when none. Setting it sends no event.
    int selectedSegmentIndex() const { return selected_; }
    void setSelectedSegmentIndex(int index);
    // Momentary: a touch sends value-changed but leaves nothing selected.
    bool isMomentary() const { return momentary_; }
    void setMomentary(bool v) { momentary_ = v; }
    SegmentedControlStyle segmentedControlStyle() const { return style_; }
    void setSegmentedControlStyle(SegmentedControlStyle s) { style_ = s; }
    const std::optional<Color>& tintColor() const { return tint_; }
    void setTintColor(std::optional<Color> c) { tint_ = c; }

    // The user (or a test) touches segment `index`: selection and value-changed.
    bool pressSegmentAtIndex(std::size_t index);
    // In the control's own coordinates; the null rect for an index past the end.
    Rect rectForSegmentAtIndex(std::size_t index) const;

    void drawRect(GraphicsContext& context, const Rect& rect) override;

protected:
    void trackingEnded(Point point, bool inside) override;

private:
    struct Segment {
        std::string title;
        std::shared_ptr<Image> image;
        bool enabled = true;
    };
    std::vector<Segment> segments_;
    // Either kNoSegment or a valid position in segments_; code that changes the list must keep it
    // so.
    int selected_ = kNoSegment;
    bool momentary_ = false;
    SegmentedControlStyle style_ = SegmentedControlStyle::Plain;
    // Fills the selected segment; when unset, drawRect uses a blue of its own.
    std::optional<Color> tint_;
};

}  // namespace platform::ui
