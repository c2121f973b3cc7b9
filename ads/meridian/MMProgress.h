#pragma once
// The Meridian progress bar, in a plain first form: a view that holds a
// value between 0 and 1. Its drawing comes with the overlay views.

#include "platform/ui/View.h"

namespace ads::meridian {

class MMProgress : public platform::ui::View {
public:
    explicit MMProgress(const platform::ui::Rect& frame) : View(frame) {}
    std::string className() const override { return "MMProgress"; }
    double progress() const { return progress_; }
    void setProgress(double progress) { progress_ = progress < 0 ? 0 : (progress > 1 ? 1 : progress); }

private:
    double progress_ = 0;
};

}  // namespace ads::meridian
