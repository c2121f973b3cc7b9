#pragma once
// The support trace: a small in-memory ring of recent diagnostic records
// (today the screens' memory warnings) that, on request, becomes a text
// document for support together with a snapshot of the device, the
// application and the player. Support receives it as data (the feedback
// mail attaches it as "profile.txt", see attachTo()) or as a file
// (createFile()).
//
// The remote configuration decides the ring's size and which record types
// are kept; the application opens the trace with those values. Until a size
// above 0 is set every record is dropped.
//
// Threads: the main thread (memory-warning handlers, the application
// delegate, the feedback mail).

#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Data.h"

namespace platform::ui {
class MailComposeViewController;
}

namespace radio {

class Trace {
public:
    // Record types.
    static constexpr int kTypeMemoryWarning = 3;
    // The name and type of the document when it goes out as a mail attachment.
    static constexpr const char* kAttachmentFileName = "profile.txt";
    static constexpr const char* kAttachmentMimeType = "text/plain";
    static constexpr const char* kDistribution = "tavio";

    // The process-wide trace, made on first use.
    static Trace& shared();
    static void ResetShared();  // tests

    // Resets the slot counter (not the ring) and keeps the switch, the ring
    // size and the scope.
    void open(bool active, int bufferSize, int scope);
    void close() {}

    // Whether the scope keeps records of this type: scope 0 keeps type 1,
    // 1 type 2, 2 type 3, 3 types 1 and 2, 4 types 1 and 3, 5 types 2 and 3,
    // 6 all; any other scope none.
    bool inScope(int type) const;
    // Keeps the record when its type is in scope and the ring has a size:
    // appended while the ring has room, else written over the oldest slot.
    void trace(int type, const std::string& source, const std::string& description);

    // Builds the document (replacing an earlier one). True.
    bool create();
    // The built document, or nothing before create() or after destroy().
    const std::optional<platform::Data>& data() const { return data_; }
    void destroy() { data_.reset(); }
    // create(), write the document to `path`, destroy(); whether the write
    // succeeded. A file write: off the main thread only.
    bool createFile(const std::string& path);
    // create(), attach the document to the composer as "profile.txt" of type
    // "text/plain", destroy(): what the feedback mail sends to support.
    bool attachTo(platform::ui::MailComposeViewController& composer);

    // --- state ---
    bool active() const { return bActive_; }
    int bufferSize() const { return bufferSize_; }
    int eventScope() const { return eventScope_; }
    // The ring in slot order.
    const std::vector<std::string>& items() const { return items_; }

    // "time=<date> type=<type> src=<source> desc=<description>" at the
    // platform clock's current time.
    static std::string RecordText(int type, const std::string& source, const std::string& description);
    // The document's text for the current device, hub and engine.
    static std::string DocumentText(const std::vector<std::string>& records);

private:
    bool bActive_ = false;
    std::vector<std::string> items_;
    int iteration_ = 0;
    int index_ = 0;
    std::optional<platform::Data> data_;
    int bufferSize_ = 0;
    int eventScope_ = 0;
};

}  // namespace radio
