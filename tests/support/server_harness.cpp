/*
 * Runs the server program as a child process and drives it over loopback with ENet clients.
 * Starting it forks, then asks over UDP until the server answers; a client then connects, replies
 * to the map announcement, takes its id from the state packet and joins as a player. The clients
 * have no thread of their own: packets go out and come in while a function here services them, so
 * the waiting functions service the clients they are given between checks. The bot crowd is built
 * from these same clients and advances one round per call.
 */
#include "support/server_harness.h"

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <lodepng.h>
#include <netinet/in.h>
#include <poll.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

int elapsed_ms(Clock::time_point since) {
    return (int)std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count();
}

// The one static object initialises ENet at program start, before a test makes a host.
struct EnetOnce {
    EnetOnce() { enet_initialize(); }
} enet_once;

}  // namespace

// Binds to port 0, so that the system picks a free one, and reads the choice back with
// getsockname. The caller owns the returned descriptor; on -1 the port is left untouched.
int harness_bind_loopback(int type, int* port) {
    int fd = socket(AF_INET, type, 0);
    if (fd < 0) return -1;
    if (type == SOCK_STREAM) {
        int yes = 1;
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    bind(fd, (sockaddr*)&address, sizeof address);
    socklen_t length = sizeof address;
    getsockname(fd, (sockaddr*)&address, &length);
    *port = ntohs(address.sin_port);
    return fd;
}

int harness_free_port() {
    int port = 0;
    int fd = harness_bind_loopback(SOCK_DGRAM, &port);
    // Closed again so that the server can bind the port itself.
    if (fd >= 0) close(fd);
    return port;
}

bool harness_wait_until(const std::function<bool()>& ready, double seconds) {
    auto start = Clock::now();
    while (elapsed_ms(start) < seconds * 1000) {
        if (ready()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // One last check, for a condition that came true during the final sleep; it also means that
    // zero seconds still checks once.
    return ready();
}

// Sends one datagram and waits for one back; no reply within the timeout gives an empty string.
std::string harness_udp_ask(int port, const std::string& message, int timeout_ms) {
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons((uint16_t)port);
    sendto(fd, message.data(), message.size(), 0, (sockaddr*)&address, sizeof address);
    pollfd p{fd, POLLIN, 0};
    std::string reply;
    if (poll(&p, 1, timeout_ms) > 0) {
        char buffer[1024];
        ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n > 0) reply.assign(buffer, (size_t)n);
    }
    close(fd);
    return reply;
}

// A port already set is kept, otherwise a free one is chosen, and it is passed after the caller's
// arguments. When the ten seconds run out the process is still alive and its pid still set, so the
// caller must stop it even after a false result.
bool harness_server_start(ServerProcess* server, const std::vector<std::string>& args, const std::string& workdir) {
    if (server->port <= 0) server->port = harness_free_port();
    server->log_path = workdir + "/server.log";
    std::string program = std::string(HEXCAIRN_RUN_DIR) + "/hexcairn-server";
    std::vector<std::string> all = {program};
    all.insert(all.end(), args.begin(), args.end());
    all.push_back("--port");
    all.push_back(std::to_string(server->port));
    int pid = fork();
    if (pid == 0) {
        // This runs in the child, so the test's own working directory stays as it is. _exit skips
        // the exit handlers and stdio buffers inherited from the test program.
        if (chdir(workdir.c_str()) != 0) _exit(127);
        int log = open(server->log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (log >= 0) {
            dup2(log, 1);
            dup2(log, 2);
            close(log);
        }
        std::vector<char*> argv;
        // The pointers refer to the strings in the argument list, which must stay unchanged until
        // execv; the list has to end with a null pointer.
        for (std::string& a : all) argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    server->pid = pid;
    auto start = Clock::now();
    while (elapsed_ms(start) < 10000) {
        // A server that died at startup ends the wait at once. The question's 100 ms timeout also
        // serves as the pause between tries.
        if (!harness_server_running(server)) return false;
        if (harness_udp_ask(server->port, "HELLO", 100) == "HI") return true;
    }
    return false;
}

bool harness_server_running(ServerProcess* server) {
    if (server->pid <= 0) return false;
    int status;
    // This also reaps a finished child. The pid is then cleared, so that a later stop does not
    // signal a number the system may have given to another process; the exit status is lost, and
    // that stop returns -1.
    if (waitpid(server->pid, &status, WNOHANG) == server->pid) {
        server->pid = -1;
        return false;
    }
    return true;
}

// Gives the server five seconds to end after SIGTERM, then kills it. The result is the exit code
// only if the process exited by itself in that time; a death by signal, a forced kill or no
// running server gives -1.
int harness_server_stop(ServerProcess* server) {
    if (server->pid <= 0) return -1;
    kill(server->pid, SIGTERM);
    auto start = Clock::now();
    int status = 0;
    while (elapsed_ms(start) < 5000) {
        if (waitpid(server->pid, &status, WNOHANG) == server->pid) {
            server->pid = -1;
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(server->pid, SIGKILL);
    waitpid(server->pid, &status, 0);
    server->pid = -1;
    return -1;
}

std::string harness_server_log(const ServerProcess& server) {
    std::ifstream in(server.log_path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

static void handle(TestClient* client, const ENetEvent& event) {
    switch (event.type) {
    case ENET_EVENT_TYPE_CONNECT:
        client->connected = true;
        break;
    case ENET_EVENT_TYPE_DISCONNECT:
        client->connected = false;
        client->disconnect_reason = (int)event.data;
        // ENet has reset the peer by now, so it must not be used for sending or closing.
        client->peer = nullptr;
        break;
    case ENET_EVENT_TYPE_RECEIVE: {
        std::vector<uint8_t> bytes(event.packet->data, event.packet->data + event.packet->dataLength);
        // The first payload byte is the player id the server assigned; joining waits for it.
        if (bytes.size() > 1 && bytes[0] == PACKET_STATE_DATA) client->id = bytes[1];
        client->received.push_back(std::move(bytes));
        enet_packet_destroy(event.packet);
        break;
    }
    default:
        break;
    }
}

void test_client_service(TestClient* client, int ms) {
    if (!client->host) return;
    auto start = Clock::now();
    ENetEvent event;
    do {
        // Waits in slices of at most 5 ms: for 12 ms with no traffic about 5, 5 and 2. With ms at
        // 0 the loop runs once and takes what is ready.
        int wait = ms > 0 ? std::max(0, std::min(5, ms - elapsed_ms(start))) : 0;
        while (enet_host_service(client->host, &event, (enet_uint32)wait) > 0) {
            handle(client, event);
            // After the first event, the rest are taken without waiting.
            wait = 0;
        }
    } while (elapsed_ms(start) < ms);
}

bool test_clients_until(const std::vector<TestClient*>& clients, const std::function<bool()>& done, int timeout_ms) {
    auto start = Clock::now();
    while (true) {
        for (TestClient* c : clients) test_client_service(c, 0);
        // Checked after servicing and before the time limit, so at least one full round takes
        // place even with a timeout of 0.
        if (done()) return true;
        if (elapsed_ms(start) > timeout_ms) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// The version travels as ENet's connect data. A refusal arrives as a disconnect and ends the wait
// early. After a failure the host may still be allocated, and test_client_close frees it.
bool test_client_connect(TestClient* client, int port, uint32_t version, int timeout_ms) {
    client->host = enet_host_create(nullptr, 1, 1, 0, 0);
    if (!client->host) return false;
    enet_host_compress_with_range_coder(client->host);
    ENetAddress address;
    enet_address_set_host(&address, "127.0.0.1");
    address.port = (enet_uint16)port;
    client->peer = enet_host_connect(client->host, &address, 1, version);
    if (!client->peer) return false;
    return test_clients_until({client}, [&] { return client->connected || client->disconnect_reason >= 0; },
                              timeout_ms) &&
           client->connected;
}

void test_client_send_raw(TestClient* client, const std::vector<uint8_t>& bytes) {
    if (!client->peer || !client->connected) return;
    ENetPacket* packet = enet_packet_create(bytes.data(), bytes.size(), ENET_PACKET_FLAG_RELIABLE);
    // A packet that could not be queued still belongs to the caller, and is not counted as sent.
    if (enet_peer_send(client->peer, 0, packet) != 0) {
        enet_packet_destroy(packet);
        return;
    }
    client->sent++;
}

int test_client_find(const TestClient& client, uint8_t packet_id, size_t from) {
    for (size_t i = from; i < client.received.size(); i++)
        if (!client.received[i].empty() && client.received[i][0] == packet_id) return (int)i;
    return -1;
}

int test_client_count(const TestClient& client, uint8_t packet_id) {
    int n = 0;
    for (const std::vector<uint8_t>& p : client.received) n += !p.empty() && p[0] == packet_id;
    return n;
}

// Each step waits for the server's answer to the one before: map announcement, cached or not,
// state packet with the id, then the player's own creation. The waits for the id and the creation
// also end on a disconnect. A false result leaves the client as it stands, to be closed by the
// caller.
bool test_client_join(TestClient* client, int port, const char* name, uint8_t team, uint8_t weapon, bool cached) {
    if (!test_client_connect(client, port)) return false;
    if (!test_clients_until({client}, [&] { return test_client_find(*client, PACKET_MAP_START) >= 0; }, 5000))
        return false;
    test_client_send(client, PacketMapCached{(uint8_t)(cached ? 1 : 0)});
    if (!test_clients_until({client}, [&] { return client->id >= 0 || !client->connected; }, 10000) ||
        client->id < 0)
        return false;
    PacketExistingPlayer join{};
    join.player_id = (uint8_t)client->id;
    join.team = team;
    join.weapon = weapon;
    join.held_item = TOOL_GUN;
    join.red = join.green = join.blue = 111;
    // Cuts a long name to the field, with its terminating zero.
    snprintf(join.name, sizeof join.name, "%s", name);
    test_client_send(client, join);
    auto created = [&] {
        for (const std::vector<uint8_t>& p : client->received)
            if (p.size() > 1 && p[0] == PACKET_CREATE_PLAYER && p[1] == client->id) return true;
        return false;
    };
    test_clients_until({client}, [&] { return created() || !client->connected; }, 5000);
    // Asked again because the wait also ends on a disconnect or a timeout.
    return created();
}

void test_client_close(TestClient* client) {
    if (client->peer && client->connected) {
        enet_peer_disconnect(client->peer, 0);
        test_clients_until({client}, [&] { return !client->connected; }, 500);
        // The peer is still set if the server did not acknowledge within half a second; it is then
        // dropped without further notice.
        if (client->peer) enet_peer_reset(client->peer);
    }
    if (client->host) enet_host_destroy(client->host);
    *client = TestClient{};
}

// Waits up to the given seconds for a non-empty PNG, then up to five more for it to decode. An
// empty result means that either wait failed.
std::string harness_wait_screenshot(const std::string& folder, double seconds, std::vector<unsigned char>* pixels,
                                    unsigned* width, unsigned* height) {
    namespace fs = std::filesystem;
    std::string shot;
    bool found = harness_wait_until(
        [&] {
            std::error_code error;
            // The folder may not exist yet; the error code keeps that from throwing, and the check
            // is repeated.
            if (!fs::is_directory(folder, error)) return false;
            for (const auto& entry : fs::directory_iterator(folder, error))
                if (entry.path().extension() == ".png" && entry.file_size(error) > 0) shot = entry.path().string();
            return !shot.empty();
        },
        seconds);
    // The file may still be being written: read it until it decodes.
    if (!found || !harness_wait_until([&] { return lodepng::decode(*pixels, *width, *height, shot) == 0; }, 5)) return "";
    return shot;
}

// Joins the bots one after another, on alternating teams, and returns how many succeeded. Each
// takes three slots in the home list, so bot 2 has its x, y and z at 6, 7 and 8; a bot that saw no
// creation packet of its own keeps zeros there.
int bot_crowd_join(BotCrowd* crowd, int port, int players, const char* prefix) {
    crowd->bots.assign((size_t)players, TestClient{});
    crowd->home.assign((size_t)players * 3, 0.0f);
    crowd->blocks_seen.assign((size_t)players, 0);
    int joined = 0;
    for (int i = 0; i < players; i++) {
        char name[16];
        snprintf(name, sizeof name, "%s%d", prefix, i);
        TestClient& bot = crowd->bots[(size_t)i];
        joined += test_client_join(&bot, port, name, (uint8_t)(i % 2));
        PacketCreatePlayer me{};
        // Decoding starts after the id byte. If there are several such packets, the last one sets
        // the home.
        for (const auto& p : bot.received)
            if (p.size() > 1 && p[0] == PACKET_CREATE_PLAYER && p[1] == bot.id) packet_decode(p.data() + 1, (int)p.size() - 1, &me);
        crowd->home[(size_t)i * 3] = me.x;
        crowd->home[(size_t)i * 3 + 1] = me.y;
        crowd->home[(size_t)i * 3 + 2] = me.z;
    }
    return joined;
}

void bot_crowd_step(BotCrowd* crowd) {
    const int round = crowd->round++;
    std::vector<TestClient*> all;
    for (size_t i = 0; i < crowd->bots.size(); i++) {
        TestClient* c = &crowd->bots[i];
        all.push_back(c);
        const float* home = &crowd->home[i * 3];
        // Each bot turns 0.05 radians per round, a full circle in about 126 rounds, and starts one
        // radian apart from the one before it.
        float turn = round * 0.05f + (float)i;
        test_client_send(c, PacketOrientationData{std::cos(turn), std::sin(turn), 0.0f});
        // Round 0 walks backward, round 10 forward and so on; sending the home position each time
        // keeps the bot from drifting away.
        if (round % 10 == 0) {
            uint8_t keys = (round / 10) % 2 ? PLAYER_KEY_FORWARD : PLAYER_KEY_BACKWARD;
            test_client_send(c, PacketInputData{(uint8_t)c->id, keys});
            test_client_send(c, PacketPositionData{home[0], home[1], home[2]});
        }
        // At the block tool's pace (the server refuses builds that come quicker).
        if (round % BOT_CROWD_BUILD_ROUNDS == 0) {
            // Building and destroying alternate on the same block, as the home stays fixed, so
            // every second action removes what the one before it placed.
            bool build = (round / BOT_CROWD_BUILD_ROUNDS) % 2 == 0;
            int x = (int)home[0] + 1, y = (int)home[1];
            // A home z of 10 gives 12.4, floored to 12, and so block 11.
            int z = (int)std::floor(home[2] + 2.4f) - 1;  // on the ground beside it
            test_client_send(c, PacketSetTool{(uint8_t)c->id, (uint8_t)(build ? TOOL_BLOCK : TOOL_SPADE)});
            test_client_send(c, PacketBlockAction{(uint8_t)c->id, build ? BLOCK_ACTION_BUILD : BLOCK_ACTION_DESTROY, x, y, z});
            crowd->changes++;
        }
        if (crowd->also) crowd->also(crowd, i, round);
    }
    // The condition is never true, so this services the whole crowd for about 20 ms, which sets
    // the length of a round.
    test_clients_until(all, [] { return false; }, 20);
    // Kept packets are left for the test and not added to the block counts; otherwise they are
    // counted and dropped, so long runs do not pile them up.
    if (crowd->keep_packets) return;
    for (size_t i = 0; i < crowd->bots.size(); i++) {
        crowd->blocks_seen[i] += test_client_count(crowd->bots[i], PACKET_BLOCK_ACTION);
        crowd->bots[i].received.clear();
    }
}

void bot_crowd_close(BotCrowd* crowd) {
    for (TestClient& c : crowd->bots) test_client_close(&c);
}

