#pragma once
// The binary protocol every wire record is read and written with: the
// library's non-strict binary protocol, with a reader made safe for whatever
// bytes a server sends. Writing is the library's, unchanged.
//
// The reader differs from the library's where a record must not fail:
// - the end of the data is a sticky stop: once a read asks for more bytes than
//   remain, every field header reads as the stop marker, so each open record
//   ends normally with the fields read so far; numbers cut short read as 0;
// - a bool is true only for the byte 1;
// - a string ends at its first zero byte, and bytes that are not UTF-8 read
//   as an absent string (readText);
// - a negative list, map or set count reads as empty, and every count is
//   bounded by the bytes left, so a corrupt count cannot size memory (each
//   element takes at least one byte on the wire);
// - skipping walks any depth of nesting without recursion, and a type code it
//   does not know skips nothing;
// - the elements a reading makes (list, set and map entries, each a value
//   held in memory, however few bytes it took on the wire) are counted
//   against a budget: a reading past it ends there, refused, and Decode
//   answers a fresh record rather than a part of it;
// - nothing throws.
//
// One protocol per transport, used by one thread.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <thrift/protocol/TBinaryProtocol.h>

#include "tracking/TNSDataTransport.h"

namespace tracking {

class TNSBinaryProtocol
    : public apache::thrift::protocol::TVirtualProtocol<TNSBinaryProtocol,
                                                        apache::thrift::protocol::TBinaryProtocol> {
public:
    using TType = apache::thrift::protocol::TType;

    explicit TNSBinaryProtocol(std::shared_ptr<TNSDataTransport> transport);

    // --- the library's reading operations, made safe (see above) ---
    std::uint32_t readFieldBegin(std::string& name, TType& fieldType, std::int16_t& fieldId);
    std::uint32_t readBool(bool& value);
    using TVirtualProtocol::readBool;
    std::uint32_t readByte(std::int8_t& byte);
    std::uint32_t readI16(std::int16_t& value);
    std::uint32_t readI32(std::int32_t& value);
    std::uint32_t readI64(std::int64_t& value);
    std::uint32_t readDouble(double& value);
    // The bytes up to the first zero byte; empty when cut short.
    std::uint32_t readString(std::string& text);
    std::uint32_t readBinary(std::string& bytes);
    std::uint32_t readListBegin(TType& elementType, std::uint32_t& count);
    std::uint32_t readSetBegin(TType& elementType, std::uint32_t& count);
    std::uint32_t readMapBegin(TType& keyType, TType& valueType, std::uint32_t& count);
    std::uint32_t skip(TType type);

    // A string value as a record holds it: nothing for bytes that are not UTF-8.
    std::optional<std::string> readText();

    // A read has asked for more bytes than remained: the data has ended.
    bool atEnd() const { return ended_; }

    // The elements one reading may make, in all.
    static constexpr std::uint32_t kMaxElements = 1u << 18;
    // Counts `count` elements about to be made; past the budget the reading
    // ends (atEnd) and is refused, and the answer is false.
    bool takeElements(std::uint32_t count);
    bool refused() const { return refused_; }
    TNSDataTransport& transport() { return *transport_; }

private:
    bool take(void* buffer, std::uint32_t length);
    std::uint32_t boundedCount(std::int32_t count) const;
    std::uint32_t readContainerCount(std::uint32_t& count);

    std::shared_ptr<TNSDataTransport> transport_;
    bool ended_ = false;
    bool refused_ = false;
    std::uint32_t elements_ = 0;
};

// Encoding and decoding in one call: the bytes of a record, and a record
// read from bytes (fresh, so absent fields are unset).
template <class Record>
platform::Data Encode(const Record& record) {
    auto data = std::make_shared<platform::Data>();
    auto transport = std::make_shared<TNSDataTransport>(data);
    TNSBinaryProtocol protocol(transport);
    record.write(protocol);
    return *data;
}

// A reading past the element budget answers a fresh record, and sets
// `refused` when given.
template <class Record>
Record Decode(platform::Data bytes, bool* refused = nullptr) {
    auto transport = std::make_shared<TNSDataTransport>(std::move(bytes));
    TNSBinaryProtocol protocol(transport);
    Record record;
    record.read(protocol);
    if (refused) *refused = protocol.refused();
    if (protocol.refused()) return Record();
    return record;
}

}  // namespace tracking
