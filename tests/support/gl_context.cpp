/*
 * Lets rendering tests draw into one hidden window and examine the pixels. gl_test_context comes
 * first: it makes the window's context current and resets the drawing state, so later calls start
 * from the same settings. A test then sets up matrices with gl_test_ortho, draws, and copies the
 * picture out with gl_test_read_pixels. The comparison and saving helpers work on that copy, whose
 * rows run from the bottom up.
 */
#include "support/gl_context.h"

#include <GL/glew.h>
#include <GLFW/glfw3.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <lodepng.h>

#include "render/matrix.h"

// Shared by all calls and kept until the process ends.
static GLFWwindow* test_window;
static bool test_tried;

bool gl_test_context(int width, int height) {
    // Creation is tried once. If it failed, later calls return false without trying again.
    if (!test_tried) {
        test_tried = true;
        if (!getenv("DISPLAY") || !glfwInit()) return false;
        glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
        // Large enough for every test at once: a hidden window's framebuffer may not follow a
        // later resize before the next read-back.
        test_window = glfwCreateWindow(width > 800 ? width : 800, height > 600 ? height : 600, "test", nullptr,
                                       nullptr);
        if (!test_window) {
            fprintf(stderr, "test window could not be created\n");
            return false;
        }
        glfwMakeContextCurrent(test_window);
        // Must be set before glewInit, which in turn needs a current context. It makes GLEW load
        // entry points the driver doesn't list as extensions.
        glewExperimental = GL_TRUE;
        glewInit();
    }
    if (!test_window) return false;
    int w, h;
    glfwGetFramebufferSize(test_window, &w, &h);
    // The window grows but never shrinks: 800x600 asked for 1024x300 becomes 1024x600. The size is
    // read again after polling events because the window system may apply it late, or not at all.
    for (int tries = 0; tries < 50 && (w < width || h < height); tries++) {
        glfwSetWindowSize(test_window, width > w ? width : w, height > h ? height : h);
        glfwPollEvents();
        glfwGetFramebufferSize(test_window, &w, &h);
    }
    if (w < width || h < height) {
        fprintf(stderr, "test window stays %dx%d, %dx%d asked\n", w, h, width, height);
        return false;
    }
    // The window may be larger than asked, so drawing is confined to the lower left corner, which
    // is the part gl_test_read_pixels copies.
    glViewport(0, 0, width, height);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_BLEND);
    glDisable(GL_TEXTURE_2D);
    glDisable(GL_LIGHTING);
    glDisable(GL_FOG);
    glDepthFunc(GL_LEQUAL);
    glShadeModel(GL_FLAT);
    glColor4f(1, 1, 1, 1);
    glMatrixMode(GL_TEXTURE);
    glLoadIdentity();
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    return true;
}

// With the size given to gl_test_context, one unit is one pixel and (0, 0) is the lower left
// corner. The model matrix is the last one selected, so later matrix calls start from there.
void gl_test_ortho(float width, float height) {
    matrix_select(matrices.projection);
    matrix_identity();
    matrix_ortho(0, width, 0, height, -5, 5);
    matrix_upload_p();
    matrix_select(matrices.view);
    matrix_identity();
    matrix_select(matrices.model);
    matrix_identity();
    matrix_upload();
}

std::vector<uint8_t> gl_test_read_pixels(int width, int height) {
    std::vector<uint8_t> image((size_t)width * height * 4);
    // Waits for the drawing to finish. The picture is read from the back buffer, as nothing here
    // swaps buffers.
    glFinish();
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadBuffer(GL_BACK);
    glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, image.data());
    return image;
}

// Counts y from the bottom and puts red in the low byte: opaque red is 0xFF0000FF. x and y are not
// checked against the image.
uint32_t gl_test_pixel(const std::vector<uint8_t>& image, int width, int x, int y) {
    const uint8_t* p = &image[((size_t)y * width + x) * 4];
    return p[0] | p[1] << 8 | p[2] << 16 | (uint32_t)p[3] << 24;
}

// Compares the four bytes separately, alpha included. With tolerance 2, 0x10 and 0x12 are close,
// 0x10 and 0x13 are not.
bool gl_test_close(uint32_t a, uint32_t b, int tolerance) {
    for (int shift = 0; shift < 32; shift += 8) {
        int d = (int)((a >> shift) & 0xFF) - (int)((b >> shift) & 0xFF);
        if (d > tolerance || d < -tolerance) return false;
    }
    return true;
}

void gl_test_save(const char* name, const std::vector<uint8_t>& image, int width, int height, int scale) {
    const char* named = getenv("HEXCAIRN_TEST_SCREENSHOTS");
    const std::string folder = named ? named : HEXCAIRN_BINARY_DIR "/artefacts/screens";
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    const int w = width * scale, h = height * scale;
    std::vector<uint8_t> rows((size_t)w * h * 4);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            // PNG rows start at the top, so the image is flipped while being enlarged. With height
            // 2 and scale 2, output rows 0 and 1 come from source row 1, rows 2 and 3 from row 0.
            const uint8_t* from = &image[((size_t)(height - 1 - y / scale) * width + x / scale) * 4];
            uint8_t* to = &rows[((size_t)y * w + x) * 4];
            // Alpha is forced to opaque so that the saved picture shows colours whatever alpha was
            // drawn.
            to[0] = from[0], to[1] = from[1], to[2] = from[2], to[3] = 255;
        }
    const std::string path = folder + "/" + name + ".png";
    // A nonzero answer is an error; it is only printed, so a failed save doesn't fail the test.
    if (lodepng_encode32_file(path.c_str(), rows.data(), (unsigned)w, (unsigned)h))
        fprintf(stderr, "could not write %s\n", path.c_str());
}
