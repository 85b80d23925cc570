#pragma once

#include <mutex>

namespace tavelorn::completions {

// The slot for the one completion helper, behind a lock with a single permit, so that one request
// at a time talks to the helper.
class CompletionEngine {
 public:
  // Ends the helper when no request holds the engine; never waits, never fails.
  void shutdown_completion_engine();

 private:
  std::mutex permit_;
};

}  // namespace tavelorn::completions
