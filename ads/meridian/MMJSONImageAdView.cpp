#include "ads/meridian/MMJSONImageAdView.h"

#include "ads/meridian/MMBoundedConnection.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Thread.h"
#include "platform/net/URLRequest.h"
#include "platform/ui/Event.h"

namespace ads::meridian {

// The connection keeps its delegate alive; the view must not be kept by it,
// and a view let go while its picture is on the way hears nothing.
struct MMJSONImageAdView::Loader : platform::net::URLConnectionDelegate, std::enable_shared_from_this<Loader> {
    std::weak_ptr<platform::ui::View> view;
    std::shared_ptr<MMJSONImageAdView> target() const { return std::static_pointer_cast<MMJSONImageAdView>(view.lock()); }
    void didReceiveResponse(platform::net::URLConnection& c, const platform::net::URLResponse& response) override {
        if (auto v = target()) v->didReceiveResponse(c, response);
    }
    // The connection's worker grows the picture (up to its 8 MiB bound); the
    // main loop takes it whole, never copying all it holds at each growth.
    bool collectsBody() const override { return true; }
    void didFinishLoading(platform::net::URLConnection& c) override {
        auto keep = shared_from_this();  // the view may drop this loader
        if (auto v = target()) v->didFinishLoading(c);
    }
    void didFailWithError(platform::net::URLConnection& c, const platform::Error& error) override {
        auto keep = shared_from_this();  // the view may drop this loader
        if (auto v = target()) v->didFailWithError(c, error);
    }
};

MMJSONImageAdView::MMJSONImageAdView(const platform::ui::Rect& frame, std::weak_ptr<MMJSONImageAdViewDelegate> delegate)
    : MMJSONBasicAdView(platform::ui::Rect(0, 0, frame.size.width, frame.size.height)), delegate_(std::move(delegate)) {
    imageView_ = std::make_shared<platform::ui::ImageView>(platform::ui::Rect(0, 0, frame.size.width, frame.size.height));
    addSubview(imageView_);
}

MMJSONImageAdView::~MMJSONImageAdView() { dropConnection(); }

void MMJSONImageAdView::setAd(std::shared_ptr<MMJSONAd> ad) {
    ad_ = std::move(ad);
    if (auto d = ad_ ? delegate_.lock() : nullptr) d->imageAdDidLoadNewAd(*this, ad_);
}

void MMJSONImageAdView::loadWithURL(const std::optional<platform::net::URL>& url) {
    if (!url) {
        // An image answer without an address: nothing to fetch.
        cancelLoad();
        if (auto d = delegate_.lock()) d->imageAdViewFailed(*this);
        return;
    }
    connect(platform::net::URLRequest(*url));
}

void MMJSONImageAdView::connect(const platform::net::URLRequest& request) {
    cancelLoad();
    statusCode_ = 0;
    loader_ = std::make_shared<Loader>();
    loader_->view = weak_from_this();
    connection_ = MMConnectBounded(request, loader_, kMMImageBounds);
}

void MMJSONImageAdView::dropConnection() {
    if (loader_) loader_->view.reset();
    loader_.reset();
    if (auto connection = std::move(connection_)) connection->cancel();
    connection_.reset();
}

void MMJSONImageAdView::didReceiveResponse(platform::net::URLConnection&, const platform::net::URLResponse& response) {
    statusCode_ = response.statusCode();
}

void MMJSONImageAdView::didFinishLoading(platform::net::URLConnection& connection) {
    platform::Data bytes = connection.takeBody();
    dropConnection();
    // An error page, no bytes or bytes that are no picture are no ad: shown,
    // they would leave a blank slot reported as filled. The picture before
    // stays.
    const bool errorStatus = statusCode_ != 0 && (statusCode_ < 200 || statusCode_ > 299);
    if (errorStatus || bytes.length() == 0) {
        if (auto d = delegate_.lock()) d->imageAdViewFailed(*this);
        return;
    }
    std::weak_ptr<platform::ui::View> weak = weak_from_this();
    decode(std::move(bytes), [weak](std::shared_ptr<platform::ui::Image> image) {
        auto self = std::static_pointer_cast<MMJSONImageAdView>(weak.lock());
        if (!self) return;
        if (!image) {
            if (auto d = self->delegate_.lock()) d->imageAdViewFailed(*self);
            return;
        }
        self->show(std::move(image));
        if (auto d = self->delegate_.lock()) d->imageAdViewSucceeded(*self);
    });
}

void MMJSONImageAdView::didFailWithError(platform::net::URLConnection&, const platform::Error&) {
    dropConnection();
    if (auto d = delegate_.lock()) d->imageAdViewFailed(*this);
}

void MMJSONImageAdView::loadWithData(const platform::Data& data) {
    cancelLoad();
    std::weak_ptr<platform::ui::View> weak = weak_from_this();
    decode(data, [weak](std::shared_ptr<platform::ui::Image> image) {
        if (auto self = std::static_pointer_cast<MMJSONImageAdView>(weak.lock())) self->show(std::move(image));
    });
}

void MMJSONImageAdView::cancelLoad() {
    dropConnection();
    ++generation_;
    decoding_ = false;
}

void MMJSONImageAdView::decode(platform::Data bytes,
                               std::function<void(std::shared_ptr<platform::ui::Image>)> then) {
    const std::uint64_t generation = ++generation_;
    decoding_ = true;
    std::weak_ptr<platform::ui::View> weak = weak_from_this();
    // Fitted to the view here too: kept at the server's size, the picture
    // would be scaled down again at every draw of the view.
    const platform::ui::ContentMode mode = imageView_->contentMode();
    const platform::ui::Size size = imageView_->bounds().size;
    auto worker = platform::Thread::detachNew(
        "MMJSONImageAdView picture",
        [weak, generation, mode, size, bytes = std::move(bytes), then = std::move(then)](platform::Thread&) mutable {
            auto image = platform::ui::ImageView::decodedForView(bytes, mode, size);
            bytes = platform::Data();
            platform::RunLoop::main().post([weak, generation, image = std::move(image), then = std::move(then)] {
                auto self = std::static_pointer_cast<MMJSONImageAdView>(weak.lock());
                if (!self || self->generation_ != generation || !self->decoding_) return;
                self->decoding_ = false;
                then(image);
            });
        });
    if (!worker) decoding_ = false;  // the workers were ended: the process is going
}

void MMJSONImageAdView::show(std::shared_ptr<platform::ui::Image> image) {
    image_ = std::move(image);
    if (imageView_->image() || fadingView_) {
        crossfadeWithNewImage(image_);
    } else {
        imageView_->setImage(image_);
    }
}

void MMJSONImageAdView::crossfadeWithNewImage(const std::shared_ptr<platform::ui::Image>& image) {
    // The new picture fades in over the old; when it has, the image view
    // takes it and the fading layer goes.
    if (fadingView_) fadingView_->removeFromSuperview();
    fadingView_ = std::make_shared<platform::ui::ImageView>(imageView_->frame());
    fadingView_->setImage(image);
    fadingView_->setAlpha(0);
    addSubview(fadingView_);
    std::weak_ptr<platform::ui::View> weak = weak_from_this();
    std::weak_ptr<platform::ui::ImageView> fading = fadingView_;
    View::animateWithDuration(
        kCrossfadeSeconds, [fading] { if (auto view = fading.lock()) view->setAlpha(1); },
        [weak, fading](bool) {
            auto self = std::static_pointer_cast<MMJSONImageAdView>(weak.lock());
            auto view = fading.lock();
            if (!self || !view || self->fadingView_ != view) return;  // a later fade took over
            self->imageView_->setImage(self->image_);
            view->removeFromSuperview();
            self->fadingView_.reset();
        });
}

void MMJSONImageAdView::touchesEnded(const std::vector<platform::ui::Touch>& touches, const platform::ui::Event& event) {
    if (auto d = delegate_.lock()) d->imageAdViewWasTapped(*this);
    View::touchesEnded(touches, event);
}

}  // namespace ads::meridian
