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
bool state_at(const std::filesystem::path& path, file_state& state);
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

// What --remove-pieces asks of the system. Each call that fails leaves its
// reason, in the system's own words, for durable_reason.

// Opens the file at path (name as the job file gave it) again, for writing
// or for reading, and gives a handle for the calls below; -1 unless the file
// opened is the one expected, the output the stream writes to: nothing is
// ever synced, cut or read back in another file that has taken its name.
int open_expected(const char* name, const std::filesystem::path& path, const file_id& expected,
                  bool writing);
// Makes the file's bytes durable.
bool flush_opened(int opened);
// Cuts the file to length bytes.
bool cut_opened(int opened, long long length);
// Reads at offset without moving any position, so that threads may read at
// once: the bytes read, 0 past the end, -1 on a read error.
long read_opened_at(int opened, char* into, std::size_t size, long long offset);
void close_opened(int opened);
// Locks the opened file against any other run that locks it.
output_lock lock_opened(int opened);
// Makes the directory entry of the file at path durable.
bool sync_entry_at(const std::filesystem::path& path);
// Writes the parts next_part gives under temporary (never through a link of
// that name), makes them durable, renames temporary to name, and that durable
// too; temporary is removed when the parts fail.
bool write_whole_at(const char* name, const std::filesystem::path& path, const char* temporary,
                    const std::filesystem::path& temporary_path,
                    long (*next_part)(char* into, std::size_t size));
// Removes the name alone: a symbolic link goes, not the file it leads to.
bool remove_name_at(const char* name, const std::filesystem::path& path);
// As remove_name_at, where the name still leads to the file known as id.
name_removal remove_file_at(const char* name, const std::filesystem::path& path, const file_id& id);
// Bytes free for this user on the file system that holds the file at path,
// -1 where not told.
long long room_at(const char* name, const std::filesystem::path& path);
// The name of the file system that holds the file at path where it keeps
// files in memory alone (tmpfs, ramfs), nullptr elsewhere or where not told.
const char* memory_file_system_at(const std::filesystem::path& path);
// True for the errno of a write that failed for want of room.
bool means_no_room(int error);
const char* durable_reason();

// Around an open of the output: output_open_error then tells the system's
// reason for this open, never an earlier one's.
void clear_open_error();
void note_open_error();

#endif
