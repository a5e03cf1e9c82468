/*
 * Checks how vertex data gets into GL and onto the screen in both storages, buffer objects and
 * display lists. Faces gathered in a Tesselator are uploaded to a GfxBuffer, drawn into a 32 by 32
 * context and judged by reading the pixels back. The storage follows the global settings, so a
 * test sets force_displaylist before gfx_create and puts it back to 0 at the end. The context must
 * exist before gfx_init or any other GL call.
 */
#include <gtest/gtest.h>

#include <GL/glew.h>

#include "core/config.h"
#include "render/gfx.h"
#include "render/matrix.h"
#include "render/tesselator.h"
#include "support/gl_context.h"
#include "support/render_log.h"

namespace {

TEST(Gfx, VersionStringsPickTheStorage) {
    EXPECT_EQ(gfx_version_major("1.4 Mesa"), 1);
    EXPECT_EQ(gfx_version_major("2.1"), 2);
    EXPECT_EQ(gfx_version_major("3.3 (Compatibility Profile) Mesa 22.3.6"), 3);
    // glGetString answers null when no context is current, so null has to parse as 0 rather than
    // crash.
    EXPECT_EQ(gfx_version_major(nullptr), 0);
}

// Draws a red and a green quad through a GfxBuffer in the current storage mode.
std::vector<uint8_t> draw_two_quads(GfxBuffer* buffer) {
    Tesselator t;
    tesselator_create(&t, TESSELATOR_VERTEX_INT16, 0);
    // Colours hold red in the lowest byte and alpha in the highest: 0xFF0000FF is opaque red,
    // 0xFF00FF00 opaque green.
    tesselator_set_colour(&t, 0xFF0000FFu);
    tesselator_add_face(&t, 5, 0, 0, 0);  // +z face of the cube at the origin: x 0..1, y 0..1
    tesselator_set_colour(&t, 0xFF00FF00u);
    tesselator_add_face(&t, 5, 1, 1, 0);
    gfx_create(buffer, 1, 0);
    tesselator_upload(&t, buffer);
    tesselator_free(&t);  // the buffer keeps its own copy
    glClear(GL_COLOR_BUFFER_BIT);
    gl_test_ortho(2, 2);
    gfx_draw(buffer, GFX_VERTEX_INT16_QUADS);
    return gl_test_read_pixels(32, 32);
}

TEST(GfxGL, BothStoragesDrawTheSamePicture) {
    GL_TEST_CONTEXT(32, 32);
    gfx_init();
    settings = config_defaults();
    std::vector<uint8_t> pictures[2];
    for (int forced = 0; forced < 2; forced++) {
        settings.force_displaylist = forced;
        GfxBuffer buffer;
        pictures[forced] = draw_two_quads(&buffer);
        // Size counts vertices: two faces of four each.
        EXPECT_EQ(buffer.size, 8);
        // Without buffer objects the unforced pass uses display lists too.
        EXPECT_EQ(gfx_displaylist_mode(), forced || !gfx_use_vbo);
        // Two units span 32 pixels, so a face covers 16: red is centred on (8, 8), green on (24,
        // 24), and (24, 8) lies in neither and keeps the black of the clear.
        EXPECT_TRUE(gl_test_close(gl_test_pixel(pictures[forced], 32, 8, 8), 0xFF0000FFu, 1));
        EXPECT_TRUE(gl_test_close(gl_test_pixel(pictures[forced], 32, 24, 24), 0xFF00FF00u, 1));
        EXPECT_TRUE(gl_test_close(gl_test_pixel(pictures[forced], 32, 24, 8), 0xFF000000u, 1));
        // Flipping the setting leaves an existing buffer in the storage it was made in.
        settings.force_displaylist = !forced;
        glClear(GL_COLOR_BUFFER_BIT);
        gfx_draw(&buffer, GFX_VERTEX_INT16_QUADS);
        EXPECT_EQ(gl_test_read_pixels(32, 32), pictures[forced]);
        gfx_destroy(&buffer);
    }
    EXPECT_EQ(pictures[0], pictures[1]);
    settings.force_displaylist = 0;
}

TEST(GfxGL, BufferStorageOnlyGrowsAndEmptyListsDrawNothing) {
    GL_TEST_CONTEXT(32, 32);
    gfx_init();
    settings = config_defaults();
    std::vector<int16_t> coords(400 * 3, 0);
    std::vector<uint32_t> colours(400, 0xFFFFFFFFu);
    GfxBuffer buffer;
    gfx_create(&buffer, 1, 0);
    gfx_update(&buffer, 400, GFX_VERTEX_INT16_QUADS, colours.data(), coords.data(), nullptr);
    gfx_update(&buffer, 200, GFX_VERTEX_INT16_QUADS, colours.data(), coords.data(), nullptr);
    EXPECT_EQ(buffer.size, 200);
    EXPECT_EQ(buffer.capacity, 400);
    if (!gfx_displaylist_mode()) {
        GLint bytes = 0;
        glBindBuffer(GL_ARRAY_BUFFER, buffer.vertex_buffer);
        glGetBufferParameteriv(GL_ARRAY_BUFFER, GL_BUFFER_SIZE, &bytes);
        // While a buffer is bound, vertex pointers count as offsets into it, so the binding must
        // not leak into later draws.
        glBindBuffer(GL_ARRAY_BUFFER, 0);
        // Three int16 coordinates take 6 bytes a vertex. The store still holds 400 vertices after
        // the update with 200.
        EXPECT_EQ(bytes, 400 * 6);
    }
    gfx_destroy(&buffer);

    settings.force_displaylist = 1;
    GfxBuffer empty;
    gfx_create(&empty, 1, 0);
    gfx_update(&empty, 0, GFX_VERTEX_INT16_QUADS, nullptr, nullptr, nullptr);
    glClear(GL_COLOR_BUFFER_BIT);
    gfx_draw(&empty, GFX_VERTEX_INT16_QUADS);
    auto image = gl_test_read_pixels(32, 32);
    EXPECT_TRUE(gl_test_close(gl_test_pixel(image, 32, 16, 16), 0xFF000000u, 0));
    EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
    gfx_destroy(&empty);
    settings.force_displaylist = 0;
}

TEST(GfxGL, ShaderProgramsAttachTheGivenSources) {
    GL_TEST_CONTEXT(32, 32);
    const char* vertex = "void main() { gl_Position = ftransform(); }";
    const char* fragment = "void main() { gl_FragColor = vec4(1.0); }";
    GLint attached = -1;
    GLuint both = gfx_shader(vertex, fragment);
    glGetProgramiv(both, GL_ATTACHED_SHADERS, &attached);
    EXPECT_EQ(attached, 2);
    GLuint only_vertex = gfx_shader(vertex, nullptr);
    glGetProgramiv(only_vertex, GL_ATTACHED_SHADERS, &attached);
    EXPECT_EQ(attached, 1);
    GLint linked = 0;
    glGetProgramiv(both, GL_LINK_STATUS, &linked);
    EXPECT_EQ(linked, GL_TRUE);
}

// GL answers 0 for a name it cannot give (here: asked between begin and end). That buffer is a
// failure, logged and answered, never buffer object 0, which is "no buffer": uploading to it is
// an error and drawing from it reads client memory at address 0.
TEST(GfxGL, ABufferGLGaveNoNameForFailsAndHoldsNothing) {
    GL_TEST_CONTEXT(32, 32);
    gfx_init();
    settings = config_defaults();
    for (int forced = 0; forced < 2; forced++) {
        settings.force_displaylist = forced;
        LogCapture log;
        GfxBuffer buffer;
        // Between glBegin and glEnd GL refuses to generate names, which makes gfx_create fail on
        // demand in either storage.
        glBegin(GL_QUADS);
        const int made = gfx_create(&buffer, 1, 0);
        glEnd();
        // Drains the errors provoked above, so that the later checks see only those of upload and
        // draw. It has to wait for glEnd, since glGetError is itself not allowed before it.
        while (glGetError() != GL_NO_ERROR) {
        }
        EXPECT_EQ(made, 0) << forced;
        EXPECT_EQ(log.count(gfx_displaylist_mode() ? "Could not create a display list" : "Could not create buffer objects"), 1);
        Tesselator t;
        tesselator_create(&t, TESSELATOR_VERTEX_INT16, 0);
        // White on the black clear: if the face were drawn after all, the pixel at (8, 8) would
        // show it.
        tesselator_set_colour(&t, 0xFFFFFFFFu);
        tesselator_add_face(&t, 5, 0, 0, 0);
        tesselator_upload(&t, &buffer);
        tesselator_free(&t);
        EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR) << forced;
        EXPECT_EQ(buffer.size, 0) << forced;
        glClear(GL_COLOR_BUFFER_BIT);
        gl_test_ortho(2, 2);
        gfx_draw(&buffer, GFX_VERTEX_INT16_QUADS);
        EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR) << forced;
        EXPECT_TRUE(gl_test_close(gl_test_pixel(gl_test_read_pixels(32, 32), 32, 8, 8), 0xFF000000u, 0));
        gfx_destroy(&buffer);
    }
    settings.force_displaylist = 0;
}

}  // namespace

