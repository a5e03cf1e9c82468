#pragma once
// Shared set-up of the render benchmarks: the generated default map from the run folder and a
// GL context. Header-only so that each benchmark program stays one file plus this.
#include <GL/glew.h>
#include <GLFW/glfw3.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "core/file.h"
#include "render/chunk.h"
#include "world/map.h"

// Loads the first VXL map of the run folder's maps/ into the map store; false when there is none.
inline bool bench_load_default_map(std::string* name) {
    std::filesystem::path dir = std::filesystem::path(HEXCAIRN_RUN_DIR) / "maps";
    std::error_code error;
    std::vector<std::filesystem::path> maps;
    for (const auto& entry : std::filesystem::directory_iterator(dir, error))
        if (entry.path().extension() == ".vxl") maps.push_back(entry.path());
    if (maps.empty()) return false;
    std::sort(maps.begin(), maps.end());
    int size = 0;
    unsigned char* bytes = file_load(maps[0].c_str(), &size);
    map_init();
    map_vxl_load(bytes, (size_t)size);
    free(bytes);
    *name = maps[0].filename().string();
    return true;
}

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
