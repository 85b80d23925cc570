// A damaged offline cache, and a configuration folder that is a file: the load keeps the damaged entry
// aside under a dated name, unchanged, and goes on with a new one; a whole cache and a refused one stay
// where they are.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include "host/bridges/sql_damage.hpp"
#include "shell/migrations.hpp"
#include "sql_client.hpp"

namespace tavelorn::testing {
namespace {

namespace fs = std::filesystem;
using host::Json;

// Records a failure but lets the test go on with a null value, since ASSERT macros cannot be used
// in a function that returns something. The error is read only when the check fails, so a good
// answer is not dereferenced for its missing error.
Json value_of(const SqlAnswer& answer) {
  EXPECT_FALSE(answer.error) << *answer.error;
  return answer.value.value_or(Json());
}

// Binary, so that comparisons are byte for byte. A file that cannot be opened reads as an empty
// string.
std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_all(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// The names in the folder that hold ".damaged-".
std::vector<std::string> kept_names(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (name.find(".damaged-") != std::string::npos) names.push_back(name);
  }
  // Directory order is unspecified; sorting makes the result the same from run to run.
  std::sort(names.begin(), names.end());
  return names;
}

// A bridge over the folder as the program has it: the offline cache's migrations, a damaged file renewed.
struct Program {
  // Renewal is switched on before a test calls load, because the load is what acts on it.
  explicit Program(const fs::path& folder) : client(folder, shell::offline_cache_migrations()) {
    client.bridge().renew_when_damaged("sqlite:tavelorn.db");
  }
  SqlClient client;
};

// The page size the damage offsets are computed with; it has to match the database file's own.
constexpr std::size_t kPage = 4096;

// A cache in use: the schema, settings, and two hand-ins waiting, each larger than a page; written through
// into the file. Answers the page of the waiting hand-ins' table.
std::size_t write_cache_in_use(const fs::path& folder) {
  // The client is local, so the connection is gone when the function returns and the test damages
  // a file nobody has open.
  SqlClient client(folder, shell::offline_cache_migrations());
  value_of(client.load());
  value_of(client.execute("INSERT INTO app_setting (key, value) VALUES ('local_folder', '/home/s/lab')"));
  // 6000 bytes of content don't fit a 4096-byte page, so each row spills onto further pages.
  for (const char* id : {"q1", "q2"}) {
    value_of(client.execute(
        "INSERT INTO outbound_submission (id, kind, assignment_id, idempotency_key, file_name, file_content, "
        "file_language, created_at, attempts, next_attempt_at, gave_up) "
        "VALUES ($1, 'submission', 'a1', $1, 'main.py', $2, 'python', '2026-12-18T10:00:00.000Z', 0, "
        "'2026-12-18T10:00:00.000Z', 0)",
        {id, std::string(6000, 'p')}));
  }
  // Without this the rows could still sit in the write-ahead log, and damage to the database file
  // would miss them.
  value_of(client.select("PRAGMA wal_checkpoint(TRUNCATE)"));
  // The root page is where the table's tree begins; SQLite counts pages from 1.
  const Json root =
      value_of(client.select("SELECT rootpage FROM sqlite_master WHERE name = 'outbound_submission'"));
  return root[0]["rootpage"].get<std::size_t>();
}

struct Damage {
  std::string name;
  // Damages the database file (the page of the waiting hand-ins given).
  std::function<void(const fs::path& file, std::size_t page)> make;
  // The text the bridge is expected to give for keeping the file aside.
  std::string reason;
};

TEST(DamagedOfflineCache, IsKeptAsideUnchangedUnderADatedNameAndANewOneTakesItsPlace) {
  const std::string garbage_text = [] {
    std::string text;
    // The growing numbers keep the text from repeating: it begins "garbage 0 garbage 7919 garbage
    // 15838" and runs to at least 32768 bytes.
    for (std::size_t i = 0; text.size() < 8 * kPage; ++i) text += "garbage " + std::to_string(i * 7919) + " ";
    return text;
  }();
  const std::vector<Damage> damages = {
      {"truncated to half",
       [](const fs::path& file, std::size_t) { fs::resize_file(file, fs::file_size(file) / 2); },
       "database disk image is malformed"},
      {"garbage",
       [&](const fs::path& file, std::size_t) {
         // Overwrites the signature at the start of the file, so SQLite doesn't recognise a
         // database at all and the reason differs from the other cases.
         write_all(file, garbage_text.substr(0, fs::file_size(file)));
       },
       "file is not a database"},
      {"garbage after the header",
       [&](const fs::path& file, std::size_t) {
         const std::string bytes = read_all(file);
         // The first 100 bytes are SQLite's file header. Keeping them makes the file pass as a
         // database until its pages are read.
         write_all(file, bytes.substr(0, 100) + garbage_text.substr(0, bytes.size() - 100));
       },
       "database disk image is malformed"},
      {"the waiting hand-ins' page zeroed",
       [](const fs::path& file, std::size_t page) {
         std::string bytes = read_all(file);
         // Page 3, for example, starts at (3 - 1) * 4096 = 8192. As many zero bytes go in as come
         // out, so the file keeps its length and only this table is hurt; the header and the
         // schema still read well.
         bytes.replace((page - 1) * kPage, kPage, kPage, '\0');
         write_all(file, bytes);
       },
       "database disk image is malformed"},
  };
  for (const Damage& damage : damages) {
    SCOPED_TRACE(damage.name);
    TempDir dir;
    const std::size_t page = write_cache_in_use(dir.path());
    const fs::path file = dir.path() / "tavelorn.db";
    damage.make(file, page);
    // A log SQLite left beside it goes with it.
    write_all(dir.path() / "tavelorn.db-wal", "log");
    // Taken after the damage and before the load, as the measure for "unchanged" below.
    const std::string damaged = read_all(file);

    Program program(dir.path());
    // The load answers as it does for a whole cache; the damage shows only in the list of kept
    // entries.
    ASSERT_EQ(value_of(program.client.load()), "sqlite:tavelorn.db");
    const auto kept = program.client.bridge().kept_aside("sqlite:tavelorn.db");
    // Fatal when it fails, because the lines below index the first entry.
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].kind, "database");
    EXPECT_EQ(kept[0].path, file.string());
    EXPECT_EQ(kept[0].reason, damage.reason);
    const fs::path kept_as = kept[0].kept_as;
    EXPECT_EQ(kept_as.parent_path(), dir.path());
    // The pattern allows no number after the time, since the dated name was free in this new
    // folder. The time is written with hyphens in place of colons.
    EXPECT_TRUE(std::regex_match(kept_as.filename().string(),
                                 std::regex(R"(tavelorn\.db\.damaged-\d{4}-\d\d-\d\dT\d\d-\d\d-\d\d)")))
        << kept_as;
    EXPECT_EQ(read_all(kept_as), damaged);
    // The companion keeps its ending behind the new name, so SQLite would still pair the two
    // files.
    EXPECT_EQ(read_all(kept_as.string() + "-wal"), "log");

    // The new cache is whole and empty, and in use.
    EXPECT_EQ(value_of(program.client.select("SELECT count(*) AS n FROM _schema_migrations WHERE success")),
              Json::parse(R"([{"n": 7}])"));
    // The waiting hand-ins are not carried over; they remain in the file kept aside.
    EXPECT_EQ(value_of(program.client.select("SELECT count(*) AS n FROM outbound_submission")),
              Json::parse(R"([{"n": 0}])"));
    // A write shows that the new file is usable and not merely readable.
    value_of(program.client.execute("INSERT INTO app_setting (key, value) VALUES ('theme', 'dark')"));
  }
}

// The entry is moved as it stands, so a folder at the database's path keeps its contents, and a
// regular file is then created under the freed name.
TEST(DamagedOfflineCache, AFolderInItsPlaceIsKeptAsideWithWhatItHolds) {
  TempDir dir;
  fs::create_directory(dir.path() / "tavelorn.db");
  write_all(dir.path() / "tavelorn.db" / "inside.txt", "kept");
  Program program(dir.path());
  ASSERT_EQ(value_of(program.client.load()), "sqlite:tavelorn.db");
  const auto kept = program.client.bridge().kept_aside("sqlite:tavelorn.db");
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].reason, "it is a folder, not a file");
  EXPECT_EQ(read_all(fs::path(kept[0].kept_as) / "inside.txt"), "kept");
  EXPECT_TRUE(fs::is_regular_file(dir.path() / "tavelorn.db"));
}

TEST(DamagedOfflineCache, AConfigurationFolderThatIsAFileIsKeptAsideAndTheFolderMade) {
  TempDir dir;
  // One level below the temporary folder, so the entry kept aside lands beside it, in a place the
  // test can look into.
  const fs::path folder = dir.path() / "io.tavelorn.desktop";
  write_all(folder, "not a folder");
  Program program(folder);
  ASSERT_EQ(value_of(program.client.load()), "sqlite:tavelorn.db");
  // Asked for by the database name, although the entry moved is the folder that was to hold the
  // database; the kind tells the two apart.
  const auto kept = program.client.bridge().kept_aside("sqlite:tavelorn.db");
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].kind, "folder");
  EXPECT_EQ(kept[0].path, folder.string());
  EXPECT_EQ(kept[0].reason, "it is a file, not a folder");
  EXPECT_EQ(fs::path(kept[0].kept_as).parent_path(), dir.path());
  EXPECT_EQ(read_all(kept[0].kept_as), "not a folder");
  struct stat info {};
  ASSERT_EQ(stat(folder.c_str(), &info), 0);
  EXPECT_TRUE(S_ISDIR(info.st_mode));
  // The mask leaves the permission bits: the new folder is open to its owner alone.
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  EXPECT_TRUE(fs::is_regular_file(folder / "tavelorn.db"));
}

// Renewal is switched on in both halves, so what they show is that it leaves alone a file that
// reads well, and that a failed load is not by itself a sign of damage.
TEST(DamagedOfflineCache, AWholeCacheAndARefusedOneStayWhereTheyAre) {
  {
    TempDir dir;
    write_cache_in_use(dir.path());
    Program program(dir.path());
    ASSERT_EQ(value_of(program.client.load()), "sqlite:tavelorn.db");
    EXPECT_TRUE(program.client.bridge().kept_aside("sqlite:tavelorn.db").empty());
    // The lengths prove that the long contents, spread over several pages, came through the check
    // whole.
    EXPECT_EQ(value_of(program.client.select("SELECT id, length(file_content) AS n FROM outbound_submission "
                                             "ORDER BY id")),
              Json::parse(R"([{"id": "q1", "n": 6000}, {"id": "q2", "n": 6000}])"));
    EXPECT_TRUE(kept_names(dir.path()).empty());
  }
  {
    // A migration's text that changed is a refusal, not damage: the file stays, the load fails.
    TempDir dir;
    write_cache_in_use(dir.path());
    {
      // A client without migrations edits the stored checksum of migration 3, and its block ends
      // before the program opens the file.
      SqlClient client(dir.path());
      value_of(client.load());
      value_of(client.execute("UPDATE _schema_migrations SET checksum = x'00' WHERE version = 3"));
    }
    Program program(dir.path());
    const SqlAnswer answer = program.client.load();
    // Fatal when it fails, since the next line reads the error.
    ASSERT_TRUE(answer.error);
    EXPECT_EQ(*answer.error, "migration 3 was applied before but its text has changed");
    EXPECT_TRUE(program.client.bridge().kept_aside("sqlite:tavelorn.db").empty());
    // The folder is searched as well as the bridge's own list, so a file moved without being
    // reported would show.
    EXPECT_TRUE(kept_names(dir.path()).empty());
  }
}

// A candidate name counts as free only if neither it nor the name with a companion ending exists.
// Here the plain dated name is taken, "-2" is blocked by its "-shm" file, and so the entry and its
// companions go to "-3".
TEST(KeepAside, NeverTakesANameInUseByTheEntryOrItsCompanions) {
  TempDir dir;
  const std::string path = (dir.path() / "tavelorn.db").string();
  // A fixed time makes the name predictable: 13:40:05 on that day becomes 2026-12-18T13-40-05.
  const auto now = std::chrono::sys_days{std::chrono::December / 18 / 2026} + std::chrono::hours(13) +
                   std::chrono::minutes(40) + std::chrono::seconds(5);
  const std::string dated = path + ".damaged-2026-12-18T13-40-05";
  EXPECT_EQ(host::sqlite::dated_name(path, now), dated);
  write_all(dated, "earlier");                 // the name itself is taken
  write_all(dated + "-2-shm", "earlier shm");  // and a companion of the next one
  // The entry has two of its companions but no "-shm", so the move also has to cope with one that
  // is absent.
  write_all(path, "db");
  write_all(path + "-wal", "wal");
  write_all(path + "-journal", "journal");
  const auto kept = host::sqlite::keep_aside(path, host::sqlite::kCompanionEndings, now);
  ASSERT_TRUE(kept) << kept.failure().text;
  EXPECT_EQ(kept.value(), dated + "-3");
  EXPECT_EQ(read_all(dated + "-3"), "db");
  EXPECT_EQ(read_all(dated + "-3-wal"), "wal");
  EXPECT_EQ(read_all(dated + "-3-journal"), "journal");
  // A companion that was not there is not invented at the new name.
  EXPECT_FALSE(fs::exists(dated + "-3-shm"));
  // The files that held the earlier names are neither overwritten nor moved.
  EXPECT_EQ(read_all(dated), "earlier");
  EXPECT_EQ(read_all(dated + "-2-shm"), "earlier shm");
  EXPECT_FALSE(fs::exists(path));
  EXPECT_FALSE(fs::exists(path + "-wal"));

  // A folder that cannot be written to keeps everything where it was.
  const std::string elsewhere = (dir.path() / "gone" / "tavelorn.db").string();
  // The parent folder "gone" was never made, so the move fails with the system's error 2 and the
  // answer is a failure with its text, not a name.
  const auto refused = host::sqlite::keep_aside(elsewhere, host::sqlite::kCompanionEndings, now);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.failure().text,
            "cannot keep " + elsewhere + " aside: No such file or directory (os error 2)");
}

}  // namespace
}  // namespace tavelorn::testing
