// The real client meets servers that refuse it and servers that go away: a full server and a
// scripted one that accepts and then refuses, joined from the browser, bring the browser back
// within a second with their reason; a server stopped while the player is in the game (SIGINT)
// returns the player to the browser within a second of its disconnect, and one killed outright
// (SIGKILL) is announced after 2 s of silence and times out. No frame meanwhile waits on the
// network: the client logs its longest frame of each stretch.
#include <gtest/gtest.h>
#include <lodepng.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <signal.h>
#include <sys/wait.h>
#include <thread>

#include "support/core_fixtures.h"
#include "support/game_window.h"
#include "support/menu_layout.h"
#include "support/net_peer.h"
#include "support/server_harness.h"

namespace {

namespace fs = std::filesystem;

// A frame that waited on the network (a blocking connect, the disconnect's acknowledgement, a
// name lookup) takes from half a second to several; a frame of a machine busy with the rest of the
// suite takes up to a few hundred milliseconds under software GL. The bound tells the two apart;
// how fast frames are is the benchmarks' to say.
constexpr double FRAME_WAITED_MS = 500.0;

const std::string client_program = HEXCAIRN_RUN_DIR "/hexcairn";

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

struct LeaveTest : ::testing::Test {
    GameWindow game;  // its run folder; the client is started here
    TempFolder server_dir;
    ServerProcess server;
    ChildProcess client;
    std::string output_path;

    void SetUp() override {
        if (!getenv("DISPLAY")) GTEST_SKIP() << "needs a display (run under xvfb-run)";
        if (system("command -v xdotool >/dev/null 2>&1") != 0) GTEST_SKIP() << "needs xdotool";
        ASSERT_TRUE(fs::exists(client_program)) << client_program;
        prepare({});
        ASSERT_TRUE(harness_server_start(&server, {"--arena", "--max-pending-per-address", "0"}, server_dir.path)) << harness_server_log(server);
    }
    void prepare(const std::vector<std::pair<std::string, std::string>>& settings) {
        game_window_prepare(&game, settings);
        output_path = game.output_path;
    }
    std::string file(const std::string& name) { return game.run->file(name); }
    void start(const std::vector<std::string>& args) {
        client = child_start(client_program, args, game.run->path, output_path, {"ALSOFT_DRIVERS=null"});
    }
    void TearDown() override {
        if (client.pid > 0 && client.status == -1) {
            kill(client.pid, SIGTERM);
            child_wait(&client, 15);
        }
        if (server.pid > 0) harness_server_stop(&server);
    }
    std::string output() { return read_text(output_path); }
    std::string diagnosis() { return "client:\n" + output() + "\nserver:\n" + harness_server_log(server); }
    bool xdotool(const std::string& commands) {
        std::string line = "w=$(xdotool search --pid " + std::to_string(client.pid) +
                           " | head -n 1) && [ -n \"$w\" ] && " + commands;
        line = std::regex_replace(line, std::regex("WINDOW"), "$$w");
        return system(line.c_str()) == 0;
    }
    // Polls the client's output every 10 ms (doing `meanwhile` each time) until it holds `text`.
    bool logged(const std::string& text, double seconds, const std::function<void()>& meanwhile = [] {}) {
        auto start = std::chrono::steady_clock::now();
        while (seconds_since(start) < seconds) {
            if (output().find(text) != std::string::npos) return true;
            meanwhile();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return output().find(text) != std::string::npos;
    }
    // The client's screenshot key; the picture is kept under build/artefacts for a look.
    void screenshot(const std::string& name) {
        fs::remove_all(file("screenshots"));
        fs::create_directories(file("screenshots"));
        // The records come out between frames: a few frames more show what they led to.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        ASSERT_TRUE(xdotool("xdotool key --window WINDOW F5"));
        std::vector<unsigned char> pixels;
        unsigned width = 0, height = 0;
        std::string shot = harness_wait_screenshot(file("screenshots"), 15, &pixels, &width, &height);
        ASSERT_FALSE(shot.empty()) << diagnosis();
        fs::create_directories(HEXCAIRN_BINARY_DIR "/artefacts");
        fs::copy_file(shot, HEXCAIRN_BINARY_DIR "/artefacts/" + name, fs::copy_options::overwrite_existing);
    }
    // The figure of the client's record "...longest frame <what>: N ms" that follows `after`.
    double longest_frame(const std::string& after, const std::string& what) {
        std::string log = output();
        size_t at = log.find(after);
        std::smatch m;
        std::string rest = at == std::string::npos ? "" : log.substr(at);
        if (!std::regex_search(rest, m, std::regex("longest frame " + what + ": ([0-9.]+) ms"))) return 1e9;
        return std::stod(m[1]);
    }
};

TEST_F(LeaveTest, RefusedJoinsFromTheBrowserShowTheirReasonWithinASecond) {
    // The server full: every player slot taken by a scripted client, serviced while the test runs
    // (all from this machine: the server was told to allow that).
    std::vector<TestClient> crowd(32);
    std::vector<TestClient*> all;
    for (TestClient& c : crowd) {
        ASSERT_TRUE(test_client_connect(&c, server.port)) << harness_server_log(server);
        all.push_back(&c);
    }
    auto service = [&] { test_clients_until(all, [] { return true; }, 0); };
    // Once they have their maps, the server has nothing more to do for them than the game.
    auto downloads = [&] {
        std::string log = harness_server_log(server);
        int n = 0;
        for (size_t at = log.find("downloaded the map"); at != std::string::npos; at = log.find("downloaded the map", at + 1)) n++;
        return n;
    };
    // (Not all of them answer the map announcement: the transfers are over once no more end.)
    int last = -1;
    auto quiet_since = std::chrono::steady_clock::now();
    test_clients_until(all, [&] {
        int n = downloads();
        if (n != last) {
            last = n;
            quiet_since = std::chrono::steady_clock::now();
        }
        return seconds_since(quiet_since) > 1.5;
    }, 30000);
    // A server that accepts the connection and then refuses this player.
    NetPeer banning([](NetPeer& p, uint32_t) { p.disconnect(1); });

    start({});
    ASSERT_TRUE(logged("Server browser opened", 30, service)) << diagnosis();
    ASSERT_TRUE(harness_wait_until([&] { return xdotool("xdotool windowfocus --sync WINDOW"); }, 10));
    struct Case {
        int port;
        const char* reason;
        const char* picture;
    };
    for (const Case& c : {Case{server.port, "Server full", "refused-full.png"},
                          Case{banning.port(), "Banned", "refused-banned.png"}}) {
        SCOPED_TRACE(c.reason);
        std::string address = "127.0.0.1:" + std::to_string(c.port);
        ASSERT_TRUE(xdotool("xdotool mousemove --window WINDOW " + std::to_string(MENU_ADDRESS_X) + " " +
                            std::to_string(MENU_ADDRESS_Y) + " click 1 && sleep 0.2 && xdotool key End && " +
                            "xdotool key --repeat 20 --delay 5 BackSpace && xdotool type --delay 20 '" + address + "'"));
        // The widgets take a key's press and release in frames of their own: the keys typed are
        // all in before Enter is pressed and timed.
        auto typed = std::chrono::steady_clock::now();
        while (seconds_since(typed) < 2.0) {
            service();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        auto pressed = std::chrono::steady_clock::now();  // xdotool returns after the key went out
        ASSERT_TRUE(xdotool("xdotool key --window WINDOW Return"));
        const std::string failed = "Could not connect to " + address + ": " + c.reason;
        EXPECT_TRUE(logged(failed, 1.0, service)) << diagnosis();
        logged(failed, 5.0, service);  // for the figures below, when it came late
        const double took = seconds_since(pressed), longest = longest_frame(failed, "while connecting");
        printf("%s: the browser shows it %.0f ms after Enter; longest frame %.1f ms\n", c.reason, 1000 * took, longest);
        EXPECT_LT(took, 1.0);
        EXPECT_LT(longest, FRAME_WAITED_MS) << diagnosis();
        service();
        screenshot(c.picture);
    }
    EXPECT_EQ(output().find("Wrong protocol"), std::string::npos) << diagnosis();
    for (TestClient& c : crowd) test_client_close(&c);
}

struct Stop {
    int signal;
    const char* reason;
    double within;  // seconds from the signal to the browser
};

struct StopTest : LeaveTest, ::testing::WithParamInterface<Stop> {};

TEST_P(StopTest, AServerStoppedInTheGameReturnsThePlayerToTheBrowser) {
    const Stop& stop = GetParam();
    // A small window: the frames measured are the network's to keep short, not the drawing's.
    prepare({{"xres", "400"}, {"yres", "300"}});
    start({"-qbx://127.0.0.1:" + std::to_string(server.port)});
    ASSERT_TRUE(logged("successful", 30)) << diagnosis();
    ASSERT_TRUE(logged("map data was", 60)) << diagnosis();
    std::this_thread::sleep_for(std::chrono::seconds(2));  // playing for a moment
    ASSERT_TRUE(harness_wait_until([&] { return xdotool("xdotool windowfocus --sync WINDOW"); }, 10));

    kill(server.pid, stop.signal);
    auto stopped = std::chrono::steady_clock::now();
    const std::string ended = std::string("server disconnected! reason: ") + stop.reason;
    if (stop.signal == SIGKILL) {
        // Silent from now on: the HUD says so after 2 s.
        ASSERT_TRUE(logged("Connection interrupted", 4.0)) << diagnosis();
        // 2 s after the last packet, which came a moment before the kill.
        double noticed = seconds_since(stopped);
        EXPECT_GE(noticed, 1.0);
        EXPECT_LT(noticed, 3.0);
        screenshot("interrupted.png");
    }
    ASSERT_TRUE(logged(ended, stop.within)) << diagnosis();
    const double took = seconds_since(stopped), longest = longest_frame(ended, "meanwhile");
    printf("%s: the browser is back %.0f ms after the signal; longest frame since the server was last heard %.1f ms\n",
           stop.reason, 1000 * took, longest);
    EXPECT_LT(took, stop.within);
    // The browser is back in the same turn, and no frame since the server was last heard was long.
    EXPECT_NE(output().find("Server browser opened", output().find(ended)), std::string::npos) << diagnosis();
    EXPECT_LT(longest, FRAME_WAITED_MS) << diagnosis();
    screenshot(stop.signal == SIGKILL ? "timed-out.png" : "server-shutdown.png");
    if (stop.signal == SIGKILL) {
        waitpid(server.pid, nullptr, 0);
        server.pid = -1;
    }
}

INSTANTIATE_TEST_SUITE_P(Signals, StopTest,
                         ::testing::Values(Stop{SIGINT, "Server shutdown", 1.0}, Stop{SIGKILL, "Timed out", 12.0}),
                         [](const ::testing::TestParamInfo<Stop>& info) {
                             return std::string(info.param.signal == SIGINT ? "Sigint" : "Sigkill");
                         });

}  // namespace
