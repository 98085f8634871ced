// The session pool's limits, order and closing, on stand-in connections and a clock the test
// moves.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>
#include <vector>

#include "core/command_error.h"
#include "db/pool.h"

namespace orvane::db {
namespace {

struct Counters {
  std::atomic<int> opened{0}, closed{0}, cancels{0}, severs{0};
  std::atomic<bool> ping_ok{true};
  std::atomic<bool> ping_hangs{false};  // a ping on a path that died in silence
};

class FakeCanceller : public StatementCanceller {
 public:
  explicit FakeCanceller(Counters& counters) : counters_(counters) {}
  void cancel() override { ++counters_.cancels; }
  void sever() override {
    ++counters_.severs;
    severed_ = true;
  }
  bool reply_waiting() const override { return false; }
  bool severed() const { return severed_; }

 private:
  Counters& counters_;
  std::atomic<bool> severed_{false};
};

class FakeConnection : public Connection {
 public:
  FakeConnection(Counters& counters, int id) : counters_(counters), id_(id) {}
  ~FakeConnection() override { ++counters_.closed; }
  void select(const std::string&, ResultText&) override {}
  uint64_t exec(const std::string&) override { return 0; }
  std::optional<uint64_t> run(const std::string&, ResultText&) override { return 0; }
  ScriptStep run_script_statement(const std::string&, std::optional<std::string_view>) override { return {}; }
  bool backslash_escapes() override { return false; }
  TextRows query_texts(const std::string&, const std::vector<std::optional<std::string>>&) override {
    return {};
  }
  uint64_t exec_values(const std::string&, const std::vector<Json>&) override { return 0; }
  bool ping() override {
    if (!counters_.ping_hangs) return counters_.ping_ok;
    while (!canceller_->severed()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return false;
  }
  bool broken() const override { return broken_; }
  bool in_transaction() override { return false; }
  void discard() override { broken_ = true; }
  int64_t server_id() override { return id_; }
  std::shared_ptr<StatementCanceller> canceller() const override { return canceller_; }
  bool broken_ = false;

 private:
  Counters& counters_;
  int id_;
  std::shared_ptr<FakeCanceller> canceller_ = std::make_shared<FakeCanceller>(counters_);
};

struct PoolFixture : ::testing::Test {
  Counters counters;
  Clock::time_point now = Clock::now();
  std::shared_ptr<Pool> make(Clock::duration acquire_timeout = std::chrono::seconds(5),
                             Clock::duration ping_timeout = std::chrono::seconds(5)) {
    PoolSettings settings;
    settings.acquire_timeout = acquire_timeout;
    settings.ping_timeout = ping_timeout;
    settings.now = [this] { return now; };
    return Pool::create(
        [this](Clock::time_point) {
          return std::make_unique<FakeConnection>(counters, ++counters.opened);
        },
        settings);
  }
  static void wait_for_waiters(Pool& pool, size_t n) {
    while (pool.waiting() < n) std::this_thread::yield();
  }
};

TEST_F(PoolFixture, ThreeConnectionsAtMostAndWaitersServedInArrivalOrder) {
  auto pool = make();
  pool->open_first();
  Lease a = pool->acquire(), b = pool->acquire(), c = pool->acquire();
  EXPECT_EQ(counters.opened, 3);
  EXPECT_EQ(a->server_id(), 1);  // the first connection is reused

  auto first = std::async(std::launch::async, [&] { return pool->acquire()->server_id(); });
  wait_for_waiters(*pool, 1);
  auto second = std::async(std::launch::async, [&] { return pool->acquire()->server_id(); });
  wait_for_waiters(*pool, 2);
  const int64_t b_id = b->server_id();
  b.reset();
  EXPECT_EQ(first.get(), b_id);  // the earlier waiter got the freed connection
  EXPECT_EQ(second.get(), b_id);
  EXPECT_EQ(counters.opened, 3);
}

TEST_F(PoolFixture, WaitingEndsAtTheDeadlineWithTheDriversText) {
  auto pool = make(std::chrono::milliseconds(50));
  Lease a = pool->acquire(), b = pool->acquire(), c = pool->acquire();
  try {
    pool->acquire();
    FAIL() << "a fourth connection was handed out";
  } catch (const CommandError& e) {
    EXPECT_STREQ(e.what(), kPoolTimedOut);
  }
  EXPECT_EQ(pool->waiting(), 0u);
}

TEST_F(PoolFixture, IdleAgeAndPingDecideWhetherAConnectionIsReused) {
  auto pool = make();
  pool->acquire().reset();
  now += std::chrono::seconds(599);
  EXPECT_EQ(pool->acquire()->server_id(), 1);  // idle for less than 10 minutes
  now += std::chrono::seconds(600);
  EXPECT_EQ(pool->acquire()->server_id(), 2);  // idle too long: closed, a new one opened
  EXPECT_EQ(counters.closed, 1);

  {
    Lease held = pool->acquire();
    now += std::chrono::seconds(1800);  // retired at 30 minutes of age, even while in use
  }
  EXPECT_EQ(counters.closed, 2);
  EXPECT_EQ(pool->acquire()->server_id(), 3);

  counters.ping_ok = false;  // the server dropped the idle connection
  EXPECT_EQ(pool->acquire()->server_id(), 4);
  EXPECT_EQ(pool->size(), 1u);
}

TEST_F(PoolFixture, PingsOnSilentPathsAreCutAtTheirOwnBoundsWhileOthersAnswer) {
  using std::chrono::milliseconds;
  // Pools with bounds far apart, pinging at once: each hanging ping is cut at its own bound, and a
  // ping that answers is never cut.
  const std::vector<milliseconds> bounds{milliseconds(100), milliseconds(1500), milliseconds(400)};
  std::vector<std::shared_ptr<Pool>> pools;
  for (const auto bound : bounds) {
    pools.push_back(make(std::chrono::seconds(30), bound));
    pools.back()->acquire().reset();
  }
  counters.ping_hangs = true;
  std::vector<std::future<milliseconds>> acquired;
  for (size_t i = 0; i < pools.size(); ++i) {
    acquired.push_back(std::async(std::launch::async, [&pool = *pools[i]] {
      const auto asked = Clock::now();
      pool.acquire().reset();
      return std::chrono::duration_cast<milliseconds>(Clock::now() - asked);
    }));
  }
  std::vector<milliseconds> took;
  for (auto& f : acquired) took.push_back(f.get());
  EXPECT_EQ(counters.severs, 3);
  EXPECT_EQ(counters.opened, 6);  // each cut connection replaced by a new one
  EXPECT_GE(took[0], bounds[0]);
  EXPECT_GE(took[2], bounds[2]);
  EXPECT_GE(took[1], bounds[1]);
  EXPECT_LT(took[0], took[1]);  // the short bound did not wait on the long one

  counters.ping_hangs = false;
  pools[0]->acquire().reset();  // its new connection answers and is kept
  EXPECT_EQ(counters.opened, 6);
  EXPECT_EQ(counters.severs, 3);
}

TEST_F(PoolFixture, BrokenConnectionsAreNotReturned) {
  auto pool = make();
  {
    Lease lease = pool->acquire();
    static_cast<FakeConnection&>(*lease).broken_ = true;
  }
  EXPECT_EQ(counters.closed, 1);
  EXPECT_EQ(pool->size(), 0u);
}

TEST_F(PoolFixture, ClosingWaitsForConnectionsInUseAndRefusesNewOnes) {
  auto pool = make();
  Lease busy = pool->acquire();
  pool->acquire().reset();  // one idle too
  ASSERT_EQ(pool->size(), 2u);
  auto closing = std::async(std::launch::async, [&] { pool->close([] { return false; }); });
  while (counters.closed < 1) std::this_thread::yield();  // the idle one goes first
  EXPECT_EQ(closing.wait_for(std::chrono::milliseconds(20)), std::future_status::timeout);
  try {
    pool->acquire();
    FAIL() << "a closed pool handed out a connection";
  } catch (const CommandError& e) {
    EXPECT_STREQ(e.what(), kPoolClosed);
  }
  busy.reset();
  closing.get();
  EXPECT_EQ(counters.closed, 2);
  EXPECT_EQ(pool->size(), 0u);
}

TEST_F(PoolFixture, EndingStopsTheStatementsInUseAndCancelsAgainUntilTheyEnd) {
  auto pool = make();
  pool->open_first();
  // A statement that the first cancel misses, as one that began just after it.
  auto statement = std::async(std::launch::async, [&, lease = pool->acquire()]() mutable {
    while (counters.cancels < 2) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    lease.reset();
  });
  pool->close_stopping_statements([] { return false; });
  statement.get();
  EXPECT_EQ(counters.closed, counters.opened.load());
  EXPECT_THROW(pool->acquire(), CommandError);

  // Quitting gives up waiting for a statement that does not stop.
  auto stuck = make();
  stuck->open_first();
  Lease held = stuck->acquire();
  stuck->close_stopping_statements([] { return true; });
  EXPECT_THROW(stuck->acquire(), CommandError);
}

TEST_F(PoolFixture, EndingClosesTheSocketOfAStatementTheServerDoesNotStopAndThenLetsGo) {
  using std::chrono::milliseconds;
  // The server ignores every request: the statement ends only when its socket is closed.
  auto pool = make();
  pool->open_first();
  auto statement = std::async(std::launch::async, [&, lease = pool->acquire()]() mutable {
    while (counters.severs < 1) std::this_thread::sleep_for(milliseconds(1));
    lease.reset();
  });
  auto started = Clock::now();
  pool->close_stopping_statements([] { return false; });
  statement.get();
  EXPECT_GE(Clock::now() - started, milliseconds(1000));  // the server had its chance first
  EXPECT_LT(Clock::now() - started, milliseconds(2000));
  EXPECT_GE(counters.cancels, 2);  // asked again,
  EXPECT_LE(counters.cancels, 4);  // but not without end
  EXPECT_EQ(counters.closed, counters.opened.load());

  // Nothing stops it, not even that: the ending answers anyway, and the connection closes
  // whenever it comes back.
  auto stuck = make();
  stuck->open_first();
  Lease held = stuck->acquire();
  started = Clock::now();
  stuck->close_stopping_statements([] { return false; });
  EXPECT_LT(Clock::now() - started, milliseconds(3000));
  const int closed = counters.closed;
  held.reset();
  EXPECT_EQ(counters.closed, closed + 1);
}

}  // namespace
}  // namespace orvane::db
