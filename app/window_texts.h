// What the window says in its own words beyond the download and install messages: the close
// question, the tiles' states as a screen reader names them, their tooltips at rest, and the
// notice of a finished install, an update's texts. Each text is built in one place and goes
// through the translation (context "WindowTexts"); the Chinese is the source.
#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>

// Where a tile's program stands, as the user sees it.
enum class TileState {
  NotInstalled,
  Downloading,
  Paused,
  Installing,
  Uninstalling,
  Installed,
  UpdateAvailable,
};

// "未安装", "正在下载 45%" (without a percentage while the size is unknown, percent < 0), "已暂停",
// "正在安装", "正在卸载", "已安装", "有更新".
QString TileStateText(TileState state, int percent);

// The tile's accessible name: the program's name and its state ("便签，正在下载 45%").
QString TileAccessibleName(const QString& program, TileState state, int percent);

// The tooltip of a tile at rest. Not installed: "点击下载并安装（N MB）" when the size is known
// (size < 0: unknown), else "点击下载并安装"; installed: "点击启动". A version (empty: none)
// follows on a line of its own.
QString TileRestToolTip(bool installed, int64_t size, const QString& version);

// The close question: the plain one, or, with downloads running, one that names them (the first
// few, and how many more) and says they go on at the next start.
QString CloseQuestionText(const QStringList& downloading);

// The desktop notice of an install that finished while the window was not in front.
QString InstalledNoticeTitle();
QString InstalledNoticeText(const QString& program);

// An update: the tooltip of a tile whose program has a newer version ("有新版本 X：右键更新"), the
// menu item that updates it ("更新到 X"), and the notice while the program still runs.
QString UpdateAvailableToolTip(const QString& version);
QString UpdateMenuText(const QString& version);
QString CloseBeforeUpdateText(const QString& program);
