/*
 * Declares a control whose look is looked up by state instead of being set directly. Setters write
 * into maps keyed by state bits, the xForState getters resolve a state through the shared lookup,
 * and the current getters do so for the state the control is in now. The subviews only mirror the
 * result: refresh overwrites the label's text and the image view's image, so change those through
 * the button.
 */
#pragma once
// A push button: a title, an image and a background image per state.

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "platform/ui/Control.h"
#include "platform/ui/Image.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"

namespace platform::ui {

// Chooses the initial colours or frame and what drawRect paints. Only Custom and RoundedRect start
// with a title colour.
enum class ButtonType { Custom = 0, RoundedRect, DetailDisclosure, InfoLight, InfoDark, ContactAdd };

class Button : public Control {
public:
    static std::shared_ptr<Button> buttonWithType(ButtonType type);
    // A custom button.
    Button();
    explicit Button(const Rect& frame);
    explicit Button(ButtonType type);

    std::string className() const override { return "UIButton"; }
    ButtonType buttonType() const { return type_; }

    // Per-state values fall back to the normal state's.
    void setTitle(std::optional<std::string> title, unsigned state);
    std::optional<std::string> titleForState(unsigned state) const;
    void setTitleColor(std::optional<Color> color, unsigned state);
    std::optional<Color> titleColorForState(unsigned state) const;
    void setTitleShadowColor(std::optional<Color> color, unsigned state);
    std::optional<Color> titleShadowColorForState(unsigned state) const;
    void setImage(std::shared_ptr<Image> image, unsigned state);
    std::shared_ptr<Image> imageForState(unsigned state) const;
    void setBackgroundImage(std::shared_ptr<Image> image, unsigned state);
    std::shared_ptr<Image> backgroundImageForState(unsigned state) const;

    std::optional<std::string> currentTitle() const { return titleForState(state()); }
    std::optional<Color> currentTitleColor() const { return titleColorForState(state()); }
    std::shared_ptr<Image> currentImage() const { return imageForState(state()); }
    std::shared_ptr<Image> currentBackgroundImage() const { return backgroundImageForState(state()); }

    // The views showing the title and the image (made on first use).
    const std::shared_ptr<Label>& titleLabel();
    // Calling either accessor creates the view if needed, which is why they are not const.
    const std::shared_ptr<ImageView>& imageView();
    // The title font (the title label's).
    void setFont(const Font& font) { titleLabel()->setFont(font); }

    bool adjustsImageWhenHighlighted() const { return adjustsImageWhenHighlighted_; }
    // Read at the next refresh or drawRect; the setter itself triggers neither.
    void setAdjustsImageWhenHighlighted(bool v) { adjustsImageWhenHighlighted_ = v; }
    bool adjustsImageWhenDisabled() const { return adjustsImageWhenDisabled_; }
    void setAdjustsImageWhenDisabled(bool v) { adjustsImageWhenDisabled_ = v; }
    bool showsTouchWhenHighlighted() const { return showsTouchWhenHighlighted_; }
    void setShowsTouchWhenHighlighted(bool v) { showsTouchWhenHighlighted_ = v; }
    const EdgeInsets& contentEdgeInsets() const { return contentInsets_; }
    void setContentEdgeInsets(const EdgeInsets& e);
    const EdgeInsets& titleEdgeInsets() const { return titleInsets_; }
    void setTitleEdgeInsets(const EdgeInsets& e);
    const EdgeInsets& imageEdgeInsets() const { return imageInsets_; }
    void setImageEdgeInsets(const EdgeInsets& e);

    void layoutSubviews() override;
    Size sizeThatFits(Size size) const override;
    void drawRect(GraphicsContext& context, const Rect& rect) override;
    void setHighlighted(bool highlighted) override;
    void setSelected(bool selected) override;
    void setEnabled(bool enabled) override;

private:
    // Falls back from the exact state to single bits, then to normal.
    template <class T>
    static std::optional<T> lookup(const std::map<unsigned, T>& values, unsigned state);
    // Must run after a change to anything it reads, or the subviews keep showing the old state.
    void refresh();

    ButtonType type_ = ButtonType::Custom;
    // A missing key means fall back, so clearing a value erases its entry. The two image maps hold
    // no null pointers.
    std::map<unsigned, std::string> titles_;
    std::map<unsigned, Color> titleColors_;
    std::map<unsigned, Color> shadowColors_;
    std::map<unsigned, std::shared_ptr<Image>> images_;
    std::map<unsigned, std::shared_ptr<Image>> backgrounds_;
    // Null until first needed, then kept and hidden when there is nothing to show.
    std::shared_ptr<Label> titleLabel_;
    std::shared_ptr<ImageView> imageView_;
    bool adjustsImageWhenHighlighted_ = true;
    bool adjustsImageWhenDisabled_ = true;
    bool showsTouchWhenHighlighted_ = false;
    // The content insets shrink the area shared by both subviews and add to the fitting size; the
    // other two adjust one subview inside it.
    EdgeInsets contentInsets_, titleInsets_, imageInsets_;
};

}  // namespace platform::ui
