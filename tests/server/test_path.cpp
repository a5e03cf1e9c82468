// The bots' path search on small block fixtures drawn as layers of text.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "sv_path.h"

namespace {

// A fixture: '#' a block that can be dug, '@' one that cannot, '.' air. Layers are given from
// the top (z = 0) down; each layer's rows are y, characters x.
struct Fixture {
    int sx = 0, sy = 0, sz = 0;
    std::vector<char> cells;
    char at(int x, int y, int z) const { return cells[(size_t)((z * sy + y) * sx + x)]; }
};

bool fixture_solid(const void* c, int x, int y, int z) { return ((const Fixture*)c)->at(x, y, z) != '.'; }
bool fixture_editable(const void* c, int x, int y, int z) { return ((const Fixture*)c)->at(x, y, z) != '@'; }

Fixture make(const std::vector<std::vector<std::string>>& layers) {
    Fixture f;
    f.sz = (int)layers.size();
    f.sy = (int)layers[0].size();
    f.sx = (int)layers[0][0].size();
    for (const auto& layer : layers)
        for (const std::string& row : layer) f.cells.insert(f.cells.end(), row.begin(), row.end());
    return f;
}

SvGrid grid_of(const Fixture& f) { return SvGrid{f.sx, f.sy, f.sz, &f, fixture_solid, fixture_editable}; }

struct Result {
    int status;
    std::vector<SvPathStep> path;
};

Result search(const Fixture& f, int x, int y, int z, int gx, int gy, bool dig = true, bool build = true) {
    SvGrid g = grid_of(f);
    SvPathSearch s;
    s.goal_radius = 0.5f;
    s.may_dig = dig;
    s.may_build = build;
    sv_path_begin(&s, g, x, y, z, gx, gy);
    // Small slices, as the bots run it: the result must not depend on them.
    for (int i = 0; i < 100000 && sv_path_run(&s, g, 7) == SV_PATH_PENDING; i++) {
    }
    return Result{s.status, s.path};
}

bool uses(const Result& r, uint8_t move) {
    for (const SvPathStep& s : r.path)
        if (s.move == move) return true;
    return false;
}

// Feet rows of the fixtures are the fourth layer (z = 3); z = 4 and 5 are ground.
const std::vector<std::string> open_air = {"......", "......", "......"};
const std::vector<std::string> ground = {"@@@@@@", "@@@@@@", "@@@@@@"};

TEST(BotPath, WalksClimbsAStepAndJumpsAGap) {
    struct Case {
        const char* what;
        std::vector<std::string> feet;  // the layer of the feet; everything above is air
        std::vector<std::string> under; // the ground layer just below the feet
        uint8_t move;
        int end_z;
    } cases[] = {
        {"flat", {"......", "......", "......"}, {"@@@@@@", "@@@@@@", "@@@@@@"}, SV_PATH_WALK, 3},
        {"a step", {"...@@@", "...@@@", "...@@@"}, {"@@@@@@", "@@@@@@", "@@@@@@"}, SV_PATH_CLIMB, 2},
        {"a gap", {"......", "......", "......"}, {"@@.@@@", "@@.@@@", "@@.@@@"}, SV_PATH_JUMP, 3},
    };
    for (const Case& c : cases) {
        // Under the gap lies a pit deeper than a drop, with an uneditable floor far down.
        std::vector<std::string> deep = {"@@.@@@", "@@.@@@", "@@.@@@"};
        Fixture f = make({open_air, open_air, open_air, c.feet, c.under, deep, deep, deep, deep, deep, ground});
        Result r = search(f, 0, 1, 3, 5, 1, false, false);
        ASSERT_EQ(r.status, SV_PATH_FOUND) << c.what;
        EXPECT_TRUE(uses(r, c.move)) << c.what;
        EXPECT_EQ(r.path.back().x, 5) << c.what;
        EXPECT_EQ(r.path.back().z, c.end_z) << c.what;
        EXPECT_EQ(r.path.front().move, SV_PATH_START) << c.what;
    }
}

TEST(BotPath, AWallTooHighIsClimbedByDiggingAStair) {
    // A wall of three diggable blocks across the whole width, with no way round.
    std::vector<std::string> wall = {"...#..", "...#..", "...#.."};
    Fixture f = make({open_air, open_air, wall, wall, wall, ground});
    Result without = search(f, 0, 1, 4, 5, 1, false, false);
    EXPECT_NE(without.status, SV_PATH_FOUND);
    Result r = search(f, 0, 1, 4, 5, 1);
    ASSERT_EQ(r.status, SV_PATH_FOUND);
    EXPECT_TRUE(uses(r, SV_PATH_DIG));
    EXPECT_EQ(r.path.back().x, 5);
}

TEST(BotPath, APitIsDugOutOf) {
    // Standing at the bottom of a pit three blocks deep in diggable ground.
    std::vector<std::string> pit = {"######", "##.###", "######"};
    Fixture f = make({open_air, open_air, open_air, pit, pit, pit, ground});
    Result without = search(f, 2, 1, 5, 5, 1, false, false);
    EXPECT_EQ(without.status, SV_PATH_NONE);
    Result r = search(f, 2, 1, 5, 5, 1, true, false);
    ASSERT_EQ(r.status, SV_PATH_FOUND);
    EXPECT_TRUE(uses(r, SV_PATH_DIG));
    EXPECT_EQ(r.path.back().z, 2);  // on the rim
    // No step rises more than the movement can climb: one block, or two with a jump.
    for (size_t i = 1; i < r.path.size(); i++) {
        EXPECT_GE(r.path[i].z, r.path[i - 1].z - 2);
        if (r.path[i].z < r.path[i - 1].z - 1) {
            EXPECT_EQ(r.path[i].move, SV_PATH_CLIMB);
        }
    }
}

TEST(BotPath, AHoleTooWideToJumpIsBridged) {
    std::vector<std::string> holes = {"@....@", "@....@", "@....@"};
    Fixture f = make({open_air, open_air, open_air, open_air, holes, open_air, open_air, open_air, open_air, open_air,
                      open_air, ground});
    Result r = search(f, 0, 1, 3, 5, 1, false, true);
    ASSERT_EQ(r.status, SV_PATH_FOUND);
    EXPECT_TRUE(uses(r, SV_PATH_BUILD));
}

TEST(BotPath, NoPathAtAllEndsTheSearch) {
    // A sealed room of blocks that cannot be dug: the search ends, leading nowhere.
    std::vector<std::string> cell = {"@@@@@@", "@.@@@@", "@@@@@@"};
    Fixture f = make({ground, cell, cell, cell, ground});
    Result r = search(f, 1, 1, 3, 5, 1);
    EXPECT_EQ(r.status, SV_PATH_NONE);
    ASSERT_EQ(r.path.size(), 1u);
    EXPECT_EQ(r.path[0].x, 1);

    // Goal columns beyond an uneditable wall: the path ends at the nearest place.
    std::vector<std::string> wall = {"...@..", "...@..", "...@.."};
    Fixture g = make({wall, wall, wall, wall, wall, ground});
    Result near = search(g, 0, 1, 4, 5, 1);
    EXPECT_EQ(near.status, SV_PATH_NONE);
    EXPECT_EQ(near.path.back().x, 2);
}

TEST(BotPath, TheNodeLimitSettlesForTheNearestPlace) {
    std::vector<std::string> wide(3, std::string(60, '.')), floor(3, std::string(60, '@'));
    Fixture f = make({wide, wide, wide, wide, floor});
    SvGrid g = grid_of(f);
    SvPathSearch s;
    s.node_limit = 10;
    sv_path_begin(&s, g, 0, 1, 3, 59, 1);
    int used = 0;
    EXPECT_EQ(sv_path_run(&s, g, 1000, &used), SV_PATH_PARTIAL);
    EXPECT_LE(used, 10);
    ASSERT_GT(s.path.size(), 1u);
    EXPECT_GT(s.path.back().x, 0);
}

TEST(BotPath, APlaceToAvoidIsWalkedAround) {
    // An open field 40 by 21; an enemy stands on the straight line across it.
    std::vector<std::string> air(21, std::string(40, '.')), floor(21, std::string(40, '@'));
    Fixture f = make({air, air, air, air, floor});
    SvGrid g = grid_of(f);
    auto nearest = [&](const std::vector<SvPathAvoid>& avoid) {
        SvPathSearch s;
        s.avoid = avoid;
        sv_path_begin(&s, g, 0, 10, 3, 39, 10);
        while (sv_path_run(&s, g, 50) == SV_PATH_PENDING) {
        }
        EXPECT_EQ(s.status, SV_PATH_FOUND);
        float closest = 1e9f;
        for (const SvPathStep& step : s.path)
            closest = std::min(closest, std::hypot(step.x + 0.5f - 20.5f, step.y + 0.5f - 10.5f));
        return closest;
    };
    EXPECT_LT(nearest({}), 1.0f);
    EXPECT_GT(nearest({SvPathAvoid{20.5f, 10.5f, 8.0f, 4.0f}}), 5.0f);
}

TEST(BotPath, StandingPlaceIsFoundNearAHeight) {
    std::vector<std::string> feet = {"......", "......", "......"};
    Fixture f = make({open_air, open_air, open_air, feet, ground});
    SvGrid g = grid_of(f);
    int z = -1;
    ASSERT_TRUE(sv_path_stand(g, 2, 1, 1, &z));
    EXPECT_EQ(z, 3);
    EXPECT_FALSE(sv_path_stand(g, 7, 1, 1, &z));
}

}  // namespace
