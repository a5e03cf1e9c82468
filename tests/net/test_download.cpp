#include <libdeflate.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "net/net_test.h"
#include "support/net_peer.h"
#include "support/render_log.h"

namespace {

constexpr uint32_t MARK = 0x3366CC;  // the colour of the one block that tells maps apart

// A VXL document of the empty map with one marked block at game (x, y, z).
std::vector<uint8_t> map_document(int x, int y, int z) {
    map_init();
    map_set(x, y, z, MARK);
    std::vector<uint8_t> doc;
    map_vxl_write(&doc);
    map_init();
    return doc;
}

std::vector<uint8_t> zlib(const std::vector<uint8_t>& data) {
    libdeflate_compressor* c = libdeflate_alloc_compressor(6);
    std::vector<uint8_t> out(libdeflate_zlib_compress_bound(c, data.size()));
    out.resize(libdeflate_zlib_compress(c, data.data(), data.size(), out.data(), out.size()));
    libdeflate_free_compressor(c);
    return out;
}

std::vector<uint8_t> map_start(size_t size, const uint8_t* crc_bytes) {
    std::vector<uint8_t> p = {(uint8_t)size, (uint8_t)(size >> 8), (uint8_t)(size >> 16), (uint8_t)(size >> 24)};
    if (crc_bytes) {
        p.insert(p.end(), crc_bytes, crc_bytes + 4);
        p.insert(p.end(), {'t', 'e', 's', 't', 0});
    }
    return net_packet(PACKET_MAP_START, p);
}

std::vector<uint8_t> state_data() {
    PacketStateData s{};
    s.player_id = 0;
    strcpy(s.team_name[0], "Blue");
    strcpy(s.team_name[1], "Green");
    s.mode = GAMEMODE_CTF;
    return packet_build(s);
}

void send_chunks(NetPeer& p, const std::vector<uint8_t>& data) {
    for (size_t at = 0; at < data.size(); at += 8192) {
        size_t n = std::min<size_t>(8192, data.size() - at);
        p.send(net_packet(PACKET_MAP_CHUNK, std::vector<uint8_t>(data.begin() + at, data.begin() + at + n)));
    }
}

void big_endian(uint32_t v, uint8_t out[4]) {
    for (int i = 0; i < 4; i++) out[i] = (uint8_t)(v >> (24 - 8 * i));
}
void little_endian(uint32_t v, uint8_t out[4]) {
    for (int i = 0; i < 4; i++) out[i] = (uint8_t)(v >> (8 * i));
}

std::vector<uint8_t> file_bytes(const std::string& path) {
    std::string text = read_text(path);
    return std::vector<uint8_t>(text.begin(), text.end());
}

void write_bytes(const std::string& path, const std::vector<uint8_t>& data) {
    write_text(path, std::string(data.begin(), data.end()));
}

bool transfer_done(NetPeer& peer) { return peer.script_done() && map_loading == 0; }

}  // namespace

TEST(DownloadNames, CacheNamesFollowTheBytes) {
    char wire[32], number[32], stored[32];
    // The bytes 12 34 56 78 arrive in that order: the little-endian field reads 0x78563412.
    download_cache_names(0x78563412u, wire, number);
    EXPECT_STREQ(wire, "cache/12345678.vxl");
    EXPECT_STREQ(number, "cache/78563412.vxl");
    download_cache_name(0x12345678u, stored);
    EXPECT_STREQ(stored, "cache/12345678.vxl");
    const uint8_t check[] = "123456789";
    EXPECT_EQ(download_crc32(check, 9), 0xCBF43926u);
}

TEST(DownloadInflate, BoundedOutput) {
    std::vector<uint8_t> doc(3 * 1048576 + 17, 7);  // more than 1 MiB inflates in one go
    size_t n = 0;
    std::vector<uint8_t> z = zlib(doc);
    const uint8_t* out = download_inflate(z.data(), z.size(), &n);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(n, doc.size());
    EXPECT_EQ(memcmp(out, doc.data(), n), 0);

    // A stream that inflates past the largest possible map is refused.
    std::vector<uint8_t> bomb(DOWNLOAD_VXL_MAX + 1, 0);
    z = zlib(bomb);
    bomb = {};
    EXPECT_EQ(download_inflate(z.data(), z.size(), &n), nullptr);
    const uint8_t junk[] = {0x78, 0x9C, 1, 2, 3, 4, 5};
    EXPECT_EQ(download_inflate(junk, sizeof junk, &n), nullptr);
    EXPECT_EQ(download_inflate(junk, 0, &n), nullptr);
}

TEST_F(NetTest, DownloadIsBounded) {
    const uint8_t start[] = {0, 0, 0, 1};
    read_PacketMapStart(start, 4);
    std::vector<uint8_t> piece(1 << 20, 0xAB);
    for (size_t sent = 0; sent < DOWNLOAD_COMPRESSED_MAX + 2 * piece.size(); sent += piece.size())
        read_PacketMapChunk(piece.data(), (int)piece.size());
    EXPECT_LE((size_t)map_download_received, DOWNLOAD_COMPRESSED_MAX);
    EXPECT_LE((size_t)map_download_capacity, DOWNLOAD_COMPRESSED_MAX + DOWNLOAD_STEP);
    map_set(1, 30, 1, MARK);
    download_finish();
    EXPECT_EQ(map_get(1, 30, 1), MARK);  // nothing was loaded over the map
    EXPECT_TRUE(std::filesystem::is_empty("cache"));
}

TEST_F(NetTest, DownloadWithoutCrcLoadsAndCaches) {
    std::vector<uint8_t> doc = map_document(10, 20, 30);
    ASSERT_GT(doc.size(), (size_t)DOWNLOAD_STEP);
    std::vector<uint8_t> z = zlib(doc);
    NetPeer peer([&](NetPeer& p, uint32_t) {
        p.send(map_start(z.size(), nullptr));
        send_chunks(p, z);
        p.send(state_data());
    });
    NetLeave leave;
    ASSERT_EQ(network_connect_string(peer.address().c_str()), 1);
    ASSERT_TRUE(net_pump(5.0, [&] { return transfer_done(peer); }));
    EXPECT_EQ(map_get(10, 20, 30), MARK);
    EXPECT_EQ(peer.count(PACKET_MAP_CACHED), 0);  // no CRC, no question
    char name[32];
    download_cache_name(download_crc32(doc.data(), doc.size()), name);
    EXPECT_EQ(file_bytes(name), doc);
    EXPECT_EQ(map_download, nullptr);
}

TEST_F(NetTest, CacheHitInEitherByteOrder) {
    std::vector<uint8_t> doc = map_document(40, 25, 41);
    uint32_t crc = download_crc32(doc.data(), doc.size());
    char stored[32], swapped[32];
    download_cache_name(crc, stored);
    download_cache_name(__builtin_bswap32(crc), swapped);
    struct Case {
        bool server_big_endian;
        const char* file;  // where an earlier client left the map
    };
    const Case cases[] = {{true, stored}, {false, stored}, {false, swapped}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.file) + (c.server_big_endian ? " big-endian" : " little-endian"));
        std::filesystem::remove_all("cache");
        file_dir_create("cache");
        write_bytes(c.file, doc);
        map_init();
        uint8_t bytes[4];
        c.server_big_endian ? big_endian(crc, bytes) : little_endian(crc, bytes);
        std::vector<uint8_t> answer;
        NetPeer peer([&](NetPeer& p, uint32_t) {
            p.send(map_start(12345, bytes));
            p.wait_for(PACKET_MAP_CACHED, 2000, &answer);
            p.send(state_data());
        });
        NetLeave leave;
        LogCapture log;
        ASSERT_EQ(network_connect_string(peer.address().c_str()), 1);
        ASSERT_TRUE(net_pump(5.0, [&] { return transfer_done(peer); }));
        EXPECT_EQ(answer, (std::vector<uint8_t>{PACKET_MAP_CACHED, 1}));
        EXPECT_EQ(map_get(40, 25, 41), MARK);
        EXPECT_EQ(log.count("map data was 0 bytes"), 1);
    }
}

TEST_F(NetTest, DamagedCacheFileIsNotUsed) {
    std::vector<uint8_t> doc = map_document(7, 33, 9);
    uint32_t crc = download_crc32(doc.data(), doc.size());
    char stored[32];
    download_cache_name(crc, stored);
    std::vector<uint8_t> damaged = doc;
    damaged[damaged.size() / 2] ^= 0xFF;
    write_bytes(stored, damaged);
    std::vector<uint8_t> z = zlib(doc);
    uint8_t bytes[4];
    big_endian(crc, bytes);
    std::vector<uint8_t> answer;
    NetPeer peer([&](NetPeer& p, uint32_t) {
        p.send(map_start(z.size(), bytes));
        p.wait_for(PACKET_MAP_CACHED, 2000, &answer);
        send_chunks(p, z);
        p.send(state_data());
    });
    NetLeave leave;
    ASSERT_EQ(network_connect_string(peer.address().c_str()), 1);
    ASSERT_TRUE(net_pump(5.0, [&] { return transfer_done(peer); }));
    EXPECT_EQ(answer, (std::vector<uint8_t>{PACKET_MAP_CACHED, 0}));
    EXPECT_EQ(map_get(7, 33, 9), MARK);
    EXPECT_EQ(file_bytes(stored), doc);  // the download replaced the damaged copy
}

TEST_F(NetTest, CorruptStreamKeepsThePreviousMap) {
    map_init();
    map_set(3, 40, 3, MARK);
    std::vector<uint8_t> garbage(50000);
    for (size_t i = 0; i < garbage.size(); i++) garbage[i] = (uint8_t)(i * 7 + 3);
    garbage[0] = 0x78;
    garbage[1] = 0x9C;
    NetPeer peer([&](NetPeer& p, uint32_t) {
        p.send(map_start(garbage.size(), nullptr));
        send_chunks(p, garbage);
        p.send(state_data());
    });
    NetLeave leave;
    ASSERT_EQ(network_connect_string(peer.address().c_str()), 1);
    ASSERT_TRUE(net_pump(5.0, [&] { return transfer_done(peer); }));
    EXPECT_EQ(map_get(3, 40, 3), MARK);
    EXPECT_TRUE(std::filesystem::is_empty("cache"));
}

TEST_F(NetTest, MapStartResetsTheSession) {
    players[5].connected = 1;
    network_joined = 1;
    camera_mode = CAM_FIRST_PERSON;
    const uint8_t start[] = {0x00, 0x10, 0, 0, 1, 2, 3, 4, 'm', 0};
    read_PacketMapStart(start, sizeof start);  // not connected: no answer is sent
    EXPECT_EQ(map_loading, 1);
    EXPECT_EQ(map_download_size, 4096);
    EXPECT_EQ(network_joined, 0);
    EXPECT_EQ(players[5].connected, 0);
    EXPECT_EQ(camera_mode, CAM_SELECT);
    const uint8_t chunk[] = {1, 2, 3};
    read_PacketMapChunk(chunk, 3);
    EXPECT_EQ(map_download_received, 3);
}
