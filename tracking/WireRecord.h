#pragma once
// The contract every wire record keeps, written once.
//
// A record is a class with one `WireSlot` per field (the value and its set
// flag) and a field table: `static constexpr auto fields()` answering a tuple
// of `WireField`s (ID, name, slot) in declaration order, which is the order of
// writing and of the description. `TNS_WIRE_FIELD` declares a slot and its
// accessors: `name()`, `setName(v)` (sets the flag, also for an absent
// value), `nameIsSet()`, `unsetName()` (clears the flag; an object value
// becomes absent, a number keeps its value).
//
// Field types and their Thrift codes: bool 2, int16_t 6, int32_t 8, int64_t 10,
// double 4, WireString (a string that may be absent) 11, std::optional<Record>
// 12, WireMap 13, WireList 15. Lists hold strings or records; maps hold string
// keys and string or int16_t values.
//
// Writing skips a field whose flag is clear and an object field whose value is
// absent. Reading (over a TNSBinaryProtocol) stores a field only when its ID
// and type code match the table, skips anything else, lets a later occurrence
// win, and never fails: see TNSBinaryProtocol.h for the end of the data.

#include <cstdint>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include <thrift/protocol/TProtocol.h>

#include "platform/foundation/Value.h"
#include "tracking/TNSBinaryProtocol.h"

namespace tracking {

using WireString = std::optional<std::string>;
template <class T>
using WireList = std::optional<std::vector<T>>;
template <class V>
using WireMap = std::optional<std::map<std::string, V>>;

template <class T>
struct WireSlot {
    T value{};
    bool isSet = false;

    void set(T v) {
        value = std::move(v);
        isSet = true;
    }
    void unset() {
        isSet = false;
        if constexpr (!std::is_arithmetic_v<T>) value = T{};
    }
};

template <class Record, class T>
struct WireField {
    std::int16_t id;
    const char* name;
    WireSlot<T> Record::*slot;
};

template <class Record, class T>
constexpr WireField<Record, T> Field(std::int16_t id, const char* name, WireSlot<T> Record::*slot) {
    return {id, name, slot};
}

#define TNS_WIRE_FIELD(Type, name, Name)                          \
public:                                                           \
    const Type& name() const { return name##_.value; }            \
    void set##Name(Type value) { name##_.set(std::move(value)); } \
    bool name##IsSet() const { return name##_.isSet; }            \
    void unset##Name() { name##_.unset(); }                       \
                                                                  \
private:                                                          \
    ::tracking::WireSlot<Type> name##_;                           \
                                                                  \
public:

namespace wire {

namespace tp = apache::thrift::protocol;

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};
template <class T>
struct IsVector : std::false_type {};
template <class T>
struct IsVector<std::vector<T>> : std::true_type {};
template <class T>
struct IsMap : std::false_type {};
template <class V>
struct IsMap<std::map<std::string, V>> : std::true_type {};

// The type code of a value held in memory as T (the thing inside the optional
// for object fields).
template <class T>
constexpr tp::TType TypeOf() {
    if constexpr (std::is_same_v<T, bool>) return tp::T_BOOL;
    else if constexpr (std::is_same_v<T, std::int16_t>) return tp::T_I16;
    else if constexpr (std::is_same_v<T, std::int32_t>) return tp::T_I32;
    else if constexpr (std::is_same_v<T, std::int64_t>) return tp::T_I64;
    else if constexpr (std::is_same_v<T, double>) return tp::T_DOUBLE;
    else if constexpr (std::is_same_v<T, std::string>) return tp::T_STRING;
    else if constexpr (IsVector<T>::value) return tp::T_LIST;
    else if constexpr (IsMap<T>::value) return tp::T_MAP;
    else return tp::T_STRUCT;
}

template <class T>
constexpr tp::TType FieldTypeOf() {
    if constexpr (IsOptional<T>::value) return TypeOf<typename T::value_type>();
    else return TypeOf<T>();
}

// ------------------------------------------------------------------ writing

template <class T>
void WriteValue(tp::TProtocol& out, const T& v) {
    if constexpr (std::is_same_v<T, bool>) out.writeBool(v);
    else if constexpr (std::is_same_v<T, std::int16_t>) out.writeI16(v);
    else if constexpr (std::is_same_v<T, std::int32_t>) out.writeI32(v);
    else if constexpr (std::is_same_v<T, std::int64_t>) out.writeI64(v);
    else if constexpr (std::is_same_v<T, double>) out.writeDouble(v);
    else if constexpr (std::is_same_v<T, std::string>) out.writeString(v);
    else if constexpr (IsVector<T>::value) {
        using E = typename T::value_type;
        out.writeListBegin(TypeOf<E>(), static_cast<std::uint32_t>(v.size()));
        for (const E& e : v) WriteValue(out, e);
        out.writeListEnd();
    } else if constexpr (IsMap<T>::value) {
        using V = typename T::mapped_type;
        out.writeMapBegin(tp::T_STRING, TypeOf<V>(), static_cast<std::uint32_t>(v.size()));
        for (const auto& [key, value] : v) {
            out.writeString(key);
            WriteValue(out, value);
        }
        out.writeMapEnd();
    } else {
        v.write(out);
    }
}

template <class Record>
void WriteRecord(const Record& record, tp::TProtocol& out) {
    out.writeStructBegin(Record::kRecordName);
    std::apply(
        [&](const auto&... field) {
            auto one = [&](const auto& f) {
                const auto& slot = record.*(f.slot);
                if (!slot.isSet) return;
                using T = std::decay_t<decltype(slot.value)>;
                if constexpr (IsOptional<T>::value) {
                    if (!slot.value) return;
                    out.writeFieldBegin(f.name, FieldTypeOf<T>(), f.id);
                    WriteValue(out, *slot.value);
                } else {
                    out.writeFieldBegin(f.name, FieldTypeOf<T>(), f.id);
                    WriteValue(out, slot.value);
                }
                out.writeFieldEnd();
            };
            (one(field), ...);
        },
        Record::fields());
    out.writeFieldStop();
    out.writeStructEnd();
}

// ------------------------------------------------------------------ reading

// Reads one value of the declared type T; false when the data ended inside it
// (a list or record that had begun still answers true: its missing elements
// and fields stay empty).
template <class T>
bool ReadValue(TNSBinaryProtocol& in, T& v) {
    if constexpr (std::is_same_v<T, bool>) in.readBool(v);
    else if constexpr (std::is_same_v<T, std::int16_t>) in.readI16(v);
    else if constexpr (std::is_same_v<T, std::int32_t>) in.readI32(v);
    else if constexpr (std::is_same_v<T, std::int64_t>) in.readI64(v);
    else if constexpr (std::is_same_v<T, double>) in.readDouble(v);
    else if constexpr (std::is_same_v<T, std::string>) {
        // An element that is not UTF-8 cannot be absent inside a list: it
        // reads as empty text and keeps its place.
        v = in.readText().value_or(std::string());
    } else if constexpr (IsVector<T>::value) {
        tp::TType ignored;  // read as declared, whatever the header says
        std::uint32_t count = 0;
        in.readListBegin(ignored, count);
        if (in.atEnd() || !in.takeElements(count)) return false;
        v.clear();
        v.resize(count);  // bounded by the bytes left: see TNSBinaryProtocol
        for (auto& e : v) ReadValue(in, e);
        in.readListEnd();
        return true;
    } else if constexpr (IsMap<T>::value) {
        tp::TType k, vt;
        std::uint32_t count = 0;
        in.readMapBegin(k, vt, count);
        if (in.atEnd() || !in.takeElements(count)) return false;
        v.clear();
        for (std::uint32_t i = 0; i < count && !in.atEnd(); ++i) {
            std::optional<std::string> key = in.readText();
            typename T::mapped_type value{};
            if constexpr (std::is_same_v<typename T::mapped_type, std::string>) {
                std::optional<std::string> text = in.readText();
                if (!text) continue;  // an absent value has no entry
                value = std::move(*text);
            } else {
                ReadValue(in, value);
            }
            if (key && !in.atEnd()) v[*key] = std::move(value);
        }
        in.readMapEnd();
        return true;
    } else {
        v.read(in);
        return true;
    }
    return !in.atEnd();
}

template <class Record>
void ReadRecord(Record& record, TNSBinaryProtocol& in) {
    std::string name;
    in.readStructBegin(name);
    while (true) {
        tp::TType type;
        std::int16_t id;
        in.readFieldBegin(name, type, id);
        if (type == tp::T_STOP) break;
        bool taken = false;
        std::apply(
            [&](const auto&... field) {
                auto one = [&](const auto& f) {
                    if (taken || f.id != id) return;
                    auto& slot = record.*(f.slot);
                    using T = std::decay_t<decltype(slot.value)>;
                    if (FieldTypeOf<T>() != type) return;
                    taken = true;
                    if constexpr (std::is_same_v<T, WireString>) {
                        std::optional<std::string> text = in.readText();
                        if (!in.atEnd()) slot.set(std::move(text));
                    } else if constexpr (IsOptional<T>::value) {
                        typename T::value_type value{};
                        if (ReadValue(in, value)) slot.set(std::move(value));
                    } else {
                        T value{};
                        if (ReadValue(in, value)) slot.set(std::move(value));
                    }
                };
                (one(field), ...);
            },
            Record::fields());
        if (!taken) in.skip(type);
        in.readFieldEnd();
    }
    in.readStructEnd();
}

// ------------------------------------------------------------------ description

std::string DescribeText(const WireString& text);
std::string DescribeList(const std::vector<std::string>& descriptions);

template <class T>
std::string DescribeValue(const T& v) {
    if constexpr (std::is_same_v<T, bool>) return std::to_string(v ? 1 : 0);
    else if constexpr (std::is_integral_v<T>) return std::to_string(v);
    else if constexpr (std::is_same_v<T, double>) {
        char buffer[512];
        std::snprintf(buffer, sizeof buffer, "%f", v);
        return buffer;
    } else if constexpr (std::is_same_v<T, WireString>) return DescribeText(v);
    else if constexpr (IsOptional<T>::value) {
        if (!v) return "(null)";
        using E = typename T::value_type;
        if constexpr (IsVector<E>::value) {
            if constexpr (std::is_same_v<typename E::value_type, std::string>) {
                platform::Array array(v->begin(), v->end());
                return platform::Value(std::move(array)).description();
            } else {
                std::vector<std::string> items;
                for (const auto& e : *v) items.push_back(e.description());
                return DescribeList(items);
            }
        } else if constexpr (IsMap<E>::value) {
            platform::Dictionary dictionary;
            for (const auto& [key, value] : *v) dictionary.emplace(key, platform::Value(value));
            return platform::Value(std::move(dictionary)).description();
        } else {
            return v->description();
        }
    }
}

template <class Record>
std::string DescribeRecord(const Record& record) {
    std::string out = std::string(Record::kRecordName) + "(";
    bool first = true;
    std::apply(
        [&](const auto&... field) {
            auto one = [&](const auto& f) {
                if (!first) out += ",";
                first = false;
                out += f.name;
                out += ":";
                out += DescribeValue((record.*(f.slot)).value);
            };
            (one(field), ...);
        },
        Record::fields());
    return out + ")";
}

}  // namespace wire

// The operations every record offers, on top of its field table.
template <class Derived>
class WireRecord {
public:
    void write(apache::thrift::protocol::TProtocol& out) const {
        wire::WriteRecord(static_cast<const Derived&>(*this), out);
    }
    void read(TNSBinaryProtocol& in) { wire::ReadRecord(static_cast<Derived&>(*this), in); }
    std::string description() const { return wire::DescribeRecord(static_cast<const Derived&>(*this)); }

    // The full initializer: one value per field in declaration order; every
    // flag is set, also for absent values.
    template <class... Values>
    static Derived withValues(Values&&... values) {
        constexpr auto fields = Derived::fields();
        static_assert(sizeof...(Values) == std::tuple_size_v<decltype(fields)>,
                      "one value per field, in declaration order");
        Derived record;
        setAll(record, fields, std::index_sequence_for<Values...>{}, std::forward<Values>(values)...);
        return record;
    }

private:
    template <class Fields, std::size_t... I, class... Values>
    static void setAll(Derived& record, const Fields& fields, std::index_sequence<I...>, Values&&... values) {
        (setOne(record, std::get<I>(fields), std::forward<Values>(values)), ...);
    }
    template <class F, class V>
    static void setOne(Derived& record, const F& f, V&& value) {
        auto& slot = record.*(f.slot);
        using T = std::decay_t<decltype(slot.value)>;
        slot.set(T(std::forward<V>(value)));
    }
};

}  // namespace tracking
