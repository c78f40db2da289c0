// Label clicks (an entry's page in the browser) and the publisher's site.
#include "app/tolvane_dlg.h"

void CTolvaneDlg::OnLabelCommand(int id) { (void)id; }

void CTolvaneDlg::OnOpenSite() {}
