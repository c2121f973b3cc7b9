/*
 * Checks that ValueString keeps a text unchanged whether it sits inside the object or in a
 * separate block. textsAroundTheBoundary supplies the texts, and expectHolds compares size, bytes,
 * terminator and storage after constructions, copies, moves and assignments. The last test puts
 * the same texts into a Value and reads them back through its accessors.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/foundation/Value.h"
#include "platform/foundation/ValueString.h"

namespace platform {
namespace {

// Texts on both sides of the longest one kept in place, with a NUL inside
// one of them: each must come back byte for byte, NUL-terminated, whichever
// way it was made, copied or moved.
std::vector<std::string> textsAroundTheBoundary() {
    std::vector<std::string> texts;
    for (std::size_t n : {0, 1, 15, 16, 29, 30, 31, 32, 200}) {
        std::string text;
        for (std::size_t i = 0; i < n; ++i) text += static_cast<char>('a' + i % 26);
        texts.push_back(text);
    }
    // The explicit length keeps the bytes after the NUL: 3 + 1 + 6 = 10. A plain literal would end
    // at "nul".
    texts.push_back(std::string("nul\0inside", 10));
    texts.push_back(std::string("a longer text with a nul\0 inside it", 35));
    return texts;
}

void expectHolds(const ValueString& s, const std::string& text) {
    EXPECT_EQ(s.size(), text.size());
    EXPECT_EQ(s.view(), text);
    EXPECT_EQ(s.c_str()[s.size()], '\0');
    // Storage follows from length alone: a text of exactly kInPlace bytes stays in place, one byte
    // more needs a block.
    EXPECT_EQ(s.hasBlock(), text.size() > ValueString::kInPlace);
    EXPECT_EQ(static_cast<std::string>(s), text);
}

TEST(ValueStringTest, KeepsEveryTextWhicheverWayItIsMadeCopiedOrMoved) {
    for (const std::string& text : textsAroundTheBoundary()) {
        SCOPED_TRACE("length " + std::to_string(text.size()));
        // The braces matter: with parentheses around text this line would declare a function.
        const ValueString made(std::string_view{text});
        expectHolds(made, text);
        expectHolds(ValueString(text), text);

        ValueString copy(made);
        expectHolds(copy, text);
        expectHolds(made, text);

        ValueString moved(std::move(copy));
        expectHolds(moved, text);
        expectHolds(copy, "");  // a moved-from text is empty

        // Assignments over every other text, in place or in a block, and onto itself.
        for (const std::string& other : textsAroundTheBoundary()) {
            // The target starts with a text of its own, so the assignment has to replace both
            // kinds of storage with both kinds.
            ValueString target(other);
            target = made;
            expectHolds(target, text);
            ValueString source(made);
            ValueString movedOnto(other);
            movedOnto = std::move(source);
            expectHolds(movedOnto, text);
            expectHolds(source, "");
        }
        ValueString self(made);
        const ValueString& alias = self;
        // An assignment that dropped its old text before reading the source would lose it here.
        self = alias;
        expectHolds(self, text);
    }
}

TEST(ValueStringTest, ComparesWithEveryKindOfText) {
    const ValueString shortText("abc");
    const ValueString longText(std::string(40, 'z'));
    EXPECT_EQ(shortText, "abc");
    EXPECT_EQ(shortText, std::string("abc"));
    EXPECT_EQ(shortText, std::string_view("abc"));
    EXPECT_EQ(std::string("abc"), shortText);
    EXPECT_NE(shortText, "abcd");
    EXPECT_NE(shortText, longText);
    EXPECT_LT(shortText, longText);
    EXPECT_LT(ValueString("ab"), shortText);
    EXPECT_EQ(longText, ValueString(std::string(40, 'z')));
    // The cast selects the const char* constructor, which reads null as an empty text.
    EXPECT_EQ(ValueString(static_cast<const char*>(nullptr)), "");
}

TEST(ValueStringTest, StringValuesHoldTheirTextAtEveryLength) {
    for (const std::string& text : textsAroundTheBoundary()) {
        SCOPED_TRACE("length " + std::to_string(text.size()));
        const Value value(text);
        ASSERT_TRUE(value.string());
        EXPECT_EQ(*value.string(), text);
        EXPECT_EQ(value.asString(), text);
        EXPECT_EQ(value.size(), text.size());
        // Not const, since moving from a const Value would only copy it.
        Value copy = value;
        EXPECT_EQ(copy, value);
        const Value moved = std::move(copy);
        EXPECT_EQ(moved, value);
    }
}

}  // namespace
}  // namespace platform
