#pragma once
// Thin layer over GL for the renderer: static meshes stored as display lists or buffer objects
// behind one interface (GfxBuffer), shader compilation, and the spherical distance fog of the
// world pass. Main thread only (the thread that owns the GL context).
#include <cstdint>

// Vertex types of gfx_update / gfx_draw.
enum {
    GFX_VERTEX_INT16_QUADS = 0,  // three int16 coordinates per vertex, quads
    GFX_VERTEX_FLOAT_QUADS = 1,  // three floats, quads
    GFX_VERTEX_FLOAT_POINTS = 2, // three floats, points
};

struct GfxBuffer {
    uint32_t list;           // display-list mode
    uint32_t vertex_buffer;  // buffer-object mode
    uint32_t colour_buffer;  // buffer-object mode, with colours
    uint32_t normal_buffer;  // buffer-object mode, with normals
    int32_t size;            // vertices of the current contents
    int32_t capacity;        // largest vertex count ever uploaded (buffer storage size)
    uint8_t has_normals;
    uint8_t has_colours;
    // Display-list mode with parts (gfx_update_parts): `parts` lists named part_lists onward,
    // one per part; the contents are then drawn part by part.
    uint8_t parts;
    uint32_t part_lists;
    // Two float texture coordinates per vertex for texture unit 0 (gfx_update_parts with them).
    uint8_t has_texcoords;
    uint32_t texcoord_buffer;  // buffer-object mode
};

// Most parts a buffer can be drawn in.
constexpr int GFX_MAX_PARTS = 8;

// Nonzero when the context's major GL version is above 1 (buffer objects usable).
extern int gfx_use_vbo;
// The sky: the clear colour of every world frame and the fog colour (red, green, blue, alpha);
// the server's fog colour packet sets it.
extern float fog_colour[4];
// 1 while the spherical fog is on; the model renderer adds its own fog term then.
extern int gfx_fog;

// Decides gfx_use_vbo from the context's version string; once, after the context exists.
void gfx_init();
// Version number as the version string's leading decimal integer ("2.1 Mesa" -> 2).
int gfx_version_major(const char* version);
// Whether new buffers are stored as display lists (no buffer objects, or
// settings.force_displaylist). A buffer keeps the storage it was created with.
int gfx_displaylist_mode();
// 1 when the buffer was made; 0 (logged) when GL gave no name for it: the buffer then holds and
// draws nothing.
int gfx_create(GfxBuffer* buffer, int has_colours, int has_normals);
void gfx_destroy(GfxBuffer* buffer);
// Replaces the contents; the arrays may be freed afterwards. Storage only grows.
void gfx_update(GfxBuffer* buffer, int count, int vertex_type, const void* colours, const void* vertices,
                const void* normals);
void gfx_draw(GfxBuffer* buffer, int vertex_type);
// gfx_update for contents that are drawn in parts: part k is the vertices bounds[k] ..
// bounds[k + 1] - 1 (bounds ascending, bounds[parts] = count, parts at most GFX_MAX_PARTS).
// `texcoords` (two floats a vertex) or null.
void gfx_update_parts(GfxBuffer* buffer, int count, int vertex_type, const void* colours, const void* vertices,
                      const void* normals, const int32_t* bounds, int parts, const float* texcoords = nullptr);
// Draws only the parts whose bit is set in `mask` (bit k = part k), neighbouring parts in one
// call. `bounds` are those of the last gfx_update_parts.
void gfx_draw_parts(GfxBuffer* buffer, int vertex_type, const int32_t* bounds, unsigned mask);
// Compiles the given sources (either may be null), links them into a program, returns its name.
uint32_t gfx_shader(const char* vertex_source, const char* fragment_source);
void gfx_spherical_fog_on();
void gfx_spherical_fog_off();

// ---- the voxel models: lit by the model light, the vertex colour as their material ----

// The model light's ambient and diffuse brightness (the shade of the block a model stands in).
void gfx_model_light(float brightness);
// A model built of cubes: `body` in its vertex colours, or tinted by `tint` (RGBA) when not
// null, then `team` (white vertices) in `team_tint` (RGBA).
void gfx_draw_model_cubes(GfxBuffer* body, const float* tint, GfxBuffer* team, const float team_tint[4]);
// A model built of point sprites, one a voxel, sized by distance: through the point shader on
// GL 2 and up (with the world's fog), else fixed-size lit points.
struct GfxModelPoints {
    float size;                // pixels a voxel covers at distance 1
    const float* body_colour;  // RGB for the whole body, or null: its vertex colours
    uint8_t team_colour[3];    // of the team part
    const float* model_matrix; // the model's placement (column-major 4 x 4)
    float camera[3];           // the eye, for the fog's distance
    float fog_factor;          // 1 / fog distance, 0 without fog
    bool multisampled;         // points are drawn without multisampling, which would round them
};
void gfx_draw_model_points(GfxBuffer* body, GfxBuffer* team, const GfxModelPoints& points);

// ---- state and 2D drawing for the screens and the frame ----

// The current colour: floats 0..1, bytes, or a word with red in bits 0..7, green 8..15, blue 16..23.
void gfx_colour(float red, float green, float blue, float alpha = 1.0f);
void gfx_colour_bytes(uint8_t red, uint8_t green, uint8_t blue);
void gfx_colour_word(uint32_t rgb);
// Texturing of unit 0 on or off (2D quads drawn plain with it off).
void gfx_texturing(bool on);
// Alpha blending (source alpha over what is there) on or off; answers whether it was on.
bool gfx_blending(bool on);
// Pixels whose alpha is 0.5 or less are dropped while on (text drawn into the world).
void gfx_alpha_cutout(bool on);
// The depth test, the depth writes, the depth range of what follows.
void gfx_depth_test(bool on);
void gfx_depth_writes(bool on);
void gfx_depth_range(double near_value, double far_value);
void gfx_viewport(int x, int y, int width, int height);
// Colour writes on or off (drawing into the depth buffer alone).
void gfx_colour_writes(bool on);
// Multisampling on or off (the 2D pass is drawn without).
void gfx_multisample(bool on);
// Clears the colour (to the clear colour) and/or the depth buffer; sets the clear colour.
void gfx_clear(bool colour, bool depth);
void gfx_clear_colour(float red, float green, float blue, float alpha);
// Reads the framebuffer's w x h pixels from the bottom-left corner as RGBA, bottom row first.
void gfx_read_pixels(int width, int height, uint8_t* rgba);

// A quad drawn only outside another (the frame of a panel): `inner` marks the depth buffer,
// then `outer` is painted where it is unmarked; both as texture_quad takes them (x, y, w, h),
// in the current colour. Leaves the depth test off.
void gfx_quad_outside(const float inner[4], const float outer[4]);
// Triangles of 2D vertices (x, y pairs) in the current colour.
void gfx_draw_triangles_2d(const float* xy, int vertices);
// Lines of width 1 between pairs of 3D vertices (x, y, z as int16), in the current colour.
void gfx_draw_lines(const int16_t* xyz, int vertices);

// ---- the world pass ----

// Once after the context exists: the extension loader, the driver's names logged, multisampling
// on when settings.multisamples asks for it.
void gfx_load();
// The fixed state every frame starts from: depth test (less or equal, cleared to 1), back faces
// culled with counter-clockwise in front, smooth shading, no fog.
void gfx_fixed_state();
// Smooth (per-vertex colours blended) or flat shading.
void gfx_smooth_shading(bool on);
// The exponential fog of settings.smooth_fog, in the fog colour, on or off.
void gfx_depth_fog(bool on);
// The direction the model light comes from, in eye space (w 0).
void gfx_light_position(const float position[4]);
// Drawing onto the faces already drawn (the blocks' damage): only where the depth is equal,
// blended; off goes back to the usual depth test without blending.
void gfx_decals(bool on);
