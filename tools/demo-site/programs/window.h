// Shared set-up of the demo programs that open a window.
#pragma once

#include <QApplication>
#include <QTimer>
#include <QWidget>
#include <cstdlib>

// Tests set TOLVANE_DEMO_CLOSE_MS so that a started program goes away by itself.
inline void CloseLaterIfAsked() {
  if (const char* ms = getenv("TOLVANE_DEMO_CLOSE_MS"); ms != nullptr && atoi(ms) > 0)
    QTimer::singleShot(atoi(ms), qApp, &QCoreApplication::quit);
}

inline int ShowAndRun(QWidget& window, const QString& title) {
  window.setWindowTitle(title);
  window.show();
  CloseLaterIfAsked();
  return QApplication::exec();
}

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QListWidget>
#include <QMimeData>
#include <QUrl>

// A list that collects the local files dropped on it.
class DropList : public QListWidget {
 public:
  DropList() {
    setAcceptDrops(true);
    setDragDropMode(QAbstractItemView::DropOnly);
  }

 protected:
  void dragEnterEvent(QDragEnterEvent* event) override {
    if (event->mimeData()->hasUrls()) event->acceptProposedAction();
  }
  void dragMoveEvent(QDragMoveEvent* event) override { event->acceptProposedAction(); }
  void dropEvent(QDropEvent* event) override {
    for (const QUrl& url : event->mimeData()->urls())
      if (url.isLocalFile()) addItem(url.toLocalFile());
    event->acceptProposedAction();
  }
};
