/*
 * Builds the files an install writes so that a program appears in the desktop's application menu,
 * and names them again for the uninstall. ProgramDesktopFiles draws the tile's picture as a PNG
 * icon at each size in kIconSizes, then composes a desktop entry that runs data_folder/key/exeName
 * from that folder. ProgramDesktopPaths derives the same paths from the same app id, so the two
 * functions must change together. Both return nothing when data_home is empty.
 */
#include "app/program_desktop.h"

#include <QBuffer>
#include <QImage>

#include "app/user_install.h"
#include "platform/desktop_entry.h"
#include "platform/paths.h"

namespace {

constexpr int kIconSizes[] = {48, 96};

// The program's tile picture at size x size pixels as PNG bytes: drawn down from the
// twice-as-large original, which is sharper than the tile's own size drawn up.
std::string IconPng(int pictureId, int size) {
  QImage picture(QStringLiteral(":/png/%1@2x.png").arg(pictureId));
  // Without a double-size picture, the tile's own picture is scaled instead.
  if (picture.isNull()) picture = QImage(QStringLiteral(":/png/%1.png").arg(pictureId));
  if (picture.isNull()) return std::string();
  picture.setDevicePixelRatio(1);
  const QImage icon = picture.scaled(size, size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  // An empty result tells the caller to skip this size; it does not stop the entry from being
  // written.
  if (!icon.save(&buffer, "PNG")) return std::string();
  return std::string(bytes.constData(), static_cast<size_t>(bytes.size()));
}

}  // namespace

std::string ProgramAppId(const CatalogueEntry& entry) { return std::string(kLauncherAppId) + "." + entry.key; }

std::vector<DesktopFile> ProgramDesktopFiles(const CatalogueEntry& entry, const std::string& data_home,
                                             const std::string& data_folder) {
  std::vector<DesktopFile> files;
  if (data_home.empty()) return files;
  const std::string id = ProgramAppId(entry);
  // Set only when at least one size was drawn, so that Icon= never names an icon that is absent.
  bool icon = false;
  for (int size : kIconSizes) {
    std::string png = IconPng(entry.iconId, size);
    if (png.empty()) continue;
    files.push_back({HicolorIconPath(data_home, id, size), std::move(png), 0644});
    icon = true;
  }
  const std::string folder = data_folder + "/" + entry.key;
  const std::string program = folder + "/" + entry.exeName;
  std::string text = "[Desktop Entry]\nType=Application\n";
  text += "Name=" + DesktopStringValue(entry.displayName) + "\n";
  // The menu shows the comment in the desktop's language: English, and Chinese for zh locales.
  text += "Comment=" + DesktopStringValue(std::string(entry.displayName) + ", installed by Tolvane") + "\n";
  text += "Comment[zh]=" + DesktopStringValue(std::string(entry.displayName) + "，由 Tolvane 安装") + "\n";
  text += "Exec=" + DesktopExecArgument(program) + "\n";
  text += "Path=" + DesktopStringValue(folder) + "\n";
  if (icon) text += "Icon=" + id + "\n";
  text += "Terminal=false\nCategories=Utility;\n";
  files.push_back({DesktopEntryPath(data_home, id), std::move(text), 0644});
  return files;
}

std::vector<std::string> ProgramDesktopPaths(const CatalogueEntry& entry, const std::string& data_home) {
  std::vector<std::string> paths;
  if (data_home.empty()) return paths;
  const std::string id = ProgramAppId(entry);
  paths.push_back(DesktopEntryPath(data_home, id));
  // Every icon size is listed, even one whose picture could not be drawn at install time.
  for (int size : kIconSizes) paths.push_back(HicolorIconPath(data_home, id, size));
  return paths;
}
