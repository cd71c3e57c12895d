// Preloaded into the program under test: every disk reads as rotational, or
// as not when ROTATIONAL_DISK is 0, and reads of the files that the program
// reads at offsets are slowed, so that two of them at once are seen. When two
// files are read at once, the file ROTATIONAL_DISK_SEEN is created. With
// ROTATIONAL_DISK_READS_FAIL set, every such read made beside the join (off
// the main thread) fails as a bad sector does; set to "short", each gives at
// most half of what it asks for, as a network file system may; set to "end",
// each finds the file's end, as where another program has cut it short. The
// join's own reads, such as its look at piece 1's first bytes, still succeed.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

static std::atomic<int> reads_in_flight;
static std::atomic<int> file_read; // the descriptor being read, -1 for none

extern "C" int open(const char* path, int flags, ...)
{
    using open_call = int (*)(const char*, int, ...);
    static const auto next = reinterpret_cast<open_call>(dlsym(RTLD_NEXT, "open"));
    const char* told = std::getenv("ROTATIONAL_DISK");
    const std::size_t length = std::strlen(path);
    if (std::strncmp(path, "/sys/dev/block/", 15) == 0 && length > 10 &&
        std::strcmp(path + length - 10, "rotational") == 0) {
        const int fd = memfd_create("rotational", MFD_CLOEXEC);
        const char* text = told != nullptr && told[0] == '0' ? "0\n" : "1\n";
        if (fd >= 0 && (write(fd, text, 2) != 2 || lseek(fd, 0, SEEK_SET) != 0)) {
            close(fd);
            return -1;
        }
        return fd;
    }
    va_list more;
    va_start(more, flags);
    const mode_t mode = static_cast<mode_t>(va_arg(more, int));
    va_end(more);
    return next(path, flags, mode);
}

static ssize_t slowed(ssize_t (*next)(int, void*, size_t, off_t), int fd, void* into, size_t size,
                      off_t offset)
{
    if (reads_in_flight.fetch_add(1) > 0 && file_read.load() != fd) {
        const char* seen = std::getenv("ROTATIONAL_DISK_SEEN");
        if (seen != nullptr)
            close(creat(seen, 0644));
    }
    file_read.store(fd);
    usleep(2000);
    const char* fault = syscall(SYS_gettid) != getpid() ? std::getenv("ROTATIONAL_DISK_READS_FAIL")
                                                         : nullptr;
    ssize_t got = -1;
    if (fault == nullptr)
        got = next(fd, into, size, offset);
    else if (std::strcmp(fault, "short") == 0)
        got = next(fd, into, size > 1 ? size / 2 : size, offset);
    else if (std::strcmp(fault, "end") == 0)
        got = 0;
    else
        errno = EIO;
    reads_in_flight.fetch_sub(1);
    return got;
}

extern "C" ssize_t pread(int fd, void* into, size_t size, off_t offset)
{
    using read_call = ssize_t (*)(int, void*, size_t, off_t);
    static const auto next = reinterpret_cast<read_call>(dlsym(RTLD_NEXT, "pread"));
    return slowed(next, fd, into, size, offset);
}

extern "C" ssize_t pread64(int fd, void* into, size_t size, off_t offset)
{
    using read_call = ssize_t (*)(int, void*, size_t, off_t);
    static const auto next = reinterpret_cast<read_call>(dlsym(RTLD_NEXT, "pread64"));
    return slowed(next, fd, into, size, offset);
}
