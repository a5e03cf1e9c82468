/*
 * Turns voxel models and map blocks into lists of axis-aligned cubes and paints those lists as
 * flat-shaded pictures. add_cubes places one model in world space and appends its visible voxels,
 * soldier calls it for each body part, and contact_map_view builds its cubes straight from the
 * map. Two painters take the lists: render_cubes fits a parallel projection into a rectangle,
 * render_first_person projects in perspective from the origin. Neither has a depth buffer: they
 * sort far to near and let fill_quad overwrite, so the sort must come before the fills.
 * contact_sheet lays the results out in a grid of labelled cells.
 */
#include "contact.h"

#include <algorithm>
#include <cmath>

#include "images.h"
#include "world/vxl.h"

// Team colour shown for the black voxels, as the renderer tints them (colour x 0.75).
static const uint32_t TEAM_SHOWN = 0x3C64C8;

// `corner` is the one with the smallest x, y and z; the opposite corner is one `size` further on
// each axis.
struct Cube {
    Vec3 corner;  // world axes: x, y up, z
    float size;
    uint32_t colour;
};

// A model placed in the world: world = offset + rotation (model-space point).
struct Placement {
    // Borrowed from the caller's model list; add_cubes reads it without a check, so it must not be
    // null.
    const ModelAsset* asset;
    float rot_y, rot_x;  // degrees, rot_y applied last
    Vec3 offset;
    float scale;         // 0 = the model's own
};

// Turns about x first, then about y; the order matters when both angles are set. With rot_y 180 a
// point (x, y, z) becomes (-x, y, -z).
static Vec3 rotate(Vec3 p, float rot_y, float rot_x) {
    float ax = rot_x * 3.14159265f / 180, ay = rot_y * 3.14159265f / 180;
    Vec3 q = {p.x, p.y * cosf(ax) - p.z * sinf(ax), p.y * sinf(ax) + p.z * cosf(ax)};
    return {q.x * cosf(ay) + q.z * sinf(ay), q.y, -q.x * sinf(ay) + q.z * cosf(ay)};
}

// The rotation is applied to voxel centres, and each cube is rebuilt axis-aligned round its turned
// centre. Quarter and half turns keep the shape exact, 45 degrees gives a stepped approximation.
// Cubes are appended, so several calls build up one figure.
static void add_cubes(std::vector<Cube>& out, const Placement& pl) {
    const VoxelModel& m = pl.asset->model;
    float s = pl.scale > 0 ? pl.scale : pl.asset->scale;
    for (int x = 0; x < m.xsiz; x++)
        for (int y = 0; y < m.ysiz; y++)
            for (int z = 0; z < m.zsiz; z++) {
                if (!voxel_visibility(m, x, y, z)) continue;
                // The renderer's mapping: file x to world x, file y to world z, height to world y.
                Vec3 local = {(x + 0.5f - m.xpivot) * s, (z + 0.5f - m.zpivot) * s, (y + 0.5f - m.ypivot) * s};
                Vec3 w = rotate(local, pl.rot_y, pl.rot_x);
                uint32_t c = voxel_colour(m, x, y, z);
                // Steps back half an edge from the centre to the low corner that Cube stores. With
                // pivot 0 and scale 0.1, voxel 0 has its centre at 0.05 and its corner at 0.
                out.push_back({{w.x + pl.offset.x - s / 2, w.y + pl.offset.y - s / 2, w.z + pl.offset.z - s / 2}, s,
                               c == VOXEL_TEAM ? TEAM_SHOWN : c});
            }
}

// Drops the incoming alpha and returns an opaque colour. A channel of 200 at shade 0.85 becomes
// 170; the cap at 255 keeps a factor above 1 from spilling into the next channel.
static uint32_t shade(uint32_t c, float f) {
    int r = std::min(255, (int)(((c >> 16) & 0xFF) * f)), g = std::min(255, (int)(((c >> 8) & 0xFF) * f));
    int b = std::min(255, (int)((c & 0xFF) * f));
    return rgba(r, g, b);
}

static float dot(Vec3 a, Vec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

static uint32_t mix_sky(int y, int h) {
    float t = (float)y / h;
    return rgba((int)(120 + 60 * t), (int)(160 + 40 * t), (int)(210 - 20 * t));
}

static Vec3 normalise(Vec3 v) {
    float l = sqrtf(dot(v, v));
    return {v.x / l, v.y / l, v.z / l};
}

// Pixel rectangle that fill_quad may write to; it is intersected with the canvas there, so it may
// reach past it.
struct Clip {
    int x0, y0, x1, y1;  // exclusive ends
};

// Fills a convex quad without anti-aliasing, so that neighbouring faces meet without seams.
static void fill_quad(Canvas& c, const float* xy, uint32_t colour, Clip clip = {0, 0, 1 << 30, 1 << 30}) {
    float x0 = std::min({xy[0], xy[2], xy[4], xy[6]}), x1 = std::max({xy[0], xy[2], xy[4], xy[6]});
    float y0 = std::min({xy[1], xy[3], xy[5], xy[7]}), y1 = std::max({xy[1], xy[3], xy[5], xy[7]});
    int cx0 = std::max(0, clip.x0), cy0 = std::max(0, clip.y0);
    int cx1 = std::min(c.width, clip.x1) - 1, cy1 = std::min(c.height, clip.y1) - 1;
    // The low bound is held at -1 and the high bound at 1e6 before the cast to int, so a quad that
    // covers the canvas and reaches far beyond it cannot overflow the conversion.
    for (int y = std::max(cy0, (int)floorf(std::max(y0, -1.0f))); y <= std::min(cy1, (int)ceilf(std::min(y1, 1e6f))); y++)
        for (int x = std::max(cx0, (int)floorf(std::max(x0, -1.0f))); x <= std::min(cx1, (int)ceilf(std::min(x1, 1e6f))); x++) {
            float px = x + 0.5f, py = y + 0.5f;
            int sign = 0;
            bool inside = true;
            for (int i = 0; i < 4 && inside; i++) {
                const float* a = xy + 2 * i;
                const float* b = xy + 2 * ((i + 1) % 4);
                // The sign tells on which side of the edge the pixel centre lies. Inside a convex
                // quad the non-zero signs agree, whichever way round the corners run. A centre
                // exactly on an edge counts as inside, so both faces sharing it claim the pixel
                // and no gap opens.
                float cross = (b[0] - a[0]) * (py - a[1]) - (b[1] - a[1]) * (px - a[0]);
                int s = cross > 0 ? 1 : (cross < 0 ? -1 : 0);
                if (s && sign && s != sign) inside = false;
                if (s) sign = s;
            }
            if (inside) canvas_put(c, x, y, colour);
        }
}

// Draws the cubes seen from direction `view` (from the scene towards the viewer), fitted into
// the rectangle, far cubes first.
static void render_cubes(Canvas& c, std::vector<Cube> cubes, Vec3 view, int rx, int ry, int rw, int rh) {
    // An empty list would leave the limits below at their 1e9 start values.
    if (cubes.empty()) return;
    view = normalise(view);
    Vec3 up = {0, 1, 0};
    // `right` is up x view and `screen_up` is view x right: for the view (0, 0, 1) they are (1, 0,
    // 0) and (0, 1, 0). A view straight up or down makes the first product zero, which normalise
    // cannot handle.
    Vec3 right = normalise({view.z * up.y - view.y * up.z, view.x * up.z - view.z * up.x, view.y * up.x - view.x * up.y});
    Vec3 screen_up = {view.y * right.z - view.z * right.y, view.z * right.x - view.x * right.z, view.x * right.y - view.y * right.x};
    float minx = 1e9f, maxx = -1e9f, miny = 1e9f, maxy = -1e9f;
    for (const Cube& q : cubes)
        for (int k = 0; k < 8; k++) {
            // Bits 0, 1 and 2 of k choose the low or high side on x, y and z, so k = 5 is high x,
            // low y, high z.
            Vec3 p = {q.corner.x + (k & 1) * q.size, q.corner.y + (k >> 1 & 1) * q.size, q.corner.z + (k >> 2 & 1) * q.size};
            minx = std::min(minx, dot(p, right));
            maxx = std::max(maxx, dot(p, right));
            miny = std::min(miny, dot(p, screen_up));
            maxy = std::max(maxy, dot(p, screen_up));
        }
    // The smaller fit serves both axes, which keeps the proportions. 8 pixels are held back as a
    // margin of 4 per side, so rw and rh must exceed 8, and the 1e-3 floor avoids dividing by a
    // zero extent. A figure 2 wide and 4 high in a 200 x 200 cell gets min(96, 48) = 48 pixels per
    // unit.
    float k = std::min((rw - 8) / std::max(maxx - minx, 1e-3f), (rh - 8) / std::max(maxy - miny, 1e-3f));
    // Puts the middle of the projected extent on the middle of the rectangle; the signs differ
    // because pixel rows grow downwards and screen_up grows upwards.
    float ox = rx + rw / 2.0f - (minx + maxx) / 2 * k, oy = ry + rh / 2.0f + (miny + maxy) / 2 * k;
    // Compares the depth of the cube centres along `view`, smallest and so farthest first. Ties
    // keep their list order, which makes the picture repeatable. The list is this function's own
    // copy, so the caller's stays unsorted.
    std::stable_sort(cubes.begin(), cubes.end(), [&](const Cube& a, const Cube& b) {
        return dot(a.corner, view) + a.size * (view.x + view.y + view.z) / 2 <
               dot(b.corner, view) + b.size * (view.x + view.y + view.z) / 2;
    });
    // The three faces turned towards the viewer, with the renderer's face shades.
    struct Face {
        Vec3 normal;
        float shade;
    };
    const Face faces[] = {{{-1, 0, 0}, 0.85f}, {{1, 0, 0}, 0.8f}, {{0, 1, 0}, 1.0f},
                          {{0, -1, 0}, 0.6f}, {{0, 0, -1}, 0.95f}, {{0, 0, 1}, 0.9f}};
    for (const Cube& q : cubes)
        for (const Face& f : faces) {
            // Sides seen edge-on give 0 and are dropped as well, since they cover no area.
            if (dot(f.normal, view) <= 0) continue;
            // Four corners of the face, in order around it.
            Vec3 base = q.corner;
            Vec3 u, v;
            // u and v span the face from its low corner; for a positive side the base first moves
            // one edge along the normal.
            if (f.normal.x != 0) {
                if (f.normal.x > 0) base.x += q.size;
                u = {0, q.size, 0};
                v = {0, 0, q.size};
            } else if (f.normal.y != 0) {
                if (f.normal.y > 0) base.y += q.size;
                u = {q.size, 0, 0};
                v = {0, 0, q.size};
            } else {
                if (f.normal.z > 0) base.z += q.size;
                u = {q.size, 0, 0};
                v = {0, q.size, 0};
            }
            // Walks round the outline; a crossed order would not form the convex quad that
            // fill_quad needs.
            Vec3 corners[4] = {base, {base.x + u.x, base.y + u.y, base.z + u.z},
                               {base.x + u.x + v.x, base.y + u.y + v.y, base.z + u.z + v.z}, {base.x + v.x, base.y + v.y, base.z + v.z}};
            float xy[8];
            for (int i = 0; i < 4; i++) {
                xy[2 * i] = ox + dot(corners[i], right) * k;
                xy[2 * i + 1] = oy - dot(corners[i], screen_up) * k;
            }
            fill_quad(c, xy, shade(q.colour, f.shade));
        }
}

// The held tool as the local player sees it: camera at the origin looking along +z with a
// vertical field of view of 70 degrees, the tool placed as the first-person view places it.
static void render_first_person(Canvas& c, std::vector<Cube> cubes, int rx, int ry, int rw, int rh) {
    const float t = tanf(35 * 3.14159265f / 180), aspect = (float)rw / rh;
    // Divides by depth, so z must be positive; the near test below ensures it. In a 192 x 144 view
    // the point (-0.34, -0.2, 0.8) lands about 44 pixels right of the centre and 26 below it.
    auto project = [&](Vec3 p, float* out) {
        out[0] = rx + rw / 2.0f + (-p.x / (p.z * t * aspect)) * rw / 2;  // the view's right is -x
        out[1] = ry + rh / 2.0f - (p.y / (p.z * t)) * rh / 2;
    };
    for (int y = ry; y < ry + rh; y++)
        for (int x = rx; x < rx + rw; x++) canvas_put(c, x, y, mix_sky(y - ry, rh));
    // Distance from the eye decides here instead of depth along one direction; squared lengths
    // sort the same way, so no root is needed.
    std::stable_sort(cubes.begin(), cubes.end(), [](const Cube& a, const Cube& b) { return dot(a.corner, a.corner) > dot(b.corner, b.corner); });
    const struct {
        Vec3 normal;
        float shade;
    } faces[] = {{{-1, 0, 0}, 0.85f}, {{1, 0, 0}, 0.8f}, {{0, 1, 0}, 1.0f}, {{0, -1, 0}, 0.6f}, {{0, 0, -1}, 0.95f}, {{0, 0, 1}, 0.9f}};
    for (const Cube& q : cubes) {
        // The corner has the smallest z of its cube, so after this test no projected corner has z
        // below 0.1.
        if (q.corner.z < 0.1f) continue;  // behind the near plane
        for (const auto& f : faces) {
            // With the eye at the origin, the face centre is also the line of sight to it. In
            // perspective the visible sides differ from cube to cube, so this vector replaces a
            // common view direction in the test.
            Vec3 centre = {q.corner.x + q.size * (0.5f + f.normal.x * 0.5f), q.corner.y + q.size * (0.5f + f.normal.y * 0.5f),
                           q.corner.z + q.size * (0.5f + f.normal.z * 0.5f)};
            if (dot(f.normal, centre) >= 0) continue;  // faces away from the camera
            Vec3 u = f.normal.x != 0 ? Vec3{0, q.size, 0} : Vec3{q.size, 0, 0};
            Vec3 v = f.normal.z != 0 ? Vec3{0, q.size, 0} : Vec3{0, 0, q.size};
            Vec3 base = {centre.x - (u.x + v.x) / 2, centre.y - (u.y + v.y) / 2, centre.z - (u.z + v.z) / 2};
            Vec3 corners[4] = {base, {base.x + u.x, base.y + u.y, base.z + u.z}, {base.x + u.x + v.x, base.y + u.y + v.y, base.z + u.z + v.z},
                               {base.x + v.x, base.y + v.y, base.z + v.z}};
            float xy[8];
            for (int i = 0; i < 4; i++) project(corners[i], xy + 2 * i);
            // Parts close to the eye can project far outside the view; the clip keeps them off the
            // neighbouring cells.
            fill_quad(c, xy, shade(q.colour, f.shade), {rx, ry, rx + rw, ry + rh});
        }
    }
    // The crosshair's place, for judging where the tool sits.
    canvas_rect(c, rx + rw / 2.0f - 4, ry + rh / 2.0f - 0.5f, rx + rw / 2.0f + 4, ry + rh / 2.0f + 0.5f, rgba(255, 255, 255));
    canvas_rect(c, rx + rw / 2.0f - 0.5f, ry + rh / 2.0f - 4, rx + rw / 2.0f + 0.5f, ry + rh / 2.0f + 4, rgba(255, 255, 255));
}

// The result points into `models` and holds while that vector is unchanged; it is null when no
// path matches exactly.
static const ModelAsset* find(const std::vector<ModelAsset>& models, const std::string& file) {
    for (const ModelAsset& m : models)
        if (m.file == file) return &m;
    return nullptr;
}

// The player as the renderer stacks it for someone else's view, facing +z, all parts hung
// from the point at the top of the torso (the origin here), holding the rifle.
static std::vector<Cube> soldier(const std::vector<ModelAsset>& models, bool crouched, bool with_intel) {
    const ModelAsset* head = find(models, "kv6/playerhead.kv6");
    const ModelAsset* torso = find(models, crouched ? "kv6/playertorsoc.kv6" : "kv6/playertorso.kv6");
    const ModelAsset* leg = find(models, crouched ? "kv6/playerlegc.kv6" : "kv6/playerleg.kv6");
    const ModelAsset* arms = find(models, "kv6/playerarms.kv6");
    const ModelAsset* gun = find(models, "kv6/semi.kv6");
    const ModelAsset* intel = find(models, "kv6/intel.kv6");
    std::vector<Cube> cubes;
    // One missing part, even the intel when it is not asked for, gives an empty list, and
    // render_cubes then leaves the cell blank.
    if (!head || !torso || !leg || !arms || !gun || !intel) return cubes;
    const VoxelModel& t = torso->model;
    add_cubes(cubes, {head, 0, 0, {0, 0, 0}, 0});
    add_cubes(cubes, {torso, 0, 0, {0, 0, -0.01f}, 0});
    // Half the torso width less half the leg width, at 0.1 per voxel: widths 8 and 3 give 0.4 -
    // 0.15 = 0.25, used once with each sign.
    float lx = t.xsiz * 0.1f * 0.5f - leg->model.xsiz * 0.1f * 0.5f;
    // Standing legs hang a whole torso height down. Crouched ones hang 0.6 of it down and sit 0.75
    // of it back, as -z is behind the figure.
    float ly = crouched ? -t.zsiz * 0.1f * 0.6f : -t.zsiz * 0.1f, lz = crouched ? -t.zsiz * 0.1f * 0.75f : 0;
    add_cubes(cubes, {leg, 0, 0, {lx, ly, lz}, 0});
    add_cubes(cubes, {leg, 0, 0, {-lx, ly, lz}, 0});
    float ay = crouched ? -0.1f : -0.2f;
    add_cubes(cubes, {arms, 0, 0, {0, ay, 0}, 0});
    add_cubes(cubes, {gun, 0, 0, {-0.34f, ay, 1}, 0});
    if (with_intel) {
        // Turned to face backwards; the offsets follow the renderer's formula for the carried case.
        const VoxelModel& i = intel->model;
        float k = crouched ? 0.125f : 0.25f, s = torso->scale;
        float tzp = t.zpivot;
        // Worked out in the turned frame; a half turn about y negates x and z, so both change sign
        // in the placement. The intel also takes the torso's scale instead of its own.
        Vec3 off = {(t.xsiz - i.xsiz) * 0.5f * s, -(i.zsiz * k + tzp - t.zsiz * 0.5f) * s, (t.ypivot + i.ypivot) * s};
        // In that frame x points to the right of the carrier and z backwards.
        add_cubes(cubes, {intel, 180, crouched ? -45.0f : 0, {-off.x, off.y, -off.z}, s});
    }
    return cubes;
}

// Uses double size if that leaves 4 pixels spare, else single size. Text too wide even then is not
// cut: it runs over both sides of the cell equally.
static void label(Canvas& c, int x, int y, int w, const std::string& text) {
    int scale = canvas_text_width(text, 2) <= w - 4 ? 2 : 1;
    canvas_text(c, x + (w - canvas_text_width(text, scale)) / 2, y, scale, text, rgba(230, 230, 230));
}

static void checkerboard(Canvas& c, int x, int y, int w, int h) {
    for (int j = 0; j < h; j++)
        for (int i = 0; i < w; i++) {
            int v = ((i / 8 + j / 8) & 1) ? 150 : 110;
            canvas_put(c, x + i, y + j, rgba(v, v, v));
        }
}

// Fills the grid in four runs: the images from the top, then on a fresh row the models, four
// assembled players and six first-person views, which share one running cell number.
Canvas contact_sheet(const std::vector<ModelAsset>& models, const std::vector<ImageAsset>& images) {
    const int cell = 200, label_h = 20, cols = 8;
    const char* held[] = {"kv6/semi.kv6", "kv6/smg.kv6", "kv6/shotgun.kv6", "kv6/spade.kv6", "kv6/block.kv6", "kv6/grenade.kv6"};
    int model_cells = (int)models.size() + 4 + 6;
    // Rounds up to whole rows: 29 images in 8 columns take (29 + 7) / 8 = 4, so the models start
    // at pixel row 4 x 220 = 880.
    int image_rows = ((int)images.size() + cols - 1) / cols, model_rows = (model_cells + cols - 1) / cols;
    Canvas c = canvas_create(cols * cell, (image_rows + model_rows) * (cell + label_h), rgba(40, 42, 48));
    for (size_t n = 0; n < images.size(); n++) {
        int x = (int)(n % cols) * cell, y = (int)(n / cols) * (cell + label_h);
        const Canvas& img = images[n].image;
        checkerboard(c, x + 4, y + 4, cell - 8, cell - 8);
        // Largest whole factor that fits into 192 pixels: a side of 16 gives 12, 32 gives 6. Image
        // sides must not be zero.
        int scale = std::max(1, std::min((cell - 8) / img.width, (cell - 8) / img.height));
        if (img.width > cell - 8 || img.height > cell - 8) {
            // Shrink large pictures by sampling.
            int step = (std::max(img.width, img.height) + cell - 9) / (cell - 8);
            // The step is rounded up so that the longer side fits: 512 gives 703 / 192 = 3 and a
            // side of 170. Rounding the size down keeps the samples within the source.
            Canvas small = canvas_create(img.width / step, img.height / step, 0);
            for (int j = 0; j < small.height; j++)
                for (int i = 0; i < small.width; i++) canvas_put(small, i, j, canvas_get(img, i * step, j * step));
            canvas_draw(c, small, x + (cell - small.width) / 2, y + (cell - small.height) / 2);
        } else {
            canvas_draw(c, img, x + (cell - img.width * scale) / 2, y + (cell - img.height * scale) / 2, scale);
        }
        // Cuts the first directory and the four characters of the extension: png/ui/wait.png is
        // labelled ui/wait.
        std::string name = images[n].file.substr(images[n].file.find('/') + 1);
        label(c, x, y + cell, cell, name.substr(0, name.size() - 4));
    }
    const Vec3 view = {-1, 0.8f, 1};  // from the front right, above
    int base = image_rows * (cell + label_h);
    for (size_t n = 0; n < models.size(); n++) {
        int x = (int)(n % cols) * cell, y = base + (int)(n / cols) * (cell + label_h);
        std::vector<Cube> cubes;
        add_cubes(cubes, {&models[n], 0, 0, {0, 0, 0}, 0});
        // Long things (guns, the spade, tracers, casings) read best from their right side.
        const VoxelModel& m = models[n].model;
        bool long_thing = m.ysiz > 2 * std::max(m.xsiz, m.zsiz);
        render_cubes(c, cubes, long_thing ? Vec3{-1, 0.35f, 0.3f} : view, x, y, cell, cell);
        // Drops the four characters of "kv6/"; substr throws if a path is shorter than that.
        std::string name = models[n].file.substr(4);
        label(c, x, y + cell, cell, name.substr(0, name.size() - 4));
    }
    const char* names[] = {"standing", "crouched", "side", "intel"};
    for (int k = 0; k < 4; k++) {
        int n = (int)models.size() + k;
        int x = (n % cols) * cell, y = base + (n / cols) * (cell + label_h);
        std::vector<Cube> cubes = soldier(models, k == 1, k == 3);
        // The intel is carried on the back, so that figure is seen from behind, towards +x and -z.
        render_cubes(c, cubes, k == 2 ? Vec3{-1, 0.05f, 0} : (k == 3 ? Vec3{1, 0.6f, -1} : view), x, y, cell, cell);
        label(c, x, y + cell, cell, names[k]);
    }
    for (int k = 0; k < 6; k++) {
        int n = (int)models.size() + 4 + k;
        int x = (n % cols) * cell, y = base + (n / cols) * (cell + label_h);
        std::vector<Cube> cubes;
        // A missing tool leaves the list empty, and the cell still gets its sky and crosshair.
        if (const ModelAsset* tool = find(models, held[k])) add_cubes(cubes, {tool, 0, 0, {-0.34f, -0.2f, 0.8f}, 0});
        render_first_person(c, cubes, x + 4, y + 4 + cell / 8, cell - 8, (cell - 8) * 3 / 4);
        std::string name = std::string(held[k]).substr(4);
        label(c, x, y + cell, cell, "view " + name.substr(0, name.size() - 4));
    }
    return c;
}

// The square may stick out of the map, as positions outside are skipped. The work grows with size
// x size x depth.
Canvas contact_map_view(const VxlMap* map, int x0, int y0, int size, int pixels) {
    Canvas c = canvas_create(pixels, pixels, rgba(40, 42, 48));
    std::vector<Cube> cubes;
    for (int y = y0; y < y0 + size; y++)
        for (int x = x0; x < x0 + size; x++)
            for (int z = 0; z < map->depth; z++)
                if (x >= 0 && y >= 0 && x < map->width && y < map->height && vxl_is_surface(map, x, y, z)) {
                    // With depth 64, z 63 lands at y 0 and z 0 at y 63.
                    uint32_t v = vxl_get(map, x, y, z);
                    // Store z runs down; the view's y runs up.
                    cubes.push_back({{(float)x, (float)(map->depth - 1 - z), (float)y}, 1, v & 0xFFFFFF});
                }
    render_cubes(c, cubes, {-1, 1.1f, -1}, 0, 0, pixels, pixels);
    return c;
}
