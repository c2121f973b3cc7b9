/*
 * Turns one JSON button description, or an archive of it, into a platform button that reports its
 * taps. The fields are filled first, by a constructor or fromArchive; button() then reads them
 * once and keeps the result, so later changes to most fields do not reach a built button. The
 * picture is the exception: it may arrive before or after building, and the setters and button()
 * share applyImage to show it. built_ and pictureDecoded_ keep the building and the decoding from
 * happening twice. Taps travel from the platform button through a weak pointer to wasTapped, so
 * the object must be owned by a shared_ptr before button() is called.
 */
#include "ads/meridian/MMJSONVideoButton.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "ads/meridian/MMColorText.h"
#include "platform/foundation/MainThreadCheck.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Text.h"

namespace ads::meridian {

namespace {

// Decoding a picture is work whose size the server chose: never in a
// main-loop task, which only applies a picture decoded elsewhere.
std::shared_ptr<platform::ui::Image> DecodePicture(const platform::Data& bytes) {
    platform::AssertOffMainLoop("decoding a video button's picture");
    return platform::ui::Image::imageWithDataForScreen(bytes);
}

}  // namespace

float MMFloatOf(const platform::Value& value) {
    const double number = value.asDouble();
    // NaN has to be caught before the clamp: it compares false with both bounds, so std::clamp
    // would hand it back unchanged.
    if (std::isnan(number)) return 0;
    // The clamp runs on doubles, before the cast, because casting a double beyond the float range
    // is undefined. For example 1e300 becomes the largest float, and so does infinity.
    return static_cast<float>(std::clamp(number, double(std::numeric_limits<float>::lowest()),
                                         double(std::numeric_limits<float>::max())));
}

namespace {

std::optional<platform::net::URL> ButtonURLOf(const platform::Value& value) {
    // A value that is not a text, such as an absent key, leaves the optional URL empty, which the
    // rest of the class treats as "no image" or "no tap target".
    const auto* text = value.string();
    if (!text) return std::nullopt;
    return platform::net::URL::fromString(*text);
}

// Order is red, green, blue, alpha; ColorFrom reads the parts back by the same positions, so the
// two must change together.
platform::Value ColorValue(const std::optional<platform::ui::Color>& color) {
    if (!color) return {};
    return platform::Value::array({color->red, color->green, color->blue, color->alpha});
}

std::optional<platform::ui::Color> ColorFrom(const platform::Value& value) {
    const auto* parts = value.array();
    // Anything but exactly four parts is no color, so a missing or damaged entry leaves the
    // button's color unset instead of half read.
    if (!parts || parts->size() != 4) return std::nullopt;
    return platform::ui::Color::colorWithRed(value[0].asDouble(), value[1].asDouble(), value[2].asDouble(),
                                             value[3].asDouble());
}

std::string AddressText(const void* object) {
    // The fixed text takes 22 characters and a 64-bit address at most 16 hex digits, so with the
    // ending zero 39 of the 64 bytes are used.
    char text[64];
    std::snprintf(text, sizeof text, "<MMJSONVideoButton : %lx>",
                  static_cast<unsigned long>(reinterpret_cast<std::uintptr_t>(object)));
    return text;
}

}  // namespace

// The address makes the default id differ between live buttons. The overlay finds a button by this
// id when its fade-in ends, so two buttons in one overlay must not share one.
MMJSONVideoButton::MMJSONVideoButton() : animationId(AddressText(this)) {}

MMJSONVideoButton::~MMJSONVideoButton() {
    // The platform button may outlive this one in a view: it must not call back.
    if (generatedButton_) generatedButton_->removeTarget(this);
}

// Delegates to the empty constructor so that animationId is set here too. Optional fields whose
// key is missing or of another type stay empty.
MMJSONVideoButton::MMJSONVideoButton(const platform::Value& json) : MMJSONVideoButton() {
    imageURL = ButtonURLOf(json["image"]);
    tapURL = ButtonURLOf(json["url"]);
    if (json["activity"].isArray()) activity = json["activity"];
    xLocation = MMFloatOf(json["x-location"]);
    yLocation = MMFloatOf(json["y-location"]);
    if (json["opacity"].isDictionary()) {
        const auto& opacity = json["opacity"];
        startOpacity = MMFloatOf(opacity["start"]);
        endOpacity = MMFloatOf(opacity["end"]);
        fadeDuration = MMFloatOf(opacity["fadeDuration"]);
    } else {
        // Without an "opacity" dictionary both opacities keep their default of 1, and only the
        // fade-in from nothing is visible, over one second.
        fadeDuration = 1;
    }
    appearanceDelay = MMFloatOf(json["appearanceDelay"]);
    inactivityTimeout = MMFloatOf(json["inactivityTimeout"]);
    if (const auto* text = json["title"].string()) title = *text;
    if (const auto* text = json["component"].string()) component = *text;
    const auto* background = json["buttonColor"].string();
    // The default stands in only when the key holds no text. A text that colorFromString rejects,
    // such as "1,0" with its two parts, leaves the color empty and not black.
    buttonColor = background ? colorFromString(*background) : platform::ui::Color::blackColor();
    const auto* foreground = json["textColor"].string();
    textColor = foreground ? colorFromString(*foreground) : platform::ui::Color::whiteColor();
    buttonWidth = MMFloatOf(json["width"]);
    buttonHeight = MMFloatOf(json["height"]);
    const double size = json["fontSize"].asDouble();
    // The comparison is also false for NaN, so zero, negative and NaN sizes all end up as 10
    // points.
    buttonFont = platform::ui::Font::systemFontOfSize(size > 0 ? size : 10);
}

std::optional<platform::ui::Color> MMJSONVideoButton::colorFromString(const std::string& text) {
    // Trimmed of spaces, tabs and line ends; hex reading stops at a stray character.
    return MMColorFromText(text, {" \t\r\n", /*stopAtNonHexDigit=*/true});
}

// Writes the fields under names of its own: "xLocation" here is "x-location" in the server's JSON,
// and colors are arrays of four numbers, not texts. An archive is therefore read back by
// fromArchive, not by the JSON constructor. Empty optionals are left out so that they come back
// empty. The decoded image, animationId and the delegate are not stored.
platform::Value MMJSONVideoButton::archive() const {
    platform::Value out{platform::Dictionary{}};
    if (activity) out.set("activity", *activity);
    if (imageURL) out.set("imageURL", imageURL->absoluteString());
    if (imageData) out.set("imageData", *imageData);
    if (tapURL) out.set("tapURL", tapURL->absoluteString());
    out.set("xLocation", static_cast<double>(xLocation));
    out.set("yLocation", static_cast<double>(yLocation));
    if (title) out.set("title", *title);
    if (buttonColor) out.set("buttonColor", ColorValue(buttonColor));
    if (textColor) out.set("textColor", ColorValue(textColor));
    out.set("buttonFont", buttonFont.pointSize());
    out.set("buttonHeight", static_cast<double>(buttonHeight));
    out.set("buttonWidth", static_cast<double>(buttonWidth));
    out.set("startOpacity", static_cast<double>(startOpacity));
    out.set("endOpacity", static_cast<double>(endOpacity));
    out.set("fadeDuration", static_cast<double>(fadeDuration));
    out.set("appearanceDelay", static_cast<double>(appearanceDelay));
    out.set("inactivityTimeout", static_cast<double>(inactivityTimeout));
    out.set("component", component);
    return out;
}

// The counterpart of archive(); a field added to one needs its line in the other. The new button
// gets an animationId from its own address. When the archive holds image bytes they are decoded
// here, so such an archive must be read off the main loop.
std::shared_ptr<MMJSONVideoButton> MMJSONVideoButton::fromArchive(const platform::Value& archive) {
    if (!archive.isDictionary()) return nullptr;
    auto button = std::make_shared<MMJSONVideoButton>();
    if (archive["activity"].isArray()) button->activity = archive["activity"];
    button->imageURL = ButtonURLOf(archive["imageURL"]);
    if (const auto* data = archive["imageData"].data()) button->imageData = *data;
    button->tapURL = ButtonURLOf(archive["tapURL"]);
    button->xLocation = MMFloatOf(archive["xLocation"]);
    button->yLocation = MMFloatOf(archive["yLocation"]);
    if (const auto* text = archive["title"].string()) button->title = *text;
    button->buttonColor = ColorFrom(archive["buttonColor"]);
    button->textColor = ColorFrom(archive["textColor"]);
    const double size = archive["buttonFont"].asDouble();
    button->buttonFont = platform::ui::Font::systemFontOfSize(size > 0 ? size : 10);
    button->buttonHeight = MMFloatOf(archive["buttonHeight"]);
    button->buttonWidth = MMFloatOf(archive["buttonWidth"]);
    button->startOpacity = MMFloatOf(archive["startOpacity"]);
    button->endOpacity = MMFloatOf(archive["endOpacity"]);
    button->fadeDuration = MMFloatOf(archive["fadeDuration"]);
    button->appearanceDelay = MMFloatOf(archive["appearanceDelay"]);
    button->inactivityTimeout = MMFloatOf(archive["inactivityTimeout"]);
    if (const auto* text = archive["component"].string()) button->component = *text;
    if (button->imageData) {
        button->image = DecodePicture(*button->imageData);
        // Set even when the bytes gave no picture, so that button(), called later on the main
        // loop, does not try them again.
        button->pictureDecoded_ = true;
    }
    return button;
}

// A missing tap URL matches any other, so this is not a true equivalence. With one image URL and
// taps X, none and Y, the first equals the second and the second the third, yet the first and
// third differ. Do not use it as a key for sets or sorting.
bool MMJSONVideoButton::isEqualToVideoButton(const MMJSONVideoButton& other) const {
    if (!imageURL || !other.imageURL || imageURL->absoluteString() != other.imageURL->absoluteString()) return false;
    return !tapURL || !other.tapURL || tapURL->absoluteString() == other.tapURL->absoluteString();
}

void MMJSONVideoButton::setImageData(platform::Data data) {
    imageData = std::move(data);
    image = DecodePicture(*imageData);
    pictureDecoded_ = true;
    // A titled button never shows a picture. One not built yet needs nothing here, since button()
    // picks up the image when it builds.
    if (built_ && !title) applyImage();
}

void MMJSONVideoButton::setFetchedImage(platform::Data data, std::shared_ptr<platform::ui::Image> decoded) {
    // Bytes that are no picture were decoded once already, on the fetch's
    // worker: the button goes without, as it does when the fetch fails.
    imageData = std::move(data);
    image = std::move(decoded);
    pictureDecoded_ = true;
    // built_ is set by button() alone, so a button handed in through setButton before any build
    // keeps its own frame and backgrounds.
    if (built_ && !title) applyImage();
}

void MMJSONVideoButton::applyImage() {
    if (!generatedButton_ || !image) return;
    const auto size = image->size();
    // The size comes from the picture; buttonWidth and buttonHeight count for titled buttons only.
    // A 64 by 32 picture at location 10, 20 gets the frame 10, 20, 64, 32.
    generatedButton_->setFrame(platform::ui::Rect(xLocation, yLocation, size.width, size.height));
    generatedButton_->setBackgroundImage(image, platform::ui::kControlStateNormal);
    generatedButton_->setBackgroundImage(image, platform::ui::kControlStateHighlighted);
    generatedButton_->setExclusiveTouch(true);
    generatedButton_->imageView()->setExclusiveTouch(true);
}

const std::shared_ptr<platform::ui::Button>& MMJSONVideoButton::button() {
    // Either test ends the call: a button given through setButton is returned as it is, without
    // title, picture or tap target from this class.
    if (built_ || generatedButton_) return generatedButton_;
    built_ = true;
    generatedButton_ = platform::ui::Button::buttonWithType(platform::ui::ButtonType::Custom);
    auto& built = *generatedButton_;
    if (title) {
        platform::ui::Size size{buttonWidth, buttonHeight};
        // One missing dimension discards both: with width 120 and height 0 the frame takes the
        // measured size of the title, not 120.
        if (buttonWidth == 0 || buttonHeight == 0) size = buttonFont.sizeOfText(*title);
        built.setFrame(platform::ui::Rect(platform::ui::Point{xLocation, yLocation}, size));
        for (unsigned state : {platform::ui::kControlStateNormal, platform::ui::kControlStateHighlighted,
                               platform::ui::kControlStateSelected}) {
            built.setTitle(*title, state);
            built.setTitleColor(textColor, state);
        }
        built.setFont(buttonFont);
        built.setBackgroundColor(buttonColor);
    } else {
        // Reached when bytes were put into the public imageData field directly, as the setters and
        // fromArchive mark the picture decoded. DecodePicture then requires this call to be off
        // the main loop.
        if (!image && imageData && !pictureDecoded_) {
            image = DecodePicture(*imageData);
            pictureDecoded_ = true;
        }
        if (image) {
            applyImage();
        } else if (imageURL) {
            // The image has not arrived (or could not be fetched): the button
            // stands at its place with no size until setFetchedImage.
            built.setFrame(platform::ui::Rect(xLocation, yLocation, 0, 0));
        }
    }
    // The tap target is decided at build time. Without a tap URL no target is added, so touching
    // the button posts nothing, and a tapURL set later does not change that.
    if (tapURL && !tapURL->absoluteString().empty()) {
        // The platform button may outlive this one on the overlay's screen.
        std::weak_ptr<MMJSONVideoButton> weak = weak_from_this();
        // The target key is this, the same one the destructor passes to removeTarget.
        built.addTarget(this, platform::ui::kControlEventTouchUpInside, [weak] {
            if (auto self = weak.lock()) self->wasTapped();
        });
    }
    return generatedButton_;
}

void MMJSONVideoButton::wasTapped() {
    // Posting with this as the sender lets an overlay observe its own buttons alone.
    platform::NotificationCenter::defaultCenter().post(kWasTappedNotification, this);
    // The locked pointer keeps the delegate alive for the whole call, even if its last other owner
    // lets go during it.
    if (auto d = delegate_.lock()) d->jsonVideoButtonWasTapped(*this);
}

std::string MMJSONVideoButton::description() const {
    return "<MMJSONVideoButton: url = " + (imageURL ? imageURL->absoluteString() : std::string("(null)")) +
           ", tap = " + (tapURL ? tapURL->absoluteString() : std::string("(null)")) + ", component = " + component +
           ">";
}

}  // namespace ads::meridian
