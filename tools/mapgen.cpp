// hexcairn-mapgen [--seed N] [--style default|rugged] [--size W H D] [--preview FILE.png]
//                 [--view X Y SIZE FILE.png] OUT.vxl
// Generates a map from a seed (default 1, 512 x 512 x 64) in one of the generator's styles
// (default: colours in patches; rugged: a colour per block, cliffs and overhangs) and writes it
// as a VXL file; the preview is a shaded top-down picture of it, the view a 3D picture of a square part of it.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "canvas.h"
#include "contact.h"
#include "output.h"
#include "world/mapgen.h"

// Top-down view: the colour of each column's highest block, darkened where the ground drops
// towards the west so that relief shows.
static Canvas preview(const VxlMap& map) {
    Canvas c = canvas_create(map.width, map.height, rgba(0, 0, 0));
    std::vector<int> top((size_t)map.width * map.height, map.depth);
    for (int y = 0; y < map.height; y++)
        for (int x = 0; x < map.width; x++)
            for (int z = 0; z < map.depth; z++)
                if (vxl_is_solid(&map, x, y, z)) {
                    top[(size_t)y * map.width + x] = z;
                    break;
                }
    for (int y = 0; y < map.height; y++)
        for (int x = 0; x < map.width; x++) {
            int z = top[(size_t)y * map.width + x];
            uint32_t col = z < map.depth ? vxl_get(&map, x, y, z) : 0;
            int west = x > 0 ? top[(size_t)y * map.width + x - 1] : z;
            float f = west < z ? 0.75f : (west > z ? 1.12f : 1.0f);
            auto ch = [&](int s) { int v = (int)(((col >> s) & 0xFF) * f); return v > 255 ? 255 : v; };
            canvas_put(c, x, y, rgba(ch(16), ch(8), ch(0)));
        }
    return c;
}

int main(int argc, char** argv) {
    uint32_t seed = 1;
    int style = MAPGEN_DEFAULT;
    int width = 512, height = 512, depth = 64;
    const char* out = nullptr;
    const char* preview_path = nullptr;
    const char* view_path = nullptr;
    int view_x = 0, view_y = 0, view_size = 64;
    for (int i = 1; i < argc; i++) {
        if (strcmp(argv[i], "--seed") == 0 && i + 1 < argc) seed = (uint32_t)strtoul(argv[++i], nullptr, 10);
        else if (strcmp(argv[i], "--style") == 0 && i + 1 < argc) {
            style = mapgen_style_from_name(argv[++i]);
            if (style < 0) out = nullptr, i = argc;
        } else if (strcmp(argv[i], "--size") == 0 && i + 3 < argc) {
            width = atoi(argv[++i]);
            height = atoi(argv[++i]);
            depth = atoi(argv[++i]);
        } else if (strcmp(argv[i], "--preview") == 0 && i + 1 < argc) preview_path = argv[++i];
        else if (strcmp(argv[i], "--view") == 0 && i + 4 < argc) {
            view_x = atoi(argv[++i]);
            view_y = atoi(argv[++i]);
            view_size = atoi(argv[++i]);
            view_path = argv[++i];
        }
        else if (!out && argv[i][0] != '-') out = argv[i];
        else out = nullptr, i = argc;
    }
    if (!out || style < 0) {
        fprintf(stderr,
                "usage: %s [--seed N] [--style default|rugged] [--size W H D] [--preview FILE.png] "
                "[--view X Y SIZE FILE.png] OUT.vxl\n",
                argv[0]);
        return 2;
    }
    VxlMap map = {};
    if (!vxl_create(&map, width, height, depth, nullptr, 0)) {
        fprintf(stderr, "unusable map size %i x %i x %i\n", width, height, depth);
        return 2;
    }
    mapgen_generate(&map, seed, (MapgenStyle)style);
    std::vector<uint8_t> bytes;
    vxl_write(&map, &bytes);
    bool ok = output_write(out, bytes);
    if (ok && preview_path) ok = canvas_save_png(preview(map), preview_path);
    if (ok && view_path) ok = canvas_save_png(contact_map_view(&map, view_x, view_y, view_size, 800), view_path);
    vxl_free(&map);
    return ok ? 0 : 1;
}
