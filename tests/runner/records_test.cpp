/*
 * Checks the step between JSON and the records of the run commands, in both directions. Requests
 * are read from an object or from an array by position, and a bad one throws a CommandFailure
 * whose full text is compared, because the caller gets to see it. The tests first read good
 * requests and then pass broken variants through failure_of, which turns the exception into a
 * string. Results are written back with a fixed key order and explicit nulls.
 */
#include "runner/records.hpp"

#include <gtest/gtest.h>

namespace tavelorn::runner {
namespace {

using common::Json;

// Reads the record under "request" and returns the failure text, or "" when it was read.
template <class Read>
std::string failure_of(Read read, const Json& request) {
  const Json args{{"request", request}};
  try {
    read(&args);
    // An empty text never equals a prefix plus a reason, so a broken request that is accepted
    // fails the comparison. Exceptions of another type are not caught here and fail the test by
    // themselves.
    return "";
  } catch (const common::CommandFailure& failure) {
    return failure.what();
  }
}

TEST(RunRequestRecord, ReadsObjectsAndArraysAndNamesWhatIsWrong) {
  // The extra key "Language" differs in case and holds a number. Reading still succeeds, so
  // unknown keys are passed over and names are matched with their case.
  const Json full = {{"language", "python"}, {"entry_file_name", "main.py"}, {"source", "print(1)"},
                     {"stdin", "in"},        {"timeout_ms", 2000},           {"Language", 5}};
  const Json args{{"request", full}};
  const RunRequest read = parse_run_request(&args, "run_program");
  EXPECT_EQ(read.language, "python");
  EXPECT_EQ(read.entry_file_name, "main.py");
  EXPECT_EQ(read.source, "print(1)");
  EXPECT_EQ(read.stdin_text, "in");
  EXPECT_EQ(read.timeout_ms, 2000u);

  Json without_stdin = full;
  without_stdin.erase("stdin");
  const Json args_without{{"request", without_stdin}};
  EXPECT_EQ(parse_run_request(&args_without, "run_program").stdin_text, "");
  // An array gives the fields by position with the timeout last. The largest 64-bit value must
  // come through exactly, which a detour over a double would not allow.
  const Json max_args{{"request", Json::array({"java", "Main.java", "", "", UINT64_MAX})}};
  EXPECT_EQ(parse_run_request(&max_args, "run_program").timeout_ms, UINT64_MAX);

  const auto read_request = [](const Json* body) { parse_run_request(body, "run_program"); };
  const std::string prefix = "invalid args `request` for command `run_program`: ";
  // Built from the request without stdin, which may be absent, so the misspelled timeout is the
  // only thing left to report.
  Json wrong_case = without_stdin;
  wrong_case.erase("timeout_ms");
  wrong_case["Timeout_ms"] = 1;
  Json negative = full;
  negative["timeout_ms"] = -1;
  Json exponent = full;
  // A whole number written as 2e3 is still a floating point value in JSON and is refused, not
  // converted to 2000.
  exponent["timeout_ms"] = 2e3;
  Json number_source = full;
  number_source["source"] = 7;
  // An object may leave stdin out, but an array may not be short: four elements are refused even
  // though only the last one is missing.
  const std::pair<Json, std::string> cases[] = {
      {wrong_case, "missing field `timeout_ms`"},
      {negative, "invalid value: integer `-1`, expected u64"},
      {exponent, "invalid type: floating point `2000.0`, expected u64"},
      {number_source, "invalid type: integer `7`, expected a string"},
      {Json::array({"python", "a.py"}), "invalid length 2, expected struct RunRequest with 5 elements"},
      {Json::array({"python", "a.py", "", ""}),
       "invalid length 4, expected struct RunRequest with 5 elements"},
      {Json(nullptr), "invalid type: null, expected struct RunRequest"},
      {Json(3), "invalid type: integer `3`, expected struct RunRequest"},
  };
  for (const auto& [request, reason] : cases)
    EXPECT_EQ(failure_of(read_request, request), prefix + reason) << request;
}

TEST(InteractiveRunRequestRecord, LeavesOptionalFieldsOutAndKeepsNumbersInRange) {
  // This record uses entryFileName, while RunRequest uses entry_file_name. The two spellings are
  // not interchangeable, as the missing-field case below shows.
  const Json minimal{{"request", {{"language", "python"}, {"entryFileName", "a.py"}, {"source", "x"}}}};
  const InteractiveRunRequest read = parse_interactive_run_request(&minimal, "run_interactive");
  EXPECT_EQ(read.entry_file_name, "a.py");
  EXPECT_EQ(read.workspace_root, std::nullopt);
  EXPECT_EQ(read.relative_path, std::nullopt);
  EXPECT_EQ(read.cols, std::nullopt);
  EXPECT_EQ(read.rows, std::nullopt);

  // A null in an optional position reads as absent, while 0 is a real value. 0 and 65535 are the
  // two ends of the 16-bit range.
  const Json array{{"request", Json::array({"java", "Main.java", "src", "/w", nullptr, 0, 65535})}};
  const InteractiveRunRequest from_array = parse_interactive_run_request(&array, "run_interactive");
  EXPECT_EQ(from_array.workspace_root, "/w");
  EXPECT_EQ(from_array.relative_path, std::nullopt);
  EXPECT_EQ(from_array.cols, 0);
  EXPECT_EQ(from_array.rows, 65535);

  const auto read_request = [](const Json* body) { parse_interactive_run_request(body, "run_interactive"); };
  const std::string prefix = "invalid args `request` for command `run_interactive`: ";
  // 70000 is above 65535 and must be refused, not cut down to 16 bits. Too few and too many array
  // elements have different texts: six names the expected seven, eight asks for fewer.
  const std::pair<Json, std::string> cases[] = {
      {{{"language", "python"}, {"entryFileName", "a.py"}, {"source", "x"}, {"cols", 70000}},
       "invalid value: integer `70000`, expected u16"},
      {{{"language", "python"}, {"entry_file_name", "a.py"}, {"source", "x"}},
       "missing field `entryFileName`"},
      {Json::array({"python", "a.py", "x", nullptr, nullptr, 80}),
       "invalid length 6, expected struct InteractiveRunRequest with 7 elements"},
      {Json::array({"python", "a.py", "x", nullptr, nullptr, 80, 24, 1}),
       "invalid length 8, expected fewer elements in array"},
      {Json("python"), "invalid type: string \"python\", expected struct InteractiveRunRequest"},
  };
  for (const auto& [request, reason] : cases)
    EXPECT_EQ(failure_of(read_request, request), prefix + reason) << request;
}

TEST(RunResultRecord, WritesEveryKeyInOrderWithNulls) {
  RunResult result;
  result.kind = "timeout";
  result.stdout_text = "partial";
  result.duration_ms = 12;
  result.message = "The program was still running after 1ms and was stopped.";
  // Compared as text and not as a JSON value, because only the text shows the order of the keys.
  // The exit code was never set and must appear as null, not be left out.
  EXPECT_EQ(common::write_value(result).dump(),
            R"({"kind":"timeout","stdout":"partial","stderr":"","exit_code":null,"duration_ms":12,)"
            R"("message":"The program was still running after 1ms and was stopped."})");
  // Swaps which optional field is set, so that each of the two is seen both as a value and as
  // null.
  result.exit_code = -9;
  result.message.reset();
  EXPECT_EQ(common::write_value(result)["exit_code"], -9);
  EXPECT_TRUE(common::write_value(result)["message"].is_null());
}

}  // namespace
}  // namespace tavelorn::runner
