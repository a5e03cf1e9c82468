#pragma once
// Shared set-up of the render benchmarks: the generated default map and a GL context.
// Header-only so that each benchmark program stays one file plus this.
#include <GL/glew.h>
#include <GLFW/glfw3.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <thread>
#include <vector>

#include "render/chunk.h"
#include "world/map.h"
#include "world/mapgen.h"

// The maps the benchmarks compare, side by side: the generated default map (colours in patches)
// and the same seed in the rugged style (a colour per block, cliffs and overhangs), the kind of
// map players meet on servers. These are the bytes of build/run/maps/default.vxl and rugged.vxl.
constexpr MapgenStyle BENCH_MAPS[] = {MAPGEN_DEFAULT, MAPGEN_RUGGED};

inline std::vector<uint8_t> bench_map_document(MapgenStyle style) {
    std::vector<uint8_t> doc;
    mapgen_document(MAP_SIZE_X, MAP_SIZE_Z, MAP_HEIGHT, 1, &doc, style);
    return doc;
}

// Loads one of the two maps into the map store.
inline void bench_load_map(MapgenStyle style) {
    std::vector<uint8_t> doc = bench_map_document(style);
    map_init();
    map_vxl_load(doc.data(), doc.size());
}

// Loads the generated default map (the map generator's default seed) into the map store.
inline void bench_load_default_map() { bench_load_map(MAPGEN_DEFAULT); }

// A hidden window with a current GL context of the given size (once per program).
inline bool bench_gl_context(int width, int height) {
    static GLFWwindow* window = nullptr;
    if (!window) {
        if (!glfwInit()) return false;
        glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
        window = glfwCreateWindow(width, height, "bench", nullptr, nullptr);
        if (!window) return false;
        glfwMakeContextCurrent(window);
        glewExperimental = GL_TRUE;
        glewInit();
    }
    glViewport(0, 0, width, height);
    return true;
}

// Uploads results as they come until the workers handed back `jobs` more than `before`.
inline void bench_wait_results(uint64_t before, int jobs) {
    while (chunk_results_made() < before + (uint64_t)jobs) {
        chunk_upload_results();
        std::this_thread::yield();
    }
    chunk_upload_results();
}

// Rebuilds every chunk and uploads all the meshes.
inline void bench_rebuild_all() {
    uint64_t before = chunk_results_made();
    chunk_rebuild_all();
    bench_wait_results(before, MAP_CHUNKS_X * MAP_CHUNKS_Z);
}

// Resident memory of the process in MiB.
inline double bench_resident_mib() {
    long pages = 0, resident = 0;
    FILE* f = fopen("/proc/self/statm", "r");
    if (f) {
        if (fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
        fclose(f);
    }
    return (double)resident * 4096.0 / (1024.0 * 1024.0);
}
