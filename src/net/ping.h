#pragma once
// The server pinger: measures the latency of listed servers ("HELLO", answered "HI") and finds
// servers on the local network (a broadcast "HELLOLAN", answered by a JSON description), on a
// thread of its own. Results go back through two callbacks that run on that thread.
#include <cstdint>

// One server of the browser's list; plain data, copied whole.
struct ServerEntry {
    int32_t players_current;
    int32_t players_max;
    char name[32];
    char map[21];
    char game_mode[8];
    int32_t ping;  // ms; -1 while not measured
    char identifier[32];  // "qbx://<host>:<port>"
    char country[4];      // "LAN" for servers found on the local network
};

// entry: a server found on the local network (identifier null); null with the identifier of a
// listed server that answered after `seconds`; or both, the description of a server the player
// named (ping_enqueue_description), its identifier the one it was asked by and no country.
typedef void (*PingResult)(const ServerEntry* entry, float seconds, const char* identifier);
typedef void (*PingDone)();

// Where LAN discovery looks: the broadcast address (a setting; 127.0.0.1 on machines that must
// not send outside the loopback range) and the ports first .. first + count - 1. How long the
// thread listens for LAN answers after its broadcast even when no listed server is waiting.
struct PingLan {
    char address[64];
    int first_port;
    int port_count;
    float listen_seconds;
};
extern PingLan ping_lan;
// The address discovery sends to: HEXCAIRN_LAN_DISCOVERY_ADDRESS from the environment when set,
// else ping_lan.address.
const char* ping_lan_address();
constexpr int PING_LAN_FIRST_PORT = 32880;
constexpr int PING_LAN_PORTS = 10;

// Both sockets; once at start-up.
void ping_setup();
// Queues a ping of a listed server; never waits for the network or the pinger thread. The
// first "HELLO" goes out from the pinger thread.
void ping_enqueue(const char* host, int port, const char* identifier);
// Queues a server the player keeps (a favourite, a recent one): asked directly for its
// description ("HELLOLAN", once a pass), which comes back with its ping as a result.
void ping_enqueue_description(const char* host, int port, const char* identifier);
// Starts the pinger thread (a broadcast, then the pings) unless it is running already.
void ping_run(PingDone done, PingResult result);
// Empties the queue; a running thread ends once the LAN answers are in.
void ping_reset();
// Stops the thread and closes the sockets (at exit).
void ping_shutdown();
// Whether the thread is running.
bool ping_running();

// A LAN answer turned into an entry: false when the datagram is no JSON object. host is the
// sender's address as the socket layer stores it.
bool ping_lan_entry(const char* datagram, int length, uint32_t host, uint16_t port, float seconds,
                    ServerEntry* out);
