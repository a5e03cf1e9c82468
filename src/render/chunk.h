#pragma once
// The world as 32 x 32 chunks of 16 x 16 columns over the full height: the workers that mesh
// chunks in the background from copies of the map (with the meshers of render/mesh.h), the
// main-thread side that queues jobs, uploads finished meshes and the minimap overview, and the
// drawing of the visible chunks, repeated beyond the map's edges.
// Workers never touch GL nor the map. The main thread meshes only the one or two chunks of a
// block edit while the workers are idle (waking one costs more) and the jobs of an edit its
// frame waits for that no worker has taken yet.
#include <atomic>
#include <cstdint>
#include <vector>

#include "render/gfx.h"
#include "render/mesh.h"
#include "render/tesselator.h"
#include "world/map.h"

struct Chunk {
    GfxBuffer buffer;
    int32_t max_height;  // height of the bounding box (1 + highest block y), initially 1
    uint8_t updated;     // scratch flag of chunk_upload_results: the latest job's result of a batch wins
    uint8_t created;     // buffer has been created
    int32_t x, z;        // chunk coordinates 0..31
    MeshFaces faces;    // where each direction lies in the buffer
    uint32_t texture;    // GL texture of a joined mesh's colours (0 until one is uploaded)
    uint8_t textured;    // the buffer holds a joined mesh, coloured by the texture
    int32_t texels;      // size of that texture
};

// What a job meshes: the chunk's blocks (map_copy_blocks) and the solid columns its mesh looks
// at (the window of MeshSolids), copied together on the main thread when the job is queued. The
// main thread is the map's one writer, so no edit falls between the two copies: a mesh shows the
// map from before an edit or from after it, never blocks of one with solids of the other.
// The jobs of a whole rebuild share one copy of the whole solid bitmap (smaller than their 1024
// windows, and made at once); the jobs of block edits copy their own windows.
struct ChunkSharedSolids {
    std::atomic<int32_t> users;
    uint32_t* bits;     // map_copy_solids
    uint8_t* copies;    // the jobs' ChunkCopy records, without windows, in one allocation
};
struct ChunkCopy {
    VxlBlock* blocks;  // malloc'd, key order
    int32_t count;
    MeshSolids solids;          // the window below, or the whole map of `shared`
    ChunkSharedSolids* shared;  // null: the copy's own window
    uint32_t window[MESH_WINDOW_WORDS];  // left out of a copy that shares the whole map
};

// A job with a null chunk ends the worker that takes it. `sequence` numbers the jobs in the order
// they were queued: the workers finish them in any order, and a chunk takes the mesh of its
// latest job, never an older one that finished later. The job owns its snapshot (null in an
// ending job) until chunk_job_run or chunk_job_drop frees it.
struct ChunkJob {
    int32_t x, z;
    Chunk* chunk;
    uint64_t sequence;
    ChunkCopy* snapshot;
};


struct ChunkResult {
    Chunk* chunk;
    int32_t max_height;
    Tesselator tesselator;
    MeshFaces faces;
    MeshTexture texture;  // texels null for a mesh with vertex colours
    uint8_t* image;  // overview pixels, 16 x 16 RGBA, rows of increasing z; owned by the result
    uint64_t sequence;  // the job's
};

extern Chunk chunks[MAP_CHUNKS_Z][MAP_CHUNKS_X];

// The directions (bit k = direction k of MeshFaces) whose faces in the chunk can face a camera
// at (x, y, z), given in the frame of the copy drawn (camera position minus the copy's offset).
// A face shows only from the side it faces, so a direction is left out when the camera is behind
// every plane that direction's faces in this chunk can lie in.
unsigned chunk_facing_directions(const Chunk* chunk, float x, float y, float z);
// Whether chunk_draw_visible leaves out the directions turned away from the camera (on; off
// draws every face, as a yardstick for the picture and the cost).
extern bool chunk_cull_directions;
// Whether the chunks take the texture fog per pixel where GLSL is there: the plain and the joined
// meshes then show the same fog, and the same colours but for pixels on a block's edge. Off (the
// fixed-function fog, which the joined meshes' long triangles move by a level or two on some
// pixels): per pixel, the frame costs a tenth to a fifth more on Mesa's software renderer.
extern bool chunk_fog_per_pixel;
// Whether jobs without ambient occlusion and smooth fog build joined, textured meshes (on; off
// builds the plain or greedy meshes of the settings, as a yardstick).
extern bool chunk_join_faces;
// Worker threads for a machine with this many cores.
int chunk_worker_count(int cores);

// Once at start, after map_init: the grid, the queues, the pending table and the workers.
void chunk_init();
// The chunk holding column (x, z) needs a new mesh (queued at the next flush, once per chunk).
void chunk_notify_block(int x, int y, int z);
// Queues every pending chunk, each with its copy of the map as it is now; once per frame, just
// before chunk_upload_results. One or two chunks while the workers are idle are meshed here
// instead. Answers the number of jobs queued or meshed.
int chunk_flush_block_queue();
// Milliseconds the upload after a flush waits at most for the flush's jobs (2), when the workers
// had nothing else to do: an edit then shows in the frame that flushed it.
extern double chunk_edit_wait_ms;
// Replaces the queue with the jobs of all 1024 chunks, row by row.
void chunk_rebuild_all();
// The same for a map that was just loaded: until every chunk has a mesh of it uploaded, the world
// is not ready to be drawn (chunk_world_ready), so that no frame shows the new map with holes or
// with pieces of the old one. The meshes come within a few frames; those frames draw no world.
void chunk_rebuild_new_map();
// False while chunks of a newly loaded map still wait for their first mesh.
bool chunk_world_ready();
// Uploads the meshes finished since the last call; once per frame before the world is drawn,
// right after chunk_flush_block_queue.
void chunk_upload_results();
// Deletes every chunk's GL buffer (in the storage mode it was made in), so that the next uploads
// make new ones: for a change of settings.force_displaylist, followed by chunk_rebuild_all.
void chunk_drop_buffers();
// Meshing jobs queued and not yet taken by a worker.
int chunk_jobs_queued();
// Jobs a worker has taken and not yet handed back (any thread; a snapshot of a moving count).
int chunk_jobs_running();
// Results waiting for chunk_upload_results.
int chunk_results_waiting();
// Results the workers have handed back since start (any thread).
uint64_t chunk_results_made();
// The map's edge hides the sides of the blocks on it, so a map holds no colour for those that
// nothing else hides; past the edge the map repeats and they face the repeated terrain's air.
// For a chunk on an edge: the blocks of map_copy_blocks (malloc'd, key order) with those blocks
// added in the colour of a hidden block (VXL_DEFAULT_COLOUR, what digging into one shows), in key
// order. Answers the array, grown when blocks were added (the old one is then no longer valid).
VxlBlock* chunk_add_edge_sides(VxlBlock* blocks, int* count, const MeshSolids* solids, int chunk_x, int chunk_z);
// A job for chunk (chunk_x, chunk_z) with its snapshot of the map as it is now; on the map's
// writer thread (the main thread) only.
ChunkJob chunk_job_make(int chunk_x, int chunk_z, Chunk* chunk, uint64_t sequence);
// Frees the snapshot of a job that will not run.
void chunk_job_drop(ChunkJob* job);
// One job as a worker runs it, on its snapshot alone (no map access): the mesh and the overview
// pixels. Frees the snapshot.
ChunkResult chunk_job_run(ChunkJob* job);

// One chunk copy to draw: the chunk at tile offset (ox, oz) (-1, 0 or 1 map sizes).
struct ChunkDrawEntry {
    Chunk* chunk;
    int32_t ox, oz;
    int32_t distance;  // squared horizontal distance from the camera to the chunk's grid centre
};
// The chunk copies in render distance of the camera that `in_frustum` accepts, nearest first.
void chunk_draw_list(float eye_x, float eye_z, float render_distance,
                     int (*in_frustum)(float x, float y, float z, float size, float height),
                     std::vector<ChunkDrawEntry>* out);
// Draws the visible chunks (model matrix current and identity, view and projection loaded).
void chunk_draw_visible();
// Quads of the chunk meshes drawn by the last chunk_draw_visible, and the triangles they are
// (a joined mesh stores some triangles as quads whose last vertex repeats the third).
extern int chunk_quads_drawn, chunk_triangles_drawn;
// Bytes of every chunk mesh now uploaded (coordinates and colours).
long chunk_mesh_bytes();
