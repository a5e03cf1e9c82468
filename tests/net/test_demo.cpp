// The recording format: the header and records as their layout gives them, the reader's verdict
// on cut, damaged, oversized and newer files, the writer's flushing, and the folder's bound.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "core/log.h"
#include "net/demo.h"
#include "net/wire_bytes.h"
#include "support/core_fixtures.h"
#include "support/render_log.h"  // LogCapture

namespace {

// A version 1 header: server "srv", map "m", started at 0x0102030405060708, 0x1234 ms long,
// protocol 3, flag mid-game.
const char* const HEADER =
    "'HXDEMO' 0D 0A | 01 00 | 60 00 | 01 00 00 00 | 08 07 06 05 04 03 02 01 | 34 12 00 00 |"
    "03 00 00 00 | 'srv' 00*29 | 'm' 00*31";

DemoHeader sample_header() {
    DemoHeader h{};
    h.flags = DEMO_FLAG_MID_GAME;
    h.start_time = 0x0102030405060708;
    h.duration_ms = 0x1234;
    h.protocol = 3;
    strcpy(h.server, "srv");
    strcpy(h.map, "m");
    return h;
}

std::vector<uint8_t> cat(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST(Demo, HeaderAndRecordBytes) {
    std::vector<uint8_t> out;
    demo_header_encode(sample_header(), &out);
    EXPECT_EQ(out, bytes_of(HEADER));
    out.clear();
    const uint8_t packet[] = {17, 0xAA};
    demo_record_encode(DEMO_RECORD_RECEIVED, 0x0A0B0C0D, packet, 2, &out);
    EXPECT_EQ(out, bytes_of("01 | 0D 0C 0B 0A | 02 00 00 00 | 11 AA"));

    Demo demo;
    ASSERT_EQ(demo_parse(cat(bytes_of(HEADER), bytes_of("01 05000000 02000000 11AA | 02 07000000 01000000 03")), &demo),
              DEMO_OK);
    EXPECT_EQ(demo.header.start_time, 0x0102030405060708);
    EXPECT_EQ(demo.header.duration_ms, 0x1234u);
    EXPECT_STREQ(demo.header.server, "srv");
    EXPECT_STREQ(demo.header.map, "m");
    EXPECT_EQ(demo.header.flags, (uint32_t)DEMO_FLAG_MID_GAME);
    ASSERT_EQ(demo.records.size(), 2u);
    EXPECT_EQ(demo.records[0].type, DEMO_RECORD_RECEIVED);
    EXPECT_EQ(demo.records[0].time_ms, 5u);
    EXPECT_EQ(demo.records[0].offset, 96u + 9);
    EXPECT_EQ(demo.bytes[demo.records[0].offset + 1], 0xAA);
    EXPECT_EQ(demo.records[1].type, DEMO_RECORD_SENT);
    EXPECT_EQ(demo.records[1].time_ms, 7u);
}

// What a reader of this version does with files it did not write, or that were damaged.
TEST(Demo, ReaderVerdicts) {
    const std::vector<uint8_t> header = bytes_of(HEADER);
    std::vector<uint8_t> longer_header = header;  // a later version-1 writer with more header fields
    longer_header[10] = 100;
    longer_header.insert(longer_header.end(), {9, 9, 9, 9});
    std::vector<uint8_t> newer = header;
    newer[8] = 2;
    std::vector<uint8_t> short_header = header;
    short_header[10] = 50;
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        DemoStatus status;
        size_t records;
    } cases[] = {
        {"empty file", {}, DEMO_NOT_DEMO, 0},
        {"a text file", bytes_of("'hello world, not a demo'"), DEMO_NOT_DEMO, 0},
        {"only the magic", bytes_of("'HXDEMO' 0D 0A 01 00 60 00"), DEMO_CUT, 0},
        {"newer version", cat(newer, bytes_of("01 00000000 01000000 11")), DEMO_NEWER_VERSION, 0},
        {"version 0", cat(bytes_of("'HXDEMO' 0D 0A 00 00 60 00"), std::vector<uint8_t>(84)), DEMO_CORRUPT, 0},
        {"header size too small", short_header, DEMO_CORRUPT, 0},
        {"longer header skipped", cat(longer_header, bytes_of("01 00000000 01000000 11")), DEMO_OK, 1},
        {"no records", header, DEMO_OK, 0},
        {"unknown type kept for skipping", cat(header, bytes_of("7F 00000000 03000000 010203 | 01 01000000 01000000 11")),
         DEMO_OK, 2},
        {"cut in a record head", cat(header, bytes_of("01 00000000 01000000 11 | 01 0000")), DEMO_CUT, 1},
        {"cut in a payload", cat(header, bytes_of("01 00000000 01000000 11 | 01 00000000 05000000 1122")), DEMO_CUT, 1},
        {"zeros after a crash", cat(header, bytes_of("01 00000000 01000000 11 | 00*40")), DEMO_CORRUPT, 1},
        {"time going back", cat(header, bytes_of("01 05000000 01000000 11 | 01 04000000 01000000 11")), DEMO_CORRUPT, 1},
        {"empty packet", cat(header, bytes_of("01 00000000 00000000")), DEMO_CORRUPT, 0},
        {"oversized record", cat(header, bytes_of("01 00000000 01001000 11")), DEMO_TOO_LARGE, 0},
    };
    for (const Case& c : cases) {
        Demo demo;
        EXPECT_EQ(demo_parse(c.bytes, &demo), c.status) << c.what;
        EXPECT_EQ(demo.records.size(), c.records) << c.what;
        EXPECT_NE(std::string(demo_status_text(c.status)).empty(), c.status != DEMO_OK) << c.what;
    }
}

TEST(Demo, EndRecordRoundTrip) {
    DemoEnd end{0xDEADBEEF, {{3, 1, 1, {1.5f, 2.0f, -3.25f}}, {200, 0, 0, {0, 0, 0}}}};
    std::vector<uint8_t> out;
    demo_end_encode(end, &out);
    EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + 20),
              bytes_of("EFBEADDE | 02 | 03 01 01 | 0000C03F 00000040 000050C0"));
    DemoEnd back;
    ASSERT_TRUE(demo_end_decode(out.data(), out.size(), &back));
    ASSERT_EQ(back.players.size(), 2u);
    EXPECT_EQ(back.players[0].pos[2], -3.25f);
    EXPECT_EQ(back.players[1].slot, 200);
    EXPECT_FALSE(demo_end_decode(out.data(), out.size() - 1, &back));

    // A step: kind, length, clock, keys, view direction.
    out.clear();
    demo_step_encode(DemoStep{DEMO_STEP_FIXED, 0.5f, 2.0f, 0x41, {1.0f, 0, -1.0f}}, &out);
    EXPECT_EQ(out, bytes_of("00 | 0000003F | 00000040 | 41 | 0000803F 00000000 000080BF"));
    DemoStep step;
    ASSERT_TRUE(demo_step_decode(out.data(), out.size(), &step));
    EXPECT_EQ(step.keys, 0x41);
    EXPECT_EQ(step.orientation[2], -1.0f);
    EXPECT_FALSE(demo_step_decode(out.data(), out.size() - 1, &step));

    // The players of a mid-game start.
    out.clear();
    DemoPlayerState p{};
    p.slot = 9;
    p.velocity[1] = 2.0f;
    p.lastclimb = 0.5f;
    p.airborne = 1, p.alive = 1;
    demo_players_encode({p}, &out);
    EXPECT_EQ(out, bytes_of("01 | 09 | 00*12 | 00000000 00000040 00000000 | 00*24 | 0000003F | 01 00 00 00 00 01"));
    std::vector<DemoPlayerState> players;
    ASSERT_TRUE(demo_players_decode(out.data(), out.size(), &players));
    ASSERT_EQ(players.size(), 1u);
    EXPECT_EQ(players[0].velocity[1], 2.0f);
    EXPECT_FALSE(demo_players_decode(out.data(), out.size() - 1, &players));
}

// The file holds what was added once a second has passed (a crash loses at most that), and the
// header's duration follows the records.
TEST(Demo, WriterFlushesEverySecond) {
    TempFolder dir;
    const std::string path = dir.file("a.demo");
    DemoWriter w;
    DemoHeader h = sample_header();
    h.duration_ms = 0;
    ASSERT_TRUE(demo_writer_open(&w, path.c_str(), h));
    const uint8_t packet[] = {17, 1, 2};
    demo_writer_add(&w, DEMO_RECORD_RECEIVED, 100, packet, 3);
    demo_writer_flush(&w, 0.5f, false);
    EXPECT_EQ(std::filesystem::file_size(path), 0u);
    demo_writer_flush(&w, 1.0f, false);
    EXPECT_EQ(std::filesystem::file_size(path), 96u + 12);
    demo_writer_add(&w, DEMO_RECORD_SENT, 250, packet, 3);
    demo_writer_add(&w, DEMO_RECORD_SENT, 200, packet, 3);  // a clock that went back is held
    demo_writer_flush(&w, 1.5f, false);
    DemoHeader peeked;
    ASSERT_EQ(demo_peek(path.c_str(), &peeked), DEMO_OK);
    EXPECT_EQ(peeked.duration_ms, 100u);
    demo_writer_close(&w);
    Demo demo;
    ASSERT_EQ(demo_load(path.c_str(), &demo), DEMO_OK);
    ASSERT_EQ(demo.records.size(), 3u);
    EXPECT_EQ(demo.records[2].time_ms, 250u);
    EXPECT_EQ(demo.header.duration_ms, 250u);
    EXPECT_EQ(demo_load(dir.file("missing.demo").c_str(), &demo), DEMO_UNREADABLE);
}

TEST(Demo, FileNameKeepsToTheFolder) {
    std::string name = demo_file_name("demos", 0, "../x y:1/\\z");
    EXPECT_EQ(name.rfind("demos/", 0), 0u);
    EXPECT_EQ(name.find('/', 6), std::string::npos) << name;
    EXPECT_NE(name.find("_.._x_y_1__z.demo"), std::string::npos) << name;
    EXPECT_TRUE(text_matches(demo_file_name("demos", 0, ""), "demos/####-##-##_##-##-##_local.demo"));
}

// The oldest recordings go first, one log line each; the one being written and other files stay.
TEST(Demo, FolderBound) {
    TempFolder dir;
    namespace fs = std::filesystem;
    const auto now = fs::file_time_type::clock::now();
    for (int i = 0; i < 4; i++) {
        const std::string path = dir.file("r" + std::to_string(i) + ".demo");
        write_text(path, std::string(1000, 'x'));
        fs::last_write_time(path, now - std::chrono::hours(10 - i));
    }
    write_text(dir.file("notes.txt"), std::string(5000, 'x'));
    LogCapture log;
    EXPECT_TRUE(demo_folder_make_room(dir.path.c_str(), dir.file("r0.demo").c_str(), 500, 2600));
    // r0 is kept (being written, however old); r1, the oldest of the others, goes: r2 + r3 + 500 fit.
    EXPECT_TRUE(fs::exists(dir.file("r0.demo")));
    EXPECT_FALSE(fs::exists(dir.file("r1.demo")));
    EXPECT_TRUE(fs::exists(dir.file("r2.demo")));
    EXPECT_TRUE(fs::exists(dir.file("notes.txt")));
    EXPECT_EQ(log.count("deleted the oldest"), 1) << log.text();
    EXPECT_EQ(log.count("r1.demo (1000 bytes)"), 1) << log.text();
    // Nothing can hold more than the bound: everything but other files goes, and it says so.
    EXPECT_FALSE(demo_folder_make_room(dir.path.c_str(), nullptr, 5000, 2600));
    EXPECT_FALSE(fs::exists(dir.file("r3.demo")));
    EXPECT_TRUE(fs::exists(dir.file("notes.txt")));
}

}  // namespace
