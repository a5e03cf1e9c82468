#include "game/aabb.h"

#include <cfloat>
#include <cmath>

#include "world/map.h"

void aabb_set_size(AABB* box, float x, float y, float z) {
    box->max_x = box->min_x + x;
    box->max_y = box->min_y + y;
    box->max_z = box->min_z + z;
}

void aabb_set_center(AABB* box, float x, float y, float z) {
    float hx = (box->max_x - box->min_x) * 0.5F;
    float hy = (box->max_y - box->min_y) * 0.5F;
    float hz = (box->max_z - box->min_z) * 0.5F;
    box->min_x = x - hx;
    box->min_y = y - hy;
    box->min_z = z - hz;
    box->max_x = x + hx;
    box->max_y = y + hy;
    box->max_z = z + hz;
}

// One slab of the ray test; false when the ray misses. A zero direction component divides into
// an infinity (or NaN when the origin lies on a plane), which the strict comparisons sort out:
// inside the slab the interval is (-inf, +inf), outside it is empty.
static bool slab(float box_min, float box_max, float origin, float direction, float* lo, float* hi) {
    float t1, t2;
    if (direction == 0.0F) {
        // Parallel to the slab: inside means every parameter is allowed, outside none. Done
        // explicitly so that an origin exactly on a plane gives no NaN.
        if (origin < box_min || origin > box_max) return false;
        t1 = -FLT_MAX;
        t2 = FLT_MAX;
    } else {
        t1 = (box_min - origin) / direction;
        t2 = (box_max - origin) / direction;
    }
    float a = std::fmin(t1, t2);
    float b = std::fmax(t1, t2);
    if (!(a < *hi && *lo < b)) return false;
    *lo = std::fmax(*lo, a);
    *hi = std::fmin(*hi, b);
    return true;
}

float aabb_intersection_ray(const AABB* box, const Ray* ray) {
    float lo = FLT_MIN;
    float hi = FLT_MAX;
    if (!slab(box->min_x, box->max_x, ray->origin_x, ray->direction_x, &lo, &hi)) return -1.0F;
    if (!slab(box->min_y, box->max_y, ray->origin_y, ray->direction_y, &lo, &hi)) return -1.0F;
    if (!slab(box->min_z, box->max_z, ray->origin_z, ray->direction_z, &lo, &hi)) return -1.0F;
    float length = std::sqrt(ray->direction_x * ray->direction_x + ray->direction_y * ray->direction_y +
                             ray->direction_z * ray->direction_z);
    return std::fabs(lo) * length;
}

static int clamp_int(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }

int aabb_intersection_terrain_probe(const AABB* box, int lowest_y, AirProbe isair, int size_x, int height,
                                    int size_z) {
    // Boxes far outside the map (or NaN) clamp to empty ranges instead of overflowing the casts.
    auto lower = [](float v, int lo, int hi) {
        float f = std::floor(v) - 1.0F;
        return f != f ? hi : (f < (float)lo ? lo : (f > (float)hi ? hi : (int)f));
    };
    auto upper = [](float v, int lo, int hi) {
        float f = std::ceil(v) + 1.0F;
        return f != f ? lo : (f < (float)lo ? lo : (f > (float)hi ? hi : (int)f));
    };
    int x0 = lower(box->min_x, 0, size_x), x1 = upper(box->max_x, 0, size_x);
    int y0 = lower(box->min_y, clamp_int(lowest_y, 0, height), height), y1 = upper(box->max_y, 0, height);
    int z0 = lower(box->min_z, 0, size_z), z1 = upper(box->max_z, 0, size_z);
    for (int x = x0; x < x1; x++) {
        for (int z = z0; z < z1; z++) {
            for (int y = y0; y < y1; y++) {
                if (isair(x, y, z)) continue;
                if (x <= box->max_x && box->min_x <= x + 1 && y <= box->max_y && box->min_y <= y + 1 &&
                    z <= box->max_z && box->min_z <= z + 1)
                    return 1;
            }
        }
    }
    return 0;
}

int aabb_intersection_terrain(const AABB* box, int lowest_y) {
    return aabb_intersection_terrain_probe(box, lowest_y, map_isair_unlocked, MAP_SIZE_X, MAP_HEIGHT, MAP_SIZE_Z);
}
