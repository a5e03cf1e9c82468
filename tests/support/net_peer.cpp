/*
 * Plays the server's side of an ENet connection on its own thread. That thread services the host,
 * runs the script when a new connection has been recorded, and goes back to servicing afterwards.
 * While a script runs, its own waiting calls do the servicing, so packets are recorded only during
 * those calls. Recorded packets and connect data reach the test's thread as copies made under the
 * lock; the host and the client pointer stay with the peer's thread until it is joined.
 */
#include "support/net_peer.h"

#include <libdeflate.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "net/packet.h"

namespace {
double clock_seconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}
}  // namespace

std::vector<uint8_t> net_packet(uint8_t id, const std::vector<uint8_t>& payload) {
    std::vector<uint8_t> out(payload.size() + 1);
    out[0] = id;
    std::copy(payload.begin(), payload.end(), out.begin() + 1);
    return out;
}

std::vector<uint8_t> net_zlib(const std::vector<uint8_t>& data, int level) {
    libdeflate_compressor* c = libdeflate_alloc_compressor(level);
    // The bound is the worst case for this input size; the next step shrinks the buffer to the
    // bytes written.
    std::vector<uint8_t> out(libdeflate_zlib_compress_bound(c, data.size()));
    out.resize(libdeflate_zlib_compress(c, data.data(), data.size(), out.data(), out.size()));
    libdeflate_free_compressor(c);
    return out;
}

std::vector<uint8_t> net_state_ctf() {
    PacketStateData s{};
    s.player_id = 0;
    strcpy(s.team_name[0], "Blue");
    strcpy(s.team_name[1], "Green");
    s.mode = GAMEMODE_CTF;
    return packet_build(s);
}

NetPeer::NetPeer(NetPeerScript script) : script_(std::move(script)), start_(clock_seconds()) {
    enet_initialize();
    ENetAddress address;
    enet_address_set_host(&address, "127.0.0.1");
    address.port = 0;  // any free port
    host_ = enet_host_create(&address, 4, 1, 0, 0);
    if (!host_) return;
    // ENet needs the same compression on both ends, so the client must enable the range coder too.
    enet_host_compress_with_range_coder(host_);
    ENetAddress bound;
    // The bind used port 0, so the socket is asked which port the system chose.
    if (enet_socket_get_address(host_->socket, &bound) == 0) port_ = bound.port;
    thread_ = std::thread([this] { run(); });
}

NetPeer::~NetPeer() {
    stop_ = true;
    // The thread uses the host until it ends, so it is joined before the host is destroyed. It is
    // not joinable when the host could not be made.
    if (thread_.joinable()) thread_.join();
    if (host_) enet_host_destroy(host_);
}

std::string NetPeer::address() const { return "qbx://127.0.0.1:" + std::to_string(port_); }

double NetPeer::now() const { return clock_seconds() - start_; }

void NetPeer::service(int timeout_ms) {
    ENetEvent event;
    int waited = enet_host_service(host_, &event, (enet_uint32)timeout_ms);
    // Only the first call may wait; the rest drain events already queued.
    while (waited > 0) {
        if (event.type == ENET_EVENT_TYPE_CONNECT) {
            client_ = event.peer;
            std::lock_guard<std::mutex> guard(lock_);
            connects_.push_back(event.data);
        } else if (event.type == ENET_EVENT_TYPE_RECEIVE) {
            NetPeerPacket p{std::vector<uint8_t>(event.packet->data, event.packet->data + event.packet->dataLength),
                            now()};
            enet_packet_destroy(event.packet);
            std::lock_guard<std::mutex> guard(lock_);
            received_.push_back(std::move(p));
        } else if (event.type == ENET_EVENT_TYPE_DISCONNECT) {
            // The end of an earlier connection must not clear a newer client.
            if (event.peer == client_) client_ = nullptr;
        }
        waited = enet_host_check_events(host_, &event);
    }
}

void NetPeer::run() {
    size_t handled = 0;
    while (!stop_) {
        service(5);
        uint32_t data = 0;
        bool fresh = false;
        {
            std::lock_guard<std::mutex> guard(lock_);
            if (connects_.size() > handled) {
                // Several connects seen in one pass start one script, with the latest data: going
                // from 1 to 3 recorded connects runs it once, for the third.
                handled = connects_.size();
                data = connects_.back();
                fresh = true;
            }
        }
        if (fresh && client_) {
            script_done_ = false;
            if (script_) script_(*this, data);
            script_done_ = true;
        }
    }
    if (client_) {
        enet_peer_disconnect_now(client_, 0);
        enet_host_flush(host_);
    }
}

void NetPeer::send(const std::vector<uint8_t>& packet) {
    if (!client_) return;
    ENetPacket* p = enet_packet_create(packet.data(), packet.size(), ENET_PACKET_FLAG_RELIABLE);
    // ENet takes the packet over only when the send succeeds; otherwise it is still ours to free.
    if (enet_peer_send(client_, 0, p) != 0) enet_packet_destroy(p);
    enet_host_flush(host_);
}

void NetPeer::wait(int ms) {
    double end = now() + ms / 1000.0;
    while (!stop_ && now() < end) service(1);
}

// The scan position carries over between calls, so packets passed over are not found later. With
// ids 1, 2, 1 received, waiting for 2 and then for 1 gives the third packet. Packets already
// recorded are looked at before the time limit, so a wait of 0 ms can still succeed.
bool NetPeer::wait_for(uint8_t id, int ms, std::vector<uint8_t>* out) {
    double end = now() + ms / 1000.0;
    while (!stop_) {
        {
            std::lock_guard<std::mutex> guard(lock_);
            for (; scanned_ < received_.size(); scanned_++) {
                if (!received_[scanned_].data.empty() && received_[scanned_].data[0] == id) {
                    if (out) *out = received_[scanned_].data;
                    scanned_++;
                    return true;
                }
            }
        }
        if (now() >= end) return false;
        service(1);
    }
    return false;
}

void NetPeer::disconnect(uint32_t data, int pause_ms) {
    if (!client_) return;
    enet_peer_disconnect(client_, data);
    enet_host_flush(host_);
    if (pause_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms));
    // Let the disconnect go out and be acknowledged.
    for (int i = 0; i < 50 && client_; i++) service(2);
}

std::vector<NetPeerPacket> NetPeer::received() {
    std::lock_guard<std::mutex> guard(lock_);
    return received_;
}

std::vector<uint32_t> NetPeer::connects() {
    std::lock_guard<std::mutex> guard(lock_);
    return connects_;
}

int NetPeer::count(uint8_t id) {
    std::lock_guard<std::mutex> guard(lock_);
    int n = 0;
    for (const NetPeerPacket& p : received_)
        if (!p.data.empty() && p.data[0] == id) n++;
    return n;
}
