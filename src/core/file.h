#pragma once
// File helpers (paths relative to the working directory) and little-endian byte-buffer readers.
#include <cstdint>
#include <cstdio>

int file_dir_exists(const char* path);
int file_dir_create(const char* path);
int file_exists(const char* path);
int file_size(const char* path);
// The whole file plus one terminating zero byte, freed by the caller with free(). A file that
// can't be opened is fatal; `size` (optional) receives the file's length.
unsigned char* file_load(const char* path, int* size = nullptr);
FILE* file_open(const char* path, const char* mode);
void file_printf(FILE* file, const char* format, ...) __attribute__((format(printf, 2, 3)));
void file_close(FILE* file);
// Opens an http:// or https:// address in the desktop's browser; anything else is ignored.
// Returns 1 when an opener was started.
int file_url_open(const char* url);

uint8_t buffer_read8(const void* buffer, int offset);
uint16_t buffer_read16(const void* buffer, int offset);
uint32_t buffer_read32(const void* buffer, int offset);
float buffer_readf(const void* buffer, int offset);
