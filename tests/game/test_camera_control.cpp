#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "body_models.h"
#include "kv6_builder.h"
#include "core/config.h"
#include "game/chat.h"
#include "core/window.h"
#include "game/camera.h"
#include "game/game.h"
#include "game/player.h"
#include "net/handlers.h"
#include "world/map.h"

namespace {

constexpr float DT = 1.0F / 60.0F;

// The camera controllers on the real map store: a floor in the bottom layer plus what each test
// builds.
struct CameraControl : ::testing::Test {
    void SetUp() override {
        map_init();
        player_init();
        std::memset(key_state, 0, sizeof key_state);
        game.chat.input_active = 0;
        game.camera.bodyview_mode = 0;
        game.camera.bodyview_zoom = 0;
        for (float& m : game.camera.spectator_movement) m = 0;
        game.local_player_id = 0;
        camera.rot_y = 1.5707964F;
    }
    void TearDown() override {
        std::memset(key_state, 0, sizeof key_state);
        game.camera.mode = CAM_SPECTATOR;
    }
    static void run(int steps) {
        for (int i = 0; i < steps; i++) camera_update(DT);
    }
    static void wall(int x0, int x1, int z0, int z1, int height = 63) {
        for (int x = x0; x <= x1; x++)
            for (int z = z0; z <= z1; z++)
                for (int y = 1; y <= height; y++) map_set(x, y, z, 0x808080);
    }
    static Player& join(int slot, uint8_t team, float x, float y, float z) {
        Player& p = game.players[slot];
        p.connected = p.alive = 1;
        p.team = team;
        p.pos = p.eye = {x, y, z};
        p.orientation = p.orientation_smooth = {1, 0, 0};
        return p;
    }
};

TEST_F(CameraControl, SpectatorSlidesAlongAWall) {
    wall(102, 102, 80, 130);
    game.camera.mode = CAM_SPECTATOR;
    camera.x = 100.5F, camera.y = 10.5F, camera.z = 100.5F;
    camera.rot_x = 0.7853982F;  // forward is diagonal, +x and +z
    key_state[BINDING_MOVE_FORWARD] = 1;
    run(60);
    EXPECT_LT(camera.x, 102 - CAMERA_SIZE / 2);
    EXPECT_GT(camera.x, 101);
    EXPECT_GT(camera.z, 110);  // kept moving along the wall
    EXPECT_NEAR(camera.y, 10.5F, 1e-4F);
    // Let go: the camera glides to a stop.
    key_state[BINDING_MOVE_FORWARD] = 0;
    run(60);
    float z = camera.z;
    run(10);
    EXPECT_NEAR(camera.z, z, 0.01F);
}

// Each movement key, looking along +z level and then down at 45 degrees: the free camera goes
// along the view, across it and up or down, and nowhere else.
TEST_F(CameraControl, SpectatorKeysMoveAlongAndAcrossTheView) {
    constexpr float LEVEL = 1.5707964F, DOWN = 2.3561945F;
    struct Case {
        int binding;
        float pitch;
        float dx, dy, dz;  // the signs of the way expected, 0 for no movement
    } const cases[] = {
        {BINDING_MOVE_FORWARD, LEVEL, 0, 0, 1}, {BINDING_MOVE_BACKWARD, LEVEL, 0, 0, -1},
        {BINDING_MOVE_LEFT, LEVEL, 1, 0, 0},    {BINDING_MOVE_RIGHT, LEVEL, -1, 0, 0},
        {BINDING_JUMP, LEVEL, 0, 1, 0},         {BINDING_CROUCH, LEVEL, 0, -1, 0},
        {BINDING_MOVE_FORWARD, DOWN, 0, -1, 1}, {BINDING_MOVE_BACKWARD, DOWN, 0, 1, -1},
        {BINDING_MOVE_LEFT, DOWN, 1, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "binding " << c.binding << ", pitch " << c.pitch);
        game.camera.mode = CAM_SPECTATOR;
        for (float& m : game.camera.spectator_movement) m = 0;
        camera.x = 256.5F, camera.y = 30.5F, camera.z = 256.5F;
        camera.rot_x = 0;
        camera.rot_y = c.pitch;
        std::memset(key_state, 0, sizeof key_state);
        key_state[c.binding] = 1;
        run(30);
        key_state[c.binding] = 0;
        const float moved[3] = {camera.x - 256.5F, camera.y - 30.5F, camera.z - 256.5F};
        const float want[3] = {c.dx, c.dy, c.dz};
        for (int k = 0; k < 3; k++) {
            if (want[k] != 0)
                EXPECT_GT(moved[k] * want[k], 1) << "axis " << k;
            else
                EXPECT_NEAR(moved[k], 0, 0.05F) << "axis " << k;
        }
    }
}

// The team and weapon selection view: still, above the middle of the map, whatever came before.
TEST_F(CameraControl, TheSelectionViewStandsStillAboveTheMiddle) {
    game.camera.mode = CAM_SELECT;
    camera.x = 10, camera.y = 20, camera.z = 30;
    camera.velocity[0] = 1, camera.velocity[1] = 2, camera.velocity[2] = 3;
    run(1);
    EXPECT_EQ(camera.x, 256);
    EXPECT_EQ(camera.y, 79);
    EXPECT_EQ(camera.z, 256);
    for (int k = 0; k < 3; k++) EXPECT_EQ(camera.velocity[k], 0) << "axis " << k;
}

TEST_F(CameraControl, SpectatorStaysInsideTheMapButNotBelowTheSky) {
    game.camera.mode = CAM_SPECTATOR;
    camera.x = 1.5F, camera.y = 60, camera.z = 256;
    camera.rot_x = 4.712389F;  // towards -x
    key_state[BINDING_MOVE_FORWARD] = 1;
    run(60);
    EXPECT_GE(camera.x, 0);
    key_state[BINDING_MOVE_FORWARD] = 0;
    key_state[BINDING_JUMP] = 1;
    run(120);
    EXPECT_GT(camera.y, 100);  // no upper limit
    key_state[BINDING_JUMP] = 0;
    key_state[BINDING_CROUCH] = 1;
    run(600);
    EXPECT_GT(camera.y, 1);  // stopped by the floor
    EXPECT_LT(camera.y, 2);
}

TEST_F(CameraControl, SpectatorFollowsThroughTheEyes) {
    game.players[0].team = TEAM_SPECTATOR;
    game.players[0].connected = 1;
    Player& p = join(7, TEAM_1, 50, 5, 60);
    game.camera.mode = CAM_SPECTATOR;
    game.camera.bodyview_player = 3;
    game.camera.bodyview_mode = 1;
    run(1);
    EXPECT_EQ(game.camera.bodyview_player, 7);
    EXPECT_FLOAT_EQ(camera.x, 50);
    EXPECT_FLOAT_EQ(camera.y, 5 + player_height(&p));
    // Nobody left to follow: the search gives up and the free camera stays.
    p.connected = p.alive = 0;
    camera.x = 20;
    run(1);
    EXPECT_FLOAT_EQ(camera.x, 20);
}

TEST_F(CameraControl, TargetCyclingKeepsToTheTeam) {
    join(0, TEAM_2, 10, 5, 10);  // the local player
    join(3, TEAM_1, 10, 5, 10);
    join(9, TEAM_2, 10, 5, 10);
    join(12, TEAM_SPECTATOR, 10, 5, 10);
    game.camera.bodyview_player = 1;
    camera_cycle_target(1);
    EXPECT_EQ(game.camera.bodyview_player, 9);
    game.camera.bodyview_player = 8;
    camera_cycle_target(-1);
    EXPECT_EQ(game.camera.bodyview_player, 0);
    // A spectator may follow anyone who plays.
    game.players[0].team = TEAM_SPECTATOR;
    game.camera.bodyview_player = 1;
    camera_cycle_target(1);
    EXPECT_EQ(game.camera.bodyview_player, 3);
    EXPECT_EQ(player_can_spectate(&game.players[12]), 0);
}

TEST_F(CameraControl, ClicksChangeTheFollowedPlayer) {
    join(0, TEAM_1, 0, 0, 0);  // the local player
    join(3, TEAM_1, 10, 5, 10);
    join(9, TEAM_1, 50, 5, 50);
    join(11, TEAM_2, 12, 5, 12);
    game.camera.mode = CAM_SPECTATOR;
    game.camera.bodyview_player = 3;
    game.camera.bodyview_zoom = 4;
    camera_target_click(2);  // next: 9 (11 plays for the other team)
    EXPECT_EQ(game.camera.bodyview_player, 9);
    EXPECT_EQ(game.camera.bodyview_mode, 1);
    EXPECT_FLOAT_EQ(game.camera.bodyview_zoom, 0);
    camera_target_click(2);  // wraps round to the local player
    EXPECT_EQ(game.camera.bodyview_player, 0);
    camera_target_click(0);  // previous, wrapping the other way
    EXPECT_EQ(game.camera.bodyview_player, 9);
    camera_toggle_follow();
    EXPECT_EQ(game.camera.bodyview_mode, 0);
    // The middle button follows the nearest other player, in the body view only.
    game.camera.mode = CAM_BODY_VIEW;
    camera.x = 11, camera.y = 5, camera.z = 11;
    camera_target_click(1);
    EXPECT_EQ(game.camera.bodyview_player, 3);
    game.players[3].alive = 0;
    camera_target_click(1);  // 3 is dead, 0 is nearer than 9
    EXPECT_EQ(game.camera.bodyview_player, 0);
}

TEST_F(CameraControl, BodyViewOrbitsAndComesToTheFrontAtAWall) {
    join(0, TEAM_1, 0, 0, 0).alive = 0;
    join(4, TEAM_1, 100.5F, 5, 100.5F);
    game.camera.mode = CAM_BODY_VIEW;
    game.camera.bodyview_player = 4;
    camera.rot_x = 1.5707964F;  // looking along +x
    run(60);                    // zooms out at 8 blocks per second
    EXPECT_NEAR(game.camera.bodyview_zoom, 5, 1e-3F);
    EXPECT_NEAR(camera.x, 95.5F, 1e-3F);
    // Backed into a wall: the camera moves to the player's front at once.
    wall(99, 99, 95, 105);
    game.players[4].pos.x = 99.9F;
    run(1);
    // In front, and out of the player's body (0.45 from its middle, the probe 0.2 more).
    EXPECT_LE(game.camera.bodyview_zoom, -0.65F);
    EXPECT_GT(game.camera.bodyview_zoom, -0.8F);
    EXPECT_GT(camera.x, 99.9F);
}

// Boxes the tests place as game-mode objects (a tent, an intel), through the program's hook.
std::vector<AABB> placed_objects;
int placed_object_boxes(AABB* out, int max) {
    int n = std::min((int)placed_objects.size(), max);
    std::copy(placed_objects.begin(), placed_objects.begin() + n, out);
    return n;
}

bool inside(const AABB& b, float x, float y, float z) {
    return x > b.min_x && x < b.max_x && y > b.min_y && y < b.max_y && z > b.min_z && z < b.max_z;
}

TEST_F(CameraControl, TheDeathCameraKeepsOutOfBodiesAndTents) {
    // The lying body as the program's model has it: 1.4 by 2.8 by 0.6 blocks, pivot in the middle.
    kv6_models[MODEL_PLAYERDEAD].scale = kv6_model_list[MODEL_PLAYERDEAD].scale;
    std::vector<uint8_t> dead = kv6_box_image({14, 28, 6, 7, 14, 3, 0});
    ASSERT_TRUE(kv6_load(&kv6_models[MODEL_PLAYERDEAD], dead.data(), dead.size()));
    camera_hook_solids = placed_object_boxes;
    Player& me = join(0, TEAM_1, 100.5F, 1.05F, 100.5F);  // lying on the floor (its top at y 1)
    me.alive = 0;
    const AABB body = camera_model_box(&model_playerdead, 100.5F, 1.3F, 100.5F);
    const AABB tent{94, 1, 99, 97, 4, 102};  // behind the body, 3.5 .. 6.5 blocks away

    struct Case {
        const char* name;
        float yaw, pitch;
        bool tent;
        AABB kept_out;
    };
    const Case cases[] = {
        {"a tent behind the orbit", 1.5707964F, 1.5707964F, true, tent},
        {"looking up along the body", 0.0F, 1.0F, false, body},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        placed_objects.clear();
        if (c.tent) placed_objects.push_back(tent);
        game.camera.mode = CAM_BODY_VIEW;
        game.camera.bodyview_player = 0;
        game.camera.bodyview_zoom = 0;
        camera.rot_x = c.yaw;
        camera.rot_y = c.pitch;
        int steps_inside = 0;
        for (int i = 0; i < 90; i++) {
            run(1);
            steps_inside += inside(c.kept_out, camera.x, camera.y, camera.z);
        }
        EXPECT_EQ(steps_inside, 0) << "at " << camera.x << ", " << camera.y << ", " << camera.z;
        EXPECT_GT(game.camera.bodyview_zoom, 0.1F) << "still behind the body, pulled toward it";
    }

    // Following a standing teammate: the orbit starts outside the body, not in it.
    placed_objects.clear();
    Player& mate = join(4, TEAM_1, 120.5F, 3.25F, 120.5F);
    const AABB standing{120.05F, 1, 120.05F, 120.95F, 4.65F, 120.95F};
    game.camera.bodyview_player = 4;
    game.camera.bodyview_zoom = 0;
    camera.rot_x = 1.5707964F;
    camera.rot_y = 1.5707964F;
    run(1);
    EXPECT_FALSE(inside(standing, camera.x, camera.y, camera.z)) << camera.x << ", " << camera.y << ", " << camera.z;
    mate.connected = 0;

    // The death view's fall stops on a tent's roof instead of falling into it.
    placed_objects = {AABB{98, 1, 98, 104, 4, 104}};
    me.pos = {100, 8, 100};
    camera.x = 100, camera.y = 8, camera.z = 100;
    camctl_death_init(0, 90, 8, 100);
    int steps_inside = 0;
    for (int i = 0; i < 600 && game.camera.mode == CAM_DEATH_VIEW; i++) {
        run(1);
        steps_inside += inside(placed_objects[0], camera.x, camera.y, camera.z);
    }
    EXPECT_EQ(steps_inside, 0);
    EXPECT_GT(camera.y, 4);
    camera_hook_solids = nullptr;
    placed_objects.clear();
}

TEST_F(CameraControl, DeathViewFliesFromTheKillerFallsAndSettles) {
    join(0, TEAM_1, 100, 5, 100);
    camera.x = 100, camera.y = 5, camera.z = 100;
    camctl_death_init(0, 90, 5, 100);
    EXPECT_EQ(game.camera.mode, CAM_DEATH_VIEW);
    EXPECT_NEAR(game.camera.death_velocity[0], 3, 1e-5F);
    run(10);
    EXPECT_GT(camera.x, 100);
    EXPECT_LT(camera.y, 5);
    run(600);
    EXPECT_EQ(game.camera.mode, CAM_BODY_VIEW);
    EXPECT_GT(camera.y, 1);
}

TEST_F(CameraControl, FirstPersonReadsKeysCrouchesAndStandsUp) {
    Player& p = join(0, TEAM_1, 100.5F, 3.25F, 100.5F);
    p.held_item = TOOL_SPADE;
    game.camera.mode = CAM_FIRST_PERSON;
    key_state[BINDING_MOVE_FORWARD] = 1;
    key_state[BINDING_SPRINT] = 1;
    run(1);
    EXPECT_EQ(p.input_keys, PLAYER_KEY_FORWARD | PLAYER_KEY_SPRINT);
    EXPECT_FLOAT_EQ(camera.y, p.eye.y + 1.1F);
    key_state[BINDING_SPRINT] = 0;
    key_state[BINDING_CROUCH] = 1;
    run(1);
    EXPECT_TRUE(p.input_keys & PLAYER_KEY_CROUCH);
    EXPECT_NEAR(p.pos.y, 3.25F - 0.9F, 1e-4F);
    EXPECT_FLOAT_EQ(camera.y, p.eye.y + 1.05F);
    // Under a low ceiling the player stays down.
    wall(99, 102, 99, 102, 4);
    for (int x = 99; x <= 102; x++)
        for (int z = 99; z <= 102; z++)
            for (int y = 1; y <= 3; y++) map_set(x, y, z, MAP_AIR);
    key_state[BINDING_CROUCH] = 0;
    run(1);
    EXPECT_TRUE(p.input_keys & PLAYER_KEY_CROUCH);
    for (int x = 99; x <= 102; x++)
        for (int z = 99; z <= 102; z++) map_set(x, 4, z, MAP_AIR);
    run(1);
    EXPECT_FALSE(p.input_keys & PLAYER_KEY_CROUCH);
    EXPECT_NEAR(p.pos.y, 3.25F, 1e-4F);
    // Typing a chat line stops all input.
    game.chat.input_active = 1;
    run(1);
    EXPECT_EQ(p.input_keys, 0);
    game.chat.input_active = 0;
}

TEST_F(CameraControl, FirstPersonSmoothsTheLookDirection) {
    Player& p = join(0, TEAM_1, 100.5F, 3.25F, 100.5F);
    p.orientation = p.orientation_smooth = {1, 0, 0};
    game.camera.mode = CAM_FIRST_PERSON;
    camera.rot_x = 0;  // now looking along +z
    run(1);
    EXPECT_NEAR(p.orientation_smooth.x, 0.7F, 1e-4F);
    EXPECT_NEAR(p.orientation_smooth.z, 0.3F, 1e-4F);
    run(60);
    EXPECT_NEAR(p.orientation.z, 1, 1e-3F);
}

TEST_F(CameraControl, FirstPersonFallsBackFromEmptyTools) {
    // Only a tool that has run out gives way, along grenade, gun, block, spade in one step.
    struct Case {
        uint8_t held;
        int grenades, ammo, reserve, blocks;
        uint8_t after;
    } const cases[] = {
        {TOOL_GRENADE, 0, 0, 0, 3, TOOL_BLOCK}, {TOOL_GRENADE, 2, 0, 0, 3, TOOL_GRENADE},
        {TOOL_GUN, 0, 10, 10, 3, TOOL_GUN},     {TOOL_GUN, 0, 0, 30, 3, TOOL_GUN},
        {TOOL_GUN, 0, 5, 0, 3, TOOL_GUN},       {TOOL_GUN, 0, 0, 0, 0, TOOL_SPADE},
        {TOOL_BLOCK, 0, 0, 0, 0, TOOL_SPADE},   {TOOL_BLOCK, 0, 0, 0, 5, TOOL_BLOCK},
        {TOOL_SPADE, 0, 0, 0, 0, TOOL_SPADE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "held " << (int)c.held << ", grenades " << c.grenades << ", ammo " << c.ammo
                                        << "/" << c.reserve << ", blocks " << c.blocks);
        Player& p = join(0, TEAM_1, 100.5F, 3.25F, 100.5F);
        p.held_item = c.held;
        p.items_show = 0;
        game.local.grenades = c.grenades;
        game.local.ammo = c.ammo;
        game.local.ammo_reserve = c.reserve;
        game.local.blocks = c.blocks;
        game.camera.mode = CAM_FIRST_PERSON;
        run(1);
        EXPECT_EQ(p.held_item, c.after);
        if (c.after != c.held) {
            EXPECT_EQ(p.items_show, 1) << "the tool bar shows a switch";
        }
    }
    // The tool given up last is remembered: after grenade then gun, the gun.
    Player& p = join(0, TEAM_1, 100.5F, 3.25F, 100.5F);
    p.held_item = TOOL_GRENADE;
    game.local.grenades = game.local.ammo = game.local.ammo_reserve = 0;
    game.local.blocks = 3;
    run(1);
    EXPECT_EQ(game.local.lasttool, TOOL_GUN);
}

TEST_F(CameraControl, HitTestsBlocksWithinRangeAndPlayers) {
    ASSERT_TRUE(load_body_models());
    map_set(110, 5, 100, 0x808080);
    CameraHit hit;
    camera_hit(&hit, -1, 100.5F, 5.5F, 100.5F, 1, 0, 0, 128);
    EXPECT_EQ(hit.type, HIT_BLOCK);
    EXPECT_NEAR(hit.distance, 9.5F, 1e-4F);
    EXPECT_EQ(hit.prev_x, 109);
    camera_hit(&hit, -1, 100.5F, 5.5F, 100.5F, 1, 0, 0, 9);  // the block is 9.5 away
    EXPECT_EQ(hit.type, HIT_NONE);
    EXPECT_EQ(hit.distance, 3.4028235e38F);

    // A player in front of the block is hit first, in the torso; excluded, the block again.
    join(6, TEAM_1, 105, 5.15F, 100.5F);  // its torso spans 5.1 .. 6.0
    camera_hit(&hit, -1, 100.5F, 5.5F, 100.5F, 1, 0, 0, 128);
    EXPECT_EQ(hit.type, HIT_PLAYER);
    EXPECT_EQ(hit.player, 6);
    EXPECT_EQ(hit.part, HITPART_TORSO);
    EXPECT_NEAR(hit.distance, 4.3F, 1e-3F);
    camera_hit(&hit, 6, 100.5F, 5.5F, 100.5F, 1, 0, 0, 128);
    EXPECT_EQ(hit.type, HIT_BLOCK);
    // From the player's own eyes the shot passes through itself.
    game.players[6].orientation = {-1, 0, 0};
    join(2, TEAM_2, 101, 5.75F, 100.5F);
    camera_trace_from_player(&hit, 6, 128);
    EXPECT_EQ(hit.type, HIT_PLAYER);
    EXPECT_EQ(hit.player, 2);
}

}  // namespace
