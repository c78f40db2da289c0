// Tile clicks, the progress timer, and installing and starting a catalogue program.
#include "app/tolvane_dlg.h"

void CTolvaneDlg::OnTileCommand(int id) { (void)id; }

void CTolvaneDlg::OnProgressTimer(int timerId) { (void)timerId; }

void LaunchExecutable(std::u16string_view path) { (void)path; }

std::u16string MakeTaskId() { return std::u16string(); }

void ExtractArchive(std::u16string_view archivePath, std::u16string_view folder) {
  (void)archivePath;
  (void)folder;
}
