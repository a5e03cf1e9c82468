#include <gtest/gtest.h>

#include <cmath>

#include "block_grid.h"
#include "core/config.h"
#include "core/window.h"
#include "game/camera.h"
#include "game/game.h"
#include "game/player.h"
#include "render/matrix.h"
#include "world/map.h"

namespace {

TEST(Camera, DirectionAndClamp) {
    float d[3];
    camera_direction(1.5707964F, 1.5707964F, d);  // yaw pi/2 looks along +x
    EXPECT_NEAR(d[0], 1, 1e-6);
    EXPECT_NEAR(d[1], 0, 1e-6);
    EXPECT_NEAR(d[2], 0, 1e-6);
    camera_direction(0, 0.005F, d);  // nearly straight up
    EXPECT_GT(d[1], 0.99F);

    struct Case {
        float yaw, pitch, yaw_out, pitch_out;
    } cases[] = {
        {1, 0, 1, 0.005F}, {1, -2, 1, 0.005F}, {1, 3.5F, 1, 3.14F}, {7, 1, 7 - 6.283F, 1}, {-0.5F, 1, -0.5F + 6.283F, 1},
    };
    for (const Case& c : cases) {
        camera.rot_x = c.yaw;
        camera.rot_y = c.pitch;
        camera_angle_clamp();
        EXPECT_NEAR(camera.rot_x, c.yaw_out, 1e-5);
        EXPECT_NEAR(camera.rot_y, c.pitch_out, 1e-5);
    }
}

TEST(Camera, TheDefaultSensitivityTurnsTheViewAtAUsableSpeed) {
    // The look divides the setting by five: half a window's width of mouse motion must turn the
    // view by a good part of a right angle, not by a fraction of a degree.
    Settings saved = settings;
    settings = config_defaults();
    game.camera.mode = CAM_SPECTATOR;
    camera.rot_x = 3;
    camera.rot_y = 1.5F;
    camera_mouse_look(400, 0);
    EXPECT_GT(3 - camera.rot_x, 0.4F);
    EXPECT_LT(3 - camera.rot_x, 1.6F);
    settings = saved;
}

TEST(Camera, MouseLookSensitivityInvertAndAim) {
    settings.mouse_sensitivity = 5;
    settings.invert_y = 0;
    game.camera.mode = CAM_SPECTATOR;
    camera.rot_x = 3;
    camera.rot_y = 1.5F;
    camera_mouse_look(100, 50);
    EXPECT_NEAR(camera.rot_x, 3 - 0.2F, 1e-5);
    EXPECT_NEAR(camera.rot_y, 1.5F + 0.1F, 1e-5);
    settings.invert_y = 1;
    camera_mouse_look(0, 50);
    EXPECT_NEAR(camera.rot_y, 1.5F, 1e-5);
    // Aiming the gun in first person halves the turn.
    settings.invert_y = 0;
    game.local_player_id = 4;
    game.players[4] = Player{};
    game.players[4].held_item = TOOL_GUN;
    game.players[4].input_buttons = PLAYER_BUTTON_SECONDARY;
    game.camera.mode = CAM_FIRST_PERSON;
    camera_mouse_look(100, 0);
    EXPECT_NEAR(camera.rot_x, 3 - 0.3F, 1e-5);
    game.camera.mode = CAM_SPECTATOR;
}

TEST(Camera, FieldOfViewZoomsOnlyWhileAimingAlive) {
    settings.camera_fov = 90;
    game.local_player_id = 2;
    Player& p = game.players[2];
    p = Player{};
    p.alive = 1;
    p.held_item = TOOL_GUN;
    p.input_buttons = PLAYER_BUTTON_SECONDARY;
    game.camera.mode = CAM_FIRST_PERSON;
    EXPECT_FLOAT_EQ(camera_fov_scaled(), 47.145744F);
    p.input_keys = PLAYER_KEY_SPRINT;
    EXPECT_FLOAT_EQ(camera_fov_scaled(), 90);
    p.input_keys = 0;
    p.held_item = TOOL_SPADE;
    EXPECT_FLOAT_EQ(camera_fov_scaled(), 90);
    p.held_item = TOOL_GUN;
    // A spectator sees the zoom only through the followed player's eyes.
    game.camera.mode = CAM_SPECTATOR;
    game.camera.bodyview_player = 2;
    game.camera.bodyview_mode = 0;
    EXPECT_FLOAT_EQ(camera_fov_scaled(), 90);
    game.camera.bodyview_mode = 1;
    EXPECT_FLOAT_EQ(camera_fov_scaled(), 47.145744F);
    game.camera.bodyview_mode = 0;
}

TEST(Camera, FrustumPlanesAndBoxes) {
    matrix_select(matrices.projection);
    matrix_identity();
    matrix_perspective(90, 1, 0.1F, 100);
    matrix_select(matrices.view);
    matrix_identity();
    matrix_look_at(0, 0, 0, 0, 0, -1, 0, 1, 0);  // looking along -z
    matrix_select(matrices.model);
    matrix_identity();
    camera_frustum_extract();
    for (auto& plane : camera.frustum)
        EXPECT_NEAR(plane[0] * plane[0] + plane[1] * plane[1] + plane[2] * plane[2], 1, 1e-5);
    // Right plane of a 90 degree view: normal (-1, 0, -1) / sqrt 2.
    EXPECT_NEAR(camera.frustum[0][0], -0.70710677F, 1e-5);
    EXPECT_NEAR(camera.frustum[0][2], -0.70710677F, 1e-5);
    EXPECT_EQ(camera_box_in_frustum(0, 0, -10, 1, 1), 2);    // ahead
    EXPECT_EQ(camera_box_in_frustum(0, 0, 10, 1, 1), 0);     // behind
    EXPECT_EQ(camera_box_in_frustum(10, 0, -10, 1, 1), 1);   // on the right edge
    EXPECT_EQ(camera_box_in_frustum(30, 0, -10, 1, 1), 0);   // off to the right
    EXPECT_EQ(camera_box_in_frustum(0, 0, -100, 1, 1), 1);   // across the far plane
    EXPECT_EQ(camera_box_in_frustum(0, 0, -200, 1, 1), 0);   // beyond it
}

struct Raycast : ::testing::Test {
    void SetUp() override {
        test_grid().clear();
        test_grid().fill(0, 0, 0, 511, 0, 511);
    }
    RaycastHit* cast(int mode, float x, float y, float z, float dx, float dy, float dz) {
        return camera_raycast_probe(mode, x, y, z, dx, dy, dz, test_grid_isair, 512, 512);
    }
};

TEST_F(Raycast, HitsTheFirstSolidCellWithTheCellBefore) {
    test_grid().set(20, 10, 10);
    RaycastHit* hit = cast(1, 10.5F, 10.5F, 10.5F, 1, 0, 0);
    ASSERT_NE(hit, nullptr);
    EXPECT_EQ(hit->x, 20);
    EXPECT_EQ(hit->y, 10);
    EXPECT_EQ(hit->z, 10);
    EXPECT_EQ(hit->prev_x, 19);
    hit = cast(0, 10.5F, 10.5F, 10.5F, 1, 0, 0);
    ASSERT_NE(hit, nullptr);
    EXPECT_EQ(hit->x, 19);  // where a block would be built
    EXPECT_EQ(hit->prev_x, 0);
    // A diagonal walks one axis at a time: the cell before is a face neighbour.
    hit = cast(1, 10.5F, 20.5F, 10.2F, 0.3F, -0.9F, 0.3F);
    ASSERT_NE(hit, nullptr);
    EXPECT_EQ(hit->y, 0);
    EXPECT_EQ(std::abs(hit->x - hit->prev_x) + std::abs(hit->y - hit->prev_y) + std::abs(hit->z - hit->prev_z), 1);
}

TEST_F(Raycast, StraightDownUpAndOut) {
    RaycastHit* hit = cast(1, 30.5F, 40.5F, 30.5F, 0, -1, 0);  // two zero spans
    ASSERT_NE(hit, nullptr);
    EXPECT_EQ(hit->y, 0);
    EXPECT_EQ(hit->prev_y, 1);
    EXPECT_EQ(cast(1, 30.5F, 40.5F, 30.5F, 0, 1, 0), nullptr);  // up into open sky
    EXPECT_EQ(cast(1, 30.5F, 40.5F, 30.5F, 0.001F, 0, 0), nullptr);  // ends before anything
    EXPECT_EQ(cast(1, -5, 10, 10, 1, 0, 0), nullptr);                // starts outside the map
    EXPECT_EQ(cast(1, 510.5F, 10.5F, 10.5F, 1, 0, 0), nullptr);      // leaves the map
    EXPECT_EQ(cast(1, NAN, 10, 10, 1, 0, 0), nullptr);
    EXPECT_EQ(cast(1, 1e20F, 10, 10, 1, 0, 0), nullptr);
}

TEST_F(Raycast, NearlyAxisAlignedRaysStillReachTheWallAhead) {
    // Looking along an axis gives the other components a rounding residue (sin of pi in single
    // precision is about -8.7e-8), which must not make the walk turn off towards that axis.
    test_grid().fill(20, 0, 0, 20, 30, 511);   // a wall across x = 20
    test_grid().fill(0, 0, 20, 511, 30, 20);   // and one across z = 20
    // Aimed slightly down (the wall is 80 blocks ahead, the ray drops 8 blocks on the way).
    struct {
        float dx, dy, dz;
        int x, y, z;
    } cases[] = {
        {-1, 0, -8.742278e-8F, 20, 20, 100},
        {-0.995F, -0.0995F, -8.742278e-8F, 20, 12, 100},
        {-0.995F, -0.0995F, 8.742278e-8F, 20, 12, 100},
        {-8.742278e-8F, -0.0995F, -0.995F, 100, 12, 20},
        {1e-7F, -0.0995F, -0.995F, 100, 12, 20},
    };
    for (const auto& c : cases) {
        RaycastHit* hit = cast(1, 100.5F, 20.5F, 100.5F, c.dx, c.dy, c.dz);
        ASSERT_NE(hit, nullptr) << c.dx << " " << c.dz;
        EXPECT_EQ(hit->x, c.x) << c.dx << " " << c.dz;
        EXPECT_EQ(hit->y, c.y) << c.dx << " " << c.dz;
        EXPECT_EQ(hit->z, c.z) << c.dx << " " << c.dz;
    }
}

TEST_F(Raycast, FromInsideSolidBuildsAtTheFirstAirToSolidStep) {
    test_grid().fill(10, 5, 10, 12, 5, 10);  // a bar of three blocks
    test_grid().set(16, 5, 10);
    RaycastHit* hit = cast(0, 10.5F, 5.5F, 10.5F, 1, 0, 0);
    ASSERT_NE(hit, nullptr);
    EXPECT_EQ(hit->x, 15);
    EXPECT_EQ(hit->y, 5);
    // Mode 1 from inside reports the start cell itself.
    hit = cast(1, 10.5F, 5.5F, 10.5F, 1, 0, 0);
    ASSERT_NE(hit, nullptr);
    EXPECT_EQ(hit->x, 10);
}

}  // namespace
