#pragma once
// Axis-aligned boxes in world coordinates (y up): keeping free cameras and dead bodies out of
// solid blocks, and measuring where a ray enters a box. Boxes are plain caller-owned values.

struct AABB {
    float min_x, min_y, min_z;
    float max_x, max_y, max_z;
};

// Origin, then direction. The direction need not be unit length: distances are reported in
// units of its length.
struct Ray {
    float origin_x, origin_y, origin_z;
    float direction_x, direction_y, direction_z;
};

// Answers whether the block at world (x, y, z) is air, with the map store's rules for cells
// outside the map. Lets the collision code run against any block source (tests, a server).
using AirProbe = int (*)(int x, int y, int z);

// max = min + size on each axis; min does not change.
void aabb_set_size(AABB* box, float x, float y, float z);
// Keeps the extent and moves the box so that its centre is (x, y, z).
void aabb_set_center(AABB* box, float x, float y, float z);
// Distance from the ray origin to where the ray enters the box (about 0 when the origin is
// inside), or -1 when it misses.
float aabb_intersection_ray(const AABB* box, const Ray* ray);
// 1 if any solid map block touches the box (faces touching count); cells below `lowest_y` and
// outside the map are not tested.
int aabb_intersection_terrain(const AABB* box, int lowest_y);
// The same against a given block source and map size.
int aabb_intersection_terrain_probe(const AABB* box, int lowest_y, AirProbe isair, int size_x, int height,
                                    int size_z);
