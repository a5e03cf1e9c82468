/*
 * Points the log at a temporary file and reads it back as text.
 */
#include "support/render_log.h"

#include "core/log.h"

LogCapture::LogCapture() : file(tmpfile()) { log_set_file(file); }

LogCapture::~LogCapture() {
    // The log must let go of the file before it is closed.
    log_set_file(nullptr);
    if (file) fclose(file);
}

std::string LogCapture::text() {
    std::string out;
    if (!file) return out;
    fflush(file);
    rewind(file);
    char buffer[512];
    while (fgets(buffer, sizeof buffer, file)) out += buffer;
    // Back to the end, so later records are appended.
    fseek(file, 0, SEEK_END);
    return out;
}

int LogCapture::count(const std::string& what) {
    std::string all = text();
    int n = 0;
    for (size_t at = all.find(what); at != std::string::npos; at = all.find(what, at + 1)) n++;
    return n;
}
