#pragma once
// The memory the server may hold in request bodies at once. A body's bytes
// are reserved from its Content-Length before any of it is read, and given
// back once its answer is written: however many large requests arrive
// together, their bodies (and what handlers build from them while they
// hold the reservation) stay within one budget, not one cap per connection.
//
// Waits are granted in the order they were queued, and no reservation
// passes a queued wait: a large body is never passed over for ever by a
// stream of smaller ones.

#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>

namespace velq {

class BodyBudget;

// Bytes held in a BodyBudget, given back when reset or destroyed (on any
// thread). Movable only.
class BodyReservation {
 public:
  BodyReservation() = default;
  BodyReservation(BodyReservation&& other) noexcept;
  BodyReservation& operator=(BodyReservation&& other) noexcept;
  BodyReservation(const BodyReservation&) = delete;
  BodyReservation& operator=(const BodyReservation&) = delete;
  ~BodyReservation() { reset(); }

  void reset();
  uint64_t bytes() const { return bytes_; }
  bool held() const { return budget_ != nullptr; }

 private:
  friend class BodyBudget;
  BodyReservation(BodyBudget* budget, uint64_t bytes) : budget_(budget), bytes_(bytes) {}

  BodyBudget* budget_ = nullptr;
  uint64_t bytes_ = 0;
};

class BodyBudget {
 public:
  // Called once with the reservation, on the thread that made the room
  // (inside wait() when it fits at once), with no lock held. It should only
  // hand the reservation on (post it); dropping it gives the bytes back.
  using Grant = std::function<void(BodyReservation)>;

  explicit BodyBudget(uint64_t capacity) : capacity_(capacity) {}
  // Every reservation must be gone; waits still queued are dropped.
  ~BodyBudget() = default;
  BodyBudget(const BodyBudget&) = delete;
  BodyBudget& operator=(const BodyBudget&) = delete;

  // The reservation when bytes fit now and no wait is queued.
  // REQUIRES: bytes <= capacity().
  std::optional<BodyReservation> try_reserve(uint64_t bytes);
  // Queues a wait for bytes; grant is called once they are reserved. The
  // ticket withdraws the wait. REQUIRES: bytes <= capacity().
  uint64_t wait(uint64_t bytes, Grant grant);
  // Withdraws a queued wait. False when it was granted already (its grant
  // has been or is being called) or the ticket is unknown.
  bool cancel(uint64_t ticket);

  uint64_t capacity() const { return capacity_; }
  uint64_t in_use() const;
  // The most ever reserved at once.
  uint64_t peak() const;
  size_t waiting() const;

 private:
  friend class BodyReservation;
  struct Waiter {
    uint64_t ticket;
    uint64_t bytes;
    Grant grant;
  };

  void release(uint64_t bytes);
  // REQUIRES: mutex_ held. Takes bytes into in_use_.
  void take(uint64_t bytes);
  // REQUIRES: mutex_ held. Moves the waits that now fit, front first, out
  // of the queue, their bytes taken.
  std::deque<Waiter> grantable();
  void grant_all(std::deque<Waiter> ready);

  const uint64_t capacity_;
  mutable std::mutex mutex_;  // guards everything below
  uint64_t in_use_ = 0;
  uint64_t peak_ = 0;
  uint64_t next_ticket_ = 1;
  std::deque<Waiter> waiters_;
};

}  // namespace velq
