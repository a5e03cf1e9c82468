// The real client started without arguments opens the server browser, finds the real server on
// this machine through the LAN discovery (sent to 127.0.0.1), shows it with its ping, and joins
// it on a click. Other servers on this machine may answer the discovery too: ours is found by its
// name, typed into the filter.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <lodepng.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <regex>
#include <set>
#include <signal.h>

#include "net/ping.h"
#include "support/core_fixtures.h"
#include "support/menu_layout.h"
#include "support/server_harness.h"

namespace {

namespace fs = std::filesystem;

const std::string client_program = HEXCAIRN_RUN_DIR "/hexcairn";

// A UDP port of the LAN discovery range that nothing on 127.0.0.1 holds; 0 when all are taken.
int free_discovery_port() {
    for (int port = PING_LAN_FIRST_PORT; port < PING_LAN_FIRST_PORT + PING_LAN_PORTS; port++) {
        int fd = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons((uint16_t)port);
        bool free = bind(fd, (sockaddr*)&address, sizeof address) == 0;
        close(fd);
        if (free) return port;
    }
    return 0;
}

struct BrowserTest : ::testing::Test {
    TempFolder run;
    TempFolder server_dir;
    ServerProcess server;
    ChildProcess client;
    std::string output_path = run.file("output.txt");
    std::string name = "Browser test " + std::to_string(getpid());

    void SetUp() override {
        if (!getenv("DISPLAY")) GTEST_SKIP() << "needs a display (run under xvfb-run)";
        ASSERT_TRUE(fs::exists(client_program)) << client_program;
        std::string config = read_text(HEXCAIRN_SOURCE_DIR "/resources/config.ini");
        config = std::regex_replace(config, std::regex("show_news( *)= 1"), "show_news$1= 0");
        config = std::regex_replace(config, std::regex("(^|\n)name( *)= [^\r\n]*"), "$1name$2= Tester");  // no name question
        config = std::regex_replace(config, std::regex("lan_discovery_address( *)= [^\r\n]*"),
                                    "lan_discovery_address$1= 127.0.0.1");
        write_text(run.file("config.ini"), config);
        for (const char* assets : {"png", "kv6", "wav", "fonts"}) {
            std::error_code error;
            fs::create_directory_symlink(fs::path(HEXCAIRN_RUN_DIR) / assets, run.file(assets), error);
        }
        // Another program may take the port between the check and the server's start: try the
        // range again then.
        bool started = false;
        for (int attempt = 0; attempt < 3 && !started; attempt++) {
            server.port = free_discovery_port();
            if (!server.port) GTEST_SKIP() << "every LAN discovery port of this machine is taken";
            started = harness_server_start(&server, {"--name", name}, server_dir.path);
        }
        ASSERT_TRUE(started) << harness_server_log(server);
    }
    void TearDown() override {
        if (client.pid > 0 && client.status == -1) {
            kill(client.pid, SIGTERM);
            child_wait(&client, 15);
        }
        if (server.pid > 0) harness_server_stop(&server);
    }
    std::string diagnosis() { return "client:\n" + read_text(output_path) + "\nserver:\n" + harness_server_log(server); }
    // Runs xdotool on the client's window.
    bool xdotool(const std::string& commands) {
        std::string line = "w=$(xdotool search --pid " + std::to_string(client.pid) +
                           " | head -n 1) && [ -n \"$w\" ] && " + commands;
        line = std::regex_replace(line, std::regex("WINDOW"), "$$w");
        return system(line.c_str()) == 0;
    }
};

TEST_F(BrowserTest, FindsTheLocalServerShowsItsPingAndJoinsOnAClick) {
    client = child_start(client_program, {}, run.path, output_path, {"ALSOFT_DRIVERS=null"});
    auto found = [&] { return read_text(output_path).find("local network: " + name) != std::string::npos; };
    ASSERT_TRUE(harness_wait_until(found, 30)) << diagnosis();
    std::smatch ping;
    std::string log = read_text(output_path);
    ASSERT_TRUE(std::regex_search(log, ping, std::regex("local network: " + name + " \\(qbx://[0-9]+:" +
                                                        std::to_string(server.port) + ", ([0-9]+) ms\\)")))
        << log;
    EXPECT_LT(std::stoi(ping[1]), 1000);

    // Only our server in the table: its name typed into the filter.
    ASSERT_TRUE(harness_wait_until([&] { return xdotool("xdotool windowfocus --sync WINDOW"); }, 10));
    ASSERT_TRUE(xdotool("xdotool mousemove --window WINDOW " + std::to_string(MENU_ADDRESS_X) + " " +
                        std::to_string(MENU_ADDRESS_Y) + " click 1 && sleep 0.3 && xdotool type --delay 30 '" +
                        name + "' && sleep 0.5 && xdotool key --window WINDOW F5"));
    std::vector<unsigned char> pixels;
    unsigned width = 0, height = 0;
    std::string shot = harness_wait_screenshot(run.file("screenshots"), 15, &pixels, &width, &height);
    ASSERT_FALSE(shot.empty()) << diagnosis();
    // Kept for a look: the browser with our server listed.
    fs::create_directories(HEXCAIRN_BINARY_DIR "/artefacts");
    fs::copy_file(shot, HEXCAIRN_BINARY_DIR "/artefacts/server-browser.png", fs::copy_options::overwrite_existing);
    // The ping cell is green: many green pixels on the first row.
    int green = 0;
    for (unsigned y = MENU_FIRST_ROW_Y - 8; y < MENU_FIRST_ROW_Y + 8 && y < height; y++)
        for (unsigned x = width / 2; x < width; x++) {
            const unsigned char* p = &pixels[(y * width + x) * 4];
            green += p[0] < 40 && p[1] > 100 && p[2] < 40;  // half intensity: the server is empty
        }
    EXPECT_GT(green, 5) << "no green ping on the first row; see " << shot;

    ASSERT_TRUE(xdotool("xdotool mousemove --window WINDOW " + std::to_string(MENU_FIRST_ROW_X) + " " +
                        std::to_string(MENU_FIRST_ROW_Y) + " click 1"));
    auto joined = [&] { return harness_server_log(server).find("the map") != std::string::npos; };
    EXPECT_TRUE(harness_wait_until(joined, 30)) << diagnosis();
}

}  // namespace
