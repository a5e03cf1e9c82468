#include "ui/hud.h"

#include <GL/glew.h>
#include <GLFW/glfw3.h>
#include <gtest/gtest.h>

#include "core/config.h"
#include "core/window.h"
#include "support/core_fixtures.h"
#include "support/gl_context.h"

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

TEST(ScreensGL, ServerBrowserCoversTheWindowWithItsBackground) {
    GL_TEST_CONTEXT(160, 120);
    glClearColor(1, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_TEXTURE_2D);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glOrtho(0, 160, 0, 120, -1, 1);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    hud_serverlist.draw_2d(nullptr, 160 / 800.0f, 120 / 600.0f);
    std::vector<uint8_t> image = gl_test_read_pixels(160, 120);
    uint32_t background = 51 | 51 << 8 | 56 << 16 | 255u << 24;
    for (int xy : {0, 60, 119}) EXPECT_TRUE(gl_test_close(gl_test_pixel(image, 160, xy, xy), background, 2)) << xy;
    EXPECT_TRUE(gl_test_close(gl_test_pixel(image, 160, 159, 0), background, 2));
}

}  // namespace
