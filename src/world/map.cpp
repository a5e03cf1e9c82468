#include "world/map.h"

#include <algorithm>
#include <atomic>
#include <cassert>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <shared_mutex>
#include <thread>

#include "core/log.h"
#include "core/matrix.h"
#include "core/rand.h"

DamagedVoxel map_damaged[MAP_DAMAGE_SLOTS];
FallingBody map_falling[MAP_FALLING_SLOTS];
uint64_t map_search_probes;

void (*map_hook_chunk_notify)(int x, int y, int z);
float (*map_hook_time)();
void (*map_hook_particle)(uint32_t colour, float x, float y, float z, float speed, float vertical, int count,
                          float size_min, float size_max);
void (*map_hook_sound)(int sound, float x, float y, float z);
int (*map_hook_chunks_touched)(int x, int z, int out[MAP_TOUCHED_CHUNKS_MAX][2]);
void (*map_hook_damage_render)();
void (*map_hook_falling_render)();
void (*map_hook_falling_release)(FallingBody* body);

namespace {

// The block store and the lock that guards every access to it. A plain shared_mutex lets a
// steady stream of snapshotting workers starve the main thread's edits; the gate makes a
// waiting writer hold back readers that arrive after it.
VxlMap store;
struct StoreLock {
    std::mutex gate;
    std::shared_mutex rw;
} store_lock;

template <bool exclusive>
struct StoreGuard {
    StoreGuard() {
        std::lock_guard<std::mutex> g(store_lock.gate);
        if constexpr (exclusive)
            store_lock.rw.lock();
        else
            store_lock.rw.lock_shared();
    }
    ~StoreGuard() {
        if constexpr (exclusive)
            store_lock.rw.unlock();
        else
            store_lock.rw.unlock_shared();
    }
    StoreGuard(const StoreGuard&) = delete;
    StoreGuard& operator=(const StoreGuard&) = delete;
};
using ReadLock = StoreGuard<false>;
using WriteLock = StoreGuard<true>;

// The map's one writer: the thread of the last map_init or map_vxl_load (see the header).
std::atomic<std::thread::id> writer;

void become_writer() { writer.store(std::this_thread::get_id(), std::memory_order_relaxed); }

// Whether the calling thread may edit and read without the lock (before any map, any thread).
[[maybe_unused]] bool on_writer_thread() {
    const std::thread::id w = writer.load(std::memory_order_relaxed);
    return w == std::thread::id{} || w == std::this_thread::get_id();
}
#define MAP_ASSERT_WRITER() assert(on_writer_thread() && "map: edit or unlocked read off the writer's thread")

// Store z of a game y (the store shares the wire's orientation).
constexpr int store_z(int y) { return map_wire_z(y); }

bool inside(int x, int y, int z) {
    return x >= 0 && y >= 0 && z >= 0 && x < MAP_SIZE_X && y < MAP_HEIGHT && z < MAP_SIZE_Z;
}

float now() {
    if (map_hook_time) return map_hook_time();
    // Without a clock of the program's own (the server): seconds since the first use.
    static const auto start = std::chrono::steady_clock::now();
    return std::chrono::duration<float>(std::chrono::steady_clock::now() - start).count();
}

// The chunks whose meshes block (x, y, z) changed, as the meshers reach: its own, and those
// across a border that look at its column (also across the map's edges, the world repeats).
void notify_chunks(int x, int y, int z) {
    if (!map_hook_chunk_notify) return;
    int touched[MAP_TOUCHED_CHUNKS_MAX][2] = {{x / MAP_CHUNK_SIZE, z / MAP_CHUNK_SIZE}};
    const int n = map_hook_chunks_touched ? map_hook_chunks_touched(x, z, touched) : 1;
    for (int i = 0; i < n; i++) map_hook_chunk_notify(touched[i][0] * MAP_CHUNK_SIZE, y, touched[i][1] * MAP_CHUNK_SIZE);
}

// The store edit of map_set for a position inside the map, under the caller's write lock.
void store_set(int x, int y, int z, uint32_t colour) {
    if (colour == MAP_AIR)
        vxl_set_air(&store, x, z, store_z(y));
    else
        vxl_set(&store, x, z, store_z(y), map_swap_rb(colour & 0xFFFFFFu));
}

// Unlocked reads of the writer's thread.
bool solid_unlocked(int x, int y, int z) {
    MAP_ASSERT_WRITER();
    return vxl_is_solid(&store, x, z, store_z(y));
}

// ---- the search heap: packed keys ordered by their low byte (y) only

struct SearchHeap {
    uint32_t* keys;
    int count;
    int capacity;
};

uint32_t heap_y(uint32_t key) { return key & 0xFF; }

void heap_create(SearchHeap* heap) {
    heap->capacity = 256;
    heap->count = 0;
    heap->keys = (uint32_t*)malloc(sizeof(uint32_t) * (size_t)heap->capacity);
    CHECK_ALLOCATION(heap->keys);
}

void heap_push(SearchHeap* heap, uint32_t key) {
    if (heap->count == heap->capacity) {
        auto* keys = (uint32_t*)realloc(heap->keys, sizeof(uint32_t) * (size_t)heap->capacity * 2);
        CHECK_ALLOCATION(keys);
        heap->keys = keys;
        heap->capacity *= 2;
    }
    int i = heap->count++;
    heap->keys[i] = key;
    while (i > 0) {
        int parent = (i - 1) / 2;
        if (heap_y(heap->keys[i]) >= heap_y(heap->keys[parent])) break;
        std::swap(heap->keys[i], heap->keys[parent]);
        i = parent;
    }
}

uint32_t heap_pop(SearchHeap* heap) {
    uint32_t root = heap->keys[0];
    heap->keys[0] = heap->keys[--heap->count];
    int i = 0;
    for (;;) {
        int left = 2 * i + 1, right = left + 1, smallest = i;
        if (left < heap->count && heap_y(heap->keys[left]) < heap_y(heap->keys[smallest])) smallest = left;
        if (right < heap->count && heap_y(heap->keys[right]) < heap_y(heap->keys[smallest])) smallest = right;
        if (smallest == i) break;
        std::swap(heap->keys[i], heap->keys[smallest]);
        i = smallest;
    }
    return root;
}

bool heap_empty(const SearchHeap* heap) { return heap->count == 0; }

void heap_free(SearchHeap* heap) {
    free(heap->keys);
    heap->keys = nullptr;
    heap->count = heap->capacity = 0;
}

// The body's pose on the matrix stack: translate(position), then about x, then about y.
void body_pose(const FallingBody* body) {
    matrix_push();
    matrix_identity();
    matrix_translate(body->position[0], body->position[1], body->position[2]);
    matrix_rotate(body->rotation_x, 1, 0, 0);
    matrix_rotate(body->rotation_y, 0, 1, 0);
}

// Truncation toward zero that stays defined for any float.
int trunc_int(float v) {
    if (!(v > -1e6f)) return -1000000;
    if (v > 1e6f) return 1000000;
    return (int)v;
}

// Whether the blocks (x, 0..y, z) are all solid (the writer's thread, unlocked).
bool solid_down_to_bottom(int x, int y, int z) {
    MAP_ASSERT_WRITER();
    return vxl_is_solid_run(&store, x, z, store_z(y), MAP_HEIGHT - 1);
}

void body_free(FallingBody* body) {
    if (map_hook_falling_release) map_hook_falling_release(body);
    ht_destroy(&body->blocks);
    body->used = 0;
    body->has_mesh = 0;
    body->mesh = nullptr;
}

void damage_clear() {
    for (auto& slot : map_damaged) slot = DamagedVoxel{};
}

}  // namespace

void map_init() {
    VxlMap fresh;
    vxl_create(&fresh, MAP_SIZE_X, MAP_SIZE_Z, MAP_HEIGHT, nullptr, 0);
    become_writer();
    {
        WriteLock guard;
        std::swap(store, fresh);
    }
    vxl_free(&fresh);
    damage_clear();
    for (auto& body : map_falling)
        if (body.used) body_free(&body);
}

int map_vxl_load(const uint8_t* bytes, size_t length) {
    // The new map is read outside the lock so that the workers' snapshots wait only for the swap.
    VxlMap fresh;
    const int whole = vxl_create(&fresh, MAP_SIZE_X, MAP_SIZE_Z, MAP_HEIGHT, bytes, length);
    become_writer();
    {
        WriteLock guard;
        std::swap(store, fresh);
    }
    vxl_free(&fresh);
    // Damage marks belong to the blocks of the old map.
    damage_clear();
    return whole;
}

void map_vxl_write(std::vector<uint8_t>* out) {
    ReadLock guard;
    vxl_write(&store, out);
}

void map_vxl_copy(VxlMap* out) {
    ReadLock guard;
    vxl_copy(&store, out);
}

uint32_t map_get(int x, int y, int z) {
    ReadLock guard;
    return map_swap_rb(vxl_get(&store, x, z, store_z(y)));
}

int map_isair(int x, int y, int z) {
    ReadLock guard;
    return !vxl_is_solid(&store, x, z, store_z(y));
}

uint32_t map_get_unlocked(int x, int y, int z) {
    MAP_ASSERT_WRITER();
    return map_swap_rb(vxl_get(&store, x, z, store_z(y)));
}

int map_isair_unlocked(int x, int y, int z) { return !solid_unlocked(x, y, z); }

void map_set(int x, int y, int z, uint32_t colour) {
    MAP_ASSERT_WRITER();
    if (!inside(x, y, z)) return;
    {
        WriteLock guard;
        store_set(x, y, z, colour);
    }
    notify_chunks(x, y, z);
}

float map_sun_shade(int x, int y, int z) {
    int light = 127;
    ReadLock guard;
    for (int k = 1; y + k < MAP_HEIGHT && k <= 9; k++)
        if (vxl_is_solid(&store, x, z - k, store_z(y + k))) light -= 20 - 2 * k;
    return (float)light / 127.0f;
}

int map_object_placed(float x, float, float z) { return x > 0 || z > 0; }

int map_block_line(int x1, int y1, int z1, int x2, int y2, int z2, int32_t (*out)[3]) {
    // 64-bit arithmetic: the end points come from the network and may be anything.
    int64_t cur[3] = {x1, y1, z1};
    const int64_t end[3] = {x2, y2, z2};
    const int64_t limit[3] = {511, 511, 63};
    int64_t d[3], s[3], step[3], counter[3];
    for (int i = 0; i < 3; i++) {
        d[i] = end[i] - cur[i];
        s[i] = d[i] >= 0 ? 1 : -1;
    }
    int64_t ax = std::llabs(d[0]), ay = std::llabs(d[1]), az = std::llabs(d[2]);
    int major = (ax >= ay && ax >= az) ? 0 : (ay >= az ? 1 : 2);
    for (int i = 0; i < 3; i++) {
        if (i == major) {
            step[i] = 1024;
            counter[i] = 512;
        } else if (d[i] == 0) {
            step[i] = 0x1FFFFF;
            counter[i] = 0xFFFFF;
        } else {
            step[i] = std::llabs((d[major] * 1024) / d[i]);
            counter[i] = step[i] >> 1;
        }
        if (s[i] == 1) counter[i] = step[i] - counter[i];
    }
    int count = 0;
    for (;;) {
        if (out)
            for (int i = 0; i < 3; i++) out[count][i] = (int32_t)cur[i];
        count++;
        if (count == 64) return 64;
        if (cur[0] == end[0] && cur[1] == end[1] && cur[2] == end[2]) return count;
        // Ties go to z first, then to y.
        int axis = counter[2] <= std::min(counter[0], counter[1]) ? 2 : (counter[0] < counter[1] ? 0 : 1);
        cur[axis] += s[axis];
        if (cur[axis] < 0 || cur[axis] > limit[axis]) return count;
        counter[axis] += step[axis];
    }
}

int map_damage(int x, int y, int z, int amount) {
    const float t = now();
    // A free slot is taken before any used one; among used slots the one hit longest ago.
    int candidate = -1;
    for (int i = 0; i < MAP_DAMAGE_SLOTS; i++) {
        DamagedVoxel& slot = map_damaged[i];
        if (slot.used && slot.x == x && slot.y == y && slot.z == z) {
            slot.damage = std::min(100, slot.damage + amount);
            slot.time = t;
            return slot.damage;
        }
        if (!slot.used) {
            if (candidate < 0 || map_damaged[candidate].used) candidate = i;
        } else if (candidate < 0 || (map_damaged[candidate].used && slot.time < map_damaged[candidate].time)) {
            candidate = i;
        }
    }
    map_damaged[candidate] = {x, y, z, amount, 1, t};
    return amount;
}

int map_damage_get(int x, int y, int z) {
    for (const auto& slot : map_damaged)
        if (slot.used && slot.x == x && slot.y == y && slot.z == z) return slot.damage;
    return 0;
}

void map_damage_expire() {
    const float t = now();
    for (auto& slot : map_damaged) {
        if (!slot.used) continue;
        if (t - slot.time > MAP_DAMAGE_LIFETIME || !solid_unlocked(slot.x, slot.y, slot.z)) slot.used = 0;
    }
}

void map_damage_render() {
    map_damage_expire();
    if (map_hook_damage_render) map_hook_damage_render();
}

VxlBlock* map_copy_blocks(int chunk_x, int chunk_z, int* count) {
    int n = 0;
    VxlBlock* blocks;
    {
        ReadLock guard;
        const VxlChunk* chunk = nullptr;
        if (chunk_x >= 0 && chunk_z >= 0 && chunk_x < MAP_CHUNKS_X && chunk_z < MAP_CHUNKS_Z && store.chunks) {
            chunk = vxl_chunk_of(&store, chunk_x * MAP_CHUNK_SIZE, chunk_z * MAP_CHUNK_SIZE);
            n = chunk->count;
        }
        blocks = (VxlBlock*)malloc(sizeof(VxlBlock) * (size_t)std::max(n, 1));
        if (blocks && n) memcpy(blocks, chunk->blocks, sizeof(VxlBlock) * (size_t)n);
    }
    // Checked after the lock is released: a worker stops for good on a fatal failure, and the
    // main thread's next edit would wait for the lock forever.
    CHECK_ALLOCATION(blocks);
    if (count) *count = n;
    return blocks;
}

uint32_t* map_copy_solids() {
    auto* solids = (uint32_t*)malloc(MAP_SOLIDS_BYTES);
    CHECK_ALLOCATION(solids);
    ReadLock guard;
    if (store.solids)
        memcpy(solids, store.solids, MAP_SOLIDS_BYTES);
    else
        memset(solids, 0, MAP_SOLIDS_BYTES);
    return solids;
}

void map_copy_solids_window(int x0, int z0, int width, int depth, uint32_t* out) {
    constexpr int words = MAP_HEIGHT / 32;  // one column
    ReadLock guard;
    for (int lz = 0; lz < depth; lz++) {
        int z = ((z0 + lz) % MAP_SIZE_Z + MAP_SIZE_Z) % MAP_SIZE_Z;
        for (int lx = 0; lx < width; lx++) {
            int x = ((x0 + lx) % MAP_SIZE_X + MAP_SIZE_X) % MAP_SIZE_X;
            uint32_t* to = out + ((size_t)lz * width + lx) * words;
            if (store.solids)
                memcpy(to, store.solids + ((size_t)z * MAP_SIZE_X + x) * words, sizeof(uint32_t) * words);
            else
                memset(to, 0, sizeof(uint32_t) * words);
        }
    }
}

// ---- block physics

void map_block_removed(int x, int y, int z) {
    const int around[6][3] = {{x + 1, y, z}, {x - 1, y, z}, {x, y, z + 1}, {x, y, z - 1}, {x, y - 1, z}, {x, y + 1, z}};
    for (const auto& p : around)
        if (solid_unlocked(p[0], p[1], p[2])) map_check_floating(p[0], p[1], p[2]);
}

void map_check_floating(int x, int y, int z) {
    if (y < 2) return;
    // Only a solid block belongs to a structure; searching from air could join separate ones.
    if (!inside(x, y, z) || !solid_unlocked(x, y, z)) return;
    SearchHeap heap;
    heap_create(&heap);
    HashTable visited;
    if (ht_setup(&visited, 4, 4, 256) < 0) {
        log_error("floating search from (%i, %i, %i): out of memory", x, y, z);
        heap_free(&heap);
        return;
    }
    visited.hash = ht_hash_int;
    visited.compare = ht_compare_int;
    heap_push(&heap, map_pos_key(x, y, z));

    while (!heap_empty(&heap)) {
        const uint32_t key = heap_pop(&heap);
        // A key pushed twice: its neighbours were looked at when it was first popped.
        if (ht_contains(&visited, &key)) continue;
        const int bx = map_pos_key_x(key), by = map_pos_key_y(key), bz = map_pos_key_z(key);
        const uint32_t colour = map_get_unlocked(bx, by, bz);
        if (ht_insert(&visited, &key, &colour) < 0) {
            log_error("floating search from (%i, %i, %i): out of memory", x, y, z);
            break;
        }
        const struct {
            bool ok;
            int x, y, z;
        } next[6] = {{by > 0, bx, by - 1, bz},           {by < MAP_HEIGHT - 1, bx, by + 1, bz},
                     {bx < MAP_SIZE_X - 1, bx + 1, by, bz}, {bx > 0, bx - 1, by, bz},
                     {bz < MAP_SIZE_Z - 1, bx, by, bz + 1}, {bz > 0, bx, by, bz - 1}};
        for (int i = 0; i < 6; i++) {
            if (!next[i].ok) continue;
            const uint32_t nk = map_pos_key(next[i].x, next[i].y, next[i].z);
            if (ht_contains(&visited, &nk)) continue;
            if (i == 0 && by > 2) {
                // A block whose column is solid from below it down to the bottom layer belongs to
                // a structure on the ground: the search would walk down that column and find it.
                // One test of the column's bits says so at once.
                map_search_probes++;
                if (solid_down_to_bottom(bx, by - 1, bz)) {
                    heap_free(&heap);
                    ht_destroy(&visited);
                    return;
                }
            }
            map_search_probes++;
            if (!solid_unlocked(next[i].x, next[i].y, next[i].z)) continue;
            if (i == 0 && by <= 2) {
                // The structure rests on the ground.
                heap_free(&heap);
                ht_destroy(&visited);
                return;
            }
            heap_push(&heap, nk);
        }
    }
    bool complete = heap_empty(&heap);
    heap_free(&heap);
    if (!complete) {
        ht_destroy(&visited);
        return;
    }

    // The whole structure is in the visited set: take it out of the map under one lock (a
    // worker's snapshot has all of it or none), then tell the chunks.
    float sum[3] = {0, 0, 0};
    {
        WriteLock guard;
        ht_for_each(&visited, [&](void* k, void*) {
            uint32_t key;
            memcpy(&key, k, 4);
            const int bx = map_pos_key_x(key), by = map_pos_key_y(key), bz = map_pos_key_z(key);
            store_set(bx, by, bz, MAP_AIR);
            sum[0] += (float)bx;
            sum[1] += (float)by;
            sum[2] += (float)bz;
        });
    }
    ht_for_each(&visited, [&](void* k, void*) {
        uint32_t key;
        memcpy(&key, k, 4);
        notify_chunks(map_pos_key_x(key), map_pos_key_y(key), map_pos_key_z(key));
    });
    const int n = visited.count;
    const float centre[3] = {sum[0] / (float)n + 0.5f, sum[1] / (float)n + 0.5f, sum[2] / (float)n + 0.5f};
    if (map_hook_sound) map_hook_sound(MAP_SOUND_DEBRIS, centre[0], centre[1], centre[2]);

    for (auto& body : map_falling) {
        if (body.used) continue;
        body = FallingBody{};
        body.blocks = visited;  // handed over
        for (int i = 0; i < 3; i++) body.position[i] = body.pivot[i] = centre[i];
        body.block_count = n;
        body.used = 1;
        body.rotation_dir = rand_below(4);
        return;
    }
    // Every slot is taken: the blocks are gone without a body.
    ht_destroy(&visited);
}

void map_falling_update(float dt) {
    for (auto& body : map_falling) {
        if (!body.used) continue;
        body.velocity[1] -= dt;
        body_pose(&body);
        bool hit = false;
        for (int32_t b = 0; b < body.blocks.bucket_count && !hit; b++) {
            for (HashEntry* e = body.blocks.buckets[b]; e && !hit; e = e->next) {
                uint32_t key;
                memcpy(&key, ht_entry_key(e), 4);
                float p[4] = {(float)map_pos_key_x(key) + body.velocity[0] * dt * 32 - body.pivot[0] + 0.5f,
                              (float)map_pos_key_y(key) + body.velocity[1] * dt * 32 - body.pivot[1] + 0.5f,
                              (float)map_pos_key_z(key) + body.velocity[2] * dt * 32 - body.pivot[2] + 0.5f, 1};
                matrix_vector(p);
                hit = solid_unlocked(trunc_int(p[0]), trunc_int(p[1]), trunc_int(p[2]));
            }
        }
        if (hit) {
            body.rotation_dir = (body.rotation_dir + 1) & 3;
            body.velocity[0] *= 0.85f;
            body.velocity[1] *= -0.85f;
            body.velocity[2] *= 0.85f;
            if (map_hook_sound) map_hook_sound(MAP_SOUND_BOUNCE, body.position[0], body.position[1], body.position[2]);
            if (body.velocity[1] > -0.1f && body.velocity[1] < 0.1f) {
                // At rest: the body bursts into particles.
                ht_for_each(&body.blocks, [&](void* k, void* value) {
                    uint32_t key, colour;
                    memcpy(&key, k, 4);
                    memcpy(&colour, value, 4);
                    float p[4] = {(float)map_pos_key_x(key) - body.pivot[0] + 0.5f,
                                  (float)map_pos_key_y(key) - body.pivot[1] + 0.5f,
                                  (float)map_pos_key_z(key) - body.pivot[2] + 0.5f, 1};
                    matrix_vector(p);
                    if (map_hook_particle) map_hook_particle(colour, p[0], p[1], p[2], 2.5f, 1.0f, 2, 0.25f, 0.4f);
                });
                matrix_pop();
                body_free(&body);
                continue;
            }
        } else {
            for (int i = 0; i < 3; i++) body.position[i] += body.velocity[i] * dt * 32;
        }
        matrix_pop();
        body.rotation_x += ((body.rotation_dir & 1) ? dt : -dt) * 75;
        body.rotation_y += ((body.rotation_dir & 2) ? dt : -dt) * 75;
    }
}

void map_falling_sort(float eye_x, float eye_y, float eye_z) {
    auto distance = [&](const FallingBody& b) {
        float dx = b.position[0] - eye_x, dy = b.position[1] - eye_y, dz = b.position[2] - eye_z;
        return dx * dx + dy * dy + dz * dz;
    };
    // a goes before b: used before free, then far before near by the whole-number difference.
    auto before = [&](const FallingBody& a, const FallingBody& b) {
        if (a.used != b.used) return a.used != 0;
        if (!a.used) return false;
        return trunc_int(distance(a) - distance(b)) > 0;
    };
    // Insertion sort: stable, and safe with a comparison that truncates.
    for (int i = 1; i < MAP_FALLING_SLOTS; i++) {
        FallingBody moving = map_falling[i];
        int j = i;
        while (j > 0 && before(moving, map_falling[j - 1])) {
            map_falling[j] = map_falling[j - 1];
            j--;
        }
        map_falling[j] = moving;
    }
}

void map_falling_render() {
    if (map_hook_falling_render) map_hook_falling_render();
}
