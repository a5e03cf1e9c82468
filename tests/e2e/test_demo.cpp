// Recording and replaying a real game: the real client joins the real server with bots, walks,
// stops its recording with the record key and starts a second one mid-game, and leaves; both
// recordings then play back in this process without a server and end with the map (every block
// and colour) and every player where the live client had them; a seek to the middle and then to
// the end gives the state of playing straight through. Last, the client plays the recording with
// --demo and its screenshot (free camera and timeline) stays in the build folder.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>

#include "app/main.h"
#include "app/playback.h"
#include "core/file.h"
#include "game/player.h"
#include "net/demo.h"
#include "net/network.h"
#include "net/recorder.h"
#include "net/replay.h"
#include "support/core_fixtures.h"
#include "support/game_window.h"
#include "support/server_harness.h"
#include "world/map.h"

namespace {

namespace fs = std::filesystem;

const std::string artefacts = HEXCAIRN_BINARY_DIR "/artefacts/demo";

bool has(const std::string& text, const std::string& what) { return text.find(what) != std::string::npos; }
int count(const std::string& text, const std::string& what) {
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
    return n;
}

// The state the replay reached, as the end record holds it, with every player's position.
DemoEnd state_now() {
    DemoEnd s;
    recorder_state(&s);
    return s;
}

bool same(const DemoEnd& a, const DemoEnd& b) {
    if (a.map_digest != b.map_digest || a.players.size() != b.players.size()) return false;
    for (size_t i = 0; i < a.players.size(); i++)
        for (int k = 0; k < 3; k++)
            if (a.players[i].pos[k] != b.players[i].pos[k] || a.players[i].slot != b.players[i].slot) return false;
    return true;
}

struct DemoTest : ::testing::Test {
    TempFolder server_dir;
    ServerProcess server;
    GameWindow game;

    void SetUp() override {
        if (!getenv("DISPLAY")) GTEST_SKIP() << "needs a display (run under xvfb-run)";
        ASSERT_TRUE(harness_server_start(&server, {"--bots", "6", "--respawn", "1"}, server_dir.path))
            << harness_server_log(server);
        game_window_prepare(&game, {{"name", "Recorder"}, {"xres", "800"}, {"yres", "600"}, {"demo_record", "1"}});
        game_window_start(&game, server.port);
    }
    void TearDown() override {
        game_window_stop(&game);
        if (server.pid > 0) harness_server_stop(&server);
    }
    std::string diagnosis() { return "client:\n" + game_window_log(game) + "\nserver:\n" + harness_server_log(server); }
};

TEST_F(DemoTest, RecordedGameReplaysToTheLiveClientsState) {
    ASSERT_TRUE(game_window_find(&game, 15)) << diagnosis();
    ASSERT_TRUE(harness_wait_until([&] { return has(game_window_log(game), "Recording the game into"); }, 15))
        << diagnosis();
    // Into the game: a team, a weapon, a walk.
    ASSERT_TRUE(game_window_focus(&game));
    game_window_pause(1);  // the chunks are meshed meanwhile
    ASSERT_TRUE(game_window_xdotool(&game, "key 1"));
    ASSERT_TRUE(game_window_xdotool(&game, "key 1"));
    ASSERT_TRUE(harness_wait_until([&] { return has(harness_server_log(server), "Recorder joined the"); }, 20))
        << diagnosis();
    game_window_xdotool(&game, "keydown w");
    game_window_pause(2);
    game_window_xdotool(&game, "keyup w");
    game_window_mouse_move(&game, 200, 0);
    // The record key: the first recording ends, a second starts from the game as it stands.
    game_window_xdotool(&game, "key F9");
    ASSERT_TRUE(harness_wait_until([&] { return has(game_window_log(game), "ended after"); }, 5)) << diagnosis();
    game_window_xdotool(&game, "key F9");
    ASSERT_TRUE(harness_wait_until([&] { return count(game_window_log(game), "Recording the game into") == 2; }, 5))
        << diagnosis();
    game_window_xdotool(&game, "keydown d");
    game_window_pause(1.5);
    game_window_xdotool(&game, "keyup d");
    game_window_pause(6);  // the bots fight and dig meanwhile
    game_window_stop(&game);
    ASSERT_EQ(game.process.status, 0) << diagnosis();
    ASSERT_EQ(count(game_window_log(game), "ended after"), 2) << diagnosis();

    std::vector<std::string> files;
    for (const auto& e : fs::directory_iterator(game.run->file("demos"))) files.push_back(e.path().string());
    std::sort(files.begin(), files.end());
    ASSERT_EQ(files.size(), 2u);

    // In this process, without a server: each recording to its end, then straight through
    // against a seek to the middle and on to the end.
    TempFolder work;
    {
        WorkingDirectory cwd(work.path);
        file_dir_create("cache");
        map_init();
        network_init();
        main_hooks_install();
        playback_hooks_install();
        for (const std::string& file : files) {
            SCOPED_TRACE(file);
            std::string error;
            ASSERT_TRUE(replay_open(file.c_str(), &error)) << error;
            EXPECT_EQ(replay.demo.status, DEMO_OK);
            EXPECT_STREQ(replay.demo.header.server, ("127.0.0.1:" + std::to_string(server.port)).c_str());
            ASSERT_EQ(replay.demo.records.back().type, DEMO_RECORD_END);
            DemoEnd live;
            const DemoRecord& last = replay.demo.records.back();
            ASSERT_TRUE(demo_end_decode(replay.demo.bytes.data() + last.offset, last.length, &live));
            while (!replay.paused) replay_advance(REPLAY_TICK);  // straight through, at 1x
            const DemoEnd straight = state_now();
            EXPECT_TRUE(replay.ended);
            EXPECT_TRUE(replay.end_matched);
            EXPECT_EQ(straight.map_digest, live.map_digest) << "the map, block for block";
            ASSERT_EQ(straight.players.size(), live.players.size());
            float worst = 0;
            for (size_t i = 0; i < live.players.size(); i++) {
                EXPECT_EQ(straight.players[i].slot, live.players[i].slot);
                EXPECT_EQ(straight.players[i].team, live.players[i].team);
                for (int k = 0; k < 3; k++)
                    worst = std::fmax(worst, std::fabs(straight.players[i].pos[k] - live.players[i].pos[k]));
            }
            // The replay takes the live loop's steps between the same packets: the same positions,
            // but for the rounding of the local player's position through the wire's orientation.
            EXPECT_LT(worst, 1e-3f) << "the farthest a player ended from where the live client had it";
            printf("%s: %zu players, farthest %g blocks from the live client's position\n", file.c_str(),
                   live.players.size(), worst);

            ASSERT_TRUE(replay_open(file.c_str(), &error));
            replay_seek(replay.length / 2);
            replay_seek(replay.length + 1);
            const DemoEnd sought = state_now();
            EXPECT_TRUE(same(sought, straight)) << "seek to the middle, then to the end";
            EXPECT_EQ(replay.demo.header.flags, &file == &files.back() ? (uint32_t)DEMO_FLAG_MID_GAME : 0u);
        }
        playback_stop();
    }

    // The client plays the first recording: the free camera over the map, the timeline below.
    game.window.clear();
    game.process = child_start(HEXCAIRN_RUN_DIR "/hexcairn", {"--demo", files[0]}, game.run->path, game.output_path);
    ASSERT_TRUE(game_window_find(&game, 15)) << diagnosis();
    game_window_focus(&game);
    game_window_pause(3);
    ShotImage shot = game_window_screenshot(&game, artefacts + "/replay-free-camera.png");
    ASSERT_EQ(shot.width, 800u) << game_window_log(game);
    // The played part of the bar, light grey, 62 to 74 pixels up from the bottom, from x = 100.
    auto grey = [](uint32_t c) {
        int r = c & 0xFF, g = c >> 8 & 0xFF, b = c >> 16 & 0xFF;
        return abs(r - g) < 6 && abs(g - b) < 6 && r > 40;
    };
    EXPECT_GT(shot.count(100, 600 - 74, 700, 600 - 62, grey), 600 * 12 / 2) << "the timeline";
    EXPECT_TRUE(has(game_window_log(game), "Playing")) << game_window_log(game);
    // Escape: back to the server browser.
    game_window_xdotool(&game, "key Escape");
    EXPECT_TRUE(harness_wait_until([&] { return has(game_window_log(game), "back to the server browser"); }, 5))
        << game_window_log(game);
}

}  // namespace
