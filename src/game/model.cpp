/*
 * Turns KV6 files into voxel lists and draws them from GL buffers that are built on first use.
 * kv6_init fills the model table through kv6_load; kv6_render then picks cubes or points by
 * settings.voxlap_models, and both looks build into the same two buffers, one of them for the
 * black voxels. The has_display_list flag does not record which look was built, so kv6_rebuild_all
 * has to run after the setting changes. Drawing and kv6_intersection take the model's placement
 * from the matrices the caller has set.
 */
#include "game/model.h"

#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/config.h"
#include "core/file.h"
#include "core/log.h"
#include "game/camera.h"
#include "render/gfx.h"
#include "render/matrix.h"
#include "render/tesselator.h"
#include "render/texture.h"
#include "world/map.h"

// Static storage starts zeroed, so the kv6_free at the head of a first kv6_load finds no buffers
// to destroy and a null voxel pointer.
KV6Model kv6_models[MODEL_COUNT];
uint32_t (*kv6_hook_team_colour)(int team);

// Points on a golden-angle spiral from the bottom pole to the top, the last one straight up;
// held rounded to five decimals like the tables the original files were made with.
static struct Normals {
    float v[256][3];
    Normals() {
        auto round5 = [](double x) { return (float)(std::round(x * 100000.0) / 100000.0); };
        const double golden = 3.14159265358979323846 * (3.0 - std::sqrt(5.0));
        for (int i = 0; i < 255; i++) {
            // Heights run in steps of 2/255 from -254/255 at i = 0 to 254/255 at i = 254, so the
            // root below never gets a negative number; r is the radius that makes the vector one
            // unit long.
            double z = (2.0 * i - 254.0) / 255.0;
            double r = std::sqrt(1.0 - z * z);
            double a = i * golden;
            v[i][0] = round5(r * std::cos(a));
            v[i][1] = round5(r * std::sin(a));
            v[i][2] = round5(z);
        }
        v[255][0] = 0, v[255][1] = 0, v[255][2] = 1;
    }
} normals_table;
// The table is filled during static initialisation, so constructors of globals in other source
// files cannot count on its values.
const float (&kv6_normals)[256][3] = normals_table.v;

void kv6_free(KV6Model* model) {
    // The flag and the null pointer make a second call harmless: the buffers are destroyed once,
    // and free(nullptr) does nothing.
    if (model->has_display_list) {
        gfx_destroy(&model->buffer);
        gfx_destroy(&model->buffer_team);
        model->has_display_list = 0;
    }
    free(model->voxels);
    model->voxels = nullptr;
    model->voxel_count = 0;
    model->xsiz = model->ysiz = model->zsiz = 0;
    model->xpivot = model->ypivot = model->zpivot = 0;
}

// Putting the value together from bytes gives the same result on any host byte order and needs no
// alignment of p.
static uint32_t read32(const uint8_t* p) { return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24; }
static uint16_t read16(const uint8_t* p) { return (uint16_t)(p[0] | p[1] << 8); }
static float readf(const uint8_t* p) {
    uint32_t bits = read32(p);
    float f;
    // Copying the bits is the defined way to reinterpret them as a float; a pointer cast would
    // break the aliasing rules.
    std::memcpy(&f, &bits, 4);
    return f;
}

int kv6_load(KV6Model* model, const uint8_t* data, size_t size) {
    // The old content goes first and the fields are set only at the very end, so every early
    // return leaves the model empty.
    kv6_free(model);
    if (size < KV6_HEADER_SIZE || std::memcmp(data, "Kvxl", 4) != 0) {
        log_error("kv6_load: not a KV6 model or cut short in its header (%zu bytes)", size);
        return 0;
    }
    uint32_t xsiz = read32(data + 4), ysiz = read32(data + 8), zsiz = read32(data + 12);
    float xpivot = readf(data + 16), ypivot = readf(data + 20), zpivot = readf(data + 24);
    uint32_t numvoxs = read32(data + 28);
    // Sizes are 16-bit quantities and heights must fit the signed voxel height.
    if (xsiz > 0xFFFF || ysiz > 0xFFFF || zsiz > 0x7FFF) {
        log_error("kv6_load: model size %u x %u x %u is out of range", xsiz, ysiz, zsiz);
        return 0;
    }
    // The sums are 64-bit because numvoxs * 8 can pass 32 bits. For a 10 x 10 x 10 model with 200
    // voxels the entries end at 32 + 1600 = 1632, the counts start at 1672 and the file needs 1872
    // bytes.
    uint64_t voxels_end = KV6_HEADER_SIZE + (uint64_t)numvoxs * KV6_VOXEL_SIZE;
    uint64_t columns_at = voxels_end + 4ULL * xsiz;
    uint64_t needed = columns_at + 2ULL * xsiz * ysiz;
    if (needed > size) {
        log_error("kv6_load: file cut short: %u voxels of a %u x %u x %u model need %llu bytes, it has %zu",
                  numvoxs, xsiz, ysiz, zsiz, (unsigned long long)needed, size);
        return 0;
    }
    uint64_t capacity = (uint64_t)xsiz * ysiz * zsiz;
    uint64_t total = 0;
    const uint8_t* counts = data + columns_at;
    for (uint64_t i = 0; i < (uint64_t)xsiz * ysiz; i++) total += read16(counts + 2 * i);
    // The later loop reads one entry for each counted voxel, so this bound keeps it within the
    // voxel section whose size was checked above.
    if (total > numvoxs || total > capacity) {
        log_error("kv6_load: column counts add up to %llu voxels, the file holds %u and the box %llu",
                  (unsigned long long)total, numvoxs, (unsigned long long)capacity);
        return 0;
    }

    KV6Voxel* voxels = nullptr;
    // A model without voxels keeps the null pointer, since malloc(0) may return null and would
    // look like a failed allocation.
    if (total > 0) {
        voxels = (KV6Voxel*)malloc(total * sizeof(KV6Voxel));
        CHECK_ALLOCATION(voxels);
    }
    const uint8_t* entry = data + KV6_HEADER_SIZE;
    int32_t count = 0;
    // The entries carry no x or y: a voxel's column follows only from the running counts. The
    // loops must therefore go through y inside x, in the order of the file.
    for (uint32_t x = 0; x < xsiz; x++) {
        for (uint32_t y = 0; y < ysiz; y++) {
            int n = read16(counts + 2 * ((uint64_t)x * ysiz + y));
            for (int k = 0; k < n; k++, entry += KV6_VOXEL_SIZE) {
                uint32_t colour = read32(entry);
                uint16_t z = read16(entry + 4);
                // The model does not own the array yet, so it has to be freed here. The check also
                // keeps the flipped height below from going negative.
                if (z >= zsiz) {
                    log_error("kv6_load: voxel %i at height %u lies outside the model's %u", count, z, zsiz);
                    free(voxels);
                    return 0;
                }
                KV6Voxel& v = voxels[count++];
                v.x = (uint16_t)x;
                v.y = (uint16_t)y;
                // Turns the height upwards: with zsiz 10, file z 0 becomes 9 and file z 9 becomes
                // 0. The limit of 0x7FFF on zsiz keeps the result within int16_t.
                v.z = (int16_t)(zsiz - z - 1);
                v.visibility = entry[6];
                // The file's top colour byte is dropped and the normal index takes its place.
                v.color = (colour & 0xFFFFFF) | (uint32_t)entry[7] << 24;
            }
        }
    }
    model->xsiz = (uint16_t)xsiz;
    model->ysiz = (uint16_t)ysiz;
    model->zsiz = (uint16_t)zsiz;
    model->xpivot = xpivot;
    model->ypivot = ypivot;
    // The pivot is a position and not a cell, so it flips without the extra minus one: zsiz 10 and
    // a file pivot of 3 give 7.
    model->zpivot = (float)zsiz - zpivot;
    model->voxels = voxels;
    model->voxel_count = count;
    return 1;
}

void kv6_init() {
    for (int i = 0; i < MODEL_COUNT; i++) {
        KV6Model* model = &kv6_models[i];
        int size = 0;
        unsigned char* data = file_load(kv6_model_list[i].file, &size);
        model->has_display_list = 0;
        model->colorize = 0;
        model->scale = kv6_model_list[i].scale;
        // Another magic leaves the model empty: nothing is drawn for it.
        if (size >= 4 && std::memcmp(data, "Kvxl", 4) == 0) kv6_load(model, data, (size_t)size);
        // kv6_load has copied the voxels into its own array, so nothing points into the file image
        // any more.
        free(data);
        model->colorize = kv6_model_list[i].colorize;
    }
}

void kv6_light_at(int x, int y, int z) {
    // Negative coordinates never reach the map lookup; they get 0.5, the same as a shade of 1.
    float f = (x < 0 || y < 0 || z < 0) ? 0.5F : map_sun_shade(x, y, z) * 0.5F;
    gfx_model_light(f);
}

// The mask leaves out the normal index in the top byte, which would otherwise make most black
// voxels look coloured.
static bool is_black(const KV6Voxel& v) { return (v.color & 0xFFFFFF) == 0; }

// The file colour (blue low) as RGBA bytes in memory (red low).
static uint32_t voxel_rgba(const KV6Voxel& v) {
    // For example 0x00FF8040 (red FF, green 80, blue 40) becomes 0xFF4080FF; the normal index
    // gives way to full alpha.
    uint32_t r = v.color >> 16 & 0xFF, g = v.color >> 8 & 0xFF, b = v.color & 0xFF;
    return r | g << 8 | b << 16 | 0xFFu << 24;
}

static uint32_t shade(uint32_t rgba, float f) {
    // Each channel is cut to a whole number, so 255 at 0.85 becomes 216. Factors must stay within
    // 0 to 1, or a channel would spill into its neighbour. Alpha is kept.
    uint32_t r = (uint32_t)((rgba & 0xFF) * f), g = (uint32_t)((rgba >> 8 & 0xFF) * f),
             b = (uint32_t)((rgba >> 16 & 0xFF) * f);
    return r | g << 8 | b << 16 | (rgba & 0xFF000000u);
}

static int8_t normal_byte(float v) {
    // A component of 1.0 gives 128, one more than int8_t holds, and is clamped to 127; -1.0 gives
    // -128, which fits.
    int n = (int)(v * 128.0F);
    return (int8_t)(n > 127 ? 127 : (n < -128 ? -128 : n));
}

static void world_normal(const KV6Voxel& v, int8_t out[3]) {
    const float* n = kv6_normals[v.color >> 24];
    // From file axes to world axes: file z becomes world y with its sign turned, because it runs
    // downwards, and file y becomes world z.
    out[0] = normal_byte(n[0]);
    out[1] = normal_byte(-n[2]);
    out[2] = normal_byte(n[1]);
}

static void build_cubes(KV6Model* m) {
    Tesselator normal, team;
    tesselator_create(&normal, TESSELATOR_VERTEX_FLOAT, 1);
    tesselator_create(&team, TESSELATOR_VERTEX_FLOAT, 1);
    // Ties each visibility bit to the Tesselator's face number and a fixed brightness. The bits
    // use file axes, so the file's y faces are the world's z faces.
    struct Face {
        uint8_t bit;
        int face;
        float factor;
    } const faces[6] = {{KV6_VISIBLE_TOP, 3, 1.0F},   {KV6_VISIBLE_BOTTOM, 2, 0.6F}, {KV6_VISIBLE_NEG_Y, 4, 0.95F},
                        {KV6_VISIBLE_POS_Y, 5, 0.9F}, {KV6_VISIBLE_NEG_X, 0, 0.85F}, {KV6_VISIBLE_POS_X, 1, 0.8F}};
    for (int i = 0; i < m->voxel_count; i++) {
        const KV6Voxel& v = m->voxels[i];
        bool black = is_black(v);
        Tesselator* t = black ? &team : &normal;
        // White vertices carry only the face shading; the colour itself comes at draw time, from
        // the team colour for black voxels and from the tint for a colorize model.
        uint32_t colour = (black || m->colorize) ? 0xFFFFFFFFu : voxel_rgba(v);
        int8_t n[3];
        world_normal(v, n);
        // The normal is set once per voxel, before its faces are added, so all of them share it
        // and the brightness factors tell them apart.
        tesselator_set_normal(t, n[0], n[1], n[2]);
        // Height goes to world y and file y to world z, both relative to the pivot: voxel 7 with
        // pivot 5 and scale 0.1 lands at 0.2.
        float x = (v.x - m->xpivot) * m->scale, y = (v.z - m->zpivot) * m->scale, z = (v.y - m->ypivot) * m->scale;
        for (const Face& f : faces) {
            if (!(v.visibility & f.bit)) continue;
            tesselator_set_colour(t, shade(colour, f.factor));
            tesselator_add_face_float(t, f.face, x, y, z, m->scale);
        }
    }
    gfx_create(&m->buffer, 1, 1);
    gfx_create(&m->buffer_team, 1, 1);
    tesselator_upload(&normal, &m->buffer);
    tesselator_upload(&team, &m->buffer_team);
    tesselator_free(&normal);
    tesselator_free(&team);
    m->has_display_list = 1;
}

// Makes one point for each voxel without looking at its visibility bits. List 0 holds the coloured
// voxels and list 1 the black ones, matching buffer and buffer_team.
static void build_points(KV6Model* m) {
    std::vector<float> positions[2];
    std::vector<uint32_t> colours[2];
    std::vector<int8_t> normals[2];
    for (int i = 0; i < m->voxel_count; i++) {
        const KV6Voxel& v = m->voxels[i];
        int list = is_black(v) ? 1 : 0;
        // The added half voxel puts the point at the voxel's centre.
        positions[list].push_back((v.x - m->xpivot + 0.5F) * m->scale);
        positions[list].push_back((v.z - m->zpivot + 0.5F) * m->scale);
        positions[list].push_back((v.y - m->ypivot + 0.5F) * m->scale);
        colours[list].push_back(voxel_rgba(v));
        int8_t n[3];
        world_normal(v, n);
        normals[list].insert(normals[list].end(), n, n + 3);
    }
    // The colour flag has to agree with the update below: a colorize model and the team buffer
    // have no colour array, and get their colour at draw time.
    gfx_create(&m->buffer, !m->colorize, 1);
    gfx_create(&m->buffer_team, 0, 1);
    gfx_update(&m->buffer, (int)colours[0].size(), GFX_VERTEX_FLOAT_POINTS, m->colorize ? nullptr : colours[0].data(),
               positions[0].data(), normals[0].data());
    gfx_update(&m->buffer_team, (int)colours[1].size(), GFX_VERTEX_FLOAT_POINTS, nullptr, positions[1].data(),
               normals[1].data());
    m->has_display_list = 1;
}

static void team_colour(uint8_t team, float scale, float out[3]) {
    // Only three components are written, so the alpha that render_cubes put in its fourth stays 1.
    // The scale sets the range: 0.75 / 255 gives up to 0.75 for cubes, 0.75 gives up to 191.25 for
    // points.
    out[0] = out[1] = out[2] = 0;
    if (team > 1) return;
    const uint32_t c = kv6_hook_team_colour ? kv6_hook_team_colour(team) : 0;
    out[0] = (float)(c & 0xFF) * scale;
    out[1] = (float)(c >> 8 & 0xFF) * scale;
    out[2] = (float)(c >> 16 & 0xFF) * scale;
}

static void render_cubes(KV6Model* m, uint8_t team) {
    if (!m->has_display_list) {
        build_cubes(m);
        return;  // the first draw only builds
    }
    const float tint[4] = {m->red, m->green, m->blue, 1.0F};
    float c[4] = {0, 0, 0, 1.0F};
    team_colour(team, 0.75F / 255.0F, c);
    gfx_draw_model_cubes(&m->buffer, m->colorize ? tint : nullptr, &m->buffer_team, c);
}

static void render_points(KV6Model* m, uint8_t team) {
    // Unlike the cubes, the points are drawn in the same call that builds them.
    if (!m->has_display_list) build_points(m);
    const float* mm = matrices.model;
    // The mean length of the matrix's three axis columns is its scale, so a model enlarged by its
    // placement also gets larger points.
    float axes = 0;
    for (int c = 0; c < 3; c++)
        axes += std::sqrt(mm[c * 4] * mm[c * 4] + mm[c * 4 + 1] * mm[c * 4 + 1] + mm[c * 4 + 2] * mm[c * 4 + 2]);
    // Window height over twice the tangent of half the view angle: the factor 1.570796 / 180
    // halves the degrees and turns them into radians. At 90 degrees and a height of 600 this is
    // 300.
    float f = settings.window_height / (2.0F * std::tan(camera_fov_scaled() * 1.570796F / 180.0F));
    float size = axes / 3.0F * f * 1.414F * m->scale;

    GfxModelPoints points{};
    points.size = size;
    const float body[3] = {m->red, m->green, m->blue};
    points.body_colour = m->colorize ? body : nullptr;
    float c[3];
    team_colour(team, 0.75F, c);
    for (int k = 0; k < 3; k++) points.team_colour[k] = (uint8_t)c[k];
    points.model_matrix = matrices.model;
    points.camera[0] = camera.x, points.camera[1] = camera.y, points.camera[2] = camera.z;
    points.fog_factor = gfx_fog ? 1.0F / settings.render_distance : 0.0F;
    points.multisampled = settings.multisamples > 0;
    gfx_draw_model_points(&m->buffer, &m->buffer_team, points);
}

void kv6_render(KV6Model* model, uint8_t team) {
    if (!model) return;
    if (settings.voxlap_models)
        render_points(model, team);
    else
        render_cubes(model, team);
}

float kv6_intersection(const KV6Model* model, const Ray* ray) {
    // The model's box in model space, scaled.
    float lo[3] = {-model->xpivot * model->scale, -model->zpivot * model->scale, -model->ypivot * model->scale};
    // The axes are in world order, so the middle one takes the model's height (zsiz, zpivot) and
    // the last one the file's y.
    float hi[3] = {(model->xsiz - model->xpivot) * model->scale, (model->zsiz - model->zpivot) * model->scale,
                   (model->ysiz - model->ypivot) * model->scale};
    const float* m = matrices.model;
    AABB box;
    // The short way reads the model matrix directly, so it holds only while that is the current
    // matrix, the one matrix_vector would use, and while its last row is 0, 0, 0, 1.
    if (matrices.current == matrices.model && m[3] == 0 && m[7] == 0 && m[11] == 0 && m[15] == 1) {
        // An affine placement: the box around the eight transformed corners is the transformed
        // centre plus the half extents through the absolute matrix.
        float out_lo[3], out_hi[3];
        for (int r = 0; r < 3; r++) {
            float centre = m[12 + r], extent = 0;
            for (int c = 0; c < 3; c++) {
                // The matrix is stored by columns. Absolute values let the extents add up
                // whichever way the box is turned: half extents of 1 and 1 turned by 45 degrees
                // give about 1.414.
                float a = m[c * 4 + r];
                centre += a * (lo[c] + hi[c]) * 0.5F;
                extent += std::fabs(a) * (hi[c] - lo[c]) * 0.5F;
            }
            out_lo[r] = centre - extent;
            out_hi[r] = centre + extent;
        }
        box = {out_lo[0], out_lo[1], out_lo[2], out_hi[0], out_hi[1], out_hi[2]};
    } else {
        // The box starts inside out, so the first corner sets all six bounds.
        box = {FLT_MAX, FLT_MAX, FLT_MAX, -FLT_MAX, -FLT_MAX, -FLT_MAX};
        for (int i = 0; i < 8; i++) {
            // The bits of i pick the corner: i = 5 takes the high x, the low y and the high z.
            float v[4] = {(i & 1) ? hi[0] : lo[0], (i & 2) ? hi[1] : lo[1], (i & 4) ? hi[2] : lo[2], 1.0F};
            matrix_vector(v);
            box.min_x = std::fmin(box.min_x, v[0]);
            box.min_y = std::fmin(box.min_y, v[1]);
            box.min_z = std::fmin(box.min_z, v[2]);
            box.max_x = std::fmax(box.max_x, v[0]);
            box.max_y = std::fmax(box.max_y, v[1]);
            box.max_z = std::fmax(box.max_z, v[2]);
        }
    }
    return aabb_intersection_ray(&box, ray);
}

void kv6_rebuild_all() {
    for (KV6Model& model : kv6_models) {
        // The voxels stay in memory, so the next draw can rebuild without the file; models not
        // built yet have nothing to drop.
        if (!model.has_display_list) continue;
        gfx_destroy(&model.buffer);
        gfx_destroy(&model.buffer_team);
        model.has_display_list = 0;
    }
}
