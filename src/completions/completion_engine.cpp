#include "completions/completion_engine.hpp"

namespace tavelorn::completions {

void CompletionEngine::shutdown_completion_engine() {
  std::unique_lock lock(permit_, std::try_to_lock);
  if (!lock.owns_lock()) return;  // a request is talking to the helper: leave it running
  // The helper arrives with the completion command; until then the slot is always empty.
}

}  // namespace tavelorn::completions
