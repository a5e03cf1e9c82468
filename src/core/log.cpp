#include "core/log.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <thread>
#include <tuple>
#include <unistd.h>

LogState log_state;

static const char* const level_names[] = {"TRACE", "DEBUG", "INFO", "WARN", "ERROR", "FATAL"};
// ANSI forms of the console colours: time grey, location dark grey, each level its own.
static const char* const level_colours[] = {"\033[92m", "\033[96m", "\033[92m", "\033[33m", "\033[91m", "\033[91m"};
static const char* const colour_time = "\033[37m";
static const char* const colour_location = "\033[90m";
static const char* const colour_reset = "\033[0m";

static double steady_seconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}
double (*log_clock)() = steady_seconds;

namespace {

// One kind of record: a call site at a level. The location is the caller's __FILE__, so its
// address tells sites apart.
typedef std::tuple<const char*, int, int> LogKind;

struct LogSite {
    double start = 0;  // when its current second began
    int written = 0;   // records written in it
    int folded = 0;    // records folded in it
    char last[256] = "";  // the last folded message, quoted in the fold line
};

// Everything below is guarded by log_lock.
struct LogState {
    LogLimits limits = {LOG_FOLD_BURST, LOG_FILE_MAX, LOG_FILE_RESERVE};
    std::map<LogKind, LogSite> sites;
    int folding = 0;     // sites with folded records
    long file_bytes = 0;  // the file's size
    long file_stop = 0;   // where this run stops writing to it
    bool file_full = false;
};
LogState state;

// Room kept below the stop for the line that says the file is full.
constexpr long LIMIT_LINE_ROOM = 256;

}  // namespace

void log_set_level(int level) { log_state.level = level; }

static void log_emit(int level, const char* location, int line, long now, const char* message);
static void log_flush_locked(double now, bool all);

static void log_flush_at_exit() { log_set_file(nullptr); }

void log_set_file(FILE* file) {
    static bool registered = false;
    if (file && !registered) {
        registered = true;
        atexit(log_flush_at_exit);
    }
    std::lock_guard<std::mutex> guard(log_state.lock);
    log_flush_locked(log_clock(), true);
    state.sites.clear();
    state.folding = 0;
    log_state.file = file;
    state.file_full = false;
    state.file_bytes = 0;
    if (file && fseek(file, 0, SEEK_END) == 0) state.file_bytes = std::max(0L, ftell(file));
    // A run writes up to the reserve; one that finds the file beyond it still gets a small part
    // of the reserve for its own start.
    const LogLimits& l = state.limits;
    long start = state.file_bytes + l.file_reserve / 16 + LIMIT_LINE_ROOM;
    state.file_stop = std::min(l.file_max, std::max(l.file_max - l.file_reserve, start));
}

void log_set_limits(LogLimits limits) {
    std::lock_guard<std::mutex> guard(log_state.lock);
    state.limits = limits;
    state.limits.fold_burst = std::max(1, limits.fold_burst);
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

// One line to the console and, while it has room, to the file. Called under log_lock.
static void log_emit(int level, const char* location, int line, long now, const char* message) {
    char text[4400];
    log_format_console(text, sizeof text, level, location, line, now, isatty(STDERR_FILENO) != 0, message);
    fputs(text, stderr);
    if (!log_state.file) return;
    log_format_file(text, sizeof text, level, location, line, now, message);
    long n = (long)strlen(text);
    // A FATAL record ends the program: it may use the reserve.
    long stop = level >= LOG_FATAL ? state.limits.file_max : state.file_stop;
    if (state.file_full && level < LOG_FATAL) return;
    if (state.file_bytes + n + (level >= LOG_FATAL ? 0 : LIMIT_LINE_ROOM) > stop) {
        if (level >= LOG_FATAL || state.file_full) return;
        state.file_full = true;
        char note[160];
        snprintf(note, sizeof note, "Log file limit of %ld bytes reached: later records go to the console only",
                 state.limits.file_max);
        log_format_file(text, sizeof text, LOG_WARN, __FILE__, __LINE__, now, note);
        n = (long)strlen(text);
        if (state.file_bytes + n > state.limits.file_max) return;
    }
    fputs(text, log_state.file);
    fflush(log_state.file);
    state.file_bytes += n;
}

// The fold lines of the sites whose second has ended (of all sites with `all`).
static void log_flush_locked(double now, bool all) {
    if (state.folding == 0) return;
    long wall = (long)time(nullptr);
    for (auto& [kind, site] : state.sites) {
        if (site.folded == 0 || (!all && now - site.start < 1.0)) continue;
        char message[400];
        snprintf(message, sizeof message, "%d more like this within a second, the last one: %s", site.folded,
                 site.last);
        log_emit(std::get<2>(kind), std::get<0>(kind), std::get<1>(kind), wall, message);
        site.folded = 0;
        site.written = 0;
        state.folding--;
    }
}

void log_flush() {
    std::lock_guard<std::mutex> guard(log_state.lock);
    log_flush_locked(log_clock(), false);
}

void log_clean(char* text) {
    for (unsigned char* c = (unsigned char*)text; *c; c++)
        if (*c < 0x20 || *c == 0x7F) *c = *c == '\t' ? ' ' : '?';
}

static void log_vwrite(int level, const char* location, int line, const char* format, va_list args) {
    if (level < log_state.level) return;
    char message[4096];
    vsnprintf(message, sizeof message, format, args);
    log_clean(message);
    long now = (long)time(nullptr);
    std::lock_guard<std::mutex> guard(log_state.lock);
    double t = log_clock();
    log_flush_locked(t, false);
    if (level < LOG_FATAL) {
        LogSite& site = state.sites[LogKind{location, line, level}];
        if (site.written == 0 || t - site.start >= 1.0) {
            site.start = t;
            site.written = 0;
        }
        if (site.written >= state.limits.fold_burst) {
            if (site.folded++ == 0) state.folding++;
            snprintf(site.last, sizeof site.last, "%.*s", (int)sizeof site.last - 1, message);
            return;
        }
        site.written++;
    }
    log_emit(level, location, line, now, message);
}

void log_write(int level, const char* location, int line, const char* format, ...) {
    va_list args;
    va_start(args, format);
    log_vwrite(level, location, line, format, args);
    va_end(args);
}

// ---- fatal failures off the main thread

// Static initialisation runs on the thread that starts the program.
static const std::thread::id main_thread = std::this_thread::get_id();
static std::atomic<bool> failed{false};
static thread_local void (*stop_hook)(void*);
static thread_local void* stop_hook_user;
bool (*log_hook_allocation_fails)(const char* function);

bool log_on_main_thread() { return std::this_thread::get_id() == main_thread; }
bool log_failed() { return failed.load(std::memory_order_acquire); }

void log_on_thread_stop(void (*hook)(void* user), void* user) {
    stop_hook = hook;
    stop_hook_user = user;
}

void log_exit_if_failed() {
    if (log_on_main_thread() && log_failed()) exit(1);
}

void log_alloc_failure(const char* function, const char* location, int line) {
    log_write(LOG_FATAL, location, line, "Critical error: memory allocation failed (%s:%d)", function, line);
    if (log_on_main_thread()) exit(1);
    failed.store(true, std::memory_order_release);
    if (stop_hook) stop_hook(stop_hook_user);
    // Ending the process from here would run the shutdown off the main thread, and a thread pool
    // being destroyed would try to join this very thread.
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}
