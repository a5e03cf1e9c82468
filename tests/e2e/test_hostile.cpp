// The real client against a scripted hostile server on 127.0.0.1: map bombs, floods of chat and
// of bad packets, packets cut short and oversized, scores at the top of their range, and
// disconnects at every phase. The client must neither crash nor hang nor fall out of step, and
// its cache and log must stay within their bounds. Each test ends within a minute.
#include <gtest/gtest.h>

#include <bit>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "net/download.h"
#include "net/packet.h"
#include "support/core_fixtures.h"
#include "support/net_peer.h"
#include "support/server_harness.h"

namespace {

namespace fs = std::filesystem;

const std::string client_program = HEXCAIRN_RUN_DIR "/hexcairn";


std::vector<uint8_t> u32(uint32_t v) { return {(uint8_t)v, (uint8_t)(v >> 8), (uint8_t)(v >> 16), (uint8_t)(v >> 24)}; }

// A whole map transfer without a CRC (so the client asks nothing): start, chunks, state.
void send_map(NetPeer& p, const std::vector<uint8_t>& compressed) {
    p.send(net_packet(PACKET_MAP_START, u32((uint32_t)compressed.size())));
    for (size_t at = 0; at < compressed.size(); at += 8192) {
        size_t n = std::min<size_t>(8192, compressed.size() - at);
        p.send(net_packet(PACKET_MAP_CHUNK, std::vector<uint8_t>(compressed.begin() + at, compressed.begin() + at + n)));
    }
    p.send(net_state_ctf());
}

struct HostileServer : ::testing::Test {
    TempFolder run;
    std::string output_path = run.file("output.txt");
    ChildProcess client;

    void SetUp() override {
        if (!getenv("DISPLAY")) GTEST_SKIP() << "needs a display (run under xvfb-run)";
        ASSERT_TRUE(fs::exists(client_program)) << client_program;
        std::string config = read_text(HEXCAIRN_SOURCE_DIR "/resources/config.ini");
        config = std::regex_replace(config, std::regex("show_news( *)= 1"), "show_news$1= 0");
        config = std::regex_replace(config, std::regex("(^|\n)name( *)= [^\r\n]*"), "$1name$2= Tester");  // no name question
        write_text(run.file("config.ini"), config);
        for (const char* assets : {"png", "kv6", "wav", "fonts"}) {
            std::error_code error;
            fs::create_directory_symlink(fs::path(HEXCAIRN_RUN_DIR) / assets, run.file(assets), error);
        }
    }
    void TearDown() override {
        if (client.pid > 0 && client.status == -1) {
            kill(client.pid, SIGTERM);
            child_wait(&client, 10);
        }
    }
    void start_client(const NetPeer& peer) {
        client = child_start(client_program, {"-" + peer.address()}, run.path, output_path);
    }
    // Ends the client as a player closing the window would; its exit status.
    int stop_client() {
        kill(client.pid, SIGTERM);
        child_wait(&client, 8);
        return client.status;
    }
    std::string output() { return read_text(output_path); }
    uint64_t folder_bytes(const std::string& name, size_t* files) {
        uint64_t total = 0;
        *files = 0;
        std::error_code error;
        for (const auto& entry : fs::directory_iterator(run.file(name), error)) {
            total += entry.file_size(error);
            (*files)++;
        }
        return total;
    }
};

TEST_F(HostileServer, BombsFloodsAndBadPacketsLeaveTheClientStandingAndInStep) {
    // Maps that inflate to the largest size a map can have, each different from the others.
    constexpr int BOMBS = 5;
    std::vector<std::vector<uint8_t>> bombs;
    {
        std::vector<uint8_t> doc(DOWNLOAD_VXL_MAX, 0);
        for (int k = 0; k < BOMBS; k++) {
            doc.back() = (uint8_t)(k + 1);
            bombs.push_back(net_zlib(doc, 1));
        }
    }
    std::vector<uint8_t> handshake, version;
    NetPeer peer([&](NetPeer& p, uint32_t) {
        for (const std::vector<uint8_t>& bomb : bombs) send_map(p, bomb);
        // A player with the largest kill count scores: by a capture and by a kill.
        p.send({0x09, 0x05, 0x00, 0x00, 0x02, 0xff, 0xff, 0xff, 0x7f, 0x6f, 0x6f, 0x6f, 0x00});
        p.send({0x09, 0x06, 0x01, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x6f, 0x6f, 0x6f, 0x00});
        p.send({0x17, 0x05, 0x00});
        p.send({0x10, 0x06, 0x05, 0x00, 0x05});
        // Floods: chat lines, then packets of ids nobody knows.
        for (int i = 0; i < 6000; i++) {
            PacketChatMessage chat{};
            chat.player_id = 5;
            chat.chat_type = (uint8_t)(i % 2);
            snprintf(chat.text, sizeof chat.text, "flood line %d %0120d", i, 0);
            p.send(packet_build(chat));
            if (i % 500 == 0) p.wait(1);
        }
        for (int i = 0; i < 3000; i++) p.send({(uint8_t)(200 + i % 50), 1, 2, 3});
        // Every id cut short, then oversized texts, lists and echoes.
        for (int id = 0; id < 256; id++) p.send({(uint8_t)id});
        std::vector<uint8_t> big = {PACKET_CHAT_MESSAGE, 5, 0};
        big.resize(200000, 'B');
        p.send(big);
        std::vector<uint8_t> world(1 + 24 * 300, 0x7f);
        world[0] = PACKET_WORLD_UPDATE;
        p.send(world);
        std::vector<uint8_t> echo(300000, 'H');
        echo[0] = PACKET_HANDSHAKE_INIT;
        p.send(echo);
        p.send({PACKET_EXT_INFO, 255, 0xC0, 1});
        // An empty handshake is echoed as the bare id byte.
        p.send({PACKET_HANDSHAKE_INIT});
        // In step: the answer to the last question comes after everything above was handled.
        p.send({PACKET_VERSION_GET});
        if (!p.wait_for(PACKET_VERSION_SEND, 30000, &version)) return;
        for (const NetPeerPacket& r : p.received())
            if (r.data.size() == 1 && r.data[0] == PACKET_HANDSHAKE_RETURN) handshake = r.data;
        // Joined the game, then kicked: the client goes back to the server list.
        std::vector<uint8_t> create = {PACKET_CREATE_PLAYER, 0, 0, 0};
        for (float v : {256.0f, 256.0f, 30.0f})
            for (uint8_t b : u32(std::bit_cast<uint32_t>(v))) create.push_back(b);
        create.insert(create.end(), {'M', 'e', 0});
        p.send(create);
        p.wait(500);
        p.disconnect(10);
    });
    start_client(peer);
    ASSERT_TRUE(harness_wait_until([&] { return peer.script_done() || !child_running(&client); }, 35))
        << output().substr(0, 4000);
    ASSERT_TRUE(child_running(&client)) << "the client ended: " << client.status << "\n" << output().substr(0, 4000);
    EXPECT_FALSE(version.empty()) << "no answer to the last question: the client hung or fell out of step";
    EXPECT_EQ(handshake, std::vector<uint8_t>{PACKET_HANDSHAKE_RETURN});
    ASSERT_TRUE(harness_wait_until([&] { return output().find("server disconnected! reason: Kicked") != std::string::npos; }, 5));

    // Still there a moment after the kick, and it closes normally.
    struct timespec pause = {1, 0};
    nanosleep(&pause, nullptr);
    ASSERT_TRUE(child_running(&client)) << output().substr(0, 4000);
    EXPECT_EQ(stop_client(), 0);

    // The cache kept the most recent bombs that fit its bound; the log kept to a few lines a
    // second per kind of record.
    size_t files = 0;
    uint64_t cache = folder_bytes("cache", &files);
    EXPECT_LE(cache, DOWNLOAD_CACHE_BYTES);
    EXPECT_EQ(files, (size_t)(DOWNLOAD_CACHE_BYTES / DOWNLOAD_VXL_MAX));
    uint64_t logs = folder_bytes("logs", &files);
    EXPECT_EQ(files, 1u);
    EXPECT_LT(logs, 512u * 1024) << "the log grew with the flood";
    std::string text = output();
    EXPECT_NE(text.find("more like this within a second, the last one: "), std::string::npos);
    EXPECT_NE(text.find("Map cache full: removed"), std::string::npos);
}

// A server that ends the connection at each phase: before anything (both protocol versions are
// refused: the command-line connection fails cleanly), during the map download, and after the
// map before a join (the client shows the server list and carries on).
TEST_F(HostileServer, DisconnectsAtEveryPhase) {
    std::vector<uint8_t> doc(3 * 1048576, 0);
    const std::vector<uint8_t> map = net_zlib(doc, 1);
    struct Case {
        const char* phase;
        NetPeerScript script;
        int status;  // exit status: 1 for a failed command-line connection, 0 for a normal close
    };
    const Case cases[] = {
        {"at once", [](NetPeer& p, uint32_t) { p.disconnect(3); }, 1},
        {"during the download",
         [&](NetPeer& p, uint32_t) {
             p.send(net_packet(PACKET_MAP_START, u32((uint32_t)map.size())));
             p.send(net_packet(PACKET_MAP_CHUNK, std::vector<uint8_t>(map.begin(), map.begin() + map.size() / 2)));
             p.wait(1500);
             p.disconnect(10);
         },
         0},
        {"after the map",
         [&](NetPeer& p, uint32_t) {
             send_map(p, map);
             p.wait(1500);
             p.disconnect(5);
         },
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.phase);
        fs::remove_all(run.file("cache"));
        output_path = run.file(std::string("output ") + c.phase + ".txt");
        NetPeer peer(c.script);
        start_client(peer);
        if (c.status == 1) {
            ASSERT_TRUE(child_wait(&client, 10)) << output().substr(0, 4000);
            EXPECT_EQ(client.status, 1) << output().substr(0, 4000);
            EXPECT_NE(output().find("Connection failed"), std::string::npos);
            continue;
        }
        ASSERT_TRUE(harness_wait_until([&] { return output().find("server disconnected!") != std::string::npos; }, 8))
            << output().substr(0, 4000);
        struct timespec pause = {1, 0};
        nanosleep(&pause, nullptr);
        ASSERT_TRUE(child_running(&client)) << output().substr(0, 4000);
        EXPECT_EQ(stop_client(), 0);
        size_t files = 0;
        folder_bytes("cache", &files);
        EXPECT_EQ(files, strcmp(c.phase, "after the map") == 0 ? 1u : 0u);  // never a partial map
    }
}

}  // namespace
