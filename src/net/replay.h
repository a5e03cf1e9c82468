#pragma once
// Playing a recording back without a server: the received packets go through the same handlers
// as live ones at their recorded times, the local player's own updates go into its slot, and the
// simulation advances in ticks of 1/60 s of the recording's time, so that the state at a time is
// the same however it was reached (played, sped up, or sought). Seeking backward plays again
// from the start, without drawing, sounds or effects. Main thread only.
#include <cstdint>
#include <string>
#include <vector>

#include "net/demo.h"

constexpr double REPLAY_TICK = 1.0 / 60.0;
constexpr float REPLAY_SPEED_MIN = 0.25f, REPLAY_SPEED_MAX = 8.0f;

enum ReplayMarkKind : uint8_t { REPLAY_MARK_KILL = 0, REPLAY_MARK_CAPTURE = 1 };
struct ReplayMark {
    double time;  // seconds
    uint8_t kind;
};

struct Replay {
    bool active = false;
    std::string path;
    Demo demo;
    size_t next = 0;     // the next record to apply
    long tick = 0;       // ticks played since the start
    double pending = 0;  // recording seconds owed to the next ticks
    float speed = 1;
    bool paused = false;
    bool seeking = false;  // playing without drawing: no sounds or effects
    double length = 0;     // seconds, the last record's time
    std::vector<ReplayMark> marks;
    bool has_steps = false;  // the recording holds the live loop's steps; else each tick is one of each
    float live_clock = 0;    // with steps: the live clock of the last step (the first one's before it)
    bool ended = false;  // the end record was reached (checked against the state)
    bool end_matched = false;
};
extern Replay replay;

// What the program does around the handlers. A null hook skips its part.
struct ReplayHooks {
    void (*reset)();                 // forget the client's state before playing from the start
    // The live loop's steps, as the recording has them: physics and grenades; orientation
    // smoothing, falling blocks and (unless seeking) effects.
    void (*fixed)(float dt);
    void (*variable)(float dt, bool seeking);
    void (*seek_begin)();            // sounds and effects off
    void (*seek_end)();              // ... and on again (the effects of the skipped time dropped)
};
extern ReplayHooks replay_hooks;

// Loads a recording and starts it from the beginning; false with the reason in `error`.
bool replay_open(const char* path, std::string* error);
void replay_close();
// The recording's time reached, in seconds.
double replay_time();
// The clock the game's timers read while a recording plays: with the live loop's steps the live
// clock as each step read it; else the recording's time plus a fixed offset (timers that start at
// zero then see a game that has been running for a while, as a live one has).
float replay_clock();
// Real seconds of the frame: plays the ticks they come to at the current speed (none when paused).
void replay_advance(double real_seconds);
// One tick: the records due by its end (the steps among them), or for a recording without steps
// the records, then one fixed and one variable step.
void replay_tick();
// The tick the recording ends at: every record is applied by then.
long replay_end_tick();
// Goes to a time (clamped into the recording): forward by playing on, backward by playing again
// from the start; without drawing, sounds or effects.
void replay_seek(double seconds);
void replay_set_speed(float speed);  // clamped into 0.25..8
// The next speed step up (direction 1) or down (-1): 0.25, 0.5, 1, 2, 4, 8.
float replay_speed_step(float speed, int direction);
// Kills and captures of a recording, for the timeline.
void replay_find_marks(const Demo& demo, std::vector<ReplayMark>* out);
// Applies a packet the client sent for its own player to the local slot.
void replay_apply_sent(const uint8_t* data, size_t length);
