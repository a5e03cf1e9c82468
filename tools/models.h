#pragma once
// The voxel models of the client: one builder per file of its model list.
#include <string>
#include <vector>

#include "game/model.h"
#include "voxel.h"

struct ModelAsset {
    std::string file;  // "kv6/<name>.kv6"
    float scale;       // world size of one voxel, as the client draws it
    VoxelModel model;
};

// Every model of the client's list (file names and scales come from it), in its order.
std::vector<ModelAsset> models_build_all();
