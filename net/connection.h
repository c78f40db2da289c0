// The protocol-neutral operations the engine drives every Connection through.
#pragma once

#include "net/url.h"

bool OpenConnection(Connection* connection);
bool PrepareTransfer(Connection* connection);
bool StartTransfer(Connection* connection);
bool ProbeFile(Connection* connection);
void CloseConnection(Connection* connection);

// After an HTTP answer: false, with the reason in message, when its body cannot be taken as
// the file's bytes (a transfer coding, an unreadable Content-Length or Content-Range).
bool CheckBodyFraming(Connection* connection);
