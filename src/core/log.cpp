#include "core/log.h"

#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <unistd.h>

int log_level = LOG_INFO;
FILE* log_file = nullptr;
std::mutex log_lock;

static const char* const level_names[] = {"TRACE", "DEBUG", "INFO", "WARN", "ERROR", "FATAL"};
// ANSI forms of the console colours: time grey, location dark grey, each level its own.
static const char* const level_colours[] = {"\033[92m", "\033[96m", "\033[92m", "\033[33m", "\033[91m", "\033[91m"};
static const char* const colour_time = "\033[37m";
static const char* const colour_location = "\033[90m";
static const char* const colour_reset = "\033[0m";

void log_set_level(int level) { log_level = level; }

void log_set_file(FILE* file) {
    std::lock_guard<std::mutex> guard(log_lock);
    log_file = file;
}

static int clamp_level(int level) { return level < LOG_TRACE ? LOG_TRACE : level > LOG_FATAL ? LOG_FATAL : level; }

void log_location(char* out, size_t size, const char* location) {
    if (!location) location = "";
    const char* base = strrchr(location, '/');
    base = base ? base + 1 : location;
    const char* dot = strrchr(base, '.');
    int length = dot ? (int)(dot - base) : (int)strlen(base);
    snprintf(out, size, "src/%.*s", length, base);
}

void log_format_console(char* out, size_t size, int level, const char* location, int line, long time,
                        bool colours, const char* message) {
    level = clamp_level(level);
    char clock[16];
    time_t t = (time_t)time;
    struct tm local;
    localtime_r(&t, &local);
    strftime(clock, sizeof clock, "%H:%M:%S", &local);
    char where[128];
    log_location(where, sizeof where, location);
    const char* name = level_names[level];
    const char* pad = strlen(name) == 4 ? "  " : " ";
    if (colours)
        snprintf(out, size, "%s%s %s%s%s%s%s:%d: %s%s\n", colour_time, clock, level_colours[level], name, pad,
                 colour_location, where, line, colour_reset, message);
    else
        snprintf(out, size, "%s %s%s%s:%d: %s\n", clock, name, pad, where, line, message);
}

void log_format_file(char* out, size_t size, int level, const char* location, int line, long time,
                     const char* message) {
    level = clamp_level(level);
    char stamp[32];
    time_t t = (time_t)time;
    struct tm local;
    localtime_r(&t, &local);
    strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
    char where[128];
    log_location(where, sizeof where, location);
    snprintf(out, size, "%s %-5s %s:%d: %s\n", stamp, level_names[level], where, line, message);
}

static void log_vwrite(int level, const char* location, int line, const char* format, va_list args) {
    if (level < log_level) return;
    char message[4096];
    vsnprintf(message, sizeof message, format, args);
    long now = (long)time(nullptr);
    char text[4400];
    std::lock_guard<std::mutex> guard(log_lock);
    log_format_console(text, sizeof text, level, location, line, now, isatty(STDERR_FILENO) != 0, message);
    fputs(text, stderr);
    if (log_file) {
        log_format_file(text, sizeof text, level, location, line, now, message);
        fputs(text, log_file);
        fflush(log_file);
    }
}

void log_write(int level, const char* location, int line, const char* format, ...) {
    va_list args;
    va_start(args, format);
    log_vwrite(level, location, line, format, args);
    va_end(args);
}

void log_alloc_failure(const char* function, const char* location, int line) {
    log_write(LOG_FATAL, location, line, "Critical error: memory allocation failed (%s:%d)", function, line);
    exit(1);
}
