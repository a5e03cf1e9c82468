#pragma once
// The deterministic generator (weapon spread, the map): the same sequence on every run. Every
// other random draw uses the standard generator. Main thread only.
#include <cstdint>

// 1 at program start and never reseeded.
extern uint32_t rand_seed;
// 0..32767: rand_seed := rand_seed * 214013 + 2531011 (mod 2^32), then its bits 16..30.
int rand_next();
