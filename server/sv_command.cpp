/*
 * Splits a slash line into a name and two arguments, then one chain of name tests in
 * sv_command_run picks the action. The four operator commands share a branch that looks at the
 * player's admin flag first, and login is the function here that sets it. Kick and ban run through
 * remove_player; restart and map run through load_map, which keeps the source stored in the game
 * in step with the loaded map.
 */
#include "sv_command.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/log.h"
#include "net/packet.h"
#include "sv_game.h"
#include "sv_map.h"
#include "world/map.h"

namespace {

struct Words {
    std::string name;  // the command, lower case, without the slash
    std::string first;
    std::string rest;  // everything after the first argument
};

// "/Kick #3  being rude" becomes name "kick", first "#3" and rest "being rude". Parsing starts at
// the second character, so the line must hold at least its slash. Missing arguments come out as
// empty strings.
Words split(const char* line) {
    Words w;
    const char* s = line + 1;
    while (*s && *s != ' ') w.name += (char)std::tolower((unsigned char)*s++);
    while (*s == ' ') s++;
    while (*s && *s != ' ') w.first += *s++;
    while (*s == ' ') s++;
    w.rest = s;
    return w;
}

// A map the operator names: a relative path to a ".vxl" file below the server's folder.
bool map_path_allowed(const std::string& path) {
    // The length test comes first because path[0] and size() - 4 rely on it. Five characters is
    // one letter plus ".vxl", and the ending must be in lower case.
    if (path.size() < 5 || path.size() > 200 || path[0] == '/' || path.compare(path.size() - 4, 4, ".vxl") != 0)
        return false;
    // The cast keeps bytes above 127 from counting as negative, so UTF-8 names pass. A backslash
    // is refused because the loop below splits at '/' alone.
    for (char c : path)
        if ((unsigned char)c < 32 || c == '\\') return false;
    // Looks at each part between slashes: "maps/../a.vxl" fails at its second part, while
    // "a..b.vxl" passes because a part must be exactly "..". After the last part `at` is size() +
    // 1, which ends the loop.
    for (size_t at = 0; at <= path.size();) {
        size_t end = path.find('/', at);
        if (end == std::string::npos) end = path.size();
        if (path.compare(at, end - at, "..") == 0) return false;
        at = end + 1;
    }
    return true;
}

bool all_digits(const std::string& s) {
    // Ten digits are enough for 4294967295 and keep std::stoull in the caller from throwing.
    if (s.empty() || s.size() > 10) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

void tell(SvGame* game, int id, const std::string& text) { sv_game_tell(game, id, text.c_str()); }

// Loads the map source into the store; false (and the old map kept) when it can't be loaded.
bool load_map(SvGame* game, int id, const std::string& file, uint32_t seed) {
    if (file.empty()) {
        sv_map_generate(seed);
    } else {
        std::string error;
        if (!sv_map_load_file(file.c_str(), &error)) {
            tell(game, id, "The map can't be loaded: " + error);
            log_warn("%s", error.c_str());
            return false;
        }
    }
    // Stored only after a successful load, since /restart loads again from these two values.
    game->map_file = file;
    game->map_seed = seed;
    log_info("map changed to '%s'", sv_map.name.c_str());
    sv_game_change_map(game);
    return true;
}

// Kicks or bans the player named by the first argument.
void remove_player(SvGame* game, int id, const Words& w, bool ban) {
    // A missing name takes the same way out as an unknown one.
    int target = w.first.empty() ? -1 : sv_game_find_player(game, w.first.c_str());
    if (target < 0) {
        tell(game, id, "No such player: give a name or #id");
        return;
    }
    // The line is built and announced before the kick, while the slot still holds the player's
    // name.
    SvPlayer& t = game->players[target];
    std::string line = std::string(t.name[0] ? t.name : "A player") + (ban ? " was banned" : " was kicked");
    if (!w.rest.empty()) line += ": " + w.rest;
    if (ban && t.address) game->banned.push_back(t.address);
    log_info("%s %s player %i", game->players[id].name, ban ? "banned" : "kicked", target);
    sv_game_announce(game, line.c_str());
    sv_game_kick(game, target, ban ? SV_REASON_BANNED : SV_REASON_KICKED);
}

void login(SvGame* game, int id, const Words& w) {
    SvPlayer& p = game->players[id];
    if (game->admin_password.empty()) {
        tell(game, id, "This server has no operator login");
        return;
    }
    if (p.admin) {
        tell(game, id, "You are logged in already");
        return;
    }
    // A few tries, then the login stays shut for this connection: guessing costs a reconnect.
    if (p.login_failures >= SV_LOGIN_TRIES) {
        tell(game, id, "Too many wrong passwords");
        return;
    }
    // The password is the first argument, so it ends at a space. Only a mismatch here counts as a
    // failed try.
    if (!sv_secret_equal(w.first, game->admin_password)) {
        p.login_failures++;
        log_warn("player %i: wrong operator password", id);
        tell(game, id, "Wrong password");
        return;
    }
    p.admin = true;
    log_info("%s logged in as operator", p.name);
    tell(game, id, "Logged in as operator: /kick, /ban, /restart and /map are yours");
}

}  // namespace

void sv_command_run(SvGame* game, int id, const char* line) {
    SvPlayer& p = game->players[id];
    Words w = split(line);
    // The line itself is not logged: /login carries the password.
    log_info("%s used /%s", p.name, w.name.c_str());
    if (w.name == "help") {
        tell(game, id, "Commands: /help, /kill, /ratio, /login PASSWORD");
        if (p.admin) tell(game, id, "Operator: /kick NAME|#ID [reason], /ban NAME|#ID [reason], /restart, /map SEED|FILE.vxl");
    } else if (w.name == "kill") {
        // Only a living player of team 0 or 1 can do this, and counts as their own killer.
        if (p.alive && p.team < 2) sv_game_kill(game, id, id, KILL_FALL);
    } else if (w.name == "ratio") {
        char text[96];
        // Without deaths the ratio is the kill count: 5 and 0 give 5.00, 3 and 2 give 1.50.
        double ratio = p.deaths ? (double)p.kills / p.deaths : (double)p.kills;
        snprintf(text, sizeof text, "%u kills, %u deaths: a ratio of %.2f", p.kills, p.deaths, ratio);
        tell(game, id, text);
    } else if (w.name == "login") {
        login(game, id, w);
    } else if (w.name == "kick" || w.name == "ban" || w.name == "restart" || w.name == "map") {
        if (!p.admin) {
            tell(game, id, "/" + w.name + " is for the operator (/login first)");
        } else if (w.name == "kick" || w.name == "ban") {
            remove_player(game, id, w, w.name == "ban");
        } else if (w.name == "restart") {
            // The map as it was at the start, everything on it back to a fresh game.
            if (load_map(game, id, game->map_file, game->map_seed)) sv_game_announce(game, "The game restarts");
        } else if (all_digits(w.first) && std::stoull(w.first) <= 4294967295ULL) {
            // The empty file name makes load_map generate the map from the seed.
            load_map(game, id, "", (uint32_t)std::stoull(w.first));
        } else if (map_path_allowed(w.first)) {
            load_map(game, id, w.first, game->map_seed);
        } else {
            tell(game, id, "/map needs a seed (0 to 4294967295) or a .vxl file below the server's folder");
        }
    } else {
        tell(game, id, "Unknown command /" + w.name + " (try /help)");
    }
}
