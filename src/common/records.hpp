#pragma once

// Records exchanged with the page, and the one reader of command arguments.
//
// A record is a plain struct plus a description found by argument-dependent lookup, written in
// the record's own namespace beside it:
//
//   struct LocalPathRequest {
//     std::string root;
//     std::string relative;
//   };
//   constexpr auto describe_record(const LocalPathRequest*) {
//     using R = LocalPathRequest;
//     return common::record("LocalPathRequest", common::field("root", &R::root),
//                           common::field("relative", &R::relative));
//   }
//
// The strings given to field() are the JSON keys (camelCase or snake_case, as the page sends
// them). A record must be default-constructible; a field declared with defaulted_field() keeps
// the value the record was constructed with when the page leaves it out.
//
// Reading accepts a record as a JSON object (keys by name, unknown keys ignored) or as a JSON
// array (fields by position), and words every refusal in the fixed phrasing the interface relies
// on: "invalid type: {found}, expected {expected}", "invalid value: ...", "missing field `{name}`",
// "invalid length {n}, expected ...".

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/result.hpp"

namespace tavelorn::common {

using Json = nlohmann::ordered_json;

// A value that does not have the shape asked for; the reason is worded like the JSON reader's.
class ReadError : public std::runtime_error {
 public:
  explicit ReadError(const std::string& reason) : std::runtime_error(reason) {}
  std::string_view reason() const noexcept { return what(); }
  // The failure a command ends with when nothing turns the reason into an argument error text.
  Failure failure() const { return fail(what()); }
};

// An argument that could not be read; what() is the full argument error text
// ("invalid args `{key}` for command `{command}`: {reason}").
class CommandFailure : public std::runtime_error {
 public:
  explicit CommandFailure(const std::string& text) : std::runtime_error(text) {}
  std::string_view text() const noexcept { return what(); }
  // The command's failure, with the argument error text.
  Failure failure() const { return fail(what()); }
};

// One field of a record: its JSON key and the member it fills.
template <class R, class M>
struct Field {
  using Record = R;
  using Value = M;

  std::string_view name;
  M R::*member;
  bool defaulted;  // left out (object form) or past the end (array form): keeps its value
};

template <class R, class M>
constexpr Field<R, M> field(std::string_view name, M R::*member) noexcept {
  return {name, member, false};
}

template <class R, class M>
constexpr Field<R, M> defaulted_field(std::string_view name, M R::*member) noexcept {
  return {name, member, true};
}

// A record's name (as it appears in reasons: "struct {name}") and its fields in declaration order.
template <class R, class... Fields>
struct RecordShape {
  std::string_view name;
  std::tuple<Fields...> fields;
};

template <class First, class... Rest>
constexpr auto record(std::string_view name, First first, Rest... rest) noexcept {
  using R = typename First::Record;
  static_assert((std::is_same_v<R, typename Rest::Record> && ...),
                "every field must belong to the same record");
  return RecordShape<R, First, Rest...>{name, std::tuple<First, Rest...>{first, rest...}};
}

// A type with a describe_record(const T*) found beside it.
template <class T>
concept DescribedRecord = requires(const T* p) {
  describe_record(p).fields;
};

// "invalid args `{key}` for command `{command}`: {reason}"
std::string argument_error_text(std::string_view command, std::string_view key, std::string_view reason);

// How the JSON reader describes a value it did not expect: "null", "boolean `true`",
// "integer `5`", "floating point `80.5`", "string \"hi\"", "sequence", "map".
std::string describe_found(const Json& value);

// The reader's reasons: "invalid type: {found}, expected {expected}", "missing field `{name}`",
// and "invalid length {length}, expected struct {record} with {field_count} elements" for an array
// that ran out after `length` of a record's fields.
std::string invalid_type_text(const Json& found, std::string_view expected);
std::string missing_field_text(std::string_view name);
std::string short_record_text(std::size_t length, std::string_view record, std::size_t field_count);

// Appends one code point to `out` as UTF-8 (1 to 4 bytes).
void append_utf8(std::string& out, char32_t c);

namespace records_detail {

template <class T>
inline constexpr bool is_optional = false;
template <class T>
inline constexpr bool is_optional<std::optional<T>> = true;

template <class T>
inline constexpr bool is_vector = false;
template <class T, class A>
inline constexpr bool is_vector<std::vector<T, A>> = true;

template <class T>
inline constexpr bool always_false = false;

[[noreturn]] void throw_invalid_type(const Json& found, std::string_view expected);
[[noreturn]] void throw_invalid_length(std::size_t length, std::string_view expected);
[[noreturn]] void throw_missing_field(std::string_view name);
[[noreturn]] void throw_short_record(std::size_t length, std::string_view record, std::size_t field_count);

std::string read_string(const Json& value);
bool read_bool(const Json& value);
std::uint64_t read_unsigned(const Json& value, std::uint64_t max, std::string_view expected);
// The object's entries in byte order of their keys.
std::vector<const std::pair<const std::string, Json>*> entries_by_key(const Json& object);
const Json* find_key(const Json& body, std::string_view key);
[[noreturn]] void throw_bytes_payload(std::string_view command, std::string_view key);
[[noreturn]] void throw_missing_key(std::string_view command, std::string_view key);

template <class T>
constexpr std::string_view unsigned_name() {
  if constexpr (sizeof(T) == 1) return "u8";
  if constexpr (sizeof(T) == 2) return "u16";
  if constexpr (sizeof(T) == 4) return "u32";
  if constexpr (sizeof(T) == 8) return "u64";
}

template <class Tuple, class Fn>
constexpr void for_each_field(const Tuple& fields, Fn&& fn) {
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    (fn(I, std::get<I>(fields)), ...);
  }
  (std::make_index_sequence<std::tuple_size_v<Tuple>>{});
}

template <class F>
constexpr bool required_in_object(const F& f) {
  return !f.defaulted && !is_optional<typename F::Value>;
}

}  // namespace records_detail

// Converts one JSON value to T, or throws ReadError. T is std::string, bool, an unsigned integer
// (u8 to u64), std::optional<T> (null is none), std::vector<T> (an array) or a described record.
template <class T>
T read_value(const Json& value);

namespace records_detail {

template <class R>
R read_record(const Json& value) {
  const auto shape = describe_record(static_cast<const R*>(nullptr));
  constexpr std::size_t count = std::tuple_size_v<decltype(shape.fields)>;
  R out{};

  if (value.is_object()) {
    std::array<bool, count> seen{};
    for (const auto* entry : entries_by_key(value)) {
      for_each_field(shape.fields, [&](std::size_t i, const auto& f) {
        if (seen[i] || entry->first != f.name) return;
        using M = typename std::decay_t<decltype(f)>::Value;
        out.*f.member = read_value<M>(entry->second);
        seen[i] = true;
      });
    }
    for_each_field(shape.fields, [&](std::size_t i, const auto& f) {
      if (!seen[i] && required_in_object(f)) throw_missing_field(f.name);
    });
    return out;
  }

  if (value.is_array()) {
    const std::size_t length = value.size();
    for_each_field(shape.fields, [&](std::size_t i, const auto& f) {
      using M = typename std::decay_t<decltype(f)>::Value;
      if (i < length) {
        out.*f.member = read_value<M>(value[i]);
      } else if (!f.defaulted) {
        // The reader counts the elements it managed to take, not the array's length.
        throw_short_record(i, shape.name, count);
      }
    });
    if (length > count) throw_invalid_length(length, "fewer elements in array");
    return out;
  }

  throw_invalid_type(value, std::string("struct ").append(shape.name));
}

}  // namespace records_detail

template <class T>
T read_value(const Json& value) {
  using namespace records_detail;
  if constexpr (std::is_same_v<T, std::string>) {
    return read_string(value);
  } else if constexpr (std::is_same_v<T, bool>) {
    return read_bool(value);
  } else if constexpr (std::is_integral_v<T> && std::is_unsigned_v<T>) {
    return static_cast<T>(read_unsigned(value, std::numeric_limits<T>::max(), unsigned_name<T>()));
  } else if constexpr (is_optional<T>) {
    if (value.is_null()) return std::nullopt;
    return read_value<typename T::value_type>(value);
  } else if constexpr (is_vector<T>) {
    if (!value.is_array()) throw_invalid_type(value, "a sequence");
    T out;
    out.reserve(value.size());
    for (const Json& element : value) out.push_back(read_value<typename T::value_type>(element));
    return out;
  } else if constexpr (DescribedRecord<T>) {
    return read_record<T>(value);
  } else {
    static_assert(always_false<T>, "no JSON reading for this type");
  }
}

// Reads the command argument under `key`. `body` is the call's JSON body, or null when the call
// carried raw bytes. A body that is not an object has no keys. A missing key is an error unless T
// is std::optional, for which a missing key and null both give none. Throws CommandFailure with
// the argument error text.
template <class T>
T read_arg(const Json* body, std::string_view command, std::string_view key) {
  try {
    if (body == nullptr) records_detail::throw_bytes_payload(command, key);
    const Json* value = records_detail::find_key(*body, key);
    if (value == nullptr) {
      if constexpr (records_detail::is_optional<T>) {
        return std::nullopt;
      } else {
        records_detail::throw_missing_key(command, key);
      }
    }
    return read_value<T>(*value);
  } catch (const ReadError& error) {
    throw CommandFailure(argument_error_text(command, key, error.reason()));
  }
}

// Writes a reply value: records as objects with their keys in declaration order, none as null
// (the key is kept), vectors as arrays, texts as strings, numbers and booleans as themselves.
template <class T>
Json write_value(const T& value) {
  using namespace records_detail;
  if constexpr (std::is_same_v<T, Json>) {
    return value;
  } else if constexpr (std::is_arithmetic_v<T>) {
    return Json(value);
  } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
    return Json(std::string(std::string_view(value)));
  } else if constexpr (is_optional<T>) {
    return value ? write_value(*value) : Json(nullptr);
  } else if constexpr (is_vector<T>) {
    Json out = Json::array();
    for (const auto& element : value) out.push_back(write_value<typename T::value_type>(element));
    return out;
  } else if constexpr (DescribedRecord<T>) {
    const auto shape = describe_record(static_cast<const T*>(nullptr));
    Json out = Json::object();
    for_each_field(shape.fields, [&](std::size_t, const auto& f) {
      out[std::string(f.name)] = write_value(value.*f.member);
    });
    return out;
  } else {
    static_assert(always_false<T>, "no JSON writing for this type");
  }
}

}  // namespace tavelorn::common
