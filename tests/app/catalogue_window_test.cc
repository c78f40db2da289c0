// The window and the catalogue it follows: a taken catalogue changes the tiles without a
// restart, more programs than two rows scroll inside the second section, icons are checked and
// bounded, and an installed program with a newer version offered shows the update mark and is
// not updated while it runs. The fetches are replaced; what they hand over is the window's to
// decide on (the catalogue's own verification is tested in tests/programs).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QBuffer>
#include <QElapsedTimer>
#include <QWheelEvent>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>

#include "app/catalogue.h"
#include "app/tile_scroller.h"
#include "app/tolvane_dlg.h"
#include "app/window_texts.h"
#include "controls/link_button.h"
#include "controls/message_box.h"
#include "controls/t_button.h"
#include "platform/paths.h"
#include "programs/builtin_catalogue.h"
#include "programs/installed_record.h"
#include "resources/resource_ids.h"
#include "tests/support/env_guard.h"
#include "tests/support/test_app.h"

namespace fs = std::filesystem;

namespace {

QApplication* TestApp() { return SharedTestApp("app_tests"); }

bool WaitFor(const std::function<bool()>& done, int ms = 5000) {
  QElapsedTimer clock;
  clock.start();
  while (!done()) {
    if (clock.elapsed() > ms) return false;
    QApplication::processEvents(QEventLoop::AllEvents, 20);
    usleep(5000);
  }
  return true;
}

std::string Png(int width, int height, QColor colour) {
  QImage image(width, height, QImage::Format_ARGB32);
  image.fill(colour);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return bytes.toStdString();
}

CatalogueProgram Program(const std::string& key, const std::string& name_en, ProgramSection section) {
  CatalogueProgram program;
  program.key = key;
  program.names = {{"zh_CN", name_en + "（中）"}, {"en", name_en}};
  program.section = section;
  ParseVersion("1.0", &program.version);
  program.archive.url = "http://127.0.0.1:9/soft/" + key + "-1.0.zip";
  program.archive.size = 1000;
  program.archive.sha256 = std::string(64, 'a');
  program.exe = key;
  program.icon.url = "http://127.0.0.1:9/icons/" + key + ".png";
  program.icon.sha256 = std::string(64, 'b');
  program.page = "http://127.0.0.1:9/soft/" + key + ".html";
  return program;
}

std::vector<std::string> ShownKeys() {
  std::vector<std::string> keys;
  for (const CatalogueEntry& e : Catalogue()) keys.push_back(e.program.key);
  return keys;
}

class CatalogueWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    TestApp();
    fs::remove_all(data_);
    fs::create_directories(data_);
    builtin_ = BuiltInCatalogue("http://127.0.0.1:9");
  }
  void TearDown() override {
    dialog.reset();
    fs::remove_all(data_);
  }

  // The window showing starting, then handed offer by its catalogue fetch, with icons as icons
  // has them (a key missing there: its fetch fails).
  void Open(const ProgramCatalogue& starting, const CatalogueOffer& offer) {
    dialog = std::make_unique<CTolvaneDlg>();
    dialog->startUpdateCheck = nullptr;
    dialog->endProcess = [] {};
    dialog->startingCatalogue = [starting] { return starting; };
    dialog->fetchCatalogue = [offer](const CatalogueSource&) { return offer; };
    dialog->fetchIcon = [this](const CatalogueProgram& program, const std::string&, std::string* bytes,
                               std::string* why) {
      const auto found = icons.find(program.key);
      if (found == icons.end()) {
        *why = "not served";
        return false;
      }
      *bytes = found->second;
      return true;
    };
    dialog->OnInitDialog();
    dialog->show();
    ASSERT_TRUE(WaitFor([&] { return dialog->isVisible(); }));
  }

  int IndexOf(const std::string& key) const {
    const auto keys = ShownKeys();
    const auto at = std::find(keys.begin(), keys.end(), key);
    return at == keys.end() ? -1 : static_cast<int>(at - keys.begin());
  }

  void Install(const CatalogueProgram& program) {
    const fs::path exe = data_ / program.key / program.exe;
    fs::create_directories(exe.parent_path());
    std::ofstream(exe) << "#!/bin/sh\n";
    fs::permissions(exe, fs::perms::owner_all);
  }

  const fs::path data_ = fs::temp_directory_path() / ("catalogue_window_" + std::to_string(getpid()));
  EnvGuard dataDir_{"TOLVANE_DATA_DIR", data_.c_str()};
  EnvGuard locale_{"LC_ALL", "en_US.UTF-8"};
  ProgramCatalogue builtin_;
  std::map<std::string, std::string> icons;
  std::unique_ptr<CTolvaneDlg> dialog;
};

TEST_F(CatalogueWindow, ATakenCatalogueChangesTheTilesAtOnceAndIconsAreCheckedBeforeUse) {
  // Of the compiled-in eight, the seventh is installed; the new catalogue drops it and the
  // eighth, and brings three programs with icons of their own.
  Install(builtin_.programs[6]);
  CatalogueOffer offer;
  offer.verdict = CatalogueVerdict::Taken;
  offer.catalogue.serial = 7;
  offer.catalogue.programs.assign(builtin_.programs.begin(), builtin_.programs.begin() + 6);
  for (const char* key : {"painted", "garbled", "huge"})
    offer.catalogue.programs.push_back(Program(key, std::string("Tool ") + key, ProgramSection::Own));
  icons["painted"] = Png(64, 64, QColor(200, 0, 0));
  icons["garbled"] = "\x89PNG\r\n\x1a\n not a picture";
  icons["huge"] = Png(4000, 40, QColor(0, 200, 0));  // larger than any icon may be

  Open(builtin_, offer);
  ASSERT_TRUE(WaitFor([&] { return IndexOf("painted") >= 0; })) << "the taken catalogue was not shown";
  const std::vector<std::string> expected = {"lxnote", builtin_.programs[1].key, builtin_.programs[2].key,
                                             builtin_.programs[3].key, builtin_.programs[4].key,
                                             builtin_.programs[5].key, "painted", "garbled", "huge",
                                             builtin_.programs[6].key};
  EXPECT_EQ(ShownKeys().size(), expected.size());
  EXPECT_EQ(IndexOf(builtin_.programs[7].key), -1) << "a dropped program that is not installed stays";
  EXPECT_GE(IndexOf(builtin_.programs[6].key), 0) << "a dropped program that is installed goes";
  const int painted = IndexOf("painted");
  ASSERT_NE(dialog->tiles[painted], nullptr);
  EXPECT_EQ(dialog->labels[painted]->caption(), QStringLiteral("Tool painted"));  // the user's locale

  // The good icon replaces the default picture; the others keep it.
  QImage fallback;
  LoadImageResource(resource_ids::kIconDefault, QStringLiteral("PNG"), fallback);
  ASSERT_TRUE(WaitFor([&] { return dialog->tiles[painted]->iconImage() != fallback; }));
  const QImage shown = dialog->tiles[painted]->iconImage();
  EXPECT_EQ(shown.pixelColor(shown.width() / 2, shown.height() / 2), QColor(200, 0, 0));
  WaitFor([] { return false; }, 300);  // room for the other icons to arrive
  for (const char* key : {"garbled", "huge"}) EXPECT_EQ(dialog->tiles[IndexOf(key)]->iconImage(), fallback) << key;
  for (int i = 0; i < static_cast<int>(Catalogue().size()); ++i) EXPECT_TRUE(dialog->tiles[i]->isVisible()) << i;
}

// A start offline (or with a catalogue that no longer lists it) still shows an installed program
// of an earlier catalogue, from the entry its installed record keeps; one whose folder is gone
// is not shown.
TEST_F(CatalogueWindow, AnInstalledProgramNoCatalogueListsIsShownFromItsRecordAfterARestart) {
  for (const char* key : {"kept", "gone"}) {
    const CatalogueProgram program = Program(key, std::string("Tool ") + key, ProgramSection::Own);
    Install(program);
    InstalledRecord record;
    record.key = key;
    record.version = program.version;
    record.archive_sha256 = std::string(64, 'a');
    record.has_program = true;
    record.program = program;
    std::string why;
    ASSERT_TRUE(WriteInstalledRecord(data_.string(), record, &why)) << why;
  }
  fs::remove_all(data_ / "gone");
  CatalogueOffer none;
  none.verdict = CatalogueVerdict::NotFetched;
  Open(builtin_, none);
  const int kept = IndexOf("kept");
  ASSERT_GE(kept, 0);
  EXPECT_EQ(IndexOf("gone"), -1);
  EXPECT_EQ(Catalogue().size(), builtin_.programs.size() + 1);
  EXPECT_EQ(dialog->labels[kept]->caption(), QStringLiteral("Tool kept"));
  EXPECT_EQ(dialog->LifeOf(kept)->state(), LifeState::Installed);
  EXPECT_EQ(dialog->LifeOf(kept)->Menu(), (std::vector<LifeCommand>{LifeCommand::OpenFolder, LifeCommand::Uninstall}));
}

TEST_F(CatalogueWindow, TwelveProgramsScrollInTheSecondSectionAndTheLastTileIsReachable) {
  ProgramCatalogue twelve = builtin_;
  for (int k = 0; k < 4; ++k) twelve.programs.push_back(Program("more" + std::to_string(k), "More", ProgramSection::Own));
  CatalogueOffer none;
  none.verdict = CatalogueVerdict::NotFetched;
  Open(twelve, none);
  ASSERT_EQ(Catalogue().size(), 12u);
  EXPECT_EQ(dialog->size(), QSize(CTolvaneDlg::kWidth, CTolvaneDlg::kHeight));
  TileScroller* scroller = dialog->scroller();
  ASSERT_NE(scroller, nullptr);
  // The first section keeps its places; the area ends above the footer.
  EXPECT_EQ(dialog->tiles[0]->pos(), QPoint(115, 160));
  EXPECT_EQ(dialog->tiles[1]->pos(), QPoint(208, 160));
  EXPECT_LE(scroller->geometry().bottom(), CTolvaneDlg::kHeight - 31);

  auto visible = [&](QWidget* widget) {
    return scroller->rect().contains(QRect(widget->mapTo(scroller, QPoint(0, 0)), widget->size()));
  };
  const int last = 11;
  EXPECT_TRUE(visible(dialog->tiles[2]));
  EXPECT_FALSE(visible(dialog->tiles[last]));
  EXPECT_FALSE(visible(dialog->labels[last]));
  // Wheel turns over tiles and labels scroll the area, never past its end.
  for (int turn = 0; turn < 20; ++turn) {
    QWheelEvent wheel(QPointF(10, 10), QPointF(), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QWidget* under = turn % 2 == 0 ? static_cast<QWidget*>(dialog->tiles[2 + turn % 3]) : dialog->labels[2];
    QApplication::sendEvent(under, &wheel);
  }
  EXPECT_GT(scroller->maxOffset(), 0);
  EXPECT_EQ(scroller->offset(), scroller->maxOffset());
  EXPECT_TRUE(visible(dialog->tiles[last]));
  EXPECT_TRUE(visible(dialog->labels[last]));
  // The handle has reached the bottom of its track.
  EXPECT_GE(scroller->HandleRect().bottom(), scroller->height() - 4);
}

TEST_F(CatalogueWindow, AnUpdateIsMarkedAndNotStartedWhileTheProgramRuns) {
  ProgramCatalogue catalogue = builtin_;
  CatalogueProgram& offered = catalogue.programs[2];
  ParseVersion("1.1", &offered.version);
  offered.archive.sha256 = std::string(64, 'c');
  // Installed at 1.0, with its record; the executable a copy of sleep, so that it can run.
  const fs::path folder = data_ / offered.key;
  fs::create_directories(folder);
  fs::copy_file("/bin/sleep", folder / offered.exe);
  InstalledRecord record;
  record.key = offered.key;
  ParseVersion("1.0", &record.version);
  record.archive_sha256 = std::string(64, 'd');
  std::string why;
  ASSERT_TRUE(WriteInstalledRecord(data_.string(), record, &why)) << why;

  CatalogueOffer none;
  none.verdict = CatalogueVerdict::NotFetched;
  Open(catalogue, none);
  int started = 0;
  dialog->startTask = [&](const char*, const DownloadRequest&, TaskEvents) { return ++started, 0; };
  TButton* tile = dialog->tiles[2];
  EXPECT_FALSE(tile->badge().isNull());
  EXPECT_EQ(tile->toolTip(), QStringLiteral("点击启动\n有新版本 1.1：右键更新"));
  for (int other : {0, 1, 3}) EXPECT_TRUE(dialog->tiles[other]->badge().isNull()) << other;

  const pid_t running = fork();
  ASSERT_GE(running, 0);
  if (running == 0) {
    execl((folder / offered.exe).c_str(), "sleep", "30", static_cast<char*>(nullptr));
    _exit(127);
  }
  ASSERT_TRUE(WaitFor([&] { return IsProgramRunning(folder.string()); }));
  dialog->OnUpdateCommand(2);
  const QString expected = CloseBeforeUpdateText(QString::fromUtf8(Catalogue()[2].displayName));
  CMessageBox* box = nullptr;
  EXPECT_TRUE(WaitFor([&] {
    for (QWidget* widget : QApplication::topLevelWidgets())
      if (auto* shown = qobject_cast<CMessageBox*>(widget); shown != nullptr && shown->isVisible()) box = shown;
    return box != nullptr;
  }));
  if (box != nullptr) {
    EXPECT_EQ(box->message(), expected);
    box->OnCommand(CMessageBox::IDOK);
  }
  EXPECT_EQ(started, 0);
  EXPECT_FALSE(tile->badge().isNull());
  kill(running, SIGKILL);
  waitpid(running, nullptr, 0);

  // Once it has ended, the update goes ahead (here its tasks cannot start, which is told).
  dialog->OnUpdateCommand(2);
  EXPECT_EQ(started, 2);
}

}  // namespace
