#include "sv_guard.h"

#include <algorithm>
#include <cmath>

#include "sv_map.h"

// ---------------------------------------------------------------------------------------------
// Rates

bool sv_rate_take(SvRate* rate, double now, double per_second, double burst) {
    if (rate->tokens < 0) {
        rate->tokens = burst;
    } else if (now > rate->at) {
        rate->tokens = std::min(burst, rate->tokens + (now - rate->at) * per_second);
    }
    rate->at = std::max(rate->at, now);
    if (rate->tokens < 1.0) return false;
    rate->tokens -= 1.0;
    return true;
}

// ---------------------------------------------------------------------------------------------
// Movement

void sv_move_reset(SvMoveBudget* budget, const float pos[3], double now) {
    std::copy(pos, pos + 3, budget->pos);
    budget->at = now;
    budget->across = sv_move_slack(SV_MOVE_ACROSS);
    budget->down = sv_move_slack(SV_MOVE_DOWN);
    budget->up = sv_move_slack(SV_MOVE_UP);
}

// The pace earned since the last accepted position, kept for at most SV_MOVE_SAVED seconds.
static void earn(SvMoveBudget* b, double now) {
    float elapsed = (float)std::max(0.0, now - b->at);
    auto fill = [&](float* left, float pace) {
        *left = std::min(*left + pace * elapsed, sv_move_slack(pace) + pace * SV_MOVE_SAVED);
    };
    fill(&b->across, SV_MOVE_ACROSS);
    fill(&b->down, SV_MOVE_DOWN);
    fill(&b->up, SV_MOVE_UP);
    b->at = std::max(b->at, now);
}

bool sv_move_report(SvMoveBudget* budget, const float pos[3], double now) {
    earn(budget, now);
    float dx = pos[0] - budget->pos[0], dy = pos[1] - budget->pos[1], dz = pos[2] - budget->pos[2];
    float across = std::sqrt(dx * dx + dy * dy);
    float down = std::max(dz, 0.0f), up = std::max(-dz, 0.0f);
    if (across > budget->across || down > budget->down || up > budget->up) return false;
    budget->across -= across;
    budget->down -= down;
    budget->up -= up;
    std::copy(pos, pos + 3, budget->pos);
    return true;
}

void sv_move_put_back(SvMoveBudget* budget, const float pos[3], double now) {
    earn(budget, now);
    std::copy(pos, pos + 3, budget->pos);
}

// ---------------------------------------------------------------------------------------------
// Hits

void sv_trail_clear(SvTrail* trail) { *trail = SvTrail{}; }

void sv_trail_add(SvTrail* trail, double now, const float pos[3]) {
    std::copy(pos, pos + 3, trail->pos[trail->next]);
    trail->at[trail->next] = now;
    trail->next = (trail->next + 1) % SV_TRAIL_LENGTH;
    trail->count = std::min(trail->count + 1, SV_TRAIL_LENGTH);
}

// The point of the body segment at `pos` nearest to the ray, and how far along the ray it is
// (negative: behind the eye) and how far beside it.
struct BodyPoint {
    float at[3];
    float along;
    float beside;
};

static BodyPoint nearest_on_body(const float eye[3], const float dir[3], const float pos[3]) {
    // Sample the segment finely enough for the radius: the body is 3.9 blocks long.
    BodyPoint best{{0, 0, 0}, 0, 1e30f};
    const int samples = 9;
    for (int i = 0; i < samples; i++) {
        float z = pos[2] + SV_HIT_BODY_TOP + (SV_HIT_BODY_BOTTOM - SV_HIT_BODY_TOP) * (float)i / (samples - 1);
        float c[3] = {pos[0] - eye[0], pos[1] - eye[1], z - eye[2]};
        float along = c[0] * dir[0] + c[1] * dir[1] + c[2] * dir[2];
        float d2 = c[0] * c[0] + c[1] * c[1] + c[2] * c[2];
        float beside = std::sqrt(std::max(0.0f, d2 - along * along));
        if (along < 0) beside = std::sqrt(d2);  // behind the eye: only what is right at it
        if (beside < best.beside) best = BodyPoint{{pos[0], pos[1], z}, along, beside};
    }
    return best;
}

// Nothing solid between the eye and the point: the cell the eye is in does not count (a
// camera may sit in the block over a player's head) and neither does the last block before the
// point (its own hit box reaches into it).
static bool clear_line(const float eye[3], const float to[3]) {
    float d[3] = {to[0] - eye[0], to[1] - eye[1], to[2] - eye[2]};
    float length = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    if (length < 1.0f) return true;
    for (float& c : d) c /= length;
    float start[3] = {eye[0] + d[0] * 0.5f, eye[1] + d[1] * 0.5f, eye[2] + d[2] * 0.5f};
    float limit = length - 1.0f;
    return sv_map_ray(start, d, limit) >= limit;
}

// Aimed at the body standing at `pos`, and seen.
static bool hits_body_at(const float eye[3], const float dir[3], const float pos[3], float reach) {
    BodyPoint p = nearest_on_body(eye, dir, pos);
    if (p.along > reach || p.beside > SV_HIT_BODY_RADIUS + SV_HIT_AIM_ANGLE * std::max(p.along, 0.0f)) return false;
    return clear_line(eye, p.at);
}

bool sv_hit_plausible(const float eye[3], const float dir_in[3], const float pos[3], const SvTrail& trail, double now,
                      float reach) {
    float n = std::sqrt(dir_in[0] * dir_in[0] + dir_in[1] * dir_in[1] + dir_in[2] * dir_in[2]);
    if (!(n > 1e-6f)) return false;
    float dir[3] = {dir_in[0] / n, dir_in[1] / n, dir_in[2] / n};
    if (hits_body_at(eye, dir, pos, reach)) return true;
    // The newest positions first.
    for (int k = 0; k < trail.count; k++) {
        int i = (trail.next - 1 - k + 2 * SV_TRAIL_LENGTH) % SV_TRAIL_LENGTH;
        if (now - trail.at[i] > SV_HIT_LATENCY) break;
        if (hits_body_at(eye, dir, trail.pos[i], reach)) return true;
    }
    return false;
}

// ---------------------------------------------------------------------------------------------
// Connections that have not joined

bool sv_pending_allowed(const uint32_t* waiting, size_t count, uint32_t address, int limit) {
    if (limit <= 0 || address == 0) return true;
    return (int)std::count(waiting, waiting + count, address) < limit;
}

// ---------------------------------------------------------------------------------------------
// Chat text

size_t sv_chat_text(const char* in, size_t in_size, char* out, size_t size) {
    size_t n = 0;
    for (size_t i = 0; i < in_size && in[i] && n + 1 < size; i++) {
        unsigned char c = (unsigned char)in[i];
        if (c >= 0x80 && c < 0xC0 && i > 0 && (unsigned char)in[i - 1] >= 0x80) continue;  // the rest of a character
        out[n++] = c < 32 || c == 127 ? ' ' : c >= 0x80 ? '?' : (char)c;
    }
    if (size) out[n] = 0;
    return n;
}
