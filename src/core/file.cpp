/*
 * Wraps C and POSIX file calls, hands web addresses to the desktop, and decodes little-endian
 * numbers from raw bytes. The helpers keep no state of their own, so data passes only through
 * arguments and results. The buffer readers do not know the buffer's length: the caller keeps the
 * offset plus the value's width inside it.
 */
#include "core/file.h"

#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/log.h"

extern char** environ;

// Tests by opening, so a directory the process may not read counts as absent.
int file_dir_exists(const char* path) {
    DIR* dir = opendir(path);
    if (!dir) return 0;
    closedir(dir);
    return 1;
}

int file_dir_create(const char* path) {
    mkdir(path, 0755);
    return 1;
}

int file_exists(const char* path) {
    struct stat st;
    return stat(path, &st) == 0;
}

int file_size(const char* path) {
    FILE* f = fopen(path, "rb");
    if (!f) return 0;
    fseek(f, 0, SEEK_END);
    long size = ftell(f);
    fclose(f);
    return size < 0 ? 0 : (int)size;
}

unsigned char* file_load(const char* path, int* size) {
    FILE* f = fopen(path, "rb");
    if (!f) {
        log_fatal("ERROR: failed to open '%s', exiting", path);
        exit(1);
    }
    fseek(f, 0, SEEK_END);
    long length = ftell(f);
    if (length < 0) length = 0;
    fseek(f, 0, SEEK_SET);
    // The extra byte holds the terminator and keeps the request above zero for an empty file.
    unsigned char* data = (unsigned char*)malloc((size_t)length + 1);
    CHECK_ALLOCATION(data);
    size_t got = fread(data, 1, (size_t)length, f);
    fclose(f);
    // Terminates after the bytes actually read, which can be fewer than length; size reports the
    // same number.
    data[got] = 0;
    if (size) *size = (int)got;
    return data;
}

FILE* file_open(const char* path, const char* mode) { return fopen(path, mode); }

void file_printf(FILE* file, const char* format, ...) {
    va_list args;
    va_start(args, format);
    vfprintf(file, format, args);
    va_end(args);
}

void file_close(FILE* file) {
    if (file) fclose(file);
}

int file_url_open(const char* url) {
    if (!url || (strncmp(url, "http://", 7) != 0 && strncmp(url, "https://", 8) != 0)) return 0;
    // The address goes to the opener as one argument: no shell ever sees it.
    char opener[] = "xdg-open";
    char* argv[] = {opener, const_cast<char*>(url), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Keeps the opener's own messages out of the program's console.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid;
    int rc = posix_spawnp(&pid, opener, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return 0;
    // Reaped in the background so that no finished opener stays behind as a zombie.
    std::thread([pid] { waitpid(pid, nullptr, 0); }).detach();
    return 1;
}

uint8_t buffer_read8(const void* buffer, int offset) { return ((const uint8_t*)buffer)[offset]; }

uint16_t buffer_read16(const void* buffer, int offset) {
    const uint8_t* b = (const uint8_t*)buffer + offset;
    return (uint16_t)(b[0] | (b[1] << 8));
}

uint32_t buffer_read32(const void* buffer, int offset) {
    const uint8_t* b = (const uint8_t*)buffer + offset;
    // Each byte is widened to unsigned before the shift, as a top byte of 0x80 or more would
    // overflow a signed int. Bytes 78 56 34 12 give 0x12345678.
    return (uint32_t)b[0] | ((uint32_t)b[1] << 8) | ((uint32_t)b[2] << 16) | ((uint32_t)b[3] << 24);
}

float buffer_readf(const void* buffer, int offset) {
    // Going through the integer settles the byte order before the bits are copied: 00 00 80 3F
    // becomes 0x3F800000, which is 1.0f.
    uint32_t bits = buffer_read32(buffer, offset);
    float value;
    memcpy(&value, &bits, sizeof value);
    return value;
}
