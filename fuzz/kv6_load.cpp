// Feeds arbitrary bytes to the KV6 reader: it must reject what does not add up without reading
// past the end, and whatever it accepts must lie inside the model's box.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "core/log.h"
#include "game/model.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    log_set_level(LOG_FATAL);  // rejections are expected here
    // An exact-size copy, so that any read past the end is caught.
    std::vector<uint8_t> image(data, data + size);
    KV6Model model{};
    model.scale = 0.1F;
    if (kv6_load(&model, image.data(), image.size())) {
        for (int i = 0; i < model.voxel_count; i++) {
            const KV6Voxel& v = model.voxels[i];
            if (v.x >= model.xsiz || v.y >= model.ysiz || v.z < 0 || v.z >= model.zsiz) abort();
        }
    }
    kv6_free(&model);
    return 0;
}
