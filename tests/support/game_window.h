#pragma once
// The real client program as a player runs it, for the end-to-end tests: a run folder of its
// own (a copy of the shipped config.ini with some settings changed, the asset folders linked),
// the program joining a server on 127.0.0.1, and its window driven with xdotool: key presses,
// held keys, mouse buttons, screenshots through the client's own screenshot key.
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "support/core_fixtures.h"

// A decoded screenshot, RGBA rows from the top.
struct ShotImage {
    std::vector<unsigned char> pixels;
    unsigned width = 0, height = 0;
    // RGB of (x, y), red in the low byte.
    uint32_t at(unsigned x, unsigned y) const {
        const unsigned char* p = &pixels[((size_t)y * width + x) * 4];
        return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16;
    }
    // Pixels of the rectangle [x0, x1) x [y0, y1) that match.
    int count(unsigned x0, unsigned y0, unsigned x1, unsigned y1, bool (*match)(uint32_t)) const {
        int n = 0;
        for (unsigned y = y0; y < y1 && y < height; y++)
            for (unsigned x = x0; x < x1 && x < width; x++) n += match(at(x, y));
        return n;
    }
};

struct GameWindow {
    std::unique_ptr<TempFolder> run = std::make_unique<TempFolder>();
    ChildProcess process;
    std::string output_path;
    std::string window;  // X window id, once found
};

// Writes the run folder: the shipped config.ini with show_news off, the LAN discovery address
// 127.0.0.1 and each (key, value) of `settings` replaced, and links to the asset folders.
void game_window_prepare(GameWindow* game, const std::vector<std::pair<std::string, std::string>>& settings);
// Starts the client joining 127.0.0.1:port (its standard error goes to output_path).
void game_window_start(GameWindow* game, int port);
// Asks it to end (SIGTERM) and waits for it.
void game_window_stop(GameWindow* game);
std::string game_window_log(const GameWindow& game);
// Finds the client's window within `seconds`; false when it has none.
bool game_window_find(GameWindow* game, double seconds = 10);
// Gives the window the keyboard focus (and, with a captured cursor, the pointer).
bool game_window_focus(GameWindow* game);
// One xdotool command on the client's window: "key 1", "keydown w", "mousedown 1", ...;
// a short pause follows so that the client's next frame sees it.
bool game_window_xdotool(GameWindow* game, const std::string& command);
// Relative pointer motion in `steps` equal steps (the client re-centres a captured cursor
// between frames, so one long move would be cut at the window's edge).
bool game_window_mouse_move(GameWindow* game, int dx, int dy, int steps = 4);
// The screenshot key; answers the picture (empty when none came) and keeps a copy at
// `kept_as` when it is not empty.
ShotImage game_window_screenshot(GameWindow* game, const std::string& kept_as);

// Pause of the test itself.
void game_window_pause(double seconds);
