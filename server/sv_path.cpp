#include "sv_path.h"

#include <algorithm>
#include <cmath>

namespace {

bool inside(const SvGrid& g, int x, int y) { return x >= 0 && x < g.size_x && y >= 0 && y < g.size_y; }

bool solid(const SvGrid& g, int x, int y, int z) {
    if (!inside(g, x, y) || z >= g.size_z) return true;
    if (z < 0) return false;
    return g.solid(g.context, x, y, z);
}

bool editable(const SvGrid& g, int x, int y, int z) {
    return inside(g, x, y) && z >= 0 && z < g.size_z && g.editable(g.context, x, y, z);
}

bool air(const SvGrid& g, int x, int y, int z) { return !solid(g, x, y, z); }

// Feet, body and head of a standing place are free.
bool room(const SvGrid& g, int x, int y, int z) { return air(g, x, y, z) && air(g, x, y, z - 1) && air(g, x, y, z - 2); }

bool standing(const SvGrid& g, int x, int y, int z) { return inside(g, x, y) && solid(g, x, y, z + 1) && room(g, x, y, z); }

// Cells that block a move and must be dug: -1 when one of them cannot be dug.
int blocking(const SvGrid& g, const int (*cells)[3], int n, int out[4][3]) {
    int count = 0;
    for (int i = 0; i < n; i++) {
        const int* c = cells[i];
        if (air(g, c[0], c[1], c[2])) continue;
        if (!editable(g, c[0], c[1], c[2])) return -1;
        if (out) {
            out[count][0] = c[0];
            out[count][1] = c[1];
            out[count][2] = c[2];
        }
        count++;
    }
    return count;
}

// The cells a step into (x, y, z) from a place `rise` blocks lower needs free: the new place's
// body and, when climbing, the room above the old head.
int step_cells(int fx, int fy, int fz, int x, int y, int z, int rise, int cells[4][3]) {
    int n = 0;
    for (int k = 0; k < 3; k++) {
        cells[n][0] = x;
        cells[n][1] = y;
        cells[n][2] = z - k;
        n++;
    }
    if (rise > 0) {
        cells[n][0] = fx;
        cells[n][1] = fy;
        cells[n][2] = fz - 3;
        n++;
    }
    return n;
}

// The cells of a grid up to 2048 x 2048 columns, from 8 above it to 1015 below its top:
// never SV_PATH_FREE_KEY.
uint32_t key(int x, int y, int z) { return (uint32_t)x | (uint32_t)y << 11 | (uint32_t)(z + 8) << 22; }

// The key's bits mixed (so that neighbouring cells spread over the table), then masked.
size_t index_slot(const SvPathIndex& index, uint32_t k) {
    k ^= k >> 16;
    k *= 0x85EBCA6Bu;
    k ^= k >> 13;
    k *= 0xC2B2AE35u;
    k ^= k >> 16;
    return (size_t)k & (index.keys.size() - 1);
}

// The slot of key k: the one holding it, or the free one where it goes.
size_t index_find(const SvPathIndex& index, uint32_t k) {
    size_t i = index_slot(index, k);
    while (index.keys[i] != k && index.keys[i] != SV_PATH_FREE_KEY) i = (i + 1) & (index.keys.size() - 1);
    return i;
}

// Kept at most half full.
void index_grow(SvPathIndex* index) {
    if (index->count * 2 < index->keys.size()) return;
    SvPathIndex bigger;
    bigger.keys.assign(std::max<size_t>(1024, index->keys.size() * 2), SV_PATH_FREE_KEY);
    bigger.nodes.resize(bigger.keys.size());
    for (size_t i = 0; i < index->keys.size(); i++) {
        if (index->keys[i] == SV_PATH_FREE_KEY) continue;
        size_t at = index_find(bigger, index->keys[i]);
        bigger.keys[at] = index->keys[i];
        bigger.nodes[at] = index->nodes[i];
    }
    bigger.count = index->count;
    *index = std::move(bigger);
}

float heuristic(const SvPathSearch& s, int x, int y) {
    float dx = (float)(x - s.goal_x), dy = (float)(y - s.goal_y);
    return std::max(0.0f, std::sqrt(dx * dx + dy * dy) - s.goal_radius);
}

float avoid_cost(const SvPathSearch& s, int x, int y) {
    float extra = 0;
    for (const SvPathAvoid& a : s.avoid) {
        float d = std::hypot((float)x + 0.5f - a.x, (float)y + 0.5f - a.y);
        if (d < a.radius) extra += a.cost * (1.0f - d / a.radius);
    }
    return extra;
}

void add(SvPathSearch* s, int parent, int x, int y, int z, uint8_t move, float cost) {
    if (!s->avoid.empty() && parent >= 0) cost += avoid_cost(*s, x, y);
    float g = (parent >= 0 ? s->nodes[parent].g : 0.0f) + cost;
    const uint32_t k = key(x, y, z);
    index_grow(&s->index);
    const size_t slot = index_find(s->index, k);
    int at;
    if (s->index.keys[slot] == SV_PATH_FREE_KEY) {
        at = (int)s->nodes.size();
        s->nodes.push_back(SvPathNode{(int16_t)x, (int16_t)y, (int16_t)z, move, false, parent, g});
        s->index.keys[slot] = k;
        s->index.nodes[slot] = at;
        s->index.count++;
    } else {
        at = s->index.nodes[slot];
        SvPathNode& n = s->nodes[at];
        if (n.closed || n.g <= g) return;
        n.g = g;
        n.parent = parent;
        n.move = move;
    }
    // A little greedy: the first path found is a little longer than the best, found much sooner.
    s->open.push({g + 1.5f * heuristic(*s, x, y), at});
}

void finish(SvPathSearch* s, int end, int status) {
    s->status = status;
    s->path.clear();
    for (int i = end; i >= 0; i = s->nodes[i].parent) {
        const SvPathNode& n = s->nodes[i];
        s->path.push_back(SvPathStep{n.x, n.y, n.z, n.move});
    }
    std::reverse(s->path.begin(), s->path.end());
    // The bookkeeping is not needed any longer; a bot keeps only the path.
    s->nodes = {};
    s->index = {};
    s->open = {};
}

void expand(SvPathSearch* s, const SvGrid& g, int at) {
    const SvPathNode n = s->nodes[at];
    const int x = n.x, y = n.y, z = n.z;
    static const int dirs[8][2] = {{1, 0}, {-1, 0}, {0, 1}, {0, -1}, {1, 1}, {1, -1}, {-1, 1}, {-1, -1}};
    for (int d = 0; d < 8; d++) {
        const int dx = dirs[d][0], dy = dirs[d][1];
        const bool diagonal = dx && dy;
        const int nx = x + dx, ny = y + dy;
        if (!inside(g, nx, ny)) continue;
        // Diagonal moves only past free corners, so the body never scrapes along an edge.
        if (diagonal && !(room(g, x + dx, y, z) && room(g, x, y + dy, z))) continue;
        const float step = diagonal ? 1.4142f : 1.0f;
        if (standing(g, nx, ny, z)) {
            add(s, at, nx, ny, z, SV_PATH_WALK, step);
            continue;
        }
        if (standing(g, nx, ny, z - 1) && air(g, x, y, z - 3)) {
            add(s, at, nx, ny, z - 1, SV_PATH_CLIMB, step + 0.5f);
            continue;
        }
        // Two blocks up takes a jump (the movement climbs the second block in the air).
        if (!diagonal && standing(g, nx, ny, z - 2) && air(g, x, y, z - 3) && air(g, x, y, z - 4)) {
            add(s, at, nx, ny, z - 2, SV_PATH_CLIMB, step + 1.5f);
            continue;
        }
        if (room(g, nx, ny, z) && air(g, nx, ny, z + 1)) {
            // A hole: drop into it, jump over it or bridge it.
            int depth = 1;
            while (depth <= SV_PATH_DROP_MAX && air(g, nx, ny, z + depth + 1)) depth++;
            if (depth <= SV_PATH_DROP_MAX && solid(g, nx, ny, z + depth + 1))
                add(s, at, nx, ny, z + depth, SV_PATH_DROP, step + 0.25f * (float)depth);
            if (!diagonal) {
                const int jx = nx + dx, jy = ny + dy;
                if (standing(g, jx, jy, z) && air(g, x, y, z - 3) && air(g, nx, ny, z - 3))
                    add(s, at, jx, jy, z, SV_PATH_JUMP, 3.0f);
                if (s->may_build && editable(g, nx, ny, z + 1))
                    add(s, at, nx, ny, z, SV_PATH_BUILD, 1.0f + SV_PATH_BUILD_COST);
            }
            continue;
        }
        if (!s->may_dig || diagonal) continue;
        // Blocks in the way: dig straight through, or up onto the block ahead.
        int cells[4][3];
        if (solid(g, nx, ny, z + 1)) {
            int n = step_cells(x, y, z, nx, ny, z, 0, cells);
            int dig = blocking(g, cells, n, nullptr);
            if (dig > 0) add(s, at, nx, ny, z, SV_PATH_DIG, 1.0f + SV_PATH_DIG_COST * (float)dig);
        }
        if (solid(g, nx, ny, z)) {
            int n = step_cells(x, y, z, nx, ny, z - 1, 1, cells);
            int dig = blocking(g, cells, n, nullptr);
            if (dig > 0) add(s, at, nx, ny, z - 1, SV_PATH_DIG, 1.5f + SV_PATH_DIG_COST * (float)dig);
        }
    }
}

}  // namespace

bool sv_path_stand(const SvGrid& grid, int x, int y, int z, int* out_z) {
    if (!inside(grid, x, y)) return false;
    for (int d = 0; d <= 4; d++) {
        if (standing(grid, x, y, z + d)) {
            *out_z = z + d;
            return true;
        }
        if (d && standing(grid, x, y, z - d)) {
            *out_z = z - d;
            return true;
        }
    }
    return false;
}

void sv_path_begin(SvPathSearch* s, const SvGrid& grid, int x, int y, int z, int goal_x, int goal_y) {
    (void)grid;
    s->nodes.clear();
    s->index = {};
    s->open = {};
    s->path.clear();
    s->goal_x = goal_x;
    s->goal_y = goal_y;
    s->expanded = 0;
    s->best = 0;
    s->status = SV_PATH_PENDING;
    add(s, -1, x, y, z, SV_PATH_START, 0.0f);
}

int sv_path_run(SvPathSearch* s, const SvGrid& grid, int budget, int* used) {
    int spent = 0;
    while (s->status == SV_PATH_PENDING && spent < budget) {
        if (s->open.empty()) {
            // Nothing left to try: the goal cannot be reached; the path leads to the nearest
            // place that can.
            finish(s, s->best, SV_PATH_NONE);
            break;
        }
        auto [f, at] = s->open.top();
        s->open.pop();
        SvPathNode& n = s->nodes[at];
        if (n.closed) continue;
        n.closed = true;
        spent++;
        s->expanded++;
        float h = heuristic(*s, n.x, n.y);
        if (h <= 0.0f) {
            finish(s, at, SV_PATH_FOUND);
            break;
        }
        if (h < heuristic(*s, s->nodes[s->best].x, s->nodes[s->best].y)) s->best = at;
        if (s->expanded >= s->node_limit) {
            finish(s, s->best, SV_PATH_PARTIAL);
            break;
        }
        expand(s, grid, at);
    }
    if (used) *used = spent;
    return s->status;
}

int sv_path_dig_cells(const SvGrid& grid, const SvPathStep& from, const SvPathStep& to, int out[4][3]) {
    int cells[4][3];
    int n = step_cells(from.x, from.y, from.z, to.x, to.y, to.z, from.z - to.z, cells);
    int count = 0;
    for (int i = 0; i < n; i++)
        if (solid(grid, cells[i][0], cells[i][1], cells[i][2]) && editable(grid, cells[i][0], cells[i][1], cells[i][2])) {
            out[count][0] = cells[i][0];
            out[count][1] = cells[i][1];
            out[count][2] = cells[i][2];
            count++;
        }
    return count;
}

bool sv_path_build_cell(const SvGrid& grid, const SvPathStep& to, int cell[3]) {
    if (solid(grid, to.x, to.y, to.z + 1) || !editable(grid, to.x, to.y, to.z + 1)) return false;
    cell[0] = to.x;
    cell[1] = to.y;
    cell[2] = to.z + 1;
    return true;
}
