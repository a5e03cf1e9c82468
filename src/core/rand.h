#pragma once
// Every random draw of the program. Two sources: the deterministic generator (weapon spread, the
// map), the same sequence on every run; and the standard generator for everything else (effects,
// sounds), read only through rand_unit and its friends so that its range (RAND_MAX differs
// between C libraries, 32767 on some and 2^31 - 1 on others) never leaks into a caller.
// Main thread only.
#include <cstdint>

// 1 at program start and never reseeded.
extern uint32_t rand_seed;
// 0..32767: rand_seed := rand_seed * 214013 + 2531011 (mod 2^32), then its bits 16..30.
int rand_next();

// A draw `value` of a generator whose results run from 0 to `max`, scaled into [0, 1): `max`
// itself gives the largest float below 1, never 1.
float rand_scale(long value, long max);
// The standard generator: uniform in [0, 1), in [-1, 1), and an integer in [0, n) (0 when n < 1).
float rand_unit();
float rand_signed();
int rand_below(int n);
