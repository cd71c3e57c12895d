// Preloaded into the program under test: a FIFO named SHA256SUMS reads as a
// regular file to stat, as a FIFO that took a list's name just after its
// status was taken would.
#include <dlfcn.h>
#include <sys/stat.h>

#include <cstring>

static bool named_as_the_list(const char* path)
{
    const char* slash = std::strrchr(path, '/');
    return std::strcmp(slash != nullptr ? slash + 1 : path, "SHA256SUMS") == 0;
}

template <typename Status>
static int regular(int result, const char* path, Status* status)
{
    if (result == 0 && S_ISFIFO(status->st_mode) && named_as_the_list(path))
        status->st_mode = (status->st_mode & ~S_IFMT) | S_IFREG;
    return result;
}

extern "C" int stat(const char* path, struct stat* status)
{
    using call = int (*)(const char*, struct stat*);
    static const auto next = reinterpret_cast<call>(dlsym(RTLD_NEXT, "stat"));
    return regular(next(path, status), path, status);
}

extern "C" int stat64(const char* path, struct stat64* status)
{
    using call = int (*)(const char*, struct stat64*);
    static const auto next = reinterpret_cast<call>(dlsym(RTLD_NEXT, "stat64"));
    return regular(next(path, status), path, status);
}
