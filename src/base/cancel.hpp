// Early stop of a long write. The caller gives a poll function that says whether to stop (the
// module's binding checks for pending signals there); the pipeline asks at its checkpoints:
// between row blocks, sheets and archive members.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

namespace vemra {

class Cancellation {
 public:
  // True when the write should stop. Called only on the thread that made the Cancellation.
  using Poll = bool (*)(void* context);

  Cancellation() = default;  // never stops
  Cancellation(Poll poll, void* context) : poll_(poll), context_(context), owner_(std::this_thread::get_id()) {}
  Cancellation(const Cancellation&) = delete;
  Cancellation& operator=(const Cancellation&) = delete;

  // True once the write should stop. Any thread may ask; the poll function runs on the owning
  // thread only, at most once per POLL_INTERVAL, so a checkpoint costs a clock read at most.
  bool stop_requested() const {
    if (stopped_.load(std::memory_order_relaxed)) return true;
    if (poll_ == nullptr || std::this_thread::get_id() != owner_) return false;
    const int64_t now = std::chrono::steady_clock::now().time_since_epoch().count();
    if (now < next_poll_) return false;
    next_poll_ = now + std::chrono::duration_cast<std::chrono::steady_clock::duration>(POLL_INTERVAL).count();
    if (!poll_(context_)) return false;
    stopped_.store(true, std::memory_order_relaxed);
    return true;
  }

  // Whether some checkpoint was told to stop.
  bool stopped() const { return stopped_.load(std::memory_order_relaxed); }

  static constexpr std::chrono::milliseconds POLL_INTERVAL{20};

 private:
  Poll poll_ = nullptr;
  void* context_ = nullptr;
  std::thread::id owner_;
  mutable int64_t next_poll_ = 0;  // touched by the owning thread only
  mutable std::atomic<bool> stopped_{false};
};

// The checkpoint of code that may run without a Cancellation.
inline bool stop_requested(const Cancellation* cancel) { return cancel != nullptr && cancel->stop_requested(); }

}  // namespace vemra
