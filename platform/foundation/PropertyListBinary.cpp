/*
 * Converts between binary property lists and Value trees, and holds the UTF-8 check that both
 * directions depend on. Reading takes two passes: the first walks the object table and refuses bad
 * references, cycles and excessive size, and the second builds Values recursively without
 * repeating those checks, so it must never run alone. Writing also takes two: values are first
 * numbered depth first, then emitted, because the width of a reference depends on how many objects
 * there are and the offset table on where each one landed. Failures come back as an empty
 * optional, with the reason in the caller's `problem` string.
 */
#include <cmath>
#include <cstring>
#include <vector>

#include "platform/foundation/PropertyListPrivate.h"
#include "platform/foundation/Text.h"

namespace platform::plist {

namespace {

// ------------------------------------------------------------------ binary shape check

std::uint64_t readBigEndian(const std::uint8_t* p, unsigned size) {
    // Works byte by byte, so the host's byte order does not matter: 01 2C gives 1 * 256 + 44 =
    // 300. `size` is at most 8; with more, the leading bytes would be shifted out. The caller
    // makes sure the bytes exist.
    std::uint64_t v = 0;
    for (unsigned i = 0; i < size; ++i) v = (v << 8) | p[i];
    return v;
}

// Walks the object table of a binary property list before the reader follows it:
// rejects reference cycles, nesting deeper than kMaxDepth and documents whose
// shared references would expand into more than kMaxBinaryNodes nodes.
std::optional<std::string> checkBinaryShape(const std::uint8_t* p, std::size_t n) {
    // The smallest input that can be examined is an eight-byte header plus the 32-byte trailer.
    // Without this test the trailer pointer below could fall before the buffer.
    if (n < 8 + 32) return "truncated binary property list";
    const std::uint8_t* trailer = p + n - 32;
    unsigned offsetSize = trailer[6];
    unsigned refSize = trailer[7];
    std::uint64_t count = readBigEndian(trailer + 8, 8);
    std::uint64_t top = readBigEndian(trailer + 16, 8);
    std::uint64_t tableOffset = readBigEndian(trailer + 24, 8);
    std::uint64_t tableEnd = n - 32;
    // The table must lie between header and trailer and hold `count` offsets. Dividing the room by
    // offsetSize avoids the overflow that count * offsetSize could have: 100 bytes of table with
    // two-byte offsets allow at most 50 objects.
    if (offsetSize < 1 || offsetSize > 8 || refSize < 1 || refSize > 8 || count == 0 || top >= count ||
        tableOffset < 8 || tableOffset > tableEnd || count > (tableEnd - tableOffset) / offsetSize) {
        return "malformed binary property list trailer";
    }
    struct Object {
        std::uint64_t refsAt = 0;  // where the references start
        std::uint64_t refs = 0;    // how many
        std::uint64_t nodes = 0;   // expanded node count, once known
        int depth = 0;
        std::uint8_t state = 0;    // 0 new, 1 on the walk, 2 done
    };
    // The trailer test has already limited count to the number of bytes in the table, so a huge
    // count in a small document cannot cause a huge allocation here.
    std::vector<Object> objects(count);
    for (std::uint64_t i = 0; i < count; ++i) {
        std::uint64_t offset = readBigEndian(p + tableOffset + i * offsetSize, offsetSize);
        // Objects live between the header and the offset table. Since each offset is below
        // tableOffset, the marker byte can be read here and again in BinaryReader without another
        // test.
        if (offset < 8 || offset >= tableOffset) return "binary property list object out of range";
        std::uint8_t marker = p[offset];
        unsigned kind = marker >> 4;
        // Other kinds hold no references: their entry keeps refs at 0 and the walk counts them as
        // a single node. Their own lengths are left to BinaryReader. Kinds 0xB and 0xC are walked
        // like arrays, though BinaryReader::object() later refuses them.
        if (kind != 0xA && kind != 0xB && kind != 0xC && kind != 0xD) continue;
        std::uint64_t length = marker & 0x0F;
        std::uint64_t at = offset + 1;
        // Low bits of 15 mean that the count follows as an integer object, whose low bits give its
        // size as a power of two: AF 11 01 2C is an array of 300 items, with its references
        // starting after the 2C.
        if (length == 0x0F) {
            if (at >= tableOffset || (p[at] >> 4) != 0x1) return "malformed binary property list count";
            unsigned size = 1u << (p[at] & 0x0F);
            if (size > 8 || at + 1 + size > tableOffset) return "malformed binary property list count";
            length = readBigEndian(p + at + 1, size);
            at += 1 + size;
        }
        // A dictionary has two references per entry, one for the key and one for the value.
        std::uint64_t refs = kind == 0xD ? length * 2 : length;
        // Testing length first matters because doubling may wrap: a dictionary count of 2^63 gives
        // refs of 0, which the second test alone would accept. The subtraction cannot go below
        // zero, since `at` is never past tableOffset here.
        if (length > tableOffset || refs > (tableOffset - at) / refSize) {
            return "binary property list container out of range";
        }
        objects[i].refsAt = at;
        objects[i].refs = refs;
    }
    // Depth-first walk without recursion.
    struct Frame {
        std::uint64_t object;
        std::uint64_t next;
    };
    std::vector<Frame> stack{{top, 0}};
    objects[top].state = 1;
    while (!stack.empty()) {
        // These references hold only until the next push_back, which may move the frames. So
        // frame.next is advanced before a child is pushed, and the loop then starts afresh.
        Frame& frame = stack.back();
        Object& object = objects[frame.object];
        if (frame.next < object.refs) {
            std::uint64_t child = readBigEndian(p + object.refsAt + frame.next * refSize, refSize);
            ++frame.next;
            if (child >= count) return "binary property list reference out of range";
            // State 1 marks the objects on the path from the top to here, so meeting one again is
            // a cycle. A child in state 2 is merely shared; it is not walked again, which keeps
            // the work in line with the number of references stored, not with the expanded size.
            if (objects[child].state == 1) return "binary property list refers to itself";
            if (objects[child].state == 0) {
                if (stack.size() >= static_cast<std::size_t>(kMaxDepth)) {
                    return "binary property list nested too deeply";
                }
                objects[child].state = 1;
                stack.push_back({child, 0});
            }
            continue;
        }
        // All children are done by now, so their totals can be added up. A shared child counts
        // once per reference: an array of ten numbers has 11 nodes, and an array that refers to it
        // twice has 1 + 11 + 11 = 23.
        std::uint64_t nodes = 1;
        int depth = 1;
        for (std::uint64_t k = 0; k < object.refs; ++k) {
            const Object& c = objects[readBigEndian(p + object.refsAt + k * refSize, refSize)];
            nodes += c.nodes;
            // The stack test above misses some deep nesting: a child finished under a shallow
            // parent may also hang under a deep one, where it is not pushed again. Carrying the
            // height of each finished object upwards catches that case.
            depth = std::max(depth, c.depth + 1);
            // Tested after every addition, so the sum stops just past the limit and cannot
            // overflow, however many references there are.
            if (nodes > kMaxBinaryNodes) return "binary property list too large";
        }
        if (depth > kMaxDepth) return "binary property list nested too deeply";
        object.nodes = nodes;
        object.depth = depth;
        object.state = 2;
        stack.pop_back();
    }
    return std::nullopt;
}

// ------------------------------------------------------------------ reading

double realAt(const std::uint8_t* p, unsigned size) {
    // The bits are copied with memcpy, as reading them through a pointer of another type is
    // undefined in C++. Any size other than 4 is read as eight bytes, so callers pass only 4 or 8.
    if (size == 4) {
        auto bits = static_cast<std::uint32_t>(readBigEndian(p, 4));
        float f;
        std::memcpy(&f, &bits, 4);
        return f;
    }
    std::uint64_t bits = readBigEndian(p, 8);
    double d;
    std::memcpy(&d, &bits, 8);
    return d;
}

// Reads the objects of a document whose shape checkBinaryShape accepted: the
// references are in range, acyclic and nested at most kMaxDepth deep.
class BinaryReader {
public:
    // Reads the trailer without testing it and keeps the pointer, so the bytes must outlive the
    // reader. The object count is not kept, because checkBinaryShape has compared the references
    // with it.
    BinaryReader(const std::uint8_t* p, std::size_t n) : p_(p) {
        const std::uint8_t* trailer = p + n - 32;
        offsetSize_ = trailer[6];
        refSize_ = trailer[7];
        top_ = readBigEndian(trailer + 16, 8);
        tableOffset_ = readBigEndian(trailer + 24, 8);
    }

    std::optional<Value> document() { return object(top_); }
    const std::string& problem() const { return problem_; }

private:
    // Keeps the first reason given. Returning nullopt_t lets one helper end functions that return
    // different optional types.
    std::nullopt_t fail(std::string what) {
        if (problem_.empty()) problem_ = std::move(what);
        return std::nullopt;
    }

    // The bytes of object `ref` run from its offset to the offset table.
    std::uint64_t offsetOf(std::uint64_t ref) const {
        return readBigEndian(p_ + tableOffset_ + ref * offsetSize_, offsetSize_);
    }

    // Tells whether `size` bytes from `at` lie before the offset table. Written with a subtraction
    // so that a huge size from the document cannot wrap round; a size of 0 right at the table is
    // accepted.
    bool has(std::uint64_t at, std::uint64_t size) const { return at <= tableOffset_ && size <= tableOffset_ - at; }

    // The element count after a marker: its low four bits, or an integer object after it.
    std::optional<std::uint64_t> count(std::uint8_t marker, std::uint64_t& at) {
        // Moves `at` past a separate count, so that on success it points to the first byte of
        // content in both forms. With marker 5F and then 10 14, the length is 20 and `at` advances
        // by two.
        std::uint64_t length = marker & 0x0F;
        if (length != 0x0F) return length;
        if (!has(at, 1) || (p_[at] >> 4) != 0x1 || (p_[at] & 0x0F) > 3) return fail("malformed count");
        unsigned size = 1u << (p_[at] & 0x0F);
        if (!has(at + 1, size)) return fail("count out of range");
        length = readBigEndian(p_ + at + 1, size);
        at += 1 + size;
        return length;
    }

    // Serves both string values and dictionary keys; a key of another kind therefore ends in a
    // failure, not in a conversion.
    std::optional<std::string> string(std::uint64_t ref) {
        std::uint64_t at = offsetOf(ref);
        std::uint8_t marker = p_[at++];
        auto length = count(marker, at);
        if (!length) return std::nullopt;
        if (marker >> 4 == 0x5) {
            if (!has(at, *length)) return fail("string out of range");
            std::string s(reinterpret_cast<const char*>(p_ + at), *length);
            // Meant to be ASCII; UTF-8 is taken, anything else is corrupt.
            if (!isValidUTF8(s)) return fail("string is not valid UTF-8");
            return s;
        }
        if (marker >> 4 == 0x6) {
            // The length counts 16-bit units, so the bytes are twice that. Comparing with half the
            // table offset first keeps the doubling from wrapping.
            if (*length > tableOffset_ / 2 || !has(at, *length * 2)) return fail("string out of range");
            std::string s;
            s.reserve(*length);
            for (std::uint64_t i = 0; i < *length; ++i) {
                char32_t unit = static_cast<char32_t>(readBigEndian(p_ + at + 2 * i, 2));
                // A high surrogate joins with the low one after it: D83D DE00 gives 0x10000 +
                // (0x3D << 10) + 0x200 = 0x1F600. The extra ++i skips the second unit.
                if (unit >= 0xD800 && unit < 0xDC00 && i + 1 < *length) {
                    char32_t low = static_cast<char32_t>(readBigEndian(p_ + at + 2 * i + 2, 2));
                    if (low >= 0xDC00 && low < 0xE000) {
                        AppendUTF8(s, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
                        ++i;
                        continue;
                    }
                }
                // Reached by a low surrogate on its own and by a high one that has no low one
                // after it, including one at the very end of the string.
                if (unit >= 0xD800 && unit < 0xE000) return fail("string holds an unpaired surrogate");
                AppendUTF8(s, unit);
            }
            return s;
        }
        return fail("dictionary key is not a string");
    }

    // Calls itself for the contents of arrays and dictionaries. The recursion ends, at a limited
    // depth, only because checkBinaryShape refused cycles and deep nesting beforehand.
    std::optional<Value> object(std::uint64_t ref) {
        std::uint64_t at = offsetOf(ref);
        std::uint8_t marker = p_[at++];
        unsigned low = marker & 0x0F;
        switch (marker >> 4) {
        case 0x0:
            if (marker == 0x08) return Value(false);
            if (marker == 0x09) return Value(true);
            return fail("unsupported object");
        case 0x1: {
            if (low > 4) return fail("malformed integer");
            unsigned size = 1u << low;
            if (!has(at, size)) return fail("integer out of range");
            if (size == 16) {
                // 128 bits: other writers put unsigned numbers of 2^63 and above here.
                std::uint64_t high = readBigEndian(p_ + at, 8);
                std::uint64_t value = readBigEndian(p_ + at + 8, 8);
                if (high == 0) return unsignedValue(value);
                // An upper half of all ones is the sign extension of a negative number, valid only
                // if the lower half has its top bit set too: sixteen bytes ending in FE, the rest
                // FF, give -2. With that bit clear the number is below -2^63 and does not fit.
                if (high == ~std::uint64_t(0) && (value >> 63)) return Value(static_cast<std::int64_t>(value));
                return fail("integer too large");
            }
            // Eight bytes are signed (two's complement); fewer are unsigned.
            return Value(static_cast<std::int64_t>(readBigEndian(p_ + at, size)));
        }
        case 0x2:
            if (low != 2 && low != 3) return fail("malformed real");
            if (!has(at, 1u << low)) return fail("real out of range");
            return Value(realAt(p_ + at, 1u << low));
        case 0x3:
            if (marker != 0x33 || !has(at, 8)) return fail("malformed date");
            // The eight bytes are a double counting seconds from the reference date, not from
            // 1970; the writer shifts to the same origin.
            return Value(Date::fromTimeIntervalSinceReferenceDate(realAt(p_ + at, 8)));
        case 0x4: {
            auto length = count(marker, at);
            if (!length) return std::nullopt;
            if (!has(at, *length)) return fail("data out of range");
            return Value(Data(p_ + at, static_cast<std::size_t>(*length)));
        }
        case 0x5:
        case 0x6: {
            auto s = string(ref);
            if (!s) return std::nullopt;
            return Value(std::move(*s));
        }
        case 0x8:
            // An object reference of one to eight bytes, kept as a UID.
            if (low > 7) return fail("malformed uid");
            if (!has(at, low + 1)) return fail("uid out of range");
            return Value::uid(readBigEndian(p_ + at, low + 1));
        case 0xA: {
            auto length = count(marker, at);
            if (!length) return std::nullopt;
            Array array;
            // The reservation is bounded, as checkBinaryShape made sure that this many references
            // fit before the offset table. The same check makes the unguarded reads in the loop
            // valid.
            array.reserve(static_cast<std::size_t>(*length));
            for (std::uint64_t i = 0; i < *length; ++i) {
                auto item = object(readBigEndian(p_ + at + i * refSize_, refSize_));
                if (!item) return std::nullopt;
                array.push_back(std::move(*item));
            }
            return Value(std::move(array));
        }
        case 0xD: {
            auto length = count(marker, at);
            if (!length) return std::nullopt;
            // Collected in the file's order and sorted once; a repeated key
            // keeps its last value.
            Dictionary::Storage entries;
            for (std::uint64_t i = 0; i < *length; ++i) {
                auto key = string(readBigEndian(p_ + at + i * refSize_, refSize_));
                if (!key) return std::nullopt;
                // All key references come first, then all value references in the same order: with
                // three entries, the value for key 0 is reference 3 and the one for key 2 is
                // reference 5.
                auto item = object(readBigEndian(p_ + at + (*length + i) * refSize_, refSize_));
                if (!item) return std::nullopt;
                entries.emplace_back(std::move(*key), std::move(*item));
            }
            return Value(Dictionary::fromEntries(entries));
        }
        default:
            return fail("unsupported object");
        }
    }

    const std::uint8_t* p_;
    unsigned offsetSize_ = 0;
    unsigned refSize_ = 0;
    std::uint64_t top_ = 0;
    // Also the end of the object bytes, which is why has() measures against it.
    std::uint64_t tableOffset_ = 0;
    std::string problem_;
};

// ------------------------------------------------------------------ writing

unsigned bytesFor(std::uint64_t v) {
    // Only widths of 1, 2, 4 and 8 are given, because integer markers store the width as a power
    // of two. 255 takes one byte, 256 takes two and 65536 takes four.
    if (v <= 0xFF) return 1;
    if (v <= 0xFFFF) return 2;
    if (v <= 0xFFFFFFFF) return 4;
    return 8;
}

void putBigEndian(std::vector<std::uint8_t>& out, std::uint64_t v, unsigned size) {
    for (int b = static_cast<int>(size) - 1; b >= 0; --b) out.push_back(static_cast<std::uint8_t>(v >> (8 * b)));
}

// Short integers are read back as unsigned, so -1 in one byte would return as 255; it is written
// as 13 and eight FF bytes instead. 200 becomes 10 C8.
void putInteger(std::vector<std::uint8_t>& out, std::int64_t v) {
    // Negative numbers take eight bytes (the signed form); others the fewest.
    unsigned size = v < 0 ? 8 : bytesFor(static_cast<std::uint64_t>(v));
    unsigned low = size == 1 ? 0 : size == 2 ? 1 : size == 4 ? 2 : 3;
    out.push_back(static_cast<std::uint8_t>(0x10 | low));
    putBigEndian(out, static_cast<std::uint64_t>(v), size);
}

void putMarker(std::vector<std::uint8_t>& out, std::uint8_t kind, std::uint64_t length) {
    // A length of 15 already needs the separate count, since low bits of 15 are the sign that one
    // follows: 14 bytes of data start with 4E, 15 bytes with 4F 10 0F.
    if (length < 0x0F) {
        out.push_back(static_cast<std::uint8_t>(kind << 4 | length));
    } else {
        out.push_back(static_cast<std::uint8_t>(kind << 4 | 0x0F));
        putInteger(out, static_cast<std::int64_t>(length));
    }
}

void putReal(std::vector<std::uint8_t>& out, std::uint8_t marker, double d) {
    std::uint64_t bits;
    std::memcpy(&bits, &d, 8);
    out.push_back(marker);
    putBigEndian(out, bits, 8);
}

// ASCII as it is; anything else as UTF-16, big-endian. `s` is valid UTF-8.
void putString(std::vector<std::uint8_t>& out, std::string_view s) {
    bool ascii = true;
    for (char c : s) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
    if (ascii) {
        putMarker(out, 0x5, s.size());
        out.insert(out.end(), s.begin(), s.end());
        return;
    }
    std::vector<std::uint16_t> units;
    for (std::size_t i = 0; i < s.size();) {
        auto c = static_cast<unsigned char>(s[i]);
        // The lead byte tells how many bytes follow, and the mask on the next line keeps its
        // payload bits: C3 A9 has one more byte and gives (3 << 6) | 0x29 = 0xE9.
        int extra = c < 0x80 ? 0 : c < 0xE0 ? 1 : c < 0xF0 ? 2 : 3;
        char32_t cp = extra == 0 ? c : extra == 1 ? c & 0x1F : extra == 2 ? c & 0x0F : c & 0x07;
        for (int k = 1; k <= extra; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
        i += 1 + extra;
        // Characters beyond 16 bits are split into two surrogates: 0x1F600 less 0x10000 is 0xF600,
        // which gives D800 + 3D = D83D and DC00 + 200 = DE00.
        if (cp >= 0x10000) {
            cp -= 0x10000;
            units.push_back(static_cast<std::uint16_t>(0xD800 + (cp >> 10)));
            units.push_back(static_cast<std::uint16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            units.push_back(static_cast<std::uint16_t>(cp));
        }
    }
    // The length written is the number of 16-bit units, so a character split into surrogates
    // counts as two.
    putMarker(out, 0x6, units.size());
    for (std::uint16_t u : units) putBigEndian(out, u, 2);
}

// The objects of a document in the order they are written: each value once,
// dictionary keys as objects of their own, containers holding their children's numbers.
class BinaryWriter {
public:
    // Serves one document per instance, because objects_ is not emptied between calls; writeBinary
    // creates a new writer each time.
    std::optional<Data> document(const Value& top, std::string& problem) {
        if (top.isNull()) return fail(problem, "a null value has no property-list form");
        if (!add(&top, nullptr, 0)) return fail(problem, problem_);
        // Sized for the highest object number, not for the count: 256 objects are numbered 0 to
        // 255 and still fit one-byte references. This is why numbering has to be finished before
        // any byte of a container is written.
        const unsigned refSize = bytesFor(objects_.size() - 1);
        std::vector<std::uint8_t> out = {'b', 'p', 'l', 'i', 's', 't', '0', '0'};
        std::vector<std::uint64_t> offsets;
        offsets.reserve(objects_.size());
        for (const Object& o : objects_) {
            // Offsets are recorded in numbering order, so the entry at position n of the table
            // belongs to object n, as the references expect.
            offsets.push_back(out.size());
            if (o.key) {
                putString(out, *o.key);
                continue;
            }
            const Value& v = *o.value;
            switch (v.type()) {
            case Value::Type::Null: break;  // never added
            case Value::Type::Bool: out.push_back(v.asBool() ? 0x09 : 0x08); break;
            case Value::Type::Integer:
                if (const std::uint64_t* u = v.largeUnsigned()) {
                    // 2^63 and above: sixteen bytes, the upper eight zero, as
                    // the reader (and other writers) take unsigned numbers.
                    out.push_back(0x14);
                    putBigEndian(out, 0, 8);
                    putBigEndian(out, *u, 8);
                } else {
                    putInteger(out, v.asInt());
                }
                break;
            case Value::Type::Real: putReal(out, 0x23, v.asDouble()); break;
            case Value::Type::Date:
                putReal(out, 0x33, writableDateSince1970(v.date()->timeIntervalSince1970()) - kReferenceDateSince1970);
                break;
            case Value::Type::Uid: {
                const std::uint64_t number = *v.uidNumber();
                const unsigned size = bytesFor(number);
                // The low bits hold the size less one, unlike the power of two used for integers:
                // UID 300 is written as 81 01 2C.
                out.push_back(static_cast<std::uint8_t>(0x80 | (size - 1)));
                putBigEndian(out, number, size);
                break;
            }
            case Value::Type::String: putString(out, *v.string()); break;
            case Value::Type::Data:
                putMarker(out, 0x4, v.data()->length());
                out.insert(out.end(), v.data()->bytes(), v.data()->bytes() + v.data()->length());
                break;
            case Value::Type::Array:
            case Value::Type::Dictionary:
                // For a dictionary, children holds keys and values together, so the number of
                // entries is half its size.
                putMarker(out, v.isArray() ? 0xA : 0xD, v.isArray() ? o.children.size() : o.children.size() / 2);
                for (std::uint64_t child : o.children) putBigEndian(out, child, refSize);
                break;
            }
        }
        const std::uint64_t tableOffset = out.size();
        // Every offset is smaller than tableOffset, so a width that fits tableOffset fits them
        // all.
        const unsigned offsetSize = bytesFor(tableOffset);
        for (std::uint64_t offset : offsets) putBigEndian(out, offset, offsetSize);
        // Six unused bytes, two widths and three eight-byte numbers make up the 32 bytes that
        // checkBinaryShape looks for at the end.
        out.insert(out.end(), 6, 0);
        out.push_back(static_cast<std::uint8_t>(offsetSize));
        out.push_back(static_cast<std::uint8_t>(refSize));
        putBigEndian(out, objects_.size(), 8);
        putBigEndian(out, 0, 8);  // the top object comes first
        putBigEndian(out, tableOffset, 8);
        return Data(std::move(out));
    }

private:
    // Either value or key is set. Both point into the caller's Value, which has to stay alive and
    // unchanged until document() returns.
    struct Object {
        const Value* value = nullptr;
        const std::string* key = nullptr;
        std::vector<std::uint64_t> children;
    };

    static std::nullopt_t fail(std::string& problem, std::string what) {
        problem = std::move(what);
        return std::nullopt;
    }

    bool refuse(std::string what) {
        problem_ = std::move(what);
        return false;
    }

    // Adds a value (or a key) and, depth first, what it holds; answers its number.
    std::optional<std::uint64_t> add(const Value* value, const std::string* key, int depth) {
        if (depth > kMaxDepth) return refuse("nested too deeply"), std::nullopt;
        // The parent takes its number before its children, which puts the top value at 0, as the
        // trailer says. An index is kept, not a reference, because the recursive calls grow
        // objects_ and may move its elements.
        const std::uint64_t index = objects_.size();
        objects_.push_back({value, key, {}});
        if (key) {
            if (!isValidUTF8(*key)) return refuse("a key is not valid UTF-8"), std::nullopt;
            return index;
        }
        std::vector<std::uint64_t> children;
        if (const platform::ValueString* s = value->string()) {
            if (!isValidUTF8(*s)) return refuse("a string is not valid UTF-8"), std::nullopt;
        } else if (const Array* array = value->array()) {
            for (const Value& item : *array) {
                if (item.isNull()) continue;
                auto child = add(&item, nullptr, depth + 1);
                if (!child) return std::nullopt;
                children.push_back(*child);
            }
        } else if (const Dictionary* dict = value->dictionary()) {
            std::vector<std::uint64_t> values;
            for (const auto& [k, item] : *dict) {
                // Skipped before the key is added; otherwise the key would have no matching value
                // and the two halves of the reference list would no longer line up.
                if (item.isNull()) continue;
                auto keyIndex = add(nullptr, &k, depth + 1);
                if (!keyIndex) return std::nullopt;
                auto child = add(&item, nullptr, depth + 1);
                if (!child) return std::nullopt;
                children.push_back(*keyIndex);
                values.push_back(*child);
            }
            // Gives the order BinaryReader expects. For { a = 1; b = 2; } the dictionary is 0, a
            // is 1, its value 2, b is 3 and its value 4, so the references are written as 1, 3, 2,
            // 4.
            children.insert(children.end(), values.begin(), values.end());
        }
        objects_[index].children = std::move(children);
        return index;
    }

    std::vector<Object> objects_;
    std::string problem_;
};

}  // namespace

std::optional<Value> readBinary(const std::uint8_t* bytes, std::size_t length, std::string& problem) {
    // Has to come before the reader is created, as even its constructor reads the trailer without
    // testing the length.
    if (auto shape = checkBinaryShape(bytes, length)) {
        problem = *shape;
        return std::nullopt;
    }
    BinaryReader reader(bytes, length);
    auto value = reader.document();
    if (!value) problem = reader.problem();
    return value;
}

std::optional<Data> writeBinary(const Value& value, std::string& problem) {
    return BinaryWriter().document(value, problem);
}

// Accepts empty text and NUL bytes. Both the reader and the writer use it to refuse strings.
bool isValidUTF8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            ++i;
            continue;
        }
        int extra;
        char32_t cp;
        // C0 and C1 are left out because they could only start an overlong form of an ASCII
        // character; F5 and above would pass U+10FFFF.
        if (c >= 0xC2 && c <= 0xDF) extra = 1, cp = c & 0x1F;
        else if (c >= 0xE0 && c <= 0xEF) extra = 2, cp = c & 0x0F;
        else if (c >= 0xF0 && c <= 0xF4) extra = 3, cp = c & 0x07;
        else return false;
        // The lead byte and its followers must all be there: E2 82 at the end leaves 2 bytes where
        // 3 are needed, and 2 <= 2 refuses it.
        if (text.size() - i <= static_cast<std::size_t>(extra)) return false;
        for (int k = 1; k <= extra; ++k) {
            auto cc = static_cast<unsigned char>(text[i + k]);
            if ((cc & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (cc & 0x3F);
        }
        // Refuses longer encodings than needed, such as E0 80 80 for 0, and values past the last
        // code point, such as F4 90 80 80 for 0x110000.
        if ((extra == 2 && cp < 0x800) || (extra == 3 && (cp < 0x10000 || cp > 0x10FFFF))) return false;
        // Surrogates are not characters: ED A0 80 decodes to D800. Letting one through would make
        // putString write an unpaired surrogate, which BinaryReader refuses.
        if (cp >= 0xD800 && cp < 0xE000) return false;
        i += 1 + extra;
    }
    return true;
}

}  // namespace platform::plist
