// The window's language: the locale rule, and the window in English as a launcher started in an
// English locale shows it (the compiled-in translation installed, as at start), its header words
// drawn by the window rather than carried in the pictures.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QTranslator>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "app/catalogue.h"
#include "app/install_messages.h"
#include "app/tolvane_dlg.h"
#include "app/ui_language.h"
#include "app/window_texts.h"
#include "controls/message_box.h"
#include "controls/png_button.h"
#include "controls/t_button.h"
#include "resources/resource_ids.h"
#include "tests/support/test_app.h"
#include "update/update_check.h"

namespace fs = std::filesystem;

namespace {

TEST(WindowLanguage, FirstSetOfLcAllLcMessagesAndLangDecides) {
  constexpr UiLanguage zh = UiLanguage::Chinese, en = UiLanguage::English;
  const struct {
    const char* lc_all;
    const char* lc_messages;
    const char* lang;
    UiLanguage expected;
  } cases[] = {
      {nullptr, nullptr, "en_US.UTF-8", en},
      {nullptr, nullptr, "zh_CN.UTF-8", zh},
      {nullptr, nullptr, "zh_TW.UTF-8", zh},
      {nullptr, nullptr, "zh", zh},
      {nullptr, nullptr, "zh_HK.UTF-8@stroke", zh},
      {nullptr, nullptr, "de_DE.UTF-8", en},
      {nullptr, nullptr, "C", en},
      {nullptr, nullptr, "C.UTF-8", en},
      {nullptr, nullptr, "POSIX", en},
      {nullptr, nullptr, nullptr, en},          // nothing set
      {nullptr, nullptr, "zha_CN.UTF-8", en},    // another language that starts with the letters
      {"en_US.UTF-8", nullptr, "zh_CN.UTF-8", en},  // LC_ALL over LANG
      {"zh_CN.UTF-8", "en_US.UTF-8", "en_US.UTF-8", zh},
      {"C", "zh_CN.UTF-8", "zh_CN.UTF-8", en},
      {nullptr, "zh_CN.UTF-8", "en_US.UTF-8", zh},  // LC_MESSAGES over LANG
      {nullptr, "en_GB.UTF-8", "zh_CN.UTF-8", en},
      {"", "", "zh_CN.UTF-8", zh},               // set but empty counts as not set
      {"", "en_US.UTF-8", "zh_CN.UTF-8", en},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(LanguageFor(c.lc_all, c.lc_messages, c.lang), c.expected)
        << (c.lc_all ? c.lc_all : "-") << " " << (c.lc_messages ? c.lc_messages : "-") << " "
        << (c.lang ? c.lang : "-");
  }
}

TEST(WindowLanguage, ReadsTheProcessEnvironment) {
  struct Saved {
    const char* name;
    std::optional<std::string> value;
  } saved[] = {{"LC_ALL", {}}, {"LC_MESSAGES", {}}, {"LANG", {}}};
  for (Saved& s : saved)
    if (const char* v = std::getenv(s.name)) s.value = v;
  unsetenv("LC_ALL");
  setenv("LC_MESSAGES", "zh_CN.UTF-8", 1);
  setenv("LANG", "en_US.UTF-8", 1);
  EXPECT_EQ(LanguageFromEnvironment(), UiLanguage::Chinese);
  setenv("LC_ALL", "en_US.UTF-8", 1);
  EXPECT_EQ(LanguageFromEnvironment(), UiLanguage::English);
  for (const Saved& s : saved) {
    if (s.value)
      setenv(s.name, s.value->c_str(), 1);
    else
      unsetenv(s.name);
  }
}

// The launcher as an English locale gets it: the compiled-in translation installed. Removed
// again afterwards, since the other tests read the Chinese texts.
class EnglishWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    SharedTestApp("app_tests");
    ASSERT_TRUE(english_.load(QStringLiteral(":/i18n/tolvane_en.qm"))) << "no English compiled in";
    ASSERT_TRUE(QCoreApplication::installTranslator(&english_));
    folder_ = fs::temp_directory_path() / ("window_language_" + std::to_string(getpid()));
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    setenv("TOLVANE_DATA_DIR", folder_.c_str(), 1);
  }
  void TearDown() override {
    window_.reset();
    QCoreApplication::removeTranslator(&english_);
    unsetenv("TOLVANE_DATA_DIR");
    fs::remove_all(folder_);
  }
  CTolvaneDlg& Open() {
    window_ = std::make_unique<CTolvaneDlg>();
    window_->startUpdateCheck = nullptr;
    window_->fetchCatalogue = nullptr;
    window_->OnInitDialog();
    window_->progressTimer.stop();
    window_->show();
    return *window_;
  }

  QTranslator english_;
  fs::path folder_;
  std::unique_ptr<CTolvaneDlg> window_;
};

TEST_F(EnglishWindow, SpeaksEnglishInItsTextsMenusAndNames) {
  // The texts built in one place, Qt-free layers' ones included.
  EXPECT_EQ(TileRestToolTip(false, 12'400'000, QStringLiteral("1.2.0")),
            QStringLiteral("Click to download and install (12 MB)\nVersion 1.2.0"));
  EXPECT_EQ(TileRestToolTip(true, -1, QString()), QStringLiteral("Click to start"));
  EXPECT_EQ(TileAccessibleName(QStringLiteral("Desk Clock"), TileState::Downloading, 45),
            QStringLiteral("Desk Clock, downloading 45%"));
  EXPECT_EQ(CloseQuestionText({QStringLiteral("A"), QStringLiteral("B")}),
            QStringLiteral("Downloading: A, B.\nQuitting pauses the downloads; they resume by themselves at the next "
                           "start.\nDo you really want to quit Tolvane?"));
  EXPECT_EQ(UpdateMenuText(QStringLiteral("1.10")), QStringLiteral("Update to 1.10"));
  EXPECT_EQ(DownloadFailureMessage(QStringLiteral("Desk Clock"), DownloadFailure{FailureKind::NotFound, "", 404}),
            QStringLiteral("Downloading “Desk Clock” failed: the site does not have this file (status 404)."));
  EXPECT_EQ(QCoreApplication::translate("UpdateCheck", kUpdateQuestion),
            QStringLiteral("A new version of Tolvane is available. Update to it now?"));

  CTolvaneDlg& window = Open();
  QMenu menu;
  window.FillTrayMenu(menu);
  QStringList items;
  for (QAction* action : menu.actions())
    if (!action->isSeparator()) items << action->text();
  EXPECT_EQ(items, (QStringList{"Show window", "Keep above other windows", "Tolvane website", "Quit Tolvane"}));
  EXPECT_EQ(window.closeButton->accessibleName(), QStringLiteral("Close"));
  EXPECT_EQ(window.tiles[0]->toolTip().section(QLatin1Char('\n'), 0, 0).left(29),
            QStringLiteral("Click to download and install"));
  EXPECT_TRUE(window.tiles[0]->accessibleName().endsWith(QStringLiteral(", not installed")))
      << window.tiles[0]->accessibleName().toStdString();

  CMessageBox box;
  box.SetButtons(CMessageBox::Buttons::OkCancel);
  box.OnInitDialog();
  EXPECT_EQ(box.windowTitle(), QStringLiteral("Message"));
}

// The header's words are the window's to draw: the pictures carry none past the title's dot and
// beside the logo's badge, and the face under English differs from the Chinese one just there.
TEST_F(EnglishWindow, HeaderWordsAreDrawnByTheWindowNotThePictures) {
  auto blankFrom = [](int id, int fromX) {
    QImage picture;
    if (!LoadImageResource(id, QStringLiteral("png"), picture)) return false;
    const QRect area(qRound(fromX * picture.devicePixelRatio()), 0, 0, picture.height());
    for (int y = 0; y < picture.height(); ++y)
      for (int x = area.left(); x < picture.width(); ++x)
        if (qAlpha(picture.pixel(x, y)) != 0) return false;
    return true;
  };
  EXPECT_TRUE(blankFrom(145, 72)) << "the logo picture still carries the slogan";
  EXPECT_TRUE(blankFrom(141, 100)) << "the title picture still carries a word after the dot";

  CTolvaneDlg& window = Open();
  const QImage english = window.RenderFace();
  QCoreApplication::removeTranslator(&english_);
  const QImage chinese = window.RenderFace();
  ASSERT_TRUE(QCoreApplication::installTranslator(&english_));
  const QRect slogan(88, 40, 300, 60);
  EXPECT_NE(english.copy(slogan), chinese.copy(slogan));
  // Words are drawn there: light pixels over the blue header, in both languages.
  auto lightPixels = [&](const QImage& face) {
    int light = 0;
    for (int y = slogan.top(); y <= slogan.bottom(); ++y)
      for (int x = slogan.left(); x <= slogan.right(); ++x)
        if (qGray(face.pixel(x, y)) > 235) ++light;
    return light;
  };
  EXPECT_GT(lightPixels(english), 200);
  EXPECT_GT(lightPixels(chinese), 200);
  // Below the header nothing but the section titles changes with the language.
  EXPECT_EQ(english.copy(QRect(0, 150, 400, 140)), chinese.copy(QRect(0, 150, 400, 140)));
}

}  // namespace
