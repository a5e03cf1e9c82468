/*
 * Paints a set of textures from constants and fixed noise seeds, so each call gives the same
 * pictures. images_build_all calls one painter per picture and pairs the result with its path. A
 * painter creates a canvas, often a transparent one, and layers shapes on it from back to front: a
 * slightly larger outline where there is one, then the fill, then details. Compositing adds paint
 * but cannot take it away, so holes are made with canvas_put. hash2 gives repeatable randomness to
 * the splash, the menu background and the flags, directly or through value_noise.
 */
#include "images.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

static const float PI = 3.14159265f;
// CLEAR has to be written with canvas_put; composited, its zero alpha changes nothing. OUTLINE is
// translucent, so overlapping outlines come out denser.
static const uint32_t CLEAR = 0x00000000, WHITE = rgba(255, 255, 255), OUTLINE = rgba(20, 20, 24, 200);

// Unsigned arithmetic makes negative coordinates and overflow wrap in a defined way. The shifts
// carry high bits down, which matters because the callers use the low ones.
static uint32_t hash2(int x, int y, uint32_t seed) {
    uint32_t h = (uint32_t)x * 0x8DA6B343u ^ (uint32_t)y * 0xD8163841u ^ seed * 0xCB1AB31Fu;
    h ^= h >> 13;
    h *= 0x5BD1E995u;
    h ^= h >> 15;
    return h;
}

// Smooth value noise in 0..1 with the given cell size, repeating every `period` cells.
static float value_noise(float x, float y, float cell, int period, uint32_t seed) {
    float fx = x / cell, fy = y / cell;
    // floorf and not a plain cast, so that -0.25 belongs to cell -1 and tx stays within 0..1.
    int ix = (int)floorf(fx), iy = (int)floorf(fy);
    float tx = fx - ix, ty = fy - iy;
    // This curve is flat at 0 and 1, so neighbouring cells join without a crease; 0.25 becomes
    // 0.156.
    tx = tx * tx * (3 - 2 * tx);
    ty = ty * ty * (3 - 2 * ty);
    auto at = [&](int i, int j) {
        // The second remainder brings negative indices into range: with period 16, -1 stays -1
        // after the first and ends as 15. The low 16 bits divided by 65535 give 0..1.
        return (hash2(((i % period) + period) % period, ((j % period) + period) % period, seed) & 0xFFFF) / 65535.0f;
    };
    float a = at(ix, iy), b = at(ix + 1, iy), c = at(ix, iy + 1), d = at(ix + 1, iy + 1);
    // Blends along x on the cell's two horizontal edges, then between those results along y.
    return (a * (1 - tx) + b * tx) * (1 - ty) + (c * (1 - tx) + d * tx) * ty;
}

// Blends alpha like the other channels. t is clamped, so 0 or less returns a and 1 or more returns
// b.
static uint32_t mix(uint32_t a, uint32_t b, float t) {
    t = std::clamp(t, 0.0f, 1.0f);
    auto ch = [&](int s) { return (int)lroundf(((a >> s) & 0xFF) * (1 - t) + ((b >> s) & 0xFF) * t); };
    return (uint32_t)ch(24) << 24 | (uint32_t)ch(16) << 16 | (uint32_t)ch(8) << 8 | (uint32_t)ch(0);
}

// Sky, sun, hills, cairn and title are painted in that order, each over what lies behind it.
static Canvas splash() {
    const int W = 512, H = 384;
    Canvas c = canvas_create(W, H, 0);
    for (int y = 0; y < H; y++) {
        uint32_t sky = y < 200 ? mix(rgba(24, 40, 86), rgba(226, 150, 96), y / 200.0f) : rgba(226, 150, 96);
        for (int x = 0; x < W; x++) canvas_put(c, x, y, sky);
    }
    // The larger translucent disc goes first and remains as a halo round the sun.
    canvas_circle(c, 380, 150, 34, rgba(255, 214, 150, 200));
    canvas_circle(c, 380, 150, 26, rgba(255, 236, 190));
    // Three ranges of blocky hills, far to near, each one voxel step of 8 pixels.
    const uint32_t ranges[] = {rgba(92, 96, 130), rgba(62, 92, 84), rgba(44, 74, 46)};
    for (int r = 0; r < 3; r++)
        for (int col = 0; col < W / 8; col++) {
            float x = col * 8.0f;
            // h is a pixel row, so a larger value is a lower hilltop. Each nearer range starts 55
            // rows further down, and two sine waves plus up to 30 rows of noise shape its skyline.
            float h = 150 + r * 55 + 22 * sinf(x * 0.013f + r * 2.1f) + 14 * sinf(x * 0.031f + r) + 30 * value_noise(x, r * 40.0f, 64, 64, 11 + r);
            // Snaps to the 8-pixel grid, 187 becoming 184, so that hilltops line up with the y / 8
            // blocks that share a grain value.
            int top = (int)(h / 8) * 8;
            // Fills down to the bottom edge; the next range covers the lower part.
            for (int y = top; y < H; y++)
                for (int i = 0; i < 8; i++) {
                    uint32_t base = y < top + 8 && r == 2 ? rgba(86, 140, 60) : ranges[r];
                    // One value per 8 x 8 block keeps 0.92 to 1 of its colour. Mixing from opaque
                    // black leaves alpha at 255.
                    float grain = 0.92f + 0.08f * ((hash2(col, y / 8, r) & 255) / 255.0f);
                    canvas_put(c, (int)x + i, y, mix(0xFF000000, base, grain));
                }
        }
    // The cairn: hexagonal stones stacked in the foreground.
    const float cx = 256, ground = 330;
    const float widths[] = {120, 96, 74, 54, 36};
    // The shadow is an ellipse with half axes 80 and 6. The box passed along must enclose it,
    // since sampling is limited to that box.
    canvas_shape(c, cx - 90, ground - 10, cx + 90, ground + 10,
                 [=](float x, float y) { return (x - cx) * (x - cx) / (80.0f * 80) + (y - ground - 2) * (y - ground - 2) / 36.0f <= 1; },
                 rgba(10, 20, 8, 110));
    // y is the bottom of the current stone and climbs by its height: 26, 24, 22, 20 and 18 take it
    // from 330 to 220.
    float y = ground;
    for (int i = 0; i < 5; i++) {
        float w = widths[i], h = 26 - i * 2.0f;
        uint32_t stone = mix(rgba(120, 118, 112), rgba(176, 172, 160), i / 4.0f);
        // Stones shift 5 pixels left and 6 right in turn, so the pile is no straight column.
        float dx = (i & 1 ? 6.0f : -5.0f);
        // A stone is a hexagon with side points at half height and a flat top and base half its
        // width. The dark copy, up to 2 pixels larger, goes first so that its rim stays visible.
        canvas_polygon(c, {cx + dx - w / 2 - 2, y - h / 2, cx + dx - w / 4 - 1, y + 1.5f, cx + dx + w / 4 + 1, y + 1.5f,
                           cx + dx + w / 2 + 2, y - h / 2, cx + dx + w / 4 + 1, y - h - 1.5f, cx + dx - w / 4 - 1, y - h - 1.5f},
                       rgba(36, 34, 34, 220));
        canvas_polygon(c, {cx + dx - w / 2, y - h / 2, cx + dx - w / 4, y, cx + dx + w / 4, y, cx + dx + w / 2, y - h / 2,
                           cx + dx + w / 4, y - h, cx + dx - w / 4, y - h},
                       stone);
        // A paler band along the upper edges, with its lower side at 0.8 of the height.
        canvas_polygon(c, {cx + dx - w / 2, y - h / 2, cx + dx - w / 4, y - h, cx + dx + w / 4, y - h, cx + dx + w / 2, y - h / 2,
                           cx + dx + w / 4, y - h * 0.8f, cx + dx - w / 4, y - h * 0.8f},
                       mix(stone, WHITE, 0.25f));
        y -= h;
    }
    const std::string title = "HEXCAIRN";
    int scale = 8, tw = canvas_text_width(title, scale);
    // The shadow lies 4 pixels right and down, half a font cell at scale 8, and has to precede the
    // title.
    canvas_text(c, (W - tw) / 2 + 4, 36 + 4, scale, title, rgba(0, 0, 0, 140));
    canvas_text(c, (W - tw) / 2, 36, scale, title, rgba(250, 244, 228));
    return c;
}

// Both outline bars come before the red ones; drawn later, the second would cut across the red of
// the first. They reach 2 pixels further on each side.
static Canvas health() {
    Canvas c = canvas_create(32, 32, CLEAR);
    canvas_rect(c, 10, 2, 22, 30, OUTLINE);
    canvas_rect(c, 2, 10, 30, 22, OUTLINE);
    canvas_rect(c, 12, 4, 20, 28, rgba(222, 36, 36));
    canvas_rect(c, 4, 12, 28, 20, rgba(222, 36, 36));
    canvas_rect(c, 12, 4, 20, 7, rgba(255, 120, 110));
    return c;
}

// The three visible faces meet at (cx, top + 2h) = (16, 17), and their greys darken from top to
// left to right. The lowest point, top + 2h + d, is 32, the full canvas height.
static Canvas block_icon() {
    Canvas c = canvas_create(32, 32, CLEAR);
    const float cx = 16, top = 2, w = 13, h = 7.5f, d = 15;
    canvas_polygon(c, {cx, top - 1, cx + w + 1, top + h, cx + w + 1, top + h + d + 1, cx, top + 2 * h + d + 1.5f,
                       cx - w - 1, top + h + d + 1, cx - w - 1, top + h},
                   OUTLINE);
    canvas_polygon(c, {cx, top, cx + w, top + h, cx, top + 2 * h, cx - w, top + h}, rgba(150, 150, 150));
    canvas_polygon(c, {cx - w, top + h, cx, top + 2 * h, cx, top + 2 * h + d, cx - w, top + h + d}, rgba(112, 112, 112));
    canvas_polygon(c, {cx + w, top + h, cx, top + 2 * h, cx, top + 2 * h + d, cx + w, top + h + d}, rgba(84, 84, 84));
    return c;
}

// Grooves go over the body, the highlight over the grooves, and the neck over the top of the body,
// with lever and ring last.
static Canvas grenade_icon() {
    Canvas c = canvas_create(32, 32, CLEAR);
    canvas_circle(c, 16, 19, 11.5f, OUTLINE);
    canvas_circle(c, 16, 19, 10.5f, rgba(86, 100, 48));
    for (float x : {12.0f, 20.0f}) canvas_line(c, x, 10, x, 28, 1.2f, rgba(56, 68, 30));
    canvas_line(c, 6, 19, 26, 19, 1.2f, rgba(56, 68, 30));
    canvas_circle(c, 13, 15, 2.5f, rgba(130, 148, 80));
    canvas_rect(c, 12, 4, 20, 10, OUTLINE);
    canvas_rect(c, 13, 5, 19, 9.5f, rgba(150, 156, 164));
    canvas_line(c, 19, 6, 26, 14, 2.5f, rgba(150, 156, 164));  // lever
    canvas_ring(c, 9, 6, 2, 3.6f, rgba(214, 180, 70));       // pin ring
    return c;
}

// An upright cartridge with its tip at the top: case from y0 to y1, bullet above.
static void cartridge(Canvas& c, float cx, float y_tip, float case_top, float y_base, float half, uint32_t bullet, bool neck) {
    // `half` is half the case width. The three outline pieces are about a pixel larger than the
    // parts they surround and are laid down first.
    canvas_rect(c, cx - half - 1, case_top - 1, cx + half + 1, y_base + 1, OUTLINE);
    canvas_circle(c, cx, case_top + 1, half + 1, OUTLINE);
    canvas_polygon(c, {cx - half * (neck ? 0.6f : 1) - 1, case_top, cx, y_tip - 1, cx + half * (neck ? 0.6f : 1) + 1, case_top}, OUTLINE);
    // With `neck` the bullet's base narrows to 0.6 of the case: a half width of 4.5 becomes 2.7.
    canvas_polygon(c, {cx - half * (neck ? 0.6f : 1), case_top + 1, cx - half * 0.4f, y_tip + 2, cx, y_tip,
                       cx + half * 0.4f, y_tip + 2, cx + half * (neck ? 0.6f : 1), case_top + 1},
                   bullet);
    canvas_rect(c, cx - half, case_top, cx + half, y_base, rgba(206, 168, 64));
    canvas_rect(c, cx - half, case_top, cx - half + 1.5f, y_base, rgba(240, 208, 120));
    canvas_rect(c, cx - half - 0.5f, y_base - 2, cx + half + 0.5f, y_base, rgba(160, 124, 40));
}

static Canvas semi_ammo() {
    Canvas c = canvas_create(32, 32, CLEAR);
    cartridge(c, 16, 2, 12, 30, 4.5f, rgba(196, 110, 60), true);
    return c;
}

static Canvas smg_ammo() {
    Canvas c = canvas_create(32, 32, CLEAR);
    // The middle round has its tip and case top 2 pixels lower, while the bases stay level at 29.
    // Outlines 8.4 wide at a spacing of 9 do not touch.
    for (int i = 0; i < 3; i++) cartridge(c, 7 + i * 9.0f, 8 + (i % 2) * 2.0f, 16 + (i % 2) * 2.0f, 29, 3.2f, rgba(190, 120, 70), false);
    return c;
}

static Canvas shotgun_ammo() {
    Canvas c = canvas_create(32, 32, CLEAR);
    canvas_rect(c, 8, 2, 24, 30, OUTLINE);
    canvas_rect(c, 9, 3, 23, 22, rgba(190, 36, 36));
    canvas_rect(c, 9, 3, 12, 22, rgba(226, 80, 72));
    // Drawn after the light strip at the left, which it crosses.
    canvas_rect(c, 9, 3, 23, 5, rgba(120, 20, 20));  // crimp
    canvas_rect(c, 9, 22, 23, 29, rgba(206, 168, 64));
    canvas_rect(c, 9, 22, 12, 29, rgba(240, 208, 120));
    return c;
}

// A sight overlay drawn over the whole screen height: opaque black round the view, the outermost
// columns black so that the screen sides can be filled by stretching them.
static Canvas sight_mask(int size, float radius, float bezel) {
    // `radius` must stay below size / 2, or the opening would reach the outermost columns that
    // have to stay black.
    Canvas c = canvas_create(size, size, rgba(0, 0, 0));
    float m = size / 2.0f;
    // Cut the view open; blending over black could only darken it.
    for (int y = 0; y < size; y++)
        for (int x = 0; x < size; x++) {
            float d = sqrtf((x + 0.5f - m) * (x + 0.5f - m) + (y + 0.5f - m) * (y + 0.5f - m));
            // Between clear and black lies a ramp one pixel wide: at d = radius the alpha is 0.5 x
            // 255, rounded to 128.
            if (d < radius - 0.5f) canvas_put(c, x, y, CLEAR);
            else if (d < radius + 0.5f) canvas_put(c, x, y, rgba(0, 0, 0, (int)lroundf((d - radius + 0.5f) * 255)));
        }
    // The bezel lies inside the opening with its outer edge on the radius; 0 leaves it out.
    if (bezel > 0) canvas_ring(c, m, m, radius - bezel, radius, rgba(30, 32, 36, 230));
    return c;
}

static Canvas sight_rifle() {
    const int S = 512;
    const float m = S / 2.0f;
    Canvas c = sight_mask(S, 236, 6);
    const uint32_t ink = rgba(8, 8, 8, 235);
    canvas_rect(c, m - 0.75f, 20, m + 0.75f, S - 20.0f, ink);  // fine cross hair
    canvas_rect(c, 20, m - 0.75f, S - 20.0f, m + 0.75f, ink);
    // `a` is the start of a post and m - 100 = 156 its length: 20 to 176 and 336 to 492, mirrored
    // about 256. This leaves 80 pixels on each side of the centre to the fine hairs and dots.
    for (float a : {20.0f, m + 80}) {  // thick posts towards the edge
        canvas_rect(c, m - 3, a, m + 3, a + m - 100, ink);
        canvas_rect(c, a, m - 3, a + m - 100, m + 3, ink);
    }
    // Dots at 20, 40 and 60 pixels from the centre on the four arms, inside the gap between the
    // posts.
    for (int k = 1; k <= 3; k++)
        for (float s : {-1.0f, 1.0f}) {
            canvas_circle(c, m + s * 20 * k, m, 2.2f, ink);
            canvas_circle(c, m, m + s * 20 * k, 2.2f, ink);
        }
    return c;
}

static Canvas sight_smg() {
    const int S = 512;
    const float m = S / 2.0f;
    Canvas c = sight_mask(S, 210, 20);
    canvas_ring(c, m, m, 60, 64, rgba(12, 12, 12, 220));  // aperture ring
    canvas_ring(c, m, m, 30, 32, rgba(255, 40, 30, 200));
    canvas_circle(c, m, m, 4, rgba(255, 40, 30));
    for (int k = 0; k < 4; k++) {
        // Spokes a quarter turn apart run from the ring's outer edge at 64 to 110, short of the
        // bezel, which begins at 190.
        float a = k * PI / 2;
        canvas_line(c, m + cosf(a) * 64, m + sinf(a) * 64, m + cosf(a) * 110, m + sinf(a) * 110, 5, rgba(12, 12, 12, 220));
    }
    return c;
}

static Canvas sight_shotgun() {
    const int S = 512;
    const float m = S / 2.0f;
    Canvas c = sight_mask(S, 246, 0);
    canvas_ring(c, m, m, 78, 96, rgba(26, 26, 28, 240));               // ghost ring
    // Runs to the bottom edge of the picture, so it joins the black surround. The bead drawn next
    // has radius 7, half the post's width, and rounds off its top.
    canvas_rect(c, m - 7, m + 4, m + 7, (float)S, rgba(26, 26, 28, 240));  // front post
    canvas_circle(c, m, m + 4, 7, rgba(232, 196, 80));                 // brass bead
    canvas_circle(c, m - 2, m + 2, 2.5f, rgba(255, 240, 180));
    return c;
}

static Canvas white() { return canvas_create(16, 16, WHITE); }

static Canvas target() {
    Canvas c = canvas_create(16, 16, CLEAR);
    const uint32_t edge = rgba(0, 0, 0, 170);
    // The first pass draws each bar grown by one pixel in translucent black, the second the white
    // bars at their own size. The 2 x 2 pixels in the middle stay clear.
    for (int pass = 0; pass < 2; pass++) {
        float g = pass ? 0 : 1;
        uint32_t col = pass ? WHITE : edge;
        canvas_rect(c, 7 - g, 1 - g, 9 + g, 6 + g, col);
        canvas_rect(c, 7 - g, 10 - g, 9 + g, 15 + g, col);
        canvas_rect(c, 1 - g, 7 - g, 6 + g, 9 + g, col);
        canvas_rect(c, 10 - g, 7 - g, 15 + g, 9 + g, col);
    }
    return c;
}

static Canvas indicator() {
    const int S = 200;
    Canvas c = canvas_create(S, S, CLEAR);
    const float m = S / 2.0f;
    // A red arc at the top: the top of the picture turns towards where the damage came from.
    for (int y = 0; y < S; y++)
        for (int x = 0; x < S; x++) {
            float dx = x + 0.5f - m, dy = y + 0.5f - m, d = sqrtf(dx * dx + dy * dy);
            // With its arguments arranged like this, atan2f measures from straight up; fabsf makes
            // left and right alike.
            float a = fabsf(atan2f(dx, -dy));
            // Keeps a band 30 pixels deep that spans 0.8 radians, about 46 degrees, to each side
            // of the top.
            if (d < 64 || d > 94 || a > 0.8f) continue;
            // Opacity ramps up over 3 pixels at both rims.
            float edge = std::min({(d - 64) / 3, (94 - d) / 3, 1.0f});
            // Full strength up to two thirds of the angle, then falling to zero: a = 0.6 gives
            // 0.25 x 3 = 0.75.
            float fade = std::min(1.0f, (1 - a / 0.8f) * 3);
            // The arc grows denser outwards, from 0.6 to 1. Straight up at d = 79 the factor is
            // 0.8, an alpha of about 204.
            canvas_put(c, x, y, rgba(230, 30, 24, (int)(255 * edge * fade * (0.6f + 0.4f * (d - 64) / 30))));
        }
    canvas_polygon(c, {m - 14, m - 93, m, m - 100, m + 14, m - 93}, rgba(230, 30, 24));
    return c;
}

static Canvas player_arrow() {
    Canvas c = canvas_create(16, 16, CLEAR);
    // The last but one point sits higher than its neighbours and cuts the notch in the tail.
    canvas_polygon(c, {8, 0, 15, 15.5f, 8, 11.5f, 1, 15.5f}, OUTLINE);
    canvas_polygon(c, {8, 2, 13.5f, 14, 8, 10.5f, 2.5f, 14}, WHITE);
    return c;
}

static Canvas medical() {
    Canvas c = canvas_create(16, 16, CLEAR);
    canvas_rect(c, 6, 2, 10, 14, WHITE);
    canvas_rect(c, 2, 6, 14, 10, WHITE);
    return c;
}

static Canvas intel_marker() {
    Canvas c = canvas_create(16, 16, CLEAR);
    canvas_rect(c, 0, 4, 16, 15, OUTLINE);
    canvas_rect(c, 1, 5, 15, 14, WHITE);
    // The handle's fill ends at y 4 and the case's begins at 5, so a dark line stays between them.
    canvas_rect(c, 5, 1, 11, 5, OUTLINE);
    canvas_rect(c, 6, 2, 10, 4, WHITE);
    canvas_rect(c, 7, 8, 9, 10, rgba(120, 120, 120));  // clasp
    return c;
}

static Canvas command_marker() {
    Canvas c = canvas_create(16, 16, CLEAR);
    canvas_rect(c, 2, 0, 5, 16, OUTLINE);
    canvas_polygon(c, {4, 0, 16, 4, 4, 9}, OUTLINE);
    canvas_rect(c, 3, 1, 4, 15, WHITE);
    canvas_polygon(c, {4, 1.5f, 14, 4.5f, 4, 7.5f}, WHITE);
    canvas_rect(c, 0, 14, 8, 16, WHITE);
    return c;
}

static Canvas tracer_marker() {
    Canvas c = canvas_create(16, 16, CLEAR);
    for (int y = 1; y < 15; y++) {
        // Runs from 0 in row 1 to 1 in row 14, from opaque pale yellow to (255, 160, 20) with
        // alpha 38.
        float t = (y - 1) / 13.0f;  // 0 at the head
        canvas_rect(c, 7, (float)y, 9, (float)y + 1, rgba(255, (int)(250 - 90 * t), (int)(200 - 180 * t), (int)(255 * (1 - t * 0.85f))));
    }
    canvas_polygon(c, {8, 0, 11, 4, 5, 4}, rgba(255, 250, 210));
    return c;
}

// A circular arrow: an arc of about three quarters with an arrowhead at its end.
static void circular_arrow(Canvas& c, float cx, float cy, float r, float start, float sweep, float width, uint32_t colour) {
    // Angles are in radians from +x and run clockwise on screen, as y points down. `start` must
    // not be below -pi: the wrap only adds turns, so part of the arc would be lost.
    canvas_shape(c, cx - r - width, cy - r - width, cx + r + width, cy + r + width,
                 [=](float x, float y) {
                     float d = sqrtf((x - cx) * (x - cx) + (y - cy) * (y - cy));
                     // atan2f returns -pi..pi, so the difference can be negative; lifting it by
                     // full turns makes the single test against `sweep` enough.
                     float a = atan2f(y - cy, x - cx) - start;
                     while (a < 0) a += 2 * PI;
                     return fabsf(d - r) <= width / 2 && a <= sweep;
                 },
                 colour);
    // (ex, ey) is the end of the arc's centre line. The head reaches 1.4 widths to each side of it
    // and 1.8 ahead: 5.6 and 7.2 pixels at width 4.
    float e = start + sweep, ex = cx + cosf(e) * r, ey = cy + sinf(e) * r;
    float tx = -sinf(e), ty = cosf(e);  // direction of travel
    float nx = cosf(e), ny = sinf(e);
    canvas_polygon(c, {ex + nx * width * 1.4f, ey + ny * width * 1.4f, ex + tx * width * 1.8f, ey + ty * width * 1.8f,
                       ex - nx * width * 1.4f, ey - ny * width * 1.4f},
                   colour);
}

static Canvas ui_wait() {
    Canvas c = canvas_create(32, 32, CLEAR);
    // Starts at the top and sweeps 288 degrees; the remaining 72 make room for the arrowhead.
    circular_arrow(c, 16, 16, 10, -PI / 2, 1.6f * PI, 4, WHITE);
    return c;
}

static Canvas ui_join() {
    Canvas c = canvas_create(32, 32, CLEAR);
    canvas_polygon(c, {9, 4, 27, 16, 9, 28}, WHITE);
    canvas_rect(c, 3, 13, 12, 19, WHITE);
    return c;
}

static Canvas ui_reload() {
    Canvas c = canvas_create(32, 32, CLEAR);
    // Two arcs of 135 degrees start half a turn apart, which leaves 45 degrees after each for its
    // head.
    circular_arrow(c, 16, 16, 10, -PI * 0.9f, 0.75f * PI, 3.5f, WHITE);
    circular_arrow(c, 16, 16, 10, PI * 0.1f, 0.75f * PI, 3.5f, WHITE);
    return c;
}

static Canvas ui_bg() {
    // Hexagonal tiles that repeat seamlessly every 512 pixels in both directions: centres on
    // a lattice of 8 columns and 10 rows, odd rows shifted by half a column.
    const int S = 512, cols = 8, rows = 10;
    // `rows` must stay even: rows -1 and 9 are the same row after wrapping and both count as odd,
    // so the half-column shift matches across the seam.
    const float cw = (float)S / cols, rh = (float)S / rows;
    Canvas c = canvas_create(S, S, 0);
    for (int y = 0; y < S; y++)
        for (int x = 0; x < S; x++) {
            float best = 1e9f, second = 1e9f;
            int bi = 0, bj = 0;
            // Goes one row and column past the picture, so that a pixel near the edge also finds
            // the tiles wrapping round from the opposite side.
            for (int j = -1; j <= rows; j++)
                for (int i = -1; i <= cols; i++) {
                    float px = i * cw + (j & 1 ? cw / 2 : 0), py = j * rh;
                    float dx = x + 0.5f - px, dy = (y + 0.5f - py) * 1.08f;
                    float d = dx * dx + dy * dy;
                    // A new nearest centre pushes the old one down to second place; both distances
                    // are needed for the border.
                    if (d < best) {
                        second = best;
                        best = d;
                        bi = i;
                        bj = j;
                    } else if (d < second) {
                        second = d;
                    }
                }
            float edge = sqrtf(second) - sqrtf(best);  // distance-like to the tile border
            // Tiles cut by the picture's edge need one tone for both parts, so column 8 hashes as
            // column 0 and -1 as 7.
            int ti = ((bi % cols) + cols) % cols, tj = ((bj % rows) + rows) % rows;
            float tone = (hash2(ti, tj, 5) & 255) / 255.0f;
            // The period of 512 / 32 = 16 cells makes the noise repeat together with the tiles.
            float n = value_noise((float)x, (float)y, 32, S / 32, 21);
            // Drawn at half brightness behind the menus, so the tiles are light here.
            uint32_t base = mix(rgba(92, 106, 132), rgba(146, 164, 196), tone * 0.7f + n * 0.3f);
            // The joint is pure dark on the border and has 40 percent tile colour at 2.5. There a
            // pale rim begins at 35 percent and fades out at 6.
            if (edge < 2.5f) base = mix(rgba(48, 56, 72), base, edge / 2.5f * 0.4f);
            else if (edge < 6) base = mix(base, rgba(196, 210, 232), (6 - edge) / 3.5f * 0.35f);
            canvas_put(c, x, y, base);
        }
    return c;
}

static Canvas ui_input() {
    Canvas c = canvas_create(32, 32, rgba(30, 32, 38));
    // Dark edges at the top and left against light ones at the bottom and right make the field
    // look sunken.
    canvas_rect(c, 0, 0, 32, 1, rgba(12, 12, 16));
    canvas_rect(c, 0, 0, 1, 32, rgba(12, 12, 16));
    canvas_rect(c, 0, 31, 32, 32, rgba(90, 96, 110));
    canvas_rect(c, 31, 0, 32, 32, rgba(90, 96, 110));
    return c;
}

static Canvas ui_box_empty() {
    Canvas c = canvas_create(16, 16, CLEAR);
    canvas_rect(c, 1, 1, 15, 15, WHITE);
    canvas_rect(c, 3, 3, 13, 13, CLEAR);
    // Replacing the pixels opens the box, as compositing a transparent colour would leave the
    // white. A frame 2 pixels wide remains.
    for (int y = 3; y < 13; y++)
        for (int x = 3; x < 13; x++) canvas_put(c, x, y, CLEAR);
    return c;
}

static Canvas ui_box_check() {
    Canvas c = canvas_create(16, 16, CLEAR);
    // The two strokes share the point (6.5, 12.5), the corner of the tick.
    canvas_line(c, 2.5f, 8.5f, 6.5f, 12.5f, 2.6f, WHITE);
    canvas_line(c, 6.5f, 12.5f, 13.5f, 3.5f, 2.6f, WHITE);
    return c;
}

static Canvas ui_collapsed() {
    Canvas c = canvas_create(16, 16, CLEAR);
    canvas_polygon(c, {5, 3, 12, 8, 5, 13}, WHITE);
    return c;
}

static Canvas ui_expanded() {
    Canvas c = canvas_create(16, 16, CLEAR);
    canvas_polygon(c, {3, 5, 13, 5, 8, 12}, WHITE);
    return c;
}

static Canvas ui_flags() {
    // A sheet of 4 x 4 made-up flags, 32 x 20 each, for region labels.
    Canvas c = canvas_create(128, 80, CLEAR);
    const uint32_t palette[] = {rgba(200, 30, 40), rgba(250, 250, 250), rgba(30, 70, 170), rgba(20, 130, 60),
                                rgba(250, 200, 30), rgba(20, 20, 20), rgba(240, 120, 20), rgba(90, 170, 230)};
    for (int n = 0; n < 16; n++) {
        int x0 = (n % 4) * 32, y0 = (n / 4) * 20;
        // The seed is fixed, so the flags stay the same between runs.
        uint32_t a = palette[hash2(n, 0, 3) % 8], b = palette[hash2(n, 1, 3) % 8], d = palette[hash2(n, 2, 3) % 8];
        // Moves on to the next palette entry, wrapping after the eighth, so a and b differ; d may
        // still repeat one of them.
        if (b == a) b = palette[(hash2(n, 1, 3) + 1) % 8];
        // The sheet has four columns too, so each column holds one style.
        int style = n % 4;
        // Leaves one clear pixel round each flag, 30 x 18 in all; the stripes below are thirds of
        // that, 10 wide or 6 high.
        for (int y = 1; y < 19; y++)
            for (int x = 1; x < 31; x++) {
                uint32_t col;
                if (style == 0) col = x < 11 ? a : (x < 21 ? b : d);
                else if (style == 1) col = y < 7 ? a : (y < 13 ? b : d);
                else if (style == 2) col = (abs(x - 11) < 2 || abs(y - 10) < 2) ? b : a;
                else col = (x - 1) * 18 < (y - 1) * 30 ? a : b;
                canvas_put(c, x0 + x, y0 + y, col);
            }
        if (style == 3) canvas_circle(c, x0 + 16.0f, y0 + 10.0f, 4, d);
    }
    return c;
}

static Canvas ui_alert() {
    Canvas c = canvas_create(32, 32, CLEAR);
    // The dark triangle goes under the yellow one and shows as its border.
    canvas_polygon(c, {16, 1, 31, 29, 1, 29}, OUTLINE);
    canvas_polygon(c, {16, 4, 28.5f, 27.5f, 3.5f, 27.5f}, rgba(250, 200, 40));
    canvas_rect(c, 14.5f, 10, 17.5f, 20, rgba(30, 24, 10));
    canvas_rect(c, 14.5f, 22, 17.5f, 25, rgba(30, 24, 10));
    return c;
}

// The list order is also the cell order when it is handed to contact_sheet, which builds labels
// from the paths: they need a slash and a four-character extension. The sights are stored under
// the plain tool names, the cartridge icons under names ending in "ammo".
std::vector<ImageAsset> images_build_all() {
    return {
        {"png/splash.png", splash()},
        {"png/health.png", health()},
        {"png/block.png", block_icon()},
        {"png/grenade.png", grenade_icon()},
        {"png/semiammo.png", semi_ammo()},
        {"png/smgammo.png", smg_ammo()},
        {"png/shotgunammo.png", shotgun_ammo()},
        {"png/semi.png", sight_rifle()},
        {"png/smg.png", sight_smg()},
        {"png/shotgun.png", sight_shotgun()},
        {"png/white.png", white()},
        {"png/target.png", target()},
        {"png/indicator.png", indicator()},
        {"png/player.png", player_arrow()},
        {"png/medical.png", medical()},
        {"png/intel.png", intel_marker()},
        {"png/command.png", command_marker()},
        {"png/tracer.png", tracer_marker()},
        {"png/ui/wait.png", ui_wait()},
        {"png/ui/join.png", ui_join()},
        {"png/ui/reload.png", ui_reload()},
        {"png/ui/bg.png", ui_bg()},
        {"png/ui/input.png", ui_input()},
        {"png/ui/box_empty.png", ui_box_empty()},
        {"png/ui/box_check.png", ui_box_check()},
        {"png/ui/collapsed.png", ui_collapsed()},
        {"png/ui/expanded.png", ui_expanded()},
        {"png/ui/flags.png", ui_flags()},
        {"png/ui/alert.png", ui_alert()},
    };
}
