#pragma once
// The client's one connection to a game server over ENet: set-up, "qbx://" addresses,
// connecting with the protocol-version fallback, the per-frame service with packet dispatch and
// traffic statistics, the disconnect and its reason, the reliable send every outgoing packet
// uses, and the periodic updates of the local player. Main thread only.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "net/packet.h"

constexpr int NETWORK_STATS = 40;  // seconds of traffic statistics
constexpr int NETWORK_REASON_SIZE = 17;  // 16 bytes of server text and a terminator
constexpr int NETWORK_HOST_SIZE = 256;

struct NetworkStat {
    int out_bytes;
    int in_bytes;
    int ping;
};

// Receives the payload after the id byte and its length.
typedef void (*NetworkHandler)(const uint8_t* payload, int length);

// The session's figures for one connection (connection.network, net/connection.h).
struct NetworkState {
    int connected;  // a connection is established
    int joined;     // the local player exists in the game
    // The protocol version of the current or last connection attempt (3 or 4; 0 before any):
    // some layouts differ between the versions in ways their length does not show.
    int protocol_version;
    // Record 0 is the current second, record k the second k seconds ago.
    NetworkStat stats[NETWORK_STATS];
    float stats_time;  // clock reading at which record 0 was started
    // A disconnect text set by the server through a system chat message; empty when not set.
    char custom_reason[NETWORK_REASON_SIZE];
};
// One slot per packet id; an empty slot makes the id invalid.
extern NetworkHandler network_handlers[256];
// The clock of the rate limits and statistics (window_time unless a test sets its own).
extern float (*network_clock)();
// The server ended an established connection: the program goes back to the server browser.
// Called once the connection is marked closed and the reason is set as the popup; a null hook
// stays on the current screen.
extern void (*network_hook_disconnected)();
// Every whole packet (id byte first) the server sent, before its handler runs, and every one sent
// to it: the recorder's taps. Null: none.
extern void (*network_hook_received)(const uint8_t* data, size_t length);
extern void (*network_hook_sent)(const uint8_t* data, size_t length);

// Last values sent for the local player, compared with it every frame (connection.sent): a new
// connection starts from none sent.
struct NetworkSent {
    uint8_t input_keys = 0;
    uint8_t input_buttons = 0;
    uint8_t held_item = 255;  // no tool has been sent: the first check always sends it
    float position[3] = {};
    float position_time = 0;
    float orientation[3] = {};
    float orientation_time = 0;
};

// ENet, the client host (range-coder compression) and the handler table. Once at start-up.
void network_init();
// Host and port of a server address: "[qbx://]host[:port]" (surrounding blanks ignored). The
// host is a dotted address or a name, taken as written, or a decimal number, the IPv4 address in
// little-endian byte order (the form of the list's LAN entries); the port is 1 to 65535, else
// 32887. 1, or 0 for anything else (the outputs then stay as they were).
int network_parse_address(const char* text, char* host_out, int host_size, int* port_out);

// Where the latest connection attempt stands.
enum NetworkConnectStatus {
    NETWORK_CONNECT_NONE = 0,     // none made, or cancelled
    NETWORK_CONNECT_PENDING = 1,  // resolving the name, waiting for the server, or watching the
                                  // young connection for a refusal (connected already)
    NETWORK_CONNECT_DONE = 2,     // connected and accepted
    NETWORK_CONNECT_FAILED = 3,   // see network_connect_message
};
// Starts connecting to an address without waiting for anything: the name is resolved on a
// thread of its own, the attempt runs on in network_update (protocol version 3; a refusal with
// "Wrong protocol" in the first second is tried again with 4). Any earlier connection is
// dropped. 0 when the text is no address (the status is then FAILED).
int network_connect_start(const char* text);
// Gives up a pending attempt.
void network_connect_cancel();
int network_connect_status();
// Why the latest attempt failed: "No answer from HOST:PORT", "Could not find HOST:PORT", "Not
// a server address: TEXT", or the server's reason for refusing ("Server full", "Banned", ...).
const char* network_connect_message();
// "HOST:PORT" of the latest attempt (the text itself when it was no address).
const char* network_connect_target();
// Starts connecting and services the attempt until it ends: 1 connected, 0 failed. Blocks up to
// a few seconds; for tests and tools, never for the program, which draws frames meanwhile.
int network_connect_string(const char* text);
// Services the connection (timeout 0) and a pending attempt, dispatches what arrived, sends the
// local player's changes and hands the changed chunks on. 0 when the server ended the
// connection (or refused the attempt) in this call.
int network_update();
// Seconds since the server of an established connection was last heard (0 when there is none).
float network_silence();
// Leaves the connection (or drops a pending attempt) without waiting: the server's
// confirmation is awaited by network_update for at most a second.
void network_disconnect();
// At exit: leaves the connection and waits (at most a second) for the server to confirm.
void network_shutdown();
// Sends id + payload reliably on channel 0 when connected; counts it in the statistics.
void network_send(int id, const void* payload, int length);
// The ENet edge of every send: one whole packet, reliably on channel 0, when connected. An empty
// packet is refused with a warning (it would crash ENet's range coder).
void network_send_bytes(const uint8_t* data, size_t length);
// The peer's round-trip time in milliseconds while connected, else 0.
int network_ping();
// The server's own text when it set one, else the text of the ENet disconnect code.
const char* network_reason(int code);

// Hands one whole received packet (id byte, then payload) to its handler; an unknown id or an
// empty packet is logged and dropped.
void network_dispatch(const uint8_t* data, int length);

// Encodes a packet record and sends it.
template <typename T>
void network_send_packet(const T& packet) {
    std::vector<uint8_t> payload;
    packet_encode(packet, payload);
    network_send(T::id, payload.data(), (int)payload.size());
}

// The local player's changes (keys, buttons, tool, position at most once a second, orientation
// at most 20 times a second when turned by over half a degree). Every frame while joined.
void network_send_updates();
// The local player's block colour.
void network_send_color();

// The other packets of the local player, for the modules whose events trigger them. Cells,
// positions and directions are game values; these turn them into the wire's orientation.
// A shot: the buttons when they differ from the last sent ones (which are then updated), and
// the current direction unconditionally (without touching the last sent direction).
void network_send_shot();
// A hit on another player: hit type 0 torso, 1 head, 2 arms, 3 legs, 4 spade.
void network_send_hit(int player_id, int hit_type);
// A block action (0 build, 1 destroy, 2 spade dig) on a game cell.
void network_send_block_action(int action, int x, int y, int z);
// A block line between two game cells.
void network_send_block_line(const int start[3], const int end[3]);
// A thrown grenade (game position and velocity); the client's own grenade handler gets the
// same packet, connected or not.
void network_send_grenade(float fuse, const float pos[3], const float velocity[3]);
// The counts before a reload.
void network_send_reload(int magazine, int reserve);
// A chat line of type 0 (global) or 1 (team).
void network_send_chat(int type, const char* text);
// Joining: team and weapon, holding the gun, no kills, the block colour and settings.name.
void network_send_join(int team, int weapon);
void network_send_team(int team);
void network_send_weapon(int weapon);
