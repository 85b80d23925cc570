// Document previews through the dispatcher: the bytes come back raw, within each type's limit and
// only with the leading bytes that type must have.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/dispatch_harness.hpp"
#include "workspace/fixture.hpp"
#include "workspace/preview.hpp"

namespace tavelorn::workspace {
namespace {

namespace fs = std::filesystem;
using host::Json;
using testing::write_bytes;

// Limits are in bytes: this one is 8 * 1024 * 1024 and the document limit is 50 * 1024 * 1024.
constexpr std::uint64_t kTextLimit = 8'388'608;
constexpr std::uint64_t kDocumentLimit = 52'428'800;
const std::string kTooLarge = "this file is too large to preview in the editor";
const std::string kNoPreview = "this file type does not have an in-app preview";

// The extension is passed in lower case even when the file name is not: BROKEN.PDF is expected to
// answer with "this .pdf file".
std::string invalid(const std::string& extension) {
  return "this ." + extension + " file has an invalid or unsupported format";
}

class Preview : public ::testing::Test {
 protected:
  // The bytes as text, or "error: ..."; a JSON answer is a fault here.
  std::string preview(const std::string& relative) {
    const auto result = harness_.call("read_local_file_preview",
                                      Json{{"root", scratch_.root.string()}, {"relative", relative}});
    // The error and the JSON value are ruled out first, because the last line dereferences the
    // bytes without a check.
    if (result.error) return "error: " + *result.error;
    if (result.value) return "json answer: " + result.value->dump();
    return std::string(result.bytes->begin(), result.bytes->end());
  }
  std::size_t preview_size(const std::string& relative) {
    const auto result = harness_.call("read_local_file_preview",
                                      Json{{"root", scratch_.root.string()}, {"relative", relative}});
    // An error or a JSON answer becomes the largest size_t, which no expected size equals, so the
    // comparison fails.
    return result.bytes ? result.bytes->size() : static_cast<std::size_t>(-1);
  }
  // A file that begins with `head` and is `size` bytes long (the rest zero bytes, which are
  // valid UTF-8 too), without writing all of it.
  void sized_file(const std::string& name, std::string_view head, std::uint64_t size) {
    write_bytes(scratch_.root / name, head);
    // Growing the file keeps the head and fills the rest with zeros, so `size` must be at least
    // the head's length. A failed ASSERT here leaves only this helper, and the calling test runs
    // on.
    ASSERT_EQ(::truncate((scratch_.root / name).c_str(), static_cast<off_t>(size)), 0);
  }

  testing::ScratchFolder scratch_;
  testing::DispatchHarness harness_;
};

TEST_F(Preview, EachTypeIsReturnedUpToItsLimitAndRefusedOneBytePast) {
  struct Case {
    std::string extension;
    std::string head;
    std::uint64_t limit;
  };
  const std::vector<Case> cases = {
      {"txt", "plain", kTextLimit},           {"csv", "a,b\n", kTextLimit},
      {"pdf", "%PDF-1.7", kDocumentLimit},    {"rtf", "{\\rtf1", kDocumentLimit},
      {"docx", "PK\x03\x04", kDocumentLimit}, {"xlsx", "PK\x03\x04", kDocumentLimit},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.extension);
    sized_file("at." + c.extension, c.head, c.limit);
    // One byte past the limit, so 8,388,609 bytes for txt. The head is still right for the type,
    // which leaves size as the only ground for refusal.
    sized_file("over." + c.extension, c.head, c.limit + 1);
    EXPECT_EQ(preview_size("at." + c.extension), c.limit);
    EXPECT_EQ(preview("over." + c.extension), "error: " + kTooLarge);
    fs::remove(scratch_.root / ("at." + c.extension));
  }
  // A document type may be larger than the text limit.
  sized_file("nine.pdf", "%PDF", 9 * 1024 * 1024);
  // 9 MiB is 9,437,184 bytes, between the two limits, so this fails if the text limit is applied
  // to documents.
  EXPECT_EQ(preview_size("nine.pdf"), 9u * 1024 * 1024);
}

TEST_F(Preview, ContentMustMatchTheTypeItsNameClaims) {
  struct Case {
    std::string name;
    std::string content;
    std::string expected;  // the bytes, or "error: ..."
  };
  const std::string bom_text = "\xEF\xBB\xBFname,score\r\n";
  // Empty text is valid UTF-8, but an empty document lacks its leading bytes. \xE9 alone is an
  // unfinished sequence and \xED\xA0\x80 encodes a surrogate, so both are refused. In
  // late-latin1.csv the bad byte follows 100,000 good ones, so checking only the start would miss
  // it. "PK" is enough for docx and xlsx, and neither looks further to tell Word from Excel.
  const std::vector<Case> cases = {
      {"empty.txt", "", ""},
      {"empty.csv", "", ""},
      {"empty.pdf", "", "error: " + invalid("pdf")},
      {"empty.rtf", "", "error: " + invalid("rtf")},
      {"empty.docx", "", "error: " + invalid("docx")},
      {"empty.xlsx", "", "error: " + invalid("xlsx")},
      {"short.pdf", "%PD", "error: " + invalid("pdf")},
      {"short.rtf", "{\\rt", "error: " + invalid("rtf")},
      {"short.docx", "P", "error: " + invalid("docx")},
      {"upper.rtf", "{\\RTF1", "error: " + invalid("rtf")},
      {"pdf-inside.docx", "%PDF-1.4", "error: " + invalid("docx")},
      {"word-inside.xlsx", "PK\x03\x04word/document.xml", "PK\x03\x04word/document.xml"},
      {"latin1.txt", "\xE9", "error: " + invalid("txt")},
      {"late-latin1.csv", std::string(100'000, 'a') + "\xE9", "error: " + invalid("csv")},
      {"surrogate.txt", "\xED\xA0\x80", "error: " + invalid("txt")},
      {"bom.csv", bom_text, bom_text},
      {"REPORT.PDF", "%PDF-1.4 report", "%PDF-1.4 report"},
      {"BROKEN.PDF", "PDF", "error: " + invalid("pdf")},
      {"Sheet.XlSx", "PK", "PK"},
  };
  // All files exist before the first preview, so names must be unique; a repeated name would
  // overwrite the earlier content.
  for (const Case& c : cases) write_bytes(scratch_.root / c.name, c.content);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(preview(c.name), c.expected);
  }
}

TEST_F(Preview, OnlyRegularFilesOfTheSixTypesHaveAPreview) {
  // Only the part after the last dot counts, and it must match whole: a.txt.bak is a bak file, and
  // the leading dot of .txt starts a name, not an extension.
  for (const char* name : {".txt", "notes.", "archive.tar.gz", "README", "main.py", "x.pdfx", "a.txt.bak"}) {
    write_bytes(scratch_.root / name, "text");
    SCOPED_TRACE(name);
    EXPECT_EQ(preview(name), "error: " + kNoPreview);
  }
  // The name has a previewable extension, so the refusal must come from the kind of entry.
  fs::create_directory(scratch_.root / "slides.pdf");
  EXPECT_EQ(preview("slides.pdf"), "error: path is not a file");
  EXPECT_EQ(preview("missing.pdf"), "error: path is not a file");
  // A FIFO is refused without being opened, so nothing waits for a writer.
  ASSERT_EQ(::mkfifo((scratch_.root / "pipe.txt").c_str(), 0600), 0);
  EXPECT_EQ(preview("pipe.txt"), "error: path is not a file");

  // The type comes from the link's target, and the target must be inside the folder.
  write_bytes(scratch_.root / "real.pdf", "%PDF-1");
  fs::create_symlink("real.pdf", scratch_.root / "alias.txt");
  EXPECT_EQ(preview("alias.txt"), "%PDF-1");
  write_bytes(scratch_.root / "real.txt", "hello");
  fs::create_symlink("real.txt", scratch_.root / "alias.pdf");
  // "hello" would be refused as a pdf, so this answer proves that the target's name decides. The
  // alias.txt case alone would not, since "%PDF-1" is also valid text.
  EXPECT_EQ(preview("alias.pdf"), "hello");
  write_bytes(scratch_.outside / "secret.txt", "secret");
  fs::create_symlink(scratch_.outside / "secret.txt", scratch_.root / "escape.txt");
  EXPECT_EQ(preview("escape.txt"), "error: path leaves the assigned folder");
  // Climbing out with ".." gets the same answer as leaving through a link.
  EXPECT_EQ(preview("../outside/secret.txt"), "error: path leaves the assigned folder");
  EXPECT_EQ(preview(""), "error: path is empty");
}

TEST_F(Preview, AnUnreadableFileReportsTheSystemText) {
  write_bytes(scratch_.root / "locked.txt", "secret");
  ::chmod((scratch_.root / "locked.txt").c_str(), 0);
  testing::give_to_unprivileged(scratch_.base);
  const std::string root = scratch_.root.string();
  // Root ignores file modes, so the call runs as an unprivileged user.
  const std::string text = testing::run_unprivileged([&] {
    const auto result = read_local_file_preview(root, "locked.txt");
    // An unexpected success becomes ordinary text, so the comparison below fails with a readable
    // message.
    return result ? std::string("no error") : result.error();
  });
  EXPECT_EQ(text, "cannot read file: Permission denied (os error 13)");
}

}  // namespace
}  // namespace tavelorn::workspace
