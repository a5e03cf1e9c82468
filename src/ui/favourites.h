#pragma once
// The servers the player keeps: favourites (a star in the browser toggles them) and the last
// FAVOURITES_RECENT_MAX servers joined, newest first, kept in FAVOURITES_FILE in the run folder.
// The browser lists them first. Main thread only.
#include <string>
#include <vector>

#define FAVOURITES_FILE "servers.txt"
constexpr int FAVOURITES_RECENT_MAX = 10;

struct Favourites {
    std::vector<std::string> starred;  // in the order they were starred
    std::vector<std::string> recent;   // newest first
};

// Reads the file ("favourite <address>" and "recent <address>" lines; anything else is
// skipped); a missing file is an empty list.
void favourites_load(const char* path = FAVOURITES_FILE);
// Writes the file; false (logged) when it could not be written.
bool favourites_save(const char* path = FAVOURITES_FILE);
bool favourites_starred(const char* address);
// Stars or unstars the address, then saves.
void favourites_toggle(const char* address);
// The address joined: first of the recent ones (once), the oldest beyond the bound dropped;
// then saves.
void favourites_joined(const char* address);
// Where the address goes in the browser's order: 0 starred, 1 + its place among the recent
// ones, FAVOURITES_RECENT_MAX + 1 for any other.
int favourites_rank(const char* address);
