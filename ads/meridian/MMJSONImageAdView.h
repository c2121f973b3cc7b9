#pragma once
// The image child of the JSON ad view: fetches the image an image ad names,
// shows it filling the view and reports success, failure and taps. The first
// image is set at once; every later one fades in over kCrossfadeSeconds over
// the one before. MMJSONBasicAdView is the common base of the image and video
// children: a view that holds the ad it shows.
//
// Main thread only; the connection calls back on the main run loop, and
// the picture's bytes are decoded on a worker (the main loop shows it).

#include <cstdint>
#include <functional>
#include <memory>

#include "ads/meridian/MMJSONAd.h"
#include "platform/foundation/Data.h"
#include "platform/net/URLConnection.h"
#include "platform/ui/Image.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/View.h"

namespace ads::meridian {

class MMJSONBasicAdView : public platform::ui::View {
public:
    explicit MMJSONBasicAdView(const platform::ui::Rect& frame) : View(frame) {}
    const std::shared_ptr<MMJSONAd>& ad() const { return ad_; }

protected:
    std::shared_ptr<MMJSONAd> ad_;
};

class MMJSONImageAdView;

class MMJSONImageAdViewDelegate {
public:
    virtual ~MMJSONImageAdViewDelegate() = default;
    virtual void imageAdDidLoadNewAd(MMJSONImageAdView& view, const std::shared_ptr<MMJSONAd>& ad) {}
    virtual void imageAdViewSucceeded(MMJSONImageAdView& view) {}
    virtual void imageAdViewFailed(MMJSONImageAdView& view) {}
    virtual void imageAdViewWasTapped(MMJSONImageAdView& view) {}
};

class MMJSONImageAdView : public MMJSONBasicAdView, public platform::net::URLConnectionDelegate {
public:
    static constexpr double kCrossfadeSeconds = 0.75;

    // The frame's origin is not used: the view sits at (0, 0) of its parent.
    // Reports to `delegate` while it lives, and never keeps it.
    MMJSONImageAdView(const platform::ui::Rect& frame, std::weak_ptr<MMJSONImageAdViewDelegate> delegate);
    ~MMJSONImageAdView() override;
    std::string className() const override { return "MMJSONImageAdView"; }

    // A new ad (none sends nothing).
    void setAd(std::shared_ptr<MMJSONAd> ad);
    // Fetches the image; a load in progress is dropped. No URL fails at once;
    // an error answer, no bytes or bytes that are no picture fail when the
    // load ends, and the picture shown stays.
    void loadWithURL(const std::optional<platform::net::URL>& url);
    void connect(const platform::net::URLRequest& request);
    // Shows an image from bytes as a finished load does (decoded on a
    // worker, shown on a later turn), reporting nothing.
    void loadWithData(const platform::Data& data);
    // Gives up the fetch and the decoding under way: they report nothing.
    void cancelLoad();

    const std::shared_ptr<platform::ui::ImageView>& imageView() const { return imageView_; }
    // The image shown, or being faded to.
    const std::shared_ptr<platform::ui::Image>& image() const { return image_; }
    bool isLoading() const { return connection_ != nullptr || decoding_; }
    void detach() { delegate_.reset(); }

    void touchesEnded(const std::vector<platform::ui::Touch>& touches, const platform::ui::Event& event) override;

    // --- connection ---
    void didReceiveResponse(platform::net::URLConnection& connection,
                            const platform::net::URLResponse& response) override;
    void didFinishLoading(platform::net::URLConnection& connection) override;
    void didFailWithError(platform::net::URLConnection& connection, const platform::Error& error) override;

private:
    // The connection's delegate: forwards while the view lives.
    struct Loader;
    void show(std::shared_ptr<platform::ui::Image> image);
    void crossfadeWithNewImage(const std::shared_ptr<platform::ui::Image>& image);
    void dropConnection();
    // Decodes `bytes` on a worker; `then` gets the picture (or none) on the
    // main loop while no later load or cancel came.
    void decode(platform::Data bytes, std::function<void(std::shared_ptr<platform::ui::Image>)> then);

    std::weak_ptr<MMJSONImageAdViewDelegate> delegate_;
    std::shared_ptr<platform::ui::ImageView> imageView_;
    std::shared_ptr<platform::ui::ImageView> fadingView_;
    std::shared_ptr<platform::ui::Image> image_;
    int statusCode_ = 0;
    std::shared_ptr<platform::net::URLConnection> connection_;
    std::shared_ptr<Loader> loader_;
    // Moved on by every load and cancel: a decoding finished for an older
    // one is dropped.
    std::uint64_t generation_ = 0;
    bool decoding_ = false;
};

}  // namespace ads::meridian
