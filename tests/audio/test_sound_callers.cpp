// The game's sounds, started by the modules that make them: each event plays the right sample,
// locally or at the right place, and follows the right player.
#include <cstring>
#include <functional>

#include "audio/sound_fixture.h"
#include "app/main.h"
#include "game/game.h"
#include "game/grenade.h"
#include "game/weapon.h"
#include "net/handlers.h"
#include "net/network.h"
#include "net/packet.h"
#include "ui/game_input.h"
#include "ui/settings.h"
#include "world/map.h"

namespace {

// Triggers game events and checks which sound each one starts. Server events go through deliver(),
// which builds the packet's bytes and hands them to network_dispatch() as if they had arrived;
// other tests call the player, map, weapon, grenade or input code directly. SoundCallers::run()
// compares the channel table before and after an action and reads the new source back from OpenAL,
// and check() holds the result against an Expected. Channels are freed by sound_update(), so tests
// call it where ended sounds should be out of the way or a source should follow its player.
template <typename T>
void deliver(const T& packet) {
    std::vector<uint8_t> whole = packet_build(packet);
    network_dispatch(whole.data(), (int)whole.size());
}

// What run() found. With several new channels the fields describe the last one, and check() then
// fails on the count. The -1 in relative is neither AL_TRUE nor AL_FALSE, so it cannot pass for a
// real answer.
struct Heard {
    int channels = 0;  // channels that started
    SoundSource record{};
    unsigned buffer = 0;
    int relative = -1;
    float position[3] = {0, 0, 0};
};

// Adds a small world to the audio fixture: a floor, a capture-the-flag game and three living
// players, of whom number 0 is the local one in first person.
struct SoundCallers : SoundTest {
    void SetUp() override {
        SoundTest::SetUp();
        // The fixture is built anew for each test, but the map and the network are set up once per
        // process and then kept.
        static bool started = false;
        if (!started) {
            map_init();
            main_hooks_install();
            // A floor under the players for the tests that walk, land or bounce.
            for (int x = 0; x < 128; x++)
                for (int z = 0; z < 128; z++) map_set(x, 10, z, 0x808080);
            network_init();
            started = true;
        }
        player_init();
        game.local_player_id = 0;
        game.camera.mode = CAM_FIRST_PERSON;
        game_state = GameState{};
        game_state.mode = GAMEMODE_CTF;
        handlers_hooks = HandlersHooks{};
        for (int id = 0; id < 3; id++) {
            Player& p = game.players[id];
            // Comes before the other fields are filled in, so that the reset cannot undo them.
            player_reset(&p);
            snprintf(p.name, sizeof p.name, "P%d", id);
            // Players 0 and 2 share team 0, player 1 is on team 1.
            p.team = (uint8_t)(id % 2);
            p.connected = p.alive = 1;
            // They stand 4 blocks apart on x, at 40.5, 44.5 and 48.5, so a sound placed at the
            // wrong player shows in its position.
            p.pos = p.eye = {40.5f + id * 4, 12.25f, 50.5f};
        }
        // The base fixture leaves the camera at the middle of the map, almost 300 blocks from the
        // players, where sound_create() refuses positional sounds. This brings every event here
        // within its 128 blocks.
        camera.x = 50, camera.y = 20, camera.z = 60;
        sound_update();
    }
    // What `action` started: the one channel that was free before and is busy after.
    Heard run(const std::function<void()>& action) {
        // A copy, since the action changes the table itself.
        uint8_t before[SOUND_CHANNELS];
        memcpy(before, sounds.channel_free, sizeof before);
        action();
        Heard h;
        for (int i = 0; i < SOUND_CHANNELS; i++) {
            // Skips channels that were busy before or are still free. A sound that takes over
            // channel 0 of a full pool would therefore go unseen, so the pool must have room when
            // run() is called.
            if (!before[i] || sounds.channel_free[i]) continue;
            h.channels++;
            h.record = sounds.channels[i];
            ALint buffer = 0, relative = 0;
            // Asked of OpenAL and not of the record, so the tests see what the device was really
            // given.
            alGetSourcei(h.record.source, AL_BUFFER, &buffer);
            alGetSourcei(h.record.source, AL_SOURCE_RELATIVE, &relative);
            alGetSource3f(h.record.source, AL_POSITION, &h.position[0], &h.position[1], &h.position[2]);
            h.buffer = (unsigned)buffer;
            h.relative = relative;
        }
        return h;
    }
};

// One event and the sound it should start. The position is compared for positional sounds alone,
// so local ones leave it at 0.
struct Expected {
    const char* what;
    std::function<void()> action;
    Sound* sound;  // null: one of the four footsteps
    bool local;
    float x, y, z;  // world position of a positional sound
    int player;     // the player it follows, -1 for none
};

void check(const Heard& h, const Expected& e) {
    // A failed ASSERT returns from check() only, and the calling test goes on with its next case.
    ASSERT_EQ(h.channels, 1);
    if (e.sound) {
        EXPECT_EQ(h.buffer, e.sound->buffer);
    } else {
        EXPECT_TRUE(h.buffer == sounds.footstep1.buffer || h.buffer == sounds.footstep2.buffer ||
                    h.buffer == sounds.footstep3.buffer || h.buffer == sounds.footstep4.buffer);
    }
    EXPECT_EQ(h.relative, e.local ? AL_TRUE : AL_FALSE);
    if (!e.local) {
        // OpenAL holds scaled coordinates, so the world position is scaled before the comparison.
        EXPECT_NEAR(h.position[0], e.x * SOUND_SCALE, 1e-3);
        EXPECT_NEAR(h.position[1], e.y * SOUND_SCALE, 1e-3);
        EXPECT_NEAR(h.position[2], e.z * SOUND_SCALE, 1e-3);
    }
    EXPECT_EQ(h.record.player, e.player);
}

TEST_F(SoundCallers, ServerEventsPlayTheirSamples) {
    Player& other = game.players[2];
    // Packets carry the height as their third number: 33 is expected at 63 - 33 plus half a block,
    // 30.5, and the second number becomes the world's z. The block line is heard once, at x =
    // 102.5 between its ends at 100 and 105.
    const Expected cases[] = {
        {"a block built", [] { deliver(PacketBlockAction{1, BLOCK_ACTION_BUILD, 10, 20, 33}); }, &sounds.build, false,
         10.5f, 30.5f, 20.5f, -1},
        {"a block line", [] { deliver(PacketBlockLine{1, 100, 100, 33, 105, 100, 33}); }, &sounds.build, false,
         102.5f, 30.5f, 100.5f, -1},
        {"the local player hit", [] { deliver(PacketSetHP{42, 1, 10, 20, 3}); }, &sounds.hitplayer, true, 0, 0, 0, -1},
        {"another player's reload",
         [&] {
             // The packet does not name the weapon, so the sample is chosen by what the player
             // holds, and that has to be set first.
             other.weapon = WEAPON_SHOTGUN;
             deliver(PacketWeaponReload{2, 1, 2});
         },
         &sounds.shotgunreload, false, other.pos.x, other.pos.y, other.pos.z, 2},
        {"a restock", [] { deliver(PacketRestock{}); }, &sounds.switch_, true, 0, 0, 0, -1},
        {"a yellow notice", [] {
             PacketChatMessage m{255, CHAT_BIG_YELLOW_BEEP, "Hello"};
             deliver(m);
         }, &sounds.beep1, true, 0, 0, 0, -1},
        {"a red notice", [] {
             PacketChatMessage m{255, CHAT_BIG_RED_BEEP, "Hello"};
             deliver(m);
         }, &sounds.beep2, true, 0, 0, 0, -1},
        {"the local player killed", [] { deliver(PacketKillAction{0, 2, 0, 5}); }, &sounds.death, true, 0, 0, 0, -1},
        {"an intel picked up", [] { deliver(PacketIntelPickup{1}); }, &sounds.pickup, true, 0, 0, 0, -1},
        {"an intel captured", [] { deliver(PacketIntelCapture{1, 0}); }, &sounds.pickup, true, 0, 0, 0, -1},
        {"the winning capture", [] { deliver(PacketIntelCapture{1, 1}); }, &sounds.horn, true, 0, 0, 0, -1},
    };
    // The cases share one world and are not reset in between. Sounds of earlier cases may still be
    // playing, which does no harm as run() looks at newly taken channels.
    for (const Expected& e : cases) {
        SCOPED_TRACE(e.what);
        check(run(e.action), e);
    }
}

TEST_F(SoundCallers, PlayersAreHeardWhereTheyAre) {
    for (int i = 0; i < 120; i++) player_update(1.0f / 60, 1);  // everyone lands on the floor
    // The device plays in real time, so the two simulated seconds above have given the landing
    // sounds hardly any time to end.
    sleep_seconds(0.5);  // and the landings have ended
    sound_update();
    Player& me = game.players[0];
    Player& other = game.players[2];
    ASSERT_FALSE(other.airborne);
    {
        SCOPED_TRACE("another player's jump");
        Heard h = run([&] {
            other.jump = 1;
            player_move(&other, 1.0f / 60, 2);
        });
        // The jump is placed at the player but not attached, hence -1: unlike a footstep it stays
        // where it began.
        check(h, {"", {}, &sounds.jump, false, other.pos.x, other.pos.y, other.pos.z, -1});
    }
    {
        SCOPED_TRACE("the local player's jump, in first person");
        check(run([&] {
                  // The same call for player 0, seen in first person, must give a sound without a
                  // place.
                  me.jump = 1;
                  player_move(&me, 1.0f / 60, 0);
              }),
              {"", {}, &sounds.jump, true, 0, 0, 0, -1});
    }
    {
        SCOPED_TRACE("another player's footstep follows it");
        Player& walker = game.players[1];
        walker.input_keys = PLAYER_KEY_FORWARD;
        walker.orientation = {1, 0, 0};
        walker.sound_step_timer = -100;
        Heard h;
        // A step may not come on the first tick, so the walk goes on until one is heard, for 120
        // ticks at most. If none comes, check() fails on a count of 0.
        for (int i = 0; i < 120 && h.channels == 0; i++) {
            sound_update();
            h = run([&] { player_move(&walker, 1.0f / 60, 1); });
        }
        check(h, {"", {}, nullptr, false, walker.pos.x, walker.pos.y, walker.pos.z, 1});
        // Moved by hand, without player_move(), so that the change can reach the source through
        // sound_update() alone.
        walker.pos.x += 3;
        sound_update();
        float x = 0, y = 0, z = 0;
        alGetSource3f(h.record.source, AL_POSITION, &x, &y, &z);
        EXPECT_NEAR(x, walker.pos.x * SOUND_SCALE, 1e-3);
    }
}

TEST_F(SoundCallers, FallingStructuresAreHeardWhereTheyAre) {
    // Calls the hook through which the map reports its sounds, so no structure has to be built and
    // brought down.
    check(run([] { map_hook_sound(MAP_SOUND_DEBRIS, 30.5f, 20.5f, 40.5f); }),
          {"", {}, &sounds.debris, false, 30.5f, 20.5f, 40.5f, -1});
    check(run([] { map_hook_sound(MAP_SOUND_BOUNCE, 31.5f, 12.5f, 41.5f); }),
          {"", {}, &sounds.bounce, false, 31.5f, 12.5f, 41.5f, -1});
}

TEST_F(SoundCallers, TheVolumeKeysAndTheSettingsScreenSetTheGainAtOnce) {
    TempFolder folder;
    write_text(folder.file("config.ini"), "[client]\nvol = 5\n");
    // Stays in force to the end of the test, because settings_apply() saves the configuration and
    // must do so in the temporary folder.
    WorkingDirectory in(folder.path);
    config_reload();
    EXPECT_EQ(settings.volume, 5);
    sound_volume(settings.volume / 10.0f);  // what the device takes when it opens
    float gain = -1;
    alGetListenerf(AL_GAIN, &gain);
    EXPECT_FLOAT_EQ(gain, 0.5f);

    // One press is one step of ten: volume 5 becomes 6 and the gain 0.6.
    game_input_keyboard(BINDING_VOLUME_UP, 0, 0, 0);
    alGetListenerf(AL_GAIN, &gain);
    EXPECT_FLOAT_EQ(gain, 0.6f);
    // Six presses bring the volume from 6 to 0; the other two show that it stops there.
    for (int i = 0; i < 8; i++) game_input_keyboard(BINDING_VOLUME_DOWN, 0, 0, 0);
    alGetListenerf(AL_GAIN, &gain);
    EXPECT_FLOAT_EQ(gain, 0.0f);  // and no lower
    EXPECT_EQ(settings.volume, 0);

    // The settings screen works on a copy, and settings_apply() turns that copy into the current
    // settings.
    config.edited = settings;
    config.edited.volume = 7;
    settings_apply();
    alGetListenerf(AL_GAIN, &gain);
    EXPECT_FLOAT_EQ(gain, 0.7f);
    // What the screen applied is what the next start reads.
    config_reload();
    EXPECT_EQ(settings.volume, 7);
}

TEST_F(SoundCallers, WeaponsAreHeardFromTheirHolders) {
    float (*clock)() = weapon_clock;
    // Holds time at 100 s, so that the delays between uses do not depend on how fast the test
    // runs. The old clock is put back at the end, since the pointer is shared with later tests.
    weapon_clock = [] { return 100.0f; };
    Player& me = game.players[0];
    Player& other = game.players[2];
    me.weapon = WEAPON_SMG;
    me.held_item = TOOL_GUN;
    // Rounds missing from the magazine, more in reserve and no reload under way: the state in
    // which a reload can begin.
    game.local.ammo = 10;
    game.local.ammo_reserve = 50;
    game.weapon.reloading = 0;
    check(run([] { weapon_reload(); }), {"", {}, &sounds.smgreload, true, 0, 0, 0, -1});
    // The tool change is local and also attached to player 0, while the reload above is attached
    // to nobody.
    check(run([] { weapon_tool_select(TOOL_SPADE); }), {"", {}, &sounds.switch_, true, 0, 0, 0, 0});
    // Pressing (action 0) with a grenade in hand pulls its pin; with none left, nothing.
    me.held_item = TOOL_GRENADE;
    me.item_use_time = 0;
    game.local.grenades = 3;
    check(run([] { weapon_mouse_button(0, 0, 0); }), {"", {}, &sounds.pin, true, 0, 0, 0, 0});
    // Action 1 lets the button go, so the next press counts as a new one. Tool and use time are
    // then set again, as throwing may have changed them.
    weapon_mouse_button(0, 1, 0);
    me.held_item = TOOL_GRENADE;
    me.item_use_time = 0;
    game.local.grenades = 0;
    EXPECT_EQ(run([] { weapon_mouse_button(0, 0, 0); }).channels, 0);
    weapon_mouse_button(0, 1, 0);

    other.weapon = WEAPON_RIFLE;
    other.held_item = TOOL_GUN;
    other.input_buttons = PLAYER_BUTTON_PRIMARY;
    other.ammo = 5;
    other.gun_shoot_timer = 0;
    other.orientation = {0, 1, 0};  // into the sky: the shot hits nothing
    // A shot by someone else is placed at the shooter and follows them, with slot 2 in the record.
    check(run([&] { weapon_remote_shots(&other, 2); }),
          {"", {}, &sounds.semishoot, false, other.pos.x, other.pos.y, other.pos.z, 2});
    weapon_clock = clock;
}

TEST_F(SoundCallers, AGrenadeBurstsWhereItIsAndMovesOn) {
    float (*clock)() = grenade_clock;
    grenade_clock = [] { return 50.0f; };
    // Clears every slot, so that the update handles the new grenade and nothing else.
    for (Grenade& g : game.grenades) g.active = 0;
    const float pos[3] = {45.5f, 30, 55.5f}, velocity[3] = {0.5f, 0, -0.25f};
    grenade_create(2, 0, pos, velocity);
    grenade_clock = [] { return 51.0f; };  // past its fuse
    Heard h = run([] { grenade_update(1.0f / 60); });
    // The burst is expected exactly where the grenade was created, so the update must not move it
    // first.
    check(h, {"", {}, &sounds.explode, false, pos[0], pos[1], pos[2], -1});
    float v[3] = {0, 0, 0};
    alGetSource3f(h.record.source, AL_VELOCITY, &v[0], &v[1], &v[2]);
    // Velocity is scaled like position, so that the two agree: 0.5 becomes 0.3 and -0.25 becomes
    // -0.15.
    EXPECT_NEAR(v[0], velocity[0] * SOUND_SCALE, 1e-4);
    EXPECT_NEAR(v[2], velocity[2] * SOUND_SCALE, 1e-4);
    grenade_clock = clock;
}

// A grenade that meets the ground faster than a tenth of a block per tick is heard bouncing where
// it stays; a slower one touches down silently.
TEST_F(SoundCallers, AGrenadeIsHeardBouncingOnlyWhileItIsFast) {
    float (*clock)() = grenade_clock;
    // The clock stands still and the fuse below is 3 s, so the grenade cannot burst and a bounce
    // is the one sound it can make.
    grenade_clock = [] { return 50.0f; };
    const struct {
        const char* name;
        float y, vy;
        // Falling at 0.5 per tick is above the limit of 0.1 and heard; 0.05 is below it and
        // silent.
        bool heard;
    } drops[] = {{"fast", 10.05f, -0.5f, true}, {"slow", 10.01f, -0.05f, false}};
    for (const auto& d : drops) {
        SCOPED_TRACE(d.name);
        for (Grenade& g : game.grenades) g.active = 0;
        const float pos[3] = {45.5f, d.y, 55.5f}, velocity[3] = {0, d.vy, 0};
        grenade_create(2, 3, pos, velocity);
        Heard h = run([] { grenade_update(1.0f / 60); });
        if (d.heard)
            check(h, {"", {}, &sounds.grenadebounce, false, pos[0], pos[1], pos[2], -1});
        else
            EXPECT_EQ(h.channels, 0);
        // Holds for both drops: the velocity has turned upwards, so the slow one was silent
        // although it did meet the ground.
        EXPECT_GT(game.grenades[0].velocity[1], 0) << "it bounced";
    }
    // Leaves no live grenade behind for later tests, which run with the real clock again.
    for (Grenade& g : game.grenades) g.active = 0;
    grenade_clock = clock;
}

}  // namespace
