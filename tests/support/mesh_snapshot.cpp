/*
 * Copies one chunk's blocks and the surrounding solid columns out of the map.
 */
#include "support/mesh_snapshot.h"

#include <cstdlib>

#include "world/map.h"

ChunkSnapshot chunk_snapshot(int chunk_x, int chunk_z) {
    chunk_x &= MAP_CHUNKS_X - 1;
    chunk_z &= MAP_CHUNKS_Z - 1;
    ChunkSnapshot s;
    int count = 0;
    VxlBlock* blocks = map_copy_blocks(chunk_x, chunk_z, &count);
    s.blocks.assign(blocks, blocks + count);
    free(blocks);
    // Points into this snapshot's own window; moving the snapshot keeps that buffer, but a copy
    // would still point at the source's.
    s.solids = {s.window.data(), mesh_window_x0(chunk_x), mesh_window_z0(chunk_z), MESH_WINDOW_WIDTH, MESH_WINDOW_DEPTH};
    map_copy_solids_window(s.solids.x0, s.solids.z0, s.solids.width, s.solids.depth, s.window.data());
    return s;
}
