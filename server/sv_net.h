#pragma once
// The server's ENet host: one UDP port for the game, the "HELLO" ping and the LAN discovery.
// Peers are mapped to player ids; the game logic never sees ENet.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <enet/enet.h>

// ENet disconnect data the client turns into a reason text.
enum SvDisconnect {
    SV_REASON_NONE = 0,
    SV_REASON_BANNED = 1,
    SV_REASON_CONNECTION_LIMIT = 2,
    SV_REASON_WRONG_PROTOCOL = 3,
    SV_REASON_SERVER_FULL = 4,
    SV_REASON_SHUTDOWN = 5,
    SV_REASON_KICKED = 10,
    SV_REASON_INVALID_NAME = 20,
};

constexpr int SV_PLAYERS_MAX = 32;
constexpr uint32_t SV_PROTOCOL_VERSION = 3;
// Peers beyond the player limit exist only to be told "Server full" instead of being ignored.
constexpr int SV_PEERS_SPARE = 8;
// Bounds what one client can make the server buffer; every client packet is small.
constexpr size_t SV_PACKET_MAX = 16384;

enum SvNetEventType { SV_NET_NONE, SV_NET_JOIN, SV_NET_LEAVE, SV_NET_PACKET };

struct SvNetEvent {
    int type = SV_NET_NONE;
    int id = -1;                 // player id
    std::vector<uint8_t> data;   // packet bytes (id byte first)
    uint32_t address = 0;        // SV_NET_JOIN: the client's IPv4 address (network byte order)
};

// What the LAN description says about the game; filled by the caller before serving.
struct SvNetInfo {
    std::string name;
    std::string mode;   // "ctf" or "tc"
    std::string map;
    int players = 0;
};

struct SvNet {
    ENetHost* host = nullptr;
    ENetPeer* peers[SV_PLAYERS_MAX] = {};
    SvNetInfo info;
    uint32_t pings_answered = 0;
};

extern SvNet sv_net;

// Opens the host on the address and port; 0 with a log record when that fails.
int sv_net_open(const char* bind, int port);
void sv_net_close();
// Waits up to `timeout_ms` for traffic and returns the next event (SV_NET_NONE when nothing
// came). Refused connections and pings are handled inside and never reach the caller.
SvNetEvent sv_net_poll(uint32_t timeout_ms);
// One packet to every player whose bit is set in `to`.
void sv_net_send(uint32_t to, const uint8_t* data, size_t length);
// Ends a player's connection with the reason code; its SV_NET_LEAVE follows from sv_net_poll.
void sv_net_kick(int id, int reason);
void sv_net_flush();
// The port the host listens on (useful when opened on port 0).
int sv_net_port();

// The reply to one raw datagram on the game port: "HI" for "HELLO", the JSON description for
// "HELLOLAN", nothing for anything else. Pure, for the tests.
std::string sv_net_ping_reply(const uint8_t* data, size_t length, const SvNetInfo& info);
