// Preloaded into the program: at its first fdatasync or fsync, the file
// named by TARNEL_SWAP_FROM takes the name TARNEL_SWAP_TO, as a piece
// replaced by another file while the join runs.
#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

static void swap_once()
{
    static bool swapped;
    const char* from = std::getenv("TARNEL_SWAP_FROM");
    const char* to = std::getenv("TARNEL_SWAP_TO");
    if (!swapped && from != nullptr && to != nullptr) {
        swapped = true;
        if (std::rename(from, to) != 0)
            _exit(125);
    }
}

extern "C" int fdatasync(int fd)
{
    using call = int (*)(int);
    static const call real = reinterpret_cast<call>(dlsym(RTLD_NEXT, "fdatasync"));
    swap_once();
    return real(fd);
}

extern "C" int fsync(int fd)
{
    using call = int (*)(int);
    static const call real = reinterpret_cast<call>(dlsym(RTLD_NEXT, "fsync"));
    swap_once();
    return real(fd);
}
