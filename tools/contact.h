#pragma once
// The contact sheet: one picture with every texture (over a checkerboard, so that alpha shows)
// and a projection of every model, plus the player's parts put together as the player renderer
// places them, standing and crouched, to review the whole set at a glance.
#include <string>
#include <vector>

#include "canvas.h"
#include "models.h"

struct ImageAsset;

Canvas contact_sheet(const std::vector<ModelAsset>& models, const std::vector<ImageAsset>& images);
