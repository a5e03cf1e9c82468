// The Demos tab: the recordings of demos/ newest first with server, map, date and length, those
// that cannot be played listed with the reason; a double-click plays one, or says why it cannot.
#include "ui/demolist.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "net/recorder.h"
#include "ui/run.h"
#include "ui/ui_driver.h"

namespace {

std::string played;
// As the program's playback: the whole file is read then, and what is wrong with it said.
bool play_hook(const char* path, std::string* error) {
    Demo demo;
    DemoStatus status = demo_load(path, &demo);
    if (!demo_playable(status)) {
        *error = demo_status_text(status);
        return false;
    }
    played = path;
    return true;
}

// A recording of `ms` milliseconds started at `start` on `server`.
std::string recording(const char* server, int64_t start, uint32_t ms) {
    DemoHeader h{};
    h.start_time = start;
    h.duration_ms = ms;
    snprintf(h.server, sizeof h.server, "%s", server);
    snprintf(h.map, sizeof h.map, "arena");
    std::vector<uint8_t> bytes;
    demo_header_encode(h, &bytes);
    const uint8_t packet[] = {17, 0, 0, 0};
    demo_record_encode(DEMO_RECORD_RECEIVED, ms, packet, sizeof packet, &bytes);
    return std::string(bytes.begin(), bytes.end());
}

struct DemosTab : ::testing::Test {
    UiFolder run;
    UiDriver ui;
    void SetUp() override {
        std::filesystem::create_directory(RECORDER_FOLDER);
        const std::string good = recording("Alpha", 2000000000, 65000);
        write_text("demos/good.demo", good);
        write_text("demos/older.demo", recording("Beta", 1000000000, 1000));
        std::string newer = good;
        newer[8] = 9;
        write_text("demos/newer.demo", newer);
        write_text("demos/damaged.demo", good.substr(0, DEMO_HEADER_SIZE) + std::string(20, '\0'));
        write_text("demos/cut.demo", good.substr(0, good.size() - 2));
        write_text("demos/notes.txt", "not listed");
        hud_demos_hook_play = play_hook;
        played.clear();
        hud_init();
        hud_switch(&hud_demos);
        ui.frames(3);
    }
    void TearDown() override {
        hud_demos_hook_play = nullptr;
        hud_ui_input = {};
    }
    void double_click(const char* label) {
        ImVec4 r;
        ASSERT_TRUE(ui.rect(label, &r)) << label;
        ImGuiContext* context = hud_active->ui_context;
        const int x = (int)(r.x + r.z / 2), y = (int)(r.y + r.w / 2);
        hud_ui_input.mouse_move(context, x, y);
        for (int i = 0; i < 2; i++) {
            hud_ui_input.mouse_down(context, x, y, IMUI_BUTTON_LEFT);
            ui.frames(1);
            hud_ui_input.mouse_up(context, x, y, IMUI_BUTTON_LEFT);
            ui.frames(1);
        }
        ui.frames(2);
    }
};

TEST_F(DemosTab, ListsTheRecordingsNewestFirst) {
    std::vector<DemoListEntry> list = demolist_scan(RECORDER_FOLDER);
    ASSERT_EQ(list.size(), 5u);
    EXPECT_STREQ(list[0].header.server, "Alpha");
    // The list reads headers only (a folder may hold gigabytes): a newer version shows at once, a
    // damaged or cut file when it is played.
    EXPECT_EQ(list.back().status, DEMO_NEWER_VERSION) << "unreadable ones last";
    EXPECT_STREQ(list[list.size() - 2].header.server, "Beta") << "the oldest after the newer ones";
    for (const DemoListEntry& e : list) {
        const std::string file = std::filesystem::path(e.path).filename().string(), length = demolist_length_text(e);
        const std::string expected = file == "good.demo"    ? "1:05"
                                     : file == "older.demo" ? "0:01"
                                     : file == "newer.demo" ? "newer client"
                                                            : "1:05";
        EXPECT_EQ(length, expected) << file;
        EXPECT_EQ(text_matches(demolist_date_text(e), "####-##-## ##:##"), demo_playable(e.status)) << file;
    }
    for (const char* row : {"good.demo", "older.demo", "newer.demo", "damaged.demo", "cut.demo"}) {
        ImVec4 r;
        EXPECT_TRUE(ui.rect(row, &r)) << row;
    }
    ImVec4 tab;
    EXPECT_TRUE(ui.rect("Demos", &tab));
}

TEST_F(DemosTab, DoubleClickPlaysOrSaysWhyNot) {
    double_click("damaged.demo");
    EXPECT_TRUE(played.empty()) << played;
    ImVec4 r;
    ASSERT_TRUE(ui.rect("demo failure", &r)) << "the reason is shown";
    EXPECT_TRUE(ui.rect("Could not play the recording", &r));
    ASSERT_TRUE(ui.click("Close demo notice"));
    EXPECT_FALSE(ui.rect("demo failure", &r));
    double_click("good.demo");
    EXPECT_EQ(played, "demos/good.demo");
}

}  // namespace
