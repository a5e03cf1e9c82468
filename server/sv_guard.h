#pragma once
// Fair play, as plain functions of small records: how far a reported position may lie from the
// last one accepted, whether a reported hit was aimed at its victim and had a clear line to it,
// how often a tool, the chat or a relay may be used, and how many connections of one address
// may wait without joining. The game (sv_game) keeps the records in its players and calls these;
// nothing here knows sockets or the game record, so the tests drive them without a network.
// Positions and directions are in wire orientation (x, y horizontal, z down).
#include <cstddef>
#include <cstdint>

// ---------------------------------------------------------------------------------------------
// Rates

// A token bucket: `per_second` uses a second on average, `burst` at once.
struct SvRate {
    double tokens = -1;  // below 0: not used yet (full)
    double at = 0;       // when `tokens` was last brought up to date
};
// Takes one use at `now`; false (and nothing taken) when the bucket is empty.
bool sv_rate_take(SvRate* rate, double now, double per_second, double burst);

// Chat lines of one player: 5 a second, 10 at once; what is beyond is dropped.
constexpr double SV_CHAT_RATE = 5.0;
constexpr double SV_CHAT_BURST = 10.0;
// Uses of a tool that may arrive at once, beyond its interval: packets sent apart can arrive
// together after a stall of the network.
constexpr double SV_TOOL_BURST = 3.0;

// ---------------------------------------------------------------------------------------------
// Movement

// The fastest legal movement, blocks per second: sprinting on the ground (the movement model
// settles at 10.4), falling at its end speed (32), and going up by a jump's start or steps.
constexpr float SV_MOVE_ACROSS = 11.0f;
constexpr float SV_MOVE_DOWN = 33.0f;
constexpr float SV_MOVE_UP = 12.0f;
// What a player may move beyond that in all, for a report that arrived early (a block, and a
// fifth of a second of the pace for the network's jitter); it comes back only as time passes
// at the pace above, never with a report.
constexpr float SV_MOVE_SLACK = 1.0f;
constexpr float SV_MOVE_JITTER = 0.2f;
constexpr float sv_move_slack(float pace) { return SV_MOVE_SLACK + pace * SV_MOVE_JITTER; }
// Unused pace is kept for at most this long (a standing player cannot save up a teleport).
constexpr float SV_MOVE_SAVED = 1.5f;

// Where a player's last accepted position was, and the distance it may still cover.
struct SvMoveBudget {
    float pos[3] = {};
    double at = 0;
    float across = 0, down = 0, up = 0;  // distances left, blocks
};
// A fresh budget at a position the server put the player at (spawn).
void sv_move_reset(SvMoveBudget* budget, const float pos[3], double now);
// A reported position at `now`: true when it lies within the budget, which it then spends (the
// position becomes the last accepted one). False when it is beyond: nothing is spent and the
// caller puts the player back.
bool sv_move_report(SvMoveBudget* budget, const float pos[3], double now);
// The player was put back at `pos` (a correction): the budget is measured from there, with
// what is left of it.
void sv_move_put_back(SvMoveBudget* budget, const float pos[3], double now);

// ---------------------------------------------------------------------------------------------
// Hits

// Where a body stood over the last ticks, for hits the shooter aimed at a body it saw a little
// in the past (its latency).
constexpr int SV_TRAIL_LENGTH = 32;        // one a tick: about half a second
constexpr double SV_HIT_LATENCY = 0.5;     // seconds of positions a hit may aim at
// Aim allowed beside the body: an angle (the shotgun's spread and the last orientation's age)
// and a distance (the hit box's own looseness).
constexpr float SV_HIT_AIM_ANGLE = 0.09f;  // radians
constexpr float SV_HIT_BODY_RADIUS = 0.8f;
// The body as a segment below its position: from the head above the eye to the feet.
constexpr float SV_HIT_BODY_TOP = -1.6f, SV_HIT_BODY_BOTTOM = 2.3f;

struct SvTrail {
    float pos[SV_TRAIL_LENGTH][3] = {};
    double at[SV_TRAIL_LENGTH] = {};
    int next = 0;
    int count = 0;
};
void sv_trail_clear(SvTrail* trail);
void sv_trail_add(SvTrail* trail, double now, const float pos[3]);

// Whether a shot from `eye` along `dir` (any length) hits a body that stands at `pos` or stood
// at one of the trail's positions within SV_HIT_LATENCY before `now`, within `reach`: aimed at
// it within the tolerance, with no solid block of the server's map between the eye and the body.
bool sv_hit_plausible(const float eye[3], const float dir[3], const float pos[3], const SvTrail& trail, double now,
                      float reach);

// ---------------------------------------------------------------------------------------------
// Connections that have not joined

// A connection that has not joined this long after its map transfer ended is let go.
constexpr double SV_JOIN_DEADLINE = 30.0;
// The text such a connection is told as its reason (at most 16 characters: the client's field).
constexpr const char* SV_JOIN_DEADLINE_REASON = "Join timed out";

// Whether one more connection from `address` may wait for its join, when `waiting` holds the
// addresses of the connections already waiting (limit 0: no limit; address 0, a bot or a test
// without sockets, is never limited).
bool sv_pending_allowed(const uint32_t* waiting, size_t count, uint32_t address, int limit);

// ---------------------------------------------------------------------------------------------
// Chat text

// A chat line as every client can draw it, into `out` (`size` bytes with the terminator):
// control bytes become spaces, and bytes from 0x80 up, which the clients' fonts hold no glyph
// for, become one '?' per character (a multi-byte UTF-8 sequence counts as one). Answers the
// length written.
size_t sv_chat_text(const char* in, size_t in_size, char* out, size_t size);
