// The protocol's bytes written out by hand, field by field from the published layouts, and held
// against the codec in both directions: decoding the bytes gives the fields, encoding the fields
// gives the bytes. A round trip through our own encoder cannot catch two fields swapped in both
// the encoder and the decoder; these fixtures do.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "net/packet.h"
#include "net/wire_bytes.h"

// Fixtures name only the fields that matter to them; the others are zero, as on the wire.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace {

// A record shown as "name=value ..." so that a failing case names the field that differs.
// Every numeric field of the protocol converts to a double exactly.
using Field = std::pair<const char*, double>;
// Nine significant digits are enough to keep any two different floats apart, so equal strings mean
// equal float fields; -0 also shows apart from 0. snprintf cuts an overlong field off at 63
// characters instead of overrunning the buffer.
std::string show(std::initializer_list<Field> fields) {
    std::string s;
    char part[64];
    for (const Field& f : fields) {
        std::snprintf(part, sizeof part, "%s=%.9g ", f.first, f.second);
        s += part;
    }
    return s;
}
// The quotes make an empty name or a trailing space visible. The text must end in a zero byte,
// since it is read up to one.
std::string show_text(const char* name, const char* text) { return std::string(name) + "='" + text + "' "; }
std::string show_bytes(const char* name, std::span<const uint8_t> data) {
    std::string s = std::string(name) + "=";
    char b[4];
    for (uint8_t v : data) {
        std::snprintf(b, sizeof b, "%02X ", v);
        s += b;
    }
    return s;
}
// Shows a vector as three fields, so {1, 2, 3} under pos gives pos.x=1 pos.y=2 pos.z=3. A Field
// holds only a pointer to its name: the joined strings are temporaries that live until the return
// expression is done, long enough for show but not for a Field kept longer.
std::string show3(const char* name, const float v[3]) {
    std::string n(name);
    return show({{(n + ".x").c_str(), v[0]}}) + show({{(n + ".y").c_str(), v[1]}}) + show({{(n + ".z").c_str(), v[2]}});
}

// Each packet type needs its own overload of fields, which expect_decodes picks by type. The
// decoding check compares these strings and nothing else, so a field added to a packet has to be
// added here too, or a wrong decode of it goes unnoticed.
std::string fields(const PacketPositionData& p) { return show({{"x", p.x}, {"y", p.y}, {"z", p.z}}); }
std::string fields(const PacketOrientationData& p) { return show({{"x", p.x}, {"y", p.y}, {"z", p.z}}); }
std::string fields(const PacketWorldUpdate& p) {
    std::string s = show({{"with_ids", p.with_ids}, {"count", (double)p.entries.size()}});
    for (const PacketWorldUpdateEntry& e : p.entries) s += show({{"player", e.player_id}}) + show3("pos", e.pos) + show3("dir", e.dir);
    return s;
}
std::string fields(const PacketInputData& p) { return show({{"player", p.player_id}, {"keys", p.keys}}); }
std::string fields(const PacketWeaponInput& p) { return show({{"player", p.player_id}, {"buttons", p.buttons}}); }
std::string fields(const PacketSetHP& p) {
    return show({{"health", p.health}, {"type", p.type}, {"x", p.x}, {"y", p.y}, {"z", p.z}});
}
std::string fields(const PacketHit& p) { return show({{"player", p.player_id}, {"hit_type", p.hit_type}}); }
std::string fields(const PacketGrenade& p) {
    return show({{"player", p.player_id}, {"fuse", p.fuse}}) + show3("pos", p.pos) + show3("vel", p.vel);
}
std::string fields(const PacketSetTool& p) { return show({{"player", p.player_id}, {"tool", p.tool}}); }
std::string fields(const PacketSetColor& p) {
    return show({{"player", p.player_id}, {"blue", p.blue}, {"green", p.green}, {"red", p.red}});
}
std::string fields(const PacketExistingPlayer& p) {
    return show({{"player", p.player_id}, {"team", p.team}, {"weapon", p.weapon}, {"held_item", p.held_item},
                 {"kills", p.kills}, {"blue", p.blue}, {"green", p.green}, {"red", p.red}}) +
           show_text("name", p.name);
}
std::string fields(const PacketMoveObject& p) {
    return show({{"object", p.object_id}, {"team", p.team}, {"x", p.x}, {"y", p.y}, {"z", p.z}});
}
std::string fields(const PacketCreatePlayer& p) {
    return show({{"player", p.player_id}, {"weapon", p.weapon}, {"team", p.team}, {"x", p.x}, {"y", p.y}, {"z", p.z}}) +
           show_text("name", p.name);
}
std::string fields(const PacketBlockAction& p) {
    return show({{"player", p.player_id}, {"action", p.action}, {"x", p.x}, {"y", p.y}, {"z", p.z}});
}
std::string fields(const PacketBlockLine& p) {
    return show({{"player", p.player_id}, {"sx", p.sx}, {"sy", p.sy}, {"sz", p.sz}, {"ex", p.ex}, {"ey", p.ey},
                 {"ez", p.ez}});
}
// An intel shows its carrier while carried and its position while lying: the wire holds one of
// the two in the same bytes.
std::string fields(const PacketStateData& p) {
    std::string s = show({{"player", p.player_id}, {"fog_blue", p.fog_blue}, {"fog_green", p.fog_green},
                          {"fog_red", p.fog_red}});
    for (int t = 0; t < 2; t++)
        s += show({{"team_blue", p.team_blue[t]}, {"team_green", p.team_green[t]}, {"team_red", p.team_red[t]}}) +
             show_text("team_name", p.team_name[t]);
    s += show({{"mode", p.mode}});
    // Only the part that the mode selects is shown, so what a record holds for the other mode
    // never counts as a difference. An unknown mode shows neither.
    if (p.mode == GAMEMODE_CTF) {
        const PacketCtfState& c = p.ctf;
        s += show({{"score0", c.team_score[0]}, {"score1", c.team_score[1]}, {"limit", c.capture_limit},
                   {"flags", c.intel_flags}});
        // Bit t of the flags says that intel t is carried. With flags 2, intel 0 shows its
        // position and intel 1 its carrier.
        for (int t = 0; t < 2; t++)
            s += (c.intel_flags & (1 << t)) ? show({{"intel.carrier", c.intel[t].carrier}}) : show3("intel", c.intel[t].pos);
        s += show3("base0", c.base[0]) + show3("base1", c.base[1]);
    } else if (p.mode == GAMEMODE_TC) {
        s += show({{"territories", p.tc.territory_count}});
        // The loop takes the count as it is, so it relies on the decoder capping it at the 16
        // records there are.
        for (int i = 0; i < p.tc.territory_count; i++) {
            const PacketTerritory& t = p.tc.territory[i];
            s += show({{"x", t.x}, {"y", t.y}, {"z", t.z}, {"team", t.team}});
        }
    }
    return s;
}
std::string fields(const PacketKillAction& p) {
    return show({{"victim", p.victim_id}, {"killer", p.killer_id}, {"kill_type", p.kill_type},
                 {"respawn", p.respawn_time}});
}
std::string fields(const PacketChatMessage& p) {
    return show({{"player", p.player_id}, {"chat_type", p.chat_type}}) + show_text("text", p.text);
}
std::string fields(const PacketMapStart& p) {
    return show({{"size", p.map_size}, {"has_crc", p.has_crc}, {"crc", p.crc}}) + show_text("name", p.name);
}
std::string fields(const PacketMapChunk& p) { return show_bytes("data", p.data); }
std::string fields(const PacketPlayerLeft& p) { return show({{"player", p.player_id}}); }
std::string fields(const PacketTerritoryCapture& p) {
    return show({{"territory", p.territory}, {"winning", p.winning}, {"team", p.team}});
}
std::string fields(const PacketProgressBar& p) {
    return show({{"territory", p.territory}, {"team", p.team}, {"rate", p.rate}, {"progress", p.progress}});
}
std::string fields(const PacketIntelCapture& p) { return show({{"player", p.player_id}, {"winning", p.winning}}); }
std::string fields(const PacketIntelPickup& p) { return show({{"player", p.player_id}}); }
std::string fields(const PacketIntelDrop& p) {
    return show({{"player", p.player_id}, {"x", p.x}, {"y", p.y}, {"z", p.z}});
}
std::string fields(const PacketFogColor& p) {
    return show({{"unused", p.unused}, {"blue", p.blue}, {"green", p.green}, {"red", p.red}});
}
std::string fields(const PacketWeaponReload& p) {
    return show({{"player", p.player_id}, {"ammo", p.ammo}, {"reserve", p.reserve}});
}
std::string fields(const PacketChangeTeam& p) { return show({{"player", p.player_id}, {"team", p.team}}); }
std::string fields(const PacketChangeWeapon& p) { return show({{"player", p.player_id}, {"weapon", p.weapon}}); }
std::string fields(const PacketHandshakeInit& p) { return show_bytes("data", p.data); }
std::string fields(const PacketHandshakeReturn& p) { return show_bytes("data", p.data); }
std::string fields(const PacketMapCached& p) { return show({{"cached", p.cached}}); }
std::string fields(const PacketVersionSend& p) {
    return show({{"client", p.client}, {"major", p.major}, {"minor", p.minor}, {"revision", p.revision}}) +
           show_text("text", p.text);
}
std::string fields(const PacketExtInfo& p) {
    std::string s = show({{"count", p.count}});
    for (int i = 0; i < p.count; i++) s += show({{"ext", p.extensions[i].id}, {"version", p.extensions[i].version}});
    return s;
}

template <typename T>
struct Wire {
    const char* what;
    // Written for bytes_of: hex pairs, with bars only to group fields, quoted text for its
    // characters alone, and 00*6 for six zero bytes. Quoted text adds no zero byte; a terminator
    // is written out as 00.
    const char* fixture;  // the payload, after the id byte
    T record;
};

template <typename T>
void expect_decodes(const Wire<T>& c, const std::vector<uint8_t>& bytes) {
    // Starts from zeros, so a field the decoder leaves alone matches one that the record leaves
    // out.
    T decoded{};
    // A failed decode returns from this helper only; expect_wire still goes on to check the
    // encoding.
    ASSERT_EQ(packet_decode(bytes.data(), (int)bytes.size(), &decoded), 1);
    EXPECT_EQ(fields(decoded), fields(c.record));
}

// Decoding the fixture gives the record's fields; encoding the record gives the fixture.
template <typename T>
void expect_wire(std::initializer_list<Wire<T>> cases) {
    for (const Wire<T>& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<uint8_t> bytes = bytes_of(c.fixture);
        expect_decodes(c, bytes);
        // A fresh vector for each case, so it holds this packet's payload alone, without the id
        // byte, just like the fixture.
        std::vector<uint8_t> encoded;
        packet_encode(c.record, encoded);
        EXPECT_EQ(encoded, bytes);
    }
}

// Forms the server may send that our encoder never writes: decoding alone is checked.
template <typename T>
void expect_decoded(std::initializer_list<Wire<T>> cases) {
    for (const Wire<T>& c : cases) {
        SCOPED_TRACE(c.what);
        // The temporary bytes last until expect_decodes returns, so a decoded packet that points
        // into them can still be compared.
        expect_decodes(c, bytes_of(c.fixture));
    }
}

// Little-endian f32 values used below:
//   1.0 = 00 00 80 3F   2.0 = 00 00 00 40   3.0 = 00 00 40 40   0.5 = 00 00 00 3F
//  -1.0 = 00 00 80 BF   0.25 = 00 00 80 3E  2.5 = 00 00 20 40   10.0 = 00 00 20 41
// 100.0 = 00 00 C8 42  256.5 = 00 40 80 43  62.0 = 00 00 78 42  130.0 = 00 00 02 43
// 200.0 = 00 00 48 43  -0.75 = 00 00 40 BF

const uint8_t BYTES_DEADBEEF[] = {0xDE, 0xAD, 0xBE, 0xEF};
const uint8_t BYTES_CHUNK[] = {0x78, 0x9C, 0x63, 0x00};

}  // namespace

TEST(Wire, PositionAndOrientation) {
    expect_wire<PacketPositionData>({
        {"position", "00 40 80 43 | 00 00 C8 42 | 00 00 78 42", {.x = 256.5f, .y = 100.0f, .z = 62.0f}},
    });
    expect_wire<PacketOrientationData>({
        {"orientation", "00 00 00 3F | 00 00 80 BF | 00 00 80 3E", {.x = 0.5f, .y = -1.0f, .z = 0.25f}},
    });
}

TEST(Wire, WorldUpdateBothForms) {
    // The payload does not say which form it has, and the decoder gets only the bytes and their
    // length: two entries take 48 bytes without ids and 50 with them. Without ids an entry's place
    // is its player, so the first record must list players 0 and 1 in order. Id 200 shows that the
    // id byte is unsigned.
    expect_wire<PacketWorldUpdate>({
        {"24-byte entries for players 0 and 1",
         "00 00 80 3F 00 00 00 40 00 00 40 40 | 00 00 00 3F 00 00 80 BF 00 00 80 3E |"
         "00 40 80 43 00 00 C8 42 00 00 78 42 | 00 00 80 BF 00 00 00 00 00 00 00 00",
         {.entries = {{0, {1, 2, 3}, {0.5f, -1, 0.25f}}, {1, {256.5f, 100, 62}, {-1, 0, 0}}}, .with_ids = 0}},
        {"25-byte entries with ids 7 and 200",
         "07 | 00 00 80 3F 00 00 00 40 00 00 40 40 | 00 00 00 3F 00 00 80 BF 00 00 80 3E |"
         "C8 | 00 40 80 43 00 00 C8 42 00 00 78 42 | 00 00 80 BF 00 00 00 00 00 00 00 00",
         {.entries = {{7, {1, 2, 3}, {0.5f, -1, 0.25f}}, {200, {256.5f, 100, 62}, {-1, 0, 0}}}, .with_ids = 1}},
    });
}

TEST(Wire, PlayerInputsAndActions) {
    expect_wire<PacketInputData>({
        {"forward, jump and sprint", "05 91", {.player_id = 5, .keys = 0x91}},
    });
    expect_wire<PacketWeaponInput>({
        {"aiming", "05 02", {.player_id = 5, .buttons = 0x02}},
    });
    expect_wire<PacketSetHP>({
        {"a hit from a point", "49 01 | 00 00 80 3F | 00 00 00 40 | 00 00 40 40",
         {.health = 73, .type = 1, .x = 1, .y = 2, .z = 3}},
    });
    // The hit types are wire values: HIT_HEAD has to stay 1 and HIT_MELEE 4.
    expect_wire<PacketHit>({
        {"head", "0C 01", {.player_id = 12, .hit_type = HIT_HEAD}},
        {"spade", "0C 04", {.player_id = 12, .hit_type = HIT_MELEE}},
    });
    expect_wire<PacketGrenade>({
        {"thrown", "04 | 00 00 20 40 | 00 00 80 3F 00 00 00 40 00 00 40 40 | 00 00 00 3F 00 00 80 BF 00 00 80 3E",
         {.player_id = 4, .fuse = 2.5f, .pos = {1, 2, 3}, .vel = {0.5f, -1, 0.25f}}},
    });
    expect_wire<PacketSetTool>({
        {"gun", "03 02", {.player_id = 3, .tool = 2}},
    });
    // Three different components, so an encoder and decoder that both put red first would still
    // fail here.
    expect_wire<PacketSetColor>({
        {"blue, green, red", "03 | 10 20 30", {.player_id = 3, .blue = 0x10, .green = 0x20, .red = 0x30}},
    });
    expect_wire<PacketWeaponReload>({
        {"magazine then reserve", "03 0A 32", {.player_id = 3, .ammo = 10, .reserve = 50}},
    });
    expect_wire<PacketChangeTeam>({
        {"to team 1", "03 01", {.player_id = 3, .team = 1}},
        {"to the spectators", "03 FF", {.player_id = 3, .team = 255}},
    });
    expect_wire<PacketChangeWeapon>({
        {"shotgun", "03 02", {.player_id = 3, .weapon = 2}},
    });
}

TEST(Wire, PlayersJoinAndLeave) {
    // The kill count is a little-endian 32-bit value, and its four different bytes make a wrong
    // byte order visible: 0x01020304 goes out as 04 03 02 01. The nameless spectator still sends
    // the terminator, which makes its payload 12 bytes.
    expect_wire<PacketExistingPlayer>({
        {"team 1, shotgun, grenade held, kills 0x01020304",
         "09 01 02 03 | 04 03 02 01 | 10 20 30 | 'Deuce' 00",
         {.player_id = 9, .team = 1, .weapon = 2, .held_item = 3, .kills = 0x01020304, .blue = 0x10,
          .green = 0x20, .red = 0x30, .name = "Deuce"}},
        {"spectator without a name", "0A FF 00 00 | 00 00 00 00 | 00 00 00 | 00",
         {.player_id = 10, .team = 255, .name = ""}},
    });
    // Weapon comes before team here, the reverse of PacketExistingPlayer: 03 01 00 is player 3,
    // weapon 1, team 0. The differing weapon and team values catch a mix-up of the two.
    expect_wire<PacketCreatePlayer>({
        {"SMG in team 0", "03 01 00 | 00 00 80 3F | 00 00 00 40 | 00 00 40 40 | 'Alice' 00",
         {.player_id = 3, .weapon = 1, .team = 0, .x = 1, .y = 2, .z = 3, .name = "Alice"}},
        {"rifle in team 1", "04 00 01 | 00 40 80 43 | 00 00 C8 42 | 00 00 78 42 | 'Bob' 00",
         {.player_id = 4, .weapon = 0, .team = 1, .x = 256.5f, .y = 100, .z = 62, .name = "Bob"}},
        {"spectator", "05 02 FF | 00 00 00 00 | 00 00 00 00 | 00 00 00 00 | 'Eve' 00",
         {.player_id = 5, .weapon = 2, .team = 255, .name = "Eve"}},
    });
    expect_wire<PacketPlayerLeft>({
        {"player 17", "11", {.player_id = 17}},
    });
}

TEST(Wire, Blocks) {
    // Cells are signed 32-bit little-endian values: 511 is FF 01 00 00 and -1 is FF FF FF FF. The
    // codec passes negative cells and even INT32_MIN through unchanged, so code that uses a
    // decoded cell cannot take its range for granted.
    expect_wire<PacketBlockAction>({
        {"build", "07 00 | 00 01 00 00 | FF 01 00 00 | 3E 00 00 00",
         {.player_id = 7, .action = BLOCK_ACTION_BUILD, .x = 256, .y = 511, .z = 62}},
        {"grenade, negative cell", "07 03 | FF FF FF FF | 02 00 00 00 | 00 00 00 80",
         {.player_id = 7, .action = BLOCK_ACTION_GRENADE, .x = -1, .y = 2, .z = INT32_MIN}},
    });
    expect_wire<PacketBlockLine>({
        {"start, then end", "07 | 01 00 00 00 02 00 00 00 03 00 00 00 | 04 00 00 00 05 00 00 00 06 00 00 00",
         {.player_id = 7, .sx = 1, .sy = 2, .sz = 3, .ex = 4, .ey = 5, .ez = 6}},
    });
}

// Fog and team colours come blue first; the 10-byte names need no terminator.
TEST(Wire, StateDataBothModes) {
    // The base record that the other variants are copied from. Tangerines fills all ten name bytes
    // with no zero after it, while Blue is padded with six.
    PacketStateData lying{
        .player_id = 5, .fog_blue = 0x80, .fog_green = 0xE8, .fog_red = 0xFF,
        .team_blue = {0xFF, 0x00}, .team_green = {0x10, 0xFF}, .team_red = {0x00, 0x20},
        .team_name = {"Blue", "Tangerines"}, .mode = GAMEMODE_CTF,
        .ctf = {.team_score = {3, 4}, .capture_limit = 10, .intel_flags = 0,
                .intel = {{.pos = {1, 2, 3}}, {.pos = {256.5f, 100, 62}}},
                .base = {{0.5f, -1, 0.25f}, {130, 200, 2.5f}}},
    };
    PacketStateData carried = lying;
    carried.ctf.intel_flags = 2;
    // The carrier takes the first of the 12 bytes a position would use and 11 zero bytes follow,
    // so the packet keeps its length and the bases stay at the same offsets.
    carried.ctf.intel[1] = {.pos = {0, 0, 0}, .carrier = 12};
    PacketStateData tc = lying;
    tc.mode = GAMEMODE_TC;
    // Each territory is three floats and a team byte, 13 bytes. All 16 are on the wire whatever
    // the count, so 2 used ones leave 14 * 13 = 182 zero bytes.
    tc.tc = {.territory_count = 2, .territory = {{130, 200, 62, 1}, {1, 2, 3, 2}}};

    // Player id, fog, two team colours and two 10-byte names: 1 + 3 + 3 + 3 + 20 = 30 bytes. The
    // mode byte that follows makes the 31 of the size checks below.
    const char* head =
        "05 | 80 E8 FF | FF 10 00 | 00 FF 20 | 'Blue' 00*6 | 'Tangerines' |";
    const std::string ctf_lying = std::string(head) +
        "00 | 03 04 0A 00 |"
        "00 00 80 3F 00 00 00 40 00 00 40 40 | 00 40 80 43 00 00 C8 42 00 00 78 42 |"
        "00 00 00 3F 00 00 80 BF 00 00 80 3E | 00 00 02 43 00 00 48 43 00 00 20 40";
    const std::string ctf_carried = std::string(head) +
        "00 | 03 04 0A 02 |"
        "00 00 80 3F 00 00 00 40 00 00 40 40 | 0C 00*11 |"
        "00 00 00 3F 00 00 80 BF 00 00 80 3E | 00 00 02 43 00 00 48 43 00 00 20 40";
    const std::string tc_bytes = std::string(head) +
        "01 | 02 | 00 00 02 43 00 00 48 43 00 00 78 42 01 | 00 00 80 3F 00 00 00 40 00 00 40 40 02 |"
        "00*182";
    expect_wire<PacketStateData>({
        {"capture the flag, both intels lying", ctf_lying.c_str(), lying},
        {"capture the flag, team 1's intel carried by 12", ctf_carried.c_str(), carried},
        {"territory control, 2 of 16 records used", tc_bytes.c_str(), tc},
    });
    // Checks the fixtures themselves. Capture the flag adds 4 bytes of scores, limit and flags,
    // then two intels and two bases of 12 bytes each: 4 + 48 = 52. Territory control adds the
    // count and 16 * 13 = 208, which is 209.
    EXPECT_EQ(bytes_of(ctf_lying.c_str()).size(), 31u + 52u);
    EXPECT_EQ(bytes_of(tc_bytes.c_str()).size(), 31u + 209u);

    PacketStateData sixteen = tc;
    sixteen.tc.territory_count = 16;
    const std::string over = std::string(head) +
        "01 | 14 | 00 00 02 43 00 00 48 43 00 00 78 42 01 | 00 00 80 3F 00 00 00 40 00 00 40 40 02 | 00*182";
    // The count byte 0x14 is 20. Only decoding is checked, because encoding the capped record
    // would write 0x10 and never give this fixture back. The 14 records past the two used ones
    // read as zeros.
    expect_decoded<PacketStateData>({
        {"a territory count above 16 reads as 16", over.c_str(), sixteen},
    });
}

TEST(Wire, KillEveryType) {
    // Victim 4 and killer 9 differ so that a swap shows; a fall and a change of team or weapon
    // name the same player in both. The numbers 0 to 6 tie each KILL_ constant to its wire value,
    // so renumbering them breaks this test.
    expect_wire<PacketKillAction>({
        {"weapon", "04 09 00 05", {.victim_id = 4, .killer_id = 9, .kill_type = KILL_WEAPON, .respawn_time = 5}},
        {"headshot", "04 09 01 05", {.victim_id = 4, .killer_id = 9, .kill_type = KILL_HEADSHOT, .respawn_time = 5}},
        {"spade", "04 09 02 05", {.victim_id = 4, .killer_id = 9, .kill_type = KILL_SPADE, .respawn_time = 5}},
        {"grenade", "04 09 03 0A", {.victim_id = 4, .killer_id = 9, .kill_type = KILL_GRENADE, .respawn_time = 10}},
        {"fall", "04 04 04 05", {.victim_id = 4, .killer_id = 4, .kill_type = KILL_FALL, .respawn_time = 5}},
        {"team change", "04 04 05 00",
         {.victim_id = 4, .killer_id = 4, .kill_type = KILL_TEAM_CHANGE, .respawn_time = 0}},
        {"weapon change", "04 04 06 00",
         {.victim_id = 4, .killer_id = 4, .kill_type = KILL_WEAPON_CHANGE, .respawn_time = 0}},
    });
}

TEST(Wire, Chat) {
    // The encoder ends the text with a zero byte. A system message need not name a real player:
    // here the id is 255.
    expect_wire<PacketChatMessage>({
        {"team chat", "03 01 'gg all' 00", {.player_id = 3, .chat_type = CHAT_TEAM, .text = "gg all"}},
        {"disconnect reason", "FF 02 'Kicked: afk' 00",
         {.player_id = 255, .chat_type = CHAT_SYSTEM, .text = "Kicked: afk"}},
    });
    // Four bytes with no terminator: the decoder has to stop at the packet's length. Encoding
    // would add the zero and give five bytes, so this form is only decoded.
    expect_decoded<PacketChatMessage>({
        {"a text without its zero byte runs to the end", "03 00 'hi'",
         {.player_id = 3, .chat_type = CHAT_ALL, .text = "hi"}},
    });
}

TEST(Wire, MapTransfer) {
    // has_crc is not a byte on the wire: a payload of 4 bytes holds the size alone, and the longer
    // one carries the CRC and name. The CRC is read little-endian like the size, so bytes 12 34 56
    // 78 give 0x78563412.
    expect_wire<PacketMapStart>({
        {"size only", "00 10 0E 00", {.map_size = 0x000E1000, .has_crc = 0}},
        {"size, CRC bytes 12 34 56 78 and name", "00 10 0E 00 | 12 34 56 78 | 'hallway' 00",
         {.map_size = 0x000E1000, .has_crc = 1, .crc = 0x78563412, .name = "hallway"}},
    });
    expect_wire<PacketMapChunk>({
        {"opaque bytes", "78 9C 63 00", {.data = BYTES_CHUNK}},
    });
    expect_wire<PacketMapCached>({
        {"cached", "01", {.cached = 1}},
        {"not cached", "00", {.cached = 0}},
    });
}

TEST(Wire, GameModeObjects) {
    expect_wire<PacketMoveObject>({
        {"team 1's base", "03 01 | 00 00 02 43 | 00 00 48 43 | 00 00 78 42",
         {.object_id = 3, .team = 1, .x = 130, .y = 200, .z = 62}},
    });
    expect_wire<PacketTerritoryCapture>({
        {"winning capture by team 1", "05 01 01", {.territory = 5, .winning = 1, .team = 1}},
    });
    // The rate is a signed byte: FE is -2, and a decoder reading it unsigned would show 254.
    expect_wire<PacketProgressBar>({
        {"signed rate", "03 00 FE | 00 00 00 3F", {.territory = 3, .team = 0, .rate = -2, .progress = 0.5f}},
    });
    expect_wire<PacketIntelCapture>({
        {"winning", "07 01", {.player_id = 7, .winning = 1}},
    });
    expect_wire<PacketIntelPickup>({
        {"player 7", "07", {.player_id = 7}},
    });
    expect_wire<PacketIntelDrop>({
        {"where it lies", "07 | 00 00 02 43 | 00 00 48 43 | 00 00 78 42", {.player_id = 7, .x = 130, .y = 200, .z = 62}},
    });
    expect_wire<PacketFogColor>({
        {"blue, green, red", "00 | 80 E8 FF", {.unused = 0, .blue = 0x80, .green = 0xE8, .red = 0xFF}},
    });
}

TEST(Wire, HandshakeVersionAndExtensions) {
    expect_wire<PacketHandshakeInit>({
        {"opaque", "DE AD BE EF", {.data = BYTES_DEADBEEF}},
    });
    expect_wire<PacketHandshakeReturn>({
        {"the same bytes back", "DE AD BE EF", {.data = BYTES_DEADBEEF}},
    });
    // The text has no terminator and no length, unlike chat and player names, so it runs to the
    // end of the payload, and an encoder that added a zero would fail here.
    expect_wire<PacketVersionSend>({
        {"text without a zero byte", "48 00 01 04 | 'Hexcairn (Linux) 1a2b3c4'",
         {.client = 0x48, .major = 0, .minor = 1, .revision = 4, .text = "Hexcairn (Linux) 1a2b3c4"}},
    });
    // A count byte, then an id and a version for each extension, so three make 7 bytes and none
    // makes a single 00.
    expect_wire<PacketExtInfo>({
        {"three packetless extensions", "03 | C0 01 | C1 01 | C2 01",
         {.count = 3, .extensions = {{0xC0, 1}, {0xC1, 1}, {0xC2, 1}}}},
        {"none", "00", {.count = 0}},
    });

    // What this client announces, byte for byte.
    std::vector<uint8_t> ext;
    // The record comes from the client's own code, so adding an extension or raising a version
    // there has to change these bytes as well.
    packet_encode(packet_client_extensions(), ext);
    EXPECT_EQ(ext, bytes_of("03 C0 01 C1 01 C2 01"));
}
