#pragma once
// Recordings of games ("demos/<date>_<time>_<server>.demo"): a header, then records of what the
// server sent (with its arrival time) and what the client sent for its own player, so that a
// replay needs no server. The layout is in docs/demo-format.md. This module holds the format
// (encoding, the reader that checks every byte), the writer that appends as the game goes, and
// the bound of the folder. Main thread only.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <vector>

constexpr uint8_t DEMO_MAGIC[8] = {'H', 'X', 'D', 'E', 'M', 'O', '\r', '\n'};
constexpr uint16_t DEMO_VERSION = 1;
constexpr int DEMO_HEADER_SIZE = 96;      // the header of version 1; later versions may be longer
constexpr int DEMO_TEXT_SIZE = 32;        // the server and map name fields, zero-padded
constexpr int DEMO_RECORD_HEAD = 9;       // type u8, time u32, length u32
constexpr uint32_t DEMO_RECORD_MAX = 1u << 20;  // the longest record payload a reader accepts
// The largest file a replay loads (it is read whole): about ten hours of a full server.
constexpr uint64_t DEMO_FILE_MAX = (uint64_t)1 << 30;
// The bound of "demos/": the oldest recordings make room for the one being written.
constexpr uint64_t DEMO_FOLDER_BYTES = (uint64_t)2 << 30;
constexpr float DEMO_FLUSH_SECONDS = 1.0f;  // a crash loses at most this much of a recording

enum DemoRecordType : uint8_t {
    DEMO_RECORD_RECEIVED = 1,  // one whole packet from the server (id byte first)
    DEMO_RECORD_SENT = 2,      // one whole packet the client sent for its own player
    DEMO_RECORD_END = 3,       // the live client's state when the recording stopped (DemoEnd)
    DEMO_RECORD_STEP = 4,      // one simulation step of the live client (DemoStep)
    DEMO_RECORD_PLAYERS = 5,   // a mid-game start's physical state of every player (DemoPlayerState)
};

enum DemoFlags : uint32_t {
    DEMO_FLAG_MID_GAME = 1,  // the first records are a start made from the client's state
};

struct DemoHeader {
    uint16_t version;
    uint16_t header_size;
    uint32_t flags;
    int64_t start_time;    // Unix seconds
    uint32_t duration_ms;  // the last record's time, kept up to date while recording
    uint8_t protocol;      // the game protocol version of the connection (3 or 4)
    char server[DEMO_TEXT_SIZE + 1];
    char map[DEMO_TEXT_SIZE + 1];
};

struct DemoRecord {
    uint8_t type;
    uint32_t time_ms;  // since the start of the recording
    uint32_t offset;   // of the payload in the file's bytes
    uint32_t length;
};

enum DemoStatus {
    DEMO_OK = 0,
    DEMO_CUT,            // the last record is incomplete (the recording was cut short); the rest plays
    DEMO_NOT_DEMO,       // no recording: the magic is missing or the file is shorter than a header
    DEMO_NEWER_VERSION,  // written by a newer client
    DEMO_CORRUPT,        // a field that no writer produces
    DEMO_TOO_LARGE,      // past DEMO_FILE_MAX, or a record past DEMO_RECORD_MAX
    DEMO_UNREADABLE,     // the file could not be opened or read
};

struct Demo {
    DemoHeader header;
    std::vector<uint8_t> bytes;  // the whole file
    std::vector<DemoRecord> records;
    DemoStatus status;
};

// The text a player is shown for a status ("Recording is cut short", ...).
const char* demo_status_text(DemoStatus status);
// A status that still leaves something to play.
inline bool demo_playable(DemoStatus status) { return status == DEMO_OK || status == DEMO_CUT; }

void demo_header_encode(const DemoHeader& header, std::vector<uint8_t>* out);
// Reads and checks a header; `size` is what the bytes hold.
DemoStatus demo_header_decode(const uint8_t* data, size_t size, DemoHeader* out);
void demo_record_encode(uint8_t type, uint32_t time_ms, const uint8_t* payload, uint32_t length,
                        std::vector<uint8_t>* out);
// Checks a whole file's bytes and lists its records (kept in out->bytes). Records of unknown types
// are listed too (a replay skips them). Never reads past the bytes.
DemoStatus demo_parse(std::vector<uint8_t> bytes, Demo* out);
// Loads and parses a file; out->status says what came of it.
DemoStatus demo_load(const char* path, Demo* out);
// Only the header of a file, for the browser's list; a recording whose header says 0 ms (its
// writer stopped before the first flush) is scanned for its length.
DemoStatus demo_peek(const char* path, DemoHeader* out);

// The live client's state at the end of a recording, which a replay reaching the end compares
// with its own.
struct DemoEndPlayer {
    uint8_t slot, team, alive;
    float pos[3];
};
struct DemoEnd {
    uint32_t map_digest;
    std::vector<DemoEndPlayer> players;
};
void demo_end_encode(const DemoEnd& end, std::vector<uint8_t>* out);
bool demo_end_decode(const uint8_t* data, size_t size, DemoEnd* out);

// One step of the live client's loop, so that a replay simulates in the same steps between the
// same packets at the same clock readings: a fixed step (physics) also carries the local player's
// keys and view direction as the step used them; a variable step (falling blocks, effects) not.
enum DemoStepKind : uint8_t { DEMO_STEP_FIXED = 0, DEMO_STEP_VARIABLE = 1 };
struct DemoStep {
    uint8_t kind;
    float dt;
    float clock;  // the game's clock during the step (timers such as a climb's compare with it)
    uint8_t keys;
    float orientation[3];  // game orientation
};
constexpr int DEMO_STEP_SIZE = 22;
void demo_step_encode(const DemoStep& step, std::vector<uint8_t>* out);

// What a newcomer is not sent but a replay of a start made mid-game needs to move every player as
// the live client did from there: each player's motion and life.
struct DemoPlayerState {
    uint8_t slot;
    float pos[3], velocity[3], eye[3], orientation[3];
    float lastclimb;
    uint8_t airborne, wade, jump, keys, buttons, alive;
};
constexpr int DEMO_PLAYER_STATE_SIZE = 59;
void demo_players_encode(const std::vector<DemoPlayerState>& players, std::vector<uint8_t>* out);
bool demo_players_decode(const uint8_t* data, size_t size, std::vector<DemoPlayerState>* out);
bool demo_step_decode(const uint8_t* data, size_t size, DemoStep* out);

// A recording being written: records gather in memory and go to the file at least once a
// second, together with the header's duration.
struct DemoWriter {
    FILE* file = nullptr;
    std::string path;
    std::vector<uint8_t> pending;
    uint32_t duration_ms = 0;
    uint64_t written = 0;  // bytes in the file
    float last_flush = 0;
    bool failed = false;
};
// Creates the file and writes the header; false (logged) when it cannot be created.
bool demo_writer_open(DemoWriter* w, const char* path, const DemoHeader& header);
void demo_writer_add(DemoWriter* w, uint8_t type, uint32_t time_ms, const uint8_t* payload, uint32_t length);
// Writes what gathered when a second has passed since the last write (or always with force).
void demo_writer_flush(DemoWriter* w, float now, bool force);
void demo_writer_close(DemoWriter* w);

// The name of a recording started at `unix_time` on `server`:
// "demos/YYYY-MM-DD_HH-MM-SS_<server>.demo" (local time; the server's name keeps letters, digits,
// dots and dashes, anything else becomes '_').
std::string demo_file_name(const char* folder, int64_t unix_time, const char* server);
// Deletes the oldest recordings of `folder` (by file time) until the others and `incoming` bytes
// fit in `limit`, never `keep` (the one being written). One log line per deletion. False when
// even an empty folder could not hold `incoming`.
bool demo_folder_make_room(const char* folder, const char* keep, uint64_t incoming, uint64_t limit);
