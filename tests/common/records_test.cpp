/*
 * Pins down how JSON becomes typed values and back, including the exact wording of each refusal.
 * Most tests are tables: a JSON text is parsed, read as a chosen type, and the result is flattened
 * to one string, either the value written back or the reason for the refusal, which is compared
 * with the expected text. The first groups cover plain values, the next ones records in object and
 * array form, then command arguments, whose failures wrap the same reasons in a longer text. The
 * last tests check writing alone and a full round trip.
 */
#include "common/records.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "completions/records.hpp"
#include "runner/records.hpp"
#include "workspace/records.hpp"

namespace tavelorn::common {
namespace {

// The commands' own records, read and written as the commands read and write them.
using completions::PythonCompletionItem;
using completions::PythonCompletionResponse;
using runner::InteractiveRunRequest;
using runner::RunRequest;
using workspace::ImportExternalEntriesRequest;
using workspace::LocalPathRequest;
using workspace::RevealLocalEntryRequest;

// What reading gives, as one comparable text: the value written back as compact JSON, or the
// refusal's reason.
template <class T>
std::string read_outcome(const Json& value) {
  // Both steps run inside the try, but only ReadError becomes text; another kind of exception
  // leaves the function and fails the test. A text that was read successfully comes back in JSON
  // quotes, so it cannot be mistaken for a reason.
  try {
    return write_value(read_value<T>(value)).dump();
  } catch (const ReadError& error) {
    return std::string(error.reason());
  }
}

using Reader = std::string (*)(const Json&);

// One row of a table. The reader is a plain function pointer to one read_outcome instantiation,
// which lets rows for different target types share a table. The expected text is only a view, so
// it must point at something that outlives the table, as the string literals here do.
struct ReadCase {
  const char* json;
  Reader read;
  std::string_view expected;
};

void check_reads(const std::vector<ReadCase>& cases) {
  for (const ReadCase& c : cases) {
    // A mismatch prints the JSON of its row and the loop goes on, so one run shows all failing
    // rows. Malformed JSON in a row throws from the parser instead and ends the test there.
    EXPECT_EQ(c.read(Json::parse(c.json)), c.expected) << c.json;
  }
}

// A reason names what was found, then what was wanted. Scalars are shown with their value, in
// backticks or, for text, in double quotes, while a list or object is only called a sequence or a
// map. Reading -1 as a string is an invalid type, not an invalid value, since no integer would do.
TEST(ReadValue, DescribesWhatWasFoundLikeTheJsonReader) {
  const Reader text = &read_outcome<std::string>;
  const Reader u16 = &read_outcome<std::uint16_t>;
  check_reads({
      {"null", text, "invalid type: null, expected a string"},
      {"true", text, "invalid type: boolean `true`, expected a string"},
      {"false", u16, "invalid type: boolean `false`, expected u16"},
      {"5", text, "invalid type: integer `5`, expected a string"},
      {"-1", text, "invalid type: integer `-1`, expected a string"},
      {"[]", text, "invalid type: sequence, expected a string"},
      {R"({"a":1})", text, "invalid type: map, expected a string"},
      {R"("hi")", u16, R"(invalid type: string "hi", expected u16)"},
      {R"("")", u16, R"(invalid type: string "", expected u16)"},
  });
}

// A floating-point number must stay recognisable as one, so a whole value keeps its fraction: 2e3
// prints as 2000.0, not 2000, and -0.0 keeps its sign. The range for plain decimals includes its
// lower end and excludes its upper one: 0.00001 stays decimal, 1e16 does not. The exponent has
// neither a plus sign nor padding, so -2.5E+300 becomes -2.5e300.
TEST(ReadValue, WritesFloatsAsTheShortestDecimalThatReadsBack) {
  const Reader text = &read_outcome<std::string>;
  check_reads({
      {"80.5", text, "invalid type: floating point `80.5`, expected a string"},
      {"2e3", text, "invalid type: floating point `2000.0`, expected a string"},
      {"2000.0", text, "invalid type: floating point `2000.0`, expected a string"},
      {"-0.0", text, "invalid type: floating point `-0.0`, expected a string"},
      {"0.1", text, "invalid type: floating point `0.1`, expected a string"},
      {"0.30000000000000004", text, "invalid type: floating point `0.30000000000000004`, expected a string"},
      {"0.00001", text, "invalid type: floating point `0.00001`, expected a string"},
      {"1e15", text, "invalid type: floating point `1000000000000000.0`, expected a string"},
      // Outside 1e-5 .. 1e16 the reader switches to exponent notation.
      {"1e16", text, "invalid type: floating point `1e16`, expected a string"},
      {"1.5e-7", text, "invalid type: floating point `1.5e-7`, expected a string"},
      {"-2.5E+300", text, "invalid type: floating point `-2.5e300`, expected a string"},
  });
}

TEST(ReadValue, QuotesTextsWithDebugEscapes) {
  const Reader u8 = &read_outcome<std::uint8_t>;
  check_reads({
      {R"("say \"hi\" \\ bye")", u8, R"(invalid type: string "say \"hi\" \\ bye", expected u8)"},
      {R"("it's")", u8, R"(invalid type: string "it's", expected u8)"},
      {R"("a\tb\r\nc\u0000")", u8, R"(invalid type: string "a\tb\r\nc\0", expected u8)"},
      {R"("\u001b[0m\u007f\u0085")", u8, R"(invalid type: string "\u{1b}[0m\u{7f}\u{85}", expected u8)"},
      {R"("caf\u00e9 \u20ac \ud83d\ude00 \u4e2d")", u8,
       "invalid type: string \"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 \xE4\xB8\xAD\", expected u8"},
      {R"("e\u0301 a\u00a0b \ufeff")", u8,
       R"(invalid type: string "e\u{301} a\u{a0}b \u{feff}", expected u8)"},
  });
}

// Two refusals must be kept apart: an integer outside the target's range is an invalid value,
// while a floating-point number is an invalid type even when it is whole, so 3.0 is refused for
// u32. The rows sit on both sides of the limits, such as 255 and 256 for u8, or 4294967295 and
// 4294967296 for u32. Text that looks like a number is not converted.
TEST(ReadValue, TakesOnlyWholeNumbersInRange) {
  const Reader u8 = &read_outcome<std::uint8_t>;
  const Reader u16 = &read_outcome<std::uint16_t>;
  const Reader u32 = &read_outcome<std::uint32_t>;
  const Reader u64 = &read_outcome<std::uint64_t>;
  check_reads({
      {"0", u16, "0"},
      {"65535", u16, "65535"},
      {"70000", u16, "invalid value: integer `70000`, expected u16"},
      {"-1", u16, "invalid value: integer `-1`, expected u16"},
      {"80.5", u16, "invalid type: floating point `80.5`, expected u16"},
      {"2e3", u16, "invalid type: floating point `2000.0`, expected u16"},
      {"2000.0", u16, "invalid type: floating point `2000.0`, expected u16"},
      {"255", u8, "255"},
      {"256", u8, "invalid value: integer `256`, expected u8"},
      {"4294967295", u32, "4294967295"},
      {"4294967296", u32, "invalid value: integer `4294967296`, expected u32"},
      {"-1", u32, "invalid value: integer `-1`, expected u32"},
      {"3.0", u32, "invalid type: floating point `3.0`, expected u32"},
      {"18446744073709551615", u64, "18446744073709551615"},
      {"-9223372036854775808", u64, "invalid value: integer `-9223372036854775808`, expected u64"},
      // Beyond the 64-bit ranges the parser keeps the number as floating point.
      {"18446744073709551616", u64, "invalid type: floating point `1.8446744073709552e19`, expected u64"},
      {"-9223372036854775809", u64, "invalid type: floating point `-9.223372036854776e18`, expected u64"},
      {"null", u64, "invalid type: null, expected u64"},
      {R"("7")", u64, R"(invalid type: string "7", expected u64)"},
  });
}

// A list stops at its first bad element and gives that element's reason alone, without its index:
// [1,-1] says only that -1 is no u8. An optional value turns null into none and otherwise behaves
// like the type inside, so 5 is refused with "expected a string". Bytes are a list of numbers; a
// text is not taken for them, nor is an object with numeric keys taken for a list.
TEST(ReadValue, ReadsListsAndOptionalValues) {
  const Reader bytes = &read_outcome<std::vector<std::uint8_t>>;
  const Reader texts = &read_outcome<std::vector<std::string>>;
  const Reader maybe_text = &read_outcome<std::optional<std::string>>;
  check_reads({
      {"[104,105]", bytes, "[104,105]"},
      {"[]", bytes, "[]"},
      {R"("hi")", bytes, R"(invalid type: string "hi", expected a sequence)"},
      {"[300]", bytes, "invalid value: integer `300`, expected u8"},
      {"[1,-1]", bytes, "invalid value: integer `-1`, expected u8"},
      {"null", bytes, "invalid type: null, expected a sequence"},
      {R"(["a","b"])", texts, R"(["a","b"])"},
      {R"(["a",1])", texts, "invalid type: integer `1`, expected a string"},
      {R"({"0":"a"})", texts, "invalid type: map, expected a sequence"},
      {"null", maybe_text, "null"},
      {R"("x")", maybe_text, R"("x")"},
      {"5", maybe_text, "invalid type: integer `5`, expected a string"},
  });
}

// Keys the record does not know are skipped whatever they hold, and names match by exact case, so
// Root does not count as root. Missing fields are looked for in declaration order, which is why {}
// reports root although relative sorts first. The value written back follows the declaration order
// too, not the order of the document.
TEST(ReadRecord, ObjectFormChecksPresentFieldsInKeyOrderThenMissingOnes) {
  const Reader path = &read_outcome<LocalPathRequest>;
  // This record makes the two orders visible: by key, cols comes before entryFileName, and that
  // before source. With cols "x" the reason is about cols; with cols 80 the next bad value,
  // entryFileName, is reported. The missing language is not mentioned in either case.
  const Reader interactive = &read_outcome<InteractiveRunRequest>;
  check_reads({
      {R"({"root":"r","relative":"a.py"})", path, R"({"root":"r","relative":"a.py"})"},
      {R"({"relative":"a.py","root":"r","extra":{"any":[1,null]}})", path,
       R"({"root":"r","relative":"a.py"})"},
      {"{}", path, "missing field `root`"},
      {R"({"relative":"a.py"})", path, "missing field `root`"},
      {R"({"root":"r"})", path, "missing field `relative`"},
      {R"({"Root":"r","relative":"a.py"})", path, "missing field `root`"},
      {R"({"root":"r","RELATIVE":"a.py"})", path, "missing field `relative`"},
      // "relative" sorts before "root" whatever order the document has.
      {R"({"root":1,"relative":2})", path, "invalid type: integer `2`, expected a string"},
      {R"({"relative":2,"root":1})", path, "invalid type: integer `2`, expected a string"},
      // A wrong value is reported before a missing field.
      {R"({"relative":true})", path, "invalid type: boolean `true`, expected a string"},
      {R"({"source":"s","entryFileName":1,"cols":"x"})", interactive,
       R"(invalid type: string "x", expected u16)"},
      {R"({"source":"s","entryFileName":1,"cols":80})", interactive,
       "invalid type: integer `1`, expected a string"},
      {"null", path, "invalid type: null, expected struct LocalPathRequest"},
      {R"("r/a.py")", path, R"(invalid type: string "r/a.py", expected struct LocalPathRequest)"},
      {"7", path, "invalid type: integer `7`, expected struct LocalPathRequest"},
  });
}

// In array form a field is known only by its position, so an optional field may be null but not
// left out: ["r",null] is accepted for the reveal request and ["r"] is refused, unlike the object
// form. Too few elements name the record and the number it needs; too many give a shorter reason,
// and only after the record's own elements were read without error.
TEST(ReadRecord, ArrayFormNeedsEveryFieldInOrder) {
  const Reader path = &read_outcome<LocalPathRequest>;
  const Reader reveal = &read_outcome<RevealLocalEntryRequest>;
  // Seven fields with four optional ones at the end: six elements fail although the seventh could
  // only have been null or a number, and 70000 in the place of cols is refused as it would be
  // under its key.
  const Reader interactive = &read_outcome<InteractiveRunRequest>;
  check_reads({
      {R"(["r","a.py"])", path, R"({"root":"r","relative":"a.py"})"},
      {"[]", path, "invalid length 0, expected struct LocalPathRequest with 2 elements"},
      {R"(["r"])", path, "invalid length 1, expected struct LocalPathRequest with 2 elements"},
      {R"(["r","a","b"])", path, "invalid length 3, expected fewer elements in array"},
      // Elements are read before the length is judged.
      {"[1]", path, "invalid type: integer `1`, expected a string"},
      {R"(["r",null,"b"])", path, "invalid type: null, expected a string"},
      {R"(["r",null])", reveal, R"({"root":"r","relative":null})"},
      {R"(["r"])", reveal, "invalid length 1, expected struct RevealLocalEntryRequest with 2 elements"},
      {R"(["py","m.py","s",null,null,null,null])", interactive,
       R"({"language":"py","entryFileName":"m.py","source":"s","workspaceRoot":null,"relativePath":null,"cols":null,"rows":null})"},
      {R"(["py","m.py","s","/w","m.py",80,24])", interactive,
       R"({"language":"py","entryFileName":"m.py","source":"s","workspaceRoot":"/w","relativePath":"m.py","cols":80,"rows":24})"},
      {R"(["py","m.py","s",null,null,null])", interactive,
       "invalid length 6, expected struct InteractiveRunRequest with 7 elements"},
      {R"(["py","m.py","s",null,null,70000,null])", interactive,
       "invalid value: integer `70000`, expected u16"},
  });
}

// Leaving an optional field out and giving null have the same result, and both are written back as
// null. Any other value must fit the inner type, so 5 is refused for a text and 80.5 for u16. Zero
// is a real value: cols 0 stays 0 and does not turn into none.
TEST(ReadRecord, OptionalFieldsAreNoneWhenLeftOutOrNull) {
  const Reader reveal = &read_outcome<RevealLocalEntryRequest>;
  const Reader interactive = &read_outcome<InteractiveRunRequest>;
  // The list of sources is required. An empty list satisfies that, a missing key does not, and a
  // single text is not treated as a list of one.
  const Reader import = &read_outcome<ImportExternalEntriesRequest>;
  check_reads({
      {R"({"root":"r"})", reveal, R"({"root":"r","relative":null})"},
      {R"({"root":"r","relative":null})", reveal, R"({"root":"r","relative":null})"},
      {R"({"root":"r","relative":5})", reveal, "invalid type: integer `5`, expected a string"},
      {R"({"language":"py","entryFileName":"m.py","source":"s"})", interactive,
       R"({"language":"py","entryFileName":"m.py","source":"s","workspaceRoot":null,"relativePath":null,"cols":null,"rows":null})"},
      {R"({"language":"py","entryFileName":"m.py","source":"s","cols":0,"rows":null})", interactive,
       R"({"language":"py","entryFileName":"m.py","source":"s","workspaceRoot":null,"relativePath":null,"cols":0,"rows":null})"},
      {R"({"language":"py","entryFileName":"m.py","source":"s","cols":70000})", interactive,
       "invalid value: integer `70000`, expected u16"},
      {R"({"language":"py","entryFileName":"m.py","source":"s","rows":-1})", interactive,
       "invalid value: integer `-1`, expected u16"},
      {R"({"language":"py","entryFileName":"m.py","source":"s","cols":80.5})", interactive,
       "invalid type: floating point `80.5`, expected u16"},
      {R"({"root":"r","sources":[]})", import, R"({"root":"r","destinationRelative":null,"sources":[]})"},
      {R"({"root":"r","destinationRelative":"in","sources":["/a","/b"]})", import,
       R"({"root":"r","destinationRelative":"in","sources":["/a","/b"]})"},
      {R"({"root":"r","sources":["/a",1]})", import, "invalid type: integer `1`, expected a string"},
      {R"({"root":"r","sources":"/a"})", import, R"(invalid type: string "/a", expected a sequence)"},
      {R"({"root":"r","destinationRelative":null})", import, "missing field `sources`"},
  });
}

// A defaulted field differs from an optional one: stdin becomes empty text when its key is absent,
// but null is refused because its type is still a plain string. The other fields stay required.
// This record's keys use underscores, so entryFileName is an unknown key here; it is skipped, and
// the reason is the missing entry_file_name.
TEST(ReadRecord, DefaultedFieldMayBeLeftOutButNotNull) {
  const Reader run = &read_outcome<RunRequest>;
  check_reads({
      {R"({"language":"py","entry_file_name":"m.py","source":"s","timeout_ms":2000})", run,
       R"({"language":"py","entry_file_name":"m.py","source":"s","stdin":"","timeout_ms":2000})"},
      {R"({"language":"py","entry_file_name":"m.py","source":"s","stdin":"in","timeout_ms":18446744073709551615})",
       run,
       R"({"language":"py","entry_file_name":"m.py","source":"s","stdin":"in","timeout_ms":18446744073709551615})"},
      {R"({"language":"py","entry_file_name":"m.py","source":"s"})", run, "missing field `timeout_ms`"},
      {R"({"language":"py","entry_file_name":"m.py","source":"s","timeout_ms":null})", run,
       "invalid type: null, expected u64"},
      {R"({"language":"py","entry_file_name":"m.py","source":"s","stdin":null,"timeout_ms":1})", run,
       "invalid type: null, expected a string"},
      {R"({"language":"py","entry_file_name":"m.py","source":"s","timeout_ms":2000.0})", run,
       "invalid type: floating point `2000.0`, expected u64"},
      {R"({"language":"py","entry_file_name":"m.py","source":"s","timeout_ms":2e3})", run,
       "invalid type: floating point `2000.0`, expected u64"},
      {R"({"language":"py","entry_file_name":"m.py","source":"s","timeout_ms":-1})", run,
       "invalid value: integer `-1`, expected u64"},
      {R"({"language":"py","entryFileName":"m.py","source":"s","timeout_ms":1})", run,
       "missing field `entry_file_name`"},
      {R"(["py","m.py","s","in",2000])", run,
       R"({"language":"py","entry_file_name":"m.py","source":"s","stdin":"in","timeout_ms":2000})"},
      // A short array leaves the defaulted field as it is and fails at the next required one, so
      // the length in the reason counts the elements taken, not the ones given.
      {R"(["py","m.py","s","in"])", run, "invalid length 4, expected struct RunRequest with 5 elements"},
      {R"(["py","m.py","s"])", run, "invalid length 4, expected struct RunRequest with 5 elements"},
      {R"(["py","m.py"])", run, "invalid length 2, expected struct RunRequest with 5 elements"},
      {R"(["py","m.py","s","in",2000,"x"])", run, "invalid length 6, expected fewer elements in array"},
      {R"(["py","m.py","s",null,2000])", run, "invalid type: null, expected a string"},
  });
}

// A record inside another may use either form, whatever the outer one uses: the first row gives
// the item as an array in an object. The inner reason comes out unchanged, with no hint of the
// list or index it came from, and names the inner record where it names one. The unknown error key
// in the last row is skipped, so it is gone when the value is written back.
TEST(ReadRecord, NestedRecordsReportTheirOwnReason) {
  const Reader response = &read_outcome<PythonCompletionResponse>;
  check_reads({
      {R"j({"items":[["a","a()","",""]],"engine":"jedi"})j", response,
       R"j({"engine":"jedi","items":[{"label":"a","insertText":"a()","detail":"","kind":""}]})j"},
      {R"({"engine":"jedi","items":[{"label":"a","insertText":"a","detail":""}]})", response,
       "missing field `kind`"},
      {R"({"engine":"jedi","items":[["a","a",""]]})", response,
       "invalid length 3, expected struct PythonCompletionItem with 4 elements"},
      {R"({"engine":"jedi","items":["a"]})", response,
       R"(invalid type: string "a", expected struct PythonCompletionItem)"},
      {R"({"engine":"error","error":"boom","items":[]})", response, R"({"engine":"error","items":[]})"},
  });
}

TEST(ReadRecord, RepeatedKeyInADocumentKeepsTheLastValue) {
  // The first root is a number, which would be refused for a text field. That the read succeeds
  // therefore shows that the parser had already replaced it with the later value.
  const Json value = Json::parse(R"({"root":5,"relative":"a.py","root":"second"})");
  const auto request = read_value<LocalPathRequest>(value);
  EXPECT_EQ(request.root, "second");
  EXPECT_EQ(request.relative, "a.py");
}

// What reading an argument gives: the value written back as compact JSON, or the failure text.
template <class T>
std::string arg_outcome(const Json* body, std::string_view command, std::string_view key) {
  // The caught type is CommandFailure, not ReadError as in read_outcome: read_arg must hand over a
  // reading error already wrapped in the argument text. A bare ReadError would leave this function
  // and fail the test.
  try {
    return write_value(read_arg<T>(body, command, key)).dump();
  } catch (const CommandFailure& failure) {
    return std::string(failure.text());
  }
}

using ArgReader = std::string (*)(const Json*, std::string_view, std::string_view);

// An argument can fail in three ways: the call carried raw bytes, the key is missing, or the value
// does not fit. All share the opening that names key and command. A body that is a list or a text
// counts as lacking the key. For an optional argument a missing key gives none, and so does a body
// that is an empty list; raw bytes are still an error, as the background row shows. An explicit
// null is none for an optional argument and an invalid type for a required one.
TEST(ReadArg, ReadsOneArgumentByKeyOrGivesTheArgumentErrorText) {
  struct Case {
    const char* body;  // null: the call carried raw bytes
    std::string_view command;
    std::string_view key;
    ArgReader read;
    std::string_view expected;
  };
  // One reader for each argument type in the table. The plain and optional u16 readers run on the
  // same key, cols, to show that {} fails for the first and gives null for the second.
  const ArgReader text = &arg_outcome<std::string>;
  const ArgReader u16 = &arg_outcome<std::uint16_t>;
  const ArgReader maybe_u16 = &arg_outcome<std::optional<std::uint16_t>>;
  const ArgReader maybe_text = &arg_outcome<std::optional<std::string>>;
  const ArgReader bytes = &arg_outcome<std::vector<std::uint8_t>>;
  const ArgReader path = &arg_outcome<LocalPathRequest>;
  const Case cases[] = {
      {R"({"root":"/w","relative":"a.py"})", "read_local_file", "relative", text, R"("a.py")"},
      {"{}", "read_local_file", "root", text,
       "invalid args `root` for command `read_local_file`: command read_local_file missing required key "
       "root"},
      {R"({"Root":"/w"})", "read_local_file", "root", text,
       "invalid args `root` for command `read_local_file`: command read_local_file missing required key "
       "root"},
      {R"(["/w","a.py"])", "read_local_file", "root", text,
       "invalid args `root` for command `read_local_file`: command read_local_file missing required key "
       "root"},
      {R"("root")", "read_local_file", "root", text,
       "invalid args `root` for command `read_local_file`: command read_local_file missing required key "
       "root"},
      {nullptr, "read_local_file", "root", text,
       "invalid args `root` for command `read_local_file`: command read_local_file expected a value for key "
       "root "
       "but the IPC call used a bytes payload"},
      {nullptr, "show_main_window", "background", maybe_text,
       "invalid args `background` for command `show_main_window`: command show_main_window expected a value "
       "for key "
       "background but the IPC call used a bytes payload"},
      {R"({"root":"/w","relative":"a","content":5})", "write_local_file", "content", text,
       "invalid args `content` for command `write_local_file`: invalid type: integer `5`, expected a string"},
      {R"({"root":null})", "read_local_file", "root", text,
       "invalid args `root` for command `read_local_file`: invalid type: null, expected a string"},
      {R"({"cols":80})", "terminal_resize", "cols", u16, "80"},
      {R"({"rows":24})", "terminal_resize", "cols", u16,
       "invalid args `cols` for command `terminal_resize`: command terminal_resize missing required key "
       "cols"},
      {R"({"cols":null})", "terminal_resize", "cols", u16,
       "invalid args `cols` for command `terminal_resize`: invalid type: null, expected u16"},
      {R"({"cols":70000})", "terminal_resize", "cols", u16,
       "invalid args `cols` for command `terminal_resize`: invalid value: integer `70000`, expected u16"},
      {R"({"cols":-1})", "terminal_resize", "cols", u16,
       "invalid args `cols` for command `terminal_resize`: invalid value: integer `-1`, expected u16"},
      {R"({"cols":80.5})", "terminal_resize", "cols", u16,
       "invalid args `cols` for command `terminal_resize`: invalid type: floating point `80.5`, expected "
       "u16"},
      {"{}", "terminal_spawn", "cols", maybe_u16, "null"},
      {R"({"cols":null})", "terminal_spawn", "cols", maybe_u16, "null"},
      {"[]", "terminal_spawn", "cols", maybe_u16, "null"},
      {R"({"cols":120})", "terminal_spawn", "cols", maybe_u16, "120"},
      {R"({"cols":"wide"})", "terminal_spawn", "cols", maybe_u16,
       R"(invalid args `cols` for command `terminal_spawn`: invalid type: string "wide", expected u16)"},
      {R"({"background":"#fff"})", "show_main_window", "background", maybe_text, R"("#fff")"},
      {R"({"data":[104,105]})", "terminal_write", "data", bytes, "[104,105]"},
      {R"({"data":"hi"})", "terminal_write", "data", bytes,
       R"(invalid args `data` for command `terminal_write`: invalid type: string "hi", expected a sequence)"},
      {R"({"data":[300]})", "terminal_write", "data", bytes,
       "invalid args `data` for command `terminal_write`: invalid value: integer `300`, expected u8"},
      {R"({"request":{}})", "delete_local_entry", "request", path,
       "invalid args `request` for command `delete_local_entry`: missing field `root`"},
      {R"({"request":"r/a"})", "delete_local_entry", "request", path,
       R"(invalid args `request` for command `delete_local_entry`: invalid type: string "r/a", expected struct LocalPathRequest)"},
      {R"({"request":["r"]})", "delete_local_entry", "request", path,
       "invalid args `request` for command `delete_local_entry`: invalid length 1, expected struct "
       "LocalPathRequest "
       "with 2 elements"},
      {"{}", "delete_local_entry", "request", path,
       "invalid args `request` for command `delete_local_entry`: command delete_local_entry missing required "
       "key "
       "request"},
  };
  for (const Case& c : cases) {
    // The parsed body lives in this optional until the comparison is done, since the reader gets
    // only a pointer to it. A row without a body leaves it empty and passes a null pointer, which
    // is not the same as a body holding JSON null.
    const std::optional<Json> body = c.body ? std::optional<Json>(Json::parse(c.body)) : std::nullopt;
    // The failing row is named by command, key and body; a null body is printed as <bytes>,
    // because it has no text to show.
    EXPECT_EQ(c.read(body ? &*body : nullptr, c.command, c.key), c.expected)
        << c.command << " " << c.key << " " << (c.body ? c.body : "<bytes>");
  }
}

// Caught as std::exception on purpose: code that knows nothing of CommandFailure must still get
// the full text from what(), not just a part of it.
TEST(ReadArg, FailureIsAnExceptionCarryingTheWholeText) {
  const Json body = Json::object();
  try {
    read_arg<std::string>(&body, "open_web_url", "url");
    // Reached only if read_arg returns. Without this line a missing exception would let the test
    // pass with nothing checked.
    FAIL() << "expected a failure";
  } catch (const std::exception& error) {
    EXPECT_STREQ(
        error.what(),
        "invalid args `url` for command `open_web_url`: command open_web_url missing required key url");
  }
}

// Fields left unset are written as null rather than dropped: workspaceRoot, relativePath and cols
// appear although only rows was given. Keys use the JSON names, so entry_file_name comes out as
// entryFileName. The accented letter is written as it is, while the quotes and the line break are
// escaped.
TEST(WriteValue, WritesFieldsInDeclarationOrderWithNullsKept) {
  InteractiveRunRequest request;
  request.language = "python";
  request.entry_file_name = "main.py";
  request.source = "print(\"h\xC3\xA9\")\n";
  request.rows = 24;
  EXPECT_EQ(
      write_value(request).dump(),
      R"({"language":"python","entryFileName":"main.py","source":"print(\"hé\")\n","workspaceRoot":null,)"
      R"("relativePath":null,"cols":null,"rows":24})");

  // Filled by position, so this depends on the declaration order of both records: engine then
  // items, and label, insert text, detail and kind within an item.
  const PythonCompletionResponse response{"jedi", {{"zip", "zip", "zip(*iterables)", "function"}}};
  EXPECT_EQ(write_value(response).dump(),
            R"j({"engine":"jedi","items":[{"label":"zip","insertText":"zip","detail":"zip(*iterables)",)j"
            R"j("kind":"function"}]})j");

  // Bytes are written as a list of numbers, the same form that reading expects, and not as text or
  // Base64.
  EXPECT_EQ(write_value(std::vector<std::uint8_t>{104, 105}).dump(), "[104,105]");
  EXPECT_EQ(write_value(std::vector<PythonCompletionItem>{}).dump(), "[]");
  EXPECT_EQ(write_value(std::optional<std::string>{}).dump(), "null");
  EXPECT_EQ(write_value(true).dump(), "true");
  // The largest unsigned value shows that the number is neither turned negative by a signed type
  // nor rounded by a floating-point one.
  EXPECT_EQ(write_value(std::uint64_t{18446744073709551615u}).dump(), "18446744073709551615");
}

// Writes a record, reads it back from an object and from an array, and compares what is written
// again with the first result. The empty stdin is given explicitly, so it appears in the array as
// well and all five positions are filled.
TEST(WriteValue, WhatIsWrittenReadsBackInBothForms) {
  RunRequest run{"c", "main.c", "int main(){}", "", 30000};
  const Json object = write_value(run);
  Json array = Json::array();
  // Works only because the writer keeps declaration order, which is what the array form expects.
  // With sorted keys, entry_file_name would come first, and "main.c" would be read as the
  // language.
  for (const auto& [key, value] : object.items()) array.push_back(value);
  for (const Json& form : {object, array}) {
    const auto back = read_value<RunRequest>(form);
    EXPECT_EQ(write_value(back), object) << form.dump();
  }
}

}  // namespace
}  // namespace tavelorn::common
