#pragma once
// The prepared statement of the ad runtime's stores (ad cache, close
// buttons): values bound in order, never spliced into SQL text; finalized
// with the object. One thread at a time, like the store that owns it.

#include <sqlite3.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "ads/lumina/LuminaNumbers.h"
#include "platform/foundation/Data.h"
#include "tracking/MMSQLite3DB.h"

namespace lumina::detail {

using Param = std::variant<std::monostate, std::int64_t, double, std::string, platform::Data>;
using Params = std::vector<Param>;

inline Param Text(std::string_view text) { return std::string(text); }
inline Param TextOrNull(const std::optional<std::string>& text) {
    if (!text) return std::monostate{};
    return *text;
}
inline Param Integer(std::int64_t value) { return value; }
inline Param Real(double value) { return value; }

// A prepared statement that finalizes itself.
class Statement {
public:
    Statement(sqlite3* db, const std::string& sql) {
        if (db && sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt_, nullptr) != SQLITE_OK) {
            sqlite3_finalize(stmt_);
            stmt_ = nullptr;
        }
    }
    ~Statement() { sqlite3_finalize(stmt_); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    explicit operator bool() const { return stmt_ != nullptr; }

    // Binds in order from parameter 1.
    bool bind(const Params& params) {
        int index = 0;
        for (const Param& p : params) {
            ++index;
            int rc = SQLITE_OK;
            if (std::holds_alternative<std::monostate>(p)) {
                rc = sqlite3_bind_null(stmt_, index);
            } else if (const auto* i = std::get_if<std::int64_t>(&p)) {
                rc = sqlite3_bind_int64(stmt_, index, *i);
            } else if (const auto* d = std::get_if<double>(&p)) {
                rc = sqlite3_bind_double(stmt_, index, *d);
            } else if (const auto* s = std::get_if<std::string>(&p)) {
                rc = sqlite3_bind_text(stmt_, index, s->data(), static_cast<int>(s->size()), SQLITE_TRANSIENT);
            } else if (const auto* b = std::get_if<platform::Data>(&p)) {
                rc = sqlite3_bind_blob(stmt_, index, b->bytes(), static_cast<int>(b->length()), SQLITE_TRANSIENT);
            }
            if (rc != SQLITE_OK) return false;
        }
        return true;
    }
    int step() { return sqlite3_step(stmt_); }

    bool isNull(int i) const { return sqlite3_column_type(stmt_, i) == SQLITE_NULL; }
    std::optional<std::string> text(int i) const {
        return tracking::MMSQLite3DB::stringWithUTF8String(sqlite3_column_text(stmt_, i));
    }
    double real(int i) const { return sqlite3_column_double(stmt_, i); }
    std::int64_t integer(int i) const { return sqlite3_column_int64(stmt_, i); }
    // A stored number beyond 32 bits is clamped, not cut to its low bits.
    std::int32_t int32(int i) const { return NarrowedInt32(sqlite3_column_int64(stmt_, i)); }
    platform::Data blob(int i) const {
        const void* bytes = sqlite3_column_blob(stmt_, i);
        const int length = sqlite3_column_bytes(stmt_, i);
        if (!bytes || length < 1) return platform::Data();
        return platform::Data(static_cast<const std::uint8_t*>(bytes), static_cast<std::size_t>(length));
    }

private:
    sqlite3_stmt* stmt_ = nullptr;
};

}  // namespace lumina::detail
