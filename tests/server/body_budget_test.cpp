#include "server/body_budget.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "in_process_server.h"
#include "support/raw_http.h"
#include "support/wait.h"

namespace {

using velq::BodyBudget;
using velq::BodyReservation;
using velq::test::http_request;
using velq::test::RawHttpConnection;
using velq::test::wait_until;

// Collects the reservations a budget grants to waits, in grant order.
struct Granted {
  // Room for every grant: a grant may come while an element's reset() runs.
  Granted() { items.reserve(16); }
  std::vector<std::pair<int, BodyReservation>> items;
  BodyBudget::Grant to(int label) {
    return [this, label](BodyReservation r) { items.emplace_back(label, std::move(r)); };
  }
  std::vector<int> labels() const {
    std::vector<int> out;
    for (const auto& [label, r] : items) out.push_back(label);
    return out;
  }
};

TEST(BodyBudget, WaitsAreGrantedInOrderAndNothingPassesThemOrTheCapacity) {
  BodyBudget budget(100);
  Granted granted;
  auto first = budget.try_reserve(60);
  ASSERT_TRUE(first);
  EXPECT_FALSE(budget.try_reserve(50));
  budget.wait(50, granted.to(1));
  // 40 are free, yet the queued wait for 50 comes first.
  EXPECT_FALSE(budget.try_reserve(10));
  budget.wait(10, granted.to(2));
  budget.wait(45, granted.to(3));
  EXPECT_EQ(budget.waiting(), 3u);
  EXPECT_TRUE(granted.items.empty());

  first->reset();
  EXPECT_EQ(granted.labels(), (std::vector<int>{1, 2}));  // 3 would pass 100
  EXPECT_EQ(budget.in_use(), 60u);
  granted.items[0].second.reset();  // 1's 50 bytes go back
  EXPECT_EQ(granted.labels(), (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(budget.in_use(), 55u);
  granted.items.clear();
  EXPECT_EQ(budget.in_use(), 0u);
  EXPECT_EQ(budget.waiting(), 0u);
  EXPECT_EQ(budget.peak(), 60u);
}

TEST(BodyBudget, WithdrawnWaitsAreNeverGrantedAndFreeTheQueue) {
  BodyBudget budget(100);
  Granted granted;
  auto held = budget.try_reserve(70);
  uint64_t large = budget.wait(80, granted.to(1));
  budget.wait(20, granted.to(2));
  // The large wait held back the small one, which fits once it leaves.
  EXPECT_TRUE(budget.cancel(large));
  EXPECT_EQ(granted.labels(), (std::vector<int>{2}));
  EXPECT_FALSE(budget.cancel(large));
  // A wait that fits at once is granted inside wait(): too late to withdraw.
  uint64_t prompt = budget.wait(10, granted.to(3));
  EXPECT_EQ(granted.labels(), (std::vector<int>{2, 3}));
  EXPECT_FALSE(budget.cancel(prompt));
  EXPECT_EQ(budget.in_use(), 100u);
  held.reset();
  granted.items.clear();
  EXPECT_EQ(budget.in_use(), 0u);
  EXPECT_EQ(budget.peak(), 100u);
}

TEST(BodyBudget, MovedReservationsGiveTheirBytesBackOnce) {
  BodyBudget budget(100);
  BodyReservation a = std::move(*budget.try_reserve(30));
  BodyReservation b = std::move(a);
  EXPECT_FALSE(a.held());
  EXPECT_EQ(b.bytes(), 30u);
  a.reset();
  EXPECT_EQ(budget.in_use(), 30u);
  BodyReservation c = std::move(*budget.try_reserve(20));
  c = std::move(b);  // c's own 20 go back
  EXPECT_EQ(budget.in_use(), 30u);
  c.reset();
  c.reset();
  EXPECT_EQ(budget.in_use(), 0u);
}

// A server whose body budget holds two 400-byte bodies but not three;
// bodies up to 100 bytes are read outside it.
struct BudgetServer : velq::test::InProcessServer {
  explicit BudgetServer(velq::HttpServerSettings settings = small_budget()) : InProcessServer(std::move(settings)) {
    server.Post("/echo", [](const velq::HttpRequest& req, velq::HttpResponse& res) {
      res.set_content("len=" + std::to_string(req.body.size()), "text/plain");
    });
    server.Get("/hit", [](const velq::HttpRequest&, velq::HttpResponse& res) { res.set_content("hit", "text/plain"); });
    start();
  }
  static velq::HttpServerSettings small_budget() {
    velq::HttpServerSettings s;
    s.max_body_bytes = 1000;
    s.body_budget_bytes = 1000;
    s.small_body_bytes = 100;
    return s;
  }
  const BodyBudget& budget() const { return server.body_budget(); }
  bool budget_reaches(uint64_t in_use, size_t waiting) const {
    return wait_until([&] { return budget().in_use() == in_use && budget().waiting() == waiting; });
  }
};

// A POST /echo of size bytes whose last byte is held back.
struct HeldBody {
  HeldBody(int port, size_t size)
      : conn(std::make_unique<RawHttpConnection>(port)),
        request(http_request("POST", "/echo", {"Host: 127.0.0.1"}, std::string(size, 'b'))) {
    conn->send(std::string_view(request).substr(0, request.size() - 1));
  }
  std::optional<velq::test::RawResponse> finish() {
    conn->send(std::string_view(request).substr(request.size() - 1));
    return conn->read_response();
  }
  std::unique_ptr<RawHttpConnection> conn;
  std::string request;
};

TEST(HttpBodyBudget, BodiesPastTheBudgetWaitUnreadWhileSmallRequestsPass) {
  BudgetServer s;
  std::vector<HeldBody> held;
  for (int i = 0; i < 3; ++i) {
    held.emplace_back(s.port(), 400);
    // One at a time, so that the third is the one that waits.
    ASSERT_TRUE(s.budget_reaches(std::min(i + 1, 2) * 400, i == 2 ? 1 : 0)) << "body " << i;
  }
  // Bodies of the small size and requests without one are not held up.
  for (const auto& [request, body] : {std::pair{http_request("POST", "/echo", {"Host: 127.0.0.1"}, std::string(100, 's')),
                                                "len=100"},
                                      std::pair{http_request("GET", "/hit", {"Host: 127.0.0.1"}), "hit"}}) {
    RawHttpConnection small(s.port());
    small.send(request);
    auto res = small.read_response();
    ASSERT_TRUE(res) << body;
    EXPECT_EQ(res->body, body);
  }
  // The first answer makes room for the third.
  auto res = held[0].finish();
  ASSERT_TRUE(res);
  EXPECT_EQ(res->body, "len=400");
  ASSERT_TRUE(s.budget_reaches(800, 0));
  for (int i : {1, 2}) {
    res = held[i].finish();
    ASSERT_TRUE(res) << "body " << i;
    EXPECT_EQ(res->status, 200) << "body " << i;
    EXPECT_EQ(res->body, "len=400") << "body " << i;
  }
  EXPECT_TRUE(s.budget_reaches(0, 0));
  EXPECT_EQ(s.budget().peak(), 800u);
}

TEST(HttpBodyBudget, AWaitPastItsDeadlineGets503AndTheConnectionCloses) {
  velq::HttpServerSettings settings = BudgetServer::small_budget();
  // A 200-byte body may take 2.4 s; the 1000-byte one holding the budget
  // 10.4 s.
  settings.head_timeout = std::chrono::milliseconds(400);
  settings.min_body_rate = 100;
  BudgetServer s(settings);
  HeldBody holder(s.port(), 1000);
  ASSERT_TRUE(s.budget_reaches(1000, 0));
  RawHttpConnection waiter(s.port());
  waiter.send(http_request("POST", "/echo", {"Host: 127.0.0.1"}, std::string(200, 'w')));
  ASSERT_TRUE(s.budget_reaches(1000, 1));
  auto res = waiter.read_response();
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 503);
  EXPECT_NE(res->body.find("try again later"), std::string::npos) << res->body;
  EXPECT_EQ(res->header("Connection"), "close");
  EXPECT_TRUE(waiter.closed_by_peer());
  EXPECT_EQ(s.budget().waiting(), 0u);
  // The holder was never cut short.
  res = holder.finish();
  ASSERT_TRUE(res);
  EXPECT_EQ(res->body, "len=1000");
  EXPECT_EQ(s.budget().peak(), 1000u);
}

TEST(HttpBodyBudget, ABodyNeverCompletedGivesItsBytesBack) {
  velq::HttpServerSettings settings = BudgetServer::small_budget();
  settings.head_timeout = std::chrono::milliseconds(400);
  settings.min_body_rate = 1000;  // 400 bytes: 0.8 s
  BudgetServer s(settings);
  struct Case {
    const char* label;
    bool leave;  // the client leaves; else it goes silent until the deadline
  } cases[] = {{"client leaves mid-body", true}, {"body deadline passes", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    HeldBody body(s.port(), 400);
    ASSERT_TRUE(s.budget_reaches(400, 0));
    HeldBody waiting_one(s.port(), 1000);  // may wait 1.4 s
    ASSERT_TRUE(s.budget_reaches(400, 1));
    if (c.leave) {
      body.conn.reset();
    } else {
      auto res = body.conn->read_response();
      ASSERT_TRUE(res);
      EXPECT_EQ(res->status, 408);
    }
    // The wait behind it gets the room, then gives it back in turn.
    EXPECT_TRUE(s.budget_reaches(1000, 0));
    waiting_one.conn.reset();
    EXPECT_TRUE(s.budget_reaches(0, 0));
  }
}

// Two bodies that stop coming hold the whole budget; a body sent whole
// waits behind them. The whole-body deadline is far off, so only the
// progress window can free the room.
TEST(HttpBodyBudget, BodiesThatStopComingGet408AndGiveTheirBytesBack) {
  velq::HttpServerSettings settings = BudgetServer::small_budget();
  settings.head_timeout = std::chrono::minutes(5);
  settings.body_stall_timeout = std::chrono::seconds(1);
  BudgetServer s(settings);
  const std::string head = "POST /echo HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 500\r\n\r\n";
  RawHttpConnection silent(s.port());
  silent.send(head + "first bytes, then nothing");
  RawHttpConnection trickle(s.port());
  trickle.send(head);
  ASSERT_TRUE(s.budget_reaches(1000, 0));
  RawHttpConnection waiter(s.port());
  waiter.send(http_request("POST", "/echo", {"Host: 127.0.0.1"}, std::string(1000, 'w')));
  ASSERT_TRUE(s.budget_reaches(1000, 1));

  // A byte every 50 ms until the answer comes: far behind the pace.
  std::optional<velq::test::RawResponse> res;
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!res && std::chrono::steady_clock::now() < give_up) {
    if (!trickle.send("t")) break;
    res = trickle.read_response(std::chrono::milliseconds(50));
  }
  struct Case {
    const char* label;
    RawHttpConnection& conn;
    std::optional<velq::test::RawResponse> res;
  } cases[] = {{"trickling", trickle, std::move(res)},
               {"silent", silent, silent.read_response(std::chrono::seconds(20))}};
  for (auto& c : cases) {
    SCOPED_TRACE(c.label);
    ASSERT_TRUE(c.res);
    EXPECT_EQ(c.res->status, 408);
    EXPECT_EQ(c.res->header("Connection"), "close");
    EXPECT_TRUE(c.conn.closed_by_peer());
  }
  res = waiter.read_response(std::chrono::seconds(20));
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->body, "len=1000");
  EXPECT_TRUE(s.budget_reaches(0, 0));
}

// A body sent steadily, by the clock, at bytes_per_second: the answer, or
// nullopt when none came. An answer before the last byte is sent ends the
// sending.
std::optional<velq::test::RawResponse> send_steadily(int port, size_t size, uint64_t bytes_per_second,
                                                      bool* answered_early) {
  RawHttpConnection conn(port);
  const std::string request = http_request("POST", "/echo", {"Host: 127.0.0.1"}, std::string(size, 'p'));
  const size_t head = request.size() - size;
  if (!conn.send(std::string_view(request).substr(0, head))) return std::nullopt;
  const auto start = std::chrono::steady_clock::now();
  size_t at = head;
  while (at < request.size()) {
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    const size_t due = std::min(request.size(), head + static_cast<size_t>(bytes_per_second * elapsed.count() / 1000));
    if (due > at) {
      if (!conn.send(std::string_view(request).substr(at, due - at))) break;
      at = due;
    }
    if (at == request.size()) break;
    // Waits between sends, for an answer that comes only to a cut body.
    if (auto res = conn.read_response(std::chrono::milliseconds(20))) {
      *answered_early = true;
      return res;
    }
  }
  *answered_early = false;
  return conn.read_response();
}

// One pace rules a body: min_body_rate from when it may be read, lagging by
// no more than a stall window. A body at or above it outlasts many windows;
// one below it is cut within a window of falling that far behind, long
// before its whole-body deadline (10 s plus 2 s) and before it is all sent.
TEST(HttpBodyBudget, ABodyKeepingThePaceOutlastsManyWindowsAndOneBehindItIsCut) {
  velq::HttpServerSettings settings = BudgetServer::small_budget();
  settings.max_body_bytes = settings.body_budget_bytes = 4000;
  settings.body_stall_timeout = std::chrono::milliseconds(500);
  settings.min_body_rate = 2000;
  BudgetServer s(settings);
  struct Case {
    const char* label;
    uint64_t bytes_per_second;
    int status;
  } cases[] = {{"at the pace", 2000, 200}, {"twice the pace", 4000, 200}, {"half the pace", 1000, 408}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    bool early = false;
    auto res = send_steadily(s.port(), 4000, c.bytes_per_second, &early);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, c.status);
    if (c.status == 200) {
      EXPECT_FALSE(early);
      EXPECT_EQ(res->body, "len=4000");
    } else {
      EXPECT_TRUE(early) << "cut only once all was sent";
      EXPECT_EQ(res->header("Connection"), "close");
    }
    EXPECT_TRUE(s.budget_reaches(0, 0));
  }
}

// Waiting for room with a short stall window; the bodies that hold the
// room keep its pace for twelve seconds.
velq::HttpServerSettings short_windows() {
  velq::HttpServerSettings settings = BudgetServer::small_budget();
  settings.body_stall_timeout = std::chrono::milliseconds(300);
  settings.min_body_rate = 50;
  return settings;
}

const std::string kAnnounce400 = "POST /echo HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 400\r\n\r\n";
const std::string kAnnounce1000 = "POST /echo HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 1000\r\n\r\n";

// A wait whose client sent nothing of its body is withdrawn at the end of
// its stall window, long before its room deadline (30 s): the wait behind
// it, which fits beside the body being read, gets the room at once.
TEST(HttpBodyBudget, AWaitWithNothingSentIsCutAtItsWindowAndTheNextGetsItsRoom) {
  BudgetServer s(short_windows());
  HeldBody holder(s.port(), 600);
  ASSERT_TRUE(s.budget_reaches(600, 0));
  RawHttpConnection silent(s.port());
  silent.send(kAnnounce1000);
  ASSERT_TRUE(s.budget_reaches(600, 1));
  HeldBody next(s.port(), 400);  // would fit, but the queue comes first
  ASSERT_TRUE(s.budget_reaches(600, 2));

  auto res = silent.read_response();
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 408);
  EXPECT_EQ(res->header("Connection"), "close");
  EXPECT_TRUE(silent.closed_by_peer());
  // The holder is still being read.
  ASSERT_TRUE(s.budget_reaches(1000, 0));
  for (auto* body : {&next, &holder}) {
    res = body->finish();
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
  }
  EXPECT_TRUE(s.budget_reaches(0, 0));
}

// A wait whose body bytes lie unread in its socket keeps its place for as
// many windows as the room takes, while a silent one queued after it is cut.
TEST(HttpBodyBudget, AWaitWhoseBodyWaitsInItsSocketKeepsItsPlace) {
  BudgetServer s(short_windows());
  HeldBody holder(s.port(), 1000);
  ASSERT_TRUE(s.budget_reaches(1000, 0));
  // The head first, then the body once it waits: the body is never read
  // into the server, only counted in the socket.
  RawHttpConnection live(s.port());
  live.send(kAnnounce400);
  ASSERT_TRUE(s.budget_reaches(1000, 1));
  live.send(std::string(399, 'l'));
  RawHttpConnection silent(s.port());
  silent.send(kAnnounce400);
  ASSERT_TRUE(s.budget_reaches(1000, 2));

  // The silent one's first window ends after the live one's.
  auto res = silent.read_response();
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 408);
  EXPECT_TRUE(s.budget_reaches(1000, 1));
  res = live.read_response(std::chrono::milliseconds(700));
  EXPECT_FALSE(res) << res->status;
  res = holder.finish();
  ASSERT_TRUE(res);
  EXPECT_EQ(res->body, "len=1000");
  ASSERT_TRUE(s.budget_reaches(400, 0));
  live.send("l");
  res = live.read_response();
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->body, "len=400");
  EXPECT_TRUE(s.budget_reaches(0, 0));
}

}  // namespace
