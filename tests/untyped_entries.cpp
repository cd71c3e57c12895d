// Preloaded into the program under test: every directory entry comes back
// with its type untold (DT_UNKNOWN), as some file systems give them.
#include <dirent.h>
#include <dlfcn.h>

template <typename Entry>
static Entry* untyped(Entry* entry)
{
    if (entry != nullptr)
        entry->d_type = DT_UNKNOWN;
    return entry;
}

extern "C" dirent* readdir(DIR* entries)
{
    using read_entry = dirent* (*)(DIR*);
    static const auto next = reinterpret_cast<read_entry>(dlsym(RTLD_NEXT, "readdir"));
    return untyped(next(entries));
}

extern "C" dirent64* readdir64(DIR* entries)
{
    using read_entry = dirent64* (*)(DIR*);
    static const auto next = reinterpret_cast<read_entry>(dlsym(RTLD_NEXT, "readdir64"));
    return untyped(next(entries));
}
