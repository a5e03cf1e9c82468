#pragma once
// The server program: options, map, host, and the fixed-rate tick loop.
#include <atomic>
#include <cstdint>

#include "sv_config.h"

constexpr int SERVER_TICK_RATE = 60;

// Figures of a running server, safe to read from another thread (the load benchmark).
struct ServerStats {
    std::atomic<uint64_t> ticks{0};
    std::atomic<double> busy_total{0};  // seconds spent handling packets and ticking (not waiting)
    std::atomic<double> busy_max{0};    // longest single tick
    std::atomic<uint64_t> packets_in{0};
    std::atomic<uint64_t> packets_out{0};  // game packets queued, one per recipient
    std::atomic<uint64_t> malformed{0};
    std::atomic<bool> reset{false};     // set to start the figures afresh at the next tick
    std::atomic<int> port{0};           // the port listened on, once open
    std::atomic<bool> ready{false};
};

// The whole program: parses the options and serves until SIGINT or SIGTERM. Exit status 0,
// 1 for a start-up failure, 2 for bad options.
int server_main(int argc, char** argv);
// Loads the map, opens the host and serves until `stop` is set. 0 on a clean stop, 1 when the
// map or the host could not be set up. One server per process (the map store is global).
int server_run(const SvConfig& config, const std::atomic<bool>& stop, ServerStats* stats);
