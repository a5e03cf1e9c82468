// hexcairn-wavgen OUT_DIR: writes every sound sample of the client to OUT_DIR/wav/.
#include <cstdio>

#include "output.h"
#include "sounds.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: %s OUT_DIR\n", argv[0]);
        return 2;
    }
    for (const SoundAsset& sound : sounds_build_all())
        if (!sounds_write_wav(sound, output_path(argv[1], sound.file))) return 1;
    return 0;
}
