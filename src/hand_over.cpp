// The blocks that bytes move through, and their hand-over to the digests that
// run beside the join: this unit gives the blocks out, hands their bytes to
// the threads, and waits for those threads before a block is read into again.
#include "joiner.h"

#include <cstdint>

// Page-aligned, so that the kernel copies whole pages in and out. Without a
// check the first block serves alone, and no page of the others is touched.
alignas(4096) static char blocks[block_count][copy_block_size];

// The last work on each thread that reads from each block; 0 for none.
static std::uint64_t readers[block_count][threads_max];
static bool block_handed[block_count];

// What one work on a thread hashes; kept until that work is done.
struct hand_over_record {
    const char* bytes;
    std::size_t size;
    void (*digest)(const char*, std::size_t, int);
    int set;
    int thread;
    std::uint64_t work;
};
constexpr int records_max = 4 * block_count;
static hand_over_record records[records_max];
static int next_record;

char* first_block() { return blocks[0]; }

static int block_of(const char* bytes)
{
    return static_cast<int>((bytes - blocks[0]) / static_cast<std::ptrdiff_t>(copy_block_size));
}

static void run_record(void* argument)
{
    const hand_over_record& record = *static_cast<hand_over_record*>(argument);
    record.digest(record.bytes, record.size, record.set);
}

std::uint64_t hand_over(int thread, const char* bytes, std::size_t size,
                        void (*digest)(const char*, std::size_t, int), int set)
{
    hand_over_record& record = records[next_record];
    next_record = (next_record + 1) % records_max;
    // Records are taken in turn, so the one taken now is the oldest.
    if (record.work != 0)
        wait_for_work(record.thread, record.work);
    record = hand_over_record{bytes, size, digest, set, thread, 0};
    const std::uint64_t work = give_work(thread, run_record, &record);
    record.work = work;
    if (work != 0) {
        const int block = block_of(bytes);
        readers[block][thread] = work;
        block_handed[block] = true;
    }
    return work;
}

char* next_free_block(char* block)
{
    int next = block_of(block);
    // A block whose bytes were all hashed by the join itself is free at once.
    if (!block_handed[next])
        return block;
    next = (next + 1) % block_count;
    for (int thread = 0; thread < threads_max; ++thread) {
        if (readers[next][thread] != 0)
            wait_for_work(thread, readers[next][thread]);
        readers[next][thread] = 0;
    }
    block_handed[next] = false;
    return blocks[next];
}
