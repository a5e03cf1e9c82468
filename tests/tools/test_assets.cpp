// The asset tools run as the build runs them, into fresh folders: every model must follow the
// KV6 layout the client reads, every texture and sample must decode with the client's
// libraries, and two runs must write the same bytes.
#include <gtest/gtest.h>
#include <lodepng.h>
#include <sndfile.h>
#include <stb_truetype.h>

#include <cmath>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "game/model.h"
#include "support/core_fixtures.h"

namespace {

// A file that cannot be opened gives an empty vector, which the callers then report as too short
// or empty.
std::vector<uint8_t> read_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Every file under `dir`, relative to it.
void list_files(const std::string& dir, const std::string& prefix, std::set<std::string>* out) {
    // A folder that cannot be opened adds nothing, so a missing one shows up as a wrong file count
    // in the tests.
    DIR* d = opendir(dir.c_str());
    if (!d) return;
    while (dirent* e = readdir(d)) {
        std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        std::string path = dir + "/" + name;
        // Opening the path as a folder is the test for being one. The prefix grows with the depth:
        // "png/" and the folder "ui" give names such as "png/ui/box_check.png".
        if (DIR* sub = opendir(path.c_str())) {
            closedir(sub);
            list_files(path, prefix + name + "/", out);
        } else {
            out->insert(prefix + name);
        }
    }
    closedir(d);
}

// The tool's log goes to a folder apart from its output, so that the file counts and the
// comparison of two runs see generated files only.
bool run_tool(const std::string& tool, const std::vector<std::string>& args, const TempFolder& log_dir) {
    std::string program = std::string(HEXCAIRN_BINARY_DIR) + "/tools/" + tool;
    ChildProcess child = child_start(program, args, log_dir.path, log_dir.file(tool + ".log"));
    // Returns false without a failure of its own; the ASSERT_TRUE on the result in each test
    // reports it.
    if (!child_wait(&child, 60)) return false;
    if (child.status != 0) ADD_FAILURE() << tool << " failed: " << read_text(log_dir.file(tool + ".log"));
    return child.status == 0;
}

bool run_all(const TempFolder& out, const TempFolder& logs) {
    bool ok = true;
    // run_tool stands left of && so that the later tools still run, and report their own failures,
    // after one has failed.
    for (const char* tool : {"hexcairn-kv6gen", "hexcairn-pnggen", "hexcairn-wavgen"}) ok = run_tool(tool, {out.path}, logs) && ok;
    return ok;
}

// The generated set, made once per test program run.
struct Generated {
    // The folders must be declared before `ok`: members are initialised in this order, and run_all
    // writes into both.
    TempFolder first, logs;
    bool ok = run_all(first, logs);
};

Generated& generated() {
    // Built on the first call, whichever test makes it, and shared by the later ones. Tests must
    // therefore leave the folder as they found it.
    static Generated g;
    return g;
}

uint32_t u32(const std::vector<uint8_t>& b, size_t at) {
    // Little-endian, with no range check: the caller makes sure that four bytes are there. The top
    // byte is cast first because shifting it by 24 as a signed int could reach the sign bit.
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | (uint32_t)b[at + 3] << 24;
}
uint16_t u16(const std::vector<uint8_t>& b, size_t at) { return (uint16_t)(b[at] | b[at + 1] << 8); }
float f32(const std::vector<uint8_t>& b, size_t at) {
    uint32_t v = u32(b, at);
    float f;
    // Copies the bit pattern; a cast from v would convert its numeric value instead.
    memcpy(&f, &v, 4);
    return f;
}

struct Kv6 {
    uint32_t xsiz = 0, ysiz = 0, zsiz = 0;
    float xpivot = 0, ypivot = 0, zpivot = 0;  // zpivot as in the file: from the top
    struct Voxel {
        uint32_t x, y, z, colour;
        uint8_t visibility, normal;
    };
    // In file order: by x, then y, then z from the top down.
    std::vector<Voxel> voxels;
};

// Reads a model strictly by the layout, reporting every way the file breaks it.
Kv6 parse_kv6(const std::string& name, const std::vector<uint8_t>& b) {
    Kv6 m;
    SCOPED_TRACE(name);
    if (b.size() < 32) {
        ADD_FAILURE() << "shorter than the header";
        return m;
    }
    // The EXPECT checks here let parsing go on, so one run can report several broken fields.
    EXPECT_EQ(0, memcmp(b.data(), "Kvxl", 4));
    m.xsiz = u32(b, 4);
    m.ysiz = u32(b, 8);
    m.zsiz = u32(b, 12);
    m.xpivot = f32(b, 16);
    m.ypivot = f32(b, 20);
    m.zpivot = f32(b, 24);
    uint32_t count = u32(b, 28);
    EXPECT_GT(m.xsiz, 0u);
    EXPECT_GT(m.ysiz, 0u);
    EXPECT_GT(m.zsiz, 0u);
    // The OR of the three stays below 65536 exactly when each of them does, as 65536 is a power of
    // two.
    EXPECT_LT(m.xsiz | m.ysiz | m.zsiz, 65536u) << "sizes are stored in 16 bits";
    // The 32-byte header is followed by 8 bytes per voxel, 4 per x slice and 2 per column. A model
    // of 2 by 3 columns with 10 voxels has per_x = 112, per_column = 120 and a file size of 132.
    size_t entries = 32, per_x = entries + 8ull * count, per_column = per_x + 4ull * m.xsiz;
    EXPECT_EQ(b.size(), per_column + 2ull * m.xsiz * m.ysiz);
    // The EXPECT above does not stop the function, and the table reads below rely on the exact
    // size to stay inside the buffer.
    if (b.size() != per_column + 2ull * m.xsiz * m.ysiz) return m;
    size_t next = 0, total = 0;
    for (uint32_t x = 0; x < m.xsiz; x++) {
        uint32_t in_slice = 0;
        for (uint32_t y = 0; y < m.ysiz; y++) {
            // Columns are stored with y running fastest, so slice x begins at entry x * ysiz.
            uint16_t n = u16(b, per_column + 2 * ((size_t)x * m.ysiz + y));
            in_slice += n;
            int last_z = -1;
            // `next` runs on across all columns. Its bound keeps counts that add up to too much
            // from reading past the voxel records; in_slice has the full n by then, so the sum
            // check at the end still fails.
            for (uint16_t k = 0; k < n && next < count; k++, next++) {
                size_t at = entries + 8 * next;
                // A record holds the colour in bytes 0 to 3, z in 4 and 5, then the face bits and
                // the normal. It has no x or y: those follow from the column it is counted in.
                Kv6::Voxel v{x, y, u16(b, at + 4), u32(b, at), b[at + 6], b[at + 7]};
                EXPECT_LT(v.z, m.zsiz);
                EXPECT_GT((int)v.z, last_z) << "a column runs from the top down without repeats";
                last_z = (int)v.z;
                // Six bits, one for each face of a cube; the upper two must be clear.
                EXPECT_EQ(v.visibility & ~0x3Fu, 0u);
                EXPECT_NE(v.visibility, 0) << "only surface voxels are stored";
                m.voxels.push_back(v);
            }
        }
        EXPECT_EQ(u32(b, per_x + 4 * x), in_slice) << "per-x count of slice " << x;
        total += in_slice;
    }
    EXPECT_EQ(total, count) << "column counts add up to numvoxs";
    return m;
}

// Rebuilds which cells are solid (stored voxels, plus the hidden runs between a voxel whose
// bottom is covered and the next one down) and checks each voxel's face bits against it.
void check_visibility(const std::string& name, const Kv6& m) {
    SCOPED_TRACE(name);
    // z runs fastest, so a column is contiguous in `solid`.
    auto idx = [&](int x, int y, int z) { return ((size_t)x * m.ysiz + y) * m.zsiz + z; };
    std::vector<uint8_t> solid((size_t)m.xsiz * m.ysiz * m.zsiz, 0);
    std::map<size_t, const Kv6::Voxel*> stored;
    // Points into m.voxels, which stays unchanged for as long as the map is used.
    for (const Kv6::Voxel& v : m.voxels) stored[idx(v.x, v.y, v.z)] = &v;
    for (uint32_t x = 0; x < m.xsiz; x++)
        for (uint32_t y = 0; y < m.ysiz; y++) {
            bool inside = false;
            for (uint32_t z = 0; z < m.zsiz; z++) {
                auto it = stored.find(idx(x, y, z));
                if (it != stored.end()) {
                    solid[idx(x, y, z)] = 1;
                    // A covered bottom means that the cells below are solid up to the next stored
                    // voxel. With voxels at z = 2 (bottom covered) and z = 5 (bottom open), cells
                    // 3 and 4 are filled in and 6 stays air.
                    inside = !(it->second->visibility & KV6_VISIBLE_BOTTOM);
                } else if (inside) {
                    solid[idx(x, y, z)] = 1;  // interior, not stored
                }
            }
            // The lowest voxel of a column must have an open bottom, or the hidden run would have
            // no end.
            EXPECT_FALSE(inside) << "column " << x << "," << y << " ends inside a solid";
        }
    // Cells outside the model count as air, so a voxel at the edge of the box must have its outer
    // face marked visible.
    auto is_solid = [&](int x, int y, int z) {
        return x >= 0 && y >= 0 && z >= 0 && x < (int)m.xsiz && y < (int)m.ysiz && z < (int)m.zsiz && solid[idx(x, y, z)];
    };
    // z grows downwards, which is why the top face looks towards dz = -1.
    const struct {
        int bit, dx, dy, dz;
    } faces[] = {{KV6_VISIBLE_NEG_X, -1, 0, 0}, {KV6_VISIBLE_POS_X, 1, 0, 0}, {KV6_VISIBLE_NEG_Y, 0, -1, 0},
                 {KV6_VISIBLE_POS_Y, 0, 1, 0},  {KV6_VISIBLE_TOP, 0, 0, -1},  {KV6_VISIBLE_BOTTOM, 0, 0, 1}};
    // Counts every mismatch in both loops below, while only the first five are printed, so a badly
    // broken model does not flood the log.
    int wrong = 0;
    for (const Kv6::Voxel& v : m.voxels)
        for (const auto& f : faces) {
            bool open = !is_solid((int)v.x + f.dx, (int)v.y + f.dy, (int)v.z + f.dz);
            if (open != ((v.visibility & f.bit) != 0) && wrong++ < 5)
                ADD_FAILURE() << "voxel " << v.x << "," << v.y << "," << v.z << " face " << f.bit;
        }
    // Interior cells must be enclosed, or the renderer would show holes.
    for (uint32_t x = 0; x < m.xsiz; x++)
        for (uint32_t y = 0; y < m.ysiz; y++)
            for (uint32_t z = 0; z < m.zsiz; z++)
                if (solid[idx(x, y, z)] && !stored.count(idx(x, y, z)))
                    for (const auto& f : faces)
                        if (!is_solid((int)x + f.dx, (int)y + f.dy, (int)z + f.dz) && wrong++ < 5)
                            ADD_FAILURE() << "hidden cell " << x << "," << y << "," << z << " touches air";
}

// Each voxel's normal must point out of the model, into the side its open faces face.
void check_normals(const std::string& name, const Kv6& m) {
    SCOPED_TRACE(name);
    int inward = 0;
    for (const Kv6::Voxel& v : m.voxels) {
        // The sum of the directions of the open faces: a voxel open at negative x and at the top
        // gives (-1, 0, -1).
        float open[3] = {0, 0, 0};
        if (v.visibility & KV6_VISIBLE_NEG_X) open[0] -= 1;
        if (v.visibility & KV6_VISIBLE_POS_X) open[0] += 1;
        if (v.visibility & KV6_VISIBLE_NEG_Y) open[1] -= 1;
        if (v.visibility & KV6_VISIBLE_POS_Y) open[1] += 1;
        if (v.visibility & KV6_VISIBLE_TOP) open[2] -= 1;
        if (v.visibility & KV6_VISIBLE_BOTTOM) open[2] += 1;
        // Opposite faces cancel out, and a zero sum gives no side to compare with.
        if (open[0] == 0 && open[1] == 0 && open[2] == 0) continue;  // open on opposite sides
        const float* n = kv6_normals[v.normal];
        // A dot product of zero counts as inward too: a normal at right angles to the open side is
        // not accepted.
        if (n[0] * open[0] + n[1] * open[1] + n[2] * open[2] <= 0) inward++;
    }
    EXPECT_EQ(inward, 0) << inward << " of " << m.voxels.size() << " normals face inwards";
}

// The first call of generated() runs the tools, so the tests assert generated().ok before they
// load a model.
Kv6 load_model(int id) {
    std::string path = generated().first.file(kv6_model_list[id].file);
    return parse_kv6(kv6_model_list[id].file, read_bytes(path));
}

}  // namespace

TEST(AssetTools, EveryModelFollowsTheKv6Layout) {
    ASSERT_TRUE(generated().ok);
    for (int id = 0; id < MODEL_COUNT; id++) {
        Kv6 m = load_model(id);
        // An empty model would pass both checks below without testing anything.
        ASSERT_FALSE(m.voxels.empty()) << kv6_model_list[id].file;
        check_visibility(kv6_model_list[id].file, m);
        check_normals(kv6_model_list[id].file, m);
        bool black = false;
        // The mask leaves out the top byte, which is not part of the colour compared here.
        for (const Kv6::Voxel& v : m.voxels) black |= (v.colour & 0xFFFFFF) == 0;
        if (!kv6_model_list[id].team_coloured) {
            // Black is required of three team-coloured models only; the others may do without it.
            EXPECT_FALSE(black) << kv6_model_list[id].file << ": pure black takes a team colour, which this model has not";
        } else if (id == MODEL_PLAYERTORSO || id == MODEL_INTEL || id == MODEL_CP) {
            EXPECT_TRUE(black) << kv6_model_list[id].file << " shows whose it is";
        }
    }
}

TEST(AssetTools, ClientLoaderReadsEveryModel) {
    ASSERT_TRUE(generated().ok);
    for (int id = 0; id < MODEL_COUNT; id++) {
        SCOPED_TRACE(kv6_model_list[id].file);
        std::vector<uint8_t> bytes = read_bytes(generated().first.file(kv6_model_list[id].file));
        // The strict parser above supplies the expected values, so the client's loader is compared
        // with an independent reading of the same bytes.
        Kv6 parsed = parse_kv6(kv6_model_list[id].file, bytes);
        KV6Model model = {};
        ASSERT_EQ(kv6_load(&model, bytes.data(), bytes.size()), 1);
        EXPECT_EQ(model.voxel_count, (int32_t)parsed.voxels.size());
        EXPECT_EQ(model.xsiz, parsed.xsiz);
        EXPECT_EQ(model.ysiz, parsed.ysiz);
        EXPECT_EQ(model.zsiz, parsed.zsiz);
        // The loader measures the pivot from the bottom, the file from the top: with 12 layers, a
        // file pivot of 12 becomes 0.
        EXPECT_FLOAT_EQ(model.zpivot, parsed.zsiz - parsed.zpivot);
        kv6_free(&model);
    }
}

TEST(AssetTools, PlayerPartsJoinWhereTheRendererPlacesThem) {
    ASSERT_TRUE(generated().ok);
    // All parts hang from one point (the head's base, 2.1 blocks above a standing player's
    // ground and 1.15 above a crouched one's). Pivots are in file terms: z from the top.
    Kv6 head = load_model(MODEL_PLAYERHEAD), torso = load_model(MODEL_PLAYERTORSO);
    Kv6 torso_c = load_model(MODEL_PLAYERTORSOC), leg = load_model(MODEL_PLAYERLEG), leg_c = load_model(MODEL_PLAYERLEGC);
    EXPECT_FLOAT_EQ(head.zpivot, (float)head.zsiz) << "the head stands on its pivot";
    EXPECT_FLOAT_EQ(torso.zpivot, 0) << "the torso hangs from its pivot";
    EXPECT_FLOAT_EQ(leg.zpivot, 0) << "a leg hangs from the hip";
    EXPECT_FLOAT_EQ(leg_c.zpivot, 0);
    EXPECT_EQ(torso.xsiz, torso_c.xsiz) << "leg and intel offsets are computed from the torso's size";
    EXPECT_EQ(torso.zsiz, torso_c.zsiz);
    // Blocks per voxel at the scale used for the player's parts.
    const float s = 0.1f;
    // The heights are whole voxels, so the sum moves in steps of 0.1 and only 21 voxels in total
    // fall within the tolerance.
    EXPECT_NEAR(torso.zsiz * s + leg.zsiz * s, 2.1f, 0.051f) << "standing feet on the ground";
    // The crouched torso is squeezed to 0.6 of its height. A torso of 10 voxels and a leg of 5
    // give 0.6 + 0.5 = 1.1, which is still accepted. The standing torso's height can be used
    // because both were just required to be equal.
    EXPECT_NEAR(torso.zsiz * s * 0.6f + leg_c.zsiz * s, 1.15f, 0.06f) << "crouched feet on the ground";
    // Twice the pivot equals the width exactly when the pivot is in the middle, which also allows
    // half voxels for odd widths.
    EXPECT_FLOAT_EQ(torso.xpivot * 2, (float)torso.xsiz) << "legs are offset from the torso's centre";
    EXPECT_FLOAT_EQ(leg.xpivot * 2, (float)leg.xsiz);
    // The carried intel is shifted by half the width difference from the torso's side: with
    // the torso's width and a centred pivot it sits in the middle of the back.
    Kv6 intel = load_model(MODEL_INTEL);
    EXPECT_EQ(intel.xsiz, torso.xsiz);
    EXPECT_FLOAT_EQ(intel.xpivot * 2, (float)intel.xsiz);
}

TEST(AssetTools, EveryTextureDecodes) {
    ASSERT_TRUE(generated().ok);
    std::set<std::string> files;
    list_files(generated().first.path + "/png", "png/", &files);
    // An exact count, so a picture added to or dropped from the generator needs this number and
    // the ones in the later tests changed.
    EXPECT_EQ(files.size(), 29u);
    for (const std::string& file : files) {
        std::vector<unsigned char> pixels;
        unsigned w = 0, h = 0;
        unsigned error = lodepng::decode(pixels, w, h, generated().first.file(file));
        ASSERT_EQ(error, 0u) << file << ": " << lodepng_error_text(error);
        EXPECT_GT(w * h, 0u) << file;
    }
    // Takes positions as fractions of the picture, 0 for the first column or row and 1 for the
    // last: at a width of 64, fx = 0.3 reads column 18. lodepng decodes to four bytes per pixel by
    // default, alpha last.
    auto pixel_alpha = [](const std::string& path, float fx, float fy) {
        std::vector<unsigned char> px;
        unsigned w, h;
        lodepng::decode(px, w, h, path);
        unsigned x = (unsigned)(fx * (w - 1)), y = (unsigned)(fy * (h - 1));
        return px[((size_t)y * w + x) * 4 + 3];
    };
    // Sights: see-through in the middle of the view, opaque at the outer columns that the HUD
    // stretches to the screen's sides.
    for (const char* sight : {"png/semi.png", "png/smg.png", "png/shotgun.png"}) {
        std::string path = generated().first.file(sight);
        EXPECT_EQ(pixel_alpha(path, 0.3f, 0.3f), 0) << sight;
        EXPECT_EQ(pixel_alpha(path, 0, 0.5f), 255) << sight;
        EXPECT_EQ(pixel_alpha(path, 1, 0.5f), 255) << sight;
    }
    // Icons drawn over the world have a transparent background.
    for (const char* icon : {"png/target.png", "png/health.png", "png/player.png", "png/indicator.png", "png/ui/box_check.png"})
        EXPECT_EQ(pixel_alpha(generated().first.file(icon), 0, 0), 0) << icon;
}

TEST(AssetTools, EverySampleDecodesAsPcm) {
    ASSERT_TRUE(generated().ok);
    std::set<std::string> files;
    list_files(generated().first.path + "/wav", "wav/", &files);
    EXPECT_EQ(files.size(), 40u);
    int stereo = 0;
    // Holds decoded samples, not file bytes, so two files with the same sound are caught even if
    // their headers differ.
    std::set<std::vector<short>> distinct;
    for (const std::string& file : files) {
        // libsndfile wants the format field zeroed before a file is opened for reading.
        SF_INFO info = {};
        SNDFILE* f = sf_open(generated().first.file(file).c_str(), SFM_READ, &info);
        ASSERT_NE(f, nullptr) << file << ": " << sf_strerror(nullptr);
        EXPECT_EQ(info.format, SF_FORMAT_WAV | SF_FORMAT_PCM_16) << file;
        EXPECT_TRUE(info.channels == 1 || info.channels == 2) << file;
        EXPECT_GT(info.frames, 100) << file;
        // A frame has one sample per channel, interleaved, so stereo needs twice as many shorts as
        // frames.
        std::vector<short> samples((size_t)(info.frames * info.channels));
        EXPECT_EQ(sf_read_short(f, samples.data(), (sf_count_t)samples.size()), (sf_count_t)samples.size());
        int peak = 0;
        // Widened to int first, since the magnitude of -32768 does not fit in a short.
        for (short v : samples) peak = std::max(peak, std::abs((int)v));
        // About half of the 16-bit full scale of 32767.
        EXPECT_GT(peak, 16000) << file << " is all but silent";
        stereo += info.channels == 2;
        EXPECT_TRUE(distinct.insert(samples).second) << file << " is a copy of another sample";
        sf_close(f);
    }
    EXPECT_GE(stereo, 1) << "some samples are stereo, for the mono mixdown";
}

TEST(AssetTools, TwoRunsWriteTheSameBytes) {
    ASSERT_TRUE(generated().ok);
    TempFolder again, logs;
    ASSERT_TRUE(run_all(again, logs));
    std::set<std::string> first, second;
    list_files(generated().first.path, "", &first);
    list_files(again.path, "", &second);
    // Stops here when the names differ, so the loop below finds each file in both folders.
    ASSERT_EQ(first, second);
    // Counted from the root of the output folder, so a stray file outside png and wav is noticed
    // as well.
    EXPECT_EQ(first.size(), 21u + 29u + 40u);
    // Compared as a bool, so a failure prints the file's name and not its bytes.
    for (const std::string& file : first)
        EXPECT_TRUE(read_bytes(generated().first.file(file)) == read_bytes(again.file(file))) << file;
}

TEST(AssetTools, RunFolderHoldsTheWholeSet) {
    // The build's own output (when it generates assets): what the client loads at start-up.
    std::string run = HEXCAIRN_RUN_DIR;
    // One model stands for the whole set: without it the test is skipped, with it everything below
    // must be there.
    if (!std::ifstream(run + "/kv6/playerhead.kv6")) GTEST_SKIP() << "built without HEXCAIRN_ASSETS";
    for (int id = 0; id < MODEL_COUNT; id++) EXPECT_TRUE(std::ifstream(run + "/" + kv6_model_list[id].file)) << kv6_model_list[id].file;
    std::set<std::string> files;
    list_files(run, "", &files);
    for (const char* font : {"fonts/Fixedsys.ttf", "fonts/Terminal.ttf"}) {
        std::vector<uint8_t> bytes = read_bytes(run + "/" + font);
        stbtt_fontinfo info;
        // The font calls below read from this buffer, so an empty one has to stop the test first.
        ASSERT_FALSE(bytes.empty()) << font;
        EXPECT_NE(stbtt_InitFont(&info, bytes.data(), stbtt_GetFontOffsetForIndex(bytes.data(), 0)), 0) << font;
        std::string licence = std::string(font).substr(0, strlen(font) - 4) + ".copyright";
        EXPECT_TRUE(files.count(licence)) << licence;
    }
    EXPECT_TRUE(files.count("maps/default.vxl"));
    EXPECT_TRUE(files.count("maps/rugged.vxl"));
    size_t png = 0, wav = 0;
    for (const std::string& f : files) {
        // True when the name starts with the prefix. The run folder can hold other files too, so
        // only these two groups are counted.
        png += f.rfind("png/", 0) == 0;
        wav += f.rfind("wav/", 0) == 0;
    }
    EXPECT_EQ(png, 29u);
    EXPECT_EQ(wav, 40u);
}
