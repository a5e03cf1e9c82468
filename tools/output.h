#pragma once
// Writing the tools' output files: folders are made as needed, failures are reported on
// standard error and answered with false so that the build stops.
#include <cstdint>
#include <string>
#include <vector>

// Makes every missing folder of `path` (all but its last component).
bool output_make_parents(const std::string& path);
bool output_write(const std::string& path, const std::vector<uint8_t>& bytes);
// Joins a folder and a relative file name.
std::string output_path(const std::string& dir, const std::string& file);
