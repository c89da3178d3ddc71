#pragma once
// Whole-file reads, sizes, folder listings and file hashes.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The whole file in binary, read through one descriptor. Only a regular file
// is read: anything else (a FIFO, a folder, a device) is refused at once.
// Throws std::runtime_error "Failed to open file: " + path (missing, not a
// regular file, unreadable), "File too large: " + path (larger than max_bytes
// when it was opened, then nothing is read; or more than max_bytes bytes
// were read, whatever the size was when it was opened) or "Failed to
// read file: " + path.
std::vector<uint8_t> ReadFile(const std::string& path, uint64_t max_bytes = UINT64_MAX);

// Size in bytes of an existing file; 0 for a null path or a file that cannot
// be examined.
int64_t getFileSize(const char* path);

// Appends the names (not paths) of the folder's non-folder entries that start
// with prefix and whose first occurrence of suffix ends the name. A missing
// folder appends nothing.
void getFilesOfDir(const std::string& folder, std::vector<std::string>& out, const std::string& prefix,
                   const std::string& suffix);
// getFilesOfDir with an empty prefix and the suffix ".pdf" (case-sensitive).
void get_files_of_dir(const std::string& folder, std::vector<std::string>& out);

// Lower-case hex SHA-256 of the bytes of a regular file (anything else cannot
// be opened), or one of "Error: Could not open
// file", "Error: Init failed", "Error: Update failed", "Error: Finalize failed".
std::string getFileSHA256(const std::string& path);
// The same digest, or nothing on any error: callers that store the result as
// a file key use this form so an error text can never become a key.
std::optional<std::string> tryFileSHA256(const std::string& path);
// The same digest of bytes already read (a file read once and hashed from
// what was read, so that key and content cannot differ), or nothing when the
// digest cannot be computed.
std::optional<std::string> tryBytesSHA256(const std::vector<uint8_t>& bytes);
