/*
 * Runs the client in its own folder and drives it from outside through xdotool commands. The order
 * is prepare, which fills the run folder and sets output_path, then start, then input or
 * screenshots, then stop. GameWindow carries the state between these calls: the child process, the
 * log path and the window id, which is looked up on first use and then reused. Pauses after input
 * give the client time to act on it.
 */
#include "support/game_window.h"

#include <lodepng.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <regex>
#include <set>

#include "support/server_harness.h"

namespace fs = std::filesystem;

void game_window_pause(double seconds) {
    // Splits the time into whole seconds and nanoseconds: 1.5 becomes 1 and 500000000.
    struct timespec t = {(time_t)seconds, (long)((seconds - (time_t)seconds) * 1e9)};
    nanosleep(&t, nullptr);
}

void game_window_prepare(GameWindow* game, const std::vector<std::pair<std::string, std::string>>& settings) {
    std::string config = read_text(HEXCAIRN_SOURCE_DIR "/resources/config.ini");
    // The defaults come first and the caller's settings after them, so a setting with the same key
    // is applied last and wins.
    std::vector<std::pair<std::string, std::string>> all = {{"show_news", "0"}, {"lan_discovery_address", "127.0.0.1"},
                                                              {"name", "Tester"}};
    all.insert(all.end(), settings.begin(), settings.end());
    // Keeps the line start and the padding before '=', so "name   = Foo" becomes "name   =
    // Tester". A key the file lacks is not added. The key is read as a regular expression, and '$'
    // in a value is special to the replacement.
    for (const auto& [key, value] : all)
        config = std::regex_replace(config, std::regex("(^|\n)" + key + "( *)= [^\n]*"), "$1" + key + "$2= " + value);
    write_text(game->run->file("config.ini"), config);
    for (const char* assets : {"png", "kv6", "wav", "fonts"}) {
        std::error_code error;
        // Errors are dropped, so links already there from an earlier call simply stay.
        fs::create_directory_symlink(fs::path(HEXCAIRN_RUN_DIR) / assets, game->run->file(assets), error);
    }
    game->output_path = game->run->file("output.txt");
}

void game_window_start(GameWindow* game, int port) {
    game->process = child_start(HEXCAIRN_RUN_DIR "/hexcairn", {"-qbx://127.0.0.1:" + std::to_string(port)},
                                game->run->path, game->output_path);
}

void game_window_stop(GameWindow* game) {
    // The pid must be positive here: kill with -1 would signal every process the user may signal.
    if (game->process.pid <= 0 || game->process.status != -1) return;
    kill(game->process.pid, SIGTERM);
    // child_wait falls back to SIGKILL if the client hasn't ended after 15 seconds.
    child_wait(&game->process, 15);
}

std::string game_window_log(const GameWindow& game) { return read_text(game.output_path); }

// Returns an empty string when the command can't be started. Trailing newlines and spaces are cut
// because the result is pasted into the middle of further command lines.
static std::string command_output(const std::string& command) {
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return out;
    char buffer[256];
    while (fgets(buffer, sizeof buffer, pipe)) out += buffer;
    pclose(pipe);
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
    return out;
}

bool game_window_find(GameWindow* game, double seconds) {
    harness_wait_until(
        [&] {
            // Each try overwrites the id, so after a timeout it is empty and the function answers
            // false. If the process has several windows, the first one listed is taken.
            game->window = command_output("xdotool search --pid " + std::to_string(game->process.pid) +
                                          " 2>/dev/null | head -n 1");
            return !game->window.empty();
        },
        seconds);
    return !game->window.empty();
}

// Looks the window up if that hasn't happened yet, so callers may skip game_window_find.
bool game_window_focus(GameWindow* game) {
    if (game->window.empty() && !game_window_find(game)) return false;
    bool ok = system(("xdotool windowfocus --sync " + game->window + " 2>/dev/null").c_str()) == 0;
    game_window_pause(0.3);
    return ok;
}

bool game_window_xdotool(GameWindow* game, const std::string& command) {
    if (game->window.empty() && !game_window_find(game)) return false;
    size_t space = command.find(' ');
    // The window option must follow the verb: "key F5" becomes "key --window ID F5". rest keeps
    // its leading space, and a command without a space is all verb.
    std::string verb = command.substr(0, space), rest = space == std::string::npos ? "" : command.substr(space);
    bool ok = system(("xdotool " + verb + " --window " + game->window + rest).c_str()) == 0;
    game_window_pause(0.3);
    return ok;
}

bool game_window_mouse_move(GameWindow* game, int dx, int dy, int steps) {
    if (!game_window_focus(game)) return false;
    bool ok = true;
    for (int i = 0; i < steps; i++) {
        // Integer division drops the remainder: dx = 10 in 4 steps moves 2 each time, 8 in total.
        // The "--" keeps negative distances from being read as options.
        ok &= system(("xdotool mousemove_relative -- " + std::to_string(dx / steps) + " " +
                      std::to_string(dy / steps))
                         .c_str()) == 0;
        game_window_pause(0.15);
    }
    game_window_pause(0.3);
    return ok;
}

ShotImage game_window_screenshot(GameWindow* game, const std::string& kept_as) {
    const std::string folder = game->run->file("screenshots");
    // The file name isn't known beforehand, so the new picture is recognised by its absence from
    // this list, which must be taken before the key press.
    std::set<std::string> before;
    if (fs::is_directory(folder))
        for (const auto& e : fs::directory_iterator(folder)) before.insert(e.path().string());
    ShotImage image;
    if (!game_window_xdotool(game, "key F5")) return image;
    std::string shot;
    harness_wait_until(
        [&] {
            if (!fs::is_directory(folder)) return false;
            for (const auto& e : fs::directory_iterator(folder))
                if (!before.count(e.path().string()) && e.file_size() > 0) shot = e.path().string();
            // A picture still being written fails to decode, so the wait goes on until it is
            // complete.
            return !shot.empty() && lodepng::decode(image.pixels, image.width, image.height, shot) == 0;
        },
        15);
    // A file that never decoded is copied too, which leaves something to look at. Copy errors
    // don't affect the result.
    if (!shot.empty() && !kept_as.empty()) {
        std::error_code error;
        fs::create_directories(fs::path(kept_as).parent_path(), error);
        fs::copy_file(shot, kept_as, fs::copy_options::overwrite_existing, error);
    }
    return image;
}
