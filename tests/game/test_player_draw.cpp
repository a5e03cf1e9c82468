#include <gtest/gtest.h>

#include <GL/glew.h>

#include <cstdlib>

#include "body_models.h"
#include "app/main.h"
#include "core/config.h"
#include "game/camera.h"
#include "game/game.h"
#include "game/player.h"
#include "net/handlers.h"
#include "render/gfx.h"
#include "render/matrix.h"
#include "support/gl_context.h"
#include "render/texture.h"
#include "world/map.h"

namespace {

constexpr int W = 160, H = 120;

// A remote player of the first team (blue) facing the camera, drawn in the middle of the frame
// in both looks: lit cubes, then points.
struct PlayerDraw : ::testing::Test {
    Player p{};
    void SetUp() override {
        if (!gl_test_context(W, H)) GTEST_SKIP() << "no display for an OpenGL context";
        gfx_init();
        map_init();
        ASSERT_TRUE(load_body_models());
        if (!textures.blank.gl_name) {
            uint8_t* white = (uint8_t*)malloc(4);
            std::memset(white, 255, 4);
            texture_from_pixels(&textures.blank, 1, 1, white);
        }
        main_hooks_install();  // the drawing reads the team colours as the program wires it
        game_state.team_color[0] = {0, 0, 255};
        game_state.team_color[1] = {255, 0, 0};
        settings.window_height = H;
        settings.camera_fov = 70;
        game.local_player_id = 0;
        game.camera.mode = CAM_BODY_VIEW;  // a third-person view without name tags
        game.camera.bodyview_mode = 0;
        p.alive = p.connected = 1;
        p.team = TEAM_1;
        p.pos = p.eye = {100, 30, 100};
        p.orientation = p.orientation_smooth = {0, 0, -1};
        p.held_item = TOOL_SPADE;
    }
    void TearDown() override {
        settings.voxlap_models = 0;
        kv6_rebuild_all();
        glDisable(GL_DEPTH_TEST);
        game.camera.mode = CAM_SPECTATOR;
    }
    // Depth test on, the tests' perspective uploaded, and the view matrix selected and cleared.
    static void start_view() {
        glEnable(GL_DEPTH_TEST);
        matrix_select(matrices.projection);
        matrix_identity();
        matrix_perspective(70, (float)W / H, 0.1F, 200);
        matrix_upload_p();
        matrix_select(matrices.view);
        matrix_identity();
    }
    // The camera 5 blocks in front of the torso's middle (the top point is 30.85, the torso
    // hangs 0.9 below it).
    std::vector<uint8_t> draw(int frames, float background = 0) {
        glClearColor(background, background, background, 1);
        start_view();
        matrix_look_at(100, 30.4, 95, 100, 30.4, 100, 0, 1, 0);
        matrix_select(matrices.model);
        matrix_identity();
        for (int i = 0; i < frames; i++) {
            glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
            player_render(&p, 5, nullptr, 1, nullptr);
        }
        return gl_test_read_pixels(W, H);
    }
    static void expect_blue_body(const std::vector<uint8_t>& image) {
        uint32_t centre = gl_test_pixel(image, W, W / 2, H / 2);
        int r = centre & 0xFF, g = centre >> 8 & 0xFF, b = centre >> 16 & 0xFF;
        EXPECT_GT(b, 40) << std::hex << centre;
        EXPECT_LT(r, b / 3) << std::hex << centre;
        EXPECT_LT(g, b / 3) << std::hex << centre;
        // Well to the side of the body the frame is empty.
        EXPECT_TRUE(gl_test_close(gl_test_pixel(image, W, W / 10, H / 2), 0xFF000000, 2));
        EXPECT_TRUE(gl_test_close(gl_test_pixel(image, W, W - W / 10, H / 2), 0xFF000000, 2));
    }
};

TEST_F(PlayerDraw, CubeLookShowsTheBodyInTeamColourFromTheSecondFrame) {
    settings.voxlap_models = 0;
    kv6_rebuild_all();
    std::vector<uint8_t> first = draw(1);
    EXPECT_TRUE(gl_test_close(gl_test_pixel(first, W, W / 2, H / 2), 0xFF000000, 2));  // only built
    expect_blue_body(draw(1));
    EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
}

TEST_F(PlayerDraw, PointLookShowsTheBodyInTeamColour) {
    settings.voxlap_models = 1;
    kv6_rebuild_all();
    expect_blue_body(draw(1));
    EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
}

TEST_F(PlayerDraw, SpectatorTeamPaintsBlack) {
    p.team = TEAM_SPECTATOR;
    settings.voxlap_models = 0;
    kv6_rebuild_all();
    std::vector<uint8_t> image = draw(2, 0.5F);  // black on grey
    uint32_t centre = gl_test_pixel(image, W, W / 2, H / 2);
    EXPECT_TRUE(gl_test_close(centre, 0xFF000000, 8)) << std::hex << centre;
    EXPECT_TRUE(gl_test_close(gl_test_pixel(image, W, W / 10, H / 2), 0xFF808080, 2));
}

}  // namespace

namespace {

// The per-frame pass picks the crosshair target among the players it draws: only those in view
// and within the render distance.
TEST_F(PlayerDraw, CrosshairTargetIsAVisiblePlayerInRange) {
    player_init();
    game.players[5] = p;
    camera.x = 100, camera.y = 30.4F, camera.z = 95;
    camera.rot_x = 0, camera.rot_y = 1.5707964F;  // looking along +z at the torso
    settings.render_distance = 128;
    game.camera.mode = CAM_FIRST_PERSON;  // the local player (slot 0) looks; no name tags
    auto frame = [] {
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        start_view();
        camera_apply();
        matrix_select(matrices.model);
        matrix_identity();
        camera_frustum_extract();
        player_render_all();
    };
    frame();
    EXPECT_EQ(game.player_hit.slot, 5);
    EXPECT_EQ(game.player_hit.part, HITPART_TORSO);
    EXPECT_NEAR(game.player_hit.distance, 4.8F, 0.25F);

    // Behind the camera: not drawn, no target.
    camera.rot_x = 3.1415927F;
    frame();
    EXPECT_EQ(game.player_hit.part, -1);
    EXPECT_FLOAT_EQ(game.player_hit.distance, 1024);

    // Beyond the render distance plus 2.
    camera.rot_x = 0;
    settings.render_distance = 2;
    frame();
    EXPECT_EQ(game.player_hit.part, -1);
    settings.render_distance = 128;

    // The local player is never its own target.
    game.local_player_id = 5;
    frame();
    EXPECT_EQ(game.player_hit.part, -1);
    game.local_player_id = 0;
}

}  // namespace
