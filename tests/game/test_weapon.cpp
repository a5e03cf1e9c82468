#include <gtest/gtest.h>

#include "game/game.h"
#include "game/player.h"
#include "game/weapon.h"
#include "net/handlers.h"

namespace {

// The figures every part of the game reads: the guns as a player knows them.
struct GunFigures {
    int weapon;
    float interval;
    int magazine, reserve;
    WeaponReloadKind reload_kind;
    float reload_time;
    int pellets;
    float view_kick;
    int block_damage;
};

const GunFigures guns[] = {
    {WEAPON_RIFLE, 0.5f, 10, 50, WEAPON_RELOAD_MAGAZINE, 2.5f, 1, 0.3f, 50},
    {WEAPON_SMG, 0.1f, 30, 120, WEAPON_RELOAD_MAGAZINE, 2.5f, 1, 0.125f, 34},
    {WEAPON_SHOTGUN, 1.0f, 6, 48, WEAPON_RELOAD_SHELL, 0.5f, 8, 0.75f, 20},
};

TEST(WeaponRules, EachGunHasItsFigures) {
    for (const GunFigures& g : guns) {
        SCOPED_TRACE(g.weapon);
        EXPECT_FLOAT_EQ(weapon_delay(g.weapon), g.interval);
        EXPECT_EQ(weapon_ammo(g.weapon), g.magazine);
        EXPECT_EQ(weapon_ammo_reserved(g.weapon), g.reserve);
        EXPECT_EQ(weapon_rules[g.weapon].reload_kind, g.reload_kind);
        EXPECT_FLOAT_EQ(weapon_rules[g.weapon].reload_time, g.reload_time);
        EXPECT_EQ(weapon_rules[g.weapon].pellets, g.pellets);
        EXPECT_FLOAT_EQ(weapon_recoil_anim(g.weapon), g.view_kick);
        EXPECT_EQ(weapon_block_damage(g.weapon), g.block_damage);
    }
}

TEST(WeaponRules, ValuesOutsideTheTableYieldNothing) {
    for (int weapon : {-1, 3, 255}) {
        EXPECT_EQ(weapon_rules_of(weapon), nullptr);
        EXPECT_EQ(weapon_delay(weapon), 0.0f);
        EXPECT_EQ(weapon_ammo(weapon), 0);
        EXPECT_EQ(weapon_ammo_reserved(weapon), 0);
        EXPECT_EQ(weapon_block_damage(weapon), 0);
    }
}

TEST(WeaponSet, FillsTheLocalMagazineAndReserveAndEndsAReload) {
    player_init();
    game.local_player_id = 7;
    for (const GunFigures& g : guns) {
        game.players[7].weapon = (uint8_t)g.weapon;
        game.local.ammo = 0;
        game.local.ammo_reserve = 1;
        game.weapon.reloading = 1;
        weapon_set();
        EXPECT_EQ(weapon_local_ammo(), g.magazine);
        EXPECT_EQ(weapon_local_reserve(), g.reserve);
        EXPECT_EQ(game.weapon.reloading, 0);
    }
}

}  // namespace

// --- The local gun in use, the grenades, particles and tracers, on the real map store ---

#include <array>
#include <cmath>
#include <cstring>
#include <vector>

#include "app/main.h"
#include "core/config.h"
#include "core/rand.h"
#include "game/chat.h"
#include "core/window.h"
#include "game/camera.h"
#include "game/grenade.h"
#include "game/particle.h"
#include "game/physics.h"
#include "game/tracer.h"
#include "net/packet.h"
#include "render/gfx.h"
#include "ui/hud.h"
#include "ui/run.h"
#include "world/map.h"

namespace {

float test_now;
float test_clock() { return test_now; }

struct Weapons : ::testing::Test {
    void SetUp() override {
        main_hooks_install();  // the weapons send through the network as the program wires it
        map_init();
        player_init();
        static bool rings = false;
        if (!rings) {
            particle_init();
            tracer_init();
            rings = true;
        }
        game.particles.tail = game.particles.head = 0;
        game.tracers.tail = game.tracers.head = 0;
        for (Grenade& g : game.grenades) g.active = 0;
        test_now = 100;
        weapon_clock = particle_clock = tracer_clock = grenade_clock = test_clock;
        game.weapon.last_shot = 0;
        game.weapon.reloading = 0;
        game.local_player_id = 0;
        game.camera.mode = CAM_FIRST_PERSON;
    }
    void TearDown() override {
        weapon_clock = particle_clock = tracer_clock = grenade_clock = window_time;
        game.camera.mode = CAM_SPECTATOR;
    }
    // The local player holding its gun, ready to fire.
    static Player& armed(int weapon) {
        Player& p = game.players[0];
        p.connected = p.alive = 1;
        p.team = TEAM_1;
        p.weapon = (uint8_t)weapon;
        p.held_item = TOOL_GUN;
        p.pos = p.eye = {100.5f, 30.25f, 100.5f};
        p.orientation = {0, 1, 0};  // into the sky: nothing is hit
        p.item_disabled_time = 0;
        p.spade_use_timer = 0;  // no swing of an earlier test
        p.spade_use_type = p.spade_used = 0;
        p.primary_press_time = 0;
        weapon_set();
        return p;
    }
    // The local player with the spade ready, its swings and digs starting at (100.5, 10.5,
    // 100.5) along +x.
    static Player& spade_along_x() {
        Player& p = armed(WEAPON_RIFLE);
        p.held_item = TOOL_SPADE;
        p.item_use_time = 0;
        p.pos = p.eye = {100.5f, 9.4f, 100.5f};
        camera.rot_x = 1.5707964f;
        camera.rot_y = 1.5707964f;
        return p;
    }
    // Frames of dt seconds; the shots fired meanwhile.
    static int frames(float seconds, float dt = 0.001f) {
        int shots = 0;
        for (float t = 0; t < seconds; t += dt) {
            int before = game.local.ammo;
            test_now += dt;
            weapon_update();
            shots += before - game.local.ammo > 0;
        }
        return shots;
    }
};

}  // namespace

// Each gun fires at its rate while the button is held and the magazine lasts, then reloads in
// its own way: the whole magazine after 2.5 s, or shell by shell every 0.5 s.
TEST_F(Weapons, FireRateMagazineReserveAndReloadOfEachGun) {
    for (const GunFigures& g : guns) {
        SCOPED_TRACE(g.weapon);
        Player& p = armed(g.weapon);
        p.input_buttons = PLAYER_BUTTON_PRIMARY;
        // Two seconds of fire, or until the magazine runs dry.
        float seconds = std::min(2.0f, (g.magazine - 1) * g.interval + g.interval / 2);
        int shots = frames(seconds);
        EXPECT_NEAR(shots, std::floor(seconds / g.interval) + 1, 1);
        frames(g.interval * g.magazine + 1);  // empties the magazine
        EXPECT_EQ(game.local.ammo, 0);
        EXPECT_EQ(game.local.ammo_reserve, g.reserve);
        EXPECT_EQ(frames(1), 0);  // nothing leaves an empty gun
        p.input_buttons = 0;

        weapon_reload();
        ASSERT_EQ(game.weapon.reloading, 1);
        if (g.reload_kind == WEAPON_RELOAD_MAGAZINE) {
            frames(g.reload_time - 0.05f);
            EXPECT_EQ(game.local.ammo, 0);
            frames(0.1f);
            EXPECT_EQ(game.weapon.reloading, 0);
            EXPECT_EQ(game.local.ammo, g.magazine);
            EXPECT_EQ(game.local.ammo_reserve, g.reserve - g.magazine);
        } else {
            frames(g.reload_time * 2 + 0.05f);
            EXPECT_EQ(game.local.ammo, 2);  // one shell per half second
            frames(g.reload_time * (g.magazine - 2));
            EXPECT_EQ(game.weapon.reloading, 0);
            EXPECT_EQ(game.local.ammo, g.magazine);
            EXPECT_EQ(game.local.ammo_reserve, g.reserve - g.magazine);
        }
        // A full magazine does not reload.
        weapon_reload();
        EXPECT_EQ(game.weapon.reloading, 0);
    }
}

// At the frame rates players see (frames of slightly varying length), every gun keeps its rate
// over a whole magazine: the last of its rounds leaves (magazine - 1) intervals after the first,
// give or take one frame, as the server counts them. A fresh press after a pause waits no longer than one frame.
TEST_F(Weapons, EachGunKeepsItsRateAtOrdinaryFrameRates) {
    for (const GunFigures& g : guns) {
        for (int fps : {30, 60, 144}) {
            SCOPED_TRACE(testing::Message() << "weapon " << g.weapon << " at " << fps << " fps");
            Player& p = armed(g.weapon);
            p.input_buttons = PLAYER_BUTTON_PRIMARY;
            const float dt = 1.0f / fps;
            float first = -1, last = -1;
            int shots = 0;
            for (int frame = 0; frame < fps * 10 && game.local.ammo > 0; frame++) {
                int before = game.local.ammo;
                test_now += dt * (1 + 0.1f * std::sin((float)frame));  // real frames vary a little
                weapon_update();
                if (game.local.ammo < before) {
                    if (first < 0) first = test_now;
                    last = test_now;
                    shots++;
                }
            }
            ASSERT_EQ(shots, g.magazine);
            EXPECT_NEAR(last - first, (g.magazine - 1) * g.interval, dt * 1.1f);
            // Let go, wait, press again: the next shot leaves on the press's frame.
            p.input_buttons = 0;
            game.local.ammo = 2;
            test_now += 5;
            weapon_update();
            p.input_buttons = PLAYER_BUTTON_PRIMARY;
            p.primary_press_time = test_now;
            EXPECT_EQ(frames(dt / 2, dt), 1);
            EXPECT_EQ(frames(g.interval - 2 * dt, dt), 0) << "a second shot within the interval";
        }
    }
}

// The main loop's fixed step fires the gun: whatever the frame rate (turns of 1/20 to 1/300 s,
// varying a little, each running the fixed steps its time holds), a held fire button empties the
// magazine at the gun's rate, the last round (magazine - 1) intervals after the first within a
// turn or a step. A connected local player with its world on screen.
TEST_F(Weapons, TheFixedStepFiresAtEachGunsRateWhateverTheFrameRate) {
    Hud world{};
    world.draws_world = true;
    Hud* const screen = hud_active;
    hud_active = &world;
    for (const GunFigures& g : guns) {
        for (int fps : {20, 60, 144, 300}) {
            SCOPED_TRACE(testing::Message() << "weapon " << g.weapon << " at " << fps << " fps");
            Player& p = armed(g.weapon);
            p.input_buttons = PLAYER_BUTTON_PRIMARY;
            MainLoopState loop{0.0, 0.0, 0.0};
            float first = -1, last = -1;
            int shots = 0;
            double longest = 0;
            for (int turn = 0; turn < fps * 10 && game.local.ammo > 0; turn++) {
                const double dt = 1.0 / fps * (1 + 0.1 * std::sin((double)turn));
                longest = std::max(longest, dt);
                test_now += (float)dt;
                const MainSteps steps = main_steps(&loop, dt);
                for (int i = 0; i < steps.fixed; i++) {
                    const int before = game.local.ammo;
                    main_turn_steps.fixed((float)MAIN_FIXED_STEP);
                    if (game.local.ammo < before) {
                        if (first < 0) first = test_now;
                        last = test_now;
                        shots++;
                    }
                }
            }
            ASSERT_EQ(shots, g.magazine);
            EXPECT_NEAR(last - first, (g.magazine - 1) * g.interval, std::max(longest, MAIN_FIXED_STEP) * 1.1);
        }
    }
    hud_active = screen;
}

TEST_F(Weapons, ShellReloadStopsWhenTheReserveRunsOutAndAPrimaryPressAbortsIt) {
    Player& p = armed(WEAPON_SHOTGUN);
    game.local.ammo = 0;
    game.local.ammo_reserve = 2;
    weapon_reload();
    frames(1.2f);
    EXPECT_EQ(game.weapon.reloading, 0);
    EXPECT_EQ(game.local.ammo, 2);
    EXPECT_EQ(game.local.ammo_reserve, 0);

    game.local.ammo = 0;
    game.local.ammo_reserve = 10;
    static int reloads;
    reloads = 0;
    weapon_sends.reload = [](int, int) { reloads++; };
    weapon_reload();
    weapon_reload();  // one is under way: nothing more
    EXPECT_EQ(reloads, 1);
    weapon_sends.reload = nullptr;
    frames(0.6f);
    weapon_mouse_button(0, 0, 0);  // primary press
    EXPECT_EQ(game.weapon.reloading, 0);
    EXPECT_EQ(game.local.ammo, 1);
    EXPECT_EQ(p.item_disabled_time, 0);
}

// The spread is random per component within twice the gun's figure, halved while aiming, and
// halved again crouched except with the shotgun.
TEST_F(Weapons, SpreadIsBoundedAndNarrowedByAimingAndCrouching) {
    struct Case {
        int weapon;
        uint8_t buttons, keys;
        float factor;
    } cases[] = {
        {WEAPON_RIFLE, 0, 0, 1},
        {WEAPON_RIFLE, PLAYER_BUTTON_SECONDARY, 0, 0.5f},
        {WEAPON_RIFLE, PLAYER_BUTTON_SECONDARY, PLAYER_KEY_CROUCH, 0.25f},
        {WEAPON_SHOTGUN, PLAYER_BUTTON_SECONDARY, PLAYER_KEY_CROUCH, 0.5f},
    };
    for (const Case& c : cases) {
        Player p{};
        p.weapon = (uint8_t)c.weapon;
        p.input_buttons = c.buttons;
        p.input_keys = c.keys;
        float spread = weapon_rules[c.weapon].spread;
        rand_seed = 12345;
        float wide[3] = {0, 0, 0};
        Player plain = p;
        plain.input_buttons = plain.input_keys = 0;
        weapon_spread(&plain, wide);
        rand_seed = 12345;
        float d[3] = {0, 0, 0};
        weapon_spread(&p, d);
        for (int i = 0; i < 3; i++) {
            EXPECT_FLOAT_EQ(d[i], wide[i] * c.factor);
            EXPECT_LE(std::fabs(wide[i]), spread * 32767.0f / 16383.0f);
        }
        EXPECT_NE(wide[0], wide[1]);  // each component draws its own
    }
}

// Spread and kick of each gun in each stance. The spread is random per component, within twice
// the gun's figure, halved while aiming and halved again crouched (not for the shotgun); the
// whole bound is reached. The view kicks up by the gun's vertical recoil and sideways by its
// horizontal recoil times a clock-driven lever (here -95.5: at the clock's 100 s, 100000 ms,
// the low nine bits are 160 and bit 0x200 is set), both doubled while moving unaimed, doubled
// again airborne, else halved crouched.
TEST_F(Weapons, SpreadAndKickOfEachGunInEachStance) {
    const uint8_t aim = PLAYER_BUTTON_SECONDARY, crouch = PLAYER_KEY_CROUCH, move = PLAYER_KEY_FORWARD;
    const struct {
        int weapon;
        const char* stance;
        uint8_t buttons, keys;
        bool airborne;
        float spread_bound;  // per component
        double up, side;     // the kick
    } cases[] = {
        {WEAPON_RIFLE, "standing", 0, 0, false, 0.012f, 0.05, -0.00955},
        {WEAPON_RIFLE, "aiming", aim, 0, false, 0.006f, 0.05, -0.00955},
        {WEAPON_RIFLE, "crouched", 0, crouch, false, 0.006f, 0.025, -0.004775},
        {WEAPON_RIFLE, "aiming crouched", aim, crouch, false, 0.003f, 0.025, -0.004775},
        {WEAPON_RIFLE, "running", 0, move, false, 0.012f, 0.1, -0.0191},
        {WEAPON_RIFLE, "running aimed", aim, move, false, 0.006f, 0.05, -0.00955},
        {WEAPON_RIFLE, "jumping", 0, 0, true, 0.012f, 0.1, -0.0191},
        {WEAPON_RIFLE, "jumping forward", 0, move, true, 0.012f, 0.2, -0.0382},
        {WEAPON_SMG, "standing", 0, 0, false, 0.024f, 0.0125, -0.004775},
        {WEAPON_SMG, "aiming crouched", aim, crouch, false, 0.006f, 0.00625, -0.0023875},
        {WEAPON_SMG, "running", 0, move, false, 0.024f, 0.025, -0.00955},
        {WEAPON_SHOTGUN, "standing", 0, 0, false, 0.048f, 0.1, -0.0191},
        {WEAPON_SHOTGUN, "aiming crouched", aim, crouch, false, 0.024f, 0.05, -0.00955},
        {WEAPON_SHOTGUN, "jumping forward", 0, move, true, 0.048f, 0.4, -0.0764},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "weapon " << c.weapon << " " << c.stance);
        Player& p = armed(c.weapon);
        p.input_buttons = c.buttons;
        p.input_keys = c.keys;
        p.airborne = c.airborne;
        p.orientation = {1, 0, 0};  // level: the whole sideways kick
        float widest = 0;
        rand_seed = 777;
        for (int i = 0; i < 3000; i++) {
            float d[3] = {0, 0, 0};
            weapon_spread(&p, d);
            for (float r : d) {
                ASSERT_LE(std::fabs(r), c.spread_bound * 1.0001f);
                widest = std::max(widest, std::fabs(r));
            }
        }
        EXPECT_GT(widest, c.spread_bound * 0.9f);
        test_now = 100;
        camera.rot_x = 1;
        camera.rot_y = 1.5f;
        weapon_shoot();
        EXPECT_NEAR(1.5f - camera.rot_y, c.up, 1e-6);
        EXPECT_NEAR(camera.rot_x - 1, c.side, 1e-6);
    }
}

// With an empty magazine a press of the fire button clicks and shows "RELOAD" in red for 0.4 s,
// once per press; holding on fires nothing and shows it no more. Not within half a second after
// the gun came up, nor with rounds left.
TEST_F(Weapons, AnEmptyMagazineSaysReloadOncePerPress) {
    Player& p = armed(WEAPON_SMG);
    p.item_use_time = 0;
    auto press = [&] {
        game.chat.popup_text[0] = 0;
        weapon_mouse_button(0, 0, 0);
        p.input_buttons = PLAYER_BUTTON_PRIMARY;
    };
    auto release = [&] {
        weapon_mouse_button(0, 1, 0);
        p.input_buttons = 0;
    };
    press();
    EXPECT_STREQ(game.chat.popup_text, "") << "rounds left";
    frames(0.05f);
    release();
    game.local.ammo = 0;
    press();
    EXPECT_STREQ(game.chat.popup_text, "RELOAD");
    EXPECT_EQ(game.chat.popup_colour, 0x0000FFu);
    EXPECT_FLOAT_EQ(game.chat.popup_duration, 0.4f);
    game.chat.popup_text[0] = 0;
    EXPECT_EQ(frames(1), 0);
    EXPECT_STREQ(game.chat.popup_text, "") << "shown again while held";
    release();
    p.item_use_time = test_now - 0.2f;  // the gun is still coming up
    press();
    EXPECT_STREQ(game.chat.popup_text, "");
    release();
}

// Colour sampling with the block in hand takes the colour of the block aimed at, darkened by its
// damage (each channel times (100 - damage) / 100 * 0.75 + 0.25), another player's build colour,
// or the sky's, and tells the server.
TEST_F(Weapons, SamplingTakesTheAimedBlocksColourDarkenedByItsDamage) {
    static int sent;
    sent = 0;
    weapon_sends.color = [] { sent++; };
    Player& p = armed(WEAPON_RIFLE);
    p.held_item = TOOL_BLOCK;
    p.pos = p.eye = {100.5f, 9.4f, 100.5f};
    camera.x = 100.5f, camera.y = 10.5f, camera.z = 100.5f;
    camera.rot_x = 1.5707964f;  // along +x
    camera.rot_y = 1.5707964f;
    map_set(110, 10, 100, 0x204080);  // red 0x80, green 0x40, blue 0x20
    weapon_color_sample();
    EXPECT_EQ(p.block_red, 0x80);
    EXPECT_EQ(p.block_green, 0x40);
    EXPECT_EQ(p.block_blue, 0x20);
    EXPECT_EQ(sent, 1);
    EXPECT_EQ(p.items_show, 1);
    map_damage(110, 10, 100, 50);  // half: times 0.625
    weapon_color_sample();
    EXPECT_EQ(p.block_red, 80);
    EXPECT_EQ(p.block_green, 40);
    EXPECT_EQ(p.block_blue, 20);
    map_set(110, 10, 100, 0xFFFFFFFFu);  // air: the sky's colour
    fog_colour[0] = 0.5f, fog_colour[1] = 0.25f, fog_colour[2] = 1.0f;
    weapon_color_sample();
    EXPECT_EQ(p.block_red, 127);
    EXPECT_EQ(p.block_green, 63);
    EXPECT_EQ(p.block_blue, 255);
    EXPECT_EQ(sent, 3);
    p.held_item = TOOL_GUN;  // only with the block in hand
    weapon_color_sample();
    EXPECT_EQ(sent, 3);
    weapon_sends.color = nullptr;
}

// The local player's spade dig, as the server echoes it, clears the cell aimed at and the ones
// above and below it: three cells out of a wall, the rest of the wall stays.
TEST_F(Weapons, TheLocalSpadeDigClearsThreeCells) {
    for (int y = 1; y < 16; y++)
        for (int z = 98; z <= 102; z++) map_set(102, y, z, 0x445566);
    static int digs;
    digs = 0;
    weapon_sends.block_action = [](int action, int x, int y, int z) {
        if (action != BLOCK_ACTION_SPADE) return;
        digs++;
        std::vector<uint8_t> payload;
        packet_encode(PacketBlockAction{0, (uint8_t)action, x, z, 63 - y}, payload);  // the server's echo
        read_PacketBlockAction(payload.data(), (int)payload.size());
    };
    Player& p = spade_along_x();
    p.input_buttons = PLAYER_BUTTON_SECONDARY;
    weapon_spade_step(&p, 0);  // the press: the dig comes a second later
    EXPECT_EQ(digs, 0);
    test_now += 1.05f;
    weapon_spade_step(&p, 0);
    ASSERT_EQ(digs, 1);
    for (int y = 9; y <= 11; y++) EXPECT_TRUE(map_isair(102, y, 100)) << "y " << y;
    EXPECT_FALSE(map_isair(102, 8, 100));
    EXPECT_FALSE(map_isair(102, 12, 100));
    EXPECT_FALSE(map_isair(102, 10, 99));
    EXPECT_FALSE(map_isair(102, 10, 101));
    weapon_sends.block_action = nullptr;
}

// A shot destroys a block on its second hit (the server's echo removes it), leaving debris the
// first time only; the two floor layers are never reported.
TEST_F(Weapons, ShotsDamageBlocksAndLeaveATracer) {
    Player& p = armed(WEAPON_RIFLE);
    p.pos = p.eye = {100.5f, 9.4f, 100.5f};  // shots leave at y 10.5
    p.orientation = {1, 0, 0};
    p.gun_pos = {100.7f, 10.2f, 100.4f};  // as drawing the player leaves them
    p.casing_dir = {0.3f, 0.5f, -0.2f};
    map_set(110, 10, 100, 0x123456);
    weapon_shoot();
    EXPECT_EQ(map_damage_get(110, 10, 100), 50);
    EXPECT_EQ(particle_count(), 4 + 1);  // debris and the casing
    EXPECT_EQ(tracer_count(), 1);
    EXPECT_EQ(game.particles.entries[0].colour, 0x123456u);
    // The casing leaves the ejection port along the player's casing direction at 3.5 blocks a
    // second, as the rifle's.
    const Particle& casing = game.particles.entries[4];
    EXPECT_EQ(casing.type, WEAPON_RIFLE);
    EXPECT_FLOAT_EQ(casing.size, 0.1f);
    EXPECT_FLOAT_EQ(casing.pos[1], p.gun_pos.y);
    for (int i = 0; i < 3; i++) EXPECT_FLOAT_EQ(casing.velocity[i], (&p.casing_dir.x)[i] * 3.5f);
    static std::vector<std::array<int, 4>> actions;
    actions.clear();
    weapon_sends.block_action = [](int action, int x, int y, int z) { actions.push_back({action, x, y, z}); };
    weapon_shoot();
    EXPECT_EQ(map_damage_get(110, 10, 100), 100);
    EXPECT_EQ(particle_count(), 4 + 2);  // only the second casing
    EXPECT_FALSE(map_isair(110, 10, 100));  // until the server says so
    EXPECT_EQ(actions, (std::vector<std::array<int, 4>>{{BLOCK_ACTION_DESTROY, 110, 10, 100}}));
    weapon_sends.block_action = nullptr;
}

// A grenade meeting a block along each axis: a fast one bounces back off that face with a sound
// (2), a slow one touches it silently (1); the other components only lose speed.
TEST_F(Weapons, GrenadeBouncesOffEachFaceAndSoundsWhenFast) {
    const float dt = 1.0f / 64;
    map_set(100, map_game_y(50), 100, 0x808080);  // the block at wire (100, 100, 50)
    map_set(100, map_game_y(50), 50, 0x808080);   // and one at wire (100, 50, 50)
    struct Case {
        float pos[3], v[3];
        int axis, result;
    } const cases[] = {
        {{99.9f, 100.5f, 50.5f}, {0.5f, 0, 0}, 0, 2},   {{101.1f, 100.5f, 50.5f}, {-0.5f, 0, 0}, 0, 2},
        {{100.5f, 99.9f, 50.5f}, {0, 0.5f, 0}, 1, 2},   {{100.5f, 101.1f, 50.5f}, {0, -0.5f, 0}, 1, 2},
        {{100.5f, 100.5f, 49.9f}, {0, 0, 0.5f}, 2, 2},  {{100.5f, 99.99f, 50.5f}, {0, 0.05f, 0}, 1, 1},
        {{99.99f, 100.5f, 50.5f}, {0.05f, 0, 0}, 0, 1},  {{100.5f, 49.9f, 50.5f}, {0, 0.5f, 0}, 1, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "axis " << c.axis << " speed " << c.v[c.axis]);
        float pos[3] = {c.pos[0], c.pos[1], c.pos[2]}, v[3] = {c.v[0], c.v[1], c.v[2]};
        EXPECT_EQ(physics_grenade_move(pos, v, dt, map_isair), c.result);
        for (int k = 0; k < 3; k++) EXPECT_FLOAT_EQ(pos[k], c.pos[k]) << "it stays out of the block";
        const float before = c.v[c.axis] + (c.axis == 2 ? dt : 0);
        EXPECT_NEAR(v[c.axis], -before * 0.36f, 1e-6) << "back off the face it met";
    }
}

// Grenade flight against the formulas: falling from rest, after n steps of dt the speed is n dt
// and the drop 32 dt^2 n (n + 1) / 2 (wire orientation, z down); on the ground it bounces back
// at 0.36 of its speed and stays out of the block.
TEST_F(Weapons, GrenadeFallsBouncesAndBurstsOnItsFuse) {
    const float dt = 1.0f / 64;
    float pos[3] = {100.5f, 100.5f, 20.5f}, v[3] = {0, 0, 0};
    for (int n = 1; n <= 16; n++) {
        ASSERT_EQ(physics_grenade_move(pos, v, dt, map_isair), 0);
        EXPECT_FLOAT_EQ(v[2], n * dt);
        EXPECT_NEAR(pos[2], 20.5f + 32 * dt * dt * n * (n + 1) / 2, 1e-4);
    }
    // Onto the floor layer (wire z 63, tested as the layer above it): a block at wire z 50.
    map_set(100, map_game_y(50), 100, 0x808080);
    float drop[3] = {100.5f, 100.5f, 49.9f}, speed[3] = {0.01f, 0, 0.5f};
    EXPECT_EQ(physics_grenade_move(drop, speed, dt, map_isair), 2);
    EXPECT_FLOAT_EQ(drop[2], 49.9f);
    EXPECT_NEAR(speed[2], -(0.5f + dt) * 0.36f, 1e-6);
    EXPECT_NEAR(speed[0], 0.01f * 0.36f, 1e-6);
    // Slow contact is silent.
    float rest[3] = {100.5f, 100.5f, 49.99f}, slow[3] = {0, 0, 0.05f};
    EXPECT_EQ(physics_grenade_move(rest, slow, dt, map_isair), 1);
    // Sideways off the map it meets the block on the far side.
    map_set(0, map_game_y(30), 300, 0x808080);
    float edge[3] = {511.95f, 300.5f, 30.5f}, east[3] = {0.5f, 0, 0};
    EXPECT_EQ(physics_grenade_move(edge, east, dt, map_isair), 2);
    EXPECT_LT(east[0], 0);

    // The client's record: world orientation, the fuse counts from creation, the burst throws
    // 64 particles of smoke grey.
    const float at[3] = {200.5f, 40.5f, 200.5f}, still[3] = {0, 0, 0};
    grenade_create(3, 0.5f, at, still);
    ASSERT_EQ(grenade_count(), 1);
    for (int i = 0; i < 25; i++) {
        test_now += 1.0f / 60;
        grenade_update(1.0f / 60);
    }
    EXPECT_EQ(grenade_count(), 1);
    EXPECT_LT(game.grenades[0].pos[1], 40.5f);  // falling (y is up in the world)
    EXPECT_EQ(particle_count(), 0);
    test_now += 0.2f;
    grenade_update(1.0f / 60);
    EXPECT_EQ(grenade_count(), 0);
    EXPECT_EQ(particle_count(), 64);
    EXPECT_EQ(game.particles.entries[0].colour, 0x505050u);
    // Every slot busy: a further one is neither kept nor counted.
    for (int i = 0; i < GRENADES_MAX + 1; i++) grenade_create(1, 3, at, still);
    EXPECT_EQ(grenade_count(), GRENADES_MAX);
}

// A burst as the game throws them (blood, debris, a grenade's smoke): every size between its
// bounds with the mean in the middle, every speed the one asked for (the vertical part scaled),
// the directions spread over all eight octants with no drift to any side.
TEST_F(Weapons, ABurstSpreadsItsSizesAndDirectionsEvenly) {
    const struct {
        const char* what;
        float speed, vertical, size_min, size_max;
    } bursts[] = {
        {"blood", 3.5f, 1.0f, 0.1f, 0.4f},
        {"debris", 2.5f, 1.0f, 0.1f, 0.25f},
        {"grenade smoke", 20.0f, 1.5f, 0.1f, 0.5f},
    };
    const int n = 2000;
    for (const auto& b : bursts) {
        SCOPED_TRACE(b.what);
        game.particles.tail = game.particles.head = 0;
        particle_create(0x505050, 80.5f, 40.5f, 80.5f, b.speed, b.vertical, n, b.size_min, b.size_max);
        ASSERT_EQ(particle_count(), n);
        double size_sum = 0, v_sum[3] = {0, 0, 0};
        int octants[8] = {};
        for (int i = 0; i < n; i++) {
            const Particle& p = game.particles.entries[i];
            ASSERT_GE(p.size, b.size_min);
            ASSERT_LE(p.size, b.size_max);
            size_sum += p.size;
            const float* v = p.velocity;
            const float unscaled = std::sqrt(v[0] * v[0] + (v[1] / b.vertical) * (v[1] / b.vertical) + v[2] * v[2]);
            ASSERT_NEAR(unscaled, b.speed, b.speed * 1e-4f);
            for (int k = 0; k < 3; k++) v_sum[k] += v[k];
            octants[(v[0] > 0) | (v[1] > 0) << 1 | (v[2] > 0) << 2]++;
            EXPECT_EQ(p.pos[0], 80.5f);
        }
        const float width = b.size_max - b.size_min;
        EXPECT_NEAR(size_sum / n, b.size_min + width / 2, width * 0.03f);
        for (int k = 0; k < 3; k++) EXPECT_NEAR(v_sum[k] / n, 0.0, b.speed * b.vertical * 0.06);
        for (int o = 0; o < 8; o++) EXPECT_GT(octants[o], n / 8 / 2) << "octant " << o;
    }
}

// The client's grenade in the world's orientation (y up): one step moves it by 32 dt of its
// velocity after gravity took dt off the vertical part, each axis its own; at its fuse it bursts
// where it is, the smoke rising from 1.5 above it, and below height 1 in the colour of the water
// under it.
TEST_F(Weapons, AGrenadeFliesInTheWorldsOrientationAndBurstsWhereItIs) {
    const float dt = 1.0f / 60;
    const float at[3] = {100.5f, 40.5f, 200.5f}, velocity[3] = {0.2f, 0.1f, -0.3f};
    grenade_create(3, 1, at, velocity);
    ASSERT_EQ(grenade_count(), 1);
    Grenade& g = game.grenades[0];
    EXPECT_EQ(g.thrower, 3);
    EXPECT_EQ(grenade_move(&g, dt), 0);
    const float after[3] = {0.2f, 0.1f - dt, -0.3f};
    for (int i = 0; i < 3; i++) {
        EXPECT_NEAR(g.velocity[i], after[i], 1e-6f) << "axis " << i;
        EXPECT_NEAR(g.pos[i], at[i] + after[i] * 32 * dt, 1e-4f) << "axis " << i;
    }
    const float burst_at[3] = {g.pos[0], g.pos[1], g.pos[2]};
    test_now += 2;
    grenade_update(dt);
    ASSERT_EQ(particle_count(), 64);
    EXPECT_FLOAT_EQ(game.particles.entries[0].pos[0], burst_at[0]);
    EXPECT_FLOAT_EQ(game.particles.entries[0].pos[1], burst_at[1] + 1.5f);
    EXPECT_FLOAT_EQ(game.particles.entries[0].pos[2], burst_at[2]);
    // In the water: the spray takes the colour of the block at height 0 under it.
    game.particles.tail = game.particles.head = 0;
    map_set(300, 0, 40, 0x7F3F10);
    const float in_water[3] = {300.5f, 0.5f, 40.5f}, still[3] = {0, 0, 0};
    grenade_create(3, 0, in_water, still);
    test_now += 0.1f;
    grenade_update(dt);
    ASSERT_EQ(particle_count(), 64);
    EXPECT_EQ(game.particles.entries[0].colour, 0x7F3F10u);
}

// A full ring drops its oldest particle for each new one; expired ones leave from the tail.
TEST_F(Weapons, ParticleRingOverwritesTheOldestWhenFull) {
    for (uint32_t i = 0; i < PARTICLES_MAX + 10; i++) particle_create(i, 50.5f, 30.5f, 50.5f, 2.5f, 1, 1, 0.1f, 0.25f);
    EXPECT_EQ(particle_count(), PARTICLES_MAX - 1);
    EXPECT_EQ(game.particles.entries[game.particles.tail].colour, 11u);  // 0 .. 10 were dropped
    EXPECT_EQ(game.particles.entries[(game.particles.head + PARTICLES_MAX - 1) % PARTICLES_MAX].colour, PARTICLES_MAX + 9u);
    for (int i = game.particles.tail; i != game.particles.head; i = (i + 1) % PARTICLES_MAX) {
        ASSERT_GE(game.particles.entries[i].size, 0.1f);
        ASSERT_LE(game.particles.entries[i].size, 0.25f);
    }
    test_now += 2.1f;
    particle_update(1.0f / 60);
    EXPECT_EQ(particle_count(), 0);
}

// Debris thrown off a block falls back onto the ground around it, comes to rest on top of it
// within a second and a few blocks, and is drawn only within the distance, each cube no larger
// than its size.
TEST_F(Weapons, ParticlesFallComeToRestAndAreDrawnOnlyNearby) {
    for (int x = 50; x < 71; x++)
        for (int z = 50; z < 71; z++) map_set(x, 5, z, 0x808080);
    const int n = 16;
    particle_create(0xFF, 60.5f, 6.5f, 60.5f, 2.5f, 1, n, 0.1f, 0.25f);
    for (int i = 0; i < 120; i++) {
        test_now += 1.0f / 120;
        particle_update(1.0f / 120);
    }
    for (int i = 0; i < n; i++) {
        const Particle& p = game.particles.entries[i];
        EXPECT_GE(p.pos[1], 6.0f);
        EXPECT_LT(p.pos[1], 6.5f);
        EXPECT_LT(std::hypot(p.pos[0] - 60.5f, p.pos[2] - 60.5f), 3.0f);
        EXPECT_LT(std::fabs(p.velocity[1]), 1.0f);  // it only trembles on the block
    }
    EXPECT_EQ(particle_tesselate(60.5f, 60.5f, 10, nullptr), n);
    EXPECT_EQ(particle_tesselator.quad_count, 6 * n);
    const float* v = (const float*)particle_tesselator.vertices;
    for (int i = 0; i < particle_tesselator.quad_count * 4; i++)
        EXPECT_LT(std::hypot(v[i * 3] - 60.5f, v[i * 3 + 2] - 60.5f), 3.0f + 0.25f);
    EXPECT_EQ(particle_tesselate(80.5f, 60.5f, 10, nullptr), 0);
}

// One step of a particle against the blocks around it (dt 0.1): gravity pulls while the cell
// under it is air; a block ahead on x, y or z turns that part of the velocity back at 0.6 and
// the particle does not enter it; after a bounce the speed keeps 0.1^dt of itself and a part
// below 0.1 stops, without one the air keeps 0.4^dt of it.
TEST_F(Weapons, AParticleStepFallsBouncesOffEachSideAndSlows) {
    const float dt = 0.1f, friction = std::pow(0.1f, dt), drag = std::pow(0.4f, dt);
    const struct {
        const char* what;
        std::vector<std::array<int, 3>> blocks;
        float pos[3], v[3];
        float pos_after[3], v_after[3];
    } cases[] = {
        {"free flight", {}, {10.5f, 20.5f, 10.5f}, {2, 1, -3},
         {10.7f, 20.5f - 0.22f, 10.2f}, {2 * drag, -2.2f * drag, -3 * drag}},
        {"a wall ahead on x", {{11, 20, 10}}, {10.5f, 20.5f, 10.5f}, {5, 0, 0},
         {10.5f, 20.5f - 0.32f, 10.5f}, {-3 * friction, -3.2f * friction, 0}},
        {"onto the floor", {{10, 20, 10}}, {10.5f, 21.05f, 10.5f}, {0, -2, 1},
         {10.5f, 21.05f, 10.6f}, {0, 1.2f * friction, 1 * friction}},
        {"into a floor's corner", {{10, 20, 10}, {10, 20, 11}, {10, 21, 11}}, {10.5f, 21.05f, 10.9f}, {0, -2, 2},
         {10.5f, 21.05f, 10.9f}, {0, 1.2f * friction, -1.2f * friction}},
        {"a wall ahead on z", {{10, 25, 11}}, {10.5f, 25.5f, 10.9f}, {0, 0, 2},
         {10.5f, 25.5f - 0.32f, 10.9f}, {0, -3.2f * friction, -1.2f * friction}},
        {"coming to rest", {{10, 20, 10}}, {10.5f, 21.005f, 10.5f}, {0.05f, -0.2f, 0},
         {10.505f, 21.005f, 10.5f}, {0, 0, 0}},
        // Its lower side (half its size below it) within a fall's step of the floor: it lies.
        {"lying on the floor", {{10, 20, 10}}, {10.5f, 21.3f, 10.5f}, {0, 0, 0}, {10.5f, 21.3f, 10.5f}, {0, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        map_init();
        for (const auto& b : c.blocks) map_set(b[0], b[1], b[2], 0x808080);
        Particle p{};
        std::copy(c.pos, c.pos + 3, p.pos);
        std::copy(c.v, c.v + 3, p.velocity);
        p.size = 0.2f;
        particle_move(&p, dt);
        for (int i = 0; i < 3; i++) {
            EXPECT_NEAR(p.pos[i], c.pos_after[i], 1e-4f) << "axis " << i;
            EXPECT_NEAR(p.velocity[i], c.v_after[i], 1e-4f) << "axis " << i;
        }
    }
}

// A tracer flies at 32 blocks per second per unit of its vector and ends where the shot hit,
// with the impact sound; one into the sky ends silently after half a second.
TEST_F(Weapons, TracerEndsAtTheHitWithItsImpact) {
    map_set(110, 10, 100, 0x808080);
    tracer_add(WEAPON_SMG, 100.5f, 10.5f, 100.5f, 8, 0, 0);  // starts at x 102.5; the block is 7.5 on
    ASSERT_EQ(game.tracers.entries[0].hit.type, HIT_BLOCK);
    EXPECT_NEAR(game.tracers.entries[0].hit.distance, 7.5f, 1e-4);
    const float dt = 1.0f / 256;  // one block per update
    int impacts = 0, updates = 0;
    while (tracer_count() > 0 && updates < 100) {
        test_now += dt;
        impacts += tracer_update(dt);
        updates++;
    }
    EXPECT_EQ(impacts, 1);
    EXPECT_EQ(updates, 9);  // moved 8 blocks, past the 7.5 of the hit, it arrived
    EXPECT_EQ(game.tracers.tail, game.tracers.head);

    tracer_add(WEAPON_RIFLE, 100.5f, 10.5f, 100.5f, 0, 8, 0);
    ASSERT_EQ(game.tracers.entries[1].hit.type, HIT_NONE);
    impacts = 0;
    for (int i = 0; i < 60; i++) {
        test_now += 1.0f / 100;
        impacts += tracer_update(1.0f / 100);
        if (i == 45) {
            EXPECT_EQ(tracer_count(), 1);
        }
    }
    EXPECT_EQ(tracer_count(), 0);
    EXPECT_EQ(impacts, 0);
}

// The wheel walks the tools in their order, skipping the empty ones; the item held before is
// remembered only while the tool bar is not already showing.
TEST_F(Weapons, TheWheelSkipsEmptyToolsBothWays) {
    struct Case {
        uint8_t from;
        double offset;
        int blocks, ammo, grenades;
        uint8_t to;
    } cases[] = {
        {TOOL_SPADE, -1, 50, 10, 3, TOOL_BLOCK},   {TOOL_SPADE, -1, 0, 10, 3, TOOL_GUN},
        {TOOL_SPADE, -1, 0, 0, 3, TOOL_GRENADE},   {TOOL_SPADE, -1, 0, 0, 0, TOOL_SPADE},
        {TOOL_BLOCK, -1, 50, 0, 0, TOOL_SPADE},    {TOOL_GUN, -1, 50, 10, 0, TOOL_SPADE},
        {TOOL_GRENADE, -1, 50, 10, 3, TOOL_SPADE}, {TOOL_SPADE, 1, 50, 10, 0, TOOL_GUN},
        {TOOL_SPADE, 1, 50, 10, 3, TOOL_GRENADE},  {TOOL_BLOCK, 1, 50, 10, 3, TOOL_SPADE},
        {TOOL_GUN, 1, 0, 10, 3, TOOL_SPADE},       {TOOL_GRENADE, 1, 50, 0, 3, TOOL_BLOCK},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << (int)c.from << " " << c.offset);
        Player& p = armed(WEAPON_RIFLE);
        p.held_item = c.from;
        p.items_show = 0;
        game.local.blocks = (uint8_t)c.blocks;
        game.local.ammo = (uint8_t)c.ammo;
        game.local.ammo_reserve = 0;
        game.local.grenades = (uint8_t)c.grenades;
        weapon_tool_cycle(c.offset);
        EXPECT_EQ(p.held_item, c.to);
        EXPECT_EQ(game.local.lasttool, c.from);
        EXPECT_EQ(p.items_show, 1);
    }
    uint8_t remembered = game.local.lasttool;
    weapon_tool_cycle(-1);  // the bar still shows: the last tool stays
    EXPECT_EQ(game.local.lasttool, remembered);
    // No notch, or not in first person: nothing changes.
    Player& p = game.players[0];
    const uint8_t held = p.held_item;
    weapon_tool_cycle(0);
    EXPECT_EQ(p.held_item, held);
    game.camera.mode = CAM_SPECTATOR;
    weapon_tool_cycle(-1);
    EXPECT_EQ(p.held_item, held);
}

// The secondary button with the gun in hand flips the aim, unless the sights are held down
// (then the button itself aims) or the gun is still coming up.
TEST_F(Weapons, TheSecondaryButtonFlipsTheAimWithTheGun) {
    Player& p = armed(WEAPON_RIFLE);
    p.items_show = 0;
    p.input_buttons = 0;
    weapon_mouse_button(2, 0, 0);
    EXPECT_EQ(p.input_buttons & PLAYER_BUTTON_SECONDARY, PLAYER_BUTTON_SECONDARY);
    weapon_mouse_button(2, 1, 0);
    weapon_mouse_button(2, 0, 0);
    EXPECT_EQ(p.input_buttons & PLAYER_BUTTON_SECONDARY, 0);
    p.items_show = 1;
    weapon_mouse_button(2, 0, 0);
    EXPECT_EQ(p.input_buttons & PLAYER_BUTTON_SECONDARY, 0) << "aimed while the gun comes up";
    p.items_show = 0;
    settings.hold_down_sights = 1;
    weapon_mouse_button(2, 0, 0);
    EXPECT_EQ(p.input_buttons & PLAYER_BUTTON_SECONDARY, 0) << "flipped with the sights held down";
    settings.hold_down_sights = 0;
}

// A block line dragged with the secondary button costs its cells; one longer than the blocks
// left builds nothing but still starts the cooldown.
TEST_F(Weapons, ABlockLineCostsItsCellsOrNothing) {
    for (int x = 90; x < 110; x++)
        for (int z = 90; z < 110; z++) map_set(x, 1, z, 0x808080);  // ground: build cells at y 2
    Player& p = armed(WEAPON_RIFLE);
    p.held_item = TOOL_BLOCK;
    p.item_use_time = 0;
    camera.x = 100.5f, camera.y = 4.5f, camera.z = 100.5f;
    auto aim_at = [](float x, float z) {  // the camera turned towards the top of ground cell (x, z)
        float dx = x - camera.x, dy = 2.0f - camera.y, dz = z - camera.z;
        camera.rot_x = std::atan2(dx, dz);
        camera.rot_y = std::acos(dy / std::sqrt(dx * dx + dy * dy + dz * dz));
    };
    for (int blocks : {50, 2}) {
        SCOPED_TRACE(blocks);
        game.local.blocks = (uint8_t)blocks;
        p.item_use_time = 0;
        aim_at(100.7f, 99.5f);
        weapon_mouse_button(2, 0, 0);
        ASSERT_EQ(game.local.drag_active, 1);
        EXPECT_EQ(game.local.drag_start[1], 2);
        aim_at(102.7f, 99.5f);
        weapon_mouse_button(2, 1, 0);
        EXPECT_EQ(game.local.drag_active, 0);
        EXPECT_EQ(game.local.blocks, blocks >= 3 ? blocks - 3 : blocks);  // three cells
        EXPECT_EQ(p.item_use_time, test_now);
    }
}

// Two spade hits on one block: the first damages it with debris, the second destroys it (sent
// to the server) and gives a block back, never above the most a player carries.
TEST_F(Weapons, TwoSpadeHitsBreakABlockAndGiveOneBack) {
    Player& p = spade_along_x();
    p.input_buttons = PLAYER_BUTTON_PRIMARY;
    for (int blocks : {49, 50}) {
        SCOPED_TRACE(blocks);
        map_init();  // a fresh block, undamaged
        map_set(102, 10, 100, 0x445566);
        game.particles.tail = game.particles.head = 0;
        game.local.blocks = (uint8_t)blocks;
        weapon_spade_step(&p, 0);
        EXPECT_EQ(map_damage_get(102, 10, 100), 50);
        EXPECT_EQ(particle_count(), 4);
        EXPECT_EQ(p.spade_use_type, 1);
        weapon_spade_step(&p, 0);  // too soon for a second swing
        EXPECT_EQ(map_damage_get(102, 10, 100), 50);
        test_now += 0.25f;
        weapon_spade_step(&p, 0);
        EXPECT_EQ(particle_count(), 4);  // destroyed: no debris, the server's echo removes it
        EXPECT_EQ(game.local.blocks, std::min(blocks + 1, PLAYER_BLOCKS_MAX));
        test_now += 0.25f;
    }
    p.input_buttons = 0;
    weapon_spade_step(&p, 0);
    EXPECT_EQ(p.spade_used, 0);
    EXPECT_EQ(p.spade_use_type, 0);
}

// Another player holding the fire button is seen shooting at its gun's rate while its magazine
// lasts: a tracer and a casing per shot, no damage.
TEST_F(Weapons, AnotherPlayersShotsShowAtItsRate) {
    Player& r = game.players[5];
    r.connected = r.alive = 1;
    r.team = TEAM_2;
    r.weapon = WEAPON_SMG;
    r.held_item = TOOL_GUN;
    r.ammo = 2;
    r.gun_shoot_timer = 0;
    r.pos = r.eye = {150.5f, 20.25f, 150.5f};
    r.orientation = {0, 1, 0};
    r.input_buttons = PLAYER_BUTTON_PRIMARY;
    int shots = 0;
    for (int frame = 0; frame < 60; frame++) {  // half a second
        int before = r.ammo;
        weapon_remote_shots(&r, 5);
        shots += before - r.ammo;
        test_now += 1.0f / 120;
    }
    EXPECT_EQ(shots, 2);  // two rounds, 0.1 s apart, then nothing left
    EXPECT_EQ(tracer_count(), 2);
    EXPECT_EQ(particle_count(), 2);  // the casings
    // At the frame rates players see (frames of varying length) its whole magazine takes 29
    // intervals, give or take a frame, as the server counts them.
    for (int fps : {30, 60, 144}) {
        SCOPED_TRACE(testing::Message() << fps << " fps");
        r.ammo = 30;
        test_now += 5;
        const float dt = 1.0f / fps;
        float first = -1, last = -1;
        for (int frame = 0; frame < fps * 10 && r.ammo > 0; frame++) {
            int before = r.ammo;
            weapon_remote_shots(&r, 5);
            if (r.ammo < before) {
                if (first < 0) first = test_now;
                last = test_now;
            }
            test_now += dt * (1 + 0.1f * std::sin((float)frame));
        }
        EXPECT_NEAR(last - first, 29 * 0.1f, dt * 1.1f);
    }
}

// A grenade held with the fire button past its fuse leaves the hand at the feet, fuse 0, on the
// fixed step the fuse runs out: one per press, however long the button stays down, and letting
// go then throws nothing more. The next press throws again.
TEST_F(Weapons, AGrenadeHeldPastItsFuseLeavesTheHandOnceAndItsReleaseThrowsNoOther) {
    Player& p = armed(WEAPON_RIFLE);
    p.held_item = TOOL_GRENADE;
    p.item_disabled_time = p.item_use_time = 0;
    p.pos = {256.5f, 10, 260.5f};
    game.local.grenades = 3;
    weapon_mouse_button(0, 0, 0);  // press
    p.input_buttons = PLAYER_BUTTON_PRIMARY;
    weapon_step();
    EXPECT_EQ(grenade_count(), 0) << "dropped before its fuse ran out";
    test_now += 3.1f;  // held for longer than the fuse
    weapon_step();
    ASSERT_EQ(grenade_count(), 1);
    EXPECT_EQ(game.grenades[0].fuse, 0.0f);
    EXPECT_NEAR(game.grenades[0].pos[0], 256.5f, 1e-3);
    EXPECT_EQ(game.local.grenades, 2);
    test_now += 3.1f;  // held on for another fuse
    weapon_step();
    EXPECT_EQ(grenade_count(), 1) << "a second grenade from one press";
    weapon_mouse_button(0, 1, 0);  // release
    p.input_buttons = 0;
    EXPECT_EQ(grenade_count(), 1) << "the release threw the grenade that already left the hand";
    EXPECT_EQ(game.local.grenades, 2);
    // A new press and release throws the next one.
    weapon_mouse_button(0, 0, 0);
    weapon_mouse_button(0, 1, 0);
    EXPECT_EQ(grenade_count(), 2);
    EXPECT_EQ(game.local.grenades, 1);
}

// A grenade released after being held a second leaves with the rest of its fuse, from the
// player's position along its view, and exists on this client at once.
TEST_F(Weapons, AThrownGrenadeKeepsTheRestOfItsFuse) {
    Player& p = armed(WEAPON_RIFLE);
    p.held_item = TOOL_GRENADE;
    p.item_use_time = 0;
    p.orientation = {1, 0, 0};
    p.velocity = {0, 0, 0.5f};
    game.local.grenades = 3;
    weapon_mouse_button(0, 0, 0);
    test_now += 1.0f;
    weapon_mouse_button(0, 1, 0);
    EXPECT_EQ(game.local.grenades, 2);
    ASSERT_EQ(grenade_count(), 1);
    EXPECT_NEAR(game.grenades[0].fuse, 2.0f, 1e-4);
    EXPECT_NEAR(game.grenades[0].pos[0], p.pos.x, 1e-3);
    EXPECT_NEAR(game.grenades[0].velocity[0], 1.0f, 1e-4);
    EXPECT_NEAR(game.grenades[0].velocity[2], 0.5f, 1e-4);
    EXPECT_EQ(p.item_use_time, test_now);
    weapon_mouse_button(0, 0, 0);  // within the half second after a throw: nothing
    weapon_mouse_button(0, 1, 0);
    EXPECT_EQ(game.local.grenades, 2);
}

// A throw in each direction, from the player's press through the packet the client sends and
// reads back to the flight, against the closed form in the world's orientation (y up): after n
// steps of dt the velocity is v0 - (0, n dt, 0) and the position p0 + 32 dt (n v0 - (0, dt n (n +
// 1) / 2, 0)). The player stands in a closed room; the first step that would enter a wall keeps
// the grenade where it was and sends it back off that wall at 0.36 of its speed.
TEST_F(Weapons, AThrowInEachDirectionFliesTheClosedFormUntilItsFirstContact) {
    // Interior cells 295..305 (x, z) and 25..35 (y); walls one cell beyond.
    const int lo[3] = {295, 25, 295}, hi[3] = {305, 35, 305};
    for (int a = lo[0] - 1; a <= hi[0] + 1; a++)
        for (int b = lo[2] - 1; b <= hi[2] + 1; b++)
            for (int c = lo[1] - 1; c <= hi[1] + 1; c++) {
                bool wall = a < lo[0] || a > hi[0] || b < lo[2] || b > hi[2] || c < lo[1] || c > hi[1];
                if (wall) map_set(a, c, b, 0x808080);
            }
    const struct {
        const char* name;
        float dir[3];
        int wall_axis;  // the axis of the wall it meets first
    } throws[] = {
        {"east +x", {1, 0, 0}, 0},  {"west -x", {-1, 0, 0}, 0},   {"up +y", {0, 1, 0}, 1},
        {"down -y", {0, -1, 0}, 1}, {"south +z", {0, 0, 1}, 2},   {"north -z", {0, 0, -1}, 2},
        {"diagonal", {0.36f, 0.48f, 0.8f}, 2},
    };
    const double dt = 1.0 / 60;
    const double p0[3] = {300.5, 30.5, 300.5};
    for (const auto& c : throws) {
        SCOPED_TRACE(c.name);
        for (Grenade& g : game.grenades) g.active = 0;
        Player& p = armed(WEAPON_RIFLE);
        p.held_item = TOOL_GRENADE;
        p.item_use_time = 0;
        p.pos = p.eye = {(float)p0[0], (float)p0[1], (float)p0[2]};
        p.orientation = {c.dir[0], c.dir[1], c.dir[2]};
        p.velocity = {0, 0, 0};
        game.local.grenades = 3;
        weapon_mouse_button(0, 0, 0);
        weapon_mouse_button(0, 1, 0);
        ASSERT_EQ(grenade_count(), 1);
        const Grenade& g = game.grenades[0];
        auto expect_at = [&](int n) {
            double gy = dt * n * (n + 1) / 2;
            double want[3] = {p0[0] + 32 * dt * n * c.dir[0], p0[1] + 32 * dt * (n * c.dir[1] - gy),
                              p0[2] + 32 * dt * n * c.dir[2]};
            return std::array<double, 3>{want[0], want[1], want[2]};
        };
        int n = 1;
        for (;; n++) {
            ASSERT_LT(n, 200) << "never met a wall";
            std::array<double, 3> want = expect_at(n);
            bool inside = true;
            int left = -1;
            for (int i = 0; i < 3; i++) {
                // The flight tests cells in wire orientation: height y lies in the block 63 - floor(63 - y).
                int cell = i == 1 ? 63 - (int)std::floor(63 - want[i]) : (int)std::floor(want[i]);
                if (cell < lo[i] || cell > hi[i]) inside = false, left = i;
            }
            test_now += (float)dt;
            grenade_update((float)dt);
            ASSERT_EQ(grenade_count(), 1);
            if (!inside) {
                EXPECT_EQ(left, c.wall_axis);
                break;
            }
            for (int i = 0; i < 3; i++) ASSERT_NEAR(g.pos[i], want[i], 2e-3) << "step " << n << " axis " << i;
            EXPECT_NEAR(g.velocity[1], c.dir[1] - n * dt, 1e-4) << "step " << n;
        }
        // The contact step: back where it was, the wall's component reversed, all of it slowed.
        std::array<double, 3> before = n > 1 ? expect_at(n - 1) : std::array<double, 3>{p0[0], p0[1], p0[2]};
        double v[3] = {c.dir[0], c.dir[1] - n * dt, c.dir[2]};
        v[c.wall_axis] = -v[c.wall_axis];
        for (int i = 0; i < 3; i++) {
            EXPECT_NEAR(g.pos[i], before[i], 2e-3) << "contact, axis " << i;
            EXPECT_NEAR(g.velocity[i], v[i] * 0.36, 1e-4) << "contact, axis " << i;
        }
    }
}

#include "body_models.h"
#include "net/net_test.h"
#include "support/net_peer.h"

// A rifle shot at a player standing in front reports a torso hit: the packet's bytes are the id
// 5, the victim's slot and the hit type.
TEST_F(Weapons, AShotAtAPlayerSendsTheHitPacket) {
    ASSERT_TRUE(load_body_models());
    static bool network = false;
    if (!network) {
        network_init();
        network = true;
    }
    network_clock = net_test_clock;
    NetPeer peer([](NetPeer&, uint32_t) {});
    NetLeave leave;
    ASSERT_EQ(network_connect_string(peer.address().c_str()), 1);
    Player& p = armed(WEAPON_RIFLE);
    p.pos = p.eye = {100.5f, 4.4f, 100.5f};  // shots leave at y 5.5
    p.orientation = {1, 0, 0};
    Player& v = game.players[6];
    v.connected = v.alive = 1;
    v.team = TEAM_2;
    v.pos = v.eye = {105, 5.15f, 100.5f};  // its torso spans y 5.1 .. 6.0 there
    v.orientation = {1, 0, 0};
    rand_seed = 1;
    weapon_shoot();
    EXPECT_EQ(particle_count(), 8 + 1);  // blood and the casing
    ASSERT_TRUE(net_pump(3, [&] { return peer.count(PACKET_HIT) > 0; }));
    for (const NetPeerPacket& got : peer.received())
        if (got.data[0] == PACKET_HIT) {
            EXPECT_EQ(got.data, (std::vector<uint8_t>{0x05, 0x06, 0x00}));
        }
    network_disconnect();
}
