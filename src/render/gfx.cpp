/*
 * Keeps meshes in GL memory and draws them, and wraps the fixed-function OpenGL state for fog,
 * model lighting and 2D drawing. A GfxBuffer is filled whole or in parts, and drawn the same way;
 * whether it lives in display lists or buffer objects is settled when it is created, and later
 * calls follow the buffer and not the current mode. gfx_load must come before anything that uses
 * functions GLEW loads, and gfx_init before the first buffer is created, since it picks the
 * storage. The state switches work on the one current GL context, and several of them put back
 * fixed values rather than the caller's earlier state.
 */
#include "render/gfx.h"

#include <GL/glew.h>

#include <cmath>
#include <cstdlib>

#include "core/config.h"
#include "core/log.h"
#include "render/camera.h"
#include "render/matrix.h"
#include "render/texture.h"
#include "world/map.h"

// Zero until gfx_init has run, so a buffer created before that becomes a display list.
int gfx_use_vbo;
// 1 between gfx_spherical_fog_on and gfx_spherical_fog_off; gfx_depth_fog leaves it alone.
int gfx_fog;
float fog_colour[4] = {0.5f, 0.9098039f, 1.0f, 1.0f};

// atoi stops at the first character that is no digit: "2.1 Mesa" gives 2, while a string that
// starts with letters gives 0, the same as a null version.
int gfx_version_major(const char* version) { return version ? atoi(version) : 0; }

void gfx_init() {
    const char* version = (const char*)glGetString(GL_VERSION);
    // Only the major number counts, so a 1.5 context still gets display lists.
    gfx_use_vbo = gfx_version_major(version) > 1;
    log_info("OpenGL %s: meshes stored as %s", version ? version : "(unknown)",
             gfx_use_vbo ? "buffer objects" : "display lists");
}

int gfx_displaylist_mode() { return !gfx_use_vbo || settings.force_displaylist; }

// A buffer keeps the storage it was created with, so that changing force_displaylist never
// leaves existing buffers unusable; new buffers take the new mode.
static bool is_list(const GfxBuffer* buffer) { return buffer->list != 0; }
// A buffer whose creation failed has neither a list nor a vertex buffer: it holds and draws
// nothing (name 0 is no buffer object of its own but "no buffer", and drawing from it would read
// client memory at address 0).
static bool has_storage(const GfxBuffer* buffer) { return buffer->list != 0 || buffer->vertex_buffer != 0; }

// Overwrites the struct without freeing anything, so a buffer that still owns GL names must go
// through gfx_destroy first or the names leak. Capacity starts at 0, which makes the first
// non-empty upload allocate storage. Answers 1, or 0 when GL gave no name.
int gfx_create(GfxBuffer* buffer, int has_colours, int has_normals) {
    *buffer = GfxBuffer{};
    buffer->has_colours = (uint8_t)(has_colours != 0);
    buffer->has_normals = (uint8_t)(has_normals != 0);
    if (gfx_displaylist_mode()) {
        buffer->list = glGenLists(1);
        if (buffer->list == 0) {
            log_error("Could not create a display list: GL gave no name for it");
            return 0;
        }
    } else {
        glGenBuffers(1, &buffer->vertex_buffer);
        if (has_colours) glGenBuffers(1, &buffer->colour_buffer);
        if (has_normals) glGenBuffers(1, &buffer->normal_buffer);
        if (!buffer->vertex_buffer || (has_colours && !buffer->colour_buffer) || (has_normals && !buffer->normal_buffer)) {
            log_error("Could not create buffer objects: GL gave no name for them");
            // Some of the names may have been given: they are released here, and the zeroed buffer
            // then fails has_storage, so later uploads and draws on it do nothing.
            gfx_destroy(buffer);
            return 0;
        }
    }
    return 1;
}

// Goes by the names the buffer holds, not by gfx_displaylist_mode, so a buffer made before a
// change of settings is still freed the right way. The names are zeroed, so a second call deletes
// nothing.
void gfx_destroy(GfxBuffer* buffer) {
    if (is_list(buffer)) {
        if (buffer->list) glDeleteLists(buffer->list, 1);
        // The part lists are one consecutive range starting at part_lists, so a single call frees
        // them all.
        if (buffer->parts) glDeleteLists(buffer->part_lists, buffer->parts);
        buffer->list = 0;
        buffer->parts = 0;
        buffer->part_lists = 0;
    } else {
        if (buffer->vertex_buffer) glDeleteBuffers(1, &buffer->vertex_buffer);
        if (buffer->colour_buffer) glDeleteBuffers(1, &buffer->colour_buffer);
        if (buffer->normal_buffer) glDeleteBuffers(1, &buffer->normal_buffer);
        if (buffer->texcoord_buffer) glDeleteBuffers(1, &buffer->texcoord_buffer);
        buffer->vertex_buffer = buffer->colour_buffer = buffer->normal_buffer = buffer->texcoord_buffer = 0;
        buffer->parts = 0;
        buffer->has_texcoords = 0;
    }
}

// Three int16 make 6 bytes a vertex, three floats 12.
static int coordinate_bytes(int vertex_type) { return vertex_type == GFX_VERTEX_INT16_QUADS ? 6 : 12; }
static GLenum coordinate_type(int vertex_type) { return vertex_type == GFX_VERTEX_INT16_QUADS ? GL_SHORT : GL_FLOAT; }
static GLenum primitive(int vertex_type) { return vertex_type == GFX_VERTEX_FLOAT_POINTS ? GL_POINTS : GL_QUADS; }

// One array into its buffer object: new storage only when the contents outgrow it.
static void store(GLuint name, size_t bytes, const void* data, bool grow) {
    glBindBuffer(GL_ARRAY_BUFFER, name);
    // glBufferData replaces the whole storage. glBufferSubData overwrites only the front of it and
    // leaves older bytes behind, which are not drawn because gfx_update records the new count as
    // the size.
    if (grow)
        glBufferData(GL_ARRAY_BUFFER, (GLsizeiptr)bytes, data, GL_DYNAMIC_DRAW);
    else
        glBufferSubData(GL_ARRAY_BUFFER, 0, (GLsizeiptr)bytes, data);
}

// Compiles the vertices first .. first + count - 1 into a display list.
static void compile_list(const GfxBuffer* buffer, GLuint list, int first, int count, int vertex_type,
                         const void* colours, const void* vertices, const void* normals,
                         const float* texcoords = nullptr) {
    // Array pointers are client state and take effect at once instead of being recorded;
    // glDrawArrays reads the arrays while the list is compiled. The caller may therefore free them
    // afterwards. The pointers stay at the start of the arrays and `first` selects the stretch.
    // With a count of 0 the list becomes empty, which also clears its former contents.
    glNewList(list, GL_COMPILE);
    if (count > 0) {
        if (buffer->has_texcoords) glTexCoordPointer(2, GL_FLOAT, 0, texcoords);
        if (buffer->has_colours) glColorPointer(4, GL_UNSIGNED_BYTE, 0, colours);
        glVertexPointer(3, coordinate_type(vertex_type), 0, vertices);
        if (buffer->has_normals) glNormalPointer(GL_BYTE, 0, normals);
        glDrawArrays(primitive(vertex_type), first, count);
    }
    glEndList();
}

// Goes by the buffer's has_ flags, so they must not change before the matching disable_arrays;
// otherwise an array stays enabled and a later draw reads through a stale pointer.
static void enable_arrays(const GfxBuffer* buffer) {
    glEnableClientState(GL_VERTEX_ARRAY);
    if (buffer->has_texcoords) glEnableClientState(GL_TEXTURE_COORD_ARRAY);
    if (buffer->has_colours) glEnableClientState(GL_COLOR_ARRAY);
    if (buffer->has_normals) glEnableClientState(GL_NORMAL_ARRAY);
}

static void disable_arrays(const GfxBuffer* buffer) {
    if (buffer->has_texcoords) glDisableClientState(GL_TEXTURE_COORD_ARRAY);
    if (buffer->has_normals) glDisableClientState(GL_NORMAL_ARRAY);
    if (buffer->has_colours) glDisableClientState(GL_COLOR_ARRAY);
    glDisableClientState(GL_VERTEX_ARRAY);
}

// Replaces the whole contents. The arrays need `count` vertices each: 4 colour bytes, 3 normal
// bytes, and coordinates as coordinate_bytes says. Colours and normals are read only if the buffer
// was created with them.
void gfx_update(GfxBuffer* buffer, int count, int vertex_type, const void* colours, const void* vertices,
                const void* normals) {
    if (!has_storage(buffer)) return;
    if (count < 0) count = 0;
    // Only display lists own names for their parts; with buffer objects `parts` is a mere count
    // and there is nothing to delete.
    if (buffer->parts && is_list(buffer)) glDeleteLists(buffer->part_lists, buffer->parts);
    buffer->parts = 0;  // the new contents are drawn whole, without texture coordinates
    buffer->part_lists = 0;
    buffer->has_texcoords = 0;
    if (is_list(buffer)) {
        enable_arrays(buffer);
        compile_list(buffer, buffer->list, 0, count, vertex_type, colours, vertices, normals);
        disable_arrays(buffer);
    } else {
        // Capacity counts vertices, not bytes, so the comparison relies on a buffer keeping one
        // vertex type. With a capacity of 400, an upload of 300 reuses the storage and one of 500
        // replaces it and raises the capacity to 500.
        bool grow = count > buffer->capacity;
        store(buffer->vertex_buffer, (size_t)count * coordinate_bytes(vertex_type), vertices, grow);
        if (buffer->has_colours) store(buffer->colour_buffer, (size_t)count * 4, colours, grow);
        if (buffer->has_normals) store(buffer->normal_buffer, (size_t)count * 3, normals, grow);
        glBindBuffer(GL_ARRAY_BUFFER, 0);
    }
    buffer->size = count;
    if (count > buffer->capacity) buffer->capacity = count;
}

// Buffer-object mode: the arrays enabled and pointed at the buffer's objects.
static void bind_arrays(const GfxBuffer* buffer, int vertex_type) {
    enable_arrays(buffer);
    if (buffer->has_colours) {
        // gl*Pointer remembers the buffer bound at the moment of the call, so each bind must come
        // before its pointer; null then means offset 0 in that buffer.
        glBindBuffer(GL_ARRAY_BUFFER, buffer->colour_buffer);
        glColorPointer(4, GL_UNSIGNED_BYTE, 0, nullptr);
    }
    if (buffer->has_normals) {
        glBindBuffer(GL_ARRAY_BUFFER, buffer->normal_buffer);
        glNormalPointer(GL_BYTE, 0, nullptr);
    }
    if (buffer->has_texcoords) {
        glBindBuffer(GL_ARRAY_BUFFER, buffer->texcoord_buffer);
        glTexCoordPointer(2, GL_FLOAT, 0, nullptr);
    }
    glBindBuffer(GL_ARRAY_BUFFER, buffer->vertex_buffer);
    glVertexPointer(3, coordinate_type(vertex_type), 0, nullptr);
    // The pointers keep their buffers after this. Unbinding matters for code that passes client
    // memory, such as gfx_draw_lines, whose addresses would otherwise be taken as offsets.
    glBindBuffer(GL_ARRAY_BUFFER, 0);
}

void gfx_draw(GfxBuffer* buffer, int vertex_type) {
    if (!has_storage(buffer)) return;
    if (is_list(buffer)) {
        // After an upload in parts the buffer's own list is empty and the contents are in the part
        // lists, so all of those are called. The vertex type plays no role here, being compiled
        // into the lists.
        if (buffer->parts)
            for (int k = 0; k < buffer->parts; k++) glCallList(buffer->part_lists + k);
        else
            glCallList(buffer->list);
        return;
    }
    bind_arrays(buffer, vertex_type);
    glDrawArrays(primitive(vertex_type), 0, buffer->size);
    disable_arrays(buffer);
}

// Part k is the vertices bounds[k] up to but not including bounds[k + 1], so `bounds` needs parts
// + 1 entries. With display lists the bounds are compiled in; with buffer objects they are not
// kept, and gfx_draw_parts must be given the same ones again.
void gfx_update_parts(GfxBuffer* buffer, int count, int vertex_type, const void* colours, const void* vertices,
                      const void* normals, const int32_t* bounds, int parts, const float* texcoords) {
    if (!has_storage(buffer)) return;
    parts = parts < 1 ? 1 : parts > GFX_MAX_PARTS ? GFX_MAX_PARTS : parts;
    if (!is_list(buffer)) {
        // Must come first: gfx_update resets `parts` and has_texcoords, which are set again below.
        gfx_update(buffer, count, vertex_type, colours, vertices, normals);
        buffer->parts = (uint8_t)parts;  // bounds the parts drawn; the objects hold all of them
        if (texcoords && count > 0) {
            // gfx_create makes no texture coordinate buffer; it comes with the first textured
            // upload and is kept for later ones until gfx_destroy.
            if (!buffer->texcoord_buffer) glGenBuffers(1, &buffer->texcoord_buffer);
            // Always new storage: a buffer that held plain meshes in between has none to match.
            store(buffer->texcoord_buffer, (size_t)count * 2 * sizeof(float), texcoords, true);
            glBindBuffer(GL_ARRAY_BUFFER, 0);
            buffer->has_texcoords = 1;
        }
        return;
    }
    if (count < 0) count = 0;
    // With an unchanged number of parts the names are reused, since compiling into a list replaces
    // its contents.
    if (buffer->parts != parts) {
        if (buffer->parts) glDeleteLists(buffer->part_lists, buffer->parts);
        glNewList(buffer->list, GL_COMPILE);  // whatever a whole upload left there goes
        glEndList();
        buffer->part_lists = glGenLists(parts);
        buffer->parts = (uint8_t)parts;
        if (!buffer->part_lists) {
            // No names for the parts: the contents go into the buffer's own list, drawn whole.
            log_error("Could not create %i display lists: GL gave no names for them", parts);
            buffer->parts = 0;
            gfx_update(buffer, count, vertex_type, colours, vertices, normals);
            return;
        }
    }
    // Set before enable_arrays and compile_list, which both read it.
    buffer->has_texcoords = texcoords != nullptr;
    enable_arrays(buffer);
    for (int k = 0; k < parts; k++) {
        // Clamps each part to the uploaded vertices: with a count of 80, bounds of 60 and 100 give
        // 60 to 80, and bounds of 90 and 100 give an empty part at 80. Bounds that run backwards
        // give an empty part as well, never a negative count.
        int first = bounds[k] < 0 ? 0 : bounds[k] > count ? count : bounds[k];
        int last = bounds[k + 1] < first ? first : bounds[k + 1] > count ? count : bounds[k + 1];
        compile_list(buffer, buffer->part_lists + k, first, last - first, vertex_type, colours, vertices, normals,
                     texcoords);
    }
    disable_arrays(buffer);
    buffer->size = count;
    if (count > buffer->capacity) buffer->capacity = count;
}

// Bit k of `mask` selects part k. `bounds` is read only for buffer objects, where it must match
// the last upload.
void gfx_draw_parts(GfxBuffer* buffer, int vertex_type, const int32_t* bounds, unsigned mask) {
    if (!has_storage(buffer)) return;
    if (!buffer->parts) {  // contents of a plain gfx_update: all or nothing
        if (mask) gfx_draw(buffer, vertex_type);
        return;
    }
    // Drops bits past the last part: 6 parts leave the mask 63. This keeps the indices into
    // `bounds` and the local arrays in range and lets the search for the end of a run stop.
    mask &= (1u << buffer->parts) - 1;
    if (is_list(buffer)) {
        GLuint lists[GFX_MAX_PARTS];
        int n = 0;
        for (int k = 0; k < buffer->parts; k++)
            if (mask >> k & 1) lists[n++] = buffer->part_lists + k;
        if (n) glCallLists(n, GL_UNSIGNED_INT, lists);
        return;
    }
    if (!mask) return;
    // A run of neighbouring parts is one stretch of vertices; all the stretches go in one call.
    GLint firsts[GFX_MAX_PARTS];
    GLsizei counts[GFX_MAX_PARTS];
    int n = 0;
    while (mask) {
        // Takes the lowest run of set bits and clears it. The mask 101101 in binary gives the runs
        // 0 to 1, 2 to 4 and 5 to 6 (end excluded), so parts 2 and 3 are drawn as one stretch.
        int first = __builtin_ctz(mask), end = first;
        while (mask >> end & 1) end++;
        mask &= ~((1u << end) - 1);
        int from = bounds[first] < 0 ? 0 : bounds[first];
        int to = bounds[end] > buffer->size ? buffer->size : bounds[end];
        // Empty stretches are left out; if none remains, no array is bound at all.
        if (to > from) {
            firsts[n] = from;
            counts[n++] = to - from;
        }
    }
    if (!n) return;
    bind_arrays(buffer, vertex_type);
    glMultiDrawArrays(primitive(vertex_type), firsts, counts, n);
    disable_arrays(buffer);
}

// Answers the shader even if it did not compile; the failure is logged here and shows again when
// the program is linked.
static GLuint compile(GLenum kind, const char* source) {
    GLuint shader = glCreateShader(kind);
    glShaderSource(shader, 1, &source, nullptr);
    glCompileShader(shader);
    GLint ok = 0;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (!ok) {
        char info[512] = "";
        glGetShaderInfoLog(shader, sizeof info, nullptr, info);
        log_warn("%s shader did not compile: %s", kind == GL_VERTEX_SHADER ? "Vertex" : "Fragment", info);
    }
    return shader;
}

// A null source leaves that stage to the fixed function. The program is answered even when linking
// failed, so a nonzero result does not mean it can draw.
uint32_t gfx_shader(const char* vertex_source, const char* fragment_source) {
    GLuint program = glCreateProgram();
    if (vertex_source) glAttachShader(program, compile(GL_VERTEX_SHADER, vertex_source));
    if (fragment_source) glAttachShader(program, compile(GL_FRAGMENT_SHADER, fragment_source));
    glLinkProgram(program);
    GLint ok = 0;
    glGetProgramiv(program, GL_LINK_STATUS, &ok);
    if (!ok) {
        char info[512] = "";
        glGetProgramInfoLog(program, sizeof info, nullptr, info);
        log_warn("Shader program did not link: %s", info);
    }
    return program;
}

// gfx_spherical_fog_off takes its branch from settings.smooth_fog too, so the setting must stay
// the same between the two calls.
void gfx_spherical_fog_on() {
    const float r = settings.render_distance;
    if (!settings.smooth_fog) {
        // The fog gradient, centred on the camera by eye-linear texture coordinates over the
        // world's x and z, blends the fragment toward the fog colour on texture unit 1.
        glActiveTexture(GL_TEXTURE1);
        glEnable(GL_TEXTURE_2D);
        const float env[4] = {fog_colour[0], fog_colour[1], fog_colour[2], 1.0f};
        glTexEnvfv(GL_TEXTURE_ENV, GL_TEXTURE_ENV_COLOR, env);
        // GL_BLEND mixes by the texel: 0 keeps the fragment's colour, 1 gives the constant fog
        // colour.
        glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_BLEND);
        glBindTexture(GL_TEXTURE_2D, textures.fog_gradient.gl_name);
        // Beyond the render distance the coordinates leave 0..1; clamping repeats the gradient's
        // edge there instead of starting it anew.
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        // Works out to t = 0.5 + 0.5 * (x - camera.x) / r, and likewise s from z. With r = 128 and
        // camera.x = 100, x = 100 gives 0.5, the middle of the gradient, and x = 228 gives 1, its
        // edge.
        const float t_plane[4] = {0.5f / r, 0, 0, 0.5f - 0.5f * camera.x / r};
        const float s_plane[4] = {0, 0, 0.5f / r, 0.5f - 0.5f * camera.z / r};
        glTexGeni(GL_S, GL_TEXTURE_GEN_MODE, GL_EYE_LINEAR);
        glTexGeni(GL_T, GL_TEXTURE_GEN_MODE, GL_EYE_LINEAR);
        // GL multiplies an eye plane by the inverse of the modelview matrix current at this call,
        // so the view must be loaded with an identity model matrix for the planes to mean world
        // coordinates.
        glTexGenfv(GL_S, GL_EYE_PLANE, s_plane);
        glTexGenfv(GL_T, GL_EYE_PLANE, t_plane);
        glEnable(GL_TEXTURE_GEN_S);
        glEnable(GL_TEXTURE_GEN_T);
        // Back to unit 0, which the other texture calls here expect to be active.
        glActiveTexture(GL_TEXTURE0);
    } else {
        // A spot light straight down over the camera cancels the fog-coloured ambient inside its
        // cone and brings the vertex colours back; outside only the fog colour remains.
        matrix_select(matrices.model);
        // GL transforms a light's position and direction by the modelview matrix current when they
        // are set, so the identity model matrix has to be uploaded before the glLightfv calls
        // below. The pop gives the caller's model matrix back to the matrix stack.
        matrix_push();
        matrix_identity();
        matrix_upload();
        matrix_pop();
        glEnable(GL_LIGHTING);
        glEnable(GL_LIGHT1);
        glEnable(GL_COLOR_MATERIAL);
        glColorMaterial(GL_FRONT, GL_DIFFUSE);
        const float ambient[4] = {fog_colour[0], fog_colour[1], fog_colour[2], 1.0f};
        glLightModelfv(GL_LIGHT_MODEL_AMBIENT, ambient);
        const float position[4] = {camera.x, MAP_HEIGHT * r * 0.0625f, camera.z, 1.0f};
        const float direction[3] = {0, -1, 0};
        const float diffuse[4] = {1, 1, 1, 1};
        // Added to the global ambient this makes zero. GL scales a light's ambient and diffuse
        // parts by the same spot factor, so towards the rim of the cone the fog colour returns as
        // the vertex colours fade.
        const float negative[4] = {-fog_colour[0], -fog_colour[1], -fog_colour[2], 1.0f};
        glLightfv(GL_LIGHT1, GL_POSITION, position);
        glLightfv(GL_LIGHT1, GL_SPOT_DIRECTION, direction);
        glLightfv(GL_LIGHT1, GL_DIFFUSE, diffuse);
        glLightfv(GL_LIGHT1, GL_AMBIENT, negative);
        // Chosen with the light's height so that the cone's radius at y = 0 is about the render
        // distance. For a MAP_HEIGHT of 64 the light hangs at 4r and the cutoff is tan(0.25) =
        // 0.255 radians, about 14.6 degrees, which gives roughly 1.04r.
        glLightf(GL_LIGHT1, GL_SPOT_CUTOFF, tanf(16.0f / MAP_HEIGHT) / 3.1415f * 180.0f);
        glLightf(GL_LIGHT1, GL_SPOT_EXPONENT, 128.0f);
        // Meshes without normals are lit by the current normal, which therefore has to point up at
        // the light.
        glNormal3f(0, 1, 0);
    }
    gfx_fog = 1;
}

void gfx_spherical_fog_off() {
    if (!settings.smooth_fog) {
        glActiveTexture(GL_TEXTURE1);
        glDisable(GL_TEXTURE_GEN_S);
        glDisable(GL_TEXTURE_GEN_T);
        glBindTexture(GL_TEXTURE_2D, 0);
        glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
        glDisable(GL_TEXTURE_2D);
        glActiveTexture(GL_TEXTURE0);
    } else {
        glDisable(GL_COLOR_MATERIAL);
        glDisable(GL_LIGHT1);
        glDisable(GL_LIGHTING);
        // GL's default global ambient, so that later lighting does not inherit the fog colour.
        const float ambient[4] = {0.2f, 0.2f, 0.2f, 1.0f};
        glLightModelfv(GL_LIGHT_MODEL_AMBIENT, ambient);
    }
    gfx_fog = 0;
}

// ---- the voxel models ----

void gfx_model_light(float brightness) {
    // Sets only the strength of light 0; its place comes from gfx_light_position, and
    // model_lighting_on switches it on.
    const float light[4] = {brightness, brightness, brightness, 1.0F};
    glLightfv(GL_LIGHT0, GL_AMBIENT, light);
    glLightfv(GL_LIGHT0, GL_DIFFUSE, light);
}

static void model_lighting_on() {
    glEnable(GL_LIGHTING);
    glEnable(GL_LIGHT0);
    // Chosen before GL_COLOR_MATERIAL is enabled, because from then on the current colour is
    // written into the material parameters selected at that moment.
    glColorMaterial(GL_FRONT, GL_AMBIENT_AND_DIFFUSE);
    glEnable(GL_COLOR_MATERIAL);
    // Scaling in the model matrix also scales the normals; without this the brightness would
    // change with the model's size.
    glEnable(GL_NORMALIZE);
}

static void model_lighting_off() {
    glDisable(GL_NORMALIZE);
    glDisable(GL_COLOR_MATERIAL);
    glDisable(GL_LIGHT0);
    glDisable(GL_LIGHTING);
}

// A null `tint` draws the body in its lit vertex colours, while the team part is multiplied by
// team_tint in either case. Texturing is off and the mode is GL_MODULATE afterwards, whatever they
// were before.
void gfx_draw_model_cubes(GfxBuffer* body, const float* tint, GfxBuffer* team, const float team_tint[4]) {
    model_lighting_on();
    // Texture stage: colour = vertex colour x constant colour, likewise alpha.
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_COMBINE);
    glTexEnvi(GL_TEXTURE_ENV, GL_COMBINE_RGB, GL_MODULATE);
    glTexEnvi(GL_TEXTURE_ENV, GL_SOURCE0_RGB, GL_PRIMARY_COLOR);
    glTexEnvi(GL_TEXTURE_ENV, GL_OPERAND0_RGB, GL_SRC_COLOR);
    glTexEnvi(GL_TEXTURE_ENV, GL_SOURCE1_RGB, GL_CONSTANT);
    glTexEnvi(GL_TEXTURE_ENV, GL_OPERAND1_RGB, GL_SRC_COLOR);
    glTexEnvi(GL_TEXTURE_ENV, GL_COMBINE_ALPHA, GL_MODULATE);
    glTexEnvi(GL_TEXTURE_ENV, GL_SOURCE0_ALPHA, GL_PRIMARY_COLOR);
    glTexEnvi(GL_TEXTURE_ENV, GL_OPERAND0_ALPHA, GL_SRC_ALPHA);
    glTexEnvi(GL_TEXTURE_ENV, GL_SOURCE1_ALPHA, GL_CONSTANT);
    glTexEnvi(GL_TEXTURE_ENV, GL_OPERAND1_ALPHA, GL_SRC_ALPHA);
    // The combiner runs only while texturing is enabled with a usable texture bound. The texels
    // themselves do not count, as both sources are the vertex colour and the constant.
    glBindTexture(GL_TEXTURE_2D, textures.blank.gl_name);
    if (tint) {
        glEnable(GL_TEXTURE_2D);
        glTexEnvfv(GL_TEXTURE_ENV, GL_TEXTURE_ENV_COLOR, tint);
    }
    gfx_draw(body, GFX_VERTEX_FLOAT_QUADS);
    if (!tint) glEnable(GL_TEXTURE_2D);
    glTexEnvfv(GL_TEXTURE_ENV, GL_TEXTURE_ENV_COLOR, team_tint);
    gfx_draw(team, GFX_VERTEX_FLOAT_QUADS);
    glBindTexture(GL_TEXTURE_2D, 0);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    glDisable(GL_TEXTURE_2D);
    model_lighting_off();
}

// Lights each point by its normal, fades it into the fog with its distance, sizes it by depth.
static const char* const point_vertex_source =
    "uniform float size;\nuniform vec3 fog;\nuniform vec3 camera;\nuniform mat4 model;\nuniform float "
    "dist_factor;\nvoid main(void) {\n\tgl_Position = gl_ModelViewProjectionMatrix*gl_Vertex;\n\tfloat dist = "
    "length((model*gl_Vertex).xz-camera.xz)*dist_factor;\n\tvec3 N = normalize(model*vec4(gl_Normal,0)).xyz;\n\tvec3 "
    "L = normalize(vec3(0,-1,1));\n\tfloat d = clamp(dot(N,L),0.0,1.0)*0.5+0.5;\n\tgl_FrontColor = "
    "mix(vec4(d,d,d,1.0)*gl_Color,vec4(fog,1.0),min(dist,1.0));\n\tgl_PointSize = size/gl_Position.w;\n}\n";
static const char* const point_fragment_source = "void main(void) {\n\tgl_FragColor = gl_Color;\n}\n";

// The point shader, compiled on the first draw of a context that has shaders (0 without).
static GLuint point_program() {
    static GLuint program = 0;
    // Kept apart from `program` because 0 is also a final answer: without it, a context lacking
    // shaders would be asked again on each draw.
    static bool tried = false;
    if (!tried) {
        tried = true;
        const char* version = (const char*)glGetString(GL_VERSION);
        if (version && gfx_version_major(version) >= 2) program = gfx_shader(point_vertex_source, point_fragment_source);
    }
    return program;
}

void gfx_draw_model_points(GfxBuffer* body, GfxBuffer* team, const GfxModelPoints& p) {
    const GLuint program = point_program();
    if (!program) {
        // With these factors GL divides the point size by the distance, as the shader does by
        // gl_Position.w: a size of 100 at distance 20 gives 5 pixels. This path applies light 0
        // but no distance fog.
        const float attenuation[3] = {0, 0, 1};
        glPointParameterfv(GL_POINT_DISTANCE_ATTENUATION, attenuation);
        glPointSize(p.size);
        model_lighting_on();
    } else {
        // Without this GL ignores the gl_PointSize the shader writes.
        glEnable(GL_VERTEX_PROGRAM_POINT_SIZE);
        glUseProgram(program);
        glUniform1f(glGetUniformLocation(program, "size"), p.size);
        glUniform1f(glGetUniformLocation(program, "dist_factor"), p.fog_factor);
        glUniform3f(glGetUniformLocation(program, "fog"), fog_colour[0], fog_colour[1], fog_colour[2]);
        glUniform3f(glGetUniformLocation(program, "camera"), p.camera[0], p.camera[1], p.camera[2]);
        glUniformMatrix4fv(glGetUniformLocation(program, "model"), 1, GL_FALSE, p.model_matrix);
    }
    // Under multisampling GL rasterises points as discs, without it as squares. It is enabled
    // again below only if the caller said it was on.
    if (p.multisampled) glDisable(GL_MULTISAMPLE);
    if (p.body_colour) glColor3f(p.body_colour[0], p.body_colour[1], p.body_colour[2]);
    gfx_draw(body, GFX_VERTEX_FLOAT_POINTS);
    glColor3ub(p.team_colour[0], p.team_colour[1], p.team_colour[2]);
    gfx_draw(team, GFX_VERTEX_FLOAT_POINTS);
    // The current colour outlives the draw and would tint whatever is drawn next without colours
    // of its own.
    glColor3f(1, 1, 1);
    if (p.multisampled) glEnable(GL_MULTISAMPLE);
    if (program) {
        glUseProgram(0);
        glDisable(GL_VERTEX_PROGRAM_POINT_SIZE);
    } else {
        model_lighting_off();
    }
}

// ---- state and 2D drawing ----

void gfx_colour(float red, float green, float blue, float alpha) { glColor4f(red, green, blue, alpha); }

void gfx_colour_bytes(uint8_t red, uint8_t green, uint8_t blue) { glColor3ub(red, green, blue); }

// Red is in the lowest byte: 0x332211 gives red 0x11, green 0x22, blue 0x33. The top byte is
// ignored.
void gfx_colour_word(uint32_t rgb) {
    glColor3ub((GLubyte)(rgb & 0xFF), (GLubyte)(rgb >> 8 & 0xFF), (GLubyte)(rgb >> 16 & 0xFF));
}

void gfx_texturing(bool on) { on ? glEnable(GL_TEXTURE_2D) : glDisable(GL_TEXTURE_2D); }

// Answers whether blending was on, so that a caller can put it back; the blend function is not
// restored.
bool gfx_blending(bool on) {
    const bool was = glIsEnabled(GL_BLEND) == GL_TRUE;
    if (on) {
        glEnable(GL_BLEND);
        glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    } else {
        glDisable(GL_BLEND);
    }
    return was;
}

void gfx_alpha_cutout(bool on) {
    if (on) {
        glEnable(GL_ALPHA_TEST);
        glAlphaFunc(GL_GREATER, 0.5F);
    } else {
        glDisable(GL_ALPHA_TEST);
    }
}

void gfx_depth_test(bool on) { on ? glEnable(GL_DEPTH_TEST) : glDisable(GL_DEPTH_TEST); }

// The mask also applies to glClear: while depth writes are off, gfx_clear leaves the depth buffer
// as it is. The same holds for gfx_colour_writes and the colour buffer.
void gfx_depth_writes(bool on) { glDepthMask(on ? GL_TRUE : GL_FALSE); }

void gfx_depth_range(double near_value, double far_value) { glDepthRange(near_value, far_value); }

void gfx_viewport(int x, int y, int width, int height) { glViewport(x, y, width, height); }

void gfx_colour_writes(bool on) {
    const GLboolean b = on ? GL_TRUE : GL_FALSE;
    glColorMask(b, b, b, b);
}

void gfx_multisample(bool on) { on ? glEnable(GL_MULTISAMPLE) : glDisable(GL_MULTISAMPLE); }

void gfx_clear(bool colour, bool depth) {
    const GLbitfield bits = (colour ? GL_COLOR_BUFFER_BIT : 0u) | (depth ? GL_DEPTH_BUFFER_BIT : 0u);
    if (bits) glClear(bits);
}

void gfx_clear_colour(float red, float green, float blue, float alpha) { glClearColor(red, green, blue, alpha); }

// `rgba` must hold width * height * 4 bytes. GL gives the bottom row first, so an image stored
// from the top down needs its rows reversed.
void gfx_read_pixels(int width, int height, uint8_t* rgba) {
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
}

// Draws `outer` except where `inner` covers it. The inner quad writes only its depth; the outer
// one lies at the same depth and passes only where the stored value differs. Depth writes must be
// on, and since the depth buffer is cleared, anything that still needs the scene's depth has to be
// drawn before.
void gfx_quad_outside(const float inner[4], const float outer[4]) {
    glEnable(GL_DEPTH_TEST);
    glClear(GL_DEPTH_BUFFER_BIT);
    glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
    texture_quad(inner[0], inner[1], inner[2], inner[3]);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glDepthFunc(GL_NOTEQUAL);
    texture_quad(outer[0], outer[1], outer[2], outer[3]);
    glDepthFunc(GL_LEQUAL);
    glDisable(GL_DEPTH_TEST);
}

// `vertices` counts vertices, three to a triangle. The array is client memory, so no array buffer
// may be bound.
void gfx_draw_triangles_2d(const float* xy, int vertices) {
    glEnableClientState(GL_VERTEX_ARRAY);
    glVertexPointer(2, GL_FLOAT, 0, xy);
    glDrawArrays(GL_TRIANGLES, 0, vertices);
    glDisableClientState(GL_VERTEX_ARRAY);
}

void gfx_draw_lines(const int16_t* xyz, int vertices) {
    glLineWidth(1);
    glEnableClientState(GL_VERTEX_ARRAY);
    glVertexPointer(3, GL_SHORT, 0, xyz);
    glDrawArrays(GL_LINES, 0, vertices);
    glDisableClientState(GL_VERTEX_ARRAY);
}

// ---- the world pass ----

void gfx_load() {
    // Makes GLEW load every entry point it can find, even those of extensions the driver does not
    // list. A GL context must already be current.
    glewExperimental = GL_TRUE;
    if (glewInit() != GLEW_OK) log_error("Could not load extended OpenGL functions!");
    const char* vendor = (const char*)glGetString(GL_VENDOR);
    const char* renderer = (const char*)glGetString(GL_RENDERER);
    const char* version = (const char*)glGetString(GL_VERSION);
    log_info("Vendor: %s", vendor ? vendor : "");
    log_info("Renderer: %s", renderer ? renderer : "");
    log_info("Version: %s", version ? version : "");
    if (settings.multisamples > 0) {
        glEnable(GL_MULTISAMPLE);
        log_info("MSAAx%i on", settings.multisamples);
    }
    // Bounded: a context that keeps reporting an error must not hang the start-up.
    for (int i = 0; i < 64 && glGetError() != GL_NO_ERROR; i++) {
    }
}

void gfx_fixed_state() {
    glEnable(GL_DEPTH_TEST);
    glEnable(GL_CULL_FACE);
    glCullFace(GL_BACK);
    glFrontFace(GL_CCW);
    glHint(GL_PERSPECTIVE_CORRECTION_HINT, GL_NICEST);
    glClearDepth(1.0);
    // Equal depth passes, so a surface can be drawn over itself; gfx_quad_outside and gfx_decals
    // return to this function when they are done.
    glDepthFunc(GL_LEQUAL);
    glShadeModel(GL_SMOOTH);
    glDisable(GL_FOG);
}

void gfx_smooth_shading(bool on) { glShadeModel(on ? GL_SMOOTH : GL_FLAT); }

void gfx_depth_fog(bool on) {
    if (!on) {
        glDisable(GL_FOG);
        return;
    }
    // The share of the surface's own colour left is e^-(0.015 d)^2: at a distance of 100 that is
    // e^-2.25, about a tenth.
    glFogi(GL_FOG_MODE, GL_EXP2);
    glFogf(GL_FOG_DENSITY, 0.015f);
    glFogfv(GL_FOG_COLOR, fog_colour);
    glEnable(GL_FOG);
}

// GL applies the modelview matrix current at this call, so the position is given in the space that
// matrix maps from.
void gfx_light_position(const float position[4]) { glLightfv(GL_LIGHT0, GL_POSITION, position); }

void gfx_decals(bool on) {
    if (on) {
        // Only fragments at exactly the stored depth pass, so a decal must repeat the coordinates
        // and matrices of the surface it lies on; a slightly different transform would leave
        // holes.
        glDepthFunc(GL_EQUAL);
        glEnable(GL_BLEND);
        glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    } else {
        glDepthFunc(GL_LEQUAL);
        glDisable(GL_BLEND);
    }
}
