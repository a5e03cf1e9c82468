#pragma once
// Player body models of known sizes for the hit tests and the hit-test benchmark.
#include "game/model.h"
#include "kv6_builder.h"

// Body models of known sizes (voxels of 0.1): the head is centred on the top point, the torso
// and the legs hang below it, the arms reach forward.
inline bool load_body_models() {
    struct Part {
        ModelId id;
        Kv6Box box;
    } parts[] = {
        {MODEL_PLAYERHEAD, {6, 6, 6, 3, 3, 3, 0}},
        {MODEL_PLAYERTORSO, {8, 4, 9, 4, 2, 0, 0}},
        {MODEL_PLAYERTORSOC, {8, 4, 7, 4, 2, 0, 0}},
        {MODEL_PLAYERLEG, {3, 4, 11, 1.5F, 2, 0, 0}},
        {MODEL_PLAYERLEGC, {3, 4, 7, 1.5F, 2, 0, 0}},
        {MODEL_PLAYERARMS, {8, 10, 3, 4, 0, 1.5F, 0}},
    };
    for (const Part& part : parts) {
        std::vector<uint8_t> image = kv6_box_image(part.box);
        kv6_models[part.id].scale = kv6_model_list[part.id].scale;
        if (!kv6_load(&kv6_models[part.id], image.data(), image.size())) return false;
    }
    return true;
}
