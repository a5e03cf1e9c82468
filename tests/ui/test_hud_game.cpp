// The HUD of the game screen: the scoreboard's order, the countdown's beeps and the minimap's
// edge, then a few pixels of the states a player meets first, drawn with the project's own
// textures and fonts under Xvfb.
#include "game/game.h"
#include "net/connection.h"
#include "ui/hud_game.h"

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <unistd.h>
#include <functional>
#include <memory>
#include <vector>

#include "core/config.h"
#include "game/chat.h"
#include "core/window.h"
#include "game/camera.h"
#include "game/player.h"
#include "game/weapon.h"
#include "net/download.h"
#include "net/handlers.h"
#include "net/network.h"
#include "net/packet.h"
#include "net/session_bytes.h"
#include "net/wire_bytes.h"
#include "net/recorder.h"
#include "net/replay.h"
#include "ui/hud_replay.h"
#include "render/chunk.h"
#include "ui/run.h"
#include "world/map.h"
#include "support/core_fixtures.h"
#include "support/gl_context.h"
#include "ui/chat.h"
#include "render/font.h"
#include "ui/game_input.h"
#include "render/texture.h"

namespace {

TEST(Scoreboard, PlayersByScoreInTheirTeamsColumns) {
    player_init();
    struct {
        int slot, team, score;
    } const roster[] = {{2, 0, 5}, {4, 0, 9}, {6, 0, 1}, {7, 1, 3}, {9, 255, 40}};
    for (const auto& r : roster) {
        game.players[r.slot].connected = 1;
        game.players[r.slot].team = (uint8_t)r.team;
        game.players[r.slot].score = r.score;
    }
    HudScoreRow rows[PLAYERS_MAX];
    ASSERT_EQ(hud_game_scoreboard(rows), 5);
    auto row_of = [&](int slot) {
        for (const HudScoreRow& r : rows)
            if (r.slot == slot) return r;
        return HudScoreRow{-1, -1, -1};
    };
    // Team 0 from the top: 9, 5, 1 (rows 427, 409 and 391 at 600 pixels).
    EXPECT_EQ(row_of(4).row, 0);
    EXPECT_EQ(row_of(2).row, 1);
    EXPECT_EQ(row_of(6).row, 2);
    EXPECT_EQ(row_of(6).column, 0);
    EXPECT_EQ(row_of(7).column, 1);
    EXPECT_EQ(row_of(7).row, 0) << "each column counts its own rows";
    EXPECT_EQ(row_of(9).column, 2);
    EXPECT_EQ(row_of(9).row, 0);
    player_init();
}

TEST(RespawnCountdown, OneBeepPerChangeOfTheNumber) {
    hud_game_countdown_restart();
    std::vector<int> beeps;
    for (int shown : {5, 4, 3, 3, 3, 2, 2, 1, 1, 0}) beeps.push_back(hud_game_countdown_beep(shown));
    EXPECT_EQ(beeps, (std::vector<int>{0, 0, 2, 0, 0, 2, 0, 1, 0, 2}));
    // The next death starts counting afresh, even from the same number.
    EXPECT_EQ(hud_game_countdown_beep(3), 2);
    EXPECT_EQ(hud_game_countdown_beep(3), 0);
    hud_game_countdown_restart();
    EXPECT_EQ(hud_game_countdown_beep(3), 2);
}

TEST(Minimap, FarObjectivesStickToTheEdge) {
    EXPECT_EQ(hud_game_minimap_clamp(500, 100), 228);
    EXPECT_EQ(hud_game_minimap_clamp(10, 100), 100);
    EXPECT_EQ(hud_game_minimap_clamp(150, 100), 150);
}

TEST(SelectionPrompts, ARowThatNeverOverlaps) {
    struct Case {
        const char* name;
        float widths[3], W;
        bool at_quarters;
    };
    const Case cases[] = {
        {"short names at the quarters", {180, 171, 189}, 800, true},
        {"ten-character names", {252, 189, 252}, 800, false},
        {"wider than the window", {400, 300, 400}, 800, false},
        {"a narrow window", {252, 189, 252}, 500, false},
    };
    const float gap = 18;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        float centres[3];
        const float scale = hud_game_prompt_row(c.widths, c.W, gap, centres);
        if (c.at_quarters) {
            EXPECT_EQ(scale, 1.0f);
            EXPECT_EQ(centres[0], c.W / 4);
            EXPECT_EQ(centres[1], c.W / 2);
            EXPECT_EQ(centres[2], 3 * c.W / 4);
        }
        EXPECT_GT(scale, 0.0f);
        EXPECT_LE(scale, 1.0f);
        EXPECT_GE(centres[0] - scale * c.widths[0] / 2, gap - 0.01f);
        EXPECT_LE(centres[2] + scale * c.widths[2] / 2, c.W - gap + 0.01f);
        for (int i = 0; i < 2; i++)
            EXPECT_LE(centres[i] + scale * c.widths[i] / 2 + gap, centres[i + 1] - scale * c.widths[i + 1] / 2 + 0.01f);
    }
}

// --- Pixels ---

struct HudPixels : ::testing::Test {
    static constexpr int W = 800, H = 600;
    TempFolder folder;
    std::unique_ptr<WorkingDirectory> run_dir;  // fonts are read on first use of a size
    std::vector<uint8_t> image;

    void SetUp() override {
        if (!gl_test_context(W, H)) GTEST_SKIP() << "no display for an OpenGL context";
        static bool loaded = false;
        if (!loaded) {
            // The project's own images and fonts, as the build puts them beside the program.
            WorkingDirectory cwd(HEXCAIRN_RUN_DIR);
            font_init();
            texture_init();
            loaded = true;
        }
        {
            WorkingDirectory cwd(folder.path);
            write_text("config.ini", "");
            config_reload();
        }
        run_dir = std::make_unique<WorkingDirectory>(HEXCAIRN_RUN_DIR);
        settings.window_width = W;
        settings.window_height = H;
        settings.show_fps = 0;
        memset(key_state, 0, sizeof key_state);
        player_init();
        game_state = GameState{};
        snprintf(game_state.team_name[0], sizeof game_state.team_name[0], "Blue");
        snprintf(game_state.team_name[1], sizeof game_state.team_name[1], "Green");
        game_state.team_color[0] = {0, 0, 255};
        game_state.team_color[1] = {0, 255, 0};
        game_state.ctf.capture_limit = 10;
        game = GameRecord{};
        run.game_input = GameInput{GAME_MENU_NONE, TEAM_SPECTATOR, 0, 0, 0, 0};
        connection = Connection{};
        game.local_player_id = 3;
        game.local.death_time = 0;
        game.local.respawn_time = 0;
        game.local.hurt_time = -100;
        camera.x = camera.z = 256;
        camera.y = 40;
        // The map overview in one colour, so that its pixels are known.
        std::vector<uint8_t> magenta((size_t)512 * 512 * 4);
        for (size_t i = 0; i < magenta.size(); i += 4) magenta[i] = 255, magenta[i + 2] = 255, magenta[i + 3] = 255;
        glBindTexture(GL_TEXTURE_2D, textures.map_overview.gl_name);
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 512, 512, GL_RGBA, GL_UNSIGNED_BYTE, magenta.data());
        glBindTexture(GL_TEXTURE_2D, 0);
    }
    void TearDown() override {
        memset(key_state, 0, sizeof key_state);
        connection = Connection{};
        player_init();
        run_dir.reset();
    }
    Player& me() { return game.players[3]; }
    void alive_in_team(int team) {
        Player& p = me();
        p.connected = p.alive = 1;
        p.team = (uint8_t)team;
        p.held_item = TOOL_GUN;
        p.weapon = WEAPON_RIFLE;
        snprintf(p.name, sizeof p.name, "Me");
        game.camera.mode = CAM_FIRST_PERSON;
        game.local.health = 100;
        game.local.ammo = 10;
        game.local.ammo_reserve = 50;
    }
    float background = 0;  // grey level the frame is cleared to
    void draw(const Hud& hud = hud_game) {
        glClearColor(background, background, background, 1);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        glDisable(GL_DEPTH_TEST);
        gl_test_ortho(W, H);
        hud.draw_2d(nullptr, W / 800.0f, H / 600.0f);
        image = gl_test_read_pixels(W, H);
    }
    // Pixels of the rectangle x0..x1, y0..y1 (origin bottom-left) that match.
    int count(int x0, int y0, int x1, int y1, const std::function<bool(uint8_t, uint8_t, uint8_t)>& match) {
        int n = 0;
        for (int y = y0; y < y1; y++)
            for (int x = x0; x < x1; x++) {
                uint32_t p = gl_test_pixel(image, W, x, y);
                if (match(p & 0xFF, p >> 8 & 0xFF, p >> 16 & 0xFF)) n++;
            }
        return n;
    }
    uint32_t at(int x, int y) { return gl_test_pixel(image, W, x, y); }
};

bool red(uint8_t r, uint8_t g, uint8_t b) { return r > 200 && g < 60 && b < 60; }
bool yellow(uint8_t r, uint8_t g, uint8_t b) { return r > 200 && g > 200 && b < 60; }
bool white_ish(uint8_t r, uint8_t g, uint8_t b) { return r > 200 && g > 200 && b > 200; }
bool any(uint8_t r, uint8_t g, uint8_t b) { return r + g + b > 30; }

uint32_t rgb(int r, int g, int b) { return (uint32_t)r | (uint32_t)g << 8 | (uint32_t)b << 16 | 255u << 24; }

TEST_F(HudPixels, LoadingBarFillsWithTheDownload) {
    connection.download.loading = 1;
    connection.download.size = 4096;
    connection.download.received = 1024;
    draw();
    const int bar_y = H / 4 - 10, left = (W - 440) / 2;
    EXPECT_TRUE(gl_test_close(at(left + 50, bar_y), rgb(255, 255, 50), 3)) << "the quarter received";
    EXPECT_TRUE(gl_test_close(at(left + 200, bar_y), rgb(68, 68, 68), 3)) << "the rest";
    EXPECT_GT(count(W / 2 - 150, 100, W / 2 + 150, 130, [](uint8_t r, uint8_t g, uint8_t b) {
                  return r == g && g == b && r > 50 && r < 90;
              }),
              50)
        << "Loading Map 1KB/4KB";
    // Nothing of play is drawn meanwhile: no crosshair, health or minimap.
    alive_in_team(0);
    draw();
    EXPECT_TRUE(gl_test_close(at(W - 79, 521), rgb(0, 0, 0), 3));
    // The total still unknown: the bar is empty.
    connection.download.size = 0;
    draw();
    EXPECT_TRUE(gl_test_close(at(left + 5, bar_y), rgb(68, 68, 68), 3));
}

TEST_F(HudPixels, TeamMenuPromptsAndScoreboardOfTheSelectionView) {
    game.camera.mode = CAM_SELECT;
    me().connected = 1;
    me().team = TEAM_SPECTATOR;
    game_input_team_menu_open();
    draw();
    // "Press 1 to join Blue" (W / 4), "Press 3 to spectate" (W / 2), "Press 2 ..." (3 W / 4), red
    // on the line at 61 down to 43.
    for (int x : {W / 4, W / 2, 3 * W / 4}) EXPECT_GT(count(x - 60, 43, x + 60, 61, red), 40) << x;
    // The team lines "0-10" in the teams' colours.
    auto blue = [](uint8_t r, uint8_t g, uint8_t b) { return r < 40 && g < 40 && b > 200; };
    auto green = [](uint8_t r, uint8_t g, uint8_t b) { return r < 40 && g > 200 && b < 40; };
    EXPECT_GT(count(W / 4 - 60, 434, W / 4 + 60, 487, blue), 100);
    EXPECT_GT(count(3 * W / 4 - 60, 434, 3 * W / 4 + 60, 487, green), 100);
    // No crosshair and no health: the player has not spawned.
    EXPECT_EQ(count(W / 2 - 120, 0, W / 2 - 2, 53, white_ish), 0);
}

TEST_F(HudPixels, AliveWithHealthAndAmmunition) {
    alive_in_team(0);
    draw();
    EXPECT_GT(count(W / 2 - 120, 0, W / 2, 53, white_ish), 100) << "health 100 in white";
    EXPECT_GT(count(W - 200, 0, W - 44, 53, yellow), 100) << "10-50 in yellow";
    EXPECT_GT(count(W / 2 - 8, H / 2 - 8, W / 2 + 8, H / 2 + 8, any), 10) << "the crosshair";
    EXPECT_GT(count(W - 144, 456, W - 14, 586, [](uint8_t r, uint8_t g, uint8_t b) {
                  return r > 200 && g < 40 && b > 200;
              }),
              128 * 128 / 2)
        << "the minimap shows the overview";
    // Low health turns red; an empty magazine too.
    game.local.health = 20;
    game.local.ammo = 0;
    draw();
    EXPECT_EQ(count(W / 2 - 120, 0, W / 2, 53, white_ish), 0);
    EXPECT_GT(count(W / 2 - 120, 0, W / 2, 53, red), 100);
    EXPECT_EQ(count(W - 200, 0, W - 44, 53, yellow), 0);
    EXPECT_GT(count(W - 200, 0, W - 44, 53, red), 100);
}

// The crosshair follows its settings (size, gap, colour), and an own hit puts the hit marker
// around it for a moment, unless the setting is off.
TEST_F(HudPixels, CrosshairSettingsAndTheHitMarker) {
    settings = config_defaults();
    settings.window_width = W;
    settings.window_height = H;
    settings.show_fps = 0;
    alive_in_team(0);
    auto cross_white = [](uint8_t r, uint8_t g, uint8_t b) { return r > 200 && g > 200 && b > 200; };
    auto cross_green = [](uint8_t r, uint8_t g, uint8_t b) { return r < 60 && g > 200 && b < 60; };
    auto marker = [](uint8_t r, uint8_t g, uint8_t b) { return r > 200 && g < 100 && b < 100; };
    const int cx = W / 2, cy = H / 2;
    run.hit_time = -1;
    draw();
    EXPECT_GT(count(cx - 8, cy - 2, cx - 2, cy + 2, cross_white), 6) << "the left arm";
    EXPECT_EQ(count(cx - 1, cy - 1, cx + 1, cy + 1, cross_white), 0) << "the gap at the centre";
    EXPECT_EQ(count(cx - 24, cy - 24, cx + 24, cy + 24, marker), 0) << "no hit, no marker";
    // Larger, wider apart, green.
    settings.crosshair_size = 40;
    settings.crosshair_gap = 8;
    settings.crosshair_colour = 1;
    draw();
    EXPECT_EQ(count(cx - 7, cy - 2, cx + 7, cy + 2, cross_green), 0) << "the wider gap";
    EXPECT_GT(count(cx - 20, cy - 2, cx - 9, cy + 2, cross_green), 15) << "the longer arm";
    EXPECT_EQ(count(cx - 20, cy - 20, cx + 20, cy + 20, cross_white), 0);
    // A hit: the marker shows in the four diagonals.
    hud_game_hit_marker_show();
    draw();
    for (int i = 0; i < 4; i++) {
        const int x = i & 1 ? cx + 18 : cx - 18, y = i & 2 ? cy + 18 : cy - 18;
        EXPECT_GT(count(x - 8, y - 8, x + 8, y + 8, marker), 4) << "diagonal " << i;
    }
    settings.hit_marker = 0;
    draw();
    EXPECT_EQ(count(cx - 40, cy - 40, cx + 40, cy + 40, marker), 0) << "the setting turns it off";
    settings = config_defaults();
    settings.window_width = W;
    settings.window_height = H;
}

// "REC" with its red dot in the top-left corner while the game is recorded, and nothing there
// otherwise.
TEST_F(HudPixels, RecordingMarker) {
    alive_in_team(0);
    auto reddish = [](uint8_t r, uint8_t g, uint8_t b) { return r > 180 && g < 60 && b < 60; };
    draw();
    EXPECT_EQ(count(580, H - 62, 660, H - 30, reddish), 0);
    recorder.active = true;
    draw();
    recorder.active = false;
    // Beside the minimap, clear of the kill feed's corner.
    EXPECT_GT(count(590, H - 58, 612, H - 38, reddish), 150) << "the dot";
    EXPECT_GT(count(612, H - 60, 654, H - 32, reddish), 60) << "REC";
    EXPECT_EQ(count(0, H - 40, 120, H, reddish), 0) << "nothing over the kill feed";
}

// The replay's timeline: the played part light, the rest dark, kills as red ticks and captures
// as taller yellow ones at their times, the white playhead; a click on it gives the time under it.
TEST_F(HudPixels, ReplayTimeline) {
    alive_in_team(0);
    replay.active = true;
    replay.length = 100;
    replay.tick = 50 * 60;
    replay.marks = {{25, REPLAY_MARK_KILL}, {75, REPLAY_MARK_CAPTURE}};
    draw(hud_replay);
    replay_close();
    const int y = 68;  // the bar's middle: 62 to 74 up from the bottom
    auto x_of = [](double t) { return 100 + (int)(t / 100 * 600); };
    EXPECT_TRUE(gl_test_close(at(x_of(10), y), rgb(199, 199, 199), 3)) << "played";
    EXPECT_TRUE(gl_test_close(at(x_of(60), y), rgb(61, 61, 61), 3)) << "to come";
    EXPECT_TRUE(gl_test_close(at(x_of(50), y), rgb(255, 255, 255), 3)) << "the playhead";
    EXPECT_TRUE(red(at(x_of(25), y) & 0xFF, at(x_of(25), y) >> 8 & 0xFF, at(x_of(25), y) >> 16 & 0xFF)) << "the kill";
    EXPECT_TRUE(yellow(at(x_of(75), y + 11) & 0xFF, at(x_of(75), y + 11) >> 8 & 0xFF, at(x_of(75), y + 11) >> 16 & 0xFF))
        << "the capture stands out above the bar";
    EXPECT_TRUE(red(at(x_of(25), y + 8) & 0xFF, at(x_of(25), y + 8) >> 8 & 0xFF, at(x_of(25), y + 8) >> 16 & 0xFF))
        << "a kill's tick stands out a little";
    EXPECT_TRUE(gl_test_close(at(x_of(25), y + 11), rgb(0, 0, 0), 3)) << "less than a capture's";
    EXPECT_TRUE(gl_test_close(at(x_of(90), y + 12), rgb(0, 0, 0), 3)) << "nothing above the bar elsewhere";
    // Clicks: window pixels from the top.
    EXPECT_DOUBLE_EQ(hud_replay_time_at(400, H - y, W, H, 100), 50);
    EXPECT_DOUBLE_EQ(hud_replay_time_at(100, H - y, W, H, 100), 0);
    EXPECT_EQ(hud_replay_time_at(400, H - y - 30, W, H, 100), -1);
    EXPECT_EQ(hud_replay_time_at(90, H - y, W, H, 100), -1);
}

TEST_F(HudPixels, ScoreboardWhileTheKeyIsHeld) {
    alive_in_team(0);
    draw();
    EXPECT_EQ(count(W / 4 - 100, 409, W / 4, 427, yellow), 0);
    key_state[BINDING_VIEW_SCORE] = 1;
    draw();
    // The local player's row in yellow, its name right-aligned at W / 4, at the top row.
    EXPECT_GT(count(W / 4 - 100, 409, W / 4, 427, yellow), 20);
}

TEST_F(HudPixels, MapToggledCoversTheMiddleOfTheWindow) {
    alive_in_team(0);
    auto magenta = [](uint8_t r, uint8_t g, uint8_t b) { return r > 200 && g < 40 && b > 200; };
    draw();
    EXPECT_EQ(count(200, 200, 300, 300, magenta), 0);
    key_state[BINDING_VIEW_MAP] = 1;
    draw();
    EXPECT_EQ(count(200, 200, 300, 300, magenta), 100 * 100);
    // The minimap gives way to it.
    EXPECT_EQ(count(W - 130, 470, W - 100, 500, magenta), 0);
}

TEST_F(HudPixels, AMapEditShowsOnTheMapWithTheNextOverviewUpdate) {
    static bool workers = false;
    if (!workers) {
        map_init();
        chunk_init();
        workers = true;
    }
    alive_in_team(0);
    key_state[BINDING_VIEW_MAP] = 1;
    // Block column (200, 300) on the big map at 600 pixels: mx = 143.5, my = 556.5.
    const int px = 143 + 200, py = 556 - 300;
    draw();
    ASSERT_FALSE(gl_test_close(at(px, py), rgb(255, 0, 0), 40));
    map_set(200, 40, 300, 0x0000FF);
    const uint64_t target = chunk_results_made() + chunk_flush_block_queue();
    for (int i = 0; i < 400 && chunk_results_made() < target; i++) usleep(5000);
    chunk_upload_results();
    draw();
    EXPECT_TRUE(gl_test_close(at(px, py), rgb(255, 0, 0), 40)) << std::hex << at(px, py);
    map_set(200, 40, 300, MAP_AIR);
}

// The columns x0..x1 holding a pixel that matches in rows y0..y1, as runs that lie more than
// `apart` empty columns from each other: [first, last] each.
std::vector<std::pair<int, int>> column_runs(HudPixels& t, int x0, int y0, int x1, int y1, int apart,
                                             const std::function<bool(uint8_t, uint8_t, uint8_t)>& match) {
    std::vector<std::pair<int, int>> runs;
    for (int x = x0; x < x1; x++) {
        if (!t.count(x, y0, x + 1, y1, match)) continue;
        if (!runs.empty() && x - runs.back().second <= apart)
            runs.back().second = x;
        else
            runs.push_back({x, x});
    }
    return runs;
}

// The same for rows: bands of rows y0..y1 with a match in columns x0..x1.
std::vector<std::pair<int, int>> row_runs(HudPixels& t, int x0, int y0, int x1, int y1,
                                          const std::function<bool(uint8_t, uint8_t, uint8_t)>& match) {
    std::vector<std::pair<int, int>> runs;
    for (int y = y0; y < y1; y++) {
        if (!t.count(x0, y, x1, y + 1, match)) continue;
        if (!runs.empty() && y - runs.back().second <= 1)
            runs.back().second = y;
        else
            runs.push_back({y, y});
    }
    return runs;
}

TEST_F(HudPixels, TheRespawnCountShowsOnlyWhileDead) {
    // Servers may send one second more than the wait: the count still runs after the respawn.
    alive_in_team(0);
    me().alive = 0;
    game.camera.mode = CAM_DEATH_VIEW;
    game.local.death_time = window_time() - 5.3f;
    game.local.respawn_time = 6;
    draw();
    gl_test_save("hud-respawn-dead", image, W, H);
    // "INSERT COIN:1" centred at W / 2 on the line 53 .. 0 (right of where the health icon is).
    EXPECT_GT(count(W / 2 + 40, 0, W / 2 + 200, 53, red), 100) << "counting while dead";
    me().alive = 1;
    game.camera.mode = CAM_FIRST_PERSON;
    draw();
    gl_test_save("hud-respawn-alive", image, W, H);
    EXPECT_EQ(count(W / 2 + 40, 0, W / 2 + 200, 53, red), 0) << "alive again: the live HUD";
    EXPECT_GT(count(W / 2 - 120, 0, W / 2, 53, white_ish), 100) << "health 100 in white";
}

// Whether the world pass draws the local player's own model: not for a spectator, and not while a
// menu covers a first-person view; in any other view it does.
TEST_F(HudPixels, TheOwnPlayerIsDrawnUnlessAMenuCoversTheEyesOrItSpectates) {
    struct Case {
        int team, menu, mode;
        bool drawn;
    } const cases[] = {
        {0, GAME_MENU_NONE, CAM_FIRST_PERSON, true},    {0, GAME_MENU_WEAPON, CAM_FIRST_PERSON, false},
        {1, GAME_MENU_TEAM, CAM_FIRST_PERSON, false},   {0, GAME_MENU_WEAPON, CAM_DEATH_VIEW, true},
        {0, GAME_MENU_NONE, CAM_DEATH_VIEW, true},      {TEAM_SPECTATOR, GAME_MENU_NONE, CAM_SPECTATOR, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "team " << c.team << ", menu " << c.menu << ", camera " << c.mode);
        alive_in_team(c.team);
        run.game_input.menu = c.menu;
        game.camera.mode = c.mode;
        draw();
        EXPECT_EQ(hud_game.draws_own_player, c.drawn);
    }
    run.game_input.menu = GAME_MENU_NONE;
}

// The stock's icon beside its count is the held tool's: a grenade shows the grenade, not the
// block that a spade shows.
TEST_F(HudPixels, TheStockIconIsTheHeldTools) {
    auto icon = [&](uint8_t tool) {
        alive_in_team(0);
        me().held_item = tool;
        game.local.grenades = 3;
        draw();
        std::vector<uint32_t> pixels;
        for (int y = 0; y < 90; y++)
            for (int x = W - 44; x < W - 4; x++) pixels.push_back(at(x, y));
        return pixels;
    };
    const std::vector<uint32_t> grenade = icon(TOOL_GRENADE), spade = icon(TOOL_SPADE);
    int differ = 0;
    for (size_t i = 0; i < grenade.size(); i++) differ += !gl_test_close(grenade[i], spade[i], 40);
    EXPECT_GT(differ, 60) << "the grenade's icon is not the block's";
}

// The count is the seconds left: one digit or two, seen by how far "INSERT COIN:%i" reaches.
TEST_F(HudPixels, TheRespawnCountIsTheSecondsLeft) {
    alive_in_team(0);
    me().alive = 0;
    game.camera.mode = CAM_DEATH_VIEW;
    auto right_end = [&](int respawn, float ago) {
        game.local.death_time = window_time() - ago;
        game.local.respawn_time = respawn;
        draw();
        int end = -1;
        for (int x = W / 2; x < W; x++)
            if (count(x, 0, x + 1, 53, red)) end = x;
        return end;
    };
    const int one = right_end(6, 5.3f);  // 1
    ASSERT_GT(one, W / 2);
    EXPECT_NEAR(right_end(6, 0.3f), one, 6) << "5: one digit";
    EXPECT_NEAR(right_end(16, 10.3f), one, 6) << "5: one digit";
    EXPECT_GT(right_end(16, 0.3f), one + 12) << "15: two digits";
}

TEST_F(HudPixels, TeamPromptsWithTenCharacterNamesStandApart) {
    game.camera.mode = CAM_SELECT;
    me().connected = 1;
    me().team = TEAM_SPECTATOR;
    snprintf(game_state.team_name[0], sizeof game_state.team_name[0], "Blue Squad");
    snprintf(game_state.team_name[1], sizeof game_state.team_name[1], "Green Team");
    game_input_team_menu_open();
    draw();
    gl_test_save("hud-team-prompts", image, W, H);
    // Three texts, each with spaces between its words, and more than a space between them.
    const auto runs = column_runs(*this, 0, 43, W, 62, 14, red);
    ASSERT_EQ(runs.size(), 3u);
    EXPECT_GT(runs[0].first, 0);
    EXPECT_LT(runs[2].second, W - 1);
    // The spectating prompt in the middle, the teams' on either side.
    EXPECT_LT(runs[1].first, W / 2);
    EXPECT_GT(runs[1].second, W / 2);
}

TEST_F(HudPixels, ChatStacksUpwardAboveTheNumbers) {
    alive_in_team(0);
    // A server's /help answer: six long lines at once, in cyan.
    for (int i = 0; i < 6; i++) {
        char line[128];
        snprintf(line, sizeof line, "/help line %i: commands the server knows and what each of them does for you", i);
        chat_add(0, 0xFFFF00, line);
    }
    auto cyan = [](uint8_t r, uint8_t g, uint8_t b) { return r < 60 && g > 200 && b > 200; };
    for (int open : {CHAT_LINE_CLOSED, CHAT_LINE_GLOBAL}) {
        SCOPED_TRACE(open ? "input open" : "input closed");
        game.chat.input_active = open;
        draw();
        gl_test_save(open ? "hud-chat-input-open" : "hud-chat", image, W, H);
        // Above the health, ammunition and palette (up to 64), six lines apart.
        EXPECT_EQ(count(0, 0, W, 66, cyan), 0);
        const auto lines = row_runs(*this, 0, 0, W, H / 2, cyan);
        EXPECT_EQ(lines.size(), 6u);
        EXPECT_GT(count(W / 2 - 120, 0, W / 2, 53, white_ish), 100) << "health 100 in white";
        ASSERT_FALSE(lines.empty());
        if (open) {
            EXPECT_GT(count(0, 66, 200, lines.front().first, white_ish), 20) << "the input line under the chat";
        }
    }
    game.chat.input_active = CHAT_LINE_CLOSED;
}

// What a player sees of a connection as servers send it (the handlers fed its bytes): the
// players already there listed without a line each, the server's greeting without a name in
// front, in red, the player's own join; the weapon change told back shows the SMG's rounds.
TEST_F(HudPixels, ASessionAsServersSendItShowsWhatHappenedOnly) {
    handlers_install(network_handlers);
    connection.handlers = HandlersState{};
    connection.network.joined = 0;
    auto receive = [](const char* fixture) {
        std::vector<uint8_t> bytes = bytes_of(fixture);
        network_dispatch(bytes.data(), (int)bytes.size());
    };
    receive(MAP_START_SIZE_ONLY);
    for (const char* p : LISTED_PLAYERS) receive(p);
    receive(STATE_DATA);
    receive(WELCOME);
    receive(CREATE_LOCAL);
    receive(WEAPON_TOLD_BACK);
    ASSERT_EQ(game.camera.mode, CAM_FIRST_PERSON);
    EXPECT_EQ(game.local.ammo, weapon_ammo(WEAPON_SMG));
    draw();
    gl_test_save("hud-session", image, W, H);
    auto chat_rows = [&] { return row_runs(*this, 0, 66, W / 2, H / 2, red).size(); };
    EXPECT_EQ(chat_rows(), 2u) << "the greeting and the player's own join, no line per listed player";
    EXPECT_GT(count(W - 250, 0, W - 44, 53, yellow), 100) << "the SMG's rounds";
    receive(LATER_JOIN);
    draw();
    gl_test_save("hud-session-later-join", image, W, H);
    EXPECT_EQ(chat_rows(), 3u) << "a later join has its line";
    handlers_hooks = HandlersHooks{};
    connection.network.joined = 0;
}

TEST_F(HudPixels, ExitQuestionAndHiddenHud) {
    alive_in_team(0);
    run.game_input.exit_question = 1;
    draw();
    EXPECT_GT(count(W / 2 - 150, H / 2, W / 2 + 150, H / 2 + 53, red), 300) << "EXIT GAME? Y/N";
    EXPECT_GT(count(W - 400, H - 27, W - 150, H, red), 50) << "Playing for ..., beside the minimap";
    EXPECT_EQ(count(W - 144, H - 27, W, H, red), 0);
    // With the HUD hidden nothing is drawn, not even the frame counter.
    settings.show_fps = 1;
    key_state[BINDING_HIDE_HUD] = 1;
    draw();
    EXPECT_EQ(count(0, 0, W, H, any), 0);
}

// A packet as the session hands it to its reader: the payload without the id byte.
template <typename T>
void receive(const T& packet, void (*reader)(const uint8_t*, int)) {
    std::vector<uint8_t> payload;
    packet_encode(packet, payload);
    reader(payload.data(), (int)payload.size());
}

TEST_F(HudPixels, TheCaptureBarShowsOnlyWhileACaptureRunsAroundThePlayer) {
    auto in_game = [&] {
        alive_in_team(0);
        game_state.mode = GAMEMODE_TC;
        game_state.tc.territory_count = 1;
        game_state.tc.territory[0] = {256, 256, 10, 1};  // owned by team 1 (green)
        me().pos = {256, 53, 256};                        // on the post
    };
    // The part taken so far, in the capturing team's blue, on the bar at H / 4.
    auto taken = [&] {
        draw();
        return count(W / 2 - 220, H / 4 - 20, W / 2 + 220, H / 4, [](uint8_t r, uint8_t g, uint8_t b) {
            return r < 40 && g < 40 && b > 200;
        });
    };
    auto capture = [] { receive(PacketProgressBar{0, 0, 1, 0.5f}, read_PacketProgressBar); };
    in_game();
    capture_progress_clear();
    EXPECT_EQ(taken(), 0) << "nothing is being captured";
    capture();
    EXPECT_GT(taken(), 440 * 20 * 4 / 10) << "half of it taken";
    // Away from the post and back again: that capture is over for the player.
    me().pos.x += 30;
    EXPECT_EQ(taken(), 0);
    me().pos.x -= 30;
    EXPECT_EQ(taken(), 0);
    // Killed on the post.
    capture();
    EXPECT_GT(taken(), 0);
    receive(PacketKillAction{3, 3, KILL_FALL, 5}, read_PacketKillAction);
    in_game();  // respawned on it
    EXPECT_EQ(taken(), 0);
    // A new map.
    capture();
    EXPECT_GT(taken(), 0);
    receive(PacketMapStart{1000, 0, 0, {}}, read_PacketMapStart);
    connection.download.loading = 0;
    in_game();
    EXPECT_EQ(taken(), 0);
    connection = Connection{};
}

TEST_F(HudPixels, IntelsAndTentsOnTheBigMapTakeTheirTeamsColours) {
    alive_in_team(0);
    game_state.mode = GAMEMODE_CTF;
    game_state.team_color[0] = {200, 60, 60};
    game_state.team_color[1] = {60, 200, 60};
    // Network positions (x, y across the map); on the big map at 600 pixels (143.5 + x, 556.5 - y).
    const float intel[2][2] = {{100, 100}, {300, 400}}, tent[2][2] = {{150, 100}, {350, 400}};
    for (int t = 0; t < 2; t++) {
        game_state.ctf.intel[t].pos[0] = intel[t][0], game_state.ctf.intel[t].pos[1] = intel[t][1];
        game_state.ctf.base[t][0] = tent[t][0], game_state.ctf.base[t][1] = tent[t][1];
    }
    game_state.placed = 0xF;
    key_state[BINDING_VIEW_MAP] = 1;
    draw();
    gl_test_save("hud_big_map_markers", image, W, H);
    for (int t = 0; t < 2; t++) {
        const TeamColor c = game_state.team_color[t];
        auto team = [&](uint8_t r, uint8_t g, uint8_t b) {
            return std::abs(r - c.red) < 30 && std::abs(g - c.green) < 30 && std::abs(b - c.blue) < 30;
        };
        for (const float* at : {intel[t], tent[t]}) {
            const int x = (int)(143.5f + at[0]), y = (int)(556.5f - at[1]);
            EXPECT_GT(count(x - 6, y - 6, x + 6, y + 6, team), 12) << "team " << t << " marker at " << at[0];
            EXPECT_LT(count(x - 6, y - 6, x + 6, y + 6, white_ish), 12 * 12 / 2) << "team " << t << " at " << at[0];
        }
    }
    // Team 0's intel lying at team 1's tent shows over it.
    game_state.ctf.intel[0].pos[0] = tent[1][0], game_state.ctf.intel[0].pos[1] = tent[1][1];
    draw();
    gl_test_save("hud_big_map_intel_at_tent", image, W, H);
    const int x = (int)(143.5f + tent[1][0]), y = (int)(556.5f - tent[1][1]);
    EXPECT_GT(count(x - 6, y - 6, x + 6, y + 6, [](uint8_t r, uint8_t g, uint8_t b) {
                  return std::abs(r - 200) < 30 && std::abs(g - 60) < 30 && std::abs(b - 60) < 30;
              }),
              12);
}

// A base is unset while both its horizontal coordinates are 0: one on either edge of the map is set
// and shows, in its team's colour, on the big map.
TEST_F(HudPixels, TentsOnTheMapsEdgesShowOnlyTheUnsetBaseIsHidden) {
    alive_in_team(0);
    game_state.mode = GAMEMODE_CTF;
    struct Case {
        int team;
        float x, z;
        uint32_t placed;
        bool shown;
    } const cases[] = {
        {0, 0, 0, 0xC, false},    {1, 0, 0, 0xC, false},    {0, 0, 200, 0xC, true}, {1, 0, 300, 0xC, true},
        {0, 300, 0, 0xC, true},   {1, 200, 0, 0xC, true},   {0, 0.5f, 10, 0xC, true},
        {0, 250, 250, 0x8, false}, {1, 250, 250, 0x4, false}, {1, 250, 250, 0x8, true},
    };
    for (const Case& c : cases) {
        for (float* base : game_state.ctf.base) base[0] = base[1] = base[2] = 0;
        game_state.ctf.base[c.team][0] = c.x, game_state.ctf.base[c.team][1] = c.z;
        game_state.placed = c.placed;
        key_state[BINDING_VIEW_MAP] = 1;
        draw();
        if (c.x == 0 && c.z == 200) gl_test_save("hud_big_map_tent_at_x_0", image, W, H);
        const int x = (int)(143.5f + c.x), y = (int)(556.5f - c.z);
        const TeamColor colour = game_state.team_color[c.team];
        const int n = count(x - 6, y - 6, x + 6, y + 6, [&](uint8_t r, uint8_t g, uint8_t b) {
            return std::abs(r - colour.red) < 40 && std::abs(g - colour.green) < 40 && std::abs(b - colour.blue) < 40;
        });
        const int cross = count(x - 6, y - 6, x + 6, y + 6, white_ish);
        if (c.shown) {
            EXPECT_GT(n, 12) << "team " << c.team << " tent at (" << c.x << ", " << c.z << ")";
            EXPECT_GT(cross, 4) << "the white cross on the tent at (" << c.x << ", " << c.z << ")";
        } else {
            EXPECT_EQ(n, 0) << "team " << c.team << " tent at (" << c.x << ", " << c.z << ")";
        }
    }
}

TEST_F(HudPixels, CrosshairNoticeNamesATeammatesPartInTheTeamsColour) {
    alive_in_team(0);
    Player& mate = game.players[5];
    mate.connected = mate.alive = 1;
    mate.team = 0;
    snprintf(mate.name, sizeof mate.name, "Mate");
    auto blue = [](uint8_t r, uint8_t g, uint8_t b) { return r < 40 && g < 40 && b > 200; };
    // "Mate's head" centred at (W / 2, 0.2 H), font 1 at 8 units: the band 120 down to 108.
    auto notice = [&] {
        draw();
        return count(W / 2 - 60, 106, W / 2 + 60, 122, blue);
    };
    game.player_hit.slot = 5;
    game.player_hit.part = 1;
    EXPECT_GT(notice(), 30);
    gl_test_save("hud-crosshair-notice", image, W, H);
    mate.team = 1;  // an enemy is not named
    EXPECT_EQ(notice(), 0);
    game.player_hit.part = -1;
    mate.team = 0;
    EXPECT_EQ(notice(), 0) << "no target";
}

TEST_F(HudPixels, KillFeedShowsRecentLinesAtTheTopLeftInTheirColour) {
    alive_in_team(0);
    chat_add(1, 0x0000FF, "Alpha killed Beta (Rifle)");
    // The newest event at (11, H - 22), font 1 at 8 units.
    auto feed = [&] {
        draw();
        return count(11, H - 36, 300, H - 20, red);
    };
    EXPECT_GT(feed(), 50);
    gl_test_save("hud-kill-feed", image, W, H);
    game.chat.channels[1].time[0] = window_time() - 11;  // older than ten seconds
    EXPECT_EQ(feed(), 0);
}

TEST_F(HudPixels, NetworkGraphStacksTrafficInBlueGreenAndPingInRed) {
    alive_in_team(0);
    for (NetworkStat& s : connection.network.stats) s = {0, 0, 0};
    connection.network.stats[1] = {1000, 500, 1000};  // the last whole second: column 38, x 160..164
    key_state[BINDING_NETWORK_STATS] = 1;
    draw();
    gl_test_save("hud-network-graph", image, W, H);
    // Standing on y = 220: all traffic 160 high in blue, what came in 53 in green over it, the
    // ping 1000 / 25 = 40 in red over that.
    EXPECT_TRUE(gl_test_close(at(162, 230), rgb(255, 0, 0), 3)) << std::hex << at(162, 230);
    EXPECT_TRUE(gl_test_close(at(162, 265), rgb(0, 255, 0), 3)) << std::hex << at(162, 265);
    EXPECT_TRUE(gl_test_close(at(162, 370), rgb(0, 0, 255), 3)) << std::hex << at(162, 370);
    EXPECT_TRUE(gl_test_close(at(162, 390), rgb(0, 0, 0), 3)) << "above the tallest bar";
    EXPECT_GT(count(8, 200, 160, 212, [](uint8_t r, uint8_t g, uint8_t b) { return g > 200 && r < 40 && b < 40; }), 20)
        << "in: 500 b/s";
    key_state[BINDING_NETWORK_STATS] = 0;
    draw();
    EXPECT_TRUE(gl_test_close(at(162, 370), rgb(0, 0, 0), 3)) << "toggled off";
    for (NetworkStat& s : connection.network.stats) s = {0, 0, 0};
}

TEST_F(HudPixels, DamageIndicatorShowsHalfASecondAfterAHit) {
    alive_in_team(0);
    me().orientation = {1, 0, 0};
    game.local.hurt_source[0] = camera.x + 10;
    game.local.hurt_source[2] = camera.z;
    // The 200 x 200 picture around the middle, less the crosshair.
    auto indicator = [&] {
        draw();
        return count(W / 2 - 100, H / 2 - 100, W / 2 + 100, H / 2 + 100, any) -
               count(W / 2 - 8, H / 2 - 8, W / 2 + 8, H / 2 + 8, any);
    };
    game.local.hurt_time = window_time();
    EXPECT_GT(indicator(), 200);
    gl_test_save("hud-damage-indicator", image, W, H);
    game.local.hurt_time = window_time() - 0.6f;
    EXPECT_EQ(indicator(), 0);
}

TEST_F(HudPixels, PaletteShowsWithTheBlockAndFramesTheHeldColour) {
    alive_in_team(0);
    me().held_item = TOOL_BLOCK;
    background = 0.2f;  // a frame black or white stands out from it
    const uint32_t held = texture_block_color(2, 3);
    me().block_red = held & 0xFF, me().block_green = held >> 8 & 0xFF, me().block_blue = held >> 16 & 0xFF;
    draw();
    gl_test_save("hud-palette", image, W, H);
    const std::vector<uint8_t> framed = image;
    // 64 x 64 in the bottom right corner: each of the 64 colours shows.
    for (int hue = 0; hue < 8; hue++)
        for (int shade = 0; shade < 8; shade++) {
            const uint32_t c = texture_block_color(shade, hue);
            const int found = count(W - 64, 0, W, 64, [&](uint8_t r, uint8_t g, uint8_t b) {
                return r == (c & 0xFF) && g == (c >> 8 & 0xFF) && b == (c >> 16 & 0xFF);
            });
            EXPECT_GE(found, 30) << shade << "," << hue;
        }
    // The frame: what differs from the same palette with a colour that is none of its own
    // lies around the held cell (8 units a cell) and is black or white.
    me().block_red = 1, me().block_green = 2, me().block_blue = 3;
    draw();
    int frame = 0, elsewhere = 0;
    for (int y = 0; y < 70; y++)
        for (int x = W - 70; x < W; x++) {
            const uint32_t a = gl_test_pixel(framed, W, x, y), b = at(x, y);
            if (a == b) continue;
            const bool near_cell = x >= W - 65 + 16 - 1 && x <= W - 65 + 24 && y >= 65 - 24 - 9 && y <= 65 - 24 + 1;
            const bool grey = (a & 0xFFFFFF) == 0 || (a & 0xFFFFFF) == 0xFFFFFF;
            (near_cell && grey ? frame : elsewhere)++;
        }
    EXPECT_GT(frame, 4);
    EXPECT_EQ(elsewhere, 0);
    me().held_item = TOOL_GUN;
    draw();
    EXPECT_EQ(count(W - 64, 0, W, 64, [&](uint8_t r, uint8_t g, uint8_t b) {
                  return r == (held & 0xFF) && g == (held >> 8 & 0xFF) && b == (held >> 16 & 0xFF);
              }),
              0)
        << "no palette without the block";
}

// Who is drawn on the big map and on the minimap: the own team's living players for a player of
// either team, both teams for a spectator, never a dead player or a spectating one, and never
// the enemy unless the camera is the spectator's.
TEST_F(HudPixels, TheMapsShowTheOwnTeamOrBothTeamsToASpectator) {
    game_state.team_color[0] = {200, 60, 60};
    game_state.team_color[1] = {60, 200, 60};
    const struct {
        int slot, team, alive;
        float x, z;
    } others[] = {{5, 0, 1, 236, 236}, {6, 1, 1, 276, 236}, {7, 0, 0, 236, 276}, {8, TEAM_SPECTATOR, 1, 276, 276}};
    const struct {
        const char* viewer;
        int team, camera;
        bool sees[4];
    } views[] = {
        {"first team", 0, CAM_FIRST_PERSON, {true, false, false, false}},
        {"second team", 1, CAM_FIRST_PERSON, {false, true, false, false}},
        {"first team, dead", 0, CAM_DEATH_VIEW, {true, false, false, false}},
        {"spectator", TEAM_SPECTATOR, CAM_SPECTATOR, {true, true, false, false}},
    };
    for (const auto& v : views) {
        for (const auto& o : others) {
            Player& p = game.players[o.slot];
            p.connected = 1;
            p.alive = (uint8_t)o.alive;
            p.team = (uint8_t)o.team;
            p.pos = p.eye = {o.x, 40, o.z};
            p.orientation = {1, 0, 0};
        }
        alive_in_team(v.team);
        me().alive = v.camera != CAM_DEATH_VIEW;
        game.camera.mode = v.camera;
        for (bool big : {true, false}) {
            SCOPED_TRACE(std::string(v.viewer) + (big ? ", big map" : ", minimap"));
            key_state[BINDING_VIEW_MAP] = big;
            draw();
            if (v.camera == CAM_SPECTATOR) gl_test_save(big ? "hud_maps_spectator_big" : "hud_maps_spectator_mini", image, W, H);
            for (size_t i = 0; i < std::size(others); i++) {
                const auto& o = others[i];
                // The big map at (143.5 + x, 556.5 - z); the minimap's window of 128 blocks
                // around the camera at (256, 256) at (657 + x - 192, 585 - (z - 192)).
                const int x = big ? (int)(143.5f + o.x) : (int)(657 + o.x - 192);
                const int y = big ? (int)(556.5f - o.z) : (int)(585 - (o.z - 192));
                const int team = o.team == TEAM_SPECTATOR ? 0 : o.team;
                const TeamColor c = game_state.team_color[team];
                auto in_colour = [&](uint8_t r, uint8_t g, uint8_t b) {
                    return std::abs(r - c.red) < 30 && std::abs(g - c.green) < 30 && std::abs(b - c.blue) < 30;
                };
                // Anything but the magenta map under a marker.
                auto marked = [](uint8_t r, uint8_t g, uint8_t b) { return !(r > 200 && g < 60 && b > 200); };
                if (v.sees[i])
                    EXPECT_GT(count(x - 6, y - 6, x + 6, y + 6, in_colour), 12) << "player " << o.slot << " missing";
                else
                    EXPECT_LT(count(x - 6, y - 6, x + 6, y + 6, marked), 3) << "player " << o.slot << " drawn";
            }
        }
    }
    key_state[BINDING_VIEW_MAP] = 0;
}

// The weapon menu names each gun with its key.
TEST(HudGame, WeaponMenuNamesEachGunWithItsKey) {
    const char* const expected[] = {"1: Rifle", "2: SMG", "3: Shotgun"};
    for (int i = 0; i < 3; i++) {
        char text[64];
        hud_game_weapon_prompt(i, text, sizeof text);
        EXPECT_STREQ(text, expected[i]);
    }
}

}  // namespace
