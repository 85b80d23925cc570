// SQLite statements as the SQL bridge runs them: the page's values bound to a statement by the
// number of each parameter, and the columns of a row turned into the page's values.

#include "host/bridges/sql_statements.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "common/text.hpp"

namespace tavelorn::host::sqlite {
namespace {

// Puts the count into the text of bind_values' failure: 1 gives "1 value", while 0 and 2 give "0
// values" and "2 values".
std::string plural_values(std::size_t count) {
  return std::to_string(count) + (count == 1 ? " value" : " values");
}

// The value number a parameter takes: "$N" and "?N" by their number, an anonymous "?" by its place.
common::Result<std::size_t> parameter_number(sqlite3_stmt* stmt, int index) {
  // SQLite numbers $-parameters by first appearance, not by the digits in their name: in "a = $2
  // AND b = $1" the index 1 belongs to $2. The name therefore has to be read to find which value
  // belongs at an index.
  const char* name = sqlite3_bind_parameter_name(stmt, index);
  if (name == nullptr) return static_cast<std::size_t>(index);
  const std::string_view text(name);
  // Built digit by digit inside the check below: "$12" gives 1, then 1 * 10 + 2 = 12.
  std::size_t number = 0;
  const bool numbered = text.size() > 1 && (text[0] == '$' || text[0] == '?') &&
                        std::all_of(text.begin() + 1, text.end(), [&](char c) {
                          if (c < '0' || c > '9') return false;
                          // Anything this large has no value anyway; stop before it overflows.
                          number = std::min<std::size_t>(number * 10 + static_cast<std::size_t>(c - '0'),
                                                         std::numeric_limits<int>::max());
                          return true;
                        });
  // Names such as ":id", "@1" or a lone "$" are refused. So is "$0", because bind_values subtracts
  // one from the number to index the values.
  if (!numbered || number == 0) {
    return common::fail("the query parameter " + std::string(text) + " is not numbered like $1, $2, …");
  }
  return number;
}

}  // namespace

// Stops at the first parameter that fails and leaves those before it bound. Values that no
// parameter asks for are ignored.
common::Status bind_values(sqlite3* db, sqlite3_stmt* stmt, const Json& values) {
  const int count = sqlite3_bind_parameter_count(stmt);
  for (int index = 1; index <= count; ++index) {
    const auto numbered = parameter_number(stmt, index);
    if (!numbered) return numbered.failure();
    const std::size_t number = numbered.value();
    // With two values given, $3 ends here with "(2 values given)". This also keeps the index below
    // inside the array.
    if (number > values.size()) {
      const char* name = sqlite3_bind_parameter_name(stmt, index);
      return common::fail("the query parameter " + std::string(name ? name : "?") + " has no value (" +
                          plural_values(values.size()) + " given)");
    }
    // Must stay a reference: the text case hands SQLite a pointer into this value, and a local
    // copy would be gone after the loop step.
    const Json& value = values[number - 1];
    int rc = SQLITE_OK;
    switch (value.type()) {
      case Json::value_t::null:
      case Json::value_t::discarded:
        rc = sqlite3_bind_null(stmt, index);
        break;
      case Json::value_t::boolean:
        rc = sqlite3_bind_int(stmt, index, value.get<bool>() ? 1 : 0);
        break;
      case Json::value_t::number_integer:
        rc = sqlite3_bind_int64(stmt, index, value.get<std::int64_t>());
        break;
      // The JSON library can hold a non-negative integer as unsigned, so ordinary small numbers
      // come through here too. SQLite's integers are signed 64-bit: 9223372036854775807 is still
      // bound as one, and 9223372036854775808 becomes a double.
      case Json::value_t::number_unsigned: {
        const auto number_value = value.get<std::uint64_t>();
        rc = number_value <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
                 ? sqlite3_bind_int64(stmt, index, static_cast<std::int64_t>(number_value))
                 : sqlite3_bind_double(stmt, index, static_cast<double>(number_value));
        break;
      }
      case Json::value_t::number_float:
        rc = sqlite3_bind_double(stmt, index, value.get<double>());
        break;
      case Json::value_t::string: {
        const auto& text = value.get_ref<const std::string&>();
        // The value outlives the statement's use: the bindings are cleared before it goes.
        rc = sqlite3_bind_text64(stmt, index, text.data(), text.size(), SQLITE_STATIC, SQLITE_UTF8);
        break;
      }
      default: {
        // Arrays and objects are stored as their JSON text.
        const std::string text = value.dump(-1, ' ', false, Json::error_handler_t::replace);
        // SQLite has to copy this text, since the string ends with this block, before the
        // statement is stepped.
        rc = sqlite3_bind_text64(stmt, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
        break;
      }
    }
    if (rc != SQLITE_OK) return failure_of(db);
  }
  return {};
}

// The statement must stand on a row. The type is asked before the value is read, since reading a
// column as another type may convert it.
Json column_value(sqlite3_stmt* stmt, int column) {
  switch (sqlite3_column_type(stmt, column)) {
    case SQLITE_INTEGER:
      return sqlite3_column_int64(stmt, column);
    // JSON has no infinity, so a column holding one reaches the page as null.
    case SQLITE_FLOAT: {
      const double value = sqlite3_column_double(stmt, column);
      return std::isfinite(value) ? Json(value) : Json(nullptr);
    }
    // The text is fetched before its size: fetching may convert the column to UTF-8, and the byte
    // count must be that of the converted text. A null pointer gives an empty string.
    case SQLITE_TEXT: {
      const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, column));
      const auto size = static_cast<std::size_t>(sqlite3_column_bytes(stmt, column));
      return common::to_utf8_lossy(std::string_view(text ? text : "", text ? size : 0));
    }
    // The page gets a blob as an array of numbers: the bytes 01 FF become [1, 255]. For an empty
    // blob SQLite gives a null pointer and size 0, so the loop never reads it.
    case SQLITE_BLOB: {
      const auto* data = static_cast<const unsigned char*>(sqlite3_column_blob(stmt, column));
      const auto size = static_cast<std::size_t>(sqlite3_column_bytes(stmt, column));
      Json bytes = Json::array();
      bytes.get_ref<Json::array_t&>().reserve(size);
      for (std::size_t i = 0; i < size; ++i) bytes.push_back(data[i]);
      return bytes;
    }
    default:
      return nullptr;
  }
}

// An empty range counts as blank.
bool only_blank(const char* from, const char* to) {
  return std::all_of(from, to, [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; });
}

}  // namespace tavelorn::host::sqlite
