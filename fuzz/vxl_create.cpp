// Reads arbitrary bytes as a VXL document. The first byte picks the map's shape (0: the real
// 512 x 512 x 64, else one of the small ones the fuzzer explores much faster); the rest is the
// document.
// Every map that comes out, complete or partial, must survive edits and write back to bytes
// that read again to the same solids and visible colours.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "world/vxl.h"

namespace {

struct Shape {
    int width, height, depth;
};
constexpr Shape MAP = {512, 512, 64};
constexpr Shape SMALL[] = {{16, 16, 64}, {4, 4, 8}, {1, 1, 64}, {17, 3, 33}, {2, 2, 255}};

void check_round_trip(const VxlMap* map) {
    std::vector<uint8_t> doc;
    vxl_write(map, &doc);
    VxlMap back;
    static const uint8_t none = 0;
    if (vxl_create(&back, map->width, map->height, map->depth, doc.empty() ? &none : doc.data(), doc.size()) != 1)
        abort();
    for (int y = 0; y < map->height; y++)
        for (int x = 0; x < map->width; x++)
            for (int z = 0; z < map->depth; z++) {
                if (vxl_is_solid(map, x, y, z) != vxl_is_solid(&back, x, y, z)) abort();
                if (vxl_is_surface(map, x, y, z) && vxl_get(map, x, y, z) != vxl_get(&back, x, y, z)) abort();
            }
    vxl_free(&back);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const Shape shape = data[0] == 0 ? MAP : SMALL[(data[0] - 1) % (sizeof(SMALL) / sizeof(SMALL[0]))];
    static const uint8_t none = 0;
    const uint8_t* doc = size > 1 ? data + 1 : &none;
    VxlMap map;
    vxl_create(&map, shape.width, shape.height, shape.depth, doc, size - 1);
    // A few edits at positions taken from the document's tail, inside and outside the map.
    for (size_t i = 1; i + 3 < size && i < 64; i += 4) {
        int x = data[size - i] % (shape.width + 2) - 1, y = data[size - i - 1] % (shape.height + 2) - 1;
        int z = data[size - i - 2] % (shape.depth + 2) - 1;
        if (data[size - i - 3] & 1)
            vxl_set(&map, x, y, z, data[size - i - 3]);
        else
            vxl_set_air(&map, x, y, z);
    }
    for (int x : {-1, 0, shape.width - 1, shape.width})
        for (int z : {-1, 0, shape.depth - 1, shape.depth}) {
            vxl_get(&map, x, 0, z);
            vxl_is_solid(&map, x, shape.height - 1, z);
            vxl_is_surface(&map, x, 0, z);
        }
    if (shape.width * shape.height <= 64) check_round_trip(&map);
    vxl_free(&map);
    return 0;
}
