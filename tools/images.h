#pragma once
// The client's PNG textures (the files under png/ and png/ui/), drawn from code.
#include <string>
#include <vector>

#include "canvas.h"

struct ImageAsset {
    std::string file;  // "png/<name>.png" or "png/ui/<name>.png"
    Canvas image;
};

// Every texture file, in the order the client loads them.
std::vector<ImageAsset> images_build_all();
