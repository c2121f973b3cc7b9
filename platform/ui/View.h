#pragma once
// A rectangle on screen: geometry, appearance, the subview tree, coordinate
// conversion, hit testing, drawing and the view animations.
//
// Views are owned through std::shared_ptr: a superview owns its subviews and
// each subview points back weakly. Views live on the main thread.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/Color.h"
#include "platform/ui/Geometry.h"
#include "platform/ui/Responder.h"

namespace platform::ui {

class GestureRecognizer;
class GraphicsContext;
class Image;
class ViewController;
class Window;

enum class ContentMode {
    ScaleToFill = 0,
    ScaleAspectFit,
    ScaleAspectFill,
    Redraw,
    Center,
    Top,
    Bottom,
    Left,
    Right,
    TopLeft,
    TopRight,
    BottomLeft,
    BottomRight
};

// How a view follows its superview's size changes (bit mask).
enum AutoresizingMask : unsigned {
    kAutoresizingNone = 0,
    kAutoresizingFlexibleLeftMargin = 1u << 0,
    kAutoresizingFlexibleWidth = 1u << 1,
    kAutoresizingFlexibleRightMargin = 1u << 2,
    kAutoresizingFlexibleTopMargin = 1u << 3,
    kAutoresizingFlexibleHeight = 1u << 4,
    kAutoresizingFlexibleBottomMargin = 1u << 5,
};

enum class AnimationCurve { EaseInOut = 0, EaseIn, EaseOut, Linear };
enum class AnimationTransition { None = 0, FlipFromLeft, FlipFromRight, CurlUp, CurlDown };

// What a committed animation asked for (tests and the window shell read it).
struct AnimationRecord {
    std::string animationID;
    double duration = 0;
    double delay = 0;
    AnimationCurve curve = AnimationCurve::EaseInOut;
    AnimationTransition transition = AnimationTransition::None;
    std::weak_ptr<View> transitionView;
};

class View : public Responder, public std::enable_shared_from_this<View> {
public:
    View();
    explicit View(const Rect& frame);
    ~View() override;

    // The platform class name, for code that tells views apart by it.
    virtual std::string className() const { return "UIView"; }

    // --- geometry ---
    // The frame is the bounding box of the bounds, transformed, around the center.
    Rect frame() const;
    virtual void setFrame(const Rect& frame);
    const Rect& bounds() const { return bounds_; }
    virtual void setBounds(const Rect& bounds);
    Point center() const { return center_; }
    void setCenter(Point center);
    const AffineTransform& transform() const { return transform_; }
    void setTransform(const AffineTransform& transform);
    // Maps this view's coordinates to its superview's.
    AffineTransform transformToSuperview() const;

    unsigned autoresizingMask() const { return autoresizingMask_; }
    void setAutoresizingMask(unsigned mask) { autoresizingMask_ = mask; }
    bool autoresizesSubviews() const { return autoresizesSubviews_; }
    void setAutoresizesSubviews(bool v) { autoresizesSubviews_ = v; }

    // --- appearance ---
    double alpha() const { return alpha_; }
    void setAlpha(double alpha);
    bool isHidden() const { return hidden_; }
    virtual void setHidden(bool hidden);
    bool isOpaque() const { return opaque_; }
    void setOpaque(bool opaque) { opaque_ = opaque; }
    // Null: no background (transparent).
    const std::optional<Color>& backgroundColor() const { return backgroundColor_; }
    virtual void setBackgroundColor(std::optional<Color> color);
    bool clipsToBounds() const { return clipsToBounds_; }
    void setClipsToBounds(bool v) { clipsToBounds_ = v; }
    ContentMode contentMode() const { return contentMode_; }
    void setContentMode(ContentMode mode);
    // Layer look: rounded corners (clipping the background, and the content
    // when clipsToBounds is set) and a border drawn over the content.
    double cornerRadius() const { return cornerRadius_; }
    void setCornerRadius(double r);
    double borderWidth() const { return borderWidth_; }
    void setBorderWidth(double w);
    const Color& borderColor() const { return borderColor_; }
    void setBorderColor(const Color& c);

    int tag() const { return tag_; }
    void setTag(int tag) { tag_ = tag; }
    // What the view is called for those who cannot see it (a control drawn
    // only as an image); the window shell's scripted taps find views by it.
    const std::string& accessibilityLabel() const { return accessibilityLabel_; }
    void setAccessibilityLabel(std::string label) { accessibilityLabel_ = std::move(label); }

    bool isUserInteractionEnabled() const { return userInteractionEnabled_; }
    void setUserInteractionEnabled(bool v) { userInteractionEnabled_ = v; }
    bool isMultipleTouchEnabled() const { return multipleTouchEnabled_; }
    void setMultipleTouchEnabled(bool v) { multipleTouchEnabled_ = v; }
    bool isExclusiveTouch() const { return exclusiveTouch_; }
    void setExclusiveTouch(bool v) { exclusiveTouch_ = v; }

    // --- the tree ---
    // Null when there is none (or while the superview is being built or destroyed).
    std::shared_ptr<View> superview() const { return superview_ ? superview_->weak_from_this().lock() : nullptr; }
    // The superview without taking a reference (valid while the tree holds it).
    View* superviewPointer() const { return superview_; }
    const std::vector<std::shared_ptr<View>>& subviews() const { return subviews_; }
    // The window at the root of this view's tree, or null.
    Window* window() const;
    // Adds on top; a view already elsewhere is moved (a view already here moves to the top).
    void addSubview(const std::shared_ptr<View>& view);
    void insertSubview(const std::shared_ptr<View>& view, std::size_t index);
    // Relative to `sibling`, which must be a subview; otherwise the view goes on top.
    void insertSubviewAbove(const std::shared_ptr<View>& view, const View* sibling);
    void insertSubviewBelow(const std::shared_ptr<View>& view, const View* sibling);
    virtual void removeFromSuperview();
    void bringSubviewToFront(const View* view);
    void sendSubviewToBack(const View* view);
    void exchangeSubviews(std::size_t index1, std::size_t index2);
    bool isDescendantOfView(const View* view) const;  // true for the view itself
    // This view or the first descendant (depth first) with `tag`.
    std::shared_ptr<View> viewWithTag(int tag);

    // Hooks around tree changes (the default implementations do nothing).
    virtual void didAddSubview(View& subview) {}
    virtual void willRemoveSubview(View& subview) {}
    virtual void willMoveToSuperview(View* newSuperview) {}
    virtual void didMoveToSuperview() {}
    virtual void willMoveToWindow(Window* newWindow) {}
    virtual void didMoveToWindow() {}

    // --- layout ---
    // Subclasses place their subviews here; the default does nothing.
    virtual void layoutSubviews() {}
    // Marks the view for layout on the next run-loop turn (or before drawing
    // and event delivery, whichever comes first).
    void setNeedsLayout();
    // Lays out this view (if marked) and its subviews now.
    void layoutIfNeeded();
    virtual Size sizeThatFits(Size size) const { return bounds_.size; }
    void sizeToFit();

    // --- drawing ---
    // Draws the content of `rect` (bounds coordinates); the default draws nothing.
    // The background is painted before and the subviews after.
    virtual void drawRect(GraphicsContext& context, const Rect& rect) {}
    void setNeedsDisplay();
    bool needsDisplay() const { return needsDisplay_; }
    // Counts the changes that may alter what a window shows: a view in a
    // window that needs display or layout, moves, is shown, hidden, added
    // or removed. The window shell draws again only when it has moved on.
    static std::uint64_t displayGeneration();
    // Called on the main thread each time the display generation moves on
    // (the window shell schedules a frame); null for none.
    static void setDisplayObserver(std::function<void()> observer);
    // Draws this view and its subtree into `context`, whose user space is this
    // view's bounds coordinates.
    void renderInContext(GraphicsContext& context);
    // A picture of this view and its subtree (bounds size, at `scale`).
    std::shared_ptr<Image> renderToImage(double scale = 1.0);
    // Where content of `size` goes in `bounds` under `mode` (Redraw scales to fill).
    static Rect rectForContentMode(ContentMode mode, const Rect& bounds, Size size);

    // --- coordinates ---
    // `view` null means the window (the root of this view's tree).
    Point convertPoint(Point point, const View* toView) const;
    Point convertPointFrom(Point point, const View* fromView) const;
    Rect convertRect(const Rect& rect, const View* toView) const;
    Rect convertRectFrom(const Rect& rect, const View* fromView) const;

    // --- hit testing ---
    // Whether `point` (bounds coordinates) is inside: the bounds by default.
    virtual bool pointInside(Point point, const Event* event) const;
    // The deepest visible, interactive view containing `point` (bounds
    // coordinates): subviews from the top first. Runs the installed hit-test
    // function, which is the default one unless replaced.
    virtual std::shared_ptr<View> hitTest(Point point, const Event* event);
    using HitTestFunction = std::function<std::shared_ptr<View>(View& self, Point point, const Event* event)>;
    // Installs a process-wide replacement of the hit test of every view and
    // answers the one it replaces (so the replacement can call it). Null
    // restores the default.
    static HitTestFunction replaceHitTest(HitTestFunction function);
    static std::shared_ptr<View> defaultHitTest(View& self, Point point, const Event* event);

    // --- gestures ---
    void addGestureRecognizer(const std::shared_ptr<GestureRecognizer>& recognizer);
    void removeGestureRecognizer(const GestureRecognizer* recognizer);
    const std::vector<std::shared_ptr<GestureRecognizer>>& gestureRecognizers() const { return recognizers_; }

    // --- responder chain ---
    Responder* nextResponder() const override;
    // The controller whose root view this is (set by the controller), or null.
    ViewController* viewController() const { return controller_; }
    void setViewController(ViewController* controller) { controller_ = controller; }

    // --- animations ---
    // Property changes inside an animation take their end value at once; the
    // did-stop handler or completion runs after delay + duration on the
    // platform clock (main run loop), with finished = true.
    static void beginAnimations(std::string animationID = {}, void* context = nullptr);
    static void commitAnimations();
    static void setAnimationDuration(double seconds);
    static void setAnimationDelay(double seconds);
    static void setAnimationCurve(AnimationCurve curve);
    static void setAnimationTransition(AnimationTransition transition, View* forView, bool cache);
    static void setAnimationBeginsFromCurrentState(bool fromCurrent);
    static void setAnimationWillStartHandler(std::function<void(const std::string& animationID, void* context)> h);
    static void setAnimationDidStopHandler(
        std::function<void(const std::string& animationID, bool finished, void* context)> h);
    // While disabled, animations end on the next run-loop turn.
    static void setAnimationsEnabled(bool enabled);
    static bool areAnimationsEnabled();
    static void animateWithDuration(double duration, const std::function<void()>& animations,
                                    std::function<void(bool finished)> completion = {}, double delay = 0);
    // Animations committed and not yet ended; the last one committed.
    static int pendingAnimationCount();
    static std::optional<AnimationRecord> lastAnimation();

    // --- internal ---
    // Runs will/did-move-to-window on this subtree (used by the tree code).
    void notifyMoveToWindow(Window* newWindow, bool did);

protected:
    // Window sets itself as the root of its tree.
    virtual bool isWindow() const { return false; }

private:
    friend class Window;
    void attach(const std::shared_ptr<View>& view, std::size_t index);
    void detachFromSuperview(bool notify);
    void resizeSubviews(Size oldSize);
    void scheduleLayoutPass();
    // Moves the display generation on when this view is in a window.
    void displayChanged() const;

    Rect bounds_;
    Point center_;
    AffineTransform transform_;
    unsigned autoresizingMask_ = kAutoresizingNone;
    bool autoresizesSubviews_ = true;
    double alpha_ = 1;
    bool hidden_ = false;
    bool opaque_ = true;
    std::optional<Color> backgroundColor_;
    bool clipsToBounds_ = false;
    ContentMode contentMode_ = ContentMode::ScaleToFill;
    double cornerRadius_ = 0;
    double borderWidth_ = 0;
    Color borderColor_ = Color::blackColor();
    int tag_ = 0;
    std::string accessibilityLabel_;
    bool userInteractionEnabled_ = true;
    bool multipleTouchEnabled_ = false;
    bool exclusiveTouch_ = false;
    bool needsLayout_ = true;
    bool needsDisplay_ = true;

    // A plain back pointer, cleared by the superview when it lets go or is
    // destroyed: views are often filled in their constructors, before any
    // shared_ptr owns them, so a weak pointer could not be taken yet.
    View* superview_ = nullptr;
    std::vector<std::shared_ptr<View>> subviews_;
    std::vector<std::shared_ptr<GestureRecognizer>> recognizers_;
    ViewController* controller_ = nullptr;
};

}  // namespace platform::ui
