#include "app/tolvane_dlg.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QEventLoop>
#include <QFontMetrics>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QThread>

#include <unistd.h>

#include <cstdio>
#include <algorithm>
#include <ctime>

#include "app/catalogue.h"
#include "app/desktop_notice.h"
#include "controls/hyper_link.h"
#include "controls/link_button.h"
#include "controls/message_box.h"
#include "controls/png_button.h"
#include "controls/t_button.h"
#include "engine/task_runner.h"
#include "platform/paths.h"
#include "platform/settings.h"
#include "programs/builtin_catalogue.h"
#include "programs/catalogue_fetch.h"
#include "programs/installed_record.h"
#include "platform/text.h"
#include "resources/resource_ids.h"

namespace {

constexpr QRgb kBackground = 0xFFEFF6FC;  // RGB(239, 246, 252)
constexpr QRgb kSectionBar = 0xFF7B7A7E;  // RGB(123, 122, 126)
constexpr int kDialogFontPixels = 12;     // the dialog font, 9 points

// The dialog's size before set-up: 319 x 200 dialog units of the dialog font, converted the
// way dialog units are (a quarter of the average letter width, an eighth of the line height).
QSize TemplateClientSize(const QFont& font) {
  const QFontMetrics metrics(font);
  const QString letters = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
  const int average = (metrics.horizontalAdvance(letters) / 26 + 1) / 2;
  const int line = metrics.height();
  return QSize(319 * average / 4, 200 * line / 8);
}

QString VersionText() {
  return QCoreApplication::translate("Window", "版本 : %1.%2")
      .arg(BuiltInVersion / 100)
      .arg(BuiltInVersion % 100, 2, 10, QLatin1Char('0'));
}

// A font as the header's pictures letter with.
QFont LetteringFont(const QString& family, int pixels, bool bold) {
  QFont font(family);
  font.setPixelSize(pixels);
  font.setBold(bold);
  font.setStyleStrategy(QFont::PreferAntialias);
  font.setHintingPreference(QFont::PreferVerticalHinting);
  return font;
}

// The header's words, drawn over its pictures where the pictures once carried them, in the
// window's language: the word after the title's name and dot (picture 141 at titleAt), and the
// slogan's two lines beside the logo's badge (picture 145 at logoAt), each kept within the
// window's width.
void PaintHeaderWords(QPainter& painter, QPoint titleAt, QPoint logoAt, int windowWidth) {
  const QFont name = LetteringFont(QStringLiteral("DejaVu Sans"), 17, true);
  const qreal dot = 4 + QFontMetricsF(name).horizontalAdvance(QStringLiteral("Tolvane"));
  const QString title = QCoreApplication::translate("Window", "软件中心");
  const QPointF titleBase = titleAt + QPointF(dot + 11, 18.5);
  DrawShadowedText(painter, titleBase,
                   FitFont(LetteringFont(QStringLiteral("WenQuanYi Micro Hei"), 13, false), title,
                           windowWidth - 80 - titleBase.x(), 9),
                   title, QColor(255, 255, 255, 230), 70);
  const QString slogan = QCoreApplication::translate("Window", "一键下载 · 安装 · 启动");
  const QPointF sloganBase = logoAt + QPointF(78, 33);
  DrawShadowedText(painter, sloganBase,
                   FitFont(LetteringFont(QStringLiteral("WenQuanYi Micro Hei"), 23, true), slogan,
                           windowWidth - 8 - sloganBase.x(), 14),
                   slogan, Qt::white, 90);
  const QString promise = QCoreApplication::translate("Window", "Brindlecove 官方软件  安全纯净  自动更新");
  const QPointF promiseBase = logoAt + QPointF(79, 56);
  DrawShadowedText(painter, promiseBase,
                   FitFont(LetteringFont(QStringLiteral("WenQuanYi Micro Hei"), 13, false), promise,
                           windowWidth - 8 - promiseBase.x(), 9),
                   promise, QColor(255, 255, 255, 215), 60);
}

}  // namespace

CTolvaneDlg::CTolvaneDlg(QWidget* parent)
    : QDialog(parent, Qt::Window | Qt::FramelessWindowHint) {
  // The face covers every pixel; nothing is erased before a paint.
  setAttribute(Qt::WA_OpaquePaintEvent);
  setAttribute(Qt::WA_NoSystemBackground);
  setFont(SkinFont(QStringLiteral("MS Shell Dlg"), kDialogFontPixels, skin::kRegular));
  resize(TemplateClientSize(font()));
  icon = LoadIconResource(resource_ids::kAppIcon);
  progressTimer.setTimerType(Qt::CoarseTimer);
  connect(&progressTimer, &QTimer::timeout, this, &CTolvaneDlg::OnProgressTimer);
  startUpdateCheck = StartUpdateCheck;
  endProcess = [] { _exit(0); };
  startTask = StartDownloadTask;
  queryTask = QueryDownloadTask;
  fetchCatalogue = [](const CatalogueSource& source) { return FetchCatalogue(source, std::time(nullptr)); };
  fetchIcon = [](const CatalogueProgram& program, const std::string& folder, std::string* bytes, std::string* why) {
    return FetchIcon(program.icon.url, program.icon.sha256, folder, bytes, why);
  };
  startingCatalogue = [] {
    std::string note;
    ProgramCatalogue catalogue = StartingCatalogue(DefaultCatalogueSource(), SiteBaseUrl(), &note);
    if (!note.empty()) std::fprintf(stderr, "Tolvane: %s\n", note.c_str());
    return catalogue;
  };
  catalogueTimer.setTimerType(Qt::VeryCoarseTimer);
  connect(&catalogueTimer, &QTimer::timeout, this, &CTolvaneDlg::StartCatalogueFetch);
  relay_ = std::make_shared<WindowRelay>(this);
  availableArea = [this](std::optional<QPoint> near) {
    QScreen* screen = near ? QGuiApplication::screenAt(*near) : nullptr;
    if (screen == nullptr) screen = this->screen();
    if (screen == nullptr) screen = QGuiApplication::primaryScreen();
    return screen != nullptr ? screen->availableGeometry() : QRect(0, 0, kWidth, kHeight);
  };
  notifyDesktop = [this](const QString& title, const QString& text) { ShowDesktopNotice(title, text, trayIcon); };
  settingsPath = WindowSettingsPath(QString::fromStdU16String(CatalogueDataFolder()));
  setAccessibleName(QStringLiteral("Tolvane"));
}

CTolvaneDlg::~CTolvaneDlg() {
  // Nothing from another thread reaches the window from here on; the workers are stopped and
  // waited for as the runs go.
  relay_->Detach();
  delete notice_.data();
}

bool CTolvaneDlg::OnInitDialog() {
  if (initialised_) return true;
  initialised_ = true;

  // 1. The template's one control, the site link.
  siteLink = new CXHyperLink(QCoreApplication::translate("Window", "Tolvane主页"), this);
  siteLink->setAlignment(Qt::AlignLeft | Qt::AlignTop);  // a plain left-aligned static text
  siteLink->show();

  // 2. Icons.
  setWindowIcon(icon);

  // 3. The tray icon, made but not shown until the window goes to the tray.
  trayIcon = new QSystemTrayIcon(icon, this);
  trayIcon->setToolTip(QStringLiteral("Tolvane"));
  connect(trayIcon, &QSystemTrayIcon::activated, this, &CTolvaneDlg::OnTrayActivated);

  // 4. The client size, still the template's.
  const int w = width();
  const int h = height();

  // 5. The face's pictures, decoded once.
  for (int k = 0; k < kImageCount; ++k)
    LoadImageResource(kImageIds[k], QStringLiteral("png"), images[k]);

  // 6. The site link at the right end of the footer.
  PlaceSiteLink(w, h);

  // 7, 8. Caption buttons.
  closeButton = new PNGButton(this);
  closeButton->Create(w - 36, 0, this, kCloseId, 134, 135, 136);
  closeButton->setAccessibleName(QCoreApplication::translate("Window", "关闭"));
  minimizeButton = new PNGButton(this);
  minimizeButton->Create(w - 72, 0, this, kMinimizeId, 137, 138, 139);
  minimizeButton->setAccessibleName(QCoreApplication::translate("Window", "最小化"));

  // 10. Not above other windows unless the user chose so; 400 x 700 where it was last closed, or
  // centred, and never beyond the screen's available area: a shorter window scrolls its
  // catalogue, so the tiles are made for the height chosen here.
  PlaceOnScreen();

  // 9. One tile and one label per program of the catalogue shown at start: the last one taken,
  // else the compiled-in table. What a cut-off install or fetch left is settled first, so that
  // each program's standing is read from a settled disk.
  RestoreItems();
  {
    // Installed programs stay shown when a catalogue dropped them: those of the compiled-in
    // table, and those whose installed record keeps their catalogue entry.
    shown_ = BuiltInCatalogue(SiteBaseUrl());
    for (CatalogueProgram& program : RecordedPrograms(PathToNative(CatalogueDataFolder())))
      if (shown_.Find(program.key) == nullptr) shown_.programs.push_back(std::move(program));
    ShowCatalogue(startingCatalogue ? startingCatalogue() : shown_);
  }
  BuildTiles();
  RestoreItems();

  // 11.
  closeButton->update();
  minimizeButton->update();

  // 12, 13.
  InitDownloadEngine();
  progressTimer.start(kProgressPeriodMs);

  // 14.
  setWindowTitle(QStringLiteral("Tolvane"));
  // The window itself holds the keyboard at first, so that no control shows a ring before the
  // keyboard is used: the first Tab goes to the first control in reading order.
  setFocusPolicy(Qt::StrongFocus);
  setFocus(Qt::OtherFocusReason);

  // The catalogue is fetched on its own thread now and every six hours.
  StartCatalogueFetch();
  catalogueTimer.start(CatalogueRefreshInterval() * 1000);
  // Downloads the last close cut off go on.
  ResumeCutOffDownloads();
  // 15. The update check runs on its own thread; nobody waits for it.
  if (startUpdateCheck)
    startUpdateCheck([](const std::string& message) {
      // The check's question is marked for translation where it is written.
      return AskQuestion(QCoreApplication::translate("UpdateCheck", message.c_str()));
    });
  return true;
}

int CTolvaneDlg::DoModal() {
  OnInitDialog();
  result_ = 0;
  show();
  // A local loop rather than exec(): a dialog's own modal loop ends when the dialog is hidden,
  // and this window hides into the tray and comes back.
  QEventLoop loop;
  modalLoop_ = &loop;
  loop.exec(QEventLoop::DialogExec);
  modalLoop_ = nullptr;
  return result_ == IDOK ? IDOK : IDCANCEL;
}

void CTolvaneDlg::accept() { OnCommand(IDOK); }
void CTolvaneDlg::reject() { OnCommand(IDCANCEL); }

void CTolvaneDlg::done(int result) {
  result_ = result;
  QDialog::done(result);
  if (modalLoop_) modalLoop_->exit(result);
}

void CTolvaneDlg::OnCommand(int id) {
  if (id == IDOK || id == IDCANCEL) return;  // Enter, Escape, close request: stay open
  if (id == kCloseId || id == kCloseMenuId) return OnCloseCommand();
  if (id == kMinimizeId) return OnMinimizeCommand();
  if (id >= kTileFirstId && id <= kTileLastId) return OnTileCommand(id);
  if (id >= kLabelFirstId && id <= kLabelLastId) return OnLabelCommand(id);
  if (id == kOpenSiteId) return OnOpenSite();
  if (id == kShowWindowId) return BringToFront(QByteArray());
  if (id == kStayOnTopId) return SetStaysOnTop(!settings_.onTop);
}

int CTolvaneDlg::AskQuestion(const QString& message) {
  auto ask = [message] {
    CMessageBox box;
    box.SetMessage(message);
    return box.DoModal();
  };
  QCoreApplication* app = QCoreApplication::instance();
  if (app == nullptr) return IDCANCEL;
  if (QThread::currentThread() == app->thread()) return ask();
  // Widgets live on the window's thread: the box is run there while this thread waits.
  int answer = IDCANCEL;
  if (!QMetaObject::invokeMethod(app, ask, Qt::BlockingQueuedConnection, &answer))
    return IDCANCEL;
  return answer;
}

void CTolvaneDlg::PlaceSiteLink(int w, int h) {
  if (siteLink == nullptr) return;
  // The link is refitted to its text right after; setting the interim 150 x 20 box again when
  // the link already stands there would resize it twice on every paint, and each resize asks
  // for the next paint.
  const QPoint place(w - 88, h - 23);
  if (siteLink->pos() != place) siteLink->setGeometry(QRect(place, QSize(150, 20)));
  siteLink->SetBackColor(skin::kAccentRef);
  siteLink->SetLinkUrl(QString::fromStdString(SiteBaseUrl()));
}

void CTolvaneDlg::PlaceOnScreen() {
  settings_ = LoadWindowSettings(settingsPath);
  setWindowFlag(Qt::WindowStaysOnTopHint, settings_.onTop);
  const QRect area = availableArea ? availableArea(settings_.position) : QRect(0, 0, kWidth, kHeight);
  const QRect place = FitWindow(area, QSize(kWidth, kHeight), settings_.position);
  setFixedSize(kWidth, std::min(kHeight, std::max(place.height(), kHeaderHeight + 31 + 40)));
  move(place.topLeft());
  PlaceSiteLink(width(), height());
}

void CTolvaneDlg::PaintSectionBars(QPainter& painter, int w) {
  painter.fillRect(QRect(8, 120, w - 16, 25), QColor::fromRgb(kSectionBar));
  painter.fillRect(QRect(8, 297, w - 16, 25), QColor::fromRgb(kSectionBar));
  painter.setRenderHint(QPainter::TextAntialiasing);
  painter.setPen(QColor::fromRgb(skin::kWhite));
  painter.setFont(SkinFont(QStringLiteral("Arial"), 14, skin::kBold));
  painter.drawText(QRect(8, 126, w - 16, 25), Qt::AlignHCenter | Qt::AlignTop, QCoreApplication::translate("Window", "强力推荐软件"));
  painter.drawText(QRect(8, 300, w - 16, 25), Qt::AlignHCenter | Qt::AlignTop, QCoreApplication::translate("Window", "原创软件列表"));
}

void CTolvaneDlg::PaintWindow(QPainter& painter) {
  const int w = width(), h = height();
  const int l = 0, t = 0, r = w, b = h;

  painter.fillRect(QRect(l, t, w, h), QColor::fromRgb(kBackground));
  PaintSectionBars(painter, w);

  if (closeButton) closeButton->MoveTo(w - 36, 0, false);
  if (minimizeButton) minimizeButton->MoveTo(w - 72, 0, false);
  PlaceSiteLink(w, h);
  // Inside a paint the link is drawn over the new face anyway, in the same frame.
  if (siteLink && !insidePaint_) RepaintNow(siteLink);

  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  auto draw = [&](ImageSlot slot, const QRect& target) {
    const QImage& image = images[slot];
    if (!image.isNull()) painter.drawImage(target, image, image.rect());
  };
  // Sizes in logical pixels: a @2x picture covers the same place as its 1x original.
  auto size = [&](ImageSlot slot) { return LogicalSize(images[slot]); };
  auto at = [&](ImageSlot slot, int x, int y) { draw(slot, QRect(QPoint(x, y), size(slot))); };
  draw(kLeftEdgeImage, QRect(0, 0, size(kLeftEdgeImage).width(), h));
  draw(kRightEdgeImage,
       QRect(r - size(kRightEdgeImage).width(), 0, size(kRightEdgeImage).width(), h));
  draw(kHeaderImage, QRect(0, 0, w, size(kHeaderImage).height()));
  at(kTitleImage, 13, 4);
  draw(kFooterImage, QRect(0, b - size(kFooterImage).height(), w, size(kFooterImage).height()));
  at(kHouseImage, w - 115, h - 27);
  at(kLogoImage, 10, 35);
  PaintHeaderWords(painter, QPoint(13, 4), QPoint(10, 35), w);

  painter.setFont(SkinFont(QStringLiteral("Arial"), 14, skin::kBold));
  painter.setPen(QColor::fromRgb(skin::kWhite));
  painter.drawText(QRect(4, h - 23, 200, 30), Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine,
                   VersionText());
}

QImage CTolvaneDlg::RenderFace() {
  const qreal ratio = devicePixelRatioF();
  QImage face(qRound(width() * ratio), qRound(height() * ratio),
              QImage::Format_ARGB32_Premultiplied);
  face.setDevicePixelRatio(ratio);
  QPainter painter(&face);
  PaintWindow(painter);
  return face;
}

int CTolvaneDlg::OnPrintClient(QPainter* painter, int flags) {
  if ((flags & PRF_CHECKVISIBLE) && !isVisible()) return 0;
  if (painter) PaintWindow(*painter);
  return 0;
}

void CTolvaneDlg::paintEvent(QPaintEvent*) {
  // The whole face off-screen first, then one copy: never a half-drawn window.
  insidePaint_ = true;
  const QImage face = RenderFace();
  insidePaint_ = false;
  QPainter painter(this);
  painter.drawImage(QPoint(0, 0), face);
}

void CTolvaneDlg::keyPressEvent(QKeyEvent* event) {
  // Alt+F4 where no window manager turns it into a close request.
  if (event->key() == Qt::Key_F4 && event->modifiers() == Qt::AltModifier) {
    event->accept();
    OnCloseCommand();
    return;
  }
  if (!SendDialogKeyCommand(this, event)) QDialog::keyPressEvent(event);
}

void CTolvaneDlg::closeEvent(QCloseEvent* event) {
  // The window system's close request (Alt+F4, the window list's close) asks the close question;
  // the window goes only with the process.
  event->ignore();
  OnCloseCommand();
}

void CTolvaneDlg::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton &&
      OnLeftButtonDown(event->position().toPoint(), event->globalPosition().toPoint())) {
    event->accept();
    return;
  }
  QDialog::mousePressEvent(event);
}

void CTolvaneDlg::mouseMoveEvent(QMouseEvent* event) {
  if (OnDragMove(event->globalPosition().toPoint())) {
    event->accept();
    return;
  }
  QDialog::mouseMoveEvent(event);
}

void CTolvaneDlg::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton && OnDragEnd()) {
    event->accept();
    return;
  }
  QDialog::mouseReleaseEvent(event);
}
