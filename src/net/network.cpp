#include "net/network.h"

#include <enet/enet.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "core/config.h"
#include "core/log.h"
#include "core/saturate.h"
#include "game/chat.h"
#include "core/window.h"
#include "game/player.h"
#include "net/download.h"
#include "net/handlers.h"
#include "net/outgoing.h"
#include "render/chunk.h"

namespace {

// For the whole run: the client host. For one connection: the server peer.
struct NetworkSession {
    ENetHost* host;
    ENetPeer* peer;
};
NetworkSession session;

constexpr uint32_t RED = 0x0000FF;
constexpr int CONNECT_TIMEOUT_MS = 2500;
constexpr double CONNECT_SETTLE_SECONDS = 1.0;
constexpr int DISCONNECT_TIMEOUT_MS = 3000;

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

// Reads an unsigned decimal number up to the first non-digit, wrapping like a 32-bit value.
uint32_t leading_number(const char* s) {
    uint32_t n = 0;
    while (*s >= '0' && *s <= '9') n = n * 10u + (uint32_t)(*s++ - '0');
    return n;
}

void drop_peer() {
    if (session.peer) enet_peer_reset(session.peer);
    session.peer = nullptr;
}

// Waits for the server to accept, then services the young connection for one second so that
// a server that refuses this protocol version (and says so by disconnecting) is noticed here.
int network_wait_connect() {
    ENetEvent event{};
    if (enet_host_service(session.host, &event, CONNECT_TIMEOUT_MS) <= 0 || event.type != ENET_EVENT_TYPE_CONNECT) {
        if (event.type == ENET_EVENT_TYPE_RECEIVE && event.packet) enet_packet_destroy(event.packet);
        chat_popup("No response", 3.0f, RED);
        drop_peer();
        return 0;
    }
    network_connected = 1;
    double start = seconds_now();
    while (seconds_now() - start < CONNECT_SETTLE_SECONDS) {
        if (!network_update()) {
            drop_peer();
            return 0;
        }
        // Sleep until traffic arrives (or a few milliseconds pass) instead of spinning.
        enet_uint32 condition = ENET_SOCKET_WAIT_RECEIVE;
        enet_socket_wait(session.host->socket, &condition, 5);
    }
    return 1;
}

int connect_attempt(const ENetAddress& address, int version) {
    session.peer = enet_host_connect(session.host, &address, 1, (enet_uint32)version);
    network_protocol_version = version;
    network_joined = 0;
    memset(network_stats, 0, sizeof network_stats);
    network_stats_time = network_clock();
    network_custom_reason[0] = 0;
    download_reset();
    handlers_reset();
    return session.peer && network_wait_connect();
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

void stats_tick() {
    float now = network_clock();
    if (now - network_stats_time < 1.0f) return;
    memmove(&network_stats[1], &network_stats[0], sizeof(NetworkStat) * (NETWORK_STATS - 1));
    network_stats[0] = {0, 0, network_ping()};
    network_stats_time = now;
}

float distance_squared(const float a[3], const Vec3f& b) {
    float dx = a[0] - b.x, dy = a[1] - b.y, dz = a[2] - b.z;
    return dx * dx + dy * dy + dz * dz;
}

}  // namespace

void network_init() {
    if (enet_initialize() != 0) log_error("Could not initialize network");
    session.host = create_host();
    handlers_install(network_handlers);
}

int network_parse_address(const char* text, char* host_out, int host_size, int* port_out) {
    if (!text || !host_out || host_size <= 0) return 0;
    const char* rest = strstr(text, "qbx://");
    if (!rest) return 0;
    rest += 6;
    const char* colon = strchr(rest, ':');
    *port_out = colon ? (int)(leading_number(colon + 1) & 0xFFFF) : PACKET_DEFAULT_PORT;
    if (strchr(rest, '.')) {
        size_t n = colon ? (size_t)(colon - rest) : strlen(rest);
        if (n >= (size_t)host_size) n = (size_t)host_size - 1;
        memcpy(host_out, rest, n);
        host_out[n] = 0;
    } else {
        uint32_t ip = leading_number(rest);
        snprintf(host_out, (size_t)host_size, "%u.%u.%u.%u", ip & 255, (ip >> 8) & 255, (ip >> 16) & 255, ip >> 24);
    }
    return 1;
}

int network_connect_string(const char* text) {
    char host[NETWORK_HOST_SIZE];
    int port;
    if (!network_parse_address(text, host, sizeof host, &port)) return 0;
    return network_connect(host, port);
}

int network_connect(const char* host, int port) {
    log_info("Connecting to %s at port %i", host, port);
    if (!session.host) return 0;
    if (network_connected) network_disconnect();
    ENetAddress address;
    if (enet_address_set_host(&address, host) != 0) {
        log_error("Could not resolve %s", host);
        network_connected = 0;
        return 0;
    }
    address.port = (enet_uint16)port;
    if (connect_attempt(address, PACKET_PROTOCOL_VERSION)) return 1;
    // The fallback goes out from a fresh socket: a copy of the refusal that the server sends
    // again before our acknowledgement reaches it would otherwise land on the new attempt (a
    // peer that is still connecting takes a disconnect from its server's address whatever the
    // session) and end it at once.
    ENetHost* fresh = create_host();
    if (fresh) {
        enet_host_destroy(session.host);
        session.host = fresh;
    }
    if (connect_attempt(address, PACKET_PROTOCOL_VERSION_FALLBACK)) return 1;
    network_connected = 0;
    return 0;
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
    if (network_connected && session.host) {
        stats_tick();
        ENetEvent event;
        while (network_connected && enet_host_service(session.host, &event, 0) > 0) {
            if (event.type == ENET_EVENT_TYPE_DISCONNECT) {
                if (network_hook_disconnected) network_hook_disconnected();
                const char* reason = network_reason((int)event.data);
                chat_popup(reason, 10.0f, RED);
                log_error("server disconnected! reason: %s", reason);
                network_connected = 0;
                network_joined = 0;
                session.peer = nullptr;
                return 0;
            }
            if (event.type == ENET_EVENT_TYPE_RECEIVE) {
                int& in = network_stats[0].in_bytes;
                in = saturate_add(in, saturate_cast<int>(event.packet->dataLength));
                network_dispatch(event.packet->data, (int)event.packet->dataLength);
                enet_packet_destroy(event.packet);
            }
        }
        if (network_joined) network_send_updates();
    }
    chunk_flush_block_queue();
    return 1;
}

void network_disconnect() {
    if (!network_connected) return;
    network_connected = 0;
    network_joined = 0;
    if (!session.peer || !session.host) return;
    enet_peer_disconnect(session.peer, 0);
    // A server that keeps sending must not hold the program: the whole wait is bounded.
    double deadline = seconds_now() + DISCONNECT_TIMEOUT_MS / 1000.0;
    bool confirmed = false;
    ENetEvent event;
    while (!confirmed) {
        int left = (int)((deadline - seconds_now()) * 1000.0);
        if (left <= 0 || enet_host_service(session.host, &event, (enet_uint32)left) <= 0) break;
        if (event.type == ENET_EVENT_TYPE_RECEIVE) enet_packet_destroy(event.packet);
        if (event.type == ENET_EVENT_TYPE_DISCONNECT) confirmed = true;
    }
    if (!confirmed) enet_peer_reset(session.peer);
    session.peer = nullptr;
}

void network_send(int id, const void* payload, int length) {
    if (!network_connected || !session.peer || length < 0) return;
    network_stats[0].out_bytes = saturate_add(network_stats[0].out_bytes, saturate_add(length, 1));
    std::vector<uint8_t> bytes((size_t)length + 1);
    bytes[0] = (uint8_t)id;
    if (length > 0) memcpy(bytes.data() + 1, payload, (size_t)length);
    network_send_bytes(bytes.data(), bytes.size());
}

void network_send_bytes(const uint8_t* data, size_t length) {
    if (!network_connected || !session.peer) return;
    ENetPacket* packet = outgoing_packet(data, length, "the client");
    if (packet && enet_peer_send(session.peer, 0, packet) != 0) enet_packet_destroy(packet);
}

int network_ping() { return network_connected && session.peer ? (int)session.peer->roundTripTime : 0; }

const char* network_reason(int code) {
    if (network_custom_reason[0]) return network_custom_reason;
    if (code < 0 || code > 20) return "Unknown";
    return disconnect_reasons[code];
}

void network_send_updates() {
    if (local_player_id < 0 || local_player_id >= PLAYERS_MAX) return;
    const Player& p = players[local_player_id];
    if (p.team == TEAM_SPECTATOR || !p.alive) return;
    uint8_t id = (uint8_t)local_player_id;
    float now = network_clock();

    if (p.input_keys != sent_input_keys) {
        network_send_packet(PacketInputData{id, p.input_keys});
        sent_input_keys = p.input_keys;
    }
    if (p.input_buttons != sent_input_buttons) {
        network_send_packet(PacketWeaponInput{id, (uint8_t)(p.input_buttons & 3)});
        sent_input_buttons = p.input_buttons;
    }
    if (p.held_item != sent_held_item) {
        network_send_packet(PacketSetTool{id, p.held_item});
        sent_held_item = p.held_item;
    }
    if (now - sent_position_time > 1.0f && distance_squared(sent_position, p.pos) > 0.01f) {
        sent_position_time = now;
        sent_position[0] = p.pos.x;
        sent_position[1] = p.pos.y;
        sent_position[2] = p.pos.z;
        float wire[3];
        packet_position_to_wire(sent_position, wire);
        network_send_packet(PacketPositionData{wire[0], wire[1], wire[2]});
    }
    if (now - sent_orientation_time > 0.05f) {
        const Vec3f& o = p.orientation;
        float dot = sent_orientation[0] * o.x + sent_orientation[1] * o.y + sent_orientation[2] * o.z;
        if (std::acos(std::fmax(-1.0f, std::fmin(1.0f, dot))) > 0.008726389f) {
            sent_orientation_time = now;
            sent_orientation[0] = o.x;
            sent_orientation[1] = o.y;
            sent_orientation[2] = o.z;
            float wire[3];
            packet_direction_to_wire(sent_orientation, wire);
            network_send_packet(PacketOrientationData{wire[0], wire[1], wire[2]});
        }
    }
}

void network_send_color() {
    if (local_player_id < 0 || local_player_id >= PLAYERS_MAX) return;
    const Player& p = players[local_player_id];
    network_send_packet(PacketSetColor{(uint8_t)local_player_id, p.block_blue, p.block_green, p.block_red});
}

namespace {
uint8_t local_id() { return (uint8_t)local_player_id; }
bool local_valid() { return local_player_id >= 0 && local_player_id < PLAYERS_MAX; }
void wire_cell(int x, int y, int z, int32_t out[3]) {
    out[0] = x;
    out[1] = z;
    out[2] = 63 - y;
}
}  // namespace

void network_send_shot() {
    if (!local_valid()) return;
    const Player& p = players[local_player_id];
    if (p.input_buttons != sent_input_buttons) {
        network_send_packet(PacketWeaponInput{local_id(), (uint8_t)(p.input_buttons & 3)});
        sent_input_buttons = p.input_buttons;
    }
    float game[3] = {p.orientation.x, p.orientation.y, p.orientation.z}, wire[3];
    packet_direction_to_wire(game, wire);
    network_send_packet(PacketOrientationData{wire[0], wire[1], wire[2]});
}

void network_send_hit(int player_id, int hit_type) {
    network_send_packet(PacketHit{(uint8_t)player_id, (uint8_t)hit_type});
}

void network_send_block_action(int action, int x, int y, int z) {
    int32_t c[3];
    wire_cell(x, y, z, c);
    network_send_packet(PacketBlockAction{local_id(), (uint8_t)action, c[0], c[1], c[2]});
}

void network_send_block_line(const int start[3], const int end[3]) {
    int32_t s[3], e[3];
    wire_cell(start[0], start[1], start[2], s);
    wire_cell(end[0], end[1], end[2], e);
    network_send_packet(PacketBlockLine{local_id(), s[0], s[1], s[2], e[0], e[1], e[2]});
}

void network_send_grenade(float fuse, const float pos[3], const float velocity[3]) {
    PacketGrenade g{};
    g.player_id = local_id();
    g.fuse = fuse;
    packet_position_to_wire(pos, g.pos);
    packet_direction_to_wire(velocity, g.vel);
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
    if (local_valid()) {
        const Player& p = players[local_player_id];
        e.blue = p.block_blue;
        e.green = p.block_green;
        e.red = p.block_red;
    }
    packet_text_copy(e.name, sizeof e.name, settings.name, sizeof settings.name);
    network_send_packet(e);
}

void network_send_team(int team) { network_send_packet(PacketChangeTeam{local_id(), (uint8_t)team}); }

void network_send_weapon(int weapon) { network_send_packet(PacketChangeWeapon{local_id(), (uint8_t)weapon}); }
