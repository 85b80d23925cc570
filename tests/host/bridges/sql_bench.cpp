// Statement throughput of the SQL bridge, the way the interface uses it: one call per statement,
// each answered before the next is sent (as the offline store awaits them), and a burst sent at once.
// Then the load of a whole offline cache of a few sizes, as the program loads it (looked at for damage
// first) beside a plain load, in turn.
// Usage: sql_bench [STATEMENTS]

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "sql_client.hpp"

using namespace tavelorn;
using namespace tavelorn::testing;
using Clock = std::chrono::steady_clock;

namespace {

// The time runs up to this call, so the cost of building keys and arguments in the caller's loop
// is counted with the statements.
double per_statement_us(Clock::time_point started, int count) {
  return std::chrono::duration<double, std::micro>(Clock::now() - started).count() / count;
}

// Ends the program with status 1 at the first failed answer, so a printed figure never averages in
// statements that were refused.
void expect(const SqlAnswer& answer) {
  if (answer.error) {
    std::fprintf(stderr, "failed: %s\n", answer.error->c_str());
    std::exit(1);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const int count = argc > 1 ? std::atoi(argv[1]) : 2000;
  TempDir dir;
  SqlClient client(dir.path());
  expect(client.load());
  expect(
      client.execute("CREATE TABLE workspace_file (assignment_id TEXT PRIMARY KEY, name TEXT NOT NULL, "
                     "content TEXT NOT NULL, "
                     "updated_at TEXT NOT NULL)"));
  const std::string content(4000, 'x');
  // $3 and $4 each stand twice, once for the insert and once for the update, so four values are
  // enough for both paths.
  const std::string save =
      "INSERT INTO workspace_file (assignment_id, name, content, updated_at) VALUES ($1, $2, $3, $4) "
      "ON CONFLICT(assignment_id) DO UPDATE SET content = $3, updated_at = $4";

  auto started = Clock::now();
  for (int n = 0; n < count; ++n) {
    // The keys repeat after 50, so the table stays small: with 2000 statements the first 50 insert
    // a0 to a49 and the other 1950 update those rows.
    expect(
        client.execute(save, {"a" + std::to_string(n % 50), "main.py", content, "2024-01-01T00:00:00.000Z"}));
  }
  std::printf("save, awaited one by one:   %8.1f us per statement (%d statements, each its own commit)\n",
              per_statement_us(started, count), count);

  started = Clock::now();
  std::vector<std::future<SqlAnswer>> pending;
  for (int n = 0; n < count; ++n) {
    pending.push_back(client.send("plugin:sql|execute",
                                  {{"db", "sqlite:tavelorn.db"},
                                   {"query", save},
                                   {"values", {"b" + std::to_string(n), "main.py", content, "now"}}}));
  }
  // Waits for the answers in sending order. The clock is read after the last one, so the figure
  // covers the work itself and not just the queueing.
  for (auto& answer : pending) expect(answer.get());
  std::printf("insert, sent in one burst:  %8.1f us per statement\n", per_statement_us(started, count));

  started = Clock::now();
  // Looks up the keys the burst has just inserted, so each select finds one row.
  for (int n = 0; n < count; ++n) {
    expect(client.select("SELECT content FROM workspace_file WHERE assignment_id = $1",
                         {"b" + std::to_string(n)}));
  }
  std::printf("select by key, awaited:     %8.1f us per statement\n", per_statement_us(started, count));

  started = Clock::now();
  // A full scan costs far more than a lookup, so a hundredth of the count is run: 2000 gives 20
  // scans, and anything under 100 still gives one.
  const int scans = std::max(1, count / 100);
  for (int n = 0; n < scans; ++n) expect(client.select("SELECT * FROM workspace_file"));
  std::printf("select all %d rows:       %8.1f us per statement\n", count + 50,
              per_statement_us(started, scans));

  for (const int megabytes : {1, 8, 32}) {
    TempDir cache;
    {
      // The inner block ends the writer before the timed loads begin, so they don't share the file
      // with an open connection.
      SqlClient writer(cache.path());
      expect(writer.load());
      expect(writer.execute("CREATE TABLE project_node (id TEXT PRIMARY KEY, content TEXT)"));
      const std::string text(1000, 'x');
      // A thousand rows of 1000 characters make roughly one megabyte.
      for (int n = 0; n < megabytes * 1000; ++n) {
        expect(writer.execute("INSERT INTO project_node VALUES ($1, $2)", {"n" + std::to_string(n), text}));
      }
      // Moves the write-ahead log into the database file and empties it, so the loads read the
      // data from the file itself.
      expect(writer.select("PRAGMA wal_checkpoint(TRUNCATE)"));
    }
    double plain = 0;
    double checked = 0;
    constexpr int kRounds = 5;
    for (int round = 0; round < kRounds; ++round) {
      // The two kinds of load alternate within a round, so a warming file cache or a busy machine
      // weighs on both alike.
      for (const bool renewing : {false, true}) {
        SqlClient client(cache.path());
        // Has to come before the load, which is where the file is looked at.
        if (renewing) client.bridge().renew_when_damaged("sqlite:tavelorn.db");
        const auto loading = Clock::now();
        expect(client.load());
        (renewing ? checked : plain) +=
            std::chrono::duration<double, std::milli>(Clock::now() - loading).count();
      }
    }
    std::printf("load of a %2d MB cache:      %8.2f ms looked at for damage, %8.2f ms plain\n", megabytes,
                checked / kRounds, plain / kRounds);
  }
  return 0;
}
