#pragma once
// A transient rounded bezel with a progress bar and a message, centred on
// the view it is shown in. At most one is shown in the process: showing
// another removes the first at once.

#include <memory>
#include <string>

#include "ads/meridian/MMProgress.h"
#include "platform/ui/Label.h"
#include "platform/ui/View.h"

namespace ads::meridian {

class MMActionView : public platform::ui::View {
public:
    // Makes a bezel with `text` and shows it on `view` (it fades and shrinks in).
    static std::shared_ptr<MMActionView> errorViewForView(platform::ui::View& view, const std::string& text);
    // The bezel shown now, if any.
    static std::shared_ptr<MMActionView> shown();
    // Removes the shown bezel at once.
    static void removeShown();

    std::string className() const override { return "MMActionView"; }
    platform::ui::Label& textLabel();
    MMProgress& progress() { return *progress_; }
    // Fades out over half a second, then goes.
    void removeView();
    void layoutSubviews() override;

    MMActionView();

private:
    std::shared_ptr<MMProgress> progress_;
    std::shared_ptr<platform::ui::Label> textLabel_;
};

}  // namespace ads::meridian
