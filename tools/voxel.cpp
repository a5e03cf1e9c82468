/*
 * Builds small voxel models in a dense grid and encodes them as KV6 bytes. Shapes are given in
 * coordinates relative to the pivot, with z up: for_cells tests the centre of each cell and passes
 * the hits to voxel_set or voxel_clear, so later shapes overwrite earlier ones. voxel_encode_kv6
 * runs last, on the finished grid, because it derives the visible faces and normals from
 * neighbouring cells. The file's z axis points down, so z is flipped there and in the normals.
 */
#include "voxel.h"

#include <cmath>
#include <cstring>

#include "game/model.h"

// Marks a cell as filled, so that a black voxel still differs from an empty cell, which is 0.
static constexpr uint32_t SOLID = 0x01000000;

VoxelModel voxel_create(int xsiz, int ysiz, int zsiz, float xpivot, float ypivot, float zpivot) {
    VoxelModel m;
    m.xsiz = xsiz;
    m.ysiz = ysiz;
    m.zsiz = zsiz;
    m.xpivot = xpivot;
    m.ypivot = ypivot;
    m.zpivot = zpivot;
    m.cells.assign((size_t)xsiz * ysiz * zsiz, 0);
    return m;
}

// z runs fastest, then y, then x: in a 10 x 8 x 6 grid, cell (2, 3, 4) is (2 * 8 + 3) * 6 + 4 =
// 118. Callers check the bounds first.
static size_t cell_index(const VoxelModel& m, int x, int y, int z) {
    return ((size_t)x * m.ysiz + y) * m.zsiz + z;
}

bool voxel_inside(const VoxelModel& m, int x, int y, int z) {
    return x >= 0 && y >= 0 && z >= 0 && x < m.xsiz && y < m.ysiz && z < m.zsiz;
}

bool voxel_solid(const VoxelModel& m, int x, int y, int z) {
    return voxel_inside(m, x, y, z) && m.cells[cell_index(m, x, y, z)] != 0;
}

// Returns 0 for empty and outside cells as well as for solid black; ask voxel_solid to tell them
// apart.
uint32_t voxel_colour(const VoxelModel& m, int x, int y, int z) {
    return voxel_inside(m, x, y, z) ? m.cells[cell_index(m, x, y, z)] & 0xFFFFFF : 0;
}

// Cells outside the grid are ignored, and the top byte of `colour` is dropped in favour of the
// solid mark.
void voxel_set(VoxelModel& m, int x, int y, int z, uint32_t colour) {
    if (voxel_inside(m, x, y, z)) m.cells[cell_index(m, x, y, z)] = SOLID | (colour & 0xFFFFFF);
}

void voxel_clear(VoxelModel& m, int x, int y, int z) {
    if (voxel_inside(m, x, y, z)) m.cells[cell_index(m, x, y, z)] = 0;
}

// The half moves from a cell's corner to its centre: x = 0 with a pivot of 4 gives -3.5.
Vec3 voxel_centre(const VoxelModel& m, int x, int y, int z) {
    return {x + 0.5f - m.xpivot, y + 0.5f - m.ypivot, z + 0.5f - m.zpivot};
}

// Visits every cell whose centre passes the test; the test gets the pivot-relative centre.
template <typename Inside, typename Action>
static void for_cells(VoxelModel& m, Inside inside, Action action) {
    for (int x = 0; x < m.xsiz; x++)
        for (int y = 0; y < m.ysiz; y++)
            for (int z = 0; z < m.zsiz; z++)
                if (inside(voxel_centre(m, x, y, z))) action(x, y, z);
}

// Both bounds are inclusive but meet cell centres: with a whole-number pivot, 0 to 2 covers the
// two cells centred at 0.5 and 1.5.
static bool in_box(Vec3 p, Vec3 lo, Vec3 hi) {
    return p.x >= lo.x && p.x <= hi.x && p.y >= lo.y && p.y <= hi.y && p.z >= lo.z && p.z <= hi.z;
}

void voxel_box(VoxelModel& m, Vec3 lo, Vec3 hi, uint32_t colour) {
    for_cells(m, [&](Vec3 p) { return in_box(p, lo, hi); },
              [&](int x, int y, int z) { voxel_set(m, x, y, z, colour); });
}

void voxel_fill(VoxelModel& m, const std::function<bool(Vec3)>& inside, uint32_t colour) {
    for_cells(m, inside, [&](int x, int y, int z) { voxel_set(m, x, y, z, colour); });
}

void voxel_erase_box(VoxelModel& m, Vec3 lo, Vec3 hi) {
    for_cells(m, [&](Vec3 p) { return in_box(p, lo, hi); },
              [&](int x, int y, int z) { voxel_clear(m, x, y, z); });
}

// Recolours solid cells only, so the shape stays as it was.
void voxel_paint_box(VoxelModel& m, Vec3 lo, Vec3 hi, uint32_t colour) {
    for_cells(m, [&](Vec3 p) { return in_box(p, lo, hi); },
              [&](int x, int y, int z) {
                  if (voxel_solid(m, x, y, z)) voxel_set(m, x, y, z, colour);
              });
}

void voxel_ellipsoid(VoxelModel& m, Vec3 c, Vec3 r, uint32_t colour) {
    for_cells(m,
              [&](Vec3 p) {
                  // Dividing by the radii turns the ellipsoid into a unit sphere; each radius must
                  // be above zero.
                  float dx = (p.x - c.x) / r.x, dy = (p.y - c.y) / r.y, dz = (p.z - c.z) / r.z;
                  return dx * dx + dy * dy + dz * dz <= 1.0f;
              },
              [&](int x, int y, int z) { voxel_set(m, x, y, z, colour); });
}

void voxel_capsule(VoxelModel& m, Vec3 a, Vec3 b, float radius, uint32_t colour) {
    Vec3 ab = {b.x - a.x, b.y - a.y, b.z - a.z};
    float len2 = ab.x * ab.x + ab.y * ab.y + ab.z * ab.z;
    for_cells(m,
              [&](Vec3 p) {
                  Vec3 ap = {p.x - a.x, p.y - a.y, p.z - a.z};
                  // `t` is the position of the nearest point along the segment, clamped to its
                  // ends, which rounds off the capsule. If a equals b, t stays 0 and the shape is
                  // a sphere.
                  float t = len2 > 0 ? (ap.x * ab.x + ap.y * ab.y + ap.z * ab.z) / len2 : 0;
                  t = t < 0 ? 0 : (t > 1 ? 1 : t);
                  float dx = ap.x - ab.x * t, dy = ap.y - ab.y * t, dz = ap.z - ab.z * t;
                  return dx * dx + dy * dy + dz * dz <= radius * radius;
              },
              [&](int x, int y, int z) { voxel_set(m, x, y, z, colour); });
}

void voxel_cylinder_y(VoxelModel& m, float cx, float cz, float radius, float y0, float y1, uint32_t colour) {
    for_cells(m,
              [&](Vec3 p) {
                  float dx = p.x - cx, dz = p.z - cz;
                  return p.y >= y0 && p.y <= y1 && dx * dx + dz * dz <= radius * radius;
              },
              [&](int x, int y, int z) { voxel_set(m, x, y, z, colour); });
}

// Mixes position and seed without any stored state, so a cell's value does not depend on the order
// of visits.
static uint32_t hash3(uint32_t x, uint32_t y, uint32_t z, uint32_t seed) {
    uint32_t h = seed * 0x9E3779B9u ^ x * 0x85EBCA6Bu ^ y * 0xC2B2AE35u ^ z * 0x27D4EB2Fu;
    h ^= h >> 15;
    h *= 0x2C1B3C6Du;
    h ^= h >> 12;
    h *= 0x297A2D39u;
    h ^= h >> 15;
    return h;
}

void voxel_grain(VoxelModel& m, float amount, uint32_t seed) {
    for (int x = 0; x < m.xsiz; x++)
        for (int y = 0; y < m.ysiz; y++)
            for (int z = 0; z < m.zsiz; z++) {
                uint32_t c = voxel_colour(m, x, y, z);
                // Cells of exactly VOXEL_TEAM are left alone, because grain would change the value
                // they are recognised by.
                if (!voxel_solid(m, x, y, z) || c == VOXEL_TEAM) continue;
                // The factor lies between 1 - amount and 1 + amount: with 0.1, a channel of 200
                // lands between 180 and 220. All three channels share it, so brightness varies
                // rather than hue.
                float f = 1.0f + amount * ((hash3(x, y, z, seed) & 0xFFFF) / 32767.5f - 1.0f);
                uint32_t out = 0;
                for (int shift = 0; shift <= 16; shift += 8) {
                    int v = (int)lroundf(((c >> shift) & 0xFF) * f);
                    v = v < 1 ? 1 : (v > 255 ? 255 : v);  // never reach pure black
                    out |= (uint32_t)v << shift;
                }
                voxel_set(m, x, y, z, out);
            }
}

// Cells beyond the grid count as empty, so voxels on the border show their outer faces. 0 means
// either empty or fully enclosed.
int voxel_visibility(const VoxelModel& m, int x, int y, int z) {
    if (!voxel_solid(m, x, y, z)) return 0;
    int bits = 0;
    if (!voxel_solid(m, x - 1, y, z)) bits |= KV6_VISIBLE_NEG_X;
    if (!voxel_solid(m, x + 1, y, z)) bits |= KV6_VISIBLE_POS_X;
    if (!voxel_solid(m, x, y - 1, z)) bits |= KV6_VISIBLE_NEG_Y;
    if (!voxel_solid(m, x, y + 1, z)) bits |= KV6_VISIBLE_POS_Y;
    if (!voxel_solid(m, x, y, z + 1)) bits |= KV6_VISIBLE_TOP;  // model up is the file's -z
    if (!voxel_solid(m, x, y, z - 1)) bits |= KV6_VISIBLE_BOTTOM;
    return bits;
}

Vec3 voxel_table_normal(int i) {
    // The formula would give z = 256/255 here and the square root of a negative number, so the
    // last entry is set by hand.
    if (i >= 255) return {0, 0, 1};
    float z = (2.0f * i - 254.0f) / 255.0f;
    float r = sqrtf(1.0f - z * z);
    // Each entry turns by the golden angle, about 2.4 radians, while z rises evenly, which spreads
    // the directions over the sphere.
    float angle = i * 3.14159265f * (3.0f - sqrtf(5.0f));
    return {r * cosf(angle), r * sinf(angle), z};
}

int voxel_normal_index(const VoxelModel& m, int x, int y, int z) {
    // The directions towards empty cells within two cells give a smooth normal over curved
    // surfaces; the open faces themselves are added with more weight so that thin parts (a
    // blade, a shaft) still get a normal pointing out of them. In file axes (z down).
    float sx = 0, sy = 0, sz = 0;
    for (int dx = -2; dx <= 2; dx++)
        for (int dy = -2; dy <= 2; dy++)
            for (int dz = -2; dz <= 2; dz++) {
                // The limit of 6 keeps offsets such as (2, 1, 1) and drops (2, 2, 0), rounding the
                // neighbourhood.
                if (dx * dx + dy * dy + dz * dz > 6 || voxel_solid(m, x + dx, y + dy, z + dz)) continue;
                sx += dx;
                sy += dy;
                sz -= dz;
            }
    int bits = voxel_visibility(m, x, y, z);
    float ox = (bits & KV6_VISIBLE_POS_X ? 1.f : 0.f) - (bits & KV6_VISIBLE_NEG_X ? 1.f : 0.f);
    float oy = (bits & KV6_VISIBLE_POS_Y ? 1.f : 0.f) - (bits & KV6_VISIBLE_NEG_Y ? 1.f : 0.f);
    float oz = (bits & KV6_VISIBLE_BOTTOM ? 1.f : 0.f) - (bits & KV6_VISIBLE_TOP ? 1.f : 0.f);
    float sl = sqrtf(sx * sx + sy * sy + sz * sz), ol = sqrtf(ox * ox + oy * oy + oz * oz);
    float nx = 0, ny = 0, nz = 0;
    if (sl > 1e-4f) {
        nx = sx / sl;
        ny = sy / sl;
        nz = sz / sl;
    }
    // Both parts are brought to unit length first, so the 1.5 is the true weight of the open
    // faces, however many empty cells were counted.
    if (ol > 1e-4f) {
        nx += 1.5f * ox / ol;
        ny += 1.5f * oy / ol;
        nz += 1.5f * oz / ol;
    }
    float len = sqrtf(nx * nx + ny * ny + nz * nz);
    // The directions cancel out for a voxel standing alone, for example; entry 0 is then used.
    if (len < 1e-4f) return 0;
    nx /= len;
    ny /= len;
    nz /= len;
    int best = 0;
    float best_dot = -2;
    for (int i = 0; i < 256; i++) {
        Vec3 n = voxel_table_normal(i);
        float d = n.x * nx + n.y * ny + n.z * nz;
        // The largest dot product is the closest direction; on a tie the lower index stays.
        if (d > best_dot) {
            best_dot = d;
            best = i;
        }
    }
    return best;
}

static void put32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; i++) out.push_back((uint8_t)(v >> (8 * i)));
}

static void put16(std::vector<uint8_t>& out, uint16_t v) {
    out.push_back((uint8_t)v);
    out.push_back((uint8_t)(v >> 8));
}

static void putf(std::vector<uint8_t>& out, float f) {
    uint32_t v;
    // Copies the float's bits unchanged; put32 then writes them low byte first.
    memcpy(&v, &f, 4);
    put32(out, v);
}

std::vector<uint8_t> voxel_encode_kv6(const VoxelModel& m) {
    // Entries are gathered apart because their count has to be written before them.
    std::vector<uint8_t> entries;
    std::vector<uint32_t> per_x(m.xsiz, 0);
    std::vector<uint16_t> per_column((size_t)m.xsiz * m.ysiz, 0);
    uint32_t count = 0;
    for (int x = 0; x < m.xsiz; x++)
        for (int y = 0; y < m.ysiz; y++)
            for (int file_z = 0; file_z < m.zsiz; file_z++) {
                // File z 0 is the top: with zsiz 6 it reads model z 5, so each column is stored
                // from the top down.
                int z = m.zsiz - 1 - file_z;
                int bits = voxel_visibility(m, x, y, z);
                // Empty and enclosed cells are left out; the counts below cover stored voxels
                // only.
                if (!bits) continue;
                // Stored as 0xAARRGGBB, so the bytes run blue, green, red, alpha.
                put32(entries, 0xFF000000u | voxel_colour(m, x, y, z));
                put16(entries, (uint16_t)file_z);
                entries.push_back((uint8_t)bits);
                entries.push_back((uint8_t)voxel_normal_index(m, x, y, z));
                per_x[x]++;
                per_column[(size_t)x * m.ysiz + y]++;
                count++;
            }
    std::vector<uint8_t> out;
    out.reserve(KV6_HEADER_SIZE + entries.size() + 4 * per_x.size() + 2 * per_column.size());
    put32(out, 0x6C78764Bu);  // "Kvxl"
    put32(out, (uint32_t)m.xsiz);
    put32(out, (uint32_t)m.ysiz);
    put32(out, (uint32_t)m.zsiz);
    putf(out, m.xpivot);
    putf(out, m.ypivot);
    putf(out, (float)m.zsiz - m.zpivot);  // the file measures its pivot from the top
    put32(out, count);
    out.insert(out.end(), entries.begin(), entries.end());
    // A reader needs these counts to split the flat list by x and by column, so they must follow
    // the same order as the loops above.
    for (uint32_t n : per_x) put32(out, n);
    for (uint16_t n : per_column) put16(out, n);
    return out;
}
