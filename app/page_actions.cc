// Label clicks (an entry's page in the browser) and the publisher's site.
#include <cstring>
#include <string>

#include "app/catalogue.h"
#include "app/tolvane_dlg.h"
#include "platform/page_opener.h"
#include "platform/settings.h"

void CTolvaneDlg::OnLabelCommand(int id) {
  const int i = id - kLabelFirstId;
  if (i < 0 || i >= static_cast<int>(lives.size()) || static_cast<size_t>(i) >= Catalogue().size()) return;
  const CatalogueEntry& e = Catalogue()[i];
  // The page address is the browser's one argument, never part of a shell line. Without a
  // browser or a page handler (or without a page) nothing starts, and nothing is reported.
  OpenPage(e.program.page.empty() ? std::string(e.pageUrl, strnlen(e.pageUrl, sizeof e.pageUrl)) : e.program.page);
}

void CTolvaneDlg::OnOpenSite() { OpenPage(SiteBaseUrl()); }
