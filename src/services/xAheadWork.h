#pragma once
// Compute ahead, consume in order: items 0 .. count-1 are computed on worker threads, each with
// a state of its own, while one consumer takes the results in index order. Workers run at most
// a window of items past the one taken last. What an item's computation throws is raised by
// Take when that item's turn comes, so an error reaches the consumer in the order a serial run
// would have met it, and never ends the program from a worker.
//
// With no worker threads (none asked for, or none could be started) the consumer computes every
// item itself in Take. With ConsumerComputes, it also computes an item no worker has begun rather
// than wait for one. While it waits, Take runs the consumer's idle hook at an interval, so that
// a front end's events keep coming; the hook answering false gives the wait up.

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <system_error>
#include <thread>
#include <vector>

template <typename TResult>
class TAheadWork {
public:
  // Computes one item; the token is set when the work is being ended.
  using TCompute = std::function<TResult(std::size_t index, std::stop_token stop)>;
  // Makes the computation of one worker, with its state; worker `Threads` is the consumer's own.
  using TMakeWorker = std::function<TCompute(unsigned worker)>;

  struct TSettings {
    unsigned Threads = 0;
    std::size_t Window = 64;  // items a worker may run ahead of the one taken last
    bool ConsumerComputes = false;
  };

  TAheadWork(std::size_t count, TSettings settings, TMakeWorker makeWorker)
      : Count_(count), Window_(std::max<std::size_t>(settings.Window, 1)), MakeWorker_(std::move(makeWorker)),
        Items_(count) {
    const unsigned threads = static_cast<unsigned>(std::min<std::size_t>(settings.Threads, count));
    try {
      for (unsigned w = 0; w < threads; ++w)
        Workers_.emplace_back([this, w](std::stop_token stop) { Work(w, stop); });
    } catch (const std::system_error&) {
      // Fewer threads than asked for, or none: the consumer does the rest.
    }
    ConsumerComputes_ = settings.ConsumerComputes || Workers_.empty();
    ConsumerWorker_ = threads;
  }

  ~TAheadWork() { Stop(); }
  TAheadWork(const TAheadWork&) = delete;
  TAheadWork& operator=(const TAheadWork&) = delete;

  // The result of item `index`, which lies past every item taken before (items passed over are
  // dropped). Empty when the work was stopped, or when `idle` (run every `interval` while
  // waiting) answered false. Raises what the item's computation threw.
  std::optional<TResult> Take(std::size_t index, const std::function<bool()>& idle = {},
                              std::chrono::milliseconds interval = std::chrono::milliseconds(50)) {
    std::unique_lock lock(Mutex_);
    if (index >= Count_ || (Taken_ > 0 && index < Taken_) || Stopping_) return std::nullopt;
    Taken_ = index + 1;
    if (Next_ <= index && ConsumerComputes_) {
      // Nobody has begun it: compute it here, after whatever workers began before.
      Next_ = std::max(Next_, index + 1);
      WakeWorkers();
      lock.unlock();
      if (!Own_) Own_ = MakeWorker_(ConsumerWorker_);
      return Own_(index, OwnStop_.get_token());
    }
    WakeWorkers();
    TItem& item = Items_[index];
    while (!item.Ready) {
      if (Stopping_) return std::nullopt;
      ConsumerWaiting_ = true;
      const bool ready = idle ? Done_.wait_for(lock, interval, [&] { return item.Ready || Stopping_; })
                              : (Done_.wait(lock, [&] { return item.Ready || Stopping_; }), true);
      ConsumerWaiting_ = false;
      if (ready) continue;
      lock.unlock();
      const bool wait = idle();
      lock.lock();
      if (!wait) return std::nullopt;
    }
    std::optional<TResult> result = std::move(item.Result);
    std::exception_ptr thrown = item.Thrown;
    item = {};
    lock.unlock();
    if (thrown) std::rethrow_exception(thrown);
    return result;
  }

  // Ends the work: workers finish the item they are on (their token asks them to hurry) and
  // are joined. Take answers nothing from then on.
  void Stop() {
    {
      std::lock_guard lock(Mutex_);
      Stopping_ = true;
    }
    OwnStop_.request_stop();
    for (std::jthread& worker : Workers_) worker.request_stop();
    Moved_.notify_all();
    Done_.notify_all();
    Workers_.clear();  // joins
  }

  unsigned WorkerCount() const { return static_cast<unsigned>(Workers_.size()); }

private:
  struct TItem {
    bool Ready = false;
    std::optional<TResult> Result;
    std::exception_ptr Thrown;
  };

  // Under the lock: a worker held back by the window may go on.
  void WakeWorkers() {
    if (WorkersWaiting_ > 0) Moved_.notify_all();
  }

  void Work(unsigned worker, std::stop_token stop) {
    TCompute compute;
    try {
      compute = MakeWorker_(worker);
    } catch (...) {
      return;  // this worker's state could not be made: the others, or the consumer, do its items
    }
    std::unique_lock lock(Mutex_);
    for (;;) {
      ++WorkersWaiting_;
      Moved_.wait(lock, stop, [&] { return Stopping_ || Next_ >= Count_ || Next_ < Taken_ + Window_; });
      --WorkersWaiting_;
      if (stop.stop_requested() || Stopping_ || Next_ >= Count_) return;
      const std::size_t index = Next_++;
      lock.unlock();
      TItem done;
      try {
        done.Result.emplace(compute(index, stop));
      } catch (...) {
        done.Thrown = std::current_exception();
      }
      done.Ready = true;
      lock.lock();
      if (index + 1 >= Taken_) Items_[index] = std::move(done);  // else passed over
      if (ConsumerWaiting_) Done_.notify_all();
    }
  }

  const std::size_t Count_;
  const std::size_t Window_;
  TMakeWorker MakeWorker_;
  std::mutex Mutex_;
  std::condition_variable_any Moved_;  // the consumer took an item, or the work is ending
  std::condition_variable Done_;       // an item is ready, or the work is ending
  std::vector<TItem> Items_;
  std::size_t Next_ = 0;   // the next item nobody has begun
  std::size_t Taken_ = 0;  // one past the item taken last
  bool Stopping_ = false;
  bool ConsumerWaiting_ = false;
  unsigned WorkersWaiting_ = 0;
  bool ConsumerComputes_ = false;
  unsigned ConsumerWorker_ = 0;
  TCompute Own_;
  std::stop_source OwnStop_;
  std::vector<std::jthread> Workers_;
};
