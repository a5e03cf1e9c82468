#pragma once
// Program entry, start-up, the timed main loop, the message lists with the popup message, the
// chat input line and the deterministic random generator.
#include <cstdint>

#define CHAT_CHANNELS 2  // 0 chat, 1 kill feed
#define CHAT_SLOTS 10    // slot 0 is the newest
#define CHAT_TEXT 256

struct ChatChannel {
    char text[CHAT_SLOTS][CHAT_TEXT];
    uint32_t colour[CHAT_SLOTS];  // 0x00BBGGRR
    float time[CHAT_SLOTS];       // window_time() when the message arrived
};
extern ChatChannel chat[CHAT_CHANNELS];

// Pushes a message into channel 0 (chat, also logged) or 1 (kill feed).
void chat_add(int channel, uint32_t colour, const char* text);

// The big centred message, shown while window_time() - chat_popup_time < chat_popup_duration.
extern char chat_popup_text[CHAT_TEXT];
extern uint32_t chat_popup_colour;
extern float chat_popup_duration;
extern float chat_popup_time;
void chat_popup(const char* text, float duration, uint32_t colour);

// The line the player is typing; chat_input_active 0 closed, 1 global chat, 2 team chat.
extern char chat_input[CHAT_TEXT];
extern int chat_input_active;

// Frames per second of the last loop turn.
extern int fps;

// The deterministic generator (weapon spread, the map): 0..32767, the same sequence every run.
extern uint32_t rand_seed;
int rand_next();

// The whole program: start-up, the command line, the loop; returns the exit status.
int main_run(int argc, char** argv);
// GL state and the subsystems, in start-up order.
void init();
// Fills the hooks through which the lower modules (the map, the network's handlers) reach the
// higher ones (sound, weapons, grenades, particles); part of init.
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
    int fixed;            // player_update(1/60, 1), grenade_update(1/60) this many times
    int variable;         // the variable-step updates this many times
    float variable_step;  // with this step
};
MainSteps main_steps(MainLoopState* state, double dt);
// Seconds the frame limiter sleeps after a turn that took `elapsed` seconds (0 unless vsync > 1).
double main_limiter_remaining(int vsync, double elapsed);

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

