#pragma once
// Leveled log to the console (standard error) and the daily log file, safe from any thread.
#include <cstdio>
#include <mutex>

enum LogLevel { LOG_TRACE = 0, LOG_DEBUG = 1, LOG_INFO = 2, LOG_WARN = 3, LOG_ERROR = 4, LOG_FATAL = 5 };

// The log's state for the run, shared by every thread under `lock` (never reset by assignment).
struct LogState {
    int level = LOG_INFO;
    FILE* file = nullptr;
    std::mutex lock;
};
extern LogState log_state;

// Bounds of what the log writes, whatever the program is made to report (a server can make it
// report as much as it sends). Records of one kind (one call site at one level) beyond
// `fold_burst` within a second are folded into one line with their count at the end of that
// second. The day's file stops at `file_max` bytes with a last line saying so; its last
// `file_reserve` bytes are kept for the start of later runs of the day, so that their start-up
// records are still kept after one run filled it. FATAL records are never folded.
constexpr int LOG_FOLD_BURST = 20;
constexpr long LOG_FILE_MAX = 64L << 20;
constexpr long LOG_FILE_RESERVE = 1L << 20;

struct LogLimits {
    int fold_burst;
    long file_max;
    long file_reserve;
};

void log_set_level(int level);
// Sets the file (or none); what was folded so far is written out first, then the file's bytes
// are counted from its current size.
void log_set_file(FILE* file);
// The limits in force (the constants above unless a test sets others); applies from the next
// log_set_file.
void log_set_limits(LogLimits limits);
// Writes the fold lines of the seconds that have ended. Records call it themselves; the main
// loop calls it every turn, so that a fold line comes out even when nothing else is logged.
void log_flush();
// The clock of the fold seconds (a steady clock unless a test sets its own).
extern double (*log_clock)();

// One record. `location` is the module, written "src/<module>"; a source path such as
// __FILE__ ("/any/where/src/world/map.cpp") is reduced to that form.
void log_write(int level, const char* location, int line, const char* format, ...)
    __attribute__((format(printf, 4, 5)));

// Replaces the control bytes of a text (below 0x20, and 0x7F) in place: a tab by a blank, the
// others by "?". Every record's message goes through it, so that what others send (a server's
// chat, names, texts) can neither split a record into forged lines nor drive the terminal.
void log_clean(char* text);
// Formats the console and file forms of one record into the buffers (both end in a newline);
// `time` is a calendar time. The writer and the tests share it.
void log_format_console(char* out, size_t size, int level, const char* location, int line, long time,
                        bool colours, const char* message);
void log_format_file(char* out, size_t size, int level, const char* location, int line, long time,
                     const char* message);
// "src/<module>" from a location or a source path.
void log_location(char* out, size_t size, const char* location);

#define log_trace(...) log_write(LOG_TRACE, __FILE__, __LINE__, __VA_ARGS__)
#define log_debug(...) log_write(LOG_DEBUG, __FILE__, __LINE__, __VA_ARGS__)
#define log_info(...) log_write(LOG_INFO, __FILE__, __LINE__, __VA_ARGS__)
#define log_warn(...) log_write(LOG_WARN, __FILE__, __LINE__, __VA_ARGS__)
#define log_error(...) log_write(LOG_ERROR, __FILE__, __LINE__, __VA_ARGS__)
#define log_fatal(...) log_write(LOG_FATAL, __FILE__, __LINE__, __VA_ARGS__)

// Allocation failure is fatal everywhere: logs the critical record with the function and line
// and ends the program with status 1. Only the main thread ends it: exit runs the at-exit
// shutdown (network, window), which belongs to that thread. Any other thread logs the record,
// marks the run as failed and stops where it is for good (it must hold no lock then); the main
// thread ends the program at its next log_exit_if_failed.
[[noreturn]] void log_alloc_failure(const char* function, const char* location, int line);
// On the main thread: exits with status 1 when another thread met a fatal failure. The main loop
// calls it every turn.
void log_exit_if_failed();
// Whether a thread other than the main one met a fatal failure.
bool log_failed();
// Whether the calling thread is the main thread (the one that ran the program's start).
bool log_on_main_thread();
// Called on a thread other than the main one right before it stops after a fatal failure, so
// that its owner does not wait for it: set per thread.
void log_on_thread_stop(void (*hook)(void* user), void* user);
// Test hook: a nonzero answer makes the allocation checked in `function` count as failed.
extern bool (*log_hook_allocation_fails)(const char* function);
#define CHECK_ALLOCATION(ptr)                                                                          \
    do {                                                                                               \
        if (!(ptr) || (log_hook_allocation_fails && log_hook_allocation_fails(__func__)))              \
            log_alloc_failure(__func__, __FILE__, __LINE__);                                           \
    } while (0)
