/*
 * Plays a loaded recording into the client's game in ticks of 1/60 s. replay_open loads it and
 * rewinds; replay_advance turns real time into owed recording time and spends it through
 * replay_tick, which applies the records that are due. Step records run the simulation hooks
 * themselves, while a recording without them gets one fixed and one variable step per tick.
 * replay_seek runs the same ticks in a row, and all of it shares the one global `replay`, whose
 * next record and tick count have to move together.
 */
#include "net/replay.h"

#include <cmath>
#include <cstring>

#include "core/log.h"
#include "game/game.h"
#include "game/player.h"
#include "net/connection.h"
#include "net/handlers.h"
#include "net/network.h"
#include "net/packet.h"
#include "net/recorder.h"
#include "world/map.h"

Replay replay;
ReplayHooks replay_hooks;

namespace {

constexpr float CLOCK_OFFSET = 100.0f;

void vec_from(Vec3f* out, const float v[3]) { *out = {v[0], v[1], v[2]}; }

// An end record that does not decode leaves `ended` unset, so no verdict is given.
void check_end(const uint8_t* data, size_t length) {
    DemoEnd recorded, now;
    if (!demo_end_decode(data, length, &recorded)) return;
    recorder_state(&now);
    // The player counts are compared first, and the loop runs only while `same` holds, so
    // recorded.players[i] stays in range.
    bool same = recorded.map_digest == now.map_digest && recorded.players.size() == now.players.size();
    for (size_t i = 0; same && i < now.players.size(); i++) {
        const DemoEndPlayer &a = recorded.players[i], &b = now.players[i];
        // The largest distance along one axis: differences of 0.0004, 0.0002 and 0.002 give 0.002,
        // too much with recorded steps but well within the bound without them.
        float d = 0;
        for (int k = 0; k < 3; k++) d = std::fmax(d, std::fabs(a.pos[k] - b.pos[k]));
        // With the live loop's steps recorded the replay is exact but for the rounding of the local
        // player's position through the wire's orientation; without, each tick stands in for the
        // live frames and players may end a little apart.
        same = a.slot == b.slot && a.team == b.team && d < (replay.has_steps ? 1e-3f : 1.0f);
    }
    replay.ended = true;
    replay.end_matched = same;
    if (same)
        log_info("Replay reached the end in the state the recording ended in");
    else
        log_warn("Replay reached the end in another state than the recording's (map %08X, recorded %08X)",
                 now.map_digest, recorded.map_digest);
}

void apply(const DemoRecord& r) {
    const uint8_t* data = replay.demo.bytes.data() + r.offset;
    switch (r.type) {
    case DEMO_RECORD_RECEIVED: network_dispatch(data, (int)r.length); break;
    case DEMO_RECORD_SENT: replay_apply_sent(data, r.length); break;
    case DEMO_RECORD_END: check_end(data, r.length); break;
    case DEMO_RECORD_PLAYERS: {
        std::vector<DemoPlayerState> states;
        if (!demo_players_decode(data, r.length, &states)) break;
        for (const DemoPlayerState& s : states) {
            Player& p = game.players[s.slot];
            // The packets before this record announce the players; a slot they did not connect is
            // left alone.
            if (!p.connected) continue;
            Vec3f* to[4] = {&p.pos, &p.velocity, &p.eye, &p.orientation};
            const float* from[4] = {s.pos, s.velocity, s.eye, s.orientation};
            // The sum is finite only if all three parts are, so one test covers the vector. A bad
            // one leaves the value that was there.
            for (int f = 0; f < 4; f++)
                if (std::isfinite(from[f][0] + from[f][1] + from[f][2])) vec_from(to[f], from[f]);
            if (std::isfinite(s.lastclimb)) p.lastclimb = s.lastclimb;
            p.airborne = s.airborne, p.wade = s.wade, p.jump = s.jump, p.input_keys = s.keys;
            p.input_buttons = s.buttons, p.alive = s.alive ? 1 : 0;
        }
        break;
    }
    case DEMO_RECORD_STEP: {
        DemoStep s;
        if (!demo_step_decode(data, r.length, &s)) break;
        // Set before the hooks run, so that timers reading replay_clock during the step see the
        // clock it had live.
        replay.live_clock = s.clock;
        if (s.kind == DEMO_STEP_FIXED) {
            // The local player as the live step had it: its keys and where it looked.
            if (Player* p = local_player()) {
                p->input_keys = s.keys;
                if (std::isfinite(s.orientation[0] + s.orientation[1] + s.orientation[2]))
                    vec_from(&p->orientation, s.orientation);
            }
            // Steps by the recorded length, not by REPLAY_TICK, so one tick may hold several steps
            // or none.
            if (replay_hooks.fixed) replay_hooks.fixed(s.dt);
        } else if (replay_hooks.variable) {
            replay_hooks.variable(s.dt, replay.seeking);
        }
        break;
    }
    default: break;  // a later version's record
    }
}

void restart() {
    // Rewinds the position but keeps the loaded recording, its marks, the speed and the pause,
    // since a backward seek comes through here too.
    replay.next = 0;
    replay.tick = 0;
    replay.pending = 0;
    replay.ended = replay.end_matched = false;
    // The game's clock starts where the live one was at the first step.
    for (const DemoRecord& r : replay.demo.records) {
        DemoStep s;
        if (r.type != DEMO_RECORD_STEP || !demo_step_decode(replay.demo.bytes.data() + r.offset, r.length, &s)) continue;
        replay.live_clock = s.clock;
        break;
    }
    if (replay_hooks.reset) replay_hooks.reset();
    // Set after the reset hook, so that clearing the client's state cannot undo it.
    connection.network.protocol_version = replay.demo.header.protocol;
}

}  // namespace

bool replay_open(const char* path, std::string* error) {
    // Puts the whole Replay back to its defaults, so a failed open also ends what was playing, and
    // has_steps starts out false for the |= below.
    replay_close();
    DemoStatus status = demo_load(path, &replay.demo);
    if (!demo_playable(status)) {
        if (error) *error = demo_status_text(status);
        log_error("Could not play %s: %s", path, demo_status_text(status));
        replay.demo = Demo{};
        return false;
    }
    if (status == DEMO_CUT) log_warn("Recording %s: %s", path, demo_status_text(status));
    replay.path = path;
    replay.active = true;
    replay.speed = 1;
    replay.paused = false;
    replay.length = replay.demo.records.empty() ? 0 : replay.demo.records.back().time_ms / 1000.0;
    replay_find_marks(replay.demo, &replay.marks);
    // Worked out before restart(), whose reset hook may already read replay_clock, and that picks
    // its clock by has_steps.
    for (const DemoRecord& r : replay.demo.records) replay.has_steps |= r.type == DEMO_RECORD_STEP;
    restart();
    log_info("Playing %s (%s on %s, %.1f s)", path, replay.demo.header.map, replay.demo.header.server, replay.length);
    return true;
}

void replay_close() {
    replay = Replay{};
}

// Counts whole ticks and not the pending fraction: tick 90 is 1.5 s.
double replay_time() { return replay.tick * REPLAY_TICK; }

float replay_clock() { return replay.has_steps ? replay.live_clock : CLOCK_OFFSET + (float)replay_time(); }

void replay_tick() {
    // Computed from the tick number and not summed up, so rounding does not build up. Tick 0 ends
    // at 16.67 ms and takes the records stamped 0 to 16; tick 1 ends at 33.33 ms and takes 17 to
    // 33.
    const double end_ms = (replay.tick + 1) * REPLAY_TICK * 1000.0;
    const std::vector<DemoRecord>& records = replay.demo.records;
    while (replay.next < records.size() && records[replay.next].time_ms <= end_ms) {
        apply(records[replay.next]);
        replay.next++;
    }
    // Counted before the hooks below, so in a recording without steps they read the clock at the
    // tick's end, while the records above saw its beginning.
    replay.tick++;
    if (replay.has_steps) return;
    if (replay_hooks.fixed) replay_hooks.fixed((float)REPLAY_TICK);
    if (replay_hooks.variable) replay_hooks.variable((float)REPLAY_TICK, replay.seeking);
}

// A length of 1 s gives 60 and then 61. The small subtraction keeps a rounding error from adding a
// tick, and the extra tick makes sure a record right on the last boundary is applied. A length of
// 0 still gives one tick.
long replay_end_tick() { return (long)std::ceil(replay.length / REPLAY_TICK - 1e-9) + 1; }

void replay_advance(double real_seconds) {
    // Written as a negated comparison so that NaN is refused as well.
    if (!replay.active || replay.paused || !(real_seconds > 0)) return;
    replay.pending += std::fmin(real_seconds, 0.25) * replay.speed;  // a stalled frame does not race ahead
    // A frame of 0.04 s at speed 2 owes 0.08 s: four ticks are played and about 0.013 s stays for
    // the next frame.
    while (replay.pending >= REPLAY_TICK) {
        if (replay.tick >= replay_end_tick()) {
            replay.pending = 0;
            replay.paused = true;  // the end: stays on the last picture
            return;
        }
        replay.pending -= REPLAY_TICK;
        replay_tick();
    }
}

void replay_seek(double seconds) {
    if (!replay.active) return;
    // fmax prefers a number over NaN, so a NaN time becomes 0.
    seconds = std::fmax(0.0, seconds);
    // The small addition keeps a time that came from replay_time() on its own tick when the
    // division falls just short of a whole number.
    const long target = std::min(replay_end_tick(), (long)std::floor(std::fmin(seconds, 1e8) / REPLAY_TICK + 1e-9));
    if (target == replay.tick) return;
    replay.seeking = true;
    if (replay_hooks.seek_begin) replay_hooks.seek_begin();
    // Going from tick 600 to 590 replays 590 ticks from the start, while going to 610 plays just
    // ten.
    if (target < replay.tick) restart();
    while (replay.tick < target) replay_tick();
    replay.seeking = false;
    // Drops the owed fraction, so the playback stands exactly on the target. A paused replay stays
    // paused.
    replay.pending = 0;
    if (replay_hooks.seek_end) replay_hooks.seek_end();
}

void replay_set_speed(float speed) {
    // A speed that is not finite becomes 1, so infinity does not end up at the maximum.
    replay.speed = std::fmax(REPLAY_SPEED_MIN, std::fmin(REPLAY_SPEED_MAX, std::isfinite(speed) ? speed : 1.0f));
}

// Finds the first step not below `speed` and moves one place from it: 2 goes up to 4 or down to 1.
// At the ends it stays, and a direction of 0 counts as down.
float replay_speed_step(float speed, int direction) {
    static const float steps[] = {0.25f, 0.5f, 1, 2, 4, 8};
    constexpr int n = sizeof steps / sizeof steps[0];
    int at = 0;
    while (at < n - 1 && steps[at] < speed) at++;
    at += direction > 0 ? 1 : -1;
    return steps[at < 0 ? 0 : at >= n ? n - 1 : at];
}

void replay_find_marks(const Demo& demo, std::vector<ReplayMark>* out) {
    out->clear();
    for (const DemoRecord& r : demo.records) {
        // The length test guards the read of the id byte below.
        if (r.type != DEMO_RECORD_RECEIVED || r.length == 0) continue;
        const uint8_t id = demo.bytes[r.offset];
        if (id == PACKET_KILL_ACTION)
            out->push_back({r.time_ms / 1000.0, REPLAY_MARK_KILL});
        else if (id == PACKET_INTEL_CAPTURE || id == PACKET_TERRITORY_CAPTURE)
            out->push_back({r.time_ms / 1000.0, REPLAY_MARK_CAPTURE});
    }
}

// The counterpart of recorder_sent's list. A packet that does not decode changes nothing.
void replay_apply_sent(const uint8_t* data, size_t length) {
    Player* p = local_player();
    if (!p || length == 0) return;
    const uint8_t* payload = data + 1;
    const int n = (int)length - 1;
    switch (data[0]) {
    case PACKET_POSITION_DATA: {
        PacketPositionData d;
        // Hides the global `game` inside this case.
        float game[3];
        if (!packet_decode(payload, n, &d) || !std::isfinite(d.x + d.y + d.z)) return;
        const float wire[3] = {d.x, d.y, d.z};
        map_position_from_wire(wire, game);
        vec_from(&p->pos, game);
        break;
    }
    case PACKET_ORIENTATION_DATA: {
        PacketOrientationData d;
        float game[3];
        if (!packet_decode(payload, n, &d) || !std::isfinite(d.x + d.y + d.z)) return;
        const float wire[3] = {d.x, d.y, d.z};
        map_direction_from_wire(wire, game);
        vec_from(&p->orientation, game);
        // The smoothed copy follows at once, so no older direction is left to ease from.
        p->orientation_smooth = p->orientation;
        break;
    }
    case PACKET_INPUT_DATA: {
        PacketInputData d;
        if (!packet_decode(payload, n, &d)) return;
        p->input_keys = d.keys;
        p->jump = (d.keys & PLAYER_KEY_JUMP) ? 1 : 0;
        break;
    }
    case PACKET_WEAPON_INPUT: {
        PacketWeaponInput d;
        if (!packet_decode(payload, n, &d)) return;
        // Replaces the two low bits and keeps the rest: 6 with buttons 1 becomes 5.
        p->input_buttons = (uint8_t)((p->input_buttons & ~3) | (d.buttons & 3));
        break;
    }
    case PACKET_SET_TOOL: {
        PacketSetTool d;
        // A tool beyond the last one is ignored and the held item stays.
        if (packet_decode(payload, n, &d) && d.tool <= TOOL_GRENADE) p->held_item = d.tool;
        break;
    }
    case PACKET_SET_COLOR: {
        PacketSetColor d;
        if (!packet_decode(payload, n, &d)) return;
        p->block_red = d.red, p->block_green = d.green, p->block_blue = d.blue;
        break;
    }
    // Goes to the grenade packet's own reader, as the received records lack the player's own
    // throw.
    case PACKET_GRENADE: read_PacketGrenade(payload, n); break;
    default: break;
    }
}
