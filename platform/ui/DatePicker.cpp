/*
 * Holds a date kept between optional limits, plus a separate countdown length, and draws the one
 * the mode calls for as a line of text on a wheel-like background. Changes from code go through
 * setDate, which clamps and redraws silently; changes by the user go through userSetDate, which
 * adds the value-changed event.
 */
#include "platform/ui/DatePicker.h"

#include <ctime>

#include "platform/foundation/Log.h"
#include "platform/ui/GraphicsContext.h"

namespace platform::ui {

DatePicker::DatePicker() : DatePicker(Rect(0, 0, 320, 216)) {}

DatePicker::DatePicker(const Rect& frame) : Control(frame), date_(platform::Date::now()) {}

void DatePicker::setDatePickerMode(DatePickerMode mode) {
    mode_ = mode;
    setNeedsDisplay();
}

platform::Date DatePicker::clamped(platform::Date d) const {
    // The maximum is applied last, so it wins if the limits cross: with minimum 10 and maximum 5,
    // the result is 5.
    if (min_ && d < *min_) d = *min_;
    if (max_ && d > *max_) d = *max_;
    return d;
}

void DatePicker::setDate(platform::Date date, bool) {
    date_ = clamped(date);
    setNeedsDisplay();
}

void DatePicker::setMinimumDate(std::optional<platform::Date> d) {
    min_ = d;
    // Setting the current date again pulls it inside the new limit and redraws, without an event.
    setDate(date_);
}

void DatePicker::setMaximumDate(std::optional<platform::Date> d) {
    max_ = d;
    setDate(date_);
}

void DatePicker::setMinuteInterval(int minutes) {
    // The range test comes first, so the remainder is never taken by zero. 15 is accepted; 25
    // leaves a remainder of 10 and the earlier interval stays.
    if (minutes >= 1 && minutes <= 30 && 60 % minutes == 0) minuteInterval_ = minutes;
}

void DatePicker::setCountDownDuration(double seconds) {
    // Capped at 23 hours 59 minutes, which is 86340 seconds; negative lengths become 0.
    countDown_ = seconds < 0 ? 0 : std::min(seconds, 23 * 3600.0 + 59 * 60);
    setNeedsDisplay();
}

void DatePicker::userSetDate(platform::Date date) {
    if (!isEnabled()) return;
    setDate(date);
    // Sent even if clamping left the date as it was.
    sendActionsForControlEvents(kControlEventValueChanged);
}

void DatePicker::drawRect(GraphicsContext& ctx, const Rect&) {
    Rect b = bounds();
    ctx.setFillColor(Color::colorWithWhite(0.2));
    ctx.fillRect(b);
    Rect wheel = b.insetBy(10, 10);
    ctx.drawLinearGradient(Gradient::withColors({Color::colorWithWhite(0.6), Color::whiteColor(),
                                                 Color::colorWithWhite(0.6)}),
                           Point{0, wheel.minY()}, Point{0, wheel.maxY()});
    std::string text;
    if (mode_ == DatePickerMode::CountDownTimer) {
        int total = int(countDown_);
        // Leftover seconds are dropped: 5430 reads as 1 hours 30 min.
        text = StringWithFormat("%d hours %d min", total / 3600, (total / 60) % 60);
    } else {
        std::time_t t = std::time_t(date_.timeIntervalSince1970());
        std::tm tm{};
        // The text shows UTC, not the local time zone.
        gmtime_r(&t, &tm);
        char buf[64];
        const char* format = mode_ == DatePickerMode::Time ? "%H:%M" : mode_ == DatePickerMode::Date ? "%d %B %Y" : "%a %d %b  %H:%M";
        std::strftime(buf, sizeof buf, format, &tm);
        text = buf;
    }
    Font font = Font::boldSystemFontOfSize(22);
    ctx.setFillColor(Color::blackColor());
    ctx.drawText(text, Rect(wheel.minX(), wheel.midY() - font.lineHeight() / 2, wheel.width(), font.lineHeight()),
                 font, LineBreakMode::TailTruncation, TextAlignment::Center);
    ctx.setFillColor(Color::colorWithRed(0.5, 0.55, 0.7, 0.35));
    // Drawn last, and translucent, so the selection band tints the text instead of hiding it.
    ctx.fillRect(Rect(b.minX() + 8, b.midY() - 22, b.width() - 16, 44));
}

}  // namespace platform::ui
