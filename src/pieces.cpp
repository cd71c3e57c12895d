// Forms the pieces' names and appends the pieces, in number order, to the output.
#include "joiner.h"

#include <cstdio>

char piece_name[piece_name_size];
std::int32_t piece_counter;

// What ended a join: nothing but the first missing piece, or a failure.
enum class join_failure { none, cant_write, cant_read, piece_is_output };

// Bytes move through this one block; small pieces share it, so the output is
// written in whole blocks whatever the pieces' sizes. Page-aligned, so that the
// kernel copies whole pages in and out of it.
alignas(4096) static char block[copy_block_size];
static std::size_t block_fill;

void next_piece_name()
{
    ++piece_counter;
    std::snprintf(piece_name, sizeof piece_name, "%s%04d.%s", base_name,
                  static_cast<int>(piece_counter), piece_extension);
    std::printf("input file:%s\n", piece_name);
}

static bool write_block()
{
    const bool written = write_output(block, block_fill);
    block_fill = 0;
    return written;
}

// Appends the open piece to the block, writing the block out each time it fills.
static join_failure copy_piece()
{
    // What waits in the block goes out first, so that a piece moved without
    // the block lands after it.
    if (piece_may_skip_block()) {
        if (!write_block())
            return join_failure::cant_write;
        move_piece_directly();
    }
    for (;;) {
        const long got = read_piece(block + block_fill, sizeof block - block_fill);
        if (got < 0)
            return join_failure::cant_read;
        if (got == 0)
            return join_failure::none;
        block_fill += static_cast<std::size_t>(got);
        if (block_fill == sizeof block && !write_block())
            return join_failure::cant_write;
    }
}

static const char* message(join_failure failure)
{
    switch (failure) {
    case join_failure::cant_write:
        return "can't write.";
    case join_failure::cant_read:
        return "can't read.";
    case join_failure::piece_is_output:
        return "input file is output.";
    default:
        return "";
    }
}

bool join_pieces()
{
    int joined_count = 0;
    join_failure failure = join_failure::none;
    for (;;) {
        next_piece_name();
        const piece_open opened = open_piece(piece_name);
        if (opened == piece_open::missing)
            break;
        // The output as a piece would be appended to itself without end.
        failure = opened == piece_open::opened      ? copy_piece()
                  : opened == piece_open::is_output ? join_failure::piece_is_output
                                                    : join_failure::cant_read;
        close_piece();
        if (failure != join_failure::none)
            break;
        ++joined_count;
    }
    // Whatever is still in the block goes out before the count is announced.
    if (failure != join_failure::cant_write && !write_block())
        failure = join_failure::cant_write;
    if (failure != join_failure::none)
        std::printf("%s", message(failure));
    else
        std::printf("file end at %d.", joined_count);
    return failure == join_failure::none;
}
