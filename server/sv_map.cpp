/*
 * Holds the server's one map: loads or generates it, edits it, answers solidity and ray queries,
 * and packs it into compressed snapshots for clients. A snapshot is made either on the spot by
 * sv_map_snapshot, or by a worker thread that sv_map_compress_later feeds with a copy and
 * sv_map_poll collects from. Edits raise sv_map.edits and set the dirty flag, while replacing the
 * map raises sv_map.generation; these counters decide whether a worker's result is still of use.
 * The worker touches the shared Compressor record under its lock and never sv_map itself.
 */
#include "sv_map.h"

#include <cmath>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <libdeflate.h>

#include "core/file.h"
#include "core/log.h"
#include "world/map.h"
#include "world/vxl.h"

SvMapState sv_map;

// Reserves libdeflate's worst-case bound, then cuts the buffer to the bytes really written. The
// crc and size describe the uncompressed map. Both threads call this, so it works on its arguments
// alone.
void sv_map_compress(const std::vector<uint8_t>& vxl, SvMapSnapshot* out) {
    libdeflate_compressor* compressor = libdeflate_alloc_compressor(6);
    CHECK_ALLOCATION(compressor);
    out->compressed.resize(libdeflate_zlib_compress_bound(compressor, vxl.size()));
    size_t n = libdeflate_zlib_compress(compressor, vxl.data(), vxl.size(), out->compressed.data(),
                                        out->compressed.size());
    libdeflate_free_compressor(compressor);
    out->compressed.resize(n);
    out->crc = libdeflate_crc32(0, vxl.data(), vxl.size());
    out->size = vxl.size();
}

std::shared_ptr<const SvMapSnapshot> sv_map_snapshot(double now) {
    if (sv_map.dirty || !sv_map.snapshot) {
        std::vector<uint8_t> vxl;
        map_vxl_write(&vxl);
        auto snapshot = std::make_shared<SvMapSnapshot>();
        sv_map_compress(vxl, snapshot.get());
        snapshot->edits = sv_map.edits;
        snapshot->taken_at = now;
        log_debug("map snapshot: %zu bytes, %zu compressed, crc 0x%08X", snapshot->size,
                  snapshot->compressed.size(), snapshot->crc);
        sv_map.snapshot = snapshot;
        sv_map.dirty = false;
    }
    return sv_map.snapshot;
}

namespace {

// The compressor: one job at a time (a copy of the store), one result waiting to be taken.
struct Compressor {
    std::thread thread;
    std::mutex lock;
    std::condition_variable wake;
    bool stop = false;
    bool busy = false;  // a job handed over and its result not yet taken
    bool has_job = false;
    VxlMap job{};
    uint64_t job_edits = 0;
    double job_at = 0;
    uint32_t job_generation = 0;
    std::shared_ptr<SvMapSnapshot> done;
    uint32_t done_generation = 0;
};

Compressor compressor;

// Holds the lock except while writing and compressing, so that the thread running the map can hand
// over or poll without waiting for that slow work.
void compressor_run() {
    std::unique_lock<std::mutex> guard(compressor.lock);
    for (;;) {
        compressor.wake.wait(guard, [] { return compressor.stop || compressor.has_job; });
        // Tested before the job is taken: a job not yet begun stays in the record, where
        // sv_map_compressor_stop frees it.
        if (compressor.stop) return;
        VxlMap job = compressor.job;
        // The local now owns the map's storage; emptying the shared slot keeps it from being freed
        // twice.
        compressor.job = VxlMap{};
        compressor.has_job = false;
        auto snapshot = std::make_shared<SvMapSnapshot>();
        snapshot->edits = compressor.job_edits;
        snapshot->taken_at = compressor.job_at;
        uint32_t generation = compressor.job_generation;
        guard.unlock();
        std::vector<uint8_t> vxl;
        vxl_write(&job, &vxl);
        vxl_free(&job);
        sv_map_compress(vxl, snapshot.get());
        guard.lock();
        // busy stays set until sv_map_poll takes this result, so no later job can overwrite it.
        compressor.done = snapshot;
        compressor.done_generation = generation;
    }
}

}  // namespace

void sv_map_compressor_start() {
    // Assigning to a std::thread that is still joinable would end the program.
    if (compressor.thread.joinable()) return;
    compressor.stop = false;
    compressor.thread = std::thread(compressor_run);
}

void sv_map_compressor_stop() {
    if (!compressor.thread.joinable()) return;
    {
        // Set under the lock, or the worker could test the flag, miss the change and then sleep
        // through the notification.
        std::lock_guard<std::mutex> guard(compressor.lock);
        compressor.stop = true;
    }
    compressor.wake.notify_one();
    compressor.thread.join();
    // After the join no other thread uses the record, so it is cleaned up without the lock. A job
    // under way was finished first, and its result is dropped here.
    if (compressor.has_job) vxl_free(&compressor.job);
    compressor.has_job = compressor.busy = false;
    compressor.done.reset();
}

bool sv_map_compressor_running() { return compressor.thread.joinable(); }

bool sv_map_compress_later(double now) {
    if (!sv_map_compressor_running()) return false;
    std::lock_guard<std::mutex> guard(compressor.lock);
    if (compressor.busy) return false;
    // The copy is taken here, between two edits of this thread (the map's one writer), so the
    // snapshot holds exactly the edits counted so far.
    map_vxl_copy(&compressor.job);
    compressor.job_edits = sv_map.edits;
    compressor.job_at = now;
    compressor.job_generation = sv_map.generation;
    compressor.has_job = true;
    compressor.busy = true;
    compressor.wake.notify_one();
    return true;
}

// Answers true only when a newer snapshot was installed. Taking a result clears busy even if it is
// then discarded, which lets the next job in.
bool sv_map_poll() {
    std::shared_ptr<SvMapSnapshot> done;
    uint32_t generation;
    {
        std::lock_guard<std::mutex> guard(compressor.lock);
        if (!compressor.done) return false;
        done = std::move(compressor.done);
        compressor.done.reset();
        generation = compressor.done_generation;
        compressor.busy = false;
    }
    if (generation != sv_map.generation) return false;  // made from a map since replaced
    // sv_map_snapshot may have overtaken the worker: a copy made at 10 edits is dropped when the
    // current snapshot already holds 12.
    if (sv_map.snapshot && done->edits <= sv_map.snapshot->edits) return false;
    log_debug("map snapshot: %zu bytes, %zu compressed, crc 0x%08X, %llu edits", done->size, done->compressed.size(),
              done->crc, (unsigned long long)done->edits);
    // With a copy made at 10 edits and the map now at 13, the snapshot is installed but the map
    // stays dirty, so sv_map_snapshot would still make a new one.
    sv_map.dirty = sv_map.edits != done->edits;
    sv_map.snapshot = std::move(done);
    return true;
}

int sv_map_load_bytes(const uint8_t* bytes, size_t length, const char* name) {
    // Check the whole document first: a server should refuse a broken map rather than serve
    // one that is silently half solid.
    VxlMap probe;
    int whole = vxl_create(&probe, MAP_SIZE_X, MAP_SIZE_Z, MAP_HEIGHT, bytes, length);
    vxl_free(&probe);
    if (!whole) return 0;
    map_vxl_load(bytes, length);
    sv_map.name = name;
    sv_map.has_layout = false;
    sv_map.dirty = true;
    sv_map.snapshot.reset();
    // The edit count runs on across maps, so it cannot tell them apart; this number makes
    // sv_map_poll discard a job copied from the previous map.
    sv_map.generation++;
    return 1;
}

int sv_map_load_file(const char* path, std::string* error) {
    FILE* file = fopen(path, "rb");
    if (!file) {
        *error = std::string("cannot open the map '") + path + "'";
        return 0;
    }
    std::vector<uint8_t> bytes;
    uint8_t buffer[65536];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, file)) > 0) {
        bytes.insert(bytes.end(), buffer, buffer + n);
        // Stops at most one buffer past the limit, which bounds the memory used; the size is
        // judged after the file is closed.
        if (bytes.size() > SV_MAP_FILE_MAX) break;
    }
    bool failed = ferror(file);
    fclose(file);
    if (failed) {
        *error = std::string("cannot read the map '") + path + "'";
        return 0;
    }
    if (bytes.size() > SV_MAP_FILE_MAX) {
        *error = std::string("the map '") + path + "' is larger than 64 MiB";
        return 0;
    }
    std::string name = path;
    size_t slash = name.find_last_of('/');
    if (slash != std::string::npos) name = name.substr(slash + 1);
    // "maps/castle.vxl" becomes "castle"; a file called just ".vxl" keeps its name rather than
    // ending up with none.
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".vxl") == 0) name.resize(name.size() - 4);
    if (bytes.empty() || !sv_map_load_bytes(bytes.data(), bytes.size(), name.c_str())) {
        *error = std::string("'") + path + "' is not a whole 512 x 512 x 64 VXL map";
        return 0;
    }
    return 1;
}

int sv_map_solid(int x, int y, int z) { return !map_isair_unlocked(x, map_game_y(z), y); }

// Scans down from the top, as z grows downward. The lowest layer is the answer for an otherwise
// empty column, without being tested.
int sv_map_ground(int x, int y) {
    for (int z = 0; z < MAP_HEIGHT - 1; z++)
        if (sv_map_solid(x, y, z)) return z;
    return MAP_HEIGHT - 1;
}

// Walks the grid cell by cell, crossing the nearest cell border each time. `dir` must have length
// 1 for the answer to be in blocks.
float sv_map_ray(const float from[3], const float dir[3], float limit) {
    int cell[3], step[3];
    float next[3], delta[3];
    for (int i = 0; i < 3; i++) {
        cell[i] = (int)std::floor(from[i]);
        step[i] = dir[i] > 0 ? 1 : -1;
        float d = std::fabs(dir[i]);
        delta[i] = d > 1e-6f ? 1.0f / d : 1e30f;
        // Distance to the first border on this axis: from 3.25 it is 0.75 going up and 0.25 going
        // down. With a direction part of 0.5, delta is 2 and the first crossing going up lies at
        // 1.5. An axis with almost no movement gets 1e30 and is not chosen.
        float edge = dir[i] > 0 ? (float)(cell[i] + 1) - from[i] : from[i] - (float)cell[i];
        next[i] = d > 1e-6f ? edge * delta[i] : 1e30f;
    }
    float t = 0;
    while (t < limit) {
        // Cells above the map (negative z) count as open while within its sides, so a ray may
        // start up there and come down.
        bool inside = cell[0] >= 0 && cell[0] < MAP_SIZE_X && cell[1] >= 0 && cell[1] < MAP_SIZE_Z && cell[2] < MAP_HEIGHT;
        if (!inside && (cell[2] >= 0 || cell[0] < 0 || cell[0] >= MAP_SIZE_X || cell[1] < 0 || cell[1] >= MAP_SIZE_Z))
            return t;  // off the map's sides or below it
        // t is where the ray entered this cell, so a start inside a solid block answers 0.
        if (inside && cell[2] >= 0 && sv_map_solid(cell[0], cell[1], cell[2])) return t;
        int axis = next[0] < next[1] ? (next[0] < next[2] ? 0 : 2) : (next[1] < next[2] ? 1 : 2);
        t = next[axis];
        next[axis] += delta[axis];
        cell[axis] += step[axis];
    }
    // Exactly `limit` means nothing was met before it; sv_guard's clear_line compares against
    // that.
    return limit;
}

void sv_map_build(int x, int y, int z, uint32_t colour_rgb) {
    map_set(x, map_game_y(z), y, colour_rgb & 0xFFFFFF);
    sv_map.dirty = true;
    sv_map.edits++;
}

void sv_map_remove(int x, int y, int z) {
    map_set(x, map_game_y(z), y, MAP_AIR);
    sv_map.dirty = true;
    sv_map.edits++;
}

// Clears the layers above the floor and fills those from it down, leaving the lowest layer alone.
// Only cells that differ are edited, so blocks already solid keep their colour and the edit count
// rises by real changes only.
void sv_map_arena() {
    for (int x = SV_ARENA_X0; x < SV_ARENA_X1; x++)
        for (int y = SV_ARENA_Y0; y < SV_ARENA_Y1; y++) {
            for (int z = 0; z < SV_ARENA_FLOOR; z++)
                if (sv_map_solid(x, y, z)) sv_map_remove(x, y, z);
            for (int z = SV_ARENA_FLOOR; z < MAP_HEIGHT - 1; z++)
                if (!sv_map_solid(x, y, z)) sv_map_build(x, y, z, SV_ARENA_COLOUR);
        }
    sv_map.dirty = true;
}

void sv_map_generate(uint32_t seed) {
    std::vector<uint8_t> vxl;
    mapgen_document(MAP_SIZE_X, MAP_SIZE_Z, MAP_HEIGHT, seed, &vxl);
    map_vxl_load(vxl.data(), vxl.size());
    sv_map.name = "generated-" + std::to_string(seed);
    // Must get the same sizes and seed as the document above, or the layout would not match the
    // terrain.
    sv_map.layout = mapgen_layout(MAP_SIZE_X, MAP_SIZE_Z, MAP_HEIGHT, seed);
    sv_map.has_layout = true;
    sv_map.dirty = true;
    sv_map.snapshot.reset();
    sv_map.generation++;
}
