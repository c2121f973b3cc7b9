#pragma once
// The transitions the application plays on a view when it shows or hides it
// (the splash's version label, the splash giving way to the main view):
// fade, move in from the bottom ("topDown") or from the top ("bottomUp"),
// and reveal, each on the ease-in-ease-out curve, under a key named after
// the method.
//
// A view has at most one transition: starting one drops whatever the view
// was playing, without an end. A transition ends after its duration on the
// platform clock (main run loop), so manual time drives it in tests; while
// it runs the window shell keeps drawing. The property changes themselves
// (alpha, hidden) are the caller's and take effect at once.
//
// Main thread only.

#include <optional>
#include <string>

namespace platform::ui {
class View;
}

namespace player {

class Animation {
public:
    enum class Type { Fade, MoveIn, Reveal };
    enum class Subtype { None, FromBottom, FromTop };
    struct Transition {
        std::string key;
        Type type = Type::Fade;
        Subtype subtype = Subtype::None;
        double duration = 0;  // seconds
        bool operator==(const Transition&) const = default;
    };

    static constexpr double kDefaultDuration = 0.25;
    static constexpr double kBottomUpDuration = 0.5;

    Animation() = delete;

    static void fade(platform::ui::View& view, double seconds);
    static void fade(platform::ui::View& view);
    static void topDown(platform::ui::View& view);
    static void bottomUp(platform::ui::View& view);
    static void reveal(platform::ui::View& view);

    // The transition the view is playing now, if any.
    static std::optional<Transition> transitionOn(const platform::ui::View& view);
    // Drops the view's transition (a view's "remove all animations").
    static void removeAllAnimations(platform::ui::View& view);

private:
    static void add(platform::ui::View& view, Transition transition);
};

}  // namespace player
