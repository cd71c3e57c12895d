// No threads beside the join: the join does every work itself, as it is given.
#include "platform.h"

int threads_beside() { return 0; }

std::uint64_t give_work(int, void (*work)(void*), void* argument)
{
    work(argument);
    return 0;
}

void wait_for_work(int, std::uint64_t) {}
