// hexcairn-kv6gen OUT_DIR: writes every voxel model of the client to OUT_DIR/kv6/.
#include <cstdio>

#include "models.h"
#include "output.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: %s OUT_DIR\n", argv[0]);
        return 2;
    }
    for (const ModelAsset& asset : models_build_all())
        if (!output_write(output_path(argv[1], asset.file), voxel_encode_kv6(asset.model))) return 1;
    return 0;
}
