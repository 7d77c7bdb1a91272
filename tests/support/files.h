// Whole-file reads and writes for tests, as text or as bytes.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tolva::support {

using Bytes = std::vector<unsigned char>;

Bytes bytes_of(std::string_view text);
std::string text_of(const Bytes& bytes);

// Replaces the file with exactly these bytes; parent directories must exist.
void write_file(const std::string& path, std::string_view bytes);
void write_file(const std::string& path, const Bytes& bytes);

// The whole file; empty when it cannot be read.
std::string read_file(const std::string& path);
Bytes read_bytes(const std::string& path);

// True when the name exists, without following a final symbolic link.
bool exists(const std::string& path);

// How many files without a name in the directory `dir` this process holds
// open, each counted once (temporary files made with O_TMPFILE there).
int unnamed_files_in(const std::string& dir);

}  // namespace tolva::support
