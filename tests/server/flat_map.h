#pragma once
// Flat ground for the server's game tests: every column solid from wire z 60 down; with the
// wall, the columns of wire x 200 to 219 rise to z 30 across the whole map.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "sv_map.h"
#include "world/map.h"

constexpr int FLAT_GROUND = 60;
constexpr int FLAT_WALL_X0 = 200, FLAT_WALL_X1 = 220, FLAT_WALL_TOP = 30;

inline std::vector<uint8_t> flat_map_document(bool wall = false) {
    std::vector<uint8_t> vxl;
    vxl.reserve(512 * 512 * 8);
    for (int y = 0; y < 512; y++)
        for (int x = 0; x < 512; x++) {
            uint8_t top = wall && x >= FLAT_WALL_X0 && x < FLAT_WALL_X1 ? FLAT_WALL_TOP : FLAT_GROUND;
            const uint8_t column[8] = {0, top, top, 0, 0x40, 0x80, 0x40, 0};
            vxl.insert(vxl.end(), column, column + 8);
        }
    return vxl;
}

inline void load_flat_map(bool wall = false) {
    std::vector<uint8_t> vxl = flat_map_document(wall);
    map_init();
    ASSERT_TRUE(sv_map_load_bytes(vxl.data(), vxl.size(), "flat"));
}
