// What the window tells about a program's download and install (the failure messages and the
// tooltips), and the menu entry and icons an install writes for the program.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <QImage>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/catalogue.h"
#include "app/install_messages.h"
#include "app/program_desktop.h"
#include "tests/support/read_file.h"
#include "tests/support/test_app.h"
#include "tests/support/x_display.h"

namespace fs = std::filesystem;

namespace {

QApplication* TestApp() { return SharedTestApp("app_tests"); }

// The display name passed to every message function; each expected message quotes it inside 「」.
const QString kProgram = QStringLiteral("画图");
// Expected both from a download whose signature file is missing and from an install that reports
// BadSignature.
const QString kSecurityWarning =
    QStringLiteral("安全警告：「画图」的下载文件没有通过发布者的签名验证，可能不是发布者制作的，或已被篡改。"
                   "文件已删除，请不要安装它，并把此事告知发布者。");

// The end of a space message: where to make room.
QString Room() {
  // The data folder comes from CatalogueDataFolder as UTF-16. Both disk-full messages, for
  // download and for install, must end with this sentence.
  return QStringLiteral("请在 %1 所在的磁盘上腾出空间后重试。").arg(QString::fromStdU16String(CatalogueDataFolder()));
}

// The reason text is always "reason", and no expected message contains it. The status stays 0 for
// kinds that carry no server status.
DownloadFailure Failure(FailureKind kind, int32_t status = 0) { return DownloadFailure{kind, "reason", status}; }

TEST(FailureMessages, EachKindSaysWhyAndAStopSaysNothing) {
  // Sizes are in decimal megabytes: 2,000,001 bytes becomes 3 MB and 1,999,999 becomes 1 MB in the
  // expected text.
  DownloadFailure full = Failure(FailureKind::DiskFull);
  full.space_needed = 2'000'001;  // needed rounds up, free rounds down: never "3 MB of 3 MB"
  full.space_free = 1'999'999;
  // signature true means the failure belongs to the signature file's download, not to the
  // archive's. Cancelled and None must both give an empty message.
  const struct {
    DownloadFailure failure;
    bool signature;
    QString message;
  } cases[] = {
      {Failure(FailureKind::Network), false, "「画图」下载失败：无法连接到网站，请检查网络后点击图标重试。"},
      {Failure(FailureKind::NotFound, 404), false, "「画图」下载失败：网站上没有这个文件（状态 404）。"},
      {Failure(FailureKind::ServerRefused, 403), false, "「画图」下载失败：网站拒绝提供这个文件（状态 403）。"},
      {Failure(FailureKind::Certificate), false, "「画图」下载失败：网站的证书不受信任，已停止下载。"},
      {full, false, "「画图」下载失败：磁盘空间不足，需要 3 MB，可用 1 MB。" + Room()},
      // A site without the publisher's signature file: the archive cannot be the publisher's.
      {Failure(FailureKind::NotFound, 404), true, kSecurityWarning},
      {Failure(FailureKind::Cancelled), false, ""},
      {Failure(FailureKind::None), false, ""},
  };
  // The kind's number and the flag are streamed so a failing row can be identified.
  for (const auto& c : cases)
    EXPECT_EQ(DownloadFailureMessage(kProgram, c.failure, c.signature), c.message)
        << static_cast<int>(c.failure.kind) << " " << c.signature;
  // Every other kind says something.
  for (FailureKind kind : {FailureKind::FileChanged, FailureKind::LocalFile, FailureKind::BadRequest,
                           FailureKind::System})
    EXPECT_TRUE(DownloadFailureMessage(kProgram, Failure(kind)).startsWith("「画图」下载失败：")) << static_cast<int>(kind);

  // A default InstallReport gives an empty message, as Cancelled does.
  InstallReport report;
  EXPECT_EQ(InstallFailureMessage(kProgram, report), "");
  report.outcome = InstallOutcome::Cancelled;
  EXPECT_EQ(InstallFailureMessage(kProgram, report), "");
  report.outcome = InstallOutcome::BadSignature;
  EXPECT_EQ(InstallFailureMessage(kProgram, report), kSecurityWarning);
  report.outcome = InstallOutcome::Damaged;
  EXPECT_EQ(InstallFailureMessage(kProgram, report), "「画图」安装失败：下载的压缩包已损坏，已删除。");
  report.outcome = InstallOutcome::Unsupported;
  EXPECT_EQ(InstallFailureMessage(kProgram, report), "「画图」安装失败：压缩包使用了本程序无法读取的压缩方式或加密，已删除。");
  report.outcome = InstallOutcome::NoSpace;
  // 160,200,000 bytes rounds up to 161 MB and 99,999,999 rounds down to 99 MB.
  report.space_needed = 160'200'000;
  report.space_free = 99'999'999;
  EXPECT_EQ(InstallFailureMessage(kProgram, report), "「画图」安装失败：磁盘空间不足，需要 161 MB，可用 99 MB。" + Room());
}

// For ServerRefused the status decides: 503 and 429 offer a retry, 403 does not.
TEST(FailureMessages, ARetryIsOfferedWhereItCanMendTheFailure) {
  const struct {
    DownloadFailure failure;
    bool helps;
  } cases[] = {
      {Failure(FailureKind::Network), true},          {Failure(FailureKind::Certificate), true},
      {Failure(FailureKind::DiskFull), true},         {Failure(FailureKind::FileChanged), true},
      {Failure(FailureKind::ServerRefused, 503), true}, {Failure(FailureKind::ServerRefused, 429), true},
      {Failure(FailureKind::ServerRefused, 403), false}, {Failure(FailureKind::NotFound, 404), false},
      {Failure(FailureKind::BadRequest), false},      {Failure(FailureKind::LocalFile), false},
      {Failure(FailureKind::Cancelled), false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(RetryHelps(c.failure), c.helps) << static_cast<int>(c.failure.kind) << " " << c.failure.server_status;
  // Of the install outcomes, only NoSpace offers a retry.
  EXPECT_TRUE(RetryHelps(InstallOutcome::NoSpace));
  for (InstallOutcome outcome : {InstallOutcome::BadSignature, InstallOutcome::Damaged, InstallOutcome::Unsupported,
                                 InstallOutcome::Installed, InstallOutcome::Cancelled})
    EXPECT_FALSE(RetryHelps(outcome)) << static_cast<int>(outcome);

  // The download's end: the archive's failure, else its signature's; a missing signature is not
  // a failure of the way.
  DownloadSnapshot finished, broken, missing;
  finished.status = TaskStatus::Finished;
  // The archive's snapshot is the first argument and the signature's the second. A Network failure
  // on either side offers a retry.
  broken.status = missing.status = TaskStatus::Failed;
  broken.failure = Failure(FailureKind::Network);
  missing.failure = Failure(FailureKind::NotFound, 404);
  EXPECT_TRUE(DownloadEndRetryHelps(broken, finished));
  EXPECT_TRUE(DownloadEndRetryHelps(finished, broken));
  // A 404 on the signature alone is not a retry case.
  EXPECT_FALSE(DownloadEndRetryHelps(finished, missing));
  // The archive's 404 is judged first, so the signature's Network failure does not count.
  EXPECT_FALSE(DownloadEndRetryHelps(missing, broken));
}

TEST(ProgressToolTip, SizesSpeedAndTimeLeftAsFarAsKnown) {
  DownloadSnapshot s;
  // A default snapshot, before any Downloading status, shows only the connecting text.
  EXPECT_EQ(DownloadToolTip(s), "正在连接网站…");
  s.status = TaskStatus::Downloading;
  s.downloaded = 512'000;
  // With no total size, only the downloaded amount is shown: 512,000 bytes is 512 KB.
  EXPECT_EQ(DownloadToolTip(s), "已下载 512 KB");
  s.total_size = 98'300'000;
  s.downloaded = 24'600'000;
  s.rate = 2'500'000;
  s.seconds_left = 29;
  // 24.6 of 98.3 MB is 25.03%, shown as 25%. The second line gives the rate and the seconds left.
  EXPECT_EQ(DownloadToolTip(s), "已下载 24.6 MB / 98.3 MB（25%）\n速度 2.5 MB/s，剩余 29 秒");
  s.seconds_left = 3725;
  s.rate = 0;
  // A rate of 0 drops the speed. 3725 s is 1 h 2 min 5 s, shown as hours with two-digit minutes.
  EXPECT_EQ(DownloadToolTip(s), "已下载 24.6 MB / 98.3 MB（25%）\n剩余 1 小时 02 分");
  s.seconds_left = 125;
  // Under an hour the tooltip shows minutes and two-digit seconds: 125 s is 2 分 05 秒.
  EXPECT_EQ(DownloadToolTip(s), "已下载 24.6 MB / 98.3 MB（25%）\n剩余 2 分 05 秒");
  EXPECT_EQ(SizeText(1'234'000'000), "1.23 GB");

  // 40.0 of 98.3 MB is 40.69%, shown as 41%, so the percentage is rounded rather than cut off.
  EXPECT_EQ(PausedToolTip(SavedProgress{40'000'000, 98'300'000}), "已下载 40.0 MB / 98.3 MB（41%）\n点击继续下载");
}

class ProgramDesktop : public ::testing::Test {
 protected:
  void SetUp() override {
    TestApp();
    // The folder is named by process id, and it is cleared both before and after each test.
    scratch_ = fs::temp_directory_path() / ("program_desktop_" + std::to_string(getpid()));
    fs::remove_all(scratch_);
    fs::create_directories(scratch_);
  }
  void TearDown() override { fs::remove_all(scratch_); }

  // Writes the files as the installer does (their folders made).
  static void Write(const std::vector<DesktopFile>& files) {
    for (const DesktopFile& file : files) {
      fs::create_directories(fs::path(file.path).parent_path());
      // Binary mode writes the content bytes exactly as generated.
      std::ofstream(file.path, std::ios::binary) << file.content;
    }
  }

  fs::path scratch_;
};

TEST_F(ProgramDesktop, EntryAndIconsAreValidAndPointAtTheInstalledProgram) {
  const CatalogueEntry& e = Catalogue()[0];
  const std::string home = (scratch_ / "share").string();
  // A data folder whose path needs quoting in an Exec line.
  const std::string data = (scratch_ / "my data $HOME").string();
  // Three files: two icons, with the menu entry last, as the next check requires.
  const std::vector<DesktopFile> files = ProgramDesktopFiles(e, home, data);
  ASSERT_EQ(files.size(), 3u);
  Write(files);

  const std::string id = ProgramAppId(e);
  const fs::path entry = fs::path(home) / "applications" / (id + ".desktop");
  EXPECT_EQ(files.back().path, entry.string());
  const std::string text = testsupport::ReadFile(entry);
  EXPECT_NE(text.find("\nName=" + std::string(e.displayName) + "\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nIcon=" + id + "\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nComment=" + std::string(e.displayName) + ", installed by Tolvane\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nComment[zh]=" + std::string(e.displayName) + "，由 Tolvane 安装\n"), std::string::npos) << text;
  // The whole path is in double quotes. The dollar sign appears in the file behind two
  // backslashes, escaped once for the quoted argument and once for the key's string escaping.
  EXPECT_NE(text.find("\nExec=\"" + scratch_.string() + "/my data \\\\$HOME/" + e.key + "/" + e.exeName + "\"\n"),
            std::string::npos)
      << text;

  // One PNG for each size, at hicolor/NxN/apps/<app id>.png, and each must really be N by N
  // pixels.
  for (int size : {48, 96}) {
    const QImage icon(QString::fromStdString(
        (fs::path(home) / "icons/hicolor" / (std::to_string(size) + "x" + std::to_string(size)) / "apps" /
         (id + ".png"))
            .string()));
    EXPECT_EQ(icon.size(), QSize(size, size)) << size;
  }
  // The uninstall removes exactly what the install wrote.
  std::vector<std::string> written;
  for (const DesktopFile& file : files) written.push_back(file.path);
  // The paths are computed without touching the disk. Both lists are sorted so only their contents
  // are compared.
  std::vector<std::string> paths = ProgramDesktopPaths(e, home);
  std::sort(written.begin(), written.end());
  std::sort(paths.begin(), paths.end());
  EXPECT_EQ(paths, written);

  int status = -1;
  // The entry path goes in as $0, so the shell never parses it. Exit 127 means the validator was
  // not found.
  const std::string said =
      testsupport::RunProgram({"sh", "-c", "command -v desktop-file-validate >/dev/null || exit 127; "
                                           "desktop-file-validate \"$0\" 2>&1",
                               entry.string()},
                              {}, 20000, &status);
  // A skip here also skips the empty-home checks below.
  if (status == 127) GTEST_SKIP() << "desktop-file-validate is not installed";
  EXPECT_EQ(status, 0) << said;
  // Empty output is required, so a warning from the validator also fails the test.
  EXPECT_EQ(said, "");

  // Without a data home, nothing is written or removed.
  EXPECT_TRUE(ProgramDesktopFiles(e, "", data).empty());
  // With an empty data home, no paths are listed to remove.
  EXPECT_TRUE(ProgramDesktopPaths(e, "").empty());
}

}  // namespace
