/*
 * Scans a folder for recordings, shows them as a table and plays the row that is double-clicked.
 * The scan runs each time the tab is entered and fills `list`, which every drawn frame then reads,
 * so the rows stay fixed until the next entry. The scan keeps a status with each header, and that
 * status later picks the row's colour and texts and decides whether playback is tried at all. A
 * failure, met here or reported through hud_demos_failed, is stored as text in `list`; while that
 * text is not empty the table is disabled and a notice lies over it.
 */
#include "ui/demolist.h"

#include <imgui.h>

#include <algorithm>
#include <ctime>
#include <filesystem>

#include "net/recorder.h"
#include "render/texture.h"
#include "ui/hud_replay.h"
#include "ui/imui.h"

// May stay null: play then takes the failure path and gives the text of the recording's status as
// the reason.
bool (*hud_demos_hook_play)(const char* path, std::string* error);

namespace {

struct DemoList {
    std::vector<DemoListEntry> entries;
    std::string failed;  // the reason the last recording tried could not be played; empty: none
    // File name without its folder, for the notice. It is not cleared with `failed`, which alone
    // decides whether the notice shows.
    std::string failed_name;
};
DemoList list;

// hud_switch calls this on every entry, so new recordings appear and an old notice goes. A failure
// meant to be seen on this tab must therefore be reported after the switch to it, not before.
void demos_init() {
    list.entries = demolist_scan(RECORDER_FOLDER);
    list.failed.clear();
}

}  // namespace

// An empty reason would count as no failure and show nothing, so a null or empty one is replaced
// by a general sentence.
void hud_demos_failed(const char* path, const char* reason) {
    list.failed = reason && reason[0] ? reason : "Recording could not be read";
    list.failed_name = std::filesystem::path(path ? path : "").filename().string();
}

namespace {

// The error starts as the status text, so a recording that is refused before the hook is reached
// still has a reason to show. The hook runs only for a playable status and may put its own reason
// in the same string.
void play(const DemoListEntry& e) {
    std::string error = demo_status_text(e.status);
    if (demo_playable(e.status) && hud_demos_hook_play && hud_demos_hook_play(e.path.c_str(), &error)) return;
    hud_demos_failed(e.path.c_str(), error.c_str());
}

void failure_notice(float scale) {
    if (list.failed.empty()) return;
    const float width = 340 * scale, screen = ImGui::GetIO().DisplaySize.x;
    // Centred and cut to whole pixels: on a screen 800 wide at scale 1 the left edge is (800 -
    // 340) / 2 = 230 and the top is 250. The height of 0 in the size below lets the window fit its
    // text.
    ImGui::SetNextWindowPos(ImVec2((float)(int)((screen - width) / 2), (float)(int)(250 * scale)));
    ImGui::SetNextWindowSize(ImVec2((float)(int)width, 0.0f));
    ImGuiWindowFlags flags = ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoMove |
                             ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_AlwaysAutoResize;
    if (ImGui::Begin("Could not play the recording", nullptr, flags)) {
        imui_mark("Could not play the recording");
        ImGui::TextWrapped("%s", list.failed_name.c_str());
        ImGui::TextWrapped("%s", list.failed.c_str());
        imui_mark("demo failure");
        if (ImGui::Button("Close", ImVec2(-1.0f, 0))) list.failed.clear();
        imui_mark("Close demo notice");
    }
    // ImGui wants End after Begin even when Begin answered false, so this stays outside the
    // condition.
    ImGui::End();
}

void demos_draw(ImGuiContext*, float, float scale_y) {
    char status[48];
    snprintf(status, sizeof status, "%zu recordings", list.entries.size());
    // Blocks the whole menu, tabs included, while a failure is shown. The matching EndDisabled
    // comes before failure_notice, or the notice's own Close button would be dead too.
    ImGui::BeginDisabled(!list.failed.empty());
    // Only remembered while the table is drawn. Playing starts after every ImGui scope is closed,
    // so the hook never runs halfway through the table; the pointer holds because nothing changes
    // the entries in between.
    const DemoListEntry* chosen = nullptr;
    if (hud_menu_begin(&hud_demos, status)) {
        ImGui::BeginChild("Demos", ImVec2(-1.0f, -1.0f));
        ImGuiTableFlags flags = ImGuiTableFlags_RowBg | ImGuiTableFlags_NoSavedSettings | ImGuiTableFlags_ScrollY |
                                ImGuiTableFlags_SizingStretchProp;
        if (list.entries.empty()) {
            ImGui::TextWrapped("No recordings yet: games are recorded into %s/ as they are played (F9 in a game).",
                               RECORDER_FOLDER);
            imui_mark("no recordings");
        } else if (ImGui::BeginTable("demos", 4, flags, ImVec2(-1.0f, -1.0f))) {
            static const char* const columns[4] = {"Server", "Map", "Date", "Length"};
            // Stretch weights, adding up to 1, so each is the column's part of the table width.
            static const float shares[4] = {0.38f, 0.22f, 0.24f, 0.16f};
            for (int c = 0; c < 4; c++) ImGui::TableSetupColumn(columns[c], 0, shares[c]);
            // Keeps the heading row in place while the recordings scroll.
            ImGui::TableSetupScrollFreeze(0, 1);
            ImGui::TableHeadersRow();
            for (size_t i = 0; i < list.entries.size(); i++) {
                const DemoListEntry& e = list.entries[i];
                const bool bad = !demo_playable(e.status);
                ImGui::TableNextRow();
                ImGui::TableSetColumnIndex(0);
                // The row number makes the id unique: two recordings of one server have the same
                // label and would otherwise clash.
                ImGui::PushID((int)i);
                ImGui::PushStyleColor(ImGuiCol_Text, bad ? IM_COL32(150, 110, 110, 255) : IM_COL32(230, 230, 230, 255));
                const std::string name = std::filesystem::path(e.path).filename().string();
                // A header without a server name, as an unreadable file may have, shows the file
                // name so that the row can still be told apart and clicked.
                const char* server = e.header.server[0] ? e.header.server : name.c_str();
                // A Selectable also answers true for a single click, so the double-click test is
                // what keeps one click from starting playback.
                if (ImGui::Selectable(server, false,
                                      ImGuiSelectableFlags_SpanAllColumns | ImGuiSelectableFlags_AllowDoubleClick) &&
                    ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left))
                    chosen = &e;
                imui_mark(name.c_str());
                ImGui::TableSetColumnIndex(1);
                ImGui::TextUnformatted(e.header.map);
                ImGui::TableSetColumnIndex(2);
                ImGui::TextUnformatted(demolist_date_text(e).c_str());
                ImGui::TableSetColumnIndex(3);
                ImGui::TextUnformatted(demolist_length_text(e).c_str());
                ImGui::PopStyleColor();
                ImGui::PopID();
            }
            ImGui::EndTable();
        }
        ImGui::EndChild();
        hud_menu_end();
    }
    ImGui::EndDisabled();
    failure_notice(scale_y);
    if (chosen) play(*chosen);
}

Texture* demos_icon(int id, bool* keep_square) {
    if (keep_square) *keep_square = false;
    return texture_ui_icon(id);
}

void no_touch(int, int, double, double) {}

}  // namespace

std::vector<DemoListEntry> demolist_scan(const char* folder) {
    std::vector<DemoListEntry> out;
    std::error_code error;
    // `error` covers the walk: a missing folder or a failed step ends it and leaves what was found
    // so far. `e` covers one file, so an entry that cannot be examined is merely skipped.
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        std::error_code e;
        if (it->path().extension() != ".demo" || !it->is_regular_file(e)) continue;
        DemoListEntry entry;
        entry.path = it->path().string();
        // The entry is added whatever the status, which is how unplayable files come to be listed.
        entry.status = demo_peek(entry.path.c_str(), &entry.header);
        out.push_back(std::move(entry));
    }
    std::sort(out.begin(), out.end(), [](const DemoListEntry& a, const DemoListEntry& b) {
        // Equal start times fall back to the path, descending, so the order does not depend on how
        // the file system lists the folder.
        return a.header.start_time != b.header.start_time ? a.header.start_time > b.header.start_time : a.path > b.path;
    });
    return out;
}

std::string demolist_length_text(const DemoListEntry& entry) {
    // The column is narrow: the short word here, the whole reason when the recording is tried.
    switch (entry.status) {
    case DEMO_NEWER_VERSION: return "newer client";
    case DEMO_NOT_DEMO: return "not a recording";
    case DEMO_CORRUPT: return "damaged";
    case DEMO_TOO_LARGE: return "too large";
    case DEMO_UNREADABLE: return "unreadable";
    default: break;
    }
    char text[16];
    // Milliseconds to seconds: 754000 becomes 754.0, which is 12 minutes 34 seconds. A cut
    // recording reaches this point too and gets its length with a suffix.
    hud_replay_clock_text(entry.header.duration_ms / 1000.0, text);
    return entry.status == DEMO_CUT ? std::string(text) + " (cut)" : std::string(text);
}

std::string demolist_date_text(const DemoListEntry& entry) {
    // The start time is shown only for a playable recording; any other leaves the column empty.
    if (!demo_playable(entry.status)) return "";
    time_t t = (time_t)entry.header.start_time;
    struct tm local;
    if (!localtime_r(&t, &local)) return "";
    char text[32];
    strftime(text, sizeof text, "%Y-%m-%d %H:%M", &local);
    return text;
}

// The values go by position, so their order must match the fields of Hud. The null callbacks are
// allowed because the input and frame functions test each one before calling it.
Hud hud_demos = {
    demos_init, nullptr, demos_draw, nullptr, nullptr, nullptr, nullptr, no_touch, demos_icon,
    false,    // draws_world
    false,    // draws_own_player
    nullptr,  // ui_context: made by hud_init
};
