// Files on Linux: the output, the pieces and the lists through descriptors,
// shared blocks and the kernel's copy, the files' identities, and the output
// read back for the digests.
#include "disks_linux.h"
#include "durable_posix.h"
#include "joiner.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <linux/magic.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/vfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

static const char* output_given_name;
// The name of the file this run created as the output, or nullptr.
static const char* output_made_at;
static int output_fd = -1;
static int output_error; // errno of the failed open
static struct stat output_status;
static long output_fs_block;

static int piece_fd = -1;
static int piece_error; // errno of the last refused open
static struct stat piece_status;
static off_t piece_read; // bytes read from the piece so far
static bool piece_at_end;
// The first bytes of a piece that cannot be read twice (a FIFO), read ahead
// and still to be given.
static char read_ahead[4096];
static std::size_t ahead_size, ahead_next;

// Set once the output's file system has refused to share blocks or to copy
// in the kernel; the rest of the join goes through the block.
static bool may_clone;
static bool may_copy_in_kernel;
// Set when a move without the block left the output where no write may follow.
static bool output_broken;
static int write_error; // errno of the last failed write to, or emptying of, the output

// The output as this run's last change to it left it, and whether it was
// found so before each change since: another program that writes or cuts it
// between the run's own writes shows in its size or times, even where the
// run's later writes give it back the length the run expects.
static struct stat left_status;
static bool watch_changes;
static bool changed_by_another;

static bool as_left(const struct stat& now)
{
    return now.st_ino == left_status.st_ino && now.st_size == left_status.st_size &&
           now.st_mtim.tv_sec == left_status.st_mtim.tv_sec &&
           now.st_mtim.tv_nsec == left_status.st_mtim.tv_nsec &&
           now.st_ctim.tv_sec == left_status.st_ctim.tv_sec &&
           now.st_ctim.tv_nsec == left_status.st_ctim.tv_nsec;
}

// Two status calls a change, one for each block of 1 MiB at the most, and
// only where pieces are removed: no plain run asks.
static bool watched() { return watch_changes && S_ISREG(output_status.st_mode); }

static void before_own_change()
{
    struct stat now {};
    if (watched() && (fstat(output_fd, &now) != 0 || !as_left(now)))
        changed_by_another = true;
}

static void after_own_change()
{
    if (watched() && fstat(output_fd, &left_status) != 0)
        changed_by_another = true;
}

// Writes into target where the symbolic link leads, relative to the link's
// own directory; false when it is no link or the name is too long (cut short,
// it would be another file's).
static bool link_target(const char* link, char (&target)[PATH_MAX])
{
    char read[PATH_MAX], joined[PATH_MAX];
    const ssize_t length = readlink(link, read, sizeof read - 1);
    if (length < 0)
        return false;
    read[length] = '\0';
    const int directory = read[0] == '/' ? 0 : static_cast<int>(last_part(link) - link);
    if (std::snprintf(joined, sizeof joined, "%.*s%s", directory, link, read) >= PATH_MAX) {
        errno = ENAMETOOLONG;
        return false;
    }
    std::memcpy(target, joined, sizeof target);
    return true;
}

// Opens the output, creating it where the name, or a dangling symbolic link,
// leads to no file. O_EXCL tells a file made now from one that was there, so
// dangling links are followed here: an open through one would create its
// target unseen, and the run could not remove what it made.
static int open_or_create(const char* name, bool& created)
{
    static char made_at[PATH_MAX];
    const char* path = name;
    // As many links as the kernel follows in one path.
    for (int hops = 0; hops <= 40; ++hops) {
        int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            created = true;
            output_made_at = path;
            return fd;
        }
        if (errno != EEXIST)
            return -1;
        fd = open(path, O_WRONLY | O_CLOEXEC);
        if (fd >= 0 || errno != ENOENT)
            return fd; // there before the run, or refused
        if (!link_target(path, made_at))
            return -1;
        path = made_at;
    }
    errno = ELOOP;
    return -1;
}

output_open open_output(const char* name, bool watch)
{
    // Not emptied here: an earlier output keeps its bytes until a piece is
    // there to replace them.
    output_given_name = name;
    watch_changes = watch;
    bool created = false;
    output_fd = open_or_create(name, created);
    struct statfs fs {};
    if (output_fd < 0 || fstat(output_fd, &output_status) != 0 || fstatfs(output_fd, &fs) != 0) {
        output_error = errno;
        if (output_fd >= 0)
            close(output_fd);
        return output_open::failed;
    }
    // Joined into the report's own file, the pieces and the report would mix.
    if (is_a_standard_stream(output_status.st_dev, output_status.st_ino)) {
        close(output_fd);
        return output_open::is_a_standard_stream;
    }
    output_fs_block = fs.f_bsize;
    left_status = output_status;
    may_clone = S_ISREG(output_status.st_mode) && output_fs_block > 0;
    // The kernel copies large pieces only onto tmpfs. Measured on bench/compare's
    // pieces (CPU, least of 18 runs): on tmpfs its copy takes 0.93 to 0.96 of
    // the block's CPU (8 x 32 MiB and 100 x 1,457,664 B); on ext4, XFS and btrfs
    // it takes 1.9, 1.3 and 1.05 times the block's once pieces are not
    // block-aligned (100 x 1,457,664 B), and there the block stays.
    may_copy_in_kernel = S_ISREG(output_status.st_mode) && fs.f_type == TMPFS_MAGIC;
    return created ? output_open::created : output_open::existing;
}

const char* output_open_error() { return std::strerror(output_error); }

static bool is_output(const struct stat& status)
{
    return status.st_dev == output_status.st_dev && status.st_ino == output_status.st_ino;
}

// Devices and pipes hold nothing to empty.
bool empty_output()
{
    if (!S_ISREG(output_status.st_mode))
        return true;
    before_own_change();
    const bool emptied = ftruncate(output_fd, 0) == 0;
    write_error = errno;
    after_own_change();
    return emptied;
}

bool close_output() { return output_fd < 0 || close(output_fd) == 0; }

bool discard_output()
{
    // Only the file this run made goes, not one that has taken its name since,
    // nor a link that led to it.
    struct stat named {};
    const bool removed = output_made_at != nullptr && lstat(output_made_at, &named) == 0 &&
                         is_output(named) && unlink(output_made_at) == 0;
    close(output_fd);
    output_fd = -1;
    return removed;
}

bool write_output(const char* bytes, std::size_t size)
{
    if (output_broken)
        return false;
    if (size > 0)
        before_own_change();
    while (size > 0) {
        const ssize_t written = write(output_fd, bytes, size);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0) {
            // A write that takes no byte has no errno; on a regular file it is
            // a full disk.
            write_error = written < 0 ? errno : ENOSPC;
            after_own_change();
            return false;
        }
        bytes += written;
        size -= static_cast<std::size_t>(written);
    }
    after_own_change();
    return true;
}

// A name that is not there, or that no file can have.
static bool names_nothing(int error)
{
    return error == ENOENT || error == ENOTDIR || error == ENAMETOOLONG;
}

// The report's own file as a piece would join the report into the output.
static piece_open identify(const struct stat& status)
{
    if (S_ISDIR(status.st_mode))
        return piece_open::missing;
    if (is_output(status) || is_a_standard_stream(status.st_dev, status.st_ino))
        return piece_open::is_output;
    return piece_open::opened;
}

static void start_reading(int fd)
{
    piece_fd = fd;
    piece_read = 0;
    piece_at_end = false;
    ahead_size = ahead_next = 0;
}

piece_open open_piece(const char* name)
{
    start_reading(open(name, O_RDONLY | O_CLOEXEC));
    if (piece_fd < 0) {
        if (names_nothing(errno))
            return piece_open::missing;
        piece_error = errno;
        // An output made write-only by the umask will not open as a piece,
        // yet it is one.
        struct stat status {};
        if (stat(name, &status) == 0 && identify(status) == piece_open::is_output)
            return piece_open::is_output;
        return piece_open::refused;
    }
    // The identity comes from the open piece, so no other file can take its
    // name between the check and the reads.
    if (fstat(piece_fd, &piece_status) != 0) {
        piece_error = errno;
        return piece_open::unreadable;
    }
    const piece_open found = identify(piece_status);
    if (found == piece_open::missing)
        close_piece();
    return found;
}

const char* piece_open_error()
{
    return piece_error != 0 ? std::strerror(piece_error) : "no reason given";
}

const char* output_write_error()
{
    return write_error != 0 ? std::strerror(write_error) : "no reason given";
}

piece_open status_of_piece(const char* name)
{
    struct stat status {};
    if (stat(name, &status) == 0)
        return identify(status);
    if (names_nothing(errno))
        return piece_open::missing;
    // Something is there that this user may not reach: a link into a closed
    // directory, or a loop of links.
    return piece_open::refused;
}

void close_piece()
{
    close(piece_fd);
    piece_fd = -1;
}

long long open_piece_size() { return S_ISREG(piece_status.st_mode) ? piece_status.st_size : -1; }

// A regular file is read ahead where it stands, without moving on, so that
// its blocks may still be shared or copied by the kernel from its start.
bool read_piece_ahead()
{
    const bool regular = S_ISREG(piece_status.st_mode);
    ssize_t got;
    do
        got = regular ? pread(piece_fd, read_ahead, sizeof read_ahead, 0) : read(piece_fd, read_ahead, sizeof read_ahead);
    while (got < 0 && errno == EINTR);
    if (got < 0) {
        piece_error = errno;
        return false;
    }
    ahead_size = regular ? 0 : static_cast<std::size_t>(got);
    return true;
}

long read_piece(char* into, std::size_t size)
{
    if (ahead_next < ahead_size) {
        const std::size_t part = std::min(size, ahead_size - ahead_next);
        std::memcpy(into, read_ahead + ahead_next, part);
        ahead_next += part;
        return static_cast<long>(part);
    }
    if (piece_at_end)
        return 0;
    ssize_t got;
    do
        got = read(piece_fd, into, size);
    while (got < 0 && errno == EINTR);
    if (got < 0)
        piece_error = errno;
    // A short read that reaches the size the piece had when opened is its end:
    // asking again to be told so costs 8 % of the CPU on 20,000 pieces of 4 KiB.
    if (got > 0) {
        piece_read += got;
        piece_at_end = S_ISREG(piece_status.st_mode) && static_cast<std::size_t>(got) < size &&
                       piece_read == piece_status.st_size;
    }
    return static_cast<long>(got);
}

long read_piece_at(char* into, std::size_t size, long long offset)
{
    ssize_t got;
    do
        got = pread(piece_fd, into, size, static_cast<off_t>(offset));
    while (got < 0 && errno == EINTR);
    // Nothing where bytes were: the piece has shrunk, and the system gives no
    // reason.
    if (got <= 0)
        piece_error = got < 0 ? errno : 0;
    return static_cast<long>(got);
}

// Blocks are shared only onto an output whose end falls on a block boundary.
static bool may_share_at(long long output_length)
{
    return may_clone && output_length % output_fs_block == 0;
}

// Pieces smaller than the copy block share it: cloning 4 KiB pieces one by one
// measured 2 to 3 times the CPU of filling the block with them. A clone needs
// the output's end on a block boundary; elsewhere the block goes on filling,
// so that the output is written in whole blocks and no part-filled one is
// flushed before each large piece.
bool piece_may_skip_block(long long output_length)
{
    if (!S_ISREG(piece_status.st_mode) || piece_status.st_size < static_cast<off_t>(copy_block_size))
        return false;
    return may_copy_in_kernel || may_share_at(output_length);
}

// No later write may land where the output's end is no longer known.
static void break_output()
{
    output_broken = true;
    write_error = errno;
}

// Errors that mean the file system cannot do it here, not that it failed.
static bool unsupported(int error)
{
    return error == EOPNOTSUPP || error == ENOTTY || error == EXDEV || error == EINVAL ||
           error == ENOSYS;
}

// Shares the piece's blocks with the output: no bytes are copied and no new
// space is taken. The piece may end anywhere, since its last block lands at
// the output's new end.
static bool clone_piece(off_t output_length)
{
    file_clone_range range {};
    range.src_fd = piece_fd;
    range.src_length = static_cast<__u64>(piece_status.st_size);
    range.dest_offset = static_cast<__u64>(output_length);
    if (ioctl(output_fd, FICLONERANGE, &range) == 0) {
        const off_t output_end = output_length + piece_status.st_size;
        // Both descriptors move past what is shared; a piece that has grown
        // since its status was taken brings the rest through the block.
        if (lseek(output_fd, output_end, SEEK_SET) != output_end ||
            lseek(piece_fd, piece_status.st_size, SEEK_SET) != piece_status.st_size)
            break_output();
        return true;
    }
    may_clone = false;
    // A clone cut short may have left part of the piece at the output's end;
    // the whole piece then goes through the block.
    if (!unsupported(errno) && ftruncate(output_fd, output_length) != 0)
        break_output();
    return false;
}

// Copies inside the kernel as far as it goes, up to most bytes; the block's
// own read or write meets any fault again and names it.
long long copy_piece_in_kernel(long long most)
{
    if (!may_copy_in_kernel)
        return 0;
    long long moved = 0;
    ssize_t copied;
    before_own_change();
    do {
        const long long ask = std::min<long long>(most - moved, 1 << 30);
        copied = copy_file_range(piece_fd, nullptr, output_fd, nullptr,
                                 static_cast<std::size_t>(ask), 0);
        if (copied > 0)
            moved += copied;
    } while ((copied > 0 && moved < most) || (copied < 0 && errno == EINTR));
    if (copied < 0 && unsupported(errno))
        may_copy_in_kernel = false;
    after_own_change();
    return moved;
}

long long share_piece_blocks(long long output_length)
{
    if (!may_share_at(output_length))
        return 0;
    before_own_change();
    const bool shared = clone_piece(static_cast<off_t>(output_length));
    after_own_change();
    return shared ? piece_status.st_size : 0;
}

// The disks unit answers from what this unit knows of the output and the
// open piece.
bool only_own_name_leads_to_output(const char* piece)
{
    struct stat own {};
    return output_status.st_nlink == 1 && lstat(output_given_name, &own) == 0 &&
           !S_ISLNK(own.st_mode) && is_output(own) && !mounted_beside(piece, output_given_name) &&
           no_link_beside(piece);
}

bool pieces_may_be_read_side_by_side()
{
    return disk_may_be_read_side_by_side(piece_fd, piece_status.st_dev);
}

bool name_is_taken(const char* name)
{
    struct stat status {};
    // What cannot be told is taken.
    return lstat(name, &status) == 0 || (errno != ENOENT && errno != ENOTDIR);
}

bool identity_of(const char* name, file_id& id)
{
    struct stat status {};
    if (stat(name, &status) != 0)
        return false;
    id = identity_from(status);
    return true;
}

bool regular_file_identity(const char* name, file_id& id)
{
    struct stat status {};
    if (stat(name, &status) != 0 || !S_ISREG(status.st_mode))
        return false;
    id = identity_from(status);
    return true;
}

bool output_identity(file_id& id)
{
    id = identity_from(output_status);
    return true;
}

static int list_failure; // errno of the last refused open or failed read

// Opened without waiting: a FIFO blocks a plain open until a writer comes.
// Only a descriptor whose status says a regular file is read; the handle is
// the descriptor.
piece_open open_list(const char* name, int& handle)
{
    const int list_fd = open(name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    handle = -1;
    if (list_fd < 0) {
        list_failure = errno;
        return names_nothing(errno) ? piece_open::missing : piece_open::refused;
    }
    // It stays without waiting while it is read, too: a file that calls
    // itself regular may still wait for its bytes (/proc/kmsg), and a read
    // then fails rather than blocks the run.
    struct stat status {};
    piece_open found = piece_open::refused;
    if (fstat(list_fd, &status) != 0)
        list_failure = errno;
    else
        found = S_ISREG(status.st_mode) ? identify(status) : piece_open::missing;
    if (found != piece_open::opened)
        close(list_fd);
    else
        handle = list_fd;
    return found;
}

long read_list(int handle, char* into, std::size_t size)
{
    ssize_t got;
    do
        got = read(handle, into, size);
    while (got < 0 && errno == EINTR);
    if (got < 0)
        list_failure = errno;
    return static_cast<long>(got);
}

const char* list_error()
{
    return list_failure != 0 ? std::strerror(list_failure) : "no reason given";
}

void close_list(int handle)
{
    if (handle >= 0)
        close(handle);
}

const char* working_directory_name()
{
    static char name[PATH_MAX];
    return getcwd(name, sizeof name) != nullptr ? name : "";
}

bool names_ignore_case() { return false; }
bool backslash_separates() { return false; }
bool names_match_in_any_case(const char*, std::size_t, const char*, std::size_t) { return false; }

// The output opened again for reading, through its open descriptor, so that
// no other file that took its name since is read: -1 where it cannot be (no
// read permission, no /proc).
static int readable_output = -2;

static int readable_failure; // errno of its failed open
static int durable_failure; // errno of the last failed call below, for durable_error

static int open_output_for_reading()
{
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/fd/%d", output_fd);
    const int fd = open(path, O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        readable_failure = errno;
        return -1;
    }
    struct stat status {};
    if (fstat(fd, &status) != 0 || !is_output(status) || !S_ISREG(status.st_mode)) {
        // Only a regular file's bytes can be read back where they were written.
        readable_failure = ESPIPE;
        close(fd);
        return -1;
    }
    return fd;
}

int reopen_output()
{
    if (readable_output == -2)
        readable_output = open_output_for_reading();
    const int again = readable_output < 0 ? -1 : fcntl(readable_output, F_DUPFD_CLOEXEC, 0);
    if (again < 0)
        durable_failure = readable_output < 0 ? readable_failure : errno;
    return again;
}

// Reading kept files touches no shared state, so that threads may do it at
// once.
long read_reopened(int reopened, char* into, std::size_t size, long long offset)
{
    ssize_t got;
    do
        got = pread(reopened, into, size, static_cast<off_t>(offset));
    while (got < 0 && errno == EINTR);
    return static_cast<long>(got);
}

void close_reopened(int reopened) { close(reopened); }

// What --remove-pieces asks: each call made durable before a piece goes.

static bool failed_with_errno()
{
    durable_failure = errno;
    return false;
}

output_lock lock_output()
{
    const output_lock locked = lock_posix(output_fd);
    if (locked != output_lock::taken)
        durable_failure = errno;
    return locked;
}

static bool sync_output_with(int (*sync)(int))
{
    int done;
    do
        done = sync(output_fd);
    while (done != 0 && errno == EINTR);
    return done == 0 || failed_with_errno();
}

bool sync_output() { return sync_output_with(fdatasync); }

// Its failure tells nothing the sync will not tell again.
void begin_output_writeback(long long offset, long long size)
{
    if (S_ISREG(output_status.st_mode))
        sync_file_range(output_fd, static_cast<off_t>(offset), static_cast<off_t>(size),
                        SYNC_FILE_RANGE_WRITE);
}

// Its failure costs only the time it would have saved.
void forget_piece_pages()
{
    if (S_ISREG(piece_status.st_mode))
        posix_fadvise(piece_fd, 0, 0, POSIX_FADV_DONTNEED);
}

// Syncs the directory that holds name: its part before the last "/", or ".".
// The directory that holds name: its part before the last "/", or "."; false
// where that is too long.
static bool directory_of(const char* name, char (&directory)[PATH_MAX])
{
    std::snprintf(directory, sizeof directory, ".");
    const char* last = last_part(name);
    if (last == name)
        return true;
    // Without its last "/", but "/" itself.
    const int length = last - name == 1 ? 1 : static_cast<int>(last - name - 1);
    if (length >= PATH_MAX) {
        errno = ENAMETOOLONG;
        return false;
    }
    std::snprintf(directory, sizeof directory, "%.*s", length, name);
    return true;
}

static bool sync_directory_of(const char* name)
{
    char directory[PATH_MAX];
    return (directory_of(name, directory) && sync_directory_posix(directory)) || failed_with_errno();
}

// Where a dangling link led, the file made is the one whose entry must last.
bool sync_output_directory()
{
    return sync_directory_of(output_made_at != nullptr ? output_made_at : output_given_name);
}

bool sync_directory_of_name(const char* name) { return sync_directory_of(name); }

bool output_state_now(file_state& state)
{
    struct stat status {};
    if (fstat(output_fd, &status) != 0)
        return failed_with_errno();
    state = state_from(status);
    return true;
}

// A device's bytes are not kept by the file system its node is on.
const char* output_memory_file_system()
{
    struct statfs fs {};
    if (!S_ISREG(output_status.st_mode) || fstatfs(output_fd, &fs) != 0)
        return nullptr;
    return fs.f_type == TMPFS_MAGIC ? "tmpfs" : fs.f_type == RAMFS_MAGIC ? "ramfs" : nullptr;
}

bool write_file_whole(const char* name, const char* temporary,
                      long (*next_part)(char* into, std::size_t size))
{
    if (!write_whole_posix(name, temporary, next_part))
        return failed_with_errno();
    return sync_directory_of(name);
}

// The user namespace, which any owner of the file may write.
constexpr char mark_attribute[] = "user.tarnel.record";

static bool marks_unsupported(int error) { return error == ENOTSUP || error == EOPNOTSUPP; }

mark_read read_output_mark(char* into, std::size_t size)
{
    const ssize_t got = fgetxattr(output_fd, mark_attribute, into, size - 1);
    if (got >= 0) {
        into[got] = '\0';
        return mark_read::found;
    }
    // Reading a user attribute asks for read permission, which a write-only
    // output lacks; its record is then the one beside its name.
    if (errno == ENODATA || errno == EACCES || marks_unsupported(errno))
        return mark_read::none;
    durable_failure = errno;
    return mark_read::failed;
}

// An extended attribute is metadata, which fdatasync need not write out.
static bool sync_output_whole() { return sync_output_with(fsync); }

bool mark_output(const char* record)
{
    char directory[PATH_MAX], absolute[PATH_MAX], mark[PATH_MAX];
    const char* last = last_part(record);
    if (!directory_of(record, directory) || realpath(directory, absolute) == nullptr)
        return failed_with_errno();
    const int length = std::snprintf(mark, sizeof mark, "%s%s%s", absolute,
                                     std::strcmp(absolute, "/") == 0 ? "" : "/", last);
    if (length >= static_cast<int>(sizeof mark)) {
        errno = ENAMETOOLONG;
        return failed_with_errno();
    }
    before_own_change();
    const bool marked =
        fsetxattr(output_fd, mark_attribute, mark, static_cast<std::size_t>(length), 0) == 0;
    const int reason = errno;
    after_own_change();
    errno = reason;
    if (!marked)
        return marks_unsupported(errno) || failed_with_errno();
    return sync_output_whole();
}

bool unmark_output()
{
    before_own_change();
    const bool unmarked = fremovexattr(output_fd, mark_attribute) == 0;
    const int reason = errno;
    after_own_change();
    errno = reason;
    if (!unmarked)
        return errno == ENODATA || marks_unsupported(errno) || failed_with_errno();
    return sync_output_whole();
}

bool output_as_this_run_left_it()
{
    struct stat now {};
    return !S_ISREG(output_status.st_mode) ||
           (!changed_by_another && fstat(output_fd, &now) == 0 && as_left(now));
}

bool remove_name(const char* name) { return unlink(name) == 0 || failed_with_errno(); }

bool remove_name_durably(const char* name) { return remove_name(name) && sync_directory_of(name); }

// The name goes as it stands: the status call just before is the check that
// it leads to the file joined. Moving it aside first under a name of the
// run's own, to tell its identity there, would close the microseconds
// between the two, but cost 1.29 of the whole run's time on 2,000 pieces of
// 4 KiB (bench/compare --remove-pieces), a second directory change a piece.
name_removal remove_name_of(const char* name, const file_id&)
{
    return remove_name(name) ? name_removal::removed : name_removal::failed;
}

// Only a file on a disk takes room; a device or a pipe is not told.
long long output_room()
{
    struct statvfs fs {};
    // A file system that tells no size (ramfs) tells no room either.
    if (!S_ISREG(output_status.st_mode) || fstatvfs(output_fd, &fs) != 0 || fs.f_blocks == 0)
        return -1;
    return static_cast<long long>(fs.f_bavail) * static_cast<long long>(fs.f_frsize);
}

bool cut_output(long long length)
{
    const off_t end = static_cast<off_t>(length);
    before_own_change();
    const bool cut = ftruncate(output_fd, end) == 0 && lseek(output_fd, end, SEEK_SET) == end;
    const int reason = errno;
    after_own_change();
    errno = reason;
    if (!cut)
        return failed_with_errno();
    output_broken = false;
    return true;
}

const char* durable_error()
{
    return durable_failure != 0 ? std::strerror(durable_failure) : "no reason given";
}

bool output_write_failed_for_room() { return write_error == ENOSPC || write_error == EDQUOT; }

// As it was at the open: piece_status is not taken again.
bool open_piece_state(file_state& state)
{
    state = state_from(piece_status);
    return true;
}

bool state_of(const char* name, file_state& state)
{
    struct stat status {};
    if (stat(name, &status) != 0)
        return false;
    state = state_from(status);
    return true;
}

bool piece_will_share_blocks(long long output_length)
{
    return S_ISREG(piece_status.st_mode) &&
           piece_status.st_size >= static_cast<off_t>(copy_block_size) && may_share_at(output_length);
}
