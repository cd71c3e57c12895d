// Preloaded into the program under test: once a piece's blocks are shared
// with the output, the piece meets the fault TARNEL_SHARED_PIECE names:
// "shrinks" (another program cuts it to half its size), "fails" (every read
// of it at an offset fails with EIO, as on a failing disk) or "changes"
// (another program inverts its first byte; so also once the kernel has copied
// its first bytes). Apart from those: with TARNEL_PIECE_FAILS_AT=offset, every
// piece (a file named *.cut), shared or not, reads as far as that offset, and
// each read or kernel copy of it from there on fails with EIO, as a disk that
// fails there does.
#include <dlfcn.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

template <typename Function>
static Function* next(const char* name)
{
    return reinterpret_cast<Function*>(dlsym(RTLD_NEXT, name));
}

static int failing_piece = -1;

static void invert_first_byte(int piece)
{
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/fd/%d", piece);
    const int writable = open(path, O_WRONLY | O_CLOEXEC);
    unsigned char byte = 0;
    if (writable < 0 || pread(piece, &byte, 1, 0) != 1) {
        std::perror("shared_piece_faults: cannot change the piece");
        std::abort();
    }
    byte ^= 0xFF;
    if (pwrite(writable, &byte, 1, 0) != 1) {
        std::perror("shared_piece_faults: cannot change the piece");
        std::abort();
    }
    close(writable);
}

static void cut_to_half(int piece)
{
    struct stat status {};
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/fd/%d", piece);
    if (fstat(piece, &status) != 0 || truncate(path, status.st_size / 2) != 0) {
        std::perror("shared_piece_faults: cannot cut the piece");
        std::abort();
    }
}

extern "C" int ioctl(int fd, unsigned long request, ...) noexcept
{
    static const auto real = next<int(int, unsigned long, void*)>("ioctl");
    va_list arguments;
    va_start(arguments, request);
    void* argument = va_arg(arguments, void*);
    va_end(arguments);
    const int result = real(fd, request, argument);
    const char* fault = std::getenv("TARNEL_SHARED_PIECE");
    if (result != 0 || request != FICLONERANGE || fault == nullptr)
        return result;
    const int piece = static_cast<int>(static_cast<file_clone_range*>(argument)->src_fd);
    if (std::strcmp(fault, "shrinks") == 0)
        cut_to_half(piece);
    else if (std::strcmp(fault, "changes") == 0)
        invert_first_byte(piece);
    else if (std::strcmp(fault, "fails") == 0)
        failing_piece = piece;
    return result;
}

// The job file and the lists read as they are.
static bool is_a_piece(int fd)
{
    char path[64], name[4096];
    std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
    const ssize_t length = readlink(path, name, sizeof name);
    return length > 4 && std::memcmp(name + length - 4, ".cut", 4) == 0;
}

// How many of size bytes from start of fd may be read or copied: all of them
// but for a piece that fails before their end, fewer; -1 (EIO) for none.
static ssize_t readable(int fd, size_t size, off_t start)
{
    const char* fails_at = std::getenv("TARNEL_PIECE_FAILS_AT");
    const long long at = fails_at != nullptr ? std::atoll(fails_at) : -1;
    if (at < 0 || start < 0 || start + static_cast<long long>(size) <= at || !is_a_piece(fd))
        return static_cast<ssize_t>(size);
    if (start >= at) {
        errno = EIO;
        return -1;
    }
    return static_cast<ssize_t>(at - start);
}

template <typename Offset>
static ssize_t read_at(const char* name, int fd, void* into, size_t size, Offset offset)
{
    const ssize_t allowed = readable(fd, size, static_cast<off_t>(offset));
    if (fd == failing_piece || allowed < 0) {
        errno = EIO;
        return -1;
    }
    static ssize_t (*const real)(int, void*, size_t, Offset) =
        next<ssize_t(int, void*, size_t, Offset)>(name);
    return real(fd, into, static_cast<size_t>(allowed), offset);
}

extern "C" ssize_t read(int fd, void* into, size_t size)
{
    static const auto real = next<ssize_t(int, void*, size_t)>("read");
    const ssize_t allowed =
        std::getenv("TARNEL_PIECE_FAILS_AT") != nullptr ? readable(fd, size, lseek(fd, 0, SEEK_CUR))
                                                        : static_cast<ssize_t>(size);
    return allowed < 0 ? -1 : real(fd, into, static_cast<size_t>(allowed));
}

extern "C" ssize_t pread(int fd, void* into, size_t size, off_t offset)
{
    return read_at("pread", fd, into, size, offset);
}

extern "C" ssize_t pread64(int fd, void* into, size_t size, off64_t offset)
{
    return read_at("pread64", fd, into, size, offset);
}

extern "C" ssize_t copy_file_range(int from, off64_t* from_offset, int to, off64_t* to_offset,
                                   size_t size, unsigned flags)
{
    static const auto real =
        next<ssize_t(int, off64_t*, int, off64_t*, size_t, unsigned)>("copy_file_range");
    const off_t start = from_offset != nullptr ? *from_offset : lseek(from, 0, SEEK_CUR);
    const ssize_t allowed = readable(from, size, start);
    if (allowed < 0)
        return -1;
    const ssize_t copied =
        real(from, from_offset, to, to_offset, static_cast<size_t>(allowed), flags);
    const char* fault = std::getenv("TARNEL_SHARED_PIECE");
    if (copied > 0 && start == 0 && fault != nullptr && std::strcmp(fault, "changes") == 0)
        invert_first_byte(from);
    return copied;
}
