// The disks under the pieces on Linux: the mount table, the pieces'
// directories and what their file systems tell of names, and whether a disk
// spins.
#include "disks_linux.h"
#include "joiner.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <linux/magic.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// The directory that holds the piece.
static const char* directory_of(const char* piece)
{
    static char directory[piece_name_size];
    const std::size_t length = static_cast<std::size_t>(last_part(piece) - piece);
    if (length == 0)
        return ".";
    std::snprintf(directory, sizeof directory, "%.*s", static_cast<int>(length), piece);
    return directory;
}

// A mount point's path as the mount table writes it: space, tab, line feed
// and backslash as three octal digits after a backslash.
static void unescape(char* path)
{
    char* to = path;
    for (const char* from = path; *from != '\0'; ++to) {
        if (from[0] == '\\' && from[1] >= '0' && from[1] <= '3' && from[2] >= '0' && from[2] <= '7' &&
            from[3] >= '0' && from[3] <= '7') {
            *to = static_cast<char>((from[1] - '0') << 6 | (from[2] - '0') << 3 | (from[3] - '0'));
            from += 4;
        } else {
            *to = *from++;
        }
    }
    *to = '\0';
}

// An entry under a mount point shows the file beneath, not the one that stat
// and open reach. Reading the table of 20 mounts took 50 us, what 40 status
// calls take.
bool mounted_beside(const char* piece, const char* output)
{
    static char real_directory[PATH_MAX], real_output[PATH_MAX];
    FILE* table = std::fopen("/proc/self/mountinfo", "re");
    if (table == nullptr || realpath(directory_of(piece), real_directory) == nullptr ||
        realpath(output, real_output) == nullptr) {
        if (table != nullptr)
            std::fclose(table);
        return true;
    }
    const std::size_t directory_length = std::strlen(real_directory);
    bool mounted = false;
    char* line = nullptr;
    std::size_t size = 0;
    while (!mounted && getline(&line, &size, table) > 0) {
        // The fifth field is the mount point.
        char* point = line;
        for (int field = 0; field < 4 && point != nullptr; ++field)
            point = std::strchr(point + 1, ' ');
        if (point == nullptr)
            continue;
        ++point;
        point[std::strcspn(point, " ")] = '\0';
        unescape(point);
        const char* last = last_part(point);
        // The parent without its last "/", but "/" itself.
        const std::size_t before = static_cast<std::size_t>(last - point);
        const std::size_t parent_length = before == 1 ? 1 : before - 1;
        mounted = std::strcmp(point, real_output) == 0 ||
                  (before > 0 && *last != '\0' && parent_length == directory_length &&
                   std::strncmp(point, real_directory, parent_length) == 0);
    }
    mounted = mounted || std::ferror(table) != 0;
    std::free(line);
    std::fclose(table);
    return mounted;
}

// True where a read of the directory shows every name that opens a file in
// it: on ext2/3/4, XFS, btrfs and tmpfs, which compare names byte for byte,
// for a directory without the casefold attribute. A case-folding directory,
// FAT (through a file's short 8.3 name), exFAT, NTFS, FUSE, network and
// overlay file systems may open a file under a name that no entry shows
// (café in NFC for an entry in NFD). False whenever unsure.
static bool names_compare_bytewise(int directory)
{
    struct statfs fs {};
    if (fstatfs(directory, &fs) != 0)
        return false;
    switch (fs.f_type) {
    case EXT4_SUPER_MAGIC: // also ext2 and ext3
    case XFS_SUPER_MAGIC:
    case BTRFS_SUPER_MAGIC:
    case TMPFS_MAGIC:
        break;
    default:
        return false;
    }
    int flags = 0;
    if (ioctl(directory, FS_IOC_GETFLAGS, &flags) == 0)
        return (flags & FS_CASEFOLD_FL) == 0;
    // A kernel whose tmpfs keeps no such flags folds no names there either.
    return errno == ENOTTY || errno == EOPNOTSUPP;
}

// The piece's directory, open for reading, where its entries show every name
// and it holds at most largest bytes of them (-1: any size); nullptr where not.
static DIR* open_piece_directory(const char* piece, off_t largest)
{
    const int directory = open(directory_of(piece), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (directory < 0)
        return nullptr;
    struct stat status {};
    DIR* entries = nullptr;
    if (fstat(directory, &status) != 0 || (largest >= 0 && status.st_size > largest) ||
        !names_compare_bytewise(directory) || (entries = fdopendir(directory)) == nullptr)
        close(directory);
    return entries;
}

// What the read of the pieces' directory for its lists saw, which
// no_link_beside takes rather than reading the directory again: on 20,000
// pieces of 4 KiB that second read cost 0.03 of the join's CPU.
struct directory_seen {
    bool read;
    dev_t device;
    ino_t inode;
    bool linkless;
};
static directory_seen lists_directory;

// Reads the piece's directory once, a tenth of the CPU of a status call on
// each of 20,000 pieces. A file system that does not tell an entry's type
// counts as holding links. The report's own file among the entries is a piece
// to refuse before the output is touched, as the output is.
bool no_link_beside(const char* piece)
{
    DIR* entries = open_piece_directory(piece, -1);
    if (entries == nullptr)
        return false;
    struct stat directory {};
    bool linkless = fstat(dirfd(entries), &directory) == 0;
    if (linkless && lists_directory.read && lists_directory.device == directory.st_dev &&
        lists_directory.inode == directory.st_ino) {
        closedir(entries);
        return lists_directory.linkless;
    }
    errno = 0;
    for (const dirent* entry; linkless && (entry = readdir(entries)) != nullptr;)
        linkless = entry->d_type != DT_LNK && entry->d_type != DT_UNKNOWN &&
                   !is_a_standard_stream(directory.st_dev, entry->d_ino);
    linkless = linkless && errno == 0;
    closedir(entries);
    return linkless;
}

// Lists the piece's directory only where that costs less than a status call
// on each of the 1000 numbers past a gap: a listing takes about 0.3 us an
// entry, a status call on a missing name 1.3 us, and a directory of 32 KiB
// holds some 1,300 short names on ext4, XFS, btrfs and tmpfs alike.
bool read_piece_directory(const char* piece, void (*each)(const char* entry))
{
    DIR* entries = open_piece_directory(piece, 32 << 10);
    if (entries == nullptr)
        return false;
    errno = 0;
    for (const dirent* entry; (entry = readdir(entries)) != nullptr;)
        each(entry->d_name);
    const bool read_whole = errno == 0;
    closedir(entries);
    return read_whole;
}

bool read_list_directory(const char* directory, void (*each)(const char* entry))
{
    const int fd = open(*directory == '\0' ? "." : directory, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat status {};
    DIR* entries = nullptr;
    if (fstat(fd, &status) != 0 || (entries = fdopendir(fd)) == nullptr) {
        close(fd);
        return false;
    }
    bool linkless = names_compare_bytewise(fd);
    for (;;) {
        errno = 0;
        const dirent* entry = readdir(entries);
        if (entry == nullptr)
            break;
        linkless = linkless && entry->d_type != DT_LNK && entry->d_type != DT_UNKNOWN &&
                   !is_a_standard_stream(status.st_dev, entry->d_ino);
        if (entry->d_type == DT_REG || entry->d_type == DT_LNK || entry->d_type == DT_UNKNOWN)
            each(entry->d_name);
    }
    const bool read_whole = errno == 0;
    closedir(entries);
    if (read_whole && !lists_directory.read)
        lists_directory = directory_seen{true, status.st_dev, status.st_ino, linkless};
    return read_whole;
}

// The first byte of a sysfs file, 0 where it cannot be read.
static char first_byte_of(const char* path)
{
    char byte = 0;
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    if (read(fd, &byte, 1) != 1)
        byte = 0;
    close(fd);
    return byte;
}

// A disk that reports itself rotational, and one that cannot be told, is read
// one piece at a time: readers side by side on a spinning disk make its head
// seek between them, and a hasher that read files in parallel there took 4 min
// 37 s where a serial one took 10 s. A file system without a device (tmpfs)
// spins nothing. Told once per device.
bool disk_may_be_read_side_by_side(int fd, dev_t device)
{
    static dev_t told_for;
    static bool told, may;
    if (told && device == told_for)
        return may;
    told = true;
    told_for = device;
    const unsigned device_major = major(told_for), device_minor = minor(told_for);
    if (device_major == 0) {
        struct statfs fs {};
        may = fstatfs(fd, &fs) == 0 && (fs.f_type == TMPFS_MAGIC || fs.f_type == RAMFS_MAGIC);
        return may;
    }
    char path[96];
    std::snprintf(path, sizeof path, "/sys/dev/block/%u:%u/queue/rotational", device_major,
                  device_minor);
    char rotational = first_byte_of(path);
    if (rotational == 0) { // a partition: its disk's queue is one level up
        std::snprintf(path, sizeof path, "/sys/dev/block/%u:%u/../queue/rotational", device_major,
                      device_minor);
        rotational = first_byte_of(path);
    }
    may = rotational == '0';
    return may;
}
