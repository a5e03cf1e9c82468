// hexcairn-pnggen OUT_DIR: writes every texture of the client to OUT_DIR/png/ and OUT_DIR/png/ui/.
// hexcairn-pnggen --contact-sheet FILE: writes one picture of every texture and every model.
#include <cstdio>
#include <cstring>

#include "contact.h"
#include "images.h"
#include "output.h"

int main(int argc, char** argv) {
    if (argc == 3 && strcmp(argv[1], "--contact-sheet") == 0)
        return canvas_save_png(contact_sheet(models_build_all(), images_build_all()), argv[2]) ? 0 : 1;
    if (argc != 2) {
        fprintf(stderr, "usage: %s OUT_DIR\n       %s --contact-sheet FILE\n", argv[0], argv[0]);
        return 2;
    }
    for (const ImageAsset& asset : images_build_all())
        if (!canvas_save_png(asset.image, output_path(argv[1], asset.file))) return 1;
    return 0;
}
