// Particles and tracers on screen (Xvfb, Mesa): a red debris cube and a green tracer appear where
// they are in the world, and nothing else does.
#include <gtest/gtest.h>

#include <GL/glew.h>
#include <lodepng.h>

#include "core/config.h"
#include "core/window.h"
#include "game/camera.h"
#include "game/game.h"
#include "game/model.h"
#include "game/particle.h"
#include "game/player.h"
#include "game/tracer.h"
#include "kv6_builder.h"
#include "render/gfx.h"
#include "render/matrix.h"
#include "support/gl_context.h"
#include "world/map.h"

namespace {

constexpr int W = 160, H = 120;
float frozen_now = 50;
float frozen() { return frozen_now; }

}  // namespace

TEST(EffectsDraw, ParticlesAndATracerShowWhereTheyAre) {
    if (!gl_test_context(W, H)) GTEST_SKIP() << "no display for an OpenGL context";
    gfx_init();
    map_init();
    particle_init();
    tracer_init();
    particle_clock = tracer_clock = frozen;
    // The rifle's tracer: a green bar one block long.
    KV6Model& model = kv6_models[MODEL_SEMI_TRACER];
    model.scale = 0.1f;
    std::vector<uint8_t> image = kv6_box_image({10, 3, 3, 5, 1.5f, 1.5f, 0xFF00FF00});
    ASSERT_TRUE(kv6_load(&model, image.data(), image.size()));
    settings.render_distance = 128;

    // The camera 5 blocks before (100, 30.4, 100), looking along +z; x grows to the left.
    camera.x = 100, camera.y = 30.4f, camera.z = 95;
    particle_create(0x0000FF, 101.2f, 30.4f, 100, 0, 1, 1, 0.8f, 0.8f);  // left of the centre
    tracer_add(WEAPON_RIFLE, 98.8f, 30.4f, 100, 0, 0.004f, 0);           // right of it, pointing up
    glClearColor(0, 0, 0, 1);
    glEnable(GL_DEPTH_TEST);
    matrix_select(matrices.projection);
    matrix_identity();
    matrix_perspective(70, (float)W / H, 0.1f, 200);
    matrix_upload_p();
    matrix_select(matrices.view);
    matrix_identity();
    matrix_look_at(100, 30.4, 95, 100, 30.4, 100, 0, 1, 0);
    matrix_select(matrices.model);
    matrix_identity();
    for (int frame = 0; frame < 2; frame++) {  // a model's geometry is built on its first draw
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        particle_render();
        tracer_render();
    }
    glDisable(GL_DEPTH_TEST);
    std::vector<uint8_t> pixels = gl_test_read_pixels(W, H);
    lodepng::encode(HEXCAIRN_BINARY_DIR "/effects_draw.png", pixels, W, H);

    // 1.2 blocks to the side at a distance of 5 is about 0.24 of the half width at 70 degrees.
    const int left = W / 2 - 24, right = W / 2 + 24;
    uint32_t cube = gl_test_pixel(pixels, W, left, H / 2);
    uint32_t bar = gl_test_pixel(pixels, W, right, H / 2);
    EXPECT_TRUE(gl_test_close(cube, 0xFF0000FF, 8)) << std::hex << cube;
    EXPECT_GT(bar >> 8 & 0xFF, 60u) << std::hex << bar;
    EXPECT_LT(bar & 0xFF, 40u) << std::hex << bar;
    EXPECT_TRUE(gl_test_close(gl_test_pixel(pixels, W, W / 2, H / 2), 0xFF000000, 2));
    EXPECT_TRUE(gl_test_close(gl_test_pixel(pixels, W, W / 2, H / 8), 0xFF000000, 2));
    EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
    particle_clock = tracer_clock = window_time;
}
