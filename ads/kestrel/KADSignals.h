#pragma once
// The signals component: a few facts go in, short opaque texts come out,
// which the client attaches to ad and click URLs. Plain functions on the
// main thread; texts are appended to a string the caller made empty.
//
// This client's own component records what it is told and writes no
// signal, which keeps the client fully working (no extra query parameter or
// key is added). A test installs a component of its own to see the texts
// travel (KADSignalsComponentScope).

#include <memory>
#include <string>
#include <string_view>

namespace ads::kestrel {

// Request signal: non-zero when one was written ("key=value").
int kad_gmrs(std::string& out);
// Click signal for the click string (the "ai" parameter): non-zero when
// written; the text becomes a query key without value.
int kad_gmcs(std::string_view clickString, std::string& out);
// A touch the ad page reported ("tx", "ty", "td"; -1 when absent).
void kad_htg(int tx, int ty, int td);
// The ad page is about to be fetched: its request type (0 other, 1
// "adsense", 4 "kestrel", 5 "xfp") and the SDK version text.
void kad_gig(int requestType, std::string_view sdkVersion);

class KADSignalsComponent {
public:
    virtual ~KADSignalsComponent() = default;
    virtual int requestSignal(std::string& out) { return 0; }
    virtual int clickSignal(std::string_view clickString, std::string& out) { return 0; }
    virtual void touch(int tx, int ty, int td) {}
    virtual void requestInfo(int requestType, std::string_view sdkVersion) {}
};

// Installs a component for its lifetime and puts the previous one back.
class KADSignalsComponentScope {
public:
    explicit KADSignalsComponentScope(std::shared_ptr<KADSignalsComponent> component);
    ~KADSignalsComponentScope();
    KADSignalsComponentScope(const KADSignalsComponentScope&) = delete;
    KADSignalsComponentScope& operator=(const KADSignalsComponentScope&) = delete;

private:
    std::shared_ptr<KADSignalsComponent> previous_;
};

}  // namespace ads::kestrel
