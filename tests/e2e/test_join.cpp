// The real client joins the real server on 127.0.0.1: it downloads the generated map, keeps it
// in its cache under the map's CRC, draws the world for a screenshot, and takes the map from the
// cache when it joins again.
#include <gtest/gtest.h>
#include <libdeflate.h>
#include <lodepng.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <regex>
#include <set>
#include <signal.h>
#include <sndfile.h>

#include "support/core_fixtures.h"
#include "support/server_harness.h"

namespace {

namespace fs = std::filesystem;

const std::string client_program = HEXCAIRN_RUN_DIR "/hexcairn";

int count_of(const std::string& text, const std::string& what) {
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
    return n;
}

uint32_t file_crc(const std::string& path) {
    std::string bytes = read_text(path);
    return (uint32_t)libdeflate_crc32(0, bytes.data(), bytes.size());
}

struct JoinTest : ::testing::Test {
    TempFolder run;
    TempFolder server_dir;
    ServerProcess server;
    ChildProcess client;
    std::string output_path = run.file("output.txt");

    void SetUp() override {
        if (!getenv("DISPLAY")) GTEST_SKIP() << "needs a display (run under xvfb-run)";
        ASSERT_TRUE(fs::exists(client_program)) << client_program;
        std::string config = read_text(HEXCAIRN_SOURCE_DIR "/resources/config.ini");
        config = std::regex_replace(config, std::regex("show_news( *)= 1"), "show_news$1= 0");
        config = std::regex_replace(config, std::regex("(^|\n)name( *)= [^\r\n]*"), "$1name$2= Tester");  // no name question
        write_text(run.file("config.ini"), config);
        for (const char* assets : {"png", "kv6", "wav", "fonts"}) {
            fs::path from = fs::path(HEXCAIRN_RUN_DIR) / assets;
            std::error_code error;
            if (fs::is_directory(from)) fs::create_directory_symlink(from, run.file(assets), error);
        }
        // The default generated map, as scripts/play serves it.
        ASSERT_TRUE(harness_server_start(&server, {}, server_dir.path)) << harness_server_log(server);
    }
    void TearDown() override {
        stop_client();
        if (server.pid > 0) harness_server_stop(&server);
    }
    void start_client(const std::vector<std::string>& env = {}) {
        client = child_start(client_program, {"-qbx://127.0.0.1:" + std::to_string(server.port)}, run.path,
                             output_path, env);
    }
    void stop_client() {
        if (client.pid <= 0 || client.status != -1) return;
        kill(client.pid, SIGTERM);
        child_wait(&client, 15);
    }
    std::string diagnosis() {
        return "client:\n" + read_text(output_path) + "\nserver:\n" + harness_server_log(server);
    }
    // The CRC the server announces, most significant byte first on the wire.
    uint32_t announced_crc() {
        TestClient probe;
        uint32_t crc = 0;
        if (test_client_connect(&probe, server.port) &&
            test_clients_until({&probe}, [&] { return test_client_find(probe, PACKET_MAP_START) >= 0; }, 5000)) {
            PacketMapStart start{};
            if (test_client_last(probe, &start)) crc = __builtin_bswap32(start.crc);
        }
        test_client_close(&probe);
        return crc;
    }
};

TEST_F(JoinTest, DownloadsCachesDrawsAndRejoinsFromTheCache) {
    const uint32_t crc = announced_crc();
    ASSERT_NE(crc, 0u) << harness_server_log(server);
    char name[32];
    snprintf(name, sizeof name, "cache/%08X.vxl", crc);
    const std::string cached = run.file(name);

    start_client();
    ASSERT_TRUE(harness_wait_until([&] { return fs::exists(cached) && file_crc(cached) == crc; }, 90))
        << "no " << name << "\n" << diagnosis();
    ASSERT_TRUE(harness_wait_until([&] { return count_of(harness_server_log(server), "downloaded the map") >= 1; }, 5));

    // The screenshot key, once the chunks had a moment to be meshed.
    struct timespec settle = {3, 0};
    nanosleep(&settle, nullptr);
    std::string press = "w=$(xdotool search --pid " + std::to_string(client.pid) +
                        " | head -n 1) && [ -n \"$w\" ] && xdotool windowfocus $w && xdotool key --window $w F5";
    ASSERT_EQ(system(press.c_str()), 0) << "xdotool could not press the screenshot key";
    std::vector<unsigned char> pixels;
    unsigned width = 0, height = 0;
    std::string shot = harness_wait_screenshot(run.file("screenshots"), 15, &pixels, &width, &height);
    ASSERT_FALSE(shot.empty()) << diagnosis();
    // The world, not a cleared screen: many different colours across the picture.
    std::set<uint32_t> colours;
    for (size_t i = 0; i + 3 < pixels.size(); i += 4 * 7)
        colours.insert((uint32_t)pixels[i] | (uint32_t)pixels[i + 1] << 8 | (uint32_t)pixels[i + 2] << 16);
    EXPECT_GT(colours.size(), 50u) << shot;

    // Second start: the map comes from the cache and the server sends no chunks.
    stop_client();
    EXPECT_EQ(client.status, 0) << diagnosis();
    start_client();
    ASSERT_TRUE(harness_wait_until([&] { return count_of(harness_server_log(server), "had the map") == 1; }, 60))
        << diagnosis();
    EXPECT_EQ(count_of(harness_server_log(server), "downloaded the map"), 1);
    // and the client took it from its cache file, with nothing to inflate.
    auto from_cache = [&] { return read_text(output_path).find("map data was 0 bytes") != std::string::npos; };
    EXPECT_TRUE(harness_wait_until(from_cache, 10)) << diagnosis();
}

TEST_F(JoinTest, TheJoinIsHeard) {
    // OpenAL Soft's wave-file writer stands in for the sound card: the state of the game that
    // ends the join plays the intro, and the recording holds it.
    const std::string mix = run.file("mix.wav");
    write_text(run.file("alsoft.conf"), "[general]\nchannels = stereo\nfrequency = 22050\n[wave]\nfile = " + mix + "\n");
    start_client({"ALSOFT_DRIVERS=wave", "ALSOFT_CONF=" + run.file("alsoft.conf")});
    auto joined = [&] { return read_text(output_path).find("map data was") != std::string::npos; };
    ASSERT_TRUE(harness_wait_until(joined, 90)) << diagnosis();
    struct timespec listen = {1, 500 * 1000 * 1000};
    nanosleep(&listen, nullptr);
    stop_client();
    EXPECT_EQ(client.status, 0) << diagnosis();
    EXPECT_EQ(read_text(output_path).find("src/sound"), std::string::npos) << diagnosis();  // nothing went wrong there

    SF_INFO info = {};
    SNDFILE* f = sf_open(mix.c_str(), SFM_READ, &info);
    ASSERT_NE(f, nullptr) << "no recording: " << diagnosis();
    std::vector<float> samples((size_t)(info.frames * info.channels));
    sf_readf_float(f, samples.data(), info.frames);
    sf_close(f);
    float peak = 0;
    for (float v : samples) peak = std::max(peak, std::fabs(v));
    EXPECT_GT(peak, 0.05f) << info.frames << " frames recorded";
}

}  // namespace
