/*
 * Implements an on/off control of fixed size that flips when a touch ends inside it, then sends
 * value-changed. Calling setOn only stores the state and redraws, while toggle flips it and sends
 * the event if the control is enabled.
 */
#include "platform/ui/Switch.h"

#include "platform/ui/GraphicsContext.h"

namespace platform::ui {

Switch::Switch() : Switch(Rect(0, 0, 94, 27)) {}

// Only the origin of the given frame is used; setFrame does the same, so the size stays 94 x 27.
Switch::Switch(const Rect& frame) : Control(Rect(frame.origin, Size{94, 27})) { setOpaque(false); }

void Switch::setFrame(const Rect& frame) { Control::setFrame(Rect(frame.origin, Size{94, 27})); }

void Switch::setOn(bool on, bool) {
    on_ = on;
    setNeedsDisplay();
}

void Switch::toggle() {
    if (!isEnabled()) return;
    setOn(!on_);
    sendActionsForControlEvents(kControlEventValueChanged);
}

void Switch::trackingEnded(Point, bool inside) {
    if (inside) {
        // The state changes before the event, so handlers read the new one.
        setOn(!on_);
        sendActionsForControlEvents(kControlEventValueChanged);
    }
}

void Switch::drawRect(GraphicsContext& ctx, const Rect&) {
    Rect b = bounds().insetBy(0.5, 0.5);
    ctx.beginPath();
    ctx.addRoundedRect(b, 6);
    ctx.setFillColor(on_ ? Color::colorWithRed(0.16, 0.45, 0.9) : Color::colorWithWhite(0.93));
    ctx.setStrokeColor(Color::colorWithWhite(0.5));
    ctx.setLineWidth(1);
    ctx.drawPath(PathDrawingMode::FillStroke);
    Font font = Font::boldSystemFontOfSize(16);
    // The label takes the half that the knob leaves free: left when on, right when off.
    Rect half(on_ ? b.minX() : b.midX(), b.minY(), b.width() / 2, b.height());
    ctx.setFillColor(on_ ? Color::whiteColor() : Color::colorWithWhite(0.4));
    ctx.drawText(on_ ? "ON" : "OFF", half.insetBy(0, (b.height() - font.lineHeight()) / 2), font, LineBreakMode::Clip,
                 TextAlignment::Center);
    // Two points short of half: when on, it runs from 49 to 93.5.
    Rect knob(on_ ? b.midX() + 2 : b.minX(), b.minY(), b.width() / 2 - 2, b.height());
    ctx.beginPath();
    ctx.addRoundedRect(knob, 6);
    ctx.setFillColor(isHighlighted() ? Color::colorWithWhite(0.85) : Color::colorWithWhite(0.98));
    // The outline reuses the stroke colour and width set for the background.
    ctx.drawPath(PathDrawingMode::FillStroke);
}

}  // namespace platform::ui
