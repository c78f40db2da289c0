/*
 * Runs ExtractEntry over every member of an archive from a pool of threads that share one atomic
 * cursor into a largest-first order. The calling thread works alongside the helpers it starts, so
 * a request for N threads starts at most N-1 helpers. Each worker keeps its own ZipExtractor. The
 * first failure in time is kept under a mutex, and the stop and cancel flags are checked before
 * each member is taken.
 */
#include "zip/zip_members.h"

#include <sched.h>

#include <algorithm>
#include <mutex>
#include <system_error>
#include <thread>

std::vector<int> ZipWorkOrder(const ZipArchive* archive) {
  std::vector<int> order(archive->entry_count);
  for (uint32_t i = 0; i < archive->entry_count; ++i) order[i] = static_cast<int>(i);
  // stable_sort keeps directory order among equal sizes: sizes 5, 9, 5 give the order 1, 0, 2.
  std::stable_sort(order.begin(), order.end(), [archive](int a, int b) {
    return archive->entries[a].uncompressed_size > archive->entries[b].uncompressed_size;
  });
  return order;
}

int FirstRefusedEntry(const ZipArchive* archive) {
  for (uint32_t i = 0; i < archive->entry_count; ++i) {
    if (archive->entries[i].refusal != ZipOk) return static_cast<int>(i);
  }
  return -1;
}

int UsableProcessors() {
  cpu_set_t set;
  // The affinity mask may allow fewer processors than the machine has; hardware_concurrency, then
  // 1, stand in when it cannot be read.
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int count = CPU_COUNT(&set);
    if (count > 0) return count;
  }
  const unsigned hardware = std::thread::hardware_concurrency();
  return hardware > 0 ? static_cast<int>(hardware) : 1;
}

ZipMembersReport ExtractMembers(const ZipArchive* archive, int folder_fd,
                                const ZipMembersRequest& request) {
  ZipMembersReport report;
  if (archive == nullptr) return report;
  const std::vector<int> order = ZipWorkOrder(archive);
  std::atomic<size_t> next{0};
  std::atomic<bool> stop{false};
  std::atomic<int> extracted{0};
  std::atomic<int> failed{0};
  std::mutex lock;
  auto cancelled = [&] {
    return request.cancel != nullptr && request.cancel->load(std::memory_order_relaxed);
  };
  auto work = [&] {
    ZipExtractor extractor(folder_fd);
    extractor.observer = request.observer;
    StoredZipItem item;
    while (!stop.load(std::memory_order_relaxed) && !cancelled()) {
      // fetch_add gives each position of order to one worker only.
      const size_t k = next.fetch_add(1);
      if (k >= order.size()) break;
      const ZipStatus status = ExtractEntry(archive, order[k], &extractor, &item);
      if (status == ZipOk) {
        extracted.fetch_add(1, std::memory_order_relaxed);
      } else {
        failed.fetch_add(1, std::memory_order_relaxed);
        // This keeps further members from starting; members already under way on other threads
        // still finish and are counted.
        if (request.stop_at_first_failure) stop = true;
        std::lock_guard<std::mutex> guard(lock);
        if (!report.first_failure) {
          report.first_failure =
              ZipMemberOutcome{order[k], status, extractor.system_error, item.name};
        }
      }
      if (request.on_member) {
        request.on_member(ZipMemberOutcome{order[k], status, extractor.system_error, item.name});
      }
    }
  };
  std::vector<std::thread> helpers;
  // Never more threads than members: 3 members with threads 8 give 3, and threads 0 gives 1.
  const int wanted = std::min<int>(std::max(request.threads, 1), static_cast<int>(order.size()));
  for (int t = 1; t < wanted; ++t) {
    try {
      helpers.emplace_back(work);
    } catch (const std::system_error&) {
      break;  // fewer helpers; this thread still does the work
    }
  }
  work();
  for (std::thread& helper : helpers) helper.join();
  report.extracted = extracted.load();
  report.failed = failed.load();
  return report;
}
