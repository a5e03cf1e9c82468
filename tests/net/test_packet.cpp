#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "net/packet.h"

namespace {

std::vector<uint8_t> payload_of(const std::vector<uint8_t>& whole) { return {whole.begin() + 1, whole.end()}; }

template <typename T>
int decode_as(const uint8_t* payload, int length) {
    T out;
    return packet_decode(payload, length, &out);
}

}  // namespace

// Every payload of every length, cut from a sample, in a buffer of exactly that many bytes (so
// that the sanitizer build stops any read past it): refused while shorter than the layout's
// least, taken from there on.
TEST(Packet, ShortPayloadsAreRefusedWithoutReadingPastThem) {
    struct Case {
        const char* name;
        int fixed;
        int (*decode)(const uint8_t*, int);
        std::vector<uint8_t> sample = {};  // the variable layouts' bytes; the others are cut from zeros
    };
    static const Case cases[] = {
        {"position", 12, decode_as<PacketPositionData>},
        {"orientation", 12, decode_as<PacketOrientationData>},
        {"input", 2, decode_as<PacketInputData>},
        {"weapon input", 2, decode_as<PacketWeaponInput>},
        {"set hp", 14, decode_as<PacketSetHP>},
        {"hit", 2, decode_as<PacketHit>},
        {"grenade", 29, decode_as<PacketGrenade>},
        {"set tool", 2, decode_as<PacketSetTool>},
        {"set color", 4, decode_as<PacketSetColor>},
        {"existing player", 11, decode_as<PacketExistingPlayer>},
        {"move object", 14, decode_as<PacketMoveObject>},
        {"create player", 15, decode_as<PacketCreatePlayer>},
        {"block action", 14, decode_as<PacketBlockAction>},
        {"block line", 25, decode_as<PacketBlockLine>},
        {"state data", 31, decode_as<PacketStateData>},
        {"kill action", 4, decode_as<PacketKillAction>},
        {"chat", 2, decode_as<PacketChatMessage>},
        {"map start", 4, decode_as<PacketMapStart>},
        {"player left", 1, decode_as<PacketPlayerLeft>},
        {"territory capture", 3, decode_as<PacketTerritoryCapture>},
        {"progress bar", 7, decode_as<PacketProgressBar>},
        {"intel capture", 2, decode_as<PacketIntelCapture>},
        {"intel pickup", 1, decode_as<PacketIntelPickup>},
        {"intel drop", 13, decode_as<PacketIntelDrop>},
        {"fog color", 4, decode_as<PacketFogColor>},
        {"weapon reload", 3, decode_as<PacketWeaponReload>},
        {"change team", 2, decode_as<PacketChangeTeam>},
        {"change weapon", 2, decode_as<PacketChangeWeapon>},
        {"map cached", 1, decode_as<PacketMapCached>},
        {"version send", 4, decode_as<PacketVersionSend>},
        {"ext info", 1, decode_as<PacketExtInfo>},
        // Packets the client does not read, or whose payload is opaque, take any length.
        {"short player data", 0, decode_as<PacketShortPlayerData>},
        {"restock", 0, decode_as<PacketRestock>},
        {"version get", 0, decode_as<PacketVersionGet>},
        {"map chunk", 0, decode_as<PacketMapChunk>},
        {"handshake init", 0, decode_as<PacketHandshakeInit>},
        {"handshake return", 0, decode_as<PacketHandshakeReturn>},
    };
    auto state = [](uint8_t mode, uint8_t count) {
        std::vector<uint8_t> b(31 + 209, 0);
        b[30] = mode;
        b[31] = count;
        return b;
    };
    const Case variable[] = {
        {"capture the flag", 31 + 52, decode_as<PacketStateData>, state(GAMEMODE_CTF, 0)},
        {"3 territories", 32 + 3 * 13, decode_as<PacketStateData>, state(GAMEMODE_TC, 3)},
        {"a territory count above 16", 32 + 16 * 13, decode_as<PacketStateData>, state(GAMEMODE_TC, 40)},
        {"3 extensions", 7, decode_as<PacketExtInfo>, {3, 0xC0, 1, 0xC1, 1, 0xC2, 1, 0xAA}},
    };
    // Game state with an unknown mode needs only the fixed part (mode 0 is capture the flag).
    std::vector<uint8_t> zeros(300, 0);
    zeros[30] = 7;
    auto check = [](const Case& c, const std::vector<uint8_t>& sample) {
        for (size_t n = 0; n <= sample.size(); n++) {
            std::unique_ptr<uint8_t[]> exact(new uint8_t[n]);
            std::memcpy(exact.get(), sample.data(), n);
            EXPECT_EQ(c.decode(exact.get(), (int)n), n >= (size_t)c.fixed ? 1 : 0) << c.name << ", " << n << " bytes";
        }
    };
    for (const Case& c : cases) check(c, zeros);
    for (const Case& c : variable) check(c, c.sample);

    // A world update takes the lengths one of its two entry sizes divides.
    for (int n = 0; n <= 24 * 25 + 1; n++) {
        std::unique_ptr<uint8_t[]> exact(new uint8_t[(size_t)n]());
        PacketWorldUpdate u;
        EXPECT_EQ(packet_decode(exact.get(), n, &u), n > 0 && (n % 24 == 0 || n % 25 == 0)) << n << " bytes";
    }
}

TEST(Packet, FieldsAreLittleEndianAndPacked) {
    PacketBlockAction a{};
    a.player_id = 7;
    a.action = BLOCK_ACTION_SPADE;
    a.x = 0x01020304;
    a.y = -2;
    a.z = 63;
    std::vector<uint8_t> w = packet_build(a);
    const uint8_t expected[] = {13, 7, 2, 4, 3, 2, 1, 0xFE, 0xFF, 0xFF, 0xFF, 63, 0, 0, 0};
    ASSERT_EQ(w.size(), sizeof expected);
    EXPECT_EQ(std::memcmp(w.data(), expected, sizeof expected), 0);

    // A float at an odd offset: 1.0f is 0x3F800000.
    PacketGrenade g{};
    g.player_id = 3;
    g.fuse = 1.0f;
    std::vector<uint8_t> gw = packet_build(g);
    ASSERT_EQ(gw.size(), 30u);
    EXPECT_EQ(gw[2], 0x00);
    EXPECT_EQ(gw[4], 0x80);
    EXPECT_EQ(gw[5], 0x3F);

    PacketGrenade back{};
    ASSERT_EQ(packet_decode(gw.data() + 1, 29, &back), 1);
    EXPECT_EQ(back.player_id, 3);
    EXPECT_EQ(back.fuse, 1.0f);
}

TEST(Packet, WorldUpdateFormChosenByLength) {
    std::vector<uint8_t> bytes(24 * 300, 0);
    PacketWorldUpdate u;
    // Both forms fit 600 bytes: the 24-byte one wins.
    ASSERT_EQ(packet_decode(bytes.data(), 600, &u), 1);
    EXPECT_EQ(u.entries.size(), 25u);
    EXPECT_EQ(u.with_ids, 0);
    EXPECT_EQ(u.entries[24].player_id, 24);
    bytes[25] = 200;
    ASSERT_EQ(packet_decode(bytes.data(), 50, &u), 1);
    EXPECT_EQ(u.entries.size(), 2u);
    EXPECT_EQ(u.with_ids, 1);
    EXPECT_EQ(u.entries[1].player_id, 200);
    EXPECT_EQ(packet_decode(bytes.data(), 30, &u), 0);
    ASSERT_EQ(packet_decode(bytes.data(), 25, &u), 1);  // one entry of the id form
    EXPECT_EQ(u.entries.size(), 1u);
    EXPECT_EQ(packet_decode(bytes.data(), 0, &u), 0);
    // Only 256 slots exist.
    ASSERT_EQ(packet_decode(bytes.data(), 24 * 300, &u), 1);
    EXPECT_EQ(u.entries.size(), 256u);

    PacketWorldUpdate w;
    w.with_ids = 1;
    w.entries.push_back({9, {1, 2, 3}, {0, 0, 1}});
    w.entries.push_back({4, {5, 6, 7}, {1, 0, 0}});
    std::vector<uint8_t> p = payload_of(packet_build(w));
    ASSERT_EQ(p.size(), 50u);
    ASSERT_EQ(packet_decode(p.data(), 50, &u), 1);
    EXPECT_EQ(u.entries[1].player_id, 4);
    EXPECT_EQ(u.entries[1].pos[2], 7.0f);
    EXPECT_EQ(u.entries[0].dir[2], 1.0f);
}

TEST(Packet, TextsEndAtZeroOrPacketEndAndAreCut) {
    // Without a terminator the text runs to the end of the packet.
    std::vector<uint8_t> p = {5, 1, 'h', 'e', 'y'};
    PacketChatMessage c{};
    ASSERT_EQ(packet_decode(p.data(), (int)p.size(), &c), 1);
    EXPECT_STREQ(c.text, "hey");
    p = {5, 1, 'a', 0, 'b'};
    ASSERT_EQ(packet_decode(p.data(), (int)p.size(), &c), 1);
    EXPECT_STREQ(c.text, "a");

    // A name longer than the field is cut to 16 characters.
    PacketExistingPlayer e{};
    std::vector<uint8_t> ep(11, 0);
    for (int i = 0; i < 40; i++) ep.push_back('n');
    ASSERT_EQ(packet_decode(ep.data(), (int)ep.size(), &e), 1);
    EXPECT_EQ(std::strlen(e.name), 16u);

    // Written texts end with a zero byte; reading gives them back.
    PacketCreatePlayer cp{};
    cp.player_id = 1;
    cp.team = 1;
    std::strcpy(cp.name, "Deuce");
    std::vector<uint8_t> cw = payload_of(packet_build(cp));
    EXPECT_EQ(cw.size(), 15u + 6u);
    EXPECT_EQ(cw.back(), 0);
    PacketCreatePlayer back{};
    ASSERT_EQ(packet_decode(cw.data(), (int)cw.size(), &back), 1);
    EXPECT_STREQ(back.name, "Deuce");
}

TEST(Packet, StateDataModes) {
    PacketStateData s{};
    s.player_id = 5;
    s.fog_blue = 1;
    s.fog_green = 2;
    s.fog_red = 3;
    s.team_red[1] = 200;
    std::strcpy(s.team_name[0], "Blue");
    std::strcpy(s.team_name[1], "Greenteams");  // exactly 10 characters: no terminator on the wire
    s.mode = GAMEMODE_CTF;
    s.ctf.team_score[1] = 4;
    s.ctf.capture_limit = 10;
    s.ctf.intel_flags = 2;
    s.ctf.intel[0] = {{10, 20, 30}, 0};
    s.ctf.intel[1].carrier = 17;
    s.ctf.base[1][2] = 50;
    std::vector<uint8_t> p = payload_of(packet_build(s));
    ASSERT_EQ(p.size(), 31u + 52u);
    EXPECT_EQ(p[35 + 12], 17);  // the carrier id, then padding
    PacketStateData r{};
    ASSERT_EQ(packet_decode(p.data(), (int)p.size(), &r), 1);
    EXPECT_STREQ(r.team_name[1], "Greenteams");
    EXPECT_EQ(r.team_red[1], 200);
    EXPECT_EQ(r.ctf.intel[0].pos[1], 20.0f);
    EXPECT_EQ(r.ctf.intel[1].carrier, 17);
    EXPECT_EQ(r.ctf.base[1][2], 50.0f);
    EXPECT_EQ(packet_decode(p.data(), (int)p.size() - 1, &r), 0);

    s.mode = GAMEMODE_TC;
    s.tc.territory_count = 2;
    s.tc.territory[1] = {130, 200, 40, 1};
    p = payload_of(packet_build(s));
    ASSERT_EQ(p.size(), 31u + 209u);
    ASSERT_EQ(packet_decode(p.data(), (int)p.size(), &r), 1);
    EXPECT_EQ(r.tc.territory_count, 2);
    EXPECT_EQ(r.tc.territory[1].x, 130.0f);
    EXPECT_EQ(r.tc.territory[1].team, 1);
    // A count above 16 means 16; fewer records than the count promises are refused.
    p[31] = 40;
    ASSERT_EQ(packet_decode(p.data(), (int)p.size(), &r), 1);
    EXPECT_EQ(r.tc.territory_count, 16);
    EXPECT_EQ(packet_decode(p.data(), 32 + 13 * 15, &r), 0);
    p[31] = 2;
    EXPECT_EQ(packet_decode(p.data(), 32 + 13 * 2, &r), 1);
}

TEST(Packet, MapStartForms) {
    std::vector<uint8_t> p = {0x10, 0x27, 0, 0};
    PacketMapStart m{};
    ASSERT_EQ(packet_decode(p.data(), 4, &m), 1);
    EXPECT_EQ(m.map_size, 10000u);
    EXPECT_EQ(m.has_crc, 0);
    p.insert(p.end(), {0x78, 0x56, 0x34, 0x12, 'h', 'i', 0});
    ASSERT_EQ(packet_decode(p.data(), (int)p.size(), &m), 1);
    EXPECT_EQ(m.has_crc, 1);
    EXPECT_EQ(m.crc, 0x12345678u);
    EXPECT_STREQ(m.name, "hi");
}

TEST(Packet, ClientAnnouncements) {
    std::vector<uint8_t> v = packet_build(packet_client_version());
    // The id, four version bytes and the text without a terminator: the system the client was
    // built for and the commit it was built from (seven hex digits, or "unknown" without git).
    ASSERT_GT(v.size(), 5u);
    EXPECT_EQ(v[0], 34);
    EXPECT_EQ(v[1], 0x48);
    EXPECT_EQ(v[2], 0);
    EXPECT_EQ(v[3], 1);
    EXPECT_EQ(v[4], 4);
    std::string text(v.begin() + 5, v.end());
    EXPECT_EQ(text.find('\0'), std::string::npos);
    EXPECT_THAT(text, ::testing::MatchesRegex("Hexcairn \\(Linux\\) ([0-9a-f]{7}|unknown)"));

    std::vector<uint8_t> e = packet_build(packet_client_extensions());
    const std::vector<uint8_t> expected = {60, 0x03, 0xC0, 0x01, 0xC1, 0x01, 0xC2, 0x01};
    EXPECT_EQ(e, expected);

    // A list that claims more pairs than it holds is refused.
    std::vector<uint8_t> bad = {3, 0xC0, 1, 0xC1};
    PacketExtInfo x{};
    EXPECT_EQ(packet_decode(bad.data(), (int)bad.size(), &x), 0);
}

