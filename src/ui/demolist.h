#pragma once
// The "Demos" tab of the menus (hud_demos): the recordings in "demos/", newest first, with their
// server, map, date and length; a double-click plays one. A recording that cannot be played is
// listed with the reason, and trying it says why.
#include <cstdint>
#include <string>
#include <vector>

#include "net/demo.h"
#include "ui/hud.h"

extern Hud hud_demos;

struct DemoListEntry {
    std::string path;
    DemoHeader header;
    DemoStatus status;
};

// Reads the headers of every recording of the folder, newest first (by start time, then name).
std::vector<DemoListEntry> demolist_scan(const char* folder);
// The length column: "12:34", or in a word why a recording cannot be played ("newer client").
std::string demolist_length_text(const DemoListEntry& entry);
// The date column: "2026-12-21 13:05" (local time).
std::string demolist_date_text(const DemoListEntry& entry);

// Shows the notice that a recording could not be played, with the reason (the tab keeps it until
// closed).
void hud_demos_failed(const char* path, const char* reason);
// Plays a recording: false with the reason when it cannot (the program's playback).
extern bool (*hud_demos_hook_play)(const char* path, std::string* error);
