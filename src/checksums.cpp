// Whether the joined bytes agree with the checksum lists that came with the
// pieces (lists.cpp reads them).
#include "lists.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>


static unsigned output_kinds; // a bit for each kind the output is listed with
static bool slot_failed[digest_slots]; // the platform failed the slot
static std::size_t piece_entries; // where the entries of the piece being joined begin
static int pieces_checked;

static unsigned bit(digest_kind kind) { return 1u << static_cast<int>(kind); }
// Piece set n has the slots from n times the kinds on; the output's come last.
constexpr int output_set = piece_slot_sets;
constexpr int output_slots = output_set * digest_kinds;
static int first_slot(int set) { return set * digest_kinds; }

static void begin_slots(unsigned kinds, int first_slot)
{
    for (int kind = 0; kind < digest_kinds; ++kind)
        if ((kinds & 1u << kind) != 0 &&
            !digest_begin(first_slot + kind, static_cast<digest_kind>(kind)))
            slot_failed[first_slot + kind] = true;
}

static void add_to_slots(unsigned kinds, int first_slot, const char* bytes, std::size_t size)
{
    for (int kind = 0; kind < digest_kinds; ++kind)
        if ((kinds & 1u << kind) != 0 && !digest_add(first_slot + kind, bytes, size))
            slot_failed[first_slot + kind] = true;
}

// Ends the slots and settles the entries from first to last against them;
// the SHA-256, where it ran, goes to sha256. False when the SHA-256 failed.
static bool settle(unsigned kinds, int first_slot, std::size_t first, std::size_t last,
                   unsigned char* sha256 = nullptr)
{
    unsigned char digests[digest_kinds][digest_max_size];
    for (int kind = 0; kind < digest_kinds; ++kind)
        if ((kinds & 1u << kind) != 0 && !slot_failed[first_slot + kind] &&
            digest_end(first_slot + kind, digests[kind]) != digest_sizes[kind])
            slot_failed[first_slot + kind] = true;
    for (std::size_t i = first; i < last; ++i) {
        list_entry& entry = entries[i];
        const int kind = static_cast<int>(entry.kind);
        if (slot_failed[first_slot + kind])
            entry.state = entry_state::failed;
        else if (!entry.conflicting &&
                 std::memcmp(digests[kind], entry.digest, digest_sizes[kind]) == 0)
            entry.state = entry_state::matched;
        else
            entry.state = entry_state::mismatched;
    }
    const int sha256_slot = first_slot + static_cast<int>(digest_kind::sha256);
    const bool sha256_computed = (kinds & bit(digest_kind::sha256)) != 0 && !slot_failed[sha256_slot];
    if (sha256 != nullptr && sha256_computed)
        std::memcpy(sha256, digests[static_cast<int>(digest_kind::sha256)], 32);
    for (int kind = 0; kind < digest_kinds; ++kind)
        slot_failed[first_slot + kind] = false;
    return sha256_computed;
}

// Which digest runs where. Each piece's digests are their own, so pieces are
// hashed side by side, each on one thread beside the join; the output's
// digest takes every byte in order, on a thread of its own where there are
// two or more (hand_over.cpp keeps each set's bytes in order).
static int threads; // beside the join, 0 where the join hashes everything itself
constexpr int output_thread = 0;

void read_checksum_lists()
{
    read_lists();
    // A list that cannot be read leaves the whole join unchecked.
    for (const checksum_list& list : checksum_lists) {
        if (list.unreadable) {
            entries.clear();
            output_sizes.clear();
        }
    }
    for (std::size_t i = 0; i < entries.size() && entries[i].file == 0; ++i)
        output_kinds |= bit(entries[i].kind);
    // Removed pieces are named in the record by their SHA-256, hashed beside the join.
    threads = entries.empty() && !remove_pieces ? 0 : threads_beside();
    begin_slots(output_kinds, output_slots);
    begin_feed(output_set, threads > 0 ? output_thread : -1);
}

static int thread_for_piece()
{
    static int turn;
    const int first = output_kinds != 0 && threads > 1 ? output_thread + 1 : 0;
    const int thread = first + turn;
    turn = (turn + 1) % (threads - first);
    return thread;
}

// A piece's digests, from its first byte to its verdict.
struct piece_check {
    unsigned kinds; // 0 for a set that is free
    std::size_t first_entry, last_entry;
    bool ended;     // joined whole; its verdict waits only for its thread
    std::int32_t number;
};

// The verdicts of the last pieces joined, kept for the pieces waiting to be
// removed (no more than a group of removals holds).
struct stored_verdict {
    std::int32_t number;
    piece_verdict verdict;
    unsigned char sha256[32];
};
constexpr int verdicts_stored = 2048;
static stored_verdict verdicts[verdicts_stored];

static void store_verdict(const piece_check& check, bool sha256_computed, const unsigned char* sha256)
{
    stored_verdict& stored = verdicts[check.number % verdicts_stored];
    stored.number = check.number;
    stored.verdict = sha256_computed ? piece_verdict::sound : piece_verdict::unchecked;
    std::memcpy(stored.sha256, sha256, sizeof stored.sha256);
    for (std::size_t i = check.first_entry; i < check.last_entry; ++i)
        if (entries[i].state != entry_state::matched && stored.verdict == piece_verdict::sound)
            stored.verdict = entries[i].state == entry_state::mismatched ? piece_verdict::mismatched
                                                                       : piece_verdict::unchecked;
}
static piece_check checks[piece_slot_sets];
static int next_check;
static int current_check = -1; // the piece being joined, when it has digests

void digest_bytes(int set, const char* bytes, std::size_t size)
{
    const unsigned kinds = set == output_set ? output_kinds : checks[set].kinds;
    if (bytes != nullptr) {
        add_to_slots(kinds, first_slot(set), bytes, size);
        return;
    }
    // The bytes moved, but cannot be read again: no digest of them can hold.
    for (int kind = 0; kind < digest_kinds; ++kind)
        slot_failed[first_slot(set) + kind] = true;
}

void check_bytes(const char* bytes, std::size_t size)
{
    if (output_kinds != 0)
        feed_bytes(output_set, bytes, size);
    if (current_check >= 0)
        feed_bytes(current_check, bytes, size);
}

// Waits for what the thread still does for the set, and frees it.
static void finish_check(int set)
{
    piece_check& check = checks[set];
    wait_for_feed(set);
    if (check.ended) {
        unsigned char sha256[32] = {};
        const bool sha256_computed =
            settle(check.kinds, first_slot(set), check.first_entry, check.last_entry, sha256);
        if (remove_pieces)
            store_verdict(check, sha256_computed, sha256);
        // Only the pieces a list names count as checked for the person watching.
        if (check.last_entry > check.first_entry)
            ++pieces_checked;
    }
    for (int kind = 0; kind < digest_kinds; ++kind)
        slot_failed[first_slot(set) + kind] = false;
    check.kinds = 0;
}

// A piece with digests of its own takes the next set of slots, once the piece
// that had them has its verdict.
void begin_piece_check(std::int32_t number)
{
    while (piece_entries < entries.size() && entries[piece_entries].file < number)
        ++piece_entries;
    unsigned kinds = remove_pieces ? bit(digest_kind::sha256) : 0;
    std::size_t last = piece_entries;
    for (; last < entries.size() && entries[last].file == number; ++last)
        kinds |= bit(entries[last].kind);
    current_check = -1;
    if (kinds == 0)
        return;
    const int set = next_check;
    next_check = (next_check + 1) % piece_slot_sets;
    if (checks[set].kinds != 0)
        finish_check(set);
    checks[set] = piece_check{kinds, piece_entries, last, false, number};
    begin_slots(kinds, first_slot(set));
    begin_feed(set, threads > 0 ? thread_for_piece() : -1);
    current_check = set;
}

// Moved bytes are read again beside the join wherever threads and the disk
// allow: there the join copies while its threads hash. A spinning disk would
// seek between those readers, so there the join reads the bytes itself. So
// it does for shared blocks that the output's digest needs: it has nothing to
// copy, and its reads run beside that digest, which takes every byte in
// order; the output's thread reading them itself took 1.07 to 1.09 of that
// wall time (XFS, 8 x 32 MiB, the output listed, least of 7 runs, 15 and 2
// cores).
moved_check how_moved_bytes_are_checked(bool shared)
{
    if (output_kinds == 0 && current_check < 0)
        return moved_check::unchecked;
    if (threads == 0 || (shared && output_kinds != 0) || !pieces_may_be_read_side_by_side())
        return moved_check::by_the_join;
    return moved_check::beside;
}

bool check_moved_bytes_beside(long long offset, long long size)
{
    // Each digest that needs the part reads it back from the output, through
    // a descriptor of its own, so that it covers the bytes joined even where
    // the piece has changed since; either all of them do or the join reads
    // the part for them.
    const int reopened_for_output = output_kinds != 0 ? reopen_output() : -1;
    const int reopened_for_piece = current_check >= 0 ? reopen_output() : -1;
    if ((output_kinds != 0 && reopened_for_output < 0) || (current_check >= 0 && reopened_for_piece < 0)) {
        if (reopened_for_output >= 0)
            close_reopened(reopened_for_output);
        if (reopened_for_piece >= 0)
            close_reopened(reopened_for_piece);
        return false;
    }
    if (reopened_for_output >= 0)
        feed_reopened(output_set, reopened_for_output, offset, size);
    if (reopened_for_piece >= 0)
        feed_reopened(current_check, reopened_for_piece, offset, size);
    return true;
}

void end_piece_check()
{
    if (current_check < 0)
        return;
    give_feed(current_check);
    checks[current_check].ended = true;
    if (!feed_is_on_a_thread(current_check))
        finish_check(current_check);
    current_check = -1;
}

piece_verdict verdict_of_piece(std::int32_t number, unsigned char* sha256)
{
    for (int set = 0; set < piece_slot_sets; ++set)
        if (checks[set].kinds != 0 && checks[set].number == number)
            finish_check(set);
    const stored_verdict& stored = verdicts[number % verdicts_stored];
    if (stored.number != number)
        return piece_verdict::unchecked;
    std::memcpy(sha256, stored.sha256, sizeof stored.sha256);
    return stored.verdict;
}

// Every entry of the files numbered file (0 for the output) matched, and
// there is one.
static bool entries_matched(std::int32_t file)
{
    bool listed = false;
    for (const list_entry& entry : entries) {
        if (entry.file != file)
            continue;
        if (entry.state != entry_state::matched)
            return false;
        listed = true;
    }
    return listed;
}

bool piece_matches_its_lists(std::int32_t number)
{
    for (int set = 0; set < piece_slot_sets; ++set)
        if (checks[set].kinds != 0 && checks[set].number == number)
            finish_check(set);
    return entries_matched(number);
}

void forget_piece_verdict(std::int32_t number)
{
    for (list_entry& entry : entries)
        if (entry.file == number)
            entry.state = entry_state::unchecked;
}

// Every digest has all its bytes.
static void wait_for_checks()
{
    for (int set = 0; set < piece_slot_sets; ++set)
        if (checks[set].kinds != 0)
            finish_check(set);
    wait_for_feed(output_set);
}

std::int32_t first_piece_lists_cannot_check(char* why, std::size_t size)
{
    std::int32_t first = 0;
    for (const checksum_list& list : checksum_lists) {
        // What an unreadable list names is not known: it may be any piece.
        const std::int32_t from = list.unreadable ? 1 : list.first_unchecked_piece;
        if (from == 0 || (first != 0 && first <= from))
            continue;
        first = from;
        if (list.unreadable)
            std::snprintf(why, size, "%s cannot be read (%s)", list.name.c_str(), list.reason);
        else
            std::snprintf(why, size, "%s has a line for it that cannot be checked (%s)",
                          list.name.c_str(), list.piece_why);
    }
    return first;
}

bool output_is_listed() { return output_kinds != 0 || !output_sizes.empty(); }

std::int32_t next_piece_in_lists(std::int32_t number, const char** list)
{
    for (const list_entry& entry : entries) {
        if (entry.file > number) {
            *list = checksum_lists[static_cast<std::size_t>(entry.list)].name.c_str();
            return entry.file;
        }
    }
    return 0;
}

static const char* file_shown(std::int32_t file)
{
    static char name[piece_name_size];
    if (file == 0)
        return output_name;
    form_piece_name(name, file);
    return name;
}

// One line for each file, kind and list that did not hold (the entries hold
// one of each); false if any.
static bool tell_failures(std::size_t first, std::size_t last)
{
    bool held = true;
    for (std::size_t i = first; i < last; ++i) {
        const list_entry& entry = entries[i];
        if (entry.state == entry_state::matched || entry.state == entry_state::unchecked)
            continue;
        held = false;
        std::fprintf(stderr,
                     entry.state == entry_state::mismatched
                         ? "tarnel: %s does not match its %s in %s\n"
                         : "tarnel: %s could not be checked against its %s in %s\n",
                     file_shown(entry.file), kind_name(entry.kind),
                     checksum_lists[static_cast<std::size_t>(entry.list)].name.c_str());
    }
    return held;
}

static bool list_has_entries(int list)
{
    for (const list_entry& entry : entries)
        if (entry.list == list)
            return true;
    return false;
}

static bool list_has_a_match(int list)
{
    for (const list_entry& entry : entries)
        if (entry.list == list && entry.state == entry_state::matched)
            return true;
    return false;
}

// "tarnel: movie.avi and 3 pieces match SHA256SUMS", for a person watching.
static void tell_what_matched(bool output_checked)
{
    if (!output_checked && pieces_checked == 0)
        return;
    std::fprintf(stderr, "tarnel: ");
    if (output_checked)
        std::fprintf(stderr, pieces_checked > 0 ? "%s and " : "%s", output_name);
    if (pieces_checked > 0)
        std::fprintf(stderr, "%d piece%s", pieces_checked, pieces_checked == 1 ? "" : "s");
    const bool one =
        output_checked != (pieces_checked > 0) && (output_checked || pieces_checked == 1);
    std::fprintf(stderr, one ? " matches " : " match ");
    const int lists = static_cast<int>(checksum_lists.size());
    int shown = 0, matched = 0;
    for (int i = 0; i < lists; ++i)
        matched += list_has_a_match(i) ? 1 : 0;
    for (int i = 0; i < lists; ++i) {
        if (!list_has_a_match(i))
            continue;
        ++shown;
        const char* before = shown == 1 ? "" : shown == matched ? " and " : ", ";
        std::fprintf(stderr, "%s%s", before, checksum_lists[static_cast<std::size_t>(i)].name.c_str());
    }
    std::fprintf(stderr, "\n");
}

// The entries before this one are the output's.
static std::size_t output_entries()
{
    std::size_t outputs = 0;
    while (outputs < entries.size() && entries[outputs].file == 0)
        ++outputs;
    return outputs;
}

// A complete join's output, of output_length bytes, against its entries,
// once: its digests, and the sizes that a .crc gives. A .crc's size tells a
// set that is short or too long, where its CRC-32 alone would only say that
// the output does not match; its CRC-32 line is not told then.
static bool output_settled;

static void settle_output(long long output_length)
{
    if (output_settled)
        return;
    output_settled = true;
    wait_for_checks();
    const std::size_t outputs = output_entries();
    settle(output_kinds, output_slots, 0, outputs);
    for (const size_claim& claim : output_sizes)
        if (claim.size != output_length)
            for (std::size_t i = 0; i < outputs; ++i)
                if (entries[i].list == claim.list)
                    entries[i].state = entry_state::unchecked;
}

bool output_matches_its_lists(long long output_length)
{
    settle_output(output_length);
    return entries_matched(0);
}

// One line for each size that a .crc gives and the output does not have.
static bool sizes_held(long long output_length)
{
    bool held = true;
    for (const size_claim& claim : output_sizes) {
        if (claim.size == output_length)
            continue;
        held = false;
        std::fprintf(stderr,
                     claim.size > output_length
                         ? "tarnel: %s holds %lld bytes, short of the %lld that %s gives; a piece is missing\n"
                         : "tarnel: %s holds %lld bytes, past the %lld that %s gives\n",
                     output_name, output_length, claim.size,
                     checksum_lists[static_cast<std::size_t>(claim.list)].name.c_str());
    }
    return held;
}

bool report_checks(bool join_complete, long long output_length)
{
    wait_for_checks();
    std::fflush(stdout);
    bool held = true;
    for (const checksum_list& list : checksum_lists) {
        if (list.unreadable) {
            std::fprintf(stderr, "tarnel: %s cannot be read (%s); the join was not checked\n",
                         list.name.c_str(), list.reason);
            held = false;
        }
    }
    for (int i = 0; i < static_cast<int>(checksum_lists.size()); ++i) {
        const checksum_list& list = checksum_lists[static_cast<std::size_t>(i)];
        if (!list.unchecked)
            continue;
        if (list_has_entries(i))
            std::fprintf(stderr, "tarnel: %s has a line that cannot be checked (%s)\n",
                         list.name.c_str(), list.why);
        else
            std::fprintf(stderr,
                         "tarnel: %s cannot be checked (%s); the join was not checked against it\n",
                         list.name.c_str(), list.why);
    }
    const std::size_t outputs = output_entries();
    if (join_complete) {
        settle_output(output_length);
        held = sizes_held(output_length) && held;
    }
    held = tell_failures(outputs, entries.size()) && held;
    held = tell_failures(0, outputs) && held;
    if (held && join_complete && standard_error_is_a_terminal())
        tell_what_matched(outputs > 0);
    return held;
}
