#pragma once
// A colour: grey (white level and alpha, two components) or RGB (four components).

#include <vector>

namespace platform::ui {

struct Color {
    enum class Space { Gray, RGB };

    // Kept as RGB either way; `space` tells how the colour was made.
    double red = 0, green = 0, blue = 0, alpha = 0;
    Space space = Space::Gray;

    static Color colorWithRed(double r, double g, double b, double a = 1.0) {
        return Color{r, g, b, a, Space::RGB};
    }
    static Color colorWithWhite(double white, double a = 1.0) { return Color{white, white, white, a, Space::Gray}; }

    static Color clearColor() { return colorWithWhite(0, 0); }
    static Color blackColor() { return colorWithWhite(0); }
    static Color whiteColor() { return colorWithWhite(1); }
    static Color darkGrayColor() { return colorWithWhite(1.0 / 3); }
    static Color grayColor() { return colorWithWhite(0.5); }
    static Color lightGrayColor() { return colorWithWhite(2.0 / 3); }
    static Color redColor() { return colorWithRed(1, 0, 0); }
    static Color greenColor() { return colorWithRed(0, 1, 0); }
    static Color blueColor() { return colorWithRed(0, 0, 1); }
    static Color yellowColor() { return colorWithRed(1, 1, 0); }
    static Color orangeColor() { return colorWithRed(1, 0.5, 0); }
    static Color purpleColor() { return colorWithRed(0.5, 0, 0.5); }
    static Color brownColor() { return colorWithRed(0.6, 0.4, 0.2); }
    static Color cyanColor() { return colorWithRed(0, 1, 1); }
    static Color magentaColor() { return colorWithRed(1, 0, 1); }

    Color colorWithAlphaComponent(double a) const {
        Color c = *this;
        c.alpha = a;
        return c;
    }
    // 2 for grey colours (white, alpha), 4 for RGB colours (red, green, blue, alpha).
    int numberOfComponents() const { return space == Space::Gray ? 2 : 4; }
    std::vector<double> components() const {
        if (space == Space::Gray) return {red, alpha};
        return {red, green, blue, alpha};
    }
    bool isClear() const { return alpha <= 0; }

    bool operator==(const Color&) const = default;
};

}  // namespace platform::ui
