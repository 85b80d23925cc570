#pragma once

// Reading the helper's reply line as a PythonCompletionResponse, straight from its text.
//
// The response is an object ("engine" a string, "items" an array; other keys skipped with their
// values; a known key twice refused) or an array of exactly the two values; each item likewise an
// object with "label", "insertText", "detail" and "kind" as strings, or an array of the four. Only
// white space may follow the value. Every refusal is worded like the JSON reader the interface
// knows ("missing field `items`", "invalid type: string \"x\", expected a sequence", "trailing
// characters", "expected value", ...) and ends with the place where reading stopped:
// " at line L column C" (1-based line; the column counts the bytes of that line read so far).

#include <string>
#include <string_view>

#include "completions/records.hpp"
#include "common/result.hpp"

namespace tavelorn::completions {

using common::Result;

common::Result<PythonCompletionResponse> parse_completion_reply(std::string_view line);

}  // namespace tavelorn::completions
