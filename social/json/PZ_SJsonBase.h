#pragma once
// Common state of the JSON reader, the JSON writer and their facade: the
// error trace, and the nesting depth with its limit.
//
// Failures never throw. Each failure appends one or more error records to the
// trace, innermost cause first, outermost context last; every record after
// the first names the record before it as its underlying error.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/foundation/Error.h"

namespace social {

// Domain of every error the JSON component reports.
inline constexpr const char* PZ_SJSONErrorDomain = "org.velmora.JSON.ErrorDomain";
// User-info key under which an error record holds the record it wraps, as a
// dictionary {"domain", "code", "description"}. Only one level is copied: the
// whole chain is the trace itself.
inline constexpr const char* kJSONUnderlyingErrorKey = "NSUnderlyingError";

// Error codes of the JSON component.
enum PZ_SJsonErrorCode : unsigned {
    kJSONErrorUnsupported = 1,     // a value the writer cannot write
    kJSONErrorNumber = 2,          // malformed number
    kJSONErrorSyntax = 3,          // syntax error
    kJSONErrorFragment = 4,        // top level is not an object or array
    kJSONErrorControl = 5,         // raw control character inside a string
    kJSONErrorUnicode = 6,         // bad \u escape
    kJSONErrorDepth = 7,           // nested deeper than maxDepth
    kJSONErrorEscape = 8,          // unrecognised escape
    kJSONErrorTrailingComma = 9,   // comma before a closing bracket
    kJSONErrorTrailingGarbage = 10,// text after the value
    kJSONErrorEOF = 11,            // input ends early
    kJSONErrorInput = 12,          // no input
    kJSONErrorTooMany = 13,        // more values than the reader's budget
};

class PZ_SJsonBase {
public:
    static constexpr std::uint32_t kDefaultMaxDepth = 512;

    PZ_SJsonBase();
    virtual ~PZ_SJsonBase() = default;
    PZ_SJsonBase(const PZ_SJsonBase&) = default;
    PZ_SJsonBase& operator=(const PZ_SJsonBase&) = default;

    // Nesting limit for containers; 0 means no limit. Neither the reader nor
    // the writer recurses per level, so any depth is safe for the stack.
    virtual std::uint32_t maxDepth() const { return maxDepth_; }
    virtual void setMaxDepth(std::uint32_t maxDepth) { maxDepth_ = maxDepth; }

    // At most this many records are kept: a failure deep inside a million
    // open containers would otherwise make a record for each of them. The
    // innermost cause and the first few contexts around it are the ones kept.
    static constexpr std::size_t kMaxErrorTrace = 16;

    // The errors of the last failed top-level call, oldest first; empty after
    // a success.
    const std::vector<platform::Error>& errorTrace() const { return errorTrace_; }
    void clearErrorTrace() { errorTrace_.clear(); }
    // Appends a record in the component's domain, wrapping the previous one;
    // nothing once the trace holds kMaxErrorTrace records.
    void addErrorWithCode(unsigned code, std::string description);
    bool errorTraceFull() const { return errorTrace_.size() >= kMaxErrorTrace; }

    // The trace as one log-friendly line: (Error Domain=... Code=3 "...", ...).
    static std::string describeTrace(const std::vector<platform::Error>& trace);

protected:
    std::vector<platform::Error> errorTrace_;
    std::uint32_t depth_ = 0;
    std::uint32_t maxDepth_ = 0;
};

}  // namespace social
