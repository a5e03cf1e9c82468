// A short match between two real clients on the real server's practice arena, played with key
// presses and the mouse: both join through the team and weapon menus, one shoots the other and
// both event feeds show the kill, one builds a block that the other sees, and one carries the
// enemy intel home, which both clients score. Screenshots of both at the kill and at the end
// stay in the build folder as the test's artefacts.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "support/core_fixtures.h"
#include "support/game_window.h"
#include "support/server_harness.h"

namespace {

const std::string artefacts = HEXCAIRN_BINARY_DIR "/artefacts/match";
constexpr int kWidth = 640, kHeight = 480;

bool has(const std::string& text, const std::string& what) { return text.find(what) != std::string::npos; }

// The feed's lines are red for the killer and the victim.
bool feed_red(uint32_t c) { return (c & 0xFF) > 180 && (c >> 8 & 0xFF) < 70 && (c >> 16 & 0xFF) < 70; }
// The palette's magenta (223, 0, 223), shaded by the faces and a little fog.
// The first team's colour (44, 117, 255), in which its score line is drawn.
bool first_team(uint32_t c) {
    int r = c & 0xFF, g = c >> 8 & 0xFF, b = c >> 16 & 0xFF;
    return r < 100 && g > 80 && g < 170 && b > 200;
}
bool magenta(uint32_t c) {
    int r = c & 0xFF, g = c >> 8 & 0xFF, b = c >> 16 & 0xFF;
    return r > 90 && b > 90 && g < r / 2 && g < b / 2 && abs(r - b) < 50;
}

struct MatchTest : ::testing::Test {
    TempFolder server_dir;
    ServerProcess server;
    GameWindow ash, birch;  // the first team's player (the shooter, builder and carrier), the second's

    void SetUp() override {
        if (!getenv("DISPLAY")) GTEST_SKIP() << "needs a display (run under xvfb-run)";
        // The arena: a flat floor, both teams spawning 12 blocks apart and facing each other.
        ASSERT_TRUE(harness_server_start(&server, {"--arena", "--respawn", "1"}, server_dir.path))
            << harness_server_log(server);
        // A sensitivity at which a few hundred pixels of mouse motion turn the view well down.
        for (auto [game, name] : {std::pair{&ash, "Ash"}, std::pair{&birch, "Birch"}}) {
            game_window_prepare(game, {{"name", name},
                                       {"xres", std::to_string(kWidth)},
                                       {"yres", std::to_string(kHeight)},
                                       {"mouse_sensitivity", "5.000000"}});
            game_window_start(game, server.port);
        }
    }
    void TearDown() override {
        game_window_stop(&ash);
        game_window_stop(&birch);
        if (server.pid > 0) harness_server_stop(&server);
    }
    std::string diagnosis() {
        return "Ash:\n" + game_window_log(ash) + "\nBirch:\n" + game_window_log(birch) + "\nserver:\n" +
               harness_server_log(server);
    }
    bool both_logs(const std::string& what, double seconds) {
        return harness_wait_until([&] { return has(game_window_log(ash), what) && has(game_window_log(birch), what); },
                                  seconds);
    }
    ShotImage shot(GameWindow* game, const std::string& name) {
        return game_window_screenshot(game, artefacts + "/" + name + ".png");
    }
    // The scoreboard while Tab is held: the pixels of the first team's score line ("%i-%i",
    // centred at a quarter of the width, 487/600 of the height up).
    int first_team_score_pixels(GameWindow* game, const std::string& name) {
        if (!game_window_xdotool(game, "keydown Tab")) return -1;
        ShotImage board = shot(game, name);
        game_window_xdotool(game, "keyup Tab");
        const float sy = kHeight / 600.0f;
        const unsigned top = kHeight - (unsigned)(487 * sy), x = kWidth / 4, half = (unsigned)(90 * sy);
        return board.count(x - half, top, x + half, top + (unsigned)(53 * sy), first_team);
    }
};

TEST_F(MatchTest, KillBuildAndCaptureSeenByBothPlayers) {
    ASSERT_TRUE(both_logs("map data was", 90)) << diagnosis();
    ASSERT_TRUE(game_window_find(&ash) && game_window_find(&birch)) << diagnosis();
    // Side by side, so that neither covers the other; Ash keeps the focus (and with it the
    // captured pointer) for the whole match, Birch gets its keys sent to its window.
    if (system(("xdotool windowmove " + birch.window + " " + std::to_string(kWidth) + " 0").c_str()) != 0) {
    }
    ASSERT_TRUE(game_window_focus(&ash));
    game_window_pause(1);  // the chunks are meshed meanwhile

    // The team menu, then the weapon menu: Ash the first team, Birch the second, both rifles.
    ASSERT_TRUE(game_window_xdotool(&ash, "key 1"));
    ASSERT_TRUE(game_window_xdotool(&ash, "key 1"));
    ASSERT_TRUE(game_window_xdotool(&birch, "key 2"));
    ASSERT_TRUE(game_window_xdotool(&birch, "key 1"));
    ASSERT_TRUE(harness_wait_until(
        [&] {
            std::string log = harness_server_log(server);
            return has(log, "Ash joined the Blue team") && has(log, "Birch joined the Green team");
        },
        20))
        << diagnosis();
    ASSERT_TRUE(both_logs("Birch joined the Green team", 10)) << diagnosis();
    // The scores before the match: 0-10 for the first team in both.
    const int score_before[2] = {first_team_score_pixels(&ash, "joined-Ash"),
                                 first_team_score_pixels(&birch, "joined-Birch")};
    for (int before : score_before) EXPECT_GT(before, 30) << "the first team's score line";

    // Ash holds the trigger, looking straight at Birch's head, until the kill is in both feeds.
    ASSERT_TRUE(game_window_xdotool(&ash, "mousedown 1"));
    bool killed = both_logs("Ash killed Birch", 20);
    ASSERT_TRUE(game_window_xdotool(&ash, "mouseup 1"));
    ASSERT_TRUE(killed) << diagnosis();
    // and each feed draws it at the top left.
    for (auto [game, name] : {std::pair{&ash, "Ash"}, std::pair{&birch, "Birch"}}) {
        ShotImage image = shot(game, std::string("kill-") + name);
        ASSERT_EQ(image.width, (unsigned)kWidth) << name;
        EXPECT_GT(image.count(0, 0, kWidth / 2, kHeight / 12, feed_red), 12) << name << "'s event feed";
    }

    // Birch is back at its spawn, Ash in front of it with the gun: nothing magenta in sight.
    game_window_pause(1);
    ShotImage before = shot(&birch, "before-build-Birch");
    ASSERT_EQ(before.width, (unsigned)kWidth);
    const int magenta_before = before.count(0, 0, kWidth, kHeight, magenta);

    // Ash takes the block, goes up the palette from grey to magenta, looks down at the floor
    // in front of it, builds, looks up again and takes the gun back.
    ASSERT_TRUE(game_window_xdotool(&ash, "key 2"));
    ASSERT_TRUE(game_window_xdotool(&ash, "key Up"));
    ASSERT_TRUE(game_window_mouse_move(&ash, 0, 400));
    ASSERT_TRUE(game_window_xdotool(&ash, "mousedown 1"));
    ASSERT_TRUE(game_window_xdotool(&ash, "mouseup 1"));
    ASSERT_TRUE(game_window_mouse_move(&ash, 0, -400));
    ASSERT_TRUE(game_window_xdotool(&ash, "key 3"));
    // Birch's world has the block: a patch of magenta on the floor between them.
    int magenta_after = 0;
    harness_wait_until(
        [&] {
            magenta_after = shot(&birch, "built-Birch").count(0, 0, kWidth, kHeight, magenta);
            return magenta_after > magenta_before + 200;
        },
        15);
    EXPECT_GT(magenta_after, magenta_before + 200) << "Birch does not see Ash's block\n" << diagnosis();

    // Ash runs forward through Birch to the enemy intel, then backs off to its own base.
    ASSERT_TRUE(game_window_xdotool(&ash, "keydown w"));
    bool picked = harness_wait_until([&] { return has(harness_server_log(server), "Ash picked up the Green intel"); }, 30);
    ASSERT_TRUE(game_window_xdotool(&ash, "keyup w"));
    ASSERT_TRUE(picked) << diagnosis();
    ASSERT_TRUE(both_logs("Ash has the Green Intel", 10)) << diagnosis();
    ASSERT_TRUE(game_window_xdotool(&ash, "keydown s"));
    bool captured = harness_wait_until([&] { return has(harness_server_log(server), "Ash captured the Green intel (1:0)"); }, 30);
    ASSERT_TRUE(game_window_xdotool(&ash, "keyup s"));
    ASSERT_TRUE(captured) << diagnosis();
    // Both clients score it: the line of the capture, and the scoreboard with Tab held.
    EXPECT_TRUE(both_logs("Ash has captured the Green Intel", 10)) << diagnosis();
    // (1-10 draws other pixels than 0-10: the digit changed in both scoreboards.)
    const int score_after[2] = {first_team_score_pixels(&ash, "end-Ash"), first_team_score_pixels(&birch, "end-Birch")};
    for (int i = 0; i < 2; i++) {
        EXPECT_GT(score_after[i], 30) << (i ? "Birch" : "Ash");
        EXPECT_NE(score_after[i], score_before[i]) << (i ? "Birch" : "Ash") << "'s scoreboard still shows the old score";
    }
    EXPECT_TRUE(child_running(&ash.process) && child_running(&birch.process)) << diagnosis();
}

}  // namespace
