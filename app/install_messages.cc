#include "app/install_messages.h"

#include "app/item_actions.h"

namespace {

constexpr int64_t kMegabyte = 1000 * 1000;

QString SpaceText(int64_t needed, int64_t free) {
  if (needed < 0) return QStringLiteral("磁盘空间不足。");
  if (free < 0) return QStringLiteral("磁盘空间不足，需要 %1 MB。").arg(MegabytesUp(needed));
  return QStringLiteral("磁盘空间不足，需要 %1 MB，可用 %2 MB。").arg(MegabytesUp(needed)).arg(MegabytesDown(free));
}

QString WithStatus(const QString& text, int32_t status) {
  return status > 0 ? QStringLiteral("%1（状态 %2）。").arg(text).arg(status) : text + QStringLiteral("。");
}

QString TimeLeftText(int32_t seconds) {
  if (seconds < 60) return QStringLiteral("剩余 %1 秒").arg(seconds);
  if (seconds < 3600) return QStringLiteral("剩余 %1 分 %2 秒").arg(seconds / 60).arg(seconds % 60, 2, 10, QLatin1Char('0'));
  return QStringLiteral("剩余 %1 小时 %2 分").arg(seconds / 3600).arg(seconds % 3600 / 60, 2, 10, QLatin1Char('0'));
}

QString DoneText(int64_t done, int64_t total) {
  if (total <= 0) return QStringLiteral("已下载 %1").arg(SizeText(done));
  return QStringLiteral("已下载 %1 / %2").arg(SizeText(done), SizeText(total));
}

// A missing signature file and one that does not verify read the same to the user.
QString NoValidSignature(const QString& program) {
  return QStringLiteral("「%1」安装失败：下载的文件没有发布者的有效签名，已删除。").arg(program);
}

// An end that has no text of its own, with the reason as its teller gave it.
QString UnexpectedEnd(const QString& head, const std::string& reason) {
  if (reason.empty()) return head + QStringLiteral("操作意外中止，请点击图标重试。");
  return head + QStringLiteral("操作意外中止（%1），请点击图标重试。").arg(QString::fromStdString(reason));
}

}  // namespace

int64_t MegabytesUp(int64_t bytes) { return bytes <= 0 ? 0 : (bytes + kMegabyte - 1) / kMegabyte; }
int64_t MegabytesDown(int64_t bytes) { return bytes <= 0 ? 0 : bytes / kMegabyte; }

QString SizeText(int64_t bytes) {
  if (bytes < kMegabyte) return QStringLiteral("%1 KB").arg(bytes < 0 ? 0 : bytes / 1000);
  if (bytes < 1000 * kMegabyte) return QStringLiteral("%1 MB").arg(static_cast<double>(bytes) / kMegabyte, 0, 'f', 1);
  return QStringLiteral("%1 GB").arg(static_cast<double>(bytes) / (1000.0 * kMegabyte), 0, 'f', 2);
}

QString DownloadFailureMessage(const QString& program, const DownloadFailure& failure, bool signature) {
  const QString head = QStringLiteral("「%1」下载失败：").arg(program);
  switch (failure.kind) {
    case FailureKind::None:
    case FailureKind::Cancelled:
      return QString();
    case FailureKind::Network:
      return head + QStringLiteral("无法连接到网站，请检查网络后点击图标重试。");
    case FailureKind::NotFound:
      if (signature) return NoValidSignature(program);
      return head + WithStatus(QStringLiteral("网站上没有这个文件"), failure.server_status);
    case FailureKind::ServerRefused:
      return head + WithStatus(QStringLiteral("网站拒绝提供这个文件"), failure.server_status);
    case FailureKind::FileChanged:
      return head + QStringLiteral("网站上的文件在下载期间改变了，请点击图标重试。");
    case FailureKind::Certificate:
      return head + QStringLiteral("网站的证书不受信任，已停止下载。");
    case FailureKind::DiskFull:
      return head + SpaceText(failure.space_needed, failure.space_free);
    case FailureKind::LocalFile:
      return head + QStringLiteral("无法保存下载的文件。");
    case FailureKind::BadRequest:
      return head + QStringLiteral("下载地址无效。");
    case FailureKind::System:
      return head + QStringLiteral("系统资源不足，请稍后点击图标重试。");
  }
  return head + QString::fromStdString(failure.reason);
}

QString InstallFailureMessage(const QString& program, const InstallReport& report) {
  const QString head = QStringLiteral("「%1」安装失败：").arg(program);
  switch (report.outcome) {
    case InstallOutcome::Installed:
    case InstallOutcome::Cancelled:
      return QString();
    case InstallOutcome::BadSignature:
      return NoValidSignature(program);
    case InstallOutcome::Damaged:
      return head + QStringLiteral("下载的压缩包已损坏，已删除。");
    case InstallOutcome::NoSpace:
      return head + SpaceText(static_cast<int64_t>(report.space_needed), report.space_free);
    case InstallOutcome::LocalError:
      return head + QStringLiteral("无法写入数据文件夹。");
  }
  return head + QString::fromStdString(report.reason);
}

QString DownloadEndMessage(const QString& program, const DownloadSnapshot& archive, const DownloadSnapshot& signature) {
  const bool archiveMissing = archive.status != TaskStatus::Finished;
  const DownloadFailure& failure = archiveMissing ? archive.failure : signature.failure;
  const QString text = DownloadFailureMessage(program, failure, /*signature=*/!archiveMissing);
  if (!text.isEmpty()) return text;
  return UnexpectedEnd(QStringLiteral("「%1」下载失败：").arg(program), failure.reason);
}

QString InstallEndMessage(const QString& program, const InstallReport& report) {
  if (report.outcome == InstallOutcome::Installed) return QString();
  const QString text = InstallFailureMessage(program, report);
  if (!text.isEmpty()) return text;
  return UnexpectedEnd(QStringLiteral("「%1」安装失败：").arg(program), report.reason);
}

QString DownloadToolTip(const DownloadSnapshot& snapshot) {
  if (snapshot.status == TaskStatus::Starting) return QStringLiteral("正在连接网站…");
  QString text = DoneText(snapshot.downloaded, snapshot.total_size);
  const int percent = DownloadPercentage(snapshot.total_size, snapshot.downloaded);
  if (percent >= 0) text += QStringLiteral("（%1%）").arg(percent);
  QStringList pace;
  if (snapshot.rate > 0) pace << QStringLiteral("速度 %1/s").arg(SizeText(snapshot.rate));
  if (snapshot.seconds_left >= 0) pace << TimeLeftText(snapshot.seconds_left);
  if (!pace.isEmpty()) text += QLatin1Char('\n') + pace.join(QStringLiteral("，"));
  return text;
}

QString PausedToolTip(const SavedProgress& progress) {
  QString text = DoneText(progress.downloaded, progress.total_size);
  const int percent = DownloadPercentage(progress.total_size, progress.downloaded);
  if (percent >= 0) text += QStringLiteral("（%1%）").arg(percent);
  return text + QStringLiteral("\n点击继续下载");
}
