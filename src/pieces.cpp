// Forms the pieces' names and appends the pieces, in number order, to the output.
#include "joiner.h"

#include <cctype>
#include <cstdio>
#include <cstring>

char piece_name[piece_name_size];
std::int32_t piece_counter;

// How a join ended: at the first missing piece with no piece after it, at a
// gap or a piece that would not open while later pieces wait, or on a failure.
enum class join_end { complete, gap, refused, cant_write, cant_read, piece_is_output };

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
    erase_progress();
    std::printf("input file:%s\n", piece_name);
}

bool ends_as_a_piece(const char* name)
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

// Numbers past the first missing one that still count as this job's: enough
// for downloads that failed in the middle, too few to take another base's
// pieces for these (beside cd0001.cut, base cd1's pieces read as numbers 10001
// and up of base cd). Status calls on 1000 missing names cost about 1 ms.
constexpr std::int32_t numbers_past_gap = 1000;

// The number up to which the report shows piece lines before it refuses the
// output: a piece up to the first missing one, or one just past it, is the
// output under another name. 0 when none is. A rerun after a slip (the output
// named as a piece) then leaves every piece and the output as they were.
// Once the output's own name is known to be its only one and no piece's, the
// rest need no look: on 20,000 pieces of 4 KiB a status call on each adds 0.21
// to the join's CPU, one read of their directory 0.02.
static std::int32_t output_among_pieces()
{
    static char name[piece_name_size];
    std::int32_t missing = 0; // the first missing number, once met
    for (std::int32_t number = 1; missing == 0 || number <= missing + numbers_past_gap; ++number) {
        form_piece_name(name, number);
        if (number == pieces_looked_at_alone + 1 && !ends_as_a_piece(output_name) &&
            only_own_name_leads_to_output(name))
            return 0;
        const piece_open found = look_at_piece(name);
        if (found == piece_open::missing && missing == 0)
            missing = number;
        if (found == piece_open::is_output)
            return missing == 0 ? number : missing;
    }
    return 0;
}

static std::int32_t later_piece; // the first piece found past a gap

// What the numbers just past the first missing one hold, by their status
// alone, so that a FIFO there never blocks: the output (left behind, it would
// be a piece for a later run to join again), a later piece (the join is
// incomplete), or nothing.
static join_end look_past_gap(std::int32_t missing)
{
    static char name[piece_name_size];
    later_piece = 0;
    for (std::int32_t number = missing + 1; number <= missing + numbers_past_gap; ++number) {
        form_piece_name(name, number);
        const piece_open found = look_at_piece(name);
        if (found == piece_open::is_output)
            return join_end::piece_is_output;
        if (found == piece_open::opened && later_piece == 0)
            later_piece = number;
    }
    return later_piece != 0 ? join_end::gap : join_end::complete;
}

static bool write_block()
{
    const bool written = write_output(block, block_fill);
    block_fill = 0;
    return written;
}

// Appends the open piece to the block, writing the block out each time it fills.
static join_end copy_piece()
{
    // What waits in the block goes out first, so that a piece moved without
    // the block lands after it.
    if (piece_may_skip_block()) {
        if (!write_block())
            return join_end::cant_write;
        progress_moved(move_piece_directly());
    }
    for (;;) {
        const long got = read_piece(block + block_fill, sizeof block - block_fill);
        if (got < 0)
            return join_end::cant_read;
        if (got == 0)
            return join_end::complete;
        progress_moved(got);
        block_fill += static_cast<std::size_t>(got);
        if (block_fill == sizeof block && !write_block())
            return join_end::cant_write;
    }
}

// Copies a piece that open_piece has found; the first one empties the output,
// so an earlier output keeps its bytes when there is nothing to join.
static join_end take_piece(piece_open opened, bool first)
{
    switch (opened) {
    case piece_open::is_output:
        // The output as a piece would be appended to itself without end.
        return join_end::piece_is_output;
    case piece_open::unreadable:
        return join_end::cant_read;
    default:
        if (first && !empty_output())
            return join_end::cant_write;
        return copy_piece();
    }
}

// One line on standard error for a join that stopped short of pieces that are
// there: which piece, why, and what the output holds. It comes before the
// closing line, which has no line end to follow.
static void tell_what_is_missing(join_end end, int joined_count)
{
    static char later[piece_name_size];
    std::fflush(stdout);
    if (end == join_end::gap) {
        form_piece_name(later, later_piece);
        std::fprintf(stderr, "tarnel: %s is missing, but %s is there; ", piece_name, later);
    } else {
        std::fprintf(stderr, "tarnel: %s is there but cannot be opened (%s); ", piece_name,
                     piece_open_error());
    }
    if (joined_count == 0)
        std::fprintf(stderr, "nothing was written to %s\n", output_name);
    else if (joined_count == 1)
        std::fprintf(stderr, "%s holds piece 1 only\n", output_name);
    else
        std::fprintf(stderr, "%s holds pieces 1 to %d only\n", output_name, joined_count);
}

// Writes out what is still in the block and prints the closing line.
static bool end_join(join_end end, int joined_count, bool output_existed)
{
    erase_progress();
    if (end == join_end::piece_is_output && !output_existed) {
        // Made by this run and found among the pieces: left behind, it would
        // be joined again by the next run.
        block_fill = 0;
        if (!discard_output())
            std::fprintf(stderr, "tarnel: %s, made by this run, could not be removed\n",
                         output_name);
    } else if (end != join_end::cant_write && !write_block()) {
        end = join_end::cant_write;
    }
    switch (end) {
    case join_end::cant_write:
        std::printf("can't write.");
        break;
    case join_end::cant_read:
        std::printf("can't read.");
        break;
    case join_end::piece_is_output:
        std::printf("input file is output.");
        break;
    case join_end::gap:
    case join_end::refused:
        tell_what_is_missing(end, joined_count);
        [[fallthrough]];
    case join_end::complete:
        std::printf("file end at %d.", joined_count);
        break;
    }
    return end == join_end::complete;
}

bool join_pieces(bool output_existed)
{
    const std::int32_t output_piece = output_existed ? output_among_pieces() : 0;
    if (output_piece != 0) {
        // The report reads as it would have, with nothing written.
        while (piece_counter < output_piece)
            next_piece_name();
        return end_join(join_end::piece_is_output, 0, output_existed);
    }
    int joined_count = 0;
    join_end end = join_end::complete;
    start_progress();
    for (;;) {
        next_piece_name();
        const piece_open opened = open_piece(piece_name);
        if (opened == piece_open::missing) {
            end = look_past_gap(piece_counter);
            break;
        }
        if (opened == piece_open::refused) {
            end = join_end::refused;
            break;
        }
        progress_piece(piece_name);
        end = take_piece(opened, joined_count == 0);
        close_piece();
        if (end != join_end::complete)
            break;
        ++joined_count;
    }
    return end_join(end, joined_count, output_existed);
}
