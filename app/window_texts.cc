/*
 * Builds the window's texts. Each goes through QCoreApplication::translate in context
 * "WindowTexts" with the Chinese as source, so an installed translator swaps the whole text.
 * Numbers, names and versions are filled in with arg after translation, so translators keep the
 * placeholders.
 */
#include "app/window_texts.h"

#include <QCoreApplication>

#include <algorithm>

namespace {

// The close question names this many downloads, then says how many more.
constexpr int kNamedDownloads = 3;

}  // namespace

// A negative percent means the size is unknown, and the downloading text then carries no number.
QString TileStateText(TileState state, int percent) {
  switch (state) {
    case TileState::NotInstalled:
      return QCoreApplication::translate("WindowTexts", "未安装");
    case TileState::Downloading:
      return percent >= 0 ? QCoreApplication::translate("WindowTexts", "正在下载 %1%").arg(percent) : QCoreApplication::translate("WindowTexts", "正在下载");
    case TileState::Paused:
      return QCoreApplication::translate("WindowTexts", "已暂停");
    case TileState::Installing:
      return QCoreApplication::translate("WindowTexts", "正在安装");
    case TileState::Uninstalling:
      return QCoreApplication::translate("WindowTexts", "正在卸载");
    case TileState::Installed:
      return QCoreApplication::translate("WindowTexts", "已安装");
    case TileState::UpdateAvailable:
      return QCoreApplication::translate("WindowTexts", "有更新");
  }
  // Reached only for a value outside the enumerators; gives an empty string.
  return QString();
}

QString TileAccessibleName(const QString& program, TileState state, int percent) {
  // Both values go in one arg call, so a '%' inside the program's name is not substituted again.
  return QCoreApplication::translate("WindowTexts", "%1，%2", "a program's name, its state").arg(program, TileStateText(state, percent));
}

QString TileRestToolTip(bool installed, int64_t size, const QString& version) {
  QString text;
  if (installed) {
    text = QCoreApplication::translate("WindowTexts", "点击启动");
  } else if (size >= 0) {
    // Whole megabytes, at least one: "（0 MB）" would read as nothing to fetch.
    const int64_t megabytes = size <= 0 ? 0 : std::max<int64_t>(1, (size + 500 * 1000) / (1000 * 1000));
    text = QCoreApplication::translate("WindowTexts", "点击下载并安装（%1 MB）").arg(megabytes);
  } else {
    text = QCoreApplication::translate("WindowTexts", "点击下载并安装");
  }
  // The version goes on a line of its own, translated as a separate text.
  if (!version.isEmpty()) text += QCoreApplication::translate("WindowTexts", "\n版本 %1").arg(version);
  return text;
}

QString CloseQuestionText(const QStringList& downloading) {
  const QString question = QCoreApplication::translate("WindowTexts", "您确定要关闭本软件?");
  if (downloading.isEmpty()) return question;
  // mid returns fewer names when fewer are running; the separator is translated on its own.
  QString names = downloading.mid(0, kNamedDownloads).join(QCoreApplication::translate("WindowTexts", "、", "between the names of downloads"));
  // With five downloads, three names are followed by the total, 5, not the two left unnamed.
  if (downloading.size() > kNamedDownloads)
    names += QCoreApplication::translate("WindowTexts", " 等 %1 个").arg(downloading.size());
  // Names and question are filled in together, so a name containing "%2" stays as written.
  return QCoreApplication::translate("WindowTexts", "正在下载：%1。\n关闭后下载暂停，下次启动时自动继续。\n%2").arg(names, question);
}

QString InstalledNoticeTitle() { return QCoreApplication::translate("WindowTexts", "安装完成"); }

QString InstalledNoticeText(const QString& program) { return QCoreApplication::translate("WindowTexts", "「%1」已安装，可以使用了。").arg(program); }

QString UpdateAvailableToolTip(const QString& version) {
  return QCoreApplication::translate("WindowTexts", "有新版本 %1：右键更新").arg(version);
}

QString UpdateMenuText(const QString& version) {
  return QCoreApplication::translate("WindowTexts", "更新到 %1").arg(version);
}

QString CloseBeforeUpdateText(const QString& program) {
  return QCoreApplication::translate("WindowTexts", "请先关闭「%1」再更新").arg(program);
}
