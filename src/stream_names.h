// What the standard-stream unit (files_streams.cpp) asks of its system about
// names and files: names_windows.cpp on Windows, names_posix.cpp elsewhere.
#ifndef TARNEL_STREAM_NAMES_H
#define TARNEL_STREAM_NAMES_H

#include "platform.h"

#include <filesystem>
#include <system_error>

// The wide form of a UTF-8 name where the system opens wide names; false for
// a name that is not well-formed UTF-8, so that it never turns into another.
bool unicode_path(const char* name, std::filesystem::path& path);
// Gives path the form that the system opens at any length, where it needs
// one for a path as long as this one.
void reach_past_the_limit(const char* name, std::filesystem::path& path);
bool in_long_form(const std::filesystem::path& path);
// Calls each with the name of every entry of the directory at path that is
// not a directory, spelt as the job's names are; an entry with no such
// spelling (a letter outside the code page) is passed over. False when the
// directory could not be read whole.
bool list_directory_at(const std::filesystem::path& path, void (*each)(const char* entry));
// False for a name that may have been cut from a longer one.
bool may_name_a_file(const char* name);
std::filesystem::file_status status_at(const std::filesystem::path& path, std::error_code& error);
// -1 where it cannot be told.
long long size_at(const std::filesystem::path& path);
// The identity of the file at this path, links followed.
bool identity_at(const std::filesystem::path& path, file_id& id);
bool same_file_at(const std::filesystem::path& one, const std::filesystem::path& other);
bool remove_at(const std::filesystem::path& path);
// True when standard output or error writes to the file at this path.
bool path_is_a_standard_stream(const std::filesystem::path& path);

// Holds the list at path open so that it cannot be swapped for another file
// while the stream opens it, and tells whether it is a file on a disk, not a
// directory; reach is where the stream opens that very file, empty for its
// own name. error: the errno for a refused one.
piece_open hold_list(const char* name, const std::filesystem::path& path,
                     std::filesystem::path& reach, int& error);
void release_list();

// Around an open of the output: output_open_error then tells the system's
// reason for this open, never an earlier one's.
void clear_open_error();
void note_open_error();

#endif
