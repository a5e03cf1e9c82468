// The server's own logic without sockets: options, ping answers, rule tables, names, the map
// snapshot.
#include <gtest/gtest.h>
#include <libdeflate.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <thread>

#include "game/game.h"
#include "net/packet.h"
#include "sv_config.h"
#include "sv_game.h"
#include "sv_map.h"
#include "sv_net.h"
#include "world/map.h"

namespace {

// Puts a program name in front of the options, so that they start at index 1 as in a real argument
// list. The list is taken by value, so the insert leaves the caller's own copy unchanged.
int parse(std::vector<const char*> args, SvConfig* config, std::string* error) {
    args.insert(args.begin(), "hexcairn-server");
    return sv_config_parse((int)args.size(), args.data(), config, error);
}

// One config goes through all these calls. A call must be judged by its own arguments: the seed
// from the second call must not clash with --map later on, although the two exclude each other
// within one command line.
TEST(ServerConfig, DefaultsAndEveryOption) {
    SvConfig c;
    std::string error;
    ASSERT_EQ(parse({}, &c, &error), SV_CONFIG_OK);
    EXPECT_EQ(c.bind, "127.0.0.1");
    EXPECT_EQ(c.port, 32887);
    EXPECT_TRUE(c.map_file.empty());
    EXPECT_EQ(c.mode, SV_MODE_CTF);

    // Mixes both spellings, a value as the next argument and a value after an equals sign. It also
    // gives a name with a space, which arrives as one argument.
    ASSERT_EQ(parse({"--bind", "0.0.0.0", "--port=4000", "--seed", "77", "--mode", "tc", "--name", "LAN party",
                     "--team1", "Red", "--team2=Yellow", "--respawn", "0", "--capture-limit", "3"},
                    &c, &error),
              SV_CONFIG_OK)
        << error;
    EXPECT_EQ(c.bind, "0.0.0.0");
    EXPECT_EQ(c.port, 4000);
    EXPECT_EQ(c.seed, 77u);
    EXPECT_TRUE(c.seed_given);
    EXPECT_EQ(c.mode, SV_MODE_TC);
    EXPECT_EQ(c.name, "LAN party");
    EXPECT_EQ(c.team1, "Red");
    EXPECT_EQ(c.team2, "Yellow");
    EXPECT_EQ(c.respawn_time, 0);
    EXPECT_EQ(c.capture_limit, 3);
    EXPECT_EQ(c.max_pending_per_address, 4);
    ASSERT_EQ(parse({"--max-pending-per-address", "0"}, &c, &error), SV_CONFIG_OK) << error;
    EXPECT_EQ(c.max_pending_per_address, 0);
    EXPECT_EQ(c.join_timeout, 30);
    ASSERT_EQ(parse({"--join-timeout", "600"}, &c, &error), SV_CONFIG_OK) << error;
    EXPECT_EQ(c.join_timeout, 600);

    ASSERT_EQ(parse({"--map", "maps/island.vxl"}, &c, &error), SV_CONFIG_OK);
    EXPECT_EQ(c.map_file, "maps/island.vxl");
    EXPECT_FALSE(c.arena);
    ASSERT_EQ(parse({"--arena", "--mode", "ctf"}, &c, &error), SV_CONFIG_OK) << error;
    EXPECT_TRUE(c.arena);
    // Help has its own result, neither success nor error, and wins even after another option was
    // read.
    EXPECT_EQ(parse({"--port", "1", "--help"}, &c, &error), SV_CONFIG_HELP);
}

TEST(ServerConfig, BadOptionsSayWhatIsWrong) {
    struct Case {
        std::vector<const char*> args;
        const char* says;
    } cases[] = {
        {{"--port", "0"}, "--port"},
        {{"--port", "65536"}, "--port"},
        {{"--port", "12ab"}, "--port"},
        {{"--port"}, "needs a value"},
        {{"--seed", "-1"}, "--seed"},
        {{"--mode", "dm"}, "ctf or tc"},
        {{"--team1", "ElevenChars"}, "1 to 10"},
        {{"--team2", ""}, "1 to 10"},
        {{"--name", "tab\there"}, "printable"},
        {{"--respawn", "31"}, "--respawn"},
        {{"--max-pending-per-address", "33"}, "--max-pending-per-address"},
        {{"--join-timeout", "-1"}, "--join-timeout"},
        {{"--join-timeout", "86401"}, "--join-timeout"},
        {{"--map", "a.vxl", "--seed", "1"}, "exclude"},
        {{"--arena", "--mode", "tc"}, "capture-the-flag"},
        {{"--frobnicate"}, "unknown option"},
        {{"stray"}, "unexpected argument"},
    };
    // Each case gets a fresh config and error, so no message can come from the case before. The
    // text is only searched for a telling part, which leaves the rest of the wording free to
    // change.
    for (const Case& c : cases) {
        SvConfig config;
        std::string error;
        EXPECT_EQ(parse(c.args, &config, &error), SV_CONFIG_ERROR) << c.args[0];
        EXPECT_NE(error.find(c.says), std::string::npos) << error;
    }
}

TEST(ServerPing, AnswersHelloAndDescribesTheGame) {
    SvNetInfo info{"Practice", "ctf", "island", 3};
    EXPECT_EQ(sv_net_ping_reply((const uint8_t*)"HELLO", 5, info), "HI");
    // The length is passed apart from the text, so the literal's closing zero is not part of the
    // packet.
    std::string lan = sv_net_ping_reply((const uint8_t*)"HELLOLAN", 8, info);
    nlohmann::json j = nlohmann::json::parse(lan);
    EXPECT_EQ(j["name"], "Practice");
    EXPECT_EQ(j["game_mode"], "ctf");
    EXPECT_EQ(j["map"], "island");
    EXPECT_EQ(j["players_current"], 3);
    EXPECT_EQ(j["players_max"], 32);
    // Anything else is left to ENet, including near misses.
    EXPECT_EQ(sv_net_ping_reply((const uint8_t*)"HELLO!", 6, info), "");
    // The whole packet must match, not just its start: HELLOLA begins with HELLO but is neither of
    // the two questions.
    EXPECT_EQ(sv_net_ping_reply((const uint8_t*)"HELL", 4, info), "");
    EXPECT_EQ(sv_net_ping_reply((const uint8_t*)"HELLOLA", 7, info), "");
}

TEST(ServerPing, NamesWithQuotesStayValidJson) {
    // The name ends in a backslash. Pasted into the JSON unescaped, it would escape the closing
    // quote and run the string on into the next field.
    SvNetInfo info{"say \"hi\"\\", "tc", "m", 0};
    nlohmann::json j = nlohmann::json::parse(sv_net_ping_reply((const uint8_t*)"HELLOLAN", 8, info));
    EXPECT_EQ(j["name"], "say \"hi\"\\");
}

TEST(ServerRules, DamageTable) {
    EXPECT_EQ(sv_damage(WEAPON_RIFLE, HIT_HEAD), 100);
    EXPECT_EQ(sv_damage(WEAPON_RIFLE, HIT_TORSO), 49);
    EXPECT_EQ(sv_damage(WEAPON_SMG, HIT_LEGS), 18);
    EXPECT_EQ(sv_damage(WEAPON_SHOTGUN, HIT_ARMS), 16);
    EXPECT_EQ(sv_damage(WEAPON_SHOTGUN, HIT_MELEE), 80);
    // A weapon or a hit type without an entry must give zero damage, not a value read from beside
    // the table.
    EXPECT_EQ(sv_damage(3, HIT_TORSO), 0);
    EXPECT_EQ(sv_damage(WEAPON_RIFLE, 5), 0);
    // Grenades: full damage at the body, falling off with the square of the distance.
    EXPECT_EQ(sv_grenade_damage(0.0f), 100);
    EXPECT_GT(sv_grenade_damage(3.0f), sv_grenade_damage(5.0f));
    EXPECT_EQ(sv_grenade_damage(16.0f), 0);
    // Comparisons with NaN are false, so a plain "too far away" test would let it through. It has
    // to come out as no damage.
    EXPECT_EQ(sv_grenade_damage(NAN), 0);
    // Falls: harmless up to the hurt sound's speed, deadly near the falling limit of 1.
    EXPECT_EQ(sv_fall_damage(0.5f), 0);
    EXPECT_EQ(sv_fall_damage(0.58f), 0);
    EXPECT_GT(sv_fall_damage(0.7f), 0);
    EXPECT_EQ(sv_fall_damage(1.0f), 100);
}

TEST(ServerRules, NamesValidAndUnique) {
    EXPECT_TRUE(sv_name_valid("Deuce"));
    // This name is exactly 16 characters long, the longest that the numbering below may produce.
    EXPECT_TRUE(sv_name_valid("sixteen chars ok"));
    EXPECT_FALSE(sv_name_valid(""));
    EXPECT_FALSE(sv_name_valid("   "));
    EXPECT_FALSE(sv_name_valid("bell\a"));
    // Accented letters in UTF-8 are bytes above the ASCII range, and a name holding them is
    // refused.
    EXPECT_FALSE(sv_name_valid("\xc3\xa9t\xc3\xa9"));

    SvGame game;
    // Fills a slot directly, without a join. The state is set along with the name so that the slot
    // counts as a player in the game.
    auto take = [&](int id, const char* name) {
        game.players[id].state = SV_PLAYING;
        snprintf(game.players[id].name, sizeof game.players[id].name, "%s", name);
    };
    take(0, "Deuce");
    take(1, "Deuce2");
    take(2, "LongestNameHere!");
    EXPECT_EQ(sv_unique_name(&game, 5, "Other"), "Other");
    // Numbering starts at 2, and Deuce2 is taken as well, so 3 is the first free one. The asker's
    // own spelling is kept.
    EXPECT_EQ(sv_unique_name(&game, 5, "deuce"), "deuce3");  // case does not make a name new
    EXPECT_EQ(sv_unique_name(&game, 0, "Deuce"), "Deuce");   // its own name is not taken
    // The wanted name already fills all 16 characters, so the number replaces the last one instead
    // of being added: the "!" gives way to "2".
    std::string cut = sv_unique_name(&game, 5, "LongestNameHere!");
    EXPECT_EQ(cut, "LongestNameHere2");
    EXPECT_LE(cut.size(), 16u);
}

TEST(ServerMap, CompressedSnapshotInflatesToTheDocumentWithItsCrc) {
    std::vector<uint8_t> vxl(300000);
    // The pattern repeats every 3328 bytes, since 3328 * 7 / 13 is 1792, a multiple of 256. That
    // is well within deflate's 32 KB window, so the data is sure to shrink.
    for (size_t i = 0; i < vxl.size(); i++) vxl[i] = (uint8_t)(i * 7 / 13);
    SvMapSnapshot s;
    sv_map_compress(vxl, &s);
    EXPECT_EQ(s.size, vxl.size());
    EXPECT_LT(s.compressed.size(), vxl.size());
    // The CRC covers the document before compression, so a receiver can check it only after
    // inflating.
    EXPECT_EQ(s.crc, libdeflate_crc32(0, vxl.data(), vxl.size()));
    // The buffer has exactly the original size, so a stream that inflates to more than that fails
    // instead of passing unnoticed.
    std::vector<uint8_t> back(vxl.size());
    size_t n = 0;
    libdeflate_decompressor* d = libdeflate_alloc_decompressor();
    ASSERT_EQ(libdeflate_zlib_decompress(d, s.compressed.data(), s.compressed.size(), back.data(), back.size(), &n),
              LIBDEFLATE_SUCCESS);
    libdeflate_free_decompressor(d);
    EXPECT_EQ(back, vxl);
}

// The compressor's snapshot, made from a copy of the store on its own thread, is the map's
// document as the map is when the copy was taken, edits after it left out.
TEST(ServerMap, TheCompressorsSnapshotIsTheMapAtItsCopy) {
    sv_map_generate(5);
    sv_map_build(100, 100, 20, 0x123456);
    std::vector<uint8_t> vxl;
    // The reference is written before the compressor takes its copy and with no edit in between,
    // so both describe the same map, the built block included.
    map_vxl_write(&vxl);
    sv_map_compressor_start();
    ASSERT_TRUE(sv_map_compress_later(1.0));
    EXPECT_FALSE(sv_map_compress_later(1.0)) << "one at a time";
    sv_map_remove(100, 100, 20);  // after the copy
    bool done = false;
    // Waits up to about 5 s, 500 polls 10 ms apart, and ends at the first poll that reports a
    // finished snapshot.
    for (int i = 0; i < 500 && !done; i++) {
        done = sv_map_poll();
        if (!done) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // The thread is stopped before the fatal checks, which leave the test at once and would
    // otherwise leave it running.
    sv_map_compressor_stop();
    ASSERT_TRUE(done);
    // Fatal, because the checks after it read through this pointer.
    ASSERT_TRUE(sv_map.snapshot);
    EXPECT_EQ(sv_map.snapshot->crc, libdeflate_crc32(0, vxl.data(), vxl.size()));
    EXPECT_EQ(sv_map.snapshot->size, vxl.size());
    // The snapshot keeps the edit count of the moment it was copied. The single removal since then
    // puts the live map exactly one ahead.
    EXPECT_EQ(sv_map.snapshot->edits + 1, sv_map.edits);
    EXPECT_EQ(sv_map.snapshot->taken_at, 1.0);
    EXPECT_TRUE(sv_map.dirty);  // the removal is not in it
}

}  // namespace
