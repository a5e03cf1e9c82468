#include "app/main.h"

#define GLFW_INCLUDE_NONE  // the window and its keys, not the GL header
#include <GLFW/glfw3.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "app/frame.h"
#include "app/playback.h"
#include "audio/sound.h"
#include "core/config.h"
#include "core/file.h"
#include "core/log.h"
#include "core/window.h"
#include "game/camera.h"
#include "game/chat.h"
#include "game/game.h"
#include "game/model.h"
#include "game/player.h"
#include "game/grenade.h"
#include "game/particle.h"
#include "game/tracer.h"
#include "game/weapon.h"
#include "net/connection.h"
#include "net/download.h"
#include "net/handlers.h"
#include "net/network.h"
#include "net/ping.h"
#include "net/recorder.h"
#include "render/chunk.h"
#include "render/font.h"
#include "render/gfx.h"
#include "render/texture.h"
#include "ui/chat.h"
#include "ui/demolist.h"
#include "ui/game_input.h"
#include "ui/hud_game.h"
#include "ui/hud.h"
#include "ui/menu_prompt.h"
#include "ui/run.h"
#include "ui/serverlist.h"
#include "ui/settings.h"
#include "world/map.h"

// The community news page opened at exit when show_news is set; a build without one opens
// nothing.
#ifndef HEXCAIRN_NEWS_URL
#define HEXCAIRN_NEWS_URL ""
#endif

const char* main_news_url = HEXCAIRN_NEWS_URL;

MainSteps main_steps(MainLoopState* state, double dt) {
    MainSteps steps{0, 0, 0.0f};
    state->fixed_accumulator += dt;
    state->variable_accumulator += dt;
    while (state->fixed_accumulator >= MAIN_FIXED_STEP) {
        state->fixed_accumulator -= MAIN_FIXED_STEP;
        steps.fixed++;
    }
    double step = dt < MAIN_FIXED_STEP ? dt : MAIN_FIXED_STEP;
    steps.variable_step = (float)step;
    // A turn in which the clock did not advance takes no variable step (and keeps what it added,
    // nothing): stepping by zero would never empty the accumulator.
    if (step > 0.0) {
        while (state->variable_accumulator >= step) {
            state->variable_accumulator -= step;
            steps.variable++;
        }
    }
    return steps;
}

double main_limiter_remaining(int vsync, double elapsed) {
    if (vsync <= 1) return 0.0;
    double limit = 1.0 / vsync;
    return elapsed < limit ? limit - elapsed : 0.0;
}

// The lower of two frame limits, 0 being none.
static int lower_limit(int a, int b) { return a <= 0 ? b : b <= 0 ? a : a < b ? a : b; }

MainPacing main_pacing(MainPacingInput in) {
    const int vsync_limit = in.vsync > 1 ? in.vsync : 0;
    const bool own_menu_limit = !in.in_game && in.menu_fps > 0;
    int fps = own_menu_limit ? in.menu_fps : vsync_limit;
    if (in.in_game && !in.focused) fps = lower_limit(fps, MAIN_UNFOCUSED_FPS);
    if (!in.visible) fps = lower_limit(fps, MAIN_HIDDEN_FPS);
    const int idle_fps = own_menu_limit ? lower_limit(fps, MAIN_MENU_IDLE_FPS) : fps;
    return {fps, idle_fps, fps > 0 && !(in.in_game && in.focused && in.visible)};
}

static void on_signal(int) { window_request_close(); }

static void install_signal_handlers() {
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = on_signal;
    action.sa_flags = SA_RESTART;  // reads and waits elsewhere carry on; the loop sees the flag
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

static void open_log_file() {
    time_t now = time(nullptr);
    struct tm local;
    localtime_r(&now, &local);
    char path[32];
    if (strftime(path, sizeof path, "logs/%m-%d-%Y.log", &local) == 0) return;
    FILE* f = fopen(path, "a");
    if (f) log_set_file(f);
}

// The typed character goes to the menus' widgets and, while it is open, onto the chat line.
static void text_typed(unsigned int codepoint) {
    hud_input_text(codepoint);
    if (game.chat.input_active) {
        const char text[2] = {(char)(codepoint & 0xFF), 0};
        chat_append(text);
    }
}

// A sound that follows a player follows the slot's connected player; any other id has left.
static bool sound_player(int slot, float position[3], float velocity[3]) {
    if (slot < 0 || slot >= PLAYERS_MAX || !game.players[slot].connected) return false;
    const Player& p = game.players[slot];
    position[0] = p.pos.x, position[1] = p.pos.y, position[2] = p.pos.z;
    velocity[0] = p.velocity.x, velocity[1] = p.velocity.y, velocity[2] = p.velocity.z;
    return true;
}

// What applied settings redo: the window, the listener gain, and every model (the model style
// may have changed), built again on its next draw.
static void settings_applied() {
    window_apply_settings();
    sound_volume(settings.volume / 10.0f);
    kv6_rebuild_all();
}

void main_hooks_install() {
    // The map's clock and its block-physics sounds.
    map_hook_time = window_time;
    map_hook_sound = [](int sound, float x, float y, float z) {
        sound_create(nullptr, SOUND_WORLD, sound == MAP_SOUND_DEBRIS ? &sounds.debris : &sounds.bounce, x, y, z);
    };
    // The game screen's side of the connection: the first team choice and the death countdown.
    handlers_hooks.team_menu_open = game_input_team_menu_open;
    handlers_hooks.respawn_countdown_restart = hud_game_countdown_restart;
    // A falling body that comes to rest bursts into particles.
    map_hook_particle = particle_create;
    // The in-game screen's tool input, and its menus that hold the fire.
    game_input_hooks.tool_select = weapon_tool_select;
    game_input_hooks.tool_last = weapon_tool_last;
    game_input_hooks.tool_cycle = weapon_tool_cycle;
    game_input_hooks.reload = weapon_reload;
    game_input_hooks.color_sample = weapon_color_sample;
    game_input_hooks.mouse_button = weapon_mouse_button;
    game_input_hooks.demo_record = recorder_toggle;
    hud_demos_hook_play = playback_start;
    weapon_hook_menu_open = [] { return (int)(run.game_input.menu != GAME_MENU_NONE); };
    // What the weapons tell the server.
    weapon_sends = {.shot = network_send_shot,
                    .hit =
                        [](int player_id, int part) {
                            network_send_hit(player_id, part);
                            hud_game_hit_marker_show();
                        },
                    .melee_hit =
                        [](int player_id) {
                            network_send_hit(player_id, HIT_MELEE);
                            hud_game_hit_marker_show();
                        },
                    .block_action = network_send_block_action,
                    .block_line = network_send_block_line,
                    .grenade = network_send_grenade,
                    .reload = network_send_reload,
                    .color = network_send_color};
    // The game state the network fills, as the player and model drawing see it.
    kv6_hook_team_colour = game_state_team_color;
    player_hook_intel_carried = game_state_intel_carried;
    camera_hook_solids = frame_object_boxes;
    // Sounds that follow a player.
    sound_hook_player = sound_player;
    // The recorder's taps on the connection: with demo_record set a game is recorded from its start.
    network_hook_received = [](const uint8_t* data, size_t length) {
        recorder_received(data, length, settings.demo_record != 0);
    };
    network_hook_sent = recorder_sent;
    // A lost connection returns to the server browser.
    network_hook_disconnected = [] { hud_switch(&hud_serverlist); };
    // The settings screen's apply.
    settings_hook_applied = settings_applied;
    // The window's input: the active screen and its widgets, the chat line, the screenshot key,
    // and the fonts, which are baked for the window's height.
    window_handlers = {.binding = hud_input_binding,
                       .key = hud_input_key,
                       .keyboard = hud_input_keyboard,
                       .mouse_button = hud_input_mouse_button,
                       .cursor_move = hud_input_cursor_move,
                       .scroll = hud_input_scroll,
                       .text = text_typed,
                       .resized =
                           [](int width, int height) {
                               font_clear();
                               gfx_viewport(0, 0, width, height);
                           },
                       .screenshot = screenshot,
                       .typing = [] { return game.chat.input_active; }};
}

void init() {
    gfx_fixed_state();

    // The subsystems, in this order (each module adds its call at its place):
    map_init();  // the map store
    main_hooks_install();  // what the lower modules call back into
    gfx_init();  // GL capability check: buffer objects when the GL major version is above 1
    frame_init();  // the frame's drawing of the map's damage overlay and falling bodies
    font_init();
    player_init();  // the player slots
    particle_init();
    network_init();
    ping_setup();  // the server pinger
    kv6_init();  // the models
    texture_init();
    sound_init();
    tracer_init();
    hud_init();  // the screens; makes the server browser active
    chunk_init();  // chunk scheduling and its workers
    weapon_set();  // refill of the local player's ammunition
}

FrameTimes main_frame_times;

void main_frame_time_add(FrameTimes* times, double seconds) {
    if (!(seconds >= 0.0)) return;
    const double step = seconds * 10000.0;
    const int index = step < MAIN_FRAME_STEPS - 1 ? (int)step : MAIN_FRAME_STEPS - 1;
    times->count[index]++;
    times->frames++;
    if (seconds > times->longest) times->longest = seconds;
}

double main_frame_time_percentile(const FrameTimes* times, double fraction) {
    if (times->frames == 0) return 0.0;
    const double wanted = fraction * (double)times->frames;
    uint64_t seen = 0;
    for (int i = 0; i < MAIN_FRAME_STEPS; i++) {
        seen += times->count[i];
        if ((double)seen >= wanted && seen > 0) return (i + 1) / 10000.0;
    }
    return MAIN_FRAME_STEPS / 10000.0;
}

void deinit() {
    ping_shutdown();  // the server pinger stops first
    const FrameTimes* times = &main_frame_times;
    if (times->frames)
        log_info("Frame times of %llu frames: median %.1f ms, 95%% within %.1f ms, 99%% within %.1f ms, longest %.1f ms",
                 (unsigned long long)times->frames, 1000 * main_frame_time_percentile(times, 0.5),
                 1000 * main_frame_time_percentile(times, 0.95), 1000 * main_frame_time_percentile(times, 0.99),
                 1000 * times->longest);
    if (settings.show_news && main_news_url && main_news_url[0]) file_url_open(main_news_url);
    recorder_stop();  // the recording ends whole, with the state it ended in
    network_shutdown();  // when connected; waits up to a second for the server
    sound_deinit();
    window_deinit();
}

// The address of the command line (without its dash) while its connection is being made: the
// server browser draws it frame by frame; a failure ends the program.
static const char* command_line_address;

static void command_line_connection() {
    int status = network_connect_status();
    if (status == NETWORK_CONNECT_PENDING) return;
    if (status != NETWORK_CONNECT_DONE) {
        log_error("Error: Connection failed (use --help for instructions)");
        exit(1);
    }
    log_info("Connection to %s successful", command_line_address);
    command_line_address = nullptr;
}

// Joins the address of the command line (without its dash): a map file opens at once, a server
// is joined as from the browser; a text that is neither ends the program.
static void command_line_join(const char* address) {
    if (!hud_serverlist_join(address, nullptr)) {
        log_error("Error: Connection failed (use --help for instructions)");
        exit(1);
    }
    if (network_connect_status() == NETWORK_CONNECT_PENDING) command_line_address = address;
}

static void fixed_step(float dt) {
    recorder_step(DEMO_STEP_FIXED, dt);  // a replay takes the same steps between the same packets
    player_update(dt, 1);  // physics of every connected player
    grenade_update(dt);
    // The local player's firing, building and tool timers, while its world is on screen: not
    // behind the menus, nor while a map loads or waits for its first meshes.
    const Hud* hud = hud_active;
    if (hud && hud->draws_world && !connection.download.loading && chunk_world_ready()) weapon_step();
}

static void variable_step(float dt) {
    recorder_step(DEMO_STEP_VARIABLE, dt);
    player_update(dt, 0);  // orientation smoothing
    camera_update(dt);
    tracer_update(dt);
    particle_update(dt);
    map_falling_update(dt);
}

static void network_step() {
    network_update();
    serverlist_update();  // the browser's requests and join
    if (command_line_address) command_line_connection();
    recorder_update(connection.network.connected != 0);
}

const MainTurnSteps main_turn_steps = {fixed_step, variable_step, display, sound_update, network_step, window_update};

double main_turn(MainLoopState* loop, const MainTurnSteps& run) {
    const double dt = (double)window_time() - loop->last_frame_start;
    if (loop->last_frame_start > 0.0) main_frame_time_add(&main_frame_times, dt);
    loop->last_frame_start = window_time();

    const MainSteps steps = main_steps(loop, dt);
    for (int i = 0; i < steps.fixed; i++) run.fixed((float)MAIN_FIXED_STEP);
    for (int i = 0; i < steps.variable; i++) run.variable(steps.variable_step);
    run.frame();
    run.sound();
    run.network();
    run.window();  // swap, then the input of the next turn
    log_flush();   // the count of records folded in the second that just ended
    return dt;
}

static void sleep_for(double seconds) {
    struct timespec duration;
    duration.tv_sec = (time_t)seconds;
    duration.tv_nsec = (long)((seconds - (double)duration.tv_sec) * 1e9);
    nanosleep(&duration, nullptr);
}

// The end of a loop turn: what is left of the frame's time is slept in game (the vsync limit),
// else spent waiting for input, with the network and sound served meanwhile. Idle menus draw
// at their idle rate, but input arriving ends the wait as soon as the full rate allows.
static void pace_frame(double frame_start) {
    const WindowPresence presence = window_presence();
    const MainPacing pacing =
        main_pacing({hud_active == &hud_game, presence.focused, presence.visible, settings.vsync, settings.menu_fps});
    static int logged_fps = -1, logged_idle_fps = -1;
    if (pacing.fps != logged_fps || pacing.idle_fps != logged_idle_fps) {
        logged_fps = pacing.fps, logged_idle_fps = pacing.idle_fps;
        log_info("Frame limit: %i fps, %i fps without input (0: none; %s, %s)", pacing.fps, pacing.idle_fps,
                 presence.focused ? "focused" : "not focused", presence.visible ? "visible" : "hidden");
    }
    if (pacing.fps <= 0) return;
    if (!pacing.wait_input) {
        double remaining = main_limiter_remaining(pacing.fps, window_time() - frame_start);
        if (remaining > 0.0) sleep_for(remaining);
        return;
    }
    const double earliest = frame_start + 1.0 / pacing.fps;
    const double idle_end = pacing.idle_fps > 0 ? frame_start + 1.0 / pacing.idle_fps : earliest;
    double service = frame_start + MAIN_SERVICE_INTERVAL;
    for (double now = window_time();; now = window_time()) {
        const bool input = (double)window_last_input() >= frame_start - MAIN_INPUT_GRACE;
        const double end = input ? earliest : idle_end;
        if (now >= end) break;
        if (now >= service) {
            network_update();
            sound_update();
            service = now + MAIN_SERVICE_INTERVAL;
        }
        // Input wakes the wait early (the callbacks run inside); the turn then ends once the
        // full rate allows.
        window_wait_input((service < end ? service : end) - now);
    }
}

int main_run(int argc, char** argv) {
    install_signal_handlers();

    settings = config_defaults();
    static const char* const folders[] = {"logs", "cache", "screenshots", RECORDER_FOLDER};
    for (const char* folder : folders)
        if (!file_dir_exists(folder)) file_dir_create(folder);
    log_set_level(LOG_INFO);
    open_log_file();
    srand((unsigned)time(nullptr));
    log_info("Game started!");

    config_reload();
    // The usage needs no window: it is answered before the display is opened, so that it works on
    // a terminal without one. The at-exit handler still runs (with show_news, the news page).
    if (argc > 1 && !strcmp(argv[1], "--help")) {
        log_info("Usage: client                     [server browser]");
        log_info("       client -qbx://<ip>:<port>  [custom address]");
        log_info("       client --demo FILE         [replay a recording]");
        atexit(deinit);
        exit(0);
    }
    window_init();
    gfx_load();
    init();
    atexit(deinit);
    window_swapping(settings.vsync == 0 || settings.vsync == 1 ? settings.vsync : 0);

    // On the first start the player chooses a name; a join from the command line waits for it.
    if (!strcmp(settings.name, CONFIG_DEFAULT_NAME)) menu_prompt_ask_name();
    const char* join_after_name = nullptr;
    if (argc > 1 && !strcmp(argv[1], "--demo")) {
        // A recording that cannot be played leaves the browser open, saying why.
        std::string why = "No recording given";
        if (argc < 3 || !playback_start(argv[2], &why)) {
            hud_switch(&hud_demos);
            hud_demos_failed(argc < 3 ? "" : argv[2], why.c_str());
        }
    } else if (argc > 1) {
        join_after_name = argv[1][0] ? argv[1] + 1 : argv[1];
    }

    MainLoopState loop{0.0, 0.0, 0.0};
    while (!window_should_close()) {
        // A worker thread that met a fatal failure left the ending of the program to this thread.
        log_exit_if_failed();
        const double dt = main_turn(&loop, playback_active() ? playback_turn_steps : main_turn_steps);
        if (join_after_name && !menu_prompt_name_wanted()) {
            command_line_join(join_after_name);
            join_after_name = nullptr;
        }

        pace_frame(loop.last_frame_start);
        // A turn of zero length keeps the previous figure instead of dividing by zero, and a
        // vanishingly short one stays within an int.
        if (dt > 0.0) run.fps = 1.0 / dt < 1e9 ? (int)(1.0 / dt) : 1000000000;
    }
    return 0;
}
