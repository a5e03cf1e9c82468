// The fair-play checks on their own: rates, the movement budget, the aim and line of a hit, the
// connections that wait, the chat text.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "flat_map.h"
#include "sv_guard.h"

namespace {

TEST(GuardRate, BurstThenThePace) {
    SvRate r;
    int taken = 0;
    for (int i = 0; i < 50; i++) taken += sv_rate_take(&r, 10.0, 5.0, 10.0);
    EXPECT_EQ(taken, 10);  // the burst
    EXPECT_FALSE(sv_rate_take(&r, 10.1, 5.0, 10.0));
    EXPECT_TRUE(sv_rate_take(&r, 10.21, 5.0, 10.0));  // one more after a fifth of a second
    taken = 0;
    for (int i = 1; i <= 100; i++) taken += sv_rate_take(&r, 10.21 + i * 0.01, 5.0, 10.0);
    EXPECT_NEAR(taken, 5, 1);  // a second at five a second
    // A long pause fills no more than the burst; a clock that goes back gives nothing.
    taken = 0;
    for (int i = 0; i < 50; i++) taken += sv_rate_take(&r, 100.0, 5.0, 10.0);
    EXPECT_EQ(taken, 10);
    EXPECT_FALSE(sv_rate_take(&r, 50.0, 5.0, 10.0));
}

// Reports of a player moving at `speed` blocks a second along x (and `fall` down), once a
// `period`, arriving with a jitter that alternates early and late: answers how many were taken.
int honest_reports(float speed, float fall, double period, double jitter, int reports) {
    SvMoveBudget b;
    float pos[3] = {100.5f, 100.5f, 20.0f};
    sv_move_reset(&b, pos, 0.0);
    int taken = 0;
    for (int i = 1; i <= reports; i++) {
        double t = i * period;
        float at[3] = {pos[0] + speed * (float)t, pos[1], pos[2] + fall * (float)t};
        taken += sv_move_report(&b, at, t + (i % 2 ? -jitter : jitter));
    }
    return taken;
}

TEST(GuardMove, HonestMovementIsTakenAndChainsAreNot) {
    // Sprinting, walking, falling at the end speed, once a second and at every tick, with the
    // network's jitter.
    EXPECT_EQ(honest_reports(10.4f, 0, 1.0, 0.1, 20), 20);
    EXPECT_EQ(honest_reports(8.0f, 0, 1.0, 0.2, 20), 20);
    EXPECT_EQ(honest_reports(0, 32.0f, 1.0, 0.1, 20), 20);
    EXPECT_EQ(honest_reports(10.4f, 0, 1.0 / 60, 0.005, 300), 300);
    // Reports 3.5 apart at once or one a tick: the slack once, then nothing.
    SvMoveBudget b;
    float pos[3] = {100.5f, 100.5f, 57.75f};
    sv_move_reset(&b, pos, 0.0);
    for (int mode = 0; mode < 2; mode++) {
        float start = b.pos[1];
        double t = 10.0 * (mode + 1);
        int taken = 0;
        for (int i = 1; i <= 50; i++) {
            float at[3] = {b.pos[0], b.pos[1] + 3.5f, b.pos[2]};
            if (mode == 1) t += 1.0 / 60;
            taken += sv_move_report(&b, at, t);
        }
        EXPECT_LE(b.pos[1] - start,
                  sv_move_slack(SV_MOVE_ACROSS) + SV_MOVE_ACROSS * (SV_MOVE_SAVED + (mode ? 50.0f / 60 : 0.0f)))
            << mode;
        EXPECT_LT(taken, 10) << mode;
    }
    // Up is slower than down: a climb of 20 blocks in a second is refused.
    sv_move_reset(&b, pos, 0.0);
    float up[3] = {pos[0], pos[1], pos[2] - 20.0f};
    EXPECT_FALSE(sv_move_report(&b, up, 1.0));
    float down[3] = {pos[0], pos[1], pos[2] + 20.0f};
    EXPECT_TRUE(sv_move_report(&b, down, 1.0));
    // After a correction the budget is measured from where the player was put.
    float back[3] = {pos[0], pos[1], pos[2]};
    sv_move_put_back(&b, back, 1.0);
    float step[3] = {pos[0] + 1.0f, pos[1], pos[2]};
    EXPECT_TRUE(sv_move_report(&b, step, 1.1));
}

struct GuardHit : ::testing::Test {
    void SetUp() override { load_flat_map(true); }
};

// Table of shots on the walled flat map (wall from x 200 to 219, up to z 30).
TEST_F(GuardHit, AimAndLineOfSight) {
    const float z = FLAT_GROUND - 2.25f;
    struct Case {
        const char* what;
        float eye_x, target_x, dir[3];
        float reach;
        bool plausible;
    } cases[] = {
        {"aimed in the open", 240.5f, 260.5f, {1, 0, 0}, 128, true},
        {"aimed at the legs", 240.5f, 250.5f, {1, 0, 0.2f}, 128, true},
        {"facing away", 240.5f, 260.5f, {-1, 0, 0}, 128, false},
        {"aimed well beside", 240.5f, 260.5f, {1, 0.5f, 0}, 128, false},
        {"aimed straight up", 240.5f, 245.5f, {0, 0, -1}, 128, false},
        {"through twenty blocks of wall", 190.5f, 230.5f, {1, 0, 0}, 128, false},
        {"150 blocks through terrain", 60.5f, 210.0f, {1, 0, 0}, 160, false},
        {"beyond the reach", 240.5f, 260.5f, {1, 0, 0}, 10, false},
    };
    SvTrail none;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        float eye[3] = {c.eye_x, 256.5f, z - 1.1f}, target[3] = {c.target_x, 256.5f, z};
        EXPECT_EQ(sv_hit_plausible(eye, c.dir, target, none, 10.0, c.reach), c.plausible);
    }
    // Over the wall's top: a head that shows above it can be hit.
    float high[3] = {190.5f, 256.5f, FLAT_WALL_TOP - 4.0f}, beyond[3] = {230.5f, 256.5f, FLAT_WALL_TOP - 4.0f};
    float level[3] = {1, 0, 0.02f};
    EXPECT_TRUE(sv_hit_plausible(high, level, beyond, none, 10.0, 128));
}

// A victim sprinting sideways is drawn by the shooter where it was a latency ago: those hits
// count, up to the trail's length, and not beyond.
TEST_F(GuardHit, AimedWhereTheVictimWasALatencyAgo) {
    const float z = FLAT_GROUND - 2.25f;
    const float speed = 10.4f;
    // From 30 blocks away and from 8, where aim beside the body no longer covers the victim's run.
    for (float away : {30.0f, 8.0f})
    for (double latency : {0.0, 0.03, 0.06, 0.12, 0.25, 1.0}) {
        SCOPED_TRACE(testing::Message() << latency << " s, " << away << " blocks away");
        SvTrail trail;
        double now = 5.0;
        float pos[3] = {};
        for (int tick = 0; tick <= 120; tick++) {
            double t = now - 2.0 + tick / 60.0;
            pos[0] = 270.5f;
            pos[1] = 200.5f + speed * (float)(t - (now - 2.0));
            pos[2] = z;
            sv_trail_add(&trail, t, pos);
        }
        float eye[3] = {270.5f - away, 0, z - 1.1f};
        float seen_y = pos[1] - speed * (float)latency;
        eye[1] = seen_y;  // the shooter stands level with where it saw the victim
        float dir[3] = {270.5f - eye[0], seen_y - eye[1], z - eye[2]};
        EXPECT_EQ(sv_hit_plausible(eye, dir, pos, trail, now, 128), latency <= 0.25);
    }
}

TEST(GuardPending, AFewPerAddress) {
    const uint32_t waiting[] = {7, 7, 9, 7};
    EXPECT_FALSE(sv_pending_allowed(waiting, 4, 7, 3));
    EXPECT_TRUE(sv_pending_allowed(waiting, 4, 7, 4));
    EXPECT_TRUE(sv_pending_allowed(waiting, 4, 9, 2));
    EXPECT_TRUE(sv_pending_allowed(waiting, 4, 7, 0));  // no limit
    EXPECT_TRUE(sv_pending_allowed(waiting, 4, 0, 1));  // bots and tests without sockets
}

TEST(GuardChat, WhatTheClientsCanDraw) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"plain text ~", "plain text ~"},
        {"tab\tbell\x07" "del\x7F", "tab bell del "},
        {"caf\xC3\xA9", "caf?"},                  // one character of two bytes
        {"\xE2\x82\xAC 5", "? 5"},                // three bytes
        {"latin \xE9\xE8", "latin ??"},          // single high bytes
        {"\x80\x80", "?"},                       // stray continuation bytes: one character
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        char out[32];
        size_t n = sv_chat_text(c.in, strlen(c.in) + 1, out, sizeof out);
        EXPECT_STREQ(out, c.out);
        EXPECT_EQ(n, strlen(c.out));
    }
    // Bounded by both sizes.
    char small[4];
    EXPECT_EQ(sv_chat_text("abcdef", 6, small, sizeof small), 3u);
    EXPECT_STREQ(small, "abc");
    char out[8];
    const char unterminated[3] = {'x', 'y', 'z'};
    EXPECT_EQ(sv_chat_text(unterminated, 3, out, sizeof out), 3u);
    EXPECT_STREQ(out, "xyz");
}

}  // namespace
