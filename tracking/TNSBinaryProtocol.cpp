#include "tracking/TNSBinaryProtocol.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include <arpa/inet.h>
#include <endian.h>


namespace tracking {

using apache::thrift::protocol::TType;
namespace tp = apache::thrift::protocol;

namespace {

// Well-formed UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF).
bool IsUTF8(const std::string& s) {
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const std::size_t n = s.size();
    std::size_t i = 0;
    while (i < n) {
        const unsigned char c = p[i];
        std::size_t extra;
        char32_t cp;
        if (c < 0x80) {
            ++i;
            continue;
        } else if (c >= 0xC2 && c <= 0xDF) {
            extra = 1;
            cp = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            extra = 2;
            cp = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            extra = 3;
            cp = c & 0x07;
        } else {
            return false;
        }
        if (i + extra >= n) return false;
        for (std::size_t k = 1; k <= extra; ++k) {
            const unsigned char cc = p[i + k];
            if ((cc & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (cc & 0x3F);
        }
        if ((extra == 2 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) ||
            (extra == 3 && (cp < 0x10000 || cp > 0x10FFFF)))
            return false;
        i += extra + 1;
    }
    return true;
}

bool IsKnownType(TType type) {
    switch (type) {
    case tp::T_BOOL:
    case tp::T_BYTE:
    case tp::T_I16:
    case tp::T_I32:
    case tp::T_I64:
    case tp::T_DOUBLE:
    case tp::T_STRING:
    case tp::T_STRUCT:
    case tp::T_MAP:
    case tp::T_SET:
    case tp::T_LIST:
        return true;
    default:
        return false;
    }
}

// A type code from the wire as the library's type. Codes the type cannot hold
// become T_VOID, which no field is declared with and which skips nothing, as
// any unknown code does.
TType TypeFromWire(std::int8_t code) {
    return code >= 0 && code <= 31 ? static_cast<TType>(code) : tp::T_VOID;
}

}  // namespace

TNSBinaryProtocol::TNSBinaryProtocol(std::shared_ptr<TNSDataTransport> transport)
    : TVirtualProtocol(transport), transport_(std::move(transport)) {
    // Bare records, no message envelope: the strict forms never matter, but
    // the non-strict protocol is the one the peers speak.
    setStrict(false, false);
}

bool TNSBinaryProtocol::take(void* buffer, std::uint32_t length) {
    if (ended_) return false;
    if (transport_->readAll(static_cast<std::uint8_t*>(buffer), length) != length) {
        ended_ = true;
        return false;
    }
    return true;
}

bool TNSBinaryProtocol::takeElements(std::uint32_t count) {
    if (refused_) return false;
    if (count > kMaxElements - elements_) {
        refused_ = true;
        ended_ = true;
        return false;
    }
    elements_ += count;
    return true;
}

std::uint32_t TNSBinaryProtocol::readFieldBegin(std::string& name, TType& fieldType, std::int16_t& fieldId) {
    name.clear();
    fieldType = tp::T_STOP;
    fieldId = 0;
    std::int8_t type = 0;
    if (!take(&type, 1) || type == tp::T_STOP) return ended_ ? 0 : 1;
    std::int16_t id = 0;
    // A header cut after its type code ends the data like any other short read.
    if (!readI16(id) || ended_) return 1;
    fieldType = TypeFromWire(type);
    fieldId = id;
    return 3;
}

std::uint32_t TNSBinaryProtocol::readBool(bool& value) {
    std::uint8_t byte = 0;
    const bool ok = take(&byte, 1);
    value = ok && byte == 1;
    return ok ? 1 : 0;
}

std::uint32_t TNSBinaryProtocol::readByte(std::int8_t& byte) {
    byte = 0;
    return take(&byte, 1) ? 1 : 0;
}

std::uint32_t TNSBinaryProtocol::readI16(std::int16_t& value) {
    std::uint16_t wire = 0;
    value = take(&wire, 2) ? static_cast<std::int16_t>(ntohs(wire)) : 0;
    return ended_ ? 0 : 2;
}

std::uint32_t TNSBinaryProtocol::readI32(std::int32_t& value) {
    std::uint32_t wire = 0;
    value = take(&wire, 4) ? static_cast<std::int32_t>(ntohl(wire)) : 0;
    return ended_ ? 0 : 4;
}

std::uint32_t TNSBinaryProtocol::readI64(std::int64_t& value) {
    std::uint64_t wire = 0;
    value = take(&wire, 8) ? static_cast<std::int64_t>(be64toh(wire)) : 0;
    return ended_ ? 0 : 8;
}

std::uint32_t TNSBinaryProtocol::readDouble(double& value) {
    std::int64_t bits = 0;
    readI64(bits);
    static_assert(sizeof(double) == sizeof(std::int64_t));
    std::memcpy(&value, &bits, sizeof value);
    return ended_ ? 0 : 8;
}

std::uint32_t TNSBinaryProtocol::readBinary(std::string& bytes) {
    bytes.clear();
    std::int32_t length = 0;
    readI32(length);
    if (ended_ || length <= 0) return ended_ ? 0 : 4;
    // The length is checked against the bytes left before anything is sized.
    if (static_cast<std::size_t>(length) > transport_->remaining()) {
        ended_ = true;
        return 0;
    }
    bytes.resize(static_cast<std::size_t>(length));
    take(bytes.data(), static_cast<std::uint32_t>(length));
    return 4 + static_cast<std::uint32_t>(length);
}

std::uint32_t TNSBinaryProtocol::readString(std::string& text) {
    const std::uint32_t n = readBinary(text);
    if (const auto zero = text.find('\0'); zero != std::string::npos) text.resize(zero);
    return n;
}

std::optional<std::string> TNSBinaryProtocol::readText() {
    std::string text;
    readString(text);
    if (!IsUTF8(text)) return std::nullopt;
    return text;
}

std::uint32_t TNSBinaryProtocol::boundedCount(std::int32_t count) const {
    if (count <= 0 || ended_) return 0;
    const std::size_t left = transport_->remaining();
    return static_cast<std::uint32_t>(std::min<std::size_t>(static_cast<std::size_t>(count), left));
}

std::uint32_t TNSBinaryProtocol::readContainerCount(std::uint32_t& count) {
    std::int32_t wire = 0;
    readI32(wire);
    count = boundedCount(wire);
    return ended_ ? 0 : 4;
}

std::uint32_t TNSBinaryProtocol::readListBegin(TType& elementType, std::uint32_t& count) {
    std::int8_t type = 0;
    readByte(type);
    elementType = TypeFromWire(type);
    return 1 + readContainerCount(count);
}

std::uint32_t TNSBinaryProtocol::readSetBegin(TType& elementType, std::uint32_t& count) {
    return readListBegin(elementType, count);
}

std::uint32_t TNSBinaryProtocol::readMapBegin(TType& keyType, TType& valueType, std::uint32_t& count) {
    std::int8_t key = 0;
    std::int8_t value = 0;
    readByte(key);
    readByte(value);
    keyType = TypeFromWire(key);
    valueType = TypeFromWire(value);
    return 2 + readContainerCount(count);
}

std::uint32_t TNSBinaryProtocol::skip(TType type) {
    // The library's skip recurses and gives up past its depth limit; a
    // server's unknown field may nest deeper, so the nesting is kept on a
    // stack of our own and only the end of the data stops the walk.
    struct Frame {
        bool isStruct;
        TType types[2];         // a container's element types (key, value for a map)
        std::uint32_t left = 0;  // values still to pass in a container
        std::uint32_t next = 0;  // which of `types` comes next
    };
    const std::size_t start = transport_->position();
    std::vector<Frame> stack;

    auto pass = [&](TType t) {
        switch (t) {
        case tp::T_BOOL:
        case tp::T_BYTE: {
            std::int8_t b;
            readByte(b);
            break;
        }
        case tp::T_I16:
            if (!transport_->skipBytes(2)) ended_ = true;
            break;
        case tp::T_I32:
            if (!transport_->skipBytes(4)) ended_ = true;
            break;
        case tp::T_I64:
        case tp::T_DOUBLE:
            if (!transport_->skipBytes(8)) ended_ = true;
            break;
        case tp::T_STRING: {
            std::int32_t length = 0;
            readI32(length);
            if (!ended_ && length > 0 && !transport_->skipBytes(static_cast<std::size_t>(length)))
                ended_ = true;
            break;
        }
        case tp::T_STRUCT:
            stack.push_back(Frame{true, {tp::T_STOP, tp::T_STOP}});
            break;
        case tp::T_MAP: {
            TType k, v;
            std::uint32_t count = 0;
            readMapBegin(k, v, count);
            // A container of a type that skips nothing is passed as empty, so a
            // huge count of such values cannot spin.
            if (count > 0 && IsKnownType(k) && IsKnownType(v))
                stack.push_back(Frame{false, {k, v}, count * 2});  // count < 2^31
            break;
        }
        case tp::T_SET:
        case tp::T_LIST: {
            TType e;
            std::uint32_t count = 0;
            readListBegin(e, count);
            if (count > 0 && IsKnownType(e)) stack.push_back(Frame{false, {e, e}, count});
            break;
        }
        default:
            break;  // a type code nobody knows: nothing to pass
        }
    };

    pass(type);
    while (!stack.empty() && !ended_) {
        Frame& top = stack.back();
        if (top.isStruct) {
            std::string name;
            TType fieldType;
            std::int16_t id;
            readFieldBegin(name, fieldType, id);
            if (fieldType == tp::T_STOP) {
                stack.pop_back();
                continue;
            }
            pass(fieldType);
        } else {
            if (top.left == 0) {
                stack.pop_back();
                continue;
            }
            --top.left;
            const TType t = top.types[top.next];
            top.next ^= 1u;  // a map alternates key and value
            pass(t);
        }
    }
    return static_cast<std::uint32_t>(transport_->position() - start);
}

}  // namespace tracking
