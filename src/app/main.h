#pragma once
// Program entry, start-up and exit, the timed main loop, and the wiring of the hooks through
// which the lower modules reach the higher ones.
#include <cstdint>

// The whole program: start-up, the command line, the loop; returns the exit status.
int main_run(int argc, char** argv);
// GL state and the subsystems, in start-up order.
void init();
// Fills the hooks through which the lower modules reach the higher ones (the map, the network,
// the weapons, the drawing, sound, the settings screen, and the window's input handlers); part
// of init. Tests that drive the program's wiring call it themselves.
void main_hooks_install();
// The at-exit handler.
void deinit();
// The community news page deinit opens when show_news is set: the build's address (an empty
// one opens nothing).
extern const char* main_news_url;

// One loop turn's step arithmetic: dt goes into both accumulators, whole fixed steps of 1/60 s
// and variable steps of min(dt, 1/60) are taken out.
#define MAIN_FIXED_STEP (1.0 / 60.0)
struct MainLoopState {
    double last_frame_start;
    double fixed_accumulator;
    double variable_accumulator;
};
struct MainSteps {
    int fixed;            // player_update(1/60, 1), grenade_update(1/60), weapon_step() this many times
    int variable;         // the variable-step updates this many times
    float variable_step;  // with this step
};
MainSteps main_steps(MainLoopState* state, double dt);
// The steps of one loop turn, in the order main_turn runs them: the fixed steps (player physics,
// grenades), the variable steps (orientation smoothing, camera, tracers, particles, falling
// bodies), the frame, sound, the network, and the window (swap, then poll the input).
struct MainTurnSteps {
    void (*fixed)(float dt);
    void (*variable)(float dt);
    void (*frame)();
    void (*sound)();
    void (*network)();
    void (*window)();
};
// The program's.
extern const MainTurnSteps main_turn_steps;
// One turn of the loop: measures dt on the clock (from loop->last_frame_start), runs the steps it
// is due, in order, and answers dt.
double main_turn(MainLoopState* loop, const MainTurnSteps& steps);
// Seconds the frame limiter sleeps after a turn that took `elapsed` seconds (0 unless vsync > 1).
double main_limiter_remaining(int vsync, double elapsed);

// The frame pacing of a loop turn. In game the limit is the vsync setting; the menus draw at
// most menu_fps frames a second (0: no limit of their own, the vsync one) while the player
// uses them, and MAIN_MENU_IDLE_FPS once no input came for MAIN_INPUT_GRACE seconds (input
// then wakes the next frame at once); a game window without the keyboard focus draws at most
// MAIN_UNFOCUSED_FPS, a hidden or minimised window at most MAIN_HIDDEN_FPS. Outside a focused,
// visible game the rest of a frame is spent waiting for input, the network and sound being
// served every MAIN_SERVICE_INTERVAL meanwhile.
#define MAIN_MENU_IDLE_FPS 16  // the menus' background drifts 16 pixels a second: one a frame
#define MAIN_INPUT_GRACE 0.5
#define MAIN_UNFOCUSED_FPS 30
#define MAIN_HIDDEN_FPS 5
#define MAIN_SERVICE_INTERVAL (1.0 / 30.0)
struct MainPacingInput {
    bool in_game;  // the game screen is active
    bool focused;
    bool visible;
    int vsync;
    int menu_fps;
};
struct MainPacing {
    int fps;          // frames a second at most; 0: no limit
    int idle_fps;     // frames a second while no input comes (fps when the same); 0: no limit
    bool wait_input;  // wait for input rather than sleep
};
MainPacing main_pacing(MainPacingInput in);

// Frame times of the run (loop turns after the first, which holds the start-up) in steps of
// 0.1 ms up to 1 s, longer ones in the last step; deinit logs their summary.
constexpr int MAIN_FRAME_STEPS = 10000;
struct FrameTimes {
    uint32_t count[MAIN_FRAME_STEPS];
    uint64_t frames;
    double longest;  // seconds
};
extern FrameTimes main_frame_times;
void main_frame_time_add(FrameTimes* times, double seconds);
// The time within which the given fraction of the frames ended (0.5: the median), in seconds: the
// upper edge of its 0.1 ms step. 0 without frames.
double main_frame_time_percentile(const FrameTimes* times, double fraction);

