/*
 * Keeps two lists of server addresses in run.favourites and mirrors them in a text file, one word
 * and one address to a line. Loading replaces both lists, while starring and joining change one
 * list and write the whole file again at once. Loading and changing share the check `fits`, so
 * whatever they let in can be written and read back as a single word.
 */
#include "ui/favourites.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "core/log.h"
#include "ui/run.h"


// An address as a line of the file holds: printable, no spaces, bounded.
static bool fits(const char* address) {
    // The limit of 128 leaves room in the loader's buffers: "favourite ", the address and the
    // newline make at most 139 characters of its 256.
    if (!address || !address[0] || strlen(address) > 128) return false;
    for (const char* c = address; *c; c++)
        if (*c <= ' ' || *c >= 127) return false;
    return true;
}

void favourites_load(const char* path) {
    // Cleared before the file is opened, so a missing file also discards what was held.
    run.favourites = Favourites{};
    FILE* f = fopen(path, "r");
    if (!f) return;
    char line[256];
    while (fgets(line, sizeof line, f)) {
        char kind[16], address[160];
        // An address longer than 159 characters is read cut, but is still over the limit of `fits`
        // and is dropped instead of being kept shortened.
        if (sscanf(line, "%15s %159s", kind, address) != 2 || !fits(address)) continue;
        std::vector<std::string>* list = !strcmp(kind, "favourite") ? &run.favourites.starred
                                         : !strcmp(kind, "recent")  ? &run.favourites.recent
                                                                    : nullptr;
        // Skips unknown words and repeats; the first of two equal lines keeps its place.
        if (!list || std::find(list->begin(), list->end(), address) != list->end()) continue;
        if (list == &run.favourites.recent && (int)list->size() >= FAVOURITES_RECENT_MAX) continue;
        list->push_back(address);
    }
    fclose(f);
}

bool favourites_save(const char* path) {
    FILE* f = fopen(path, "w");
    if (!f) {
        log_warn("Could not save %s: %s", path, strerror(errno));
        return false;
    }
    for (const std::string& a : run.favourites.starred) fprintf(f, "favourite %s\n", a.c_str());
    for (const std::string& a : run.favourites.recent) fprintf(f, "recent %s\n", a.c_str());
    // Writes are buffered, so a full disk may show only at the flush; hence the result is taken
    // here, before the file is closed.
    const bool written = fflush(f) == 0 && !ferror(f);
    fclose(f);
    if (!written) log_warn("Could not save %s: %s", path, strerror(errno));
    return written;
}

bool favourites_starred(const char* address) {
    return address && std::find(run.favourites.starred.begin(), run.favourites.starred.end(), address) != run.favourites.starred.end();
}

void favourites_toggle(const char* address) {
    if (!fits(address)) return;
    auto at = std::find(run.favourites.starred.begin(), run.favourites.starred.end(), address);
    if (at != run.favourites.starred.end())
        run.favourites.starred.erase(at);
    else
        run.favourites.starred.push_back(address);
    favourites_save();
}

void favourites_joined(const char* address) {
    if (!fits(address)) return;
    std::vector<std::string>& recent = run.favourites.recent;
    // Removing before inserting moves a known server to the front instead of listing it twice.
    // With ten held, a new address makes eleven and the resize drops the last, the oldest.
    recent.erase(std::remove(recent.begin(), recent.end(), address), recent.end());
    recent.insert(recent.begin(), address);
    if ((int)recent.size() > FAVOURITES_RECENT_MAX) recent.resize(FAVOURITES_RECENT_MAX);
    favourites_save();
}

int favourites_rank(const char* address) {
    // A star wins over a recent place. Otherwise the second recent server gets 2, and an unknown
    // one 11, behind the last possible recent rank of 10.
    if (favourites_starred(address)) return 0;
    for (size_t i = 0; i < run.favourites.recent.size(); i++)
        if (run.favourites.recent[i] == address) return 1 + (int)i;
    return FAVOURITES_RECENT_MAX + 1;
}
