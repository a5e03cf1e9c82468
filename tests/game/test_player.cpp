#include <gtest/gtest.h>

#include <cmath>

#include "block_grid.h"
#include "game/game.h"
#include "game/player.h"

namespace {

constexpr float DT = 1.0F / 60.0F;

// Flat ground: solid blocks from the bottom up to world y = GROUND (top face at GROUND + 1).
constexpr int GROUND = 20;
// A standing player's position rests 2.25 above the block it stands on, a crouched one 1.35.
constexpr float STAND_Y = GROUND + 2.25F;
constexpr float CROUCH_Y = GROUND + 1.35F;

struct PlayerPhysics : ::testing::Test {
    float now = 100.0F;
    void SetUp() override {
        test_grid().clear();
        test_grid().fill(0, 0, 0, 511, GROUND, 511);
    }
    Player make(float x, float y, float z) {
        Player p{};
        player_reset(&p);
        p.alive = p.connected = 1;
        p.pos = p.eye = {x, y, z};
        p.orientation = p.orientation_smooth = {1, 0, 0};
        return p;
    }
    unsigned step(Player& p, int n = 1) {
        unsigned events = 0;
        for (int i = 0; i < n; i++) {
            now += DT;
            events |= player_physics(&p, DT, now, test_grid_isair);
        }
        return events;
    }
    // Runs until the player stands; the number of steps, or -1.
    int settle(Player& p, int limit = 600) {
        for (int i = 0; i < limit; i++) {
            step(p);
            if (!p.airborne && p.velocity.y == 0) {
                step(p, 60);  // a landing stops short of the ground by up to one step's fall
                return i + 1;
            }
        }
        return -1;
    }
};

TEST_F(PlayerPhysics, FallsAndLandsOnTheGround) {
    Player p = make(100.5F, GROUND + 10.0F, 100.5F);
    p.airborne = 1;
    unsigned events = 0;
    for (int i = 0; i < 600 && (p.airborne || i == 0); i++) events |= step(p);
    EXPECT_FALSE(p.airborne);
    EXPECT_NEAR(p.pos.y, STAND_Y, 0.35F);
    step(p, 60);  // the last bit of the fall
    EXPECT_NEAR(p.pos.y, STAND_Y, 0.02F);
    EXPECT_GE(p.pos.y, STAND_Y - 1e-3F);
    EXPECT_FLOAT_EQ(p.velocity.y, 0);
    EXPECT_TRUE(events & (PLAYER_EVENT_LAND | PLAYER_EVENT_FALLHURT));
    EXPECT_FLOAT_EQ(p.eye.y, p.pos.y);
    // Resting stays put.
    float rest = p.pos.y;
    step(p, 60);
    EXPECT_FLOAT_EQ(p.pos.y, rest);
    EXPECT_FALSE(p.airborne);
}

TEST_F(PlayerPhysics, HighFallHurtsLowFallJustLands) {
    Player high = make(100.5F, GROUND + 30.0F, 100.5F);
    high.airborne = 1;
    unsigned events = 0;
    for (int i = 0; i < 900 && (high.airborne || i == 0); i++) events |= step(high);
    EXPECT_TRUE(events & PLAYER_EVENT_FALLHURT);

    Player low = make(100.5F, STAND_Y + 1.5F, 100.5F);
    low.airborne = 1;
    events = 0;
    for (int i = 0; i < 600 && (low.airborne || i == 0); i++) events |= step(low);
    EXPECT_FALSE(events & PLAYER_EVENT_FALLHURT);
}

TEST_F(PlayerPhysics, WalkingSpeedsOnFlatGround) {
    // Terminal ground speed is f / (4 dt) blocks per 1/32 s: 0.25 walking (8 blocks/s).
    struct Case {
        uint8_t keys;
        uint8_t buttons;
        float forward, side;  // expected velocity along x and z after 5 s
    } cases[] = {
        {PLAYER_KEY_FORWARD, 0, 0.25F, 0},
        {PLAYER_KEY_BACKWARD, 0, -0.25F, 0},
        {PLAYER_KEY_FORWARD | PLAYER_KEY_SPRINT, 0, 0.325F, 0},
        {PLAYER_KEY_FORWARD | PLAYER_KEY_SNEAK, 0, 0.125F, 0},
        {PLAYER_KEY_FORWARD, PLAYER_BUTTON_SECONDARY, 0.125F, 0},  // aiming the gun
        {PLAYER_KEY_FORWARD | PLAYER_KEY_CROUCH, 0, 0.075F, 0},
        // Facing +x, left is -z in the world.
        {PLAYER_KEY_LEFT, 0, 0, -0.25F},
        {PLAYER_KEY_RIGHT, 0, 0, 0.25F},
        {PLAYER_KEY_FORWARD | PLAYER_KEY_RIGHT, 0, 0.25F * 0.70710677F, 0.25F * 0.70710677F},
    };
    for (const Case& c : cases) {
        bool crouch = c.keys & PLAYER_KEY_CROUCH;
        Player p = make(256.5F, crouch ? CROUCH_Y + 0.1F : STAND_Y + 0.1F, 256.5F);
        p.input_keys = c.keys & PLAYER_KEY_CROUCH;
        ASSERT_GT(settle(p), 0);
        p.input_keys = c.keys;
        p.input_buttons = c.buttons;
        float x0 = p.pos.x;
        step(p, 300);
        SCOPED_TRACE(testing::Message() << "keys " << (int)c.keys << " buttons " << (int)c.buttons);
        EXPECT_NEAR(p.velocity.x, c.forward, 2e-3F);
        EXPECT_NEAR(p.velocity.z, c.side, 2e-3F);
        EXPECT_FALSE(p.airborne);
        // Roughly speed x 32 x time, less the run-up.
        EXPECT_NEAR(p.pos.x - x0, c.forward * 32 * 5, std::fabs(c.forward) * 32 * 0.35F + 0.01F);
    }
}

TEST_F(PlayerPhysics, LookingDownSlowsWalkingButNeverBreaksStrafing) {
    Player p = make(256.5F, STAND_Y + 0.1F, 256.5F);
    ASSERT_GT(settle(p), 0);
    p.orientation = {0.6F, -0.8F, 0};
    p.input_keys = PLAYER_KEY_FORWARD;
    step(p, 300);
    EXPECT_NEAR(p.velocity.x, 0.25F * 0.6F, 2e-3F);
    // Straight down: no horizontal direction at all; strafing must not turn the record into NaN.
    p.orientation = {0, -1, 0};
    p.input_keys = PLAYER_KEY_LEFT;
    step(p, 10);
    EXPECT_TRUE(std::isfinite(p.pos.x) && std::isfinite(p.pos.z));
}

TEST_F(PlayerPhysics, JumpApexAndAirTime) {
    Player p = make(256.5F, STAND_Y + 0.1F, 256.5F);
    ASSERT_GT(settle(p), 0);
    float ground = p.pos.y;
    p.jump = 1;
    unsigned events = step(p);
    EXPECT_TRUE(events & PLAYER_EVENT_JUMP);
    EXPECT_EQ(p.jump, 0);
    float apex = p.pos.y;
    int steps = 1;
    while (p.airborne && steps < 200) {
        step(p);
        apex = std::fmax(apex, p.pos.y);
        steps++;
    }
    // dv/dt = 1 - v from v = -0.36: apex after ln 1.36 s at 1.68 blocks (1.6 in 1/60 s steps),
    // back down after 0.65 s.
    EXPECT_NEAR(apex - ground, 1.62F, 0.06F);
    EXPECT_NEAR(steps * DT, 0.65F, 0.05F);
    EXPECT_NEAR(p.pos.y, ground, 0.3F);
}

TEST_F(PlayerPhysics, JumpRequestIsHonouredInTheAir) {
    Player p = make(256.5F, STAND_Y + 5, 256.5F);
    p.airborne = 1;
    p.jump = 1;
    step(p);
    // Network -0.36 (z down), then one step of gravity.
    EXPECT_NEAR(p.velocity.y, (0.36F - DT) / (1 + DT), 1e-5F);
    EXPECT_EQ(p.jump, 0);
}

TEST_F(PlayerPhysics, StepsUpOneBlock) {
    // A one-block step across the path at x = 260.
    test_grid().fill(260, GROUND + 1, 0, 511, GROUND + 1, 511);
    Player p = make(256.5F, STAND_Y + 0.1F, 256.5F);
    ASSERT_GT(settle(p), 0);
    p.input_keys = PLAYER_KEY_FORWARD;
    bool climbed = false;
    float before = 0;
    for (int i = 0; i < 240; i++) {
        float vx = p.velocity.x;
        step(p);
        if (!climbed && p.lastclimb == now) {
            climbed = true;
            before = vx;
            EXPECT_LT(p.velocity.x, vx * 0.75F);  // the climb halves the speed
            EXPECT_LT(p.eye.y, p.pos.y);          // the eye lags behind
        }
    }
    ASSERT_TRUE(climbed);
    EXPECT_GT(before, 0.1F);
    EXPECT_GT(p.pos.x, 262);
    EXPECT_NEAR(p.pos.y, STAND_Y + 1, 0.35F);
    EXPECT_FLOAT_EQ(p.eye.y, p.pos.y);  // the eye has caught up
    EXPECT_FALSE(p.airborne);
}

TEST_F(PlayerPhysics, StepIsABlockForCrouchingSprintingOrLookingDown) {
    test_grid().fill(260, GROUND + 1, 0, 511, GROUND + 1, 511);
    struct Case {
        uint8_t keys;
        Vec3f look;
    } cases[] = {
        {PLAYER_KEY_FORWARD | PLAYER_KEY_SPRINT, {1, 0, 0}},
        {PLAYER_KEY_FORWARD | PLAYER_KEY_CROUCH, {1, 0, 0}},
        {PLAYER_KEY_FORWARD, {0.8F, -0.6F, 0}},
    };
    for (const Case& c : cases) {
        bool crouch = c.keys & PLAYER_KEY_CROUCH;
        Player p = make(256.5F, crouch ? CROUCH_Y + 0.1F : STAND_Y + 0.1F, 256.5F);
        p.orientation = c.look;
        p.input_keys = c.keys & PLAYER_KEY_CROUCH;
        ASSERT_GT(settle(p), 0);
        p.input_keys = c.keys;
        step(p, 300);
        SCOPED_TRACE(testing::Message() << "keys " << (int)c.keys);
        EXPECT_LT(p.pos.x, 260 - 0.45F + 1e-3F);
        EXPECT_GT(p.pos.x, 259);
        EXPECT_FLOAT_EQ(p.velocity.x, 0);
    }
}

TEST_F(PlayerPhysics, TwoBlockWallAndMapSidesBlock) {
    test_grid().fill(260, GROUND + 1, 0, 511, GROUND + 2, 511);
    Player p = make(256.5F, STAND_Y + 0.1F, 256.5F);
    ASSERT_GT(settle(p), 0);
    p.input_keys = PLAYER_KEY_FORWARD;
    step(p, 300);
    EXPECT_LT(p.pos.x, 259.56F);
    EXPECT_NEAR(p.pos.y, STAND_Y, 0.35F);

    Player q = make(3.5F, STAND_Y + 0.1F, 256.5F);
    q.orientation = {-1, 0, 0};
    ASSERT_GT(settle(q), 0);
    q.input_keys = PLAYER_KEY_FORWARD;
    step(q, 300);
    EXPECT_GE(q.pos.x, 0.45F);
    EXPECT_LT(q.pos.x, 1);
}

TEST_F(PlayerPhysics, CrouchHeightAndStandingUp) {
    Player p = make(256.5F, CROUCH_Y + 0.1F, 256.5F);
    p.input_keys = PLAYER_KEY_CROUCH;
    ASSERT_GT(settle(p), 0);
    EXPECT_NEAR(p.pos.y, CROUCH_Y, 0.35F);
    EXPECT_FLOAT_EQ(player_height(&p), 1.05F);

    // Under a ceiling two blocks above the ground there is no room to stand.
    test_grid().fill(250, GROUND + 3, 250, 262, GROUND + 3, 262);
    float y = p.pos.y;
    EXPECT_EQ(player_stand_up_probe(&p, test_grid_isair), 0);
    EXPECT_FLOAT_EQ(p.pos.y, y);
    // In the open it rises by 0.9.
    test_grid().fill(0, GROUND + 1, 0, 511, 63, 511);
    test_grid().clear();
    test_grid().fill(0, 0, 0, 511, GROUND, 511);
    EXPECT_EQ(player_stand_up_probe(&p, test_grid_isair), 2);
    EXPECT_NEAR(p.pos.y, y + 0.9F, 1e-4F);
    EXPECT_NEAR(p.eye.y, y + 0.9F, 1e-4F);
    p.input_keys = 0;
    EXPECT_FLOAT_EQ(player_height(&p), 1.1F);
    step(p, 30);
    EXPECT_NEAR(p.pos.y, STAND_Y, 0.35F);
    EXPECT_FALSE(p.airborne);

    // In the air the legs come down if there is room below, without moving.
    Player air = make(256.5F, STAND_Y + 6, 256.5F);
    air.input_keys = PLAYER_KEY_CROUCH;
    air.airborne = 1;
    EXPECT_EQ(player_stand_up_probe(&air, test_grid_isair), 1);
    EXPECT_FLOAT_EQ(air.pos.y, STAND_Y + 6);
}

TEST_F(PlayerPhysics, WadesInTheWaterLayer) {
    test_grid().clear();
    test_grid().fill(0, 0, 0, 511, 0, 511);  // only the bottom layer
    Player p = make(100.5F, 10, 100.5F);
    p.airborne = 1;
    for (int i = 0; i < 600 && (p.airborne || i == 0); i++) step(p);
    EXPECT_FALSE(p.airborne);
    EXPECT_EQ(p.wade, 1);
    EXPECT_NEAR(p.pos.y, 1.25F, 0.35F);  // the water layer itself does not block
    p.input_keys = PLAYER_KEY_FORWARD;
    unsigned events = step(p, 120);
    EXPECT_TRUE(events & PLAYER_EVENT_WADE);
    EXPECT_FALSE(events & PLAYER_EVENT_FOOTSTEP);
    EXPECT_NEAR(p.velocity.x, 1.0F / 6.0F, 5e-3F);  // the stronger drag
    p.jump = 1;
    EXPECT_TRUE(step(p) & PLAYER_EVENT_WATERJUMP);
}

TEST_F(PlayerPhysics, FootstepsAndWalkCycle) {
    // Whichever way the player walks: one footstep each half second of walking.
    const Vec3f facings[] = {{1, 0, 0}, {0, 0, 1}, {-1, 0, 0}, {0, 0, -1}, {0.6F, 0, -0.8F}};
    for (const Vec3f& facing : facings) {
        SCOPED_TRACE(testing::Message() << "facing " << facing.x << ", " << facing.z);
        Player p = make(256.5F, STAND_Y + 0.1F, 256.5F);
        p.orientation = p.orientation_smooth = facing;
        ASSERT_GT(settle(p), 0);
        p.sound_step_timer = p.walk_anim_timer = now;
        p.input_keys = PLAYER_KEY_FORWARD;
        int footsteps = 0, flips = 0;
        uint8_t phase = p.walk_anim_phase;
        for (int i = 0; i < 180; i++) {  // 3 s
            if (step(p) & PLAYER_EVENT_FOOTSTEP) footsteps++;
            if (p.walk_anim_phase != phase) flips++, phase = p.walk_anim_phase;
        }
        EXPECT_GE(footsteps, 5);
        EXPECT_LE(footsteps, 6);
        EXPECT_GE(flips, 5);
        p.input_keys = PLAYER_KEY_FORWARD | PLAYER_KEY_SNEAK;
        EXPECT_FALSE(step(p, 60) & PLAYER_EVENT_FOOTSTEP);
    }
}

TEST_F(PlayerPhysics, DeadBodyFallsAndComesToRest) {
    Player p = make(256.5F, GROUND + 8.0F, 256.5F);
    p.alive = 0;
    p.velocity = {0.1F, 0, 0};
    step(p, 600);
    EXPECT_GT(p.pos.y, GROUND + 1);
    EXPECT_LT(p.pos.y, GROUND + 1.5F);
    EXPECT_LT(std::fabs(p.velocity.y), 0.05F);
}

TEST(PlayerSolid, Rules) {
    test_grid().clear();
    test_grid().set(10, 5, 20);
    test_grid().fill(0, 0, 0, 511, 0, 511);
    EXPECT_EQ(player_solid_at_probe(test_grid_isair, -0.1F, 5, 30), 1);  // side walls
    EXPECT_EQ(player_solid_at_probe(test_grid_isair, 5, 512, 30), 1);
    EXPECT_EQ(player_solid_at_probe(test_grid_isair, 5, 5, -3), 0);  // above the map
    EXPECT_EQ(player_solid_at_probe(test_grid_isair, 10.5F, 20.5F, 58.5F), 1);  // world y 5
    EXPECT_EQ(player_solid_at_probe(test_grid_isair, 11.5F, 20.5F, 58.5F), 0);
    EXPECT_EQ(player_solid_at_probe(test_grid_isair, 5, 5, 63.5F), 0);  // the water layer
    EXPECT_EQ(player_solid_at_probe(test_grid_isair, 5, 5, 64), 1);     // below the map
    EXPECT_EQ(player_solid_at_probe(test_grid_isair, NAN, 5, 5), 1);
}

TEST(PlayerRecord, Init) {
    game.players[3].score = 7;
    game.players[3].connected = 1;
    player_init();
    for (const Player& p : game.players) {
        EXPECT_EQ(p.connected, 0);
        EXPECT_EQ(p.held_item, TOOL_GUN);
        EXPECT_EQ(p.block_red, 111);
        EXPECT_EQ(p.score, 0);
    }
}

// The local player is the slot local_player_id names, connected or not (a map opened without a
// server plays in it before the first-person step connects it); no slot for an id out of range.
TEST(PlayerRecord, TheLocalPlayerIsTheNamedSlotOrNone) {
    player_init();
    const int saved = game.local_player_id;
    for (int id : {0, 7, PLAYERS_MAX - 1}) {
        game.local_player_id = id;
        EXPECT_EQ(local_player(), &game.players[id]) << id;
    }
    for (int id : {-1, PLAYERS_MAX, 1000, -1000}) {
        game.local_player_id = id;
        EXPECT_EQ(local_player(), nullptr) << id;
    }
    game.local_player_id = saved;
}

}  // namespace
