#include "net/download.h"

#include <libdeflate.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "core/file.h"
#include "core/log.h"
#include "game/camera.h"
#include "game/game.h"
#include "game/player.h"
#include "net/connection.h"
#include "net/handlers.h"
#include "net/network.h"
#include "net/packet.h"
#include "render/chunk.h"
#include "world/map.h"

DownloadCacheLimits download_cache_limits = {DOWNLOAD_CACHE_BYTES, DOWNLOAD_CACHE_FILES};

namespace {

namespace fs = std::filesystem;

constexpr const char* CACHE_DIR = "cache";

uint32_t byte_swap(uint32_t v) { return __builtin_bswap32(v); }

void download_free() {
    DownloadState& d = connection.download;
    d.bytes.reset();
    d.capacity = 0;
    d.received = 0;
    d.overflow = 0;
}

// The whole file when it exists and is no larger than a map can be; null otherwise.
uint8_t* read_cache_file(const char* path, size_t* length) {
    FILE* f = fopen(path, "rb");
    if (!f) return nullptr;
    uint8_t* data = nullptr;
    long size = -1;
    if (fseek(f, 0, SEEK_END) == 0) size = ftell(f);
    if (size >= 0 && (size_t)size <= DOWNLOAD_VXL_MAX && fseek(f, 0, SEEK_SET) == 0) {
        data = (uint8_t*)malloc(size > 0 ? (size_t)size : 1);
        CHECK_ALLOCATION(data);
        if (fread(data, 1, (size_t)size, f) != (size_t)size) {
            free(data);
            data = nullptr;
        } else {
            *length = (size_t)size;
        }
    }
    fclose(f);
    return data;
}

// Loads the announced map from the cache when a file under one of its names holds a map whose
// CRC-32 is the announced one (in either byte order). 1 when loaded.
int load_from_cache(uint32_t announced) {
    char names[2][32];
    download_cache_names(announced, names[0], names[1]);
    log_info("%s", names[0]);
    for (int i = 0; i < 2; i++) {
        if (i == 1 && !strcmp(names[0], names[1])) break;
        if (!file_exists(names[i])) continue;
        size_t length = 0;
        uint8_t* data = read_cache_file(names[i], &length);
        if (!data) continue;
        uint32_t crc = download_crc32(data, length);
        if (crc != announced && crc != byte_swap(announced)) {
            log_warn("Cached map %s does not match the announced map, ignored", names[i]);
            free(data);
            continue;
        }
        download_open_map(data, length);
        free(data);
        // A map in use is the most recently used one: eviction takes older maps first.
        std::error_code error;
        fs::last_write_time(names[i], fs::file_time_type::clock::now(), error);
        log_info("Map loaded from the cache: %s", names[i]);
        return 1;
    }
    return 0;
}

// "XXXXXXXX.vxl" with eight hex digits: a map of this cache. With `part`, the same followed by
// ".part" (a write that never finished).
bool cache_file_name(const std::string& name, bool part) {
    const size_t length = part ? 17 : 12;
    if (name.size() != length || name.compare(8, 4, ".vxl") != 0) return false;
    if (part && name.compare(12, 5, ".part") != 0) return false;
    for (int i = 0; i < 8; i++)
        if (!isxdigit((unsigned char)name[i])) return false;
    return true;
}

struct CacheEntry {
    fs::path path;
    uint64_t size;
    fs::file_time_type time;
};

// Written beside the final name and renamed into place, so that an interrupted write never
// leaves a partial map under a cache name.
void write_cache_file(const char* path, const uint8_t* data, size_t length) {
    char temporary[48];
    snprintf(temporary, sizeof temporary, "%s.part", path);
    FILE* f = fopen(temporary, "wb");
    if (!f) {
        log_warn("Could not write the map cache file %s", path);
        return;
    }
    bool ok = fwrite(data, 1, length, f) == length;
    ok = fclose(f) == 0 && ok;
    if (!ok || rename(temporary, path) != 0) {
        log_warn("Could not write the map cache file %s", path);
        remove(temporary);
    }
}

}  // namespace

bool download_cache_make_room(const char* name, uint64_t incoming, DownloadCacheLimits limits) {
    if (incoming > limits.bytes || limits.files < 1) {
        log_warn("Map of %llu bytes is larger than the map cache allows (%llu bytes): played without being cached",
                 (unsigned long long)incoming, (unsigned long long)limits.bytes);
        return false;
    }
    const fs::path target = fs::path(name).filename();
    std::vector<CacheEntry> entries;
    std::error_code error;
    for (fs::directory_iterator it(CACHE_DIR, error), end; !error && it != end; it.increment(error)) {
        const std::string file = it->path().filename().string();
        std::error_code e;
        if (cache_file_name(file, true)) {
            fs::remove(it->path(), e);  // only the main thread writes maps: nothing else is writing it
            continue;
        }
        if (!cache_file_name(file, false) || file == target || !it->is_regular_file(e)) continue;
        uint64_t size = it->file_size(e);
        if (e) continue;
        fs::file_time_type time = it->last_write_time(e);
        entries.push_back(CacheEntry{it->path(), size, time});
    }
    std::sort(entries.begin(), entries.end(), [](const CacheEntry& a, const CacheEntry& b) {
        return a.time != b.time ? a.time < b.time : a.path < b.path;
    });
    uint64_t total = 0;
    for (const CacheEntry& entry : entries) total += entry.size;
    size_t count = entries.size();
    for (const CacheEntry& entry : entries) {
        if (total + incoming <= limits.bytes && count + 1 <= (size_t)limits.files) break;
        std::error_code e;
        if (!fs::remove(entry.path, e) || e) continue;
        log_info("Map cache full: removed %s, the least recently used map", entry.path.c_str());
        total -= entry.size;
        count--;
    }
    if (total + incoming <= limits.bytes && count + 1 <= (size_t)limits.files) return true;
    log_warn("Could not make room in the map cache for %s: played without being cached", name);
    return false;
}

void download_cache_name(uint32_t crc, char out[32]) { snprintf(out, 32, "cache/%08X.vxl", crc); }

void download_cache_names(uint32_t announced_crc, char wire_order[32], char number_order[32]) {
    // The first byte on the wire is the low byte of the little-endian number.
    download_cache_name(byte_swap(announced_crc), wire_order);
    download_cache_name(announced_crc, number_order);
}

uint32_t download_crc32(const uint8_t* data, size_t length) {
    return (uint32_t)libdeflate_crc32(0, data, length);
}

// One buffer of the largest possible map: the stream is inflated once, and the system commits
// only the pages the map fills. It is freed once the map is loaded (download_inflate_free).
static uint8_t* inflate_out;
static libdeflate_decompressor* inflate_state;

void download_inflate_free() {
    free(inflate_out);
    inflate_out = nullptr;
    if (inflate_state) libdeflate_free_decompressor(inflate_state);
    inflate_state = nullptr;
}

bool download_inflate_holds() { return inflate_out != nullptr; }

const uint8_t* download_inflate(const uint8_t* data, size_t length, size_t* out_length) {
    if (!data || length == 0) return nullptr;
    // A stream that would run past the buffer is no map.
    uint8_t*& out = inflate_out;
    libdeflate_decompressor*& d = inflate_state;
    if (!out) {
        out = (uint8_t*)malloc(DOWNLOAD_VXL_MAX);
        CHECK_ALLOCATION(out);
        d = libdeflate_alloc_decompressor();
        CHECK_ALLOCATION(d);
    }
    size_t n = 0;
    enum libdeflate_result r = libdeflate_zlib_decompress(d, data, length, out, DOWNLOAD_VXL_MAX, &n);
    if (r != LIBDEFLATE_SUCCESS || n == 0) return nullptr;
    *out_length = n;
    return out;
}

void read_PacketMapStart(const uint8_t* payload, int length) {
    PacketMapStart p;
    if (!packet_decode(payload, length, &p)) return;
    download_free();
    DownloadState& d = connection.download;
    d.capacity = DOWNLOAD_STEP;
    d.bytes.reset((uint8_t*)malloc((size_t)d.capacity));
    CHECK_ALLOCATION(d.bytes.get());
    d.received = 0;
    connection.network.joined = 0;
    connection.download.loading = 1;
    connection.download.cached = 0;
    connection.download.size = p.map_size > (uint32_t)INT_MAX ? INT_MAX : (int)p.map_size;

    if (p.has_crc) {
        log_info("map name: %s", p.name);
        log_info("map crc32: 0x%08X", p.crc);
        connection.download.cached = load_from_cache(p.crc);
        if (connection.network.connected) network_send_packet(PacketMapCached{(uint8_t)connection.download.cached});
    }
    player_init();
    capture_progress_clear();
    game.camera.mode = CAM_SELECT;
}

void read_PacketMapChunk(const uint8_t* payload, int length) {
    DownloadState& d = connection.download;
    if (!connection.download.bytes || !payload || length <= 0 || connection.download.overflow) return;
    size_t needed = (size_t)connection.download.received + (size_t)length;
    if (needed > DOWNLOAD_COMPRESSED_MAX) {
        log_warn("Map data exceeds %zu bytes, ignoring the rest", DOWNLOAD_COMPRESSED_MAX);
        connection.download.overflow = 1;
        return;
    }
    if (needed > (size_t)connection.download.capacity) {
        size_t capacity = (size_t)connection.download.capacity;
        while (capacity < needed) capacity += DOWNLOAD_STEP;
        uint8_t* grown = (uint8_t*)realloc(d.bytes.get(), capacity);
        CHECK_ALLOCATION(grown);
        (void)d.bytes.release();  // moved by realloc
        d.bytes.reset(grown);
        d.capacity = (int)capacity;
    }
    memcpy(d.bytes.get() + d.received, payload, (size_t)length);
    connection.download.received += length;
}

int download_open_map(const uint8_t* vxl, size_t length) {
    const int whole = map_vxl_load(vxl, length);
    chunk_rebuild_new_map();
    return whole;
}

void download_finish() {
    log_info("map data was %i bytes", connection.download.received);
    if (connection.download.cached || !connection.download.bytes) {
        download_free();
        return;
    }
    // However the map turns out, the inflated copy is not kept: a running game does not need the
    // largest map's worth of memory.
    struct InflateRelease {
        ~InflateRelease() { download_inflate_free(); }
    } release;
    size_t n = 0;
    const uint8_t* vxl =
        connection.download.overflow ? nullptr : download_inflate(connection.download.bytes.get(), (size_t)connection.download.received, &n);
    download_free();
    if (!vxl) {
        log_warn("Map data is corrupt, keeping the previous map");
        return;
    }
    // The workers mesh the new map while the cache file is written.
    const int whole = download_open_map(vxl, n);
    // Only a document that read as a whole map is kept: junk that merely inflates would
    // otherwise push the real maps out of the cache.
    if (!whole) {
        log_warn("Map data of %zu bytes is no whole map: played without being cached", n);
        return;
    }
    char name[32];
    download_cache_name(download_crc32(vxl, n), name);
    log_info("%s", name);
    if (!file_dir_exists(CACHE_DIR)) file_dir_create(CACHE_DIR);
    if (download_cache_make_room(name, n, download_cache_limits)) write_cache_file(name, vxl, n);
}

