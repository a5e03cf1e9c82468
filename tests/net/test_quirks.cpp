// What real servers send that the plain layouts do not foresee, as the bytes arrive (id byte
// first), through the client's own dispatch and handlers.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "game/game.h"
#include "net/connection.h"
#include "net/net_test.h"
#include "net/wire_bytes.h"

namespace {

void receive(const std::string& fixture) {
    std::vector<uint8_t> bytes = bytes_of(fixture.c_str());
    network_dispatch(bytes.data(), (int)bytes.size());
}

int lines(int channel) {
    int n = 0;
    for (const char* t : game.chat.channels[channel].text) n += t[0] != 0;
    return n;
}

// Capture the flag, player 0 local, fog and team colours, the names "Blue" and `team1`, then
// `objects`: scores, limit, flags, both intels and both bases (52 bytes), then `trailing`.
std::string ctf_state(const char* team1, const std::string& objects, const std::string& trailing = "") {
    char name[64];
    snprintf(name, sizeof name, "'%s' 00*%d", team1, 10 - (int)strlen(team1));
    return std::string("0F | 00 | 80 E8 FF | FF 10 00 | 00 FF 20 | 'Blue' 00*6 | ") + name + " | 00 | " + objects +
           " | " + trailing;
}

// f32 values: 130.0 = 00 00 02 43, 200.0 = 00 00 48 43, 10.0 = 00 00 20 41, 1.0 = 00 00 80 3F,
// NaN = 00 00 C0 7F, +infinity = 00 00 80 7F.
const char* const LYING_OBJECTS =
    "00 00 0A 00 | 00 00 02 43 00 00 48 43 00 00 20 41 | 00 00 02 43 00 00 48 43 00 00 20 41 |"
    "00 00 02 43 00 00 48 43 00 00 20 41 | 00 00 02 43 00 00 48 43 00 00 20 41";

class Quirks : public NetTest {
  protected:
    void SetUp() override {
        NetTest::SetUp();
        connection.handlers = HandlersState{};
        connection.network.protocol_version = 0;
        for (ChatChannel& c : game.chat.channels) c = ChatChannel{};
        game.chat.popup_text[0] = 0;
    }
    void TearDown() override {
        connection.network.protocol_version = 0;
        NetTest::TearDown();
    }
};

}  // namespace

// A version-4 server with 24 or 48 players fills a multiple of 24 bytes with 25-byte entries;
// the length alone would read them as entries of players 0, 1, 2, ...
TEST_F(Quirks, WorldUpdateFormFollowsTheSessionVersion) {
    struct Case {
        int version;
        int entries;
        bool with_ids;
    };
    const Case cases[] = {{4, 24, true}, {4, 48, true}, {3, 25, false}, {0, 25, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "version " << c.version << ", " << c.entries << " entries");
        player_init();
        game.local_player_id = 255;
        for (int id = 0; id < 64; id++) {
            add_player(id, "p", 0);
            game.players[id].pos = {0, 0, 0};
        }
        connection.network.protocol_version = c.version;
        // Every entry puts its player at network (130, 200, 10) looking along +x; the id form
        // numbers its entries from 10 up, so that they can't be mistaken for slot order.
        std::string fixture = "02";
        for (int i = 0; i < c.entries; i++) {
            char id[8];
            snprintf(id, sizeof id, "%02X ", (unsigned)(uint8_t)(10 + i));
            if (c.with_ids) fixture += std::string(" | ") + id;
            fixture += " | 00 00 02 43 00 00 48 43 00 00 20 41 | 00 00 80 3F 00 00 00 00 00 00 00 00";
        }
        receive(fixture);
        const int first = c.with_ids ? 10 : 0;
        for (int id = 0; id < 64; id++) {
            bool moved = id >= first && id < first + c.entries;
            SCOPED_TRACE(id);
            EXPECT_EQ(game.players[id].pos.x == 130.0f && game.players[id].pos.y == 53.0f && game.players[id].pos.z == 200.0f, moved);
            if (moved) {
                EXPECT_EQ(game.players[id].orientation.x, 1.0f);
            }
        }
    }
}

TEST_F(Quirks, StateDataWithTrailingBytesAndObjectsWithoutPositions) {
    receive(ctf_state("Green", LYING_OBJECTS, "01 02 03 04 05"));
    EXPECT_STREQ(game_state.team_name[1], "Green");
    EXPECT_EQ(game_state.mode, GAMEMODE_CTF);
    EXPECT_EQ(game_state.ctf.capture_limit, 10);
    EXPECT_EQ(game_state.ctf.base[1][0], 130.0f);
    for (int object = 0; object < 4; object++) EXPECT_TRUE(game_state_object_placed(object)) << object;

    // Team 0's intel at x = NaN and team 1's base at z = infinity: not drawn until moved.
    receive(ctf_state("Green",
                      "00 00 0A 00 | 00 00 C0 7F 00 00 48 43 00 00 20 41 | 00 00 02 43 00 00 48 43 00 00 20 41 |"
                      "00 00 02 43 00 00 48 43 00 00 20 41 | 00 00 02 43 00 00 48 43 00 00 80 7F"));
    EXPECT_FALSE(game_state_object_placed(0));
    EXPECT_TRUE(game_state_object_placed(1));
    EXPECT_TRUE(game_state_object_placed(2));
    EXPECT_FALSE(game_state_object_placed(3));
    EXPECT_TRUE(std::isfinite(game_state.ctf.intel[0].pos[0]));
    receive("0B | 00 00 | 00 00 80 3F 00 00 80 3F 00 00 20 41");  // team 0's intel moves to (1, 1, 10)
    EXPECT_TRUE(game_state_object_placed(0));
    EXPECT_EQ(game_state.ctf.intel[0].pos[0], 1.0f);
    receive("0B | 03 01 | 00 00 C0 7F 00 00 80 3F 00 00 20 41");  // a move without numbers hides it again
    EXPECT_FALSE(game_state_object_placed(3));

    // Territory control: two territories, the second at NaN, then 3 bytes more than the layout.
    receive(std::string("0F | 00 | 80 E8 FF | FF 10 00 | 00 FF 20 | 'Blue' 00*6 | 'Green' 00*5 | 01 | 02 |"
                        "00 00 02 43 00 00 48 43 00 00 20 41 01 | 00 00 C0 7F 00 00 48 43 00 00 20 41 02 |"
                        "00*182 | AA BB CC"));
    EXPECT_EQ(game_state.mode, GAMEMODE_TC);
    EXPECT_EQ(game_state.tc.territory_count, 2);
    EXPECT_EQ(game_state.tc.territory[0].team, 1);
    EXPECT_TRUE(game_state_object_placed(0));
    EXPECT_FALSE(game_state_object_placed(1));
    receive("0B | 01 00 | 00 00 80 3F 00 00 80 3F 00 00 20 41");
    EXPECT_TRUE(game_state_object_placed(1));
    EXPECT_EQ(game_state.tc.territory[1].team, 0);
}

TEST_F(Quirks, JoinLinesWaitForTheTeamNames) {
    // Players created before the game state: no "joined the  team" (the players already there,
    // listed before it, are no joins at all).
    receive("0C | 05 02 01 | 00 00 02 43 00 00 48 43 00 00 20 41 | 'Deuce' 00");
    receive("0C | 06 00 00 | 00 00 02 43 00 00 48 43 00 00 20 41 | 'Left' 00");
    receive("0C | 07 00 FF | 00 00 02 43 00 00 48 43 00 00 20 41 | 'Watcher' 00");
    EXPECT_EQ(lines(0), 1);
    EXPECT_STREQ(game.chat.channels[0].text[0], "Watcher joined the Spectator team");
    receive("14 | 06");  // player 6 leaves before the names come
    EXPECT_EQ(lines(0), 1);
    receive(ctf_state("Green Team", LYING_OBJECTS));
    ASSERT_EQ(lines(0), 2);
    EXPECT_STREQ(game.chat.channels[0].text[0], "Deuce joined the Green Team");

    // Once the names are known, lines come at once; a name ending in "team" gets no second one.
    receive("0C | 08 00 00 | 00 00 02 43 00 00 48 43 00 00 20 41 | 'Alice' 00");
    EXPECT_STREQ(game.chat.channels[0].text[0], "Alice joined the Blue team");
    receive("0C | 09 00 01 | 00 00 02 43 00 00 48 43 00 00 20 41 | 'Bob' 00");
    EXPECT_STREQ(game.chat.channels[0].text[0], "Bob joined the Green Team");
    receive("17 | 09 01");  // Bob's winning capture
    EXPECT_STREQ(game.chat.popup_text, "Green Team Wins!");
    EXPECT_EQ(connection.handlers.game_won_at, game.chat.popup_time) << "the final scoreboard shows from now";

    // A second session starts without the first one's waiting lines.
    connection.handlers = HandlersState{};
    for (int t = 0; t < 2; t++) game_state.team_name[t][0] = 0;
    player_init();
    receive("0C | 05 02 01 | 00 00 02 43 00 00 48 43 00 00 20 41 | 'Deuce' 00");
    connection.handlers = HandlersState{};
    int before = lines(0);
    receive(ctf_state("Green", LYING_OBJECTS));
    EXPECT_EQ(lines(0), before);
}

TEST_F(Quirks, PacketsForPlayersNeverCreatedChangeNothing) {
    player_init();
    game.local_player_id = 0;
    add_player(0, "Me", 0);
    add_player(1, "Ann", 0);
    add_player(2, "Bob", 1);
    strcpy(game_state.team_name[0], "Blue");
    strcpy(game_state.team_name[1], "Green");
    game_state.mode = GAMEMODE_CTF;
    // Player 40 was never created.
    const Player before = game.players[40];
    const char* const fixtures[] = {
        "14 | 28",                     // left
        "10 | 28 01 00 05",            // killed by Ann
        "18 | 28",                     // picks up an intel
        "17 | 28 01",                  // captures one, winning
        "19 | 28 | 00 00 80 3F 00 00 80 3F 00 00 20 41",  // drops one
        "1C | 28 0A 32",               // reloads
        "1E | 28 02",                  // changes weapon
        "07 | 28 02",                  // changes tool
        "03 | 28 01",                  // presses forward
    };
    for (const char* f : fixtures) {
        SCOPED_TRACE(f);
        receive(f);
        EXPECT_EQ(lines(0) + lines(1), 0);
        EXPECT_EQ(game.players[1].score, 0);
        EXPECT_EQ(game_state.ctf.intel_flags, 0);
        EXPECT_EQ(game_state.ctf.team_score[0] + game_state.ctf.team_score[1], 0);
        EXPECT_EQ(game.players[40].connected, 0);
        EXPECT_EQ(game.players[40].weapon, before.weapon);
        EXPECT_EQ(game.players[40].held_item, before.held_item);
        EXPECT_EQ(game.players[40].input_keys, before.input_keys);
    }
    EXPECT_STREQ(game.chat.popup_text, "");

    // Killed by a player never created: Bob still dies, nobody scores, no line names the killer;
    // a fall needs no killer and is told.
    receive("10 | 02 28 00 05");
    EXPECT_EQ(game.players[2].alive, 0);
    EXPECT_EQ(game.players[40].score, 0);
    EXPECT_EQ(lines(1), 0);
    game.players[2].alive = 1;
    receive("10 | 02 28 04 05");
    EXPECT_EQ(game.players[2].alive, 0);
    EXPECT_STREQ(game.chat.channels[1].text[0], "Bob fell too far");

    // An intel carrier who has already left still drops it where the server says, silently.
    game_state.ctf.intel_flags = 2;
    game_state.ctf.intel[1].carrier = 41;
    receive("19 | 29 | 00 00 80 3F 00 00 80 3F 00 00 20 41");
    EXPECT_EQ(game_state.ctf.intel_flags, 0);
    EXPECT_EQ(game_state.ctf.intel[1].pos[2], 10.0f);
    EXPECT_TRUE(game_state_object_placed(1));
    EXPECT_EQ(lines(0), 0);
}
