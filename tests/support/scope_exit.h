#pragma once
// Runs a callable when a scope ends, however it ends. A test that starts
// threads uses it to let them go and join them, so that a failed ASSERT
// ends that test instead of the whole run (a joinable std::thread that is
// destroyed calls std::terminate).

#include <utility>

namespace velq::test {

template <class F>
class ScopeExit {
 public:
  explicit ScopeExit(F f) : f_(std::move(f)) {}
  ~ScopeExit() { f_(); }
  ScopeExit(const ScopeExit&) = delete;
  ScopeExit& operator=(const ScopeExit&) = delete;

 private:
  F f_;
};

template <class... Threads>
void join_if_joinable(Threads&... threads) {
  ((threads.joinable() ? threads.join() : void()), ...);
}

}  // namespace velq::test
