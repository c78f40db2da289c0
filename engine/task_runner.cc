#include "engine/task_runner.h"

#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/front_end.h"

namespace {

using TaskPointer = std::shared_ptr<st_MyDownloadTask>;

// The task lock, over the list and the fields of its records.
std::mutex g_task_lock;
std::vector<TaskPointer> g_tasks;
// Tasks a query has removed whose threads may still be finishing (closing the job).
std::vector<TaskPointer> g_retired;

struct ThreadParameter {
  TaskPointer task;
  MessageCallback callback;
  std::string arguments;  // the task's own copy; the front end cuts it up
};

void JoinTask(const TaskPointer& task) {
  if (!task->thread_started) return;
  std::lock_guard<std::mutex> hold(task->join_lock);
  if (task->joined) return;
  pthread_join(task->thread, nullptr);
  task->joined = true;
}

// Under the task lock: a stop as the window asks it.
void RequestStop(st_MyDownloadTask* task) {
  task->status.store(Stopped);
  task->running.store(0);
  if (task->stop_fd >= 0) {
    uint64_t one = 1;
    ssize_t ignored = write(task->stop_fd, &one, sizeof one);
    (void)ignored;
  }
}

}  // namespace

st_MyDownloadTask::~st_MyDownloadTask() {
  if (stop_fd >= 0) close(stop_fd);
}

int InitDownloadEngine() {
  // Sockets are written with MSG_NOSIGNAL; this also covers any other write to a closed peer.
  signal(SIGPIPE, SIG_IGN);
  return 1;
}

int FindTaskIndex(const char* name) {
  // A record keeps at most 99 characters of a name; a longer name is looked up by the same
  // cut, so that its task can still be queried and stopped.
  size_t length = strnlen(name, MaxTaskName - 1);
  for (size_t i = 0; i < g_tasks.size(); ++i) {
    const char* listed = g_tasks[i]->name;
    if (strlen(listed) == length && memcmp(listed, name, length) == 0) return static_cast<int>(i);
  }
  return -1;
}

int StartDownloadTask(const char* name, const char* arguments, MessageCallback callback) {
  // A task of the same name that a query removed may still be closing its job (writing or
  // deleting the state file): let it finish before a new run opens the same files.
  std::vector<TaskPointer> finishing;
  {
    std::lock_guard<std::mutex> hold(g_task_lock);
    if (FindTaskIndex(name) >= 0) return 0;
    for (auto it = g_retired.begin(); it != g_retired.end();) {
      if (strcmp((*it)->name, name) == 0 || (*it)->exited.load()) {
        finishing.push_back(*it);
        it = g_retired.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (const TaskPointer& task : finishing) JoinTask(task);

  std::lock_guard<std::mutex> hold(g_task_lock);
  if (FindTaskIndex(name) >= 0) return 0;
  auto task = std::make_shared<st_MyDownloadTask>();
  snprintf(task->name, sizeof task->name, "%s", name);
  task->status.store(Starting);
  task->running.store(1);
  task->job.store(nullptr);
  task->stop_fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  g_tasks.push_back(task);

  auto* parameter = new ThreadParameter{task, callback, arguments != nullptr ? arguments : ""};
  if (pthread_create(&task->thread, nullptr, DownloadThreadMain, parameter) != 0) {
    // Without a thread the task can never leave Starting; report it as failed instead.
    delete parameter;
    task->status.store(SetupFailed);
    return 1;
  }
  task->thread_started = true;
  return 1;
}

void* DownloadThreadMain(void* raw) {
  std::unique_ptr<ThreadParameter> parameter(static_cast<ThreadParameter*>(raw));
  st_MyDownloadTask* task = parameter->task.get();
  std::vector<char> arguments(parameter->arguments.begin(), parameter->arguments.end());
  arguments.push_back('\0');
  RunDownloadCommand(&task->status, &task->job, task->name, &task->running, arguments.data(),
                     parameter->callback, &g_task_lock, task->stop_fd);
  task->exited.store(true);
  return reinterpret_cast<void*>(1);
}

int StopDownloadTask(const char* name) {
  TaskPointer task;
  {
    std::lock_guard<std::mutex> hold(g_task_lock);
    int index = FindTaskIndex(name);
    if (index < 0) return 0;
    task = g_tasks[static_cast<size_t>(index)];
    RequestStop(task.get());
  }
  // The thread sees the stop within one step of its loop (its waits are cut short), saves the
  // state and lets go of the job; only then is the stop complete.
  JoinTask(task);
  return 1;
}

int QueryDownloadTask(const char* name, int64_t* total_size, int64_t* downloaded,
                      int64_t* resumed_from, int32_t* rate, int32_t* expected_finish,
                      int32_t* status, double* now) {
  std::lock_guard<std::mutex> hold(g_task_lock);
  int index = FindTaskIndex(name);
  if (index < 0) return 0;
  TaskPointer task = g_tasks[static_cast<size_t>(index)];
  int32_t current = task->status.load();
  DownloadJob* job = task->job.load();
  if (job != nullptr && current == Downloading) {
    *total_size = job->total_size.load();
    *downloaded = job->downloaded.load();
    *resumed_from = job->resumed_from.load();
    *rate = job->rate.load();
    *expected_finish = job->expected_finish.load();
  } else {
    *total_size = *downloaded = *resumed_from = 0;
    *rate = *expected_finish = 0;
  }
  *now = NowSeconds();
  *status = current;
  if (current != Downloading && current != Starting) {
    g_tasks.erase(g_tasks.begin() + index);
    g_retired.push_back(task);
  }
  return 1;
}

void ShutdownDownloadEngine() {
  std::vector<TaskPointer> all;
  {
    std::lock_guard<std::mutex> hold(g_task_lock);
    for (const TaskPointer& task : g_tasks) {
      if (task->status.load() == Starting || task->status.load() == Downloading) {
        RequestStop(task.get());
      }
    }
    all = g_tasks;
    all.insert(all.end(), g_retired.begin(), g_retired.end());
    g_tasks.clear();
    g_retired.clear();
  }
  for (const TaskPointer& task : all) JoinTask(task);
}
