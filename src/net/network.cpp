#include "net/network.h"

#include <enet/enet.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <algorithm>
#include <cctype>

#include "core/config.h"
#include "core/log.h"
#include "core/saturate.h"
#include "game/chat.h"
#include "core/window.h"
#include "game/game.h"
#include "game/player.h"
#include "net/connection.h"
#include "net/download.h"
#include "net/handlers.h"
#include "net/outgoing.h"
#include "net/resolve.h"
#include "world/map.h"

namespace {

constexpr uint32_t RED = 0x0000FF;
// How long a connection attempt waits for the server's answer (the two attempts of old, 2.5 s
// each, in one), how long a young connection is watched for a refusal of its protocol
// version, and how long leaving waits for the server to confirm.
constexpr double CONNECT_TIMEOUT_SECONDS = 5.0;
constexpr double CONNECT_SETTLE_SECONDS = 1.0;
constexpr double LEAVE_SECONDS = 1.0;
// ENet declares a silent server gone within these bounds (ms).
constexpr enet_uint32 PEER_TIMEOUT_MIN_MS = 5000;
constexpr enet_uint32 PEER_TIMEOUT_MAX_MS = 10000;
// A server silent this long before its connection ended has timed out rather than left; one
// silent for TIMEOUT_SECONDS has timed out whatever ENet says.
constexpr double TIMED_OUT_SILENCE = 2.0;
constexpr double TIMEOUT_SECONDS = PEER_TIMEOUT_MAX_MS / 1000.0;
const char* const TIMED_OUT = "Timed out";
constexpr int REFUSED_WRONG_PROTOCOL = 3;

enum Phase { PHASE_IDLE, PHASE_RESOLVING, PHASE_CONNECTING, PHASE_SETTLING, PHASE_PLAYING, PHASE_LEAVING };

// For the whole run: the client host. For one connection: the server peer and where the
// connection stands; `silent_longest` is the longest frame since the server was last heard.
struct NetworkSession {
    ENetHost* host;
    ENetPeer* peer;
    Phase phase;
    int status;  // NetworkConnectStatus of the latest attempt
    char target[NETWORK_HOST_SIZE + 8];  // "host:port", for messages
    char message[160];
    ENetAddress address;
    std::shared_ptr<ResolveBatch> resolving;
    double phase_start;
    double last_heard;
    enet_uint32 receive_stamp;
    double last_update;
    double connect_longest;
    double silent_longest;
};
NetworkSession session;

const char* const disconnect_reasons[21] = {
    "Unknown",          "Banned",        "Connection limit", "Wrong protocol", "Server full",
    "Server shutdown",  "Unknown",       "Unknown",          "Unknown",        "Unknown",
    "Kicked",           "Unknown",       "Unknown",          "Unknown",        "Unknown",
    "Unknown",          "Unknown",       "Unknown",          "Unknown",        "Unknown",
    "Invalid name",
};

double seconds_now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

bool all_digits(const char* s, size_t n) {
    if (n == 0) return false;
    for (size_t i = 0; i < n; i++)
        if (s[i] < '0' || s[i] > '9') return false;
    return true;
}

// Letters, digits, dots and hyphens: a dotted address or a host name.
bool host_text(const char* s, size_t n) {
    if (n == 0) return false;
    for (size_t i = 0; i < n; i++)
        if (!isalnum((unsigned char)s[i]) && s[i] != '.' && s[i] != '-') return false;
    return true;
}

// The client host: any local port, one peer, one channel, no bandwidth limits, range coder.
ENetHost* create_host() {
    ENetHost* host = enet_host_create(nullptr, 1, 1, 0, 0);
    if (!host) {
        log_error("Could not create network host");
        return nullptr;
    }
    enet_host_compress_with_range_coder(host);
    return host;
}

// Drops whatever the session has (a connection in any phase, a pending resolution) without
// waiting; a server that was connected hears it at once.
void drop_connection() {
    if (session.peer) {
        if (session.phase == PHASE_SETTLING || session.phase == PHASE_PLAYING)
            enet_peer_disconnect_now(session.peer, 0);
        else
            enet_peer_reset(session.peer);
    }
    session.peer = nullptr;
    session.resolving.reset();
    session.phase = PHASE_IDLE;
    connection.network.connected = 0;
    connection.network.joined = 0;
}

void connect_failed(const char* message) {
    snprintf(session.message, sizeof session.message, "%s", message);
    log_error("Could not connect to %s: %s (longest frame while connecting: %.1f ms)", session.target, message,
              1000 * session.connect_longest);
    drop_connection();
    session.status = NETWORK_CONNECT_FAILED;
}

void begin_attempt(int version) {
    session.peer = session.host ? enet_host_connect(session.host, &session.address, 1, (enet_uint32)version) : nullptr;
    // Nothing of an earlier connection carries over: figures, values sent, a partial download.
    connection = Connection{};
    connection.network.protocol_version = version;
    connection.network.stats_time = network_clock();
    if (!session.peer) {
        connect_failed("Could not start a connection");
        return;
    }
    enet_peer_timeout(session.peer, 0, PEER_TIMEOUT_MIN_MS, PEER_TIMEOUT_MAX_MS);
    session.phase = PHASE_CONNECTING;
    session.phase_start = seconds_now();
}

void stats_tick() {
    float now = network_clock();
    if (now - connection.network.stats_time < 1.0f) return;
    memmove(&connection.network.stats[1], &connection.network.stats[0], sizeof(NetworkStat) * (NETWORK_STATS - 1));
    connection.network.stats[0] = {0, 0, network_ping()};
    connection.network.stats_time = now;
}

// The server refused the young connection (or let it go). A refusal of protocol version 3 is
// tried again with 4 from a fresh socket: a copy of the refusal that the server sends again
// before our acknowledgement reaches it would otherwise land on the new attempt (a peer that
// is still connecting takes a disconnect from its server's address whatever the session) and
// end it at once. Any other refusal is the answer: a full server stays full for version 4.
void refused(int code) {
    const char* reason = network_reason(code);
    chat_popup(reason, 10.0f, RED);
    log_error("server disconnected! reason: %s", reason);
    session.peer = nullptr;
    connection.network.connected = 0;
    connection.network.joined = 0;
    if (code == REFUSED_WRONG_PROTOCOL && connection.network.protocol_version == PACKET_PROTOCOL_VERSION) {
        ENetHost* fresh = create_host();
        if (fresh) {
            enet_host_destroy(session.host);
            session.host = fresh;
        }
        begin_attempt(PACKET_PROTOCOL_VERSION_FALLBACK);
        return;
    }
    connect_failed(reason);
}

// The established connection ended from the server's side: it is marked closed before the
// program hears of it, so that nothing the hook starts waits on it.
void server_ended(const char* reason, double silence) {
    session.peer = nullptr;
    session.phase = PHASE_IDLE;
    connection.network.connected = 0;
    connection.network.joined = 0;
    chat_popup(reason, 10.0f, RED);
    log_error("server disconnected! reason: %s", reason);
    log_info("The server was silent for %.1f s before; longest frame meanwhile: %.1f ms", silence,
             1000 * session.silent_longest);
    if (network_hook_disconnected) network_hook_disconnected();
}

void leave_finished(bool confirmed) {
    if (!confirmed && session.peer) enet_peer_reset(session.peer);
    session.peer = nullptr;
    session.phase = PHASE_IDLE;
}

// Services a connection that is being left: packets are dropped unread, and the server's
// confirmation (or the end of the wait) ends it.
void service_leaving(enet_uint32 timeout_ms) {
    ENetEvent event;
    while (session.phase == PHASE_LEAVING && enet_host_service(session.host, &event, timeout_ms) > 0) {
        if (event.type == ENET_EVENT_TYPE_RECEIVE) enet_packet_destroy(event.packet);
        if (event.type == ENET_EVENT_TYPE_DISCONNECT) leave_finished(true);
    }
    if (session.phase == PHASE_LEAVING && seconds_now() - session.phase_start >= LEAVE_SECONDS) leave_finished(false);
}

// Waits for the server to accept an attempt.
void service_connecting() {
    ENetEvent event;
    while (session.phase == PHASE_CONNECTING && enet_host_service(session.host, &event, 0) > 0) {
        if (event.type == ENET_EVENT_TYPE_RECEIVE) enet_packet_destroy(event.packet);
        if (event.type == ENET_EVENT_TYPE_CONNECT) {
            connection.network.connected = 1;
            session.phase = PHASE_SETTLING;
            session.phase_start = seconds_now();
            session.last_heard = session.phase_start;
        }
        if (event.type == ENET_EVENT_TYPE_DISCONNECT) {
            session.peer = nullptr;
            connect_failed((std::string("No answer from ") + session.target).c_str());
            return;
        }
    }
    if (session.phase == PHASE_CONNECTING && seconds_now() - session.phase_start >= CONNECT_TIMEOUT_SECONDS)
        connect_failed((std::string("No answer from ") + session.target).c_str());
}

// Notes whether anything came from the server since the last look (ENet stamps its peer at
// every datagram, acknowledgements of our own traffic included).
void note_heard() {
    if (!session.peer || session.peer->lastReceiveTime == session.receive_stamp) return;
    session.receive_stamp = session.peer->lastReceiveTime;
    session.last_heard = seconds_now();
    session.silent_longest = 0;
}

// The connection's traffic; 0 when the server ended it.
int service_connected() {
    stats_tick();
    note_heard();
    double silence = seconds_now() - session.last_heard;
    ENetEvent event;
    while (connection.network.connected && enet_host_service(session.host, &event, 0) > 0) {
        if (event.type == ENET_EVENT_TYPE_DISCONNECT) {
            const int code = (int)event.data;
            if (session.phase == PHASE_SETTLING)
                refused(code);
            else
                server_ended(code == 0 && silence >= TIMED_OUT_SILENCE ? TIMED_OUT : network_reason(code), silence);
            return 0;
        }
        if (event.type == ENET_EVENT_TYPE_RECEIVE) {
            session.last_heard = seconds_now();
            int& in = connection.network.stats[0].in_bytes;
            in = saturate_add(in, saturate_cast<int>(event.packet->dataLength));
            if (network_hook_received) network_hook_received(event.packet->data, event.packet->dataLength);
            network_dispatch(event.packet->data, (int)event.packet->dataLength);
            enet_packet_destroy(event.packet);
        }
    }
    // ENet gives up on a silent server only when a resend falls due, which its growing resend
    // intervals can put well past its own bound: the session keeps the bound itself.
    note_heard();
    silence = seconds_now() - session.last_heard;
    if (session.phase == PHASE_PLAYING && silence >= TIMEOUT_SECONDS) {
        enet_peer_reset(session.peer);
        server_ended(TIMED_OUT, silence);
        return 0;
    }
    if (connection.network.joined) network_send_updates();
    if (session.phase == PHASE_SETTLING && seconds_now() - session.phase_start >= CONNECT_SETTLE_SECONDS) {
        session.phase = PHASE_PLAYING;
        session.status = NETWORK_CONNECT_DONE;
        log_info("Connected to %s (longest frame while connecting: %.1f ms)", session.target,
                 1000 * session.connect_longest);
    }
    return 1;
}

float distance_squared(const float a[3], const Vec3f& b) {
    float dx = a[0] - b.x, dy = a[1] - b.y, dz = a[2] - b.z;
    return dx * dx + dy * dy + dz * dz;
}

}  // namespace

void network_init() {
    if (session.host) return;  // once a run (tests of several modules may all ask)
    if (enet_initialize() != 0) log_error("Could not initialize network");
    session.host = create_host();
    handlers_install(network_handlers);
}

int network_parse_address(const char* text, char* host_out, int host_size, int* port_out) {
    if (!text || !host_out || host_size <= 0 || !port_out) return 0;
    while (isspace((unsigned char)*text)) text++;
    size_t length = strlen(text);
    while (length > 0 && isspace((unsigned char)text[length - 1])) length--;
    if (length >= 6 && !strncmp(text, "qbx://", 6)) {
        text += 6;
        length -= 6;
    }
    const char* colon = (const char*)memchr(text, ':', length);
    size_t host_length = colon ? (size_t)(colon - text) : length;
    int port = PACKET_DEFAULT_PORT;
    if (colon) {
        const char* digits = colon + 1;
        size_t n = length - host_length - 1;
        if (!all_digits(digits, n) || n > 5) return 0;
        port = atoi(std::string(digits, n).c_str());
        if (port < 1 || port > 65535) return 0;
    }
    if (!host_text(text, host_length)) return 0;
    if (all_digits(text, host_length)) {
        // The number form of the list's LAN entries: the IPv4 address in little-endian order.
        if (host_length > 10) return 0;
        unsigned long long n = strtoull(std::string(text, host_length).c_str(), nullptr, 10);
        if (n > 0xFFFFFFFFull) return 0;
        uint32_t ip = (uint32_t)n;
        snprintf(host_out, (size_t)host_size, "%u.%u.%u.%u", ip & 255, (ip >> 8) & 255, (ip >> 16) & 255, ip >> 24);
    } else {
        size_t n = host_length < (size_t)host_size ? host_length : (size_t)host_size - 1;
        memcpy(host_out, text, n);
        host_out[n] = 0;
    }
    *port_out = port;
    return 1;
}

int network_connect_start(const char* text) {
    char host[NETWORK_HOST_SIZE];
    int port = 0;
    drop_connection();
    session.connect_longest = 0;
    session.last_update = 0;
    if (!network_parse_address(text, host, sizeof host, &port)) {
        snprintf(session.target, sizeof session.target, "%.64s", text ? text : "");
        snprintf(session.message, sizeof session.message, "Not a server address: %.64s", text ? text : "");
        log_warn("%s", session.message);
        session.status = NETWORK_CONNECT_FAILED;
        return 0;
    }
    log_info("Connecting to %s at port %i", host, port);
    snprintf(session.target, sizeof session.target, "%s:%i", host, port);
    session.message[0] = 0;
    session.status = NETWORK_CONNECT_PENDING;
    session.address.port = (enet_uint16)port;
    session.phase_start = seconds_now();
    if (resolve_numeric(host, &session.address.host)) {
        begin_attempt(PACKET_PROTOCOL_VERSION);
    } else {
        // The system resolver may take seconds: it answers on a thread of its own.
        session.resolving = resolve_start({host});
        session.phase = PHASE_RESOLVING;
    }
    return 1;
}

void network_connect_cancel() {
    if (session.status != NETWORK_CONNECT_PENDING) return;
    log_info("Connecting to %s cancelled", session.target);
    drop_connection();
    session.status = NETWORK_CONNECT_NONE;
}

int network_connect_status() { return session.status; }

const char* network_connect_message() { return session.message; }

const char* network_connect_target() { return session.target; }

int network_connect_string(const char* text) {
    if (!network_connect_start(text)) return 0;
    while (session.status == NETWORK_CONNECT_PENDING) {
        network_update();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return session.status == NETWORK_CONNECT_DONE;
}

float network_silence() {
    if (session.phase != PHASE_PLAYING || !connection.network.connected) return 0.0f;
    double silence = seconds_now() - session.last_heard;
    return silence > 0 ? (float)silence : 0.0f;
}

void network_dispatch(const uint8_t* data, int length) {
    if (!data || length < 1) {
        log_error("Empty packet dropped");
        return;
    }
    int id = data[0];
    if (!network_handlers[id]) {
        log_error("Invalid packet id %i, length: %i", id, length - 1);
        return;
    }
    log_debug("Packet id %i", id);
    network_handlers[id](data + 1, length - 1);
}

int network_update() {
    double now = seconds_now();
    double frame = session.last_update > 0 ? now - session.last_update : 0;
    session.last_update = now;
    if (session.status == NETWORK_CONNECT_PENDING) session.connect_longest = std::max(session.connect_longest, frame);
    if (session.phase == PHASE_PLAYING) session.silent_longest = std::max(session.silent_longest, frame);
    if (session.host) {
        switch (session.phase) {
            case PHASE_RESOLVING: {
                uint32_t host = 0;
                int state = resolve_result(session.resolving, 0, &host);
                if (state == RESOLVE_FAILED) {
                    char host_text[sizeof session.target + 16];
                    snprintf(host_text, sizeof host_text, "Could not find %s", session.target);
                    connect_failed(host_text);
                } else if (state == RESOLVE_DONE) {
                    session.resolving.reset();
                    session.address.host = host;
                    begin_attempt(PACKET_PROTOCOL_VERSION);
                }
                break;
            }
            case PHASE_CONNECTING: service_connecting(); break;
            case PHASE_SETTLING:
            case PHASE_PLAYING:
                if (!service_connected()) return 0;
                break;
            case PHASE_LEAVING: service_leaving(0); break;
            case PHASE_IDLE: break;
        }
    }
    return 1;
}

void network_disconnect() {
    if (session.status == NETWORK_CONNECT_PENDING) session.status = NETWORK_CONNECT_NONE;
    if (session.phase != PHASE_SETTLING && session.phase != PHASE_PLAYING) {
        if (session.phase != PHASE_LEAVING) drop_connection();
        return;
    }
    connection.network.connected = 0;
    connection.network.joined = 0;
    enet_peer_disconnect(session.peer, 0);
    enet_host_flush(session.host);
    session.phase = PHASE_LEAVING;
    session.phase_start = seconds_now();
}

void network_shutdown() {
    network_disconnect();
    // No more frames follow: the confirmation is waited for here, as briefly as ever.
    while (session.phase == PHASE_LEAVING) service_leaving(20);
}

void network_send(int id, const void* payload, int length) {
    if (!connection.network.connected || !session.peer || length < 0) return;
    connection.network.stats[0].out_bytes = saturate_add(connection.network.stats[0].out_bytes, saturate_add(length, 1));
    std::vector<uint8_t> bytes((size_t)length + 1);
    bytes[0] = (uint8_t)id;
    if (length > 0) memcpy(bytes.data() + 1, payload, (size_t)length);
    network_send_bytes(bytes.data(), bytes.size());
}

void network_send_bytes(const uint8_t* data, size_t length) {
    if (!connection.network.connected || !session.peer) return;
    ENetPacket* packet = outgoing_packet(data, length, "the client");
    if (!packet) return;
    if (enet_peer_send(session.peer, 0, packet) != 0) {
        enet_packet_destroy(packet);
        return;
    }
    if (network_hook_sent) network_hook_sent(data, length);
}

int network_ping() { return connection.network.connected && session.peer ? (int)session.peer->roundTripTime : 0; }

const char* network_reason(int code) {
    if (connection.network.custom_reason[0]) return connection.network.custom_reason;
    if (code < 0 || code > 20) return "Unknown";
    return disconnect_reasons[code];
}

void network_send_updates() {
    if (!local_player()) return;
    const Player& p = *local_player();
    if (p.team == TEAM_SPECTATOR || !p.alive) return;
    uint8_t id = (uint8_t)game.local_player_id;
    float now = network_clock();

    if (p.input_keys != connection.sent.input_keys) {
        network_send_packet(PacketInputData{id, p.input_keys});
        connection.sent.input_keys = p.input_keys;
    }
    if (p.input_buttons != connection.sent.input_buttons) {
        network_send_packet(PacketWeaponInput{id, (uint8_t)(p.input_buttons & 3)});
        connection.sent.input_buttons = p.input_buttons;
    }
    if (p.held_item != connection.sent.held_item) {
        network_send_packet(PacketSetTool{id, p.held_item});
        connection.sent.held_item = p.held_item;
    }
    if (now - connection.sent.position_time > 1.0f && distance_squared(connection.sent.position, p.pos) > 0.01f) {
        connection.sent.position_time = now;
        connection.sent.position[0] = p.pos.x;
        connection.sent.position[1] = p.pos.y;
        connection.sent.position[2] = p.pos.z;
        float wire[3];
        map_position_to_wire(connection.sent.position, wire);
        network_send_packet(PacketPositionData{wire[0], wire[1], wire[2]});
    }
    if (now - connection.sent.orientation_time > 0.05f) {
        const Vec3f& o = p.orientation;
        float dot = connection.sent.orientation[0] * o.x + connection.sent.orientation[1] * o.y + connection.sent.orientation[2] * o.z;
        if (std::acos(std::fmax(-1.0f, std::fmin(1.0f, dot))) > 0.008726389f) {
            connection.sent.orientation_time = now;
            connection.sent.orientation[0] = o.x;
            connection.sent.orientation[1] = o.y;
            connection.sent.orientation[2] = o.z;
            float wire[3];
            map_direction_to_wire(connection.sent.orientation, wire);
            network_send_packet(PacketOrientationData{wire[0], wire[1], wire[2]});
        }
    }
}

void network_send_color() {
    if (!local_player()) return;
    const Player& p = *local_player();
    network_send_packet(PacketSetColor{(uint8_t)game.local_player_id, p.block_blue, p.block_green, p.block_red});
}

namespace {
uint8_t local_id() { return (uint8_t)game.local_player_id; }
}  // namespace

void network_send_shot() {
    if (!local_player()) return;
    const Player& p = *local_player();
    if (p.input_buttons != connection.sent.input_buttons) {
        network_send_packet(PacketWeaponInput{local_id(), (uint8_t)(p.input_buttons & 3)});
        connection.sent.input_buttons = p.input_buttons;
    }
    float game[3] = {p.orientation.x, p.orientation.y, p.orientation.z}, wire[3];
    map_direction_to_wire(game, wire);
    network_send_packet(PacketOrientationData{wire[0], wire[1], wire[2]});
}

void network_send_hit(int player_id, int hit_type) {
    network_send_packet(PacketHit{(uint8_t)player_id, (uint8_t)hit_type});
}

void network_send_block_action(int action, int x, int y, int z) {
    const int32_t game[3] = {x, y, z};
    int32_t c[3];
    map_position_to_wire(game, c);
    network_send_packet(PacketBlockAction{local_id(), (uint8_t)action, c[0], c[1], c[2]});
}

void network_send_block_line(const int start[3], const int end[3]) {
    int32_t s[3], e[3];
    map_position_to_wire(start, s);
    map_position_to_wire(end, e);
    network_send_packet(PacketBlockLine{local_id(), s[0], s[1], s[2], e[0], e[1], e[2]});
}

void network_send_grenade(float fuse, const float pos[3], const float velocity[3]) {
    PacketGrenade g{};
    g.player_id = local_id();
    g.fuse = fuse;
    map_position_to_wire(pos, g.pos);
    map_direction_to_wire(velocity, g.vel);
    std::vector<uint8_t> payload;
    packet_encode(g, payload);
    network_send(PacketGrenade::id, payload.data(), (int)payload.size());
    read_PacketGrenade(payload.data(), (int)payload.size());
}

void network_send_reload(int magazine, int reserve) {
    network_send_packet(PacketWeaponReload{local_id(), (uint8_t)magazine, (uint8_t)reserve});
}

void network_send_chat(int type, const char* text) {
    PacketChatMessage m{};
    m.player_id = local_id();
    m.chat_type = (uint8_t)type;
    packet_text_copy(m.text, sizeof m.text, text, text ? (int)strlen(text) : 0);
    network_send_packet(m);
}

void network_send_join(int team, int weapon) {
    PacketExistingPlayer e{};
    e.player_id = local_id();
    e.team = (uint8_t)team;
    e.weapon = (uint8_t)weapon;
    e.held_item = TOOL_GUN;
    e.kills = 0;
    if (const Player* local = local_player()) {
        const Player& p = *local;
        e.blue = p.block_blue;
        e.green = p.block_green;
        e.red = p.block_red;
    }
    packet_text_copy(e.name, sizeof e.name, settings.name, sizeof settings.name);
    network_send_packet(e);
}

void network_send_team(int team) { network_send_packet(PacketChangeTeam{local_id(), (uint8_t)team}); }

void network_send_weapon(int weapon) { network_send_packet(PacketChangeWeapon{local_id(), (uint8_t)weapon}); }
