/*
 * Scans the start of a text once to decide whether it holds a whole number, kept exactly as sign
 * and magnitude, or a real one, which is handed to the double parser.
 */
#include "platform/foundation/SaturatingCast.h"

#include "platform/foundation/Text.h"

namespace platform::detail {

ParsedNumber ParseNumberForCast(std::string_view text) {
    ParsedNumber n;
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) n.negative = text[i++] == '-';
    const std::size_t digitsStart = i;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        const unsigned digit = static_cast<unsigned>(text[i] - '0');
        // Tests before multiplying, so nothing wraps: after 1844674407370955161 a digit 5 still
        // fits exactly, a 6 saturates, and further digits leave it saturated.
        if (n.magnitude > (UINT64_MAX - digit) / 10)
            n.magnitude = UINT64_MAX;  // saturates; the type's end is reached long before
        else
            n.magnitude = n.magnitude * 10 + digit;
    }
    const bool hasDigits = i > digitsStart;
    // A fraction with digits, or an exponent with digits, makes it a real number.
    const auto digitAt = [&](std::size_t at) { return at < text.size() && text[at] >= '0' && text[at] <= '9'; };
    bool real = false;
    // Both "5." and ".5" count as real; a lone "." does not.
    if (i < text.size() && text[i] == '.' && (hasDigits || digitAt(i + 1))) real = true;
    if (hasDigits && i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        std::size_t j = i + 1;
        if (j < text.size() && (text[j] == '+' || text[j] == '-')) ++j;
        // "5e" and "5e+" stay the whole number 5.
        if (digitAt(j)) real = true;
    }
    if (real) {
        n.whole = false;
        // Given the full text, sign included, because the cast reads only this field once whole is
        // false.
        n.real = ParseLeadingDouble(text);
    } else if (!hasDigits) {
        n.magnitude = 0;
        n.negative = false;
    }
    return n;
}

}  // namespace platform::detail
