/*
 * Implements the shared body budget: in_use_ counts the reserved bytes and waiters_ queues pending
 * waits in ticket order. Every change that frees room or adds a wait uses grantable() under the
 * lock to collect the waits that now fit. grant_all then calls their grants after the lock is
 * dropped. A reservation keeps a raw pointer to its budget and returns its bytes through
 * release().
 */
#include "server/body_budget.h"

#include <algorithm>
#include <utility>

namespace velq {

// The moved-from reservation is left holding nothing, so only the new owner gives the bytes back.
BodyReservation::BodyReservation(BodyReservation&& other) noexcept
    : budget_(std::exchange(other.budget_, nullptr)), bytes_(std::exchange(other.bytes_, 0)) {}

BodyReservation& BodyReservation::operator=(BodyReservation&& other) noexcept {
  if (this != &other) {
    reset();
    budget_ = std::exchange(other.budget_, nullptr);
    bytes_ = std::exchange(other.bytes_, 0);
  }
  return *this;
}

void BodyReservation::reset() {
  // Cleared first: giving the bytes back may grant a wait whose grant
  // drops its reservation, which must not find this one still held.
  BodyBudget* budget = std::exchange(budget_, nullptr);
  uint64_t bytes = std::exchange(bytes_, 0);
  if (budget) budget->release(bytes);
}

std::optional<BodyReservation> BodyBudget::try_reserve(uint64_t bytes) {
  std::lock_guard lock(mutex_);
  // A queued wait refuses even a request that fits, keeping the order. Example: with capacity 100
  // and 70 in use, 30 is taken but 31 is not.
  if (!waiters_.empty() || bytes > capacity_ - in_use_) return std::nullopt;
  take(bytes);
  return BodyReservation(this, bytes);
}

uint64_t BodyBudget::wait(uint64_t bytes, Grant grant) {
  std::deque<Waiter> ready;
  uint64_t ticket;
  {
    std::lock_guard lock(mutex_);
    ticket = next_ticket_++;
    waiters_.push_back({ticket, bytes, std::move(grant)});
    ready = grantable();
  }
  // A wait that fits at once is granted inside wait(), before the caller has its ticket.
  grant_all(std::move(ready));
  return ticket;
}

bool BodyBudget::cancel(uint64_t ticket) {
  std::deque<Waiter> ready;
  Waiter gone;
  {
    std::lock_guard lock(mutex_);
    auto it = std::find_if(waiters_.begin(), waiters_.end(), [ticket](const Waiter& w) { return w.ticket == ticket; });
    if (it == waiters_.end()) return false;
    gone = std::move(*it);
    waiters_.erase(it);
    // The withdrawn wait may have held back smaller ones behind it.
    ready = grantable();
  }
  grant_all(std::move(ready));
  return true;  // gone's grant is destroyed here, outside the lock
}

void BodyBudget::release(uint64_t bytes) {
  std::deque<Waiter> ready;
  {
    std::lock_guard lock(mutex_);
    // min keeps in_use_ from wrapping below zero.
    in_use_ -= std::min(bytes, in_use_);
    ready = grantable();
  }
  grant_all(std::move(ready));
}

void BodyBudget::take(uint64_t bytes) {
  in_use_ += bytes;
  peak_ = std::max(peak_, in_use_);
}

std::deque<BodyBudget::Waiter> BodyBudget::grantable() {
  std::deque<Waiter> ready;
  // Stops at the first wait that does not fit: with capacity 100, 60 in use and waits of 50 then
  // 10, neither is granted.
  while (!waiters_.empty() && waiters_.front().bytes <= capacity_ - in_use_) {
    take(waiters_.front().bytes);
    ready.push_back(std::move(waiters_.front()));
    waiters_.pop_front();
  }
  return ready;
}

void BodyBudget::grant_all(std::deque<Waiter> ready) {
  for (auto& w : ready) w.grant(BodyReservation(this, w.bytes));
}

uint64_t BodyBudget::in_use() const {
  std::lock_guard lock(mutex_);
  return in_use_;
}

uint64_t BodyBudget::peak() const {
  std::lock_guard lock(mutex_);
  return peak_;
}

size_t BodyBudget::waiting() const {
  std::lock_guard lock(mutex_);
  return waiters_.size();
}

}  // namespace velq
