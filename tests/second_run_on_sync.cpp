// Preloaded into the program: at its sync of the output numbered
// TARNEL_SECOND_RUN_AT, the shell command TARNEL_SECOND_RUN runs to its end
// first, as a second run started beside the first. A run with
// TARNEL_STOP_AFTER_CUT set stops just after its first cut of a file, as a
// run still going that has not yet written again.
#include <dlfcn.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdlib>

extern "C" int fdatasync(int fd)
{
    using call = int (*)(int);
    static const call real = reinterpret_cast<call>(dlsym(RTLD_NEXT, "fdatasync"));
    static int syncs;
    const char* at = std::getenv("TARNEL_SECOND_RUN_AT");
    const char* command = std::getenv("TARNEL_SECOND_RUN");
    if (at != nullptr && command != nullptr && ++syncs == std::atoi(at)) {
        const char* kept = command;
        unsetenv("TARNEL_SECOND_RUN_AT");
        if (std::system(kept) == -1)
            _exit(125);
    }
    return real(fd);
}

extern "C" int ftruncate(int fd, off_t length)
{
    using call = int (*)(int, off_t);
    static const call real = reinterpret_cast<call>(dlsym(RTLD_NEXT, "ftruncate"));
    const int done = real(fd, length);
    if (std::getenv("TARNEL_STOP_AFTER_CUT") != nullptr)
        _exit(137);
    return done;
}
