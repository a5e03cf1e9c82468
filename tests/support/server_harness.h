#pragma once
// Helpers for tests that talk to the real game server: a free loopback port, the server program
// started and stopped as a child process, and scripted ENet clients that speak the game's
// packets.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <enet/enet.h>

#include "game/player.h"
#include "net/packet.h"

// A UDP port on 127.0.0.1 that nothing was bound to a moment ago.
int harness_free_port();
// A socket of `type` (SOCK_DGRAM, SOCK_STREAM) bound to 127.0.0.1 on a port the system picks,
// written to *port; -1 when it cannot be made.
int harness_bind_loopback(int type, int* port);

struct ServerProcess {
    int pid = -1;
    int port = 0;
    std::string log_path;  // the server's standard error
};

// Starts build/run/hexcairn-server with the arguments plus "--port <port>" (server->port when
// set beforehand, else a free port) in
// `workdir`, its output going to workdir/server.log. Waits until it answers "HELLO". False
// when it did not come up within 10 s.
bool harness_server_start(ServerProcess* server, const std::vector<std::string>& args, const std::string& workdir);
// Asks it to stop (SIGTERM), waits up to 5 s, then kills it. Answers its exit status (-1 when
// it had to be killed or was not running).
int harness_server_stop(ServerProcess* server);
bool harness_server_running(ServerProcess* server);
std::string harness_server_log(const ServerProcess& server);

// Polls `ready` every 50 ms for up to `seconds`; answers its last result.
bool harness_wait_until(const std::function<bool()>& ready, double seconds);

// Waits up to `seconds` for the client's first screenshot in `folder` ("screenshots/<time>.png")
// and decodes it; answers its path, or "" when none could be read.
std::string harness_wait_screenshot(const std::string& folder, double seconds, std::vector<unsigned char>* pixels,
                                    unsigned* width, unsigned* height);

// One UDP datagram to 127.0.0.1:port and the reply within the timeout ("" when none).
std::string harness_udp_ask(int port, const std::string& message, int timeout_ms);

struct TestClient {
    ENetHost* host = nullptr;
    ENetPeer* peer = nullptr;
    bool connected = false;
    int disconnect_reason = -1;  // ENet disconnect data once the server ended the connection
    int id = -1;                 // player id from the game state
    std::vector<std::vector<uint8_t>> received;  // every packet, id byte first, in order
    size_t sent = 0;
};

// Connects with the connect data; true once the server accepted.
bool test_client_connect(TestClient* client, int port, uint32_t version = PACKET_PROTOCOL_VERSION,
                         int timeout_ms = 3000);
// Services the connection for about `ms` milliseconds (0: only what is waiting).
void test_client_service(TestClient* client, int ms);
// Services several clients together until the predicate holds or the time is up.
bool test_clients_until(const std::vector<TestClient*>& clients, const std::function<bool()>& done,
                        int timeout_ms);
void test_client_send_raw(TestClient* client, const std::vector<uint8_t>& bytes);
template <typename T>
void test_client_send(TestClient* client, const T& packet) {
    test_client_send_raw(client, packet_build(packet));
}
// Index of the first received packet with this id at or after `from`, or -1.
int test_client_find(const TestClient& client, uint8_t packet_id, size_t from = 0);
int test_client_count(const TestClient& client, uint8_t packet_id);
// Decodes the last received packet of the type; false when none arrived.
template <typename T>
bool test_client_last(const TestClient& client, T* out) {
    for (size_t i = client.received.size(); i-- > 0;) {
        const std::vector<uint8_t>& p = client.received[i];
        if (!p.empty() && p[0] == T::id) return packet_decode(p.data() + 1, (int)p.size() - 1, out);
    }
    return false;
}
// Connects, takes the map transfer (answering `cached`), sends the join request and waits for
// its own creation. True when the player exists.
bool test_client_join(TestClient* client, int port, const char* name, uint8_t team, uint8_t weapon = WEAPON_RIFLE,
                      bool cached = false);
void test_client_close(TestClient* client);

// Scripted players that walk, turn and build next to where they spawned, as the load runs drive
// them. Each keeps only the packets of the last round (a long run would otherwise hold them all),
// counting the block changes it saw.
struct BotCrowd {
    std::vector<TestClient> bots;
    std::vector<float> home;          // x, y, z of each bot's spawn (wire orientation)
    std::vector<long> blocks_seen;    // block actions each bot received
    int changes = 0;                  // block actions sent
    int round = 0;
    bool keep_packets = true;         // false: drop what arrived after each round
    // Called for every bot in every round after its walking and building, when set.
    std::function<void(BotCrowd* crowd, size_t bot, int round)> also;
};
// Joins `players` bots named prefix0, prefix1, ... on alternating teams; answers how many joined.
int bot_crowd_join(BotCrowd* crowd, int port, int players, const char* prefix);
// One round (about 20 ms): every bot turns; every 10th round it walks forward or back and reports
// its position; every BOT_CROWD_BUILD_ROUNDS-th it builds, then digs, the block on the ground
// beside it.
constexpr int BOT_CROWD_BUILD_ROUNDS = 28;
void bot_crowd_step(BotCrowd* crowd);
void bot_crowd_close(BotCrowd* crowd);

