/*
 * Encodes and decodes game recordings and keeps them on disk: a header followed by timed records,
 * with numbers stored low byte first. Writing goes through a DemoWriter, which is opened, given
 * records, flushed and closed; records gather in its pending bytes until a flush moves them to the
 * file. Reading loads the whole file, checks the header and indexes the records by their offset in
 * the bytes the Demo keeps, so payloads are not copied. The end, step and player payloads have
 * encoder and decoder pairs whose layouts must change together. The folder helpers name new
 * recordings and delete the oldest ones to respect a size limit.
 */
#include "net/demo.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <ctime>
#include <filesystem>

#include "core/log.h"

namespace fs = std::filesystem;

namespace {

// The put and get helpers shift bytes one by one, so the file reads the same whatever the
// machine's own byte order: 0x1234 is stored as 0x34, 0x12.
void put16(std::vector<uint8_t>* out, uint16_t v) {
    out->push_back((uint8_t)v);
    out->push_back((uint8_t)(v >> 8));
}
void put32(std::vector<uint8_t>* out, uint32_t v) {
    for (int i = 0; i < 4; i++) out->push_back((uint8_t)(v >> (8 * i)));
}
void put64(std::vector<uint8_t>* out, uint64_t v) {
    for (int i = 0; i < 8; i++) out->push_back((uint8_t)(v >> (8 * i)));
}
// Stores the float's bit pattern unchanged. The memcpy is the defined way to reach those bits; a
// pointer cast would break the aliasing rules.
void putf(std::vector<uint8_t>* out, float f) {
    uint32_t v;
    memcpy(&v, &f, 4);
    put32(out, v);
}
uint16_t get16(const uint8_t* p) { return (uint16_t)(p[0] | p[1] << 8); }
// Each byte is widened before its shift: left as int, a top byte of 128 or more shifted by 24
// would run into the sign bit.
uint32_t get32(const uint8_t* p) { return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24; }
uint64_t get64(const uint8_t* p) { return (uint64_t)get32(p) | (uint64_t)get32(p + 4) << 32; }
float getf(const uint8_t* p) {
    uint32_t v = get32(p);
    float f;
    memcpy(&f, &v, 4);
    return f;
}

// Writes a field of fixed width, padded with zeros; null gives an empty field. A text that fills
// the whole field has no terminating zero, which is why get_text needs room for one byte more.
void put_text(std::vector<uint8_t>* out, const char* text) {
    size_t n = text ? strnlen(text, DEMO_TEXT_SIZE) : 0;
    for (size_t i = 0; i < DEMO_TEXT_SIZE; i++) out->push_back(i < n ? (uint8_t)text[i] : 0);
}
// A name field as text: up to the first zero, control bytes shown as '?'.
void get_text(const uint8_t* p, char out[DEMO_TEXT_SIZE + 1]) {
    int i = 0;
    for (; i < DEMO_TEXT_SIZE && p[i]; i++) out[i] = p[i] < 32 || p[i] == 127 ? '?' : (char)p[i];
    out[i] = 0;
}

// Where the header holds the duration: 8 bytes of magic, 2 of version, 2 of header size, 4 of
// flags and 8 of start time come before it. The writer patches the file at this offset, so it must
// follow any change to the layout.
constexpr size_t OFFSET_DURATION = 24;

}  // namespace

const char* demo_status_text(DemoStatus status) {
    switch (status) {
        case DEMO_OK: return "";
        case DEMO_CUT: return "Recording cut short: plays up to the cut";
        case DEMO_NOT_DEMO: return "Not a recording";
        case DEMO_NEWER_VERSION: return "Recorded by a newer client: update to play it";
        case DEMO_CORRUPT: return "Recording is damaged";
        case DEMO_TOO_LARGE: return "Recording is too large to play";
        case DEMO_UNREADABLE: return "Recording could not be read";
    }
    // Reached only by a value outside the enumeration.
    return "Recording could not be read";
}

// Appends the header in the fixed layout that demo_header_decode reads by offset. The three zero
// bytes after the protocol bring the server name to offset 32.
void demo_header_encode(const DemoHeader& h, std::vector<uint8_t>* out) {
    out->insert(out->end(), DEMO_MAGIC, DEMO_MAGIC + 8);
    put16(out, DEMO_VERSION);
    put16(out, DEMO_HEADER_SIZE);
    put32(out, h.flags);
    put64(out, (uint64_t)h.start_time);
    put32(out, h.duration_ms);
    out->push_back(h.protocol);
    out->insert(out->end(), 3, 0);
    put_text(out, h.server);
    put_text(out, h.map);
}

// Fills the header from the start of a file. It is zeroed first, so after a failure the fields not
// reached read as zero. Twelve bytes are the least that hold the magic, the version and the header
// size, which decide how the rest is judged.
DemoStatus demo_header_decode(const uint8_t* data, size_t size, DemoHeader* out) {
    memset(out, 0, sizeof *out);
    if (size < 12 || memcmp(data, DEMO_MAGIC, 8) != 0) return DEMO_NOT_DEMO;
    out->version = get16(data + 8);
    out->header_size = get16(data + 10);
    if (out->version == 0) return DEMO_CORRUPT;
    // Tested before the header size, because a newer version may lay out its header differently
    // and should be reported as newer, not as damaged.
    if (out->version > DEMO_VERSION) return DEMO_NEWER_VERSION;
    // A header of this version is at least this long; later fields of a longer one are skipped.
    if (out->header_size < DEMO_HEADER_SIZE) return DEMO_CORRUPT;
    if (size < out->header_size) return DEMO_CUT;
    out->flags = get32(data + 12);
    out->start_time = (int64_t)get64(data + 16);
    out->duration_ms = get32(data + OFFSET_DURATION);
    out->protocol = data[28];
    get_text(data + 32, out->server);
    get_text(data + 64, out->map);
    return DEMO_OK;
}

void demo_record_encode(uint8_t type, uint32_t time_ms, const uint8_t* payload, uint32_t length,
                        std::vector<uint8_t>* out) {
    out->push_back(type);
    put32(out, time_ms);
    put32(out, length);
    if (length) out->insert(out->end(), payload, payload + length);
}

// Takes over the bytes and indexes the records in them. Records found before a cut or damage stay
// in the list, and the result is both stored in the Demo and returned.
DemoStatus demo_parse(std::vector<uint8_t> bytes, Demo* out) {
    out->records.clear();
    out->bytes = std::move(bytes);
    const uint8_t* data = out->bytes.data();
    const size_t size = out->bytes.size();
    if (size > DEMO_FILE_MAX) return out->status = DEMO_TOO_LARGE;
    DemoStatus status = demo_header_decode(data, size, &out->header);
    if (status != DEMO_OK) return out->status = status;
    // Records start where the file says its header ends, not at this version's own size.
    size_t at = out->header.header_size;
    uint32_t last_time = 0;
    while (at < size) {
        if (size - at < (size_t)DEMO_RECORD_HEAD) return out->status = DEMO_CUT;
        // The head is the type, four bytes of time and four of length. A record at 200 with a
        // 3-byte payload has its payload at 209, and the next record starts at 212.
        DemoRecord r{data[at], get32(data + at + 1), (uint32_t)(at + DEMO_RECORD_HEAD), get32(data + at + 5)};
        // Type 0 is never written: a run of zeros (a file system's hole after a crash) is damage.
        if (r.type == 0 || r.time_ms < last_time) return out->status = DEMO_CORRUPT;
        if (r.length > DEMO_RECORD_MAX) return out->status = DEMO_TOO_LARGE;
        // The subtraction cannot wrap, since the head was just found to fit. Adding the length to
        // the offset instead could overflow on a damaged length.
        if (size - r.offset < r.length) return out->status = DEMO_CUT;
        if (r.type == DEMO_RECORD_RECEIVED || r.type == DEMO_RECORD_SENT) {
            if (r.length == 0) return out->status = DEMO_CORRUPT;  // a packet has its id byte
        }
        last_time = r.time_ms;
        out->records.push_back(r);
        at = r.offset + r.length;
    }
    return out->status = DEMO_OK;
}

// The size is checked before the buffer is allocated, so an oversized file costs no memory.
DemoStatus demo_load(const char* path, Demo* out) {
    out->records.clear();
    out->bytes.clear();
    std::error_code e;
    uint64_t size = fs::file_size(path, e);
    if (e) return out->status = DEMO_UNREADABLE;
    if (size > DEMO_FILE_MAX) return out->status = DEMO_TOO_LARGE;
    FILE* f = fopen(path, "rb");
    if (!f) return out->status = DEMO_UNREADABLE;
    std::vector<uint8_t> bytes((size_t)size);
    size_t got = size ? fread(bytes.data(), 1, bytes.size(), f) : 0;
    fclose(f);
    // A read that came up short leaves fewer bytes, and the parser then judges what did arrive.
    bytes.resize(got);
    return demo_parse(std::move(bytes), out);
}

// Reads just the header where it can, so that listing recordings stays cheap.
DemoStatus demo_peek(const char* path, DemoHeader* out) {
    memset(out, 0, sizeof *out);
    FILE* f = fopen(path, "rb");
    if (!f) return DEMO_UNREADABLE;
    uint8_t head[DEMO_HEADER_SIZE];
    size_t got = fread(head, 1, sizeof head, f);
    fclose(f);
    DemoStatus status = demo_header_decode(head, got, out);
    // Only the first bytes were read: the rest of a longer header of this version is not needed.
    if (status == DEMO_CUT && got == sizeof head) status = demo_header_decode(head, got, out), status = DEMO_OK;
    // A duration of zero means the header holds no length, so the whole file is parsed and the
    // last record's time stands in for it. The status returned is then that of the full parse.
    if (status != DEMO_OK || out->duration_ms != 0) return status;
    Demo whole;
    status = demo_load(path, &whole);
    if (demo_playable(status) && !whole.records.empty()) out->duration_ms = whole.records.back().time_ms;
    return status;
}

void demo_end_encode(const DemoEnd& end, std::vector<uint8_t>* out) {
    put32(out, end.map_digest);
    // The count is one byte, so players past the 255th are left out, here and in the loop below.
    out->push_back((uint8_t)std::min<size_t>(end.players.size(), 255));
    for (size_t i = 0; i < end.players.size() && i < 255; i++) {
        const DemoEndPlayer& p = end.players[i];
        out->push_back(p.slot);
        out->push_back(p.team);
        out->push_back(p.alive);
        for (float f : p.pos) putf(out, f);
    }
}

bool demo_end_decode(const uint8_t* data, size_t size, DemoEnd* out) {
    out->players.clear();
    if (size < 5) return false;
    out->map_digest = get32(data);
    size_t n = data[4];
    // Each player takes 15 bytes: slot, team, alive and three 4-byte coordinates. Two players
    // therefore need 5 + 30 = 35 bytes; extra bytes are ignored.
    if (size < 5 + n * 15) return false;
    for (size_t i = 0; i < n; i++) {
        const uint8_t* p = data + 5 + i * 15;
        out->players.push_back({p[0], p[1], p[2], {getf(p + 3), getf(p + 7), getf(p + 11)}});
    }
    return true;
}

void demo_step_encode(const DemoStep& step, std::vector<uint8_t>* out) {
    out->push_back(step.kind);
    putf(out, step.dt);
    putf(out, step.clock);
    out->push_back(step.keys);
    for (float f : step.orientation) putf(out, f);
}

// Fails on a short payload, a clock that is not finite, or a time step outside 0 to 1 second. The
// step is filled in before those values are checked, so the caller must heed the result.
bool demo_step_decode(const uint8_t* data, size_t size, DemoStep* out) {
    if (size < (size_t)DEMO_STEP_SIZE) return false;
    out->kind = data[0];
    out->dt = getf(data + 1);
    out->clock = getf(data + 5);
    out->keys = data[9];
    for (int i = 0; i < 3; i++) out->orientation[i] = getf(data + 10 + 4 * i);
    return std::isfinite(out->dt) && out->dt >= 0 && out->dt <= 1 && std::isfinite(out->clock);
}

// Each player is written as the slot, four vectors of three floats, lastclimb and six single
// bytes, 59 bytes in all; demo_players_decode picks them out by offset.
void demo_players_encode(const std::vector<DemoPlayerState>& players, std::vector<uint8_t>* out) {
    const size_t n = std::min<size_t>(players.size(), 255);
    out->push_back((uint8_t)n);
    for (size_t i = 0; i < n; i++) {
        const DemoPlayerState& p = players[i];
        out->push_back(p.slot);
        for (const float* v : {p.pos, p.velocity, p.eye, p.orientation})
            for (int k = 0; k < 3; k++) putf(out, v[k]);
        putf(out, p.lastclimb);
        for (uint8_t b : {p.airborne, p.wade, p.jump, p.keys, p.buttons, p.alive}) out->push_back(b);
    }
}

bool demo_players_decode(const uint8_t* data, size_t size, std::vector<DemoPlayerState>* out) {
    out->clear();
    if (size < 1 || size < 1 + (size_t)data[0] * DEMO_PLAYER_STATE_SIZE) return false;
    for (size_t i = 0; i < data[0]; i++) {
        const uint8_t* d = data + 1 + i * DEMO_PLAYER_STATE_SIZE;
        DemoPlayerState p{};
        p.slot = d[0];
        float* fields[4] = {p.pos, p.velocity, p.eye, p.orientation};
        for (int f = 0; f < 4; f++)
            for (int k = 0; k < 3; k++) fields[f][k] = getf(d + 1 + 12 * f + 4 * k);
        p.lastclimb = getf(d + 49);
        p.airborne = d[53], p.wade = d[54], p.jump = d[55], p.keys = d[56], p.buttons = d[57], p.alive = d[58];
        out->push_back(p);
    }
    return true;
}

// Resets the writer without closing a file it may still hold, so close it first. The header only
// goes into the pending bytes; the file stays empty until the first flush.
bool demo_writer_open(DemoWriter* w, const char* path, const DemoHeader& header) {
    *w = DemoWriter{};
    w->path = path;
    w->file = fopen(path, "wb");
    if (!w->file) {
        log_error("Could not create the recording %s: %s", path, strerror(errno));
        return false;
    }
    demo_header_encode(header, &w->pending);
    w->duration_ms = header.duration_ms;
    return true;
}

void demo_writer_add(DemoWriter* w, uint8_t type, uint32_t time_ms, const uint8_t* payload, uint32_t length) {
    // A longer payload is dropped, because demo_parse would stop at it and lose everything after
    // it.
    if (!w->file || length > DEMO_RECORD_MAX) return;
    // Records never go back in time, whatever the clock did.
    if (time_ms < w->duration_ms) time_ms = w->duration_ms;
    demo_record_encode(type, time_ms, payload, length, &w->pending);
    w->duration_ms = time_ms;
}

void demo_writer_flush(DemoWriter* w, float now, bool force) {
    // Unless forced, flushes are at least DEMO_FLUSH_SECONDS apart, so this can be called often.
    if (!w->file || (!force && now - w->last_flush < DEMO_FLUSH_SECONDS)) return;
    w->last_flush = now;
    if (!w->pending.empty()) {
        if (fwrite(w->pending.data(), 1, w->pending.size(), w->file) != w->pending.size()) {
            // Reported once per recording, not at each flush.
            if (!w->failed) log_error("Could not write the recording %s: %s", w->path.c_str(), strerror(errno));
            w->failed = true;
        }
        w->written += w->pending.size();
        w->pending.clear();
    }
    // The header's duration follows, so that the browser shows the length without reading it all.
    uint8_t d[4] = {(uint8_t)w->duration_ms, (uint8_t)(w->duration_ms >> 8), (uint8_t)(w->duration_ms >> 16),
                    (uint8_t)(w->duration_ms >> 24)};
    // Patches the duration only once the header has gone out, then returns to the end so that the
    // next records are appended and do not overwrite the start.
    if (w->written >= DEMO_HEADER_SIZE && fseek(w->file, (long)OFFSET_DURATION, SEEK_SET) == 0) {
        fwrite(d, 1, 4, w->file);
        fseek(w->file, 0, SEEK_END);
    }
    fflush(w->file);
}

// Forces out what is pending before closing. Clearing the handle makes a second close, or a later
// add or flush, do nothing.
void demo_writer_close(DemoWriter* w) {
    if (!w->file) return;
    demo_writer_flush(w, 0, true);
    fclose(w->file);
    w->file = nullptr;
}

// Builds folder/date_time_server.demo in local time. Characters other than letters, digits, dots
// and hyphens become underscores, so "My server!" gives "My_server_" and a slash cannot add a
// folder. An empty or null server gives "local".
std::string demo_file_name(const char* folder, int64_t unix_time, const char* server) {
    time_t t = (time_t)unix_time;
    struct tm local;
    localtime_r(&t, &local);
    char stamp[32];
    strftime(stamp, sizeof stamp, "%Y-%m-%d_%H-%M-%S", &local);
    std::string name = std::string(folder) + "/" + stamp + "_";
    size_t n = 0;
    for (const char* s = server ? server : ""; *s && n < DEMO_TEXT_SIZE; s++, n++) {
        char c = *s;
        bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-';
        name += keep ? c : '_';
    }
    if (n == 0) name += "local";
    return name + ".demo";
}

// Deletes the oldest recordings until the incoming bytes fit, and returns whether they do. With a
// limit of 100, files of 40, 30 and 20 from oldest to newest and 30 incoming, 120 is too much;
// removing the 40 leaves 80, and the rest stay.
bool demo_folder_make_room(const char* folder, const char* keep, uint64_t incoming, uint64_t limit) {
    struct Entry {
        fs::path path;
        uint64_t size;
        fs::file_time_type time;
    };
    std::vector<Entry> entries;
    std::error_code error;
    const fs::path kept = keep ? fs::path(keep).filename() : fs::path();
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        std::error_code e;
        if (it->path().extension() != ".demo" || !it->is_regular_file(e)) continue;
        // The recording to keep is matched by file name alone, and is neither counted nor deleted.
        if (!kept.empty() && it->path().filename() == kept) continue;
        uint64_t size = it->file_size(e);
        if (e) continue;
        entries.push_back({it->path(), size, it->last_write_time(e)});
    }
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
        // Equal times fall back to the path, so the order of deletion is definite.
        return a.time != b.time ? a.time < b.time : a.path < b.path;
    });
    uint64_t total = 0;
    for (const Entry& entry : entries) total += entry.size;
    for (const Entry& entry : entries) {
        if (total + incoming <= limit) break;
        std::error_code e;
        // A file that could not be removed still counts towards the total, and the next oldest is
        // tried.
        if (!fs::remove(entry.path, e) || e) continue;
        log_info("Recordings over %llu MiB: deleted the oldest, %s (%llu bytes)", (unsigned long long)(limit >> 20),
                 entry.path.c_str(), (unsigned long long)entry.size);
        total -= entry.size;
    }
    return total + incoming <= limit;
}
