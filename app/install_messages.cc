/*
 * Turns the engine's download snapshots and the installer's reports into the window's texts and
 * retry choices. The failure messages switch on the failure's kind or the install's outcome and
 * put a head naming the program in front. The End messages wrap them so that an end with no text
 * of its own is still told, with the reason. Sizes use decimal units throughout.
 */
#include "app/install_messages.h"

#include <QCoreApplication>

#include "app/catalogue.h"
#include "app/item_actions.h"

namespace {

// Decimal: 1 KB is 1000 bytes, 1 MB 10^6 and 1 GB 10^9, in both the sizes and the megabyte
// rounding.
constexpr int64_t kMegabyte = 1000 * 1000;

// Names the folder that needs the room: downloads and installs both go to the data folder.
QString SpaceText(int64_t needed, int64_t free) {
  const QString folder = QString::fromStdU16String(CatalogueDataFolder());
  QString text;
  // A negative need means its size is unknown and only the bare notice is given; a negative free
  // space leaves out the available part. Need 2,500,000 with free 1,999,999 reads 需要 3 MB，可用 1 MB.
  if (needed < 0) text = QCoreApplication::translate("InstallMessages", "磁盘空间不足。");
  else if (free < 0) text = QCoreApplication::translate("InstallMessages", "磁盘空间不足，需要 %1 MB。").arg(MegabytesUp(needed));
  else text = QCoreApplication::translate("InstallMessages", "磁盘空间不足，需要 %1 MB，可用 %2 MB。").arg(MegabytesUp(needed)).arg(MegabytesDown(free));
  return text + QCoreApplication::translate("InstallMessages", "请在 %1 所在的磁盘上腾出空间后重试。").arg(folder);
}

QString WithStatus(const QString& text, int32_t status) {
  // Only a positive status is added in parentheses; zero or less ends the text with a plain full
  // stop.
  return status > 0 ? QCoreApplication::translate("InstallMessages", "%1（状态 %2）。").arg(text).arg(status) : text + QCoreApplication::translate("InstallMessages", "。", "ends a message without a status");
}

QString TimeLeftText(int32_t seconds) {
  if (seconds < 60) return QCoreApplication::translate("InstallMessages", "剩余 %1 秒").arg(seconds);
  // Seconds are padded to two digits: 125 gives 剩余 2 分 05 秒. From an hour on, minutes are padded:
  // 3725 gives 剩余 1 小时 02 分.
  if (seconds < 3600) return QCoreApplication::translate("InstallMessages", "剩余 %1 分 %2 秒").arg(seconds / 60).arg(seconds % 60, 2, 10, QLatin1Char('0'));
  return QCoreApplication::translate("InstallMessages", "剩余 %1 小时 %2 分").arg(seconds / 3600).arg(seconds % 3600 / 60, 2, 10, QLatin1Char('0'));
}

QString DoneText(int64_t done, int64_t total) {
  // A total of zero or less is an unknown size, so only the amount received is shown.
  if (total <= 0) return QCoreApplication::translate("InstallMessages", "已下载 %1").arg(SizeText(done));
  return QCoreApplication::translate("InstallMessages", "已下载 %1 / %2").arg(SizeText(done), SizeText(total));
}

// A missing signature file and one that does not verify read the same to the user: nothing
// shows that the publisher made the archive. A warning of its own, not a failure to retry.
QString NoValidSignature(const QString& program) {
  return QCoreApplication::translate("InstallMessages",
                                     "安全警告：「%1」的下载文件没有通过发布者的签名验证，可能不是发布者制作的，或已被篡改。"
                                     "文件已删除，请不要安装它，并把此事告知发布者。")
      .arg(program);
}

// An end that has no text of its own, with the reason as its teller gave it.
QString UnexpectedEnd(const QString& head, const std::string& reason) {
  if (reason.empty()) return head + QCoreApplication::translate("InstallMessages", "操作意外中止，请点击图标重试。");
  return head + QCoreApplication::translate("InstallMessages", "操作意外中止（%1），请点击图标重试。").arg(QString::fromStdString(reason));
}

}  // namespace

// Zero or negative gives 0. Otherwise 1,000,001 bytes is 2 MB rounded up and 1 MB rounded down.
int64_t MegabytesUp(int64_t bytes) { return bytes <= 0 ? 0 : (bytes + kMegabyte - 1) / kMegabyte; }
int64_t MegabytesDown(int64_t bytes) { return bytes <= 0 ? 0 : bytes / kMegabyte; }

QString SizeText(int64_t bytes) {
  // Below 1 MB, whole kilobytes truncated: 999,999 gives 999 KB and a negative gives 0 KB. Below
  // 1000 MB, one decimal: 12,345,678 gives 12.3 MB. Above that, two decimals: 1,200,000,000 gives
  // 1.20 GB.
  if (bytes < kMegabyte) return QStringLiteral("%1 KB").arg(bytes < 0 ? 0 : bytes / 1000);
  if (bytes < 1000 * kMegabyte) return QStringLiteral("%1 MB").arg(static_cast<double>(bytes) / kMegabyte, 0, 'f', 1);
  return QStringLiteral("%1 GB").arg(static_cast<double>(bytes) / (1000.0 * kMegabyte), 0, 'f', 2);
}

QString DownloadFailureMessage(const QString& program, const DownloadFailure& failure, bool signature) {
  const QString head = QCoreApplication::translate("InstallMessages", "「%1」下载失败：").arg(program);
  switch (failure.kind) {
    // These give empty text; DownloadEndMessage then falls back to UnexpectedEnd with the engine's
    // reason.
    case FailureKind::None:
    case FailureKind::Cancelled:
      return QString();
    case FailureKind::Network:
      return head + QCoreApplication::translate("InstallMessages", "无法连接到网站，请检查网络后点击图标重试。");
    case FailureKind::NotFound:
      // A not-found signature file gets the same security warning as one that fails to verify, not
      // the not-found text.
      if (signature) return NoValidSignature(program);
      return head + WithStatus(QCoreApplication::translate("InstallMessages", "网站上没有这个文件"), failure.server_status);
    case FailureKind::RangesIgnored:  // the update's parts; a full download follows it
    case FailureKind::ServerRefused:
      return head + WithStatus(QCoreApplication::translate("InstallMessages", "网站拒绝提供这个文件"), failure.server_status);
    case FailureKind::FileChanged:
      return head + QCoreApplication::translate("InstallMessages", "网站上的文件在下载期间改变了，请点击图标重试。");
    case FailureKind::Certificate:
      return head + QCoreApplication::translate("InstallMessages", "网站的证书不受信任，已停止下载。");
    case FailureKind::DiskFull:
      return head + SpaceText(failure.space_needed, failure.space_free);
    case FailureKind::LocalFile:
      return head + QCoreApplication::translate("InstallMessages", "无法保存下载的文件。");
    case FailureKind::BadRequest:
      return head + QCoreApplication::translate("InstallMessages", "下载地址无效。");
    case FailureKind::System:
      return head + QCoreApplication::translate("InstallMessages", "系统资源不足，请稍后点击图标重试。");
  }
  // Reached only for a kind outside the switch's cases; the engine's reason is appended as it
  // stands.
  return head + QString::fromStdString(failure.reason);
}

QString InstallFailureMessage(const QString& program, const InstallReport& report) {
  const QString head = QCoreApplication::translate("InstallMessages", "「%1」安装失败：").arg(program);
  switch (report.outcome) {
    case InstallOutcome::Installed:
    case InstallOutcome::Cancelled:
      return QString();
    case InstallOutcome::BadSignature:
      return NoValidSignature(program);
    case InstallOutcome::Damaged:
      return head + QCoreApplication::translate("InstallMessages", "下载的压缩包已损坏，已删除。");
    case InstallOutcome::Unsupported:
      return head + QCoreApplication::translate("InstallMessages", "压缩包使用了本程序无法读取的压缩方式或加密，已删除。");
    case InstallOutcome::NoSpace:
      return head + SpaceText(static_cast<int64_t>(report.space_needed), report.space_free);
    case InstallOutcome::LocalError:
      return head + QCoreApplication::translate("InstallMessages", "无法写入数据文件夹。");
  }
  return head + QString::fromStdString(report.reason);
}

QString DownloadEndMessage(const QString& program, const DownloadSnapshot& archive, const DownloadSnapshot& signature) {
  // Any archive status other than Finished makes the archive's failure the one told. Once the
  // archive arrived, the signature's failure is told, with signature set so that a not-found
  // becomes the warning.
  const bool archiveMissing = archive.status != TaskStatus::Finished;
  const DownloadFailure& failure = archiveMissing ? archive.failure : signature.failure;
  const QString text = DownloadFailureMessage(program, failure, /*signature=*/!archiveMissing);
  // Empty only for None or Cancelled; such an end is then told as unexpected.
  if (!text.isEmpty()) return text;
  return UnexpectedEnd(QCoreApplication::translate("InstallMessages", "「%1」下载失败：").arg(program), failure.reason);
}

QString InstallEndMessage(const QString& program, const InstallReport& report) {
  // Installed returns here first, so only Cancelled reaches the UnexpectedEnd fallback below.
  if (report.outcome == InstallOutcome::Installed) return QString();
  const QString text = InstallFailureMessage(program, report);
  if (!text.isEmpty()) return text;
  return UnexpectedEnd(QCoreApplication::translate("InstallMessages", "「%1」安装失败：").arg(program), report.reason);
}

QString DownloadToolTip(const DownloadSnapshot& snapshot) {
  if (snapshot.status == TaskStatus::Starting) return QCoreApplication::translate("InstallMessages", "正在连接网站…");
  QString text = DoneText(snapshot.downloaded, snapshot.total_size);
  const int percent = DownloadPercentage(snapshot.total_size, snapshot.downloaded);
  // A negative percentage is left out.
  if (percent >= 0) text += QCoreApplication::translate("InstallMessages", "（%1%）").arg(percent);
  QStringList pace;
  if (snapshot.rate > 0) pace << QCoreApplication::translate("InstallMessages", "速度 %1/s").arg(SizeText(snapshot.rate));
  if (snapshot.seconds_left >= 0) pace << TimeLeftText(snapshot.seconds_left);
  // Speed and time left go on a second line, joined by a comma. Each is dropped when unknown (a
  // rate of zero or less, negative seconds), and the whole line is dropped when both are.
  if (!pace.isEmpty()) text += QLatin1Char('\n') + pace.join(QCoreApplication::translate("InstallMessages", "，", "between speed and time left"));
  return text;
}

QString PausedToolTip(const SavedProgress& progress) {
  QString text = DoneText(progress.downloaded, progress.total_size);
  const int percent = DownloadPercentage(progress.total_size, progress.downloaded);
  if (percent >= 0) text += QCoreApplication::translate("InstallMessages", "（%1%）").arg(percent);
  return text + QCoreApplication::translate("InstallMessages", "\n点击继续下载");
}

bool RetryHelps(const DownloadFailure& failure) {
  switch (failure.kind) {
    case FailureKind::Network:      // the connection, once it is back
    case FailureKind::FileChanged:  // the file, once the site has it whole
    case FailureKind::Certificate:  // once the user trusts the site's certificate
    case FailureKind::DiskFull:     // once the user freed space
    case FailureKind::System:
      return true;
    case FailureKind::ServerRefused:  // a server's own trouble, or too many at once
      // Only 5xx, 408 and 429 count as passing trouble; any other status, such as 403, is not
      // retried.
      return failure.server_status >= 500 || failure.server_status == 408 || failure.server_status == 429;
    default:
      return false;
  }
}

bool RetryHelps(InstallOutcome outcome) { return outcome == InstallOutcome::NoSpace; }

bool DownloadEndRetryHelps(const DownloadSnapshot& archive, const DownloadSnapshot& signature) {
  // When the archive did not finish, its failure alone decides, whatever the signature's state.
  if (archive.status != TaskStatus::Finished) return RetryHelps(archive.failure);
  // A signature the site does not have is no failure of the way.
  return signature.failure.kind != FailureKind::NotFound && RetryHelps(signature.failure);
}
