/*
 * Checks the menu screens at three levels: switching between them, the arithmetic of widget sizes
 * and icons, and the pixels and GL state a drawn menu leaves. Tests of switching read the result
 * from hud_active, the window's key state or a screen's own ImGui context. Where they click, a
 * screen is made active and drawn for some frames first, because the driver finds widgets by their
 * label. The size and icon tests need neither a fixture nor a drawn frame.
 */
#include "ui/hud.h"

#include <GL/glew.h>
#include <GLFW/glfw3.h>
#include <gtest/gtest.h>
#include <imgui_internal.h>

#include "core/config.h"
#include "core/window.h"
#include "support/gl_context.h"
#include "ui/imui.h"
#include "render/texture.h"
#include "ui/run.h"
#include "ui/ui_driver.h"

namespace {

// The callbacks below are lambdas without captures, so they report through these two variables,
// which SetUp resets for each test.
int entered = 0;
ImGuiContext* reset_context = nullptr;

struct Screens : ::testing::Test {
    UiFolder run;
    UiDriver ui;
    void SetUp() override {
        entered = 0;
        reset_context = nullptr;
    }
    // Drops the input callbacks, so that a replacement such as the reset lambda below does not
    // stay for the next test.
    void TearDown() override { hud_ui_input = {}; }
};

TEST_F(Screens, InitGivesEachMenuItsOwnContextAndOpensTheServerBrowser) {
    hud_init();
    EXPECT_EQ(hud_active, &hud_serverlist);
    // The game screen has no ImGui context; a null here is its normal state.
    EXPECT_EQ(hud_game.ui_context, nullptr);
    ASSERT_NE(hud_serverlist.ui_context, nullptr);
    EXPECT_NE(hud_settings.ui_context, hud_serverlist.ui_context);
    EXPECT_NE(hud_controls.ui_context, hud_settings.ui_context);
    EXPECT_NE(hud_controls.ui_context, nullptr);
}

TEST_F(Screens, SwitchClearsToggledViewsAndEntersTheScreen) {
    Hud game{};
    game.init = [] { entered++; };
    hud_switch(&game);
    // Neither key is released. The map view is a toggle and forward is a held key, so after the
    // switches only the first may read as up.
    key_dispatch(nullptr, GLFW_KEY_M, 0, GLFW_PRESS, 0);
    key_dispatch(nullptr, GLFW_KEY_W, 0, GLFW_PRESS, 0);
    ASSERT_TRUE(window_key_down(BINDING_VIEW_MAP));
    hud_switch(&hud_serverlist);
    hud_switch(&game);
    EXPECT_FALSE(window_key_down(BINDING_VIEW_MAP));
    EXPECT_TRUE(window_key_down(BINDING_MOVE_FORWARD)) << "held keys are not toggles";
    // The screen was entered twice, at the first switch and on the return from the server browser.
    EXPECT_EQ(entered, 2);
    EXPECT_EQ(hud_active, &game);
}

TEST_F(Screens, SwitchResetsTheWidgetState) {
    Hud menu{};
    // Only the address matters: it is a non-null value to compare. The reset callback is replaced
    // before the switch because nothing may read this pointer as a real context.
    menu.ui_context = reinterpret_cast<ImGuiContext*>(&menu);
    hud_ui_input.reset = [](ImGuiContext* ui) { reset_context = ui; };
    hud_switch(&menu);
    EXPECT_EQ(reset_context, menu.ui_context);
}

TEST(Widgets, StyleSizesFollowTheWindowHeight) {
    struct {
        int height;
        // The expected values fit linear rules with the fraction dropped: the scrollbar is height
        // / 50, so 1024 gives 20.48 and then 20. Padding fits height / 60 - 5, which is 5 at 600
        // and reaches 0 at 300.
        ImuiSizes sizes;
        int text;
    } cases[] = {
        {600, {5, 4, 24, 12, 8}, 16},
        {1200, {15, 12, 72, 24, 16}, 32},
        {300, {0, 0, 0, 6, 4}, 8},
        {1024, {12, 9, 57, 20, 13}, 27},
    };
    for (const auto& c : cases) {
        ImuiSizes s = imui_sizes(c.height);
        EXPECT_EQ(s.padding, c.sizes.padding) << c.height;
        EXPECT_EQ(s.spacing, c.sizes.spacing) << c.height;
        EXPECT_EQ(s.title_height, c.sizes.title_height) << c.height;
        EXPECT_EQ(s.scrollbar_size, c.sizes.scrollbar_size) << c.height;
        EXPECT_EQ(s.thumb_size, c.sizes.thumb_size) << c.height;
        EXPECT_EQ(imui_text_height(c.height), c.text) << c.height;
    }
}

TEST(Widgets, SquareIconsTakeTheShorterSideOfTheirCell) {
    // The side is the cell's height, 20, and the icon moves right by half the spare width: 10 +
    // (100 - 20) / 2 = 50.
    ImVec4 square = imui_icon_rect(10, 30, 100, 20, true);
    EXPECT_FLOAT_EQ(square.z, 20);
    EXPECT_FLOAT_EQ(square.w, 20);
    EXPECT_FLOAT_EQ(square.x, 50);  // centred in the cell
    ImVec4 whole = imui_icon_rect(10, 30, 100, 20, false);
    EXPECT_FLOAT_EQ(whole.z, 100);
    EXPECT_FLOAT_EQ(whole.w, 20);
    bool keep = false;
    // The call also writes keep. It goes from false to true here and back to false with the next
    // icon, so both values are seen being set.
    EXPECT_EQ(hud_serverlist.icon_texture(16, &keep), &textures.ui_join);
    EXPECT_TRUE(keep);
    EXPECT_EQ(hud_settings.icon_texture(2, &keep), &textures.ui_box_check);
    EXPECT_FALSE(keep);
    // Icon numbers belong to a screen: 16 is the join icon in the server browser but has no
    // texture in the settings.
    EXPECT_EQ(hud_settings.icon_texture(16, &keep), nullptr);
}

TEST_F(Screens, TabsSwitchOnAClickWhosePressAndReleaseCameTogether) {
    hud_init();
    ui.frames(2);
    ASSERT_TRUE(ui.click("Settings"));
    EXPECT_EQ(hud_active, &hud_settings);
    ASSERT_TRUE(ui.click("Controls"));
    EXPECT_EQ(hud_active, &hud_controls);
    ASSERT_TRUE(ui.click("Controls"));
    EXPECT_EQ(hud_active, &hud_controls) << "the current tab does nothing";
    ASSERT_TRUE(ui.click("Servers"));
    EXPECT_EQ(hud_active, &hud_serverlist);
}

TEST_F(Screens, LeavingAMenuForgetsItsScrollPosition) {
    hud_init();
    hud_switch(&hud_settings);
    ui.frames(2);
    ImGuiContext* context = hud_settings.ui_context;
    ImVec4 r;
    ASSERT_TRUE(ui.rect("Volume", &r));
    for (int i = 0; i < 5; i++) {
        // ImGui scrolls the window under the mouse, so the pointer has to be over the panel before
        // the wheel turns.
        hud_ui_input.mouse_move(context, (int)r.x, (int)r.y);
        hud_ui_input.scroll(context, 0, 50);  // a notch down
        ui.frames(1);
    }
    ImVec4 scrolled;
    ASSERT_TRUE(ui.rect("Volume", &scrolled));
    // Without this check a panel that never scrolled would pass the final comparison.
    ASSERT_LT(scrolled.y, r.y) << "the panel scrolled";
    ASSERT_TRUE(ui.click("Controls"));
    ASSERT_TRUE(ui.click("Settings"));
    ImVec4 again;
    ASSERT_TRUE(ui.rect("Volume", &again));
    EXPECT_FLOAT_EQ(again.y, r.y);
}

TEST_F(Screens, WidgetPassDrawsTheMenuAndLeavesTheGlStateAsItFoundIt) {
    GL_TEST_CONTEXT(800, 600);
    hud_init();
    // These three states are the opposite of what ImGui drawing normally uses, so a pass that
    // failed to restore one would show in the checks at the end.
    glDisable(GL_BLEND);
    glDisable(GL_SCISSOR_TEST);
    glEnable(GL_CULL_FACE);
    gl_test_ortho(800, 600);
    // Red differs from both greys checked below, so a pixel the pass left undrawn cannot match by
    // chance.
    glClearColor(1, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    for (int i = 0; i < 3; i++) hud_draw_widgets(&hud_serverlist, 800, 600);
    std::vector<uint8_t> image = gl_test_read_pixels(800, 600);
    // Outside the window: the background (no texture loaded here: its grey tint alone).
    EXPECT_TRUE(gl_test_close(gl_test_pixel(image, 800, 20, 300), 128 | 128 << 8 | 128 << 16 | 255u << 24, 3));
    // The current tab button in the top left corner of the window "Main".
    ImVec4 tab;
    ASSERT_TRUE(imui_marked(hud_serverlist.ui_context, "Servers", &tab));
    // Widget positions count from the top and the image rows from the bottom, hence 600 - y. The 2
    // pixels move the sample inside the button's corner.
    uint32_t button = gl_test_pixel(image, 800, (int)tab.x + 2, 600 - (int)tab.y - 2);
    EXPECT_TRUE(gl_test_close(button, 75 | 75 << 8 | 75 << 16 | 255u << 24, 3)) << std::hex << button;
    EXPECT_FALSE(glIsEnabled(GL_BLEND));
    EXPECT_FALSE(glIsEnabled(GL_SCISSOR_TEST));
    EXPECT_TRUE(glIsEnabled(GL_CULL_FACE));
    EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
}

}  // namespace
