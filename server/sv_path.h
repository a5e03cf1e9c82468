#pragma once
// Path search for the server's bots on a block grid, in wire orientation (x, y across, z down,
// 0 = top layer). A pure function of the grid it is given, so that small fixtures test it. A
// search runs in slices of a node budget: a bot's search never holds up a tick, it goes on at
// the next one.
#include <cstddef>
#include <cstdint>
#include <queue>
#include <vector>

// The blocks a search walks on. Cells beside the grid are solid and cannot be changed; above
// it (z < 0) is air; below it is solid.
struct SvGrid {
    int size_x = 0, size_y = 0, size_z = 0;
    const void* context = nullptr;
    bool (*solid)(const void* context, int x, int y, int z) = nullptr;
    bool (*editable)(const void* context, int x, int y, int z) = nullptr;  // may be dug or built
};

// How a step is taken from the node before it.
enum SvPathMove : uint8_t {
    SV_PATH_START = 0,
    SV_PATH_WALK,   // to a neighbour at the same height
    SV_PATH_CLIMB,  // one block up (the movement climbs it), or two with a jump
    SV_PATH_DROP,   // down a few blocks
    SV_PATH_JUMP,   // over a gap of one block, to the same height
    SV_PATH_DIG,    // through or up into blocks that are dug away first
    SV_PATH_BUILD,  // over a hole bridged with a block first
};

// A standing place: feet in cell (x, y, z), ground below it at z + 1, room for the body in
// z, z - 1 and z - 2.
struct SvPathStep {
    int16_t x = 0, y = 0, z = 0;
    uint8_t move = SV_PATH_START;
};

enum SvPathStatus {
    SV_PATH_PENDING = 0,  // more slices are needed
    SV_PATH_FOUND,        // `path` reaches the goal
    SV_PATH_PARTIAL,      // the node limit was reached: `path` leads to the place nearest the goal
    SV_PATH_NONE,         // the goal cannot be reached: `path` leads to the place nearest it
};

// Extra cost of one dug block and of one built block, against 1 for a step: a detour of a few
// dozen steps is taken before the spade or a block.
constexpr float SV_PATH_DIG_COST = 6.0f;
constexpr float SV_PATH_BUILD_COST = 8.0f;
constexpr int SV_PATH_DROP_MAX = 4;  // deeper drops hurt

// A place the walk keeps away from (an enemy seen there): stepping onto a cell within `radius`
// columns of it costs up to `cost` more, the most at its centre.
struct SvPathAvoid {
    float x, y;
    float radius, cost;
};

struct SvPathNode {
    int16_t x, y, z;
    uint8_t move;
    bool closed;
    int parent;
    float g;
};

// The node of each cell a search reached, by the cell's key: open addressing in two arrays, so
// that a node costs no allocation of its own (a search reaches thousands a tick).
struct SvPathIndex {
    std::vector<uint32_t> keys;  // SV_PATH_FREE_KEY in a free slot; a power of two long
    std::vector<int> nodes;
    size_t count = 0;
};
constexpr uint32_t SV_PATH_FREE_KEY = 0xFFFFFFFFu;

struct SvPathSearch {
    int status = SV_PATH_NONE;
    int goal_x = 0, goal_y = 0;
    float goal_radius = 1.0f;  // horizontal distance to the goal column that counts as there
    bool may_dig = true;
    bool may_build = true;
    int node_limit = 20000;  // nodes expanded in the whole search before it settles for PARTIAL
    std::vector<SvPathAvoid> avoid;
    int expanded = 0;
    int best = -1;  // the node nearest the goal so far
    std::vector<SvPathNode> nodes;
    SvPathIndex index;
    std::priority_queue<std::pair<float, int>, std::vector<std::pair<float, int>>, std::greater<>> open;
    std::vector<SvPathStep> path;  // start to end once the search ended
};

// The standing place for feet near (x, y, z): the first one found from z downwards, then
// upwards; false when the column has none within a few blocks.
bool sv_path_stand(const SvGrid& grid, int x, int y, int z, int* out_z);
// Starts a search from a standing place towards the column (goal_x, goal_y). The search's
// options (may_dig, may_build, node_limit, goal_radius, avoid) are kept.
void sv_path_begin(SvPathSearch* search, const SvGrid& grid, int x, int y, int z, int goal_x, int goal_y);
// Expands at most `budget` nodes; the search's status afterwards. Answers how many it used in
// `used` when given.
int sv_path_run(SvPathSearch* search, const SvGrid& grid, int budget, int* used = nullptr);
// The blocks a step needs dug away (feet to head of the new place, the room above the old one
// for climbing), and the block it needs built, from the grid as it is now.
int sv_path_dig_cells(const SvGrid& grid, const SvPathStep& from, const SvPathStep& to, int cells[4][3]);
bool sv_path_build_cell(const SvGrid& grid, const SvPathStep& to, int cell[3]);
