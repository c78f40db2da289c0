// Tile clicks, the progress timer, and installing and starting a catalogue program.
//
// Every archive is fetched together with the publisher's detached signature of it (a second,
// tiny task named after the archive's task); the archive is unpacked and its program started
// only when the signature holds for the key the build trusts. Anything else is deleted and the
// tile goes back to rest, as after any failed download.
#include <fcntl.h>
#include <unistd.h>

#include <QUuid>

#include <cstring>
#include <string>

#include "app/catalogue.h"
#include "app/item_actions.h"
#include "app/tolvane_dlg.h"
#include "controls/t_button.h"
#include "engine/task_runner.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/text.h"
#include "update/signature.h"
#include "zip/zip_reader.h"

namespace {

// The signature's task: the archive task's name with ".sig" (a GUID leaves plenty of room).
std::string SignatureTaskName(const char* taskId) { return std::string(taskId) + ".sig"; }


}  // namespace

int DownloadPercentage(int64_t total, int64_t done) {
  if (total <= 0) return -1;
  const double p = static_cast<double>(done) * 100.0 / static_cast<double>(total) + 0.5;
  if (!(p > -1)) return -1;  // truncated, anything above -1 gives 0 or more
  return p >= 100 ? 100 : static_cast<int>(p);
}

void CTolvaneDlg::OnTileCommand(int id) {
  const int i = id - kTileFirstId;
  if (i < 0 || i >= CatalogueSize || tiles[i] == nullptr) return;
  CatalogueEntry& e = Catalogue()[i];

  // Installed: start it, whatever the download state says.
  const std::u16string executable = ExecutablePath(e);
  if (PathExists(executable)) {
    LaunchExecutable(executable);
    return;
  }

  // Downloading: stop. The next tick finds the task ended and discards the partial archive.
  if (e.downloading != 0) {
    e.downloading = 0;
    tiles[i]->SetDownloading(false);
    StopDownloadTask(e.taskId);
    StopDownloadTask(SignatureTaskName(e.taskId).c_str());
    return;
  }

  // Start. A request the engine cannot run (an entry without its URL) fails there, so the tile
  // comes back to rest like after any failed download.
  const std::u16string folder = CatalogueDataFolder();
  CreateFolders(folder + u"/");

  TextConverter converter;
  const char* taskId = converter.ToNarrow(MakeTaskId());
  const size_t length = strnlen(taskId, sizeof e.taskId - 1);
  memcpy(e.taskId, taskId, length);
  e.taskId[length] = '\0';

  // A signature left from an earlier run would be taken as already complete by the engine.
  const std::string signature = PathToNative(SignaturePath(e, folder));
  unlink(signature.c_str());
  unlink((signature + ".st").c_str());
  StartDownloadTask(SignatureTaskName(e.taskId).c_str(), SignatureRequest(e, folder));
  StartDownloadTask(e.taskId, ArchiveRequest(e, folder));

  e.downloading = 1;
  tiles[i]->SetDownloading(true);
}

void CTolvaneDlg::OnProgressTimer() {
  CatalogueTable& catalogue = Catalogue();
  for (int i = 0; i < CatalogueSize; ++i) {
    CatalogueEntry& e = catalogue[i];
    if (tiles[i] == nullptr) continue;
    // The archive is judged only with its signature at hand: while the signature is still on its
    // way, the archive's task is left for the next tick. A final status is reported once: the
    // runner forgets the task with it.
    DownloadSnapshot signature;
    if (QueryDownloadTask(SignatureTaskName(e.taskId).c_str(), &signature) && IsRunning(signature.status))
      continue;

    DownloadSnapshot archive;
    if (!QueryDownloadTask(e.taskId, &archive)) continue;

    if (!IsRunning(archive.status)) {
      // The install attempt: whatever arrived is unpacked only when the publisher signed it, and
      // deleted either way. The entry's downloading flag stays as it is.
      tiles[i]->SetPercent(0);
      tiles[i]->SetDownloading(false);
      const std::u16string archivePath = ArchivePath(e);
      const std::string nativeArchive = PathToNative(archivePath);
      const std::string nativeSignature = PathToNative(SignaturePath(e, CatalogueDataFolder()));
      const bool verified = VerifyDownloadedFile(nativeArchive.c_str());
      if (verified) ExtractArchive(archivePath, InstallFolderPath(e));
      unlink(nativeArchive.c_str());
      unlink(nativeSignature.c_str());
      unlink((nativeSignature + ".st").c_str());
      if (verified) LaunchExecutable(ExecutablePath(e));
      continue;
    }

    const int percent = DownloadPercentage(archive.total_size, archive.downloaded);
    if (percent >= 0) tiles[i]->SetPercent(percent);
  }
}

void LaunchExecutable(std::u16string_view path) {
  // The program starts in its own folder, whichever program the launcher installed last.
  const std::string native = PathToNative(path);
  const size_t slash = native.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string() : native.substr(0, slash + 1);
  StartDetachedProcess({native}, {.folder = folder});
}

std::u16string MakeTaskId() {
  const QUuid id = QUuid::createUuid();
  if (id.isNull()) return std::u16string();
  const QString text = id.toString(QUuid::WithBraces).toUpper();
  return std::u16string(reinterpret_cast<const char16_t*>(text.utf16()), static_cast<size_t>(text.size()));
}

ZipExtraction ExtractArchive(std::u16string_view archivePath, std::u16string_view folder) {
  ZipExtraction result;
  result.status = ZipCannotOpen;
  if (!CreateFolders(folder)) return result;
  // Members are written below a descriptor of the install folder; the current folder stays.
  const int folderFd = open(PathToNative(folder).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folderFd < 0) return result;
  ZipOpenError error;
  if (ZipReader* reader = OpenArchive(std::u16string(archivePath).c_str(), &error)) {
    result = ExtractArchiveInto(reader, folderFd);
    CloseArchive(reader);
  } else {
    result.status = error.status;
  }
  close(folderFd);
  return result;
}
