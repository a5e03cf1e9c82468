#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <random>
#include <set>

#include "render/chunk.h"
#include "support/mesh_snapshot.h"
#include "world/map.h"
#include "world/mapgen.h"

namespace {

// A tiny world: solid positions and the coloured (visible) blocks of one chunk, turned into the
// snapshots the mesher reads.
struct Fixture {
    std::vector<uint32_t> bits = std::vector<uint32_t>(MAP_SOLIDS_BYTES / 4, 0);
    std::vector<VxlBlock> blocks;

    void solid(int x, int y, int z) {
        uint32_t bit = (uint32_t)(63 - y) + 64u * ((uint32_t)x + 512u * (uint32_t)z);
        bits[bit >> 5] |= 1u << (bit & 31);
    }
    // A visible block with a map colour word (red low), stored in VXL order.
    void block(int x, int y, int z, uint32_t rgb) {
        solid(x, y, z);
        uint32_t vxl = (rgb & 0xFF) << 16 | (rgb & 0xFF00) | (rgb >> 16 & 0xFF);
        blocks.push_back({vxl_key(x, z, 63 - y), vxl});
        std::sort(blocks.begin(), blocks.end(), [](const VxlBlock& a, const VxlBlock& b) { return a.key < b.key; });
    }
    MeshSolids view() const { return {bits.data(), 0, 0, MAP_SIZE_X, MAP_SIZE_Z}; }
    // Meshes into t (created here); returns max_height.
    int mesh(Tesselator* t, int ao, int greedy = 0) const {
        tesselator_create(t, TESSELATOR_VERTEX_INT16, 0);
        MeshSolids v = view();
        int max_height = -1;
        mesh_generate(blocks.data(), (int)blocks.size(), &v, t, &max_height, ao, greedy);
        return max_height;
    }
};

uint32_t rgba(int r, int g, int b) { return (uint32_t)r | (uint32_t)g << 8 | (uint32_t)b << 16 | 0xFF000000u; }

// The face (cube-face numbering 0..5) of a quad's twelve coordinates from its winding, and its
// lowest corner.
int quad_face(const int16_t* v, int* lo = nullptr) {
    int e1[3], e2[3], mins[3];
    for (int a = 0; a < 3; a++) {
        e1[a] = v[3 + a] - v[a];
        e2[a] = v[6 + a] - v[a];
        mins[a] = std::min(std::min<int>(v[a], v[3 + a]), std::min<int>(v[6 + a], v[9 + a]));
    }
    const int n[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2], e1[0] * e2[1] - e1[1] * e2[0]};
    for (int a = 0; a < 3; a++)
        if (n[a]) {
            if (lo) memcpy(lo, mins, sizeof mins);
            return a * 2 + (n[a] > 0);
        }
    return -1;
}
int quad_face(const Tesselator& t, int q, int* lo = nullptr) { return quad_face((const int16_t*)t.vertices + q * 12, lo); }

TEST(ChunkMesh, SingleBlockFacesInOrderWithTheirShading) {
    Fixture f;
    f.block(100, 10, 200, rgba(200, 100, 40) & 0xFFFFFF);
    Tesselator t;
    EXPECT_EQ(f.mesh(&t, 0), 11);
    ASSERT_EQ(t.quad_count, 6);
    const int faces[6] = {4, 5, 0, 1, 3, 2};
    const float factors[6] = {0.875f, 0.625f, 0.75f, 0.75f, 1.0f, 0.5f};
    for (int q = 0; q < 6; q++) {
        const int16_t* v = (const int16_t*)t.vertices + q * 12;
        for (int k = 0; k < 4; k++) {
            EXPECT_EQ(v[k * 3], 100 + TESSELATOR_FACE_CORNERS[faces[q]][k][0]);
            EXPECT_EQ(v[k * 3 + 1], 10 + TESSELATOR_FACE_CORNERS[faces[q]][k][1]);
            EXPECT_EQ(v[k * 3 + 2], 200 + TESSELATOR_FACE_CORNERS[faces[q]][k][2]);
        }
        uint32_t want = rgba((int)(200 * factors[q]), (int)(100 * factors[q]), (int)(40 * factors[q]));
        for (int k = 0; k < 4; k++) EXPECT_EQ(t.colours[q * 4 + k], want) << "quad " << q;
    }
    // With ambient occlusion and nothing around, every vertex keeps its face colour.
    Tesselator a;
    f.mesh(&a, 1);
    ASSERT_EQ(a.quad_count, 6);
    EXPECT_EQ(memcmp(a.colours, t.colours, 24 * sizeof(uint32_t)), 0);
    EXPECT_EQ(memcmp(a.vertices, t.vertices, 6 * 24), 0);
    tesselator_free(&t);
    tesselator_free(&a);
}

TEST(ChunkMesh, SunOcclusionScalesAndTruncatesTheChannels) {
    Fixture f;
    f.block(100, 10, 200, 0x00FFFFFF & rgba(255, 128, 7));
    f.solid(100, 11, 199);  // k = 1: -18
    f.solid(100, 13, 197);  // k = 3: -14
    Tesselator t;
    f.mesh(&t, 0);
    float shade = 95.0f / 127.0f;
    int r = (int)(255 * shade), g = (int)(128 * shade), b = (int)(7 * shade);
    // The top face (factor 1) carries the sun-shaded base colour.
    bool found = false;
    for (int q = 0; q < t.quad_count; q++)
        if (quad_face(t, q) == 3) {
            EXPECT_EQ(t.colours[q * 4], rgba(r, g, b));
            found = true;
        }
    EXPECT_TRUE(found);
    tesselator_free(&t);
}

TEST(ChunkMesh, EdgeRules) {
    struct Case {
        const char* name;
        void (*build)(Fixture*);
        int quads;
        int missing_face;  // -1: none
    };
    const Case cases[] = {
        {"top layer: no sun", [](Fixture* f) { f->block(5, 63, 5, 0x808080); f->solid(5, 62, 5); }, 5, 2},
        {"bottom layer: never a bottom face", [](Fixture* f) { f->block(5, 0, 5, 0x808080); }, 5, 2},
        {"x wraps: solid at 511 hides -x", [](Fixture* f) { f->block(0, 10, 5, 0x808080); f->solid(511, 10, 5); }, 5, 0},
        {"z wraps: solid at z 0 hides +z", [](Fixture* f) { f->block(7, 10, 511, 0x808080); f->solid(7, 10, 0); }, 5, 5},
    };
    for (const auto& c : cases) {
        Fixture f;
        c.build(&f);
        Tesselator t;
        f.mesh(&t, 0);
        EXPECT_EQ(t.quad_count, c.quads) << c.name;
        for (int q = 0; q < t.quad_count; q++) EXPECT_NE(quad_face(t, q), c.missing_face) << c.name;
        if (std::string(c.name).rfind("top", 0) == 0) {
            EXPECT_EQ(t.colours[0] & 0xFF, (uint32_t)(0x80 * 0.875f));
        }
        tesselator_free(&t);
    }
    Fixture empty;
    Tesselator t;
    EXPECT_EQ(empty.mesh(&t, 0), 1);
    EXPECT_EQ(t.quad_count, 0);
    tesselator_free(&t);
}

TEST(ChunkMesh, AmbientOcclusionPerVertex) {
    Fixture f;
    f.block(100, 10, 200, 0xC8C8C8);  // grey 200
    // Above the block (the top face's layer y = 11): the two sides of the (x, y+1, z) vertex.
    f.solid(99, 11, 200);
    f.solid(100, 11, 199);
    // The corner of the (x+1, y+1, z+1) vertex alone.
    f.solid(101, 11, 201);
    Tesselator t;
    f.mesh(&t, 1);
    int top = -1;
    for (int q = 0; q < t.quad_count; q++)
        if (quad_face(t, q) == 3) top = q;
    ASSERT_GE(top, 0);
    // Top vertices in table order: (x, y+1, z), (x, y+1, z+1), (x+1, y+1, z+1), (x+1, y+1, z).
    // (x, z): both sides solid -> 0.25; (x, z+1): side (99, 11, 200)... sides (x-1, z+1) and
    // (x, z+1)... only the corner (99, 11, 200) -> 0.75; (x+1, z+1): corner -> 0.75;
    // (x+1, z): side (100, 11, 199) and corner none -> 0.75.
    const float ao[4] = {0.25f, 0.75f, 0.75f, 0.75f};
    // The sun sees (100, 11, 199): 127 - 18 = 109.
    int base = (int)(200 * (109.0f / 127.0f));
    for (int k = 0; k < 4; k++) {
        int v = (int)((float)base * ao[k]);
        EXPECT_EQ(t.colours[top * 4 + k], rgba(v, v, v)) << "vertex " << k;
    }
    tesselator_free(&t);
}

// Unit faces covered by quads (twelve coordinates and four colours a quad): (face, block x, y, z)
// -> colour; none twice.
std::map<std::tuple<int, int, int, int>, uint32_t> covered(const int16_t* coords, const uint32_t* colours, int quads) {
    std::map<std::tuple<int, int, int, int>, uint32_t> out;
    for (int q = 0; q < quads; q++) {
        int lo[3];
        const int16_t* v = coords + q * 12;
        int face = quad_face(v, lo);
        int hi[3] = {lo[0], lo[1], lo[2]};
        for (int k = 0; k < 4; k++)
            for (int a = 0; a < 3; a++) hi[a] = std::max<int>(hi[a], v[k * 3 + a]);
        int axis = face / 2;
        if (face % 2) lo[axis] -= 1;  // a positive face lies on the far side of its block
        hi[axis] = lo[axis] + 1;
        for (int x = lo[0]; x < hi[0]; x++)
            for (int y = lo[1]; y < hi[1]; y++)
                for (int z = lo[2]; z < hi[2]; z++) {
                    auto key = std::make_tuple(face, x, y, z);
                    EXPECT_EQ(out.count(key), 0u) << "face covered twice";
                    out[key] = colours[q * 4];
                }
    }
    return out;
}
std::map<std::tuple<int, int, int, int>, uint32_t> covered(const Tesselator& t) {
    return covered((const int16_t*)t.vertices, t.colours, t.quad_count);
}

// Chunk (3, 7): rolling ground, with holes and a few floating blocks, coloured by `colour`
// (x, y, z); neighbouring columns outside the chunk hide part of its side faces.
template <class Colour>
void rolling_ground(Fixture* f, unsigned seed, Colour colour) {
    std::mt19937 rng(seed);
    for (int x = 48; x < 64; x++)
        for (int z = 112; z < 128; z++) {
            int h = 20 + (x / 5 + z / 4) % 3;
            for (int y = 0; y <= h; y++) {
                bool visible = y == h || x % 8 == 0 || z % 9 == 0;
                if (visible)
                    f->block(x, y, z, colour(x, y, z));
                else
                    f->solid(x, y, z);
            }
            if (rng() % 7 == 0) f->block(x, h + 3, z, colour(x, h + 3, z) ^ 0xFF);
        }
    for (int z = 112; z < 128; z++)
        for (int y = 0; y < 21; y++) f->solid(47, y, z);
}

TEST(ChunkMesh, GreedyMeshCoversTheSameFacesWithFewerQuads) {
    Fixture f;
    // Two colours in patches.
    rolling_ground(&f, 5, [](int x, int, int z) { return (x / 8 + z / 8) % 2 ? 0x30A030u : 0x806040u; });
    Tesselator plain, greedy;
    int h1 = f.mesh(&plain, 0, 0), h2 = f.mesh(&greedy, 0, 1);
    EXPECT_EQ(h1, h2);
    auto a = covered(plain), b = covered(greedy);
    EXPECT_EQ(a.size(), (size_t)plain.quad_count);
    EXPECT_EQ(a, b);
    EXPECT_LT(greedy.quad_count * 2, plain.quad_count);
    // Ambient occlusion turns greedy meshing off.
    Tesselator ao_plain, ao_greedy;
    f.mesh(&ao_plain, 1, 0);
    f.mesh(&ao_greedy, 1, 1);
    EXPECT_EQ(ao_plain.quad_count, ao_greedy.quad_count);
    EXPECT_EQ(memcmp(ao_plain.colours, ao_greedy.colours, (size_t)ao_plain.quad_count * 16), 0);
    for (Tesselator* t : {&plain, &greedy, &ao_plain, &ao_greedy}) tesselator_free(t);
}

// The colour a joined mesh shows on every unit face: the texel under the face's centre, found
// through the texture coordinates as the rasterizer interpolates them over each triangle (a quad
// whose last vertex repeats the third is one triangle, any other quad a rectangle). The faces
// must be covered once: the triangles' areas add up to the number of faces.
std::map<std::tuple<int, int, int, int>, uint32_t> covered_joined(const Tesselator& t, const MeshTexture& tex) {
    std::map<std::tuple<int, int, int, int>, uint32_t> out;
    double area = 0;
    for (int q = 0; q < t.quad_count; q++) {
        int lo[3];
        const int face = quad_face(t, q, lo);
        const int16_t* v = (const int16_t*)t.vertices + q * 12;
        const float* tc = tex.texcoords + q * 8;
        EXPECT_EQ(t.colours[q * 4], 0xFFFFFFFFu) << "joined quads are white";
        const int axis = face / 2, u = axis == 0 ? 2 : 0, w = axis == 1 ? 2 : 1;
        const int plane = v[axis];
        const bool triangle = memcmp(v + 6, v + 9, 6) == 0;
        const int tris[2][3] = {{0, 1, 2}, {0, 2, 3}};
        for (int n = 0; n < (triangle ? 1 : 2); n++) {
            const int* c = tris[n];
            auto pu = [&](int k) { return (double)v[c[k] * 3 + u]; };
            auto pw = [&](int k) { return (double)v[c[k] * 3 + w]; };
            const double det = (pu(1) - pu(0)) * (pw(2) - pw(0)) - (pw(1) - pw(0)) * (pu(2) - pu(0));
            EXPECT_NE(det, 0) << "a triangle with no area";
            if (det == 0) continue;
            area += std::abs(det) / 2;
            int lo_u = INT32_MAX, hi_u = INT32_MIN, lo_w = INT32_MAX, hi_w = INT32_MIN;
            for (int k = 0; k < 3; k++) {
                lo_u = std::min(lo_u, (int)pu(k)), hi_u = std::max(hi_u, (int)pu(k));
                lo_w = std::min(lo_w, (int)pw(k)), hi_w = std::max(hi_w, (int)pw(k));
            }
            for (int cu = lo_u; cu < hi_u; cu++)
                for (int cw = lo_w; cw < hi_w; cw++) {
                    const double x = cu + 0.5, y = cw + 0.5;
                    const double b1 = ((x - pu(0)) * (pw(2) - pw(0)) - (y - pw(0)) * (pu(2) - pu(0))) / det;
                    const double b2 = ((pu(1) - pu(0)) * (y - pw(0)) - (pw(1) - pw(0)) * (x - pu(0))) / det;
                    const double b0 = 1 - b1 - b2;
                    if (b0 < -1e-9 || b1 < -1e-9 || b2 < -1e-9) continue;
                    const double s_ = b0 * tc[c[0] * 2] + b1 * tc[c[1] * 2] + b2 * tc[c[2] * 2];
                    const double t_ = b0 * tc[c[0] * 2 + 1] + b1 * tc[c[1] * 2 + 1] + b2 * tc[c[2] * 2 + 1];
                    int tx = (int)floor(s_ * tex.width), ty = (int)floor(t_ * tex.height);
                    EXPECT_TRUE(tx >= 0 && ty >= 0 && tx < tex.width && ty < tex.height);
                    tx = std::clamp(tx, 0, tex.width - 1);
                    ty = std::clamp(ty, 0, tex.height - 1);
                    int cell[3];
                    cell[axis] = face % 2 ? plane - 1 : plane;
                    cell[u] = cu;
                    cell[w] = cw;
                    auto key = std::make_tuple(face, cell[0], cell[1], cell[2]);
                    const uint32_t colour = tex.texels[ty * tex.width + tx];
                    if (out.count(key)) {
                        EXPECT_EQ(out[key], colour) << "a face centre on a cut shows two colours";
                    }
                    out[key] = colour;
                }
        }
    }
    EXPECT_EQ(area, (double)out.size()) << "faces covered twice";
    return out;
}

TEST(ChunkMesh, JoinedMeshShowsEveryFaceInItsPlainColourWithFewQuads) {
    // A colour per block (as on community maps), steps, holes and overhangs: the greedy mesher of
    // one colour joins nothing here, the joined mesh joins whole surfaces and looks every face's
    // colour up in its texture.
    Fixture f;
    std::mt19937 colours(9);
    rolling_ground(&f, 9, [&](int, int, int) { return (uint32_t)colours() & 0xFFFFFF; });
    Tesselator plain, joined;
    int h1 = f.mesh(&plain, 0, 0);
    tesselator_create(&joined, TESSELATOR_VERTEX_INT16, 0);
    MeshSolids view = f.view();
    int h2 = -1;
    MeshFaces faces{};
    MeshTexture texture{};
    mesh_generate_joined(f.blocks.data(), (int)f.blocks.size(), &view, &joined, &h2, &faces, &texture);
    EXPECT_EQ(h1, h2);
    ASSERT_NE(texture.texels, nullptr);
    EXPECT_EQ(texture.width, MESH_TEXTURE_WIDTH);
    EXPECT_EQ(covered_joined(joined, texture), covered(plain));

    EXPECT_LT(joined.quad_count * 2, plain.quad_count);
    // One texel a face, and a border of one around each rectangle.
    EXPECT_LE(texture.width * texture.height, plain.quad_count * 7);
    const int face_of_direction[MESH_DIRECTIONS] = {4, 5, 0, 1, 3, 2};
    EXPECT_EQ(faces.first[0], 0);
    EXPECT_EQ(faces.first[MESH_DIRECTIONS], joined.quad_count * 4);
    for (int k = 0; k < MESH_DIRECTIONS; k++)
        for (int q = faces.first[k] / 4; q < faces.first[k + 1] / 4; q++) EXPECT_EQ(quad_face(joined, q), face_of_direction[k]);
    free(texture.texels);
    free(texture.texcoords);
    tesselator_free(&plain);
    tesselator_free(&joined);
}

// No corner of a joined mesh lies inside an edge of another quad (a T-junction, where the
// rasterizer would leave a crack), also across the sides of the chunk, where the corners are
// the neighbours' own, and across the map's edge: the rugged map's chunk (0, 15) among its eight
// neighbours, (31, z) being the ones beyond x = 0.
// Each chunk works out the corners its neighbours' rectangles put on its sides; a wrong guess on
// any side, corner or face direction leaves a corner inside an edge there, but only where the
// terrain makes one, so every chunk of the rugged map is checked against its eight neighbours.
// The chunks along the map's edges are left out: their neighbours across the wrap are drawn on
// the far side of the map, not beside them.
TEST(ChunkMesh, JoinedMeshesMeetWithoutTJunctions) {
    std::vector<uint8_t> doc;
    mapgen_document(MAP_SIZE_X, MAP_SIZE_Z, MAP_HEIGHT, 1, &doc, MAPGEN_RUGGED);
    map_init();
    map_vxl_load(doc.data(), doc.size());
    std::vector<std::vector<int16_t>> meshes(MAP_CHUNKS_X * MAP_CHUNKS_Z);  // the vertices of each chunk
    for (int cz = 0; cz < MAP_CHUNKS_Z; cz++)
        for (int cx = 0; cx < MAP_CHUNKS_X; cx++) {
            ChunkSnapshot c = chunk_snapshot(cx, cz);
            Tesselator t;
            tesselator_create(&t, TESSELATOR_VERTEX_INT16, 0);
            int max_height = 0;
            MeshFaces faces{};
            MeshTexture texture{};
            mesh_generate_joined(c.blocks.data(), c.count(), &c.solids, &t, &max_height, &faces, &texture);
            free(texture.texels);
            free(texture.texcoords);
            const int16_t* v = (const int16_t*)t.vertices;
            meshes[cz * MAP_CHUNKS_X + cx].assign(v, v + t.quad_count * 12);
            tesselator_free(&t);
        }
    long edges = 0;
    int junctions = 0;
    for (int centre_z = 1; centre_z < MAP_CHUNKS_Z - 1 && junctions <= 5; centre_z++)
        for (int centre_x = 1; centre_x < MAP_CHUNKS_X - 1 && junctions <= 5; centre_x++) {
            auto rel = [](int v, int origin) { return v - origin; };  // relative to the centre chunk's minimum corner
            std::vector<std::array<int, 3>> corners;  // every vertex, relative
            std::vector<const std::vector<int16_t>*> around;
            for (int cz = centre_z - 1; cz <= centre_z + 1; cz++)
                for (int cx = centre_x - 1; cx <= centre_x + 1; cx++) {
                    const std::vector<int16_t>& v = meshes[cz * MAP_CHUNKS_X + cx];
                    for (size_t i = 0; i < v.size(); i += 3)
                        corners.push_back({rel(v[i], centre_x * 16), v[i + 1], rel(v[i + 2], centre_z * 16)});
                    around.push_back(&v);
                }
            std::sort(corners.begin(), corners.end());
            auto is_corner = [&](const std::array<int, 3>& p) { return std::binary_search(corners.begin(), corners.end(), p); };
            auto in_box = [](const std::array<int, 3>& p) { return p[0] >= 0 && p[0] <= 16 && p[2] >= 0 && p[2] <= 16; };
            for (const std::vector<int16_t>* mesh : around)
                for (size_t q = 0; q < mesh->size(); q += 12) {
                    const int16_t* p = mesh->data() + q;
                    const bool triangle = memcmp(p + 6, p + 9, 6) == 0;
                    const int n = triangle ? 3 : 4;
                    for (int k = 0; k < n; k++) {
                        std::array<int, 3> a{rel(p[3 * k], centre_x * 16), p[3 * k + 1], rel(p[3 * k + 2], centre_z * 16)};
                        const int16_t* e = p + 3 * ((k + 1) % n);
                        std::array<int, 3> b{rel(e[0], centre_x * 16), e[1], rel(e[2], centre_z * 16)};
                        int differ = 0, axis = 0;
                        for (int c = 0; c < 3; c++)
                            if (a[c] != b[c]) differ++, axis = c;
                        if (differ != 1 || !in_box(a) || !in_box(b)) continue;  // inside a rectangle, or not on the centre chunk
                        edges++;
                        std::array<int, 3> at = a;
                        const int step = b[axis] > a[axis] ? 1 : -1;
                        for (at[axis] = a[axis] + step; at[axis] != b[axis]; at[axis] += step)
                            if (is_corner(at)) {
                                junctions++;
                                ADD_FAILURE() << "chunk " << centre_x << ", " << centre_z << ": corner " << at[0] << " "
                                              << at[1] << " " << at[2] << " inside the edge from " << a[0] << " " << a[1]
                                              << " " << a[2] << " to " << b[0] << " " << b[1] << " " << b[2];
                                break;
                            }
                    }
                }
        }
    EXPECT_GT(edges, 100000);
    EXPECT_EQ(junctions, 0);
}

// The mesher as the rules read, probe by probe on the whole bitmap: the yardstick for the fast
// paths of mesh_generate.
struct ReferenceMesh {
    std::vector<int16_t> coords;
    std::vector<uint32_t> colours;
    int max_height = 1;
    MeshFaces faces{};  // where each direction starts
};

ReferenceMesh reference_mesh(const VxlBlock* blocks, int count, const uint32_t* bits, int ao) {
    auto solid = [bits](int x, int y, int z) {
        if (y < 0 || y > 63) return 0;
        uint32_t bit = (uint32_t)(63 - y) + 64u * ((uint32_t)(x & 511) + 512u * (uint32_t)(z & 511));
        return (int)(bits[bit >> 5] >> (bit & 31) & 1);
    };
    struct Face {
        int face, d[3];
        float factor;
    };
    const Face faces[6] = {{4, {0, 0, -1}, 0.875f}, {5, {0, 0, 1}, 0.625f}, {0, {-1, 0, 0}, 0.75f},
                           {1, {1, 0, 0}, 0.75f},   {3, {0, 1, 0}, 1.0f},   {2, {0, -1, 0}, 0.5f}};
    // The quads of each direction in block order, directions in table order.
    ReferenceMesh direction[6];
    int largest = 0;
    for (int i = 0; i < count; i++) {
        int x = (int)(blocks[i].key >> 8 & 0xFFF), z = (int)(blocks[i].key >> 20), y = 63 - (int)(blocks[i].key & 0xFF);
        largest = std::max(largest, y);
        uint32_t c = blocks[i].colour;
        int sun = 127;
        for (int k = 1; k <= 9 && y + k <= 63; k++)
            if (solid(x, y + k, z - k)) sun -= 20 - 2 * k;
        float shade = (float)sun / 127.0f;
        float base[3] = {(float)(int)((float)(c >> 16 & 0xFF) * shade), (float)(int)((float)(c >> 8 & 0xFF) * shade),
                         (float)(int)((float)(c & 0xFF) * shade)};
        for (int order = 0; order < 6; order++) {
            const Face& f = faces[order];
            ReferenceMesh& out = direction[order];
            int n[3] = {x + f.d[0], y + f.d[1], z + f.d[2]};
            bool air = f.face == 3 && y == 63 ? true : f.face == 2 && y == 0 ? false : !solid(n[0], n[1], n[2]);
            if (!air) continue;
            int normal = f.d[0] ? 0 : f.d[1] ? 1 : 2;
            for (int v = 0; v < 4; v++) {
                const int8_t* corner = TESSELATOR_FACE_CORNERS[f.face][v];
                out.coords.push_back((int16_t)(x + corner[0]));
                out.coords.push_back((int16_t)(y + corner[1]));
                out.coords.push_back((int16_t)(z + corner[2]));
                float light = 1.0f;
                if (ao) {
                    int side[2][3], diagonal[3] = {n[0], n[1], n[2]}, s = 0;
                    for (int a = 0; a < 3; a++) {
                        if (a == normal) continue;
                        int step = corner[a] ? 1 : -1;
                        memcpy(side[s], n, sizeof n);
                        side[s++][a] += step;
                        diagonal[a] += step;
                    }
                    int s1 = solid(side[0][0], side[0][1], side[0][2]), s2 = solid(side[1][0], side[1][1], side[1][2]);
                    light = s1 && s2 ? 0.25f
                                     : 1.0f - 0.25f * (float)(s1 + s2 + solid(diagonal[0], diagonal[1], diagonal[2]));
                }
                out.colours.push_back(rgba((int)(base[0] * f.factor * light), (int)(base[1] * f.factor * light),
                                           (int)(base[2] * f.factor * light)));
            }
        }
    }
    ReferenceMesh out;
    for (int order = 0; order < 6; order++) {
        out.faces.first[order] = (int)out.colours.size();
        out.coords.insert(out.coords.end(), direction[order].coords.begin(), direction[order].coords.end());
        out.colours.insert(out.colours.end(), direction[order].colours.begin(), direction[order].colours.end());
    }
    out.faces.first[6] = (int)out.colours.size();
    out.max_height = largest + 1;
    return out;
}

// Every chunk of both generated maps, meshed as a job does (its blocks and its window of
// columns), gives the reference's quads in the reference's order (by direction, then block) with
// the same direction ranges, plain and with ambient occlusion; the greedy mesh covers the same
// faces in the same colours.
void expect_map_meshes_like_the_reference(MapgenStyle style) {
    // The face (numbering of the cube-face table) of each direction.
    const int face_of_direction[MESH_DIRECTIONS] = {4, 5, 0, 1, 3, 2};
    std::vector<uint8_t> doc;
    mapgen_document(MAP_SIZE_X, MAP_SIZE_Z, MAP_HEIGHT, 1, &doc, style);
    map_init();
    map_vxl_load(doc.data(), doc.size());
    uint32_t* whole = map_copy_solids();
    for (int cz = 0; cz < MAP_CHUNKS_Z; cz++)
        for (int cx = 0; cx < MAP_CHUNKS_X; cx++) {
            ChunkSnapshot c = chunk_snapshot(cx, cz);
            const VxlBlock* blocks = c.blocks.data();
            const int count = c.count();
            const MeshSolids solids = c.solids;
            for (int ao = 0; ao < 2; ao++) {
                ReferenceMesh want = reference_mesh(blocks, count, whole, ao);
                Tesselator t;
                tesselator_create(&t, TESSELATOR_VERTEX_INT16, 0);
                int max_height = -1;
                MeshFaces faces{};
                mesh_generate(blocks, count, &solids, &t, &max_height, ao, 0, &faces);
                ASSERT_EQ(t.quad_count * 4, (int)want.colours.size()) << "chunk " << cx << ", " << cz << " ao " << ao;
                EXPECT_EQ(memcmp(faces.first, want.faces.first, sizeof faces.first), 0)
                    << "chunk " << cx << ", " << cz << " ao " << ao;
                EXPECT_EQ(memcmp(t.vertices, want.coords.data(), want.coords.size() * sizeof(int16_t)), 0)
                    << "chunk " << cx << ", " << cz << " ao " << ao;
                EXPECT_EQ(memcmp(t.colours, want.colours.data(), want.colours.size() * sizeof(uint32_t)), 0)
                    << "chunk " << cx << ", " << cz << " ao " << ao;
                EXPECT_EQ(max_height, want.max_height);
                if (!ao && (cx + cz) % 5 == 0) {
                    Tesselator greedy;
                    tesselator_create(&greedy, TESSELATOR_VERTEX_INT16, 0);
                    MeshFaces greedy_faces{};
                    mesh_generate(blocks, count, &solids, &greedy, &max_height, 0, 1, &greedy_faces);
                    EXPECT_EQ(covered(greedy), covered(t)) << "chunk " << cx << ", " << cz;
                    for (int k = 0; k < MESH_DIRECTIONS; k++)
                        for (int q = greedy_faces.first[k] / 4; q < greedy_faces.first[k + 1] / 4; q++)
                            ASSERT_EQ(quad_face(greedy, q), face_of_direction[k]) << "greedy quad " << q;
                    tesselator_free(&greedy);
                }
                tesselator_free(&t);
            }
        }
    free(whole);
}

TEST(ChunkMesh, EveryChunkOfAGeneratedMapMatchesTheReference) {
    for (MapgenStyle style : {MAPGEN_DEFAULT, MAPGEN_RUGGED}) {
        SCOPED_TRACE(mapgen_style_name(style));
        expect_map_meshes_like_the_reference(style);
    }
}

// Small worlds built in the map store, each meshed chunk by chunk as a job does (every chunk
// an edit of the fixture touches): the plain and the ambient-occlusion meshes are the
// reference's quads, and the greedy and joined meshes cover exactly the reference's unit faces,
// face by face, each in the plain mesher's colour.
TEST(ChunkMesh, EveryMesherShowsThePlainFacesOnTheFixtures) {
    using Build = void (*)();
    auto box = [](int x0, int y0, int z0, int x1, int y1, int z1, uint32_t (*colour)(int, int, int)) {
        for (int x = x0; x <= x1; x++)
            for (int y = y0; y <= y1; y++)
                for (int z = z0; z <= z1; z++) map_set(x & 511, y, z & 511, colour(x & 511, y, z & 511));
    };
    static decltype(box) fill = box;
    const struct {
        const char* name;
        Build build;
    } fixtures[] = {
        {"single block", [] { map_set(100, 10, 200, 0xC86428); }},
        {"block in the top layer", [] { fill(100, 60, 200, 100, 63, 200, [](int, int y, int) { return 0x204060u * (uint32_t)(y - 58); }); }},
        {"overhang", [] {
             fill(200, 1, 300, 206, 3, 306, [](int, int, int) { return 0x30A030u; });
             fill(200, 8, 303, 206, 8, 304, [](int, int, int) { return 0x806040u; });  // a bridge casting shade
             fill(203, 4, 300, 203, 7, 300, [](int, int, int) { return 0x806040u; });  // its pillar
         }},
        {"one-block holes", [] {
             fill(300, 1, 300, 309, 4, 309, [](int x, int, int z) { return (x + z) % 2 ? 0x7070F0u : 0x70F070u; });
             map_set(302, 4, 302, MAP_AIR);  // a pit one block deep
             for (int y = 1; y <= 4; y++) map_set(306, y, 306, MAP_AIR);  // a shaft to the floor
             map_set(304, 2, 300, MAP_AIR);  // a notch in a side
             map_set(308, 3, 308, MAP_AIR);  // a hollow (sealed: no faces)
         }},
        {"chunk borders", [] {
             // A stepped block over the corner of four chunks, its steps ending on the borders.
             fill(60, 1, 124, 67, 1, 131, [](int x, int, int z) { return 0x402000u + (uint32_t)((x * 5 + z * 3) % 7) * 0x10; });
             fill(62, 2, 126, 65, 5, 129, [](int x, int y, int) { return 0x105090u + (uint32_t)(x % 3 + y) * 0x100; });
             fill(64, 6, 128, 64, 9, 128, [](int, int, int) { return 0xE0E0E0u; });
             fill(63, 8, 116, 63, 8, 127, [](int, int, int) { return 0x202020u; });  // shades across the +z border
         }},
        {"map edges", [] {
             fill(-3, 1, -3, 2, 3, 2, [](int x, int y, int z) { return 0x600000u + (uint32_t)(x % 4 + z % 3 + y) * 0x1010; });
             fill(-1, 4, -9, -1, 6, 2, [](int, int, int) { return 0x0000C0u; });
             fill(255, 1, 510, 258, 2, 513, [](int x, int, int) { return x % 2 ? 0x80u : 0x8000u; });
         }},
        {"column word boundaries", [] {
             // A column is one 64-bit word (two 32-bit halves of the bitmap): runs that start and
             // end at y = 0, 31, 32 and 63, side by side across a chunk border and the map's edge.
             fill(127, 0, 40, 128, 63, 40, [](int x, int y, int) { return 0x103050u + (uint32_t)(y * 3 + x % 2) * 0x10101; });
             fill(129, 32, 40, 129, 63, 41, [](int, int y, int) { return 0x802000u + (uint32_t)y; });
             fill(126, 0, 41, 126, 31, 41, [](int, int y, int) { return 0x008020u + (uint32_t)y * 0x100; });
             map_set(130, 31, 43, 0xA0A0A0);
             map_set(130, 32, 44, 0x505050);
             map_set(131, 0, 44, 0xC0C000);
             fill(511, 30, 100, 512, 33, 100, [](int x, int y, int) { return 0x400040u + (uint32_t)(x % 3 + y) * 0x10; });
         }},
        {"colour boundaries", [] {
             // Colours changing along every axis of every plane: checks, stripes, a colour that
             // the sun's shade makes equal to its neighbour's, and neighbours differing by one.
             fill(400, 1, 100, 411, 6, 111, [](int x, int y, int z) {
                 if (y == 6) return (x / 3 + z / 2) % 2 ? 0x50A0F0u : 0x50A0F1u;
                 if (x == 400 || x == 411) return y % 2 ? 0xFF0000u : 0x00FF00u;
                 return (uint32_t)(0x101010u * (uint32_t)(1 + (z + y) % 3));
             });
             fill(403, 9, 102, 408, 9, 104, [](int x, int, int) { return 0x101010u * (uint32_t)(x % 2 + 5); });
         }},
        {"rugged chunk", [] {
             uint32_t seed = 12345;
             auto next = [&seed] { return seed = seed * 1664525u + 1013904223u; };
             for (int i = 0; i < 1500; i++) {
                 uint32_t r = next();
                 int x = 96 + (int)(r % 18) - 1, z = 160 + (int)(r >> 8) % 18 - 1, y = 1 + (int)(r >> 16) % 14;
                 map_set(x, y, z, next() & 0xFFFFFF);
             }
         }},
    };
    static std::set<std::pair<int, int>> touched;
    for (const auto& fixture : fixtures) {
        SCOPED_TRACE(fixture.name);
        map_init();
        touched.clear();
        map_hook_chunk_notify = [](int x, int, int z) { touched.insert({x / MAP_CHUNK_SIZE, z / MAP_CHUNK_SIZE}); };
        map_hook_chunks_touched = mesh_chunks_touched;
        fixture.build();
        map_hook_chunk_notify = nullptr;
        map_hook_chunks_touched = nullptr;
        uint32_t* whole = map_copy_solids();
        for (auto [cx, cz] : touched) {
            SCOPED_TRACE(testing::Message() << "chunk " << cx << ", " << cz);
            ChunkSnapshot c = chunk_snapshot(cx, cz);
            const ReferenceMesh plain = reference_mesh(c.blocks.data(), c.count(), whole, 0);
            const auto want = covered(plain.coords.data(), plain.colours.data(), (int)plain.colours.size() / 4);
            for (int ao = 0; ao < 2; ao++) {
                const ReferenceMesh ref = ao ? reference_mesh(c.blocks.data(), c.count(), whole, 1) : plain;
                Tesselator t;
                tesselator_create(&t, TESSELATOR_VERTEX_INT16, 0);
                int max_height = -1;
                MeshFaces faces{};
                mesh_generate(c.blocks.data(), c.count(), &c.solids, &t, &max_height, ao, 0, &faces);
                EXPECT_EQ(max_height, ref.max_height);
                ASSERT_EQ(t.quad_count * 4, (int)ref.colours.size()) << "ao " << ao;
                EXPECT_EQ(memcmp(t.vertices, ref.coords.data(), ref.coords.size() * 2), 0) << "ao " << ao;
                EXPECT_EQ(memcmp(t.colours, ref.colours.data(), ref.colours.size() * 4), 0) << "ao " << ao;
                tesselator_free(&t);
            }
            Tesselator greedy, joined;
            tesselator_create(&greedy, TESSELATOR_VERTEX_INT16, 0);
            tesselator_create(&joined, TESSELATOR_VERTEX_INT16, 0);
            int max_height = -1;
            MeshFaces faces{};
            mesh_generate(c.blocks.data(), c.count(), &c.solids, &greedy, &max_height, 0, 1, &faces);
            EXPECT_EQ(covered(greedy), want) << "greedy";
            MeshTexture texture{};
            mesh_generate_joined(c.blocks.data(), c.count(), &c.solids, &joined, &max_height, &faces, &texture);
            EXPECT_EQ(max_height, plain.max_height);
            EXPECT_EQ(covered_joined(joined, texture), want) << "joined";
            const int face_of_direction[MESH_DIRECTIONS] = {4, 5, 0, 1, 3, 2};
            for (int k = 0; k < MESH_DIRECTIONS; k++)
                for (int q = faces.first[k] / 4; q < faces.first[k + 1] / 4; q++)
                    EXPECT_EQ(quad_face(joined, q), face_of_direction[k]) << "joined quad " << q;
            free(texture.texels);
            free(texture.texcoords);
            tesselator_free(&greedy);
            tesselator_free(&joined);
        }
        EXPECT_FALSE(touched.empty());
        free(whole);
    }
}

TEST(ChunkMesh, OverviewTakesTheTopmostBlockAndDrawsGridLines) {
    Fixture f;
    f.block(65, 10, 70, 0x0000FF);  // red in map order
    f.block(65, 20, 70, 0x00FF00);  // above it: green wins
    f.block(64, 5, 71, 0xFF0000);   // on a grid line
    std::vector<uint8_t> image(MESH_OVERVIEW_BYTES, 7);
    mesh_overview(f.blocks.data(), (int)f.blocks.size(), 4, 4, image.data());
    const uint8_t* green = &image[((70 - 64) * 16 + 1) * 4];
    EXPECT_EQ(green[0], 0);
    EXPECT_EQ(green[1], 255);
    EXPECT_EQ(green[2], 0);
    EXPECT_EQ(green[3], 255);
    const uint8_t* line = &image[((71 - 64) * 16 + 0) * 4];
    for (int c = 0; c < 4; c++) EXPECT_EQ(line[c], 255);
    EXPECT_EQ(image[3], 0);  // no block: transparent
}

TEST(ChunkMesh, WorkerCountRule) {
    const int cases[][2] = {{1, 1}, {2, 1}, {3, 1}, {4, 2}, {8, 4}, {31, 15}, {32, 16}, {64, 16}};
    for (const auto& c : cases) EXPECT_EQ(chunk_worker_count(c[0]), c[1]) << c[0];
}

}  // namespace
