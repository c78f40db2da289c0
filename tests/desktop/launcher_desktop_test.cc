// The launcher as a user meets it: the built `tolvane` on a real X server (Xvfb), clicked with
// xdotool, installing from the demo publisher site served by nginx. What a tile shows is read
// from the screen's pixels and matched against the tile's own faces for every percentage.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QImage>
#include <QWidget>

#include <algorithm>
#include <array>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/catalogue.h"
#include "app/install_messages.h"
#include "app/program_desktop.h"
#include "app/window_texts.h"
#include "build_config.h"
#include "controls/message_box.h"
#include "controls/skin.h"
#include "controls/t_button.h"
#include "controls/text_button.h"
#include "programs/manifest.h"
#include "programs/program_states.h"
#include "resources/resource_ids.h"
#include "tests/support/demo_site.h"
#include "tests/support/local_peer.h"
#include "tests/support/mirror_nginx.h"
#include "tests/support/peer_nginx.h"
#include "tests/support/published_manifest.h"
#include "tests/support/read_file.h"
#include "tests/support/test_app.h"
#include "tests/support/test_bytes.h"
#include "tests/support/x_display.h"

namespace fs = std::filesystem;
using testsupport::ChildProcess;
using testsupport::DemoSite;
using testsupport::NginxPeer;
using testsupport::RunProgram;
using testsupport::XDisplay;

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kScreenWidth = 1280;
constexpr int kScreenHeight = 900;
constexpr int kTileSize = 80;
// Programs the launcher starts go away by themselves after this long.
constexpr int kProgramLifeMs = 1500;

QApplication* TestApp() { return SharedTestApp("desktop_tests"); }

using testsupport::ReadFile;

bool WaitFor(const std::function<bool()>& done, int ms) {
  const auto end = Clock::now() + std::chrono::milliseconds(ms);
  while (!done()) {
    if (Clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

// Tile places in the window, as the window lays them out.
QPoint TilePlace(int i) {
  if (i < RecommendedCount) return QPoint(115 + 93 * (i % 4), 160 + 140 * (i / 4));
  const int j = i - RecommendedCount;
  return QPoint(20 + 93 * (j % 4), 338 + 140 * (j / 4));
}

// What a tile shows: at rest, the download look with a percentage, or the paused look with one.
struct TileLook {
  bool busy = false;
  bool installing = false;  // the install's own face (the percentage is then -1)
  int percent = -1;
  int misfit = 0;  // pixels that differ from the best matching face
  bool paused = false;
};

// Pixels of two pictures of the same size that differ visibly.
int Misfit(const QImage& a, const QImage& b) {
  if (a.size() != b.size()) return a.width() * a.height() + 1;
  int count = 0;
  for (int y = 0; y < a.height(); ++y) {
    const QRgb* pa = reinterpret_cast<const QRgb*>(a.constScanLine(y));
    const QRgb* pb = reinterpret_cast<const QRgb*>(b.constScanLine(y));
    for (int x = 0; x < a.width(); ++x) {
      if (abs(qRed(pa[x]) - qRed(pb[x])) > 40 || abs(qGreen(pa[x]) - qGreen(pb[x])) > 40 ||
          abs(qBlue(pa[x]) - qBlue(pb[x])) > 40)
        ++count;
    }
  }
  return count;
}

// The faces a tile can show, drawn by the tile itself: at rest, and busy at 0..100 %.
class TileFaces {
 public:
  explicit TileFaces(int iconId) {
    TestApp();
    host_.resize(100, 100);
    tile_ = new TButton(&host_);
    tile_->Create(0, 0, &host_, TileCommandBase, iconId);
    rest_ = tile_->RenderFace().convertToFormat(QImage::Format_RGB32);
    tile_->SetMode(TButton::Mode::Installing);
    installing_ = tile_->RenderFace().convertToFormat(QImage::Format_RGB32);
    tile_->SetDownloading(1);
    for (int p = 0; p <= 100; ++p) {
      tile_->SetPercent(p);
      busy_[p] = tile_->RenderFace().convertToFormat(QImage::Format_RGB32);
    }
    tile_->SetMode(TButton::Mode::Paused);
    for (int p = 0; p <= 100; ++p) {
      tile_->SetPercent(p);
      paused_[p] = tile_->RenderFace().convertToFormat(QImage::Format_RGB32);
    }
  }

  TileLook Read(const QImage& shown) const {
    TileLook look;
    look.misfit = Misfit(shown, rest_);
    for (int p = 0; p <= 100; ++p) {
      int misfit = Misfit(shown, busy_[p]);
      if (misfit < look.misfit) {
        look = TileLook{true, false, p, misfit};
      }
    }
    for (int p = 0; p <= 100; ++p) {
      int misfit = Misfit(shown, paused_[p]);
      if (misfit < look.misfit) look = TileLook{false, false, p, misfit, true};
    }
    const int misfit = Misfit(shown, installing_);
    if (misfit < look.misfit) look = TileLook{false, true, -1, misfit};
    return look;
  }

 private:
  QWidget host_;
  TButton* tile_ = nullptr;
  QImage rest_;
  QImage installing_;
  std::array<QImage, 101> busy_;
  std::array<QImage, 101> paused_;
};

// One launcher on its own display, installing from its own demo site into a scratch data folder.
class LauncherOnDisplay : public ::testing::Test {
 protected:
  void SetUp() override {
    TestApp();
    if (!XDisplay::Available()) GTEST_SKIP() << "Xvfb or xdotool is not installed";
    if (!fs::exists(Launcher()) || !fs::exists(Screenshot())) GTEST_SKIP() << "launcher not built";
    if (!site_.Available()) GTEST_SKIP() << "demo site programs, nginx, openssl or zip missing";
    scratch_ = fs::temp_directory_path() / ("launcher_desktop_" + std::to_string(getpid()));
    fs::remove_all(scratch_);
    fs::create_directories(scratch_ / "data");
    std::string error;
    ASSERT_TRUE(display_.Start(kScreenWidth, kScreenHeight, &error)) << error;
  }

  void TearDown() override {
    launcher_.Stop();
    site_.Stop();
    display_.Stop();
    if (!scratch_.empty()) fs::remove_all(scratch_);
  }

  static std::string Launcher() { return std::string(TOLVANE_BINARY_DIR) + "/app/tolvane"; }
  static std::string Screenshot() {
    return std::string(TOLVANE_BINARY_DIR) + "/tools/screenshot/tolvane_screenshot";
  }

  // Serves the demo site at rate ("" for full speed) and starts the launcher against it. These
  // tests follow the compiled-in table's archives (/soft/<key>.zip, which they replace or
  // remove): the site's catalogue is taken away, as on a site that publishes none.
  void StartAll(const std::string& rate) {
    std::string error;
    ASSERT_TRUE(site_.Start(rate, &error)) << error;
    for (const char* name : {"catalogue.json", "catalogue.json.sig"}) fs::remove(fs::path(site_.Root()) / "tavun" / name);
    const std::string built = TOLVANE_PUBLIC_KEY;
    if (!built.empty() && built != site_.PublicKey()) GTEST_SKIP() << "the launcher trusts another key than the demo site's";
    ASSERT_NO_FATAL_FAILURE(StartLauncher());
  }

  // Starts the launcher against the running site and waits for its face. env adds to or
  // replaces its environment; the command line follows prefix (a program that starts the rest).
  // Tile paused shows a cut-off download's percentage (the paused look), the others rest.
  void StartLauncher(const std::vector<std::string>& env = {}, const std::vector<std::string>& prefix = {},
                     int paused = -1, bool resumes = false) {
    // A browser and a folder opener that only write down what they were given.
    const fs::path bin = scratch_ / "bin";
    fs::create_directories(bin);
    for (const char* name : {"browser", "xdg-open"}) {
      std::ofstream(bin / name) << "#!/bin/sh\n{ echo \"$#\"; for a in \"$@\"; do echo \"$a\"; done; } > '"
                                << (scratch_ / (std::string(name) + ".log")).string() << "'\n";
      fs::permissions(bin / name, fs::perms::owner_all);
    }
    const char* path = getenv("PATH");
    std::vector<std::string> environment = {
        display_.DisplayVariable(), "QT_QPA_PLATFORM=offscreen", "TOLVANE_SITE_URL=" + site_.Url(),
        "SSL_CERT_FILE=" + site_.TrustFile(), "TOLVANE_DATA_DIR=" + (scratch_ / "data").string(),
        "TOLVANE_DEMO_PROOF=" + ProofPath(), "TOLVANE_DEMO_CLOSE_MS=" + std::to_string(kProgramLifeMs),
        "TOLVANE_PUBLIC_KEY=" + site_.PublicKey(), "BROWSER=" + (bin / "browser").string(),
        "XDG_DATA_HOME=" + DataHome().string(), "LC_ALL=zh_CN.UTF-8",  // Chinese texts and names
        "PATH=" + bin.string() + ":" + (path != nullptr ? path : "/usr/bin:/bin")};
    environment.insert(environment.end(), env.begin(), env.end());
    std::vector<std::string> command = prefix;
    // The launcher draws on the display; the programs it starts inherit an off-screen
    // platform, so that their windows never cover the tiles being read.
    for (const std::string& arg : {Launcher(), std::string("-platform"), std::string("xcb")}) command.push_back(arg);
    ASSERT_TRUE(launcher_.Start(command, environment, (scratch_ / "launcher.log").string()));
    window_ = display_.FindWindow("Tolvane", 15000);
    ASSERT_NE(window_, 0u) << ReadFile(scratch_ / "launcher.log");
    // Ready once the face is on the screen.
    std::string seen;
    ASSERT_TRUE(WaitFor(
        [&] {
          auto looks = ReadTiles();
          seen.clear();
          for (const TileLook& look : looks)
            seen += " " + std::to_string(look.busy) + "/" + std::to_string(look.misfit);
          for (int i = 0; i < CatalogueSize; ++i) {
            // A download the close cut off may already be going on again.
            if (resumes && i == paused && (looks[i].busy || looks[i].paused) && looks[i].misfit <= 200) continue;
            if (looks[i].busy || looks[i].paused != (i == paused) || looks[i].installing || looks[i].misfit > 200)
              return false;
          }
          return true;
        },
        10000))
        << "tiles (busy/misfit):" << seen << "; launcher running: " << launcher_.Running() << ", display running: " << display_.Running()
        << "; screenshot: " << shot_problem_ << "; its output:\n"
        << ReadFile(scratch_ / "launcher.log");
  }

  std::string ProofPath() const { return (scratch_ / "proof.log").string(); }
  fs::path DataHome() const { return scratch_ / "share"; }
  // Lines the demo programs left: "<key> ran pid=... cwd=...".
  std::vector<std::string> ProofLines(const std::string& key) const {
    std::vector<std::string> lines;
    std::istringstream in(ReadFile(ProofPath()));
    for (std::string line; std::getline(in, line);)
      if (line.rfind(key + " ran ", 0) == 0) lines.push_back(line);
    return lines;
  }

  fs::path DataPath(const std::string& name) const { return scratch_ / "data" / name; }
  const CatalogueEntry& Entry(int i) const { return Catalogue()[i]; }

  // Requests of the site's access log for path, with their status codes.
  std::vector<int> Requests(const std::string& path) const {
    std::vector<int> statuses;
    std::istringstream in(ReadFile(site_.AccessLogPath()));
    const std::string needle = "\"GET " + path + " HTTP/";
    for (std::string line; std::getline(in, line);) {
      size_t at = line.find(needle);
      if (at == std::string::npos) continue;
      size_t close = line.find("\" ", at + 1);
      if (close != std::string::npos) statuses.push_back(atoi(line.c_str() + close + 2));
    }
    return statuses;
  }

  // The body bytes the site sent for path, over every request.
  int64_t BytesSent(const std::string& path) const {
    int64_t total = 0;
    std::istringstream in(ReadFile(site_.AccessLogPath()));
    const std::string needle = "\"GET " + path + " HTTP/";
    for (std::string line; std::getline(in, line);) {
      const size_t at = line.find(needle);
      if (at == std::string::npos) continue;
      const size_t close = line.find("\" ", at + 1);
      if (close == std::string::npos) continue;
      int status = 0;
      long long bytes = 0;
      if (std::sscanf(line.c_str() + close + 2, "%d %lld", &status, &bytes) == 2) total += bytes;
    }
    return total;
  }

  QPoint WindowOrigin() const {
    int x = 0, y = 0;
    display_.WindowPosition(window_, &x, &y);
    return QPoint(x, y);
  }

  // Clicks tile i, then takes the pointer off the window so the tile shows its resting look. A
  // click sooner than the desktop's double-click interval after the one before would be the
  // second press of a double-click, which the launcher ignores: a user's next click comes later.
  void ClickTile(int i) {
    std::this_thread::sleep_until(lastClick_ + std::chrono::milliseconds(1000));
    lastClick_ = Clock::now();
    const QPoint at = WindowOrigin() + TilePlace(i) + QPoint(kTileSize / 2, kTileSize / 2);
    display_.ClickAt(at.x(), at.y());
    display_.MovePointer(5, kScreenHeight - 5);
  }

  void ClickLabel(int i) {
    const QPoint at = WindowOrigin() + TilePlace(i) + QPoint(kTileSize / 2, 95);
    display_.ClickAt(at.x(), at.y());
    display_.MovePointer(5, kScreenHeight - 5);
  }

  // The screen's pixels in the rectangle, or a null image when they cannot be read.
  QImage Shot(const QRect& area) {
    const std::string shot = (scratch_ / "shot.png").string();
    int status = -1;
    QImage image;
    for (int attempt = 0; attempt < 3 && image.isNull(); ++attempt) {
      fs::remove(shot);
      shot_problem_ = RunProgram({"sh", "-c", "\"$0\" \"$@\" 2>&1", Screenshot(), shot, std::to_string(area.x()),
                                  std::to_string(area.y()), std::to_string(area.width()),
                                  std::to_string(area.height())},
                                 {display_.DisplayVariable(), "QT_QPA_PLATFORM=xcb"}, 10000, &status);
      if (status == 0) image = QImage(QString::fromStdString(shot));
    }
    if (!image.isNull()) shot_problem_.clear();
    return image.convertToFormat(QImage::Format_RGB32);
  }

  // The eight tiles as the screen shows them now.
  std::array<TileLook, CatalogueSize> ReadTiles() {
    std::array<TileLook, CatalogueSize> looks{};
    QImage window = Shot(QRect(WindowOrigin(), QSize(400, 700)));
    if (window.isNull()) {
      // Unreadable: no face fits.
      for (TileLook& look : looks) look.misfit = kTileSize * kTileSize;
      return looks;
    }
    for (int i = 0; i < CatalogueSize; ++i) {
      if (!faces_[i]) faces_[i] = std::make_unique<TileFaces>(Entry(i).iconId);
      const QPoint p = TilePlace(i);
      looks[i] = faces_[i]->Read(window.copy(p.x(), p.y(), kTileSize, kTileSize));
    }
    return looks;
  }

  TileLook ReadTile(int i) { return ReadTiles()[i]; }

  // The part of the launcher's message box that holds the first lines of its message.
  static QRect NoticeLines() { return QRect(80, 45, 270, 52); }

  // Which of texts the message box on the screen shows: its index, or -1 when no box appears
  // within ms or none of the texts fits. Read from the pixels against the box's own drawing of
  // each text, the best fit winning.
  int ReadNotice(const std::vector<QString>& texts, int ms, std::string* seen = nullptr) {
    int shown = -1;
    WaitFor(
        [&] {
          const unsigned long box = display_.FindWindow("消息提示", 0);
          int x = 0, y = 0;
          if (box == 0 || !display_.WindowPosition(box, &x, &y)) return false;
          const QImage lines = Shot(NoticeLines().translated(x, y));
          if (lines.isNull()) return false;
          int best = NoticeLines().width() * NoticeLines().height();
          std::string misfits;
          for (size_t t = 0; t < texts.size(); ++t) {
            CMessageBox drawn;
            drawn.SetButtons(CMessageBox::Buttons::Ok);
            drawn.OnInitDialog();
            drawn.SetMessage(texts[t]);
            const QImage face = drawn.RenderFace().convertToFormat(QImage::Format_RGB32).copy(NoticeLines());
            const int misfit = Misfit(lines, face);
            misfits += " " + std::to_string(misfit);
            if (misfit < best) {
              best = misfit;
              shown = misfit < 150 ? static_cast<int>(t) : -1;
            }
          }
          if (seen != nullptr) *seen = "misfits:" + misfits;
          return shown >= 0;
        },
        ms);
    return shown;
  }

  // Answers the launcher's message box on the screen with its "确定" (ok) or "取消" button; true
  // once the box is gone. buttons: the box's layout.
  bool AnswerBox(bool ok, CMessageBox::Buttons buttons = CMessageBox::Buttons::OkCancel) {
    const unsigned long box = display_.FindWindow("消息提示", 5000);
    int x = 0, y = 0;
    if (box == 0 || !display_.WindowPosition(box, &x, &y)) return false;
    CMessageBox layout;
    layout.SetButtons(buttons);
    layout.OnInitDialog();
    const QPoint at = QPoint(x, y) + (ok ? layout.okButton() : layout.cancelButton())->geometry().center();
    display_.ClickAt(at.x(), at.y());
    display_.MovePointer(5, kScreenHeight - 5);
    return WaitFor([&] { return display_.FindWindow("消息提示", 0) == 0; }, 15000);
  }

  // Closes a message that only tells, with its "确定" button.
  bool CloseNotice() { return AnswerBox(true, CMessageBox::Buttons::Ok); }

  // Presses "重试" in the message box on the screen; true once the box is gone.
  bool RetryInBox() {
    const unsigned long box = display_.FindWindow("消息提示", 5000);
    int x = 0, y = 0;
    if (box == 0 || !display_.WindowPosition(box, &x, &y)) return false;
    CMessageBox layout;
    layout.SetButtons(CMessageBox::Buttons::RetryOk);
    layout.OnInitDialog();
    const QPoint at = QPoint(x, y) + layout.retryButton()->geometry().center();
    display_.ClickAt(at.x(), at.y());
    display_.MovePointer(5, kScreenHeight - 5);
    // Gone; the retry's own box may already be there in its place.
    return WaitFor([&] { return display_.FindWindow("消息提示", 0) != box; }, 15000);
  }

  void ClickCloseButton() {
    const QPoint origin = WindowOrigin();
    display_.ClickAt(origin.x() + 400 - 36 + 18, origin.y() + 12);
  }

  // Waits until tile i shows what accept() wants; the last look in *last.
  bool WaitForTile(int i, const std::function<bool(const TileLook&)>& accept, int ms, TileLook* last = nullptr) {
    TileLook look;
    bool ok = WaitFor(
        [&] {
          look = ReadTile(i);
          return look.misfit < 200 && accept(look);
        },
        ms);
    if (last != nullptr) *last = look;
    return ok;
  }

  DemoSite site_{TOLVANE_SOURCE_DIR, TOLVANE_BINARY_DIR};
  XDisplay display_;
  ChildProcess launcher_;
  fs::path scratch_;
  unsigned long window_ = 0;
  Clock::time_point lastClick_{};  // the last ClickTile
  std::array<std::unique_ptr<TileFaces>, CatalogueSize> faces_;
  std::string shot_problem_;  // what the screenshot tool said when it last failed
};

// Starts everything; a failure or skip there ends the test.
#define START_ALL(rate)                    \
  ASSERT_NO_FATAL_FAILURE(StartAll(rate)); \
  if (IsSkipped()) return

bool AtRest(const TileLook& look) { return !look.busy && !look.installing && !look.paused; }
bool Busy(const TileLook& look) { return look.busy; }
bool Paused(const TileLook& look) { return look.paused; }

TEST_F(LauncherOnDisplay, ClickInstallsFromSignedArchiveAndStartsTheProgramThenStartsItOffline) {
  START_ALL("2k");
  const int i = 0;
  const std::string key = Entry(i).key;
  ClickTile(i);
  TileLook look;
  ASSERT_TRUE(WaitForTile(i, Busy, 15000, &look)) << "misfit " << look.misfit;
  EXPECT_GE(look.percent, 0);
  EXPECT_LE(look.percent, 100);

  ASSERT_TRUE(WaitFor([&] { return !ProofLines(key).empty(); }, 30000)) << ReadFile(scratch_ / "launcher.log");
  // It ran from its install folder, where the archive put it.
  const fs::path folder = DataPath(key);
  EXPECT_NE(ProofLines(key)[0].find(" cwd=" + folder.string() + " "), std::string::npos) << ProofLines(key)[0];
  EXPECT_TRUE(fs::exists(folder / Entry(i).exeName));
  EXPECT_TRUE(fs::exists(folder / "doc/version.txt"));
  // The archive and its signature go (the worker discards them after the program started), and
  // the tile is back at rest.
  EXPECT_TRUE(WaitFor([&] { return !fs::exists(DataPath(key + ".zip")) && !fs::exists(DataPath(key + ".zip.sig")); },
                      15000));
  EXPECT_TRUE(WaitForTile(i, AtRest, 2000));
  // A small archive comes whole in one ranged request from byte 0 (the probe's), the signature
  // beside it.
  std::vector<int> archive = Requests("/soft/" + key + ".zip");
  ASSERT_FALSE(archive.empty());
  EXPECT_EQ(archive[0], 206);
  EXPECT_EQ(Requests("/soft/" + key + ".zip.sig").empty(), false);

  // Installed: with the site gone, a click starts the program again.
  site_.Stop();
  const size_t ran = ProofLines(key).size();
  ClickTile(i);
  EXPECT_TRUE(WaitFor([&] { return ProofLines(key).size() == ran + 1; }, 10000));
  EXPECT_FALSE(fs::exists(DataPath(key + ".zip")));
  EXPECT_TRUE(WaitForTile(i, AtRest, 2000));
}

TEST_F(LauncherOnDisplay, ClickDuringDownloadPausesItKeepingTheArchiveAndTheNextResumes) {
  START_ALL("300");
  const int i = 2;
  const std::string key = Entry(i).key;
  const fs::path archive = DataPath(key + ".zip");
  ClickTile(i);
  ASSERT_TRUE(WaitFor([&] { return fs::exists(archive); }, 5000));
  ASSERT_TRUE(WaitForTile(i, Busy, 15000));

  ClickTile(i);
  // Paused: the tile shows the paused look with the share reached, and what arrived stays.
  TileLook look;
  ASSERT_TRUE(WaitForTile(i, Paused, 2000, &look)) << look.percent;
  EXPECT_TRUE(fs::exists(archive));
  const size_t asked = Requests("/soft/" + key + ".zip").size();
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  EXPECT_TRUE(WaitForTile(i, [&](const TileLook& l) { return l.paused && l.percent == look.percent; }, 0));
  EXPECT_TRUE(ProofLines(key).empty());

  // The next click goes on from there: only the rest is asked for, and the program starts.
  ClickTile(i);
  EXPECT_TRUE(WaitForTile(i, [](const TileLook& l) { return l.busy || l.installing; }, 5000));
  ASSERT_TRUE(WaitFor([&] { return !ProofLines(key).empty(); }, 60000)) << ReadFile(scratch_ / "launcher.log");
  std::vector<int> later = Requests("/soft/" + key + ".zip");
  ASSERT_GT(later.size(), asked);
  for (size_t n = asked; n < later.size(); ++n) EXPECT_EQ(later[n], 206) << n;
  EXPECT_FALSE(fs::exists(archive));
}

TEST_F(LauncherOnDisplay, TwoDownloadsShowTheirOwnPercentages) {
  // Each small archive comes over one connection, at this rate in some ten seconds.
  START_ALL("1k");
  const int first = 4, second = 5;
  ClickTile(first);
  TileLook look;
  ASSERT_TRUE(WaitForTile(first, [](const TileLook& l) { return l.busy && l.percent >= 20; }, 10000, &look))
      << look.percent;
  ClickTile(second);
  // One picture of the screen: both tiles busy, each with its own download's progress.
  std::array<TileLook, CatalogueSize> both{};
  ASSERT_TRUE(WaitFor(
      [&] {
        both = ReadTiles();
        return both[first].busy && both[second].busy;
      },
      15000));
  EXPECT_GT(both[first].percent, both[second].percent);
  for (int other = 0; other < CatalogueSize; ++other) {
    if (other != first && other != second) {
      EXPECT_FALSE(both[other].busy) << other;
    }
  }

  // The first to end resets its own tile only.
  bool seen_apart = false;
  WaitFor(
      [&] {
        both = ReadTiles();
        if (both[first].misfit >= 200 || both[second].misfit >= 200) return false;
        seen_apart = !both[first].busy && both[second].busy;
        return seen_apart || !both[second].busy;
      },
      20000);
  EXPECT_TRUE(seen_apart);
  EXPECT_TRUE(WaitFor([&] { return !ProofLines(Entry(first).key).empty() && !ProofLines(Entry(second).key).empty(); },
                      20000));
}

TEST_F(LauncherOnDisplay, MissingArchiveAndBadSignatureSayWhyAndAClickTriesAgain) {
  START_ALL("2k");
  const int missing = 3, forged = 6;
  const std::string missing_key = Entry(missing).key, forged_key = Entry(forged).key;
  const fs::path soft = fs::path(site_.Root()) / "soft";
  fs::remove(soft / (missing_key + ".zip"));
  // A genuine signature, but of another archive.
  fs::copy_file(soft / (std::string(Entry(0).key) + ".zip.sig"), soft / (forged_key + ".zip.sig"),
                fs::copy_options::overwrite_existing);
  const QString missing_name = QString::fromUtf8(Entry(missing).displayName);
  const QString forged_name = QString::fromUtf8(Entry(forged).displayName);
  InstallReport bad_signature;
  bad_signature.outcome = InstallOutcome::BadSignature;
  InstallReport damaged;
  damaged.outcome = InstallOutcome::Damaged;
  // The messages a user could be shown here; the box must show the one that fits.
  const std::vector<QString> texts = {
      DownloadFailureMessage(missing_name, DownloadFailure{FailureKind::NotFound, "", 404}),
      DownloadFailureMessage(missing_name, DownloadFailure{FailureKind::Network, "", 0}),
      InstallFailureMessage(forged_name, bad_signature),
      InstallFailureMessage(forged_name, damaged),
  };

  ClickTile(missing);
  ASSERT_TRUE(WaitFor([&] { return !Requests("/soft/" + missing_key + ".zip").empty(); }, 5000));
  EXPECT_EQ(Requests("/soft/" + missing_key + ".zip")[0], 404);
  std::string seen;
  EXPECT_EQ(ReadNotice(texts, 5000, &seen), 0) << seen;
  ASSERT_TRUE(CloseNotice());  // the box may stand over the tile
  EXPECT_TRUE(WaitForTile(missing, AtRest, 2000));
  // One click tries again.
  const size_t asked = Requests("/soft/" + missing_key + ".zip").size();
  ClickTile(missing);
  EXPECT_TRUE(WaitFor([&] { return Requests("/soft/" + missing_key + ".zip").size() > asked; }, 5000));
  EXPECT_EQ(ReadNotice(texts, 5000, &seen), 0) << seen;
  ASSERT_TRUE(CloseNotice());

  ClickTile(forged);
  ASSERT_TRUE(WaitForTile(forged, Busy, 15000));
  EXPECT_EQ(ReadNotice(texts, 30000, &seen), 2) << seen;
  ASSERT_TRUE(CloseNotice());
  EXPECT_TRUE(WaitForTile(forged, AtRest, 2000));
  for (const std::string& key : {missing_key, forged_key}) {
    EXPECT_TRUE(ProofLines(key).empty()) << key;
    EXPECT_FALSE(fs::exists(DataPath(key + ".zip"))) << key;
    EXPECT_FALSE(fs::exists(DataPath(key + ".zip.sig"))) << key;
  }
  // Nothing of the forged archive was unpacked.
  EXPECT_FALSE(fs::exists(DataPath(forged_key)));
}

// The messages of entry i's program that a failure here could give: the box must show the one
// that fits (read from its pixels).
std::vector<QString> FailureTexts(const CatalogueEntry& e) {
  const QString name = QString::fromUtf8(e.displayName);
  std::vector<QString> texts;
  for (FailureKind kind : {FailureKind::Network, FailureKind::Certificate, FailureKind::NotFound})
    texts.push_back(DownloadFailureMessage(name, DownloadFailure{kind, "", kind == FailureKind::NotFound ? 404 : 0}));
  for (InstallOutcome outcome : {InstallOutcome::BadSignature, InstallOutcome::Damaged}) {
    InstallReport report;
    report.outcome = outcome;
    texts.push_back(InstallFailureMessage(name, report));
  }
  return texts;
}
enum { kNetworkText, kCertificateText, kNotFoundText, kSignatureText, kDamagedText };

TEST_F(LauncherOnDisplay, UntrustedSiteDamagedArchiveAndNoConnectionEachSayWhy) {
  START_ALL("");
  launcher_.Stop();
  // A trust bundle without the site's authority.
  const fs::path empty_trust = scratch_ / "no-authority.pem";
  std::ofstream(empty_trust) << "";
  ASSERT_NO_FATAL_FAILURE(StartLauncher({"SSL_CERT_FILE=" + empty_trust.string()}));
  const int untrusted = 2, damaged = 1, unreachable = 5;
  std::string seen;
  ClickTile(untrusted);
  EXPECT_EQ(ReadNotice(FailureTexts(Entry(untrusted)), 30000, &seen), kCertificateText) << seen;
  ASSERT_TRUE(CloseNotice());
  EXPECT_TRUE(WaitForTile(untrusted, AtRest, 2000));
  EXPECT_FALSE(fs::exists(DataPath(std::string(Entry(untrusted).key) + ".zip")));

  launcher_.Stop();
  ASSERT_NO_FATAL_FAILURE(StartLauncher());
  // Signed by the publisher, but not an archive.
  ASSERT_TRUE(site_.Publish(std::string(Entry(damaged).key) + ".zip", std::string(40000, 'x')));
  ClickTile(damaged);
  EXPECT_EQ(ReadNotice(FailureTexts(Entry(damaged)), 30000, &seen), kDamagedText) << seen;
  ASSERT_TRUE(CloseNotice());
  EXPECT_TRUE(WaitForTile(damaged, AtRest, 2000));
  EXPECT_FALSE(fs::exists(DataPath(Entry(damaged).key)));
  EXPECT_FALSE(fs::exists(DataPath(std::string(Entry(damaged).key) + ".zip")));

  site_.Stop();
  ClickTile(unreachable);
  EXPECT_EQ(ReadNotice(FailureTexts(Entry(unreachable)), 90000, &seen), kNetworkText) << seen;
  ASSERT_TRUE(CloseNotice());
  EXPECT_TRUE(WaitForTile(unreachable, AtRest, 2000));
  EXPECT_TRUE(ProofLines(Entry(unreachable).key).empty());
}

// The output of a shell command line run in folder, or "" when it fails.
std::string Shell(const fs::path& folder, const std::string& line) {
  int status = -1;
  const std::string out = RunProgram({"sh", "-c", "cd \"$0\" && " + line, folder.string()}, {}, 60000, &status);
  return status == 0 ? out : std::string();
}

TEST_F(LauncherOnDisplay, NotEnoughDiskSpaceIsFoundBeforeTheDownloadAndBeforeTheExtraction) {
  START_ALL("");
  // The launcher's data folder on a file system of 1 MiB of its own, seen only by the launcher.
  const std::string mount = "mount -t tmpfs -o size=1m tolvane-test \"$0\" && exec \"$@\"";
  if (!Shell(scratch_, "unshare --user --map-root-user --mount sh -c 'mount -t tmpfs none /mnt && echo ok'").size())
    GTEST_SKIP() << "no user and mount namespaces here";
  launcher_.Stop();
  const int too_big = 4, unpacks_too_big = 7;
  const fs::path stage = scratch_ / "stage";
  fs::create_directories(stage);
  // 3 MB that do not compress, and 4 MB of zeros packed into a few kilobytes.
  ASSERT_NE(Shell(stage, "head -c 3000000 /dev/urandom > noise && zip -q -0 noise.zip noise && echo ok"), "");
  ASSERT_NE(Shell(stage, "head -c 4000000 /dev/zero > zeros && zip -q -9 zeros.zip zeros && echo ok"), "");
  ASSERT_TRUE(site_.Publish(std::string(Entry(too_big).key) + ".zip", ReadFile(stage / "noise.zip")));
  ASSERT_TRUE(site_.Publish(std::string(Entry(unpacks_too_big).key) + ".zip", ReadFile(stage / "zeros.zip")));
  ASSERT_NO_FATAL_FAILURE(StartLauncher(
      {}, {"unshare", "--user", "--map-root-user", "--mount", "sh", "-c", mount, (scratch_ / "data").string()}));

  // The messages with every free figure a 1 MiB file system can show, naming the launcher's
  // data folder.
  auto texts = [&](int i, bool download, int64_t needed) {
    setenv("TOLVANE_DATA_DIR", (scratch_ / "data").c_str(), 1);
    std::vector<QString> all = FailureTexts(Entry(i));
    for (int64_t free : {0, 1000000}) {
      DownloadFailure full{FailureKind::DiskFull, "", 0};
      full.space_needed = needed;
      full.space_free = free;
      InstallReport report;
      report.outcome = InstallOutcome::NoSpace;
      report.space_needed = static_cast<uint64_t>(needed);
      report.space_free = free;
      const QString name = QString::fromUtf8(Entry(i).displayName);
      all.push_back(download ? DownloadFailureMessage(name, full) : InstallFailureMessage(name, report));
    }
    unsetenv("TOLVANE_DATA_DIR");
    return all;
  };
  std::string seen;
  ClickTile(too_big);
  const int64_t archive = static_cast<int64_t>(fs::file_size(stage / "noise.zip"));
  EXPECT_GE(ReadNotice(texts(too_big, true, archive), 30000, &seen), 5) << seen;
  ASSERT_TRUE(CloseNotice());
  EXPECT_TRUE(WaitForTile(too_big, AtRest, 2000));
  // Refused before the first byte: one request, whose answer told the size.
  EXPECT_EQ(Requests("/soft/" + std::string(Entry(too_big).key) + ".zip").size(), 1u);

  ClickTile(unpacks_too_big);
  EXPECT_GE(ReadNotice(texts(unpacks_too_big, false, 4000000), 30000, &seen), 5) << seen;
  // The archive that arrived stays for a retry once room is made: "重试" installs from it
  // without fetching it again (the space is still lacking here, so it is refused again).
  const std::string key = Entry(unpacks_too_big).key;
  const int64_t sent = BytesSent("/soft/" + key + ".zip");
  EXPECT_GE(sent, static_cast<int64_t>(fs::file_size(stage / "zeros.zip")));
  ASSERT_TRUE(RetryInBox());
  EXPECT_GE(ReadNotice(texts(unpacks_too_big, false, 4000000), 30000, &seen), 5) << seen;
  EXPECT_LT(BytesSent("/soft/" + key + ".zip") - sent, static_cast<int64_t>(fs::file_size(stage / "zeros.zip")))
      << "the retry fetched the archive again";
  ASSERT_TRUE(CloseNotice());
  EXPECT_TRUE(WaitForTile(unpacks_too_big, AtRest, 2000));
  EXPECT_TRUE(ProofLines(key).empty());
}

TEST_F(LauncherOnDisplay, RightClickOpensTheFolderAndUninstallRemovesTheProgramAndItsMenuEntry) {
  START_ALL("");
  const int i = 0;
  const std::string key = Entry(i).key;
  const fs::path entry = DataHome() / "applications" / (ProgramAppId(Entry(i)) + ".desktop");
  ClickTile(i);
  ASSERT_TRUE(WaitFor([&] { return !ProofLines(key).empty(); }, 30000)) << ReadFile(scratch_ / "launcher.log");
  ASSERT_TRUE(WaitFor([&] { return fs::exists(entry); }, 5000));
  EXPECT_NE(ReadFile(entry).find("Exec=" + DataPath(key).string() + "/" + Entry(i).exeName + "\n"), std::string::npos)
      << ReadFile(entry);
  EXPECT_TRUE(fs::exists(DataHome() / "icons/hicolor/48x48/apps" / (ProgramAppId(Entry(i)) + ".png")));

  // The menu of an installed program's tile, its entries chosen with the keyboard.
  const QPoint tile = WindowOrigin() + TilePlace(i) + QPoint(kTileSize / 2, kTileSize / 2);
  auto choose = [&](int entry_number) {
    display_.XDoTool({"mousemove", "--sync", std::to_string(tile.x()), std::to_string(tile.y()), "click", "3"});
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    std::vector<std::string> keys = {"key", "--delay", "100"};
    for (int n = 0; n < entry_number; ++n) keys.push_back("Down");
    keys.push_back("Return");
    display_.XDoTool(keys);
    display_.MovePointer(5, kScreenHeight - 5);
  };
  const fs::path opened = scratch_ / "xdg-open.log";
  choose(1);
  EXPECT_TRUE(WaitFor([&] { return ReadFile(opened).find('\n', 2) != std::string::npos; }, 5000));
  EXPECT_EQ(ReadFile(opened), "1\n" + DataPath(key).string() + "\n");

  // Uninstall (the third entry, after 修复) asks first: declined, nothing changes.
  choose(3);
  ASSERT_TRUE(AnswerBox(false));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_TRUE(fs::exists(DataPath(key) / Entry(i).exeName));
  EXPECT_TRUE(fs::exists(entry));

  choose(3);
  ASSERT_TRUE(AnswerBox(true));
  EXPECT_TRUE(WaitFor([&] { return !fs::exists(DataPath(key)) && !fs::exists(entry); }, 10000));
  EXPECT_FALSE(fs::exists(DataHome() / "icons/hicolor/48x48/apps" / (ProgramAppId(Entry(i)) + ".png")));
  EXPECT_TRUE(WaitForTile(i, AtRest, 2000));
  // Not installed any more: a click downloads it again.
  const size_t asked = Requests("/soft/" + key + ".zip").size();
  const size_t ran = ProofLines(key).size();
  ClickTile(i);
  EXPECT_TRUE(WaitFor([&] { return ProofLines(key).size() > ran; }, 30000));
  EXPECT_GT(Requests("/soft/" + key + ".zip").size(), asked);
}

TEST_F(LauncherOnDisplay, DownloadCutOffByClosingGoesOnByItselfAtTheNextStart) {
  START_ALL("1k");
  const int i = 6;
  const std::string key = Entry(i).key;
  ClickTile(i);
  TileLook look;
  ASSERT_TRUE(WaitForTile(i, [](const TileLook& l) { return l.busy && l.percent >= 3; }, 30000, &look)) << look.percent;

  // Closed through the close question, which names the download: it stops with its state kept.
  ClickCloseButton();
  ASSERT_TRUE(AnswerBox(true));
  ASSERT_TRUE(WaitFor([&] { return !launcher_.Running(); }, 15000));
  ASSERT_TRUE(fs::exists(DataPath(key + ".zip")));
  const size_t asked = Requests("/soft/" + key + ".zip").size();

  // The next start goes on from the percentage reached, without a click: only the rest is
  // asked for, and the program installs and starts.
  ASSERT_NO_FATAL_FAILURE(StartLauncher({}, {}, i, /*resumes=*/true));
  TileLook resumed;
  ASSERT_TRUE(WaitForTile(i, Busy, 15000, &resumed));
  EXPECT_GE(resumed.percent, look.percent);
  ASSERT_TRUE(WaitFor([&] { return !ProofLines(key).empty(); }, 60000)) << ReadFile(scratch_ / "launcher.log");
  std::vector<int> later = Requests("/soft/" + key + ".zip");
  ASSERT_GT(later.size(), asked);
  for (size_t n = asked; n < later.size(); ++n) EXPECT_EQ(later[n], 206) << n;
  EXPECT_FALSE(fs::exists(DataPath(key + ".zip")));
}

// The last change of a file's inode (a folder's rename into place), in nanoseconds.
int64_t ChangeTime(const fs::path& path) {
  struct stat info{};
  if (stat(path.c_str(), &info) != 0) return -1;
  return static_cast<int64_t>(info.st_ctim.tv_sec) * 1000000000 + info.st_ctim.tv_nsec;
}
int64_t ModifyTime(const fs::path& path) {
  struct stat info{};
  if (stat(path.c_str(), &info) != 0) return -1;
  return static_cast<int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
}

TEST_F(LauncherOnDisplay, TheWindowAnswersWhileAProgramIsInstalled) {
  START_ALL("");
  const int i = 3, other = 1;
  const std::string key = Entry(i).key;
  // A signed archive whose extraction takes a while: 1.5 GB of zeros packed into about 1.5 MB.
  ASSERT_NE(Shell(scratch_, "head -c 1500000000 /dev/zero > zeros && zip -q -9 big.zip zeros && rm zeros && echo ok"), "");
  ASSERT_TRUE(site_.Publish(key + ".zip", ReadFile(scratch_ / "big.zip")));
  fs::remove(scratch_ / "big.zip");

  ClickTile(i);
  ASSERT_TRUE(WaitForTile(i, [](const TileLook& l) { return l.installing; }, 30000));
  const size_t asked = Requests("/soft/" + key + ".zip").size();
  // While the tile shows the install, a click on it is ignored and a label opens its page.
  ClickTile(i);
  ClickLabel(other);
  const fs::path log = scratch_ / "browser.log";
  ASSERT_TRUE(WaitFor([&] { return ReadFile(log).find('\n', 2) != std::string::npos; }, 30000));
  ASSERT_TRUE(WaitFor([&] { return fs::exists(DataPath(key)); }, 60000));
  // The page was opened before the program's folder was renamed into place: the window's
  // thread answered during the install.
  EXPECT_LT(ModifyTime(log), ChangeTime(DataPath(key)));
  EXPECT_TRUE(WaitForTile(i, AtRest, 10000));
  // The ignored click started no download.
  EXPECT_EQ(Requests("/soft/" + key + ".zip").size(), asked);
  EXPECT_FALSE(fs::exists(DataPath(key + ".zip")));
}

TEST_F(LauncherOnDisplay, LabelOpensThePageInTheBrowserAndTheHeaderDragsTheWindow) {
  START_ALL("");
  const int i = 1;
  ClickLabel(i);
  const fs::path log = scratch_ / "browser.log";
  ASSERT_TRUE(WaitFor([&] { return ReadFile(log).find('\n', 2) != std::string::npos; }, 5000));
  EXPECT_EQ(ReadFile(log), "1\n" + site_.Url("/soft/" + std::string(Entry(i).key) + ".html") + "\n");
  // Neither a download nor the program.
  EXPECT_TRUE(Requests("/soft/" + std::string(Entry(i).key) + ".zip").empty());
  EXPECT_TRUE(WaitForTile(i, AtRest, 0));

  // Pressed in the header band, the window follows the pointer; below the band it stays.
  const QPoint start = WindowOrigin();
  const QPoint grab = start + QPoint(150, 60);
  display_.XDoTool({"mousemove", "--sync", std::to_string(grab.x()), std::to_string(grab.y()), "mousedown", "1",
                    "mousemove", "--sync", std::to_string(grab.x() + 60), std::to_string(grab.y() + 40),
                    "mousemove", "--sync", std::to_string(grab.x() + 120), std::to_string(grab.y() + 80),
                    "mouseup", "1"});
  EXPECT_TRUE(WaitFor([&] { return WindowOrigin() == start + QPoint(120, 80); }, 2000)) << WindowOrigin().x();
  const QPoint moved = WindowOrigin();
  const QPoint below = moved + QPoint(300, 660);
  display_.XDoTool({"mousemove", "--sync", std::to_string(below.x()), std::to_string(below.y()), "mousedown", "1",
                    "mousemove", "--sync", std::to_string(below.x() + 50), std::to_string(below.y() - 50),
                    "mouseup", "1"});
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(WindowOrigin(), moved);
}

TEST_F(LauncherOnDisplay, CancelInTheCloseQuestionLeavesDownloadsRunning) {
  START_ALL("1k");
  const int i = 7;
  const std::string key = Entry(i).key;
  ClickTile(i);
  ASSERT_TRUE(WaitForTile(i, Busy, 15000));

  ClickCloseButton();
  EXPECT_TRUE(AnswerBox(false));

  EXPECT_TRUE(launcher_.Running());
  EXPECT_TRUE(WaitForTile(i, Busy, 0));
  EXPECT_TRUE(WaitFor([&] { return !ProofLines(key).empty(); }, 30000));
  EXPECT_TRUE(launcher_.Running());
}

// Two failures one after the other, as a user meets them on a plain HTTP site: the first
// program's archive is missing, the second's signature is 64 random bytes. Each run, in a fresh
// data folder, must show the 404 message, and after it is closed with Return, the signature
// message: each exactly once. Repeated, because the ends of a download's two tasks and the
// window's timer come in a different order from run to run.
TEST_F(LauncherOnDisplay, TwoFailuresInARowEachShowTheirOneMessageInEveryRun) {
  if (!NginxPeer::Available()) GTEST_SKIP() << "nginx is not installed";
  constexpr int kRuns = 20;
  const int missing = 0, forged = 1;
  const std::string missing_key = Entry(missing).key, forged_key = Entry(forged).key;
  NginxPeer site;
  std::string error;
  ASSERT_TRUE(site.Start(&error)) << error;
  // A small valid archive (a stored member of 22 bytes: 122 bytes in all) and a signature of
  // random bytes; nothing for the first program.
  ASSERT_NE(Shell(scratch_, "printf '0123456789abcdefghijk\\n' > a && zip -q -X -0 small.zip a && echo ok"), "");
  const std::string archive = ReadFile(scratch_ / "small.zip");
  ASSERT_FALSE(archive.empty());
  ASSERT_TRUE(site.WriteFile("soft/" + forged_key + ".zip", archive));
  std::string noise(64, '\0');
  std::ifstream("/dev/urandom", std::ios::binary).read(noise.data(), 64);
  ASSERT_TRUE(site.WriteFile("soft/" + forged_key + ".zip.sig", noise));

  const QString missing_name = QString::fromUtf8(Entry(missing).displayName);
  const QString forged_name = QString::fromUtf8(Entry(forged).displayName);
  InstallReport bad_signature;
  bad_signature.outcome = InstallOutcome::BadSignature;
  const std::vector<QString> texts = {
      DownloadFailureMessage(missing_name, DownloadFailure{FailureKind::NotFound, "", 404}),
      InstallFailureMessage(forged_name, bad_signature),
  };
  // Closes the box on the screen with Return, as a user would; true once it is gone.
  auto close_with_return = [&] {
    display_.XDoTool({"key", "Return"});
    return WaitFor([&] { return display_.FindWindow("消息提示", 0) == 0; }, 10000);
  };

  int silent = 0, doubled = 0;
  for (int run = 1; run <= kRuns; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    const fs::path data = scratch_ / ("data-" + std::to_string(run));
    fs::create_directories(data);
    ASSERT_NO_FATAL_FAILURE(StartLauncher({"TOLVANE_SITE_URL=" + site.Url(""), "TOLVANE_DATA_DIR=" + data.string(),
                                           // a key of our own: nothing the site has verifies
                                           "TOLVANE_PUBLIC_KEY=" + std::string(64, '7')}));
    std::string seen;
    ClickTile(missing);
    EXPECT_EQ(ReadNotice(texts, 20000, &seen), 0) << seen;
    ASSERT_TRUE(close_with_return());

    ClickTile(forged);
    const int shown = ReadNotice(texts, 20000, &seen);
    if (shown != 1) ++silent;
    EXPECT_EQ(shown, 1) << seen << "; launcher output:\n" << ReadFile(scratch_ / "launcher.log");
    if (shown >= 0) {
      ASSERT_TRUE(close_with_return());
    }
    // Once the tile is back at rest, nothing more is to be said.
    EXPECT_TRUE(WaitForTile(forged, AtRest, 10000));
    if (display_.FindWindow("消息提示", 1000) != 0) {
      ++doubled;
      ADD_FAILURE() << "a second message";
      close_with_return();
    }
    // Nothing stays of either download, and nothing was installed.
    for (const auto& entry : fs::directory_iterator(data))
      EXPECT_EQ(entry.path().filename(), ".tolvane.lock") << entry.path();
    launcher_.Stop();
  }
  EXPECT_EQ(silent, 0) << "runs without the signature message, of " << kRuns;
  EXPECT_EQ(doubled, 0) << "runs with a message too many, of " << kRuns;
  // Every run asked the site for both files of the second program.
  std::vector<std::string> requests = site.Requests();
  const auto count = [&](const std::string& path) {
    return std::count_if(requests.begin(), requests.end(), [&](const std::string& line) {
      return line.find("\"GET " + path + " ") != std::string::npos;
    });
  };
  EXPECT_GE(count("/soft/" + forged_key + ".zip.sig"), kRuns);
  EXPECT_GE(count("/soft/" + missing_key + ".zip"), kRuns);
  site.Stop();
}

}  // namespace

// The catalogue a start shows: on a first start without the site the compiled-in table (the
// eight tiles at rest with their pictures), then with the site its signed catalogue, taken and
// cached in the background, and on a later start without the site that cached catalogue.
TEST_F(LauncherOnDisplay, FirstStartOfflineShowsTheCompiledInTableALaterOneTheCachedCatalogue) {
  std::string error;
  ASSERT_TRUE(site_.Start("", &error)) << error;
  const std::string built = TOLVANE_PUBLIC_KEY;
  if (!built.empty() && built != site_.PublicKey()) GTEST_SKIP() << "the launcher trusts another key than the demo site's";
  const fs::path cache = DataPath("catalogue.signed");
  const fs::path log = scratch_ / "launcher.log";
  site_.Stop();
  ASSERT_NO_FATAL_FAILURE(StartLauncher());
  EXPECT_TRUE(WaitFor([&] { return ReadFile(log).find("showing the compiled-in catalogue") != std::string::npos; }, 5000))
      << ReadFile(log);
  EXPECT_TRUE(WaitFor([&] { return ReadFile(log).find("catalogue not fetched") != std::string::npos; }, 15000))
      << ReadFile(log);
  EXPECT_FALSE(fs::exists(cache));
  launcher_.Stop();

  ASSERT_TRUE(site_.Start("", &error)) << error;
  ASSERT_NO_FATAL_FAILURE(StartLauncher());
  ASSERT_TRUE(WaitFor([&] { return fs::exists(cache); }, 15000)) << ReadFile(log);
  EXPECT_FALSE(Requests("/tavun/catalogue.json").empty());
  launcher_.Stop();
  site_.Stop();

  ASSERT_NO_FATAL_FAILURE(StartLauncher());
  EXPECT_TRUE(WaitFor([&] { return ReadFile(log).find("showing the cached catalogue, serial") != std::string::npos; }, 5000))
      << ReadFile(log);
}

// A site the publisher changes while the launcher runs: the kit publishes again over the served
// folder, and the launcher, fetching the catalogue every two seconds here (six hours by
// default), follows without a restart.
namespace {

constexpr int kRefreshSeconds = 2;

// The face of a tile showing the program's own icon (a PNG file of the site) as the launcher
// draws it: scaled to the tile's 50-pixel icon, with or without the update mark.
QImage TileWithIcon(const fs::path& icon_file, bool marked) {
  TestApp();
  QWidget host;
  host.resize(100, 100);
  auto* tile = new TButton(&host);
  tile->Create(0, 0, &host, TileCommandBase, resource_ids::kIconDefault);
  QImage icon(QString::fromStdString(icon_file.string()));
  tile->SetIconImage(icon.scaled(50, 50, Qt::KeepAspectRatio, Qt::SmoothTransformation));
  if (marked) {
    QImage mark;
    LoadImageResource(resource_ids::kUpdateMark, QStringLiteral("PNG"), mark);
    tile->SetBadge(mark);
  }
  return tile->RenderFace().convertToFormat(QImage::Format_RGB32);
}

// The pid on a demo program's proof line ("<key> ran pid=N ...").
pid_t ProofPid(const std::string& line) {
  const size_t at = line.find(" pid=");
  return at == std::string::npos ? -1 : static_cast<pid_t>(atoi(line.c_str() + at + 5));
}

// The version an install recorded for key ("" when there is no record).
std::string RecordedVersion(const fs::path& data, const std::string& key) {
  const std::string text = ReadFile(data / "installed.d" / (key + ".json"));
  if (text.empty()) return "";
  const nlohmann::json record = nlohmann::json::parse(text, nullptr, false);
  return record.is_object() && record.contains("version") && record["version"].is_string()
             ? record["version"].get<std::string>()
             : "?";
}

class RepublishedSite : public LauncherOnDisplay {
 protected:
  void TearDown() override {
    // Programs the launcher started that still run from the scratch folder.
    for (pid_t pid : started_) {
      std::error_code ignored;
      const fs::path exe = fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ignored);
      if (exe.string().rfind(scratch_.string(), 0) == 0) kill(pid, SIGKILL);
    }
    LauncherOnDisplay::TearDown();
  }

  // The demo site with its catalogue, and the launcher following it; waits until the launcher
  // took the site's first catalogue.
  void StartFollowing(const std::vector<std::string>& env = {}) {
    std::string error;
    ASSERT_TRUE(site_.Start("", &error)) << error;
    const std::string built = TOLVANE_PUBLIC_KEY;
    if (!built.empty() && built != site_.PublicKey()) GTEST_SKIP() << "the launcher trusts another key than the demo site's";
    std::vector<std::string> all = {"TOLVANE_CATALOGUE_REFRESH_SECONDS=" + std::to_string(kRefreshSeconds)};
    all.insert(all.end(), env.begin(), env.end());
    ASSERT_NO_FATAL_FAILURE(StartLauncher(all));
    ASSERT_TRUE(WaitForLog("catalogue taken: serial 1, 8 programs", 30000));
  }

  bool WaitForLog(const std::string& line, int ms) {
    const bool seen = WaitFor([&] { return Log().find(line) != std::string::npos; }, ms);
    if (!seen) ADD_FAILURE() << "no \"" << line << "\" in the launcher's output:\n" << Log();
    return seen;
  }
  std::string Log() const { return ReadFile(scratch_ / "launcher.log"); }

  // The description the site was published from, changed by change, published again.
  void Republish(const std::function<void(nlohmann::json& programs)>& change) {
    const fs::path file = fs::path(site_.PackFolder()) / "description.json";
    nlohmann::json description = nlohmann::json::parse(ReadFile(file));
    change(description["programs"]);
    std::ofstream(file, std::ios::trunc) << description.dump(2);
    std::string error;
    ASSERT_TRUE(site_.Republish(&error)) << error;
  }

  nlohmann::json& Program(nlohmann::json& programs, const std::string& key) {
    for (nlohmann::json& program : programs)
      if (program["key"] == key) return program;
    ADD_FAILURE() << "no " << key << " in the description";
    return programs[0];
  }

  // How far tile i on the screen is from each of faces (pixels that differ).
  std::vector<int> TileMisfits(int i, const std::vector<QImage>& faces) {
    const QImage window = Shot(QRect(WindowOrigin(), QSize(400, 700)));
    std::vector<int> misfits;
    for (const QImage& face : faces) {
      const QPoint p = TilePlace(i);
      misfits.push_back(window.isNull() ? kTileSize * kTileSize
                                        : Misfit(window.copy(p.x(), p.y(), kTileSize, kTileSize), face));
    }
    return misfits;
  }
  int TileMisfit(int i, const QImage& face) { return TileMisfits(i, {face})[0]; }
  // Waits until tile i shows face: close to it, and, when a rival face is given (the same tile
  // with or without its mark), clearly closer to it than to the rival.
  bool WaitForFace(int i, const QImage& face, int ms, const QImage& rival = QImage()) {
    std::vector<int> misfits;
    const bool shown = WaitFor(
        [&] {
          misfits = TileMisfits(i, {face, rival.isNull() ? face : rival});
          return misfits[0] < 200 && (rival.isNull() || misfits[0] + 100 < misfits[1]);
        },
        ms);
    if (!shown) ADD_FAILURE() << "tile " << i << " misfit " << misfits[0] << ", from its rival " << misfits[1];
    return shown;
  }

  // Opens tile i's menu with a right-click and chooses its entry number n (1: the first).
  void ChooseFromMenu(int i, int n) {
    const QPoint tile = WindowOrigin() + TilePlace(i) + QPoint(kTileSize / 2, kTileSize / 2);
    display_.XDoTool({"mousemove", "--sync", std::to_string(tile.x()), std::to_string(tile.y()), "click", "3"});
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    std::vector<std::string> keys = {"key", "--delay", "100"};
    for (int k = 0; k < n; ++k) keys.push_back("Down");
    keys.push_back("Return");
    display_.XDoTool(keys);
    display_.MovePointer(5, kScreenHeight - 5);
  }

  std::vector<pid_t> started_;  // programs the launcher started, ended by the test if still running
};

TEST_F(RepublishedSite, ANewProgramShowsItsTileWithoutARestartAndAReplayedOlderCatalogueChangesNothing) {
  ASSERT_NO_FATAL_FAILURE(StartFollowing());
  if (IsSkipped()) return;
  const fs::path www = site_.Root();
  const fs::path pack = site_.PackFolder();
  const std::string older_document = ReadFile(www / "tavun/catalogue.json");
  const std::string older_signature = ReadFile(www / "tavun/catalogue.json.sig");
  ASSERT_FALSE(older_document.empty());

  // A ninth program, in the second section after the others: its own folder (one of the demo
  // programs under a new name) and a plain magenta icon that no other tile has.
  const std::string key = "sketchpad";
  const int i = CatalogueSize;
  const fs::path icon = pack / "icons" / (key + ".png");
  QImage magenta(64, 64, QImage::Format_RGB32);
  magenta.fill(QColor(255, 0, 255));
  ASSERT_TRUE(magenta.save(QString::fromStdString(icon.string())));
  const QImage face = TileWithIcon(icon, false);
  EXPECT_GT(TileMisfit(i, face), 1000);
  const std::string donor = Entry(3).key;
  fs::copy(pack / "programs" / donor, pack / "programs" / key, fs::copy_options::recursive);
  std::string exe;
  ASSERT_NO_FATAL_FAILURE(Republish([&](nlohmann::json& programs) {
    nlohmann::json program = Program(programs, donor);
    exe = program["exe"];
    program["key"] = key;
    program["name"] = {{"zh_CN", "速写板"}, {"en", "Sketch Pad"}};
    program["section"] = "own";
    program["folder"] = "programs/" + key;
    program["icon"] = "icons/" + key + ".png";
    programs.push_back(program);
  }));

  // Taken at the next fetch, and its tile shows, with its icon, in the running window.
  ASSERT_TRUE(WaitForLog("catalogue taken: serial 2, 9 programs", 30000));
  ASSERT_TRUE(WaitForFace(i, face, 15000));
  const std::string cached = ReadFile(DataPath("catalogue.signed"));
  ASSERT_NE(cached.find("\"" + key + "\""), std::string::npos);

  // The first catalogue, validly signed, served again as a stale mirror would: refused at the
  // next fetch; the cache, the new tile and the others stay.
  {
    std::ofstream(www / "tavun/catalogue.json", std::ios::binary | std::ios::trunc) << older_document;
    std::ofstream(www / "tavun/catalogue.json.sig", std::ios::binary | std::ios::trunc) << older_signature;
  }
  ASSERT_TRUE(WaitForLog("catalogue refused: its serial 1 is not higher than the cached 2", 30000));
  EXPECT_EQ(ReadFile(DataPath("catalogue.signed")), cached);
  EXPECT_LT(TileMisfit(i, face), 200);
  for (int k = 0; k < CatalogueSize; ++k) EXPECT_TRUE(WaitForTile(k, AtRest, 0)) << k;

  // The new tile is a program like the others: a click installs it from its own archive and
  // starts it from its folder.
  ClickTile(i);
  std::string ran;
  ASSERT_TRUE(WaitFor(
      [&] {
        for (const std::string& line : ProofLines(exe))
          if (line.find(" cwd=" + DataPath(key).string() + " ") != std::string::npos) ran = line;
        return !ran.empty();
      },
      30000))
      << Log();
  started_.push_back(ProofPid(ran));
  EXPECT_FALSE(Requests("/soft/" + key + "-1.0.zip").empty());
  EXPECT_EQ(RecordedVersion(scratch_ / "data", key), "1.0");
}

TEST_F(RepublishedSite, ANewerVersionShowsTheUpdateMarkIsRefusedWhileRunningAndThenInstallsKeepingTheUsersFile) {
  // The started program stays open until the test ends it.
  ASSERT_NO_FATAL_FAILURE(StartFollowing({"TOLVANE_DEMO_CLOSE_MS=120000"}));
  if (IsSkipped()) return;
  const int i = 0;
  const std::string key = Entry(i).key;
  const fs::path folder = DataPath(key);
  const fs::path icon = fs::path(site_.PackFolder()) / "icons" / (key + ".png");
  const QImage plain = TileWithIcon(icon, false), marked = TileWithIcon(icon, true);
  // The mark shows enough to be told apart on the screen.
  ASSERT_GT(Misfit(plain, marked), 100);
  ClickTile(i);
  ASSERT_TRUE(WaitFor([&] { return !ProofLines(key).empty(); }, 30000)) << Log();
  const pid_t running = ProofPid(ProofLines(key)[0]);
  started_.push_back(running);
  ASSERT_EQ(RecordedVersion(scratch_ / "data", key), "1.0");
  ASSERT_TRUE(WaitForFace(i, plain, 10000, marked));
  std::ofstream(folder / "我的笔记.txt") << "the user's own\n";
  const std::string old_version_text = ReadFile(folder / "doc/version.txt");
  ASSERT_FALSE(old_version_text.empty());
  ASSERT_TRUE(fs::exists(folder / "说明.txt"));

  // Version 1.1: one file changed, one dropped, one new.
  const fs::path stage = fs::path(site_.PackFolder()) / "programs" / key;
  std::ofstream(stage / "doc/version.txt", std::ios::trunc) << key << " 1.1\n";
  fs::remove(stage / "说明.txt");
  std::ofstream(stage / "更新说明.txt") << "1.1\n";
  ASSERT_NO_FATAL_FAILURE(Republish([&](nlohmann::json& programs) { Program(programs, key)["version"] = "1.1"; }));
  ASSERT_TRUE(WaitForLog("catalogue taken: serial 2, 8 programs", 30000));
  ASSERT_TRUE(WaitForFace(i, marked, 15000, plain));

  // While the program runs, "更新到 1.1" says to close it first and changes nothing.
  ChooseFromMenu(i, 1);
  std::string seen;
  const QString name = QString::fromUtf8(Entry(i).displayName);
  EXPECT_EQ(ReadNotice({CloseBeforeUpdateText(name), CloseBeforeUpdateText(QStringLiteral("?"))},
                       15000, &seen),
            0)
      << seen;
  ASSERT_TRUE(CloseNotice());
  EXPECT_EQ(ReadFile(folder / "doc/version.txt"), old_version_text);
  EXPECT_TRUE(fs::exists(folder / "说明.txt"));
  EXPECT_EQ(RecordedVersion(scratch_ / "data", key), "1.0");
  EXPECT_TRUE(Requests("/soft/" + key + "-1.1.zip").empty());
  EXPECT_TRUE(WaitForFace(i, marked, 0, plain));

  // Closed, the program updates: the changed file replaced, the dropped one gone, the new one
  // there, the user's file kept; the mark goes.
  ASSERT_EQ(kill(running, SIGTERM), 0);
  ASSERT_TRUE(WaitFor([&] { return !fs::exists("/proc/" + std::to_string(running) + "/exe"); }, 15000));
  ChooseFromMenu(i, 1);
  ASSERT_TRUE(WaitFor([&] { return RecordedVersion(scratch_ / "data", key) == "1.1"; }, 30000)) << Log();
  EXPECT_EQ(ReadFile(folder / "doc/version.txt"), key + " 1.1\n");
  EXPECT_FALSE(fs::exists(folder / "说明.txt"));
  EXPECT_EQ(ReadFile(folder / "更新说明.txt"), "1.1\n");
  EXPECT_EQ(ReadFile(folder / "我的笔记.txt"), "the user's own\n");
  EXPECT_TRUE(fs::exists(folder / Entry(i).exeName));
  EXPECT_FALSE(Requests("/soft/" + key + "-1.1.zip").empty());
  EXPECT_TRUE(WaitForFace(i, plain, 10000, marked));
  EXPECT_EQ(display_.FindWindow("消息提示", 1000), 0u);
}

// What the site's ranges log holds for path from line `from` on: each request's status and the
// byte spans its Range header asked for.
struct RangedRequest {
  int status = 0;
  std::vector<std::pair<int64_t, int64_t>> spans;
};
std::vector<RangedRequest> RangedRequests(const std::string& log, size_t from, const std::string& path) {
  std::vector<RangedRequest> requests;
  std::istringstream in(log);
  size_t n = 0;
  for (std::string line; std::getline(in, line); ++n) {
    std::istringstream fields(line);
    std::string method, uri, bytes, range;
    RangedRequest request;
    if (n < from || !(fields >> method >> uri >> request.status >> bytes) || uri != path) continue;
    std::getline(fields >> std::ws, range);
    const std::regex span("(\\d+)-(\\d+)");
    for (auto it = std::sregex_iterator(range.begin(), range.end(), span); it != std::sregex_iterator(); ++it)
      request.spans.emplace_back(std::stoll((*it)[1]), std::stoll((*it)[2]));
    requests.push_back(request);
  }
  return requests;
}

size_t LineCount(const std::string& text) { return static_cast<size_t>(std::count(text.begin(), text.end(), '\n')); }

TEST_F(RepublishedSite, RepairFetchesOnlyTheDamagedAndTheMissingMemberAndKeepsTheUsersFile) {
  ASSERT_NO_FATAL_FAILURE(StartFollowing());
  if (IsSkipped()) return;
  const int i = 0;
  const std::string key = Entry(i).key;
  const fs::path folder = DataPath(key);
  const std::string archive = "/soft/" + key + "-1.0.zip";
  ClickTile(i);
  ASSERT_TRUE(WaitFor([&] { return !ProofLines(key).empty(); }, 30000)) << Log();
  // The program closes by itself; a repair under a running program is refused.
  const pid_t ran = ProofPid(ProofLines(key)[0]);
  ASSERT_TRUE(WaitFor([&] { return !fs::exists("/proc/" + std::to_string(ran) + "/exe"); }, 15000));
  ASSERT_TRUE(WaitForTile(i, AtRest, 10000));

  ProgramManifest manifest;
  std::string why;
  ASSERT_TRUE(testsupport::ReadPublishedManifest(testsupport::PublishedManifestPath(site_.Root(), key, "1.0"), &manifest, &why))
      << why;
  const std::string version_text = ReadFile(folder / "doc/version.txt");
  const std::string readme = ReadFile(folder / "说明.txt");
  const std::string executable = ReadFile(folder / Entry(i).exeName);
  ASSERT_FALSE(version_text.empty());
  ASSERT_FALSE(readme.empty());
  // Damaged at the same size, so that only its digest tells; another deleted; the user's own added.
  std::string damaged = version_text;
  damaged[0] = static_cast<char>(damaged[0] ^ 0x20);
  std::ofstream(folder / "doc/version.txt", std::ios::binary | std::ios::trunc) << damaged;
  fs::remove(folder / "说明.txt");
  std::ofstream(folder / "我的笔记.txt") << "the user's own\n";
  const size_t from = LineCount(ReadFile(site_.RangesLogPath()));

  ChooseFromMenu(i, 2);  // 打开所在文件夹, 修复, 卸载
  ASSERT_TRUE(WaitFor([&] { return ReadFile(folder / "说明.txt") == readme && ReadFile(folder / "doc/version.txt") == version_text; },
                      30000))
      << Log();
  EXPECT_TRUE(WaitForTile(i, AtRest, 10000));
  EXPECT_EQ(ReadFile(folder / "我的笔记.txt"), "the user's own\n");
  EXPECT_EQ(ReadFile(folder / Entry(i).exeName), executable);
  EXPECT_EQ(RecordedVersion(scratch_ / "data", key), "1.0");
  EXPECT_EQ(display_.FindWindow("消息提示", 500), 0u);

  // nginx saw the archive asked for only in ranges, answered 206, and the ranges hold the two
  // members (and the directory) and no other member.
  const std::vector<RangedRequest> requests = RangedRequests(ReadFile(site_.RangesLogPath()), from, archive);
  ASSERT_FALSE(requests.empty()) << ReadFile(site_.RangesLogPath());
  std::vector<std::string> touched;
  for (const RangedRequest& request : requests) {
    EXPECT_EQ(request.status, 206);
    EXPECT_FALSE(request.spans.empty());
    for (const ManifestFile& member : manifest.files)
      for (const auto& [first, last] : request.spans)
        if (first < member.offset + member.length && member.offset <= last) touched.push_back(member.path);
  }
  std::sort(touched.begin(), touched.end());
  touched.erase(std::unique(touched.begin(), touched.end()), touched.end());
  EXPECT_EQ(touched, (std::vector<std::string>{"doc/version.txt", "说明.txt"}));
  EXPECT_NE(Log().find("repair of " + key), std::string::npos) << Log();

  // Nothing left to mend: a second repair fetches nothing of the archive.
  const size_t again = LineCount(ReadFile(site_.RangesLogPath()));
  ChooseFromMenu(i, 2);
  ASSERT_TRUE(WaitForLog("every file is intact", 30000));
  EXPECT_TRUE(RangedRequests(ReadFile(site_.RangesLogPath()), again, archive).empty());
  EXPECT_EQ(ReadFile(folder / "我的笔记.txt"), "the user's own\n");
}

// A program whose archive has mirrors: the site's own address and two others. The archive is
// published again with a file of a few MiB, so that the manifest holds a SHA-256 for each of
// several 1 MiB blocks, and the site's own copy then has one byte flipped in block 0. The site
// answers first, so the probe's connection reads block 0 from it alone: the block fails its
// check and the site's address is dropped, whatever order the other connections go in.
class MirroredArchive : public RepublishedSite {
 protected:
  static constexpr int kTile = 2;

  void SetUp() override {
    RepublishedSite::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_TRUE(mirrors_.Start()) << "the mirrors' nginx did not start";
    key_ = Entry(kTile).key;
    archive_name_ = key_ + "-1.1.zip";
  }

  void TearDown() override {
    mirrors_.Stop();
    RepublishedSite::TearDown();
  }

  // Mirror addresses as a publisher lists them (the kit adds the archive's name): the mirrors'
  // nginx with the good copy, with the flipped copy, and where the file is missing; a loopback
  // port that refuses.
  std::string GoodMirror() const { return mirrors_.Url(0, "/m"); }
  std::string LyingMirror() const { return mirrors_.Url(0, "/liar"); }
  std::string MissingMirror() const { return mirrors_.Url(0, "/gone"); }
  std::string DownMirror() const { return "http://127.0.0.1:" + std::to_string(down_port_) + "/m"; }
  // The address the engine names for an archive from mirror base.
  std::string At(const std::string& base) const { return base + "/" + archive_name_; }
  std::string SiteAddress() const { return site_.Url("/soft/" + archive_name_); }

  // Publishes version 1.1 of the tile's program with a large file and mirrors, serves the
  // good and the flipped copy (with the signature) on the mirrors' nginx and flips the byte in
  // the site's own copy; waits until the launcher took the catalogue.
  void PublishMirrored(const std::vector<std::string>& mirrors) {
    const fs::path stage = fs::path(site_.PackFolder()) / "programs" / key_;
    std::ofstream(stage / "data.bin", std::ios::binary) << testsupport::PseudoRandomBytes(3 * 1024 * 1024 + 500000);
    ASSERT_NO_FATAL_FAILURE(Republish([&](nlohmann::json& programs) {
      nlohmann::json& program = Program(programs, key_);
      program["version"] = "1.1";
      program["mirrors"] = mirrors;
    }));
    ASSERT_TRUE(WaitForLog("catalogue taken: serial 2, 8 programs", 30000));
    const fs::path soft = fs::path(site_.Root()) / "soft";
    archive_ = ReadFile(soft / archive_name_);
    std::string why;
    ASSERT_TRUE(testsupport::ReadPublishedManifest(testsupport::PublishedManifestPath(site_.Root(), key_, "1.1"), &manifest_, &why))
        << why;
    ASSERT_GE(manifest_.blocks.size(), 4u);
    ASSERT_EQ(manifest_.archive_size, static_cast<int64_t>(archive_.size()));
    std::string flipped = archive_;
    flipped[300000] = static_cast<char>(flipped[300000] ^ 0x20);
    const std::string signature = ReadFile(soft / (archive_name_ + ".sig"));
    for (const auto& [folder, copy] : {std::pair<std::string, const std::string*>{"/m/", &archive_}, {"/liar/", &flipped}}) {
      mirrors_.WriteFile(0, folder + archive_name_, *copy);
      mirrors_.WriteFile(0, folder + archive_name_ + ".sig", signature);
    }
    std::ofstream(soft / archive_name_, std::ios::binary | std::ios::trunc) << flipped;
  }

  // What the launcher's log says of the archive's dropped addresses, in order: address, why.
  std::vector<std::pair<std::string, std::string>> Dropped() const {
    std::vector<std::pair<std::string, std::string>> dropped;
    std::istringstream in(Log());
    const std::string head = "download of " + key_ + ": mirror ";
    for (std::string line; std::getline(in, line);) {
      const size_t at = line.find(head);
      const size_t mid = line.find(" dropped: ", at);
      if (at == std::string::npos || mid == std::string::npos) continue;
      dropped.emplace_back(line.substr(at + head.size(), mid - at - head.size()), line.substr(mid + 10));
    }
    return dropped;
  }

  // The data folder's entries that belong to the program: its folder, its record, the archive
  // and everything beside it (signature, manifest, state files, hidden install folders).
  std::vector<std::string> Leftovers() const {
    std::vector<std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(scratch_ / "data")) {
      const std::string name = entry.path().filename().string();
      if (name.find(key_) != std::string::npos) found.push_back(entry.path().string());
    }
    return found;
  }

  testsupport::MirrorNginx mirrors_{1};
  const int down_port_ = testsupport::FreeLoopbackPort();
  std::string key_;
  std::string archive_name_;
  std::string archive_;  // as published
  ProgramManifest manifest_;
};

TEST_F(MirroredArchive, ALyingAndADownAddressAreDroppedAndTheGoodMirrorFinishesTheInstall) {
  ASSERT_NO_FATAL_FAILURE(StartFollowing({"no_proxy=127.0.0.1"}));
  if (IsSkipped()) return;
  ASSERT_NO_FATAL_FAILURE(PublishMirrored({DownMirror(), GoodMirror()}));
  const fs::path folder = DataPath(key_);

  ClickTile(kTile);
  std::string ran;
  ASSERT_TRUE(WaitFor(
      [&] {
        for (const std::string& line : ProofLines(key_))
          if (line.find(" cwd=" + folder.string() + " ") != std::string::npos) ran = line;
        return !ran.empty();
      },
      60000))
      << Log();
  started_.push_back(ProofPid(ran));
  EXPECT_EQ(RecordedVersion(scratch_ / "data", key_), "1.1");

  // The installed files are the archive's members, byte for byte (the folder it was packed
  // from), and nothing else but the note the demo program leaves beside itself when it runs.
  const fs::path stage = fs::path(site_.PackFolder()) / "programs" / key_;
  std::vector<std::string> members, installed;
  for (const ManifestFile& member : manifest_.files) {
    members.push_back(member.path);
    const std::string bytes = ReadFile(folder / member.path);
    EXPECT_EQ(static_cast<int64_t>(bytes.size()), member.size) << member.path;
    EXPECT_TRUE(bytes == ReadFile(stage / member.path)) << member.path << " differs from the archive's";
  }
  for (const auto& entry : fs::recursive_directory_iterator(folder))
    if (entry.is_regular_file()) installed.push_back(fs::relative(entry.path(), folder).string());
  members.push_back(key_ + ".ran");
  std::sort(members.begin(), members.end());
  std::sort(installed.begin(), installed.end());
  EXPECT_EQ(installed, members);

  // The log names the two bad addresses and why, and not the good mirror; every block was
  // checked, and the good mirror served the parts the others did not.
  const auto dropped = Dropped();
  ASSERT_EQ(dropped.size(), 2u) << Log();
  std::map<std::string, std::string> why(dropped.begin(), dropped.end());
  ASSERT_EQ(why.count(SiteAddress()), 1u) << Log();
  EXPECT_NE(why[SiteAddress()].find("block 0 it sent failed its SHA-256 check"), std::string::npos) << Log();
  ASSERT_EQ(why.count(At(DownMirror())), 1u) << Log();
  EXPECT_FALSE(why[At(DownMirror())].empty());
  EXPECT_EQ(Log().find(At(GoodMirror()) + " dropped"), std::string::npos) << Log();
  EXPECT_NE(Log().find("download of " + key_ + ": every block checked against the manifest"), std::string::npos) << Log();
  int served = 0;
  for (const std::string& line : mirrors_.Requests(0))
    if (line.find("\"GET /m/" + archive_name_ + " HTTP/1.1\" 206 ") != std::string::npos) ++served;
  EXPECT_GT(served, 0);
  EXPECT_TRUE(WaitForTile(kTile, AtRest, 10000));
  EXPECT_EQ(display_.FindWindow("消息提示", 500), 0u);
  // Nothing of the download stays beside the program.
  for (const std::string& path : Leftovers())
    EXPECT_TRUE(path == folder.string() || path.rfind(folder.string() + "/", 0) == 0 ||
                path == (scratch_ / "data" / "installed.d" / (key_ + ".json")).string())
        << path;
}

TEST_F(MirroredArchive, EveryAddressBadTellsTheFailureNamesEachAndLeavesNothing) {
  ASSERT_NO_FATAL_FAILURE(StartFollowing({"no_proxy=127.0.0.1"}));
  if (IsSkipped()) return;
  ASSERT_NO_FATAL_FAILURE(PublishMirrored({DownMirror(), MissingMirror(), LyingMirror()}));

  ClickTile(kTile);
  ASSERT_TRUE(WaitFor([&] { return Dropped().size() >= 4; }, 60000)) << Log();
  const auto dropped = Dropped();
  ASSERT_EQ(dropped.size(), 4u) << Log();
  std::map<std::string, std::string> why(dropped.begin(), dropped.end());
  for (const std::string& liar : {SiteAddress(), At(LyingMirror())}) {
    ASSERT_EQ(why.count(liar), 1u) << liar << "\n" << Log();
    EXPECT_NE(why[liar].find("block 0 it sent failed its SHA-256 check"), std::string::npos) << Log();
  }
  ASSERT_EQ(why.count(At(MissingMirror())), 1u) << Log();
  EXPECT_NE(why[At(MissingMirror())].find("404"), std::string::npos) << Log();
  ASSERT_EQ(why.count(At(DownMirror())), 1u) << Log();
  EXPECT_FALSE(why[At(DownMirror())].empty());
  // The refused and the missing address go at their first request; the lying mirror is asked
  // for block 0 only once the site was dropped for it, so it goes last, and the download's
  // failure is its.
  ASSERT_EQ(dropped.back().first, At(LyingMirror())) << Log();

  // The box says so; nothing is installed or started, and nothing of the download is kept for
  // a resume: every address served wrong bytes or none.
  const QString name = QString::fromUtf8(Entry(kTile).displayName);
  std::vector<QString> texts;
  for (FailureKind kind : {FailureKind::FileChanged, FailureKind::NotFound, FailureKind::Network})
    texts.push_back(DownloadFailureMessage(name, DownloadFailure{kind, "", kind == FailureKind::NotFound ? 404 : 0}));
  std::string seen;
  EXPECT_EQ(ReadNotice(texts, 30000, &seen), 0) << seen;
  ASSERT_TRUE(CloseNotice());
  EXPECT_TRUE(WaitForTile(kTile, AtRest, 10000));
  EXPECT_TRUE(ProofLines(key_).empty());
  EXPECT_EQ(RecordedVersion(scratch_ / "data", key_), "");
  EXPECT_EQ(Leftovers(), std::vector<std::string>{});
}

}  // namespace
