// Pieces of the item actions that stand on their own (the handlers are in tolvane_dlg.h).
#pragma once

#include <cstdint>

// The percentage a tile shows for done bytes of total: rounded to the nearest whole number and
// capped at 100; -1 while no size is known (total 0), when the tile keeps what it shows.
int DownloadPercentage(int64_t total, int64_t done);
