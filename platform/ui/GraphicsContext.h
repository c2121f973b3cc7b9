#pragma once
// A drawing context: paths, arcs, rounded rectangles, gradients, clipping,
// image masks, images and text, over a bitmap or a surface the caller owns.
// Coordinates have their origin at the top left, y growing downwards.
//
// Contexts are used by one thread at a time. The current-context stack is
// per thread, so worker threads may draw images of their own.

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "platform/ui/Color.h"
#include "platform/ui/Font.h"
#include "platform/ui/Geometry.h"
#include "platform/ui/Gradient.h"

typedef struct _cairo cairo_t;

namespace platform::ui {

class Image;

enum class LineCap { Butt, Round, Square };
enum class LineJoin { Miter, Round, Bevel };
enum class PathDrawingMode { Fill, EOFill, Stroke, FillStroke, EOFillStroke };
enum class BlendMode { Normal, Multiply, Screen, Clear, Copy };

class GraphicsContext {
public:
    // A transparent bitmap of `size` points at `scale` pixels per point
    // (opaque: starts white instead). Null when the size is empty or too large.
    static std::shared_ptr<GraphicsContext> makeBitmap(Size size, double scale = 1.0, bool opaque = false);
    // A context drawing through the caller's cairo context (the window shell);
    // it holds a reference to `cr` while it lives.
    static std::shared_ptr<GraphicsContext> forCairo(cairo_t* cr, Size size);

    ~GraphicsContext();
    GraphicsContext(const GraphicsContext&) = delete;
    GraphicsContext& operator=(const GraphicsContext&) = delete;

    cairo_t* cairo() const;
    Size size() const;
    double scale() const;
    // A copy of a bitmap context's pixels; null for contexts that are not
    // bitmaps. Image masks and transparency layers still open are applied
    // first and end there, with the graphics states saved since.
    std::shared_ptr<Image> makeImage();

    // --- graphics state ---
    void saveGState();
    void restoreGState();
    void translateCTM(double tx, double ty);
    void scaleCTM(double sx, double sy);
    void rotateCTM(double angle);
    void concatCTM(const AffineTransform& transform);
    AffineTransform getCTM() const;  // user space to device pixels
    void setFillColor(const Color& color);
    void setStrokeColor(const Color& color);
    void setLineWidth(double width);
    void setLineCap(LineCap cap);
    void setLineJoin(LineJoin join);
    void setLineDash(double phase, const std::vector<double>& lengths);  // empty: solid
    // Multiplies everything drawn afterwards (0 to 1).
    void setAlpha(double alpha);
    void setBlendMode(BlendMode mode);
    void setShouldAntialias(bool antialias);
    // Everything drawn until the matching end is composed first, then laid
    // down at once with `alpha` (times the current alpha). Pairs like save/restore.
    void beginTransparencyLayer(double alpha = 1.0);
    void endTransparencyLayer();

    // --- paths ---
    void beginPath();
    void moveToPoint(double x, double y);
    void addLineToPoint(double x, double y);
    void addCurveToPoint(double cp1x, double cp1y, double cp2x, double cp2y, double x, double y);
    void addQuadCurveToPoint(double cpx, double cpy, double x, double y);
    void closePath();
    void addRect(const Rect& rect);
    void addLines(const std::vector<Point>& points);
    void addEllipseInRect(const Rect& rect);
    // An arc around (x, y) from `startAngle` to `endAngle` (radians, 0 along +x,
    // growing angles turn clockwise on screen); `clockwise` chooses the direction
    // of decreasing angles. A line joins the current point to the arc's start.
    void addArc(double x, double y, double radius, double startAngle, double endAngle, bool clockwise);
    // A line from the current point towards (x1, y1) and an arc of `radius`
    // tangent to both the lines (current, x1y1) and (x1y1, x2y2).
    void addArcToPoint(double x1, double y1, double x2, double y2, double radius);
    // A closed rectangle whose corners are quarter circles of `radius`
    // (clamped to half the shorter side).
    void addRoundedRect(const Rect& rect, double radius);
    bool isPathEmpty() const;
    Point pathCurrentPoint() const;
    Rect pathBoundingBox() const;
    bool pathContainsPoint(Point point, bool evenOdd = false) const;

    // --- painting (each consumes the current path) ---
    void fillPath();
    void eoFillPath();
    void strokePath();
    void drawPath(PathDrawingMode mode);
    void fillRect(const Rect& rect);
    void strokeRect(const Rect& rect);
    void clearRect(const Rect& rect);  // makes the area transparent
    void fillEllipseInRect(const Rect& rect);
    void strokeEllipseInRect(const Rect& rect);
    void strokeLineSegments(const std::vector<Point>& points);  // pairs of points

    // --- clipping ---
    void clip();     // to the current path, which is consumed
    void eoClip();
    void clipToRect(const Rect& rect);
    // Drawing afterwards shows only where the mask lets it: coverage is the
    // mask's brightness times its alpha (white shows, black or transparent hides),
    // the mask stretched over `rect`. Lasts until the matching restoreGState().
    void clipToMask(const Rect& rect, const Image& mask);
    Rect clipBoundingBox() const;

    // --- gradients (fill the clip area) ---
    void drawLinearGradient(const Gradient& gradient, Point start, Point end, unsigned options = 0);
    void drawRadialGradient(const Gradient& gradient, Point startCenter, double startRadius, Point endCenter,
                            double endRadius, unsigned options = 0);

    // --- images ---
    void drawImage(const Rect& rect, const Image& image);
    // Tests: the source pixels of every image drawImage has drawn so far, in
    // the whole process (a draw reads its whole source, whatever the
    // rectangle it fills).
    static std::uint64_t imagePixelsDrawn();
    void drawTiledImage(const Rect& tileRect, const Image& image);  // tiles the clip area

    // --- text (in the fill colour) ---
    // One line whose top left is `point`; answers its size.
    Size drawText(std::string_view text, Point point, const Font& font);
    // Wrapped into `rect` (lines that do not fit are dropped; the last kept line
    // is truncated with the truncating modes); answers the size used.
    Size drawText(std::string_view text, const Rect& rect, const Font& font,
                  LineBreakMode mode = LineBreakMode::WordWrap, TextAlignment alignment = TextAlignment::Left);

    // --- the current context (per thread) ---
    static GraphicsContext* current();
    static void push(GraphicsContext& context);
    static void pop();
    // A bitmap context made current; the image of it; and its end.
    static void beginImageContext(Size size, bool opaque = false, double scale = 1.0);
    static std::shared_ptr<Image> imageFromCurrentImageContext();
    static void endImageContext();

    struct Impl;
    explicit GraphicsContext(std::unique_ptr<Impl> impl);

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace platform::ui
