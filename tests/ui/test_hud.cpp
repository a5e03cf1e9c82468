#include "ui/hud.h"

#include <GLFW/glfw3.h>
#include <gtest/gtest.h>

#include "core/config.h"
#include "core/window.h"
#include "support/core_fixtures.h"

namespace {

int entered = 0;
mu_Context* reset_context = nullptr;

struct Screens : ::testing::Test {
    TempFolder folder;
    void SetUp() override {
        WorkingDirectory cwd(folder.path);
        write_text("config.ini", "");
        config_reload();
        entered = 0;
        reset_context = nullptr;
    }
    void TearDown() override { hud_ui_input = {}; }
};

TEST_F(Screens, InitMakesTheServerBrowserActive) {
    hud_init();
    EXPECT_EQ(hud_active, &hud_serverlist);
    EXPECT_FALSE(hud_serverlist.draws_world);
    EXPECT_TRUE(hud_game.draws_world);
    EXPECT_EQ(hud_game.ui_context, nullptr);
    EXPECT_NE(hud_serverlist.draw_2d, nullptr);
}

TEST_F(Screens, SwitchClearsToggledViewsAndEntersTheScreen) {
    Hud game{};
    game.init = [] { entered++; };
    hud_switch(&game);
    key_dispatch(nullptr, GLFW_KEY_M, 0, GLFW_PRESS, 0);
    key_dispatch(nullptr, GLFW_KEY_W, 0, GLFW_PRESS, 0);
    ASSERT_TRUE(window_key_down(BINDING_VIEW_MAP));
    hud_switch(&hud_serverlist);
    hud_switch(&game);
    EXPECT_FALSE(window_key_down(BINDING_VIEW_MAP));
    EXPECT_TRUE(window_key_down(BINDING_MOVE_FORWARD)) << "held keys are not toggles";
    EXPECT_EQ(entered, 2);
    EXPECT_EQ(hud_active, &game);
}

TEST_F(Screens, SwitchResetsTheWidgetState) {
    Hud menu{};
    menu.ui_context = reinterpret_cast<mu_Context*>(&menu);
    hud_ui_input.reset = [](mu_Context* ui) { reset_context = ui; };
    hud_switch(&menu);
    EXPECT_EQ(reset_context, menu.ui_context);
}

}  // namespace
