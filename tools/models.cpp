#include "models.h"

#include <cmath>
#include <cstring>

// The player's parts join up the way the player renderer stacks them, at 0.1 blocks per voxel:
// head, torso, legs and arms all hang from one point at the top of the torso. The head stands
// on it (pivot at the bottom of the neck, so it nods with the view), the torso hangs below it
// (pivot at its top, 10 voxels = 1 block), the legs hang from the torso's bottom (pivot at the
// hip, 11 voxels: a standing player's feet reach the ground 2.1 blocks below the head's base),
// and the arms turn about the shoulders 0.2 below it, reaching the tool 1 block ahead. Standing
// and crouched torsos share width and height, so the leg and intel offsets, which the renderer
// computes from the torso's size, are the same whichever it measures. Guns, the spade, the
// block and the grenade (0.05 per voxel) are held at their pivot: the trigger hand sits 4 voxels
// behind it, their length points forward (+y).

static const uint32_t SKIN = 0xE0AC82, SKIN_SHADE = 0xC58F68, EYE = 0x2A1E1A, MOUTH = 0xA86A54;
static const uint32_t TROUSERS = 0x5A6046, TROUSERS_DARK = 0x474C37, BOOT = 0x3A2A1E, BELT = 0x4A3520;
static const uint32_t BUCKLE = 0xC8A040, STRAP = 0x6B4A2A, BLOOD = 0x7A1010;
static const uint32_t WOOD = 0x8A5A30, WOOD_DARK = 0x6A4222, METAL = 0x4A4E55, METAL_DARK = 0x2E3136;
static const uint32_t METAL_LIGHT = 0x8A9098, STEEL = 0x9CA3AB, STEEL_EDGE = 0xC8CED4;
static const uint32_t BRASS = 0xC8A040, BRASS_DARK = 0x9A7A2A, POLYMER = 0x2B2D30, SHELL_RED = 0xB02828;
static const uint32_t RECOIL_PAD = 0x4A1A14, OLIVE = 0x55632E, OLIVE_DARK = 0x3A4420;
static const uint32_t CANVAS_DARK = 0x201810, WHITE = 0xF0F0EC, CROSS_RED = 0xC81E1E;

static VoxelModel head() {
    VoxelModel m = voxel_create(6, 6, 6, 3, 3, 0);
    voxel_box(m, {-3, -3, 0}, {3, 3, 4.6f}, SKIN);
    // Helmet in the team colour: crown, brim over the eyes, neck guard.
    voxel_box(m, {-3, -3, 4.6f}, {3, 3, 6}, VOXEL_TEAM);
    voxel_paint_box(m, {-3, -3, 3}, {3, -2, 5}, VOXEL_TEAM);
    voxel_paint_box(m, {-3, -3, 3.4f}, {-2, 2, 5}, VOXEL_TEAM);
    voxel_paint_box(m, {2, -3, 3.4f}, {3, 2, 5}, VOXEL_TEAM);
    voxel_paint_box(m, {-2, 2, 3}, {-1, 3, 4}, EYE);
    voxel_paint_box(m, {1, 2, 3}, {2, 3, 4}, EYE);
    voxel_paint_box(m, {-1, 2, 1}, {1, 3, 2}, MOUTH);
    voxel_paint_box(m, {-3, -1, 2}, {-2, 1, 3.4f}, SKIN_SHADE);  // ears
    voxel_paint_box(m, {2, -1, 2}, {3, 1, 3.4f}, SKIN_SHADE);
    voxel_grain(m, 0.05f, 1);
    return m;
}

// Paints the belt, buckle and a strap from the left shoulder to the right hip on a torso
// whose axis runs from `hip` to `neck` (pivot-relative y, z).
static void torso_details(VoxelModel& m, float hip_y, float hip_z, float neck_y, float neck_z) {
    float ay = neck_y - hip_y, az = neck_z - hip_z, len = sqrtf(ay * ay + az * az);
    auto along = [&](Vec3 p) { return ((p.y - hip_y) * ay + (p.z - hip_z) * az) / (len * len); };
    for (int x = 0; x < m.xsiz; x++)
        for (int y = 0; y < m.ysiz; y++)
            for (int z = 0; z < m.zsiz; z++) {
                if (!voxel_solid(m, x, y, z)) continue;
                Vec3 p = voxel_centre(m, x, y, z);
                float t = along(p);
                if (t < 0.08f) voxel_set(m, x, y, z, TROUSERS);
                else if (t < 0.18f) voxel_set(m, x, y, z, fabsf(p.x) < 1 && voxel_visibility(m, x, y, z) ? BUCKLE : BELT);
                else if (fabsf(t - (0.25f + (p.x + 4) / 8 * 0.65f)) < 0.07f) voxel_set(m, x, y, z, STRAP);
            }
}

static VoxelModel torso() {
    VoxelModel m = voxel_create(8, 4, 10, 4, 2, 10);
    voxel_box(m, {-4, -2, -10}, {4, 2, 0}, VOXEL_TEAM);
    voxel_erase_box(m, {-4, -2, -1}, {-3, 2, 0});  // sloping shoulders
    voxel_erase_box(m, {3, -2, -1}, {4, 2, 0});
    torso_details(m, -10, -10, 0, 0);
    voxel_paint_box(m, {-1, 1, -2}, {1, 2, 0}, SKIN);  // open collar
    voxel_grain(m, 0.05f, 2);
    return m;
}

static VoxelModel torso_crouched() {
    // Leaning forward: the hips sit 0.75 behind and 0.6 below the neck, where the renderer
    // hangs the crouched legs.
    VoxelModel m = voxel_create(8, 13, 10, 4, 10, 10);
    const float hip_y = -8.5f, hip_z = -7, neck_y = 0, neck_z = -0.3f;
    float ay = neck_y - hip_y, az = neck_z - hip_z, len = sqrtf(ay * ay + az * az);
    voxel_fill(m,
               [&](Vec3 p) {
                   float t = ((p.y - hip_y) * ay + (p.z - hip_z) * az) / (len * len);
                   float across = ((p.y - hip_y) * az - (p.z - hip_z) * ay) / len;
                   return fabsf(p.x) <= 4 && t >= 0 && t <= 1 && fabsf(across) <= 2.1f;
               },
               VOXEL_TEAM);
    torso_details(m, hip_y, hip_z, neck_y, neck_z);
    voxel_paint_box(m, {-1, 0.5f, -2}, {1, 3, 0}, SKIN);
    voxel_grain(m, 0.05f, 3);
    return m;
}

static VoxelModel arms() {
    VoxelModel m = voxel_create(14, 16, 7, 7, 1.5f, 5);
    const float r = 1.3f;
    // Right arm (-x) to the trigger hand, left arm across to the fore-end.
    Vec3 rs = {-5, 0, 0}, re = {-5.5f, 3.5f, -3.2f}, rh = {-3.4f, 8, -1.2f};
    Vec3 ls = {5, 0, 0}, le = {3.5f, 5, -3}, lh = {-2.4f, 12.5f, -0.6f};
    voxel_capsule(m, rs, re, r, VOXEL_TEAM);
    voxel_capsule(m, re, rh, r, VOXEL_TEAM);
    voxel_capsule(m, ls, le, r, VOXEL_TEAM);
    voxel_capsule(m, le, lh, r, VOXEL_TEAM);
    voxel_ellipsoid(m, rh, {1.4f, 1.4f, 1.4f}, SKIN);
    voxel_ellipsoid(m, lh, {1.4f, 1.4f, 1.4f}, SKIN);
    voxel_grain(m, 0.05f, 4);
    return m;
}

static VoxelModel leg() {
    VoxelModel m = voxel_create(3, 4, 11, 1.5f, 1.5f, 11);
    voxel_box(m, {-1.5f, -1.5f, -11}, {1.5f, 1.5f, 0}, TROUSERS);
    voxel_paint_box(m, {-1.5f, -1.5f, -11}, {1.5f, 1.5f, -8}, BOOT);
    voxel_box(m, {-1.5f, 1.5f, -11}, {1.5f, 2.5f, -9}, BOOT);  // toe cap
    voxel_paint_box(m, {-1.5f, 0.5f, -6}, {1.5f, 1.5f, -5}, TROUSERS_DARK);  // knee pad
    voxel_paint_box(m, {-1.5f, -1.5f, -1}, {1.5f, 1.5f, 0}, TROUSERS_DARK);  // seat of the belt
    voxel_grain(m, 0.05f, 5);
    return m;
}

static VoxelModel leg_crouched() {
    VoxelModel m = voxel_create(3, 11, 6, 1.5f, 1.5f, 6);
    voxel_box(m, {-1.5f, -1.5f, -3}, {1.5f, 7.5f, 0}, TROUSERS);  // thigh, forward to the knee
    voxel_box(m, {-1.5f, 4.5f, -6}, {1.5f, 7.5f, -2}, TROUSERS);  // shin, down to the ground
    voxel_paint_box(m, {-1.5f, 6.5f, -3}, {1.5f, 7.5f, 0}, TROUSERS_DARK);  // knee pad
    voxel_box(m, {-1.5f, 4.5f, -6}, {1.5f, 9.5f, -4}, BOOT);
    voxel_grain(m, 0.05f, 6);
    return m;
}

static VoxelModel dead() {
    // Lying on its back, head forward; the pivot rests 0.3 above the ground.
    VoxelModel m = voxel_create(14, 28, 6, 7, 14, 3);
    voxel_box(m, {0.4f, -14, -3}, {3.5f, -3, 0}, TROUSERS);
    voxel_box(m, {-3.5f, -14, -3}, {-0.4f, -3, 0}, TROUSERS);
    voxel_box(m, {0.4f, -14, -3}, {3.5f, -11.5f, 1.5f}, BOOT);
    voxel_box(m, {-3.5f, -14, -3}, {-0.4f, -11.5f, 1.5f}, BOOT);
    voxel_box(m, {-4, -3, -3}, {4, 7, 1}, VOXEL_TEAM);
    voxel_paint_box(m, {-4, -3, -3}, {4, -2, 1}, BELT);
    voxel_paint_box(m, {-0.6f, -3, 0}, {0.6f, -2, 1}, BUCKLE);
    voxel_box(m, {4, -2, -3}, {6.5f, 6.5f, -0.5f}, VOXEL_TEAM);  // arms along the body
    voxel_box(m, {-6.5f, -2, -3}, {-4, 6.5f, -0.5f}, VOXEL_TEAM);
    voxel_box(m, {4, -4, -3}, {6.5f, -2, -0.5f}, SKIN);
    voxel_box(m, {-6.5f, -4, -3}, {-4, -2, -0.5f}, SKIN);
    voxel_box(m, {-3, 7, -3}, {3, 13, 3}, SKIN);
    voxel_paint_box(m, {-3, 12, -3}, {3, 13, 3}, VOXEL_TEAM);  // helmet
    voxel_paint_box(m, {-3, 7, -3}, {3, 13, -2}, VOXEL_TEAM);
    voxel_paint_box(m, {-2, 10, 2}, {-1, 11, 3}, EYE);
    voxel_paint_box(m, {1, 10, 2}, {2, 11, 3}, EYE);
    voxel_paint_box(m, {-1, 8, 2}, {1, 9, 3}, MOUTH);
    voxel_fill(m, [](Vec3 p) { return p.z > 0 && p.z < 1 && (p.x - 1) * (p.x - 1) + (p.y - 3) * (p.y - 3) < 4; }, BLOOD);
    voxel_grain(m, 0.05f, 7);
    return m;
}

static VoxelModel intel() {
    // A case: on the ground it stands on its pivot, on a carrier's back it spans the torso.
    VoxelModel m = voxel_create(8, 3, 7, 4, 1.5f, 0);
    voxel_box(m, {-4, -1.5f, 0}, {4, 1.5f, 5}, VOXEL_TEAM);
    for (float x : {-3.5f, 3.5f})
        for (float z : {0.5f, 4.5f}) voxel_paint_box(m, {x - 0.5f, -1.5f, z - 0.5f}, {x + 0.5f, 1.5f, z + 0.5f}, METAL_LIGHT);
    voxel_paint_box(m, {-4, -1.5f, 2}, {4, 1.5f, 3}, METAL);  // band
    voxel_paint_box(m, {-2.5f, -1.5f, 3}, {-1.5f, 1.5f, 4}, BRASS);  // latches
    voxel_paint_box(m, {1.5f, -1.5f, 3}, {2.5f, 1.5f, 4}, BRASS);
    voxel_box(m, {-2, -0.5f, 5}, {-1, 0.5f, 6}, BELT);  // handle
    voxel_box(m, {1, -0.5f, 5}, {2, 0.5f, 6}, BELT);
    voxel_box(m, {-2, -0.5f, 6}, {2, 0.5f, 7}, BELT);
    voxel_grain(m, 0.04f, 8);
    return m;
}

static VoxelModel tent() {
    // A ridge tent in the team colour with a medical cross on both roof sides; it stands on
    // its pivot.
    VoxelModel m = voxel_create(11, 11, 8, 5.5f, 5.5f, 0);
    auto outer = [](Vec3 p) { return fabsf(p.x) <= 5.5f - p.z * 0.72f && p.z <= 7; };
    auto inner = [&](Vec3 p) { return fabsf(p.x) <= 4.3f - p.z * 0.72f && fabsf(p.y) < 4.5f; };
    voxel_fill(m, [&](Vec3 p) { return outer(p) && !inner(p) && fabsf(p.y) <= 5; }, VOXEL_TEAM);
    voxel_paint_box(m, {-1.5f, 4.5f, 0}, {1.5f, 5.5f, 3.5f}, CANVAS_DARK);  // door
    voxel_paint_box(m, {-5.5f, -5.5f, 0}, {5.5f, 5.5f, 1}, VOXEL_TEAM);
    for (int x = 0; x < m.xsiz; x++)
        for (int y = 0; y < m.ysiz; y++)
            for (int z = 0; z < m.zsiz; z++) {
                Vec3 p = voxel_centre(m, x, y, z);
                if (!voxel_solid(m, x, y, z) || fabsf(p.y) > 2.5f || p.z < 1.5f || p.z > 4.5f || fabsf(p.y) > 4) continue;
                if (!(voxel_visibility(m, x, y, z) & 0x03)) continue;  // the outside of the roof
                bool cross = fabsf(p.y) < 0.6f || fabsf(p.z - 3) < 0.6f;
                voxel_set(m, x, y, z, cross ? CROSS_RED : WHITE);
            }
    voxel_box(m, {-0.5f, -5.5f, 0}, {0.5f, -4.5f, 8}, WOOD);  // poles through the ridge
    voxel_box(m, {-0.5f, 4.5f, 3.5f}, {0.5f, 5.5f, 8}, WOOD);
    for (float x : {-5, 5})
        for (float y : {-5, 5}) voxel_box(m, {x - 0.5f, y - 0.5f, 0}, {x + 0.5f, y + 0.5f, 1}, WOOD_DARK);
    voxel_grain(m, 0.04f, 9);
    return m;
}

// Fills the lower wedge of a stock from the butt towards the grip.
static void stock_wedge(VoxelModel& m, float y0, float y1, float z_top, float z_butt, float half_x, uint32_t c) {
    voxel_fill(m,
               [=](Vec3 p) {
                   float t = (p.y - y0) / (y1 - y0);
                   return fabsf(p.x) <= half_x && t >= 0 && t <= 1 && p.z <= z_top && p.z >= z_butt + (z_top - z_butt) * t;
               },
               c);
}

// A pistol grip leaning back as it goes down.
static void grip(VoxelModel& m, float y, float z_top, float z_bottom, uint32_t c) {
    voxel_fill(m,
               [=](Vec3 p) {
                   float yy = y - (z_top - p.z) * 0.45f;
                   return fabsf(p.x) < 0.6f && p.z <= z_top && p.z >= z_bottom && p.y >= yy - 1.1f && p.y <= yy + 1.1f;
               },
               c);
}

static VoxelModel rifle() {
    VoxelModel m = voxel_create(3, 32, 8, 1.5f, 14, 5);
    voxel_box(m, {-1.5f, -14, -2}, {1.5f, -8, 1}, WOOD);
    stock_wedge(m, -14, -8, -2, -4, 1.5f, WOOD);
    voxel_paint_box(m, {-1.5f, -14, -5}, {1.5f, -13, 1}, METAL_DARK);  // butt plate
    voxel_box(m, {-1.5f, -8, -1}, {1.5f, 2, 1.6f}, METAL);              // receiver
    voxel_paint_box(m, {-1.5f, -7.5f, 0}, {-0.5f, -4.5f, 1}, METAL_LIGHT);  // ejection port, right
    grip(m, -4.5f, -1, -4, WOOD_DARK);
    voxel_box(m, {-0.5f, -4, -2}, {0.5f, -1.5f, -1.2f}, METAL_DARK);  // trigger guard
    voxel_box(m, {-0.6f, -1, -4.2f}, {0.6f, 1.4f, -1}, METAL_DARK);   // magazine
    voxel_box(m, {-1.5f, 2, -1.5f}, {1.5f, 9, 1}, WOOD);              // handguard
    voxel_box(m, {-0.5f, 2, 0}, {0.5f, 18, 1}, METAL_DARK);           // barrel
    voxel_box(m, {-0.5f, 16, 1}, {0.5f, 17, 2}, METAL_DARK);          // front sight
    voxel_box(m, {-0.5f, -1, 1.6f}, {0.5f, 0, 2.6f}, METAL_DARK);     // rear sight
    voxel_grain(m, 0.06f, 10);
    return m;
}

static VoxelModel smg() {
    VoxelModel m = voxel_create(3, 26, 11, 1.5f, 11, 8);
    voxel_box(m, {-0.5f, -11, 0}, {0.5f, -6, 1}, METAL_DARK);  // folding wire stock
    voxel_box(m, {-0.5f, -11, -2}, {0.5f, -6, -1}, METAL_DARK);
    voxel_box(m, {-1.5f, -11, -2}, {1.5f, -10, 1}, METAL_DARK);
    voxel_box(m, {-1.5f, -6, -1.5f}, {1.5f, 5, 1.5f}, 0x3C3F44);  // receiver
    voxel_paint_box(m, {-1.5f, -5, 0}, {-0.5f, -2.5f, 1}, METAL_LIGHT);
    grip(m, -4, -1.5f, -5, POLYMER);
    voxel_box(m, {-0.5f, -2.5f, -2.5f}, {0.5f, -0.5f, -1.5f}, METAL_DARK);
    voxel_box(m, {-0.6f, -0.5f, -8}, {0.6f, 1.5f, -1.5f}, METAL_DARK);  // long magazine
    voxel_box(m, {-1, 5, -0.5f}, {1, 10, 1}, METAL);                    // perforated shroud
    for (int y = 0; y < m.ysiz; y++) {
        Vec3 c = voxel_centre(m, 0, y, 0);
        if (c.y > 5.5f && c.y < 9.5f && ((int)floorf(c.y) & 1)) voxel_paint_box(m, {-1.5f, c.y - 0.5f, 0}, {1.5f, c.y + 0.5f, 1}, METAL_DARK);
    }
    voxel_box(m, {-0.5f, 10, 0}, {0.5f, 14.5f, 1}, METAL_DARK);  // barrel
    voxel_box(m, {-0.5f, 9, 1}, {0.5f, 10, 2}, METAL_DARK);
    voxel_box(m, {-0.5f, -5, 1.5f}, {0.5f, -4, 2.6f}, METAL_DARK);
    voxel_grain(m, 0.06f, 11);
    return m;
}

static VoxelModel shotgun() {
    VoxelModel m = voxel_create(3, 38, 8, 1.5f, 15, 5);
    voxel_box(m, {-1.5f, -15, -2}, {1.5f, -7, 1}, WOOD);
    stock_wedge(m, -15, -8, -2, -4, 1.5f, WOOD);
    voxel_paint_box(m, {-1.5f, -15, -5}, {1.5f, -14, 1}, RECOIL_PAD);
    voxel_box(m, {-1.5f, -7, -1.5f}, {1.5f, 3, 1.5f}, METAL);  // receiver
    voxel_paint_box(m, {-1.5f, -5, 0}, {-0.5f, -2, 1}, METAL_LIGHT);
    voxel_box(m, {-0.5f, -5, -2.5f}, {0.5f, -2, -1.5f}, METAL_DARK);  // trigger guard
    voxel_box(m, {-0.5f, 3, 0}, {0.5f, 22.5f, 1}, METAL_DARK);        // barrel
    voxel_box(m, {-0.5f, 3, -1}, {0.5f, 18, 0}, METAL_DARK);          // tube magazine
    voxel_box(m, {-1.5f, 5, -2}, {1.5f, 11, 0}, WOOD);                // pump
    for (float y : {6.5f, 8.5f, 10.5f}) voxel_paint_box(m, {-1.5f, y - 0.5f, -2}, {1.5f, y + 0.5f, 0}, WOOD_DARK);
    voxel_box(m, {-0.5f, 21.5f, 1}, {0.5f, 22.5f, 2}, BRASS);         // bead sight
    voxel_grain(m, 0.06f, 12);
    return m;
}

static VoxelModel spade() {
    VoxelModel m = voxel_create(7, 36, 3, 3.5f, 8, 1.5f);
    voxel_box(m, {-2.5f, -8, -0.5f}, {2.5f, -7, 0.5f}, WOOD_DARK);  // D-grip
    voxel_box(m, {-2.5f, -8, -0.5f}, {-1.5f, -4, 0.5f}, WOOD_DARK);
    voxel_box(m, {1.5f, -8, -0.5f}, {2.5f, -4, 0.5f}, WOOD_DARK);
    voxel_box(m, {-2.5f, -5, -0.5f}, {2.5f, -4, 0.5f}, WOOD_DARK);
    voxel_box(m, {-0.5f, -4, -0.5f}, {0.5f, 15, 0.5f}, WOOD);       // shaft
    voxel_box(m, {-1.5f, 13, -0.5f}, {1.5f, 15.5f, 0.5f}, METAL);   // socket
    voxel_fill(m,
               [](Vec3 p) {
                   if (p.y < 15 || p.y > 28) return false;
                   float half = std::min(3.5f, 1.6f + (p.y - 15) * 0.6f);
                   if (p.y > 24) half = 3.5f - (p.y - 24) * 0.75f;
                   float bend = p.y > 24 ? -1.0f : 0.0f;  // the tip dips to bite
                   return fabsf(p.x) <= half && p.z >= bend - 0.5f && p.z <= bend + 0.5f;
               },
               STEEL);
    voxel_fill(m, [](Vec3 p) { return p.y > 26 && p.y < 28 && p.z < 0; }, STEEL_EDGE);
    voxel_paint_box(m, {-3.5f, 26, -1.5f}, {3.5f, 28, -0.5f}, STEEL_EDGE);
    voxel_box(m, {-0.5f, 15, 0.5f}, {0.5f, 20, 1.5f}, METAL);  // spine
    voxel_grain(m, 0.05f, 13);
    return m;
}

static VoxelModel block() {
    VoxelModel m = voxel_create(10, 10, 10, 5, 5, 5);
    voxel_box(m, {-5, -5, -5}, {5, 5, 5}, 0xA0A0A0);
    voxel_grain(m, 0.05f, 14);
    return m;
}

static VoxelModel grenade() {
    VoxelModel m = voxel_create(6, 6, 9, 3, 3, 4.5f);
    voxel_ellipsoid(m, {0, 0, -1}, {3.05f, 3.05f, 3.6f}, OLIVE);
    for (int x = 0; x < m.xsiz; x++)
        for (int y = 0; y < m.ysiz; y++)
            for (int z = 0; z < m.zsiz; z++) {
                Vec3 p = voxel_centre(m, x, y, z);
                if (voxel_solid(m, x, y, z) && (fabsf(p.z + 1) < 0.6f || fabsf(p.x) < 0.6f || fabsf(p.y) < 0.6f))
                    voxel_set(m, x, y, z, OLIVE_DARK);  // pineapple grooves
            }
    voxel_box(m, {-1, -1, 2}, {1, 1, 3.6f}, METAL_LIGHT);  // fuse
    voxel_box(m, {-0.5f, 1, 3}, {0.5f, 2, 3.6f}, METAL);   // lever over the top and down the side
    voxel_box(m, {-0.5f, 2, 0}, {0.5f, 3, 3.6f}, METAL);
    voxel_box(m, {-2, -0.5f, 3}, {-1, 0.5f, 4}, BRASS);    // pin ring
    voxel_box(m, {-3, -0.5f, 2}, {-2, 0.5f, 3}, BRASS);
    voxel_grain(m, 0.05f, 15);
    return m;
}

static VoxelModel tracer(int length, uint32_t head, uint32_t tail) {
    VoxelModel m = voxel_create(2, length, 2, 1, length / 2.0f, 1);
    for (int y = 0; y < length; y++) {
        float t = (float)y / (length - 1);
        uint32_t c = 0;
        for (int shift = 0; shift <= 16; shift += 8) {
            int a = (tail >> shift) & 0xFF, b = (head >> shift) & 0xFF;
            c |= (uint32_t)lroundf(a + (b - a) * t) << shift;
        }
        for (int x = 0; x < 2; x++)
            for (int z = 0; z < 2; z++) voxel_set(m, x, y, z, c);
    }
    return m;
}

static VoxelModel casing_rifle() {
    VoxelModel m = voxel_create(5, 14, 5, 2.5f, 7, 2.5f);
    voxel_cylinder_y(m, 0, 0, 2.5f, -7, 4, BRASS);
    voxel_cylinder_y(m, 0, 0, 1.7f, 4, 7, BRASS);
    voxel_cylinder_y(m, 0, 0, 2.6f, -7, -6, BRASS_DARK);  // rim
    voxel_grain(m, 0.04f, 16);
    return m;
}

static VoxelModel casing_smg() {
    VoxelModel m = voxel_create(5, 9, 5, 2.5f, 4.5f, 2.5f);
    voxel_cylinder_y(m, 0, 0, 2.5f, -4.5f, 4.5f, BRASS);
    voxel_cylinder_y(m, 0, 0, 2.6f, -4.5f, -3.5f, BRASS_DARK);
    voxel_grain(m, 0.04f, 17);
    return m;
}

static VoxelModel casing_shotgun() {
    VoxelModel m = voxel_create(7, 18, 7, 3.5f, 9, 3.5f);
    voxel_cylinder_y(m, 0, 0, 3.3f, -4, 9, SHELL_RED);
    voxel_cylinder_y(m, 0, 0, 3.4f, -9, -4, BRASS);
    voxel_cylinder_y(m, 0, 0, 3.6f, -9, -8, BRASS_DARK);
    voxel_grain(m, 0.04f, 18);
    return m;
}

static VoxelModel semi_tracer() { return tracer(20, 0xFFF4B0, 0xC04A10); }
static VoxelModel smg_tracer() { return tracer(14, 0xFFE890, 0xD06018); }
static VoxelModel shotgun_tracer() { return tracer(6, 0xFFF8D0, 0xE09040); }

// One builder per entry of the client's model list, in its order.
static VoxelModel (*const BUILDERS[MODEL_COUNT])() = {
    dead,  head,  torso,   torso_crouched, arms,    leg,         leg_crouched, intel,       tent,
    rifle, smg,   shotgun, spade,          block,   grenade,     semi_tracer,  smg_tracer,  shotgun_tracer,
    casing_rifle, casing_smg, casing_shotgun,
};

std::vector<ModelAsset> models_build_all() {
    std::vector<ModelAsset> all;
    for (int id = 0; id < MODEL_COUNT; id++) all.push_back({kv6_model_list[id].file, kv6_model_list[id].scale, BUILDERS[id]()});
    return all;
}
