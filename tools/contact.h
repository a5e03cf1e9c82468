#pragma once
// The contact sheet: one picture with every texture (over a checkerboard, so that alpha shows)
// and a projection of every model, plus the player's parts put together as the player renderer
// places them (standing, crouched, carrying the intel) and the held tools as the local player
// sees them, to review the whole set at a glance.
#include <string>
#include <vector>

#include "canvas.h"
#include "models.h"

struct ImageAsset;
struct VxlMap;

Canvas contact_sheet(const std::vector<ModelAsset>& models, const std::vector<ImageAsset>& images);

// A view from above the south-west of the blocks of a square part of a map (store coordinates),
// for checking what the map generator builds.
Canvas contact_map_view(const VxlMap* map, int x0, int y0, int size, int pixels);
