// What files_linux.cpp and names_posix.cpp share of --remove-pieces.
#include "durable_posix.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>

// Turns status results into identities and states that can be compared, and wraps the lock, the
// syncs and the replacing of a whole file. A replacement goes from next_part through one buffer
// into a temporary file, is synced there, and only then takes the final name. The directory sync
// is a separate call, to be made after that rename. Failures travel in errno, so it is saved
// around the cleanup calls.
file_id identity_from(const struct stat& status)
{
    return {static_cast<std::uint64_t>(status.st_dev), {static_cast<std::uint64_t>(status.st_ino), 0}};
}

static long long nanoseconds(const timespec& time)
{
    // Widened before multiplying, so a narrower time_t cannot overflow: 2 s and 5 ns give
    // 2000000005.
    return static_cast<long long>(time.tv_sec) * 1000000000LL + time.tv_nsec;
}

file_state state_from(const struct stat& status)
{
    return {identity_from(status), S_ISREG(status.st_mode), static_cast<long long>(status.st_size),
            nanoseconds(status.st_mtim), nanoseconds(status.st_ctim)};
}

static bool write_all(int fd, const char* bytes, std::size_t size)
{
    while (size > 0) {
        const ssize_t written = write(fd, bytes, size);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0) {
            // A write that takes nothing sets no errno, and a stale one would mislead the caller.
            if (written == 0)
                errno = ENOSPC;
            return false;
        }
        bytes += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

// The parts into fd, then fd synced.
static bool write_parts(int fd, long (*next_part)(char* into, std::size_t size))
{
    // Static, so two threads must not write parts at once.
    static char part[65536];
    long got;
    while ((got = next_part(part, sizeof part)) > 0)
        if (!write_all(fd, part, static_cast<std::size_t>(got)))
            return false;
    if (got < 0) {
        errno = 0;
        return false;
    }
    return fsync(fd) == 0;
}

bool write_whole_posix(const char* name, const char* temporary,
                       long (*next_part)(char* into, std::size_t size))
{
    // Whatever has the name is left by another run, or is another file linked
    // there: the record is a new file of its own, never written through it.
    if (unlink(temporary) != 0 && errno != ENOENT)
        return false;
    // O_EXCL fails if the name has reappeared since the unlink.
    const int fd = open(temporary, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0)
        return false;
    bool written = write_parts(fd, next_part);
    int reason = errno;
    // A failed close counts too, but never hides an earlier error.
    if (close(fd) != 0 && written) {
        written = false;
        reason = errno;
    }
    if (!written) {
        unlink(temporary);
        errno = reason;
        return false;
    }
    return std::rename(temporary, name) == 0;
}

output_lock lock_posix(int fd)
{
    int done;
    do
        done = flock(fd, LOCK_EX | LOCK_NB);
    while (done != 0 && errno == EINTR);
    if (done == 0)
        return output_lock::taken;
    // With LOCK_NB, EWOULDBLOCK means the lock is held through another open of the file.
    return errno == EWOULDBLOCK ? output_lock::busy : output_lock::failed;
}

bool sync_directory_posix(const char* directory)
{
    const int fd = open(directory, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool synced = fsync(fd) == 0;
    const int reason = errno;
    close(fd);
    errno = reason;
    return synced;
}
