// Names and files for the standard-stream unit on a POSIX system without a
// unit of its own: status calls, and lists held open by descriptor.
#include "stream_names.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

static file_id id_from(const struct stat& status)
{
    return {static_cast<std::uint64_t>(status.st_dev), {static_cast<std::uint64_t>(status.st_ino), 0}};
}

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
    id = id_from(status);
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
static int list_held = -1;

piece_open hold_list(const char*, const std::filesystem::path& path, std::filesystem::path& reach,
                     int& error)
{
    list_held = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    struct stat status {};
    if (list_held < 0 || fstat(list_held, &status) != 0) {
        error = errno;
        return errno == ENOENT || errno == ENOTDIR ? piece_open::missing : piece_open::refused;
    }
    reach = "/dev/fd/" + std::to_string(list_held);
    if (!std::filesystem::exists(reach))
        reach.clear();
    return S_ISREG(status.st_mode) ? piece_open::opened : piece_open::missing;
}

void release_list()
{
    if (list_held >= 0)
        close(list_held);
    list_held = -1;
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
