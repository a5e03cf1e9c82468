#pragma once
// Every image the client draws that is not a voxel: the PNG files under "png/", the generated
// palette, map overview, fog gradient and blank textures, the fitting of images to what the
// driver accepts, and the 2D quad operations of the screens. 2D coordinates: origin bottom-left,
// one unit per window pixel, y up; every quad is given by its top-left corner (x, y) and extends
// right by w and down by h. Main thread only.
#include <cstdint>

struct Texture {
    int32_t width;
    int32_t height;
    uint32_t gl_name;   // 0 when the texture never loaded
    uint8_t* pixels;    // width x height RGBA, rows top to bottom; null when created without
};

extern Texture texture_splash, texture_health, texture_block, texture_grenade;
extern Texture texture_ammo_semi, texture_ammo_smg, texture_ammo_shotgun;
extern Texture texture_sight_semi, texture_sight_smg, texture_sight_shotgun;
extern Texture texture_white, texture_target, texture_indicator, texture_player, texture_medical;
extern Texture texture_intel, texture_command, texture_tracer;
extern Texture texture_ui_wait, texture_ui_join, texture_ui_reload, texture_ui_bg, texture_ui_input;
extern Texture texture_ui_box_empty, texture_ui_box_check, texture_ui_collapsed, texture_ui_expanded;
extern Texture texture_ui_flags, texture_ui_alert;
extern Texture texture_palette, texture_map_overview, texture_fog_gradient, texture_blank;

// Indexed by the weapon number 0..2: ammunition icons and aiming-sight overlays.
extern Texture* const texture_ammo[3];
extern Texture* const texture_sight[3];

// Map overview size (the map's horizontal size) and the fog gradient's size.
constexpr int TEXTURE_MAP_OVERVIEW_SIZE = 512;
constexpr int TEXTURE_FOG_GRADIENT_SIZE = 512;

void texture_init();
void texture_load_png(Texture* t, const char* path);
// Takes ownership of the pixels (may be null: an undefined image of that size is uploaded).
void texture_from_pixels(Texture* t, int width, int height, uint8_t* pixels);
// Fits the pixels to the driver: GL_MAX_TEXTURE_SIZE (raised to min_limit) and power-of-two
// sizes unless the driver has ARB_texture_non_power_of_two.
void texture_resize_pow2(Texture* t, int min_limit);
// The same against a given driver limit and extension support (no GL needed).
void texture_resize_pow2_for(Texture* t, int min_limit, int max_size, bool non_power_of_two);
void texture_blit(Texture* t, float x, float y, float w, float h);
// Texture-coordinate rectangle u..u + us, v..v + vs; v = 0 is the image's top row.
void texture_blit_region(Texture* t, float x, float y, float w, float h, float u, float v, float us, float vs);
// The quad with full texture coordinates and no state change (a plain rectangle with texturing off).
void texture_quad(float x, float y, float w, float h);
// A w x h quad centred on (x, y), turned counter-clockwise by angle radians.
void texture_blit_rotated(Texture* t, float x, float y, float w, float h, float angle);
void texture_quad_rotated(float x, float y, float w, float h, float angle);
// Palette cell colour: red in bits 0..7, green 8..15, blue 16..23, top byte 0.
uint32_t texture_block_color(int shade, int hue);
// The widget toolkit's icon ids 2 (check mark), 3 (collapsed), 4 (expanded); null for others.
Texture* texture_ui_icon(int id);
// Fills the 64 x 64 RGBA palette image and the 512 x 512 RGBA fog gradient (no GL needed).
void texture_palette_pixels(uint8_t* out);
void texture_fog_gradient_pixels(uint8_t* out);
