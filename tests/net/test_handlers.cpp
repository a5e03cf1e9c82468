/*
 * Feeds server packets to the client's network dispatcher and checks what they do to the global
 * game, map, camera, fog and connection state. Packets are either built from structs and
 * serialised by deliver, or written out as bytes and turned into a buffer by receive; both end in
 * network_dispatch, so parsing is exercised along with handling. The fixture sets up four known
 * players and two named, coloured teams before each test. Inside a test, packets build on the
 * state left by earlier ones, so their order matters. Many cases send NaN, out-of-range numbers or
 * unknown ids and expect the old state, or a finite value, to remain.
 */
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "game/game.h"
#include "game/grenade.h"
#include "game/weapon.h"
#include "net/connection.h"
#include "net/net_test.h"
#include "net/session_bytes.h"
#include "net/wire_bytes.h"
#include "support/render_log.h"
#include "render/gfx.h"

namespace {

// Colours are packed with red in the low byte, green in bits 8-15 and blue in bits 16-23, so this
// is pure red and 0x00FFFF is yellow.
constexpr uint32_t RED = 0x0000FF;
// NaN compares unequal even to itself, so the tests can't look for it with EXPECT_EQ; they check
// std::isfinite or that the earlier value is still there.
const float NaN = std::numeric_limits<float>::quiet_NaN();

// Serialises the struct and hands the bytes to the dispatcher, so a field must survive both
// packet_build and the parser before a handler sees it. The call is synchronous: expectations can
// follow directly.
template <typename T>
void deliver(const T& packet) {
    std::vector<uint8_t> whole = packet_build(packet);
    network_dispatch(whole.data(), (int)whole.size());
}

// Index 0 holds the newest line of a channel. In these tests channel 0 carries chat and game
// messages, and channel 1 the kill feed.
std::string last_line(int channel) { return game.chat.channels[channel].text[0]; }
uint32_t last_colour(int channel) { return game.chat.channels[channel].colour[0]; }

void clear_chat() {
    for (ChatChannel& c : game.chat.channels) c = ChatChannel{};
}

// Players 0 and 1 are in team 0 (Blue), player 2 is in team 1 (Green) and player 3 has team 255, a
// spectator. Player 0 is the local one. The names, teams and colours here are what the expected
// lines in the tests are made of.
class Handlers : public NetTest {
  protected:
    void SetUp() override {
        NetTest::SetUp();
        reset();
    }
    // Separate from SetUp so that a test can start afresh between table rows. player_init comes
    // before add_player, since the players added must be the ones left in place.
    void reset() {
        player_init();
        clear_chat();
        strcpy(game_state.team_name[0], "Blue");
        strcpy(game_state.team_name[1], "Green");
        game_state.team_color[0] = {0x10, 0x20, 0x30};
        game_state.team_color[1] = {0x40, 0x50, 0x60};
        game.local_player_id = 0;
        add_player(0, "Me", 0);
        add_player(1, "Ann", 0);
        add_player(2, "Bob", 1);
        add_player(3, "Cy", 255);
    }
};

}  // namespace

// Each row starts from a fresh state and sends one kill. The line takes the colour of the killer's
// team, except when the local player is the victim, which makes it red.
TEST_F(Handlers, KillFeed) {
    struct Case {
        const char* what;
        uint8_t victim, killer, type;
        const char* line;      // kill-feed line, or "" for none
        uint32_t colour;
        int killer_score;      // the killer's score afterwards
        bool victim_dead;
    };
    // Team colours come out with blue on top: Ann's {0x10, 0x20, 0x30} gives 0x302010 and Bob's
    // {0x40, 0x50, 0x60} gives 0x605040. The spectator's kill writes no line but still scores and
    // still kills. A fall names the victim as its own killer and earns nothing. An unknown type
    // must leave even the victim alive.
    const Case cases[] = {
        {"weapon", 2, 1, KILL_WEAPON, "Ann killed Bob (Rifle)", 0x302010, 1, true},
        {"headshot", 1, 2, KILL_HEADSHOT, "Bob killed Ann (Headshot)", 0x605040, 1, true},
        {"spectator killer: no line", 1, 3, KILL_GRENADE, "", 0, 1, true},
        {"fall: no score", 2, 2, KILL_FALL, "Bob fell too far", 0x605040, 0, true},
        {"local victim: red", 0, 2, KILL_SPADE, "Bob killed Me (Spade)", RED, 1, true},
        {"unknown type: ignored", 1, 2, 7, "", 0, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Without this, scores, deaths and kill-feed lines of earlier rows would leak into the
        // next; the row without a line would find the headshot's line.
        reset();
        // The weapon is not in the packet: "(Rifle)" in the first row comes from the killer's
        // current weapon.
        game.players[1].weapon = WEAPON_RIFLE;
        deliver(PacketKillAction{c.victim, c.killer, c.type, 5});
        EXPECT_EQ(last_line(1), c.line);
        // Rows without a line have no colour to compare.
        if (c.line[0]) {
            EXPECT_EQ(last_colour(1), c.colour);
        }
        EXPECT_EQ(game.players[c.killer].score, c.killer_score);
        EXPECT_EQ(game.players[c.victim].alive, c.victim_dead ? 0 : 1);
    }
    // The local player's death starts the death view and the respawn countdown.
    reset();
    // The killer's position is set because the hurt source is taken from it: x = 100 here must
    // turn up in hurt_source[0].
    game.players[2].pos = {100, 30, 100};
    deliver(PacketKillAction{0, 2, KILL_WEAPON, 8});
    EXPECT_EQ(game.local.respawn_time, 8);
    EXPECT_EQ(game.camera.mode, CAM_DEATH_VIEW);
    EXPECT_EQ(game.local.hurt_source[0], 100.0f);
}

TEST_F(Handlers, ChatLines) {
    // snprintf cuts the text to the packet's field and always terminates it, so an overlong string
    // can be passed in.
    auto chat_packet = [](uint8_t id, uint8_t type, const char* text) {
        PacketChatMessage m{};
        m.player_id = id;
        m.chat_type = type;
        snprintf(m.text, sizeof m.text, "%s", text);
        return m;
    };
    deliver(chat_packet(2, CHAT_TEAM, "hi"));
    EXPECT_EQ(last_line(0), "Bob (Green): hi");
    EXPECT_EQ(last_colour(0), 0x605040u);  // team 1's colour, blue in bits 16-23
    deliver(chat_packet(3, CHAT_ALL, "yo"));
    EXPECT_EQ(last_line(0), "Cy (Spectator): yo");
    EXPECT_EQ(last_colour(0), 0xFFFFFFu);
    deliver(chat_packet(77, CHAT_TEAM, "ghost"));  // no player: the server speaks, as in its own messages
    EXPECT_EQ(last_line(0), "ghost");
    EXPECT_EQ(last_colour(0), RED);
    // Neither a known player nor a known chat type: the text is shown bare, without a name or
    // team.
    deliver(chat_packet(9, 42, "plain"));
    EXPECT_EQ(last_line(0), "plain");

    // A long line stays within 255 characters.
    std::string longest(300, 'x');
    // The prefix "Ann (Blue): " takes 12 characters of the 255, so the text itself is cut further
    // than the line limit alone suggests.
    deliver(chat_packet(1, CHAT_ALL, longest.c_str()));
    EXPECT_EQ(last_line(0).size(), 255u);

    // The disconnect text: no line.
    connection.network.custom_reason[0] = 0;
    // A system message from id 255 goes to custom_reason instead of the chat while that reason is
    // empty here. Only the first 16 characters are kept, which cuts "forever" and leaves the
    // trailing space.
    deliver(chat_packet(255, CHAT_SYSTEM, "You were banned forever"));
    EXPECT_STREQ(connection.network.custom_reason, "You were banned ");
    // The newest line is still the 255-character one from before, which shows that nothing was
    // added.
    EXPECT_EQ(last_line(0).size(), 255u);
    connection.network.custom_reason[0] = 0;

    struct Popup {
        uint8_t type;
        uint32_t colour;
    };
    // The player id is a real one, yet the popup shows the bare text without "Ann (Blue): ". The
    // beeping types differ from the silent ones in type only: text and 5-second duration follow
    // the same rule.
    for (Popup p : {Popup{CHAT_BIG_RED, RED}, Popup{CHAT_BIG_WHITE, 0xFFFFFF}, Popup{CHAT_BIG_YELLOW_BEEP, 0x00FFFF},
                    Popup{CHAT_BIG_RED_BEEP, RED}}) {
        deliver(chat_packet(1, p.type, "BIG"));
        EXPECT_STREQ(game.chat.popup_text, "BIG");
        EXPECT_EQ(game.chat.popup_colour, p.colour);
        EXPECT_EQ(game.chat.popup_duration, 5.0f);
    }
}

TEST_F(Handlers, GameStateOfBothModes) {
    PacketStateData s{};
    s.player_id = 7;
    s.fog_red = 255;
    s.fog_green = 0;
    // Fog bytes are scaled by 255, so 51 becomes 0.2.
    s.fog_blue = 51;
    s.team_red[0] = 1;
    s.team_blue[1] = 9;
    strcpy(s.team_name[0], "Reds");
    strcpy(s.team_name[1], "Blues");
    s.mode = GAMEMODE_CTF;
    s.ctf.team_score[0] = 3;
    s.ctf.capture_limit = 10;
    s.ctf.intel[0] = {{NaN, 5, 6}, 0};  // undefined numbers never reach the game
    // Finite but absurdly large: a check for NaN alone would let it through, so the coordinate
    // must also be held to a limit, at most 4096.
    s.ctf.base[1][0] = 1e30f;
    // Loading and the popup are switched on first, so that the zeros expected below prove the
    // state packet ended both.
    connection.download.loading = 1;
    game.chat.popup_duration = 10;
    deliver(s);
    EXPECT_STREQ(game_state.team_name[0], "Reds");
    EXPECT_EQ(game_state_team_color(0), 1u);
    EXPECT_EQ(game_state_team_color(1), 0x090000u);
    EXPECT_EQ(game_state.ctf.team_score[0], 3);
    EXPECT_TRUE(std::isfinite(game_state.ctf.intel[0].pos[0]));
    EXPECT_LE(game_state.ctf.base[1][0], 4096.0f);
    EXPECT_EQ(fog_colour[0], 1.0f);
    EXPECT_FLOAT_EQ(fog_colour[2], 0.2f);
    EXPECT_EQ(game.local_player_id, 7);
    EXPECT_EQ(game.local.health, 100);
    EXPECT_EQ(game.camera.mode, CAM_SELECT);
    EXPECT_EQ(connection.download.loading, 0);
    EXPECT_EQ(game.chat.popup_duration, 0.0f);

    s.mode = GAMEMODE_TC;
    s.tc.territory_count = 3;
    s.tc.territory[2] = {130, 200, 10, 1};
    deliver(s);
    EXPECT_EQ(game_state.mode, GAMEMODE_TC);
    EXPECT_EQ(game_state.tc.territory_count, 3);
    EXPECT_EQ(game_state.tc.territory[2].team, 1);

    // An unknown mode keeps the previous mode data.
    s.mode = 9;
    // A count of 0 that must not arrive: were the mode data taken over in spite of the unknown
    // mode, the 3 below would be lost.
    s.tc.territory_count = 0;
    deliver(s);
    EXPECT_EQ(game_state.tc.territory_count, 3);
}

TEST_F(Handlers, TerritoryControl) {
    game_state.mode = GAMEMODE_TC;
    game_state.tc.territory_count = 2;
    // Owner 2 is neither team 0 nor team 1, so the capture below has a visible effect. The
    // position (130, 200) is what the message names as C4: with squares of 64 blocks, 130 / 64 = 2
    // is the third letter and 200 / 64 = 3 the fourth number.
    game_state.tc.territory[1] = {130, 200, 10, 2};
    deliver(PacketTerritoryCapture{1, 0, 1});
    EXPECT_EQ(game_state.tc.territory[1].team, 1);
    EXPECT_EQ(last_line(0), "Green have captured C4");
    // The middle value marks the winning capture, which raises the popup for the capturing team,
    // here team 0.
    deliver(PacketTerritoryCapture{1, 1, 0});
    EXPECT_STREQ(game.chat.popup_text, "Blue Team Wins!");
    // Territory numbers beyond the count, and packets of the other mode, change nothing.
    clear_chat();
    // With a count of 2 the valid numbers are 0 and 1, so 2 is the first one out of range.
    deliver(PacketTerritoryCapture{2, 0, 1});
    deliver(PacketTerritoryCapture{200, 0, 1});
    deliver(PacketMoveObject{5, 1, 1, 2, 3});
    EXPECT_EQ(last_line(0), "");
    // Progress is held to at most 1, so 7.5 becomes 1, while the rate may be negative and is kept
    // as sent.
    deliver(PacketProgressBar{1, 1, -3, 7.5f});
    EXPECT_EQ(capture_progress.progress, 1.0f);
    EXPECT_EQ(capture_progress.rate, -3.0f);
    // NaN fails every ordered comparison, so a plain clamp may pass it on; it has to end as 0.
    deliver(PacketProgressBar{1, 1, 2, NaN});
    EXPECT_EQ(capture_progress.progress, 0.0f);
    // The mode is still territory control, so an intel pickup must not set a flag.
    deliver(PacketIntelPickup{1});
    EXPECT_EQ(game_state.ctf.intel_flags, 0);
}

TEST_F(Handlers, CaptureTheFlag) {
    game_state.mode = GAMEMODE_CTF;
    // The packet names only the player. Ann is in team 0, so she takes the intel of team 1, and
    // the flag is bit 1, value 2.
    deliver(PacketIntelPickup{1});
    EXPECT_EQ(game_state.ctf.intel_flags, 2);
    EXPECT_EQ(game_state.ctf.intel[1].carrier, 1);
    EXPECT_EQ(last_line(0), "Ann has the Green Intel");
    deliver(PacketIntelDrop{1, 5, 6, 7});
    EXPECT_EQ(game_state.ctf.intel_flags, 0);
    EXPECT_EQ(game_state.ctf.intel[1].pos[2], 7.0f);
    EXPECT_EQ(last_line(0), "Ann has dropped the Green Intel");
    // Bob scores for his own team 1 and gains 10 points himself, while the message names the other
    // team's intel. The second value is the winning mark.
    deliver(PacketIntelCapture{2, 0});
    EXPECT_EQ(game_state.ctf.team_score[1], 1);
    EXPECT_EQ(game.players[2].score, 10);
    EXPECT_EQ(last_line(0), "Bob has captured the Blue Intel");
    // The winning capture shows the popup and starts the scores over, so team 1 reads 0 and not 2.
    deliver(PacketIntelCapture{2, 1});
    EXPECT_STREQ(game.chat.popup_text, "Green Team Wins!");
    EXPECT_EQ(game_state.ctf.team_score[1], 0);
    // Object numbers cover both intels and both bases: 0 moves the intel of team 0, and 3 the base
    // of team 1.
    deliver(PacketMoveObject{3, 0, 9, 8, 7});
    EXPECT_EQ(game_state.ctf.base[1][0], 9.0f);
    deliver(PacketMoveObject{0, 0, NaN, 8, 7});
    EXPECT_TRUE(std::isfinite(game_state.ctf.intel[0].pos[0]));
}

TEST_F(Handlers, PlayersJoinMoveAndLeave) {
    PacketExistingPlayer e{};
    e.player_id = 20;
    e.team = 1;
    e.weapon = WEAPON_SMG;
    e.held_item = TOOL_SPADE;
    e.kills = 12;
    e.red = 200;
    strcpy(e.name, "Dee");
    // Only while joined is set does a new player get announced; it is cleared again once the
    // packet is handled.
    connection.network.joined = 1;  // a join while the local player plays
    deliver(e);
    connection.network.joined = 0;
    EXPECT_EQ(last_line(0), "Dee joined the Green team");
    EXPECT_EQ(game.players[20].connected, 1);
    EXPECT_EQ(game.players[20].score, 12);
    EXPECT_EQ(game.players[20].block_red, 200);
    EXPECT_STREQ(game.players[20].name, "Dee");

    deliver(PacketSetTool{20, 4});  // no such tool
    EXPECT_EQ(game.players[20].held_item, TOOL_SPADE);
    deliver(PacketSetTool{20, TOOL_BLOCK});
    EXPECT_EQ(game.players[20].held_item, TOOL_BLOCK);

    // World updates move remote players by more than 0.1 blocks, never with undefined numbers.
    game.players[20].pos = {10, 50, 20};
    PacketWorldUpdate u;
    u.with_ids = 1;
    // Wire (x, y, z) becomes game (x, 63 - z, y), so z = 13 is height 50 and the player differs by
    // 0.05 in x only. The position stays exactly 10, but the orientation is applied all the same:
    // wire (0, 1, 0) is game (0, 0, 1).
    u.entries.push_back({20, {10.05f, 20, 13}, {0, 1, 0}});  // within 0.1: kept
    deliver(u);
    EXPECT_EQ(game.players[20].pos.x, 10.0f);
    EXPECT_EQ(game.players[20].orientation.z, 1.0f);
    // Position and orientation are judged separately: the move to (30, 60, 40) is taken, while the
    // NaN direction is dropped and the earlier one stays.
    u.entries[0] = {20, {30, 40, 3}, {NaN, 0, 0}};
    deliver(u);
    EXPECT_EQ(game.players[20].pos.x, 30.0f);
    EXPECT_EQ(game.players[20].pos.y, 60.0f);
    EXPECT_EQ(game.players[20].pos.z, 40.0f);
    EXPECT_EQ(game.players[20].orientation.z, 1.0f);
    u.entries[0] = {20, {NaN, 1, 1}, {0, 0, 0}};
    deliver(u);
    EXPECT_EQ(game.players[20].pos.x, 30.0f);
    u.entries[0] = {0, {99, 99, 9}, {1, 0, 0}};  // the local player is left to its own simulation
    game.players[0].pos = {1, 2, 3};
    deliver(u);
    EXPECT_EQ(game.players[0].pos.x, 1.0f);

    deliver(PacketInputData{20, PLAYER_KEY_FORWARD | PLAYER_KEY_JUMP});
    EXPECT_EQ(game.players[20].input_keys, PLAYER_KEY_FORWARD | PLAYER_KEY_JUMP);
    EXPECT_EQ(game.players[20].jump, 1);
    // Only the two low bits are buttons, so 0xFF is reduced to 3.
    deliver(PacketWeaponInput{20, 0xFF});
    EXPECT_EQ(game.players[20].input_buttons, 3);

    deliver(PacketPlayerLeft{20});
    EXPECT_EQ(game.players[20].connected, 0);
    EXPECT_EQ(last_line(0), "Dee disconnected");
}

// The server puts the local player where it says (wire x, y across, z down), never at a
// position that is not a number.
TEST_F(Handlers, APositionFromTheServerPutsTheLocalPlayerThere) {
    Player& me = game.players[game.local_player_id];
    me.pos = {1, 2, 3};
    deliver(PacketPositionData{100.5f, 200.5f, 30.0f});
    EXPECT_FLOAT_EQ(me.pos.x, 100.5f);
    EXPECT_FLOAT_EQ(me.pos.y, map_game_y(30.0f));
    EXPECT_FLOAT_EQ(me.pos.z, 200.5f);
    // One bad coordinate rejects the whole packet. In the second of these x and y are good
    // numbers, yet x must stay 100.5 and z 200.5, so no part may be written before all three are
    // checked.
    deliver(PacketPositionData{NaN, 10.5f, 20.0f});
    deliver(PacketPositionData{10.5f, 10.5f, NaN});
    EXPECT_FLOAT_EQ(me.pos.x, 100.5f);
    EXPECT_FLOAT_EQ(me.pos.z, 200.5f);
}

TEST_F(Handlers, CreatingTheLocalPlayerJoins) {
    PacketCreatePlayer c{};
    c.player_id = 0;
    c.team = 1;
    c.x = 100;
    c.y = 200;
    c.z = 30;
    strcpy(c.name, "Me");
    connection.network.joined = 0;
    deliver(c);
    EXPECT_EQ(connection.network.joined, 1);
    EXPECT_EQ(game.camera.mode, CAM_FIRST_PERSON);
    // 4.71225 is 1.5 times 3.1415, a yaw of about three quarters of a turn, matching the
    // orientation x = -1 that a player of team 1 starts with.
    EXPECT_FLOAT_EQ(camera.rot_x, 4.71225f);
    // Height is 63 - 30 = 33.
    EXPECT_EQ(game.players[0].pos.y, 33.0f);
    EXPECT_EQ(game.players[0].orientation.x, -1.0f);
    EXPECT_EQ(game.local.blocks, 50);

    c.team = TEAM_SPECTATOR;
    // A spectator gets the free camera at the spawn point, where wire y becomes camera z.
    deliver(c);
    EXPECT_EQ(game.camera.mode, CAM_SPECTATOR);
    EXPECT_EQ(camera.x, 100.0f);
    EXPECT_EQ(camera.z, 200.0f);

    // Undefined numbers from the server become a defined spawn point.
    c.player_id = 40;
    c.x = NaN;
    deliver(c);
    EXPECT_TRUE(std::isfinite(game.players[40].pos.x));
}

TEST_F(Handlers, BlockActions) {
    map_init();
    game.players[1].block_red = 0x11;
    game.players[1].block_green = 0x22;
    game.players[1].block_blue = 0x33;
    // The cell's height is 63 - 33 = 30. The packet has no colour: the block takes the player's
    // own, packed as 0x332211 from 0x11, 0x22, 0x33.
    deliver(PacketBlockAction{1, BLOCK_ACTION_BUILD, 10, 20, 33});  // game (10, 30, 20)
    EXPECT_EQ(map_get(10, 30, 20), 0x332211u);
    deliver(PacketBlockAction{1, BLOCK_ACTION_DESTROY, 10, 20, 33});
    EXPECT_TRUE(map_isair(10, 30, 20));
    // The bottom layer can't be destroyed.
    deliver(PacketBlockAction{1, BLOCK_ACTION_DESTROY, 5, 5, 63});
    EXPECT_FALSE(map_isair(5, 0, 5));
    // A grenade clears a 3 x 3 x 3 cube.
    for (int y = 29; y <= 31; y++)
        for (int x = 49; x <= 51; x++) map_set(x, y, 50, 0x777777);
    map_set(50, 28, 50, 0x777777);
    deliver(PacketBlockAction{1, BLOCK_ACTION_GRENADE, 50, 50, 33});
    for (int y = 29; y <= 31; y++) EXPECT_TRUE(map_isair(50, y, 50));
    // Cells far outside the map, or numbers that would overflow, change nothing.
    deliver(PacketBlockAction{1, BLOCK_ACTION_BUILD, INT32_MAX, INT32_MIN, INT32_MIN});
    deliver(PacketBlockAction{1, BLOCK_ACTION_GRENADE, -1, 600, -5});
    // A burst centred just outside the map clears the part of its cube inside it: here the
    // column x = 0 of a centre at x = -1 (and, across the far edge, z = 511 of z = 512).
    for (int y = 1; y <= 31; y++) map_set(1, y, 100, 0x777777);  // a pillar on the floor
    for (int y = 29; y <= 31; y++) {
        map_set(0, y, 100, 0x777777);
        map_set(200, y, 511, 0x777777);
    }
    // The cube around x = -1 spans x from -2 to 0, so x = 0 is cleared and the pillar at x = 1
    // stays. Rejecting the burst because its centre is outside would miss that column.
    deliver(PacketBlockAction{1, BLOCK_ACTION_GRENADE, -1, 100, 33});
    deliver(PacketBlockAction{1, BLOCK_ACTION_GRENADE, 200, 512, 33});
    for (int y = 29; y <= 31; y++) {
        EXPECT_TRUE(map_isair(0, y, 100)) << y;
        EXPECT_FALSE(map_isair(1, y, 100)) << y;  // outside the cube
        EXPECT_TRUE(map_isair(200, y, 511)) << y;
    }
    // The distance between these ends doesn't fit in 32 bits. Nothing is expected of the map here;
    // the dispatch only has to return, without walking billions of cells.
    deliver(PacketBlockLine{1, INT32_MIN, 0, 0, INT32_MAX, 0, 0});

    // A line fills the air cells only.
    map_set(103, 30, 100, 0x010101);
    // Both ends belong to the line, so x runs from 100 to 105, six cells, with 103 already taken
    // and keeping its colour.
    deliver(PacketBlockLine{1, 100, 100, 33, 105, 100, 33});
    for (int x = 100; x <= 105; x++) EXPECT_FALSE(map_isair(x, 30, 100)) << x;
    EXPECT_EQ(map_get(103, 30, 100), 0x010101u);
    EXPECT_EQ(map_get(104, 30, 100), 0x332211u);
}

TEST_F(Handlers, LocalSupplies) {
    // The source of the damage is converted like other positions: z = 3 gives height 60.
    deliver(PacketSetHP{42, 1, 10, 20, 3});
    EXPECT_EQ(game.local.health, 42);
    EXPECT_EQ(game.local.hurt_source[1], 60.0f);
    // A bad source must not cost the update: health still drops to 40, and only the position has
    // to be kept finite.
    deliver(PacketSetHP{40, 0, NaN, 20, 3});
    EXPECT_EQ(game.local.health, 40);
    EXPECT_TRUE(std::isfinite(game.local.hurt_source[0]));
    deliver(PacketWeaponReload{0, 7, 21});
    EXPECT_EQ(game.local.ammo, 7);
    EXPECT_EQ(game.local.ammo_reserve, 21);
    deliver(PacketRestock{});
    EXPECT_EQ(game.local.health, 100);
    EXPECT_EQ(game.local.grenades, 3);
    deliver(PacketChangeWeapon{2, WEAPON_SHOTGUN});
    EXPECT_EQ(game.players[2].weapon, WEAPON_SHOTGUN);
    // The third of the four bytes is green, so 255 there gives fog_colour[1] = 1.
    deliver(PacketFogColor{0, 0, 255, 0});
    EXPECT_EQ(fog_colour[1], 1.0f);
    EXPECT_EQ(fog_colour[0], 0.0f);
}

namespace {

// Fixtures are hex text with the packet id as the first byte; bars separate fields and quotes hold
// plain text.
void receive(const char* fixture) {
    std::vector<uint8_t> bytes = bytes_of(fixture);
    network_dispatch(bytes.data(), (int)bytes.size());
}

// Counts the lines in use; an empty string marks a free one.
int lines(int channel) {
    int n = 0;
    for (const char* t : game.chat.channels[channel].text) n += t[0] != 0;
    return n;
}

}  // namespace

// Replays a join in the order listed: map start, players, state, chat, own spawn, then play. It
// drops the fixture's players and teams first, so that names and teams can only come from the
// packets.
TEST_F(Handlers, ASessionAsServersSendIt) {
    player_init();
    clear_chat();
    game_state = GameState{};
    connection.handlers = HandlersState{};
    connection.network.joined = 0;
    LogCapture log;

    receive(MAP_START_SIZE_ONLY);
    EXPECT_EQ(connection.download.loading, 1);
    EXPECT_EQ(connection.download.size, 4096);
    for (const char* p : LISTED_PLAYERS) receive(p);
    receive(STATE_DATA);
    EXPECT_STREQ(game_state.team_name[1], "Red Team");
    EXPECT_EQ(game.local_player_id, 0);
    // The players already there are listed, silently.
    EXPECT_EQ(game.players[5].connected, 1);
    EXPECT_EQ(game.players[5].score, 7);
    EXPECT_EQ(game.players[7].team, TEAM_SPECTATOR);
    EXPECT_EQ(lines(0), 0) << last_line(0);

    receive(WELCOME);
    EXPECT_EQ(last_line(0), "Type /help for info & commands");
    EXPECT_EQ(last_colour(0), RED);
    // Id 255 is no player, so the text appears without a name; the final 00 ends the string.
    receive("11 | FF 00 | 'Hello from the server' 00");
    EXPECT_EQ(last_line(0), "Hello from the server");

    receive(CREATE_LOCAL);
    EXPECT_EQ(connection.network.joined, 1);
    // The welcome, the greeting and this join make three, so the players listed earlier still have
    // no line.
    EXPECT_EQ(lines(0), 3) << "the local player's own join";
    EXPECT_EQ(last_line(0), "Me joined the Blue Team");
    receive(LATER_JOIN);
    EXPECT_EQ(last_line(0), "Eve joined the Blue Team");

    // The weapon change comes back: applied to the gun and its ammunition, not warned about.
    game.local.ammo = 3;
    receive(WEAPON_TOLD_BACK);
    EXPECT_EQ(game.players[0].weapon, WEAPON_SMG);
    EXPECT_EQ(game.local.ammo, weapon_ammo(WEAPON_SMG));
    EXPECT_EQ(game.local.ammo_reserve, weapon_ammo_reserved(WEAPON_SMG));
    receive("1E | 00 09");  // no such weapon: nothing changes
    EXPECT_EQ(game.players[0].weapon, WEAPON_SMG);
    EXPECT_EQ(log.count("Unexpected ChangeWeaponPacket"), 0);

    // The death with one second more than the wait, then the respawn the server sends.
    receive(DEATH_RESPAWN_PLUS_ONE);
    EXPECT_EQ(game.players[0].alive, 0);
    EXPECT_EQ(game.local.respawn_time, 6);
    receive(CREATE_LOCAL);
    EXPECT_EQ(game.players[0].alive, 1);
    EXPECT_EQ(last_line(1), "Deuce killed Me (Shotgun)");
    // These are globals that outlive the test, so they are put back for the ones that follow.
    handlers_hooks = HandlersHooks{};
    connection.download.loading = 0;
}

// A grenade from the wire flies in this client at once: thrower, fuse, the game position of the
// network position (100, 200, 50) and the game direction of the network velocity (1, 0.5,
// -0.25); one whose position is not a number makes none.
TEST_F(Handlers, AGrenadeFromTheWireFliesAtItsGamePosition) {
    // Frees the slots, so that the new grenade is the only one and lies in slot 0.
    for (Grenade& g : game.grenades) g.active = 0;
    // Floats are little-endian: 00 00 20 40 is 2.5, the fuse. Position z = 50 becomes height 63 -
    // 50 = 13, while a velocity is only turned over, without the 63: -0.25 becomes 0.25.
    receive("06 | 02 | 00 00 20 40 | 00 00 C8 42  00 00 48 43  00 00 48 42 | 00 00 80 3F  00 00 00 3F  00 00 80 BE");
    ASSERT_EQ(grenade_count(), 1);
    const Grenade& g = game.grenades[0];
    EXPECT_EQ(g.thrower, 2);
    EXPECT_EQ(g.fuse, 2.5f);
    EXPECT_EQ(g.pos[0], 100.0f);
    EXPECT_EQ(g.pos[1], 13.0f);
    EXPECT_EQ(g.pos[2], 200.0f);
    EXPECT_EQ(g.velocity[0], 1.0f);
    EXPECT_EQ(g.velocity[1], 0.25f);
    EXPECT_EQ(g.velocity[2], 0.5f);
    // The same packet with 00 00 C0 7F, a NaN, as x. The count stays at 1, the grenade from
    // before.
    receive("06 | 02 | 00 00 20 40 | 00 00 C0 7F  00 00 48 43  00 00 48 42 | 00 00 80 3F  00 00 00 3F  00 00 80 BE");
    EXPECT_EQ(grenade_count(), 1);
}
