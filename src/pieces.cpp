// Forms the pieces' names and appends the pieces, in number order, to the output.
#include "joiner.h"

#include <cctype>
#include <cstdio>
#include <cstring>

char piece_name[piece_name_size];
std::int32_t piece_counter;

// What ended a join: nothing but the first missing piece, or a failure.
enum class join_failure { none, cant_write, cant_read, piece_is_output };

// Bytes move through this one block; small pieces share it, so the output is
// written in whole blocks whatever the pieces' sizes. Page-aligned, so that the
// kernel copies whole pages in and out of it.
alignas(4096) static char block[copy_block_size];
static std::size_t block_fill;

static void form_piece_name(char* name, std::int32_t number)
{
    std::snprintf(name, piece_name_size, "%s%04d.%s", base_name, static_cast<int>(number),
                  piece_extension);
}

void next_piece_name()
{
    ++piece_counter;
    form_piece_name(piece_name, piece_counter);
    std::printf("input file:%s\n", piece_name);
}

// A name that ends as every piece's does, read as a file system may read it:
// in any letter case, and without the trailing dots and spaces that FAT drops.
static bool ends_as_a_piece(const char* name)
{
    std::size_t length = std::strlen(name);
    while (length > 0 && (name[length - 1] == '.' || name[length - 1] == ' '))
        --length;
    const std::size_t extension = std::strlen(piece_extension);
    if (length <= extension || name[length - extension - 1] != '.')
        return false;
    for (std::size_t i = 0; i < extension; ++i)
        if (std::tolower(static_cast<unsigned char>(name[length - extension + i])) !=
            piece_extension[i])
            return false;
    return true;
}

// Looked at one by one before a scan of their directory may stand for the
// rest: 64 status calls take 0.1 ms, so a small job never pays for reading a
// large folder.
constexpr std::int32_t pieces_looked_at_alone = 64;

// The number of the first piece, before the first missing one, that is the
// output under another name; 0 when none is. A rerun after a slip (the output
// named as a piece) then leaves every piece and the output as they were.
// Once the output's own name is known to be its only one and no piece's, the
// rest need no look: on 20,000 pieces of 4 KiB a status call on each adds 0.21
// to the join's CPU, one read of their directory 0.02.
static std::int32_t output_among_pieces()
{
    static char name[piece_name_size];
    for (std::int32_t number = 1;; ++number) {
        form_piece_name(name, number);
        if (number == pieces_looked_at_alone + 1 && !ends_as_a_piece(output_name) &&
            only_own_name_leads_to_output(name))
            return 0;
        const piece_open found = look_at_piece(name);
        if (found == piece_open::missing)
            return 0;
        if (found == piece_open::is_output)
            return number;
    }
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

// Copies a piece that open_piece has found; the first one empties the output,
// so an earlier output keeps its bytes when there is nothing to join.
static join_failure take_piece(piece_open opened, bool first)
{
    switch (opened) {
    case piece_open::is_output:
        // The output as a piece would be appended to itself without end.
        return join_failure::piece_is_output;
    case piece_open::unreadable:
        return join_failure::cant_read;
    default:
        if (first && !empty_output())
            return join_failure::cant_write;
        return copy_piece();
    }
}

// Writes out what is still in the block and prints the closing line.
static bool end_join(join_failure failure, int joined_count)
{
    if (failure != join_failure::cant_write && !write_block())
        failure = join_failure::cant_write;
    if (failure != join_failure::none)
        std::printf("%s", message(failure));
    else
        std::printf("file end at %d.", joined_count);
    return failure == join_failure::none;
}

bool join_pieces(bool output_existed)
{
    const std::int32_t output_piece = output_existed ? output_among_pieces() : 0;
    if (output_piece != 0) {
        // The report reads as it would have, with nothing written.
        while (piece_counter < output_piece)
            next_piece_name();
        return end_join(join_failure::piece_is_output, 0);
    }
    int joined_count = 0;
    join_failure failure = join_failure::none;
    for (;;) {
        next_piece_name();
        const piece_open opened = open_piece(piece_name);
        if (opened == piece_open::missing)
            break;
        failure = take_piece(opened, joined_count == 0);
        close_piece();
        if (failure != join_failure::none)
            break;
        ++joined_count;
    }
    return end_join(failure, joined_count);
}
