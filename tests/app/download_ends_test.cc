// How the window ends a download: the archive's and the signature's tasks end in either order,
// and a poll may see a final status before its task has let go of its files. Whatever the order
// and whatever failed, the user is told exactly once, and a stop the user made says nothing.
// The engine is replaced by a scripted one, so that the order of the ends is the test's choice;
// the install runs for real on its worker.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QTest>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/catalogue.h"
#include "app/install_messages.h"
#include "app/tolvane_dlg.h"
#include "controls/message_box.h"
#include "controls/t_button.h"
#include "controls/text_button.h"
#include "platform/paths.h"
#include "tests/support/test_app.h"

namespace fs = std::filesystem;

namespace {

QApplication* TestApp() { return SharedTestApp("app_tests"); }

bool WaitFor(const std::function<bool()>& done, int ms = 10000) {
  QElapsedTimer clock;
  clock.start();
  while (!done()) {
    if (clock.elapsed() > ms) return false;
    QApplication::processEvents(QEventLoop::AllEvents, 20);
    usleep(5000);
  }
  return true;
}

// Runs what is already queued (posted calls, deferred deletions), without waiting for more.
void Settle() {
  for (int round = 0; round < 5; ++round) {
    QApplication::processEvents(QEventLoop::AllEvents);
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
}

std::vector<CMessageBox*> ShownBoxes() {
  std::vector<CMessageBox*> boxes;
  for (QWidget* widget : QApplication::topLevelWidgets())
    if (auto* box = qobject_cast<CMessageBox*>(widget); box != nullptr && box->isVisible()) boxes.push_back(box);
  return boxes;
}

DownloadSnapshot Ended(TaskStatus status, DownloadFailure failure = {}) {
  DownloadSnapshot s;
  s.status = status;
  s.failure = std::move(failure);
  return s;
}

DownloadSnapshot Finished() { return Ended(TaskStatus::Finished); }

DownloadSnapshot Failed(FailureKind kind, int32_t status = 0) {
  return Ended(TaskStatus::Failed, DownloadFailure{kind, "engine's reason", status});
}

// The engine as the window sees it: tasks that run until the test ends them, each final status
// reported once.
struct ScriptedTasks {
  std::vector<std::string> started;          // in the order the window started them
  std::map<std::string, DownloadSnapshot> states;

  int Start(const char* name, const DownloadRequest&, const TaskEvents&) {
    started.push_back(name);
    DownloadSnapshot running;
    running.status = TaskStatus::Downloading;
    running.total_size = 1000;
    running.downloaded = 250;
    states[name] = running;
    return 1;
  }
  int Query(const char* name, DownloadSnapshot* snapshot) {
    auto it = states.find(name);
    if (it == states.end()) return 0;
    *snapshot = it->second;
    if (!IsRunning(it->second.status)) states.erase(it);
    return 1;
  }
};

class DownloadEnds : public ::testing::Test {
 protected:
  static constexpr int kItem = 1;

  void SetUp() override {
    TestApp();
    scratch_ = fs::temp_directory_path() / ("download_ends_" + std::to_string(getpid()));
    fs::remove_all(scratch_);
    fs::create_directories(scratch_);
    setenv("TOLVANE_DATA_DIR", scratch_.c_str(), 1);
    setenv("XDG_DATA_HOME", (scratch_ / "share").c_str(), 1);
    dialog = std::make_unique<CTolvaneDlg>();
    dialog->startUpdateCheck = nullptr;
    dialog->endProcess = [] {};
    dialog->startTask = [this](const char* name, const DownloadRequest& request, TaskEvents events) {
      return tasks.Start(name, request, events);
    };
    dialog->queryTask = [this](const char* name, DownloadSnapshot* snapshot) { return tasks.Query(name, snapshot); };
    dialog->doubleClickMs = 0;  // clicks come as fast as the test makes them
    dialog->OnInitDialog();
    dialog->progressTimer.stop();  // polls come when the test says
  }

  void TearDown() override {
    for (CMessageBox* box : ShownBoxes()) box->OnCommand(CMessageBox::IDOK);
    dialog.reset();
    Settle();
    unsetenv("TOLVANE_DATA_DIR");
    unsetenv("XDG_DATA_HOME");
    fs::remove_all(scratch_);
  }

  const CatalogueEntry& Entry() const { return Catalogue()[kItem]; }
  LifeState State() const { return dialog->LifeOf(kItem)->state(); }
  QString Program() const { return QString::fromUtf8(Entry().displayName); }
  std::string ArchiveFile() const { return PathToNative(ArchivePath(Entry())); }
  std::string SignatureFile() const { return PathToNative(SignaturePath(Entry(), CatalogueDataFolder())); }

  // A click on the tile: the window starts the signature's task and the archive's.
  void Click() {
    tasks.started.clear();
    dialog->OnTileCommand(CTolvaneDlg::kTileFirstId + kItem);
    ASSERT_EQ(tasks.started.size(), 2u);
  }
  const std::string& SignatureTask() const { return tasks.started[0]; }
  const std::string& ArchiveTask() const { return tasks.started[1]; }

  // The one message shown once everything queued has run (and the install, if one started,
  // has ended): its text, closed with Return as a user would; "" when none came. A second box
  // at the same time fails the test, and so does one after it unless more are expected.
  QString TheMessage(bool more_expected = false) {
    WaitFor([&] { return !ShownBoxes().empty() || State() != LifeState::Installing; });
    Settle();
    std::vector<CMessageBox*> boxes = ShownBoxes();
    if (boxes.empty()) return QString();
    EXPECT_EQ(boxes.size(), 1u);
    const QString text = boxes[0]->message();
    QTest::keyClick(boxes[0], Qt::Key_Return);
    Settle();
    if (!more_expected && !ShownBoxes().empty())
      ADD_FAILURE() << "a second message: " << ShownBoxes()[0]->message().toStdString();
    return text;
  }

  fs::path scratch_;
  ScriptedTasks tasks;
  std::unique_ptr<CTolvaneDlg> dialog;
};

// Each way a download or its install can fail, with the ends of its two tasks delivered in both
// orders, and once more with a poll that sees both final statuses before either task has let go
// of its files (nothing may happen before the second end).
TEST_F(DownloadEnds, EveryFailureIsToldOnceWhateverOrderTheEndsComeIn) {
  InstallReport bad_signature;
  bad_signature.outcome = InstallOutcome::BadSignature;
  InstallReport cannot_open;
  cannot_open.outcome = InstallOutcome::LocalError;
  DownloadFailure full{FailureKind::DiskFull, "no room", 0, 5000000, 1000000};
  struct Case {
    const char* what;
    DownloadSnapshot archive, signature;
    // Files in the data folder when the downloads end (an install reads them).
    bool archive_file, signature_file;
    QString expected;
  };
  const QString name = QString::fromUtf8(Catalogue()[kItem].displayName);
  const std::vector<Case> cases = {
      {"archive 404", Failed(FailureKind::NotFound, 404), Failed(FailureKind::NotFound, 404), false, false,
       DownloadFailureMessage(name, DownloadFailure{FailureKind::NotFound, "", 404})},
      {"signature 404", Finished(), Failed(FailureKind::NotFound, 404), true, false,
       InstallFailureMessage(name, bad_signature)},
      {"signature invalid", Finished(), Finished(), true, true, InstallFailureMessage(name, bad_signature)},
      {"disk full", Ended(TaskStatus::Failed, full), Finished(), false, true,
       DownloadFailureMessage(name, full)},
      {"install fails", Finished(), Finished(), false, true, InstallFailureMessage(name, cannot_open)},
      // A stop the window never asked for is not the user's: it is told, with the reason.
      {"stopped unasked", Ended(TaskStatus::Stopped, DownloadFailure{FailureKind::Cancelled, "Stopped.", 0}),
       Finished(), false, true, QString()},
  };
  enum class Order { SignatureFirst, ArchiveFirst, PolledBeforeEitherEnd };
  for (const Case& c : cases) {
    for (Order order : {Order::SignatureFirst, Order::ArchiveFirst, Order::PolledBeforeEitherEnd}) {
      SCOPED_TRACE(std::string(c.what) + ", order " + std::to_string(static_cast<int>(order)));
      ASSERT_NO_FATAL_FAILURE(Click());
      ASSERT_EQ(State(), LifeState::Downloading);
      if (c.archive_file) std::ofstream(ArchiveFile()) << "PK not really an archive";
      if (c.signature_file) std::ofstream(SignatureFile()) << std::string(64, '\x5a');
      tasks.states[ArchiveTask()] = c.archive;
      tasks.states[SignatureTask()] = c.signature;

      std::vector<std::string> ends = {SignatureTask(), ArchiveTask()};
      if (order == Order::ArchiveFirst) std::swap(ends[0], ends[1]);
      if (order == Order::PolledBeforeEitherEnd) {
        dialog->OnProgressTimer();
        Settle();
        EXPECT_EQ(State(), LifeState::Downloading);
        EXPECT_TRUE(ShownBoxes().empty());
      }
      dialog->OnDownloadEnded(kItem, ends[0]);
      Settle();
      EXPECT_EQ(State(), LifeState::Downloading) << "acted on one end";
      EXPECT_TRUE(ShownBoxes().empty());
      dialog->OnDownloadEnded(kItem, ends[1]);
      // A repeated end changes nothing.
      dialog->OnDownloadEnded(kItem, ends[1]);

      const QString shown = TheMessage();
      if (c.expected.isEmpty()) {
        EXPECT_TRUE(shown.contains(QStringLiteral("Stopped."))) << shown.toStdString();
        EXPECT_TRUE(shown.contains(Program())) << shown.toStdString();
      } else {
        EXPECT_EQ(shown, c.expected);
      }
      EXPECT_TRUE(WaitFor([&] { return State() == LifeState::NotInstalled; }));
      EXPECT_EQ(dialog->tiles[kItem]->mode(), TButton::Mode::Idle);
      EXPECT_FALSE(fs::exists(ArchiveFile()));
      EXPECT_FALSE(fs::exists(SignatureFile()));
    }
  }
}

// A pause by a click says nothing, and the ends of the paused tasks, arriving afterwards, are
// not taken for those of the download the next click resumes.
TEST_F(DownloadEnds, APauseByTheUserSaysNothingAndItsLateEndsTouchNoLaterDownload) {
  for (bool ended_before_restart : {true, false}) {
    SCOPED_TRACE(ended_before_restart ? "ends before the next click" : "ends after the next click");
    ASSERT_NO_FATAL_FAILURE(Click());
    const std::string old_archive = ArchiveTask(), old_signature = SignatureTask();
    dialog->OnTileCommand(CTolvaneDlg::kTileFirstId + kItem);  // pause
    EXPECT_EQ(State(), LifeState::Paused);
    EXPECT_EQ(dialog->tiles[kItem]->mode(), TButton::Mode::Paused);
    if (ended_before_restart) {
      dialog->OnDownloadEnded(kItem, old_signature);
      dialog->OnDownloadEnded(kItem, old_archive);
      EXPECT_EQ(TheMessage(), QString());
    }
    ASSERT_NO_FATAL_FAILURE(Click());
    dialog->OnDownloadEnded(kItem, old_signature);
    dialog->OnDownloadEnded(kItem, old_archive);
    Settle();
    EXPECT_EQ(State(), LifeState::Downloading);
    EXPECT_TRUE(ShownBoxes().empty());
    // The new download's own failure is told, once.
    tasks.states[ArchiveTask()] = Failed(FailureKind::Network);
    tasks.states[SignatureTask()] = Finished();
    dialog->OnDownloadEnded(kItem, ArchiveTask());
    dialog->OnDownloadEnded(kItem, SignatureTask());
    EXPECT_EQ(TheMessage(), DownloadFailureMessage(Program(), DownloadFailure{FailureKind::Network, "", 0}));
  }
}

// Messages wait for the box before them; a box closed with Return hands over to the next one,
// and a late second `finished` of a closed box neither hides nor doubles the one shown.
TEST_F(DownloadEnds, QueuedMessagesFollowABoxClosedByReturnOneAtATime) {
  dialog->ShowNotice(QStringLiteral("first"));
  dialog->ShowNotice(QStringLiteral("second"));
  dialog->ShowNotice(QStringLiteral("third"));
  Settle();
  std::vector<CMessageBox*> boxes = ShownBoxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0]->message(), QStringLiteral("first"));
  CMessageBox* first = boxes[0];
  QTest::keyClick(first, Qt::Key_Return);
  first->done(CMessageBox::IDOK);  // said `finished` once more, before its deletion
  boxes = ShownBoxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0]->message(), QStringLiteral("second"));
  EXPECT_EQ(TheMessage(/*more_expected=*/true), QStringLiteral("second"));
  EXPECT_EQ(TheMessage(), QStringLiteral("third"));
  EXPECT_EQ(TheMessage(), QString());
}

// A failure a retry can mend offers "重试" beside "确定", which starts the download again; one it
// cannot mend has "确定" alone.
TEST_F(DownloadEnds, AFailureARetryCanMendOffersItAndTheRetryStartsTheDownloadAgain) {
  ASSERT_NO_FATAL_FAILURE(Click());
  tasks.states[ArchiveTask()] = Failed(FailureKind::Network);
  tasks.states[SignatureTask()] = Finished();
  dialog->OnDownloadEnded(kItem, SignatureTask());
  dialog->OnDownloadEnded(kItem, ArchiveTask());
  Settle();
  std::vector<CMessageBox*> boxes = ShownBoxes();
  ASSERT_EQ(boxes.size(), 1u);
  ASSERT_NE(boxes[0]->retryButton(), nullptr);
  EXPECT_EQ(boxes[0]->retryButton()->caption(), QStringLiteral("重试"));
  EXPECT_TRUE(boxes[0]->okButton()->isVisible());
  tasks.started.clear();
  QTest::keyClick(boxes[0]->retryButton(), Qt::Key_Space);
  Settle();
  EXPECT_TRUE(ShownBoxes().empty());
  ASSERT_EQ(tasks.started.size(), 2u) << "the retry started the archive and its signature";
  EXPECT_EQ(State(), LifeState::Downloading);

  tasks.states[ArchiveTask()] = Failed(FailureKind::NotFound, 404);
  tasks.states[SignatureTask()] = Finished();
  dialog->OnDownloadEnded(kItem, SignatureTask());
  dialog->OnDownloadEnded(kItem, ArchiveTask());
  Settle();
  boxes = ShownBoxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0]->retryButton(), nullptr);
  tasks.started.clear();
  boxes[0]->OnCommand(CMessageBox::kRetryId);  // no such button: nothing happens
  QTest::keyClick(boxes[0], Qt::Key_Return);
  Settle();
  EXPECT_TRUE(tasks.started.empty());
}

}  // namespace
