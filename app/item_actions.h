// Pieces of the item actions that stand on their own (the handlers are in tolvane_dlg.h).
#pragma once

#include <cstdint>

// DownloadPercentage: the share a tile shows (programs/program_life.h decides it).
#include "programs/program_life.h"
