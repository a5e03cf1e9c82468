/*
 * Checks how a map arrives from the server, is inflated and loaded, and is kept in cache/ under a
 * name made from its CRC. Some tests call the packet handlers and cache functions directly. The
 * others run a NetPeer whose script sends a map start, chunks where needed and then the game
 * state, while net_pump services the client until the transfer is done. A single marked block in
 * an otherwise empty map shows whether the right document was loaded. The map, the connection and
 * the cache limits are global, so tests clear or restore them where an earlier step could be
 * mistaken for a result.
 */
#include <libdeflate.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "game/game.h"
#include "net/connection.h"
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
    // Empties the global map again, so that a mark found later was loaded from the document and
    // not left over from building it.
    map_init();
    return doc;
}


// The announcement of a map: the compressed size as four little-endian bytes, then optionally the
// CRC and the name "test". A null `crc_bytes` leaves out both, the short form for which the client
// sends no cache question. The CRC is taken as raw bytes so that the caller picks the byte order.
std::vector<uint8_t> map_start(size_t size, const uint8_t* crc_bytes) {
    std::vector<uint8_t> p = {(uint8_t)size, (uint8_t)(size >> 8), (uint8_t)(size >> 16), (uint8_t)(size >> 24)};
    if (crc_bytes) {
        p.insert(p.end(), crc_bytes, crc_bytes + 4);
        p.insert(p.end(), {'t', 'e', 's', 't', 0});
    }
    return net_packet(PACKET_MAP_START, p);
}

// Splits the data into packets of at most 8192 bytes, the last one holding the rest: 20000 bytes
// go out as 8192, 8192 and 3616. Empty data sends nothing.
void send_chunks(NetPeer& p, const std::vector<uint8_t>& data) {
    for (size_t at = 0; at < data.size(); at += 8192) {
        size_t n = std::min<size_t>(8192, data.size() - at);
        p.send(net_packet(PACKET_MAP_CHUNK, std::vector<uint8_t>(data.begin() + at, data.begin() + at + n)));
    }
}

// The two byte orders in which a server may send its CRC: 0x12345678 becomes 12 34 56 78 here and
// 78 56 34 12 in little_endian.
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

// The string is built from the iterator range, so zero bytes in a map document do not cut it
// short.
void write_bytes(const std::string& path, const std::vector<uint8_t>& data) {
    write_text(path, std::string(data.begin(), data.end()));
}

// Both halves are needed: a finished script only says that the peer has sent its packets, while
// the client may still have to handle them.
bool transfer_done(NetPeer& peer) { return peer.script_done() && connection.download.loading == 0; }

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
    // 0xCBF43926 is the well-known check value of the standard CRC-32 for the text "123456789".
    EXPECT_EQ(download_crc32(check, 9), 0xCBF43926u);
}

TEST(DownloadInflate, BoundedOutput) {
    std::vector<uint8_t> doc(3 * 1048576 + 17, 7);  // more than 1 MiB inflates in one go
    size_t n = 0;
    std::vector<uint8_t> z = net_zlib(doc);
    const uint8_t* out = download_inflate(z.data(), z.size(), &n);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(n, doc.size());
    EXPECT_EQ(memcmp(out, doc.data(), n), 0);

    // A stream that inflates past the largest possible map is refused.
    std::vector<uint8_t> bomb(DOWNLOAD_VXL_MAX + 1, 0);
    z = net_zlib(bomb);
    bomb = {};
    EXPECT_EQ(download_inflate(z.data(), z.size(), &n), nullptr);
    // 78 9C is a valid zlib header, so the refusal has to come from the data. The 01 opens a final
    // stored block, whose length 0x0302 should be followed by its complement but is followed by
    // 0x0504.
    const uint8_t junk[] = {0x78, 0x9C, 1, 2, 3, 4, 5};
    EXPECT_EQ(download_inflate(junk, sizeof junk, &n), nullptr);
    EXPECT_EQ(download_inflate(junk, 0, &n), nullptr);
    download_inflate_free();
    EXPECT_FALSE(download_inflate_holds());
    download_inflate_free();  // twice is harmless
}

TEST_F(NetTest, DownloadIsBounded) {
    // Announces 0x01000000 bytes (16 MiB); the loop below goes by DOWNLOAD_COMPRESSED_MAX instead
    // and offers at least 2 MiB more than that.
    const uint8_t start[] = {0, 0, 0, 1};
    read_PacketMapStart(start, 4);
    std::vector<uint8_t> piece(1 << 20, 0xAB);
    for (size_t sent = 0; sent < DOWNLOAD_COMPRESSED_MAX + 2 * piece.size(); sent += piece.size())
        read_PacketMapChunk(piece.data(), (int)piece.size());
    EXPECT_LE((size_t)connection.download.received, DOWNLOAD_COMPRESSED_MAX);
    // The buffer may overshoot the limit by up to one growth step, the received count not at all.
    EXPECT_LE((size_t)connection.download.capacity, DOWNLOAD_COMPRESSED_MAX + DOWNLOAD_STEP);
    // Marked just before finishing, so that the block survives only if the refused data leaves the
    // map alone.
    map_set(1, 30, 1, MARK);
    download_finish();
    EXPECT_EQ(map_get(1, 30, 1), MARK);  // nothing was loaded over the map
    EXPECT_TRUE(std::filesystem::is_empty("cache"));
}

TEST_F(NetTest, DownloadWithoutCrcLoadsAndCaches) {
    std::vector<uint8_t> doc = map_document(10, 20, 30);
    ASSERT_GT(doc.size(), (size_t)DOWNLOAD_STEP);
    std::vector<uint8_t> z = net_zlib(doc);
    NetPeer peer([&](NetPeer& p, uint32_t) {
        p.send(map_start(z.size(), nullptr));
        send_chunks(p, z);
        p.send(net_state_ctf());
    });
    NetLeave leave;
    ASSERT_EQ(network_connect_string(peer.address().c_str()), 1);
    ASSERT_TRUE(net_pump(5.0, [&] { return transfer_done(peer); }));
    EXPECT_EQ(map_get(10, 20, 30), MARK);
    EXPECT_EQ(peer.count(PACKET_MAP_CACHED), 0);  // no CRC, no question
    char name[32];
    // The server gave no CRC, so the client has to compute one. It covers the inflated document,
    // not the compressed stream, and the cached file holds the inflated bytes too.
    download_cache_name(download_crc32(doc.data(), doc.size()), name);
    EXPECT_EQ(file_bytes(name), doc);
    EXPECT_EQ(connection.download.bytes, nullptr);
    EXPECT_FALSE(download_inflate_holds()) << "the inflated map is kept after loading";
}

TEST_F(NetTest, CacheHitInEitherByteOrder) {
    std::vector<uint8_t> doc = map_document(40, 25, 41);
    uint32_t crc = download_crc32(doc.data(), doc.size());
    char stored[32], swapped[32];
    download_cache_name(crc, stored);
    // With a CRC of 0x12345678, `stored` is 12345678.vxl and `swapped` is 78563412.vxl. A
    // little-endian server sends 78 56 34 12, which gives the second name when read byte by byte
    // and the first when read as a number, so either file must be found.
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
        // The previous case left its mark in the map, which would make this one pass without
        // loading anything.
        map_init();
        uint8_t bytes[4];
        c.server_big_endian ? big_endian(crc, bytes) : little_endian(crc, bytes);
        std::vector<uint8_t> answer;
        NetPeer peer([&](NetPeer& p, uint32_t) {
            // No chunks follow this size, so the mark can only come from the file in the cache.
            p.send(map_start(12345, bytes));
            p.wait_for(PACKET_MAP_CACHED, 2000, &answer);
            p.send(net_state_ctf());
        });
        NetLeave leave;
        LogCapture log;
        ASSERT_EQ(network_connect_string(peer.address().c_str()), 1);
        ASSERT_TRUE(net_pump(5.0, [&] { return transfer_done(peer); }));
        // The answer is the packet id and one byte: 1 when the client has the map, 0 when it needs
        // the chunks.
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
    // One changed byte is enough to make the CRC differ from the one in the file's name, while the
    // length stays the same.
    damaged[damaged.size() / 2] ^= 0xFF;
    write_bytes(stored, damaged);
    std::vector<uint8_t> z = net_zlib(doc);
    uint8_t bytes[4];
    big_endian(crc, bytes);
    std::vector<uint8_t> answer;
    NetPeer peer([&](NetPeer& p, uint32_t) {
        p.send(map_start(z.size(), bytes));
        p.wait_for(PACKET_MAP_CACHED, 2000, &answer);
        send_chunks(p, z);
        p.send(net_state_ctf());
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
    // A repeating pattern behind a valid zlib header, so the stream fails in its body: byte 2 is
    // 0x11, a final stored block, and the length 0x1F18 after it is not matched by its complement
    // (0x2D26 follows).
    for (size_t i = 0; i < garbage.size(); i++) garbage[i] = (uint8_t)(i * 7 + 3);
    garbage[0] = 0x78;
    garbage[1] = 0x9C;
    NetPeer peer([&](NetPeer& p, uint32_t) {
        p.send(map_start(garbage.size(), nullptr));
        send_chunks(p, garbage);
        p.send(net_state_ctf());
    });
    NetLeave leave;
    ASSERT_EQ(network_connect_string(peer.address().c_str()), 1);
    ASSERT_TRUE(net_pump(5.0, [&] { return transfer_done(peer); }));
    EXPECT_EQ(map_get(3, 40, 3), MARK);
    EXPECT_TRUE(std::filesystem::is_empty("cache"));
    EXPECT_FALSE(download_inflate_holds());
}

TEST_F(NetTest, ADocumentThatInflatesButIsNoMapIsNotCached) {
    // Junk that inflates well: a cut document and text (each announced without a CRC).
    std::vector<uint8_t> cut = map_document(3, 20, 3);
    cut.resize(cut.size() / 2);
    const std::string text = "no map at all, only words ";
    std::vector<uint8_t> words;
    for (int i = 0; i < 400; i++) words.insert(words.end(), text.begin(), text.end());
    for (const std::vector<uint8_t>& junk : {cut, words}) {
        // Compressed properly, so inflating succeeds and only reading the result as a map can
        // reject it. The words come to 10400 bytes, 26 repeated 400 times.
        std::vector<uint8_t> z = net_zlib(junk);
        NetPeer peer([&](NetPeer& p, uint32_t) {
            p.send(map_start(z.size(), nullptr));
            send_chunks(p, z);
            p.send(net_state_ctf());
        });
        NetLeave leave;
        ASSERT_EQ(network_connect_string(peer.address().c_str()), 1);
        ASSERT_TRUE(net_pump(5.0, [&] { return transfer_done(peer); }));
        EXPECT_TRUE(std::filesystem::is_empty("cache"));
    }
}

TEST_F(NetTest, MapStartResetsTheSession) {
    // Leftovers of an earlier session, set to values that the map start must change, so that the
    // reset can be seen.
    game.players[5].connected = 1;
    connection.network.joined = 1;
    game.camera.mode = CAM_FIRST_PERSON;
    // Size 00 10 00 00, which is 4096, then four CRC bytes and the name "m".
    const uint8_t start[] = {0x00, 0x10, 0, 0, 1, 2, 3, 4, 'm', 0};
    read_PacketMapStart(start, sizeof start);  // not connected: no answer is sent
    EXPECT_EQ(connection.download.loading, 1);
    EXPECT_EQ(connection.download.size, 4096);
    EXPECT_EQ(connection.network.joined, 0);
    EXPECT_EQ(game.players[5].connected, 0);
    EXPECT_EQ(game.camera.mode, CAM_SELECT);
    const uint8_t chunk[] = {1, 2, 3};
    read_PacketMapChunk(chunk, 3);
    EXPECT_EQ(connection.download.received, 3);
}

namespace {

namespace fs = std::filesystem;

// A file of `size` bytes in cache/ whose time lies `age` seconds back.
void cache_file(const std::string& name, size_t size, int age) {
    write_text("cache/" + name, std::string(size, 'x'));
    fs::last_write_time("cache/" + name, fs::file_time_type::clock::now() - std::chrono::seconds(age));
}

std::vector<std::string> cache_listing() {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator("cache")) names.push_back(entry.path().filename().string());
    // The order of a directory listing is unspecified, so it is sorted to compare with the
    // expected names.
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

TEST_F(NetTest, CacheMakesRoomByRemovingTheLeastRecentlyUsedMaps) {
    struct Case {
        const char* what;
        uint64_t incoming;
        DownloadCacheLimits limits;
        bool fits;
        std::vector<std::string> left;  // besides notes.txt, which is never the cache's
    };
    // The four maps hold 800 bytes. With 500 more and a bound of 1000, removing one leaves 1100
    // and removing two leaves 900, which fits. With a count of 4, the new map would be the fifth,
    // so one goes. When 0000000A is replaced, the other three and the new one make exactly 1100,
    // which is still allowed. The unfinished .part file goes whenever the map fits, but stays when
    // the map is refused.
    const Case cases[] = {
        {"room enough", 100, {1000, 10}, true, {"00000001.vxl", "00000002.vxl", "00000003.vxl", "0000000A.vxl"}},
        {"bytes: the oldest go first", 500, {1000, 10}, true, {"00000003.vxl", "0000000A.vxl"}},
        {"count: the oldest goes", 10, {1000, 4}, true, {"00000002.vxl", "00000003.vxl", "0000000A.vxl"}},
        {"the map replaced does not count", 500, {1100, 10}, true,
         {"00000001.vxl", "00000002.vxl", "00000003.vxl", "0000000A.vxl"}},
        {"larger than the cache: nothing is touched", 1001, {1000, 10}, false,
         {"00000001.vxl", "00000002.vxl", "00000003.vxl", "00000004.vxl.part", "0000000A.vxl"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all("cache");
        file_dir_create("cache");
        cache_file("00000001.vxl", 200, 40);  // the least recently used
        cache_file("00000002.vxl", 200, 30);
        cache_file("00000003.vxl", 200, 20);
        cache_file("0000000A.vxl", 200, 10);  // the map being replaced in one case
        cache_file("00000004.vxl.part", 5000, 5);  // a write that never finished
        cache_file("notes.txt", 5000, 50);
        LogCapture log;
        // The bound of 1100 picks out the replacement case; the other cases bring in a name that
        // is not in the cache yet.
        const char* name = c.limits.bytes == 1100 ? "cache/0000000A.vxl" : "cache/000000FF.vxl";
        EXPECT_EQ(download_cache_make_room(name, c.incoming, c.limits), c.fits);
        std::vector<std::string> left = c.left;
        left.push_back("notes.txt");
        std::sort(left.begin(), left.end());
        EXPECT_EQ(cache_listing(), left);
        EXPECT_EQ(log.count("played without being cached"), c.fits ? 0 : 1);
    }
}

// Through real downloads, with room for two maps: a third removes the least recently used one,
// a cache hit makes a map recent again, and a map larger than the cache is played uncached.
TEST_F(NetTest, CacheStaysWithinItsBound) {
    std::vector<uint8_t> docs[4] = {map_document(1, 20, 1), map_document(2, 20, 2), map_document(3, 20, 3),
                                    map_document(4, 20, 4)};
    const DownloadCacheLimits saved = download_cache_limits;
    // The documents differ only in where their block lies, so two and a half times the size of one
    // has room for two but not three. The count of 10 is never reached, which leaves the bytes to
    // decide.
    download_cache_limits = {docs[0].size() * 5 / 2, 10};
    // Puts the global limits back on leaving the test, also when an ASSERT in its body returns
    // early.
    struct Restore {
        DownloadCacheLimits limits;
        ~Restore() { download_cache_limits = limits; }
    } restore{saved};
    char names[4][32];
    for (int i = 0; i < 4; i++) download_cache_name(download_crc32(docs[i].data(), docs[i].size()), names[i]);
    // Announces map i with its CRC (the cache may have it), then sends it unless it was cached.
    auto play = [&](int i) {
        std::vector<uint8_t> z = net_zlib(docs[i]);
        uint8_t crc[4];
        big_endian(download_crc32(docs[i].data(), docs[i].size()), crc);
        NetPeer peer([&](NetPeer& p, uint32_t) {
            std::vector<uint8_t> answer;
            p.send(map_start(z.size(), crc));
            p.wait_for(PACKET_MAP_CACHED, 2000, &answer);
            // Chunks go out only on a clear "not cached"; an answer of another length sends none.
            if (answer.size() == 2 && answer[1] == 0) send_chunks(p, z);
            p.send(net_state_ctf());
        });
        NetLeave leave;
        ASSERT_EQ(network_connect_string(peer.address().c_str()), 1);
        ASSERT_TRUE(net_pump(5.0, [&] { return transfer_done(peer); }));
        EXPECT_EQ(map_get(i + 1, 20, i + 1), MARK);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));  // file times apart
    };
    play(0);
    play(1);
    play(0);  // from the cache: now the most recent
    EXPECT_TRUE(fs::exists(names[0]) && fs::exists(names[1]));
    // Map 1 is now the least recently used, since the cache hit renewed map 0. Without that
    // renewal, map 0 would be removed here instead.
    play(2);
    EXPECT_TRUE(fs::exists(names[0]));
    EXPECT_FALSE(fs::exists(names[1]));
    EXPECT_TRUE(fs::exists(names[2]));

    // One byte less than map 3 needs. The two maps already cached exceed this bound as well, yet
    // they stay, because a map that can never fit is turned away before anything is removed.
    download_cache_limits.bytes = docs[3].size() - 1;
    LogCapture log;
    play(3);
    EXPECT_FALSE(fs::exists(names[3]));
    EXPECT_EQ(log.count("played without being cached"), 1);
    EXPECT_TRUE(fs::exists(names[0]) && fs::exists(names[2]));  // nothing removed for it
}
