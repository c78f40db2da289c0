// The protocol-neutral operations the engine drives every Connection through.
#pragma once

#include <sys/types.h>

#include <cstddef>

#include "net/url.h"

// With secure false an https connection is opened without its TLS session, which the first
// PrepareTransfer then makes (resuming a session the job got meanwhile).
bool OpenConnection(Connection* connection, bool secure = true);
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

// Body bytes of a transferring connection, without waiting (its data socket was readable, or
// DataPending said so): the count, 0 when the peer closed, -1 on an error, NothingReceivedYet
// when what arrived does not yet make a whole TLS record.
inline constexpr ssize_t NothingReceivedYet = -2;
ssize_t ReceiveData(Connection* connection, void* data, size_t length);

// True when received bytes wait inside the connection's TLS stream: they are there for
// ReceiveData although the data socket will not become readable for them.
bool DataPending(const Connection* connection);

// Body bytes, waiting as long as it takes or until the connection's wake-up descriptor fires:
// the count, 0 at the end, -1 on an error or when woken.
ssize_t ReceiveDataWaiting(Connection* connection, void* data, size_t length);
