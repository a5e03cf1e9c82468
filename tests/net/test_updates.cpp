#include <cmath>
#include <cstring>

#include "core/config.h"
#include "game/game.h"
#include "game/grenade.h"

#include "net/connection.h"
#include "net/net_test.h"
#include "support/net_peer.h"

namespace {

// One frame of the main loop: let the world move the player, then service the network.
void frames(double seconds, const std::function<void()>& step) {
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) {
        step();
        network_update();
        std::this_thread::sleep_for(std::chrono::milliseconds(16));
    }
}

class Updates : public NetTest {
  protected:
    Player& me() { return game.players[game.local_player_id]; }
    void SetUp() override {
        NetTest::SetUp();
        game.local_player_id = 3;
        Player& p = me();
        p.connected = 1;
        p.alive = 1;
        p.team = TEAM_1;
        p.pos = {100, 40, 100};
        p.orientation = {1, 0, 0};
    }
};

}  // namespace

TEST_F(Updates, RatesOfThePeriodicUpdates) {
    NetPeer peer([](NetPeer&, uint32_t) {});
    NetLeave leave;
    ASSERT_EQ(network_connect_string(peer.address().c_str()), 1);
    connection.network.joined = 1;
    // Whatever differs from the last connection's values goes out first.
    frames(0.3, [] {});
    int positions = peer.count(PACKET_POSITION_DATA), orientations = peer.count(PACKET_ORIENTATION_DATA);

    // Standing still sends nothing (for longer than the position interval).
    frames(1.1, [] {});
    EXPECT_EQ(peer.count(PACKET_POSITION_DATA), positions);
    EXPECT_EQ(peer.count(PACKET_ORIENTATION_DATA), orientations);

    // Walking and turning 0.4 degrees a frame for 2.2 s: a position at most once a second, a
    // direction at most 20 times a second.
    float angle = 0;
    frames(2.2, [&] {
        me().pos.x += 0.05f;
        angle += 0.4f * 3.14159265f / 180.0f;
        me().orientation = {std::cos(angle), 0, std::sin(angle)};
    });
    net_pump(0.5, [] { return false; });  // let the last packets arrive
    int moved = peer.count(PACKET_POSITION_DATA) - positions;
    int turned = peer.count(PACKET_ORIENTATION_DATA) - orientations;
    EXPECT_GE(moved, 2);
    EXPECT_LE(moved, 3);
    EXPECT_GE(turned, 15);
    EXPECT_LE(turned, 45);

    // The last direction sent is the wire form (x, z, -y) of the game direction.
    std::vector<NetPeerPacket> got = peer.received();
    for (auto it = got.rbegin(); it != got.rend(); ++it) {
        if (it->data[0] != PACKET_ORIENTATION_DATA) continue;
        PacketOrientationData o;
        ASSERT_EQ(packet_decode(it->data.data() + 1, (int)it->data.size() - 1, &o), 1);
        EXPECT_NEAR(o.x, connection.sent.orientation[0], 1e-6);
        EXPECT_NEAR(o.y, connection.sent.orientation[2], 1e-6);
        EXPECT_NEAR(o.z, -connection.sent.orientation[1], 1e-6);
        break;
    }
}

TEST_F(Updates, ChangesAndWhoSendsThem) {
    NetPeer peer([](NetPeer&, uint32_t) {});
    NetLeave leave;
    ASSERT_EQ(network_connect_string(peer.address().c_str()), 1);
    connection.network.joined = 1;
    frames(0.2, [] {});
    int keys = peer.count(PACKET_INPUT_DATA), tools = peer.count(PACKET_SET_TOOL);

    // Two tool switches within one frame send only the final tool.
    me().held_item = TOOL_BLOCK;
    me().held_item = TOOL_GRENADE;
    me().input_keys = PLAYER_KEY_FORWARD | PLAYER_KEY_SPRINT;
    network_update();
    ASSERT_TRUE(net_pump(1.0, [&] { return peer.count(PACKET_SET_TOOL) == tools + 1 && peer.count(PACKET_INPUT_DATA) == keys + 1; }));
    uint8_t last_tool = 255;
    for (const NetPeerPacket& p : peer.received()) {
        if (p.data[0] == PACKET_SET_TOOL) last_tool = p.data.back();
    }
    EXPECT_EQ(last_tool, TOOL_GRENADE);
    EXPECT_EQ(connection.sent.input_keys, PLAYER_KEY_FORWARD | PLAYER_KEY_SPRINT);

    // A dead player and a spectator send no periodic updates.
    for (int variant = 0; variant < 2; variant++) {
        if (variant == 0) me().alive = 0;
        else me().team = TEAM_SPECTATOR;
        int before = (int)peer.received().size();
        me().input_keys ^= PLAYER_KEY_JUMP;
        me().pos.x += 10;
        frames(0.3, [] {});
        EXPECT_EQ((int)peer.received().size(), before);
        me().alive = 1;
        me().team = TEAM_1;
    }

    // The event-driven packets carry wire coordinates; a grenade also reaches the own handler.
    for (Grenade& g : game.grenades) g.active = 0;
    strcpy(settings.name, "Tester");
    network_send_join(TEAM_2, WEAPON_SHOTGUN);
    network_send_block_action(BLOCK_ACTION_DESTROY, 10, 20, 30);  // wire (10, 30, 43)
    const int line_start[3] = {11, 21, 31}, line_end[3] = {14, 25, 31};
    network_send_block_line(line_start, line_end);  // wire (11, 31, 42) to (14, 31, 38)
    const float pos[3] = {1, 2, 3}, vel[3] = {0, 1, 0};
    network_send_grenade(2.5f, pos, vel);
    network_send_chat(CHAT_TEAM, "hello");
    ASSERT_EQ(grenade_count(), 1);
    EXPECT_EQ(game.grenades[0].pos[1], 2.0f);
    ASSERT_TRUE(net_pump(1.0, [&] { return peer.count(PACKET_CHAT_MESSAGE) == 1; }));
    EXPECT_EQ(peer.count(PACKET_BLOCK_LINE), 1);
    for (const NetPeerPacket& p : peer.received()) {
        const uint8_t* payload = p.data.data() + 1;
        int n = (int)p.data.size() - 1;
        if (p.data[0] == PACKET_EXISTING_PLAYER) {
            PacketExistingPlayer e;
            ASSERT_EQ(packet_decode(payload, n, &e), 1);
            EXPECT_EQ(e.player_id, 3);
            EXPECT_EQ(e.team, TEAM_2);
            EXPECT_EQ(e.held_item, TOOL_GUN);
            EXPECT_STREQ(e.name, "Tester");
            EXPECT_EQ(p.data.back(), 0);
        } else if (p.data[0] == PACKET_BLOCK_ACTION) {
            PacketBlockAction b;
            ASSERT_EQ(packet_decode(payload, n, &b), 1);
            EXPECT_EQ(b.x, 10);
            EXPECT_EQ(b.y, 30);
            EXPECT_EQ(b.z, 43);
        } else if (p.data[0] == PACKET_BLOCK_LINE) {
            PacketBlockLine b;
            ASSERT_EQ(packet_decode(payload, n, &b), 1);
            EXPECT_EQ(std::vector<int>({b.sx, b.sy, b.sz, b.ex, b.ey, b.ez}), std::vector<int>({11, 31, 42, 14, 31, 38}));
        } else if (p.data[0] == PACKET_GRENADE) {
            PacketGrenade g;
            ASSERT_EQ(packet_decode(payload, n, &g), 1);
            EXPECT_EQ(g.pos[2], 61.0f);
            EXPECT_EQ(g.vel[2], -1.0f);
        } else if (p.data[0] == PACKET_CHAT_MESSAGE) {
            EXPECT_EQ(p.data, (std::vector<uint8_t>{17, 3, 1, 'h', 'e', 'l', 'l', 'o', 0}));
        }
    }

    // The block colour goes out on request.
    me().block_red = 1;
    me().block_green = 2;
    me().block_blue = 3;
    network_send_color();
    ASSERT_TRUE(net_pump(1.0, [&] { return peer.count(PACKET_SET_COLOR) == 1; }));
    for (const NetPeerPacket& p : peer.received())
        if (p.data[0] == PACKET_SET_COLOR) {
            EXPECT_EQ(p.data, (std::vector<uint8_t>{8, 3, 3, 2, 1}));
        }
}
