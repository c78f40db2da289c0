// Label clicks (an entry's page in the browser) and the publisher's site.
#include <QDesktopServices>
#include <QString>
#include <QUrl>

#include <cstring>
#include <string>

#include "app/catalogue.h"
#include "app/tolvane_dlg.h"
#include "platform/process.h"
#include "platform/settings.h"

void CTolvaneDlg::OnLabelCommand(int id) {
  const int i = id - kLabelFirstId;
  if (i < 0 || i >= CatalogueSize) return;
  const CatalogueEntry& e = Catalogue()[i];
  char browser[300] = {};
  FindBrowserPath(browser, sizeof browser);
  // The page address is the browser's one argument, never part of a shell line. Without a
  // browser (or a page) nothing starts, and nothing is reported.
  if (browser[0] == '\0' || e.pageUrl[0] == '\0') return;
  StartDetachedProcess({browser, std::string(e.pageUrl, strnlen(e.pageUrl, sizeof e.pageUrl))}, std::string());
}

void CTolvaneDlg::OnOpenSite() {
  QDesktopServices::openUrl(QUrl(QString::fromStdString(SiteBaseUrl())));
}
