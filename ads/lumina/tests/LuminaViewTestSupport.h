/*
 * Supplies what view and controller tests share: pictures made in memory, a log of posted
 * notifications, and a fixture that puts the process-wide toolkit, controller and run loop state
 * back to its start around each test. A test usually stores an ad, drives a controller in window_,
 * moves time forward with Ticks, then reads the outcome from notices_ and from the ad cache. The
 * log and the window live only between SetUp and TearDown. Because so much of the state is shared
 * by the process, the order of steps in those two methods matters.
 */
#pragma once
// A fixture for the ad runtime's views and controllers: LuminaTest's store,
// settings and manual time, plus a fresh toolkit with a visible key window of
// the main screen's size, the controllers' class state forgotten, and a log
// of the controllers' notifications.

#include <gtest/gtest.h>
#include <zlib.h>

#include <memory>
#include <string>
#include <vector>

#include "ads/lumina/LuminaAdViewController.h"
#include "ads/lumina/MMCachedAd.h"
#include "ads/lumina/tests/LuminaTestSupport.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/RunLoop.h"
#include "platform/ui/Application.h"
#include "platform/ui/Device.h"
#include "platform/ui/GraphicsContext.h"
#include "platform/ui/Image.h"
#include "platform/ui/Window.h"
#include "tracking/LuminaEvent.h"

namespace lumina::testing {

// A grey PNG of the given size: a few kilobytes that stand for the largest
// picture drawn. Built in the test body, row by row.
inline std::string GreyPNG(int width, int height) {
    // PNG numbers go most significant byte first, so a width of 320 is written as 00 00 01 40.
    auto be32 = [](std::string& out, std::uint32_t v) {
        for (int shift = 24; shift >= 0; shift -= 8) out.push_back(char((v >> shift) & 0xFF));
    };
    std::string png("\x89PNG\r\n\x1a\n", 8);
    // The length field counts the data alone, while the CRC covers the four type letters and the
    // data. Hence both go into one body for the checksum, and the size is taken before they are
    // joined.
    auto chunk = [&](const char* type, const std::string& data) {
        be32(png, std::uint32_t(data.size()));
        const std::string body = std::string(type, 4) + data;
        png += body;
        be32(png, std::uint32_t(crc32(0, reinterpret_cast<const Bytef*>(body.data()), uInt(body.size()))));
    };
    std::string header;
    be32(header, std::uint32_t(width));
    be32(header, std::uint32_t(height));
    // The explicit length of 5 keeps the four zero bytes, where a plain C string would end after
    // the first byte.
    header += std::string("\x08\x00\x00\x00\x00", 5);  // 8-bit grey, no interlace
    chunk("IHDR", header);
    z_stream z{};
    deflateInit(&z, 1);
    // Each PNG row starts with a filter byte, here 0 for no filter, so a picture 4 pixels wide
    // takes 5 bytes a row. All rows are alike, so one buffer serves them all.
    const std::string row(std::size_t(width) + 1, '\0');
    std::string compressed;
    char out[1 << 16];
    // The loop makes one pass more than there are rows: at y == height it feeds no input and asks
    // deflate to finish, which writes out what the compressor still holds.
    for (int y = 0; y <= height; ++y) {
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(row.data()));
        z.avail_in = y < height ? uInt(row.size()) : 0;
        // An output buffer filled to the last byte may mean that more is waiting, so deflate is
        // called again until it leaves room. The input pointer is set outside this inner loop, so
        // a repeat goes on where the last call stopped.
        do {
            z.next_out = reinterpret_cast<Bytef*>(out);
            z.avail_out = sizeof out;
            deflate(&z, y < height ? Z_NO_FLUSH : Z_FINISH);
            compressed.append(out, sizeof out - z.avail_out);
        } while (z.avail_out == 0);
    }
    deflateEnd(&z);
    chunk("IDAT", compressed);
    chunk("IEND", "");
    return png;
}


// The controllers' notifications, in order, with the event each carried.
class ControllerNotices {
public:
    // The sender is kept as a bare address, good for comparing but not for use, since it may be
    // gone by then. The event stays empty when the notification carried none.
    struct Notice {
        std::string name;
        const void* object;
        std::optional<tracking::LuminaEvent> event;
    };
    ControllerNotices() {
        for (const char* name : {AdVCDidLoad, AdVCDidUnload, AdVCWasTouched, AdVCDidTimeout, AdVCDidAppear,
                                 AdVCDidDisappear, AdVCAdViewedNotification, AdVCAdClickedNotification,
                                 AdVCAnimationDidStart, AdVCAnimationDidEnd}) {
            // Each handler captures this log by address. The destructor must therefore remove the
            // observer, and copying is forbidden.
            platform::NotificationCenter::defaultCenter().addObserver(
                this, name, nullptr, [this](const platform::Notification& n) {
                    std::optional<tracking::LuminaEvent> event;
                    if (const auto* v = n.userInfo.find(tracking::MMAdEventKey)) {
                        event = tracking::LuminaEvent::fromNotificationValue(*v);
                    }
                    notices.push_back({n.name, n.object, std::move(event)});
                });
        }
    }
    ~ControllerNotices() { platform::NotificationCenter::defaultCenter().removeObserver(this); }
    ControllerNotices(const ControllerNotices&) = delete;
    ControllerNotices& operator=(const ControllerNotices&) = delete;

    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto& n : notices) out.push_back(n.name);
        return out;
    }
    int count(const std::string& name) const {
        int n = 0;
        for (const auto& notice : notices) n += notice.name == name ? 1 : 0;
        return n;
    }
    // The last notice of that name, or null.
    const Notice* last(const std::string& name) const {
        // Searches from the newest back. The pointer leads into the vector, so it holds only until
        // the next notification is logged or the log is cleared.
        for (auto it = notices.rbegin(); it != notices.rend(); ++it) {
            if (it->name == name) return &*it;
        }
        return nullptr;
    }
    void clear() { notices.clear(); }

    std::vector<Notice> notices;
};

// A solid picture.
inline std::shared_ptr<platform::ui::Image> SolidImage(platform::ui::Size size, const platform::ui::Color& color) {
    auto context = platform::ui::GraphicsContext::makeBitmap(size);
    context->setFillColor(color);
    context->fillRect({{0, 0}, size});
    return context->makeImage();
}

class LuminaViewTest : public LuminaTest {
protected:
    void SetUp() override {
        LuminaTest::SetUp();
        platform::ui::Application::resetShared();
        LuminaAdViewController::resetClassState();
        window_ = std::make_shared<platform::ui::Window>(platform::ui::Rect{0, 0, 320, 480});
        window_->makeKeyAndVisible();
        // The log starts last, so whatever is posted while the window is set up does not count in
        // a test.
        notices_ = std::make_unique<ControllerNotices>();
    }
    void TearDown() override {
        // The log goes first, so the resets below cannot add to it. The base class, which SetUp
        // started first, is taken down last.
        notices_.reset();
        LuminaAdViewController::setLinks({});
        LuminaAdViewController::resetClassState();
        platform::ui::Window::resetAll();
        window_.reset();
        platform::ui::Application::resetShared();
        platform::RunLoop::main().reset();
        LuminaTest::TearDown();
    }

    // An ad stored in the ad cache, so that its counters are kept.
    std::shared_ptr<MMCachedAd> storedAd(const std::string& adID, int width, int height, std::uint32_t adType = 1) {
        auto ad = std::make_shared<MMCachedAd>();
        ad->adID = adID;
        ad->adVersion = 3;
        ad->adType = adType;
        ad->adSlotType = 3;
        ad->width = width;
        ad->height = height;
        ad->image = SolidImage({double(width), double(height)}, platform::ui::Color::redColor());
        // A failed write marks the test as failed but still hands back the ad.
        EXPECT_TRUE(db().updateOrInsertCachedAd(*ad));
        return ad;
    }
    // Reads the count from the store, not from the test's own ad object. The -1 tells an ad that
    // is not stored from one with no impressions yet.
    int impressions(const std::string& adID) {
        auto ad = db().adWithID(adID);
        return ad ? ad->impressions : -1;
    }
    // Lets the visibility monitor tick `n` times.
    static void Ticks(int n) { platform::RunLoop::main().runFor(kVisibilityTestInterval * n + 0.01); }

    std::shared_ptr<platform::ui::Window> window_;
    std::unique_ptr<ControllerNotices> notices_;
};

}  // namespace lumina::testing
