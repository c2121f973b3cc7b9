#pragma once
// Element budgets for what a server sends: a JSON text, or the tree read
// from one, is counted before it is taken, and one with more elements than
// its reader will use is refused whole. Both count in one pass and stop at
// the budget, so a refusal costs no more than the budget.

#include <cstddef>
#include <string_view>

#include "platform/foundation/Value.h"

namespace ads::meridian {

// Whether the JSON text holds at most `budget` values (containers and the
// scalars in them; text inside strings is not counted). Text that is no
// JSON passes: the reader refuses it.
bool MMJSONWithinBudget(std::string_view text, std::size_t budget);

// Whether the tree holds at most `budget` values, itself included.
bool MMValueWithinBudget(const platform::Value& value, std::size_t budget);

}  // namespace ads::meridian
