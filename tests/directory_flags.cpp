// Preloaded into the program under test: on a FUSE mount, the file system
// reads as tmpfs, and a directory's flags as TARNEL_DIRECTORY_FLAGS says:
// "casefold" (the attribute set), "fails" (the call fails with EIO), or
// anything else (the FUSE mount's own answer).
#include <dlfcn.h>
#include <linux/fs.h>
#include <linux/magic.h>
#include <sys/ioctl.h>
#include <sys/vfs.h>

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

template <typename Function>
static Function* next(const char* name)
{
    return reinterpret_cast<Function*>(dlsym(RTLD_NEXT, name));
}

static bool on_fuse(int fd)
{
    static const auto real = next<int(int, struct statfs*)>("fstatfs");
    struct statfs about {};
    return real(fd, &about) == 0 && about.f_type == FUSE_SUPER_MAGIC;
}

template <typename Status>
static int as_tmpfs(int result, Status* about)
{
    if (result == 0 && about->f_type == FUSE_SUPER_MAGIC)
        about->f_type = TMPFS_MAGIC;
    return result;
}

extern "C" int fstatfs(int fd, struct statfs* about) noexcept
{
    static const auto real = next<int(int, struct statfs*)>("fstatfs");
    return as_tmpfs(real(fd, about), about);
}

extern "C" int fstatfs64(int fd, struct statfs64* about) noexcept
{
    static const auto real = next<int(int, struct statfs64*)>("fstatfs64");
    return as_tmpfs(real(fd, about), about);
}

extern "C" int ioctl(int fd, unsigned long request, ...) noexcept
{
    static const auto real = next<int(int, unsigned long, void*)>("ioctl");
    va_list arguments;
    va_start(arguments, request);
    void* argument = va_arg(arguments, void*);
    va_end(arguments);
    const char* flags = std::getenv("TARNEL_DIRECTORY_FLAGS");
    if (request == FS_IOC_GETFLAGS && flags != nullptr && on_fuse(fd)) {
        if (std::strcmp(flags, "casefold") == 0) {
            *static_cast<int*>(argument) = FS_CASEFOLD_FL;
            return 0;
        }
        if (std::strcmp(flags, "fails") == 0) {
            errno = EIO;
            return -1;
        }
    }
    return real(fd, request, argument);
}
