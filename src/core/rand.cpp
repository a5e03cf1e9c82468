#include "core/rand.h"

uint32_t rand_seed = 1;

int rand_next() {
    rand_seed = rand_seed * 214013u + 2531011u;
    return (int)((rand_seed >> 16) & 0x7FFF);
}
