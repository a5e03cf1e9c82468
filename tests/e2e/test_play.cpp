// A player's first minute, with real key presses: the real client joins the real server on
// 127.0.0.1, picks a team and a weapon in the menus, spawns (the server says so), and plays with
// the HUD over the world; the scoreboard and the map are toggled. At the three window sizes
// players use most. The screenshots stay in the build folder as the test's artefacts.
#include <gtest/gtest.h>
#include <lodepng.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <regex>
#include <set>
#include <signal.h>

#include "support/core_fixtures.h"
#include "support/game_window.h"
#include "support/server_harness.h"

namespace {

namespace fs = std::filesystem;

const std::string artefacts = HEXCAIRN_BINARY_DIR "/artefacts/play";

int count_of(const std::string& text, const std::string& what) {
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
    return n;
}

void pause_for(double seconds) {
    struct timespec t = {(time_t)seconds, (long)((seconds - (time_t)seconds) * 1e9)};
    nanosleep(&t, nullptr);
}

using Image = ShotImage;

bool white(uint32_t c) { return (c & 0xFF) > 220 && (c >> 8 & 0xFF) > 220 && (c >> 16 & 0xFF) > 220; }
bool yellow(uint32_t c) { return (c & 0xFF) > 220 && (c >> 8 & 0xFF) > 220 && (c >> 16 & 0xFF) < 60; }
bool red(uint32_t c) { return (c & 0xFF) > 200 && (c >> 8 & 0xFF) < 60 && (c >> 16 & 0xFF) < 60; }

struct PlayTest : ::testing::TestWithParam<std::pair<int, int>> {
    TempFolder run;
    TempFolder server_dir;
    ServerProcess server;
    ChildProcess client;
    std::string output_path = run.file("output.txt");
    std::string window;
    int width = GetParam().first, height = GetParam().second;

    void SetUp() override {
        if (!getenv("DISPLAY")) GTEST_SKIP() << "needs a display (run under xvfb-run)";
        int screen_w = 0, screen_h = 0;
        FILE* geometry = popen("xdotool getdisplaygeometry", "r");
        if (geometry) {
            if (fscanf(geometry, "%d %d", &screen_w, &screen_h) != 2) screen_w = screen_h = 0;
            pclose(geometry);
        }
        if (screen_w < width || screen_h < height)
            GTEST_SKIP() << "the display (" << screen_w << "x" << screen_h << ") is smaller than the window";
        std::string config = read_text(HEXCAIRN_SOURCE_DIR "/resources/config.ini");
        config = std::regex_replace(config, std::regex("show_news( *)= 1"), "show_news$1= 0");
        config = std::regex_replace(config, std::regex("(^|\n)name( *)= [^\r\n]*"), "$1name$2= Tester");  // no name question
        config = std::regex_replace(config, std::regex("xres( *)= [0-9]+"), "xres$1= " + std::to_string(width));
        config = std::regex_replace(config, std::regex("yres( *)= [0-9]+"), "yres$1= " + std::to_string(height));
        write_text(run.file("config.ini"), config);
        for (const char* assets : {"png", "kv6", "wav", "fonts"}) {
            std::error_code error;
            fs::create_directory_symlink(fs::path(HEXCAIRN_RUN_DIR) / assets, run.file(assets), error);
        }
        fs::create_directories(artefacts);
        ASSERT_TRUE(harness_server_start(&server, {}, server_dir.path)) << harness_server_log(server);
        client = child_start(HEXCAIRN_RUN_DIR "/hexcairn", {"-qbx://127.0.0.1:" + std::to_string(server.port)},
                             run.path, output_path);
    }
    void TearDown() override {
        if (client.pid > 0 && client.status == -1) {
            kill(client.pid, SIGTERM);
            child_wait(&client, 15);
        }
        if (server.pid > 0) harness_server_stop(&server);
    }
    std::string diagnosis() {
        return "client:\n" + read_text(output_path) + "\nserver:\n" + harness_server_log(server);
    }
    // xdotool on the client's window: "key 1", "keydown Tab", ...
    bool xdotool(const std::string& what) {
        if (window.empty()) {
            FILE* search = popen(("xdotool search --pid " + std::to_string(client.pid) + " | head -n 1").c_str(), "r");
            char id[32] = {0};
            if (search) {
                if (!fgets(id, sizeof id, search)) id[0] = 0;
                pclose(search);
            }
            window = std::string(id);
            while (!window.empty() && (window.back() == '\n' || window.back() == ' ')) window.pop_back();
            if (window.empty()) return false;
            if (system(("xdotool windowfocus " + window + " 2>/dev/null").c_str()) != 0) {
            }
        }
        bool ok = system(("xdotool " + what.substr(0, what.find(' ')) + " --window " + window +
                          what.substr(what.find(' ')))
                             .c_str()) == 0;
        pause_for(0.3);
        return ok;
    }
    // The screenshot key; the picture is kept under `name` among the artefacts.
    Image screenshot(const std::string& name) {
        std::set<std::string> before;
        if (fs::is_directory(run.file("screenshots")))
            for (const auto& e : fs::directory_iterator(run.file("screenshots"))) before.insert(e.path().string());
        Image image;
        if (!xdotool("key F5")) return image;
        std::string shot;
        harness_wait_until(
            [&] {
                for (const auto& e : fs::directory_iterator(run.file("screenshots")))
                    if (!before.count(e.path().string()) && e.file_size() > 0) shot = e.path().string();
                return !shot.empty() && lodepng::decode(image.pixels, image.width, image.height, shot) == 0;
            },
            15);
        std::string kept = artefacts + "/" + std::to_string(width) + "x" + std::to_string(height) + "-" + name + ".png";
        std::error_code error;
        if (!shot.empty()) fs::copy_file(shot, kept, fs::copy_options::overwrite_existing, error);
        return image;
    }
};

TEST_P(PlayTest, JoinsThroughTheMenusAndPlaysWithTheHud) {
    ASSERT_TRUE(harness_wait_until([&] { return read_text(output_path).find("map data was") != std::string::npos; },
                                   90))
        << diagnosis();
    pause_for(2);  // the chunks are meshed meanwhile

    // The team menu: its prompts in red at the bottom, the scoreboard and controls on top.
    Image menu = screenshot("team-menu");
    ASSERT_EQ(menu.width, (unsigned)width) << diagnosis();
    const float sy = height / 600.0f;
    EXPECT_GT(menu.count(0, height - (unsigned)(61 * sy), width, height - (unsigned)(43 * sy), red), 200);

    // Team 1 (the first), then weapon 2 (the SMG): the server creates the player.
    ASSERT_TRUE(xdotool("key 1"));
    ASSERT_TRUE(xdotool("key 2"));
    ASSERT_TRUE(harness_wait_until([&] { return count_of(harness_server_log(server), "joined the") >= 1; }, 15))
        << diagnosis();
    EXPECT_TRUE(harness_wait_until([&] { return read_text(output_path).find("joined the") != std::string::npos; }, 5))
        << "the client heard of its own spawn\n" << diagnosis();
    pause_for(1);

    // Alive: the world with health (white, left of the middle) and ammunition (yellow, right).
    Image play = screenshot("alive");
    ASSERT_EQ(play.width, (unsigned)width);
    std::set<uint32_t> colours;
    for (unsigned y = 0; y < play.height; y += 7)
        for (unsigned x = 0; x < play.width; x += 7) colours.insert(play.at(x, y));
    EXPECT_GT(colours.size(), 50u) << "the world behind the HUD";
    const unsigned bottom = height - (unsigned)(53 * sy);
    EXPECT_GT(play.count(width / 2 - (unsigned)(120 * sy), bottom, width / 2, height, white), 50) << "health";
    EXPECT_GT(play.count(width - (unsigned)(250 * sy), bottom, width - (unsigned)(44 * sy), height, yellow), 50)
        << "ammunition";

    // The scoreboard while Tab is held, then the map toggled with M.
    ASSERT_TRUE(xdotool("keydown Tab"));
    Image score = screenshot("scoreboard");
    ASSERT_TRUE(xdotool("keyup Tab"));
    EXPECT_GT(score.count(0, height - (unsigned)(427 * sy), width / 2, height - (unsigned)(409 * sy), yellow), 20)
        << "the local player's row";
    ASSERT_TRUE(xdotool("key m"));
    screenshot("map");
    ASSERT_TRUE(xdotool("key m"));

    // Global chat typed and sent: the server hears it.
    ASSERT_TRUE(xdotool("key t"));
    ASSERT_TRUE(xdotool("type hello"));
    ASSERT_TRUE(xdotool("key Return"));
    EXPECT_TRUE(harness_wait_until([&] { return harness_server_log(server).find(": hello") != std::string::npos; }, 10))
        << diagnosis();

    // Esc asks whether to leave; N stays.
    ASSERT_TRUE(xdotool("key Escape"));
    Image question = screenshot("exit-question");
    EXPECT_GT(question.count(width / 4, height / 2 - (unsigned)(53 * sy), 3 * width / 4, height / 2, red), 300);
    ASSERT_TRUE(xdotool("key n"));
    EXPECT_TRUE(child_running(&client)) << diagnosis();
}

INSTANTIATE_TEST_SUITE_P(WindowSizes, PlayTest,
                         ::testing::Values(std::pair{800, 600}, std::pair{1280, 720}, std::pair{1920, 1080}),
                         [](const auto& info) {
                             return std::to_string(info.param.first) + "x" + std::to_string(info.param.second);
                         });

}  // namespace
