// The protocol-neutral operations the engine drives every Connection through.
#pragma once

#include "net/url.h"

bool OpenConnection(Connection* connection);
bool PrepareTransfer(Connection* connection);
bool StartTransfer(Connection* connection);
bool ProbeFile(Connection* connection);
void CloseConnection(Connection* connection);
