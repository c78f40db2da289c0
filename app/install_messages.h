// What the window says about a program's download and install: the message after a failure,
// in the launcher's language, and the tile's tooltip while it downloads.
#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>

#include "engine/download.h"
#include "installer/program_install.h"

// A whole number of megabytes (10^6 bytes) for a message: needed sizes rounded up, free space
// rounded down, so that "需要 3 MB，可用 3 MB" never stands for a refusal.
int64_t MegabytesUp(int64_t bytes);
int64_t MegabytesDown(int64_t bytes);

// Why the download of program failed, or an empty text when there is nothing to say (stopped by
// the user). For the publisher's signature, with signature true: a site without it gives the
// signature message.
QString DownloadFailureMessage(const QString& program, const DownloadFailure& failure, bool signature = false);

// Why the install of program failed; empty when it did not (installed, or stopped on request).
QString InstallFailureMessage(const QString& program, const InstallReport& report);

// The one message for a download whose two tasks have ended without both files in place: the
// archive's failure when the archive did not arrive, else its signature's. Never empty: an end
// without a text of its own (a stop the window did not ask for, a failure without a kind) is
// told with the engine's reason. The window says nothing only for a stop it asked for itself.
QString DownloadEndMessage(const QString& program, const DownloadSnapshot& archive, const DownloadSnapshot& signature);

// The message for an install that did not put the program in place; never empty for any outcome
// but Installed (a stop is told when the window did not ask for it).
QString InstallEndMessage(const QString& program, const InstallReport& report);

// Whether a retry can mend the failure once the user has seen to its cause: the connection, a
// server's own trouble (5xx, 408, 429), a file that changed, the certificate (once trusted), the
// disk space (once freed). The box of such a failure offers "重试". Signatures, missing files and
// refusals are not retried.
bool RetryHelps(const DownloadFailure& failure);
bool RetryHelps(InstallOutcome outcome);
// For the download whose end DownloadEndMessage tells.
bool DownloadEndRetryHelps(const DownloadSnapshot& archive, const DownloadSnapshot& signature);

// The tooltip of a downloading tile: size done and total, speed and time left, as far as known.
QString DownloadToolTip(const DownloadSnapshot& snapshot);

// The tooltip of a tile whose download was cut off: how far it got, and that a click goes on.
QString PausedToolTip(const SavedProgress& progress);

// "12.3 MB", "850 KB", "1.20 GB": a size as a progress line shows it.
QString SizeText(int64_t bytes);
