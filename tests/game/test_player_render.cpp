#include <gtest/gtest.h>

#include <algorithm>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "game/camera.h"
#include "game/game.h"
#include "game/model.h"
#include "game/player.h"
#include "body_models.h"
#include "core/file.h"
#include "core/window.h"
#include "render/matrix.h"

namespace {

constexpr int SLOT = 5;
const Vec3f EYE = {100, 30, 100};

struct HitTest : ::testing::Test {
    void SetUp() override {
        ASSERT_TRUE(load_body_models());
        game.local_player_id = 0;
        game.camera.mode = CAM_SPECTATOR;
        game.camera.bodyview_mode = 0;
    }
    Player standing(float lower = 0) {
        Player p{};
        p.alive = p.connected = 1;
        p.pos = p.eye = {EYE.x, EYE.y - lower, EYE.z};
        p.orientation = p.orientation_smooth = {1, 0, 0};
        p.held_item = TOOL_GUN;
        return p;
    }
    PlayerHit shoot(Player& p, Ray ray, int slot = SLOT) {
        PlayerHit hit{};
        player_render(&p, slot, &ray, 0, &hit);
        return hit;
    }
    // A ray along -x towards the player's front at height y and side offset z.
    static Ray front(float y, float z) { return {EYE.x + 10, y, EYE.z + z, -1, 0, 0}; }
};

TEST_F(HitTest, StandingPlayerParts) {
    Player p = standing();
    // The top point is eye + 0.85 = 30.85 for a remote player.
    struct Case {
        const char* what;
        Ray ray;
        int code;       // -1 miss
        uint8_t parts;  // exactly these parts
        float distance;
    } cases[] = {
        {"head", front(31.0F, 0), HITPART_HEAD, PLAYER_PART_HEAD, 9.7F},
        {"torso", front(30.2F, 0), HITPART_TORSO, PLAYER_PART_TORSO, 9.8F},
        {"first leg", front(29.4F, -0.25F), HITPART_LEGS, PLAYER_PART_LEG1, 9.8F},
        {"second leg", front(29.4F, 0.25F), HITPART_LEGS, PLAYER_PART_LEG2, 9.8F},
        {"between the legs", front(29.4F, 0), -1, 0, -1},
        {"beside the body", front(30.2F, 0.6F), -1, 0, -1},
        {"over the head", front(31.3F, 0), -1, 0, -1},
        {"arms from above", {EYE.x + 0.7F, 40, EYE.z, 0, -1, 0}, HITPART_ARMS, PLAYER_PART_ARMS, 9.2F},
        // Through the arms into the head: the head counts first, at its own distance.
        {"arms then head", front(30.7F, 0), HITPART_HEAD, PLAYER_PART_HEAD | PLAYER_PART_TORSO | PLAYER_PART_ARMS, 9.7F},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PlayerHit hit = shoot(p, c.ray);
        EXPECT_EQ(hit.parts, c.parts);
        EXPECT_EQ(player_hit_part_code(&hit), c.code);
        if (c.code >= 0) {
            EXPECT_NEAR(player_hit_part_distance(&hit), c.distance, 1e-3F);
        }
    }
}

TEST_F(HitTest, CrouchingPlayerIsLowerAndUsesTheCrouchedParts) {
    Player p = standing(0.9F);  // crouching lowers the eye by 0.9
    p.input_keys = PLAYER_KEY_CROUCH;
    // Top point 29.1 + 0.8 = 29.9.
    EXPECT_EQ(shoot(p, front(31.0F, 0)).parts, 0);
    EXPECT_EQ(shoot(p, front(30.0F, 0)).parts, PLAYER_PART_HEAD);
    EXPECT_EQ(shoot(p, front(29.4F, 0)).parts, PLAYER_PART_TORSO);
    // The crouched legs sit behind the body: a ray from the side finds the first one.
    Ray side = {EYE.x - 0.475F, 29.0F, EYE.z - 10, 0, 0, 1};
    PlayerHit hit = shoot(p, side);
    EXPECT_TRUE(hit.parts & PLAYER_PART_LEG1);
    EXPECT_EQ(player_hit_part_code(&hit), HITPART_LEGS);
    EXPECT_EQ(shoot(p, front(29.0F, 0)).parts, 0);  // between them
}

TEST_F(HitTest, TurnsWithTheView) {
    Player p = standing();
    p.orientation = p.orientation_smooth = {0, 0, 1};  // facing +z: the arms now reach along +z
    Ray down = {EYE.x, 40, EYE.z + 0.7F, 0, -1, 0};
    EXPECT_EQ(shoot(p, down).parts, PLAYER_PART_ARMS);
    Ray old = {EYE.x + 0.7F, 40, EYE.z, 0, -1, 0};
    EXPECT_EQ(shoot(p, old).parts, 0);
}

TEST_F(HitTest, NoBodyThroughOwnEyesAndNoneWhenDead) {
    Player p = standing();
    game.local_player_id = SLOT;
    game.camera.mode = CAM_FIRST_PERSON;
    EXPECT_EQ(shoot(p, front(30.2F, 0)).parts, 0);
    // A spectator seeing through the player's eyes sees no body either.
    game.local_player_id = 0;
    game.camera.mode = CAM_SPECTATOR;
    game.camera.bodyview_mode = 1;
    game.camera.bodyview_player = SLOT;
    EXPECT_EQ(shoot(p, front(30.2F, 0)).parts, 0);
    game.camera.bodyview_mode = 0;
    EXPECT_EQ(shoot(p, front(30.2F, 0)).parts, PLAYER_PART_TORSO);
    p.alive = 0;
    EXPECT_EQ(shoot(p, front(30.2F, 0)).parts, 0);
}

TEST_F(HitTest, LeavesTheMatricesAsTheyWere) {
    matrix_select(matrices.view);
    matrix_identity();
    matrix_translate(1, 2, 3);
    float view[16];
    std::copy(matrices.view, matrices.view + 16, view);
    int depth = matrix_depth();
    Player p = standing();
    shoot(p, front(30.2F, 0));
    EXPECT_EQ(matrices.current, matrices.view);
    EXPECT_EQ(matrix_depth(), depth);
    EXPECT_TRUE(std::equal(view, view + 16, matrices.view));
    matrix_identity();
    matrix_select(matrices.model);
}

// The same shots at the models the asset tool generated: the head stands on the top point, the
// torso hangs 1 block below it and the legs 1.1 below the torso, 0.25 to either side.
TEST_F(HitTest, GeneratedModels) {
    std::string root = HEXCAIRN_RUN_DIR;
    if (!std::filesystem::exists(root + "/" + kv6_model_list[0].file)) GTEST_SKIP() << "no generated models";
    for (ModelId id : {MODEL_PLAYERHEAD, MODEL_PLAYERTORSO, MODEL_PLAYERTORSOC, MODEL_PLAYERLEG, MODEL_PLAYERLEGC,
                       MODEL_PLAYERARMS}) {
        int size = 0;
        unsigned char* data = file_load((root + "/" + kv6_model_list[id].file).c_str(), &size);
        ASSERT_EQ(kv6_load(&kv6_models[id], data, (size_t)size), 1);
        free(data);
    }
    Player p = standing();
    float top = EYE.y + 0.85F;
    struct Case {
        float y, z;
        int code;
    } cases[] = {
        {top + 0.3F, 0, HITPART_HEAD},   {top - 0.5F, 0, HITPART_TORSO},  {top - 1.6F, -0.25F, HITPART_LEGS},
        {top - 1.6F, 0.25F, HITPART_LEGS}, {top - 1.6F, 0, -1},            {top + 0.8F, 0, -1},
    };
    for (const Case& c : cases) {
        PlayerHit hit = shoot(p, front(c.y, c.z));
        EXPECT_EQ(player_hit_part_code(&hit), c.code) << "height " << c.y - top << " side " << c.z;
    }
    Player crouched = standing(0.9F);
    crouched.input_keys = PLAYER_KEY_CROUCH;
    float low = top - 0.9F - 0.05F;  // the crouched top point: eye 0.9 lower, 0.8 above it
    PlayerHit over = shoot(crouched, front(top + 0.3F, 0));
    EXPECT_EQ(over.parts, 0);
    PlayerHit head = shoot(crouched, front(low + 0.3F, 0));
    EXPECT_EQ(player_hit_part_code(&head), HITPART_HEAD);
}

}  // namespace

namespace {

// The tool animations, with times set relative to the clock.
TEST(ToolAnimation, OffsetsAndSpadeAngles) {
    game.local_player_id = 3;
    game.camera.mode = CAM_FIRST_PERSON;
    Player& p = game.players[3];
    p = Player{};
    float now = window_time();
    p.item_use_time = now - 10;

    p.held_item = TOOL_SPADE;
    p.spade_use_type = 2;
    p.spade_use_timer = now - 0.55F;  // pushed forward half way
    EXPECT_NEAR(player_tool_offset(&p).z, 0.4F, 0.01F);
    p.spade_use_timer = now - 0.85F;  // half way back
    EXPECT_NEAR(player_tool_offset(&p).z, 0.4F, 0.01F);
    p.spade_use_timer = now - 0.2F;
    EXPECT_FLOAT_EQ(player_tool_offset(&p).z, 0);
    float angles[2];
    p.spade_use_timer = now - 0.55F;
    player_spade_angles(&p, angles);
    EXPECT_FLOAT_EQ(angles[0], 60);
    EXPECT_FLOAT_EQ(angles[1], -22.5F);
    p.spade_use_type = 1;
    p.spade_use_timer = now - 0.3F;  // a primary swing is over after 0.2 s
    player_spade_angles(&p, angles);
    EXPECT_FLOAT_EQ(angles[0], 0);

    p.held_item = TOOL_GRENADE;
    p.input_buttons = PLAYER_BUTTON_PRIMARY;
    p.primary_press_time = now - 0.5F;  // pulled back while held
    Vec3f o = player_tool_offset(&p);
    EXPECT_NEAR(o.x, -0.65F, 0.01F);
    EXPECT_NEAR(o.y, 0.65F, 0.01F);
    p.item_use_time = now - 0.1F;  // just thrown: no offset while the tool comes back up
    EXPECT_FLOAT_EQ(player_tool_offset(&p).x, 0);

    // Another player's spade swings between 0 and 60 degrees while the button is held.
    Player& other = game.players[8];
    other = Player{};
    other.held_item = TOOL_SPADE;
    other.input_buttons = PLAYER_BUTTON_PRIMARY;
    other.spade_use_timer = now - 10;
    player_spade_angles(&other, angles);
    EXPECT_GE(angles[0], 0);
    EXPECT_LE(angles[0], 60);
    EXPECT_EQ(player_tool_offset(&other).z, 0);  // offsets are for the local view only
    // Even in the middle of a push that moves the local player's spade, and for the local player
    // as soon as the camera is not its eyes.
    other.spade_use_type = p.spade_use_type = 2;
    other.spade_use_timer = p.spade_use_timer = now - 0.55F;
    other.input_buttons = p.input_buttons = 0;
    other.held_item = p.held_item = TOOL_SPADE;
    other.item_use_time = p.item_use_time = now - 10;
    EXPECT_NEAR(player_tool_offset(&p).z, 0.4F, 0.01F);
    EXPECT_EQ(player_tool_offset(&other).z, 0);
    game.camera.mode = CAM_SPECTATOR;
    EXPECT_EQ(player_tool_offset(&p).z, 0);
}

// The spade's angles through each kind of swing, a = the time since the swing: the local
// first-person swing of the primary button falls from 90 degrees to 0 in 0.2 s; the dig of the
// secondary button tilts to 60 and turns to -22.5 degrees, holds, and comes back within 1 s;
// another player's spade swings as a triangle wave between 0 and 60 degrees, faster with the
// primary button. Every angle stays within those bounds all along and reaches them.
TEST(ToolAnimation, SpadeAnglesFollowEachSwingWithinTheirBounds) {
    game.local_player_id = 3;
    game.camera.mode = CAM_FIRST_PERSON;
    const float now = window_time();
    Player& local = game.players[3];
    Player& other = game.players[8];
    const struct {
        const char* swing;
        int slot;
        uint8_t type, buttons;
        float a, x, y;
    } cases[] = {
        {"local hit", 3, 1, 0, 0.0f, 90, 0},     {"local hit", 3, 1, 0, 0.05f, 67.5f, 0},
        {"local hit", 3, 1, 0, 0.15f, 22.5f, 0}, {"local hit", 3, 1, 0, 0.25f, 0, 0},
        {"local dig", 3, 2, 0, 0.1f, 15, -5.625f}, {"local dig", 3, 2, 0, 0.3f, 45, -16.875f},
        {"local dig", 3, 2, 0, 0.5f, 60, -22.5f},  {"local dig", 3, 2, 0, 0.8f, 40, -16.875f},
        {"local dig", 3, 2, 0, 0.9f, 20, -11.25f}, {"local dig", 3, 2, 0, 1.1f, 0, 0},
        {"other, primary", 8, 0, PLAYER_BUTTON_PRIMARY, 0.1f, 30, 0},
        {"other, primary", 8, 0, PLAYER_BUTTON_PRIMARY, 0.2f, 60, 0},
        {"other, primary", 8, 0, PLAYER_BUTTON_PRIMARY, 0.35f, 15, 0},
        {"other, secondary", 8, 0, PLAYER_BUTTON_SECONDARY, 0.5f, 30, 0},
        {"other, secondary", 8, 0, PLAYER_BUTTON_SECONDARY, 1.0f, 60, 0},
        {"other, no button", 8, 0, 0, 0.1f, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.swing << " at " << c.a << " s");
        Player& p = game.players[c.slot];
        p = Player{};
        p.held_item = TOOL_SPADE;
        p.spade_use_type = c.type;
        p.input_buttons = c.buttons;
        p.spade_use_timer = now - c.a;
        float angles[2];
        player_spade_angles(&p, angles);
        EXPECT_NEAR(angles[0], c.x, 0.05f);
        EXPECT_NEAR(angles[1], c.y, 0.05f);
    }
    const struct {
        Player* p;
        uint8_t type, buttons;
        float x_max, y_min;
    } sweeps[] = {
        {&local, 1, 0, 90, 0},
        {&local, 2, 0, 60, -22.5f},
        {&other, 0, PLAYER_BUTTON_PRIMARY, 60, 0},
        {&other, 0, PLAYER_BUTTON_SECONDARY, 60, 0},
    };
    for (const auto& w : sweeps) {
        SCOPED_TRACE(testing::Message() << "sweep of type " << (int)w.type << " buttons " << (int)w.buttons);
        *w.p = Player{};
        w.p->held_item = TOOL_SPADE;
        w.p->spade_use_type = w.type;
        w.p->input_buttons = w.buttons;
        float x_high = 0, y_low = 0;
        for (float a = 0; a < 2.5f; a += 0.0025f) {
            w.p->spade_use_timer = now - a;
            float angles[2];
            player_spade_angles(w.p, angles);
            ASSERT_GE(angles[0], -0.01f);
            ASSERT_LE(angles[0], w.x_max + 0.01f);
            ASSERT_LE(angles[1], 0.01f);
            ASSERT_GE(angles[1], w.y_min - 0.01f);
            x_high = std::max(x_high, angles[0]);
            y_low = std::min(y_low, angles[1]);
        }
        EXPECT_GT(x_high, w.x_max - 1);
        EXPECT_LT(y_low, w.y_min + 0.5f);
    }
    game.camera.mode = CAM_SPECTATOR;
}

}  // namespace
