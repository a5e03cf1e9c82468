#pragma once
// A small stand-in block source for the collision and ray tests: a 512 x 64 x 512 bit grid with
// the map store's outside rules (x or z outside the map and y < 0 are solid, y > 63 is air).
#include <bitset>
#include <memory>

struct BlockGrid {
    static constexpr int SX = 512, SY = 64, SZ = 512;
    std::unique_ptr<std::bitset<SX * SY * SZ>> solid = std::make_unique<std::bitset<SX * SY * SZ>>();
    void set(int x, int y, int z, bool s = true) { (*solid)[(size_t)((y * SZ + z) * SX + x)] = s; }
    void fill(int x0, int y0, int z0, int x1, int y1, int z1) {
        for (int x = x0; x <= x1; x++)
            for (int y = y0; y <= y1; y++)
                for (int z = z0; z <= z1; z++) set(x, y, z);
    }
    void clear() { solid->reset(); }
    int isair(int x, int y, int z) const {
        if (x < 0 || x >= SX || z < 0 || z >= SZ || y < 0) return 0;
        if (y >= SY) return 1;
        return !(*solid)[(size_t)((y * SZ + z) * SX + x)];
    }
};

// The one grid the probes read; tests fill it in their set-up.
inline BlockGrid& test_grid() {
    static BlockGrid grid;
    return grid;
}
inline int test_grid_isair(int x, int y, int z) { return test_grid().isair(x, y, z); }
