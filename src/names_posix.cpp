// Names and files for the standard-stream unit on a POSIX system without a
// unit of its own: status calls, and lists held open by descriptor.
#include "durable_posix.h"
#include "stream_names.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

bool path_is_a_standard_stream(const std::filesystem::path& path)
{
    struct stat status {};
    return stat(path.c_str(), &status) == 0 && is_a_standard_stream(status.st_dev, status.st_ino);
}

bool identity_at(const std::filesystem::path& path, file_id& id)
{
    struct stat status {};
    if (stat(path.c_str(), &status) != 0)
        return false;
    id = identity_from(status);
    return true;
}

bool state_at(const std::filesystem::path& path, file_state& state)
{
    struct stat status {};
    if (stat(path.c_str(), &status) != 0)
        return false;
    state = state_from(status);
    return true;
}

bool list_directory_at(const std::filesystem::path& path, void (*each)(const char* entry))
{
    DIR* entries = opendir(path.c_str());
    if (entries == nullptr)
        return false;
    for (;;) {
        errno = 0;
        const dirent* entry = readdir(entries);
        if (entry == nullptr)
            break;
        struct stat status {};
        // A directory is no list; an entry whose type cannot be told may be one.
        if (fstatat(dirfd(entries), entry->d_name, &status, 0) != 0 || !S_ISDIR(status.st_mode))
            each(entry->d_name);
    }
    const bool read_whole = errno == 0;
    closedir(entries);
    return read_whole;
}

bool unicode_path(const char* name, std::filesystem::path& path)
{
    path = name;
    return true;
}

// POSIX systems refuse a path as long as a name held at name_max bytes
// themselves, and need no other form for long ones.
void reach_past_the_limit(const char*, std::filesystem::path&) {}
bool in_long_form(const std::filesystem::path&) { return false; }
bool may_name_a_file(const char*) { return true; }

std::filesystem::file_status status_at(const std::filesystem::path& path, std::error_code& error)
{
    return std::filesystem::status(path, error);
}

long long size_at(const std::filesystem::path& path)
{
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(path, error);
    return error ? -1 : static_cast<long long>(size);
}

bool same_file_at(const std::filesystem::path& one, const std::filesystem::path& other)
{
    std::error_code error;
    return std::filesystem::equivalent(one, other, error);
}

bool remove_at(const std::filesystem::path& path)
{
    std::error_code error;
    return std::filesystem::remove(path, error);
}

// Opened without waiting (a FIFO would wait for a writer), and known for a
// regular file by the open descriptor; the stream then opens that very file
// through it where the system names descriptors as files.
static int list_open = -1;

piece_open hold_list(const char*, const std::filesystem::path& path, std::filesystem::path& reach,
                     int& error)
{
    list_open = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    struct stat status {};
    if (list_open < 0 || fstat(list_open, &status) != 0) {
        error = errno;
        return errno == ENOENT || errno == ENOTDIR ? piece_open::missing : piece_open::refused;
    }
    reach = "/dev/fd/" + std::to_string(list_open);
    if (!std::filesystem::exists(reach))
        reach.clear();
    return S_ISREG(status.st_mode) ? piece_open::opened : piece_open::missing;
}

void release_list()
{
    if (list_open >= 0)
        close(list_open);
    list_open = -1;
}

const char* working_directory_name()
{
    static char name[4096];
    return getcwd(name, sizeof name) != nullptr ? name : "";
}

bool names_ignore_case() { return false; }
bool backslash_separates() { return false; }
bool names_match_in_any_case(const char*, std::size_t, const char*, std::size_t) { return false; }

static int output_error; // errno of the failed open

void clear_open_error() { errno = 0; }
void note_open_error() { output_error = errno; }

const char* output_open_error()
{
    return output_error != 0 ? std::strerror(output_error) : "no reason given";
}

// What --remove-pieces asks, through descriptors: fsync, rename, unlink,
// statvfs, ftruncate.
static int durable_failure; // errno of the last failed call below
static const char* durable_words; // or a reason of this unit's own

static bool failed_with_errno()
{
    durable_failure = errno;
    durable_words = nullptr;
    return false;
}

// Opened without waiting, should the name now lead to a FIFO.
int open_expected(const char*, const std::filesystem::path& path, const file_id& expected,
                  bool writing)
{
    const int fd = open(path.c_str(), (writing ? O_WRONLY : O_RDONLY) | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    struct stat status {};
    if (fd < 0 || fstat(fd, &status) != 0) {
        failed_with_errno();
        if (fd >= 0)
            close(fd);
        return -1;
    }
    const file_id id = identity_from(status);
    if (!same_file(id, expected)) {
        close(fd);
        durable_words = "its name leads to another file than the one written";
        return -1;
    }
    return fd;
}

output_lock lock_opened(int opened)
{
    const output_lock locked = lock_posix(opened);
    if (locked != output_lock::taken)
        failed_with_errno();
    return locked;
}

bool flush_opened(int opened)
{
    int done;
    do
        done = fsync(opened);
    while (done != 0 && errno == EINTR);
    return done == 0 || failed_with_errno();
}

bool cut_opened(int opened, long long length)
{
    return ftruncate(opened, static_cast<off_t>(length)) == 0 || failed_with_errno();
}

long read_opened_at(int opened, char* into, std::size_t size, long long offset)
{
    ssize_t got;
    do
        got = pread(opened, into, size, static_cast<off_t>(offset));
    while (got < 0 && errno == EINTR);
    return static_cast<long>(got);
}

void close_opened(int opened) { close(opened); }

bool sync_entry_at(const std::filesystem::path& path)
{
    const std::filesystem::path parent = path.parent_path();
    return sync_directory_posix(parent.empty() ? "." : parent.c_str()) || failed_with_errno();
}

bool write_whole_at(const char*, const std::filesystem::path& path, const char*,
                    const std::filesystem::path& temporary_path,
                    long (*next_part)(char* into, std::size_t size))
{
    if (!write_whole_posix(path.c_str(), temporary_path.c_str(), next_part))
        return failed_with_errno();
    return sync_entry_at(path);
}

bool remove_name_at(const char*, const std::filesystem::path& path)
{
    return unlink(path.c_str()) == 0 || failed_with_errno();
}

// POSIX has no call that removes a name only while it leads to one file: the
// status call the join makes just before is the check.
name_removal remove_file_at(const char* name, const std::filesystem::path& path, const file_id&)
{
    return remove_name_at(name, path) ? name_removal::removed : name_removal::failed;
}

// Only a file on a disk takes room; a device or a pipe is not told.
long long room_at(const char*, const std::filesystem::path& path)
{
    struct stat status {};
    struct statvfs fs {};
    // A file system that tells no size (ramfs) tells no room either.
    if (stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode) || statvfs(path.c_str(), &fs) != 0 ||
        fs.f_blocks == 0)
        return -1;
    return static_cast<long long>(fs.f_bavail) * static_cast<long long>(fs.f_frsize);
}

bool means_no_room(int error) { return error == ENOSPC || error == EDQUOT; }

// POSIX tells nothing of a file system's kind (statvfs has no type): the
// Linux unit asks its own system, and here every piece stays only where a
// sync fails.
const char* memory_file_system_at(const std::filesystem::path&) { return nullptr; }

const char* durable_reason()
{
    if (durable_words != nullptr)
        return durable_words;
    return durable_failure != 0 ? std::strerror(durable_failure) : "no reason given";
}
