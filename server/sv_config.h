#pragma once
// Command-line options of the game server.
#include <cstddef>
#include <cstdint>
#include <string>

#include "sv_guard.h"

enum SvMode { SV_MODE_CTF = 0, SV_MODE_TC = 1 };

struct SvConfig {
    std::string bind = "127.0.0.1";
    int port = 32887;
    std::string map_file;       // empty: generate the map from `seed`
    uint32_t seed = 1;          // the generator's default map unless --seed was given
    bool seed_given = false;
    int mode = SV_MODE_CTF;
    std::string name = "Hexcairn server";
    std::string team1 = "Blue";
    std::string team2 = "Green";
    int respawn_time = 5;       // seconds from a death to the next spawn
    int capture_limit = 10;     // intel captures that win a game of capture the flag
    // The operator's password for /login; empty: nobody can log in. Never logged or echoed.
    std::string admin_password;
    // Take every position a client reports (building servers, tests), instead of correcting
    // those beyond what the movement model allows.
    bool trust_positions = false;
    int bots = 0;       // bots that fill the teams, 0 to 31
    int bot_skill = 3;  // 1 (slow, wild aim) to 5 (quick, sure aim)
    // The practice arena: a flat, open floor in the middle of the map where the two teams spawn
    // a few steps apart, facing each other, with their intels and bases behind them.
    bool arena = false;
    // Connections from one address that may have the map without having joined (0: no limit):
    // more are refused with "Connection limit", so that idle connections cannot hold every slot.
    int max_pending_per_address = 4;
    // Seconds a connection that has the map may take to join before it is let go ("Join timed
    // out"), 0 for no limit: public servers keep the default against idle connections, the
    // game a newcomer plays first gives the time to read the team menu.
    int join_timeout = (int)SV_JOIN_DEADLINE;
};

enum SvConfigResult { SV_CONFIG_ERROR = 0, SV_CONFIG_OK = 1, SV_CONFIG_HELP = 2 };

// Team names travel in a 10-byte field; the server name is cut at 31 by the browser.
constexpr size_t SV_TEAM_NAME_MAX = 10;
constexpr size_t SV_SERVER_NAME_MAX = 31;

// Fills `config` from the arguments. On SV_CONFIG_ERROR `error` says what was wrong.
int sv_config_parse(int argc, const char* const* argv, SvConfig* config, std::string* error);
// The --help text.
const char* sv_config_usage();
