/*
 * Checks the loading, ray test and start-up of voxel models. Most cases build a small box image in
 * memory, pass it to kv6_load with a zeroed KV6Model, inspect the fields and release the voxels
 * with kv6_free. The ray case also works through the shared model matrix and the kv6_init case
 * through the working directory, so both put that state back. The last case runs the same loader
 * over generated files and is skipped when they are absent.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/file.h"
#include "game/model.h"
#include "kv6_builder.h"
#include "render/matrix.h"

namespace {

const Kv6Box BOX = {5, 3, 4, 2.5F, 1.5F, 1.0F, 0xFF123456};

TEST(Kv6Load, ReadsABox) {
    int voxels = 0;
    std::vector<uint8_t> image = kv6_box_image(BOX, &voxels);
    KV6Model m{};
    m.scale = 0.1F;
    ASSERT_EQ(kv6_load(&m, image.data(), image.size()), 1);
    EXPECT_EQ(m.xsiz, 5);
    EXPECT_EQ(m.ysiz, 3);
    EXPECT_EQ(m.zsiz, 4);
    EXPECT_FLOAT_EQ(m.xpivot, 2.5F);
    EXPECT_FLOAT_EQ(m.ypivot, 1.5F);
    // The image gives the pivot as 1.0 from the top of a box 4 high, so it loads as 4 - 1.0 = 3.0.
    EXPECT_FLOAT_EQ(m.zpivot, 3.0F);  // measured upwards
    EXPECT_FLOAT_EQ(m.scale, 0.1F);
    // Only the surface: 5 x 3 x 4 less the 3 x 1 x 2 inside.
    EXPECT_EQ(voxels, 60 - 6);
    ASSERT_EQ(m.voxel_count, voxels);
    // The first column (x 0, y 0) in file order: z 0 (the top) comes first and is flipped to the
    // highest height.
    EXPECT_EQ(m.voxels[0].x, 0);
    EXPECT_EQ(m.voxels[0].y, 0);
    EXPECT_EQ(m.voxels[0].z, 3);
    // This is a corner voxel with three open faces, hence three bits.
    EXPECT_EQ(m.voxels[0].visibility, 0x01 | 0x04 | 0x10);
    EXPECT_EQ(m.voxels[0].color & 0xFFFFFF, 0x123456u);
    EXPECT_EQ(m.voxels[0].color >> 24, 0u);  // the normal index
    for (int i = 0; i < m.voxel_count; i++) {
        EXPECT_LT(m.voxels[i].x, m.xsiz);
        EXPECT_LT(m.voxels[i].y, m.ysiz);
        EXPECT_GE(m.voxels[i].z, 0);
        EXPECT_LT(m.voxels[i].z, m.zsiz);
    }
    kv6_free(&m);
    EXPECT_EQ(m.voxels, nullptr);
}

TEST(Kv6Load, RejectsEveryCutShortImage) {
    std::vector<uint8_t> image = kv6_box_image(BOX);
    // Starts at 0, so an empty image and a partial header must fail as well as missing voxels or
    // columns.
    for (size_t size = 0; size < image.size(); size++) {
        // A copy of exactly that length, so that a read past it is caught by the sanitizer.
        std::vector<uint8_t> cut(image.begin(), image.begin() + (long)size);
        KV6Model m{};
        EXPECT_EQ(kv6_load(&m, cut.data(), cut.size()), 0) << size;
        EXPECT_EQ(m.voxel_count, 0);
        EXPECT_EQ(m.voxels, nullptr);
    }
}

TEST(Kv6Load, RejectsCountsThatDoNotAddUpAndOversizedModels) {
    auto patched = [](size_t offset, uint32_t value) {
        std::vector<uint8_t> image = kv6_box_image(BOX);
        // The image stores its numbers low byte first, whatever the host's byte order.
        for (int i = 0; i < 4; i++) image[offset + i] = (uint8_t)(value >> (8 * i));
        return image;
    };
    std::vector<uint8_t> base = kv6_box_image(BOX);
    // The surface count of BOX, 60 - 6, used below to step over the voxel records, 8 bytes each.
    uint32_t numvoxs = 54;
    std::vector<std::vector<uint8_t>> bad = {
        patched(28, 0xFFFFFFFF),   // a voxel count whose size overflows 32 bits
        patched(4, 0x10000),       // sizes beyond 16 bits
        patched(12, 0x7FFFFFFF),
        patched(4, 0xFFFFFFFF),
    };
    {  // more voxels in the columns than a 1 x 1 x 1 box can hold
        std::vector<uint8_t> more = {'K', 'v', 'x', 'l'};
        for (uint32_t v : {1u, 1u, 1u}) kv6_put32(more, v);
        for (int i = 0; i < 3; i++) kv6_putf(more, 0);
        kv6_put32(more, 2);
        // Both voxels sit at z 0, the low half of the second word, so their positions are valid
        // and the fault lies in the count of 2 for a column one voxel high.
        for (int i = 0; i < 2; i++) kv6_put32(more, 0xFF00FF00), kv6_put32(more, 0x3F0000);
        kv6_put32(more, 0);
        more.push_back(2);
        more.push_back(0);
        bad.push_back(more);
    }
    {  // the columns hold more voxels than the file
        std::vector<uint8_t> image = base;
        // Low byte of the first column's count: 32 header bytes, 54 x 8 for voxels and 5 x 4 for
        // the per-x totals put it at offset 484. The columns then add up to 55 while the header
        // says 54.
        image[32 + 8 * numvoxs + 4 * BOX.xsiz] += 1;
        bad.push_back(image);
    }
    {  // a voxel below the bottom of the box
        std::vector<uint8_t> image = base;
        // Low byte of the first voxel's z, just after its 4-byte colour; 9 lies outside a height
        // of 4.
        image[32 + 4] = 9;
        bad.push_back(image);
    }
    for (size_t i = 0; i < bad.size(); i++) {
        KV6Model m{};
        EXPECT_EQ(kv6_load(&m, bad[i].data(), bad[i].size()), 0) << "case " << i;
        EXPECT_EQ(m.voxels, nullptr);
    }
    // Trailing data (a palette) is fine.
    std::vector<uint8_t> palette = base;
    palette.resize(palette.size() + 768, 7);
    KV6Model m{};
    EXPECT_EQ(kv6_load(&m, palette.data(), palette.size()), 1);
    kv6_free(&m);
}

TEST(Kv6Model, NormalsAreUnitVectors) {
    for (int i = 0; i < 256; i++) {
        const float* n = kv6_normals[i];
        EXPECT_NEAR(n[0] * n[0] + n[1] * n[1] + n[2] * n[2], 1.0F, 1e-4F) << i;
    }
    EXPECT_FLOAT_EQ(kv6_normals[255][2], 1.0F);
    // Index 0 stops just short of straight down, so its x and y together still have a length of
    // about 0.09.
    EXPECT_NEAR(kv6_normals[0][2], -254.0F / 255.0F, 1e-5F);
}

TEST(Kv6Model, RayAgainstThePlacedBox) {
    std::vector<uint8_t> image = kv6_box_image({10, 10, 10, 5, 5, 5, 0xFFFFFFFF});
    KV6Model m{};
    m.scale = 0.1F;
    ASSERT_EQ(kv6_load(&m, image.data(), image.size()), 1);
    matrix_select(matrices.model);
    matrix_identity();
    matrix_translate(10, 20, 30);
    Ray ray = {0, 20, 30, 1, 0, 0};
    // Ten voxels at scale 0.1 make a box one block wide. Centred on its pivot at x = 10 it spans
    // 9.5 to 10.5, and the ray starts at x = 0.
    EXPECT_NEAR(kv6_intersection(&m, &ray), 9.5F, 1e-4F);
    // One block above the centre, while the box reaches up to 20.5; -1 stands for no hit.
    Ray miss = {0, 21, 30, 1, 0, 0};
    EXPECT_EQ(kv6_intersection(&m, &miss), -1);
    // Now four blocks wide, from 8 to 12, so the near face is at 8.
    matrix_scale(4);  // the box grows with the matrix
    EXPECT_NEAR(kv6_intersection(&m, &ray), 8.0F, 1e-4F);
    matrix_identity();
    kv6_free(&m);
    KV6Model empty{};
    empty.scale = 0.1F;
    EXPECT_LE(kv6_intersection(&empty, &ray), 1e-3F);  // degenerate box, harmless
}

TEST(Kv6Model, InitLoadsTheListAndLeavesForeignFilesEmpty) {
    // The process id keeps test runs at the same time out of each other's folder.
    auto dir = std::filesystem::temp_directory_path() / ("kv6_init_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir / "kv6");
    for (int i = 0; i < MODEL_COUNT; i++) {
        std::ofstream out(dir / kv6_model_list[i].file, std::ios::binary);
        if (i == MODEL_CP) {
            out << "not a model";
            continue;
        }
        // Each model gets its own width, 2 + i, so the xsiz check below would notice a file loaded
        // into the wrong slot.
        std::vector<uint8_t> image = kv6_box_image({(uint32_t)(2 + i), 2, 3, 1, 1, 0, 0xFF808080});
        out.write((const char*)image.data(), (std::streamsize)image.size());
    }
    auto cwd = std::filesystem::current_path();
    // kv6_init takes no path and opens the listed files relative to the working directory. The old
    // directory is restored before the temporary one is removed.
    std::filesystem::current_path(dir);
    kv6_init();
    std::filesystem::current_path(cwd);
    std::filesystem::remove_all(dir);
    for (int i = 0; i < MODEL_COUNT; i++) {
        const KV6Model& m = kv6_models[i];
        // Holds for the rejected file too: its slot keeps the listed scale but has no voxels.
        EXPECT_FLOAT_EQ(m.scale, kv6_model_list[i].scale) << i;
        EXPECT_EQ(m.colorize, i == MODEL_BLOCK ? 1 : 0) << i;
        if (i == MODEL_CP) {
            EXPECT_EQ(m.voxel_count, 0);
        } else {
            EXPECT_EQ(m.xsiz, 2 + i);
            EXPECT_GT(m.voxel_count, 0);
        }
    }
    EXPECT_EQ(&model_block, &kv6_models[MODEL_BLOCK]);
}

// The models the asset tool generated into the run folder.
TEST(Kv6Model, GeneratedModelsLoad) {
    std::string root = HEXCAIRN_RUN_DIR;
    if (!std::filesystem::exists(root + "/" + kv6_model_list[0].file)) GTEST_SKIP() << "no generated models";
    for (int i = 0; i < MODEL_COUNT; i++) {
        std::string path = root + "/" + kv6_model_list[i].file;
        int size = 0;
        unsigned char* data = file_load(path.c_str(), &size);
        KV6Model m{};
        m.scale = kv6_model_list[i].scale;
        EXPECT_EQ(kv6_load(&m, data, (size_t)size), 1) << path;
        // The file buffer goes before the voxels are read below, so the model must not point into
        // it.
        free(data);
        EXPECT_GT(m.voxel_count, 0) << path;
        EXPECT_GT(m.xsiz * m.ysiz * m.zsiz, 0) << path;
        EXPECT_LE(m.voxel_count, m.xsiz * m.ysiz * m.zsiz) << path;
        int black = 0;
        for (int k = 0; k < m.voxel_count; k++) {
            const KV6Voxel& v = m.voxels[k];
            ASSERT_TRUE(v.x < m.xsiz && v.y < m.ysiz && v.z >= 0 && v.z < m.zsiz) << path;
            EXPECT_NE(v.visibility, 0) << path << " stores a hidden voxel";
            // Black, ignoring the top byte, marks the voxels that take the team colour.
            if ((v.color & 0xFFFFFF) == 0) black++;
        }
        // Teams must tell apart by the body and by their objects.
        if (i == MODEL_PLAYERTORSO || i == MODEL_PLAYERHEAD || i == MODEL_INTEL || i == MODEL_CP) {
            EXPECT_GT(black, 0) << path << " has nothing in team colour";
        }
        kv6_free(&m);
    }
}

}  // namespace
