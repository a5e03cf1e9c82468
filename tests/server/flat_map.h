#pragma once
// Flat ground for the server's game tests: every column solid from wire z 60 down.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "sv_map.h"
#include "world/map.h"

inline void load_flat_map() {
    std::vector<uint8_t> vxl;
    for (int i = 0; i < 512 * 512; i++) {
        const uint8_t column[8] = {0, 60, 60, 0, 0x40, 0x80, 0x40, 0};
        vxl.insert(vxl.end(), column, column + 8);
    }
    map_init();
    ASSERT_TRUE(sv_map_load_bytes(vxl.data(), vxl.size(), "flat"));
}
