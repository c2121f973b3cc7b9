#pragma once
// Picks a date, a time, both, or a countdown duration.

#include <optional>

#include "platform/foundation/Date.h"
#include "platform/ui/Control.h"

namespace platform::ui {

enum class DatePickerMode { Time = 0, Date, DateAndTime, CountDownTimer };

class DatePicker : public Control {
public:
    DatePicker();
    explicit DatePicker(const Rect& frame);

    std::string className() const override { return "UIDatePicker"; }

    DatePickerMode datePickerMode() const { return mode_; }
    void setDatePickerMode(DatePickerMode mode);
    platform::Date date() const { return date_; }
    // Kept between the minimum and maximum dates; sends no event.
    void setDate(platform::Date date, bool animated = false);
    const std::optional<platform::Date>& minimumDate() const { return min_; }
    void setMinimumDate(std::optional<platform::Date> d);
    const std::optional<platform::Date>& maximumDate() const { return max_; }
    void setMaximumDate(std::optional<platform::Date> d);
    int minuteInterval() const { return minuteInterval_; }
    void setMinuteInterval(int minutes);  // 1 to 30, a divisor of 60
    double countDownDuration() const { return countDown_; }
    void setCountDownDuration(double seconds);

    // The user (or a test) turns the wheels to `date`: it is kept in range
    // and value-changed is sent.
    void userSetDate(platform::Date date);

    Size sizeThatFits(Size size) const override { return Size{320, 216}; }
    void drawRect(GraphicsContext& context, const Rect& rect) override;

private:
    platform::Date clamped(platform::Date d) const;
    DatePickerMode mode_ = DatePickerMode::DateAndTime;
    platform::Date date_;
    std::optional<platform::Date> min_, max_;
    int minuteInterval_ = 1;
    double countDown_ = 0;
};

}  // namespace platform::ui
