/*
 * Runs the server from options to exit on one loop that drains network events, then ticks bots and
 * game at a fixed rate. Events go into the game as they arrive; what the game answers gathers in
 * its outbox and kick list, which are sent after each tick. Bots and game are shared by these
 * steps without a lock, so they belong to the loop's thread. The signal handler only sets a flag,
 * which the loop checks once per pass.
 */
#include "server.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <string>

#include "core/log.h"
#include "sv_bot.h"
#include "sv_game.h"
#include "sv_map.h"
#include "sv_net.h"
#include "world/map.h"

namespace {

std::atomic<bool> stop_requested{false};

void on_signal(int) { stop_requested = true; }

// The game lives for the whole run; one record so that it is reset in one assignment.
SvGame game;
SvBots bots;

void handle(const SvNetEvent& event, ServerStats* stats) {
    switch (event.type) {
    case SV_NET_JOIN:
        // Comes before the connect because a bot may hold the very slot the newcomer was given.
        sv_bot_make_room(&bots, &game, event.id);
        sv_game_connect(&game, event.id, event.address);
        break;
    case SV_NET_LEAVE:
        sv_game_disconnect(&game, event.id);
        break;
    case SV_NET_PACKET:
        stats->packets_in++;
        if (!sv_game_receive(&game, event.id, event.data.data(), event.data.size())) stats->malformed++;
        break;
    default:
        break;
    }
}

void deliver(ServerStats* stats) {
    // Bots live in here: what the game tells them goes nowhere.
    uint32_t people = ~0u;
    // Clears the bit of each bot's slot: with bots in slots 0 and 2 the mask ends in binary 1010,
    // so a message to slots 0 and 1 goes out to slot 1 alone and counts as one packet.
    for (int id = 0; id < SV_PLAYERS_MAX; id++)
        if (sv_bot_is(&bots, id)) people &= ~(1u << id);
    for (const SvMessage& m : game.outbox) {
        uint32_t to = m.to & people;
        sv_net_send(to, m.data.data(), m.data.size());
        stats->packets_out += (uint64_t)__builtin_popcount(to);
    }
    game.outbox.clear();
    for (const SvKick& k : game.kicks) sv_net_kick(k.id, k.reason);
    game.kicks.clear();
    sv_net_flush();
}

}  // namespace

int server_run(const SvConfig& config, const std::atomic<bool>& stop, ServerStats* stats) {
    using clock = std::chrono::steady_clock;
    map_init();
    if (!config.map_file.empty()) {
        std::string error;
        if (!sv_map_load_file(config.map_file.c_str(), &error)) {
            log_error("%s", error.c_str());
            return 1;
        }
    } else {
        sv_map_generate(config.seed);
    }
    log_info("map changed to '%s'", sv_map.name.c_str());
    game = SvGame{};
    sv_game_init(&game, config);
    sv_bot_init(&bots, config.bots, config.bot_skill, config.seed);
    // Compress the map before anyone waits for it; later ones are made beside the ticks.
    sv_map_snapshot();
    sv_map_compressor_start();
    if (!sv_net_open(config.bind.c_str(), config.port)) {
        // The compressor is already running here, so this failure has to stop it too.
        sv_map_compressor_stop();
        return 1;
    }
    sv_net.info = SvNetInfo{config.name, config.mode == SV_MODE_CTF ? "ctf" : "tc", sv_map.name, 0};
    stats->port = sv_net_port();
    log_info("'%s' listening on %s port %i (%s)", config.name.c_str(), config.bind.c_str(), stats->port.load(),
             sv_net.info.mode.c_str());
    // Set after the port, so a thread that sees it true can read the port.
    stats->ready = true;

    const auto start = clock::now();
    auto seconds = [&] { return std::chrono::duration<double>(clock::now() - start).count(); };
    const double step = 1.0 / SERVER_TICK_RATE;
    double next_tick = 0;
    double busy = 0;
    while (!stop) {
        double now = seconds();
        // Cut to whole milliseconds: 16.7 ms waits 16, and under 1 ms left polls without waiting
        // until the tick is due.
        uint32_t wait = next_tick > now ? (uint32_t)((next_tick - now) * 1000.0) : 0;
        SvNetEvent event = sv_net_poll(wait);
        // Taken after the waiting poll, so idle time stays out of the busy figure.
        double t0 = seconds();
        while (event.type != SV_NET_NONE) {
            handle(event, stats);
            event = sv_net_poll(0);
        }
        now = seconds();
        busy += now - t0;
        // Not due yet: the busy time is kept and charged to the coming tick.
        if (now < next_tick) continue;
        sv_bot_tick(&bots, &game, now);
        sv_game_tick(&game, now, (float)step);
        deliver(stats);
        sv_net.info.players = sv_game_player_count(&game);
        double took = busy + (seconds() - now);
        busy = 0;
        // The exchange reads and clears the request in one step; packet counts run on.
        if (stats->reset.exchange(false)) {
            stats->ticks = 0;
            stats->busy_total = 0;
            stats->busy_max = 0;
        }
        stats->ticks++;
        stats->busy_total = stats->busy_total + took;
        if (took > stats->busy_max) stats->busy_max = took;
        next_tick += step;
        // Up to 0.25 s behind, about 15 ticks, is made up by ticking without waits; beyond that
        // the missed ticks are dropped.
        if (next_tick < now - 0.25) next_tick = now;  // after a stall, do not race to catch up
    }
    log_info("server stopping");
    sv_map_compressor_stop();
    sv_net_close();
    return 0;
}

int server_main(int argc, char** argv) {
    SvConfig config;
    std::string error;
    switch (sv_config_parse(argc, argv, &config, &error)) {
    case SV_CONFIG_HELP:
        fputs(sv_config_usage(), stdout);
        return 0;
    case SV_CONFIG_ERROR:
        fprintf(stderr, "hexcairn-server: %s\n", error.c_str());
        return 2;
    default:
        break;
    }
    signal(SIGINT, on_signal);
    signal(SIGTERM, on_signal);
    signal(SIGPIPE, SIG_IGN);
    ServerStats stats;
    int status = server_run(config, stop_requested, &stats);
    // No ticks after a failed start, so this also avoids dividing by zero.
    if (stats.ticks)
        log_info("%llu ticks, %.3f ms per tick on average, %.3f ms at most", (unsigned long long)stats.ticks.load(),
                 stats.busy_total * 1000.0 / (double)stats.ticks, stats.busy_max * 1000.0);
    return status;
}
