#include "world/mapgen.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/log.h"

namespace {

// Colours in the store's order: red in bits 16-23, green 8-15, blue 0-7.
constexpr uint32_t rgb(int r, int g, int b) { return (uint32_t)r << 16 | (uint32_t)g << 8 | (uint32_t)b; }

// Own generator, so that a map depends on nothing but its seed.
struct Rng {
    uint64_t state;
    uint32_t next() {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        uint32_t x = (uint32_t)(state >> 32);
        x ^= x >> 16;
        x *= 0x7FEB352Du;
        x ^= x >> 15;
        return x;
    }
    float unit() { return (next() >> 8) / 16777216.0f; }
    int range(int lo, int hi) { return lo + (int)(next() % (uint32_t)(hi - lo + 1)); }  // inclusive
};

uint32_t hash3(int x, int y, uint32_t seed) {
    uint32_t h = (uint32_t)x * 0x8DA6B343u ^ (uint32_t)y * 0xD8163841u ^ seed * 0xCB1AB31Fu;
    h ^= h >> 13;
    h *= 0x5BD1E995u;
    h ^= h >> 15;
    return h;
}

float lattice(int x, int y, uint32_t seed) { return (hash3(x, y, seed) & 0xFFFF) / 65535.0f; }

float smooth(float t) { return t * t * (3 - 2 * t); }

float value_noise(float x, float y, float cell, uint32_t seed) {
    float fx = x / cell, fy = y / cell;
    int ix = (int)floorf(fx), iy = (int)floorf(fy);
    float tx = smooth(fx - ix), ty = smooth(fy - iy);
    float a = lattice(ix, iy, seed), b = lattice(ix + 1, iy, seed);
    float c = lattice(ix, iy + 1, seed), d = lattice(ix + 1, iy + 1, seed);
    return (a + (b - a) * tx) * (1 - ty) + (c + (d - c) * tx) * ty;
}

// Fractal noise in 0..1.
float fbm(float x, float y, float cell, int octaves, uint32_t seed) {
    float sum = 0, amp = 1, total = 0;
    for (int i = 0; i < octaves; i++) {
        sum += value_noise(x, y, cell, seed + (uint32_t)i * 101) * amp;
        total += amp;
        amp *= 0.5f;
        cell *= 0.5f;
    }
    return sum / total;
}

float smoothstep(float e0, float e1, float v) { return smooth(std::clamp((v - e0) / (e1 - e0), 0.0f, 1.0f)); }

// Scales each channel by f, keeping within 1..255.
uint32_t tint(uint32_t c, float f) {
    int r = std::clamp((int)lroundf(((c >> 16) & 0xFF) * f), 1, 255);
    int g = std::clamp((int)lroundf(((c >> 8) & 0xFF) * f), 1, 255);
    int b = std::clamp((int)lroundf((c & 0xFF) * f), 1, 255);
    return rgb(r, g, b);
}

// Colour varies in patches of one shade, never block by block: smooth noise over a surface
// (u, v) with cells of `cell` blocks, cut into three shades. Neighbouring faces then mostly
// share their exact colour, so the greedy mesher joins large surfaces into a few big quads,
// while the ground still shows irregular patches. `layer` gives each stratum its own pattern.
uint32_t patch(uint32_t c, int u, int v, int layer, uint32_t seed, float cell, float amount) {
    float n = value_noise((float)u, (float)v, cell, (seed ^ 0x5A5Au) + (uint32_t)layer * 7919u);
    // Interpolated noise gathers around the middle; these cuts give each shade about a third.
    int shade = n < 0.39f ? -1 : n < 0.61f ? 0 : 1;
    return tint(c, 1 + amount * (float)shade);
}

uint32_t mix(uint32_t a, uint32_t b, float t) {
    t = std::clamp(t, 0.0f, 1.0f);
    auto ch = [&](int s) { return (int)lroundf(((a >> s) & 0xFF) * (1 - t) + ((b >> s) & 0xFF) * t); };
    return rgb(ch(16), ch(8), ch(0));
}

const uint32_t WATER = rgb(44, 96, 168), SAND = rgb(204, 188, 132), GRASS_LOW = rgb(62, 122, 46);
const uint32_t GRASS_HIGH = rgb(120, 152, 64), ROCK = rgb(124, 118, 112), SNOW = rgb(236, 238, 242);
const uint32_t DIRT = rgb(118, 84, 52), STONE = rgb(98, 94, 90), GRAVEL = rgb(168, 158, 128);
const uint32_t BRICK = rgb(150, 62, 48), PLASTER = rgb(206, 196, 170), PLANKS = rgb(140, 100, 62);
const uint32_t ROOF_SLATE = rgb(72, 66, 70), ROOF_TILE = rgb(162, 72, 50), FLOOR = rgb(112, 90, 70);
const uint32_t TOWER_STONE = rgb(132, 132, 138), DECK = rgb(148, 106, 64), RAIL = rgb(108, 76, 46);
const uint32_t PILLAR = rgb(118, 116, 110), TRUNK = rgb(96, 70, 44), LEAVES = rgb(56, 108, 38);

struct Rect {
    int x0, y0, x1, y1;  // inclusive
};

// Every block a shade of its own, as on maps players build and paint by hand: a brightness step
// and a small tilt of each channel, from a hash of the position, so neighbours almost never share
// their exact colour.
uint32_t speckle(uint32_t c, int x, int y, int z, uint32_t seed) {
    uint32_t h = hash3(x ^ z << 12, y ^ z << 9, seed ^ 0xC0FFEEu);
    float bright = 1 + 0.2f * (((h & 0xFF) / 255.0f) - 0.5f);
    auto ch = [&](int s, int jitter) {
        int v = (int)lroundf(((c >> s) & 0xFF) * bright) + jitter;
        return std::clamp(v, 1, 255);
    };
    return rgb(ch(16, (int)(h >> 8 & 7) - 3), ch(8, (int)(h >> 11 & 7) - 3), ch(0, (int)(h >> 14 & 7) - 3));
}

struct Gen {
    VxlMap* map;
    int w, h, d;
    uint32_t seed;
    MapgenLayout layout;
    std::vector<int> ground;  // height of each column's top above the bottom layer (0 = water)
    std::vector<Rect> taken;  // footprints of placed structures
    float river_half;
    MapgenStyle style;
    // Rugged maps: per column the z range left open under a cliff's rim (none when first > last).
    std::vector<int16_t> cut_first, cut_last;

    int height_at(int x, int y) const {
        x = std::clamp(x, 0, w - 1);
        y = std::clamp(y, 0, h - 1);
        return ground[(size_t)y * w + x];
    }
    int top_z(int x, int y) const { return d - 1 - height_at(x, y); }
    float river_x(float y) const {
        return w * 0.5f + w * 0.07f * sinf(y / h * 6.2831853f * 1.3f + (seed % 628) / 100.0f) +
               w * 0.03f * (value_noise(y, 0, h / 6.0f, seed + 7) * 2 - 1);
    }
    void set(int x, int y, int z, uint32_t colour) {
        vxl_set(map, x, y, z, style == MAPGEN_RUGGED ? speckle(colour, x, y, z, seed) : colour);
    }
    bool cut(int x, int y, int z) const {
        size_t i = (size_t)y * w + x;
        return !cut_first.empty() && z >= cut_first[i] && z <= cut_last[i];
    }
};

void terrain(Gen& g) {
    const int max_height = std::min(g.d - 1, std::max(2, g.d * 5 / 8));
    g.ground.assign((size_t)g.w * g.h, 0);
    float scale = std::min(g.w, g.h);
    for (int y = 0; y < g.h; y++)
        for (int x = 0; x < g.w; x++) {
            float n = fbm((float)x, (float)y, scale / 4, 5, g.seed);
            float ridge = 1 - fabsf(value_noise((float)x, (float)y, scale / 5, g.seed + 50) * 2 - 1);
            float t = smoothstep(0.3f, 0.78f, n);
            // Mostly rolling ground, a few high hills, and ponds where the ground dips lowest.
            float height = powf(t, 1.5f) * max_height * 0.8f + ridge * ridge * ridge * max_height * 0.15f - 1.0f;
            if (g.style == MAPGEN_RUGGED) {
                // Mesas: where a second noise is high the ground steps up one or two levels at once,
                // so their edges are sheer cliff walls.
                float mesa = fbm((float)x, (float)y, scale / 5, 3, g.seed + 300);
                if (mesa > 0.56f) height += std::max(2.0f, g.d * 0.13f);
                if (mesa > 0.66f) height += std::max(2.0f, g.d * 0.1f);
            }
            // The river valley down the middle, with banks.
            float dist = fabsf(x - g.river_x((float)y));
            height *= smoothstep(g.river_half, g.river_half + scale * 0.06f, dist);
            // Flat open ground for the two bases.
            for (int t = 0; t < 2; t++) {
                float dx = (float)x - g.layout.base_x[t], dy = (float)y - g.layout.base_y[t];
                float r = sqrtf(dx * dx + dy * dy), flat = (float)(g.d - 1 - g.layout.base_z);
                float k = smoothstep((float)g.layout.base_radius, g.layout.base_radius * 1.8f, r);
                height = flat + (height - flat) * k;
            }
            int hh = (int)lroundf(height);
            if (dist < g.river_half || hh < 1) hh = 0;
            g.ground[(size_t)y * g.w + x] = std::clamp(hh, 0, max_height);
        }
}

enum Material { GROUND_GRASS, GROUND_SAND, GROUND_ROCK, GROUND_SNOW, GROUND_GRAVEL };

struct Surface {
    Material material;
    uint32_t colour;
};

Surface surface_of(const Gen& g, int x, int y) {
    int hh = g.height_at(x, y);
    int slope = 0;
    for (int k = 0; k < 4; k++) {
        static const int dx[] = {1, -1, 0, 0}, dy[] = {0, 0, 1, -1};
        slope = std::max(slope, abs(hh - g.height_at(x + dx[k], y + dy[k])));
    }
    const int high = std::max(1, g.d * 5 / 8);
    for (int t = 0; t < 2; t++) {
        float dx = (float)x - g.layout.base_x[t], dy = (float)y - g.layout.base_y[t];
        if (dx * dx + dy * dy < (float)g.layout.base_radius * g.layout.base_radius) return {GROUND_GRAVEL, GRAVEL};
    }
    if (hh <= 2) {
        // Beaches only along the water; low ground further off stays grass.
        for (int dy = -3; dy <= 3; dy++)
            for (int dx = -3; dx <= 3; dx++)
                if (g.height_at(x + dx, y + dy) == 0) return {GROUND_SAND, SAND};
    }
    if (hh >= high * 0.9f) return {GROUND_SNOW, SNOW};
    if (slope >= 3 || hh >= high * 0.68f) return {GROUND_ROCK, mix(ROCK, rgb(170, 164, 156), (float)hh / high)};
    float patch = value_noise((float)x, (float)y, 9, g.seed + 90);
    return {GROUND_GRASS, mix(mix(GRASS_LOW, GRASS_HIGH, (float)hh / (high * 0.68f)), rgb(96, 108, 40), patch > 0.7f ? 0.5f : 0.0f)};
}

// Stone in bands three blocks high, alternately lighter and darker, each band with its own
// patches: the strata that show in cliff faces and under foundations.
uint32_t stone_at(const Gen& g, int x, int y, int z) {
    int band = z / 3;
    return patch((band & 1) ? STONE : tint(STONE, 0.88f), x, y, 3 + band, g.seed, 6, 0.05f);
}

// The neighbour (0..3 of dx, dy below) at least five blocks below a column, the lowest of them;
// -1 when the column is no cliff top.
const int NEIGHBOUR_DX[] = {1, -1, 0, 0}, NEIGHBOUR_DY[] = {0, 0, 1, -1};
int cliff_side(const Gen& g, int x, int y) {
    int hh = g.height_at(x, y), side = -1, lowest = hh - 5;
    for (int k = 0; k < 4; k++) {
        int nx = x + NEIGHBOUR_DX[k], ny = y + NEIGHBOUR_DY[k];
        if (nx < 0 || ny < 0 || nx >= g.w || ny >= g.h) continue;
        int n = g.height_at(nx, ny);
        if (n <= lowest) lowest = n, side = k;
    }
    return side;
}

// Overhangs: along stretches of cliff the rim stays, two or three blocks thick, and the wall
// under it is cut back by one column down to the ground in front. The rim hangs on the column
// behind it, which must itself be no cut cliff top, so no piece is left floating.
void undercut(Gen& g) {
    g.cut_first.assign((size_t)g.w * g.h, 1);
    g.cut_last.assign((size_t)g.w * g.h, 0);
    for (int y = 0; y < g.h; y++)
        for (int x = 0; x < g.w; x++) {
            int side = cliff_side(g, x, y);
            if (side < 0 || value_noise((float)x, (float)y, 5, g.seed + 400) < 0.4f) continue;
            int bx = x - NEIGHBOUR_DX[side], by = y - NEIGHBOUR_DY[side];
            if (bx < 0 || by < 0 || bx >= g.w || by >= g.h) continue;
            if (g.height_at(bx, by) < g.height_at(x, y) || cliff_side(g, bx, by) >= 0) continue;
            int low = g.height_at(x + NEIGHBOUR_DX[side], y + NEIGHBOUR_DY[side]);
            int rim = 2 + (int)(hash3(x, y, g.seed + 401) & 1);
            int first = g.top_z(x, y) + rim, last = g.d - 2 - low;
            if (first > last) continue;
            g.cut_first[(size_t)y * g.w + x] = (int16_t)first;
            g.cut_last[(size_t)y * g.w + x] = (int16_t)last;
        }
}

void fill_terrain(Gen& g) {
    // The new store has a floor in the bottom layer. Taking it away last column first keeps
    // every removal at the end of its chunk's list, and filling columns in the store's own key
    // order (y, x, then z downwards) then appends instead of inserting.
    for (int y = g.h - 1; y >= 0; y--)
        for (int x = g.w - 1; x >= 0; x--) vxl_set_air(g.map, x, y, g.d - 1);
    for (int y = 0; y < g.h; y++)
        for (int x = 0; x < g.w; x++) {
            int hh = g.height_at(x, y), top = g.d - 1 - hh;
            if (hh == 0) {
                g.set(x, y, g.d - 1, patch(WATER, x, y, 0, g.seed, 14, 0.04f));
                continue;
            }
            Surface surface = surface_of(g, x, y);
            bool rocky = surface.material == GROUND_ROCK || surface.material == GROUND_SNOW;
            for (int z = top; z < g.d; z++) {
                if (g.cut(x, y, z)) continue;
                int depth = z - top;
                uint32_t c;
                // Under the top: a few blocks of soil (sand on beaches), then stone in strata.
                if (depth == 0) c = patch(surface.colour, x, y, 1, g.seed, 7, 0.05f);
                else if (depth < 3 && !rocky) c = patch(surface.material == GROUND_SAND ? SAND : DIRT, x, y, 2, g.seed, 6, 0.06f);
                else c = stone_at(g, x, y, z);
                g.set(x, y, z, c);
            }
        }
}

bool overlaps(const Gen& g, Rect r, int margin) {
    if (r.x0 < margin || r.y0 < margin || r.x1 >= g.w - margin || r.y1 >= g.h - margin) return true;
    for (const Rect& t : g.taken)
        if (r.x0 <= t.x1 + margin && r.x1 >= t.x0 - margin && r.y0 <= t.y1 + margin && r.y1 >= t.y0 - margin) return true;
    for (int t = 0; t < 2; t++) {
        int cx = std::clamp(g.layout.base_x[t], r.x0, r.x1), cy = std::clamp(g.layout.base_y[t], r.y0, r.y1);
        float dx = (float)cx - g.layout.base_x[t], dy = (float)cy - g.layout.base_y[t];
        if (sqrtf(dx * dx + dy * dy) < g.layout.base_radius * 1.9f) return true;
    }
    return false;
}

// Ground under a footprint: the highest top (smallest z) and whether any of it is water.
int footprint_floor(const Gen& g, Rect r, bool* wet, int* spread) {
    int lo = g.d, hi = -1;
    *wet = false;
    for (int y = r.y0; y <= r.y1; y++)
        for (int x = r.x0; x <= r.x1; x++) {
            int z = g.top_z(x, y);
            lo = std::min(lo, z);
            hi = std::max(hi, z);
            if (g.height_at(x, y) == 0) *wet = true;
        }
    *spread = hi - lo;
    return lo;
}

// Solid ground from z_floor down to the terrain under every column of the footprint.
void foundation(Gen& g, Rect r, int z_floor, uint32_t colour) {
    for (int y = r.y0; y <= r.y1; y++)
        for (int x = r.x0; x <= r.x1; x++)
            for (int z = z_floor; z < g.top_z(x, y); z++) g.set(x, y, z, colour);
}

void house(Gen& g, Rng& rng) {
    for (int attempt = 0; attempt < 60; attempt++) {
        int bw = rng.range(9, 15), bl = rng.range(9, 15);
        int x0 = rng.range(0, std::max(0, g.w - bw - 1)), y0 = rng.range(0, std::max(0, g.h - bl - 1));
        Rect r = {x0, y0, x0 + bw - 1, y0 + bl - 1};
        bool wet;
        int spread;
        if (overlaps(g, r, 6)) continue;
        int floor_z = footprint_floor(g, r, &wet, &spread);
        int storeys = rng.range(1, 2), storey = 5;
        int roof_z = floor_z - storeys * storey;
        if (wet || spread > 4 || roof_z < 2 + std::min(bw, bl) / 2) continue;
        uint32_t walls[] = {BRICK, PLASTER, PLANKS};
        uint32_t wall = walls[rng.range(0, 2)];
        bool gabled = rng.range(0, 1) == 1;
        uint32_t roof = gabled ? ROOF_TILE : ROOF_SLATE;
        foundation(g, r, floor_z, STONE);
        for (int y = r.y0; y <= r.y1; y++)
            for (int x = r.x0; x <= r.x1; x++) {
                bool edge = x == r.x0 || x == r.x1 || y == r.y0 || y == r.y1;
                bool corner = (x == r.x0 || x == r.x1) && (y == r.y0 || y == r.y1);
                g.set(x, y, floor_z, FLOOR);
                for (int s = 0; s < storeys; s++) {
                    int base = floor_z - s * storey;
                    if (s > 0 && !edge) g.set(x, y, base, FLOOR);  // upper floor
                    if (!edge) continue;
                    for (int z = base - 1; z > base - storey; z--) {
                        int up = base - z;  // 1 at the floor
                        bool window = !corner && up >= 2 && up <= 3 && ((x - r.x0 + y - r.y0) % 4 == 2 || (x - r.x0 + y - r.y0) % 4 == 3);
                        if (window) continue;
                        g.set(x, y, z, corner ? tint(wall, 0.8f) : patch(wall, x + y, z, 0, g.seed, 4, 0.05f));
                    }
                }
                g.set(x, y, roof_z, roof);
                if (gabled) {
                    // Stepped gable rising towards the ridge along the long side.
                    int rise = bw <= bl ? std::min(x - r.x0, r.x1 - x) : std::min(y - r.y0, r.y1 - y);
                    for (int k = 1; k <= rise && roof_z - k > 0; k++)
                        g.set(x, y, roof_z - k, k == rise ? tint(roof, 0.8f) : roof);
                } else if (edge) {
                    g.set(x, y, roof_z - 1, tint(roof, 0.85f));  // parapet
                }
            }
        // A door in the middle of one side, two wide and three high.
        int side = rng.range(0, 3), mx = (r.x0 + r.x1) / 2, my = (r.y0 + r.y1) / 2;
        for (int k = 0; k < 2; k++)
            for (int up = 1; up <= 3; up++) {
                int z = floor_z - up;
                if (side == 0) vxl_set_air(g.map, mx + k, r.y0, z);
                else if (side == 1) vxl_set_air(g.map, mx + k, r.y1, z);
                else if (side == 2) vxl_set_air(g.map, r.x0, my + k, z);
                else vxl_set_air(g.map, r.x1, my + k, z);
            }
        g.taken.push_back(r);
        return;
    }
}

void tower(Gen& g, Rng& rng) {
    for (int attempt = 0; attempt < 60; attempt++) {
        int size = rng.range(5, 7);
        int x0 = rng.range(0, std::max(0, g.w - size - 1)), y0 = rng.range(0, std::max(0, g.h - size - 1));
        Rect r = {x0, y0, x0 + size - 1, y0 + size - 1};
        bool wet;
        int spread;
        if (overlaps(g, {r.x0 - 1, r.y0 - 1, r.x1 + 1, r.y1 + 1}, 6)) continue;
        int floor_z = footprint_floor(g, r, &wet, &spread);
        int top = floor_z - rng.range(std::max(4, g.d / 3), std::max(5, g.d * 3 / 8));
        if (wet || spread > 3 || top < 3) continue;
        foundation(g, r, floor_z, TOWER_STONE);
        int mx = (r.x0 + r.x1) / 2;
        for (int y = r.y0; y <= r.y1; y++)
            for (int x = r.x0; x <= r.x1; x++) {
                bool edge = x == r.x0 || x == r.x1 || y == r.y0 || y == r.y1;
                g.set(x, y, floor_z, TOWER_STONE);
                for (int z = floor_z - 1; z > top; z--) {
                    bool door = y == r.y0 && (x == mx) && floor_z - z <= 3;
                    bool slit = edge && (floor_z - z) % 6 == 4 && (x == mx || y == (r.y0 + r.y1) / 2);
                    if (edge && !door && !slit) g.set(x, y, z, patch(TOWER_STONE, x + y, z, 0, g.seed, 4, 0.06f));
                }
            }
        // A platform one block wider than the shaft, with battlements.
        for (int y = r.y0 - 1; y <= r.y1 + 1; y++)
            for (int x = r.x0 - 1; x <= r.x1 + 1; x++) {
                g.set(x, y, top, tint(TOWER_STONE, 0.85f));
                bool rim = x == r.x0 - 1 || x == r.x1 + 1 || y == r.y0 - 1 || y == r.y1 + 1;
                if (rim && ((x + y) & 1) == 0) g.set(x, y, top - 1, TOWER_STONE);
            }
        g.taken.push_back({r.x0 - 1, r.y0 - 1, r.x1 + 1, r.y1 + 1});
        return;
    }
}

void bridge(Gen& g, int y_centre) {
    const int half_width = 2;
    int xr = (int)lroundf(g.river_x((float)y_centre));
    if (xr < 2 || xr >= g.w - 2) return;
    // Walk out from the river until the banks rise to the deck's level.
    int deck_height = std::max(3, g.d / 12);
    int x_west = xr, x_east = xr;
    while (x_west > 0 && g.height_at(x_west, y_centre) < deck_height) x_west--;
    while (x_east < g.w - 1 && g.height_at(x_east, y_centre) < deck_height) x_east++;
    if (x_east - x_west < 4) return;
    Rect r = {x_west, y_centre - half_width, x_east, y_centre + half_width - 1};
    if (overlaps(g, r, 1)) return;
    int deck_z = g.d - 1 - deck_height;
    for (int x = x_west; x <= x_east; x++) {
        for (int y = r.y0; y <= r.y1; y++) {
            if (g.top_z(x, y) <= deck_z) continue;  // solid ground already
            g.set(x, y, deck_z, DECK);
            bool rail = y == r.y0 || y == r.y1;
            if (rail) g.set(x, y, deck_z - 1, RAIL);
        }
        // Stone piers every eight blocks, from the deck down into the water.
        if ((x - x_west) % 8 == 4 && x < x_east - 2)
            for (int y = r.y0 + 1; y <= r.y1 - 1; y++)
                for (int z = deck_z + 1; z < g.top_z(x, y); z++) g.set(x, y, z, PILLAR);
    }
    g.taken.push_back(r);
}

// A tree on open grass: a trunk with a round crown, which falls when the trunk is cut.
void tree(Gen& g, Rng& rng) {
    for (int attempt = 0; attempt < 20; attempt++) {
        int x = rng.range(3, std::max(3, g.w - 4)), y = rng.range(3, std::max(3, g.h - 4));
        int hh = g.height_at(x, y);
        const int high = std::max(1, g.d * 5 / 8);
        if (hh < 3 || hh > high * 0.6f || overlaps(g, {x - 2, y - 2, x + 2, y + 2}, 1)) continue;
        bool level = true;
        for (int k = 0; k < 4; k++) {
            static const int dx[] = {1, -1, 0, 0}, dy[] = {0, 0, 1, -1};
            level = level && abs(g.height_at(x + dx[k], y + dy[k]) - hh) <= 1;
        }
        int trunk = rng.range(4, 6), ground_z = g.top_z(x, y), crown_z = ground_z - trunk;
        if (!level || crown_z < 4) continue;
        float rx = 2.2f + rng.unit(), rz = 1.8f + rng.unit() * 0.8f;
        for (int dz = -3; dz <= 3; dz++)
            for (int dy = -3; dy <= 3; dy++)
                for (int dx = -3; dx <= 3; dx++) {
                    float e = (dx * dx + dy * dy) / (rx * rx) + dz * dz / (rz * rz);
                    int z = crown_z + dz;
                    if (e <= 1 && z < ground_z && z >= 0) {
                        uint32_t leaf = patch(LEAVES, x + dx, y + dy, z, g.seed, 3, 0.1f);
                        g.set(x + dx, y + dy, z, dz > 0 ? tint(leaf, 0.85f) : leaf);
                    }
                }
        for (int z = ground_z - 1; z > crown_z - 1 && z >= 0; z--) g.set(x, y, z, TRUNK);
        return;
    }
}

}  // namespace

MapgenLayout mapgen_layout(int width, int height, int depth, uint32_t seed) {
    MapgenLayout l;
    Rng rng{seed * 0x9E3779B97F4A7C15ull + 0x1234};
    l.base_radius = std::max(2, std::min(width, height) * 7 / 100);
    int spread = std::max(1, height / 6);
    for (int t = 0; t < 2; t++) {
        l.base_x[t] = t == 0 ? width * 14 / 100 : width - 1 - width * 14 / 100;
        l.base_y[t] = height / 2 + rng.range(-spread, spread);
    }
    l.base_z = std::max(0, depth - 1 - std::max(1, depth / 8));
    return l;
}

int mapgen_style_from_name(const char* name) {
    if (!name) return -1;
    if (strcmp(name, "default") == 0) return MAPGEN_DEFAULT;
    if (strcmp(name, "rugged") == 0) return MAPGEN_RUGGED;
    return -1;
}

const char* mapgen_style_name(MapgenStyle style) { return style == MAPGEN_RUGGED ? "rugged" : "default"; }

void mapgen_generate(VxlMap* map, uint32_t seed, MapgenStyle style) {
    if (!map || map->width <= 0 || map->height <= 0 || map->depth <= 0) return;
    Gen g{map, map->width, map->height, map->depth, seed, mapgen_layout(map->width, map->height, map->depth, seed), {}, {}, 0,
          style, {}, {}};
    g.river_half = std::max(1.5f, std::min(g.w, g.h) * 0.02f + 2);
    terrain(g);
    if (style == MAPGEN_RUGGED) undercut(g);
    fill_terrain(g);
    Rng rng{(uint64_t)seed * 0xD1B54A32D192ED03ull + 99};
    // Bridges first: they need the river crossings free.
    for (float f : {0.25f, 0.5f, 0.75f}) bridge(g, (int)(g.h * f));
    float area = (float)g.w * g.h / (512.0f * 512.0f);
    int houses = (int)lroundf(12 * area), towers = (int)lroundf(5 * area);
    for (int i = 0; i < houses; i++) house(g, rng);
    for (int i = 0; i < towers; i++) tower(g, rng);
    int trees = (int)lroundf(180 * area);
    for (int i = 0; i < trees; i++) tree(g, rng);
    log_debug("map from seed %u: %i structures", seed, (int)g.taken.size());
}

void mapgen_document(int width, int height, int depth, uint32_t seed, std::vector<uint8_t>* out, MapgenStyle style) {
    VxlMap map = {};
    vxl_create(&map, width, height, depth, nullptr, 0);
    mapgen_generate(&map, seed, style);
    vxl_write(&map, out);
    vxl_free(&map);
}
