#pragma once
// Voxel models as the asset tools build them: a dense grid of coloured cells shaped with a few
// solids, written in the KV6 layout that the client loads.
//
// Axes are the model's own, as the player renderer places it: x across (+x is the model's
// left), y forward, z up. Shapes take coordinates relative to the pivot in voxel units, so a
// cell (i, j, k) is the unit cube whose centre is (i + 0.5 - xpivot, j + 0.5 - ypivot,
// k + 0.5 - zpivot). The KV6 file counts its height downwards from the top; the writer flips it.
#include <cstdint>
#include <functional>
#include <vector>

// Colours are 0xRRGGBB. Pure black (0x000000) is a valid cell colour: those voxels take the team
// colour of whoever the model belongs to.
constexpr uint32_t VOXEL_TEAM = 0x000000;

struct VoxelModel {
    int xsiz = 0, ysiz = 0, zsiz = 0;
    float xpivot = 0, ypivot = 0, zpivot = 0;  // zpivot counted upwards from the bottom
    std::vector<uint32_t> cells;               // 0 = empty, else 0x01000000 | colour
};

struct Vec3 {
    float x, y, z;
};

VoxelModel voxel_create(int xsiz, int ysiz, int zsiz, float xpivot, float ypivot, float zpivot);
bool voxel_inside(const VoxelModel& m, int x, int y, int z);
bool voxel_solid(const VoxelModel& m, int x, int y, int z);
uint32_t voxel_colour(const VoxelModel& m, int x, int y, int z);  // 0xRRGGBB, 0 for empty cells
void voxel_set(VoxelModel& m, int x, int y, int z, uint32_t colour);
void voxel_clear(VoxelModel& m, int x, int y, int z);
// Centre of a cell relative to the pivot.
Vec3 voxel_centre(const VoxelModel& m, int x, int y, int z);

// Solids, pivot-relative. Every cell whose centre lies inside is set (or cleared with `erase`).
void voxel_box(VoxelModel& m, Vec3 lo, Vec3 hi, uint32_t colour);
void voxel_erase_box(VoxelModel& m, Vec3 lo, Vec3 hi);
void voxel_ellipsoid(VoxelModel& m, Vec3 centre, Vec3 radius, uint32_t colour);
// A rod of the given radius from a to b, with round ends.
void voxel_capsule(VoxelModel& m, Vec3 a, Vec3 b, float radius, uint32_t colour);
// A cylinder around the y axis (the length of guns and casings) from y0 to y1.
void voxel_cylinder_y(VoxelModel& m, float cx, float cz, float radius, float y0, float y1, uint32_t colour);
// Any solid: every cell whose centre passes the test is set.
void voxel_fill(VoxelModel& m, const std::function<bool(Vec3)>& inside, uint32_t colour);
// Repaints the solid cells inside a box (details on a surface) without adding cells.
void voxel_paint_box(VoxelModel& m, Vec3 lo, Vec3 hi, uint32_t colour);
// Varies the brightness of every coloured cell by up to +-amount (0..1) with a fixed hash of
// its position, so that surfaces read as material instead of flat plastic. Black stays black.
void voxel_grain(VoxelModel& m, float amount, uint32_t seed);

// The face bits of a cell in the file's axes: 0x01 -x, 0x02 +x, 0x04 -y, 0x08 +y, 0x10 top,
// 0x20 bottom; a bit is set when that neighbour is empty or outside the grid. 0 for hidden cells.
int voxel_visibility(const VoxelModel& m, int x, int y, int z);
// The index (0..255) of the unit vector of the loader's normal table closest to the surface
// normal at a cell, estimated from the empty cells around it.
int voxel_normal_index(const VoxelModel& m, int x, int y, int z);
// Entry i of the loader's normal table, in the file's axes (z down).
Vec3 voxel_table_normal(int index);

// The KV6 file image: header, surface voxels in column order (x outer, y inner, top to bottom),
// per-x counts and per-column counts.
std::vector<uint8_t> voxel_encode_kv6(const VoxelModel& m);
