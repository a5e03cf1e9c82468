#include "world/vxl.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include <sched.h>
#include <sys/mman.h>

#include "core/log.h"

namespace {

int chunks_across(int size) { return (size + VXL_CHUNK_SIZE - 1) / VXL_CHUNK_SIZE; }

bool inside(const VxlMap* map, int x, int y, int z) {
    return x >= 0 && y >= 0 && z >= 0 && x < map->width && y < map->height && z < map->depth;
}

size_t bit_of(const VxlMap* map, int x, int y, int z) { return vxl_solid_bit(map, x, y, z); }

bool bit_get(const uint32_t* words, size_t bit) { return words[bit >> 5] >> (bit & 31) & 1; }
void bit_set(uint32_t* words, size_t bit) { words[bit >> 5] |= 1u << (bit & 31); }
void bit_clear(uint32_t* words, size_t bit) { words[bit >> 5] &= ~(1u << (bit & 31)); }

// Clears the bits from..to-1 with one mask per word.
void bits_clear(uint32_t* words, size_t from, size_t to) {
    if (from >= to) return;
    size_t first = from >> 5, last = (to - 1) >> 5;
    uint32_t head = ~0u << (from & 31), tail = ~0u >> (31 - ((to - 1) & 31));
    if (first == last) {
        words[first] &= ~(head & tail);
        return;
    }
    words[first] &= ~head;
    for (size_t i = first + 1; i < last; i++) words[i] = 0;
    words[last] &= ~tail;
}

// Whether the bits from..to-1 are all set.
bool bits_all(const uint32_t* words, size_t from, size_t to) {
    if (from >= to) return true;
    size_t first = from >> 5, last = (to - 1) >> 5;
    uint32_t head = ~0u << (from & 31), tail = ~0u >> (31 - ((to - 1) & 31));
    if (first == last) return (words[first] & head & tail) == (head & tail);
    if ((words[first] & head) != head || (words[last] & tail) != tail) return false;
    for (size_t i = first + 1; i < last; i++)
        if (words[i] != ~0u) return false;
    return true;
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

bool in_arena(const VxlMap* map, const VxlBlock* blocks) {
    // An empty list may sit right at the arena's end.
    return map->arena && blocks >= map->arena && blocks <= map->arena + map->arena_entries;
}

void chunk_reserve(VxlMap* map, VxlChunk* chunk, int32_t capacity) {
    if (in_arena(map, chunk->blocks)) {
        // Shrinking in place costs nothing; growing moves the list to memory of its own.
        if (capacity <= chunk->capacity) {
            chunk->capacity = capacity;
            return;
        }
        auto* blocks = (VxlBlock*)malloc(sizeof(VxlBlock) * (size_t)capacity);
        CHECK_ALLOCATION(blocks);
        memcpy(blocks, chunk->blocks, sizeof(VxlBlock) * (size_t)chunk->count);
        chunk->blocks = blocks;
        chunk->capacity = capacity;
        return;
    }
    auto* blocks = (VxlBlock*)realloc(chunk->blocks, sizeof(VxlBlock) * (size_t)capacity);
    CHECK_ALLOCATION(blocks);
    chunk->blocks = blocks;
    chunk->capacity = capacity;
}

void chunk_put(VxlMap* map, VxlChunk* chunk, uint32_t key, uint32_t colour) {
    int32_t i = lower_bound(chunk, key);
    if (i < chunk->count && chunk->blocks[i].key == key) {
        chunk->blocks[i].colour = colour;
        return;
    }
    if (chunk->count == chunk->capacity) chunk_reserve(map, chunk, chunk->capacity + VXL_CHUNK_STEP);
    memmove(chunk->blocks + i + 1, chunk->blocks + i, sizeof(VxlBlock) * (size_t)(chunk->count - i));
    chunk->blocks[i] = {key, colour};
    chunk->count++;
}

void chunk_remove(VxlMap* map, VxlChunk* chunk, uint32_t key) {
    int32_t i = lower_bound(chunk, key);
    if (i >= chunk->count || chunk->blocks[i].key != key) return;
    memmove(chunk->blocks + i, chunk->blocks + i + 1, sizeof(VxlBlock) * (size_t)(chunk->count - i - 1));
    chunk->count--;
    if (chunk->count < chunk->capacity - 1023) chunk_reserve(map, chunk, chunk->capacity - VXL_CHUNK_STEP);
}

// Large pieces of memory on huge pages where the system offers them: a fresh map then costs a
// handful of page faults instead of thousands. The pieces of the last freed map are kept for
// the next one (a new map usually replaces an old one of the same size), so that loading it
// touches memory that is already there.
constexpr size_t HUGE_PAGE = 2u << 20;

size_t big_size(size_t bytes) { return (bytes + HUGE_PAGE - 1) / HUGE_PAGE * HUGE_PAGE; }

struct Spare {
    void* memory;
    size_t size;
};
struct SparePool {
    std::mutex lock;
    Spare spares[2];
} spare_pool;

void* big_alloc(size_t bytes) {
    if (bytes < HUGE_PAGE) return malloc(bytes ? bytes : 1);
    size_t size = big_size(bytes);
    {
        std::lock_guard<std::mutex> guard(spare_pool.lock);
        for (Spare& spare : spare_pool.spares)
            if (spare.memory && spare.size >= size && spare.size <= 2 * size) {
                void* memory = spare.memory;
                spare = Spare{};
                return memory;
            }
    }
    void* memory = aligned_alloc(HUGE_PAGE, size);
    if (memory) madvise(memory, size, MADV_HUGEPAGE);
    return memory;
}

void big_free(void* memory, size_t bytes) {
    if (!memory) return;
    if (bytes >= HUGE_PAGE) {
        std::lock_guard<std::mutex> guard(spare_pool.lock);
        for (Spare& spare : spare_pool.spares)
            if (!spare.memory) {
                spare = {memory, big_size(bytes)};
                return;
            }
    }
    free(memory);
}

constexpr int NEIGHBOURS[6][3] = {{0, 0, -1}, {0, 0, 1}, {-1, 0, 0}, {1, 0, 0}, {0, -1, 0}, {0, 1, 0}};

// Allocates the chunk array, an arena of `arena_entries` list entries and the bitmap with every
// bit set to `fill` (left as it comes when `fill` is negative: the caller writes every word).
// The lists are carved from the arena later (carve_list).
void allocate(VxlMap* map, int width, int height, int depth, int fill, size_t arena_entries) {
    map->width = width;
    map->height = height;
    map->depth = depth;
    int chunks = chunks_across(width) * chunks_across(height);
    map->chunks = (VxlChunk*)calloc((size_t)chunks, sizeof(VxlChunk));
    CHECK_ALLOCATION(map->chunks);
    map->arena = (VxlBlock*)big_alloc(sizeof(VxlBlock) * arena_entries);
    CHECK_ALLOCATION(map->arena);
    map->arena_entries = arena_entries;
    size_t words = vxl_solid_words(map);
    map->solids = (uint32_t*)big_alloc(words * 4);
    CHECK_ALLOCATION(map->solids);
    if (fill < 0) return;
    memset(map->solids, fill, words * 4);
    // The unused bits of the last word stay clear, so that equal maps have equal bitmaps.
    size_t bits = (size_t)width * (size_t)height * (size_t)depth;
    bits_clear(map->solids, bits, words * 32);
}

// Gives an empty chunk the next `capacity` entries of the arena.
void carve_list(VxlMap* map, size_t* used, VxlChunk* chunk, int32_t capacity) {
    chunk->blocks = map->arena + *used;
    chunk->capacity = capacity;
    chunk->count = 0;
    *used += (size_t)capacity;
}

// Entries of list memory a document can need at most: one per colour word (every coloured
// block has its own word) but no more than the map has positions, plus for every chunk the
// 512 entries an unread chunk gets.
size_t arena_bound(int width, int height, int depth, size_t length) {
    size_t positions = (size_t)width * (size_t)height * (size_t)depth;
    size_t chunks = (size_t)chunks_across(width) * (size_t)chunks_across(height);
    return std::min(length / 4, positions) + chunks * VXL_CHUNK_STEP;
}

// A column's solid bits while it is read: kept in a register for the game's depth of 64, else
// written into the bitmap directly.
struct RegisterColumn {
    uint64_t bits = ~0ull;
    // 0 <= from < to <= 64
    void clear(int from, int to) { bits &= ~((~0ull << from) & (~0ull >> (64 - to))); }
};
struct BitmapColumn {
    uint32_t* solids;
    size_t base;
    void clear(int from, int to) { bits_clear(solids, base + (size_t)from, base + (size_t)to); }
};

// Reads the column at *pos, appending its coloured blocks at *out (room for `depth` of them:
// their z strictly grows) and clearing its air in `solid`. Answers whether the column was
// complete; when not, what it read so far stays.
template <class Column>
bool read_column(const uint8_t* bytes, size_t length, size_t* pos, int depth, uint32_t column_key,
                 VxlBlock** out, Column* solid) {
    VxlBlock* next = *out;
    auto append = [&next, column_key](int z, const uint8_t* word) {
        uint32_t colour;
        memcpy(&colour, word, 4);
        *next++ = {column_key | (uint32_t)z, colour};
    };
    // The deepest z this column has settled so far (as air or as a coloured block): later spans
    // must lie below it, which keeps the chunk lists sorted and the coloured blocks solid.
    int settled = -1;
    bool complete = false;
    size_t at = *pos;
    for (;;) {
        if (length - at < 4) break;
        const uint8_t* span = bytes + at;
        int n = span[0], s = span[1], e = span[2], a = span[3];
        int colours = e - s + 1;
        if (colours < 0) break;
        size_t size = n ? 4 * (size_t)n : 4 * (size_t)(colours + 1);
        if (length - at < size) break;
        if (n && n < colours + 1) break;
        if (colours > 0 && (s <= settled || e >= depth)) break;
        if (a < s) {
            if (a <= settled) break;
            // Air below the map's bottom is no position of it.
            if (a < depth) solid->clear(a, s < depth ? s : depth);
            settled = s - 1;
        }
        for (int z = s; z <= e; z++) append(z, span + 4 + 4 * (z - s));
        if (colours > 0) settled = e;
        if (n == 0) {
            at += size;
            complete = true;
            break;
        }
        if (length - at - size < 4) break;
        int next_air = span[size + 3];
        int bottom = n - 1 - colours;
        if (bottom > 0) {
            if (next_air - bottom <= settled || next_air > depth) break;
            for (int z = next_air - bottom; z < next_air; z++) append(z, span + 4 * (n + z - next_air));
            settled = next_air - 1;
        }
        at += size;
    }
    *pos = at;
    *out = next;
    return complete;
}

// Where the blocks of one band of chunk rows wait until the band is read: in document order,
// with the end of each (row, chunk) segment, so that each chunk's list is then copied together
// from its rows into memory of exactly its size.
// A failed allocation is not fatal here: the band's reader may be a helper thread, which must not
// end the program. It sets failed_line and its band stops; whoever reads the document then
// reports it from the calling thread.
struct BandScratch {
    VxlBlock* blocks = nullptr;
    size_t size = 0, capacity = 0;
    std::vector<size_t> ends;  // [row in band * chunks across + chunk]: end of that segment
    int failed_line = 0;       // source line of the allocation that failed, 0 while none did
    BandScratch() = default;
    BandScratch(const BandScratch&) = delete;
    BandScratch& operator=(const BandScratch&) = delete;
    ~BandScratch() { free(blocks); }
    static bool refused(void* memory) {
        return !memory || (log_hook_allocation_fails && log_hook_allocation_fails("vxl_create"));
    }
    // Null when the memory cannot be had.
    VxlBlock* room(size_t entries) {
        if (capacity - size < entries) {
            const size_t grown = std::max(2 * capacity, size + entries + 4096);
            auto* more = (VxlBlock*)realloc(blocks, sizeof(VxlBlock) * grown);
            if (more) {
                blocks = more;
                capacity = grown;
            }
            if (refused(more)) {
                failed_line = __LINE__;
                return nullptr;
            }
        }
        return blocks + size;
    }
    bool fit_ends(size_t segments) {
        try {
            ends.resize(segments);
        } catch (const std::bad_alloc&) {
            failed_line = __LINE__;
            return false;
        }
        return true;
    }
    size_t start_of(size_t segment) const { return segment ? ends[segment - 1] : 0; }
};

// Whether two 8-byte column records are both the commonest column of a real map: one last span
// (N = 0) with one colour (S = E) inside the game's depth (air, one coloured block, solid ground
// below). Testing two at once gives one branch the processor predicts per pair, so that the
// next records are read before these are decoded.
bool two_common_columns(uint64_t first, uint64_t second) {
    const uint64_t heads = (first & 0xFFFFFF) | (second & 0xFFFFFF) << 32;
    return ((heads & 0x0000C0FF0000C0FFull) | ((heads ^ heads >> 8) & 0x0000FF000000FF00ull)) == 0;
}

// COLUMN_BELOW[k]: the bits of positions 0..k-1 of a 64-block column (all of them from 64 on).
constexpr auto COLUMN_BELOW = [] {
    std::array<uint64_t, 256> below{};
    for (int k = 0; k < 256; k++) below[(size_t)k] = k >= 64 ? ~0ull : (1ull << k) - 1;
    return below;
}();

// read_column at the game's depth into the column's two bitmap words; kept out of line so that
// the loop over common columns keeps its values in registers.
__attribute__((noinline)) bool read_column_64(const uint8_t* bytes, size_t length, size_t* pos, uint32_t column_key,
                                              VxlBlock** out, uint32_t* words) {
    RegisterColumn column;
    bool complete = read_column(bytes, length, pos, 64, column_key, out, &column);
    memcpy(words, &column.bits, 8);
    return complete;
}

// Reads columns x0..x1-1 of row y at the game's depth, where a column's bits are one 64-bit
// word written once. The commonest column of a real map (one last span: air, one coloured block,
// solid ground below; 8 bytes) is read inline, everything else by read_column. Answers false at
// the first incomplete column; its bits are then written as far as it was read and every later
// column of the band (up to `band_end`) is made solid.
bool read_columns_64(const uint8_t* bytes, size_t length, size_t* pos, int x0, int x1, int y, VxlMap* map,
                     VxlBlock** out, uint32_t* band_end) {
    size_t at = *pos;
    VxlBlock* next = *out;
    uint32_t* words = map->solids + bit_of(map, x0, y, 0) / 32;
    uint32_t key = vxl_key(x0, y, 0);
    const uint32_t last_key = vxl_key(x1, y, 0);
    while (key != last_key) {
        // A run of common columns, each read as 8 bytes (header in the low half, colour word in
        // the high one), with nothing but locals so that the loop stays in registers.
        while (length - at >= 8) {
            uint64_t column;
            memcpy(&column, bytes + at, 8);
            if (!two_common_columns(column, column)) break;
            const unsigned s = column >> 8 & 0xFF, a = column >> 24 & 0xFF;
            // Air from a to s - 1 (nothing when a >= s), the rest solid.
            const uint64_t bits = ~COLUMN_BELOW[s] | COLUMN_BELOW[a];
            memcpy(words, &bits, 8);
            const uint64_t entry = (column & 0xFFFFFFFF00000000ull) | (key | s);
            memcpy(next, &entry, 8);
            next++;
            words += 2;
            at += 8;
            key += vxl_key(1, 0, 0);
            if (key == last_key) break;
        }
        if (key == last_key) break;
        size_t column_at = at;
        VxlBlock* column_out = next;
        if (!read_column_64(bytes, length, &column_at, key, &column_out, words)) {
            // The columns after this one are never read and stay solid.
            std::fill(words + 2, band_end, ~0u);
            *pos = column_at;
            *out = column_out;
            return false;
        }
        at = column_at;
        next = column_out;
        words += 2;
        key += vxl_key(1, 0, 0);
    }
    *pos = at;
    *out = next;
    return true;
}

// The same for any depth, clearing air in a bitmap that starts all solid.
bool read_columns(const uint8_t* bytes, size_t length, size_t* pos, int x0, int x1, int y, VxlMap* map,
                  VxlBlock** out) {
    for (int x = x0; x < x1; x++) {
        BitmapColumn column{map->solids, bit_of(map, x, y, 0)};
        if (!read_column(bytes, length, pos, map->depth, vxl_key(x, y, 0), out, &column)) return false;
    }
    return true;
}

// Reads band `band` (a row of chunks) from *pos: the bits of its columns (at the game's depth
// written whole, else air cleared in a bitmap that starts solid) and its chunk lists, carved
// from the arena at *used. Answers whether every column of the band was complete; after a stop
// the rest of the band stays solid and its lists hold what was read.
bool read_band(VxlMap* map, const uint8_t* bytes, size_t length, int band, size_t* pos, size_t* used,
               BandScratch* scratch) {
    const int width = map->width, depth = map->depth;
    const size_t across = (size_t)chunks_across(width);
    const int y0 = band * VXL_CHUNK_SIZE, y1 = std::min(y0 + VXL_CHUNK_SIZE, map->height);
    const size_t rows = (size_t)(y1 - y0);
    uint32_t* band_end = map->solids + (y1 == map->height ? vxl_solid_words(map) : bit_of(map, 0, y1, 0) / 32);
    if (!scratch->fit_ends((size_t)VXL_CHUNK_SIZE * across)) return false;
    size_t segment = 0;  // segments ended so far: row in band * chunks across + chunk
    scratch->size = 0;
    bool complete = true;
    for (int y = y0; y < y1 && complete; y++) {
        // Room for the whole row: every column holds at most `depth` coloured blocks.
        VxlBlock* out = scratch->room((size_t)width * (size_t)depth);
        if (!out) return false;
        for (int x0 = 0; x0 < width && complete; x0 += VXL_CHUNK_SIZE) {
            const int x1 = std::min(x0 + VXL_CHUNK_SIZE, width);
            complete = depth == 64 ? read_columns_64(bytes, length, pos, x0, x1, y, map, &out, band_end)
                                   : read_columns(bytes, length, pos, x0, x1, y, map, &out);
            scratch->ends[segment++] = (size_t)(out - scratch->blocks);
        }
        scratch->size = (size_t)(out - scratch->blocks);
    }
    // After a stop, the segments not reached are empty.
    for (; segment < rows * across; segment++) scratch->ends[segment] = scratch->size;
    // Each chunk of the band: its segments, row by row, into its own part of the arena.
    VxlChunk* row = map->chunks + (size_t)band * across;
    for (size_t c = 0; c < across; c++) {
        size_t count = 0;
        for (size_t r = 0; r < rows; r++) count += scratch->ends[r * across + c] - scratch->start_of(r * across + c);
        // Exactly the room the list needs: the memory a fresh map touches is what it costs to
        // make (page faults and clearing). The first edit that fills it grows it by 512.
        carve_list(map, used, &row[c], (int32_t)count);
        for (size_t r = 0; r < rows; r++) {
            size_t start = scratch->start_of(r * across + c), end = scratch->ends[r * across + c];
            memcpy(row[c].blocks + row[c].count, scratch->blocks + start, sizeof(VxlBlock) * (end - start));
            row[c].count += (int32_t)(end - start);
        }
    }
    return complete;
}

// The bands from `band` on were not read (the document stopped before them): all solid, with
// empty lists carved from the arena at *used.
void leave_unread(VxlMap* map, int band, size_t* used) {
    const size_t across = (size_t)chunks_across(map->width);
    const int y0 = std::min(band * VXL_CHUNK_SIZE, map->height);
    // At the game's depth the bitmap was not filled beforehand (or a reader wrote these bands).
    if (map->depth == 64) std::fill(map->solids + bit_of(map, 0, y0, 0) / 32, map->solids + vxl_solid_words(map), ~0u);
    for (size_t i = (size_t)band * across; i < (size_t)vxl_chunk_count(map); i++) carve_list(map, used, &map->chunks[i], VXL_CHUNK_STEP);
}

// Where the band after the one that starts at *pos starts, found from the spans' lengths alone
// (the band's reader does every check). False when a span does not fit: the reader of this band
// then stops at it or earlier, since it needs at least as much as this to read a column.
bool skip_band(const VxlMap* map, const uint8_t* bytes, size_t length, int band, size_t* pos) {
    const int y0 = band * VXL_CHUNK_SIZE, y1 = std::min(y0 + VXL_CHUNK_SIZE, map->height);
    size_t at = *pos;
    for (size_t columns = (size_t)(y1 - y0) * (size_t)map->width; columns > 0; columns--) {
        while (columns >= 2 && length - at >= 16) {
            uint64_t first, second;
            memcpy(&first, bytes + at, 8);
            memcpy(&second, bytes + at + 8, 8);
            if (!two_common_columns(first, second)) break;
            at += 16;
            columns -= 2;
        }
        if (columns == 0) break;
        for (;;) {
            if (length - at < 4) return false;
            const uint8_t* span = bytes + at;
            const int n = span[0], colours = span[2] - span[1] + 1;
            if (colours < 0) return false;
            const size_t size = n ? 4 * (size_t)n : 4 * (size_t)(colours + 1);
            if (length - at < size) return false;
            at += size;
            if (n == 0) break;
        }
    }
    *pos = at;
    return true;
}

// Reads the document on the calling thread. 1 when every column was read.
int read_document(VxlMap* map, const uint8_t* bytes, size_t length) {
    const int bands = chunks_across(map->height);
    BandScratch scratch;
    size_t pos = 0, used = 0;
    int band = 0;
    bool complete = true;
    while (band < bands && complete) complete = read_band(map, bytes, length, band++, &pos, &used, &scratch);
    if (scratch.failed_line) log_alloc_failure("vxl_create", __FILE__, scratch.failed_line);
    leave_unread(map, band, &used);
    return complete;
}

// The threads that help read a document, started on first use and kept for the run: starting a
// thread costs about as much as reading a few bands, which would eat most of what the helpers
// gain. One document at a time uses them; each keeps its band scratch from one job to the next.
struct ReadPool {
    std::mutex lock;
    std::condition_variable wake, idle;
    std::vector<std::thread> threads;
    const std::function<void(BandScratch&)>* job = nullptr;
    uint64_t generation = 0;
    int wanted = 0;   // helpers the current job still takes
    int running = 0;  // helpers inside the current job
    bool quit = false;
    std::mutex busy;  // held by the caller whose document the helpers read

    // `seen`: the generation before the job the helper was started for, so that it takes that job
    // too (it starts running only after the job was posted).
    void helper(uint64_t seen) {
        BandScratch scratch;
        std::unique_lock<std::mutex> guard(lock);
        for (;;) {
            wake.wait(guard, [&] { return quit || (generation != seen && wanted > 0); });
            if (quit) return;
            seen = generation;
            wanted--;
            running++;
            const std::function<void(BandScratch&)>* work = job;
            guard.unlock();
            (*work)(scratch);
            guard.lock();
            if (--running == 0) idle.notify_all();
        }
    }
    // Runs `work` on the calling thread and on up to `helpers` pool threads; returns when all
    // have left it. Helpers that were not free in time are not waited for: the work is shared
    // out by its own counter, so whoever runs it finishes it.
    void run(const std::function<void(BandScratch&)>& work, int helpers, BandScratch& mine) {
        {
            std::lock_guard<std::mutex> guard(lock);
            try {
                while ((int)threads.size() < helpers) threads.emplace_back([this, seen = generation] { helper(seen); });
            } catch (const std::system_error&) {
                // No more threads to be had: the document is read by those there are.
            }
            job = &work;
            generation++;
            wanted = std::min(helpers, (int)threads.size());
        }
        wake.notify_all();
        work(mine);
        std::unique_lock<std::mutex> guard(lock);
        wanted = 0;
        idle.wait(guard, [&] { return running == 0; });
        job = nullptr;
    }
    ~ReadPool() {
        {
            std::lock_guard<std::mutex> guard(lock);
            quit = true;
        }
        wake.notify_all();
        for (std::thread& thread : threads) thread.join();
    }
} read_pool;

// Reads the document's bands on `threads` threads (the game's depth only, and only a document
// with no more words than the map has positions, so that band b's lists fit in the arena from
// entry start / 4 on: each of its blocks has a colour word of its own in the band's bytes). One
// thread, the finder, walks the document to find where each band starts, handing the bands out
// as it goes; the others read them. A band the finder reads itself also tells where the next one
// starts, so it reads the band at its frontier whenever the others have enough found bands to go
// on with, and only skips ahead when they would wait. Every band is read from its start whatever
// came before it; when a band stops, the bands after it are then made unread again, which gives
// what reading in order gives.
int read_document_threaded(VxlMap* map, const uint8_t* bytes, size_t length, int threads) {
    const int bands = chunks_across(map->height);
    // starts[b] is written before `known` counts it; ENDED marks that no more starts come.
    constexpr int ENDED = 1 << 30;
    std::vector<size_t> starts((size_t)bands + 1, 0);
    enum : char { UNREAD, STOPPED, COMPLETE, FAILED };
    std::vector<char> complete((size_t)bands, UNREAD);
    std::vector<std::atomic<bool>> claimed((size_t)bands);
    std::atomic<int> known{1}, claims{0};
    std::atomic<int> failed_line{0};  // a reader's allocation failed (its source line)
    auto claim = [&](int b) {
        if (claimed[(size_t)b].load(std::memory_order_relaxed) ||
            claimed[(size_t)b].exchange(true, std::memory_order_relaxed))
            return false;
        claims.fetch_add(1, std::memory_order_relaxed);
        return true;
    };
    auto read = [&](int b, BandScratch& scratch, size_t* end) {
        size_t pos = starts[(size_t)b], used = pos / 4;
        const bool whole = read_band(map, bytes, length, b, &pos, &used, &scratch);
        complete[(size_t)b] = whole ? COMPLETE : STOPPED;
        if (scratch.failed_line) {
            complete[(size_t)b] = FAILED;
            failed_line.store(scratch.failed_line, std::memory_order_relaxed);
            scratch.failed_line = 0;
        }
        *end = pos;
        return whole;
    };
    int others = 0;  // threads besides the finder that read bands
    // Whoever comes first is the finder (the caller, as a rule); afterwards it reads like the rest.
    std::atomic<bool> finder_taken{false};
    const std::function<void(BandScratch&)> work = [&](BandScratch& scratch) {
        if (!finder_taken.exchange(true, std::memory_order_relaxed)) {
            size_t pos = 0;
            int found = 1;  // the starts of bands 0 .. found - 1 are known
            for (; found <= bands; found++) {
                const int frontier = found - 1;
                const bool others_busy = found - claims.load(std::memory_order_relaxed) > others;
                const bool ok = others_busy && claim(frontier) ? read(frontier, scratch, &pos)
                                                               : skip_band(map, bytes, length, frontier, &pos);
                if (!ok) break;
                starts[(size_t)found] = pos;
                known.store(found + 1, std::memory_order_release);
                known.notify_all();
            }
            known.store(std::min(found, bands) | ENDED, std::memory_order_release);
            known.notify_all();
        }
        size_t end = 0;
        for (int b = 0; b < bands; b++) {
            for (;;) {
                const int k = known.load(std::memory_order_acquire);
                if ((k & ~ENDED) > b) break;
                if (k & ENDED) return;  // the document ends before this band (and every later one)
                known.wait(k, std::memory_order_acquire);
            }
            if (claim(b)) read(b, scratch, &end);
        }
    };
    static thread_local BandScratch scratch;
    {
        std::unique_lock<std::mutex> busy(read_pool.busy, std::try_to_lock);
        if (busy.owns_lock()) {
            others = std::min(threads, VXL_READ_THREADS) - 1;
            read_pool.run(work, others, scratch);
        } else {
            work(scratch);  // another document has the helpers: this one is read here alone, in order
        }
    }
    // Reported here, on the thread that asked for the map, once every helper has left the job.
    if (const int line = failed_line.load(std::memory_order_relaxed)) log_alloc_failure("vxl_create", __FILE__, line);
    int stopped = 0;
    while (stopped < bands && complete[(size_t)stopped] == COMPLETE) stopped++;
    if (stopped == bands) return 1;
    size_t used = length / 4;  // past every band's lists
    leave_unread(map, complete[(size_t)stopped] == STOPPED ? stopped + 1 : stopped, &used);
    return 0;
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
    // A few threads halve the time again; more gain little on a machine that does other work.
    // Counted from the processors this process may use, which a container or taskset can make
    // fewer than the machine has.
    static const int threads = [] {
        cpu_set_t usable;
        int cores = sched_getaffinity(0, sizeof usable, &usable) == 0 ? CPU_COUNT(&usable)
                                                                      : (int)std::thread::hardware_concurrency();
        return std::clamp(cores, 1, VXL_READ_THREADS);
    }();
    return vxl_create_threads(map, width, height, depth, bytes, length, threads);
}

int vxl_create_threads(VxlMap* map, int width, int height, int depth, const uint8_t* bytes, size_t length,
                       int threads) {
    *map = VxlMap{};
    if (width < 1 || height < 1 || depth < 1 || width > VXL_MAX_SIDE || height > VXL_MAX_SIDE ||
        depth > VXL_MAX_DEPTH) {
        log_error("map of %i x %i x %i blocks cannot be made", width, height, depth);
        return 0;
    }
    if (!bytes) {
        allocate(map, width, height, depth, 0, arena_bound(width, height, depth, 0));
        size_t used = 0;
        for (int i = 0; i < vxl_chunk_count(map); i++) carve_list(map, &used, &map->chunks[i], VXL_CHUNK_STEP);
        // The floor: what vxl_set of every bottom position would give, appended directly since
        // the columns come in key order.
        for (int y = 0; y < height; y++)
            for (int x = 0; x < width; x++) {
                VxlChunk* chunk = chunk_at(map, x, y);
                chunk->blocks[chunk->count++] = {vxl_key(x, y, depth - 1), VXL_DEFAULT_COLOUR};
                bit_set(map->solids, bit_of(map, x, y, depth - 1));
            }
        return 1;
    }
    // With the game's depth every column's two words are written as it is read (and those of
    // columns never reached are filled afterwards), so the bitmap is not cleared first.
    allocate(map, width, height, depth, depth == 64 ? -1 : 0xFF, arena_bound(width, height, depth, length));
    const bool bands_apart = depth == 64 && length / 4 <= (size_t)width * (size_t)height * (size_t)depth;
    if (threads > 1 && bands_apart && chunks_across(height) > 1)
        return read_document_threaded(map, bytes, length, std::min(threads, chunks_across(height)));
    return read_document(map, bytes, length);
}

void vxl_free(VxlMap* map) {
    if (map->chunks) {
        for (int i = 0; i < vxl_chunk_count(map); i++)
            if (!in_arena(map, map->chunks[i].blocks)) free(map->chunks[i].blocks);
        free(map->chunks);
    }
    big_free(map->arena, sizeof(VxlBlock) * map->arena_entries);
    if (map->solids) big_free(map->solids, vxl_solid_words(map) * 4);
    *map = VxlMap{};
}

void vxl_copy(const VxlMap* from, VxlMap* to) {
    const int chunks = vxl_chunk_count(from);
    size_t entries = 0;
    for (int i = 0; i < chunks; i++) entries += (size_t)from->chunks[i].count;
    allocate(to, from->width, from->height, from->depth, -1, entries);
    memcpy(to->solids, from->solids, vxl_solid_words(from) * 4);
    size_t used = 0;
    for (int i = 0; i < chunks; i++) {
        const VxlChunk& c = from->chunks[i];
        carve_list(to, &used, &to->chunks[i], c.count);
        if (c.count) memcpy(to->chunks[i].blocks, c.blocks, sizeof(VxlBlock) * (size_t)c.count);
        to->chunks[i].count = c.count;
    }
}

int vxl_is_solid_run(const VxlMap* map, int x, int y, int z0, int z1) {
    if (x < 0 || y < 0 || x >= map->width || y >= map->height) return 1;
    if (z0 < 0) return 0;
    if (z1 >= map->depth) z1 = map->depth - 1;
    return bits_all(map->solids, bit_of(map, x, y, 0) + (size_t)z0, bit_of(map, x, y, 0) + (size_t)z1 + 1);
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
        chunk_put(map, chunk_at(map, x, y), vxl_key(x, y, z), colour);
    bit_set(map->solids, bit);
    for (const auto& d : NEIGHBOURS) {
        int nx = x + d[0], ny = y + d[1], nz = z + d[2];
        if (inside(map, nx, ny, nz) && bit_get(map->solids, bit_of(map, nx, ny, nz)) &&
            !vxl_is_surface(map, nx, ny, nz))
            chunk_remove(map, chunk_at(map, nx, ny), vxl_key(nx, ny, nz));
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
    chunk_remove(map, chunk_at(map, x, y), vxl_key(x, y, z));
    bit_clear(map->solids, bit_of(map, x, y, z));
    for (int i = 0; i < 6; i++) {
        int nx = x + NEIGHBOURS[i][0], ny = y + NEIGHBOURS[i][1], nz = z + NEIGHBOURS[i][2];
        if (hidden[i] && vxl_is_surface(map, nx, ny, nz))
            chunk_put(map, chunk_at(map, nx, ny), vxl_key(nx, ny, nz), VXL_DEFAULT_COLOUR);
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

// The first z >= from whose bit is set, or `limit` when there is none below it.
int column_next(const ColumnBits& c, int from, int limit) {
    for (int i = from / 64; i < 4 && i * 64 < limit; i++) {
        uint64_t w = c.w[i] & (i == from / 64 ? ~0ull << (from % 64) : ~0ull);
        if (w) return std::min(limit, i * 64 + __builtin_ctzll(w));
    }
    return limit;
}

// Visible blocks of column (x, y): solid and touching air inside the map, or in the top layer.
// `valid` has the bits of the map's depth set.
ColumnBits column_surface(const VxlMap* map, int x, int y, const ColumnBits& solid, const ColumnBits& valid) {
    ColumnBits air{}, open{}, out{};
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
    ColumnBits valid{};
    for (int z = 0; z < depth; z++) valid.w[z / 64] |= 1ull << (z % 64);
    for (int y = 0; y < map->height; y++) {
        for (int x = 0; x < map->width; x++) {
            ColumnBits solid = column_solids(map, x, y);
            ColumnBits surface = column_surface(map, x, y, solid, valid);
            // The column's stored colours, walked along as z grows (the list is sorted by z
            // within a column); a visible block without one reads as the default.
            const VxlChunk* chunk = vxl_chunk_of(map, x, y);
            const uint32_t key = vxl_key(x, y, 0);
            int32_t next = lower_bound(chunk, key);
            auto colour_at = [&](int z) {
                while (next < chunk->count && chunk->blocks[next].key < (key | (uint32_t)z)) next++;
                if (next < chunk->count && chunk->blocks[next].key == (key | (uint32_t)z)) return chunk->blocks[next].colour;
                return VXL_DEFAULT_COLOUR;
            };

            auto solid_at = [&](int z) { return z < depth && column_bit(solid, z); };
            auto visible_at = [&](int z) { return z < depth && column_bit(surface, z); };
            int z = 0, air = 0;
            for (;;) {
                z = column_next(solid, z, depth);
                int top = z;
                while (visible_at(z) && z - top < MAX_RUN) z++;
                int top_end = z;  // exclusive
                while (solid_at(z) && !visible_at(z)) z++;
                size_t header = out->size();
                out->insert(out->end(), {0, (uint8_t)top, (uint8_t)(top_end - 1), (uint8_t)air});
                for (int k = top; k < top_end; k++) put_word(out, colour_at(k));
                if (z >= depth) break;  // the last span: solid and uncoloured to the bottom
                // z is a visible block after hidden ones (or after a full run). When the visible
                // run from it ends in air it is this span's bottom run; otherwise the next span
                // starts here with no air in between.
                int end = z;
                while (visible_at(end)) end++;
                int span_words = 1 + (top_end - top);
                if (end < depth && !solid_at(end) && end - z <= MAX_RUN) {
                    for (int k = z; k < end; k++) put_word(out, colour_at(k));
                    span_words += end - z;
                    z = end;
                }
                (*out)[header] = (uint8_t)span_words;
                air = z;
            }
        }
    }
}
