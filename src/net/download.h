#pragma once
// The map transfer: PacketMapStart announces a zlib-compressed VXL map, PacketMapChunk packets
// carry it, PacketStateData ends it. The client inflates and loads it and keeps a copy in
// "cache/" named by its CRC-32, so that a later announcement of the same map loads from disk.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

// The largest VXL document a 512 x 512 x 64 map can have: every column holds at most 64 solid
// blocks, each coloured once, and one span header per run of them; runs are separated by air,
// so headers and colours together never exceed 65 words a column.
constexpr size_t DOWNLOAD_VXL_MAX = (size_t)512 * 512 * 65 * 4;
// The largest zlib stream of such a document (deflate's stored blocks add 5 bytes per 65535,
// the zlib wrapper 6).
constexpr size_t DOWNLOAD_COMPRESSED_MAX = DOWNLOAD_VXL_MAX + (DOWNLOAD_VXL_MAX / 65535 + 1) * 5 + 6;
constexpr int DOWNLOAD_STEP = 1048576;  // the download buffer grows in steps of 1 MiB

// The bound of "cache/": at most this many bytes in this many maps. The least recently used maps
// (by file time: a download writes it, a cache hit refreshes it) make room for a new one; a map
// that cannot fit is played without being kept. The largest map a server can send fits a few
// times over; typical maps take a few megabytes each.
constexpr uint64_t DOWNLOAD_CACHE_BYTES = (uint64_t)256 << 20;
constexpr int DOWNLOAD_CACHE_FILES = 64;

struct DownloadCacheLimits {
    uint64_t bytes;
    int files;
};
// The limits in force (the constants above; tests lower them).
extern DownloadCacheLimits download_cache_limits;

struct DownloadFree {
    void operator()(uint8_t* p) const { free(p); }
};
// The transfer of one connection (connection.download, net/connection.h).
struct DownloadState {
    std::unique_ptr<uint8_t, DownloadFree> bytes;  // the compressed bytes received so far
    int capacity = 0;  // bytes allocated
    int received = 0;  // bytes received
    int size = 0;      // the compressed size the server announced
    int cached = 0;    // the announced map was loaded from the cache
    int loading = 0;   // a transfer is in progress; no world is drawn meanwhile
    int overflow = 0;  // the transfer ran past the largest stream a map can have: corrupt
};

void read_PacketMapStart(const uint8_t* payload, int length);
void read_PacketMapChunk(const uint8_t* payload, int length);
// The map part of PacketStateData, after the game state has been taken over: inflates, loads
// and caches the download (unless the map came from the cache), then frees the download.
void download_finish();
// How every new map enters the world, downloaded, cached or a local file: the map store takes
// the VXL bytes and every chunk is meshed anew with no world drawn until all have their mesh
// (chunk_rebuild_new_map), so that no frame shows the map half meshed. Answers map_vxl_load's
// whole-map flag.
int download_open_map(const uint8_t* vxl, size_t length);

// The two cache names of an announced CRC (the four payload bytes read as a little-endian u32):
// the bytes in wire order, and the number written most significant digit first. Servers of
// either byte-order habit find the name the client stores maps under among them.
void download_cache_names(uint32_t announced_crc, char wire_order[32], char number_order[32]);
// The name a map of this CRC-32 is stored under: "cache/%08X.vxl".
void download_cache_name(uint32_t crc, char out[32]);
// Makes room in "cache/" for a map of `incoming` bytes to be stored as `name` (a cache name,
// which does not count: it is replaced): removes the least recently used maps, and stale
// partial writes, until it fits. Only the cache's own files ("XXXXXXXX.vxl" with eight hex
// digits) are counted or removed. False, with a warning, when the map cannot fit.
bool download_cache_make_room(const char* name, uint64_t incoming, DownloadCacheLimits limits);
// Inflates a zlib stream of at most DOWNLOAD_VXL_MAX bytes of output in one pass. Answers the
// output and its length, or null for a corrupt or oversized stream. The output lives in the
// module's buffer until the next call or download_inflate_free (main thread only).
const uint8_t* download_inflate(const uint8_t* data, size_t length, size_t* out_length);
// Frees that buffer; download_finish does once the map is loaded (or refused).
void download_inflate_free();
// Whether the buffer is held.
bool download_inflate_holds();
// The standard CRC-32 of the bytes.
uint32_t download_crc32(const uint8_t* data, size_t length);
