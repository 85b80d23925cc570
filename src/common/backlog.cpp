/*
 * Keeps a running count of held bytes: each hold adds its size, and destroying its shared record
 * subtracts it.
 */
#include "common/backlog.hpp"

namespace tavelorn::common {

struct Backlog::Counted {
  Counted(std::shared_ptr<Backlog> owner, std::size_t bytes) : owner(std::move(owner)), bytes(bytes) {}
  Counted(const Counted&) = delete;
  Counted& operator=(const Counted&) = delete;
  ~Counted() { owner->release(bytes); }

  // Keeps the backlog alive until this record's release() has run.
  const std::shared_ptr<Backlog> owner;
  const std::size_t bytes;
};

std::shared_ptr<Backlog> Backlog::create(std::size_t limit, std::function<void()> taken) {
  std::shared_ptr<Backlog> backlog(new Backlog(limit, std::move(taken)));
  // A weak reference, so the backlog does not keep itself alive.
  backlog->self_ = backlog;
  return backlog;
}

Hold Backlog::hold(std::size_t bytes) {
  waiting_.fetch_add(bytes, std::memory_order_acq_rel);
  return std::make_shared<const Counted>(self_.lock(), bytes);
}

void Backlog::release(std::size_t bytes) {
  const std::size_t before = waiting_.fetch_sub(bytes, std::memory_order_acq_rel);
  // Only the release that crosses the limit calls back: with limit 100, 120 to 90 does, 90 to 60
  // doesn't.
  if (before > limit_ && before - bytes <= limit_ && taken_) taken_();
}

}  // namespace tavelorn::common
