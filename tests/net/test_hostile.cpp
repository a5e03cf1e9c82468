// What a hostile server can send: counters it raises stop at their limits, and nothing it makes
// the client send reaches ENet as an empty packet.
#include <climits>
#include <cstring>
#include <string>

#include "core/saturate.h"
#include "game/game.h"
#include "net/connection.h"
#include "net/net_test.h"
#include "support/net_peer.h"
#include "support/render_log.h"

namespace {

void dispatch_bytes(const std::vector<uint8_t>& bytes) { network_dispatch(bytes.data(), (int)bytes.size()); }

}  // namespace

TEST(Saturate, AddAndCastHoldAtTheLimits) {
    EXPECT_EQ(saturate_add<int32_t>(INT32_MAX, 1), INT32_MAX);
    EXPECT_EQ(saturate_add<int32_t>(INT32_MAX - 10, 10), INT32_MAX);
    EXPECT_EQ(saturate_add<int32_t>(INT32_MIN, -1), INT32_MIN);
    EXPECT_EQ(saturate_add<int32_t>(5, -7), -2);
    EXPECT_EQ(saturate_add<uint8_t>(255, 1), 255);
    EXPECT_EQ(saturate_add<uint8_t>(254, 1), 255);
    EXPECT_EQ(saturate_add<uint32_t>(UINT32_MAX - 3, 10u), UINT32_MAX);
    EXPECT_EQ(saturate_cast<int32_t>(0xFFFFFFFFu), INT32_MAX);
    EXPECT_EQ(saturate_cast<int32_t>(0x7FFFFFFFu), INT32_MAX);
    EXPECT_EQ(saturate_cast<int>((size_t)1 << 40), INT_MAX);
    EXPECT_EQ(saturate_cast<uint8_t>(-3), 0);
}

// A player announced with the largest kill count, then scoring: the score stays at the top
// instead of wrapping to a negative number (or being undefined, which the sanitizer build stops).
TEST_F(NetTest, ScoresRaisedByTheServerSaturate) {
    struct Case {
        const char* what;
        std::vector<uint8_t> existing;  // PacketExistingPlayer of player 5 in team 0
        std::vector<uint8_t> event;
        int32_t score;
    };
    const std::vector<uint8_t> top = {0x09, 0x05, 0x00, 0x00, 0x02, 0xff, 0xff, 0xff, 0x7f, 0x6f, 0x6f, 0x6f, 0x00};
    std::vector<uint8_t> beyond = top;
    beyond[8] = 0xff;  // kills 0xFFFFFFFF, beyond what a signed score holds
    const Case cases[] = {
        {"intel capture", top, {0x17, 0x05, 0x00}, INT32_MAX},
        {"kill", top, {0x10, 0x06, 0x05, 0x00, 0x05}, INT32_MAX},
        {"kills beyond the signed range", beyond, {0x10, 0x06, 0x05, 0x00, 0x05}, INT32_MAX},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        player_init();
        game_state.mode = GAMEMODE_CTF;
        game.players[6].connected = game.players[6].alive = 1;
        game.players[6].team = 1;
        dispatch_bytes(c.existing);
        ASSERT_EQ(game.players[5].connected, 1);
        dispatch_bytes(c.event);
        EXPECT_EQ(game.players[5].score, c.score);
    }
    // The team score, one byte on the wire, stops at 255 too.
    game_state.ctf.team_score[0] = 255;
    dispatch_bytes({0x17, 0x05, 0x00});
    EXPECT_EQ(game_state.ctf.team_score[0], 255);
}

// An empty handshake is echoed as the bare id byte; bytes with nothing in them never reach ENet
// (which would crash the client) and the connection carries on.
TEST_F(NetTest, NothingEmptyIsSentAndTheConnectionCarriesOn) {
    NetPeer peer([](NetPeer& p, uint32_t) {
        p.send({PACKET_HANDSHAKE_INIT});
        p.wait_for(PACKET_HANDSHAKE_RETURN, 2000);
        p.send({PACKET_VERSION_GET});
    });
    NetLeave leave;
    ASSERT_EQ(network_connect_string(peer.address().c_str()), 1);
    ASSERT_TRUE(net_pump(5.0, [&] { return peer.count(PACKET_HANDSHAKE_RETURN) == 1; }));
    {
        LogCapture log;
        const uint8_t nothing[1] = {0};
        network_send_bytes(nothing, 0);
        network_send_bytes(nullptr, 0);
        EXPECT_EQ(log.count("Refused to send an empty packet from the client"), 2) << log.text();
    }
    ASSERT_TRUE(net_pump(5.0, [&] { return peer.count(PACKET_VERSION_SEND) == 1; }));
    int returns = 0;
    for (const NetPeerPacket& p : peer.received())
        if (p.data[0] == PACKET_HANDSHAKE_RETURN && p.data.size() == 1) returns++;
    EXPECT_EQ(returns, 1);
    EXPECT_EQ(connection.network.connected, 1);
}
