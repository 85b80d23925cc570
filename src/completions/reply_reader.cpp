// Reading the helper's reply line as a PythonCompletionResponse: the record and its items, as
// objects or arrays, over the reply's own JSON reader.

#include "completions/reply_reader.hpp"

#include <algorithm>
#include <array>
#include <optional>

#include "common/records.hpp"
#include "completions/reply_json_reader.hpp"

namespace tavelorn::completions {
namespace {

using reply_json::custom;
using reply_json::kEofWhileParsingValue;
using reply_json::kTrailingCharacters;
using reply_json::ReadFailure;

// Turns one reply line into a PythonCompletionResponse, or into an error text that ends with a
// position. parse_completion_reply builds a Reader for the line, and read_record does the work for
// both the response and its items: it walks an object or an array and hands each field's index to
// a callback, which reads the value and stores it. The response's callback leads through
// read_items back into read_record. All these steps advance the one cursor kept in JsonReader, and
// refusals travel as thrown ReadFailure values until parse_completion_reply catches them.
constexpr std::string_view kResponseName = "PythonCompletionResponse";
constexpr std::string_view kItemName = "PythonCompletionItem";
// The order matters: a name's index here is also its position in the array form and the number the
// assign callback tests, so "items" must stay at 1.
constexpr std::array<std::string_view, 2> kResponseFields = {"engine", "items"};
constexpr std::array<std::string_view, 4> kItemFields = {"label", "insertText", "detail", "kind"};

class Reader : public reply_json::JsonReader {
 public:
  explicit Reader(std::string_view text) : JsonReader(text) {}

  PythonCompletionResponse read() {
    PythonCompletionResponse response = read_response();
    // A byte still found after white space means a second value or stray text, so the finished
    // response is dropped in favour of a refusal.
    if (parse_whitespace()) throw peek_error(kTrailingCharacters);
    return response;
  }

 private:
  // A record of string fields (and, for the response, the item list), as an object or an array.
  template <std::size_t N, class Record, class Assign>
  Record read_record(std::string_view name, const std::array<std::string_view, N>& fields, Assign assign) {
    // The opening bracket is only looked at here; bracketed consumes it, so the cursor must still
    // stand on it when bracketed is called.
    const auto peeked = parse_whitespace();
    if (!peeked) throw peek_error(kEofWhileParsingValue);
    if (*peeked == '[') {
      return bracketed(
          [&] {
            Record record{};
            bool first = true;
            // Reads at most N elements and leaves a surplus one to end_seq. A response of ["x"]
            // stores "x" for i = 0, then finds no element at i = 1 and is refused as a short
            // record of length 1.
            for (std::size_t i = 0; i < N; ++i) {
              if (!next_element(first)) {
                throw custom(common::short_record_text(i, name, N));
              }
              assign(record, i);
            }
            return record;
          },
          [&] { end_seq(); });
    }
    if (*peeked == '{') {
      return bracketed(
          [&] {
            Record record{};
            // Tracks presence apart from the values, because an empty string is a valid value and
            // looks the same as a field that was never set.
            std::array<bool, N> seen{};
            bool first = true;
            while (auto key = next_key(first)) {
              const auto found = std::find(fields.begin(), fields.end(), *key);
              if (found == fields.end()) {
                // The key is already read, so the colon and the whole value must be consumed
                // before next_key can find the following member.
                parse_object_colon();
                ignore_value();
                continue;
              }
              const auto i = static_cast<std::size_t>(found - fields.begin());
              // Checked before the colon and value are read, so a repeated key never overwrites
              // the first value.
              if (seen[i]) throw custom("duplicate field `" + std::string(fields[i]) + "`");
              parse_object_colon();
              assign(record, i);
              seen[i] = true;
            }
            // Missing fields are reported in table order, not text order: an item holding only
            // "kind" is refused for "label".
            for (std::size_t i = 0; i < N; ++i) {
              if (!seen[i]) throw custom(common::missing_field_text(fields[i]));
            }
            return record;
          },
          [&] { end_map(); });
    }
    ReadFailure failure = peek_invalid_type("struct " + std::string(name));
    // No bracketed call surrounds this refusal at the top level, so it must get its position here
    // before it leaves.
    fix_position(failure);
    throw failure;
  }

  PythonCompletionItem read_item() {
    return read_record<4, PythonCompletionItem>(kItemName, kItemFields,
                                                [&](PythonCompletionItem& item, std::size_t i) {
                                                  std::string value = read_string();
                                                  switch (i) {
                                                    case 0:
                                                      item.label = std::move(value);
                                                      break;
                                                    case 1:
                                                      item.insert_text = std::move(value);
                                                      break;
                                                    case 2:
                                                      item.detail = std::move(value);
                                                      break;
                                                    // The index is below 4, so this case is 3, "kind".
                                                    default:
                                                      item.kind = std::move(value);
                                                      break;
                                                  }
                                                });
  }

  std::vector<PythonCompletionItem> read_items() {
    const auto peeked = parse_whitespace();
    if (!peeked) throw peek_error(kEofWhileParsingValue);
    // Thrown without a position: read_items runs inside the response's bracketed body, which pins
    // the refusal after running the response's own end step.
    if (*peeked != '[') throw peek_invalid_type("a sequence");
    return bracketed(
        [&] {
          // An empty array gives an empty vector; otherwise the items keep the order of the text.
          std::vector<PythonCompletionItem> items;
          bool first = true;
          while (next_element(first)) items.push_back(read_item());
          return items;
        },
        [&] { end_seq(); });
  }

  PythonCompletionResponse read_response() {
    return read_record<2, PythonCompletionResponse>(kResponseName, kResponseFields,
                                                    [&](PythonCompletionResponse& response, std::size_t i) {
                                                      if (i == 0) {
                                                        response.engine = read_string();
                                                      } else {
                                                        response.items = read_items();
                                                      }
                                                    });
  }
};

}  // namespace

Result<PythonCompletionResponse> parse_completion_reply(std::string_view line) {
  // Only ReadFailure becomes an error result; other exceptions, such as a failed allocation, pass
  // through to the caller.
  try {
    return Reader(line).read();
  } catch (const ReadFailure& failure) {
    return common::fail(failure.message + " at line " + std::to_string(failure.line) + " column " +
                           std::to_string(failure.column));
  }
}

}  // namespace tavelorn::completions
