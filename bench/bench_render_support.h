#pragma once
// Shared set-up of the render benchmarks: the two maps, a GL context and the world pass.
// Header-only so that each benchmark program stays one file plus this.
#include <GL/glew.h>
#include <GLFW/glfw3.h>
#include <linux/perf_event.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <ctime>
#include <thread>
#include <vector>

#include "core/config.h"
#include "game/camera.h"
#include "game/game.h"
#include "render/chunk.h"
#include "app/frame.h"
#include "render/gfx.h"
#include "ui/hud.h"
#include "render/texture.h"
#include "ui/run.h"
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

// The world pass of a frame at width x height as start-up prepares it: a GL context, the
// program's fixed GL state (back faces culled), the storage check, the overview and fog textures,
// the frame's own drawing, the chunk workers, and `screen` (one that draws the world) active.
// Once per program; false without a GL context.
inline bool bench_world_init(int width, int height, Hud* screen) {
    static int ready = 0;
    if (ready == 0) {
        ready = -1;
        map_init();
        if (bench_gl_context(width, height)) {
            settings = config_defaults();
            settings.window_width = width;
            settings.window_height = height;
            glEnable(GL_CULL_FACE);
            glCullFace(GL_BACK);
            glFrontFace(GL_CCW);
            glDepthFunc(GL_LEQUAL);
            gfx_init();
            texture_from_pixels(&textures.map_overview, TEXTURE_MAP_OVERVIEW_SIZE, TEXTURE_MAP_OVERVIEW_SIZE, nullptr);
            uint8_t* gradient = (uint8_t*)malloc((size_t)TEXTURE_FOG_GRADIENT_SIZE * TEXTURE_FOG_GRADIENT_SIZE * 4);
            texture_fog_gradient_pixels(gradient);
            texture_from_pixels(&textures.fog_gradient, TEXTURE_FOG_GRADIENT_SIZE, TEXTURE_FOG_GRADIENT_SIZE, gradient);
            free(gradient);
            frame_init();
            chunk_init();
            screen->draws_world = true;
            hud_active = screen;
            ready = 1;
        }
    }
    return ready > 0;
}

// The frame benchmarks' fixed view: over the map from a hill-top height toward the centre.
inline void bench_fixed_view() {
    game.camera.mode = CAM_SPECTATOR;
    game.camera.bodyview_mode = 0;
    camera.x = 160;
    camera.y = 50;
    camera.z = 160;
    camera.rot_x = 0.785f;
    camera.rot_y = 1.9f;
}


// The calling thread's processor time: what it worked, not how long it waited for a core on a
// loaded machine.
inline double bench_thread_cpu_ms() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return (double)t.tv_sec * 1e3 + (double)t.tv_nsec / 1e6;
}

// Instructions the calling thread runs in user space, counted by the kernel (unlike time, not
// changed by other work on a shared machine): start, then read. -1 when the kernel lets no
// counter be opened.
struct BenchInstructions {
    int fd = -1;
    BenchInstructions() {
        perf_event_attr attr{};
        attr.size = sizeof attr;
        attr.type = PERF_TYPE_HARDWARE;
        attr.config = PERF_COUNT_HW_INSTRUCTIONS;
        attr.exclude_kernel = 1;
        attr.exclude_hv = 1;
        fd = (int)syscall(SYS_perf_event_open, &attr, 0, -1, -1, 0);
    }
    ~BenchInstructions() {
        if (fd >= 0) close(fd);
    }
    void start() {
        if (fd >= 0) ioctl(fd, PERF_EVENT_IOC_RESET, 0);
    }
    double read_count() {
        long long n = 0;
        if (fd < 0 || ::read(fd, &n, sizeof n) != (ssize_t)sizeof n) return -1;
        return (double)n;
    }
};
