#pragma once

// JSON text written straight from values, without building a JSON tree first: large replies are
// written this way. The text is exactly what Json::dump (no indentation, no ASCII escaping,
// invalid UTF-8 replaced) writes for the tree that write_value builds.

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "common/records.hpp"

namespace tavelorn::common {

// Appends `text` as a JSON string.
void append_json_string(std::string& out, std::string_view text);

// Appends the bytes in standard base64 (with padding).
void append_base64(std::string& out, std::span<const std::uint8_t> bytes);

// An event's payload as it travels to the page: binary values that are members of a top-level
// object are written as base64 strings, and their keys are added to `byte_keys` (comma-separated),
// for the page to turn back into arrays of byte numbers. Anything else is written as dump() does.
// Given `raw`, such members are written as their length instead, and their bytes appended to `raw`
// as they are, in the order of `byte_keys`.
std::string write_event_payload(const Json& payload, std::string& byte_keys, std::string* raw = nullptr);

// Appends a reply value as write_value(value).dump() would write it.
template <class T>
void append_json_value(std::string& out, const T& value);

// A reply value as JSON text.
template <class T>
std::string write_json_text(const T& value) {
  std::string out;
  append_json_value(out, value);
  return out;
}

namespace records_detail {

void append_json_tree(std::string& out, const Json& value);

template <class T>
void append_json_integer(std::string& out, T value) {
  char digits[24];
  const auto written = std::to_chars(digits, digits + sizeof digits, value);
  out.append(digits, written.ptr);
}

}  // namespace records_detail

template <class T>
void append_json_value(std::string& out, const T& value) {
  using namespace records_detail;
  if constexpr (std::is_same_v<T, Json>) {
    append_json_tree(out, value);
  } else if constexpr (std::is_same_v<T, bool>) {
    out.append(value ? "true" : "false");
  } else if constexpr (std::is_integral_v<T>) {
    append_json_integer(out, value);
  } else if constexpr (std::is_arithmetic_v<T>) {
    append_json_tree(out, Json(value));
  } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
    append_json_string(out, std::string_view(value));
  } else if constexpr (is_optional<T>) {
    if (value) {
      append_json_value(out, *value);
    } else {
      out.append("null");
    }
  } else if constexpr (is_vector<T>) {
    out.push_back('[');
    bool first = true;
    for (const auto& element : value) {
      if (!first) out.push_back(',');
      first = false;
      append_json_value<typename T::value_type>(out, element);
    }
    out.push_back(']');
  } else if constexpr (DescribedRecord<T>) {
    const auto shape = describe_record(static_cast<const T*>(nullptr));
    out.push_back('{');
    for_each_field(shape.fields, [&](std::size_t i, const auto& f) {
      if (i > 0) out.push_back(',');
      append_json_string(out, f.name);
      out.push_back(':');
      append_json_value(out, value.*f.member);
    });
    out.push_back('}');
  } else {
    static_assert(always_false<T>, "no JSON writing for this type");
  }
}

}  // namespace tavelorn::common
