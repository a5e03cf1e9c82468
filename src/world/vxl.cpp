#include "world/vxl.h"

#include <cstdlib>
#include <cstring>

#include "core/log.h"

namespace {

int chunks_across(int size) { return (size + VXL_CHUNK_SIZE - 1) / VXL_CHUNK_SIZE; }

bool inside(const VxlMap* map, int x, int y, int z) {
    return x >= 0 && y >= 0 && z >= 0 && x < map->width && y < map->height && z < map->depth;
}

size_t bit_of(const VxlMap* map, int x, int y, int z) {
    return (size_t)z + (size_t)map->depth * ((size_t)x + (size_t)map->width * (size_t)y);
}

bool bit_get(const uint32_t* words, size_t bit) { return words[bit >> 5] >> (bit & 31) & 1; }
void bit_set(uint32_t* words, size_t bit) { words[bit >> 5] |= 1u << (bit & 31); }
void bit_clear(uint32_t* words, size_t bit) { words[bit >> 5] &= ~(1u << (bit & 31)); }

// Clears the bits from..to-1, a word at a time where it can.
void bits_clear(uint32_t* words, size_t from, size_t to) {
    while (from < to && (from & 31)) bit_clear(words, from++);
    while (from + 32 <= to) {
        words[from >> 5] = 0;
        from += 32;
    }
    while (from < to) bit_clear(words, from++);
}

VxlChunk* chunk_at(VxlMap* map, int x, int y) {
    return &map->chunks[(y / VXL_CHUNK_SIZE) * chunks_across(map->width) + x / VXL_CHUNK_SIZE];
}

// First index whose key is not below `key`.
int32_t lower_bound(const VxlChunk* chunk, uint32_t key) {
    int32_t lo = 0, hi = chunk->count;
    while (lo < hi) {
        int32_t mid = lo + (hi - lo) / 2;
        if (chunk->blocks[mid].key < key)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo;
}

void chunk_reserve(VxlChunk* chunk, int32_t capacity) {
    auto* blocks = (VxlBlock*)realloc(chunk->blocks, sizeof(VxlBlock) * (size_t)capacity);
    CHECK_ALLOCATION(blocks);
    chunk->blocks = blocks;
    chunk->capacity = capacity;
}

void chunk_append(VxlChunk* chunk, uint32_t key, uint32_t colour) {
    if (chunk->count == chunk->capacity) chunk_reserve(chunk, chunk->capacity + VXL_CHUNK_STEP);
    chunk->blocks[chunk->count++] = {key, colour};
}

void chunk_put(VxlChunk* chunk, uint32_t key, uint32_t colour) {
    int32_t i = lower_bound(chunk, key);
    if (i < chunk->count && chunk->blocks[i].key == key) {
        chunk->blocks[i].colour = colour;
        return;
    }
    if (chunk->count == chunk->capacity) chunk_reserve(chunk, chunk->capacity + VXL_CHUNK_STEP);
    memmove(chunk->blocks + i + 1, chunk->blocks + i, sizeof(VxlBlock) * (size_t)(chunk->count - i));
    chunk->blocks[i] = {key, colour};
    chunk->count++;
}

void chunk_remove(VxlChunk* chunk, uint32_t key) {
    int32_t i = lower_bound(chunk, key);
    if (i >= chunk->count || chunk->blocks[i].key != key) return;
    memmove(chunk->blocks + i, chunk->blocks + i + 1, sizeof(VxlBlock) * (size_t)(chunk->count - i - 1));
    chunk->count--;
    if (chunk->count < chunk->capacity - 1023) chunk_reserve(chunk, chunk->capacity - VXL_CHUNK_STEP);
}

constexpr int NEIGHBOURS[6][3] = {{0, 0, -1}, {0, 0, 1}, {-1, 0, 0}, {1, 0, 0}, {0, -1, 0}, {0, 1, 0}};

// Allocates the chunk lists (512 entries each) and the bitmap, every bit set to `fill`.
void allocate(VxlMap* map, int width, int height, int depth, int fill) {
    map->width = width;
    map->height = height;
    map->depth = depth;
    int chunks = chunks_across(width) * chunks_across(height);
    map->chunks = (VxlChunk*)calloc((size_t)chunks, sizeof(VxlChunk));
    CHECK_ALLOCATION(map->chunks);
    for (int i = 0; i < chunks; i++) chunk_reserve(&map->chunks[i], VXL_CHUNK_STEP);
    size_t words = vxl_solid_words(map);
    map->solids = (uint32_t*)malloc(words * 4);
    CHECK_ALLOCATION(map->solids);
    memset(map->solids, fill, words * 4);
    // The unused bits of the last word stay clear, so that equal maps have equal bitmaps.
    size_t bits = (size_t)width * (size_t)height * (size_t)depth;
    bits_clear(map->solids, bits, words * 32);
}

// Reads the document into a map made all solid. 1 when every column was read.
int read_document(VxlMap* map, const uint8_t* bytes, size_t length) {
    const int depth = map->depth;
    size_t pos = 0;
    for (int y = 0; y < map->height; y++) {
        for (int x = 0; x < map->width; x++) {
            VxlChunk* chunk = chunk_at(map, x, y);
            const size_t base = bit_of(map, x, y, 0);
            const uint32_t column_key = vxl_key(x, y, 0);
            // The deepest z this column has settled so far (as air or as a coloured block): later
            // spans must lie below it, which keeps the chunk list sorted and coloured blocks solid.
            int settled = -1;
            for (;;) {
                if (length - pos < 4) return 0;
                const uint8_t* span = bytes + pos;
                int n = span[0], s = span[1], e = span[2], a = span[3];
                int colours = e - s + 1;
                if (colours < 0) return 0;
                size_t size = n ? 4 * (size_t)n : 4 * (size_t)(colours + 1);
                if (length - pos < size) return 0;
                if (n && n < colours + 1) return 0;
                if (colours > 0 && (s <= settled || e >= depth)) return 0;
                if (a < s) {
                    if (a <= settled) return 0;
                    bits_clear(map->solids, base + (size_t)a, base + (size_t)(s < depth ? s : depth));
                    settled = s - 1;
                }
                for (int z = s; z <= e; z++) {
                    uint32_t colour;
                    memcpy(&colour, span + 4 + 4 * (z - s), 4);
                    chunk_append(chunk, column_key | (uint32_t)z, colour);
                }
                if (colours > 0) settled = e;
                if (n == 0) {
                    pos += size;
                    break;
                }
                if (length - pos - size < 4) return 0;
                int next_air = span[size + 3];
                int bottom = n - 1 - colours;
                if (bottom > 0) {
                    if (next_air - bottom <= settled || next_air > depth) return 0;
                    for (int z = next_air - bottom; z < next_air; z++) {
                        uint32_t colour;
                        memcpy(&colour, span + 4 * (n + z - next_air), 4);
                        chunk_append(chunk, column_key | (uint32_t)z, colour);
                    }
                    settled = next_air - 1;
                }
                pos += size;
            }
        }
    }
    return 1;
}

}  // namespace

int vxl_chunk_count(const VxlMap* map) { return chunks_across(map->width) * chunks_across(map->height); }

size_t vxl_solid_words(const VxlMap* map) {
    return ((size_t)map->width * (size_t)map->height * (size_t)map->depth + 31) / 32;
}

const VxlChunk* vxl_chunk_of(const VxlMap* map, int x, int y) {
    return &map->chunks[(y / VXL_CHUNK_SIZE) * chunks_across(map->width) + x / VXL_CHUNK_SIZE];
}

int vxl_create(VxlMap* map, int width, int height, int depth, const uint8_t* bytes, size_t length) {
    *map = VxlMap{};
    if (width < 1 || height < 1 || depth < 1 || width > VXL_MAX_SIDE || height > VXL_MAX_SIDE ||
        depth > VXL_MAX_DEPTH) {
        log_error("map of %i x %i x %i blocks cannot be made", width, height, depth);
        return 0;
    }
    if (!bytes) {
        allocate(map, width, height, depth, 0);
        for (int y = 0; y < height; y++)
            for (int x = 0; x < width; x++) vxl_set(map, x, y, depth - 1, VXL_DEFAULT_COLOUR);
        return 1;
    }
    allocate(map, width, height, depth, 0xFF);
    return read_document(map, bytes, length);
}

void vxl_free(VxlMap* map) {
    if (map->chunks) {
        for (int i = 0; i < vxl_chunk_count(map); i++) free(map->chunks[i].blocks);
        free(map->chunks);
    }
    free(map->solids);
    *map = VxlMap{};
}

int vxl_is_solid(const VxlMap* map, int x, int y, int z) {
    if (x < 0 || y < 0 || x >= map->width || y >= map->height) return 1;
    if (z >= map->depth) return 1;
    if (z < 0) return 0;
    return bit_get(map->solids, bit_of(map, x, y, z));
}

int vxl_is_surface(const VxlMap* map, int x, int y, int z) {
    if (!inside(map, x, y, z) || !bit_get(map->solids, bit_of(map, x, y, z))) return 0;
    if (z == 0) return 1;
    for (const auto& d : NEIGHBOURS) {
        int nx = x + d[0], ny = y + d[1], nz = z + d[2];
        if (inside(map, nx, ny, nz) && !bit_get(map->solids, bit_of(map, nx, ny, nz))) return 1;
    }
    return 0;
}

uint32_t vxl_get(const VxlMap* map, int x, int y, int z) {
    if (!inside(map, x, y, z) || !bit_get(map->solids, bit_of(map, x, y, z))) return 0;
    const VxlChunk* chunk = vxl_chunk_of(map, x, y);
    uint32_t key = vxl_key(x, y, z);
    int32_t i = lower_bound(chunk, key);
    if (i < chunk->count && chunk->blocks[i].key == key) return chunk->blocks[i].colour;
    return VXL_DEFAULT_COLOUR;
}

void vxl_set(VxlMap* map, int x, int y, int z, uint32_t colour) {
    if (!inside(map, x, y, z)) return;
    size_t bit = bit_of(map, x, y, z);
    if (!bit_get(map->solids, bit) || vxl_is_surface(map, x, y, z))
        chunk_put(chunk_at(map, x, y), vxl_key(x, y, z), colour);
    bit_set(map->solids, bit);
    for (const auto& d : NEIGHBOURS) {
        int nx = x + d[0], ny = y + d[1], nz = z + d[2];
        if (inside(map, nx, ny, nz) && bit_get(map->solids, bit_of(map, nx, ny, nz)) &&
            !vxl_is_surface(map, nx, ny, nz))
            chunk_remove(chunk_at(map, nx, ny), vxl_key(nx, ny, nz));
    }
}

void vxl_set_air(VxlMap* map, int x, int y, int z) {
    if (!inside(map, x, y, z)) return;
    bool hidden[6];
    for (int i = 0; i < 6; i++) {
        int nx = x + NEIGHBOURS[i][0], ny = y + NEIGHBOURS[i][1], nz = z + NEIGHBOURS[i][2];
        hidden[i] = inside(map, nx, ny, nz) && bit_get(map->solids, bit_of(map, nx, ny, nz)) &&
                    !vxl_is_surface(map, nx, ny, nz);
    }
    chunk_remove(chunk_at(map, x, y), vxl_key(x, y, z));
    bit_clear(map->solids, bit_of(map, x, y, z));
    for (int i = 0; i < 6; i++) {
        int nx = x + NEIGHBOURS[i][0], ny = y + NEIGHBOURS[i][1], nz = z + NEIGHBOURS[i][2];
        if (hidden[i] && vxl_is_surface(map, nx, ny, nz))
            chunk_put(chunk_at(map, nx, ny), vxl_key(nx, ny, nz), VXL_DEFAULT_COLOUR);
    }
}

// ---- writer

namespace {

// One column's bits, z = 0 in bit 0 of w[0]; a depth of up to 256.
struct ColumnBits {
    uint64_t w[4];
};

ColumnBits column_solids(const VxlMap* map, int x, int y) {
    ColumnBits c{};
    if (x < 0 || y < 0 || x >= map->width || y >= map->height) {
        // Outside the map sideways is solid: it never makes a block visible.
        for (auto& w : c.w) w = ~0ull;
        return c;
    }
    size_t base = bit_of(map, x, y, 0);
    if (map->depth % 32 == 0) {
        for (int i = 0; i < map->depth / 32; i++)
            c.w[i / 2] |= (uint64_t)map->solids[base / 32 + (size_t)i] << (32 * (i % 2));
    } else {
        for (int z = 0; z < map->depth; z++)
            if (bit_get(map->solids, base + (size_t)z)) c.w[z / 64] |= 1ull << (z % 64);
    }
    return c;
}

bool column_bit(const ColumnBits& c, int z) { return c.w[z / 64] >> (z % 64) & 1; }

// Visible blocks of column (x, y): solid and touching air inside the map, or in the top layer.
ColumnBits column_surface(const VxlMap* map, int x, int y, const ColumnBits& solid) {
    ColumnBits valid{}, air{}, open{}, out{};
    for (int z = 0; z < map->depth; z++) valid.w[z / 64] |= 1ull << (z % 64);
    for (int i = 0; i < 4; i++) air.w[i] = ~solid.w[i] & valid.w[i];
    const int sides[4][2] = {{-1, 0}, {1, 0}, {0, -1}, {0, 1}};
    for (const auto& s : sides) {
        ColumnBits n = column_solids(map, x + s[0], y + s[1]);
        for (int i = 0; i < 4; i++) open.w[i] |= ~n.w[i] & valid.w[i];
    }
    for (int i = 0; i < 4; i++) {
        // Air above (z - 1) sets bit z: a shift towards higher z; air below (z + 1): the other way.
        uint64_t above = air.w[i] << 1 | (i ? air.w[i - 1] >> 63 : 0);
        uint64_t below = air.w[i] >> 1 | (i < 3 ? air.w[i + 1] << 63 : 0);
        open.w[i] |= above | below;
    }
    open.w[0] |= 1;
    for (int i = 0; i < 4; i++) out.w[i] = solid.w[i] & open.w[i];
    return out;
}

void put_word(std::vector<uint8_t>* out, uint32_t word) {
    uint8_t b[4];
    memcpy(b, &word, 4);
    out->insert(out->end(), b, b + 4);
}

// Longest colour run one span carries, so that a span's word count fits its byte.
constexpr int MAX_RUN = 127;

}  // namespace

void vxl_write(const VxlMap* map, std::vector<uint8_t>* out) {
    out->clear();
    const int depth = map->depth;
    uint32_t colours[VXL_MAX_DEPTH];
    for (int y = 0; y < map->height; y++) {
        for (int x = 0; x < map->width; x++) {
            ColumnBits solid = column_solids(map, x, y);
            ColumnBits surface = column_surface(map, x, y, solid);
            // This column's stored colours; visible blocks without one read as the default.
            for (int z = 0; z < depth; z++) colours[z] = VXL_DEFAULT_COLOUR;
            const VxlChunk* chunk = vxl_chunk_of(map, x, y);
            uint32_t key = vxl_key(x, y, 0);
            for (int32_t i = lower_bound(chunk, key); i < chunk->count && chunk->blocks[i].key < key + 256; i++)
                if (vxl_key_z(chunk->blocks[i].key) < depth) colours[vxl_key_z(chunk->blocks[i].key)] = chunk->blocks[i].colour;

            auto solid_at = [&](int z) { return z < depth && column_bit(solid, z); };
            auto visible_at = [&](int z) { return z < depth && column_bit(surface, z); };
            int z = 0, air = 0;
            for (;;) {
                while (z < depth && !solid_at(z)) z++;
                int top = z;
                while (visible_at(z) && z - top < MAX_RUN) z++;
                int top_end = z;  // exclusive
                while (solid_at(z) && !visible_at(z)) z++;
                size_t header = out->size();
                out->insert(out->end(), {0, (uint8_t)top, (uint8_t)(top_end - 1), (uint8_t)air});
                for (int k = top; k < top_end; k++) put_word(out, colours[k]);
                if (z >= depth) break;  // the last span: solid and uncoloured to the bottom
                // z is a visible block after hidden ones (or after a full run). When the visible
                // run from it ends in air it is this span's bottom run; otherwise the next span
                // starts here with no air in between.
                int end = z;
                while (visible_at(end)) end++;
                int span_words = 1 + (top_end - top);
                if (end < depth && !solid_at(end) && end - z <= MAX_RUN) {
                    for (int k = z; k < end; k++) put_word(out, colours[k]);
                    span_words += end - z;
                    z = end;
                }
                (*out)[header] = (uint8_t)span_words;
                air = z;
            }
        }
    }
}
