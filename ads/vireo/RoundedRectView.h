#pragma once
// The Vireo formats draw their own chrome: RoundedRectView is a panel with a
// radius per corner, a fill and an outline; UIRoundedGlossyButton renders a
// glossy, rounded button face of a colour into an image and answers a button
// with it as background. Main thread (the glossy radii are process-wide and
// serve the next face only).

#include <memory>

#include "platform/ui/Button.h"
#include "platform/ui/Color.h"
#include "platform/ui/GraphicsContext.h"
#include "platform/ui/View.h"

namespace vireo {

class RoundedRectView : public platform::ui::View {
public:
    explicit RoundedRectView(const platform::ui::Rect& frame);

    // Top left, top right, bottom right, bottom left.
    void setRadius(float lt, float rt, float rb, float lb);
    void drawRect(platform::ui::GraphicsContext& context, const platform::ui::Rect& rect) override;

    platform::ui::Color strokeColor = platform::ui::Color::blackColor();
    platform::ui::Color rectColor = platform::ui::Color::blackColor();
    float strokeWidth = 1.0f;
    float lTcornerRadius = 10.0f;
    float lBcornerRadius = 10.0f;
    float rTcornerRadius = 10.0f;
    float rBcornerRadius = 10.0f;
    float cornerRadius = 10.0f;  // kept, not used in drawing
};

// Hue (fraction of a turn), saturation and value of a colour in 0..1.
void rgb_to_hsv(float r, float g, float b, float* h, float* s, float* v);
// The gloss shading at `t` (0 top, 1 bottom) for the 13 parameters.
void calc_glossy_color(const float* params, const float* in, float* out);

class UIRoundedGlossyButton {
public:
    // Top left, top right, bottom right, bottom left radius of the next face.
    static void setRadius(float lt, float rt, float rb, float lb);
    static std::shared_ptr<platform::ui::Button> shinyButtonWithWidth(unsigned width, unsigned height,
                                                                      const platform::ui::Color& color);
    static std::shared_ptr<platform::ui::Button> buttonWithWidth(unsigned width, unsigned height);
    // The glossy face alone (what the button gets as background).
    static std::shared_ptr<platform::ui::Image> shinyImage(unsigned width, unsigned height,
                                                           const platform::ui::Color& color);
    static void setPathToRoundedRect(const platform::ui::Rect& rect, unsigned inset,
                                     platform::ui::GraphicsContext& context);
    static void drawGlossyRect(const platform::ui::Rect& rect, const platform::ui::Color& color,
                               platform::ui::GraphicsContext& context);
    // The 13 shading parameters for a face of `color` (colour, caustic
    // colour, exponent coefficient, offset and scale, initial and final white).
    static void glossyParameters(const platform::ui::Color& color, float* params);
    // The radii now in force (tests).
    static void radii(float* lt, float* rt, float* rb, float* lb, bool* set);
};

}  // namespace vireo
