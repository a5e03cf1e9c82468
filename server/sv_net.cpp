/*
 * Runs one ENet host and presents it to the caller as events tied to player ids. A connected
 * player is linked both ways: the table in sv_net maps an id to its peer, and the peer's data
 * pointer holds the id plus one; polling sets both on a join and clears both on a leave. Sending
 * and kicking go from id to peer, received traffic from peer to id. The host must be opened before
 * polling, and closing it resets the whole shared state, the LAN description included.
 */
#include "sv_net.h"

#include <cstring>
#include <nlohmann/json.hpp>

#include "core/log.h"
#include "core/saturate.h"
#include "net/outgoing.h"

SvNet sv_net;

// The length is tested before memcmp, so a short datagram is never read past its end, and a longer
// text that merely starts with HELLO gets no reply.
std::string sv_net_ping_reply(const uint8_t* data, size_t length, const SvNetInfo& info) {
    if (length == 5 && memcmp(data, "HELLO", 5) == 0) return "HI";
    if (length == 8 && memcmp(data, "HELLOLAN", 8) == 0) {
        nlohmann::json reply = {
            {"name", info.name},
            {"game_mode", info.mode},
            {"map", info.map},
            {"players_current", info.players},
            {"players_max", SV_PLAYERS_MAX},
        };
        // With the default error handler, dump throws on invalid UTF-8; here a bad byte in a name
        // becomes the replacement character instead.
        return reply.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    }
    return "";
}

// ENet hands every datagram to this first; the ping texts never collide with ENet's own
// datagrams, which are never 5 bytes long and never start with these letters.
static int ENET_CALLBACK intercept(ENetHost* host, ENetEvent*) {
    std::string reply = sv_net_ping_reply(host->receivedData, host->receivedDataLength, sv_net.info);
    // Returning 0 lets ENet process the datagram as its own; returning 1 tells it the datagram has
    // been consumed.
    if (reply.empty()) return 0;
    ENetBuffer buffer;
    buffer.data = reply.data();
    buffer.dataLength = reply.size();
    enet_socket_send(host->socket, &host->receivedAddress, &buffer, 1);
    sv_net.pings_answered = saturate_add(sv_net.pings_answered, 1u);
    return 1;
}

// Datagrams this long are pieces of the zlib-compressed map, which the range coder cannot shrink:
// they go out as they are (each datagram says whether it is compressed), which spares the tick
// thread the coder's time for every download. Game packets are far shorter.
constexpr size_t SV_NET_RAW_DATAGRAM = 1200;

static size_t ENET_CALLBACK compress_small(void* context, const ENetBuffer* in, size_t count, size_t length,
                                           enet_uint8* out, size_t limit) {
    // A result of 0 makes ENet send the datagram uncompressed.
    if (length >= SV_NET_RAW_DATAGRAM) return 0;
    return enet_range_coder_compress(context, in, count, length, out, limit);
}

int sv_net_open(const char* bind, int port) {
    if (enet_initialize() != 0) {
        log_error("ENet failed to initialise");
        return 0;
    }
    ENetAddress address;
    if (enet_address_set_host(&address, bind) != 0) {
        log_error("cannot resolve the bind address '%s'", bind);
        return 0;
    }
    address.port = (enet_uint16)port;
    // Room for 32 + 8 = 40 peers, one channel, and no bandwidth limit in either direction.
    sv_net.host = enet_host_create(&address, SV_PLAYERS_MAX + SV_PEERS_SPARE, 1, 0, 0);
    if (!sv_net.host) {
        log_error("cannot listen on %s port %i (in use or not a local address?)", bind, port);
        return 0;
    }
    ENetCompressor compressor{enet_range_coder_create(), compress_small, enet_range_coder_decompress,
                              enet_range_coder_destroy};
    if (compressor.context)
        enet_host_compress(sv_net.host, &compressor);
    else
        log_warn("range-coder compression unavailable");
    sv_net.host->intercept = intercept;
    sv_net.host->maximumPacketSize = SV_PACKET_MAX;
    sv_net.host->maximumWaitingData = 1 << 20;
    memset(sv_net.peers, 0, sizeof sv_net.peers);
    return 1;
}

void sv_net_close() {
    if (!sv_net.host) return;
    // enet_peer_disconnect_now resets the peer at once, so no SV_NET_LEAVE follows for these
    // players.
    for (ENetPeer*& peer : sv_net.peers)
        if (peer) enet_peer_disconnect_now(peer, SV_REASON_SHUTDOWN);
    enet_host_flush(sv_net.host);
    enet_host_destroy(sv_net.host);
    sv_net = SvNet{};
    enet_deinitialize();
}

int sv_net_port() {
    if (!sv_net.host) return 0;
    ENetAddress address;
    // After opening on port 0 the system picks the port, so the socket itself is asked first.
    if (enet_socket_get_address(sv_net.host->socket, &address) != 0) return sv_net.host->address.port;
    return address.port;
}

// Player 0 is stored as 1, so a null data pointer, as refused peers have, gives -1.
static int peer_id(ENetPeer* peer) { return (int)(intptr_t)peer->data - 1; }

static const char* peer_text(ENetPeer* peer, char* out, size_t size) {
    char ip[64] = "?";
    enet_address_get_host_ip(&peer->address, ip, sizeof ip);
    snprintf(out, size, "%s:%u", ip, (unsigned)peer->address.port);
    return out;
}

SvNetEvent sv_net_poll(uint32_t timeout_ms) {
    SvNetEvent result;
    ENetEvent event;
    while (enet_host_service(sv_net.host, &event, timeout_ms) > 0) {
        // Only the first wait may block. After an event handled in here, the loop just drains what
        // is already there, so SV_NET_NONE can come before the timeout is over.
        timeout_ms = 0;
        char who[80];
        switch (event.type) {
        case ENET_EVENT_TYPE_CONNECT: {
            int free_id = -1;
            // Takes the lowest free id, so ids are reused: with 0 and 2 taken, the next player
            // becomes 1.
            for (int i = 0; i < SV_PLAYERS_MAX && free_id < 0; i++)
                if (!sv_net.peers[i]) free_id = i;
            if (event.data != SV_PROTOCOL_VERSION) {
                log_info("refused %s: wrong protocol version %u", peer_text(event.peer, who, sizeof who),
                         (unsigned)event.data);
                // The null marks the peer as no player, so its later disconnect event is skipped
                // below.
                event.peer->data = nullptr;
                enet_peer_disconnect(event.peer, SV_REASON_WRONG_PROTOCOL);
                continue;
            }
            if (free_id < 0) {
                log_info("refused %s: server full", peer_text(event.peer, who, sizeof who));
                event.peer->data = nullptr;
                enet_peer_disconnect(event.peer, SV_REASON_SERVER_FULL);
                continue;
            }
            sv_net.peers[free_id] = event.peer;
            event.peer->data = (void*)(intptr_t)(free_id + 1);
            // Generous timeouts: a client stalls for a while when it inflates and meshes a map.
            enet_peer_timeout(event.peer, 0, 10000, 30000);
            log_info("connection from %s as player %i", peer_text(event.peer, who, sizeof who), free_id);
            result.type = SV_NET_JOIN;
            result.id = free_id;
            result.address = event.peer->address.host;
            return result;
        }
        case ENET_EVENT_TYPE_DISCONNECT: {
            int id = peer_id(event.peer);
            event.peer->data = nullptr;
            // Only a peer that still owns its table entry produces a leave; refused ones end here.
            if (id < 0 || id >= SV_PLAYERS_MAX || sv_net.peers[id] != event.peer) continue;
            sv_net.peers[id] = nullptr;
            result.type = SV_NET_LEAVE;
            result.id = id;
            return result;
        }
        case ENET_EVENT_TYPE_RECEIVE: {
            int id = peer_id(event.peer);
            // Empty packets are dropped, so the caller can count on the id byte being there.
            if (id >= 0 && id < SV_PLAYERS_MAX && sv_net.peers[id] == event.peer && event.packet->dataLength > 0) {
                result.type = SV_NET_PACKET;
                result.id = id;
                // The bytes are copied because the packet, owned by this code once received, is
                // destroyed right after.
                result.data.assign(event.packet->data, event.packet->data + event.packet->dataLength);
            }
            enet_packet_destroy(event.packet);
            if (result.type == SV_NET_PACKET) return result;
            continue;
        }
        default:
            continue;
        }
    }
    return result;
}

// All recipients share one reference-counted packet; `to` = 5 reaches players 0 and 2. Once a send
// succeeds ENet frees the packet, but if none does it still belongs to this function.
void sv_net_send(uint32_t to, const uint8_t* data, size_t length) {
    if (!sv_net.host || !to) return;
    ENetPacket* packet = outgoing_packet(data, length, "the server");
    if (!packet) return;
    bool sent = false;
    for (int i = 0; i < SV_PLAYERS_MAX; i++)
        if ((to >> i & 1) && sv_net.peers[i] && enet_peer_send(sv_net.peers[i], 0, packet) == 0) sent = true;
    if (!sent) enet_packet_destroy(packet);
}

void sv_net_kick(int id, int reason) {
    if (id < 0 || id >= SV_PLAYERS_MAX || !sv_net.peers[id]) return;
    // Packets already queued for the player go out before the disconnect. The table entry stays
    // until the disconnect event arrives, so the id is not given away meanwhile.
    enet_peer_disconnect_later(sv_net.peers[id], (enet_uint32)reason);
}

void sv_net_flush() {
    // Sends queued packets now instead of at the next poll.
    if (sv_net.host) enet_host_flush(sv_net.host);
}
