#include "render/chunk.h"

#include <GL/glew.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <pthread.h>
#include <thread>

#include "core/channel.h"
#include "core/config.h"
#include "core/hashtable.h"
#include "core/log.h"
#include "core/window.h"
#include "render/camera.h"
#include "render/matrix.h"
#include "render/texture.h"

Chunk chunks[MAP_CHUNKS_Z][MAP_CHUNKS_X];

static int wrap(int v, int size) {
    v %= size;
    return v < 0 ? v + size : v;
}

int chunk_worker_count(int cores) {
    if (cores >= 32) return 16;
    if (cores >= 4) return cores / 2;
    return 1;
}

// ---- Scheduling ----

// What a worker thread is doing, for the stop at exit.
enum WorkerState { WORKER_RUNNING, WORKER_ENDED, WORKER_STOPPED };

// For the whole run. The queues are never destroyed: a worker that stopped on a fatal failure
// stays until the process ends.
static struct {
    bool started;
    Channel* jobs;     // ChunkJob, main thread -> workers
    Channel* results;  // ChunkResult, workers -> main thread
    HashTable pending; // Chunk* -> Chunk*: chunks touched since the last flush (main thread)
    int workers;
    std::vector<std::thread> threads;
    std::vector<WorkerState> states;  // under worker_lock
    std::mutex worker_lock;
    std::condition_variable worker_changed;
    std::vector<ChunkResult> batch;      // scratch of chunk_upload_results
    std::vector<const ChunkResult*> overviews;  // scratch of chunk_upload_results: the chunks uploaded
    std::vector<uint8_t> overview_run;          // and the pixels of a row of them
    std::vector<ChunkDrawEntry> visible; // scratch of chunk_draw_visible
    std::atomic<uint64_t> results_made;  // handed back by the workers since start
    std::atomic<uint64_t> jobs_taken;    // taken by the workers since start
    // Main thread only: the last job's sequence number, the sequence number of the job whose mesh
    // each chunk shows, and the chunks of a newly loaded map (jobs from `awaited_from` on) whose
    // first mesh of it has not been uploaded yet.
    uint64_t sequence;
    uint64_t shown[MAP_CHUNKS_Z][MAP_CHUNKS_X];
    uint64_t awaited_from;
    int awaited;
    uint8_t awaiting[MAP_CHUNKS_Z][MAP_CHUNKS_X];
    // The jobs of the last flush the next upload waits for (sequence numbers from .. to, none
    // when from is 0), and how many of their results it has taken.
    uint64_t edits_from, edits_to;
    int edits_seen;
} chunk_state;

double chunk_edit_wait_ms = 2.0;

int chunk_quads_drawn, chunk_triangles_drawn;

VxlBlock* chunk_add_edge_sides(VxlBlock* blocks, int* count, const MeshSolids* solids, int chunk_x, int chunk_z) {
    const bool west = chunk_x == 0, east = chunk_x == MAP_CHUNKS_X - 1;
    const bool north = chunk_z == 0, south = chunk_z == MAP_CHUNKS_Z - 1;
    if (!west && !east && !north && !south) return blocks;
    const int x0 = chunk_x * MAP_CHUNK_SIZE, z0 = chunk_z * MAP_CHUNK_SIZE;
    // The heights (bit store z) of the blocks the chunk holds a colour for, per column.
    uint64_t coloured[MAP_CHUNK_SIZE][MAP_CHUNK_SIZE] = {};
    for (int i = 0; i < *count; i++) {
        const uint32_t key = blocks[i].key;
        const int lx = vxl_key_x(key) - x0, lz = vxl_key_y(key) - z0;
        if ((unsigned)lx < (unsigned)MAP_CHUNK_SIZE && (unsigned)lz < (unsigned)MAP_CHUNK_SIZE)
            coloured[lz][lx] |= 1ull << vxl_key_z(key);
    }
    std::vector<VxlBlock> added;
    for (int lz = 0; lz < MAP_CHUNK_SIZE; lz++)
        for (int lx = 0; lx < MAP_CHUNK_SIZE; lx++) {
            // The neighbours across the edges the column is on (the solid test wraps there).
            int across[2][2], n = 0;
            const int x = x0 + lx, z = z0 + lz;
            if (west && lx == 0) across[n][0] = x - 1, across[n++][1] = z;
            if (east && lx == MAP_CHUNK_SIZE - 1) across[n][0] = x + 1, across[n++][1] = z;
            if (north && lz == 0) across[n][0] = x, across[n++][1] = z - 1;
            if (south && lz == MAP_CHUNK_SIZE - 1) across[n][0] = x, across[n++][1] = z + 1;
            for (int y = 0; n && y < MAP_HEIGHT; y++) {
                const int sz = MAP_HEIGHT - 1 - y;
                if (coloured[lz][lx] >> sz & 1 || !mesh_solid(solids, x, y, z)) continue;
                bool open = false;
                for (int k = 0; k < n; k++) open = open || !mesh_solid(solids, across[k][0], y, across[k][1]);
                if (open) added.push_back({vxl_key(x, z, sz), VXL_DEFAULT_COLOUR});
            }
        }
    if (added.empty()) return blocks;
    auto* merged = (VxlBlock*)realloc(blocks, sizeof(VxlBlock) * ((size_t)*count + added.size()));
    CHECK_ALLOCATION(merged);
    memcpy(merged + *count, added.data(), sizeof(VxlBlock) * added.size());
    *count += (int)added.size();
    std::sort(merged, merged + *count, [](const VxlBlock& a, const VxlBlock& b) { return a.key < b.key; });
    return merged;
}

// Bytes of a ChunkCopy that shares the whole map's solids (no window of its own).
constexpr size_t CHUNK_SHARING_COPY = offsetof(ChunkCopy, window);
static_assert(CHUNK_SHARING_COPY % alignof(ChunkCopy) == 0, "the shared copies lie in one array");

// A copy of the chunk's blocks into `snapshot`.
static void copy_blocks(ChunkCopy* snapshot, int chunk_x, int chunk_z) {
    int count = 0;
    snapshot->blocks = map_copy_blocks(chunk_x, chunk_z, &count);
    snapshot->count = count;
    snapshot->shared = nullptr;
}

ChunkJob chunk_job_make(int chunk_x, int chunk_z, Chunk* chunk, uint64_t sequence) {
    auto* snapshot = (ChunkCopy*)malloc(sizeof(ChunkCopy));
    CHECK_ALLOCATION(snapshot);
    copy_blocks(snapshot, chunk_x, chunk_z);
    snapshot->solids = MeshSolids{snapshot->window, mesh_window_x0(chunk_x), mesh_window_z0(chunk_z),
                                  MESH_WINDOW_WIDTH, MESH_WINDOW_DEPTH};
    map_copy_solids_window(snapshot->solids.x0, snapshot->solids.z0, MESH_WINDOW_WIDTH, MESH_WINDOW_DEPTH,
                           snapshot->window);
    return ChunkJob{chunk_x, chunk_z, chunk, sequence, snapshot};
}

// A job of a rebuild: the chunk's blocks, the whole map's solids shared.
static ChunkJob job_sharing(int chunk_x, int chunk_z, Chunk* chunk, uint64_t sequence, ChunkSharedSolids* shared) {
    auto* snapshot =
        (ChunkCopy*)(shared->copies + CHUNK_SHARING_COPY * (size_t)(chunk_z * MAP_CHUNKS_X + chunk_x));
    copy_blocks(snapshot, chunk_x, chunk_z);
    snapshot->solids = MeshSolids{shared->bits, 0, 0, MAP_SIZE_X, MAP_SIZE_Z};
    snapshot->shared = shared;
    shared->users.fetch_add(1, std::memory_order_relaxed);
    return ChunkJob{chunk_x, chunk_z, chunk, sequence, snapshot};
}

// One user less of a shared bitmap; the last frees it.
static void shared_release(ChunkSharedSolids* shared) {
    if (shared->users.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
    free(shared->bits);
    free(shared->copies);
    delete shared;
}

void chunk_job_drop(ChunkJob* job) {
    ChunkCopy* snapshot = job->snapshot;
    if (!snapshot) return;
    free(snapshot->blocks);
    if (snapshot->shared)
        shared_release(snapshot->shared);  // the copy lies in the shared array
    else
        free(snapshot);
    job->snapshot = nullptr;
}

// A result holds no more than its upload reads while it waits for it: a joined mesh's vertex
// colours (all white, its buffer holds none) go, and the arrays shrink to the mesh.
static void compact(ChunkResult* r) {
    Tesselator& t = r->tesselator;
    if (r->texture.texels) {
        free(t.colours);
        t.colours = nullptr;
    }
    const int quads = std::max(1, t.quad_count);
    if (quads >= t.quad_capacity) return;
    t.vertices = realloc(t.vertices, (size_t)quads * 4 * 3 * sizeof(int16_t));  // shrinking: never fails
    CHECK_ALLOCATION(t.vertices);
    if (t.colours) {
        t.colours = (uint32_t*)realloc(t.colours, (size_t)quads * 4 * sizeof(uint32_t));
        CHECK_ALLOCATION(t.colours);
    }
    t.quad_capacity = quads;
}

// One job on a worker: the mesh of its snapshot and the overview pixels.
ChunkResult chunk_job_run(ChunkJob* job) {
    // The snapshot goes whatever happens, also when the greedy mesher's scratch runs out.
    struct Dropped {
        ChunkJob* job;
        ~Dropped() { chunk_job_drop(job); }
    } dropped{job};
    ChunkCopy* snapshot = job->snapshot;
    ChunkResult result{};
    result.chunk = job->chunk;
    result.sequence = job->sequence;
    result.image = (uint8_t*)malloc(MESH_OVERVIEW_BYTES);
    CHECK_ALLOCATION(result.image);
    tesselator_create(&result.tesselator, TESSELATOR_VERTEX_INT16, 0);
    const MeshSolids& solids = snapshot->solids;
    int count = snapshot->count;
    snapshot->blocks = chunk_add_edge_sides(snapshot->blocks, &count, &solids, job->x, job->z);
    snapshot->count = count;
    const VxlBlock* blocks = snapshot->blocks;
    // Read once per job; the settings screen writes them on the main thread.
    int ao = __atomic_load_n(&settings.ambient_occlusion, __ATOMIC_RELAXED);
    int greedy = __atomic_load_n(&settings.greedy_meshing, __ATOMIC_RELAXED);
    // The lighting fog colours vertices before texturing, so it needs the colours in the quads.
    int smooth_fog = __atomic_load_n(&settings.smooth_fog, __ATOMIC_RELAXED);
    if (!ao && !smooth_fog && __atomic_load_n(&chunk_join_faces, __ATOMIC_RELAXED))
        mesh_generate_joined(blocks, count, &solids, &result.tesselator, &result.max_height, &result.faces,
                              &result.texture);
    else
        mesh_generate(blocks, count, &solids, &result.tesselator, &result.max_height, ao, greedy, &result.faces);
    mesh_overview(blocks, count, job->x, job->z, result.image);
    compact(&result);
    return result;
}

static void worker_state(int index, WorkerState state) {
    std::lock_guard<std::mutex> guard(chunk_state.worker_lock);
    chunk_state.states[(size_t)index] = state;
    chunk_state.worker_changed.notify_all();
}

// One job with its failure handled: a job that failed hands back no chunk.
static ChunkResult run_job(ChunkJob* job) {
    chunk_state.jobs_taken.fetch_add(1, std::memory_order_relaxed);
    ChunkResult result{};
    try {
        result = chunk_job_run(job);
    } catch (const std::bad_alloc&) {  // the greedy mesher's scratch
        log_alloc_failure(__func__, __FILE__, __LINE__);
    }
    return result;
}

static void chunk_worker(int index) {
    pthread_setname_np(pthread_self(), "chunk worker");  // told apart in profiles and debuggers
    log_on_thread_stop([](void* user) { worker_state((int)(intptr_t)user, WORKER_STOPPED); }, (void*)(intptr_t)index);
    while (true) {
        ChunkJob job;
        channel_await(chunk_state.jobs, &job);
        if (!job.chunk) break;
        ChunkResult result = run_job(&job);
        channel_put(chunk_state.results, &result);
        chunk_state.results_made.fetch_add(1, std::memory_order_release);
    }
    worker_state(index, WORKER_ENDED);
}

// The mesh arrays of a result, once uploaded or outdated (the overview pixels go after them),
// at once: the workers' next results reuse the memory while the rest of a batch is uploaded.
static void mesh_free(ChunkResult* r) {
    tesselator_free(&r->tesselator);
    free(r->texture.texels);
    free(r->texture.texcoords);
    r->texture.texels = nullptr;
    r->texture.texcoords = nullptr;
}

// Drops the jobs no worker has taken yet.
static void drop_queued_jobs() {
    ChunkJob job;
    while (channel_take(chunk_state.jobs, &job)) chunk_job_drop(&job);
}

// At exit: the queued jobs are dropped, every worker is given the ending job and joined once it
// finished the job it was in. A worker that stopped on a fatal failure never takes its ending
// job and is left as it is.

static void chunk_stop_workers() {
    drop_queued_jobs();
    for (int i = 0; i < chunk_state.workers; i++) {
        ChunkJob end{0, 0, nullptr, 0, nullptr};
        channel_put(chunk_state.jobs, &end);
    }
    for (size_t i = 0; i < chunk_state.threads.size(); i++) {
        std::unique_lock<std::mutex> guard(chunk_state.worker_lock);
        chunk_state.worker_changed.wait(guard, [i] { return chunk_state.states[i] != WORKER_RUNNING; });
        const bool ended = chunk_state.states[i] == WORKER_ENDED;
        guard.unlock();
        if (ended)
            chunk_state.threads[i].join();
        else
            chunk_state.threads[i].detach();
    }
    chunk_state.threads.clear();
}

void chunk_init() {
    if (chunk_state.started) return;
    chunk_state.started = true;
    for (int z = 0; z < MAP_CHUNKS_Z; z++)
        for (int x = 0; x < MAP_CHUNKS_X; x++) {
            Chunk c{};
            c.max_height = 1;
            c.x = x;
            c.z = z;
            chunks[z][x] = c;
        }
    chunk_state.jobs = new Channel;
    chunk_state.results = new Channel;
    // The queues fail only for want of memory, which is fatal like every allocation.
    if (!channel_create(chunk_state.jobs, sizeof(ChunkJob), 1024) ||
        !channel_create(chunk_state.results, sizeof(ChunkResult), 1024))
        log_alloc_failure(__func__, __FILE__, __LINE__);
    if (ht_setup(&chunk_state.pending, sizeof(Chunk*), sizeof(Chunk*), 64) < 0)
        log_alloc_failure(__func__, __FILE__, __LINE__);
    chunk_state.workers = chunk_worker_count(window_cores());
    log_info("%i cores enabled for chunk generation", chunk_state.workers);
    chunk_state.states.assign((size_t)chunk_state.workers, WORKER_RUNNING);
    for (int i = 0; i < chunk_state.workers; i++) chunk_state.threads.emplace_back(chunk_worker, i);
    atexit(chunk_stop_workers);
    map_hook_chunk_notify = chunk_notify_block;
    map_hook_chunks_touched = mesh_chunks_touched;
}

void chunk_notify_block(int x, int, int z) {
    if (!chunk_state.started || x < 0 || z < 0 || x >= MAP_SIZE_X || z >= MAP_SIZE_Z) return;
    Chunk* chunk = &chunks[z / MAP_CHUNK_SIZE][x / MAP_CHUNK_SIZE];
    ht_insert(&chunk_state.pending, &chunk, &chunk);
}

// Queues the job of one chunk, with its snapshot of the map as it is now.
static void queue_job(Chunk* c) {
    ChunkJob job = chunk_job_make(c->x, c->z, c, ++chunk_state.sequence);
    channel_put(chunk_state.jobs, &job);
}

// Jobs of a flush that the main thread meshes itself when the workers have nothing to do: waking
// a worker costs more than meshing a chunk or two.
constexpr int CHUNK_OWN_JOBS = 2;

int chunk_flush_block_queue() {
    if (!chunk_state.started) return 0;
    const int queued = chunk_state.pending.count;
    if (queued == 0) return 0;
    const int ahead = channel_size(chunk_state.jobs) + chunk_jobs_running();
    if (ahead == 0 && queued <= CHUNK_OWN_JOBS) {
        ht_for_each(&chunk_state.pending, [](void*, void* value) {
            Chunk* c = *(Chunk**)value;
            ChunkJob job = chunk_job_make(c->x, c->z, c, ++chunk_state.sequence);
            ChunkResult result = run_job(&job);
            channel_put(chunk_state.results, &result);
            chunk_state.results_made.fetch_add(1, std::memory_order_release);
        });
        ht_clear(&chunk_state.pending);
        return queued;
    }
    // Every worker free to take one of these at once: the upload that follows waits for them.
    const bool awaited = ahead + queued <= chunk_state.workers;
    chunk_state.edits_from = awaited ? chunk_state.sequence + 1 : 0;
    ht_for_each(&chunk_state.pending, [](void*, void* value) { queue_job(*(Chunk**)value); });
    ht_clear(&chunk_state.pending);
    chunk_state.edits_to = chunk_state.sequence;
    chunk_state.edits_seen = 0;
    return queued;
}

void chunk_rebuild_all() {
    if (!chunk_state.started) return;
    drop_queued_jobs();
    // The copies of every chunk are of one moment, like those of one job. The rebuild holds the
    // shared bitmap until its jobs are queued.
    auto* shared = new ChunkSharedSolids{{1}, map_copy_solids(),
                                         (uint8_t*)malloc(CHUNK_SHARING_COPY * MAP_CHUNKS_X * MAP_CHUNKS_Z)};
    CHECK_ALLOCATION(shared->copies);
    // Handed over a row at a time: a wake-up per job would cost more than its copies, and the
    // workers woken would take the copying thread's core.
    ChunkJob row[MAP_CHUNKS_X];
    for (int z = 0; z < MAP_CHUNKS_Z; z++) {
        for (int x = 0; x < MAP_CHUNKS_X; x++) row[x] = job_sharing(x, z, &chunks[z][x], ++chunk_state.sequence, shared);
        channel_put_many(chunk_state.jobs, row, MAP_CHUNKS_X);
    }
    shared_release(shared);
}

void chunk_rebuild_new_map() {
    if (!chunk_state.started) return;
    chunk_state.awaited_from = chunk_state.sequence + 1;
    chunk_rebuild_all();
    memset(chunk_state.awaiting, 1, sizeof chunk_state.awaiting);
    chunk_state.awaited = MAP_CHUNKS_X * MAP_CHUNKS_Z;
}

bool chunk_world_ready() { return chunk_state.awaited == 0; }

// The chunk shows the mesh of job `sequence`: when that job meshed the newly loaded map, one
// chunk less to wait for.
static void chunk_arrived(const Chunk* c, uint64_t sequence) {
    if (!chunk_state.awaited || sequence < chunk_state.awaited_from) return;
    uint8_t& awaiting = chunk_state.awaiting[c->z][c->x];
    if (!awaiting) return;
    awaiting = 0;
    chunk_state.awaited--;
}

void chunk_drop_buffers() {
    for (auto& row : chunks)
        for (Chunk& c : row)
            if (c.created) {
                gfx_destroy(&c.buffer);
                if (c.texture) glDeleteTextures(1, &c.texture);
                c.texture = 0;
                c.textured = 0;
                c.texels = 0;
                c.created = 0;
                c.max_height = 1;
            }
}

int chunk_jobs_queued() { return chunk_state.started ? channel_size(chunk_state.jobs) : 0; }
int chunk_jobs_running() {
    const uint64_t made = chunk_state.results_made.load(std::memory_order_acquire);
    const uint64_t taken = chunk_state.jobs_taken.load(std::memory_order_relaxed);
    return taken > made ? (int)(taken - made) : 0;
}
int chunk_results_waiting() { return chunk_state.started ? channel_size(chunk_state.results) : 0; }
uint64_t chunk_results_made() { return chunk_state.results_made.load(std::memory_order_acquire); }

// The results handed back so far into the batch. The few jobs of a block edit's flush take a
// fraction of a millisecond: the frame that flushed them waits for them (up to
// chunk_edit_wait_ms) and shows the edit at once, as when the network flushed them a frame
// earlier. Meanwhile it runs those no worker has taken yet itself, rather than wait for a
// worker to wake up.
static void take_results(std::vector<ChunkResult>* batch) {
    using Clock = std::chrono::steady_clock;
    const uint64_t from = chunk_state.edits_from, to = chunk_state.edits_to;
    chunk_state.edits_from = 0;
    auto add = [&](const ChunkResult& r) {
        if (from && r.sequence >= from && r.sequence <= to) chunk_state.edits_seen++;
        batch->push_back(r);
    };
    Clock::time_point deadline{};
    for (;;) {
        ChunkResult r;
        while (channel_take(chunk_state.results, &r)) add(r);
        if (!from || chunk_state.edits_seen > (int)(to - from)) return;
        ChunkJob job;
        if (channel_take(chunk_state.jobs, &job)) {
            if (!job.chunk) {  // the end of a worker (at exit): theirs
                channel_put(chunk_state.jobs, &job);
                return;
            }
            add(run_job(&job));
            chunk_state.results_made.fetch_add(1, std::memory_order_release);
            continue;
        }
        if (deadline == Clock::time_point{})
            deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                          std::chrono::duration<double, std::milli>(chunk_edit_wait_ms));
        else if (Clock::now() >= deadline)
            return;
        std::this_thread::yield();
    }
}

// The overview pixels of the chunks uploaded, one texture upload for each run of neighbours in
// a row of chunks (a whole row, when a rebuild's results come in together).
static void upload_overviews(std::vector<const ChunkResult*>* uploaded) {
    if (!textures.map_overview.gl_name || uploaded->empty()) return;
    std::sort(uploaded->begin(), uploaded->end(), [](const ChunkResult* a, const ChunkResult* b) {
        return a->chunk->z != b->chunk->z ? a->chunk->z < b->chunk->z : a->chunk->x < b->chunk->x;
    });
    std::vector<uint8_t>& run = chunk_state.overview_run;
    run.resize((size_t)MESH_OVERVIEW_BYTES * MAP_CHUNKS_X);
    glBindTexture(GL_TEXTURE_2D, textures.map_overview.gl_name);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    constexpr int ROW = 4 * MAP_CHUNK_SIZE;  // bytes of one row of a chunk's pixels
    for (size_t i = 0; i < uploaded->size();) {
        const Chunk* first = (*uploaded)[i]->chunk;
        size_t n = 1;
        while (i + n < uploaded->size() && (*uploaded)[i + n]->chunk->z == first->z &&
               (*uploaded)[i + n]->chunk->x == first->x + (int)n)
            n++;
        for (size_t k = 0; k < n; k++)
            for (int row = 0; row < MAP_CHUNK_SIZE; row++)
                memcpy(run.data() + (size_t)row * ROW * n + k * ROW, (*uploaded)[i + k]->image + row * ROW, ROW);
        glTexSubImage2D(GL_TEXTURE_2D, 0, first->x * MAP_CHUNK_SIZE, first->z * MAP_CHUNK_SIZE,
                        (int)n * MAP_CHUNK_SIZE, MAP_CHUNK_SIZE, GL_RGBA, GL_UNSIGNED_BYTE, run.data());
        i += n;
    }
    glBindTexture(GL_TEXTURE_2D, 0);
}

// One result into its chunk's buffer and texture, when it is the chunk's latest.
static void upload_one(ChunkResult* result) {
    ChunkResult& r = *result;
    Chunk* c = r.chunk;
    if (!c || c->updated || r.sequence != chunk_state.shown[c->z][c->x]) return;
    c->updated = 1;
    // Also when GL could not make the buffer: the world then goes on without this chunk.
    chunk_arrived(c, r.sequence);
    // A joined mesh's vertex colours are all white: its buffer holds none (the drawing sets
    // white), so a chunk whose kind of mesh changes takes a new buffer.
    const bool textured = r.texture.texels != nullptr;
    if (c->created && c->buffer.has_colours == textured) {
        gfx_destroy(&c->buffer);
        c->created = 0;
    }
    // A buffer GL could not make is tried again with the chunk's next mesh; until then the
    // chunk is not drawn.
    if (!c->created) c->created = (uint8_t)gfx_create(&c->buffer, !textured, 0);
    if (!c->created) return;
    c->max_height = r.max_height;
    c->faces = r.faces;
    const Tesselator& t = r.tesselator;
    c->textured = textured;
    if (textured) {
        const int texels = r.texture.width * r.texture.height;
        if (!c->texture) {
            glGenTextures(1, &c->texture);
            glBindTexture(GL_TEXTURE_2D, c->texture);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
            c->texels = 0;
        } else {
            glBindTexture(GL_TEXTURE_2D, c->texture);
        }
        glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
        // The width is always MESH_TEXTURE_WIDTH: the same size keeps the texture's storage.
        if (texels == c->texels)
            glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, r.texture.width, r.texture.height, GL_RGBA, GL_UNSIGNED_BYTE,
                            r.texture.texels);
        else
            glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, r.texture.width, r.texture.height, 0, GL_RGBA,
                         GL_UNSIGNED_BYTE, r.texture.texels);
        glBindTexture(GL_TEXTURE_2D, 0);
        c->texels = texels;
    } else {
        // A mesh with vertex colours (ambient occlusion or smooth fog switched on): the old
        // colours' texture goes.
        if (c->texture) glDeleteTextures(1, &c->texture);
        c->texture = 0;
        c->texels = 0;
    }
    gfx_update_parts(&c->buffer, 4 * t.quad_count, GFX_VERTEX_INT16_QUADS, t.colours, t.vertices, nullptr,
                     c->faces.first, MESH_DIRECTIONS, textured ? r.texture.texcoords : nullptr);
    chunk_state.overviews.push_back(&r);
}

void chunk_upload_results() {
    if (!chunk_state.started) return;
    std::vector<ChunkResult>& batch = chunk_state.batch;
    take_results(&batch);
    const int n = (int)batch.size();
    if (n == 0) return;
    // Each chunk takes the result of its latest job, in this batch or before: workers finish in
    // any order, and a job that was under way when a newer one was queued (an edit, a new map)
    // may hand its outdated mesh back last. A job that failed hands back no chunk.
    for (int i = 0; i < n; i++) {
        Chunk* c = batch[i].chunk;
        if (!c) continue;
        uint64_t& shown = chunk_state.shown[c->z][c->x];
        if (batch[i].sequence > shown) {
            shown = batch[i].sequence;
            c->updated = 0;
        }
    }
    chunk_state.overviews.clear();
    for (int i = n - 1; i >= 0; i--) {
        ChunkResult& r = batch[i];
        upload_one(&r);
        mesh_free(&r);
    }
    upload_overviews(&chunk_state.overviews);
    for (ChunkResult& r : batch) free(r.image);
    batch.clear();
}


void chunk_draw_list(float eye_x, float eye_z, float render_distance,
                     int (*in_frustum)(float x, float y, float z, float size, float height),
                     std::vector<ChunkDrawEntry>* out) {
    out->clear();
    const float r = render_distance;
    const int n = (int)((r + MAP_CHUNK_SIZE - 1) * 0.0625f + 1);
    const float reach = (r + 22.624f) * (r + 22.624f);  // 22.624: half a chunk's diagonal, rounded up
    for (int z = -n; z < MAP_CHUNKS_Z + n; z++) {
        for (int x = -n; x < MAP_CHUNKS_X + n; x++) {
            float cx = (x + 0.5f) * MAP_CHUNK_SIZE, cz = (z + 0.5f) * MAP_CHUNK_SIZE;
            float dx = eye_x - cx, dz = eye_z - cz;
            if (dx * dx + dz * dz > reach) continue;
            Chunk* chunk = &chunks[wrap(z, MAP_CHUNKS_Z)][wrap(x, MAP_CHUNKS_X)];
            if (!in_frustum(cx, 0, cz, MAP_CHUNK_SIZE / 2, (float)chunk->max_height)) continue;
            int ox = x < 0 ? -1 : x >= MAP_CHUNKS_X ? 1 : 0;
            int oz = z < 0 ? -1 : z >= MAP_CHUNKS_Z ? 1 : 0;
            // Sorted by the chunk's own grid position, whatever copy of it this is.
            float gx = eye_x - (chunk->x * MAP_CHUNK_SIZE + MAP_CHUNK_SIZE / 2);
            float gz = eye_z - (chunk->z * MAP_CHUNK_SIZE + MAP_CHUNK_SIZE / 2);
            out->push_back({chunk, ox, oz, (int32_t)(gx * gx + gz * gz)});
        }
    }
    std::stable_sort(out->begin(), out->end(),
                     [](const ChunkDrawEntry& a, const ChunkDrawEntry& b) { return a.distance < b.distance; });
}

bool chunk_cull_directions = true;
bool chunk_join_faces = true;

unsigned chunk_facing_directions(const Chunk* c, float x, float y, float z) {
    // The planes of a direction's faces, from the chunk's box: -x faces lie at x0 .. x0 + 15,
    // +x faces at x0 + 1 .. x0 + 16, top faces at 1 .. max_height, bottom faces at
    // 1 .. max_height - 1. A small margin keeps faces the camera sees almost edge-on.
    const float margin = 1.0f / 64, x0 = (float)(c->x * MAP_CHUNK_SIZE), z0 = (float)(c->z * MAP_CHUNK_SIZE);
    const float top = (float)c->max_height;
    unsigned mask = 0;
    if (z < z0 + MAP_CHUNK_SIZE - 1 + margin) mask |= 1u << 0;  // -z
    if (z > z0 + 1 - margin) mask |= 1u << 1;                   // +z
    if (x < x0 + MAP_CHUNK_SIZE - 1 + margin) mask |= 1u << 2;  // -x
    if (x > x0 + 1 - margin) mask |= 1u << 3;                   // +x
    if (y > 1 - margin) mask |= 1u << 4;                        // top
    if (y < top - 1 + margin) mask |= 1u << 5;                  // bottom
    return mask;
}

// The texture fog per pixel, where GLSL is there: the plain and the joined meshes of a face then
// show the same fog and the same block colours, pixel for pixel. Each pixel finds the point of
// its face's plane that its centre shows, from the pixel's place and the face's plane alone (the
// axis along which the interpolated position does not change, at a whole block), so that however
// the face is cut into triangles the same arithmetic runs on the same numbers. The fog is the
// gradient texture of the fixed-function fog at the texture coordinates its eye planes give
// that point; a joined mesh's colour is the texel of the block the point lies in.
static const char* CHUNK_VERTEX_SHADER = R"(#version 120
varying vec3 position;
varying vec2 texcoord;
void main() {
    position = gl_Vertex.xyz;
    gl_FrontColor = gl_Color;  // flat shaded as the frame sets it: the face's colour exactly
    texcoord = gl_MultiTexCoord0.xy;
    gl_Position = ftransform();
}
)";
static const char* CHUNK_FRAGMENT_SHADER = R"(#version 120
uniform sampler2D colours;  // texture unit 0: a joined mesh's texels
uniform sampler2D fog;      // texture unit 1: the fog gradient
uniform bool textured;
uniform vec2 texture_size;
uniform vec2 viewport;
uniform vec3 eye;           // the camera in the mesh's coordinates
uniform float fog_scale;    // 0.5 / render distance
uniform vec3 fog_colour;
varying vec3 position;
varying vec2 texcoord;
void main() {
    vec3 n = abs(cross(dFdx(position), dFdy(position)));
    // The plane's axis as a mask (1 on that axis), no indexing: the same arithmetic for every pixel.
    vec3 m = n.x >= n.y && n.x >= n.z ? vec3(1.0, 0.0, 0.0) : n.y >= n.z ? vec3(0.0, 1.0, 0.0) : vec3(0.0, 0.0, 1.0);
    vec2 ndc = gl_FragCoord.xy / viewport * 2.0 - 1.0;
    vec4 a = gl_ModelViewProjectionMatrixInverse * vec4(ndc, -1.0, 1.0);
    vec4 b = gl_ModelViewProjectionMatrixInverse * vec4(ndc, 1.0, 1.0);
    vec3 from = a.xyz / a.w, to = b.xyz / b.w;
    float plane = floor(dot(position, m) + 0.5);
    vec3 p = from + (to - from) * ((plane - dot(from, m)) / dot(to - from, m));
    vec4 c = gl_Color;
    if (textured) {
        // The two axes in the plane: (z, y) for x faces, (x, z) for y faces, (x, y) for z faces.
        vec2 uv = m.x * p.zy + m.y * p.xz + m.z * p.xy;
        vec2 at = m.x * position.zy + m.y * position.xz + m.z * position.xy;
        // Where the rectangle's texels lie less where its blocks lie: whole numbers.
        vec2 origin = floor(texcoord * texture_size - at + 0.5);
        c = texture2D(colours, (floor(uv) + origin + 0.5) / texture_size);
    }
    vec4 f = texture2D(fog, vec2(p.z - eye.z, p.x - eye.x) * fog_scale + 0.5);
    gl_FragColor = vec4(mix(c.rgb, fog_colour, f.rgb), c.a * f.a);
}
)";

static struct {
    bool tried;
    GLuint program;  // 0: none, the fixed-function fog draws the chunks
    GLint textured, texture_size, viewport, eye, fog_scale, fog_colour;
} chunk_shader;

bool chunk_fog_per_pixel = false;

// The chunk program, made the first time it can be used; 0 without GLSL or when it does not link.
static GLuint chunk_program() {
    if (chunk_shader.tried) return chunk_shader.program;
    chunk_shader.tried = true;
    if (!gfx_use_vbo || !glCreateProgram) return 0;
    GLuint program = gfx_shader(CHUNK_VERTEX_SHADER, CHUNK_FRAGMENT_SHADER);
    GLint linked = 0;
    glGetProgramiv(program, GL_LINK_STATUS, &linked);
    if (!linked) {
        log_warn("The chunks' fog program did not link: the chunks are drawn with the fixed-function fog");
        glDeleteProgram(program);
        return 0;
    }
    glUseProgram(program);
    glUniform1i(glGetUniformLocation(program, "colours"), 0);
    glUniform1i(glGetUniformLocation(program, "fog"), 1);
    glUseProgram(0);
    chunk_shader.textured = glGetUniformLocation(program, "textured");
    chunk_shader.texture_size = glGetUniformLocation(program, "texture_size");
    chunk_shader.viewport = glGetUniformLocation(program, "viewport");
    chunk_shader.eye = glGetUniformLocation(program, "eye");
    chunk_shader.fog_scale = glGetUniformLocation(program, "fog_scale");
    chunk_shader.fog_colour = glGetUniformLocation(program, "fog_colour");
    chunk_shader.program = program;
    return program;
}

void chunk_draw_visible() {
    chunk_draw_list(camera.x, camera.z, settings.render_distance, camera_box_in_frustum, &chunk_state.visible);
    chunk_quads_drawn = 0;
    chunk_triangles_drawn = 0;
    const unsigned all = (1u << MESH_DIRECTIONS) - 1;
    bool texturing = false;  // texture unit 0 on, for the joined meshes
    int offset_x = 0, offset_z = 0;  // the copy of the map the uploaded model matrix places
    // The texture fog is on (not the lighting fog): per pixel where the program is there.
    const GLuint program = gfx_fog && !settings.smooth_fog && chunk_fog_per_pixel ? chunk_program() : 0;
    if (program) {
        glUseProgram(program);
        GLint viewport[4];
        glGetIntegerv(GL_VIEWPORT, viewport);
        glUniform2f(chunk_shader.viewport, (float)viewport[2], (float)viewport[3]);
        glUniform3f(chunk_shader.eye, camera.x, camera.y, camera.z);
        glUniform1f(chunk_shader.fog_scale, 0.5f / settings.render_distance);
        glUniform3f(chunk_shader.fog_colour, fog_colour[0], fog_colour[1], fog_colour[2]);
        glUniform1i(chunk_shader.textured, 0);
    }
    for (const ChunkDrawEntry& e : chunk_state.visible) {
        if (!e.chunk->created) continue;
        if (program && e.chunk->textured != texturing) glUniform1i(chunk_shader.textured, e.chunk->textured);
        if (e.chunk->textured != texturing) {
            texturing = e.chunk->textured;
            if (texturing) {
                // The joined meshes hold no vertex colours: they are white (the colour arrays of
                // the plain meshes drawn before leave the current colour undefined).
                glColor4ub(255, 255, 255, 255);
                glEnable(GL_TEXTURE_2D);
                // The texel as it stands (the quads are white): the plain mesher's exact colour.
                // Meshes joined before smooth fog was switched on take the lit white instead, so
                // that they fade like the rest until they are meshed again.
                glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, settings.smooth_fog ? GL_MODULATE : GL_REPLACE);
            } else {
                glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
                glDisable(GL_TEXTURE_2D);
            }
        }
        if (texturing) {
            glBindTexture(GL_TEXTURE_2D, e.chunk->texture);
            if (program)
                glUniform2f(chunk_shader.texture_size, (float)MESH_TEXTURE_WIDTH, (float)(e.chunk->texels / MESH_TEXTURE_WIDTH));
        }
        const float ox = (float)(e.ox * MAP_SIZE_X), oz = (float)(e.oz * MAP_SIZE_Z);
        const unsigned mask =
            chunk_cull_directions ? chunk_facing_directions(e.chunk, camera.x - ox, camera.y, camera.z - oz) : all;
        if (!mask) continue;
        // Most chunks are drawn where they lie: the model matrix changes only for the copies
        // beyond the map's edges, and back once the frame is done.
        if (e.ox != offset_x || e.oz != offset_z) {
            offset_x = e.ox;
            offset_z = e.oz;
            matrix_push();
            matrix_translate(ox, 0, oz);
            matrix_upload();
            matrix_pop();
            if (program) glUniform3f(chunk_shader.eye, camera.x - ox, camera.y, camera.z - oz);
        }
        gfx_draw_parts(&e.chunk->buffer, GFX_VERTEX_INT16_QUADS, e.chunk->faces.first, mask);
        for (int k = 0; k < MESH_DIRECTIONS; k++)
            if (mask >> k & 1) {
                chunk_quads_drawn += (e.chunk->faces.first[k + 1] - e.chunk->faces.first[k]) / 4;
                chunk_triangles_drawn += e.chunk->faces.triangles[k];
            }
    }
    if (offset_x || offset_z) matrix_upload();
    if (program) glUseProgram(0);
    if (texturing) {
        glBindTexture(GL_TEXTURE_2D, 0);
        glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
        glDisable(GL_TEXTURE_2D);
    }
}

long chunk_mesh_bytes() {
    long bytes = 0;
    for (const auto& row : chunks)
        for (const Chunk& c : row)
            if (c.created)
                bytes += (long)c.buffer.size * (3 * sizeof(int16_t) + (c.buffer.has_colours ? 4 : 0) +
                                                (c.textured ? 2 * sizeof(float) : 0)) +
                         4L * c.texels;
    return bytes;
}
