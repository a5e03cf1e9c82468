#include "core/rand.h"

#include <cstdlib>

uint32_t rand_seed = 1;

int rand_next() {
    rand_seed = rand_seed * 214013u + 2531011u;
    return (int)((rand_seed >> 16) & 0x7FFF);
}

float rand_scale(long value, long max) {
    if (max <= 0 || value <= 0) return 0.0f;
    const float below_one = 0x1.fffffep-1f;
    // In double first: a large max rounds in float to the value next to it, which would give 1.
    const double r = (double)value / ((double)max + 1.0);
    const float f = (float)r;
    return f < below_one ? f : below_one;
}

float rand_unit() { return rand_scale(std::rand(), RAND_MAX); }

float rand_signed() { return rand_unit() * 2.0f - 1.0f; }

int rand_below(int n) {
    if (n < 1) return 0;
    const int k = (int)(rand_unit() * (float)n);
    return k < n ? k : n - 1;
}
