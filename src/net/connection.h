#pragma once
// The connection record: everything that belongs to one connection to a server, from the
// attempt to the next one, reset by one assignment (`connection = Connection{}`) as an attempt
// begins. Each part is its module's own record. The session's ENet host and peer are not in
// it: they are the network module's, made and destroyed by it. Main thread only.
#include "net/download.h"
#include "net/handlers.h"
#include "net/network.h"

struct Connection {
    NetworkState network;  // the session's figures and statistics
    NetworkSent sent;      // the local player's last values sent
    DownloadState download;
    HandlersState handlers;  // the final scores' time, the joins waiting for the team names
};
extern Connection connection;
