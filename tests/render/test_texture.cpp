/*
 * Checks the texture code in two stages: first the pixel work that needs no graphics context
 * (block colours, palette, fog gradient, resizing), then loading and drawing in a 64 x 64 GL
 * context. The first group calls functions that fill or replace a pixel array and compares single
 * texels with values worked out by hand. The second draws and reads the frame back. Packed colours
 * hold red in the lowest byte and alpha in the highest.
 */
#include <gtest/gtest.h>
#include <lodepng.h>
#include <unistd.h>

#include <GL/glew.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "core/log.h"
#include "render/matrix.h"
#include "support/gl_context.h"
#include "support/render_log.h"
#include "render/texture.h"

namespace {

// The expected values follow steps: grey goes from 15 to 15 + 7 * 32 = 239, a coloured channel
// from 31 to 31 + 3 * 64 = 223 at shade 3. From shade 4 that channel is full and the others rise
// instead, 31 and then 95.
TEST(Texture, BlockColours) {
    const struct {
        int shade, hue;
        uint32_t rgb;
    } cases[] = {
        {0, 0, 15 | 15 << 8 | 15 << 16},  {7, 0, 239 | 239 << 8 | 239 << 16}, {4, 6, 31 | 31 << 8 | 255 << 16},
        {0, 1, 31},                       {3, 1, 223},                         {4, 1, 255 | 31 << 8 | 31 << 16},
        {5, 4, 95 | 255 << 8 | 95 << 16}, {2, 2, 159 | 79 << 8},
    };
    for (const auto& c : cases) EXPECT_EQ(texture_block_color(c.shade, c.hue), c.rgb) << c.shade << " " << c.hue;
}

TEST(Texture, PaletteCellsLeaveTwoTransparentColumnsAndRows) {
    std::vector<uint8_t> pixels(64 * 64 * 4);
    texture_palette_pixels(pixels.data());
    auto alpha = [&](int col, int row) { return pixels[(row * 64 + col) * 4 + 3]; };
    // Cells are 8 x 8 texels with 6 x 6 opaque: offset 5 is the last filled column or row, 6 and 7
    // are the gap.
    EXPECT_EQ(alpha(8 * 3 + 5, 8 * 2 + 5), 255);
    EXPECT_EQ(alpha(8 * 3 + 6, 8 * 2), 0);
    EXPECT_EQ(alpha(8 * 3, 8 * 2 + 7), 0);
    uint32_t cell;
    // The column picks the shade and the row the hue, so texel (32, 48) starts the cell of shade
    // 4, hue 6.
    memcpy(&cell, &pixels[((8 * 6) * 64 + 8 * 4) * 4], 4);
    EXPECT_EQ(cell, texture_block_color(4, 6) | 0xFF000000u);
}

TEST(Texture, FogGradientRisesFromTheCentre) {
    std::vector<uint8_t> pixels(512 * 512 * 4);
    texture_fog_gradient_pixels(pixels.data());
    auto grey = [&](int col, int row) { return pixels[(row * 512 + col) * 4]; };
    EXPECT_EQ(grey(256, 256), 0);
    // Half way out, 128 / 256 * 255 = 127.5 is cut to 127. The corner lies about 362 texels from
    // the centre, past the full radius of 256, and stays at 255.
    EXPECT_EQ(grey(256 + 128, 256), 127);
    EXPECT_EQ(grey(256, 256 + 255), 254);
    EXPECT_EQ(grey(0, 0), 255);
    EXPECT_EQ(pixels[3], 255);
}

// The caller owns the zeroed pixels and releases them with free.
Texture make_texture(int w, int h) {
    Texture t{w, h, 0, (uint8_t*)calloc((size_t)w * h, 4)};
    return t;
}

TEST(Texture, ResizeFitsTheDriver) {
    LogCapture log;
    const struct {
        int w, h, min_limit, max_size;
        bool npot;
        int want_w, want_h;
    } cases[] = {
        {300, 100, 0, 2048, false, 512, 128},   {300, 100, 0, 2048, true, 300, 100},
        {4096, 100, 0, 2048, true, 2048, 100},  {512, 512, 512, 256, false, 512, 512},
        {512, 512, 512, 256, true, 512, 512},   {3000, 10, 0, 2048, false, 2048, 16},
    };
    // Without npot a side rounds up to a power of two and is then capped: 3000 would become 4096
    // but stops at 2048, while 10 becomes 16. Where the two limits conflict, the minimum wins: 512
    // stays 512 despite a maximum of 256.
    for (const auto& c : cases) {
        Texture t = make_texture(c.w, c.h);
        texture_resize_pow2_for(&t, c.min_limit, c.max_size, c.npot);
        EXPECT_EQ(t.width, c.want_w) << c.w << "x" << c.h;
        EXPECT_EQ(t.height, c.want_h) << c.w << "x" << c.h;
        free(t.pixels);
    }
    // Only the three cases whose size changes are logged.
    EXPECT_EQ(log.count("texture original:"), 3);
    EXPECT_EQ(log.count("texture original: 4096:100 now: 2048:100 limit: 2048"), 1);
    // With no pixels to resample, the size must stay as it was.
    Texture none{300, 100, 0, nullptr};
    texture_resize_pow2_for(&none, 0, 2048, false);
    EXPECT_EQ(none.width, 300);
}

TEST(Texture, ResizeSamplesBilinearlyInTheFlatArray) {
    // A 3 x 1 grey ramp 0, 90, 180 doubled to 4 x 1: source x = 0, 0.75, 1.5, 2.25.
    Texture t = make_texture(3, 1);
    const uint8_t greys[3] = {0, 90, 180};
    for (int i = 0; i < 3; i++) memset(t.pixels + i * 4, greys[i], 4);
    texture_resize_pow2_for(&t, 0, 2048, false);
    ASSERT_EQ(t.width, 4);
    ASSERT_EQ(t.height, 1);
    // The step is 3 / 4 = 0.75. At 0.75 the blend is 0 * 0.25 + 90 * 0.75 = 67.5, cut to 67; at
    // 1.5 it is midway between 90 and 180.
    const uint8_t want[4] = {0, 67, 135, 180};  // the last pixel's right neighbour is itself
    for (int i = 0; i < 4; i++) EXPECT_EQ(t.pixels[i * 4], want[i]) << i;
    free(t.pixels);
}

// A fresh folder that becomes the working directory while the fixture lives.
struct TempDir {
    // Member initialisers run before the constructor body, so this holds the directory from before
    // the switch.
    std::filesystem::path old = std::filesystem::current_path();
    std::filesystem::path path;
    TempDir() {
        // mkdtemp writes the generated name over the X's, so the pattern must be a writable array.
        char pattern[] = "/tmp/hexcairn-render-XXXXXX";
        path = mkdtemp(pattern);
        std::filesystem::current_path(path);
    }
    ~TempDir() {
        // Step out of the folder before deleting it.
        std::filesystem::current_path(old);
        std::filesystem::remove_all(path);
    }
};

TEST(TextureGL, LoadsPngsAndWarnsOnceForAMissingOne) {
    GL_TEST_CONTEXT(64, 64);
    TempDir dir;
    std::filesystem::create_directories("png/ui");
    std::vector<uint8_t> image(3 * 2 * 4, 0);
    for (int i = 0; i < 6; i++) {
        image[i * 4] = 200;
        image[i * 4 + 3] = 255;
    }
    ASSERT_EQ(lodepng_encode32_file("png/ui/wait.png", image.data(), 3, 2), 0u);
    LogCapture log;
    Texture loaded{}, missing{};
    texture_load_png(&loaded, "png/ui/wait.png");
    texture_load_png(&missing, "png/ui/join.png");
    EXPECT_NE(loaded.gl_name, 0u);
    // The load may enlarge the image to suit the driver, hence lower bounds. Every texel has the
    // same red, so scaling leaves 200 intact.
    EXPECT_GE(loaded.width, 3);
    EXPECT_GE(loaded.height, 2);
    EXPECT_EQ(loaded.pixels[0], 200);
    EXPECT_EQ(missing.gl_name, 0u);
    // One warning in total also means that the good file caused none.
    EXPECT_EQ(log.count("WARN"), 1);
    EXPECT_EQ(log.count("Could not load texture ("), 1);
}

TEST(TextureGL, BlitsTheImageModulatedByTheColourAndPlainRectanglesWithoutOne) {
    GL_TEST_CONTEXT(64, 64);
    uint8_t* pixels = (uint8_t*)malloc(4 * 4 * 4);
    for (int i = 0; i < 16; i++) {
        pixels[i * 4] = 0;
        pixels[i * 4 + 1] = 255;
        pixels[i * 4 + 2] = 0;
        pixels[i * 4 + 3] = 255;
    }
    Texture green{};
    texture_from_pixels(&green, 4, 4, pixels);
    gl_test_ortho(64, 64);
    glColor4f(1, 1, 1, 1);
    // With y pointing up, the given point is the rectangle's top-left corner and the height
    // extends downwards: y 64 to 32.
    texture_blit(&green, 0, 64, 32, 32);  // top-left quarter
    Texture absent{};
    glColor4f(0, 0, 1, 1);
    // The green image multiplied by blue would give black, so a texture still in use from the
    // previous blit would show here.
    texture_blit(&absent, 32, 32, 32, 32);  // bottom-right quarter, plain blue
    glColor4f(1, 0, 0, 1);
    texture_quad_rotated(16, 16, 8, 8, 0.7f);  // around the bottom-left quarter's centre
    auto image = gl_test_read_pixels(64, 64);
    EXPECT_TRUE(gl_test_close(gl_test_pixel(image, 64, 10, 50), 0xFF00FF00u, 2));
    EXPECT_TRUE(gl_test_close(gl_test_pixel(image, 64, 50, 10), 0xFFFF0000u, 2));
    EXPECT_TRUE(gl_test_close(gl_test_pixel(image, 64, 16, 16), 0xFF0000FFu, 2));
    // The top-right quarter and the far bottom-left corner were never drawn on and must keep the
    // black background.
    EXPECT_TRUE(gl_test_close(gl_test_pixel(image, 64, 50, 50), 0xFF000000u, 2));
    EXPECT_TRUE(gl_test_close(gl_test_pixel(image, 64, 2, 2), 0xFF000000u, 2));
}

}  // namespace
