#include "xAheadWork.h"

#include <gtest/gtest.h>

#include <atomic>
#include <new>
#include <set>
#include <stdexcept>
#include <string>

namespace {

using TWork = TAheadWork<std::string>;

TWork::TMakeWorker Naming(std::atomic<int>* made = nullptr) {
  return [made](unsigned worker) -> TWork::TCompute {
    if (made) ++*made;
    return [worker](std::size_t index, std::stop_token) { return std::to_string(index) + "@" + std::to_string(worker); };
  };
}

std::size_t IndexOf(const std::string& result) { return std::stoul(result.substr(0, result.find('@'))); }

}  // namespace

// Whoever computes them, the results come in order, each worker with a state of its own.
TEST(AheadWork, ResultsComeInOrderWhateverComputesThem) {
  struct TCase {
    const char* Name;
    TWork::TSettings Settings;
  };
  for (const TCase& c : {TCase{"no workers", {0, 4, false}}, TCase{"workers", {3, 4, false}},
                         TCase{"workers and consumer", {2, 1, true}}, TCase{"window of one", {2, 1, false}}}) {
    std::atomic<int> made{0};
    TWork work(100, c.Settings, Naming(&made));
    std::set<std::string> workers;
    for (std::size_t i = 0; i < 100; ++i) {
      const std::optional<std::string> result = work.Take(i);
      ASSERT_TRUE(result) << c.Name << " " << i;
      EXPECT_EQ(IndexOf(*result), i) << c.Name;
      workers.insert(result->substr(result->find('@')));
    }
    EXPECT_LE(made.load(), static_cast<int>(c.Settings.Threads) + 1) << c.Name;
    if (c.Settings.Threads == 0) EXPECT_EQ(workers, std::set<std::string>{"@0"}) << c.Name;
  }
}

// What an item's computation throws is raised when that item is taken, not before, and never
// from the worker; the items before it come out whole.
TEST(AheadWork, AnErrorArrivesAtItsItemsTurn) {
  for (const unsigned threads : {0U, 2U}) {
    TWork work(20, {threads, 8, false}, [](unsigned) -> TWork::TCompute {
      return [](std::size_t index, std::stop_token) -> std::string {
        if (index == 7) throw std::bad_alloc();
        if (index == 9) throw std::runtime_error("nine");
        return std::to_string(index);
      };
    });
    for (std::size_t i = 0; i < 7; ++i) EXPECT_EQ(work.Take(i), std::to_string(i));
    EXPECT_THROW(work.Take(7), std::bad_alloc) << threads;
    EXPECT_EQ(work.Take(8), "8");
    EXPECT_THROW(work.Take(9), std::runtime_error) << threads;
    EXPECT_EQ(work.Take(10), "10");
  }
}

// Workers stay within the window past the item taken last.
TEST(AheadWork, WorkersStayWithinTheWindow) {
  std::atomic<std::size_t> furthest{0};
  TWork work(1000, {2, 5, false}, [&](unsigned) -> TWork::TCompute {
    return [&](std::size_t index, std::stop_token) {
      std::size_t seen = furthest.load();
      while (index > seen && !furthest.compare_exchange_weak(seen, index)) {
      }
      return std::string();
    };
  });
  ASSERT_TRUE(work.Take(0));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_LE(furthest.load(), 5U);
  ASSERT_TRUE(work.Take(100));  // passing over items is allowed
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_LE(furthest.load(), 105U);
  EXPECT_FALSE(work.Take(50)) << "an item passed over is gone";
}

// While waiting, the idle hook runs; answering false gives the wait up. Stop wakes workers that
// wait on their token and ends the work without waiting for the rest.
TEST(AheadWork, IdleHookAndStop) {
  std::atomic<bool> release{false};
  TWork work(10, {1, 10, false}, [&](unsigned) -> TWork::TCompute {
    return [&](std::size_t index, std::stop_token stop) {
      while (!release && !stop.stop_requested()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      return std::to_string(index);
    };
  });
  int idles = 0;
  EXPECT_FALSE(work.Take(0, [&] { return ++idles < 3; }, std::chrono::milliseconds(5)));
  EXPECT_EQ(idles, 3);
  work.Stop();
  EXPECT_FALSE(work.Take(1));
}
