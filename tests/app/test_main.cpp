#include "app/main.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "app/frame.h"
#include "audio/sound.h"
#include "core/window.h"

#include "core/config.h"
#include "core/log.h"
#include "support/core_fixtures.h"

namespace {

// One turn runs its steps in this order: the fixed steps of 1/60 s, the variable steps, the frame,
// sound, the network, and last the window (the swap, then the input of the next turn). The
// program's turn is made of its own steps.
std::vector<std::string> turn_log;
TEST(MainLoop, ATurnRunsSimulationFrameSoundNetworkAndWindowInThatOrder) {
    turn_log.clear();
    const MainTurnSteps recording = {
        [](float dt) { turn_log.push_back("fixed " + std::to_string(dt)); },
        [](float dt) { turn_log.push_back("variable " + std::to_string(dt)); },
        [] { turn_log.push_back("frame"); },
        [] { turn_log.push_back("sound"); },
        [] { turn_log.push_back("network"); },
        [] { turn_log.push_back("window"); },
    };
    // 40 ms since the last turn: two fixed and two variable steps.
    MainLoopState loop{(double)window_time() - 0.04, 0.0, 0.0};
    main_turn(&loop, recording);
    const std::string sixtieth = std::to_string((float)MAIN_FIXED_STEP);
    const std::vector<std::string> expected = {"fixed " + sixtieth,    "fixed " + sixtieth, "variable " + sixtieth,
                                               "variable " + sixtieth, "frame",             "sound",
                                               "network",              "window"};
    EXPECT_EQ(turn_log, expected);
    EXPECT_NEAR(loop.fixed_accumulator, 0.04 - 2 * MAIN_FIXED_STEP, 1e-3);
    // A turn right after it: no fixed step, the rest in the same order.
    turn_log.clear();
    loop.fixed_accumulator = 0;
    main_turn(&loop, recording);
    ASSERT_GE(turn_log.size(), 4u);
    EXPECT_EQ(std::vector<std::string>(turn_log.end() - 4, turn_log.end()),
              (std::vector<std::string>{"frame", "sound", "network", "window"}));
    for (size_t i = 0; i + 4 < turn_log.size(); i++) EXPECT_EQ(turn_log[i].rfind("variable", 0), 0u) << turn_log[i];
    EXPECT_EQ(main_turn_steps.frame, &display);
    EXPECT_EQ(main_turn_steps.sound, &sound_update);
    EXPECT_EQ(main_turn_steps.window, &window_update);
    EXPECT_NE(main_turn_steps.fixed, nullptr);
    EXPECT_NE(main_turn_steps.variable, nullptr);
    EXPECT_NE(main_turn_steps.network, nullptr);
}

TEST(MainLoop, LongTurnRunsTwoStepsOfEachKind) {
    MainLoopState state{0, 0, 0};
    MainSteps steps = main_steps(&state, 0.04);
    EXPECT_EQ(steps.fixed, 2);
    EXPECT_EQ(steps.variable, 2);
    EXPECT_FLOAT_EQ(steps.variable_step, 0.016666668f);
    EXPECT_NEAR(state.fixed_accumulator, 0.04 - 2.0 / 60, 1e-12);
    EXPECT_NEAR(state.variable_accumulator, 0.04 - 2.0 / 60, 1e-12);
}

TEST(MainLoop, ShortTurnsStepByTheirOwnLength) {
    MainLoopState state{0, 0, 0};
    MainSteps steps = main_steps(&state, 0.01);
    EXPECT_EQ(steps.fixed, 0);
    EXPECT_EQ(steps.variable, 1);
    EXPECT_FLOAT_EQ(steps.variable_step, 0.01f);
    EXPECT_NEAR(state.variable_accumulator, 0.0, 1e-12);
    steps = main_steps(&state, 0.01);  // 0.02 s gathered: one fixed step
    EXPECT_EQ(steps.fixed, 1);
    EXPECT_EQ(steps.variable, 1);
    // A leftover from a longer turn adds one more short step once it reaches the step.
    state = {0, 0, 0.006};
    steps = main_steps(&state, 0.005);
    EXPECT_EQ(steps.variable, 2);
    EXPECT_NEAR(state.variable_accumulator, 0.001, 1e-12);
}

TEST(MainLoop, TurnOfZeroLengthTakesNoVariableStep) {
    MainLoopState state{0, 0.01, 0.01};
    MainSteps steps = main_steps(&state, 0.0);
    EXPECT_EQ(steps.fixed, 0);
    EXPECT_EQ(steps.variable, 0);
    EXPECT_EQ(state.variable_accumulator, 0.01);
    steps = main_steps(&state, 0.01);
    EXPECT_EQ(steps.fixed, 1);
    EXPECT_EQ(steps.variable, 2);
}

TEST(MainLoop, FirstTurnCatchesUpTheLoadingTime) {
    MainLoopState state{0, 0, 0};
    MainSteps steps = main_steps(&state, 2.5);
    EXPECT_EQ(steps.fixed, 150);
    EXPECT_EQ(steps.variable, 150);
}

TEST(MainLoop, LimiterSleepsOnlyForAFrameRateLimit) {
    EXPECT_NEAR(main_limiter_remaining(60, 0.005), 1.0 / 60 - 0.005, 1e-12);
    EXPECT_EQ(main_limiter_remaining(60, 0.02), 0.0);
    EXPECT_EQ(main_limiter_remaining(1, 0.0), 0.0);
    EXPECT_EQ(main_limiter_remaining(0, 0.0), 0.0);
    EXPECT_NEAR(main_limiter_remaining(240, 0.0), 1.0 / 240, 1e-12);
}

// Where the player is and what the window shows decide the frame limit: the vsync setting in a
// focused game, menu_fps in the menus (falling back to vsync at 0; 16 while no input comes
// when below their own limit), at most 30 for a game
// without focus, at most 5 for a hidden window; only a focused, visible game sleeps instead
// of waiting for input.
TEST(MainLoop, PacingFollowsScreenFocusAndVisibility) {
    const struct {
        bool in_game, focused, visible;
        int vsync, menu_fps;
        int fps, idle_fps;
        bool wait_input;
    } cases[] = {
        {false, true, true, 0, 60, 60, 16, true},      // the browser: 60, 16 while idle
        {false, false, true, 0, 60, 60, 16, true},     // unfocused menus keep their own limit
        {false, true, true, 0, 10, 10, 10, true},      // a menu limit below the idle rate
        {false, true, true, 0, 0, 0, 0, false},        // menu limit off, no vsync limit: as before
        {false, true, true, 120, 0, 120, 120, true},   // menu limit off: the vsync limit
        {false, true, false, 0, 60, 5, 5, true},       // hidden menus
        {true, true, true, 0, 60, 0, 0, false},        // a focused game: vsync alone
        {true, true, true, 1, 60, 0, 0, false},        // vsync by the swap
        {true, true, true, 144, 60, 144, 144, false},  // a frame-rate limit, slept
        {true, false, true, 0, 60, 30, 30, true},      // an unfocused game
        {true, false, true, 20, 60, 20, 20, true},     // a lower limit of its own stays
        {true, true, false, 0, 60, 5, 5, true},        // a minimised game
        {true, false, false, 240, 60, 5, 5, true},
    };
    for (const auto& c : cases) {
        const MainPacing pacing = main_pacing({c.in_game, c.focused, c.visible, c.vsync, c.menu_fps});
        SCOPED_TRACE(testing::Message() << "game " << c.in_game << " focused " << c.focused << " visible "
                                        << c.visible << " vsync " << c.vsync << " menu_fps " << c.menu_fps);
        EXPECT_EQ(pacing.fps, c.fps);
        EXPECT_EQ(pacing.idle_fps, c.idle_fps);
        EXPECT_EQ(pacing.wait_input, c.wait_input);
    }
}

// 90 frames of 10 ms, 9 of 20 ms and one of 2 s (a stall): the median and the 95th percentile
// are the steps holding them, the 99th the 20 ms ones, the stall lands in the last step.
TEST(MainLoop, FrameTimePercentilesAreTheStepsHoldingThem) {
    static FrameTimes times;
    times = FrameTimes{};
    EXPECT_EQ(main_frame_time_percentile(&times, 0.5), 0.0);
    for (int i = 0; i < 90; i++) main_frame_time_add(&times, 0.01);
    for (int i = 0; i < 9; i++) main_frame_time_add(&times, 0.02);
    main_frame_time_add(&times, 2.0);
    main_frame_time_add(&times, -1.0);  // a clock that stepped back is no frame
    EXPECT_EQ(times.frames, 100u);
    const struct {
        double fraction, ms;
    } cases[] = {{0.5, 10.1}, {0.9, 10.1}, {0.95, 20.1}, {0.99, 20.1}, {1.0, 1000.0}};
    for (const auto& c : cases) EXPECT_NEAR(main_frame_time_percentile(&times, c.fraction) * 1000, c.ms, 1e-6) << c.fraction;
    EXPECT_EQ(times.longest, 2.0);
}

TEST(Exit, NewsPageOpensOnlyWhenShowNewsIsSet) {
    FakeOpener opener;
    const char* build_address = main_news_url;
    main_news_url = "https://news.example/hexcairn";
    settings = config_defaults();
    settings.show_news = 0;
    deinit();
    settings.show_news = 1;
    deinit();
    EXPECT_EQ(opener.runs(), std::vector<std::string>{"[https://news.example/hexcairn]"});
    main_news_url = "";
    deinit();
    main_news_url = build_address;
    EXPECT_EQ(opener.runs(2).size(), 1u) << "a build without a news page opens nothing";
}

}  // namespace
