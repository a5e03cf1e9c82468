/*
 * Writes one log line and returns 0, ignoring its arguments.
 */
#include "core/main.h"

#include "core/log.h"

int main_run(int, char**) {
    log_info("Game started!");
    return 0;
}
