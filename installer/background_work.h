// One piece of work on a thread of its own, which the owner can ask to stop and wait for within
// a bound (an install, an uninstall): the window's thread never runs it and never waits long.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

class BackgroundWork {
 public:
  // The work receives the stop request to look at; whatever it reports it reports itself (a
  // window posts itself an event).
  using Work = std::function<void(const std::atomic<bool>& stop)>;

  // Starts work at once. When no thread can be made, nothing runs and started() is false.
  explicit BackgroundWork(Work work);
  // Asks the work to stop and waits for it.
  ~BackgroundWork();
  BackgroundWork(const BackgroundWork&) = delete;
  BackgroundWork& operator=(const BackgroundWork&) = delete;

  bool started() const { return thread_.joinable(); }
  // Asks the work to stop; it ends at its next look.
  void Stop() { stop_ = true; }
  // Waits at most timeout for the work to end; true once it has (or never started).
  bool WaitFor(std::chrono::milliseconds timeout);
  bool ended();

 private:
  std::atomic<bool> stop_{false};
  std::mutex lock_;
  std::condition_variable changed_;
  bool ended_ = false;
  std::thread thread_;
};
