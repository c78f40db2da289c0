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
  DownloadRequest request;  // the task's own copy
  TaskEvents events;
};

// Keeps what a task says for its next query and passes it on to its starter.
class TaskObserver : public DownloadObserver {
 public:
  TaskObserver(st_MyDownloadTask* task, const TaskEvents& events) : task_(task), events_(events) {}

  void Message(const char* text) override {
    Keep(text);
    if (events_.message) events_.message(task_->name.c_str(), text);
  }
  // A remark from a connection's thread: kept with the messages.
  void Note(const char* text) override { Keep(text); }
  void UrlDropped(const DroppedUrl& dropped) override {
    std::lock_guard<std::mutex> hold(g_task_lock);
    task_->dropped.push_back(dropped);
  }

 private:
  void Keep(const char* text);

  st_MyDownloadTask* task_;
  const TaskEvents& events_;
};

void JoinTask(const TaskPointer& task) {
  if (!task->thread_started) return;
  std::lock_guard<std::mutex> hold(task->join_lock);
  if (task->joined) return;
  pthread_join(task->thread, nullptr);
  task->joined = true;
}

void TaskObserver::Keep(const char* text) {
  std::lock_guard<std::mutex> hold(g_task_lock);
  std::vector<std::string>& kept = task_->messages;
  if (kept.size() >= MaxKeptMessages) kept.erase(kept.begin());
  kept.emplace_back(text);
}

// Under the task lock: a stop as the window asks it.
void RequestStop(st_MyDownloadTask* task) {
  // A task that already ended keeps its own end: a late stop must not turn a failure (and its
  // message) or a finished file into a stop by the user.
  TaskStatus status = task->status.load();
  while (IsRunning(status) &&
         !task->status.compare_exchange_weak(status, TaskStatus::Stopped)) {
  }
  if (IsRunning(status)) task->failure = DownloadFailure{FailureKind::Cancelled, "Stopped.", 0};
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
  for (size_t i = 0; i < g_tasks.size(); ++i) {
    if (g_tasks[i]->name == name) return static_cast<int>(i);
  }
  return -1;
}

int StartDownloadTask(const char* name, const DownloadRequest& request, TaskEvents events) {
  // A task of the same name that a query removed may still be closing its job (writing or
  // deleting the state file): let it finish before a new run opens the same files.
  std::vector<TaskPointer> finishing;
  {
    std::lock_guard<std::mutex> hold(g_task_lock);
    if (FindTaskIndex(name) >= 0) return 0;
    for (auto it = g_retired.begin(); it != g_retired.end();) {
      if ((*it)->name == name || (*it)->exited.load()) {
        finishing.push_back(*it);
        it = g_retired.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (const TaskPointer& task : finishing) JoinTask(task);

  std::unique_lock<std::mutex> hold(g_task_lock);
  if (FindTaskIndex(name) >= 0) return 0;
  auto task = std::make_shared<st_MyDownloadTask>();
  task->name = name;
  task->status.store(TaskStatus::Starting);
  task->running.store(1);
  task->job.store(nullptr);
  task->stop_fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  g_tasks.push_back(task);

  auto* parameter = new ThreadParameter{task, request, std::move(events)};
  if (pthread_create(&task->thread, nullptr, DownloadThreadMain, parameter) != 0) {
    // Without a thread the task can never leave Starting; report it as failed instead.
    task->failure = DownloadFailure{FailureKind::System, "The task's thread could not be started.", 0};
    task->status.store(TaskStatus::Failed);
    std::unique_ptr<ThreadParameter> lost(parameter);
    hold.unlock();
    if (lost->events.ended) lost->events.ended(task->name.c_str());
    return 1;
  }
  task->thread_started = true;
  return 1;
}

void* DownloadThreadMain(void* raw) {
  std::unique_ptr<ThreadParameter> parameter(static_cast<ThreadParameter*>(raw));
  st_MyDownloadTask* task = parameter->task.get();
  TaskObserver observer(task, parameter->events);
  TaskLink link;
  link.status = &task->status;
  link.job = &task->job;
  link.failure = &task->failure;
  link.running = &task->running;
  link.lock = &g_task_lock;
  link.stop_fd = task->stop_fd;
  link.verified_blocks = &task->verified_blocks;
  RunDownload(parameter->request, observer, link);
  if (parameter->events.ended) parameter->events.ended(task->name.c_str());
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

int QueryDownloadTask(const char* name, DownloadSnapshot* snapshot) {
  std::lock_guard<std::mutex> hold(g_task_lock);
  int index = FindTaskIndex(name);
  if (index < 0) return 0;
  TaskPointer task = g_tasks[static_cast<size_t>(index)];
  DownloadSnapshot s;
  s.status = task->status.load();
  DownloadJob* job = task->job.load();
  if (job != nullptr && s.status == TaskStatus::Downloading) {
    const int64_t total = JobGoal(job);
    s.total_size = total == UnknownSize ? 0 : total;
    s.downloaded = job->downloaded.load();
    s.resumed_from = job->resumed_from.load();
    s.rate = job->rate.load();
    const int32_t finish = job->expected_finish.load();
    if (finish > 0) {
      const double left = finish - NowSeconds();
      s.seconds_left = left > 0 ? static_cast<int32_t>(left) : 0;
    }
  }
  s.messages.swap(task->messages);
  s.dropped = task->dropped;
  if (!IsRunning(s.status)) {
    s.failure = task->failure;
    s.verified_blocks = task->verified_blocks;
    g_tasks.erase(g_tasks.begin() + index);
    g_retired.push_back(task);
  }
  *snapshot = std::move(s);
  return 1;
}

void ShutdownDownloadEngine() {
  std::vector<TaskPointer> all;
  {
    std::lock_guard<std::mutex> hold(g_task_lock);
    for (const TaskPointer& task : g_tasks) {
      if (IsRunning(task->status.load())) {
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
