// Forms the pieces' names and appends the pieces, in number order, to the output.
#include "joiner.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

char piece_name[piece_name_size];
std::int32_t piece_counter;

// How a join ended: at the first missing piece with no piece after it, with
// no piece at all, at a gap or a piece that would not open while later pieces
// wait or a list names more, or on a failure. going_on: a piece, or a part of
// one, is in the output, and the join goes on.
enum class join_end {
    going_on, complete, nothing, gap, refused, named_piece_missing, cant_write, cant_read,
    piece_is_output, no_room
};

// Bytes move through one block at a time; small pieces share it, so the
// output is written in whole blocks whatever the pieces' sizes. While threads
// beside the join hash what was read, the next bytes go into the next block
// that is free (see next_free_block), so that none is overwritten before it
// is checked.
static char* block = first_block();
static std::size_t block_fill;
static long long output_length; // the bytes the output holds, once written
// Some of the open piece's bytes went into the block or were moved to the
// output: a failure then leaves part of it there.
static bool piece_begun;

piece_naming naming = {base_name, piece_number_digits, ".cut", 1};

// With the naming's widening: how many nines lead the number of the file
// numbered value, and what is left of value once the numbers before those of
// that many nines are taken off it.
static int leading_nines(long long& value)
{
    int nines = 0;
    long long span = 9;
    for (int i = 1; i < naming.digits; ++i)
        span *= 10;
    while (value >= span) {
        value -= span;
        span *= 10;
        ++nines;
    }
    return nines;
}

void form_piece_name(char* name, std::int32_t number)
{
    long long value = static_cast<long long>(number) - 1 + naming.first;
    const int nines = naming.widening ? leading_nines(value) : 0;
    std::snprintf(name, piece_name_size, "%s%.*s%0*lld%s", naming.stem, nines, "999999999",
                  naming.digits + nines, value, naming.suffix);
}

std::int32_t piece_count_of(const char* digits, std::size_t length)
{
    std::size_t nines = 0;
    while (naming.widening && nines < length && digits[nines] == '9')
        ++nines;
    const std::size_t least = static_cast<std::size_t>(naming.digits);
    // Widened, the digits after the nines number one span, and a nine
    // cannot lead them; else no zero leads the digits beyond the least.
    if (naming.widening ? length != least + 2 * nines : length < least ||
                                                            (length > least && digits[0] == '0'))
        return -1;
    long long value = 0, before = 0, span = 9;
    for (std::size_t i = 1; i < least; ++i)
        span *= 10;
    for (std::size_t i = 0; i < nines; ++i, span *= 10)
        before += span;
    for (std::size_t i = nines; i < length; ++i) {
        if (digits[i] < '0' || digits[i] > '9' || value > INT32_MAX)
            return -1;
        value = value * 10 + (digits[i] - '0');
    }
    const long long count = before + value + 1 - naming.first;
    return count >= 1 && count <= INT32_MAX ? static_cast<std::int32_t>(count) : -1;
}

void next_piece_name()
{
    ++piece_counter;
    form_piece_name(piece_name, piece_counter);
    erase_progress();
    std::printf("input file:%s\n", piece_name);
}

std::size_t number_end(const char* name)
{
    std::size_t length = std::strlen(name);
    while (length > 0 && (name[length - 1] == '.' || name[length - 1] == ' '))
        --length;
    const std::size_t suffix = std::strlen(naming.suffix);
    if (length < suffix || (suffix == 0 && (length == 0 || name[length - 1] < '0' ||
                                            name[length - 1] > '9')))
        return not_a_piece;
    for (std::size_t i = 0; i < suffix; ++i)
        if (std::tolower(static_cast<unsigned char>(name[length - suffix + i])) != naming.suffix[i])
            return not_a_piece;
    return length - suffix;
}

bool ends_as_a_piece(const char* name) { return number_end(name) != not_a_piece; }

// Looked at one by one before a scan of their directory may stand for the
// rest: 64 status calls take 0.1 ms, so a small job never pays for reading a
// large folder.
constexpr std::int32_t pieces_looked_at_alone = 64;

// Numbers past the first missing one that still count as this job's: enough
// for downloads that failed in the middle, too few to take another base's
// pieces for these (beside cd0001.cut, base cd1's pieces read as numbers 10001
// and up of base cd). Status calls on 1000 missing names cost about 1 ms.
constexpr std::int32_t numbers_past_gap = 1000;

// The numbers past a gap that some entry of the pieces' directory may name.
static std::int32_t window_first;
static bool nominated[numbers_past_gap];
static std::size_t base_length; // of the base name's last part

// An entry that ends as a piece in any letter case, with digits where a piece
// of this base has its number, may be that piece under another spelling;
// whether it is, the status call on the piece's own name tells.
static void nominate(const char* entry)
{
    const std::size_t end = number_end(entry);
    if (end == not_a_piece || end <= base_length)
        return;
    const std::int32_t number = piece_count_of(entry + base_length, end - base_length);
    if (number >= window_first && number < window_first + numbers_past_gap)
        nominated[number - window_first] = true;
}

struct window_look {
    std::int32_t later;   // the first piece there, 0 for none
    bool output;          // one of them is the output
};

// Looks at the numbers just past the first missing one, by their status
// alone, so that a FIFO there never blocks. Where the directory is small, one
// read of it tells which of them need that look.
static window_look look_at_window(std::int32_t missing)
{
    static char name[piece_name_size];
    window_first = missing + 1;
    std::memset(nominated, 0, sizeof nominated);
    base_length = std::strlen(last_part(naming.stem));
    form_piece_name(name, window_first);
    const bool directory_read = read_piece_directory(name, nominate);
    window_look found{0, false};
    for (std::int32_t i = 0; i < numbers_past_gap && !found.output; ++i) {
        if (directory_read && !nominated[i])
            continue;
        form_piece_name(name, window_first + i);
        const piece_open there = status_of_piece(name);
        found.output = there == piece_open::is_output;
        // One that will not even give its status is there all the same.
        if ((there == piece_open::opened || there == piece_open::refused) && found.later == 0)
            found.later = window_first + i;
    }
    return found;
}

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
    for (std::int32_t number = 1;; ++number) {
        form_piece_name(name, number);
        if (number == pieces_looked_at_alone + 1 && !ends_as_a_piece(output_name) &&
            only_own_name_leads_to_output(name))
            return 0;
        const piece_open found = status_of_piece(name);
        if (found == piece_open::missing)
            return look_at_window(number).output ? number : 0;
        if (found == piece_open::is_output)
            return number;
    }
}

static std::int32_t later_piece; // the first piece found past a gap
static std::int32_t piece_in_a_list; // the first piece a list names that was not joined
static const char* list_naming_it;

// What the numbers just past the first missing one hold: the output (left
// behind, it would be a piece for a later run to join again), a later piece
// (the join is incomplete), or nothing, which ends a join with no piece at all
// when piece 1 is the missing one.
static join_end look_past_gap(std::int32_t missing)
{
    const window_look found = look_at_window(missing);
    later_piece = found.later;
    if (found.output)
        return join_end::piece_is_output;
    if (later_piece != 0)
        return join_end::gap;
    // A listed number past those looked at is another job's, as a piece
    // there would be: a shared list may name base cd1's pieces beside cd's.
    piece_in_a_list = next_piece_in_lists(missing - 1, &list_naming_it);
    if (piece_in_a_list != 0 && piece_in_a_list <= missing + numbers_past_gap)
        return join_end::named_piece_missing;
    return missing == 1 ? join_end::nothing : join_end::complete;
}

static bool write_block()
{
    const bool written = write_output(block, block_fill);
    // Pieces wait for the sync of their bytes before they go; begun as each
    // block is written, the sync has less to wait for. On ext4, 8 x 32 MiB
    // with --remove-pieces took 1.25 to 1.28 of the wall time of cat, sync and
    // rm with it, 1.40 to 1.43 without (least of 5 runs, two rounds).
    if (remove_pieces && written && block_fill > 0)
        begin_output_writeback(output_length, static_cast<long long>(block_fill));
    output_length += static_cast<long long>(block_fill);
    if (block_fill > 0)
        block = next_free_block(block);
    block_fill = 0;
    return written;
}

// Reads a part of the open piece, moved without the block, through the empty
// block for the digests that need it, where no thread reads it for them;
// nothing is written again. The part is read back from the output, so that
// the digests cover the bytes joined even where the piece has changed since;
// from the piece only where the output cannot be read.
static join_end check_moved_bytes(moved_check check, long long offset, long long size)
{
    const long long in_output = output_length - size;
    if (check == moved_check::beside && check_moved_bytes_beside(in_output, size)) {
        progress_moved(size);
        return join_end::going_on;
    }
    const int output_read = reopen_output();
    long long done = 0;
    while (done < size) {
        const std::size_t part =
            static_cast<std::size_t>(std::min<long long>(copy_block_size, size - done));
        long got = output_read >= 0 ? read_reopened(output_read, block, part, in_output + done) : -1;
        if (got <= 0)
            got = read_piece_at(block, part, offset + done);
        if (got <= 0)
            break;
        check_bytes(block, static_cast<std::size_t>(got));
        block = next_free_block(block);
        progress_moved(got);
        done += got;
    }
    if (output_read >= 0)
        close_reopened(output_read);
    return done == size ? join_end::going_on : join_end::cant_read;
}

// Where threads beside the join read moved bytes again, the kernel copies a
// piece in parts of this size, so that they hash each part while it copies
// the next, and the last piece's digests wait for one part, not the whole
// piece. With the output and 8 pieces of 32 MiB listed on tmpfs, parts of 2
// MiB took 0.96 to 0.99 of the wall time of 8 MiB parts, and 32 MiB parts
// 1.05 to 1.06 (least of 11 runs, two rounds). Unchecked, a piece goes whole.
constexpr long long moved_part_size = 2 << 20;
constexpr long long whole_piece = 1LL << 62;

// Moves the open piece without the block as far as the platform can: its
// blocks shared with the output, or copied by the kernel where no digest needs
// the join to read them.
static join_end move_piece()
{
    long long part = share_piece_blocks(output_length);
    const bool shared = part > 0;
    const moved_check check = how_moved_bytes_are_checked(shared);
    // On tmpfs the kernel's copy and a read for the digests on the join's
    // thread took 1.05 of the block's wall time (8 x 32 MiB, SHA-256 of the
    // output, least of 15 runs): where the join must read, the block copies.
    const bool copied = !shared && check != moved_check::by_the_join;
    const long long most = check == moved_check::unchecked ? whole_piece : moved_part_size;
    if (copied)
        part = copy_piece_in_kernel(most);
    for (long long offset = 0; part > 0;) {
        piece_begun = true;
        output_length += part;
        if (check == moved_check::unchecked)
            progress_moved(part);
        else if (check_moved_bytes(check, offset, part) != join_end::going_on)
            return join_end::cant_read;
        offset += part;
        part = copied ? copy_piece_in_kernel(most) : 0;
    }
    return join_end::going_on;
}

// Appends the open piece to the block, writing the block out each time it fills.
static join_end copy_piece()
{
    // What waits in the block goes out first, so that a piece moved without
    // the block lands after it.
    if (piece_may_skip_block(output_length + static_cast<long long>(block_fill))) {
        if (!write_block())
            return join_end::cant_write;
        const join_end moved = move_piece();
        if (moved != join_end::going_on)
            return moved;
    }
    for (;;) {
        const long got = read_piece(block + block_fill, copy_block_size - block_fill);
        if (got < 0)
            return join_end::cant_read;
        if (got == 0)
            return join_end::going_on;
        piece_begun = true;
        check_bytes(block + block_fill, static_cast<std::size_t>(got));
        progress_moved(got);
        block_fill += static_cast<std::size_t>(got);
        if (block_fill == copy_block_size && !write_block())
            return join_end::cant_write;
    }
}

// The first piece waiting for removal that may yet prove to be of the wrong
// size for its place, 0 for none: it waits, with every later one, until the
// pieces after it tell. In a set of one size and a shorter last piece none
// waits; in a set of two pieces of two sizes, piece 1 waits for the end.
static std::int32_t first_that_waits(const piece_sizes& sizes, long long open_size)
{
    for (std::int32_t number = first_not_removed(sizes.last + 1); number <= sizes.last; ++number)
        if (may_be_odd_sized(sizes, number, open_size))
            return number;
    return 0;
}

// With --remove-pieces: the pieces waiting go, the block written out first
// so that all their bytes are in the output. open_size is that of the piece
// open after them, -1 for none.
static join_end remove_group(const piece_sizes& sizes, long long open_size)
{
    if (!write_block())
        return join_end::cant_write;
    remove_waiting_pieces(output_length, first_that_waits(sizes, open_size),
                          "its size is not that of the other pieces; it may be unfinished");
    return join_end::going_on;
}

static long long piece_needs, room_free; // for the line of a piece with no room

// Before a piece is taken: the pieces waiting go where this one would hold
// too many bytes twice, and a piece that must be copied is written only where
// it fits whole beside what the block holds still.
static join_end before_piece(const piece_sizes& sizes)
{
    const long long size = open_piece_size();
    if (removal_due(size > 0 ? size : 0) && remove_group(sizes, size) != join_end::going_on)
        return join_end::cant_write;
    const long long end = output_length + static_cast<long long>(block_fill);
    if (size < 0 || piece_will_share_blocks(end))
        return join_end::going_on;
    piece_needs = size + static_cast<long long>(block_fill);
    room_free = output_room();
    if (room_free >= 0 && piece_needs > room_free) {
        // Pieces beside the output free its room as they go.
        if (remove_group(sizes, size) != join_end::going_on)
            return join_end::cant_write;
        piece_needs = size;
        room_free = output_room();
    }
    return room_free >= 0 && piece_needs > room_free ? join_end::no_room : join_end::going_on;
}

// After a piece is joined whole, of bytes bytes: it waits for removal, and its
// group goes once it is full.
static join_end after_piece(long long bytes, bool identified, const file_state& state,
                            const piece_sizes& sizes)
{
    if (!identified)
        keep_pieces_from(piece_counter, "its identity cannot be told");
    else
        note_joined(piece_counter, bytes, state);
    return removal_due(0) ? remove_group(sizes, -1) : join_end::going_on;
}

// A piece to be removed has its cached pages dropped once it is joined, while
// the disk still writes the output's last bytes: its removal would otherwise
// free them, in the wait between the output's sync and the next piece. On
// ext4, the removal of a cached piece of 32 MiB took 7 ms, and 0.1 ms once its
// pages were dropped (7 ms then); 8 x 32 MiB with --remove-pieces took 0.91 of
// the wall time without the drop (least of 21 alternating runs, 0.95 the
// median of pairs, ext4 loop image). Small pieces go in groups, and the call
// would only add one for each.
constexpr long long pages_forgotten_from = copy_block_size;

// Copies a piece that open_piece has found; the first one empties the output
// once its first bytes are read, so an earlier output keeps its bytes when
// there is nothing to join, or piece 1 opens but will not read (a bad sector,
// a network mount gone).
static join_end take_piece(piece_open opened, bool first)
{
    switch (opened) {
    case piece_open::is_output:
        // The output as a piece would be appended to itself without end.
        return join_end::piece_is_output;
    case piece_open::unreadable:
        return join_end::cant_read;
    default:
        if (first && !read_piece_ahead())
            return join_end::cant_read;
        if (first && !empty_output())
            return join_end::cant_write;
        return copy_piece();
    }
}

// The end of a line on standard error: what the output holds of the pieces,
// part of the next one among them where its first bytes reached it.
static void tell_what_output_holds(int joined_count, bool part_of_next)
{
    const int next = joined_count + 1;
    if (joined_count == 0 && !part_of_next)
        std::fprintf(stderr, "nothing was written to %s\n", output_name);
    else if (joined_count == 0)
        std::fprintf(stderr, "%s holds part of piece 1 only\n", output_name);
    else if (joined_count == 1 && !part_of_next)
        std::fprintf(stderr, "%s holds piece 1 only\n", output_name);
    else if (joined_count == 1)
        std::fprintf(stderr, "%s holds piece 1 and part of 2\n", output_name);
    else if (!part_of_next)
        std::fprintf(stderr, "%s holds pieces 1 to %d only\n", output_name, joined_count);
    else
        std::fprintf(stderr, "%s holds pieces 1 to %d and part of %d\n", output_name,
                     joined_count, next);
}

// One line on standard error for a join that a failed read or write ended,
// with the system's reason. What a failed write left cannot be told piece by
// piece: a block holds the ends and starts of several.
static void tell_what_failed(join_end end, int joined_count)
{
    std::fflush(stdout);
    if (end == join_end::cant_write) {
        std::fprintf(stderr, "tarnel: %s cannot be written (%s)\n", output_name,
                     output_write_error());
        return;
    }
    std::fprintf(stderr, "tarnel: %s cannot be read (%s); ", piece_name, piece_open_error());
    tell_what_output_holds(joined_count, piece_begun);
}

// With --remove-pieces, no piece at all and no record: what an earlier run
// leaves once it has joined and removed every piece (its last steps remove the
// record), though a list there may still name the pieces.
static bool done_before;

// Reads at most size bytes of the output kept as output_read, from offset,
// through the block for the digests; gives the bytes read, short at the
// output's end, or on a read error with its reason in error.
static long long read_output_for_checks(int output_read, long long offset, long long size,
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

// An output joined before, with no piece left, is read back whole for the
// lists that name it, through the block, as a join would have checked it.
static bool check_earlier_output()
{
    const int output_read = reopen_output();
    const char* why = output_read >= 0 ? nullptr : durable_error();
    long long length = 0;
    if (output_read >= 0) {
        length = read_output_for_checks(output_read, 0, LLONG_MAX, why);
        close_reopened(output_read);
    }
    if (why == nullptr)
        return report_checks(true, length);
    report_checks(false, 0);
    std::fprintf(stderr, "tarnel: %s cannot be read back to check it against its lists (%s)\n",
                 output_name, why);
    return false;
}

// One line on standard error for a join that found no piece, or stopped
// short of pieces that are there: which piece, why, and what the output
// holds. It comes before the closing line, which has no line end to follow.
static void tell_what_is_missing(join_end end, int joined_count)
{
    static char later[piece_name_size];
    std::fflush(stdout);
    if (done_before) {
        std::fprintf(stderr, "tarnel: %s not found; nothing is left to join into %s\n",
                     piece_name, output_name);
        return;
    }
    // Piece 1 gone beside a record: the pieces it names are in the output.
    if (joined_count == 0 && !remove_pieces && (end == join_end::nothing || end == join_end::gap) &&
        status_of_piece(record_name()) == piece_open::opened) {
        std::fprintf(stderr,
                     "tarnel: %s not found; %s holds pieces an earlier run removed, and "
                     "tarnel --remove-pieces goes on from there\n",
                     piece_name, output_name);
        return;
    }
    if (end == join_end::nothing) {
        std::fprintf(stderr, "tarnel: %s not found; nothing was joined\n", piece_name);
        return;
    }
    if (end == join_end::gap) {
        form_piece_name(later, later_piece);
        std::fprintf(stderr, "tarnel: %s is missing, but %s is there; ", piece_name, later);
    } else if (end == join_end::named_piece_missing) {
        form_piece_name(later, piece_in_a_list);
        std::fprintf(stderr, "tarnel: %s is missing, but %s lists it; ", later, list_naming_it);
    } else {
        std::fprintf(stderr, "tarnel: %s is there but cannot be opened (%s); ", piece_name,
                     piece_open_error());
    }
    tell_what_output_holds(joined_count, false);
}

// The end of a join with --remove-pieces: the pieces joined whole go, the
// first that did not join stays with every later one, and the reason why is
// kept for the closing line. A write that failed for room leaves the output
// as the record says, so that a later run goes on.
static bool settle_removals(join_end end, odd_size odd)
{
    static char why[2 * name_size];
    if (odd.number != 0 && !piece_matches_its_lists(odd.number)) {
        std::snprintf(why, sizeof why,
                      "it holds %lld bytes, where every other piece before the last holds %lld",
                      odd.size, odd.common);
        keep_pieces_from(odd.number, why);
    }
    const bool written = end != join_end::cant_write;
    if (written)
        remove_waiting_pieces(output_length, 0, nullptr);
    switch (end) {
    case join_end::gap:
    case join_end::named_piece_missing:
        keep_pieces_from(piece_counter, "it is missing, and a later piece is there or listed");
        break;
    case join_end::refused:
        std::snprintf(why, sizeof why, "it cannot be opened (%s)", piece_open_error());
        keep_pieces_from(piece_counter, why);
        break;
    case join_end::cant_read:
        std::snprintf(why, sizeof why, "it cannot be read (%s)", piece_open_error());
        keep_pieces_from(piece_counter, why);
        break;
    case join_end::piece_is_output:
        keep_pieces_from(piece_counter, "it is the output");
        break;
    case join_end::no_room:
        keep_pieces_from(piece_counter, "there is no room for it");
        break;
    case join_end::cant_write:
        std::snprintf(why, sizeof why, "%s cannot be written (%s)", output_name,
                      output_write_error());
        if (output_write_failed_for_room() && cut_output(recorded_length())) {
            output_length = recorded_length();
            std::snprintf(why + std::strlen(why), sizeof why - std::strlen(why),
                          ", and now holds only the pieces removed");
        }
        keep_pieces_from(first_not_removed(piece_counter), why);
        break;
    default:
        break;
    }
    return end_removals(end == join_end::complete);
}

// The join stopped at a piece that is there, which follows the last joined.
static bool stopped_at_a_piece(join_end end)
{
    return end != join_end::complete && end != join_end::nothing && end != join_end::gap &&
           end != join_end::named_piece_missing;
}

// One line for a piece of another size than every other before the last;
// false unless a list shows it whole, the piece's own or the whole output's.
static bool tell_odd_size(odd_size odd, bool complete)
{
    static char name[piece_name_size];
    if (odd.number == 0)
        return true;
    const bool whole =
        piece_matches_its_lists(odd.number) || (complete && output_matches_its_lists());
    form_piece_name(name, odd.number);
    std::fflush(stdout);
    std::fprintf(stderr, "tarnel: %s holds %lld bytes, where every other piece before the last "
                 "holds %lld; %s\n", name, odd.size, odd.common,
                 whole ? "its checksums show it whole" : "it may be unfinished");
    return whole;
}

// Writes out what is still in the block and prints the closing line.
static bool end_join(join_end end, int joined_count, bool output_existed, const piece_sizes& sizes)
{
    erase_progress();
    // Made by this run and found among the pieces, left behind it would be
    // joined again by the next run; made with no piece joined into it, it is
    // an empty file that looks like a join.
    const bool stopped_short = end == join_end::nothing || end == join_end::gap ||
                               end == join_end::refused || end == join_end::named_piece_missing;
    if (!output_existed && (end == join_end::piece_is_output || (stopped_short && joined_count == 0))) {
        block_fill = 0;
        if (!discard_output())
            std::fprintf(stderr, "tarnel: %s, made by this run, could not be removed\n",
                         output_name);
    } else if (end != join_end::cant_write && !write_block()) {
        end = join_end::cant_write;
    }
    done_before = remove_pieces && output_existed && joined_count == 0 &&
                  (end == join_end::nothing ||
                   (end == join_end::named_piece_missing && piece_counter == 1));
    const odd_size odd = odd_sized_piece(sizes, stopped_at_a_piece(end));
    const bool removals_held =
        !remove_pieces || settle_removals(done_before ? join_end::nothing : end, odd);
    // The checks' lines come before the closing line, which has no line end.
    const bool checks_held = done_before && output_is_listed()
                                 ? check_earlier_output()
                                 : report_checks(end == join_end::complete, output_length);
    const bool size_held = tell_odd_size(odd, end == join_end::complete);
    switch (end) {
    case join_end::cant_write:
        tell_what_failed(end, joined_count);
        std::printf("can't write.");
        break;
    case join_end::cant_read:
        tell_what_failed(end, joined_count);
        std::printf("can't read.");
        break;
    case join_end::piece_is_output:
        std::printf("input file is output.");
        break;
    case join_end::no_room:
        std::fflush(stdout);
        std::fprintf(stderr, "tarnel: %s needs %lld bytes, and %s has %lld free; ", piece_name,
                     piece_needs, output_name, room_free);
        tell_what_output_holds(joined_count, false);
        std::printf("can't write.");
        break;
    case join_end::nothing:
    case join_end::gap:
    case join_end::refused:
    case join_end::named_piece_missing:
        tell_what_is_missing(end, joined_count);
        [[fallthrough]];
    case join_end::going_on: // a join ends on anything but this
    case join_end::complete:
        std::printf("file end at %d.", joined_count);
        break;
    }
    if (done_before)
        return checks_held;
    return end == join_end::complete && checks_held && removals_held && size_held;
}

// Reads the output back, through the block so that a list naming the output
// checks these bytes too, and each recorded piece's digests, so that a list
// that came after the piece went still settles it: same when it begins with
// the pieces the record names, each of its size and SHA-256, and each as its
// lists give it.
enum class earlier_output { same, other, unreadable, not_as_listed };
static const char* read_back_error; // why the output could not be read back, if so

static earlier_output output_begins_with_record(piece_sizes& sizes)
{
    const int output_read = reopen_output();
    if (output_read < 0) {
        read_back_error = durable_error();
        return earlier_output::unreadable;
    }
    long long offset = 0;
    long long size = 0;
    bool same = begin_recorded_pieces();
    bool as_listed = true;
    for (std::int32_t number = 1; same && next_recorded_piece(size); ++number) {
        add_piece_size(sizes, number, size);
        begin_piece_check(number);
        same = read_output_for_checks(output_read, offset, size, read_back_error) == size;
        end_piece_check();
        // Zeros where the SHA-256 could not be computed: no piece has them.
        unsigned char sha256[sha256_size] = {};
        const piece_verdict verdict = verdict_of_piece(number, sha256);
        same = same && is_recorded_piece(sha256);
        as_listed = as_listed && verdict == piece_verdict::sound;
        if (!same)
            forget_piece_verdict(number);
        offset += size;
    }
    same = end_recorded_pieces() && same;
    close_reopened(output_read);
    if (!same)
        return read_back_error != nullptr ? earlier_output::unreadable : earlier_output::other;
    return as_listed ? earlier_output::same : earlier_output::not_as_listed;
}

// Bytes the output holds past the recorded pieces are cut away only where
// the pieces that follow are there to write at least as many again, as after
// a stopped run; a whole join made over an old record by a plain run, its
// pieces gone since, is no run to go on from.
static bool pieces_cover_past_record(std::int32_t recorded)
{
    static char name[piece_name_size];
    file_state output {};
    file_id output_id {};
    if (!output_identity(output_id) || !state_of(output_name, output) ||
        !same_file(output.id, output_id) || !output.regular)
        return false;
    long long covered = recorded_length();
    for (std::int32_t number = recorded + 1; covered < output.size; ++number) {
        file_state piece {};
        form_piece_name(name, number);
        if (number == INT32_MAX || !state_of(name, piece) || !piece.regular)
            return false;
        covered += piece.size;
    }
    return true;
}

// With a record beside the output, the join goes on after the pieces an
// earlier run removed, once the output is seen to begin with them; what
// follows them there (a piece cut short by a stop) is cut away. False, with a
// line on standard error, when the output is left untouched.
static bool go_on_from_earlier_run(int& joined_count, piece_sizes& sizes)
{
    const record_read read = read_record();
    if (read == record_read::none)
        return true;
    if (read == record_read::unusable)
        return false;
    std::fflush(stdout);
    const std::int32_t recorded = recorded_pieces();
    const earlier_output found = output_begins_with_record(sizes);
    if (found == earlier_output::unreadable)
        std::fprintf(stderr,
                     "tarnel: %s cannot be read back to check the %d piece%s that %s names "
                     "(%s); nothing was cut, joined or removed\n",
                     output_name, recorded, recorded == 1 ? "" : "s", record_name(), read_back_error);
    else if (found == earlier_output::other)
        std::fprintf(stderr,
                     "tarnel: %s no longer begins with the %d piece%s that %s names; nothing "
                     "was cut, joined or removed\n",
                     output_name, recorded, recorded == 1 ? "" : "s", record_name());
    else if (found == earlier_output::not_as_listed)
        std::fprintf(stderr,
                     "tarnel: %s holds pieces an earlier run removed that do not match their "
                     "checksum lists; nothing was cut, joined or removed\n",
                     output_name);
    if (found != earlier_output::same)
        return false;
    if (!recorded_leftovers_are_recorded())
        return false;
    if (!pieces_cover_past_record(recorded)) {
        std::fprintf(stderr,
                     "tarnel: %s holds more than the %d piece%s that %s names, and the pieces "
                     "after them are not there to join again; nothing was cut, joined or "
                     "removed\n",
                     output_name, recorded, recorded == 1 ? "" : "s", record_name());
        return false;
    }
    if (!cut_output(recorded_length())) {
        std::fprintf(stderr, "tarnel: %s cannot be cut back to the pieces %s names (%s)\n",
                     output_name, record_name(), durable_error());
        return false;
    }
    output_length = recorded_length();
    piece_counter = joined_count = recorded;
    if (recorded == 1)
        std::fprintf(stderr, "tarnel: %s holds piece 1 from an earlier run\n", output_name);
    else
        std::fprintf(stderr, "tarnel: %s holds pieces 1 to %d from an earlier run\n", output_name,
                     recorded);
    remove_recorded_leftovers();
    return true;
}

// A plain run beside a record would empty an output whose first pieces are
// in it alone, once piece 1 is there again; with piece 1 gone the join finds
// nothing, and its line says the same.
static bool pieces_removed_before()
{
    static char first[piece_name_size];
    form_piece_name(first, 1);
    if (status_of_piece(record_name()) != piece_open::opened ||
        status_of_piece(first) != piece_open::opened)
        return false;
    std::fflush(stdout);
    std::fprintf(stderr,
                 "tarnel: %s holds pieces an earlier run removed, which %s names; it is left as "
                 "it is, and tarnel --remove-pieces goes on from there\n",
                 output_name, record_name());
    return true;
}

bool join_pieces(bool output_existed)
{
    if (!take_output() || (output_existed && record_stops_the_run())) {
        std::printf("file end at 0.");
        return false;
    }
    if (!remove_pieces && output_existed && pieces_removed_before()) {
        std::printf("file end at 0.");
        return false;
    }
    // The lists first: their read of the pieces' directory also tells the
    // look for the output among the pieces what it needs.
    read_checksum_lists();
    if (remove_pieces)
        keep_pieces_lists_cannot_check();
    const std::int32_t output_piece = output_existed ? output_among_pieces() : 0;
    if (output_piece != 0) {
        // The report reads as it would have, with nothing written.
        while (piece_counter < output_piece)
            next_piece_name();
        return end_join(join_end::piece_is_output, 0, output_existed, piece_sizes{});
    }
    int joined_count = 0;
    piece_sizes sizes {};
    if (remove_pieces && output_existed && !go_on_from_earlier_run(joined_count, sizes)) {
        report_checks(false, 0);
        std::printf("file end at 0.");
        return false;
    }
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
        if (remove_pieces && opened == piece_open::opened &&
            (end = before_piece(sizes)) != join_end::going_on) {
            close_piece();
            break;
        }
        piece_begun = false;
        begin_piece_check(piece_counter);
        const long long before = output_length + static_cast<long long>(block_fill);
        // Told before a byte is read, so that a write while it is read shows.
        file_state state {};
        const bool identified = remove_pieces && open_piece_state(state);
        end = take_piece(opened, joined_count == 0);
        if (identified && end == join_end::going_on && first_kept_piece() == 0 &&
            open_piece_size() >= pages_forgotten_from)
            forget_piece_pages();
        close_piece();
        if (end != join_end::going_on)
            break;
        end_piece_check();
        ++joined_count;
        const long long joined = output_length + static_cast<long long>(block_fill) - before;
        add_piece_size(sizes, piece_counter, joined);
        if (remove_pieces && (end = after_piece(joined, identified, state, sizes)) !=
                                 join_end::going_on)
            break;
    }
    return end_join(end, joined_count, output_existed, sizes);
}
