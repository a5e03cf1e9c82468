#pragma once
// A scripted game server for the network tests: a real ENet host on 127.0.0.1 (an ephemeral
// port) that runs in its own thread, plays a script for every connection the client makes and
// records every packet it receives with its arrival time. It stops by itself at destruction.
#include <enet/enet.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct NetPeerPacket {
    std::vector<uint8_t> data;  // id byte, then payload
    double time;                // seconds since the peer started
};

struct NetPeer;
// Runs on the peer's thread once a client connected; `connect_data` is what the client sent.
// The script may send, wait, and disconnect; when it returns, the peer keeps servicing the
// connection (recording packets) until the client leaves or the peer is destroyed.
typedef std::function<void(NetPeer& peer, uint32_t connect_data)> NetPeerScript;

struct NetPeer {
    explicit NetPeer(NetPeerScript script);
    ~NetPeer();
    NetPeer(const NetPeer&) = delete;
    NetPeer& operator=(const NetPeer&) = delete;

    int port() const { return port_; }
    // "qbx://127.0.0.1:<port>"
    std::string address() const;

    // For scripts (peer thread): send one packet reliably, service for `ms` milliseconds, wait
    // until a packet of this id arrives (true) or `ms` pass (false), and end the connection.
    // With `pause_ms`, the peer stops servicing that long after sending the disconnect, as a
    // busy server does: it then sends the disconnect again before it reads the acknowledgement.
    void send(const std::vector<uint8_t>& packet);
    void wait(int ms);
    bool wait_for(uint8_t id, int ms, std::vector<uint8_t>* out = nullptr);
    void disconnect(uint32_t data, int pause_ms = 0);

    // For the test (any thread): what arrived so far, the connect data of each connection, and
    // the number of connections the client made.
    std::vector<NetPeerPacket> received();
    std::vector<uint32_t> connects();
    int count(uint8_t id);
    // Whether the script of the latest connection has finished.
    bool script_done() const { return script_done_.load(); }

  private:
    void run();
    void service(int timeout_ms);
    double now() const;

    NetPeerScript script_;
    ENetHost* host_ = nullptr;
    ENetPeer* client_ = nullptr;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<bool> script_done_{false};
    std::mutex lock_;
    std::vector<NetPeerPacket> received_;
    std::vector<uint32_t> connects_;
    size_t scanned_ = 0;  // packets already looked at by wait_for
    double start_;
    std::thread thread_;
};

// One reliable packet: the id byte, then the payload.
std::vector<uint8_t> net_packet(uint8_t id, const std::vector<uint8_t>& payload);
// The bytes as one zlib stream, as servers send maps.
std::vector<uint8_t> net_zlib(const std::vector<uint8_t>& data, int level = 6);
// A whole PacketStateData that ends a map transfer: player 0, capture the flag, the teams
// "Blue" and "Green".
std::vector<uint8_t> net_state_ctf();
