// Preloaded into the program: another program at work on the pieces just as
// they are removed.
// - TARNEL_GROW_PIECE: once the record of removed pieces first takes its
//   name (a rename to a name ending in ".tarnel"), this piece grows, as one
//   still arriving.
// - TARNEL_MOVE_OVER and TARNEL_MOVE_ONTO: just before the program first
//   removes or moves the file named TARNEL_MOVE_ONTO, the file named
//   TARNEL_MOVE_OVER is moved over it.
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

bool ends_with(const char* name, const char* end)
{
    const std::size_t length = std::strlen(name), end_length = std::strlen(end);
    return length >= end_length && std::strcmp(name + length - end_length, end) == 0;
}

using rename_call = int (*)(const char*, const char*);

int real_rename(const char* from, const char* to)
{
    static const rename_call real = reinterpret_cast<rename_call>(dlsym(RTLD_NEXT, "rename"));
    return real(from, to);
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

void move_over_before(const char* name)
{
    static bool moved;
    const char* from = std::getenv("TARNEL_MOVE_OVER");
    const char* onto = std::getenv("TARNEL_MOVE_ONTO");
    if (moved || from == nullptr || onto == nullptr || std::strcmp(name, onto) != 0)
        return;
    moved = true;
    if (real_rename(from, onto) != 0)
        _exit(125);
}

} // namespace

extern "C" int rename(const char* from, const char* to)
{
    move_over_before(from);
    const int done = real_rename(from, to);
    if (done == 0)
        grow_at_record(to);
    return done;
}

extern "C" int renameat2(int from_dir, const char* from, int to_dir, const char* to,
                         unsigned int flags)
{
    using call = int (*)(int, const char*, int, const char*, unsigned int);
    static const call real = reinterpret_cast<call>(dlsym(RTLD_NEXT, "renameat2"));
    move_over_before(from);
    return real(from_dir, from, to_dir, to, flags);
}

extern "C" int unlink(const char* name)
{
    using call = int (*)(const char*);
    static const call real = reinterpret_cast<call>(dlsym(RTLD_NEXT, "unlink"));
    move_over_before(name);
    return real(name);
}
