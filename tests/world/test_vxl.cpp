#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "core/log.h"
#include "support/core_fixtures.h"
#include "world/mapgen.h"
#include "world/vxl.h"

namespace {

using Bytes = std::vector<uint8_t>;

// One span: header, then colour words.
void span(Bytes* doc, int n, int s, int e, int a, std::initializer_list<uint32_t> colours = {}) {
    doc->insert(doc->end(), {(uint8_t)n, (uint8_t)s, (uint8_t)e, (uint8_t)a});
    for (uint32_t c : colours) {
        uint8_t b[4];
        memcpy(b, &c, 4);
        doc->insert(doc->end(), b, b + 4);
    }
}

struct Store {
    VxlMap map{};
    int result = -1;
    Store(int w, int h, int d, const Bytes* doc) {
        // An empty document still needs a pointer: null means "no document".
        static const uint8_t none = 0;
        const uint8_t* bytes = doc ? (doc->empty() ? &none : doc->data()) : nullptr;
        result = vxl_create(&map, w, h, d, bytes, doc ? doc->size() : 0);
    }
    ~Store() { vxl_free(&map); }
};

// Every list sorted without duplicates, every stored block solid, every visible block coloured.
void expect_invariants(const VxlMap* map) {
    for (int i = 0; i < vxl_chunk_count(map); i++) {
        const VxlChunk& c = map->chunks[i];
        ASSERT_LE(c.count, c.capacity);
        for (int j = 0; j < c.count; j++) {
            uint32_t k = c.blocks[j].key;
            if (j) {
                ASSERT_LT(c.blocks[j - 1].key, k);
            }
            ASSERT_TRUE(vxl_is_solid(map, vxl_key_x(k), vxl_key_y(k), vxl_key_z(k))) << "key " << k;
        }
    }
    for (int y = 0; y < map->height; y++)
        for (int x = 0; x < map->width; x++) {
            const VxlChunk* c = vxl_chunk_of(map, x, y);
            for (int z = 0; z < map->depth; z++) {
                if (!vxl_is_surface(map, x, y, z)) continue;
                uint32_t key = vxl_key(x, y, z);
                bool found = false;
                for (int j = 0; j < c->count && !found; j++) found = c->blocks[j].key == key;
                ASSERT_TRUE(found) << "visible block without colour at " << x << "," << y << "," << z;
            }
        }
}

// A map with hills, an overhang, a cave and a floating block, built by edits.
void build_terrain(VxlMap* map, unsigned seed) {
    std::mt19937 rng(seed);
    for (int y = 0; y < map->height; y++)
        for (int x = 0; x < map->width; x++) {
            int top = map->depth - 2 - (int)(rng() % 5) - (x + y) % 7;
            if (top < 0) top = 0;
            for (int z = map->depth - 1; z >= top; z--) vxl_set(map, x, y, z, 0x10000 * (x * 7 % 256) + 0x100 * (z * 9 % 256) + y);
        }
    for (int i = 0; i < 300; i++) {
        int x = (int)(rng() % (unsigned)map->width), y = (int)(rng() % (unsigned)map->height);
        int z = (int)(rng() % (unsigned)map->depth);
        if (rng() % 3)
            vxl_set_air(map, x, y, z);
        else
            vxl_set(map, x, y, z, rng() & 0xFFFFFF);
    }
}

}  // namespace

TEST(Vxl, SingleColumnDocuments) {
    const uint32_t c1 = 0x11223344, c2 = 0x00AABBCC, c3 = 0x00010203;
    struct Case {
        const char* name;
        Bytes doc;
        // expected per z (depth 8): 0 air, 1 solid with default colour, else the colour
        uint32_t column[8];
    };
    const uint32_t DEF = VXL_DEFAULT_COLOUR;
    std::vector<Case> cases;
    {
        Case c{"top block only", {}, {c1, DEF, DEF, DEF, DEF, DEF, DEF, DEF}};
        span(&c.doc, 0, 0, 0, 0, {c1});
        cases.push_back(c);
    }
    {
        Case c{"no top colours", {}, {0, 0, 0, 0, 0, DEF, DEF, DEF}};
        span(&c.doc, 0, 5, 4, 0);
        EXPECT_EQ(c.doc.size(), 4u);
        cases.push_back(c);
    }
    {
        // air 0-1, top colour at 2, interior 3, bottom run at 4, air 5, last span colour at 6
        Case c{"bottom run", {}, {0, 0, c1, DEF, c2, 0, c3, DEF}};
        span(&c.doc, 3, 2, 2, 0, {c1, c2});
        span(&c.doc, 0, 6, 6, 5, {c3});
        cases.push_back(c);
    }
    {
        Case c{"all air", {}, {0, 0, 0, 0, 0, 0, 0, 0}};
        span(&c.doc, 0, 8, 7, 0);
        cases.push_back(c);
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes doc = c.doc;
        doc.push_back(0xEE);  // bytes after the last column are ignored
        Store s(1, 1, 8, &doc);
        EXPECT_EQ(s.result, 1);
        for (int z = 0; z < 8; z++) {
            EXPECT_EQ(vxl_is_solid(&s.map, 0, 0, z), c.column[z] != 0) << "z " << z;
            EXPECT_EQ(vxl_get(&s.map, 0, 0, z), c.column[z]) << "z " << z;
        }
    }
}

TEST(Vxl, BrokenDocumentsStopAndKeepWhatWasRead) {
    // Column (0, 0) is fine; column (1, 0) is broken in some way; column (0, 1) is never reached.
    struct Case {
        const char* name;
        Bytes second;
    };
    std::vector<Case> cases;
    auto add = [&](const char* name, auto build) {
        Case c{name, {}};
        build(&c.second);
        cases.push_back(c);
    };
    add("cut header", [](Bytes* d) { d->insert(d->end(), {0, 3}); });
    add("cut colours", [](Bytes* d) { span(d, 0, 3, 5, 0, {1, 2}); });
    add("cut span", [](Bytes* d) { span(d, 4, 3, 3, 0, {1}); });
    add("next header missing", [](Bytes* d) { span(d, 2, 3, 3, 0, {1}); });
    add("end before start", [](Bytes* d) { span(d, 0, 5, 3, 0); });
    add("colour below the map", [](Bytes* d) { span(d, 0, 7, 8, 0, {1, 2}); });
    add("span shorter than its top colours", [](Bytes* d) {
        span(d, 1, 3, 3, 0, {1});
        span(d, 0, 6, 6, 5, {2});
    });
    add("bottom run over the top run", [](Bytes* d) {
        span(d, 4, 3, 4, 0, {1, 2, 3});
        span(d, 0, 6, 6, 5, {4});
    });
    add("next span's air inside earlier colours", [](Bytes* d) {
        span(d, 2, 3, 3, 0, {1});
        span(d, 0, 6, 6, 2, {2});
    });
    add("colours out of order", [](Bytes* d) {
        span(d, 2, 5, 5, 0, {1});
        span(d, 0, 3, 3, 6, {2});
    });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes doc;
        span(&doc, 0, 2, 2, 0, {0x123456});
        doc.insert(doc.end(), c.second.begin(), c.second.end());
        Store s(2, 2, 8, &doc);
        EXPECT_EQ(s.result, 0);
        EXPECT_EQ(vxl_get(&s.map, 0, 0, 1), 0u);
        EXPECT_EQ(vxl_get(&s.map, 0, 0, 2), 0x123456u);
        for (int z = 0; z < 8; z++) {
            EXPECT_TRUE(vxl_is_solid(&s.map, 0, 1, z));
            EXPECT_EQ(vxl_get(&s.map, 1, 1, z), VXL_DEFAULT_COLOUR);
        }
    }
}

// At the game's depth the commonest column (one last span with one colour) has a reader of its
// own: its edges must read as every other column does, and a broken one must still stop.
TEST(Vxl, GameDepthOneColourColumns) {
    const uint32_t c1 = 0x11223344, c2 = 0x00AABBCC;
    struct Case {
        const char* name;
        Bytes first;
        int result;
        int air_from, air_to;  // air of the first column, z = air_from .. air_to - 1
        int coloured;          // z of its colour, -1 for none
    };
    std::vector<Case> cases = {
        {"under air", {}, 1, 0, 10, 10},
        {"air starting below the colour", {}, 1, 0, 0, 10},
        {"top block", {}, 1, 0, 0, 0},
        {"bottom block", {}, 1, 0, 63, 63},
        {"air from the middle", {}, 1, 4, 20, 20},
        {"colour below the map", {}, 0, 0, 0, -1},
        {"cut colour word", {}, 0, 0, 0, -1},
    };
    span(&cases[0].first, 0, 10, 10, 0, {c1});
    span(&cases[1].first, 0, 10, 10, 20, {c1});
    span(&cases[2].first, 0, 0, 0, 0, {c1});
    span(&cases[3].first, 0, 63, 63, 0, {c1});
    span(&cases[4].first, 0, 20, 20, 4, {c1});
    span(&cases[5].first, 0, 64, 64, 0, {c1});
    span(&cases[6].first, 0, 10, 10, 0);
    cases[6].first.insert(cases[6].first.end(), {1, 2, 3});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A broken first column ends the document: what follows would only be read as its rest.
        Bytes doc = c.first;
        if (c.result) span(&doc, 0, 5, 5, 0, {c2});
        Store s(2, 1, 64, &doc);
        EXPECT_EQ(s.result, c.result);
        for (int z = 0; z < 64; z++) {
            bool air = z >= c.air_from && z < c.air_to;
            uint32_t want = air ? 0 : z == c.coloured ? c1 : VXL_DEFAULT_COLOUR;
            ASSERT_EQ(vxl_get(&s.map, 0, 0, z), want) << "z " << z;
            // The second column is read after a complete first one; else it is absent and stays solid.
            want = c.result && z < 5 ? 0 : c.result && z == 5 ? c2 : VXL_DEFAULT_COLOUR;
            ASSERT_EQ(vxl_get(&s.map, 1, 0, z), want) << "z " << z;
        }
    }
}

// Whether two stores hold the same bitmap and the same lists, capacities included.
static void expect_same_map(const VxlMap& one, const VxlMap& many) {
    EXPECT_EQ(memcmp(one.solids, many.solids, vxl_solid_words(&one) * 4), 0);
    for (int i = 0; i < vxl_chunk_count(&one); i++) {
        const VxlChunk &a = one.chunks[i], &b = many.chunks[i];
        EXPECT_EQ(a.capacity, b.capacity) << "chunk " << i;
        EXPECT_EQ(a.count, b.count) << "chunk " << i;
        if (a.count == b.count) {
            EXPECT_EQ(memcmp(a.blocks, b.blocks, sizeof(VxlBlock) * (size_t)a.count), 0) << "chunk " << i;
        }
    }
}

// Reading the bands on several threads gives exactly the map one thread reads, lists and
// capacities included, also when the document is cut or corrupted in any band.
TEST(Vxl, ThreadedReadMatchesOneThread) {
    Bytes doc;
    mapgen_document(80, 72, 64, 3, &doc);
    auto expect_same = [](const Bytes& d) {
        static const uint8_t none = 0;
        const uint8_t* bytes = d.empty() ? &none : d.data();
        VxlMap one, many;
        int r1 = vxl_create_threads(&one, 80, 72, 64, bytes, d.size(), 1);
        int rn = vxl_create_threads(&many, 80, 72, 64, bytes, d.size(), 4);
        EXPECT_EQ(r1, rn);
        expect_same_map(one, many);
        vxl_free(&one);
        vxl_free(&many);
        return r1;
    };
    EXPECT_EQ(expect_same(doc), 1);
    std::mt19937 rng(5);
    for (int i = 0; i < 40; i++) {
        SCOPED_TRACE(i);
        Bytes part(doc.begin(), doc.begin() + (long)(rng() % doc.size()));
        EXPECT_EQ(expect_same(part), 0);
        // A wrong byte may leave the spans' lengths as they were yet make one inconsistent.
        Bytes bad = doc;
        for (int k = 0; k < 3; k++) bad[rng() % bad.size()] = (uint8_t)rng();
        expect_same(bad);
    }
}

// The reading helpers serve one document at a time: documents read on several threads at once
// (the server's and the client's, say) are each read whole and right.
TEST(Vxl, DocumentsReadAtOnceAreEachReadWhole) {
    Bytes doc;
    mapgen_document(96, 96, 64, 4, &doc);
    VxlMap expected;
    ASSERT_EQ(vxl_create_threads(&expected, 96, 96, 64, doc.data(), doc.size(), 1), 1);
    std::vector<std::thread> readers;
    for (int t = 0; t < 3; t++)
        readers.emplace_back([&] {
            for (int i = 0; i < 8; i++) {
                VxlMap map;
                EXPECT_EQ(vxl_create_threads(&map, 96, 96, 64, doc.data(), doc.size(), 4), 1);
                expect_same_map(expected, map);
                vxl_free(&map);
            }
        });
    for (std::thread& reader : readers) reader.join();
    vxl_free(&expected);
}

TEST(Vxl, EveryCutOfAValidDocumentIsSafe) {
    VxlMap map;
    vxl_create(&map, 16, 16, 16, nullptr, 0);
    build_terrain(&map, 7);
    Bytes doc;
    vxl_write(&map, &doc);
    vxl_free(&map);
    for (size_t cut = 0; cut < doc.size(); cut += 1 + cut / 64) {
        // A copy of exactly `cut` bytes, so that reading past it is caught by the sanitizers.
        Bytes part(doc.begin(), doc.begin() + (long)cut);
        Store s(16, 16, 16, &part);
        ASSERT_EQ(s.result, 0) << "cut " << cut;
    }
    Store whole(16, 16, 16, &doc);
    EXPECT_EQ(whole.result, 1);
}

TEST(Vxl, EmptyMapAndOutsideAnswers) {
    Store s(512, 512, 64, nullptr);
    EXPECT_EQ(s.result, 1);
    for (auto [x, y] : {std::pair{0, 0}, {511, 511}, {100, 300}}) {
        EXPECT_EQ(vxl_get(&s.map, x, y, 63), VXL_DEFAULT_COLOUR);
        EXPECT_EQ(vxl_get(&s.map, x, y, 62), 0u);
        EXPECT_FALSE(vxl_is_solid(&s.map, x, y, 0));
    }
    EXPECT_EQ(vxl_get(&s.map, -1, 0, 0), 0u);
    EXPECT_EQ(vxl_get(&s.map, 0, 0, 64), 0u);
    EXPECT_EQ(vxl_is_solid(&s.map, -1, 0, 0), 1);
    EXPECT_EQ(vxl_is_solid(&s.map, 0, 512, 0), 1);
    EXPECT_EQ(vxl_is_solid(&s.map, 0, 0, -1), 0);
    EXPECT_EQ(vxl_is_solid(&s.map, 0, 0, 64), 1);
    EXPECT_EQ(vxl_chunk_of(&s.map, 0, 0)->count, 256);
    // Edits outside do nothing.
    vxl_set(&s.map, -1, 0, 0, 1);
    vxl_set_air(&s.map, 0, 0, 64);
    EXPECT_EQ(vxl_chunk_of(&s.map, 0, 0)->count, 256);

    VxlMap bad;
    EXPECT_EQ(vxl_create(&bad, 0, 4, 4, nullptr, 0), 0);
    EXPECT_EQ(vxl_is_solid(&bad, 0, 0, 0), 1);
    EXPECT_EQ(vxl_get(&bad, 0, 0, 0), 0u);
    vxl_free(&bad);
}

TEST(Vxl, DiggingExposesDefaultColouredBlocks) {
    // Flat ground: the top layer z = 4 coloured from the document, solid below.
    Bytes doc;
    for (int i = 0; i < 9; i++) span(&doc, 0, 4, 4, 0, {0xABCDEFu + (uint32_t)i});
    Store s(3, 3, 8, &doc);
    ASSERT_EQ(s.result, 1);
    EXPECT_EQ(vxl_get(&s.map, 1, 1, 5), VXL_DEFAULT_COLOUR);
    EXPECT_FALSE(vxl_is_surface(&s.map, 1, 1, 5));
    vxl_set_air(&s.map, 1, 1, 4);
    EXPECT_EQ(vxl_get(&s.map, 1, 1, 4), 0u);
    EXPECT_TRUE(vxl_is_surface(&s.map, 1, 1, 5));
    EXPECT_EQ(vxl_get(&s.map, 1, 1, 5), VXL_DEFAULT_COLOUR);
    EXPECT_EQ(vxl_get(&s.map, 0, 1, 4), 0xABCDEFu + 3);  // top-layer neighbours keep theirs
    EXPECT_EQ(vxl_get(&s.map, 2, 1, 4), 0xABCDEFu + 5);
    // The exposed block really carries a colour now: recolouring it sticks.
    vxl_set(&s.map, 1, 1, 5, 0x42);
    EXPECT_EQ(vxl_get(&s.map, 1, 1, 5), 0x42u);
    expect_invariants(&s.map);
}

TEST(Vxl, CoveredBlocksDropTheirColour) {
    Store s(4, 4, 3, nullptr);  // floor at z = 2
    auto stored = [&](int x, int y, int z) {
        const VxlChunk* c = vxl_chunk_of(&s.map, x, y);
        for (int j = 0; j < c->count; j++)
            if (c->blocks[j].key == vxl_key(x, y, z)) return true;
        return false;
    };
    // Floor block (1, 1) fully covered: above it a block, around it floor, below it outside.
    vxl_set(&s.map, 1, 1, 2, 0x111111);
    vxl_set(&s.map, 1, 1, 1, 0x222222);
    EXPECT_FALSE(stored(1, 1, 2));
    EXPECT_EQ(vxl_get(&s.map, 1, 1, 2), VXL_DEFAULT_COLOUR);
    // Floor block (2, 2) has a hole beside it: covering it leaves its colour.
    vxl_set(&s.map, 2, 2, 2, 0x333333);
    vxl_set_air(&s.map, 3, 2, 2);
    vxl_set(&s.map, 2, 2, 1, 0x444444);
    EXPECT_TRUE(stored(2, 2, 2));
    EXPECT_EQ(vxl_get(&s.map, 2, 2, 2), 0x333333u);
    // Recolouring a hidden block stores nothing.
    vxl_set(&s.map, 1, 1, 2, 0x555555);
    EXPECT_FALSE(stored(1, 1, 2));
    expect_invariants(&s.map);
}

TEST(Vxl, ChunkListsGrowAndShrinkInSteps) {
    Store s(16, 16, 64, nullptr);
    VxlChunk* c = &s.map.chunks[0];
    EXPECT_EQ(c->capacity, VXL_CHUNK_STEP);
    // A wall of separate pillars (every other column) keeps every block visible.
    int placed = 0;
    for (int y = 0; y < 16; y += 2)
        for (int x = 0; x < 16; x++)
            for (int z = 62; z >= 40; z--, placed++) vxl_set(&s.map, x, y, z, 7);
    // The floor under each wall is covered and drops its colour.
    EXPECT_EQ(c->count, 256 - 8 * 16 + placed);
    EXPECT_EQ(c->capacity % VXL_CHUNK_STEP, 0);
    EXPECT_GE(c->capacity, c->count);
    EXPECT_LT(c->capacity, c->count + VXL_CHUNK_STEP);
    expect_invariants(&s.map);
    for (int y = 0; y < 16; y += 2)
        for (int x = 0; x < 16; x++)
            for (int z = 40; z <= 62; z++) vxl_set_air(&s.map, x, y, z);
    EXPECT_EQ(c->count, 256);
    EXPECT_LE(c->capacity, 256 + 1024);
    expect_invariants(&s.map);
}

TEST(Vxl, WriterRoundTrips) {
    for (auto [w, h, d, seed] : {std::tuple{16, 16, 16, 1u}, {20, 9, 64, 2u}, {5, 33, 7, 3u}}) {
        SCOPED_TRACE(seed);
        VxlMap map;
        vxl_create(&map, w, h, d, nullptr, 0);
        build_terrain(&map, seed);
        Bytes doc;
        vxl_write(&map, &doc);
        Store back(w, h, d, &doc);
        ASSERT_EQ(back.result, 1);
        for (size_t i = 0; i < vxl_solid_words(&map); i++) ASSERT_EQ(map.solids[i], back.map.solids[i]) << i;
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++)
                for (int z = 0; z < d; z++)
                    if (vxl_is_surface(&map, x, y, z)) {
                        ASSERT_EQ(vxl_get(&back.map, x, y, z), vxl_get(&map, x, y, z)) << x << "," << y << "," << z;
                    }
        expect_invariants(&back.map);
        // Writing what was read gives the same bytes again.
        Bytes again;
        vxl_write(&back.map, &again);
        EXPECT_EQ(again, doc);
        vxl_free(&map);
    }
}

// The map generator's documents (the default map and the server's seeded maps) read back to
// the store they were written from.
TEST(Vxl, GeneratedMapsReadBack) {
    for (auto [w, h, d, seed] : {std::tuple{96, 64, 64, 1u}, {40, 40, 32, 7u}}) {
        SCOPED_TRACE(seed);
        VxlMap made;
        vxl_create(&made, w, h, d, nullptr, 0);
        mapgen_generate(&made, seed);
        Bytes doc;
        mapgen_document(w, h, d, seed, &doc);
        Store back(w, h, d, &doc);
        ASSERT_EQ(back.result, 1);
        for (size_t i = 0; i < vxl_solid_words(&made); i++) ASSERT_EQ(made.solids[i], back.map.solids[i]) << i;
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++)
                for (int z = 0; z < d; z++)
                    if (vxl_is_surface(&made, x, y, z)) {
                        ASSERT_EQ(vxl_get(&back.map, x, y, z), vxl_get(&made, x, y, z)) << x << "," << y << "," << z;
                    }
        expect_invariants(&back.map);
        vxl_free(&made);
    }
}

// A reader thread whose memory runs out must not end the program itself (its pool would then try
// to join it): the thread that asked for the map reports it and ends the program.
TEST(VxlEnding, AFailedAllocationOnAReaderThreadIsEndedByTheCallingThread) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    Bytes doc;
    for (int i = 0; i < 512 * 512; i++) span(&doc, 0, 40, 40, 40, {0x00336699u});
    EXPECT_EXIT(
        {
            // A narrow map first: the helpers are there, with scratch for narrow rows only.
            VxlMap map;
            vxl_create_threads(&map, 32, 512, 64, doc.data(), doc.size() / 16, 4);
            vxl_free(&map);
            report_ending_thread();
            log_hook_allocation_fails = [](const char*) {
                if (!log_on_main_thread()) return true;
                // The calling thread reads slowly, so that the helpers take bands of their own.
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                return false;
            };
            vxl_create_threads(&map, 512, 512, 64, doc.data(), doc.size(), 4);
            fprintf(stderr, "read without a failure\n");
            exit(0);
        },
        ::testing::ExitedWithCode(1),
        "FATAL src/vxl:[0-9]+: Critical error: memory allocation failed \\(vxl_create:[0-9]+\\).*"
        "ended on the main thread");
}
