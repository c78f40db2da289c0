/*
 * Runs one work on its own thread, which sets ended_ under lock_ and wakes WaitFor when done; the
 * destructor sets stop_ and joins.
 */
#include "installer/background_work.h"

#include <system_error>

BackgroundWork::BackgroundWork(Work work) {
  try {
    thread_ = std::thread([this, work = std::move(work)] {
      work(stop_);
      std::lock_guard<std::mutex> guard(lock_);
      ended_ = true;
      changed_.notify_all();
    });
  } catch (const std::system_error&) {
    // With no thread the work counts as ended, so WaitFor returns true at once.
    ended_ = true;
  }
}

BackgroundWork::~BackgroundWork() {
  Stop();
  if (thread_.joinable()) thread_.join();
}

bool BackgroundWork::WaitFor(std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> guard(lock_);
  return changed_.wait_for(guard, timeout, [this] { return ended_; });
}

bool BackgroundWork::ended() {
  std::lock_guard<std::mutex> guard(lock_);
  return ended_;
}
