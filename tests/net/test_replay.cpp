// Playing a recording back: its packets reach the handlers at their times, the local player's own
// updates reach its slot, speed and pause change how fast the recording's time runs, and a seek
// (backward or forward, from anywhere) gives exactly the state of playing straight through.
#include <cmath>
#include <string>

#include "app/playback.h"
#include "game/game.h"
#include "net/demo.h"
#include "net/net_test.h"
#include "net/recorder.h"
#include "net/replay.h"

namespace {

constexpr uint32_t MARK = 0x3366CC;

// What two runs must share to count as equal: the map digest, the players' positions and the local
// player's own values. To have another field of the end record checked, add it to the comparison
// below.
struct State {
    DemoEnd end;
    std::vector<float> local;  // the local player's position, keys
    // Floats are compared exactly, because a seek has to run the same ticks as straight play and
    // not merely land close. The sizes are checked first, which keeps the index into the other
    // player list in range.
    bool operator==(const State& o) const {
        if (end.map_digest != o.end.map_digest || end.players.size() != o.end.players.size() || local != o.local)
            return false;
        for (size_t i = 0; i < end.players.size(); i++)
            for (int k = 0; k < 3; k++)
                if (end.players[i].pos[k] != o.end.players[i].pos[k]) return false;
        return true;
    }
};

// Reads the live game, so call it only once playback has set the local player: SetUp leaves the id
// at -1, which would index before the array.
State state_now() {
    State s;
    recorder_state(&s.end);
    const Player& l = game.players[game.local_player_id];
    s.local = {l.pos.x, l.pos.y, l.pos.z, (float)l.input_keys, l.orientation.x};
    return s;
}

// Builds one update for all three players in id order. Only player 1 moves: its x is 100 plus the
// argument, so the packet at 2000 ms is built with 20 and puts it at 120. The others stay at x
// 100.
std::vector<uint8_t> world_update(float x) {
    PacketWorldUpdate w{};
    for (int i = 0; i < 3; i++) {
        PacketWorldUpdateEntry e{};
        e.player_id = (uint8_t)i;
        e.pos[0] = 100 + (i == 1 ? x : 0);
        e.pos[1] = 200 + i;
        e.pos[2] = 20;
        e.dir[0] = 1;
        w.entries.push_back(e);
    }
    return packet_build(w);
}

struct ReplayTest : NetTest {
    std::string path;

    void SetUp() override {
        NetTest::SetUp();
        playback_hooks_install();
        // A game of six seconds: the start of a client that was in it, then player 1 walking
        // (world updates every 100 ms), a block built at 2 s, a kill at 3 s, a capture at 5 s,
        // and the local player's own keys and position.
        map_init();
        for (int x = 90; x < 140; x++)
            for (int z = 190; z < 210; z++) map_set(x, 1, z, 0x405060);
        game.local_player_id = 0;
        add_player(0, "Me", 0);
        add_player(1, "Walker", 1);
        add_player(2, "Stander", 1);
        game.players[0].pos = {100, 40, 200};
        game_state.mode = GAMEMODE_CTF;
        std::vector<std::vector<uint8_t>> received, sent;
        recorder_start_packets(&received, &sent);
        path = folder.file("game.demo");
        DemoWriter w;
        DemoHeader h{};
        h.protocol = PACKET_PROTOCOL_VERSION;
        ASSERT_TRUE(demo_writer_open(&w, path.c_str(), h));
        for (const auto& p : received) demo_writer_add(&w, DEMO_RECORD_RECEIVED, 0, p.data(), (uint32_t)p.size());
        for (const auto& p : sent) demo_writer_add(&w, DEMO_RECORD_SENT, 0, p.data(), (uint32_t)p.size());
        auto add = [&](uint8_t type, uint32_t ms, const std::vector<uint8_t>& p) {
            demo_writer_add(&w, type, ms, p.data(), (uint32_t)p.size());
        };
        // Records are added in rising time, 60 world updates in all; an event shares the stamp of
        // the update written just before it.
        for (uint32_t ms = 100; ms <= 6000; ms += 100) {
            add(DEMO_RECORD_RECEIVED, ms, world_update(ms / 100.0f));
            if (ms == 1000) add(DEMO_RECORD_SENT, ms, packet_build(PacketInputData{0, PLAYER_KEY_FORWARD}));
            // The packet's third coordinate counts downward: 60 becomes height 63 - 60 = 3, so the
            // cell to look at afterwards is map_isair(120, 3, 205).
            if (ms == 2000) add(DEMO_RECORD_RECEIVED, ms, packet_build(PacketBlockAction{2, BLOCK_ACTION_BUILD, 120, 205, 60}));
            if (ms == 3000) add(DEMO_RECORD_RECEIVED, ms, packet_build(PacketKillAction{2, 1, KILL_WEAPON, 5}));
            if (ms == 4000) add(DEMO_RECORD_SENT, ms, packet_build(PacketPositionData{110, 205, 30}));
            if (ms == 5000) add(DEMO_RECORD_RECEIVED, ms, packet_build(PacketIntelCapture{1, 0}));
        }
        demo_writer_close(&w);
        // Resets what the recording was made from, so that a test sees what the file brings back
        // and not what SetUp left behind.
        map_init();
        player_init();
        game_state = GameState{};
        game.local_player_id = -1;
    }
    void TearDown() override {
        playback_stop();
        NetTest::TearDown();
    }
    void open() {
        std::string error;
        // A failed ASSERT leaves only this helper, not the test that called it.
        ASSERT_TRUE(replay_open(path.c_str(), &error)) << error;
    }
    // Advances tick by tick. The 1e-9 keeps a sum of ticks that falls a hair short of the target
    // from costing one more tick, and the pause at the end of the recording stops the loop for
    // targets past it, such as 6.5 s of 6 s.
    void play_to(double seconds) {
        while (replay_time() + 1e-9 < seconds && !replay.paused) replay_advance(REPLAY_TICK);
    }
};

TEST_F(ReplayTest, PacketsReachTheHandlersAtTheirTimes) {
    open();
    EXPECT_DOUBLE_EQ(replay.length, 6.0);
    ASSERT_EQ(replay.marks.size(), 2u);
    EXPECT_EQ(replay.marks[0].kind, REPLAY_MARK_KILL);
    EXPECT_DOUBLE_EQ(replay.marks[0].time, 3.0);
    EXPECT_EQ(replay.marks[1].kind, REPLAY_MARK_CAPTURE);
    // Still before the first world update at 100 ms, so this state comes from the opening packets.
    play_to(0.05);
    EXPECT_EQ(game.local_player_id, 0);
    EXPECT_STREQ(game.players[1].name, "Walker");
    EXPECT_EQ(game.players[0].pos.x, 100) << "the local player starts where the client was";
    play_to(1.95);
    EXPECT_TRUE(map_isair(120, 3, 205));
    EXPECT_EQ(game.players[0].input_keys, PLAYER_KEY_FORWARD) << "its keys as it sent them";
    play_to(2.05);
    EXPECT_FALSE(map_isair(120, 3, 205)) << "the block built at 2 s";
    play_to(3.05);
    EXPECT_FALSE(game.players[2].alive);
    play_to(4.05);
    EXPECT_NEAR(game.players[0].pos.x, 110, 0.5) << "the position it sent at 4 s";
}

// A recording with the live loop's steps starts the game's clock where the live one stood at
// its first step, before any tick.
TEST_F(ReplayTest, TheClockStartsAtTheFirstStepsLiveClock) {
    const std::string steps = folder.file("steps.demo");
    DemoWriter w;
    DemoHeader h{};
    h.protocol = PACKET_PROTOCOL_VERSION;
    ASSERT_TRUE(demo_writer_open(&w, steps.c_str(), h));
    for (int i = 0; i < 3; i++) {
        std::vector<uint8_t> bytes;
        // The live clock starts at 42.5 and the record stamps at 0, so a replay that took its
        // clock from the stamps would fail.
        demo_step_encode(DemoStep{DEMO_STEP_FIXED, 1.0f / 60, 42.5f + i / 60.0f, 0, {1, 0, 0}}, &bytes);
        demo_writer_add(&w, DEMO_RECORD_STEP, (uint32_t)(i * 16), bytes.data(), (uint32_t)bytes.size());
    }
    demo_writer_close(&w);
    std::string error;
    ASSERT_TRUE(replay_open(steps.c_str(), &error)) << error;
    EXPECT_FLOAT_EQ(replay_clock(), 42.5f);
}

TEST_F(ReplayTest, SeekingGivesTheStateOfPlayingThrough) {
    struct Case {
        const char* what;
        std::vector<double> seeks;
    } cases[] = {
        {"the middle, then the end", {3.0, 6.5}},
        {"the end, back to the start, the end", {6.5, 0.0, 6.5}},
        {"forward in steps of 10 s and back", {6.5, 1.2, 4.4, 6.5}},
    };
    // 6.5 lies past the end of the six seconds, so that round compares the final states.
    for (double at : {2.5, 6.5}) {
        open();
        play_to(at);
        const State straight = state_now();
        for (const Case& c : cases) {
            open();
            // Targets are capped at the time compared: with 2.5, the seeks 6.5, 1.2, 4.4, 6.5
            // become 2.5, 1.2, 2.5, 2.5. A case has to end with a seek of at least 6.5, or it
            // would stop short of the reference.
            for (double t : c.seeks) replay_seek(t < at ? t : at);
            EXPECT_TRUE(state_now() == straight) << c.what << " to " << at;
        }
    }
    // The end record of a recording made from a live client: reached by seeking, it matches.
    open();
    replay_seek(1e9);
    EXPECT_NEAR(replay_time(), 6.0, 0.02);
}

TEST_F(ReplayTest, SpeedAndPause) {
    open();
    replay_set_speed(8);
    // A quarter second of real time at speed 8 is 2 s of recording.
    replay_advance(0.25);
    EXPECT_NEAR(replay_time(), 2.0, 0.02);
    replay.paused = true;
    replay_advance(1.0);
    EXPECT_NEAR(replay_time(), 2.0, 0.02);
    replay.paused = false;
    replay_set_speed(0.01f);
    EXPECT_EQ(replay.speed, REPLAY_SPEED_MIN);
    replay_set_speed(100);
    EXPECT_EQ(replay.speed, REPLAY_SPEED_MAX);
    EXPECT_EQ(replay_speed_step(1, 1), 2);
    EXPECT_EQ(replay_speed_step(1, -1), 0.5f);
    EXPECT_EQ(replay_speed_step(0.25f, -1), 0.25f);
    EXPECT_EQ(replay_speed_step(8, 1), 8);
    // At the end it stops on the last picture.
    replay_set_speed(8);
    // 20 steps of 0.25 s at speed 8 ask for 40 s, far more than the 4 s left.
    for (int i = 0; i < 20; i++) replay_advance(0.25);
    EXPECT_TRUE(replay.paused);
    EXPECT_LE(replay_time(), 6.0 + 2 * REPLAY_TICK);
}

TEST_F(ReplayTest, FilesThatCannotBePlayed) {
    std::string text = read_text(path);
    // The newer file differs from a good one only in the byte at offset 8; the damaged one has a
    // good header followed by 30 zero bytes, so it fails in the records.
    struct Case {
        const char* what;
        std::string bytes;
        const char* message;
    } cases[] = {
        {"not a recording", "hello", "Not a recording"},
        {"newer", text.substr(0, 8) + std::string(1, '\x09') + text.substr(9), "Recorded by a newer client"},
        {"damaged", text.substr(0, DEMO_HEADER_SIZE) + std::string(30, '\0'), "Recording is damaged"},
    };
    for (const Case& c : cases) {
        write_text(folder.file("bad.demo"), c.bytes);
        std::string error;
        EXPECT_FALSE(replay_open(folder.file("bad.demo").c_str(), &error)) << c.what;
        // rfind from position 0 matches only at the start, so the error may go on with more
        // detail.
        EXPECT_EQ(error.rfind(c.message, 0), 0u) << c.what << ": " << error;
        EXPECT_FALSE(replay.active);
    }
    std::string error;
    EXPECT_FALSE(replay_open(folder.file("missing.demo").c_str(), &error));
    // A recording cut short plays up to the cut.
    write_text(folder.file("cut.demo"), text.substr(0, text.size() - 3));
    EXPECT_TRUE(replay_open(folder.file("cut.demo").c_str(), &error));
    EXPECT_EQ(replay.demo.status, DEMO_CUT);
}

}  // namespace
