#pragma once
// A button a JSON video ad lays over its movie: read from the ad's JSON
// button object, archived with a cached video ad (its image bytes too, so a
// cached button needs no network), and built once into a platform button.
// The overlay controls decide when it appears and how it fades; a tap posts
// "MMVideoOverlayButtonWasTapped" and tells the delegate (the overlay).
//
// The image is never fetched here: the ad fetches every button's image off
// the main thread (MMJSONAd::downloadButtons) and hands the bytes in with
// setFetchedImage. A button built before its image arrived gets the image then.
//
// Main thread only.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ads/meridian/MMNotifications.h"
#include "platform/foundation/Data.h"
#include "platform/foundation/Value.h"
#include "platform/net/URL.h"
#include "platform/ui/Button.h"
#include "platform/ui/Color.h"
#include "platform/ui/Font.h"
#include "platform/ui/Image.h"

namespace ads::meridian {

// A number from a server or a stored file as a float, held to the float's
// range (a double beyond it has no float to become); not a number gives 0.
float MMFloatOf(const platform::Value& value);

class MMJSONVideoButton;

class MMJSONVideoButtonDelegate {
public:
    virtual ~MMJSONVideoButtonDelegate() = default;
    virtual void jsonVideoButtonWasTapped(MMJSONVideoButton& button) = 0;
};

class MMJSONVideoButton : public std::enable_shared_from_this<MMJSONVideoButton> {
public:
    static constexpr const char* kWasTappedNotification = kMMVideoOverlayButtonWasTappedNotification;

    // An empty button (tests and the overlay's own cases).
    MMJSONVideoButton();
    ~MMJSONVideoButton();
    MMJSONVideoButton(const MMJSONVideoButton&) = delete;
    MMJSONVideoButton& operator=(const MMJSONVideoButton&) = delete;
    // From one element of the video ad's "buttons" array.
    explicit MMJSONVideoButton(const platform::Value& json);
    // From its archive (see archive()); nothing when it is not a dictionary.
    static std::shared_ptr<MMJSONVideoButton> fromArchive(const platform::Value& archive);
    platform::Value archive() const;

    // "#RRGGBB", "RRGGBB", "r,g,b" or "r,g,b,a" (parts 0 to 1). Unreadable
    // single texts give black; two or more than four parts give none.
    static std::optional<platform::ui::Color> colorFromString(const std::string& text);

    std::optional<platform::net::URL> imageURL;
    std::shared_ptr<platform::ui::Image> image;
    std::optional<platform::Data> imageData;
    std::optional<platform::net::URL> tapURL;
    float xLocation = 0;
    float yLocation = 0;
    std::optional<std::string> title;
    std::optional<platform::ui::Color> buttonColor;
    std::optional<platform::ui::Color> textColor;
    float buttonHeight = 0;
    float buttonWidth = 0;
    platform::ui::Font buttonFont = platform::ui::Font::systemFontOfSize(10);
    std::string component;
    std::optional<platform::Value> activity;  // an array of URL texts
    // Seconds and opacities the overlay uses.
    float appearanceDelay = 0;
    float inactivityTimeout = 0;
    float startOpacity = 1;
    float endOpacity = 1;
    float fadeDuration = 0;
    // Names the button's fade-in animation and timers:
    // "<MMJSONVideoButton : ADDRESS>" unless set.
    std::string animationId;

    // Same image URL and, when both have one, the same tap URL. A button
    // without an image URL equals none.
    bool isEqualToVideoButton(const MMJSONVideoButton& other) const;

    // Keeps image bytes and the picture decoded from them here (never in a
    // main-loop task); a built button shows the image at once.
    void setImageData(platform::Data data);
    // The fetch's bytes with the picture its worker decoded from them, or
    // none when they are no picture: nothing is decoded again (the main
    // loop applies this). A built button shows the image at once.
    void setFetchedImage(platform::Data data, std::shared_ptr<platform::ui::Image> decoded);

    // The platform button, built on first call (see the .cpp for its rules).
    const std::shared_ptr<platform::ui::Button>& button();
    // Tests and the overlay's own cases give a ready button.
    void setButton(std::shared_ptr<platform::ui::Button> button) { generatedButton_ = std::move(button); }

    // Heard while it lives, never kept (the overlay showing the button).
    std::shared_ptr<MMJSONVideoButtonDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<MMJSONVideoButtonDelegate> delegate) { delegate_ = std::move(delegate); }
    // A tap: the notice goes out, then the delegate hears it.
    void wasTapped();

    std::string description() const;

private:
    void applyImage();

    std::weak_ptr<MMJSONVideoButtonDelegate> delegate_;
    std::shared_ptr<platform::ui::Button> generatedButton_;
    bool built_ = false;
    bool pictureDecoded_ = false;  // imageData's picture was decoded (or found to be none)
};

}  // namespace ads::meridian
