// Recording a game: the stream of a real connection into demos/ (what the server sent, in order
// and with its times, and the local player's own updates, never its chat), the map written into
// the recording when it came from the cache, and a start made mid-game that brings the handlers
// to the client's state.
#include <libdeflate.h>

#include <filesystem>
#include <string>

#include "core/config.h"
#include "game/game.h"
#include "net/connection.h"
#include "net/demo.h"
#include "net/net_test.h"
#include "net/recorder.h"
#include "support/net_peer.h"
#include "support/render_log.h"

namespace {

constexpr uint32_t MARK = 0x3366CC;

std::vector<uint8_t> map_doc() {
    std::vector<uint8_t> doc;
    map_vxl_write(&doc);
    return doc;
}

std::vector<std::string> demo_files() {
    std::vector<std::string> out;
    std::error_code e;
    for (const auto& entry : std::filesystem::directory_iterator(RECORDER_FOLDER, e))
        out.push_back(entry.path().string());
    return out;
}

std::vector<uint8_t> payload_of(const Demo& demo, const DemoRecord& r) {
    return std::vector<uint8_t>(demo.bytes.begin() + r.offset, demo.bytes.begin() + r.offset + r.length);
}

struct RecorderTest : NetTest {
    void SetUp() override {
        NetTest::SetUp();
        settings.demo_record = 1;
        recorder = Recorder{};
        map_init();
    }
    void TearDown() override {
        recorder_stop();
        recorder = Recorder{};
        settings.demo_record = 0;
        NetTest::TearDown();
    }
};

// A whole game from the connection on: the server's packets in their order, with rising times,
// the local player's keys, and its chat left out; the end record holds the map's digest. A map
// the server announced as cached goes into the recording too, right after the announcement.
// The map a recording starts with is the zlib stream of the map, cut into chunk packets of at
// most 8 KiB that add up to the stream exactly: nothing missing, nothing after its end.
TEST(RecorderMap, TheChunksAreTheCompressedMapExactly) {
    map_init();
    for (int x = 0; x < 512; x += 3)
        for (int z = 0; z < 512; z += 5) map_set(x, 1 + (x * 7 + z) % 40, z, 0x102030u + (uint32_t)(x * z));
    const std::vector<uint8_t> doc = map_doc();
    std::vector<std::vector<uint8_t>> chunks;
    recorder_map_chunks(&chunks);
    ASSERT_GT(chunks.size(), 1u);
    std::vector<uint8_t> stream;
    for (const std::vector<uint8_t>& c : chunks) {
        ASSERT_GE(c.size(), 2u);
        EXPECT_EQ(c[0], PACKET_MAP_CHUNK);
        EXPECT_LE(c.size() - 1, 8192u);
        stream.insert(stream.end(), c.begin() + 1, c.end());
    }
    for (size_t i = 0; i + 1 < chunks.size(); i++) EXPECT_EQ(chunks[i].size() - 1, 8192u) << "chunk " << i;
    std::vector<uint8_t> back(doc.size() + 1);
    size_t in = 0, out = 0;
    libdeflate_decompressor* d = libdeflate_alloc_decompressor();
    ASSERT_EQ(libdeflate_zlib_decompress_ex(d, stream.data(), stream.size(), back.data(), back.size(), &in, &out),
              LIBDEFLATE_SUCCESS);
    libdeflate_free_decompressor(d);
    EXPECT_EQ(in, stream.size()) << "bytes after the stream's end";
    back.resize(out);
    EXPECT_EQ(back, doc);
    map_init();
}

TEST_F(RecorderTest, RecordsTheConnectionsStream) {
    for (bool cached : {false, true}) {
        SCOPED_TRACE(cached ? "map from the cache" : "map downloaded");
        std::filesystem::remove_all(RECORDER_FOLDER);
        std::filesystem::remove_all("cache");
        file_dir_create("cache");
        map_init();
        map_set(10, 20, 30, MARK);
        const std::vector<uint8_t> doc = map_doc();
        const uint32_t crc = download_crc32(doc.data(), doc.size());
        map_init();
        std::vector<uint8_t> start = {0, 0, 0, 0};  // the compressed size, then CRC bytes and name
        const std::vector<uint8_t> z = net_zlib(doc);
        for (int i = 0; i < 4; i++) start[i] = (uint8_t)(z.size() >> (8 * i));
        if (cached) {
            char name[32];
            download_cache_name(crc, name);
            FILE* f = fopen(name, "wb");
            fwrite(doc.data(), 1, doc.size(), f);
            fclose(f);
            for (int i = 0; i < 4; i++) start.push_back((uint8_t)(crc >> (24 - 8 * i)));
            for (char c : std::string("arena")) start.push_back((uint8_t)c);
            start.push_back(0);
        }
        PacketCreatePlayer create{};
        create.player_id = 0;
        create.team = 1;
        create.x = 100, create.y = 200, create.z = 30;
        strcpy(create.name, "Rec");
        PacketChatMessage hello{};
        hello.player_id = 0;
        strcpy(hello.text, "hello");
        std::vector<std::vector<uint8_t>> script = {net_packet(PACKET_MAP_START, start)};
        if (!cached)
            for (size_t at = 0; at < z.size(); at += 8192)
                script.push_back(net_packet(PACKET_MAP_CHUNK, std::vector<uint8_t>(z.begin() + (long)at,
                                                                                   z.begin() + (long)std::min(z.size(), at + 8192))));
        script.push_back(net_state_ctf());
        script.push_back(packet_build(create));
        script.push_back(packet_build(hello));
        NetPeer peer([&](NetPeer& p, uint32_t) {
            for (const auto& packet : script) p.send(packet);
        });
        NetLeave leave;
        recorder_set_server("Test server");
        ASSERT_EQ(network_connect_string(peer.address().c_str()), 1);
        ASSERT_TRUE(net_pump(5.0, [&] { return connection.network.joined && peer.script_done() && recorder.active; }));
        recorder_update(true);
        ASSERT_TRUE(net_pump(5.0, [&] { return peer.count(PACKET_MAP_CACHED) == (cached ? 1 : 0); }));
        game.players[0].input_keys = PLAYER_KEY_FORWARD;
        network_send_updates();
        network_send_chat(0, "/login secret");
        network_disconnect();
        recorder_update(false);
        EXPECT_FALSE(recorder.active);

        std::vector<std::string> files = demo_files();
        ASSERT_EQ(files.size(), 1u);
        EXPECT_NE(files[0].find("_Test_server.demo"), std::string::npos) << files[0];
        Demo demo;
        ASSERT_EQ(demo_load(files[0].c_str(), &demo), DEMO_OK);
        EXPECT_STREQ(demo.header.server, "Test server");
        EXPECT_STREQ(demo.header.map, cached ? "arena" : "");
        EXPECT_EQ(demo.header.flags, 0u);
        EXPECT_EQ(demo.header.protocol, PACKET_PROTOCOL_VERSION);
        std::vector<std::vector<uint8_t>> received, sent;
        DemoEnd end{};
        for (const DemoRecord& r : demo.records) {
            if (r.type == DEMO_RECORD_RECEIVED) received.push_back(payload_of(demo, r));
            if (r.type == DEMO_RECORD_SENT) sent.push_back(payload_of(demo, r));
            if (r.type == DEMO_RECORD_END) {
                ASSERT_TRUE(demo_end_decode(demo.bytes.data() + r.offset, r.length, &end));
            }
        }
        // The server's packets, in order (the cached map is inserted after the announcement).
        ASSERT_GE(received.size(), script.size());
        EXPECT_EQ(received.front(), script.front());
        EXPECT_EQ(received.back(), script.back());
        if (cached) {
            ASSERT_EQ(received[1][0], PACKET_MAP_CHUNK);
            EXPECT_EQ(received[received.size() - 3], net_state_ctf());
        } else {
            EXPECT_EQ(received, script);
        }
        EXPECT_EQ(demo.records.back().type, DEMO_RECORD_END);
        EXPECT_EQ(end.map_digest, crc);
        ASSERT_EQ(end.players.size(), 1u);
        EXPECT_EQ(end.players[0].team, 1);
        bool keys = false;
        for (const auto& p : sent) {
            EXPECT_NE(p[0], PACKET_CHAT_MESSAGE);
            keys |= p == packet_build(PacketInputData{0, PLAYER_KEY_FORWARD});
        }
        EXPECT_TRUE(keys);
        EXPECT_EQ(demo.header.duration_ms, demo.records.back().time_ms);
    }
}

// The start written mid-game, run through the handlers on a client that knows nothing, gives the
// map block for block and every player, score and objective the client had.
TEST_F(RecorderTest, MidGameStartBringsTheSameState) {
    map_set(5, 40, 6, MARK);
    map_set(300, 2, 301, 0x112233);
    game.local_player_id = 3;
    add_player(3, "Me", 0);
    add_player(7, "Other", 1);
    game.players[7].pos = {50.5f, 20.0f, 60.25f};
    game.players[7].score = 12;
    game.players[7].weapon = 2;
    game.players[7].block_red = 9;
    strcpy(game_state.team_name[0], "Reds");
    game_state.team_color[1] = {1, 2, 3};
    game_state.mode = GAMEMODE_CTF;
    game_state.ctf.team_score[1] = 4;
    game_state.ctf.capture_limit = 10;
    game_state.ctf.intel_flags = 1;
    game_state.ctf.intel[0].carrier = 7;
    Player& me = game.players[3];
    me.input_keys = PLAYER_KEY_FORWARD | PLAYER_KEY_JUMP;
    me.input_buttons = PLAYER_BUTTON_PRIMARY;
    me.held_item = TOOL_BLOCK;
    me.block_red = 4, me.block_green = 5, me.block_blue = 6;
    DemoEnd before;
    recorder_state(&before);

    std::vector<std::vector<uint8_t>> received, sent;
    recorder_start_packets(&received, &sent);
    map_init();
    player_init();
    game_state = GameState{};
    game.local_player_id = -1;
    for (const auto& p : received) network_dispatch(p.data(), (int)p.size());

    DemoEnd after;
    recorder_state(&after);
    EXPECT_EQ(after.map_digest, before.map_digest);
    EXPECT_EQ(map_get(300, 2, 301), 0x112233u);
    EXPECT_EQ(game.local_player_id, 3);
    ASSERT_EQ(after.players.size(), 2u);
    EXPECT_EQ(after.players[1].slot, 7);
    EXPECT_EQ(after.players[1].pos[0], 50.5f);
    EXPECT_EQ(after.players[1].pos[2], 60.25f);
    EXPECT_STREQ(game.players[7].name, "Other");
    EXPECT_EQ(game.players[7].score, 12);
    EXPECT_EQ(game.players[7].weapon, 2);
    EXPECT_EQ(game.players[7].block_red, 9);
    EXPECT_STREQ(game_state.team_name[0], "Reds");
    EXPECT_EQ(game_state.team_color[1].blue, 3);
    EXPECT_EQ(game_state.ctf.team_score[1], 4);
    EXPECT_EQ(game_state_intel_carried(7), 0);
    // The local player's own state goes as the client sends it: where it is and looks, then its
    // keys, buttons, tool and block colour.
    ASSERT_EQ(sent.size(), 6u);
    EXPECT_EQ(sent[0][0], PACKET_POSITION_DATA);
    EXPECT_EQ(sent[1][0], PACKET_ORIENTATION_DATA);
    EXPECT_EQ(sent[2], packet_build(PacketInputData{3, PLAYER_KEY_FORWARD | PLAYER_KEY_JUMP}));
    EXPECT_EQ(sent[3], packet_build(PacketWeaponInput{3, PLAYER_BUTTON_PRIMARY}));
    EXPECT_EQ(sent[4], packet_build(PacketSetTool{3, TOOL_BLOCK}));
    EXPECT_EQ(sent[5], packet_build(PacketSetColor{3, 6, 5, 4}));
}

// The record key mid-game: a recording that starts with that state, flagged; again: it stops.
TEST_F(RecorderTest, RecordKeyStartsAndStops) {
    std::filesystem::remove_all(RECORDER_FOLDER);
    game.local_player_id = 0;
    add_player(0, "Me", 0);
    connection.download.loading = 0;
    recorder_toggle();
    recorder_update(true);
    ASSERT_TRUE(recorder.active);
    recorder_toggle();
    EXPECT_FALSE(recorder.active);
    // A map start after the key stopped it does not restart it by itself.
    const std::vector<uint8_t> start = net_packet(PACKET_MAP_START, {0, 1, 0, 0});
    recorder_received(start.data(), start.size(), true);
    EXPECT_FALSE(recorder.active);
    std::vector<std::string> files = demo_files();
    ASSERT_EQ(files.size(), 1u);
    Demo demo;
    ASSERT_EQ(demo_load(files[0].c_str(), &demo), DEMO_OK);
    EXPECT_EQ(demo.header.flags, (uint32_t)DEMO_FLAG_MID_GAME);
    ASSERT_FALSE(demo.records.empty());
    EXPECT_EQ(demo.bytes[demo.records[0].offset], PACKET_MAP_START);
}

// The folder's bound while a game is recorded: the oldest recordings go as the new one grows (one
// line each), and a recording that alone reaches the bound stops and is not restarted.
TEST_F(RecorderTest, RecordingKeepsTheFolderWithinItsBound) {
    std::filesystem::remove_all(RECORDER_FOLDER);
    file_dir_create(RECORDER_FOLDER);
    namespace fs = std::filesystem;
    const auto old = fs::file_time_type::clock::now() - std::chrono::hours(5);
    for (const char* name : {"demos/old1.demo", "demos/old2.demo"}) {
        write_text(name, std::string(1 << 20, 'x'));
        fs::last_write_time(name, old);
    }
    fs::last_write_time("demos/old1.demo", old - std::chrono::hours(1));
    recorder.limit = (uint64_t)7 << 19;  // 3.5 MiB
    game.local_player_id = 0;
    add_player(0, "Me", 0);
    recorder_toggle();
    recorder_update(true);
    ASSERT_TRUE(recorder.active);
    LogCapture log;
    const std::vector<uint8_t> chat = net_packet(PACKET_CHAT_MESSAGE, std::vector<uint8_t>(200, 'a'));
    float now = 0;
    recorder_clock = [] { return 0.0f; };
    for (int i = 0; i < 40000 && recorder.active; i++) {
        recorder_received(chat.data(), chat.size(), true);
        if (i % 1000 == 0) demo_writer_flush(&recorder.writer, now += 2, true), recorder_update(true);
    }
    recorder_clock = [] { return network_clock(); };
    EXPECT_FALSE(fs::exists("demos/old1.demo")) << "the oldest went first";
    EXPECT_FALSE(fs::exists("demos/old2.demo"));
    EXPECT_EQ(log.count("deleted the oldest"), 2) << log.text();
    EXPECT_FALSE(recorder.active) << "it reached the bound by itself";
    EXPECT_EQ(log.count("stopped: it alone reached the bound"), 1) << log.text();
    std::error_code e;
    uint64_t total = 0;
    for (const auto& f : fs::directory_iterator(RECORDER_FOLDER, e)) total += f.file_size();
    EXPECT_LE(total, recorder.limit + ((uint64_t)1 << 20)) << "at most a megabyte past it before the check";
    // No automatic restart into the full folder at the next map.
    const std::vector<uint8_t> start = net_packet(PACKET_MAP_START, {0, 1, 0, 0});
    recorder_received(start.data(), start.size(), true);
    EXPECT_FALSE(recorder.active);
}

}  // namespace
