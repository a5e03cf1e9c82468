/*
 * Turns the command line into an SvConfig, or into an error text and a status code. One pass over
 * the arguments handles the options without a value first, then finds the value of the others,
 * then checks and stores it in a long chain of name tests. Rules between two options wait until
 * the loop is done, because options may come in any order. The first mistake ends the parse with
 * the config partly filled, so its contents count only with SV_CONFIG_OK.
 */
#include "sv_config.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

const char* sv_config_usage() {
    // The ranges and defaults in this text are written out by hand. A changed limit must also be
    // changed in the matching check and error message in sv_config_parse; the 30 of --respawn, for
    // one, stands in all three.
    return "Usage: hexcairn-server [options]\n"
           "  --bind ADDRESS     address to listen on (default 127.0.0.1; 0.0.0.0 for a LAN game)\n"
           "  --port N           UDP port of the game and of the ping answers (default 32887)\n"
           "  --map FILE.vxl     play this map\n"
           "  --seed N           play a generated map made from seed N (the default without --map)\n"
           "  --mode ctf|tc      capture the flag (default) or territory control\n"
           "  --name TEXT        server name shown in the LAN browser (at most 31 characters)\n"
           "  --team1 TEXT       name of the first team (at most 10 characters, default Blue)\n"
           "  --team2 TEXT       name of the second team (at most 10 characters, default Green)\n"
           "  --respawn N        seconds from a death to the next spawn, 0 to 30 (default 5)\n"
           "  --capture-limit N  intel captures that win the game, 1 to 255 (default 10)\n"
           "  --admin-password P the password of '/login P', which gives /kick, /ban, /restart and\n"
           "                     /map (default: none, nobody can log in)\n"
           "  --trust-positions  take every position a client reports, however far it moved\n"
           "  --bots N           bots that play in both teams, 0 to 31 (default 0); they leave as\n"
           "                     people join a full server, and always leave a slot free\n"
           "  --bot-skill N      how well the bots aim and how quickly they react, 1 to 5 (default 3)\n"
           "  --arena            capture the flag in a small flat arena in the middle of the map,\n"
           "                     the teams spawning 12 blocks apart (duels, practice, tests)\n"
           "  --max-pending-per-address N\n"
           "                     connections from one address that may wait without joining,\n"
           "                     0 to 32, 0 for no limit (default 4)\n"
           "  --join-timeout S   seconds a connection that has the map may take to join before it\n"
           "                     is let go, 0 to 86400, 0 for no limit (default 30)\n"
           "  --help             print this text and exit\n";
}

// Whole decimal number inside [min, max]; anything else is an error.
static bool parse_number(const std::string& text, long long min, long long max, long long* out) {
    // Twelve digits leave room for the largest seed, which has ten, and always fit a long long.
    // Leading zeros count towards the length, so "007" is 7.
    if (text.empty() || text.size() > 12) return false;
    // strtoll alone would take leading spaces, a sign and trailing text. With this test "-1", "+5"
    // and "10x" are all refused.
    for (char c : text)
        if (c < '0' || c > '9') return false;
    // strtoll sets errno on failure but does not clear it on success, so an old error would
    // otherwise look like a new one.
    errno = 0;
    long long value = strtoll(text.c_str(), nullptr, 10);
    if (errno || value < min || value > max) return false;
    *out = value;
    return true;
}

// Accepts ASCII from space to '~'. Each character is then one byte, so the callers' size() limits
// count characters. An empty text passes, which is why the callers test for that themselves.
static bool printable(const std::string& text) {
    for (unsigned char c : text)
        if (c < 32 || c > 126) return false;
    return true;
}

// Starts from the defaults, so whatever the caller had in the config is lost. argv[0], the
// program's name, is skipped. An option given twice keeps its last value: "--port 4000 --port
// 5000" ends with 5000.
int sv_config_parse(int argc, const char* const* argv, SvConfig* config, std::string* error) {
    *config = SvConfig{};
    bool map_given = false;
    for (int i = 1; i < argc; i++) {
        std::string arg = argv[i];
        // Takes effect as soon as it is reached: mistakes after it go unreported, while one before
        // it has already ended the parse.
        if (arg == "--help" || arg == "-h") return SV_CONFIG_HELP;
        // This and --arena are compared whole, before any '=' is split off. "--arena=1" therefore
        // doesn't match here and ends as an unknown option at the bottom of the chain.
        if (arg == "--trust-positions") {
            config->trust_positions = true;
            continue;
        }
        if (arg == "--arena") {
            config->arena = true;
            continue;
        }
        // rfind with position 0 tests whether the argument starts with "--".
        if (arg.rfind("--", 0) != 0) {
            *error = "unexpected argument '" + arg + "' (see --help)";
            return SV_CONFIG_ERROR;
        }
        std::string value;
        // Splits at the first '=', so a value may contain more of them: "--name=a=b" gives the
        // name "a=b". "--name=" gives an empty value, which the option's own check refuses.
        size_t eq = arg.find('=');
        if (eq != std::string::npos) {
            value = arg.substr(eq + 1);
            arg = arg.substr(0, eq);
        } else {
            // Tells an unknown option from a known one whose value is missing. A new option with a
            // value needs its name here as well as a branch below; without it only the
            // "--option=value" form would work.
            static const char* const with_value[] = {"--bind", "--port", "--map", "--seed", "--mode", "--name",
                                                     "--team1", "--team2", "--respawn", "--capture-limit",
                                                     "--admin-password", "--bots", "--bot-skill",
                                                     "--max-pending-per-address", "--join-timeout"};
            bool known = false;
            for (const char* name : with_value) known |= arg == name;
            if (!known) {
                *error = "unknown option '" + arg + "' (see --help)";
                return SV_CONFIG_ERROR;
            }
            if (i + 1 >= argc) {
                *error = "option " + arg + " needs a value";
                return SV_CONFIG_ERROR;
            }
            // The next argument is taken as it stands, even when it starts with dashes, and the
            // increment keeps the loop from reading it again as an option.
            value = argv[++i];
        }
        long long number = 0;
        if (arg == "--bind") {
            if (value.empty()) {
                *error = "--bind needs an address";
                return SV_CONFIG_ERROR;
            }
            config->bind = value;
        } else if (arg == "--port") {
            if (!parse_number(value, 1, 65535, &number)) {
                *error = "--port must be a number from 1 to 65535, not '" + value + "'";
                return SV_CONFIG_ERROR;
            }
            config->port = (int)number;
        } else if (arg == "--map") {
            if (value.empty()) {
                *error = "--map needs a file name";
                return SV_CONFIG_ERROR;
            }
            // Only an empty name is refused here; the file itself is not opened during the parse.
            config->map_file = value;
            map_given = true;
        } else if (arg == "--seed") {
            if (!parse_number(value, 0, 4294967295LL, &number)) {
                *error = "--seed must be a number from 0 to 4294967295, not '" + value + "'";
                return SV_CONFIG_ERROR;
            }
            // The range check ends at the largest 32-bit value, so the cast loses nothing.
            config->seed = (uint32_t)number;
            // A flag of its own is needed because 0 is a valid seed and can't stand for "not
            // given".
            config->seed_given = true;
        } else if (arg == "--mode") {
            if (value == "ctf") {
                config->mode = SV_MODE_CTF;
            } else if (value == "tc") {
                config->mode = SV_MODE_TC;
            } else {
                *error = "--mode must be ctf or tc, not '" + value + "'";
                return SV_CONFIG_ERROR;
            }
        } else if (arg == "--name") {
            if (value.empty() || value.size() > SV_SERVER_NAME_MAX || !printable(value)) {
                *error = "--name must be 1 to 31 printable characters";
                return SV_CONFIG_ERROR;
            }
            config->name = value;
        } else if (arg == "--team1" || arg == "--team2") {
            // Both team names share this branch; arg still holds the option's name, for the
            // message and for choosing the field.
            if (value.empty() || value.size() > SV_TEAM_NAME_MAX || !printable(value)) {
                *error = arg + " must be 1 to 10 printable characters";
                return SV_CONFIG_ERROR;
            }
            (arg == "--team1" ? config->team1 : config->team2) = value;
        } else if (arg == "--respawn") {
            if (!parse_number(value, 0, 30, &number)) {
                *error = "--respawn must be a number of seconds from 0 to 30, not '" + value + "'";
                return SV_CONFIG_ERROR;
            }
            config->respawn_time = (int)number;
        } else if (arg == "--capture-limit") {
            if (!parse_number(value, 1, 255, &number)) {
                *error = "--capture-limit must be a number from 1 to 255, not '" + value + "'";
                return SV_CONFIG_ERROR;
            }
            config->capture_limit = (int)number;
        } else if (arg == "--admin-password") {
            // The text travels in a chat line of at most 255 characters after "/login ".
            if (value.empty() || value.size() > 128 || !printable(value) || value.find(' ') != std::string::npos) {
                *error = "--admin-password must be 1 to 128 printable characters without spaces";
                return SV_CONFIG_ERROR;
            }
            // Spaces are refused because the chat command splits its line at them: a password "a
            // b" would arrive as "a" and never match.
            config->admin_password = value;
        } else if (arg == "--bots") {
            if (!parse_number(value, 0, 31, &number)) {
                *error = "--bots must be a number from 0 to 31, not '" + value + "'";
                return SV_CONFIG_ERROR;
            }
            config->bots = (int)number;
        } else if (arg == "--bot-skill") {
            // The same range as SV_BOT_SKILL_MIN to SV_BOT_SKILL_MAX in sv_bot.h, written out
            // here, so the two must change together.
            if (!parse_number(value, 1, 5, &number)) {
                *error = "--bot-skill must be a number from 1 to 5, not '" + value + "'";
                return SV_CONFIG_ERROR;
            }
            config->bot_skill = (int)number;
        } else if (arg == "--max-pending-per-address") {
            if (!parse_number(value, 0, 32, &number)) {
                *error = "--max-pending-per-address must be a number from 0 to 32, not '" + value + "'";
                return SV_CONFIG_ERROR;
            }
            // 0 passes through unchanged and stands for no limit, as it does for --join-timeout
            // below.
            config->max_pending_per_address = (int)number;
        } else if (arg == "--join-timeout") {
            if (!parse_number(value, 0, 86400, &number)) {
                *error = "--join-timeout must be a number of seconds from 0 to 86400, not '" + value + "'";
                return SV_CONFIG_ERROR;
            }
            config->join_timeout = (int)number;
        } else {
            *error = "unknown option '" + arg + "' (see --help)";
            // Reached by names written with '=', such as "--foo=1", since that form skips the list
            // of known options above.
            return SV_CONFIG_ERROR;
        }
    }
    // Tested on the final values: "--arena --mode tc" fails in either order, while a later "--mode
    // ctf" makes it valid again.
    if (config->arena && config->mode != SV_MODE_CTF) {
        *error = "--arena is a capture-the-flag arena: it excludes --mode tc";
        return SV_CONFIG_ERROR;
    }
    // Goes by what was given and not by the values, so even "--seed 0" clashes with --map. Giving
    // neither is fine.
    if (map_given && config->seed_given) {
        *error = "--map and --seed exclude each other";
        return SV_CONFIG_ERROR;
    }
    return SV_CONFIG_OK;
}
