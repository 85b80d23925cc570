// The SQL bridge's commands: arguments, value binding, row reading, answers and failures, threads.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <set>
#include <thread>

#include "sql_client.hpp"

namespace tavelorn::testing {
namespace {

using host::Json;

// Adds a failure to the running test and goes on with a null value, so the comparison around the
// call fails too and shows what was expected.
Json value_of(const SqlAnswer& answer) {
  EXPECT_FALSE(answer.error) << *answer.error;
  return answer.value.value_or(Json());
}

// The mirror of value_of: a call that unexpectedly succeeds is recorded with its value, and the
// empty text returned then fails the comparison.
std::string error_of(const SqlAnswer& answer) {
  EXPECT_TRUE(answer.error) << "answered " << answer;
  return answer.error.value_or("");
}

// Gives each test a folder of its own with the database already loaded, so tests don't see one
// another's tables.
class SqlBridgeTest : public ::testing::Test {
 protected:
  // A fatal failure here keeps the test body from running against a database that isn't loaded.
  void SetUp() override { ASSERT_EQ(value_of(client.load()), "sqlite:tavelorn.db"); }

  // Declared before the client, so it is made first and removed last, after the connection has
  // closed.
  TempDir dir;
  SqlClient client{dir.path()};
};

// The stored value decides the JSON form, not the declared column type: a BLOB becomes an array of
// byte numbers, so x'00ff7f' reads as [0, 255, 127], and NULL becomes null.
TEST_F(SqlBridgeTest, RowsAreObjectsKeyedByColumnOrAliasWithValuesByStorageClass) {
  value_of(client.execute(
      "CREATE TABLE item (id INTEGER PRIMARY KEY, name TEXT, score REAL, data BLOB, note TEXT)"));
  value_of(client.execute("INSERT INTO item (name, score, data, note) VALUES ($1, $2, x'00ff7f', NULL)",
                          {"héllo", 2.5}));
  EXPECT_EQ(
      value_of(client.select("SELECT id, name AS label, score, data, note FROM item")),
      Json::parse(R"([{"id": 1, "label": "héllo", "score": 2.5, "data": [0, 255, 127], "note": null}])"));
  // Key order is the select's column order; a repeated name keeps its first place and the last value.
  const Json row = value_of(client.select("SELECT 3 AS z, 1 AS a, 2 AS z"))[0];
  // Compared as text, which pins the order of the keys as well as their values.
  EXPECT_EQ(row.dump(), R"({"z":2,"a":1})");
  // Text that is not UTF-8 is answered with replacement characters rather than breaking the reply.
  EXPECT_EQ(value_of(client.select("SELECT CAST(x'41ff42' AS TEXT) AS t"))[0]["t"],
            "A\xEF\xBF\xBD"
            "B");
  // A select without rows answers an empty array, not null.
  EXPECT_EQ(value_of(client.select("SELECT 1 WHERE 0")), Json::array());
}

// For "$N" the number in the name picks the value. Plain "?" follows SQLite's numbering: in the
// last query the first "?" is 1, "?3" is 3, and the next "?" is one above the largest so far, 4,
// so the second of the four values goes unused.
TEST_F(SqlBridgeTest, ValuesBindByTheirNumberWhereverTheParametersStand) {
  value_of(client.execute("CREATE TABLE node (id TEXT PRIMARY KEY, name TEXT, a INT, b INT)"));
  value_of(client.execute("INSERT INTO node (id, name) VALUES ($1, $2)", {"n1", "old"}));
  // "$2" appears first, so SQLite numbers it 1: binding by position would swap the two values.
  EXPECT_EQ(value_of(client.execute("UPDATE node SET name = $2 WHERE id = $1", {"n1", "new"}))[0], 1);
  EXPECT_EQ(value_of(client.select("SELECT name FROM node WHERE id = $1", {"n1"})),
            Json::parse(R"([{"name": "new"}])"));

  // One value for a parameter used twice, as the queue's insert uses $10.
  value_of(client.execute("CREATE TABLE q (c1, c2, c3, c4, c5, c6, c7, c8, c9, created_at, next_at, zero)"));
  Json ten = Json::array();
  // The values v1 to v10 make a mix-up visible: if "$10" were read as "$1", the two last columns
  // would hold v1.
  for (int i = 1; i <= 10; ++i) ten.push_back("v" + std::to_string(i));
  value_of(client.execute("INSERT INTO q VALUES ($1,$2,$3,$4,$5,$6,$7,$8,$9,$10,$10,0)", ten));
  EXPECT_EQ(value_of(client.select("SELECT c1, c9, created_at, next_at, zero FROM q")),
            Json::parse(R"([{"c1": "v1", "c9": "v9", "created_at": "v10", "next_at": "v10", "zero": 0}])"));

  // "?" and "?N" keep their places.
  EXPECT_EQ(value_of(client.select("SELECT ? AS x, ?3 AS y, ? AS z", {1, 2, 3, 4})),
            Json::parse(R"([{"x": 1, "y": 3, "z": 4}])"));
}

// SQLite has no booleans, so true and false arrive as 1 and 0. Arrays and objects are bound as
// their JSON text.
TEST_F(SqlBridgeTest, JsonValuesBindAsTheMatchingSqlValues) {
  // The fifth value is the largest unsigned 64-bit number. SQLite integers are signed, so it
  // doesn't fit and is bound as a real.
  const Json values = {
      nullptr, true, false, -7, 18446744073709551615ull, 0.25, "text", Json::array({1, "a"}), Json{{"k", 1}}};
  // typeof is asked where the kind of value is in question; the others are read back and compared
  // directly.
  const Json row =
      value_of(client.select("SELECT typeof($1) AS t1, $2 AS v2, $3 AS v3, $4 AS v4, typeof($5) AS t5, $6 AS "
                             "v6, $7 AS v7, $8 AS v8, "
                             "$9 AS v9",
                             values))[0];
  EXPECT_EQ(row, Json::parse(R"({"t1": "null", "v2": 1, "v3": 0, "v4": -7, "t5": "real", "v6": 0.25,
                                "v7": "text", "v8": "[1,\"a\"]", "v9": "{\"k\":1}"})"));
  // Text with a NUL inside keeps its full length.
  EXPECT_EQ(value_of(client.select("SELECT length(CAST($1 AS BLOB)) AS n", {std::string("a\0b", 3)}))[0]["n"],
            3);
}

// SQLite itself takes an unbound parameter as NULL, so a forgotten value would pass unnoticed; the
// bridge refuses the statement instead. Numbering starts at 1, which makes $0 a bad name, while a
// number too long for an integer counts as one without a value.
TEST_F(SqlBridgeTest, ParametersWithoutAValueOrANumberAreRefused) {
  const struct {
    const char* query;
    Json values;
    const char* error;
  } cases[] = {
      {"SELECT $2", {1}, "the query parameter $2 has no value (1 value given)"},
      {"SELECT $1", Json::array(), "the query parameter $1 has no value (0 values given)"},
      {"SELECT :name", {1}, "the query parameter :name is not numbered like $1, $2, …"},
      {"SELECT $0", {1}, "the query parameter $0 is not numbered like $1, $2, …"},
      {"SELECT $99999999999999999999",
       {1},
       "the query parameter $99999999999999999999 has no value (1 value given)"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(client.select(c.query, c.values)), c.error) << c.query;
}

// The answer is a pair: the rows changed by the whole text, then the connection's last inserted
// row id, which stays as it was when a statement inserts nothing.
TEST_F(SqlBridgeTest, ExecuteAnswersRowsAffectedAndTheLastInsertedRowId) {
  // The steps share one table and build on each other, so their order matters. After three inserts
  // the id is 3, and the update of ids 2 and 3 gives [2, 3]. The text with an insert and a delete
  // changes one row each and inserts id 4, giving [2, 4]. An empty text runs nothing and gives [0,
  // 4].
  const struct {
    const char* query;
    Json values;
    Json answer;
  } steps[] = {
      {"CREATE TABLE t (id INTEGER PRIMARY KEY, v TEXT)", Json::array(), {0, 0}},
      {"INSERT INTO t (v) VALUES ('a'), ('b'), ('c')", Json::array(), {3, 3}},
      {"UPDATE t SET v = 'x' WHERE id >= $1", {2}, {2, 3}},
      // Statements that change no rows count none, not the count of the statement before them.
      {"UPDATE t SET v = 'y' WHERE id > 100", Json::array(), {0, 3}},
      {"CREATE INDEX t_v ON t(v)", Json::array(), {0, 3}},
      // Every statement of a text runs, in order.
      {"INSERT INTO t (v) VALUES ($1); DELETE FROM t WHERE id = 1; -- done", {"d"}, {2, 4}},
      {"", Json::array(), {0, 4}},
  };
  for (const auto& step : steps)
    EXPECT_EQ(value_of(client.execute(step.query, step.values)), step.answer) << step.query;
  // Row 1 was deleted, rows 2 and 3 kept the 'x' of the first update, and the update for ids above
  // 100 left no trace.
  EXPECT_EQ(value_of(client.select("SELECT id, v FROM t ORDER BY id")),
            Json::parse(R"([{"id": 2, "v": "x"}, {"id": 3, "v": "x"}, {"id": 4, "v": "d"}])"));
}

// The page gets SQLite's own message without a code or prefix, whether the statement fails while
// being prepared or while running.
TEST_F(SqlBridgeTest, FailuresAnswerTheDatabaseText) {
  value_of(client.execute("CREATE TABLE u (k TEXT PRIMARY KEY, n INT NOT NULL)"));
  value_of(client.execute("INSERT INTO u VALUES ('a', 1)"));
  // Run in order on one connection. The last case inserts 'c' before its second statement fails,
  // which the check after the loop relies on.
  const struct {
    const char* command;
    const char* query;
    const char* error;
  } cases[] = {
      {"select", "SELEC 1", R"(near "SELEC": syntax error)"},
      {"select", "SELECT * FROM missing", "no such table: missing"},
      {"execute", "INSERT INTO u VALUES ('a', 2)", "UNIQUE constraint failed: u.k"},
      {"execute", "INSERT INTO u VALUES ('b', NULL)", "NOT NULL constraint failed: u.n"},
      {"execute", "INSERT INTO u VALUES ('c', 3); INSERT INTO nowhere VALUES (1)", "no such table: nowhere"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(
        error_of(client.call(std::string("plugin:sql|") + c.command,
                             {{"db", "sqlite:tavelorn.db"}, {"query", c.query}, {"values", Json::array()}})),
        c.error)
        << c.query;
  }
  // The statements before a failing one stay in force; a failed statement leaves no lock behind.
  EXPECT_EQ(value_of(client.select("SELECT k FROM u ORDER BY k")),
            Json::parse(R"([{"k": "a"}, {"k": "c"}])"));
  // Two rows are left to delete, 'a' and 'c'. The failed inserts used up no row id, so 'c' has row
  // id 2, and that is still the last one inserted.
  EXPECT_EQ(value_of(client.execute("DELETE FROM u")), Json::array({2, 2}));
}

// Covers three stages: arguments of the wrong shape, names that are not a plain file in the
// configuration folder, and well-formed names that were never loaded. For select, execute and
// close a name is just looked up among the loaded databases, so even a strange one is answered
// with "is not loaded".
TEST_F(SqlBridgeTest, BadArgumentsAndDatabaseNamesAreRefused) {
  // Strings with a NUL inside are built with an explicit length, 13 or 8, because a plain literal
  // would end at the NUL and the case would test a shorter name.
  const struct {
    const char* command;
    Json args;
    const char* error;
  } cases[] = {
      {"load", Json::object(), "invalid args `db` for command `load`: command load missing required key db"},
      {"load",
       {{"db", 5}},
       "invalid args `db` for command `load`: invalid type: integer `5`, expected a string"},
      {"select",
       {{"db", "sqlite:tavelorn.db"}},
       "invalid args `query` for command `select`: command select missing required key query"},
      {"execute",
       {{"db", "sqlite:tavelorn.db"}, {"query", "SELECT 1"}, {"values", "x"}},
       "invalid args `values` for command `execute`: invalid type: string \"x\", expected a sequence"},
      {"close",
       {{"db", true}},
       "invalid args `db` for command `close`: invalid type: boolean `true`, expected a string"},
      {"load",
       {{"db", "postgres://localhost/x"}},
       "unsupported database postgres://localhost/x: only sqlite: databases are supported"},
      {"load",
       {{"db", "sqlite:../escape.db"}},
       "the database sqlite:../escape.db must name a file in the configuration folder"},
      {"load",
       {{"db", "sqlite:/etc/passwd"}},
       "the database sqlite:/etc/passwd must name a file in the configuration folder"},
      {"load", {{"db", "sqlite:.."}}, "the database sqlite:.. must name a file in the configuration folder"},
      {"load", {{"db", "sqlite:"}}, "the database sqlite: must name a file in the configuration folder"},
      // Names SQLite would read as something else than a file of the folder.
      {"load",
       {{"db", "sqlite::memory:"}},
       "the database sqlite::memory: must name a file in the configuration folder"},
      {"load",
       {{"db", "sqlite:file:x.db?mode=memory"}},
       "the database sqlite:file:x.db?mode=memory must name a file in the configuration folder"},
      {"load",
       {{"db", "sqlite:FILE:x.db"}},
       "the database sqlite:FILE:x.db must name a file in the configuration folder"},
      {"load",
       {{"db", "sqlite:..\\escape.db"}},
       "the database sqlite:..\\escape.db must name a file in the configuration folder"},
      // A NUL is shown, and the text goes on after it.
      {"load",
       {{"db", std::string("sqlite:a\0b.db", 13)}},
       "the database sqlite:a\\0b.db must name a file in the configuration folder"},
      {"load",
       {{"db", std::string("mysql:\0x", 8)}},
       "unsupported database mysql:\\0x: only sqlite: databases are supported"},
      {"select",
       {{"db", std::string("sqlite:\0", 8)}, {"query", "SELECT 1"}},
       "database sqlite:\\0 is not loaded"},
      {"select",
       {{"db", "sqlite:other.db"}, {"query", "SELECT 1"}},
       "database sqlite:other.db is not loaded"},
      {"execute",
       {{"db", "sqlite:other.db"}, {"query", "SELECT 1"}},
       "database sqlite:other.db is not loaded"},
      {"close", {{"db", "sqlite:other.db"}}, "database sqlite:other.db is not loaded"},
  };
  // The exact texts are compared, since the page receives them as they are.
  for (const auto& c : cases) {
    EXPECT_EQ(error_of(client.call(std::string("plugin:sql|") + c.command, c.args)), c.error)
        << c.args.dump();
  }
  // "../escape.db" would have landed beside the test's folder, so that is where a file must not
  // have appeared.
  EXPECT_FALSE(std::filesystem::exists(dir.path().parent_path() / "escape.db"));
  // Values may be left out: the statement then has none.
  EXPECT_EQ(value_of(client.call("plugin:sql|select",
                                 {{"db", "sqlite:tavelorn.db"}, {"query", "SELECT 1 AS one"}})),
            Json::parse(R"([{"one": 1}])"));
}

// The refusal covers each statement of a text, not just the first, and doesn't depend on the form
// of the name: a path, a file: address, a bare sibling name and :memory: are all turned away.
TEST_F(SqlBridgeTest, NoStatementReachesAFileOutsideItsOwnDatabase) {
  // A second folder as the target, so a file that slipped through would be found there.
  TempDir elsewhere;
  const std::string outside = (elsewhere.path() / "x.db").string();
  // One text serves ATTACH and VACUUM alike; a plain VACUUM gets it too, although it names no
  // file.
  const std::string attach_refused =
      "a database of the bridge cannot attach or write other database files (ATTACH, VACUUM)";
  const struct {
    std::string query;
    std::string error;
  } cases[] = {
      {"ATTACH DATABASE '" + outside + "' AS x", attach_refused},
      {"ATTACH DATABASE 'file:" + outside + "?mode=rwc' AS x", attach_refused},
      {"ATTACH DATABASE 'sibling.db' AS x", attach_refused},
      {"ATTACH DATABASE ':memory:' AS x", attach_refused},
      {"VACUUM INTO '" + outside + "'", attach_refused},
      {"VACUUM main INTO 'copy.db'", attach_refused},
      {"VACUUM", attach_refused},
      {"SELECT 1; ATTACH DATABASE '" + outside + "' AS x", attach_refused},
      {"PRAGMA temp_store_directory = '" + elsewhere.path().string() + "'",
       "a database of the bridge cannot change the folders where SQLite keeps its files"},
      {"pragma DATA_STORE_DIRECTORY = '" + elsewhere.path().string() + "'",
       "a database of the bridge cannot change the folders where SQLite keeps its files"},
  };
  for (const auto& c : cases) {
    // Both commands take free text, so each query goes through both; a check in one of them alone
    // would leave the other open.
    for (const char* command : {"plugin:sql|execute", "plugin:sql|select"}) {
      EXPECT_EQ(error_of(client.call(command, {{"db", "sqlite:tavelorn.db"}, {"query", c.query}})), c.error)
          << command << " " << c.query;
    }
  }
  // An error text alone doesn't prove that nothing was written, so the folders are examined as
  // well.
  EXPECT_TRUE(std::filesystem::is_empty(elsewhere.path()));
  // Only the database and its own companion files (journal, write-ahead log) are in its folder.
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    // The prefix also admits the "-wal", "-shm" and "-journal" files that SQLite puts beside a
    // database.
    EXPECT_TRUE(entry.path().filename().string().starts_with("tavelorn.db")) << entry.path();
  }
  // The connection goes on working, and the refusal of one statement says nothing about the next.
  value_of(client.execute("CREATE TABLE t (v)"));
  // An ordinary mistake gets SQLite's own text again, not the refusal left over from the loop.
  EXPECT_EQ(error_of(client.select("SELECT * FROM missing")), "no such table: missing");
}

// A close that names a database ends that connection alone; a close without a name ends those that
// remain. The data lives in the file, so a later load finds the row again.
TEST_F(SqlBridgeTest, CloseEndsOneConnectionOrAllAndLoadOpensAgain) {
  value_of(client.execute("CREATE TABLE kept (v)"));
  value_of(client.execute("INSERT INTO kept VALUES (1)"));
  EXPECT_EQ(value_of(client.load("sqlite:second.db")), "sqlite:second.db");
  EXPECT_EQ(value_of(client.call("plugin:sql|close", {{"db", "sqlite:tavelorn.db"}})), true);
  EXPECT_EQ(error_of(client.select("SELECT 1")), "database sqlite:tavelorn.db is not loaded");
  // The empty braces pass null for the values, which counts as having none.
  EXPECT_EQ(value_of(client.select("SELECT 2 AS two", {}, "sqlite:second.db")),
            Json::parse(R"([{"two": 2}])"));
  EXPECT_EQ(value_of(client.call("plugin:sql|close", Json::object())), true);
  EXPECT_EQ(error_of(client.select("SELECT 1", {}, "sqlite:second.db")),
            "database sqlite:second.db is not loaded");
  EXPECT_EQ(value_of(client.load()), "sqlite:tavelorn.db");
  EXPECT_EQ(value_of(client.select("SELECT v FROM kept")), Json::parse(R"([{"v": 1}])"));
}

// Prepared statements are kept by their text and used again. Such a statement must notice a
// changed table, give way when the cache is full, and carry nothing over from its last run.
TEST_F(SqlBridgeTest, KeptStatementsFollowSchemaChangesAndEviction) {
  TempDir other;
  // Room for two statements, so the four texts below are sure to push each other out.
  SqlClient small(other.path(), {}, {.statement_cache = 2});
  value_of(small.load());
  value_of(small.execute("CREATE TABLE s (a)"));
  value_of(small.execute("INSERT INTO s VALUES ($1)", {1}));
  EXPECT_EQ(value_of(small.select("SELECT * FROM s")), Json::parse(R"([{"a": 1}])"));
  // The same select ran just before with one column. Run again from the cache, it has to show the
  // new column too.
  value_of(small.execute("ALTER TABLE s ADD COLUMN b DEFAULT 'b'"));
  EXPECT_EQ(value_of(small.select("SELECT * FROM s")), Json::parse(R"([{"a": 1, "b": "b"}])"));
  // More texts than the cache keeps, each used again with other values.
  for (int round = 0; round < 3; ++round) {
    // Four texts over three rounds with room for two: a text has to be prepared again after being
    // dropped and takes that round's value. In round 2 with n = 3 the answer is 5.
    for (int n = 0; n < 4; ++n) {
      const std::string query = "SELECT $1 + " + std::to_string(n) + " AS v";
      EXPECT_EQ(value_of(small.select(query, {round}))[0]["v"], round + n);
    }
  }
  // A statement that failed half-way is usable again.
  value_of(small.execute("CREATE TABLE uniq (k UNIQUE)"));
  value_of(small.execute("INSERT INTO uniq VALUES ($1)", {"a"}));
  // The failed run has to be reset and its value cleared; otherwise the next insert with the same
  // text would fail or store 'a' again.
  EXPECT_EQ(error_of(small.execute("INSERT INTO uniq VALUES ($1)", {"a"})),
            "UNIQUE constraint failed: uniq.k");
  EXPECT_EQ(value_of(small.execute("INSERT INTO uniq VALUES ($1)", {"b"}))[0], 1);
}

// ---- Batches -----------------------------------------------------------------------------------

TEST_F(SqlBridgeTest, ABatchRunsItsStatementsInOrderEachWithItsOwnValues) {
  // The integer key is the row id, so the ids in the batch's answer can be checked against the
  // rows.
  value_of(client.execute("CREATE TABLE b (id INTEGER PRIMARY KEY, v TEXT, w TEXT)"));
  // Takes id 1, so the batch's first insert gets id 2.
  value_of(client.execute("INSERT INTO b (v) VALUES ('before')"));
  // Records as objects or as arrays in field order; values left out, null or unknown keys beside them.
  const Json statements = Json::parse(R"json([
      {"query": "INSERT INTO b (v, w) VALUES ($1, $2)", "values": ["one", "x"]},
      {"query": "INSERT INTO b (v) VALUES ('two'), ('three')"},
      ["UPDATE b SET w = $1 || $1 WHERE v IN ($2, $3)", ["y", "two", "three"]],
      {"query": "UPDATE b SET w = 'none' WHERE id > 100", "values": null},
      ["DELETE FROM b WHERE v = 'before'"],
      {"values": ["four"], "query": "INSERT INTO b (v) VALUES ($1)", "note": "ignored"}
  ])json");
  const SqlAnswer answer = client.execute_batch(statements);
  // One pair for each statement, as execute would give. The first insert makes id 2, the double
  // insert ids 3 and 4, the two updates change two rows and none, the delete one, and the last
  // insert makes id 5. Where nothing is inserted, the id before it is repeated.
  EXPECT_EQ(value_of(answer), Json::parse("[[1, 2], [2, 4], [2, 4], [0, 4], [1, 4], [1, 5]]"));
  // The batch is answered from another thread than the test's, so the caller is not held up while
  // it runs.
  EXPECT_NE(answer.thread, std::this_thread::get_id());
  // 'yy' comes from one value used twice in its statement, and the row 'before' is gone.
  EXPECT_EQ(value_of(client.select("SELECT id, v, w FROM b ORDER BY id")), Json::parse(R"([
      {"id": 2, "v": "one", "w": "x"}, {"id": 3, "v": "two", "w": "yy"}, {"id": 4, "v": "three", "w": "yy"},
      {"id": 5, "v": "four", "w": null}])"));
}

// True when another connection can take the database's write lock at once: the bridge holds no
// transaction open.
bool write_lock_is_free(const std::filesystem::path& file) {
  // BEGIN IMMEDIATE asks for the write lock at once. This new handle has no busy timeout, so a
  // lock held elsewhere makes it fail immediately instead of waiting.
  sqlite3* other = nullptr;
  bool free = sqlite3_open(file.c_str(), &other) == SQLITE_OK &&
              sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK;
  // Gives the lock back, so the check itself doesn't stand in the way of the next statement.
  free = free && sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr) == SQLITE_OK;
  // SQLite normally hands out a handle even when opening fails, so it is closed on both paths.
  sqlite3_close(other);
  return free;
}

// A batch is one transaction: the insert of p1 and the delete of p0 succeed in every case, then
// the third statement or the commit fails, and both changes have to be gone afterwards.
TEST_F(SqlBridgeTest, AFailureInABatchUndoesAllOfItWithTheTextExecuteGives) {
  value_of(client.execute("CREATE TABLE parent (id TEXT PRIMARY KEY)"));
  // The deferred foreign key is checked at the commit and not at the insert, which gives a batch
  // whose statements all succeed and which still fails.
  value_of(
      client.execute("CREATE TABLE child (id TEXT PRIMARY KEY, p TEXT REFERENCES parent(id) DEFERRABLE "
                     "INITIALLY DEFERRED)"));
  value_of(client.execute("INSERT INTO parent VALUES ('p0')"));
  // With INSERT OR ROLLBACK, SQLite has already ended the transaction when the error arrives, so
  // the undo must cope with finding none open and still answer the first error. The case without
  // values shows that the third statement doesn't inherit "p1" from the first.
  const struct {
    const char* name;
    Json third;
    const char* error;
  } cases[] = {
      {"constraint",
       {{"query", "INSERT INTO parent VALUES ($1)"}, {"values", {"p1"}}},
       "UNIQUE constraint failed: parent.id"},
      {"unknown table", {{"query", "INSERT INTO nowhere VALUES (1)"}}, "no such table: nowhere"},
      {"values are not carried over from the statement before",
       {{"query", "INSERT INTO parent VALUES ($1)"}},
       "the query parameter $1 has no value (0 values given)"},
      {"the second statement of a text",
       {{"query", "INSERT INTO parent VALUES ('p2'); INSERT INTO parent VALUES ('p1')"}},
       "UNIQUE constraint failed: parent.id"},
      {"SQLite ends the transaction itself",
       {{"query", "INSERT OR ROLLBACK INTO parent VALUES ('p1')"}},
       "UNIQUE constraint failed: parent.id"},
      {"refused at the commit",
       {{"query", "INSERT INTO child VALUES ('c1', 'missing')"}},
       "FOREIGN KEY constraint failed"},
      {"a nested transaction", {{"query", "BEGIN"}}, "cannot start a transaction within a transaction"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Json statements = {{{"query", "INSERT INTO parent VALUES ($1)"}, {"values", {"p1"}}},
                             {{"query", "DELETE FROM parent WHERE id = $1"}, {"values", {"p0"}}},
                             c.third};
    EXPECT_EQ(error_of(client.execute_batch(statements)), c.error);
    // Reads both tables at once: p0 is back, and neither p1, p2 nor c1 has stayed.
    EXPECT_EQ(value_of(client.select("SELECT id FROM parent UNION ALL SELECT id FROM child")),
              Json::parse(R"([{"id": "p0"}])"));
    // A transaction left open would keep the write lock and block other connections to the file.
    EXPECT_TRUE(write_lock_is_free(dir.path() / "tavelorn.db"));
    // The connection takes the next statement and the next batch.
    EXPECT_EQ(value_of(client.execute("UPDATE parent SET id = id"))[0], 1);
    EXPECT_EQ(value_of(client.execute_batch({{{"query", "UPDATE parent SET id = id"}}}))[0][0], 1);
  }
  // The batch whose statements all succeed, for comparison.
  EXPECT_EQ(value_of(client.execute_batch({{{"query", "INSERT INTO parent VALUES ('p1')"}},
                                           {{"query", "INSERT INTO child VALUES ('c1', 'p1')"}}})),
            Json::parse("[[1, 2], [1, 1]]"));
}

// The batch's own BEGIN fails because the page's transaction is open. The undo that follows a
// failure must not run then: it would take the page's insert with it.
TEST_F(SqlBridgeTest, ABatchLeavesATransactionThePageOpenedToThePage) {
  value_of(client.execute("CREATE TABLE t (v)"));
  value_of(client.execute("BEGIN"));
  value_of(client.execute("INSERT INTO t VALUES ('page')"));
  EXPECT_EQ(error_of(client.execute_batch({{{"query", "INSERT INTO t VALUES ('batch')"}}})),
            "cannot start a transaction within a transaction");
  // Succeeds only if the page's transaction is still open, which is the point of the test.
  value_of(client.execute("COMMIT"));
  EXPECT_EQ(value_of(client.select("SELECT v FROM t")), Json::parse(R"([{"v": "page"}])"));
}

// A batch takes the write lock before its first statement, so it waits like a single write does;
// an empty one answers an empty list without asking for the lock.
TEST(SqlBridge, AnEmptyBatchTouchesNothingAndAnyOtherWaitsForTheWriteLock) {
  TempDir dir;
  // A short wait, so the expected "database is locked" comes after a tenth of a second.
  SqlClient client(dir.path(), {}, {.busy_timeout = std::chrono::milliseconds(100)});
  value_of(client.load());
  value_of(client.execute("CREATE TABLE w (n)"));
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open((dir.path() / "tavelorn.db").c_str(), &other), SQLITE_OK);
  // The second connection now holds the write lock with a row that isn't committed.
  ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE; INSERT INTO w VALUES (0)", nullptr, nullptr, nullptr),
            SQLITE_OK);
  EXPECT_EQ(value_of(client.execute_batch(Json::array())), Json::array());
  EXPECT_EQ(error_of(client.execute_batch({{{"query", "INSERT INTO w VALUES (1)"}}})), "database is locked");
  ASSERT_EQ(sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(other);
  // The other connection's row took row id 1, so this insert gets 2.
  EXPECT_EQ(value_of(client.execute_batch({{{"query", "INSERT INTO w VALUES (2)"}}})),
            Json::parse("[[1, 2]]"));
  // The row 1 of the refused batch is absent: it was not kept back to be written later.
  EXPECT_EQ(value_of(client.select("SELECT n FROM w ORDER BY rowid")),
            Json::parse(R"([{"n": 0}, {"n": 2}])"));
}

// The whole list is read before the first statement runs, so a mistake in the second record also
// stops the good insert before it.
TEST_F(SqlBridgeTest, BatchArgumentsAreReadBeforeAnyStatementRuns) {
  value_of(client.execute("CREATE TABLE untouched (v)"));
  const Json insert = {{"query", "INSERT INTO untouched VALUES (1)"}};
  const std::string prefix = "invalid args `statements` for command `execute_batch`: ";
  // Within a record the first wrong field in key order is reported: query 7 beside values "x"
  // complains about the 7. Bad values are reported ahead of a missing query, which is noticed once
  // the record has been read. A database that isn't loaded is refused even for an empty list.
  const struct {
    Json args;
    std::string error;
  } cases[] = {
      {{{"statements", {insert}}},
       "invalid args `db` for command `execute_batch`: command execute_batch missing required key db"},
      {{{"db", "sqlite:tavelorn.db"}}, prefix + "command execute_batch missing required key statements"},
      {{{"db", "sqlite:tavelorn.db"}, {"statements", nullptr}},
       prefix + "invalid type: null, expected a sequence"},
      {{{"db", "sqlite:tavelorn.db"}, {"statements", insert}},
       prefix + "invalid type: map, expected a sequence"},
      {{{"db", "sqlite:tavelorn.db"}, {"statements", {insert, "DELETE FROM untouched"}}},
       prefix + "invalid type: string \"DELETE FROM untouched\", expected struct SqlStatement"},
      {{{"db", "sqlite:tavelorn.db"}, {"statements", {insert, {{"values", Json::array()}}}}},
       prefix + "missing field `query`"},
      {{{"db", "sqlite:tavelorn.db"}, {"statements", {insert, {{"query", 7}, {"values", "x"}}}}},
       prefix + "invalid type: integer `7`, expected a string"},
      {{{"db", "sqlite:tavelorn.db"}, {"statements", {insert, {{"values", "x"}}}}},
       prefix + "invalid type: string \"x\", expected a sequence"},
      {{{"db", "sqlite:tavelorn.db"}, {"statements", {insert, {{"query", "SELECT 1"}, {"values", 5}}}}},
       prefix + "invalid type: integer `5`, expected a sequence"},
      {{{"db", "sqlite:tavelorn.db"}, {"statements", {insert, Json::array()}}},
       prefix + "invalid length 0, expected struct SqlStatement with 2 elements"},
      {{{"db", "sqlite:tavelorn.db"}, {"statements", {insert, {"SELECT 1", Json::array(), 3}}}},
       prefix + "invalid length 3, expected fewer elements in array"},
      {{{"db", "sqlite:other.db"}, {"statements", {insert}}}, "database sqlite:other.db is not loaded"},
      {{{"db", "sqlite:other.db"}, {"statements", Json::array()}}, "database sqlite:other.db is not loaded"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(error_of(client.call("plugin:sql|execute_batch", c.args)), c.error) << c.args.dump();
  }
  // Counts the inserts that got through; most cases begin with a valid one.
  EXPECT_EQ(value_of(client.select("SELECT count(*) AS n FROM untouched")), Json::parse(R"([{"n": 0}])"));
}

// The load makes the missing folders itself, both levels here, and the last one is open to its
// owner alone.
TEST(SqlBridge, CreatesAPrivateConfigurationFolderWithForeignKeysOn) {
  TempDir dir;
  const auto folder = dir.path() / "config" / "io.tavelorn.desktop";
  SqlClient client(folder);
  ASSERT_EQ(value_of(client.load()), "sqlite:tavelorn.db");
  struct stat info {};
  ASSERT_EQ(stat(folder.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  EXPECT_TRUE(std::filesystem::is_regular_file(folder / "tavelorn.db"));
  // SQLite normally leaves foreign keys unenforced until a connection asks for them, so this shows
  // that the load switched them on.
  EXPECT_EQ(value_of(client.select("PRAGMA foreign_keys")), Json::parse(R"([{"foreign_keys": 1}])"));
  value_of(client.execute("CREATE TABLE parent (id PRIMARY KEY)"));
  value_of(client.execute("CREATE TABLE child (p REFERENCES parent(id))"));
  // Reading the setting back isn't enough; a row without a parent has to be refused in fact.
  EXPECT_EQ(error_of(client.execute("INSERT INTO child VALUES ('none')")), "FOREIGN KEY constraint failed");
}

// "file" is a regular file, so no folder can be made below it and the system answers error 20. The
// client can still be constructed; the failure comes as the answer to the load.
TEST(SqlBridge, AFolderThatCannotBeCreatedFailsTheLoadWithTheSystemText) {
  TempDir dir;
  { std::ofstream(dir.path() / "file") << "x"; }
  SqlClient client(dir.path() / "file" / "config");
  EXPECT_EQ(error_of(client.load()),
            "cannot create " + (dir.path() / "file" / "config").string() + ": Not a directory (os error 20)");
}

// Renewal was not asked for here, so a file that is no database makes the load fail and is neither
// moved nor replaced.
TEST(SqlBridge, AFileThatIsNotADatabaseFailsTheLoadAndIsKept) {
  TempDir dir;
  const std::string text(2000, 'z');
  { std::ofstream(dir.path() / "tavelorn.db") << text; }
  SqlClient client(dir.path(), {{1, "first", "CREATE TABLE a (x);"}});
  EXPECT_EQ(error_of(client.load()), "file is not a database");
  // A failed load leaves no half-open connection under the name.
  EXPECT_EQ(error_of(client.select("SELECT 1")), "database sqlite:tavelorn.db is not loaded");
  std::ifstream in(dir.path() / "tavelorn.db");
  // Byte for byte the same, so the migration given to the client wrote nothing into the file.
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), text);
}

// Lists the process's descriptors through /proc, so it works on Linux alone. The listing needs a
// descriptor itself, which is included in the result although it is closed on return.
std::set<int> open_fds() {
  std::set<int> fds;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    fds.insert(std::stoi(entry.path().filename().string()));
  }
  return fds;
}

TEST(SqlBridge, ItsFilesAreClosedOnExecAndWhenTheBridgeGoes) {
  TempDir dir;
  const std::set<int> before = open_fds();
  {
    SqlClient client(dir.path());
    value_of(client.load());
    // A write makes SQLite open its companion files too, so they are checked along with the
    // database.
    value_of(client.execute("CREATE TABLE f (v); INSERT INTO f VALUES (1)"));
    value_of(client.load("sqlite:second.db"));
    std::set<int> opened;
    // set_difference needs both inputs sorted, which std::set provides. What remains are the
    // descriptors opened since the first listing.
    std::ranges::set_difference(open_fds(), before, std::inserter(opened, opened.end()));
    // Guards against a loop that checks nothing.
    EXPECT_FALSE(opened.empty());
    for (int fd : opened) {
      const int flags = fcntl(fd, F_GETFD);
      if (flags < 0) continue;  // the listing's own descriptor, closed since
      // Without this flag a program started through exec would inherit the open database files.
      EXPECT_TRUE(flags & FD_CLOEXEC) << std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd));
    }
  }
  // The listing's own descriptor is in both sets: once the bridge's files are closed, the lowest
  // free number is the same as before.
  EXPECT_EQ(open_fds(), before);
}

// Calls sent without waiting are worked off one after another. Each insert answers its row id, so
// call n answering n + 1 shows that the order was kept.
TEST(SqlBridge, AnswersFromItsOwnThreadInTheOrderOfTheCalls) {
  TempDir dir;
  SqlClient client(dir.path());
  value_of(client.load());
  value_of(client.execute("CREATE TABLE seq (n INTEGER)"));
  std::vector<std::future<SqlAnswer>> answers;
  // Nothing is awaited inside this loop, so calls can pile up in the bridge.
  for (int n = 0; n < 200; ++n) {
    answers.push_back(client.send(
        "plugin:sql|execute",
        {{"db", "sqlite:tavelorn.db"}, {"query", "INSERT INTO seq VALUES ($1)"}, {"values", {n}}}));
  }
  for (int n = 0; n < 200; ++n) {
    const SqlAnswer answer = answers[static_cast<std::size_t>(n)].get();
    EXPECT_EQ(value_of(answer), Json::array({1, n + 1}));
    // An answer on the calling thread would mean the statement had run there and blocked the
    // caller.
    EXPECT_NE(answer.thread, std::this_thread::get_id());
  }
  // The stored order is checked as well, since answers in order don't prove what reached the
  // table.
  const Json rows = value_of(client.select("SELECT n FROM seq ORDER BY rowid"));
  ASSERT_EQ(rows.size(), 200u);
  for (int n = 0; n < 200; ++n) EXPECT_EQ(rows[static_cast<std::size_t>(n)]["n"], n);
}

// The client is destroyed while inserts may still be queued. Its destruction has to finish them; a
// dropped reply would leave a future with a broken promise, and get would throw.
TEST(SqlBridge, WorkQueuedWhenTheBridgeGoesIsFinishedAndAnswered) {
  TempDir dir;
  // Outside the block, so the futures outlive the client whose answers they hold.
  std::vector<std::future<SqlAnswer>> answers;
  {
    SqlClient client(dir.path());
    value_of(client.load());
    value_of(client.execute("CREATE TABLE late (n)"));
    for (int n = 0; n < 50; ++n) {
      answers.push_back(client.send(
          "plugin:sql|execute",
          {{"db", "sqlite:tavelorn.db"}, {"query", "INSERT INTO late VALUES ($1)"}, {"values", {n}}}));
    }
  }
  for (auto& answer : answers) EXPECT_EQ(value_of(answer.get())[0], 1);
  // A new connection reads the count from the file, so the answers were not given for work that
  // was never written.
  SqlClient again(dir.path());
  value_of(again.load());
  EXPECT_EQ(value_of(again.select("SELECT count(*) AS n FROM late")), Json::parse(R"([{"n": 50}])"));
}

// Two clients on the same file differ only in their patience: with the lock held, the one with 100
// ms gives up, while the one with 3000 ms gets through once the lock is released.
TEST(SqlBridge, WaitsForAnotherConnectionUpToTheBusyTimeout) {
  TempDir dir;
  SqlClient client(dir.path(), {}, {.busy_timeout = std::chrono::milliseconds(3000)});
  SqlClient impatient(dir.path(), {}, {.busy_timeout = std::chrono::milliseconds(100)});
  value_of(client.load());
  value_of(impatient.load());
  value_of(client.execute("CREATE TABLE w (n)"));

  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open((dir.path() / "tavelorn.db").c_str(), &other), SQLITE_OK);
  // The lock is held from here until the COMMIT below.
  ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE; INSERT INTO w VALUES (0)", nullptr, nullptr, nullptr),
            SQLITE_OK);
  EXPECT_EQ(error_of(impatient.execute("INSERT INTO w VALUES (1)")), "database is locked");
  // Sent without waiting for the answer, because this same thread has to release the lock the
  // statement waits for.
  auto waiting = client.send(
      "plugin:sql|execute",
      {{"db", "sqlite:tavelorn.db"}, {"query", "INSERT INTO w VALUES (2)"}, {"values", Json::array()}});
  // Paces the race under test: the statement should be waiting on the lock when it is let go. (Had
  // it not started yet, it would simply find the file free.)
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  // Released well inside the 3000 ms, so the waiting insert goes on instead of failing.
  ASSERT_EQ(sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(other);
  EXPECT_EQ(value_of(waiting.get())[0], 1);
  // The waiting row comes after the one it waited for, and the impatient client's row 1 was never
  // stored.
  EXPECT_EQ(value_of(client.select("SELECT n FROM w ORDER BY rowid")),
            Json::parse(R"([{"n": 0}, {"n": 2}])"));
}

}  // namespace
}  // namespace tavelorn::testing
