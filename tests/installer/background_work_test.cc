/*
 * Checks that BackgroundWork runs its task on another thread, hands it a stop flag that Stop sets,
 * reports through WaitFor whether the task ended in time, and stops and waits for the task when
 * destroyed.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "installer/background_work.h"

namespace {

using namespace std::chrono_literals;

TEST(BackgroundWork, RunsOnItsOwnThreadStopsOnRequestAndIsWaitedFor) {
  std::atomic<bool> began{false};
  std::thread::id ran_on;
  BackgroundWork work([&](const std::atomic<bool>& stop) {
    ran_on = std::this_thread::get_id();
    began = true;
    while (!stop) std::this_thread::sleep_for(1ms);
  });
  ASSERT_TRUE(work.started());
  while (!began) std::this_thread::sleep_for(1ms);
  EXPECT_FALSE(work.ended());
  // The loop still runs because nothing has set the stop flag, so a zero wait must report that it
  // has not ended.
  EXPECT_FALSE(work.WaitFor(0ms));
  work.Stop();
  EXPECT_TRUE(work.WaitFor(60s));
  EXPECT_TRUE(work.ended());
  EXPECT_NE(ran_on, std::this_thread::get_id());

  // Going out of scope stops and waits for work that would otherwise run on.
  std::atomic<int> finished{0};
  {
    BackgroundWork endless([&](const std::atomic<bool>& stop) {
      while (!stop) std::this_thread::sleep_for(1ms);
      finished = 1;
    });
  }
  // Reads 1 only if leaving scope stopped the task and waited for its end.
  EXPECT_EQ(finished, 1);
}

}  // namespace
