// Preloaded into the program: once the record of removed pieces first takes
// its name (a rename to a name ending in ".tarnel"), the piece named by
// TARNEL_GROW_PIECE grows, as one still arriving.
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace {

bool ends_with(const char* name, const char* end)
{
    const std::size_t length = std::strlen(name), end_length = std::strlen(end);
    return length >= end_length && std::strcmp(name + length - end_length, end) == 0;
}

void grow_at_record(const char* to)
{
    static bool grown;
    const char* piece = std::getenv("TARNEL_GROW_PIECE");
    if (grown || piece == nullptr || !ends_with(to, ".tarnel"))
        return;
    grown = true;
    const int fd = open(piece, O_WRONLY | O_APPEND);
    if (fd < 0 || write(fd, "and the rest of it", 18) != 18 || close(fd) != 0)
        _exit(125);
}

} // namespace

extern "C" int rename(const char* from, const char* to)
{
    using call = int (*)(const char*, const char*);
    static const call real = reinterpret_cast<call>(dlsym(RTLD_NEXT, "rename"));
    const int done = real(from, to);
    if (done == 0)
        grow_at_record(to);
    return done;
}
