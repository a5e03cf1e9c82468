#pragma once
// A chunk of the map store as a meshing job sees it: its coloured blocks and the window of
// solid columns around it, copied under the map's lock.
#include <cstdint>
#include <vector>

#include "render/mesh.h"

struct ChunkSnapshot {
    std::vector<VxlBlock> blocks;
    std::vector<uint32_t> window = std::vector<uint32_t>(MESH_WINDOW_WORDS);
    MeshSolids solids{};
    int count() const { return (int)blocks.size(); }
};

// Chunk (chunk_x, chunk_z), wrapped into the map.
ChunkSnapshot chunk_snapshot(int chunk_x, int chunk_z);
