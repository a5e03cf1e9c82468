/*
 * Fills the `textures` records from PNG files and generated pixels, and draws 2D quads with them.
 * Loaded and generated images take the same path: the pixels go into a record, are fitted to the
 * driver's size rules, and are uploaded as RGBA under a new GL name. The record keeps its pixels
 * after the upload. texture_init and the drawing functions need a current GL context, while the
 * colour, palette, gradient and resizing arithmetic work on plain memory. The blit functions set
 * up and switch off texturing and blending themselves; the bare quad functions leave that state to
 * the caller.
 */
#include "render/texture.h"

#include <GL/glew.h>
#include <lodepng.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "core/file.h"
#include "core/log.h"

TextureSet textures;

// The image files in load order; `linear` ones are filtered smoothly.
static const struct {
    Texture* texture;
    const char* path;
    bool linear;
} texture_files[] = {
    {&textures.splash, "png/splash.png", false},
    {&textures.health, "png/health.png", false},
    {&textures.block, "png/block.png", false},
    {&textures.grenade, "png/grenade.png", false},
    {&textures.ammo[0], "png/semiammo.png", false},
    {&textures.ammo[1], "png/smgammo.png", false},
    {&textures.ammo[2], "png/shotgunammo.png", false},
    {&textures.sight[0], "png/semi.png", false},
    {&textures.sight[1], "png/smg.png", false},
    {&textures.sight[2], "png/shotgun.png", false},
    {&textures.white, "png/white.png", false},
    {&textures.target, "png/target.png", false},
    {&textures.indicator, "png/indicator.png", false},
    {&textures.player, "png/player.png", false},
    {&textures.medical, "png/medical.png", false},
    {&textures.intel, "png/intel.png", false},
    {&textures.command, "png/command.png", false},
    {&textures.tracer, "png/tracer.png", false},
    {&textures.ui_wait, "png/ui/wait.png", true},
    {&textures.ui_join, "png/ui/join.png", false},
    {&textures.ui_reload, "png/ui/reload.png", false},
    {&textures.ui_bg, "png/ui/bg.png", false},
    {&textures.ui_input, "png/ui/input.png", false},
    {&textures.ui_box_empty, "png/ui/box_empty.png", false},
    {&textures.ui_box_check, "png/ui/box_check.png", false},
    {&textures.ui_collapsed, "png/ui/collapsed.png", false},
    {&textures.ui_expanded, "png/ui/expanded.png", false},
    {&textures.ui_flags, "png/ui/flags.png", true},
    {&textures.ui_alert, "png/ui/alert.png", true},
};

// Uploads the record's pixels into its (bound) texture name with nearest filters and repeat wrap.
static void upload(Texture* t) {
    glBindTexture(GL_TEXTURE_2D, t->gl_name);
    // Rows are tightly packed. Four-byte pixels would also suit GL's default of 4, but an
    // alignment of 8 left set elsewhere would skew images of odd width.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, t->width, t->height, 0, GL_RGBA, GL_UNSIGNED_BYTE, t->pixels);
    // GL's default minifying filter expects mipmaps; as only level 0 is uploaded, the texture
    // would be incomplete without this line.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);
    glBindTexture(GL_TEXTURE_2D, 0);
}

// On failure the record is left untouched, so a zeroed one keeps gl_name 0 and begin_blit draws it
// untextured. On success the previous name and pixels are overwritten without being released, so
// the record should not already hold an image.
void texture_load_png(Texture* t, const char* path) {
    unsigned char* bytes = nullptr;
    int size = 0;
    if (file_exists(path)) bytes = file_load(path, &size);
    unsigned char* pixels = nullptr;
    unsigned width = 0, height = 0;
    // A missing file arrives here with size 0, which the decoder reports as an error, so missing
    // and damaged files share the failure branch below.
    unsigned code = lodepng_decode32(&pixels, &width, &height, bytes ? bytes : (const unsigned char*)"",
                                     (size_t)size);
    free(bytes);
    if (code) {
        free(pixels);
        log_warn("Could not load texture (%u): %s", code, code < 109 ? lodepng_error_text(code) : "unknown error code");
        return;
    }
    t->pixels = pixels;
    t->width = (int)width;
    t->height = (int)height;
    // Runs before the upload because it may replace the pixels and the size. A min_limit of 0
    // leaves the driver's maximum as the only limit.
    texture_resize_pow2(t, 0);
    glGenTextures(1, &t->gl_name);
    upload(t);
}

void texture_from_pixels(Texture* t, int width, int height, uint8_t* pixels) {
    glGenTextures(1, &t->gl_name);
    t->width = width;
    t->height = height;
    // The pixels must come from malloc or calloc, since resizing releases them with free.
    t->pixels = pixels;
    // Passing the longer side as min_limit raises the limit to at least the image's own size, so a
    // generated image is never shrunk, though it may still grow to a power of two.
    texture_resize_pow2(t, width > height ? width : height);
    upload(t);
}

static bool driver_has_npot() {
    // A core profile context returns null for this query; GLEW's own flag answers then.
    const char* extensions = (const char*)glGetString(GL_EXTENSIONS);
    if (extensions) return strstr(extensions, "ARB_texture_non_power_of_two") != nullptr;
    return GLEW_ARB_texture_non_power_of_two;
}

void texture_resize_pow2(Texture* t, int min_limit) {
    // An image created without pixels has nothing to resample and keeps its requested size.
    if (!t->pixels) return;
    int max_size = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &max_size);
    texture_resize_pow2_for(t, min_limit, max_size, driver_has_npot());
}

// Smallest power of two not below n: 300 gives 512, 256 stays 256, and 0 gives 1.
static int next_pow2(int n) {
    int p = 1;
    while (p < n) p *= 2;
    return p;
}

void texture_resize_pow2_for(Texture* t, int min_limit, int max_size, bool non_power_of_two) {
    if (!t->pixels) return;
    int limit = max_size > min_limit ? max_size : min_limit;
    int old_w = t->width, old_h = t->height;
    int new_w, new_h;
    if (non_power_of_two) {
        if (old_w <= limit && old_h <= limit) return;
        // Each axis is cut on its own, so the proportions can change: 4096 x 1024 under a limit of
        // 2048 becomes 2048 x 1024. Texture coordinates 0..1 still span the whole image.
        new_w = old_w < limit ? old_w : limit;
        new_h = old_h < limit ? old_h : limit;
    } else {
        // Rounds up first and cuts to the limit afterwards: 300 x 200 becomes 512 x 256 when the
        // limit is 2048.
        new_w = next_pow2(old_w);
        new_h = next_pow2(old_h);
        if (new_w > limit) new_w = limit;
        if (new_h > limit) new_h = limit;
    }
    if (new_w == old_w && new_h == old_h) return;
    log_info("texture original: %i:%i now: %i:%i limit: %i", old_w, old_h, new_w, new_h, limit);
    uint8_t* out = (uint8_t*)malloc((size_t)new_w * new_h * 4);
    CHECK_ALLOCATION(out);
    const uint8_t* in = t->pixels;
    const long total = (long)old_w * old_h;
    for (int y = 0; y < new_h; y++) {
        for (int x = 0; x < new_w; x++) {
            // Maps the output pixel back into the source; the whole part picks the pixel and the
            // fraction weighs its neighbours. Halving 4096 to 2048 maps x = 5 to exactly 10, so
            // that column is copied unblended, while widening 300 to 512 maps x = 1 to about
            // 0.586.
            float sx = (float)x / new_w * old_w, sy = (float)y / new_h * old_h;
            int ix = (int)sx, iy = (int)sy;
            float fx = sx - ix, fy = sy - iy;
            long i = ix + (long)iy * old_w;
            // The flat array's neighbours: a row's right neighbour wraps to the next row; past the
            // end they fall back to the last pixel.
            long p[4] = {i, i + 1, i + old_w, i + old_w + 1};
            for (long& k : p)
                if (k >= total) k = total - 1;
            for (int c = 0; c < 4; c++) {
                // Bilinear weights that add up to 1. p[3] is the diagonal neighbour and p[2] the
                // one below, hence their order here. With fx = 0.25 and fy = 0, values 100 and 200
                // blend to 125.
                float v = in[p[0] * 4 + c] * (1 - fy) * (1 - fx) + in[p[1] * 4 + c] * (1 - fy) * fx +
                          in[p[3] * 4 + c] * fy * fx + in[p[2] * 4 + c] * fy * (1 - fx);
                out[((long)y * new_w + x) * 4 + c] = (uint8_t)v;
            }
        }
    }
    // The source can go only now, as every output pixel reads from it.
    free(t->pixels);
    t->pixels = out;
    t->width = new_w;
    t->height = new_h;
}

// Builds each channel from the hue's base value and brightens it with the shade. Arguments outside
// 0..7 give 0, which is also what a black colour would return.
uint32_t texture_block_color(int shade, int hue) {
    static const int bases[8][3] = {{15, 15, 15}, {31, 0, 0}, {31, 15, 0}, {31, 31, 0},
                                    {0, 31, 0},   {0, 31, 31}, {0, 0, 31},  {31, 0, 31}};
    if (hue < 0 || hue > 7 || shade < 0 || shade > 7) return 0;
    uint32_t out = 0;
    for (int c = 0; c < 3; c++) {
        int k = bases[hue][c];
        // A base of 15 runs from 15 at shade 0 to 239 at shade 7. A base of 31 reaches 223 at
        // shade 3 and would be 287 at shade 4, hence the cap below. A base of 0 stays 0 through
        // shade 3, then climbs from 31 to 223, which turns the upper shades paler.
        int v = k > 0 ? k + 2 * shade * (k + 1) : (shade < 4 ? 0 : 64 * shade - 225);
        if (shade >= 4 && v > 255) v = 255;
        out |= (uint32_t)v << (8 * c);
    }
    return out;
}

void texture_palette_pixels(uint8_t* out) {
    // Clears the gaps between cells to transparent; the loops below write only the cells.
    memset(out, 0, 64 * 64 * 4);
    for (int h = 0; h < 8; h++)
        for (int s = 0; s < 8; s++) {
            // texture_block_color leaves the top byte 0, so full alpha is added here. The memcpy
            // below stores red first on a little-endian machine, as GL_RGBA bytes need.
            uint32_t colour = texture_block_color(s, h) | 0xFF000000u;
            // Cells sit 8 pixels apart and fill 6, leaving a 2-pixel gap to the right and below.
            // Hue 1, shade 2 covers rows 8..13 and columns 16..21.
            for (int row = 8 * h; row < 8 * h + 6; row++)
                for (int col = 8 * s; col < 8 * s + 6; col++) memcpy(out + (row * 64 + col) * 4, &colour, 4);
        }
}

void texture_fog_gradient_pixels(uint8_t* out) {
    const int n = TEXTURE_FOG_GRADIENT_SIZE;
    for (int r = 0; r < n; r++)
        for (int k = 0; k < n; k++) {
            // Distance from pixel (256, 256) as a fraction of 512. The grey is 0 there, 127 at 128
            // pixels away, and reaches 255 at 256 pixels, so the corners are all white.
            float d = sqrtf((float)((r - 256) * (r - 256) + (k - 256) * (k - 256))) / 512.0f;
            float v = d * 2 * 255;
            uint8_t grey = v < 255 ? (uint8_t)v : 255;
            uint8_t* p = out + (r * n + k) * 4;
            p[0] = p[1] = p[2] = grey;
            p[3] = 255;
        }
}

void texture_init() {
    for (const auto& file : texture_files) {
        texture_load_png(file.texture, file.path);
        // upload() has set nearest filters, so smooth ones are applied afterwards. The name test
        // skips files that failed to load.
        if (file.linear && file.texture->gl_name) {
            glBindTexture(GL_TEXTURE_2D, file.texture->gl_name);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
            glBindTexture(GL_TEXTURE_2D, 0);
        }
    }
    uint8_t* palette = (uint8_t*)malloc(64 * 64 * 4);
    CHECK_ALLOCATION(palette);
    texture_palette_pixels(palette);
    texture_from_pixels(&textures.palette, 64, 64, palette);

    // Null pixels only reserve the GL storage; its contents are undefined until something is
    // uploaded into it.
    texture_from_pixels(&textures.map_overview, TEXTURE_MAP_OVERVIEW_SIZE, TEXTURE_MAP_OVERVIEW_SIZE, nullptr);

    uint8_t* gradient = (uint8_t*)malloc((size_t)TEXTURE_FOG_GRADIENT_SIZE * TEXTURE_FOG_GRADIENT_SIZE * 4);
    CHECK_ALLOCATION(gradient);
    texture_fog_gradient_pixels(gradient);
    texture_from_pixels(&textures.fog_gradient, TEXTURE_FOG_GRADIENT_SIZE, TEXTURE_FOG_GRADIENT_SIZE, gradient);

    // A single zeroed pixel, so it is fully transparent. It is heap memory because the record
    // takes ownership.
    uint8_t* blank = (uint8_t*)calloc(1, 4);
    CHECK_ALLOCATION(blank);
    texture_from_pixels(&textures.blank, 1, 1, blank);
}

Texture* texture_ui_icon(int id) {
    switch (id) {
        case 2: return &textures.ui_box_check;
        case 3: return &textures.ui_collapsed;
        case 4: return &textures.ui_expanded;
        default: return nullptr;
    }
}

// Six vertices (two triangles) of 2D positions and texture coordinates from client arrays.
static void draw_triangles(const float* positions, const float* coords) {
    glEnableClientState(GL_VERTEX_ARRAY);
    glEnableClientState(GL_TEXTURE_COORD_ARRAY);
    // GL reads these arrays during glDrawArrays, so the callers' local arrays live long enough.
    glVertexPointer(2, GL_FLOAT, 0, positions);
    glTexCoordPointer(2, GL_FLOAT, 0, coords);
    glDrawArrays(GL_TRIANGLES, 0, 6);
    glDisableClientState(GL_TEXTURE_COORD_ARRAY);
    glDisableClientState(GL_VERTEX_ARRAY);
}

static void quad_region(float x, float y, float w, float h, float u, float v, float us, float vs) {
    // Top-left, bottom-left, bottom-right, then top-left, bottom-right, top-right. y falls by h
    // while v rises by vs, because screen y points up and image rows run down.
    const float positions[12] = {x, y, x, y - h, x + w, y - h, x, y, x + w, y - h, x + w, y};
    const float coords[12] = {u, v, u, v + vs, u + us, v + vs, u, v, u + us, v + vs, u + us, v};
    draw_triangles(positions, coords);
}

static void quad_rotated(float x, float y, float w, float h, float angle) {
    // Corners are relative to the centre, so the rotation below turns the quad about (x, y) before
    // moving it there. They follow the vertex order of quad_region.
    const float corners[6][2] = {{-w / 2, h / 2}, {-w / 2, -h / 2}, {w / 2, -h / 2},
                                 {-w / 2, h / 2}, {w / 2, -h / 2},  {w / 2, h / 2}};
    const float coords[12] = {0, 0, 0, 1, 1, 1, 0, 0, 1, 1, 1, 0};
    float cs = cosf(angle), sn = sinf(angle);
    float positions[12];
    for (int i = 0; i < 6; i++) {
        positions[i * 2] = x + cs * corners[i][0] - sn * corners[i][1];
        positions[i * 2 + 1] = y + sn * corners[i][0] + cs * corners[i][1];
    }
    draw_triangles(positions, coords);
}

// State around a textured 2D draw; a texture that never loaded draws as a plain rectangle.
static void begin_blit(Texture* t) {
    if (t->gl_name) glEnable(GL_TEXTURE_2D);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glBindTexture(GL_TEXTURE_2D, t->gl_name);
}

// Switches blending and texturing off whatever they were before begin_blit, so a caller that had
// them on must enable them again.
static void end_blit() {
    glBindTexture(GL_TEXTURE_2D, 0);
    glDisable(GL_BLEND);
    glDisable(GL_TEXTURE_2D);
}

void texture_blit(Texture* t, float x, float y, float w, float h) { texture_blit_region(t, x, y, w, h, 0, 0, 1, 1); }

void texture_blit_region(Texture* t, float x, float y, float w, float h, float u, float v, float us, float vs) {
    begin_blit(t);
    quad_region(x, y, w, h, u, v, us, vs);
    end_blit();
}

void texture_quad(float x, float y, float w, float h) { quad_region(x, y, w, h, 0, 0, 1, 1); }

void texture_blit_rotated(Texture* t, float x, float y, float w, float h, float angle) {
    begin_blit(t);
    quad_rotated(x, y, w, h, angle);
    end_blit();
}

void texture_quad_rotated(float x, float y, float w, float h, float angle) { quad_rotated(x, y, w, h, angle); }
