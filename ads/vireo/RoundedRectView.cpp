/*
 * Draws rounded panels and glossy button faces. The panel fills and strokes one path with its own
 * four radii. A button face is a bitmap clipped to a rounded path and painted with a vertical
 * gradient, whose stops are computed from thirteen numbers derived from the face's colour. The
 * radii of faces live in one shared record with a flag: setRadius fills it, the next path built
 * uses the flag up, and a face made without it starts from 10. So setRadius has to come directly
 * before the face it is meant for.
 */
#include "ads/vireo/RoundedRectView.h"

#include <algorithm>
#include <cmath>

#include "platform/ui/Gradient.h"
#include "platform/ui/Image.h"

namespace vireo {

namespace ui = platform::ui;

// Not opaque and with a clear background, so that the area outside the rounded corners shows what
// lies behind the panel.
RoundedRectView::RoundedRectView(const ui::Rect& frame) : ui::View(frame) {
    setOpaque(false);
    setBackgroundColor(ui::Color::clearColor());
}

void RoundedRectView::setRadius(float lt, float rt, float rb, float lb) {
    lTcornerRadius = lt;
    rTcornerRadius = rt;
    rBcornerRadius = rb;
    lBcornerRadius = lb;
}

void RoundedRectView::drawRect(ui::GraphicsContext& context, const ui::Rect&) {
    const ui::Rect r = bounds();
    const float halfW = static_cast<float>(r.size.width / 2), halfH = static_cast<float>(r.size.height / 2);
    // The clamped radii replace the fields: a panel once drawn small keeps them.
    for (float* radius : {&lTcornerRadius, &lBcornerRadius, &rTcornerRadius, &rBcornerRadius})
        *radius = std::min(std::min(*radius, halfW), halfH);
    context.setLineWidth(strokeWidth);
    context.setStrokeColor(strokeColor);
    context.setFillColor(rectColor);
    const double minX = r.minX(), minY = r.minY(), maxX = r.maxX(), maxY = r.maxY();
    const double midX = (minX + maxX) / 2, midY = (minY + maxY) / 2;
    // Starting in the middle of the left edge lets each corner be one arc between two straight
    // sides. The cap at half the shorter side keeps neighbouring arcs from overlapping: a panel of
    // 100 by 30 allows at most 15.
    context.beginPath();
    context.moveToPoint(minX, midY);
    context.addArcToPoint(minX, minY, midX, minY, lTcornerRadius);
    context.addArcToPoint(maxX, minY, maxX, midY, rTcornerRadius);
    context.addArcToPoint(maxX, maxY, midX, maxY, rBcornerRadius);
    context.addArcToPoint(minX, maxY, minX, midY, lBcornerRadius);
    context.closePath();
    context.drawPath(ui::PathDrawingMode::FillStroke);
}

// Red wins ties for the largest component, and the last hue branch covers them: yellow (1, 1, 0)
// gives 60 * 1 + 360 = 420, brought back to 60, so h is 1/6. A grey has d = 0 and gets hue 0;
// black also gets saturation 0, which avoids both divisions by zero.
void rgb_to_hsv(float r, float g, float b, float* h, float* s, float* v) {
    const double red = r, green = g, blue = b;
    double largest = red;
    if (red < green) largest = green;
    if (blue > largest) largest = blue;
    double smallest = red > green ? green : red;
    if (smallest > blue) smallest = blue;
    const double d = largest - smallest;
    double hue = 0;
    if (d != 0) {
        if (largest == green && largest != red) {
            hue = 60 * (blue - red) / d + 120;
        } else if (largest == blue && largest != red) {
            hue = 60 * (red - green) / d + 240;
        } else {
            hue = 60 * (green - blue) / d + 360;
            if (hue >= 360) hue -= 360;
        }
    }
    *h = static_cast<float>(hue / 360);
    *s = static_cast<float>(largest == 0 ? 0 : d / largest);
    *v = static_cast<float>(largest);
}

void calc_glossy_color(const float* p, const float* in, float* out) {
    const float t = in[0];
    if (t < 0.5f) {
        // In this half k falls from 1 to 0, so the share of white goes from p[11] at the edge to
        // p[12] at the middle.
        const float u = 2 * t;
        const float k = (std::exp(-p[8] * u) - p[9]) * p[10];
        const double white = p[11] + (double(p[12]) - p[11]) * (1 - k);
        for (int n = 0; n < 4; ++n) out[n] = static_cast<float>(white + p[n] * (1 - white));
    } else {
        // Here k rises from 0 to 1, from the plain colour to the caustic one. At t = 0.5 no white
        // is mixed in any more, and that sudden step is the visible edge of the gloss.
        const float u = 2 * t - 1;
        const float k = (std::exp(-p[8] * (1 - u)) - p[9]) * p[10];
        for (int n = 0; n < 4; ++n) out[n] = static_cast<float>(double(p[n]) * (1 - k) + double(p[4 + n]) * k);
    }
}

namespace {

struct GlossyRadii {
    float lt = 10, rt = 10, rb = 10, lb = 10;
    bool set = false;
};

GlossyRadii& Radii() {
    static GlossyRadii radii;
    return radii;
}

ui::Color FromHSB(double h, double s, double v, double a) {
    // Wraps hues outside one turn, which glossyParameters produces: -0.03 becomes 0.97. A tiny
    // negative hue can round to exactly 1, and the % 6 below then sends sector 6 back to 0.
    h = h - std::floor(h);
    const double sector = h * 6;
    const int i = static_cast<int>(sector) % 6;
    const double f = sector - std::floor(sector);
    const double p = v * (1 - s), q = v * (1 - s * f), t = v * (1 - s * (1 - f));
    switch (i) {
        case 0: return ui::Color::colorWithRed(v, t, p, a);
        case 1: return ui::Color::colorWithRed(q, v, p, a);
        case 2: return ui::Color::colorWithRed(p, v, t, a);
        case 3: return ui::Color::colorWithRed(p, q, v, a);
        case 4: return ui::Color::colorWithRed(t, p, v, a);
        default: return ui::Color::colorWithRed(v, p, q, a);
    }
}

}  // namespace

void UIRoundedGlossyButton::setRadius(float lt, float rt, float rb, float lb) {
    Radii() = {lt, rt, rb, lb, true};
}

void UIRoundedGlossyButton::radii(float* lt, float* rt, float* rb, float* lb, bool* set) {
    const auto& r = Radii();
    *lt = r.lt, *rt = r.rt, *rb = r.rb, *lb = r.lb, *set = r.set;
}

void UIRoundedGlossyButton::glossyParameters(const ui::Color& color, float* params) {
    const float c[4] = {float(color.red), float(color.green), float(color.blue), float(color.alpha)};
    float h, s, v, hy, sy, vy;
    rgb_to_hsv(c[0], c[1], c[2], &h, &s, &v);
    const auto yellow = ui::Color::yellowColor();
    rgb_to_hsv(float(yellow.red), float(yellow.green), float(yellow.blue), &hy, &sy, &vy);
    // A grey has no hue of its own, so it borrows yellow's and a little saturation; otherwise its
    // caustic colour would be grey too.
    if (s < 0.001f) {
        s = 0.2f;
        h = hy;
    }
    // Reds just below a full turn move below zero, so that their distance to yellow at 1/6 is the
    // short way round: 0.97 becomes -0.03. Hues above 0.7 up to 0.95 lean towards magenta instead.
    if (h > 0.95f) {
        h -= 1;
    } else if (h > 0.7f) {
        const auto magenta = ui::Color::magentaColor();
        float sm;
        rgb_to_hsv(float(magenta.red), float(magenta.green), float(magenta.blue), &hy, &sm, &vy);
    }
    // The share of the target hue is largest, 0.6, when h equals hy and shrinks with distance:
    // blue (2/3) against yellow (1/6) gives 0.3 * (1 + cos(0.7 pi)), about 0.12.
    const double q = 0.3 * (1 + std::cos((double(h) - hy) * double(1.4f) * M_PI));
    const auto caustic = FromHSB(h * (1 - q) + hy * q, s, v * (1 - q) + vy * q, c[3]);
    for (int n = 0; n < 4; ++n) params[n] = c[n];
    params[4] = float(caustic.red), params[5] = float(caustic.green), params[6] = float(caustic.blue);
    params[7] = float(caustic.alpha);
    params[8] = 1.2f;
    // Offset and scale stretch the exponential to run exactly from 1 to 0; they must match the
    // coefficient in params[8], so change all three together.
    params[9] = std::exp(-1.2f);
    params[10] = 1 / (1 - params[9]);
    const float luminance = float(0.299 * c[0] + 0.587 * c[1] + 0.114 * c[2]);
    // Brighter colours get a stronger gloss: white has luminance 1 and gets 0.6 and 0.2, black
    // gets none.
    params[11] = 0.6f * std::pow(luminance, 0.2f);
    params[12] = 0.2f * std::pow(luminance, 0.2f);
}

void UIRoundedGlossyButton::drawGlossyRect(const ui::Rect& rect, const ui::Color& color, ui::GraphicsContext& context) {
    float params[13];
    glossyParameters(color, params);
    // The shading function sampled finely enough for a button face.
    constexpr int kStops = 48;
    std::vector<ui::Color> colors;
    std::vector<double> locations;
    for (int i = 0; i <= kStops; ++i) {
        const float t = float(i) / kStops;
        float out[4];
        calc_glossy_color(params, &t, out);
        colors.push_back(ui::Color::colorWithRed(out[0], out[1], out[2], out[3]));
        locations.push_back(t);
    }
    const double midX = (rect.minX() + rect.maxX()) / 2;
    // The gradient starts at maxY because shinyImage flips the context, which makes the largest y
    // the top of the face.
    context.drawLinearGradient(ui::Gradient::withColors(std::move(colors), std::move(locations)),
                               {midX, rect.maxY()}, {midX, rect.minY()});
}

void UIRoundedGlossyButton::setPathToRoundedRect(const ui::Rect& rect, unsigned inset, ui::GraphicsContext& context) {
    auto& r = Radii();
    const double x = rect.origin.x, y = rect.origin.y, w = rect.size.width, h = rect.size.height;
    const double m = std::min(w, h);
    // Only default radii shrink by the inset; those given through setRadius are used as they are.
    // The change is made in the shared record itself.
    if (!r.set) {
        for (float* radius : {&r.lt, &r.rt, &r.rb, &r.lb})
            *radius = *radius > float(inset) ? *radius - float(inset) : 0;
    }
    // Cleared before the empty check, so that even an empty rectangle uses up the given radii.
    r.set = false;
    if (m <= 0) return;
    for (float* radius : {&r.lt, &r.rt, &r.rb, &r.lb}) *radius = std::min(*radius, float(m / 2));
    context.beginPath();
    // The corners assume the flipped context: y + h is the top edge, so rt and lt belong there.
    context.moveToPoint((x + w + x) / 2, y + h);
    context.addArcToPoint(x + w, y + h, x + w, y, r.rt);
    context.addArcToPoint(x + w, y, x, y, r.rb);
    context.addArcToPoint(x, y, x, y + h, r.lb);
    context.addArcToPoint(x, y + h, x + w, y + h, r.lt);
    context.closePath();
}

std::shared_ptr<ui::Image> UIRoundedGlossyButton::shinyImage(unsigned width, unsigned height, const ui::Color& color) {
    auto& r = Radii();
    // The previous path may have shrunk or capped the shared radii, so without this reset each
    // default face would inherit the last one's corners.
    if (!r.set) r.lt = r.rt = r.rb = r.lb = 10;
    // The face is 2 smaller than asked in each direction, 98 by 38 for 100 by 40. A side of 2 or
    // less gives no image, and the flag is dropped so that the radii do not pass to a later face.
    const double w = width > 2 ? width - 2.0 : 0, h = height > 2 ? height - 2.0 : 0;
    if (w <= 0 || h <= 0) {
        r.set = false;
        return nullptr;
    }
    ui::GraphicsContext::beginImageContext({w, h});
    auto& context = *ui::GraphicsContext::current();
    context.translateCTM(0, h);
    context.scaleCTM(1, -1);
    context.setFillColor(ui::Color::colorWithRed(0.65, 0.85, 0.85, 1.0));
    context.setStrokeColor(ui::Color::colorWithRed(159 / 255.0, 159 / 255.0, 159 / 255.0, 1.0));
    setPathToRoundedRect({0, 0, w, h}, 1, context);
    // The clip must precede the gradient, which would otherwise paint the corners as well.
    context.clip();
    drawGlossyRect({0, 0, w, h}, color, context);
    auto image = ui::GraphicsContext::imageFromCurrentImageContext();
    ui::GraphicsContext::endImageContext();
    return image;
}

std::shared_ptr<ui::Button> UIRoundedGlossyButton::buttonWithWidth(unsigned width, unsigned height) {
    auto button = ui::Button::buttonWithType(ui::ButtonType::RoundedRect);
    button->setFrame({0, 0, double(width), double(height)});
    return button;
}

std::shared_ptr<ui::Button> UIRoundedGlossyButton::shinyButtonWithWidth(unsigned width, unsigned height,
                                                                      const ui::Color& color) {
    auto image = shinyImage(width, height, color);
    auto button = buttonWithWidth(width, height);
    // A button too small for a face is still returned, just without a background.
    if (image) button->setBackgroundImage(image, 0);
    return button;
}

}  // namespace vireo
