// A file system for the tests that finds a name as a case-folding directory
// does: a name that no entry has byte for byte opens the entry that it equals
// once both are folded (letter case, and é composed or as e and its accent).
// It serves a backing directory at a mount point until unmounted.
// usage: folding_fs BACKING MOUNT-POINT
#define FUSE_USE_VERSION 31
#include <fuse.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <string>

namespace {

std::string backing;

// The form two names are compared in.
std::string folded(const std::string& name)
{
    std::string form;
    for (std::size_t i = 0; i < name.size(); ++i) {
        const char c = name[i];
        if ((c == 'e' || c == 'E') && name.compare(i + 1, 2, "\xCC\x81") == 0) {
            form += "\xC3\xA9";
            i += 2;
        } else if (c == '\xC3' && i + 1 < name.size() && name[i + 1] == '\x89') {
            form += "\xC3\xA9";
            ++i;
        } else {
            form += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
    }
    return form;
}

// The backing path of a path under the mount point, each part found as it is
// or, failing that, as the entry it folds to.
std::string resolved(const char* path)
{
    std::string at = backing;
    for (std::string rest = path; !rest.empty();) {
        const std::size_t slash = rest.find('/');
        const std::string part = rest.substr(0, slash);
        rest = slash == std::string::npos ? "" : rest.substr(slash + 1);
        if (part.empty())
            continue;
        std::string found = part;
        struct stat status {};
        if (lstat((at + "/" + part).c_str(), &status) != 0) {
            if (DIR* entries = opendir(at.c_str())) {
                for (const dirent* entry; (entry = readdir(entries)) != nullptr;)
                    if (folded(entry->d_name) == folded(part))
                        found = entry->d_name;
                closedir(entries);
            }
        }
        at += "/" + found;
    }
    return at;
}

int failed(int result) { return result < 0 ? -errno : result; }

void* start(fuse_conn_info*, fuse_config* config)
{
    // Identities are the backing files', so a file is the same under each
    // spelling; nothing is cached, so every name is looked up afresh.
    config->use_ino = 1;
    config->hard_remove = 1;
    config->entry_timeout = 0;
    config->attr_timeout = 0;
    config->negative_timeout = 0;
    return nullptr;
}

int get_status(const char* path, struct stat* status, fuse_file_info* file)
{
    return failed(file != nullptr ? fstat(static_cast<int>(file->fh), status)
                                  : lstat(resolved(path).c_str(), status));
}

int read_directory(const char* path, void* into, fuse_fill_dir_t fill, off_t, fuse_file_info*,
                   fuse_readdir_flags)
{
    DIR* entries = opendir(resolved(path).c_str());
    if (entries == nullptr)
        return -errno;
    for (const dirent* entry; (entry = readdir(entries)) != nullptr;)
        fill(into, entry->d_name, nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
    closedir(entries);
    return 0;
}

int open_file(const char* path, fuse_file_info* file)
{
    const int fd = open(resolved(path).c_str(), file->flags);
    file->fh = static_cast<std::uint64_t>(fd);
    return fd < 0 ? -errno : 0;
}

int create_file(const char* path, mode_t mode, fuse_file_info* file)
{
    const int fd = open(resolved(path).c_str(), file->flags | O_CREAT, mode);
    file->fh = static_cast<std::uint64_t>(fd);
    return fd < 0 ? -errno : 0;
}

int read_file(const char*, char* into, std::size_t size, off_t offset, fuse_file_info* file)
{
    return failed(static_cast<int>(pread(static_cast<int>(file->fh), into, size, offset)));
}

int write_file(const char*, const char* bytes, std::size_t size, off_t offset, fuse_file_info* file)
{
    return failed(static_cast<int>(pwrite(static_cast<int>(file->fh), bytes, size, offset)));
}

int truncate_file(const char* path, off_t size, fuse_file_info* file)
{
    return failed(file != nullptr ? ftruncate(static_cast<int>(file->fh), size)
                                  : truncate(resolved(path).c_str(), size));
}

int release_file(const char*, fuse_file_info* file) { return failed(close(static_cast<int>(file->fh))); }

int remove_file(const char* path) { return failed(unlink(resolved(path).c_str())); }

int make_directory(const char* path, mode_t mode) { return failed(mkdir(resolved(path).c_str(), mode)); }

int remove_directory(const char* path) { return failed(rmdir(resolved(path).c_str())); }

int file_system_status(const char*, struct statvfs* status)
{
    return failed(statvfs(backing.c_str(), status));
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: folding_fs BACKING MOUNT-POINT\n");
        return 2;
    }
    backing = argv[1];
    fuse_operations operations {};
    operations.init = start;
    operations.getattr = get_status;
    operations.readdir = read_directory;
    operations.open = open_file;
    operations.create = create_file;
    operations.read = read_file;
    operations.write = write_file;
    operations.truncate = truncate_file;
    operations.release = release_file;
    operations.unlink = remove_file;
    operations.mkdir = make_directory;
    operations.rmdir = remove_directory;
    operations.statfs = file_system_status;
    char name[] = "folding_fs", foreground[] = "-f", single[] = "-s", option[] = "-o",
         source[] = "fsname=folding";
    char* fuse_argv[] = {name, argv[2], foreground, single, option, source, nullptr};
    return fuse_main(6, fuse_argv, &operations, nullptr);
}
