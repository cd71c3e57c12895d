// What files_linux.cpp and names_posix.cpp share of --remove-pieces: the
// same POSIX calls, whichever unit holds the descriptors.
#ifndef TARNEL_DURABLE_POSIX_H
#define TARNEL_DURABLE_POSIX_H

#include "platform.h"

#include <sys/stat.h>

#include <cstddef>

// A file's identity and state from its status.
file_id identity_from(const struct stat& status);
file_state state_from(const struct stat& status);
// Writes the parts next_part gives under temporary, a new file of its own
// (never written through whatever had the name), syncs it, and renames it to
// name; the caller syncs the directory. False with errno telling why, 0 when
// next_part failed; temporary is then removed.
bool write_whole_posix(const char* name, const char* temporary,
                       long (*next_part)(char* into, std::size_t size));
// flock, not a record lock: closing any other descriptor of the file (the
// digests' read back) would drop a record lock. errno tells a failure.
output_lock lock_posix(int fd);
// fsync of the directory at directory; false with errno telling why.
bool sync_directory_posix(const char* directory);

#endif
