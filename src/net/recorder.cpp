/*
 * Turns the running game into a demo file through the one global recorder. Packets and simulation
 * steps are handed in as they happen, stamped with the milliseconds since the start and appended
 * to the writer while recorder.active is set. A recording begins either at a map start packet,
 * where the stream itself builds the state up, or from recorder_update once a map is loaded, where
 * the present state is first written out as made-up packets and a player record. recorder_stop
 * closes the file with a digest of the final state, which a replay compares with its own.
 */
#include "net/recorder.h"

#include <libdeflate.h>

#include <cmath>
#include <cstring>
#include <ctime>

#include "core/file.h"
#include "core/log.h"
#include "game/chat.h"
#include "game/game.h"
#include "game/player.h"
#include "game/weapon.h"
#include "net/connection.h"
#include "net/download.h"
#include "net/handlers.h"
#include "net/network.h"
#include "net/packet.h"
#include "render/gfx.h"
#include "world/map.h"

Recorder recorder;
float (*recorder_clock)() = [] { return network_clock(); };

namespace {

constexpr size_t MAP_CHUNK_BYTES = 8192;

// A clock that went backward gives 0, and the cap of 4.0e9 keeps the cast within 32 bits. With a
// start at 12.5 s, a clock of 14.0 s gives 1500.
uint32_t time_ms() {
    double t = ((double)recorder_clock() - recorder.start_clock) * 1000.0;
    return t > 0 ? (uint32_t)std::fmin(t, 4.0e9) : 0;
}

// Does not look at recorder.active: the callers do, and the writer must already be open.
void add(uint8_t type, const uint8_t* data, size_t length) {
    demo_writer_add(&recorder.writer, type, time_ms(), data, (uint32_t)length);
}

// Starts a file; a mid-game start first writes the newcomer's state.
void start(bool mid_game) {
    // Cleared before anything can fail, so that a file that does not open is not tried again by
    // recorder_update every frame.
    recorder.armed = false;
    if (!file_dir_exists(RECORDER_FOLDER)) file_dir_create(RECORDER_FOLDER);
    DemoHeader header{};
    header.start_time = (int64_t)time(nullptr);
    header.flags = mid_game ? (uint32_t)DEMO_FLAG_MID_GAME : 0u;
    header.protocol = (uint8_t)connection.network.protocol_version;
    memcpy(header.server, recorder.server, sizeof header.server);
    memcpy(header.map, recorder.map, sizeof header.map);
    std::string path = demo_file_name(RECORDER_FOLDER, header.start_time, recorder.server);
    // Each try builds on the one before, cutting the five characters of the extension: x.demo,
    // x_2.demo, x_2_3.demo.
    for (int n = 2; file_exists(path.c_str()) && n < 100; n++)  // two starts within a second
        path = path.substr(0, path.size() - 5) + "_" + std::to_string(n) + ".demo";
    // Room is made before the file exists, so its own size goes in as 0; recorder_update passes
    // the real size later.
    demo_folder_make_room(RECORDER_FOLDER, path.c_str(), 0, recorder.limit);
    if (!demo_writer_open(&recorder.writer, path.c_str(), header)) return;
    recorder.active = true;
    recorder.checked = 0;
    // Time zero is taken once the file is open, and the first flush interval counts from the same
    // moment.
    recorder.start_clock = recorder_clock();
    recorder.writer.last_flush = recorder.start_clock;
    log_info("Recording the game into %s", path.c_str());
    if (!mid_game) return;
    std::vector<std::vector<uint8_t>> received, sent;
    recorder_start_packets(&received, &sent);
    for (const auto& p : received) add(DEMO_RECORD_RECEIVED, p.data(), p.size());
    for (const auto& p : sent) add(DEMO_RECORD_SENT, p.data(), p.size());
    // Holds what the packets above do not carry, such as velocity, eye and climb state. It has to
    // come after them, since a replay applies it only to slots that are already connected.
    std::vector<DemoPlayerState> states;
    for (int i = 0; i < PLAYERS_MAX; i++) {
        const Player& p = game.players[i];
        if (!p.connected) continue;
        DemoPlayerState s{};
        s.slot = (uint8_t)i;
        // The two arrays pair up by index, in the same order in which apply() in the replay reads
        // them back.
        const Vec3f* from[4] = {&p.pos, &p.velocity, &p.eye, &p.orientation};
        float* to[4] = {s.pos, s.velocity, s.eye, s.orientation};
        for (int f = 0; f < 4; f++) to[f][0] = from[f]->x, to[f][1] = from[f]->y, to[f][2] = from[f]->z;
        s.lastclimb = p.lastclimb;
        s.airborne = p.airborne, s.wade = p.wade, s.jump = p.jump, s.keys = p.input_keys, s.buttons = p.input_buttons;
        s.alive = p.alive;
        states.push_back(s);
    }
    std::vector<uint8_t> payload;
    demo_players_encode(states, &payload);
    add(DEMO_RECORD_PLAYERS, payload.data(), payload.size());
}

// A mid-game start reads both the map and the local slot, so it waits for the download to end and
// for the slot to exist.
bool map_ready() { return !connection.download.loading && local_player(); }

// Null gives an empty text. At most DEMO_TEXT_SIZE bytes are read, so a longer text is cut and the
// terminator still fits.
void copy_text(char out[DEMO_TEXT_SIZE + 1], const char* text) {
    size_t n = text ? strnlen(text, DEMO_TEXT_SIZE) : 0;
    if (n) memcpy(out, text, n);
    out[n] = 0;
}

// A map announced as cached has no chunks in the stream: the recording gets the map itself, right
// after the announcement (before anything else the server sent).
void map_after_start() {
    // Whether the map came from the cache is not known when the announcement is recorded, because
    // a packet is recorded before it is handled. The flag puts the question off to the next packet
    // or frame.
    if (!recorder.map_start_pending) return;
    // Dropped before the tests below, so one announcement adds the map at most once, and one seen
    // while nothing was recording does not linger.
    recorder.map_start_pending = false;
    if (!recorder.active || !connection.download.cached) return;
    std::vector<std::vector<uint8_t>> chunks;
    recorder_map_chunks(&chunks);
    for (const auto& c : chunks) add(DEMO_RECORD_RECEIVED, c.data(), c.size());
}

}  // namespace

void recorder_set_server(const char* name) { copy_text(recorder.server, name); }

void recorder_received(const uint8_t* data, size_t length, bool automatic) {
    if (!data || length == 0) return;
    map_after_start();
    if (data[0] == PACKET_MAP_START) {
        recorder.map_start_pending = true;
        PacketMapStart m;
        // Has to come before start(), which copies the name into the header. A map start without a
        // CRC gives an empty name; one that does not decode leaves the previous name.
        if (packet_decode(data + 1, (int)length - 1, &m)) copy_text(recorder.map, m.has_crc ? m.name : "");
        // A new map is a start as good as the connection's: no state of the client's is needed.
        if (!recorder.active && (recorder.armed || (automatic && !recorder.stopped_by_key))) start(false);
    }
    // The map start that triggered start(false) also passes through here and becomes the new
    // file's first record.
    if (recorder.active) add(DEMO_RECORD_RECEIVED, data, length);
}

void recorder_sent(const uint8_t* data, size_t length) {
    if (!recorder.active || !data || length == 0) return;
    // A list of what is let in: a new packet id stays out of recordings until it is named here,
    // and replay_apply_sent has to know it too.
    switch (data[0]) {
    case PACKET_POSITION_DATA:
    case PACKET_ORIENTATION_DATA:
    case PACKET_INPUT_DATA:
    case PACKET_WEAPON_INPUT:
    case PACKET_GRENADE:  // the server does not echo the thrower's own grenade
    case PACKET_SET_TOOL:
    case PACKET_SET_COLOR: add(DEMO_RECORD_SENT, data, length); break;
    default: break;
    }
}

void recorder_step(uint8_t kind, float dt) {
    if (!recorder.active) return;
    // The clock stored here is the one the game's timers read, apart from the record's own time
    // stamp; replay_clock returns it later. Keys and direction stay zero for a variable step,
    // where the replay does not read them.
    DemoStep step{kind, dt, player_clock(), 0, {0, 0, 0}};
    if (kind == DEMO_STEP_FIXED && local_player()) {
        const Player& p = *local_player();
        step.keys = p.input_keys;
        step.orientation[0] = p.orientation.x, step.orientation[1] = p.orientation.y, step.orientation[2] = p.orientation.z;
    }
    std::vector<uint8_t> payload;
    payload.reserve(DEMO_STEP_SIZE);
    demo_step_encode(step, &payload);
    add(DEMO_RECORD_STEP, payload.data(), payload.size());
}

void recorder_toggle() {
    if (recorder.active) {
        recorder_stop();
        // Keeps the next map start from opening a new file under automatic recording. Another
        // press of the key, or the end of the connection, clears it.
        recorder.stopped_by_key = true;
        chat_popup("Recording stopped", 2.0f, 0xFFFFFF);
        return;
    }
    recorder.stopped_by_key = false;
    // Only arms: the file is opened by the next recorder_update that finds the map ready, or by a
    // map start packet if that comes first. A second press before then leaves it armed.
    recorder.armed = true;
    if (!map_ready()) chat_popup("Recording starts when the map has loaded", 2.0f, 0xFFFFFF);
}

void recorder_update(bool connected) {
    // Must run before start(true) below. A cached map announced just before would otherwise still
    // be pending and be added again behind the start packets that already hold it.
    map_after_start();
    if (!connected) {
        if (recorder.active) recorder_stop();
        // Both flags belong to the connection that ended, so the next one begins without a waiting
        // start or a ban on automatic ones.
        recorder.armed = false;
        recorder.stopped_by_key = false;
        return;
    }
    if (recorder.armed && !recorder.active && map_ready()) start(true);
    if (!recorder.active) return;
    demo_writer_flush(&recorder.writer, recorder_clock(), false);
    // The folder's bound, checked again after each further megabyte.
    const uint64_t size = recorder.writer.written;
    if (size - recorder.checked < ((uint64_t)1 << 20)) return;
    recorder.checked = size;
    if (!demo_folder_make_room(RECORDER_FOLDER, recorder.writer.path.c_str(), size, recorder.limit)) {
        log_warn("Recording %s stopped: it alone reached the bound of %s/ (%llu MiB)", recorder.writer.path.c_str(),
                 RECORDER_FOLDER, (unsigned long long)(recorder.limit >> 20));
        recorder_stop();
        recorder.stopped_by_key = true;  // no automatic restart into a full folder
    }
}

void recorder_stop() {
    if (!recorder.active) return;
    // The digest describes the state after everything recorded so far, so it is taken here and
    // added as the last record before the file closes.
    DemoEnd end;
    recorder_state(&end);
    std::vector<uint8_t> payload;
    demo_end_encode(end, &payload);
    add(DEMO_RECORD_END, payload.data(), payload.size());
    demo_writer_close(&recorder.writer);
    recorder.active = false;
    log_info("Recording %s ended after %.1f s", recorder.writer.path.c_str(), recorder.writer.duration_ms / 1000.0);
}

// Appends to `out` without clearing it. The chunks are consecutive pieces of one zlib stream, so
// their order matters.
void recorder_map_chunks(std::vector<std::vector<uint8_t>>* out) {
    std::vector<uint8_t> doc;
    map_vxl_write(&doc);
    libdeflate_compressor* c = libdeflate_alloc_compressor(6);
    CHECK_ALLOCATION(c);
    // The bound covers the worst case for this input size, so the compressor cannot run out of
    // room.
    std::vector<uint8_t> z(libdeflate_zlib_compress_bound(c, doc.size()));
    size_t n = libdeflate_zlib_compress(c, doc.data(), doc.size(), z.data(), z.size());
    libdeflate_free_compressor(c);
    // A stream of 20000 bytes gives pieces of 8192, 8192 and 3616 bytes, each with the packet id
    // in front.
    for (size_t at = 0; at < n; at += MAP_CHUNK_BYTES) {
        size_t len = std::min(MAP_CHUNK_BYTES, n - at);
        std::vector<uint8_t> p{PACKET_MAP_CHUNK};
        p.insert(p.end(), z.begin() + (long)at, z.begin() + (long)(at + len));
        out->push_back(std::move(p));
    }
}

void recorder_start_packets(std::vector<std::vector<uint8_t>>* received, std::vector<std::vector<uint8_t>>* sent) {
    std::vector<std::vector<uint8_t>> chunks;
    recorder_map_chunks(&chunks);
    size_t size = 0;
    // Leaves out each packet's id byte, so the sum is the size of the compressed stream. It is
    // taken before the chunks are moved away below.
    for (const auto& c : chunks) size += c.size() - 1;
    // The short map start: no name to look up in a cache, so the map comes from the chunks.
    PacketMapStart ms{};
    ms.map_size = (uint32_t)size;
    received->push_back(packet_build(ms));
    for (auto& c : chunks) received->push_back(std::move(c));

    PacketStateData s{};
    s.player_id = (uint8_t)game.local_player_id;
    // Scales 0..1 to a byte with rounding: 0.5 gives 127.5 and so 128.
    s.fog_red = (uint8_t)std::lround(fog_colour[0] * 255.0f);
    s.fog_green = (uint8_t)std::lround(fog_colour[1] * 255.0f);
    s.fog_blue = (uint8_t)std::lround(fog_colour[2] * 255.0f);
    for (int t = 0; t < 2; t++) {
        s.team_red[t] = game_state.team_color[t].red;
        s.team_green[t] = game_state.team_color[t].green;
        s.team_blue[t] = game_state.team_color[t].blue;
        memcpy(s.team_name[t], game_state.team_name[t], sizeof s.team_name[t]);
    }
    s.mode = game_state.mode;
    s.ctf = game_state.ctf;
    s.tc = game_state.tc;
    received->push_back(packet_build(s));

    PacketWorldUpdate world{};
    // Without ids an entry's place in the list stands for its slot, so gaps need entries too. With
    // players in slots 0 and 3 the list has four entries without ids and two with them.
    world.with_ids = connection.network.protocol_version != PACKET_PROTOCOL_VERSION;
    // Stays -1 when nobody is connected; the loop below then does nothing and no world update is
    // added.
    int last = -1;
    for (int i = 0; i < PLAYERS_MAX; i++)
        if (game.players[i].connected) last = i;
    for (int i = 0; i <= last; i++) {
        const Player& p = game.players[i];
        if (world.with_ids && !p.connected) continue;
        PacketWorldUpdateEntry e{};
        e.player_id = (uint8_t)i;
        float game_pos[3] = {p.pos.x, p.pos.y, p.pos.z}, game_dir[3] = {p.orientation.x, p.orientation.y, p.orientation.z};
        map_position_to_wire(game_pos, e.pos);
        map_direction_to_wire(game_dir, e.dir);
        world.entries.push_back(e);
        // An empty slot has had its placeholder entry above and gets no player packet.
        if (!p.connected) continue;
        PacketExistingPlayer x{};
        x.player_id = (uint8_t)i;
        x.team = p.team;
        x.weapon = p.weapon;
        x.held_item = p.held_item;
        // The field is unsigned, so a score of -1 would turn into 4294967295 without this.
        x.kills = p.score > 0 ? (uint32_t)p.score : 0;
        x.red = p.block_red;
        x.green = p.block_green;
        x.blue = p.block_blue;
        packet_text_copy(x.name, sizeof x.name, p.name, (int)sizeof p.name);
        received->push_back(packet_build(x));
    }
    // Added after the loop, so the players are announced before the update that places them.
    if (!world.entries.empty()) received->push_back(packet_build(world));

    // The local player: the server never echoes its state, so it starts as the client would send it.
    if (!local_player() || !local_player()->connected) return;
    const Player& l = *local_player();
    const uint8_t id = (uint8_t)game.local_player_id;
    float game_pos[3] = {l.pos.x, l.pos.y, l.pos.z}, game_dir[3] = {l.orientation.x, l.orientation.y, l.orientation.z};
    float wire[3];
    map_position_to_wire(game_pos, wire);
    sent->push_back(packet_build(PacketPositionData{wire[0], wire[1], wire[2]}));
    map_direction_to_wire(game_dir, wire);
    sent->push_back(packet_build(PacketOrientationData{wire[0], wire[1], wire[2]}));
    sent->push_back(packet_build(PacketInputData{id, l.input_keys}));
    // Just the two low button bits are sent, the same two that replay_apply_sent puts back.
    sent->push_back(packet_build(PacketWeaponInput{id, (uint8_t)(l.input_buttons & 3)}));
    sent->push_back(packet_build(PacketSetTool{id, l.held_item}));
    // The braces fill by position, here blue first, unlike the named fields of the player packet
    // above.
    sent->push_back(packet_build(PacketSetColor{id, l.block_blue, l.block_green, l.block_red}));
}

// Used by recorder_stop and by the replay's check_end, so both sides compute the state in the same
// way. Players are listed in slot order, which lets check_end compare them index by index.
void recorder_state(DemoEnd* out) {
    std::vector<uint8_t> doc;
    map_vxl_write(&doc);
    // Taken over the uncompressed document, so the digest does not depend on how the map chunks
    // were packed.
    out->map_digest = download_crc32(doc.data(), doc.size());
    out->players.clear();
    for (int i = 0; i < PLAYERS_MAX; i++) {
        const Player& p = game.players[i];
        if (!p.connected) continue;
        out->players.push_back({(uint8_t)i, p.team, p.alive, {p.pos.x, p.pos.y, p.pos.z}});
    }
}
