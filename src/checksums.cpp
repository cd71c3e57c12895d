// Whether the joined bytes agree with the checksum lists that came with the
// pieces (lists.cpp reads them).
#include "lists.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

bool bytes_are_checked;

static const char* const kind_names[digest_kinds] = {"MD5", "SHA-1", "SHA-256", "SHA-512",
                                                     "CRC-32"};

static unsigned output_kinds; // a bit for each kind the output is listed with
static unsigned piece_kinds;
static bool slot_failed[digest_slots]; // the platform failed the slot
static std::size_t piece_entries; // where the entries of the piece being joined begin
static int pieces_checked;

static unsigned bit(digest_kind kind) { return 1u << static_cast<int>(kind); }
constexpr int piece_slots = 0;
constexpr int output_slots = digest_kinds; // the output's slot of a kind is this plus the kind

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

// Ends the slots and settles the entries from first to last against them.
static void settle(unsigned kinds, int first_slot, std::size_t first, std::size_t last)
{
    unsigned char digests[digest_kinds][digest_max_size];
    for (int kind = 0; kind < digest_kinds; ++kind)
        if ((kinds & 1u << kind) != 0 && !slot_failed[first_slot + kind] &&
            digest_end(first_slot + kind, digests[kind]) != digest_sizes[kind])
            slot_failed[first_slot + kind] = true;
    for (std::size_t i = first; i < last; ++i) {
        listed& entry = entries[i];
        const int kind = static_cast<int>(entry.kind);
        if (slot_failed[first_slot + kind])
            entry.state = entry_state::failed;
        else if (!entry.conflicting &&
                 std::memcmp(digests[kind], entry.digest, digest_sizes[kind]) == 0)
            entry.state = entry_state::matched;
        else
            entry.state = entry_state::mismatched;
    }
    for (int kind = 0; kind < digest_kinds; ++kind)
        slot_failed[first_slot + kind] = false;
}

void read_checksum_lists()
{
    read_lists();
    // A list that cannot be read leaves the whole join unchecked.
    for (int i = 0; i < list_count; ++i)
        if (lists[i].unreadable)
            entries.clear();
    for (std::size_t i = 0; i < entries.size() && entries[i].file == 0; ++i)
        output_kinds |= bit(entries[i].kind);
    begin_slots(output_kinds, output_slots);
    bytes_are_checked = output_kinds != 0;
}

// Bytes read and not yet given to a digest, and those being hashed, beside
// the join or by it.
static const char* pending_from;
static std::size_t pending_size;
static const char* check_from;
static std::size_t check_size;
static unsigned check_piece_kinds; // as they were when the bytes were handed over
static bool checking_beside;

static void check_in_turn(void*)
{
    add_to_slots(check_piece_kinds, piece_slots, check_from, check_size);
    add_to_slots(output_kinds, output_slots, check_from, check_size);
}

static void wait_for_check()
{
    if (checking_beside)
        wait_for_work_beside();
    checking_beside = false;
}

// Fewer bytes are hashed at once: handing them to the second thread and
// waiting for it costs two wake-ups. With the output listed and each read
// handed over, 1000 pieces of 256 KiB took 0.96 of the wall time of hashing
// them at once, 2000 of 64 KiB 1.20 and 4000 of 32 KiB 1.53 (tmpfs, least
// of 9 runs). So bytes go over a block at a time, unless a piece's own
// digest needs them sooner.
constexpr std::size_t checked_beside_from = 256 << 10;

void check_pending_bytes()
{
    wait_for_check();
    if (pending_size == 0)
        return;
    check_from = pending_from;
    check_size = pending_size;
    check_piece_kinds = piece_kinds;
    pending_size = 0;
    checking_beside =
        check_size >= checked_beside_from && start_work_beside(check_in_turn, nullptr);
    if (!checking_beside)
        check_in_turn(nullptr);
}

void check_bytes(const char* bytes, std::size_t size)
{
    if (pending_size > 0 && pending_from + pending_size != bytes)
        check_pending_bytes();
    if (pending_size == 0)
        pending_from = bytes;
    pending_size += size;
}

// A piece of its own digest, or one after it, ends what the bytes so far
// are hashed for.
void begin_piece_check(std::int32_t number)
{
    while (piece_entries < entries.size() && entries[piece_entries].file < number)
        ++piece_entries;
    unsigned kinds = 0;
    for (std::size_t i = piece_entries; i < entries.size() && entries[i].file == number; ++i)
        kinds |= bit(entries[i].kind);
    if (kinds != 0) {
        check_pending_bytes();
        wait_for_check();
    }
    piece_kinds = kinds;
    begin_slots(piece_kinds, piece_slots);
    bytes_are_checked = (piece_kinds | output_kinds) != 0;
}

void end_piece_check()
{
    if (piece_kinds == 0)
        return;
    check_pending_bytes();
    wait_for_check();
    std::size_t last = piece_entries;
    while (last < entries.size() && entries[last].file == entries[piece_entries].file)
        ++last;
    settle(piece_kinds, piece_slots, piece_entries, last);
    ++pieces_checked;
    piece_kinds = 0;
    bytes_are_checked = output_kinds != 0;
}

std::int32_t listed_piece_after(std::int32_t number, const char** list)
{
    for (const listed& entry : entries) {
        if (entry.file > number) {
            *list = lists[entry.list].name;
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
        const listed& entry = entries[i];
        if (entry.state == entry_state::matched || entry.state == entry_state::unchecked)
            continue;
        held = false;
        std::fprintf(stderr,
                     entry.state == entry_state::mismatched
                         ? "tarnel: %s does not match its %s in %s\n"
                         : "tarnel: %s could not be checked against its %s in %s\n",
                     file_shown(entry.file), kind_names[static_cast<int>(entry.kind)],
                     lists[entry.list].name);
    }
    return held;
}

static bool list_matched(int list)
{
    for (const listed& entry : entries)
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
    int shown = 0, matched = 0;
    for (int i = 0; i < list_count; ++i)
        matched += list_matched(i) ? 1 : 0;
    for (int i = 0; i < list_count; ++i) {
        if (!list_matched(i))
            continue;
        ++shown;
        const char* before = shown == 1 ? "" : shown == matched ? " and " : ", ";
        std::fprintf(stderr, "%s%s", before, lists[i].name);
    }
    std::fprintf(stderr, "\n");
}

bool report_checks(bool join_complete)
{
    check_pending_bytes();
    wait_for_check();
    std::fflush(stdout);
    bool held = true;
    for (int i = 0; i < list_count; ++i) {
        if (lists[i].unreadable) {
            std::fprintf(stderr, "tarnel: %s cannot be read (%s); the join was not checked\n",
                         lists[i].name, lists[i].reason);
            held = false;
        }
    }
    std::size_t outputs = 0;
    while (outputs < entries.size() && entries[outputs].file == 0)
        ++outputs;
    if (join_complete)
        settle(output_kinds, output_slots, 0, outputs);
    held = tell_failures(outputs, entries.size()) && held;
    held = tell_failures(0, outputs) && held;
    if (held && join_complete && standard_error_is_a_terminal())
        tell_what_matched(outputs > 0);
    return held;
}
