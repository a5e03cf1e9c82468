#pragma once
// Writes KV6 file images for the model tests: solid boxes of surface voxels with the face bits
// of the faces that are exposed, in the file's column order.
#include <cstdint>
#include <cstring>
#include <vector>

struct Kv6Box {
    uint32_t xsiz, ysiz, zsiz;
    float xpivot, ypivot, zpivot;  // as stored in the file (z from the top)
    uint32_t colour;               // 0xAARRGGBB; 0 paints the box in the team colour
};

inline void kv6_put32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; i++) out.push_back((uint8_t)(v >> (8 * i)));
}
inline void kv6_putf(std::vector<uint8_t>& out, float f) {
    uint32_t v;
    std::memcpy(&v, &f, 4);
    kv6_put32(out, v);
}

// The image and, through `voxels`, how many voxels it holds.
inline std::vector<uint8_t> kv6_box_image(const Kv6Box& b, int* voxels = nullptr) {
    std::vector<uint8_t> entries;
    std::vector<uint16_t> columns;
    for (uint32_t x = 0; x < b.xsiz; x++) {
        for (uint32_t y = 0; y < b.ysiz; y++) {
            uint16_t n = 0;
            for (uint32_t z = 0; z < b.zsiz; z++) {
                uint8_t vis = (x == 0 ? 0x01 : 0) | (x == b.xsiz - 1 ? 0x02 : 0) | (y == 0 ? 0x04 : 0) |
                              (y == b.ysiz - 1 ? 0x08 : 0) | (z == 0 ? 0x10 : 0) | (z == b.zsiz - 1 ? 0x20 : 0);
                if (!vis) continue;  // interior voxels are not stored
                kv6_put32(entries, b.colour);
                entries.push_back((uint8_t)z);
                entries.push_back((uint8_t)(z >> 8));
                entries.push_back(vis);
                entries.push_back((uint8_t)((x * 7 + y * 3 + z) & 0xFF));  // any normal index
                n++;
            }
            columns.push_back(n);
        }
    }
    std::vector<uint8_t> out = {'K', 'v', 'x', 'l'};
    kv6_put32(out, b.xsiz);
    kv6_put32(out, b.ysiz);
    kv6_put32(out, b.zsiz);
    kv6_putf(out, b.xpivot);
    kv6_putf(out, b.ypivot);
    kv6_putf(out, b.zpivot);
    kv6_put32(out, (uint32_t)(entries.size() / 8));
    out.insert(out.end(), entries.begin(), entries.end());
    for (uint32_t x = 0; x < b.xsiz; x++) kv6_put32(out, 0);
    for (uint16_t c : columns) {
        out.push_back((uint8_t)c);
        out.push_back((uint8_t)(c >> 8));
    }
    if (voxels) *voxels = (int)(entries.size() / 8);
    return out;
}
