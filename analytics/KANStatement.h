#pragma once
// A prepared statement of the hit store. Values travel as bound parameters,
// never inside the SQL text. Each run binds, steps and resets in one call so
// a statement kept for the store's life is always ready for its next use.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace analytics {

class KANStatement {
public:
    // A bound parameter: an integer, a text, or NULL (an absent text).
    using Param = std::variant<std::int64_t, std::string, std::nullopt_t>;

    // A row during a query: columns by position, from 0.
    class Row {
    public:
        explicit Row(sqlite3_stmt* stmt) : stmt_(stmt) {}
        std::int64_t integer(int column) const;
        std::optional<std::string> text(int column) const;  // nothing for NULL

    private:
        sqlite3_stmt* stmt_;
    };

    KANStatement(sqlite3* db, const std::string& sql);
    ~KANStatement();
    KANStatement(const KANStatement&) = delete;
    KANStatement& operator=(const KANStatement&) = delete;

    bool ok() const { return stmt_ != nullptr; }

    // Binds, steps until the statement has run, then resets. Answers the
    // SQLite result of the last step: SQLITE_DONE when it ran to completion
    // (every row was handed to `onRow`, when given), else the failure.
    int run(const std::vector<Param>& params, const std::function<void(const Row&)>& onRow = {});

private:
    sqlite3_stmt* stmt_ = nullptr;
};

}  // namespace analytics
