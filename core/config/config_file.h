// File access for the configuration directory: reading the configuration file whole, replacing
// it without a window in which a crash or a full disk leaves it truncated, appending to a log.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <tl/expected.hpp>

namespace tessaline {

// Paths travel as UTF-8 text; this converts without going through the ANSI code page on Windows.
std::filesystem::path path_from_utf8(std::string_view utf8);
std::string path_to_utf8(const std::filesystem::path& path);

// Reads the whole file (on Windows sharing read, write and delete access). The error is the
// system's error text.
tl::expected<std::string, std::string> read_file_text(const std::filesystem::path& path);

// Writes `text` to a temporary file next to `path`, flushes it to disk and renames it over
// `path`, keeping the old file's permissions (owner-only when the file is new). A symbolic link
// at `path` is kept and its target replaced. The error is the system's error text.
tl::expected<void, std::string> replace_file_text(const std::filesystem::path& path,
                                                  std::string_view text);

// Appends `text` in one write to a file of the user's own, created owner-only when missing, and
// flushes it to disk. A symbolic link at `path`, or a file that is not a regular file owned by
// the user, is refused. The error is the system's error text or says why the file was refused.
tl::expected<void, std::string> append_private_file(const std::filesystem::path& path,
                                                    std::string_view text);

// A new file of the user's own, readable and writable by the user alone from the moment it
// exists (on Windows through a security descriptor that grants the user alone). Created by
// create_private_file, filled once.
class PrivateFile {
  public:
    virtual ~PrivateFile() = default;
    // Writes all of `text`, flushes it to disk and closes the file. The error is the system's
    // error text.
    virtual tl::expected<void, std::string> write_and_close(std::string_view text) = 0;
};

// Creates the file at `path`; anything already there (a file, a link) is refused with "it
// already exists". The error is the system's error text.
tl::expected<std::unique_ptr<PrivateFile>, std::string> create_private_file(
    const std::filesystem::path& path);

}  // namespace tessaline
