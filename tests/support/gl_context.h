#pragma once
// A hidden GLFW window with a current OpenGL context for drawing tests (run under Xvfb with
// Mesa's software renderer). One window for the whole test program; later calls resize it.
#include <cstdint>
#include <vector>

// Makes a context of (at least) width x height current, with the GL extension loader, viewport
// and default fixed-function state; false when no display is available.
bool gl_test_context(int width, int height);
// Loads the client's matrices for drawing in 0..width x 0..height (y up, depth -5..5) and uploads
// them: an orthographic projection, identity view and model (the model matrix stays selected).
void gl_test_ortho(float width, float height);
// Reads the back buffer after drawing: RGBA bytes, bottom row first.
std::vector<uint8_t> gl_test_read_pixels(int width, int height);
// The RGBA word (red in the low byte) at (x, y), origin bottom-left, from a read-back image.
uint32_t gl_test_pixel(const std::vector<uint8_t>& image, int width, int x, int y);
// Whether each channel of two words differs by at most `tolerance`.
bool gl_test_close(uint32_t a, uint32_t b, int tolerance);
// Keeps a read-back image among the test artefacts, to be looked at: "<name>.png" (top row
// first, opaque, each pixel as a square of `scale`) in the folder HEXCAIRN_TEST_SCREENSHOTS
// names, else in artefacts/screens of the build folder.
void gl_test_save(const char* name, const std::vector<uint8_t>& image, int width, int height, int scale = 1);

// Skips the current test when there is no display.
#define GL_TEST_CONTEXT(width, height) \
    do {                                \
        if (!gl_test_context(width, height)) GTEST_SKIP() << "no display for an OpenGL context"; \
    } while (0)
