#pragma once
// Recording the game being played into "demos/": what the server sends (every packet, with its
// arrival time) and what the client sends for its own player. A recording starts with the
// connection's first map when `demo_record` is set, or at the record key mid-game, with a start
// made from the client's own state (the map as a VXL document and what a newcomer is sent).
// Main thread only.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "net/demo.h"

constexpr const char* RECORDER_FOLDER = "demos";

struct Recorder {
    DemoWriter writer;
    bool active = false;
    bool armed = false;         // start as soon as a map is loaded (the record key)
    bool stopped_by_key = false;  // the player stopped this connection's recording: no automatic restart
    float start_clock = 0;
    char server[DEMO_TEXT_SIZE + 1] = {};
    char map[DEMO_TEXT_SIZE + 1] = {};  // the name of the last announced map
    uint64_t limit = DEMO_FOLDER_BYTES;
    uint64_t checked = 0;  // file size at the last check of the folder's bound
    bool map_start_pending = false;  // a map start was recorded; its map may have come from the cache
};
extern Recorder recorder;
// The clock of the records' times (network_clock unless a test sets its own).
extern float (*recorder_clock)();

// The name recordings of the next connection carry (the browser's row, else the address).
void recorder_set_server(const char* name);
// A whole packet the server sent (id byte first), before it is handled; starts the recording at
// a map start when `automatic` is set (or the record key armed it).
void recorder_received(const uint8_t* data, size_t length, bool automatic);
// A whole packet the client sent; only the local player's own state is kept (never chat, which
// may hold a password).
void recorder_sent(const uint8_t* data, size_t length);
// One step of the loop's simulation (DEMO_STEP_FIXED before the physics, with the local player's
// keys and view direction; DEMO_STEP_VARIABLE), so that a replay steps as the live client did.
void recorder_step(uint8_t kind, float dt);
// The record key: stops a recording, or starts one (at once when a map is loaded, else when it is).
void recorder_toggle();
// Once a frame: starts an armed recording, writes what gathered once a second, keeps the folder
// within its bound, and ends the recording when the connection is gone.
void recorder_update(bool connected);
// Ends the recording with the end record (the map's digest and every player's position).
void recorder_stop();

// What a start made mid-game holds: the packets (id byte first) a newcomer would be sent, from
// the client's state, and the local player's sent state. Exposed for the tests.
void recorder_start_packets(std::vector<std::vector<uint8_t>>* received, std::vector<std::vector<uint8_t>>* sent);
// The current map as zlib-compressed map chunks of 8 KiB (whole packets).
void recorder_map_chunks(std::vector<std::vector<uint8_t>>* out);
// The state a replay compares at the end: the CRC-32 of the map as a VXL document, and every
// connected player's slot, team, life and position.
void recorder_state(DemoEnd* out);
