#include <cstring>
#include <string>

#include "game/game.h"
#include "net/connection.h"
#include "net/net_test.h"
#include "support/net_peer.h"
#include "ui/hud.h"
#include "ui/hud_game.h"
#include "net/resolve.h"
#include "ui/run.h"

#include <arpa/inet.h>
#include <algorithm>

// Services the network as the main loop does, one "frame" every 5 ms, until `done` holds or
// `seconds` pass; the longest single network_update call goes to *longest.
bool net_frames(double seconds, double* longest, const std::function<bool()>& done) {
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end && !done()) {
        auto start = std::chrono::steady_clock::now();
        network_update();
        *longest = std::max(*longest, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return done();
}

TEST(NetworkAddress, Forms) {
    struct Case {
        const char* text;
        int ok;
        const char* host;
        int port;
    };
    static const Case cases[] = {
        {"qbx://127.0.0.1", 1, "127.0.0.1", 32887},
        {"qbx://16777343:1234", 1, "127.0.0.1", 1234},  // little-endian number form
        {"127.0.0.1:32881", 1, "127.0.0.1", 32881},     // without the scheme
        {"qbx://localhost:32881", 1, "localhost", 32881},  // a name without a dot is a name
        {"no.such.host", 1, "no.such.host", 32887},
        {"  qbx://10.0.0.2:32000 \n", 1, "10.0.0.2", 32000},
        {"qbx://my-server.example:65535", 1, "my-server.example", 65535},
        {":abc", 0, "", 0},
        {":32887", 0, "", 0},
        {"qbx://1.2.3.4:", 0, "", 0},
        {"qbx://1.2.3.4:0", 0, "", 0},
        {"qbx://1.2.3.4:65536", 0, "", 0},
        {"qbx://host.example:5000x", 0, "", 0},
        {"qbx://99999999999", 0, "", 0},  // beyond 32 bits
        {"qbx://a b", 0, "", 0},
        {"join qbx://1.2.3.4", 0, "", 0},
        {"qbx://", 0, "", 0},
        {"http://127.0.0.1:32887", 0, "", 0},
        {"", 0, "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        char host[NETWORK_HOST_SIZE] = "";
        int port = 0;
        ASSERT_EQ(network_parse_address(c.text, host, sizeof host, &port), c.ok);
        if (!c.ok) continue;
        EXPECT_STREQ(host, c.host);
        EXPECT_EQ(port, c.port);
    }
    // A host name longer than the buffer is cut, never overrun.
    std::string long_text = "qbx://" + std::string(400, 'a') + ".b:1";
    char host[16];
    int port;
    ASSERT_EQ(network_parse_address(long_text.c_str(), host, sizeof host, &port), 1);
    EXPECT_EQ(strlen(host), 15u);
    // What does not parse is refused with a message to show.
    EXPECT_EQ(network_connect_start(":abc"), 0);
    EXPECT_EQ(network_connect_status(), NETWORK_CONNECT_FAILED);
    EXPECT_STREQ(network_connect_message(), "Not a server address: :abc");
}

TEST(NetworkReason, TableAndServerText) {
    struct Case {
        int code;
        const char* text;
    };
    static const Case cases[] = {{0, "Unknown"},   {1, "Banned"},       {2, "Connection limit"},
                                 {3, "Wrong protocol"}, {4, "Server full"}, {5, "Server shutdown"},
                                 {7, "Unknown"},   {10, "Kicked"},      {15, "Unknown"},
                                 {20, "Invalid name"}, {21, "Unknown"},  {-1, "Unknown"}};
    connection.network.custom_reason[0] = 0;
    for (const Case& c : cases) EXPECT_STREQ(network_reason(c.code), c.text) << c.code;
    strcpy(connection.network.custom_reason, "Go away");
    EXPECT_STREQ(network_reason(10), "Go away");
    connection.network.custom_reason[0] = 0;
}

TEST_F(NetTest, ConnectsWithVersion3AndCountsTraffic) {
    NetPeer peer([](NetPeer& p, uint32_t) { p.send(net_packet(PACKET_VERSION_GET, {})); });
    NetLeave leave;
    ASSERT_NE(peer.port(), 0);
    ASSERT_EQ(network_connect_string(peer.address().c_str()), 1);
    EXPECT_EQ(connection.network.connected, 1);
    EXPECT_EQ(peer.connects(), std::vector<uint32_t>{3});
    EXPECT_EQ(connection.network.protocol_version, 3);

    // The version request was answered during the connect wait.
    ASSERT_TRUE(net_pump(2.0, [&] { return peer.count(PACKET_VERSION_SEND) == 1; }));
    std::vector<NetPeerPacket> got = peer.received();
    const int version_bytes = (int)packet_build(packet_client_version()).size();
    EXPECT_EQ((int)got[0].data.size(), version_bytes);
    EXPECT_EQ(got[0].data[1], 0x48);
    // In and out bytes of the current second are counted (the second may have rolled over).
    int out = 0, in = 0;
    for (const NetworkStat& s : connection.network.stats) {
        out += s.out_bytes;
        in += s.in_bytes;
    }
    EXPECT_EQ(out, version_bytes);
    EXPECT_EQ(in, 1);

    network_disconnect();
    EXPECT_EQ(connection.network.connected, 0);
    EXPECT_EQ(network_ping(), 0);
    // Nothing is sent without a connection.
    network_send(PACKET_CHAT_MESSAGE, "x", 1);
    EXPECT_EQ(connection.network.stats[0].out_bytes + connection.network.stats[1].out_bytes, version_bytes);
}

TEST_F(NetTest, FallsBackToVersion4WhenTheServerRefuses3) {
    // A server slow to read our acknowledgement sends its refusal twice; the second copy must
    // not end the fallback attempt.
    for (int pause_ms : {0, 40}) {
        SCOPED_TRACE(pause_ms);
        NetPeer peer([pause_ms](NetPeer& p, uint32_t data) {
            if (data == 3) p.disconnect(3, pause_ms);
        });
        NetLeave leave;
        ASSERT_EQ(network_connect_string(peer.address().c_str()), 1);
        EXPECT_EQ(peer.connects(), (std::vector<uint32_t>{3, 4}));
        EXPECT_EQ(connection.network.protocol_version, 4);
        // The refusal stays visible.
        EXPECT_STREQ(game.chat.popup_text, "Wrong protocol");
    }
}

TEST_F(NetTest, ServerDisconnectShowsTheReason) {
    struct Case {
        const char* system_text;  // a system message from player 255 first, or none
        uint32_t code;
        const char* shown;
    };
    static const Case cases[] = {{nullptr, 10, "Kicked"}, {"Gone fishing now!!", 10, "Gone fishing now"}, {nullptr, 0, "Unknown"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shown);
        NetPeer peer([&](NetPeer& p, uint32_t) {
            p.wait(1100);  // past the client's connect wait
            if (c.system_text) {
                PacketChatMessage chat{};
                chat.player_id = 255;
                chat.chat_type = CHAT_SYSTEM;
                snprintf(chat.text, sizeof chat.text, "%s", c.system_text);
                p.send(packet_build(chat));
                p.wait(50);
            }
            p.disconnect(c.code);
        });
        NetLeave leave;
        hud_switch(&hud_game);
        ASSERT_EQ(network_connect_string(peer.address().c_str()), 1);
        // The way back to the browser (whose start ends any connection) waits for nothing.
        double longest = 0;
        EXPECT_TRUE(net_frames(3.0, &longest, [] { return connection.network.connected == 0; }));
        EXPECT_LT(longest, 0.1);
        EXPECT_STREQ(game.chat.popup_text, c.shown);
        EXPECT_EQ(game.chat.popup_duration, 10.0f);
        EXPECT_EQ(hud_active, &hud_serverlist);
        EXPECT_EQ(connection.network.joined, 0);
    }
}

TEST_F(NetTest, ARefusalShowsTheServersReasonNotTheFallbacksAnswer) {
    // A server of version 3 only that is full (or bans the address) refuses the first attempt
    // with its reason; a second attempt would only hear "Wrong protocol".
    struct Case {
        uint32_t code;
        const char* shown;
    };
    for (const Case& c : {Case{4, "Server full"}, Case{1, "Banned"}}) {
        SCOPED_TRACE(c.shown);
        NetPeer peer([&](NetPeer& p, uint32_t data) { p.disconnect(data == 3 ? c.code : 3); });
        NetLeave leave;
        EXPECT_EQ(network_connect_string(peer.address().c_str()), 0);
        EXPECT_EQ(network_connect_status(), NETWORK_CONNECT_FAILED);
        EXPECT_STREQ(network_connect_message(), c.shown);
        EXPECT_STREQ(game.chat.popup_text, c.shown);
        EXPECT_EQ(peer.connects(), std::vector<uint32_t>{3});
        EXPECT_EQ(connection.network.connected, 0);
    }
}

int fake_lookup(const char* name, uint32_t*) {
    if (strcmp(name, "slow.unknown")) return 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    return 0;
}

TEST_F(NetTest, ConnectingNeverHoldsAFrame) {
    // A socket that takes the connect requests and never answers.
    ENetAddress address;
    enet_address_set_host(&address, "127.0.0.1");
    address.port = 0;
    ENetSocket silent = enet_socket_create(ENET_SOCKET_TYPE_DATAGRAM);
    ASSERT_EQ(enet_socket_bind(silent, &address), 0);
    ENetAddress bound;
    ASSERT_EQ(enet_socket_get_address(silent, &bound), 0);
    NetPeer peer([](NetPeer& p, uint32_t) { p.send(net_packet(PACKET_VERSION_GET, {})); });
    std::string port = std::to_string(peer.port());
    auto saved_lookup = resolve_hook_lookup;
    struct Case {
        std::string address;
        int status;
        std::string message;
        double within;  // seconds
    };
    const Case cases[] = {
        {"127.0.0.1:" + std::to_string(bound.port), NETWORK_CONNECT_FAILED,
         "No answer from 127.0.0.1:" + std::to_string(bound.port), 7.0},
        {"qbx://slow.unknown:" + port, NETWORK_CONNECT_FAILED, "Could not find slow.unknown:" + port, 3.0},
        {"qbx://127.0.0.1:" + port, NETWORK_CONNECT_DONE, "", 3.0},
        {"qbx://localhost:" + port, NETWORK_CONNECT_DONE, "", 3.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        // Names other than localhost never reach the system resolver here.
        resolve_hook_lookup = [](const char* name, uint32_t* host) {
            if (!strcmp(name, "localhost")) {
                *host = htonl(INADDR_LOOPBACK);
                return 1;
            }
            return fake_lookup(name, host);
        };
        chat_popup("", 0.0f, 0);
        auto start = std::chrono::steady_clock::now();
        ASSERT_EQ(network_connect_start(c.address.c_str()), 1);
        double longest = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        EXPECT_EQ(network_connect_status(), NETWORK_CONNECT_PENDING);
        EXPECT_TRUE(net_frames(c.within, &longest, [] { return network_connect_status() != NETWORK_CONNECT_PENDING; }));
        EXPECT_LT(longest, 0.1);
        EXPECT_EQ(network_connect_status(), c.status);
        EXPECT_EQ(network_connect_message(), c.message);
        // A silent address never connected: nothing says it disconnected.
        EXPECT_EQ(connection.network.connected, c.status == NETWORK_CONNECT_DONE ? 1 : 0);
        network_disconnect();
    }
    resolve_hook_lookup = saved_lookup;
    enet_socket_destroy(silent);
    // An attempt can be given up.
    ASSERT_EQ(network_connect_start(cases[0].address.c_str()), 1);
    network_connect_cancel();
    EXPECT_EQ(network_connect_status(), NETWORK_CONNECT_NONE);
}

TEST_F(NetTest, LeavingNeverHoldsAFrame) {
    // A server too busy to confirm: its thread sleeps past the client's wait.
    NetPeer peer([](NetPeer&, uint32_t) { std::this_thread::sleep_for(std::chrono::milliseconds(2500)); });
    ASSERT_EQ(network_connect_string(peer.address().c_str()), 1);
    auto start = std::chrono::steady_clock::now();
    network_disconnect();
    double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_LT(took, 0.1);
    EXPECT_EQ(connection.network.connected, 0);
    double longest = 0;
    // The unconfirmed leave is given up within about a second; a new attempt may start at once.
    net_frames(1.5, &longest, [] { return false; });
    EXPECT_LT(longest, 0.1);
}

TEST_F(NetTest, ASilentServerIsNoticedThenTimesOut) {
    // The server's thread stops servicing its host: nothing reaches the client any more.
    NetPeer peer([](NetPeer& p, uint32_t) {
        p.wait(1200);
        std::this_thread::sleep_for(std::chrono::milliseconds(11500));
    });
    NetLeave leave;
    hud_switch(&hud_game);
    ASSERT_EQ(network_connect_string(peer.address().c_str()), 1);
    double longest = 0;
    EXPECT_FALSE(net_frames(1.5, &longest, [] { return network_silence() >= 2.0f; }));
    EXPECT_TRUE(net_frames(2.5, &longest, [] { return network_silence() >= 2.0f; }));
    EXPECT_EQ(connection.network.connected, 1);
    // What the HUD says meanwhile.
    char notice[96];
    ASSERT_TRUE(hud_game_interruption_text(network_silence(), notice, sizeof notice));
    EXPECT_STREQ(notice, "Connection interrupted (2 s)");
    EXPECT_FALSE(hud_game_interruption_text(1.9f, notice, sizeof notice));
    EXPECT_TRUE(net_frames(10.0, &longest, [] { return connection.network.connected == 0; }));
    EXPECT_STREQ(game.chat.popup_text, "Timed out");
    EXPECT_EQ(hud_active, &hud_serverlist);
    EXPECT_EQ(network_silence(), 0.0f);
    EXPECT_LT(longest, 0.1);
}

TEST_F(NetTest, StatisticsGainARecordEverySecond) {
    float fake = 1000.0f;
    static float* clock_value;
    clock_value = &fake;
    NetPeer peer([](NetPeer&, uint32_t) {});
    NetLeave leave;
    ASSERT_EQ(network_connect_string(peer.address().c_str()), 1);
    network_clock = [] { return *clock_value; };
    connection.network.stats_time = fake;
    for (int second = 0; second < 45; second++) {
        connection.network.stats[0].in_bytes = second + 1;
        fake += 1.0f;
        network_update();
    }
    // Record k holds the value of k seconds ago; the oldest fell off after 40.
    EXPECT_EQ(connection.network.stats[0].in_bytes, 0);
    EXPECT_EQ(connection.network.stats[1].in_bytes, 45);
    EXPECT_EQ(connection.network.stats[39].in_bytes, 7);
}

TEST_F(NetTest, DispatchDropsUnknownIdsAndEmptyPackets) {
    const uint8_t unknown[] = {200, 1, 2, 3};
    network_dispatch(unknown, sizeof unknown);
    network_dispatch(unknown, 0);
    network_dispatch(nullptr, 5);
    // Ids the client only sends have no handler.
    EXPECT_EQ(network_handlers[PACKET_CHANGE_TEAM], nullptr);
    EXPECT_EQ(network_handlers[PACKET_HANDSHAKE_RETURN], nullptr);
    EXPECT_EQ(network_handlers[PACKET_VERSION_SEND], nullptr);
    EXPECT_NE(network_handlers[PACKET_EXT_INFO], nullptr);
}

TEST_F(NetTest, HandshakeAndExtensionsAreAnswered) {
    NetPeer peer([](NetPeer& p, uint32_t) {
        p.send(net_packet(PACKET_HANDSHAKE_INIT, {9, 8, 7, 6, 5}));
        p.send(net_packet(PACKET_EXT_INFO, {2, 0xC0, 1, 0x10, 3}));
    });
    NetLeave leave;
    ASSERT_EQ(network_connect_string(peer.address().c_str()), 1);
    ASSERT_TRUE(net_pump(2.0, [&] { return peer.count(PACKET_EXT_INFO) == 1 && peer.count(PACKET_HANDSHAKE_RETURN) == 1; }));
    for (const NetPeerPacket& p : peer.received()) {
        if (p.data[0] == PACKET_HANDSHAKE_RETURN) {
            EXPECT_EQ(p.data, (std::vector<uint8_t>{32, 9, 8, 7, 6, 5}));
        }
        if (p.data[0] == PACKET_EXT_INFO) {
            EXPECT_EQ(p.data, (std::vector<uint8_t>{60, 3, 0xC0, 1, 0xC1, 1, 0xC2, 1}));
        }
    }
}
