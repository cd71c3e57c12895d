// Preloaded into the program under test: once a piece's blocks are shared
// with the output, the piece meets the fault TARNEL_SHARED_PIECE names:
// "shrinks" (another program cuts it to half its size), "fails" (every read
// of it at an offset fails with EIO, as on a failing disk) or "changes"
// (another program inverts its first byte; so also once the kernel has copied
// its first bytes).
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

template <typename Offset>
static ssize_t read_at(const char* name, int fd, void* into, size_t size, Offset offset)
{
    if (fd == failing_piece) {
        errno = EIO;
        return -1;
    }
    static ssize_t (*const real)(int, void*, size_t, Offset) =
        next<ssize_t(int, void*, size_t, Offset)>(name);
    return real(fd, into, size, offset);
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
    const ssize_t copied = real(from, from_offset, to, to_offset, size, flags);
    const char* fault = std::getenv("TARNEL_SHARED_PIECE");
    if (copied > 0 && start == 0 && fault != nullptr && std::strcmp(fault, "changes") == 0)
        invert_first_byte(from);
    return copied;
}
