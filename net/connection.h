// The protocol-neutral operations the engine drives every Connection through.
#pragma once

#include "net/url.h"

bool OpenConnection(Connection* connection);
bool PrepareTransfer(Connection* connection);
bool StartTransfer(Connection* connection);
bool ProbeFile(Connection* connection);
// After the data of a transfer ended: on the FTP path, reads the server's closing reply and
// tells whether it says the transfer completed (class 2); the HTTP path has nothing to read.
// Waits as long as the FTP channel's wake-up descriptor lets it.
bool FinishTransfer(Connection* connection);
void CloseConnection(Connection* connection);

// After an HTTP answer: false, with the reason in message, when its body cannot be taken as
// the file's bytes (a transfer coding, an unreadable Content-Length or Content-Range).
bool CheckBodyFraming(Connection* connection);
