/*
 * Writes a byte vector to disk in one go, making the folders on its path first; each failure
 * prints the path and returns false.
 */
#include "output.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>

bool output_make_parents(const std::string& path) {
    // Starting at 1 skips a leading slash: "out/png/a.png" tries "out", then "out/png", and a
    // folder that already exists counts as made.
    for (size_t i = 1; i < path.size(); i++) {
        if (path[i] != '/') continue;
        std::string dir = path.substr(0, i);
        if (mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) {
            fprintf(stderr, "could not create %s: %s\n", dir.c_str(), strerror(errno));
            return false;
        }
    }
    return true;
}

bool output_write(const std::string& path, const std::vector<uint8_t>& bytes) {
    if (!output_make_parents(path)) return false;
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) {
        fprintf(stderr, "could not write %s: %s\n", path.c_str(), strerror(errno));
        return false;
    }
    bool ok = fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // fclose comes first in the test so that it runs even after a short write; buffered bytes may
    // fail only here.
    ok = fclose(f) == 0 && ok;
    if (!ok) fprintf(stderr, "could not write %s\n", path.c_str());
    return ok;
}

std::string output_path(const std::string& dir, const std::string& file) {
    if (dir.empty()) return file;
    return dir.back() == '/' ? dir + file : dir + "/" + file;
}
