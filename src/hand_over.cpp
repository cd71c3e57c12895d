// The blocks that bytes move through, and their hand-over to the digests that
// run beside the join. This unit owns both: it gives the blocks out, keeps the
// bytes each digest is due until they are given, hands them (or a kept piece
// to read) to the digest's thread, and waits for those threads before a block
// is read into again.
#include "joiner.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

// Page-aligned, so that the kernel copies whole pages in and out. Without a
// check the first block serves alone, and no page of the others is touched.
alignas(4096) static char blocks[block_count][copy_block_size];

// The last work on each thread that reads from each block; 0 for none.
static std::uint64_t readers[block_count][threads_max];
static bool block_handed[block_count];

// What one digest set is due. A thread does its works in the order given, so
// the bytes of one set, all handed to one thread, reach it in order whichever
// way they came.
struct feed {
    int thread;          // where its bytes go once handed over; -1 for the join's own
    std::uint64_t work;  // the last work handed to that thread; 0 while none waits
    const char* pending; // bytes within one block, in one run, not yet given
    std::size_t pending_size;
};
constexpr int feed_count = piece_slot_sets + 1;
static feed feeds[feed_count];

// One work on a thread: bytes within a block, or a part of a kept file to read
// first. Kept until that work is done.
struct hand_over_record {
    int set;
    const char* bytes; // nullptr for a reopened file
    long long size;
    int reopened;
    long long offset;  // of the part, in the reopened file
    int thread;
    std::uint64_t work;
};
constexpr int records_max = 4 * block_count;
static hand_over_record records[records_max];
static int next_record;

// Fewer bytes are hashed at once by the join, as long as nothing of their
// digest was handed over: handing them to a thread costs it a wake-up. With
// each read handed over and waited for, 1000 pieces of 256 KiB took 0.96 of
// the wall time of hashing them at once, 2000 of 64 KiB 1.20 and 4000 of
// 32 KiB 1.53 (tmpfs, least of 9 runs).
constexpr std::size_t handed_over_from = 256 << 10;

char* first_block() { return blocks[0]; }

static int block_of(const char* bytes)
{
    return static_cast<int>((bytes - blocks[0]) / static_cast<std::ptrdiff_t>(copy_block_size));
}

// A kept file is read into a room of the thread's own, and dropped once read.
static void read_reopened_part(const hand_over_record& record)
{
    static char rooms[threads_max][handed_over_from];
    char* room = rooms[record.thread];
    for (long long done = 0; done < record.size;) {
        const std::size_t part =
            static_cast<std::size_t>(std::min<long long>(sizeof rooms[0], record.size - done));
        const long got = read_reopened(record.reopened, room, part, record.offset + done);
        if (got <= 0) {
            digest_bytes(record.set, nullptr, 0);
            break;
        }
        digest_bytes(record.set, room, static_cast<std::size_t>(got));
        done += got;
    }
    close_reopened(record.reopened);
}

static void run_record(void* argument)
{
    const hand_over_record& record = *static_cast<hand_over_record*>(argument);
    if (record.bytes == nullptr)
        read_reopened_part(record);
    else
        digest_bytes(record.set, record.bytes, static_cast<std::size_t>(record.size));
}

static std::uint64_t hand(const hand_over_record& work)
{
    hand_over_record& record = records[next_record];
    next_record = (next_record + 1) % records_max;
    // Records are taken in turn, so the one taken now is the oldest.
    if (record.work != 0)
        wait_for_work(record.thread, record.work);
    record = work;
    record.work = give_work(record.thread, run_record, &record);
    feeds[record.set].work = record.work;
    return record.work;
}

void begin_feed(int set, int thread) { feeds[set] = feed{thread, 0, nullptr, 0}; }

void give_feed(int set)
{
    feed& due = feeds[set];
    if (due.pending_size == 0)
        return;
    if (due.thread < 0 || (due.work == 0 && due.pending_size < handed_over_from)) {
        digest_bytes(set, due.pending, due.pending_size);
    } else {
        const long long size = static_cast<long long>(due.pending_size);
        const std::uint64_t work = hand({set, due.pending, size, -1, 0, due.thread, 0});
        if (work != 0) {
            const int block = block_of(due.pending);
            readers[block][due.thread] = work;
            block_handed[block] = true;
        }
    }
    due.pending_size = 0;
}

void feed_bytes(int set, const char* bytes, std::size_t size)
{
    feed& due = feeds[set];
    if (due.pending_size > 0 && due.pending + due.pending_size != bytes)
        give_feed(set);
    if (due.pending_size == 0)
        due.pending = bytes;
    due.pending_size += size;
}

void feed_reopened(int set, int reopened, long long offset, long long size)
{
    give_feed(set);
    hand({set, nullptr, size, reopened, offset, feeds[set].thread, 0});
}

bool feed_is_on_a_thread(int set) { return feeds[set].work != 0; }

void wait_for_feed(int set)
{
    give_feed(set);
    feed& due = feeds[set];
    if (due.work != 0)
        wait_for_work(due.thread, due.work);
    due.work = 0;
}

char* next_free_block(char* block)
{
    // What the digests are due from this block goes to them first.
    for (int set = 0; set < feed_count; ++set)
        give_feed(set);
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

// Reads at most size bytes of the output reopened as output_read, from offset,
// through the block for the digests; gives the bytes read, short at the
// output's end, or on a read error with its reason in error.
long long read_output_for_checks(char*& block, int output_read, long long offset, long long size,
                                 const char*& error)
{
    long long done = 0;
    while (done < size) {
        const std::size_t part =
            static_cast<std::size_t>(std::min<long long>(copy_block_size, size - done));
        const long got = read_reopened(output_read, block, part, offset + done);
        if (got < 0)
            error = std::strerror(errno);
        if (got <= 0)
            break;
        check_bytes(block, static_cast<std::size_t>(got));
        block = next_free_block(block);
        done += got;
    }
    return done;
}
