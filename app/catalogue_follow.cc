// The catalogue the window follows: the tiles made from it, its fetch at start and every six
// hours on a worker, the icons of its programs, and each tile's standing (the update mark).
//
// A taken catalogue changes the tiles at once unless something is going on with one of them (a
// download, an install or an uninstall, or a tile's menu or question is open): the tiles are
// indexed by their place, so the change waits until all of that is over.
#include <QCoreApplication>
#include <QBuffer>
#include <QImageReader>
#include <QPainter>
#include <QToolTip>

#include <algorithm>
#include <cstdio>
#include <ctime>

#include "app/catalogue.h"
#include "app/tile_scroller.h"
#include "app/tolvane_dlg.h"
#include "controls/link_button.h"
#include "controls/t_button.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "programs/catalogue_fetch.h"
#include "resources/resource_ids.h"

namespace {

// The first section holds the leading recommended programs, one row of at most this many.
constexpr int kFirstRowTiles = 3;
// The second section: four tiles a row; two rows fit without scrolling.
constexpr int kTilesPerRow = 4;
constexpr int kRowsInView = 2;
constexpr int kRowHeight = 140;
// The scrolling area: below the second section's bar, down to above the footer.
constexpr int kScrollTop = 330;
constexpr int kScrollBottom = CTolvaneDlg::kHeight - 31 - 4;
// Icons: at most this many pixels a side and this much memory to decode one (the bytes are
// already bounded by MaxIconBytes and checked against the catalogue's digest).
constexpr int kMaxIconSide = 512;
constexpr int kIconAllocationMb = 4;
constexpr int kIconSide = 50;

std::string DataFolder() { return PathToNative(CatalogueDataFolder()); }

// Tile and label places in the window: the first section's tiles on one row (today's two at
// 115 and 208), the second's four a row from 338.
QPoint FirstPlace(int i) { return QPoint(115 + 93 * i, 160); }
QPoint SecondPlace(int j) { return QPoint(20 + 93 * (j % kTilesPerRow), 338 + kRowHeight * (j / kTilesPerRow)); }

// The picture of an icon's bytes, decoded as PNG within bounds, at the tile's icon size (and
// twice that for high-density screens); null when the bytes are not such a picture.
QImage DecodeIcon(const std::string& bytes, qreal ratio) {
  QByteArray data(bytes.data(), static_cast<qsizetype>(bytes.size()));
  QBuffer buffer(&data);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer, "png");
  reader.setDecideFormatFromContent(false);
  reader.setAllocationLimit(kIconAllocationMb);
  const QSize size = reader.size();
  if (!size.isValid() || size.width() > kMaxIconSide || size.height() > kMaxIconSide) return QImage();
  QImage image = reader.read();
  if (image.isNull()) return QImage();
  const int side = qRound(kIconSide * std::max<qreal>(ratio, 1));
  image = image.scaled(side, side, Qt::KeepAspectRatio, Qt::SmoothTransformation);
  image.setDevicePixelRatio(std::max<qreal>(ratio, 1));
  return image;
}

}  // namespace

void CTolvaneDlg::ShowCatalogue(const ProgramCatalogue& catalogue) {
  std::vector<ProgramView> views = ProgramsToShow(catalogue, shown_, DataFolder());
  // The recommended ones first, in their order, then the rest in theirs.
  std::stable_partition(views.begin(), views.end(),
                        [](const ProgramView& v) { return v.program.section == ProgramSection::Recommended; });
  if (views.size() > static_cast<size_t>(kSlotCount)) {
    std::fprintf(stderr, "Tolvane: the catalogue lists %zu programs; the window shows the first %d\n", views.size(),
                 kSlotCount);
    views.resize(kSlotCount);
  }
  // What the next catalogue is compared with keeps the programs still shown.
  taken_ = catalogue;
  ProgramCatalogue kept = catalogue;
  for (const ProgramView& view : views)
    if (!view.listed) kept.programs.push_back(view.program);
  shown_ = std::move(kept);
  CatalogueTable table;
  FillCatalogue(table, views, NameLocale());
  // The same tiles in the same places with the same names and pictures (a newer serial that
  // changes versions, addresses or icons): the entries change under the tiles, which stay, so
  // that a click on one at that moment is never lost.
  CatalogueTable& current = Catalogue();
  bool same = tilesBuilt_ && table.size() == current.size();
  for (size_t i = 0; same && i < table.size(); ++i)
    same = table[i].program.key == current[i].program.key && table[i].program.section == current[i].program.section &&
           std::string(table[i].displayName) == current[i].displayName && table[i].iconId == current[i].iconId;
  current = std::move(table);
  if (!tilesBuilt_) return;
  if (!same) {
    BuildTiles();
    return;
  }
  // Each tile's life follows its program's new version and addresses.
  for (int i = 0; i < static_cast<int>(current.size()); ++i)
    if (ProgramLife* life = LifeOf(i)) life->SetProgram(current[i].program, taken_.Find(current[i].program.key) != nullptr);
  StartIconFetches();
}

void CTolvaneDlg::BuildTiles() {
  tilesBuilt_ = true;
  for (int i = 0; i < kSlotCount; ++i) {
    for (QWidget* widget : {static_cast<QWidget*>(tiles[i]), static_cast<QWidget*>(labels[i])}) {
      if (widget == nullptr) continue;
      widget->hide();
      widget->deleteLater();
    }
    tiles[i] = nullptr;
    labels[i] = nullptr;
  }
  if (scroller_ != nullptr) {
    scroller_->hide();
    scroller_->deleteLater();
    scroller_ = nullptr;
  }
  CatalogueTable& catalogue = Catalogue();
  const int count = std::min<int>(static_cast<int>(catalogue.size()), kSlotCount);
  lives.clear();
  lives.resize(static_cast<size_t>(count));
  int first = 0;
  while (first < count && first < kFirstRowTiles &&
         catalogue[first].program.section == ProgramSection::Recommended)
    ++first;
  const int second = count - first;
  const int rows = (second + kTilesPerRow - 1) / kTilesPerRow;
  // A window shorter than its face (a small screen) scrolls the whole catalogue, both sections
  // with their bars, between the header and the footer; a full-height one only the second
  // section's rows beyond two.
  const bool wholeScrolls = height() < kHeight;
  const QPoint scrollOrigin = wholeScrolls ? QPoint(4, kHeaderHeight) : QPoint(8, kScrollTop);
  if (wholeScrolls) {
    const QRect area(scrollOrigin, QSize(kWidth - 8, height() - 31 - kHeaderHeight));
    const int bottom = rows > kRowsInView ? SecondPlace(0).y() + kRowHeight * rows - 5 : kScrollBottom;
    scroller_ = new TileScroller(this, this, area, bottom - kHeaderHeight);
    scroller_->setAccessibleName(QCoreApplication::translate("Window", "软件列表"));
    static_cast<ScrolledTiles*>(scroller_->content())->backdrop = [origin = scrollOrigin](QPainter& painter) {
      painter.translate(-origin);
      PaintSectionBars(painter, kWidth);
    };
  } else if (rows > kRowsInView) {
    const QRect area(scrollOrigin, QSize(kWidth - 16, kScrollBottom - kScrollTop));
    scroller_ = new TileScroller(this, this, area, SecondPlace(0).y() - kScrollTop + kRowHeight * rows - 5);
    scroller_->setAccessibleName(QCoreApplication::translate("Window", "软件列表"));
  }
  for (int i = 0; i < count; ++i) {
    QWidget* parent = this;
    QPoint p = i < first ? FirstPlace(i) : SecondPlace(i - first);
    if (scroller_ != nullptr && (wholeScrolls || i >= first)) {
      parent = scroller_->content();
      p -= scrollOrigin;
    }
    tiles[i] = new TButton(parent);
    tiles[i]->Create(p.x(), p.y(), parent, kTileFirstId + i, catalogue[i].iconId);
    TextConverter converter;
    const QString caption = QString::fromUtf16(converter.ToWide(catalogue[i].displayName));
    labels[i] = new LinkButton(parent);
    labels[i]->Create(p.x(), p.y() + 85, 80, 50, parent, caption, kLabelFirstId + i);
    tiles[i]->setContextMenuPolicy(Qt::CustomContextMenu);
    TButton* tile = tiles[i];
    connect(tile, &QWidget::customContextMenuRequested, this,
            [this, i, tile](const QPoint& at) { OnTileMenu(i, tile->mapToGlobal(at)); });
    // Told once the handler that changed the looks has finished (an install's end sets the
    // idle face, then the installed mark): a screen reader hears the state it ends in.
    connect(tile, &TButton::looksChanged, this, [this, i] { DescribeTile(i); }, Qt::QueuedConnection);
    lives[i] = std::make_unique<TileLife>(*this, i, DataFolder(), catalogue[i].program,
                                          taken_.Find(catalogue[i].program.key) != nullptr);
    lives[i]->life().RefreshStanding();
  }
  update();
  StartIconFetches();
}

void CTolvaneDlg::StartIconFetches() {
  CatalogueTable& catalogue = Catalogue();
  const int count = std::min<int>(static_cast<int>(catalogue.size()), kSlotCount);
  // The icons of programs that have their own, fetched on a worker; the default picture shows
  // until one arrives, and stays when it cannot be used.
  std::vector<CatalogueProgram> wanted;
  for (int i = 0; i < count; ++i)
    if (catalogue[i].program.icon.builtin_picture == 0 && !catalogue[i].program.icon.url.empty())
      wanted.push_back(catalogue[i].program);
  // Icons still on their way for the tiles just replaced: asked to stop, and let go once ended,
  // never waited for here (a slow server would hold the window).
  if (iconWork_) {
    iconWork_->Stop();
    retiredWork_.push_back(std::move(iconWork_));
  }
  std::erase_if(retiredWork_, [](const std::unique_ptr<BackgroundWork>& work) { return work->ended(); });
  if (wanted.empty() || !fetchIcon) return;
  std::shared_ptr<WindowRelay> relay = relay_;
  iconWork_ = std::make_unique<BackgroundWork>(
      [wanted, relay, fetch = fetchIcon, folder = DataFolder()](const std::atomic<bool>& stop) {
        for (const CatalogueProgram& program : wanted) {
          if (stop) return;
          std::string bytes, why;
          if (!fetch(program, folder, &bytes, &why)) {
            std::fprintf(stderr, "Tolvane: the icon of %s is not used: %s\n", program.key.c_str(), why.c_str());
            continue;
          }
          relay->Post([key = program.key, bytes = std::move(bytes)](CTolvaneDlg& window) {
            window.OnIconFetched(key, bytes);
          });
        }
      });
}

void CTolvaneDlg::OnIconFetched(const std::string& key, const std::string& bytes) {
  CatalogueTable& catalogue = Catalogue();
  for (size_t i = 0; i < catalogue.size() && i < static_cast<size_t>(kSlotCount); ++i) {
    if (catalogue[i].program.key != key || tiles[i] == nullptr) continue;
    const QImage image = DecodeIcon(bytes, devicePixelRatioF());
    if (image.isNull()) {
      std::fprintf(stderr, "Tolvane: the icon of %s is not a picture the window can show\n", key.c_str());
      return;
    }
    tiles[i]->SetIconImage(image);
  }
}

void CTolvaneDlg::RefreshStandings() {
  for (int i = 0; i < static_cast<int>(lives.size()); ++i)
    if (ProgramLife* life = LifeOf(i)) life->RefreshStanding();
}

bool CTolvaneDlg::TilesMayChange() const {
  if (menusOpen_ > 0) return false;
  for (const std::unique_ptr<TileLife>& tile : lives)
    if (tile && tile->life().busy()) return false;
  return true;
}

void CTolvaneDlg::ApplyPendingCatalogue() {
  if (!pending_ || !TilesMayChange()) return;
  ProgramCatalogue catalogue = std::move(*pending_);
  pending_.reset();
  ShowCatalogue(catalogue);
  RestoreItems();
}

void CTolvaneDlg::OnCatalogueOffer(const CatalogueOffer& offer) {
  catalogueWork_.reset();  // it has posted its last word
  std::fprintf(stderr, "Tolvane: %s\n", offer.reason.c_str());
  if (offer.verdict != CatalogueVerdict::Taken) return;
  pending_ = offer.catalogue;
  ApplyPendingCatalogue();
}

void CTolvaneDlg::StartCatalogueFetch() {
  if (catalogueWork_ || !fetchCatalogue) return;
  // The source (the site, the trusted key) is read here, on the window's thread, where the
  // environment is read and written.
  const CatalogueSource source = DefaultCatalogueSource();
  CreateFolders(CatalogueDataFolder() + u"/");
  std::shared_ptr<WindowRelay> relay = relay_;
  catalogueWork_ = std::make_unique<BackgroundWork>([relay, source, fetch = fetchCatalogue](const std::atomic<bool>&) {
    CatalogueOffer offer = fetch(source);
    relay->Post([offer = std::move(offer)](CTolvaneDlg& window) { window.OnCatalogueOffer(offer); });
  });
  if (!catalogueWork_->started()) catalogueWork_.reset();
}
