/*
 * Draws 2D graphics through cairo: path calls build up cairo's current path, and painting calls
 * combine it with the colours and alpha in force. Cairo itself holds the path, transform, clip,
 * line style and operator, while colours, alpha and the bookkeeping for masks and layers sit in a
 * parallel stack of GState entries. Saving and restoring move both stacks together. Image masks
 * and transparency layers redirect drawing into cairo groups, so they must be closed innermost
 * first, before the cairo state beneath them is restored. A per-thread stack tracks the current
 * context and owns the bitmap contexts begun through it.
 */
#include "platform/ui/GraphicsContext.h"

#include <algorithm>
#include <atomic>
#include <cmath>

#include "platform/ui/CairoSupport.h"
#include "platform/ui/Image.h"

namespace platform::ui {

using namespace cairo_support;

namespace {

// The part of the graphics state that cairo does not hold. One entry exists per open save level,
// plus a base entry that restoreGState() leaves in place.
struct GState {
    Color fill = Color::blackColor();
    Color stroke = Color::blackColor();
    double alpha = 1;
    // Tells restoreGState() and endTransparencyLayer() how many cairo groups to close before they
    // may leave this level.
    int masks = 0;  // image masks pushed at this level
    bool layer = false;  // a transparency layer began at this level
    // Read when the layer ends: the requested alpha times the alpha that applied outside the
    // layer. The level's own `alpha` is reset to 1 meanwhile.
    double layerAlpha = 1;
};

// One pending image mask. It owns `mask`, which popMasks() destroys after applying it; the
// matching cairo group holds whatever has been drawn since the mask was set.
struct MaskLayer {
    cairo_surface_t* mask;  // A8 coverage
    cairo_matrix_t matrix;  // user space when the mask was set
    Rect rect;
};

// A8 coverage from an image: brightness times alpha.
cairo_surface_t* coverageOf(const Image& image) {
    const auto& px = image.pixels();
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_A8, std::max(1, px.width), std::max(1, px.height));
    // Cairo requires a flush before its pixels are touched directly and a mark_dirty afterwards,
    // or it may work from stale contents.
    cairo_surface_flush(s);
    unsigned char* data = cairo_image_surface_get_data(s);
    int stride = cairo_image_surface_get_stride(s);
    for (int y = 0; y < px.height; ++y) {
        const std::uint32_t* in = px.row(y);
        // Rows are `stride` bytes apart, which can exceed the width because cairo pads rows for
        // alignment.
        unsigned char* out = data + std::size_t(y) * stride;
        for (int x = 0; x < px.width; ++x) {
            // Premultiplied channels already carry the alpha factor.
            std::uint32_t v = in[x];
            // The weights add up to 1, so opaque white gives 255 and full coverage. Opaque red
            // gives 0.299 * 255 = 76.2, stored as 76, and white at half alpha, premultiplied to
            // 128, gives 128.
            double lum = 0.299 * ((v >> 16) & 0xFF) + 0.587 * ((v >> 8) & 0xFF) + 0.114 * (v & 0xFF);
            out[x] = static_cast<unsigned char>(std::clamp(std::lround(lum), 0L, 255L));
        }
    }
    cairo_surface_mark_dirty(s);
    return s;
}

// Adds the colour stops to `pattern` and hands the same pointer back, so the caller still has to
// destroy it. The context alpha is folded into each stop because the gradients are laid down with
// a plain cairo_paint(). Three colours without locations land at 0, 0.5 and 1.
cairo_pattern_t* gradientPattern(cairo_pattern_t* pattern, const Gradient& g, double alpha) {
    for (std::size_t i = 0; i < g.colors.size(); ++i) {
        const Color& c = g.colors[i];
        cairo_pattern_add_color_stop_rgba(pattern, std::clamp(g.locationAt(i), 0.0, 1.0), c.red, c.green, c.blue,
                                          c.alpha * alpha);
    }
    return pattern;
}

// Plain pointers that own nothing: a context given to push() has to stay alive until it is popped.
thread_local std::vector<GraphicsContext*> tCurrent;
// Keeps the contexts made by beginImageContext() alive while they are on tCurrent. Its last entry
// is the innermost image context, which pop() and the image context calls compare with the top of
// tCurrent.
thread_local std::vector<std::shared_ptr<GraphicsContext>> tImageContexts;

}  // namespace

struct GraphicsContext::Impl {
    cairo_t* cr = nullptr;
    // Null for contexts made by forCairo(), which is how makeImage() tells that there are no
    // pixels of its own to copy.
    cairo_surface_t* bitmap = nullptr;  // owned, for bitmap contexts
    Size size;
    double scale = 1;
    // Starts with the base entry, so gs() has an element to return even before the first save.
    std::vector<GState> states{GState{}};
    std::vector<MaskLayer> masks;

    GState& gs() { return states.back(); }
    // Alpha is multiplied in at painting time, so a setAlpha() made after setFillColor() still
    // counts. A colour alpha of 0.5 under a context alpha of 0.5 paints at 0.25.
    void source(const Color& c) { cairo_set_source_rgba(cr, c.red, c.green, c.blue, c.alpha * gs().alpha); }

    // Applies the newest `count` masks, last set first, matching the nesting of the cairo groups.
    // Each round takes what was drawn since the mask was set as the source and paints it through
    // the coverage onto the surface below. The count may exceed what is left; the loop then stops
    // at an empty stack.
    void popMasks(int count) {
        for (int i = 0; i < count && !masks.empty(); ++i) {
            MaskLayer layer = masks.back();
            masks.pop_back();
            // Popping the group also brings back the cairo state from before clipToMask() opened
            // it, so clips, transforms and line settings made since then end here.
            cairo_pop_group_to_source(cr);
            cairo_save(cr);
            // The transform may have changed since the mask was set. Going back to the recorded
            // matrix puts `rect` where the caller meant it.
            cairo_set_matrix(cr, &layer.matrix);
            double w = cairo_image_surface_get_width(layer.mask), h = cairo_image_surface_get_height(layer.mask);
            cairo_rectangle(cr, layer.rect.minX(), layer.rect.minY(), layer.rect.width(), layer.rect.height());
            cairo_clip(cr);
            cairo_translate(cr, layer.rect.minX(), layer.rect.minY());
            // Maps mask pixels onto the rectangle: a mask 50 pixels wide over a rectangle 100 wide
            // is scaled by 2. coverageOf() makes surfaces of at least 1 x 1, so the divisors are
            // not zero.
            cairo_scale(cr, layer.rect.width() / w, layer.rect.height() / h);
            cairo_mask_surface(cr, layer.mask, 0, 0);
            cairo_restore(cr);
            cairo_surface_destroy(layer.mask);
        }
    }
};

GraphicsContext::GraphicsContext(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

// Goes through popMasks() first because that is where the mask surfaces are released. The bitmap
// is destroyed after the cairo context drawing on it; cairo_create() took a reference of its own,
// so both must be dropped.
GraphicsContext::~GraphicsContext() {
    impl_->popMasks(int(impl_->masks.size()));
    cairo_destroy(impl_->cr);
    if (impl_->bitmap) cairo_surface_destroy(impl_->bitmap);
}

std::shared_ptr<GraphicsContext> GraphicsContext::makeBitmap(Size size, double scale, bool opaque) {
    // Written as a negation so that a NaN scale also falls back to 1.
    if (!(scale > 0)) scale = 1;
    // Rounds up so that a fractional edge still gets a pixel: 10.2 points at scale 2 is 20.4,
    // which becomes 21 pixels. The size is checked as long long before it is narrowed to int.
    long long w = std::llround(std::ceil(size.width * scale)), h = std::llround(std::ceil(size.height * scale));
    if (!acceptableSize(w, h)) return nullptr;
    auto impl = std::make_unique<Impl>();
    impl->bitmap = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, int(w), int(h));
    // Cairo reports a failed allocation through the status of the surface it returns, not through
    // a null pointer, and even that error surface is handed back to cairo_surface_destroy().
    if (cairo_surface_status(impl->bitmap) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(impl->bitmap);
        return nullptr;
    }
    impl->cr = cairo_create(impl->bitmap);
    impl->size = size;
    impl->scale = scale;
    if (opaque) {
        cairo_set_source_rgb(impl->cr, 1, 1, 1);
        cairo_paint(impl->cr);
    }
    // From here on user space is in points while the bitmap is in pixels, so callers draw the same
    // way at any scale.
    cairo_scale(impl->cr, scale, scale);
    return std::make_shared<GraphicsContext>(std::move(impl));
}

std::shared_ptr<GraphicsContext> GraphicsContext::forCairo(cairo_t* cr, Size size) {
    if (!cr) return nullptr;
    auto impl = std::make_unique<Impl>();
    // This reference is balanced by the cairo_destroy() in the destructor; the caller keeps its
    // own. `bitmap` stays null and `scale` stays 1.
    impl->cr = cairo_reference(cr);
    impl->size = size;
    return std::make_shared<GraphicsContext>(std::move(impl));
}

cairo_t* GraphicsContext::cairo() const { return impl_->cr; }
Size GraphicsContext::size() const { return impl_->size; }
double GraphicsContext::scale() const { return impl_->scale; }

// Changes the context as well as reading it: saved levels are unwound, so drawing after this call
// continues with the base state. Each restoreGState() in the loop drops one level, whether it is a
// plain save or a layer, so the loop ends. Masks set at the base level have no restore to close
// them and are popped separately.
std::shared_ptr<Image> GraphicsContext::makeImage() {
    if (!impl_->bitmap) return nullptr;
    // Pending masks and layers end here so the copy shows what was drawn through them.
    while (impl_->states.size() > 1) restoreGState();
    impl_->popMasks(int(impl_->masks.size()));
    return imageFromSurface(impl_->bitmap);
}

// --- graphics state ---

void GraphicsContext::saveGState() {
    // cairo_save() and the push onto `states` go together. The new level inherits colours and
    // alpha but starts with no masks and no layer, so that restoring it closes just what was
    // opened inside it.
    cairo_save(impl_->cr);
    GState next = impl_->gs();
    next.masks = 0;
    next.layer = false;
    impl_->states.push_back(next);
}

void GraphicsContext::restoreGState() {
    if (impl_->states.size() < 2) return;  // unbalanced restore: ignored
    if (impl_->gs().layer) {
        endTransparencyLayer();  // a layer left open ends with its level
        return;
    }
    // The masks must go before cairo_restore(): each one left a cairo group open, and restoring
    // across an open group puts the cairo context into an error state that stops further drawing.
    impl_->popMasks(impl_->gs().masks);
    impl_->states.pop_back();
    cairo_restore(impl_->cr);
}

// Opens a save level of its own and redirects drawing into a group. With a current alpha of 0.5, a
// layer begun at 0.5 is laid down at 0.25. Inside it alpha restarts at 1, since otherwise the
// outer alpha would be applied to each shape and then again to the whole.
void GraphicsContext::beginTransparencyLayer(double alpha) {
    double composite = std::clamp(alpha, 0.0, 1.0) * impl_->gs().alpha;
    saveGState();
    impl_->gs().layer = true;
    impl_->gs().layerAlpha = composite;
    impl_->gs().alpha = 1;
    cairo_push_group(impl_->cr);
}

// Does nothing unless the innermost level is a layer, so a saveGState() made inside the layer has
// to be restored first. The order mirrors the opening: masks inside the layer, then its group,
// then the save level.
void GraphicsContext::endTransparencyLayer() {
    if (impl_->states.size() < 2 || !impl_->gs().layer) return;
    impl_->popMasks(impl_->gs().masks);
    double alpha = impl_->gs().layerAlpha;
    cairo_pop_group_to_source(impl_->cr);
    // Runs after the group is popped, so the result lands on the surface below with the operator
    // and clip that were in force when the layer began.
    cairo_paint_with_alpha(impl_->cr, alpha);
    impl_->states.pop_back();
    cairo_restore(impl_->cr);
}

void GraphicsContext::translateCTM(double tx, double ty) { cairo_translate(impl_->cr, tx, ty); }
void GraphicsContext::scaleCTM(double sx, double sy) {
    // A zero factor would make the matrix singular, which cairo treats as an error on the whole
    // context, so the call is ignored.
    if (sx != 0 && sy != 0) cairo_scale(impl_->cr, sx, sy);
}
void GraphicsContext::rotateCTM(double angle) { cairo_rotate(impl_->cr, angle); }

void GraphicsContext::concatCTM(const AffineTransform& t) {
    if (!t.isInvertible()) return;  // a degenerate matrix would break the context
    cairo_matrix_t m;
    cairo_matrix_init(&m, t.a, t.b, t.c, t.d, t.tx, t.ty);
    cairo_transform(impl_->cr, &m);
}

AffineTransform GraphicsContext::getCTM() const {
    cairo_matrix_t m;
    cairo_get_matrix(impl_->cr, &m);
    // Same element order as cairo_matrix_init() in concatCTM(): a, b, c, d, tx, ty correspond to
    // xx, yx, xy, yy, x0, y0.
    return {m.xx, m.yx, m.xy, m.yy, m.x0, m.y0};
}

void GraphicsContext::setFillColor(const Color& color) { impl_->gs().fill = color; }
void GraphicsContext::setStrokeColor(const Color& color) { impl_->gs().stroke = color; }
// Cairo applies the width in user space at the time of the stroke, so a later scaleCTM() also
// scales the line.
void GraphicsContext::setLineWidth(double width) { cairo_set_line_width(impl_->cr, std::max(0.0, width)); }

void GraphicsContext::setLineCap(LineCap cap) {
    cairo_set_line_cap(impl_->cr, cap == LineCap::Round    ? CAIRO_LINE_CAP_ROUND
                                  : cap == LineCap::Square ? CAIRO_LINE_CAP_SQUARE
                                                           : CAIRO_LINE_CAP_BUTT);
}

void GraphicsContext::setLineJoin(LineJoin join) {
    cairo_set_line_join(impl_->cr, join == LineJoin::Round   ? CAIRO_LINE_JOIN_ROUND
                                   : join == LineJoin::Bevel ? CAIRO_LINE_JOIN_BEVEL
                                                             : CAIRO_LINE_JOIN_MITER);
}

void GraphicsContext::setLineDash(double phase, const std::vector<double>& lengths) {
    // An empty list, or one holding a negative or NaN length, switches to a solid line; a negative
    // dash would put the cairo context into an error state. {4, 2} dashes, {4, -2} draws solid.
    bool valid = !lengths.empty();
    for (double l : lengths) valid = valid && l >= 0;
    cairo_set_dash(impl_->cr, valid ? lengths.data() : nullptr, valid ? int(lengths.size()) : 0, phase);
}

// Replaces the level's alpha and does not accumulate: setting 0.5 twice leaves 0.5. Multiplying
// alphas takes a transparency layer.
void GraphicsContext::setAlpha(double alpha) { impl_->gs().alpha = std::clamp(alpha, 0.0, 1.0); }

void GraphicsContext::setBlendMode(BlendMode mode) {
    cairo_operator_t op = CAIRO_OPERATOR_OVER;
    switch (mode) {
        case BlendMode::Normal: op = CAIRO_OPERATOR_OVER; break;
        case BlendMode::Multiply: op = CAIRO_OPERATOR_MULTIPLY; break;
        case BlendMode::Screen: op = CAIRO_OPERATOR_SCREEN; break;
        case BlendMode::Clear: op = CAIRO_OPERATOR_CLEAR; break;
        case BlendMode::Copy: op = CAIRO_OPERATOR_SOURCE; break;
    }
    cairo_set_operator(impl_->cr, op);
}

void GraphicsContext::setShouldAntialias(bool antialias) {
    cairo_set_antialias(impl_->cr, antialias ? CAIRO_ANTIALIAS_DEFAULT : CAIRO_ANTIALIAS_NONE);
}

// --- paths ---

void GraphicsContext::beginPath() { cairo_new_path(impl_->cr); }
void GraphicsContext::moveToPoint(double x, double y) { cairo_move_to(impl_->cr, x, y); }

void GraphicsContext::addLineToPoint(double x, double y) {
    if (cairo_has_current_point(impl_->cr)) cairo_line_to(impl_->cr, x, y);
    else cairo_move_to(impl_->cr, x, y);
}

void GraphicsContext::addCurveToPoint(double cp1x, double cp1y, double cp2x, double cp2y, double x, double y) {
    // A curve needs a starting point; on an empty path the first control point serves as one.
    if (!cairo_has_current_point(impl_->cr)) cairo_move_to(impl_->cr, cp1x, cp1y);
    cairo_curve_to(impl_->cr, cp1x, cp1y, cp2x, cp2y, x, y);
}

// Each cubic control point lies two thirds of the way from an end point to the quadratic's control
// point. From (0, 0) with control (3, 3) to (6, 0) they are (2, 2) and (4, 2). Without a current
// point the curve starts at its control point.
void GraphicsContext::addQuadCurveToPoint(double cpx, double cpy, double x, double y) {
    cairo_t* cr = impl_->cr;
    if (!cairo_has_current_point(cr)) cairo_move_to(cr, cpx, cpy);
    double x0, y0;
    cairo_get_current_point(cr, &x0, &y0);
    // The quadratic curve as the equivalent cubic.
    cairo_curve_to(cr, x0 + 2.0 / 3 * (cpx - x0), y0 + 2.0 / 3 * (cpy - y0), x + 2.0 / 3 * (cpx - x),
                   y + 2.0 / 3 * (cpy - y), x, y);
}

void GraphicsContext::closePath() { cairo_close_path(impl_->cr); }

void GraphicsContext::addRect(const Rect& r) {
    // Tests isNull(), not isEmpty() as the ellipse does, so a rectangle that is empty but not null
    // still joins the path.
    if (r.isNull()) return;
    cairo_rectangle(impl_->cr, r.minX(), r.minY(), r.width(), r.height());
}

void GraphicsContext::addLines(const std::vector<Point>& points) {
    if (points.empty()) return;
    // Starts a new subpath, so the lines are not joined to what the path already holds. A single
    // point just moves the current point.
    cairo_move_to(impl_->cr, points[0].x, points[0].y);
    for (std::size_t i = 1; i < points.size(); ++i) cairo_line_to(impl_->cr, points[i].x, points[i].y);
}

// Adds a unit circle under a transform that stretches it to the rectangle. The path is not part of
// what cairo_save() covers, so it survives the restore while the stretch does not; a later stroke
// therefore keeps an even line width.
void GraphicsContext::addEllipseInRect(const Rect& r) {
    if (r.isEmpty()) return;
    cairo_t* cr = impl_->cr;
    cairo_save(cr);
    cairo_translate(cr, r.midX(), r.midY());
    cairo_scale(cr, r.width() / 2, r.height() / 2);
    // Without a new subpath cairo would draw a line from the current point to the start of the
    // arc.
    cairo_new_sub_path(cr);
    cairo_arc(cr, 0, 0, 1, 0, 2 * M_PI);
    cairo_close_path(cr);
    cairo_restore(cr);
}

// Cairo adds or subtracts full turns until the end angle lies in the chosen direction. From pi/2
// to 0, increasing angles sweep three quarters of a circle, while `clockwise` sweeps the one
// quarter between them.
void GraphicsContext::addArc(double x, double y, double radius, double startAngle, double endAngle, bool clockwise) {
    if (radius < 0) return;
    if (clockwise) cairo_arc_negative(impl_->cr, x, y, radius, startAngle, endAngle);
    else cairo_arc(impl_->cr, x, y, radius, startAngle, endAngle);
}

void GraphicsContext::addArcToPoint(double x1, double y1, double x2, double y2, double radius) {
    cairo_t* cr = impl_->cr;
    if (!cairo_has_current_point(cr)) {
        cairo_move_to(cr, x1, y1);
        return;
    }
    double x0, y0;
    cairo_get_current_point(cr, &x0, &y0);
    // u and v point from the corner (x1, y1) back to the current point and on to (x2, y2). With
    // the current point (0, 0), corner (10, 0), end (10, 10) and radius 2 they become (-1, 0) and
    // (0, 1) once normalised.
    double ux = x0 - x1, uy = y0 - y1, vx = x2 - x1, vy = y2 - y1;
    double lu = std::hypot(ux, uy), lv = std::hypot(vx, vy);
    double cross = ux * vy - uy * vx;
    // The cross product divided by both lengths is the sine of the angle between the legs, so the
    // tolerance does not depend on their size. Legs on one line must leave here: the divisions
    // below by tan, sin or `lb` would otherwise hit zero.
    if (radius <= 0 || lu == 0 || lv == 0 || std::fabs(cross) < 1e-12 * lu * lv) {
        cairo_line_to(cr, x1, y1);  // degenerate corner: a straight line to it
        return;
    }
    ux /= lu, uy /= lu, vx /= lv, vy /= lv;
    double angle = std::acos(std::clamp(ux * vx + uy * vy, -1.0, 1.0));  // between the two legs
    // Distance from the corner to both tangent points. In the example the angle is pi/2, so it is
    // 2 / tan(pi/4) = 2, giving (8, 0) and (10, 2).
    double tangent = radius / std::tan(angle / 2);
    double t1x = x1 + ux * tangent, t1y = y1 + uy * tangent;
    double t2x = x1 + vx * tangent, t2y = y1 + vy * tangent;
    double bx = ux + vx, by = uy + vy, lb = std::hypot(bx, by);
    // The centre lies on the bisector of the legs, this far from the corner: 2 / sin(pi/4) = 2.83
    // in the example, which puts it at (8, 2).
    double dist = radius / std::sin(angle / 2);
    double cx = x1 + bx / lb * dist, cy = y1 + by / lb * dist;
    double a1 = std::atan2(t1y - cy, t1x - cx), a2 = std::atan2(t2y - cy, t2x - cx);
    // Brought into the range above -pi up to pi so that the arc takes the short way round. Angles
    // of 3 and -3 differ by -6, which becomes about 0.28. The sign then picks the arc direction;
    // the example sweeps from -pi/2 to 0.
    double delta = a2 - a1;
    while (delta > M_PI) delta -= 2 * M_PI;
    while (delta <= -M_PI) delta += 2 * M_PI;
    cairo_line_to(cr, t1x, t1y);
    if (delta > 0) cairo_arc(cr, cx, cy, radius, a1, a1 + delta);
    else cairo_arc_negative(cr, cx, cy, radius, a1, a1 + delta);
}

void GraphicsContext::addRoundedRect(const Rect& rect, double radius) {
    if (rect.isEmpty()) return;
    Rect r = rect.standardized();
    // A radius of 50 on a 40 x 20 rectangle becomes 10, so neighbouring arcs meet without
    // overlapping. A negative radius becomes 0 and gives square corners.
    double rad = std::clamp(radius, 0.0, std::min(r.width(), r.height()) / 2);
    cairo_t* cr = impl_->cr;
    cairo_new_sub_path(cr);
    // The corners run top right, bottom right, bottom left, top left. Cairo joins each arc to the
    // previous one with a line, which draws the straight sides.
    cairo_arc(cr, r.maxX() - rad, r.minY() + rad, rad, -M_PI / 2, 0);
    cairo_arc(cr, r.maxX() - rad, r.maxY() - rad, rad, 0, M_PI / 2);
    cairo_arc(cr, r.minX() + rad, r.maxY() - rad, rad, M_PI / 2, M_PI);
    cairo_arc(cr, r.minX() + rad, r.minY() + rad, rad, M_PI, 3 * M_PI / 2);
    cairo_close_path(cr);
}

bool GraphicsContext::isPathEmpty() const {
    cairo_path_t* path = cairo_copy_path(impl_->cr);
    bool empty = path->num_data == 0;
    cairo_path_destroy(path);
    return empty;
}

Point GraphicsContext::pathCurrentPoint() const {
    if (!cairo_has_current_point(impl_->cr)) return {};
    double x, y;
    cairo_get_current_point(impl_->cr, &x, &y);
    return {x, y};
}

Rect GraphicsContext::pathBoundingBox() const {
    // Cairo reports an empty path as a zero rectangle at the origin, so emptiness is tested
    // separately and answered with the null rectangle. The extents ignore line width and clip.
    if (isPathEmpty()) return Rect::null();
    double x0, y0, x1, y1;
    cairo_path_extents(impl_->cr, &x0, &y0, &x1, &y1);
    return Rect(x0, y0, x1 - x0, y1 - y0);
}

bool GraphicsContext::pathContainsPoint(Point p, bool evenOdd) const {
    cairo_t* cr = impl_->cr;
    cairo_fill_rule_t old = cairo_get_fill_rule(cr);
    cairo_set_fill_rule(cr, evenOdd ? CAIRO_FILL_RULE_EVEN_ODD : CAIRO_FILL_RULE_WINDING);
    bool inside = cairo_in_fill(cr, p.x, p.y);
    // Puts the caller's fill rule back, so that a hit test does not affect a later fill.
    cairo_set_fill_rule(cr, old);
    return inside;
}

// --- painting ---

void GraphicsContext::fillPath() { drawPath(PathDrawingMode::Fill); }
void GraphicsContext::eoFillPath() { drawPath(PathDrawingMode::EOFill); }
void GraphicsContext::strokePath() { drawPath(PathDrawingMode::Stroke); }

// The fill comes first so that the inner half of the stroke lies over it. Both calls preserve the
// path, because the stroke still needs it after the fill, and the final cairo_new_path() consumes
// it.
void GraphicsContext::drawPath(PathDrawingMode mode) {
    cairo_t* cr = impl_->cr;
    bool fill = mode != PathDrawingMode::Stroke;
    bool stroke = mode == PathDrawingMode::Stroke || mode == PathDrawingMode::FillStroke ||
                  mode == PathDrawingMode::EOFillStroke;
    bool evenOdd = mode == PathDrawingMode::EOFill || mode == PathDrawingMode::EOFillStroke;
    if (fill) {
        cairo_set_fill_rule(cr, evenOdd ? CAIRO_FILL_RULE_EVEN_ODD : CAIRO_FILL_RULE_WINDING);
        impl_->source(impl_->gs().fill);
        cairo_fill_preserve(cr);
        cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);
    }
    if (stroke) {
        impl_->source(impl_->gs().stroke);
        cairo_stroke_preserve(cr);
    }
    cairo_new_path(cr);
}

// Discards any path under construction, as do the other shape helpers that begin with beginPath().
void GraphicsContext::fillRect(const Rect& rect) {
    beginPath();
    addRect(rect);
    fillPath();
}

void GraphicsContext::strokeRect(const Rect& rect) {
    beginPath();
    addRect(rect);
    strokePath();
}

// The clear operator is confined to the save and restore, so the blend mode is unchanged
// afterwards. Inside a layer or mask it erases what the open group holds, not what lies beneath.
// The path is lost, since cairo_restore() does not bring it back.
void GraphicsContext::clearRect(const Rect& rect) {
    cairo_t* cr = impl_->cr;
    cairo_save(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
    cairo_new_path(cr);
    addRect(rect);
    cairo_fill(cr);
    cairo_restore(cr);
}

void GraphicsContext::fillEllipseInRect(const Rect& rect) {
    beginPath();
    addEllipseInRect(rect);
    fillPath();
}

void GraphicsContext::strokeEllipseInRect(const Rect& rect) {
    beginPath();
    addEllipseInRect(rect);
    strokePath();
}

void GraphicsContext::strokeLineSegments(const std::vector<Point>& points) {
    beginPath();
    // Comparing i + 1 with the size avoids an unsigned underflow on an empty list and leaves out
    // an unpaired last point: five points draw two lines.
    for (std::size_t i = 0; i + 1 < points.size(); i += 2) {
        moveToPoint(points[i].x, points[i].y);
        addLineToPoint(points[i + 1].x, points[i + 1].y);
    }
    strokePath();
}

// --- clipping ---

void GraphicsContext::clip() {
    cairo_set_fill_rule(impl_->cr, CAIRO_FILL_RULE_WINDING);
    // Cairo intersects with the existing clip, so the area can shrink but not grow until the
    // matching restoreGState().
    cairo_clip(impl_->cr);
}

void GraphicsContext::eoClip() {
    cairo_set_fill_rule(impl_->cr, CAIRO_FILL_RULE_EVEN_ODD);
    cairo_clip(impl_->cr);
    cairo_set_fill_rule(impl_->cr, CAIRO_FILL_RULE_WINDING);
}

void GraphicsContext::clipToRect(const Rect& rect) {
    cairo_new_path(impl_->cr);
    if (rect.isNull()) {
        // addRect() drops a null rectangle, so an empty one is added by hand. Clipping to it hides
        // all later drawing, which clipToMask() relies on for an empty rectangle or mask.
        cairo_rectangle(impl_->cr, 0, 0, 0, 0);
    } else {
        addRect(rect);
    }
    clip();
}

// Cairo clips carry no image coverage here, so drawing is collected in a group and popMasks()
// applies the mask when the level ends. Until then nothing drawn reaches the surface below. The
// coverage is computed now, so `mask` need not outlive the call.
void GraphicsContext::clipToMask(const Rect& rect, const Image& mask) {
    if (rect.isEmpty() || mask.pixelWidth() == 0) {
        clipToRect(Rect::null());
        return;
    }
    MaskLayer layer;
    layer.mask = coverageOf(mask);
    // Taken before the group opens and before later transforms, so the mask stays where `rect`
    // lies in today's user space.
    cairo_get_matrix(impl_->cr, &layer.matrix);
    layer.rect = rect.standardized();
    impl_->masks.push_back(layer);
    impl_->gs().masks += 1;
    cairo_push_group(impl_->cr);
}

Rect GraphicsContext::clipBoundingBox() const {
    double x0, y0, x1, y1;
    cairo_clip_extents(impl_->cr, &x0, &y0, &x1, &y1);
    return Rect(x0, y0, x1 - x0, y1 - y0);
}

// --- gradients ---

void GraphicsContext::drawLinearGradient(const Gradient& gradient, Point start, Point end, unsigned options) {
    if (gradient.colors.empty()) return;
    cairo_t* cr = impl_->cr;
    double dx = end.x - start.x, dy = end.y - start.y, len = std::hypot(dx, dy);
    // Without a direction there is no band to paint, and the unit vector below would divide by
    // zero.
    if (len == 0) return;
    bool before = options & kGradientDrawsBeforeStartLocation, after = options & kGradientDrawsAfterEndLocation;
    cairo_pattern_t* pattern =
        gradientPattern(cairo_pattern_create_linear(start.x, start.y, end.x, end.y), gradient, impl_->gs().alpha);
    cairo_save(cr);
    cairo_new_path(cr);
    // The band between the start and end lines, extended on the requested sides.
    double ux = dx / len, uy = dy / len, vx = -uy, vy = ux, far = 1e6;
    // Distances along the gradient axis. From (0, 0) to (0, 100) without options the band covers y
    // from 0 to 100 and runs a million units to either side; drawing after the end moves the far
    // edge to y = 1000100.
    double from = before ? -far : 0, to = after ? len + far : len;
    cairo_move_to(cr, start.x + ux * from + vx * far, start.y + uy * from + vy * far);
    cairo_line_to(cr, start.x + ux * to + vx * far, start.y + uy * to + vy * far);
    cairo_line_to(cr, start.x + ux * to - vx * far, start.y + uy * to - vy * far);
    cairo_line_to(cr, start.x + ux * from - vx * far, start.y + uy * from - vy * far);
    cairo_close_path(cr);
    cairo_clip(cr);
    // Padding continues the end colours past both ends, and the clip band decides whether that
    // part shows.
    cairo_pattern_set_extend(pattern, CAIRO_EXTEND_PAD);
    cairo_set_source(cr, pattern);
    cairo_paint(cr);
    cairo_restore(cr);
    cairo_pattern_destroy(pattern);
}

void GraphicsContext::drawRadialGradient(const Gradient& gradient, Point startCenter, double startRadius,
                                         Point endCenter, double endRadius, unsigned options) {
    if (gradient.colors.empty()) return;
    cairo_t* cr = impl_->cr;
    cairo_pattern_t* pattern =
        gradientPattern(cairo_pattern_create_radial(startCenter.x, startCenter.y, std::max(0.0, startRadius),
                                                    endCenter.x, endCenter.y, std::max(0.0, endRadius)),
                        gradient, impl_->gs().alpha);
    cairo_save(cr);
    if (options & kGradientDrawsAfterEndLocation) {
        // Padding carries the last colour on beyond the end circle; without it, points outside the
        // gradient's range take no colour.
        cairo_pattern_set_extend(pattern, CAIRO_EXTEND_PAD);
    } else {
        cairo_pattern_set_extend(pattern, CAIRO_EXTEND_NONE);
    }
    cairo_set_source(cr, pattern);
    cairo_paint(cr);
    cairo_restore(cr);
    cairo_pattern_destroy(pattern);
}

// --- images ---

namespace {

// Draws the source rectangle `src` (pixels) of `surface` into `dst`. The
// slice is filtered on its own, so a stretched middle column takes no
// colour from the caps beside it.
void drawSlice(cairo_t* cr, cairo_surface_t* surface, const Rect& src, const Rect& dst, double alpha) {
    if (src.isEmpty() || dst.isEmpty()) return;
    cairo_surface_t* slice =
        cairo_surface_create_for_rectangle(surface, src.minX(), src.minY(), src.width(), src.height());
    cairo_save(cr);
    cairo_new_path(cr);
    cairo_rectangle(cr, dst.minX(), dst.minY(), dst.width(), dst.height());
    cairo_clip(cr);
    cairo_translate(cr, dst.minX(), dst.minY());
    // A slice one pixel wide drawn into 80 points is scaled by 80. Padding the slice keeps its
    // edges from fading where the filter samples past them.
    cairo_scale(cr, dst.width() / src.width(), dst.height() / src.height());
    cairo_set_source_surface(cr, slice, 0, 0);
    cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_PAD);
    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
    cairo_paint_with_alpha(cr, alpha);
    cairo_restore(cr);
    cairo_surface_destroy(slice);
}

}  // namespace

namespace {
// Atomic because contexts on different threads add to the same total.
std::atomic<std::uint64_t> gImagePixelsDrawn{0};
}  // namespace

std::uint64_t GraphicsContext::imagePixelsDrawn() { return gImagePixelsDrawn.load(); }

void GraphicsContext::drawImage(const Rect& rect, const Image& image) {
    if (rect.isEmpty() || image.pixelWidth() == 0) return;
    // Counted once per drawImage() call, before the choice between whole and sliced drawing, so
    // the nine slices do not add to it.
    gImagePixelsDrawn += std::uint64_t(image.pixelWidth()) * std::uint64_t(image.pixelHeight());
    Rect r = rect.standardized();
    if (image.leftCapWidth() > 0 || image.topCapHeight() > 0) {
        // Three columns and three rows: the caps keep their size, the middle
        // (one point of the image) stretches. Caps are in points, the source
        // in pixels: an image drawn at twice its size has two pixels a point.
        double iw = image.pixelWidth(), ih = image.pixelHeight();
        // Example for the steps below: 40 x 20 pixels at 20 x 10 points with a left cap of 8,
        // drawn into 100 x 10 at the origin. There are 2 pixels a point, so the source columns
        // break at 0, 16, 18 and 40 and the right cap is 22 / 2 = 11 points.
        const Size points = image.size();
        const double px = points.width > 0 ? iw / points.width : 1;
        const double py = points.height > 0 ? ih / points.height : 1;
        double l = image.leftCapWidth(), t = image.topCapHeight();
        // Source edges in pixels; without a cap that direction stretches whole.
        double sx[4] = {0, l * px, l > 0 ? std::min(iw, (l + 1) * px) : iw, iw};
        double sy[4] = {0, t * py, t > 0 ? std::min(ih, (t + 1) * py) : ih, ih};
        // The right and bottom caps: what is left of the image, in points.
        double rc = (sx[3] - sx[2]) / px, bc = (sy[3] - sy[2]) / py;
        // Caps wider than the whole rectangle share it in proportion.
        auto fit = [](double& a, double& b, double room) {
            // Caps of 8 and 11 points in a width of 9.5 are scaled by 0.5 to 4 and 5.5, leaving
            // nothing for the middle.
            if (a + b > room && a + b > 0) {
                const double k = room / (a + b);
                a *= k;
                b *= k;
            }
        };
        double dl = l, dr = rc, dt = t, db = bc;
        fit(dl, dr, r.width());
        fit(dt, db, r.height());
        // In the example the columns land at 0, 8, 89 and 100, so one point of the image fills 81.
        // With no top cap the first and last rows have no height, and drawSlice() skips them.
        double dx[4] = {r.minX(), r.minX() + dl, r.maxX() - dr, r.maxX()};
        double dy[4] = {r.minY(), r.minY() + dt, r.maxY() - db, r.maxY()};
        cairo_surface_t* surface = surfaceReading(image);
        for (int row = 0; row < 3; ++row)
            for (int col = 0; col < 3; ++col)
                drawSlice(impl_->cr, surface, Rect(sx[col], sy[row], sx[col + 1] - sx[col], sy[row + 1] - sy[row]),
                          Rect(dx[col], dy[row], dx[col + 1] - dx[col], dy[row + 1] - dy[row]), impl_->gs().alpha);
        cairo_surface_destroy(surface);
        return;
    }
    cairo_t* cr = impl_->cr;
    cairo_surface_t* surface = surfaceReading(image);
    cairo_save(cr);
    cairo_new_path(cr);
    cairo_rectangle(cr, r.minX(), r.minY(), r.width(), r.height());
    // The padded source covers the whole plane, so this clip is what confines the image to its
    // rectangle.
    cairo_clip(cr);
    cairo_translate(cr, r.minX(), r.minY());
    cairo_scale(cr, r.width() / image.pixelWidth(), r.height() / image.pixelHeight());
    cairo_set_source_surface(cr, surface, 0, 0);
    cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_PAD);
    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
    cairo_paint_with_alpha(cr, impl_->gs().alpha);
    cairo_restore(cr);
    cairo_surface_destroy(surface);
}

void GraphicsContext::drawTiledImage(const Rect& tileRect, const Image& image) {
    if (tileRect.isEmpty() || image.pixelWidth() == 0) return;
    Rect r = tileRect.standardized();
    cairo_t* cr = impl_->cr;
    cairo_surface_t* surface = surfaceReading(image);
    cairo_pattern_t* pattern = cairo_pattern_create_for_surface(surface);
    cairo_pattern_set_extend(pattern, CAIRO_EXTEND_REPEAT);
    cairo_matrix_t m;
    // A pattern matrix maps user space to image pixels, the reverse of a drawing transform, and
    // the translation added next applies first. For a 40 pixel image tiled 20 wide from x = 10, x
    // = 10 maps to 0 and x = 30 to 40, where the next tile begins.
    cairo_matrix_init_scale(&m, image.pixelWidth() / r.width(), image.pixelHeight() / r.height());
    cairo_matrix_translate(&m, -r.minX(), -r.minY());
    cairo_pattern_set_matrix(pattern, &m);
    cairo_save(cr);
    cairo_set_source(cr, pattern);
    cairo_paint_with_alpha(cr, impl_->gs().alpha);
    cairo_restore(cr);
    cairo_pattern_destroy(pattern);
    cairo_surface_destroy(surface);
}

// --- text ---

Size GraphicsContext::drawText(std::string_view text, Point point, const Font& font) {
    Size size = font.sizeOfText(text);
    if (text.empty()) return size;
    cairo_t* cr = impl_->cr;
    cairo_save(cr);
    selectFont(cr, font);
    cairo_new_path(cr);
    // Cairo places text by its baseline, while `point` is the top left, so the ascender is added.
    cairo_move_to(cr, point.x, point.y + font.ascender());
    impl_->source(impl_->gs().fill);
    // cairo_show_text() needs a terminated string, which a string_view does not promise.
    std::string s(text);
    cairo_show_text(cr, s.c_str());
    // Showing text leaves a current point behind, which later path calls would otherwise continue
    // from.
    cairo_new_path(cr);
    cairo_restore(cr);
    return size;
}

Size GraphicsContext::drawText(std::string_view text, const Rect& rect, const Font& font, LineBreakMode mode,
                               TextAlignment alignment) {
    if (rect.isNull()) return {};
    Rect r = rect.standardized();
    auto lines = font.wrapLines(text, r.width(), mode);
    double lh = font.lineHeight();
    // At least one line is kept, even in a rectangle lower than a line. A height of 50 with lines
    // of 16 keeps 3.
    std::size_t maxLines = std::max<std::size_t>(1, std::size_t(r.height() / lh));
    if (lines.size() > maxLines) {
        bool truncating = mode == LineBreakMode::TailTruncation || mode == LineBreakMode::HeadTruncation ||
                          mode == LineBreakMode::MiddleTruncation;
        if (truncating) {
            std::string rest;
            // The last kept line is rebuilt from itself and all the lines after it, so that
            // truncation works on the whole remaining text; head truncation needs its end. With
            // five lines and room for three, the third to fifth are joined.
            for (std::size_t i = maxLines - 1; i < lines.size(); ++i) rest += (rest.empty() ? "" : " ") + lines[i];
            lines.resize(maxLines);
            lines.back() = font.truncated(rest, r.width(), mode);
        } else {
            lines.resize(maxLines);
        }
    } else if (lines.size() == 1 && mode != LineBreakMode::WordWrap && mode != LineBreakMode::CharacterWrap &&
               mode != LineBreakMode::Clip) {
        lines[0] = font.truncated(lines[0], r.width(), mode);
    }
    double used = 0;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        double w = font.sizeOfText(lines[i]).width;
        used = std::max(used, w);
        double x = r.minX();
        if (alignment == TextAlignment::Center) x += (r.width() - w) / 2;
        else if (alignment == TextAlignment::Right) x += r.width() - w;
        drawText(lines[i], Point{x, r.minY() + lh * double(i)}, font);
    }
    // The width is capped at the rectangle's, since a line can measure wider than it.
    return Size{std::min(used, r.width()), lh * double(lines.size())};
}

// --- the current context ---

GraphicsContext* GraphicsContext::current() { return tCurrent.empty() ? nullptr : tCurrent.back(); }
void GraphicsContext::push(GraphicsContext& context) { tCurrent.push_back(&context); }

void GraphicsContext::pop() {
    if (tCurrent.empty()) return;
    GraphicsContext* top = tCurrent.back();
    tCurrent.pop_back();
    // The owning reference goes only when the popped context is the innermost image context, so
    // popping one added by push() leaves image contexts alone. Unless shared elsewhere, the image
    // context is destroyed here.
    if (!tImageContexts.empty() && tImageContexts.back().get() == top) tImageContexts.pop_back();
}

void GraphicsContext::beginImageContext(Size size, bool opaque, double scale) {
    auto context = makeBitmap(size, scale, opaque);
    if (!context) {
        // Keep begin and end balanced even for an unusable size: a 1 x 1 stand-in.
        context = makeBitmap(Size{1, 1}, 1, opaque);
    }
    tImageContexts.push_back(context);
    tCurrent.push_back(context.get());
}

// Answers null when a context added by push() lies on top of the image context. Taking the image
// also ends open saves, masks and layers, as makeImage() does.
std::shared_ptr<Image> GraphicsContext::imageFromCurrentImageContext() {
    GraphicsContext* top = current();
    if (!top || tImageContexts.empty() || tImageContexts.back().get() != top) return nullptr;
    return top->makeImage();
}

// Ignored unless the innermost image context is on top, so a context pushed over it has to be
// popped first. The image must be fetched before this call, which may free the bitmap.
void GraphicsContext::endImageContext() {
    GraphicsContext* top = current();
    if (!top || tImageContexts.empty() || tImageContexts.back().get() != top) return;
    pop();
}

}  // namespace platform::ui
