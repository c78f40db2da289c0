#include "app/window_texts.h"

#include <algorithm>

namespace {

// The close question names this many downloads, then says how many more.
constexpr int kNamedDownloads = 3;

}  // namespace

QString TileStateText(TileState state, int percent) {
  switch (state) {
    case TileState::NotInstalled:
      return QStringLiteral("未安装");
    case TileState::Downloading:
      return percent >= 0 ? QStringLiteral("正在下载 %1%").arg(percent) : QStringLiteral("正在下载");
    case TileState::Paused:
      return QStringLiteral("已暂停");
    case TileState::Installing:
      return QStringLiteral("正在安装");
    case TileState::Uninstalling:
      return QStringLiteral("正在卸载");
    case TileState::Installed:
      return QStringLiteral("已安装");
    case TileState::UpdateAvailable:
      return QStringLiteral("有更新");
  }
  return QString();
}

QString TileAccessibleName(const QString& program, TileState state, int percent) {
  return QStringLiteral("%1，%2").arg(program, TileStateText(state, percent));
}

QString TileRestToolTip(bool installed, int64_t size, const QString& version) {
  QString text;
  if (installed) {
    text = QStringLiteral("点击启动");
  } else if (size >= 0) {
    // Whole megabytes, at least one: "（0 MB）" would read as nothing to fetch.
    const int64_t megabytes = size <= 0 ? 0 : std::max<int64_t>(1, (size + 500 * 1000) / (1000 * 1000));
    text = QStringLiteral("点击下载并安装（%1 MB）").arg(megabytes);
  } else {
    text = QStringLiteral("点击下载并安装");
  }
  if (!version.isEmpty()) text += QStringLiteral("\n版本 %1").arg(version);
  return text;
}

QString CloseQuestionText(const QStringList& downloading) {
  const QString question = QStringLiteral("您确定要关闭本软件?");
  if (downloading.isEmpty()) return question;
  QString names = downloading.mid(0, kNamedDownloads).join(QStringLiteral("、"));
  if (downloading.size() > kNamedDownloads)
    names += QStringLiteral(" 等 %1 个").arg(downloading.size());
  return QStringLiteral("正在下载：%1。\n关闭后下载暂停，下次启动时自动继续。\n%2").arg(names, question);
}

QString InstalledNoticeTitle() { return QStringLiteral("安装完成"); }

QString InstalledNoticeText(const QString& program) { return QStringLiteral("「%1」已安装，可以使用了。").arg(program); }
