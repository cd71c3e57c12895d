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

// What the numbers just past the first missing one hold: the output (left
// behind, it would be a piece for a later run to join again), a later piece
// (the join is incomplete), or nothing, which ends a join with no piece at all
// when piece 1 is the missing one.
static join_result look_past_gap(std::int32_t missing)
{
    const window_look found = look_at_window(missing);
    join_result result{join_end::complete, found.later, nullptr, 0, 0};
    if (found.output) {
        result.end = join_end::piece_is_output;
        return result;
    }
    if (found.later != 0) {
        result.end = join_end::gap;
        return result;
    }
    // A listed number past those looked at is another job's, as a piece
    // there would be: a shared list may name base cd1's pieces beside cd's.
    const std::int32_t listed = next_piece_in_lists(missing - 1, &result.list);
    if (listed != 0 && listed <= missing + numbers_past_gap) {
        result.end = join_end::named_piece_missing;
        result.later = listed;
        return result;
    }
    result.end = missing == 1 ? join_end::nothing : join_end::complete;
    return result;
}

static bool write_block(join_state& join)
{
    const bool written = write_output(join.block, join.fill);
    // Pieces wait for the sync of their bytes before they go; begun as each
    // block is written, the sync has less to wait for. On ext4, 8 x 32 MiB
    // with --remove-pieces took 1.25 to 1.28 of the wall time of cat, sync and
    // rm with it, 1.40 to 1.43 without (least of 5 runs, two rounds).
    if (remove_pieces && written && join.fill > 0)
        begin_output_writeback(join.output_length, static_cast<long long>(join.fill));
    join.output_length += static_cast<long long>(join.fill);
    if (join.fill > 0)
        join.block = next_free_block(join.block);
    join.fill = 0;
    return written;
}

// Reads a part of the open piece, moved without the block, through the empty
// block for the digests that need it, where no thread reads it for them;
// nothing is written again. The part is read back from the output, so that
// the digests cover the bytes joined even where the piece has changed since;
// from the piece only where the output cannot be read.
static join_end check_moved_bytes(join_state& join, moved_check check, long long offset,
                                  long long size)
{
    const long long in_output = join.output_length - size;
    if (check == moved_check::beside && check_moved_bytes_beside(in_output, size)) {
        progress_moved(size);
        return join_end::going_on;
    }
    const int output_read = reopen_output();
    long long done = 0;
    while (done < size) {
        const std::size_t part =
            static_cast<std::size_t>(std::min<long long>(copy_block_size, size - done));
        long got = output_read >= 0 ? read_reopened(output_read, join.block, part, in_output + done)
                                    : -1;
        if (got <= 0)
            got = read_piece_at(join.block, part, offset + done);
        if (got <= 0)
            break;
        check_bytes(join.block, static_cast<std::size_t>(got));
        join.block = next_free_block(join.block);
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
static join_end move_piece(join_state& join)
{
    long long part = share_piece_blocks(join.output_length);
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
        join.piece_begun = true;
        join.output_length += part;
        if (check == moved_check::unchecked)
            progress_moved(part);
        else if (check_moved_bytes(join, check, offset, part) != join_end::going_on)
            return join_end::cant_read;
        offset += part;
        part = copied ? copy_piece_in_kernel(most) : 0;
    }
    return join_end::going_on;
}

// Appends the open piece to the block, writing the block out each time it fills.
static join_end copy_piece(join_state& join)
{
    // What waits in the block goes out first, so that a piece moved without
    // the block lands after it.
    if (piece_may_skip_block(join.output_length + static_cast<long long>(join.fill))) {
        if (!write_block(join))
            return join_end::cant_write;
        const join_end moved = move_piece(join);
        if (moved != join_end::going_on)
            return moved;
    }
    for (;;) {
        const long got = read_piece(join.block + join.fill, copy_block_size - join.fill);
        if (got < 0)
            return join_end::cant_read;
        if (got == 0)
            return join_end::going_on;
        join.piece_begun = true;
        check_bytes(join.block + join.fill, static_cast<std::size_t>(got));
        progress_moved(got);
        join.fill += static_cast<std::size_t>(got);
        if (join.fill == copy_block_size && !write_block(join))
            return join_end::cant_write;
    }
}

// With --remove-pieces: the block written out, so that all the waiting
// pieces' bytes are in the output, and then their group goes. followed: a
// piece is open after them.
static bool remove_group_now(join_state& join, bool followed)
{
    if (!write_block(join))
        return false;
    remove_group(join, followed);
    return true;
}

// Before a piece is taken: the pieces waiting go where this one would hold
// too many bytes twice, and a piece that must be copied is written only where
// it fits whole beside what the block holds still.
static join_result before_piece(join_state& join)
{
    join_result result{join_end::going_on, 0, nullptr, 0, 0};
    const long long size = open_piece_size();
    if (removal_due(size > 0 ? size : 0) && !remove_group_now(join, true)) {
        result.end = join_end::cant_write;
        return result;
    }
    const long long end = join.output_length + static_cast<long long>(join.fill);
    if (size < 0 || piece_will_share_blocks(end))
        return result;
    result.needs = size + static_cast<long long>(join.fill);
    result.room = output_room();
    if (result.room >= 0 && result.needs > result.room) {
        // Pieces beside the output free its room as they go.
        if (!remove_group_now(join, true)) {
            result.end = join_end::cant_write;
            return result;
        }
        result.needs = size;
        result.room = output_room();
    }
    if (result.room >= 0 && result.needs > result.room)
        result.end = join_end::no_room;
    return result;
}

// After a piece is joined whole, of bytes bytes: it waits for removal, and its
// group goes once it is full.
static join_end after_piece(join_state& join, long long bytes, bool identified,
                            const file_state& state)
{
    piece_joined(bytes, identified, state);
    return removal_due(0) && !remove_group_now(join, false) ? join_end::cant_write
                                                          : join_end::going_on;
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
static join_end take_piece(join_state& join, piece_open opened)
{
    const bool first = join.joined == 0;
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
        return copy_piece(join);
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
static void tell_what_failed(join_end end, const join_state& join)
{
    std::fflush(stdout);
    if (end == join_end::cant_write) {
        std::fprintf(stderr, "tarnel: %s cannot be written (%s)\n", output_name,
                     output_write_error());
        return;
    }
    std::fprintf(stderr, "tarnel: %s cannot be read (%s); ", piece_name, piece_open_error());
    tell_what_output_holds(join.joined, join.piece_begun);
}

// An output joined before, with no piece left, is read back whole for the
// lists that name it, through the block, as a join would have checked it.
static bool check_earlier_output(join_state& join)
{
    const int output_read = reopen_output();
    const char* why = output_read >= 0 ? nullptr : durable_error();
    long long length = 0;
    if (output_read >= 0) {
        length = read_output_for_checks(join.block, output_read, 0, LLONG_MAX, why);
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
// done_before: with --remove-pieces, no piece at all and no record, what an
// earlier run leaves once it has joined and removed every piece.
static void tell_what_is_missing(const join_result& result, int joined_count, bool done_before)
{
    static char later[piece_name_size];
    std::fflush(stdout);
    if (done_before) {
        std::fprintf(stderr, "tarnel: %s not found; nothing is left to join into %s\n",
                     piece_name, output_name);
        return;
    }
    // Piece 1 gone beside a record: the pieces it names are in the output.
    if (joined_count == 0 && !remove_pieces &&
        (result.end == join_end::nothing || result.end == join_end::gap) &&
        status_of_piece(record_name()) == piece_open::opened) {
        std::fprintf(stderr,
                     "tarnel: %s not found; %s holds pieces an earlier run removed, and "
                     "tarnel --remove-pieces goes on from there\n",
                     piece_name, output_name);
        return;
    }
    if (result.end == join_end::nothing) {
        std::fprintf(stderr, "tarnel: %s not found; nothing was joined\n", piece_name);
        return;
    }
    if (result.end == join_end::gap) {
        form_piece_name(later, result.later);
        std::fprintf(stderr, "tarnel: %s is missing, but %s is there; ", piece_name, later);
    } else if (result.end == join_end::named_piece_missing) {
        form_piece_name(later, result.later);
        std::fprintf(stderr, "tarnel: %s is missing, but %s lists it; ", later, result.list);
    } else {
        std::fprintf(stderr, "tarnel: %s is there but cannot be opened (%s); ", piece_name,
                     piece_open_error());
    }
    tell_what_output_holds(joined_count, false);
}

// One line for a piece of another size than every other before the last;
// false unless a list shows it whole, the piece's own or the whole output's.
static bool tell_odd_size(odd_size odd, bool complete, long long length)
{
    static char name[piece_name_size];
    if (odd.number == 0)
        return true;
    const bool whole =
        piece_matches_its_lists(odd.number) || (complete && output_matches_its_lists(length));
    form_piece_name(name, odd.number);
    std::fflush(stdout);
    std::fprintf(stderr, "tarnel: %s holds %lld bytes, where every other piece before the last "
                 "holds %lld; %s\n", name, odd.size, odd.common,
                 whole ? "its checksums show it whole" : "it may be unfinished");
    return whole;
}

// Writes out what is still in the block and prints the closing line.
static bool end_join(join_state& join, const join_result& result, bool output_existed)
{
    join_end end = result.end;
    erase_progress();
    // Made by this run and found among the pieces, left behind it would be
    // joined again by the next run; made with no piece joined into it, it is
    // an empty file that looks like a join. Once pieces went into it, it
    // stays: their bytes are there alone.
    const bool stopped_short = end == join_end::nothing || end == join_end::gap ||
                               end == join_end::refused || end == join_end::named_piece_missing;
    if (!output_existed && !pieces_went_into_output() &&
        (end == join_end::piece_is_output || (stopped_short && join.joined == 0))) {
        join.fill = 0;
        if (!discard_output())
            std::fprintf(stderr, "tarnel: %s, made by this run, could not be removed\n",
                         output_name);
    } else if (end != join_end::cant_write && !write_block(join)) {
        end = join_end::cant_write;
    }
    // With --remove-pieces, no piece at all and no record: what an earlier
    // run leaves once it has joined and removed every piece (its last steps
    // remove the record), though a list there may still name the pieces.
    const bool done_before = remove_pieces && output_existed && join.joined == 0 &&
                             (end == join_end::nothing ||
                              (end == join_end::named_piece_missing && piece_counter == 1));
    // Short of the set's end, a piece is there or listed after the last joined.
    const odd_size odd = odd_sized_piece(join.sizes, end != join_end::complete);
    const bool removals_held =
        !remove_pieces || settle_removals(join, done_before ? join_end::nothing : end, odd);
    // The checks' lines come before the closing line, which has no line end.
    const bool checks_held = done_before && output_is_listed()
                                 ? check_earlier_output(join)
                                 : report_checks(end == join_end::complete, join.output_length);
    const bool size_held = tell_odd_size(odd, end == join_end::complete, join.output_length);
    switch (end) {
    case join_end::cant_write:
        tell_what_failed(end, join);
        std::printf("can't write.");
        break;
    case join_end::cant_read:
        tell_what_failed(end, join);
        std::printf("can't read.");
        break;
    case join_end::piece_is_output:
        std::printf("input file is output.");
        break;
    case join_end::no_room:
        std::fflush(stdout);
        std::fprintf(stderr, "tarnel: %s needs %lld bytes, and %s has %lld free; ", piece_name,
                     result.needs, output_name, result.room);
        tell_what_output_holds(join.joined, false);
        std::printf("can't write.");
        break;
    case join_end::nothing:
    case join_end::gap:
    case join_end::refused:
    case join_end::named_piece_missing:
        tell_what_is_missing(result, join.joined, done_before);
        [[fallthrough]];
    case join_end::going_on: // a join ends on anything but this
    case join_end::complete:
        std::printf("file end at %d.", join.joined);
        break;
    }
    if (done_before)
        return checks_held;
    return end == join_end::complete && checks_held && removals_held && size_held;
}

bool join_pieces(bool output_existed)
{
    if (!take_output(output_existed)) {
        std::printf("file end at 0.");
        return false;
    }
    // The lists first: their read of the pieces' directory also tells the
    // look for the output among the pieces what it needs.
    read_checksum_lists();
    if (remove_pieces)
        keep_pieces_lists_cannot_check();
    join_state join{first_block(), 0, 0, 0, piece_sizes{}, false};
    const std::int32_t output_piece = output_existed ? output_among_pieces() : 0;
    if (output_piece != 0) {
        // The report reads as it would have, with nothing written.
        while (piece_counter < output_piece)
            next_piece_name();
        return end_join(join, join_result{join_end::piece_is_output, 0, nullptr, 0, 0},
                        output_existed);
    }
    if (remove_pieces && output_existed && !go_on_from_earlier_run(join)) {
        report_checks(false, 0);
        std::printf("file end at 0.");
        return false;
    }
    join_result result{join_end::complete, 0, nullptr, 0, 0};
    start_progress();
    for (;;) {
        next_piece_name();
        const piece_open opened = open_piece(piece_name);
        if (opened == piece_open::missing) {
            result = look_past_gap(piece_counter);
            break;
        }
        if (opened == piece_open::refused) {
            result.end = join_end::refused;
            break;
        }
        progress_piece(piece_name);
        if (remove_pieces && opened == piece_open::opened &&
            (result = before_piece(join)).end != join_end::going_on) {
            close_piece();
            break;
        }
        join.piece_begun = false;
        begin_piece_check(piece_counter);
        const long long before = join.output_length + static_cast<long long>(join.fill);
        // Told before a byte is read, so that a write while it is read shows.
        file_state state {};
        const bool identified = remove_pieces && open_piece_state(state);
        result.end = take_piece(join, opened);
        if (identified && result.end == join_end::going_on && first_kept_piece() == 0 &&
            open_piece_size() >= pages_forgotten_from)
            forget_piece_pages();
        close_piece();
        if (result.end != join_end::going_on)
            break;
        end_piece_check();
        ++join.joined;
        const long long joined = join.output_length + static_cast<long long>(join.fill) - before;
        add_piece_size(join.sizes, piece_counter, joined);
        if (remove_pieces &&
            (result.end = after_piece(join, joined, identified, state)) != join_end::going_on)
            break;
    }
    return end_join(join, result, output_existed);
}
