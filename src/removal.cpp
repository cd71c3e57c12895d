// --remove-pieces: removes each piece once the output holds its bytes
// durably, its digests hold, and the record beside the output names it; reads
// that record again so that a later run goes on where this one stopped.
#include "joiner.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

bool remove_pieces;

// A removed piece, as the record names it.
struct recorded_piece {
    std::int32_t number;
    long long size;
    unsigned char sha256[sha256_size];
};
// The record is read a line at a time, in passes, and copied into the next one
// as it is written, so that a run holds none of it whole, whatever the set.
static std::int32_t recorded_count; // pieces from 1 on that the record names
static long long recorded_bytes;
static bool record_there; // a record beside the output, read or written by this run

// Pieces joined whole and not yet removed. A group holds no more than this
// many pieces and bytes: no more than 16 MiB of the output is also in pieces
// not yet removed, besides one piece larger than that; 2,000 pieces of 4 KiB
// then cost 2 syncs of the output, not 2,000.
constexpr int group_pieces = 1024;
constexpr long long group_bytes = 16LL << 20;
// Those from the first waiting up to a kept one follow each other; those
// after it, looked at once before they stay for good, may come after a gap.
struct waiting_piece {
    std::int32_t number;
    long long size;
    file_state state; // as it opened, before it was read
    bool unsure;      // its size tells nothing of the set's
};
static waiting_piece waiting[group_pieces];
static int waiting_count;
static long long waiting_bytes;
static std::int32_t first_waiting;
// The waiting pieces that matched, as the next record adds them.
static recorded_piece group[group_pieces];

static std::int32_t first_kept; // 0 while every piece may go
// What the pieces no longer waiting tell of the set's sizes, for the hold on a
// piece of the wrong size: the sizes of those whose sizes tell, and how many
// others there were (a piece that changed once joined, is another file, or
// does not match its list may truly have any size), the last of them too.
static piece_sizes told_sizes;
static std::int32_t unsure_gone, last_unsure_gone;
static char kept_why[3 * name_size];
static int removed_now; // by this run
static bool directory_synced;

// The digest slot for bytes read back: the set past the pieces' and the output's.
constexpr int read_back_slot =
    (piece_slot_sets + 1) * digest_kinds + static_cast<int>(digest_kind::sha256);
static bool read_back_failed;

// A dot-file beside the output's name, as the system spells that name: on
// Windows, without the dots and spaces it drops from a name's end.
std::string record_beside_output()
{
    std::string output = output_name;
    const std::size_t last = static_cast<std::size_t>(last_part(output_name) - output_name);
    if (backslash_separates()) {
        const std::size_t kept = output.find_last_not_of(". ");
        if (kept != std::string::npos && kept >= last)
            output.erase(kept + 1);
    }
    return output.substr(0, last) + "." + output.substr(last) + ".tarnel";
}

// The output's mark names its record once pieces went into it, so that the
// record is found however the output is reached (a link, another spelling)
// and wherever it was moved to on its file system; without one, the record
// is the file beside the output's name.
static std::string record_at;
static mark_read mark_found;
static bool output_marked; // by an earlier run or by this one

const char* record_name()
{
    if (record_at.empty()) {
        static char mark[name_size + 64];
        mark_found = read_output_mark(mark, sizeof mark);
        output_marked = mark_found == mark_read::found;
        // Shown as the name beside the output where the mark names that file.
        record_at = record_beside_output();
        file_id marked {}, beside {};
        if (output_marked && !(identity_of(mark, marked) && identity_of(record_at.c_str(), beside) &&
                               same_file(marked, beside)))
            record_at = mark;
    }
    return record_at.c_str();
}

static std::int32_t recorded_pieces() { return recorded_count; }
static long long recorded_length() { return recorded_bytes; }

// A digest over bytes read back, to be compared with a recorded piece.
static void begin_read_back() { read_back_failed = !digest_begin(read_back_slot, digest_kind::sha256); }

static void read_back(const char* bytes, std::size_t size)
{
    if (!read_back_failed && !digest_add(read_back_slot, bytes, size))
        read_back_failed = true;
}

// A record's text: a line that says what it is, the base, a line for each
// removed piece (number, size, SHA-256 in hex), and a last line with the
// count and the bytes they make, so that a record cut short never reads.
static const char record_head[] = "tarnel record 1";

static std::string piece_line(std::int32_t number, const recorded_piece& piece)
{
    static const char hex[] = "0123456789abcdef";
    char line[160];
    int used = std::snprintf(line, sizeof line, "piece %d %lld ", number, piece.size);
    for (const unsigned char byte : piece.sha256) {
        line[used++] = hex[byte >> 4];
        line[used++] = hex[byte & 15];
    }
    line[used++] = '\n';
    return std::string(line, static_cast<std::size_t>(used));
}

static std::string end_line(std::int32_t count, long long bytes)
{
    char line[64];
    std::snprintf(line, sizeof line, "end %d %lld", count, bytes);
    return line;
}

// One pass over the record, a line at a time through a handle of its own
// (a list may be open beside it): its head, then a piece at a time, then its
// last line, which must agree with them and end the file.
constexpr std::size_t record_part_size = 65536;
constexpr std::size_t record_line_max = name_size + 16; // the base's line is the longest
struct record_pass {
    int handle = -1;
    std::vector<char> part;
    std::size_t part_size = 0, part_next = 0;
    bool read_failed = false;
    std::string line;
    std::int32_t count = 0; // the pieces it gave
    long long bytes = 0;
    bool whole = false; // it ended as a whole record does
};

// The next line without its end; false at the end of the record (line empty),
// on a read error (read_failed), or where the line is too long or has no end
// (line not empty).
static bool next_record_line(record_pass& pass)
{
    std::string& line = pass.line;
    line.clear();
    for (;;) {
        if (pass.part_next == pass.part_size) {
            const long got = read_list(pass.handle, pass.part.data(), pass.part.size());
            pass.read_failed = got < 0;
            if (got <= 0) {
                if (!line.empty() || pass.read_failed)
                    line.assign(1, '\n');
                return false;
            }
            pass.part_size = static_cast<std::size_t>(got);
            pass.part_next = 0;
        }
        const char* start = pass.part.data() + pass.part_next;
        const std::size_t left = pass.part_size - pass.part_next;
        const char* end = static_cast<const char*>(std::memchr(start, '\n', left));
        const std::size_t length = end != nullptr ? static_cast<std::size_t>(end - start) : left;
        if (line.size() + length > record_line_max) {
            line.assign(1, '\n');
            return false;
        }
        line.append(start, length);
        pass.part_next += length + (end != nullptr ? 1 : 0);
        if (end != nullptr)
            return true;
    }
}

static int hex_value(char letter)
{
    if (letter >= '0' && letter <= '9')
        return letter - '0';
    if (letter >= 'a' && letter <= 'f')
        return letter - 'a' + 10;
    return -1;
}

// One "piece N SIZE HEX" line, for piece number expected.
static bool parse_piece_line(const std::string& line, std::int32_t expected, recorded_piece& piece)
{
    int number = 0;
    int used = 0;
    if (std::sscanf(line.c_str(), "piece %d %lld %n", &number, &piece.size, &used) != 2 ||
        number != expected || piece.size < 0 || line.size() != static_cast<std::size_t>(used) + 64)
        return false;
    piece.number = number;
    for (std::size_t i = 0; i < sha256_size; ++i) {
        const int high = hex_value(line[static_cast<std::size_t>(used) + 2 * i]);
        const int low = hex_value(line[static_cast<std::size_t>(used) + 2 * i + 1]);
        if (high < 0 || low < 0)
            return false;
        piece.sha256[i] = static_cast<unsigned char>(high << 4 | low);
    }
    return true;
}

static void close_pass(record_pass& pass)
{
    close_list(pass.handle);
    pass.handle = -1;
}

// Why a record this run read or wrote does not read again as it did.
static const char* record_reread_error(const record_pass& pass)
{
    return pass.read_failed ? list_error() : "it is not the one this run read or wrote";
}

// Opens the record and reads its head; false, with it closed, where the
// record does not open or is not this job's.
static bool begin_pass(record_pass& pass)
{
    pass = record_pass{};
    pass.part.resize(record_part_size);
    if (open_list(record_name(), pass.handle) != piece_open::opened) {
        pass.read_failed = true;
        return false;
    }
    if (next_record_line(pass) && pass.line == record_head && next_record_line(pass) &&
        pass.line == "base " + record_base())
        return true;
    close_pass(pass);
    return false;
}

std::string base_in_record_beside_output()
{
    record_pass pass;
    pass.part.resize(record_part_size);
    std::string base;
    if (open_list(record_beside_output().c_str(), pass.handle) == piece_open::opened &&
        next_record_line(pass) && pass.line == record_head && next_record_line(pass) &&
        pass.line.compare(0, 5, "base ") == 0)
        base = pass.line.substr(5);
    close_pass(pass);
    return base;
}

// The next piece; false after the last, with whole set where the record
// ended as a whole record does.
static bool next_in_pass(record_pass& pass, recorded_piece& piece)
{
    if (!next_record_line(pass))
        return false;
    recorded_piece read {};
    if (pass.count < INT32_MAX && parse_piece_line(pass.line, pass.count + 1, read) &&
        read.size <= LLONG_MAX - pass.bytes) {
        piece = read;
        ++pass.count;
        pass.bytes += read.size;
        return true;
    }
    pass.whole = pass.line == end_line(pass.count, pass.bytes) && !next_record_line(pass) &&
                 pass.line.empty();
    return false;
}

// The pieces the record names as this run read or wrote it, in order: each
// until there are none; then, at the end, true when the record read whole and
// as this run knows it.
static bool next_recorded_piece(record_pass& pass, recorded_piece& piece)
{
    return pass.count != recorded_count && next_in_pass(pass, piece);
}

static bool end_recorded_pieces(record_pass& pass)
{
    recorded_piece past {};
    if (pass.count == recorded_count)
        next_in_pass(pass, past);
    close_pass(pass);
    return pass.whole && pass.count == recorded_count && pass.bytes == recorded_bytes;
}

static bool read_back_matches(const recorded_piece& piece)
{
    unsigned char digest[digest_max_size];
    return !read_back_failed && digest_end(read_back_slot, digest) == sha256_size &&
           std::memcmp(digest, piece.sha256, sha256_size) == 0;
}

// True, with a line on standard error, when the run must touch nothing: the
// output's mark cannot be read, or it names a record that is gone, or
// something other than a regular file has the record's name.
static bool record_stops_the_run()
{
    const char* record = record_name();
    const char* nothing = remove_pieces ? "joined or removed" : "joined";
    file_id id {};
    std::fflush(stdout);
    if (mark_found == mark_read::failed) {
        std::fprintf(stderr, "tarnel: %s cannot be asked where the record of pieces removed into "
                     "it is (%s); nothing was %s\n", output_name, durable_error(), nothing);
        return true;
    }
    if (!identity_of(record, id)) {
        if (!output_marked)
            return false;
        std::fprintf(stderr, "tarnel: %s holds pieces an earlier run removed, and their record %s "
                     "is gone; nothing was %s: with the record back there, tarnel "
                     "--remove-pieces goes on\n", output_name, record, nothing);
        return true;
    }
    if (regular_file_identity(record, id))
        return false;
    std::fprintf(stderr, "tarnel: %s, where a record of removed pieces is kept, is no regular "
                 "file; nothing was %s\n", record, nothing);
    return true;
}

// Reads the record beside the output for this base, if any: none, read (its
// pieces are the earlier run's), or unusable (a line on standard error said why).
enum class record_read { none, read, unusable };
static record_read read_record()
{
    int handle = -1;
    const piece_open opened = open_list(record_name(), handle);
    close_list(handle);
    if (opened == piece_open::missing)
        return record_read::none;
    std::fflush(stdout);
    if (opened != piece_open::opened) {
        std::fprintf(stderr, "tarnel: %s cannot be read (%s); nothing was joined or removed\n",
                     record_name(), list_error());
        return record_read::unusable;
    }
    record_there = true;
    record_pass pass;
    bool whole = begin_pass(pass);
    if (whole) {
        recorded_piece piece {};
        while (next_in_pass(pass, piece))
            count_piece_size(told_sizes, piece.number, piece.size);
        close_pass(pass);
        whole = pass.whole;
    }
    if (!whole) {
        std::fprintf(stderr,
                     pass.read_failed
                         ? "tarnel: %s cannot be read (%s); nothing was joined or removed\n"
                         : "tarnel: %s is no whole record of pieces of this job; "
                           "nothing was joined or removed\n",
                     record_name(), list_error());
        return record_read::unusable;
    }
    recorded_count = pass.count;
    recorded_bytes = pass.bytes;
    return record_read::read;
}

// The next record, a line at a time as write_file_whole asks for its parts:
// the head, the first pieces of the record before it (kept of them), copied
// from a pass over it, then the group's first pieces (adding of them), the
// end. write_file_whole calls back with no state of its own: this is the
// writer's, from write_record's start to its end.
enum class writing { head, earlier, group, end, done };
struct record_writing {
    writing stage;
    std::int32_t kept;
    int adding;
    record_pass earlier;
    long long bytes; // of the pieces written
    int group_written;
    bool earlier_failed;
    std::string pending; // a line that did not fit in the last part
};
static record_writing writer;

static bool next_line_to_write(std::string& line)
{
    switch (writer.stage) {
    case writing::head:
        line = std::string(record_head) + "\nbase " + record_base() + "\n";
        writer.stage = recorded_count > 0 ? writing::earlier : writing::group;
        if (writer.stage == writing::earlier && !begin_pass(writer.earlier)) {
            writer.earlier_failed = true;
            return false;
        }
        return true;
    case writing::earlier: {
        // Every piece is read, so that the record is seen whole as this run
        // knows it; those past kept are left out.
        recorded_piece piece {};
        while (next_recorded_piece(writer.earlier, piece)) {
            if (piece.number <= writer.kept) {
                line = piece_line(piece.number, piece);
                writer.bytes += piece.size;
                return true;
            }
        }
        writer.stage = writing::group;
        if (!end_recorded_pieces(writer.earlier)) {
            writer.earlier_failed = true;
            return false;
        }
        return next_line_to_write(line);
    }
    case writing::group:
        if (writer.group_written < writer.adding) {
            const recorded_piece& piece = group[writer.group_written];
            line = piece_line(writer.kept + writer.group_written + 1, piece);
            writer.bytes += piece.size;
            ++writer.group_written;
            return true;
        }
        writer.stage = writing::end;
        return next_line_to_write(line);
    case writing::end:
        line = end_line(writer.kept + writer.adding, writer.bytes) + "\n";
        writer.stage = writing::done;
        return true;
    case writing::done:
        break;
    }
    return false;
}

static long next_record_part(char* into, std::size_t size)
{
    std::string& pending = writer.pending;
    std::size_t used = 0;
    while (!pending.empty() || next_line_to_write(pending)) {
        if (pending.size() > size - used)
            break;
        std::memcpy(into + used, pending.data(), pending.size());
        used += pending.size();
        pending.clear();
    }
    if (writer.earlier_failed || (used == 0 && !pending.empty())) {
        pending.clear();
        return -1;
    }
    return static_cast<long>(used);
}

// Writes the record anew with its first kept pieces and then the first adding
// pieces of the group; false, with nothing changed, when it could not be
// written (why says why) or the record before it no longer reads as this run
// knows it.
static bool write_record(std::int32_t kept, int adding, const char*& why)
{
    writer = record_writing{writing::head, kept, adding, record_pass{}, 0, 0, false, std::string()};
    const std::string temporary = std::string(record_name()) + ".new";
    const bool written = write_file_whole(record_name(), temporary.c_str(), next_record_part);
    close_pass(writer.earlier);
    why = writer.earlier_failed ? record_reread_error(writer.earlier) : durable_error();
    if (!written)
        return false;
    recorded_count = kept + adding;
    recorded_bytes = writer.bytes;
    record_there = true;
    return true;
}

// Piece number and all after it stay, for the reason given (one line).
static void keep_pieces_from(std::int32_t number, const char* why)
{
    if (first_kept != 0 && first_kept <= number)
        return;
    first_kept = number;
    std::snprintf(kept_why, sizeof kept_why, "%s", why);
}

void keep_pieces_lists_cannot_check()
{
    char why[sizeof kept_why];
    const std::int32_t first = first_piece_lists_cannot_check(why, sizeof why);
    if (first != 0)
        keep_pieces_from(first, why);
}

std::int32_t first_kept_piece() { return first_kept; }

bool pieces_went_into_output() { return remove_pieces && (record_there || removed_now > 0); }

// Keeps a piece whose size tells nothing of the set's, with every later one.
static void keep_unsure(std::int32_t number, const char* why)
{
    waiting_piece* const end = waiting + waiting_count;
    waiting_piece* const found = std::find_if(
        waiting, end, [number](const waiting_piece& piece) { return piece.number == number; });
    if (found != end) {
        found->unsure = true;
    } else {
        ++unsure_gone;
        last_unsure_gone = std::max(last_unsure_gone, number);
    }
    keep_pieces_from(number, why);
}

// The first piece still waiting, or number when none is.
static std::int32_t first_not_removed(std::int32_t number)
{
    return waiting_count > 0 && first_waiting < number ? first_waiting : number;
}

// A piece whose bytes are wholly in the output (the block written out or not).
static void note_joined(std::int32_t number, long long size, const file_state& state)
{
    if (waiting_count == 0)
        first_waiting = number;
    waiting[waiting_count++] = waiting_piece{number, size, state, false};
    waiting_bytes += size;
}

bool removal_due(long long next_size)
{
    return waiting_count > 0 &&
           (waiting_count == group_pieces || waiting_bytes + next_size >= group_bytes);
}

// Keeps the piece for a reason with the system's own words after it.
static void keep_for(std::int32_t number, const char* what, const char* name, const char* reason)
{
    char why[sizeof kept_why];
    std::snprintf(why, sizeof why, "%s %s (%s)", name, what, reason);
    keep_pieces_from(number, why);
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

// One run at a time owns the output, with the option or without: a plain run
// beside one that removes pieces would empty an output whose first pieces are
// in it alone, and two that remove would each cut what the other records. An
// output that cannot be locked (a device) is joined as a plain run would, and
// every piece stays; so does every piece of an output that a sync cannot make
// outlast the power.
static bool lock_for_this_run()
{
    // A device holds nothing that a plain run empties, and takes any number
    // of writers at once (/dev/null): there only a run with the option locks.
    file_state output {};
    if (!remove_pieces && output_state_now(output) && !output.regular)
        return true;
    const output_lock locked = lock_output();
    if (locked == output_lock::busy) {
        std::fflush(stdout);
        std::fprintf(stderr, "tarnel: %s is being joined by another run of tarnel; nothing was %s\n",
                     output_name, remove_pieces ? "joined or removed" : "joined");
        return false;
    }
    if (!remove_pieces)
        return true;
    if (locked == output_lock::failed) {
        keep_for(1, "cannot be locked for this run alone", output_name, durable_error());
    } else if (const char* memory = output_memory_file_system()) {
        char why[sizeof kept_why];
        std::snprintf(why, sizeof why, "%s is on %s, which keeps its files in memory alone",
                      output_name, memory);
        keep_pieces_from(1, why);
    }
    return true;
}

bool take_output(bool output_existed)
{
    return lock_for_this_run() && !(output_existed && record_stops_the_run()) &&
           !(!remove_pieces && output_existed && pieces_removed_before());
}

// Whether waiting piece i's name still leads to the file joined, and that
// file is as it was when it opened: a piece still arriving, or written over,
// holds bytes the output lacks. False, with it kept, where it is not.
static bool still_as_joined(int i)
{
    static char name[piece_name_size];
    const std::int32_t number = waiting[i].number;
    form_piece_name(name, number);
    file_state now {};
    if (!state_of(name, now) || !same_file(now.id, waiting[i].state.id)) {
        keep_unsure(number, "its name leads to another file than the one joined");
        return false;
    }
    if (!same_state(waiting[i].state, now)) {
        keep_unsure(number, "it changed after it was opened to be joined");
        return false;
    }
    return true;
}

// The waiting pieces from first on whose verdicts hold and that are still as
// joined, up to the first that is not: the record names no piece whose bytes
// the output does not hold as the piece holds them. Those after it are looked
// at too, kept or not, so that none whose size tells nothing counts in the
// hold.
static int pieces_that_matched(int first)
{
    int matched = -1;
    for (int i = first; i < waiting_count; ++i) {
        const std::int32_t number = waiting[i].number;
        recorded_piece piece {number, waiting[i].size, {}};
        const piece_verdict verdict = verdict_of_piece(number, piece.sha256);
        bool sound = verdict == piece_verdict::sound;
        if (!sound)
            keep_unsure(number, verdict == piece_verdict::mismatched
                                    ? "it does not match its checksum list"
                                    : "its digest could not be computed");
        else
            sound = still_as_joined(i);
        if (sound)
            group[i] = piece;
        else if (matched < 0)
            matched = i;
    }
    return matched < 0 ? waiting_count : matched;
}

// Removes the first count recorded pieces by name, each only while it is
// still as joined (it may have changed since it was recorded); gives how many
// went.
static int remove_recorded(int count)
{
    static char name[piece_name_size];
    for (int i = 0; i < count; ++i) {
        const std::int32_t number = waiting[i].number;
        if (!still_as_joined(i))
            return i;
        form_piece_name(name, number);
        const name_removal removal = remove_name_of(name, waiting[i].state.id);
        if (removal == name_removal::other_file) {
            keep_unsure(number, "its name leads to another file than the one joined");
            return i;
        }
        if (removal == name_removal::failed) {
            keep_for(number, "cannot be removed", name, durable_error());
            return i;
        }
        ++removed_now;
    }
    return count;
}

// The output's bytes, and its entry once, made durable before piece number
// and those after it go; false, with the piece kept, where they cannot be.
static bool sync_output_for(std::int32_t number)
{
    if (!sync_output()) {
        keep_for(number, "cannot be synced", output_name, durable_error());
        return false;
    }
    if (!directory_synced && !sync_output_directory()) {
        keep_for(number, "cannot be synced in its directory", output_name, durable_error());
        return false;
    }
    directory_synced = true;
    return true;
}

// The output still is the file this run wrote, under its name, with the
// bytes it wrote: one written over or cut since holds none of the pieces'.
static bool output_is_as_written(long long output_length)
{
    file_state now {}, named {};
    if (!output_state_now(now)) {
        keep_for(first_waiting, "cannot be checked", output_name, durable_error());
        return false;
    }
    if (!state_of(output_name, named) || !same_file(now.id, named.id)) {
        keep_for(first_waiting, "cannot be checked", output_name,
                 "its name leads to another file than the one written");
        return false;
    }
    // A device has no size to compare.
    char why[sizeof kept_why];
    if (now.regular && now.size != output_length) {
        std::snprintf(why, sizeof why, "%s holds %lld bytes, not the %lld this run wrote",
                      output_name, now.size, output_length);
        keep_pieces_from(first_waiting, why);
        return false;
    }
    if (!output_as_this_run_left_it()) {
        std::snprintf(why, sizeof why, "%s was changed by another program while this run wrote it",
                      output_name);
        keep_pieces_from(first_waiting, why);
        return false;
    }
    return true;
}

// The first piece waiting for removal that may yet prove to be of the wrong
// size for its place, 0 for none: it waits, with every later one, until the
// pieces after it tell (followed: a piece is there after the one joined
// last). In a set of one size and a shorter last piece none waits past piece
// 2's join; in a set of two pieces of two sizes, piece 1 waits for the end.
// A piece whose size tells nothing may truly have any size: one still
// arriving would otherwise end the doubt on a short one before it. At the end
// of a whole set (complete) where every size tells, the odd piece is judged
// apart, with its lists.
static std::int32_t first_that_waits(const piece_sizes& joined, bool complete, bool followed)
{
    size_doubt doubt {told_sizes, unsure_gone, joined.last, joined.last_size,
                      last_unsure_gone == joined.last};
    for (int i = 0; i < waiting_count; ++i) {
        const std::int32_t number = waiting[i].number;
        if (waiting[i].unsure) {
            ++doubt.unsure;
            doubt.last_unsure = doubt.last_unsure || number == joined.last;
        } else {
            count_piece_size(doubt.told, number, waiting[i].size);
        }
    }
    if (complete && doubt.unsure == 0)
        return 0;
    for (int i = 0; i < waiting_count; ++i) {
        const std::int32_t number = waiting[i].number;
        if (!waiting[i].unsure && !(complete && piece_matches_its_lists(number)) &&
            may_be_odd_in_doubt(doubt, number, followed, complete))
            return number;
    }
    return 0;
}

static const char waits_why[] = "its size is not that of the other pieces; it may be unfinished";

// How many of the pieces waiting may go now: those before the first kept one
// and before the first that may yet prove to be of the wrong size. Before the
// join's end (ended false) that one waits with every later one, but a full
// group that cannot go at all stays, so that no more wait than a group holds;
// at the end it stays where the set's end is not known (followed) or a
// piece's size told nothing (the odd piece of a whole set is judged apart).
static int pieces_that_may_go(const piece_sizes& sizes, bool ended, bool followed)
{
    const std::int32_t waits = first_that_waits(sizes, ended && !followed, followed);
    if (waits != 0 && (ended || (waits == first_waiting && waiting_count == group_pieces)))
        keep_pieces_from(waits, waits_why);
    std::int32_t until = first_kept;
    if (waits != 0 && (until == 0 || waits < until))
        until = waits;
    if (until == 0)
        return waiting_count;
    return std::max(0, std::min<int>(waiting_count, until - first_waiting));
}

// The record names the first count pieces waiting: those removed stay named,
// the others go from it, so that no later run stops at a piece that changed
// after it was recorded and was kept. With none left to name, the record and
// the mark that leads to it go.
static void record_only_removed(int count, int removed)
{
    const std::int32_t named = recorded_count - count + removed;
    const char* why = nullptr;
    if (removed == count)
        return;
    if (named > 0 || !unmark_output()) {
        if (write_record(named, 0, why))
            return;
    } else {
        output_marked = false;
        if (remove_name_durably(record_name())) {
            record_there = false;
            recorded_count = 0;
            recorded_bytes = 0;
            return;
        }
        why = durable_error();
    }
    static char name[piece_name_size];
    form_piece_name(name, waiting[removed].number);
    std::fflush(stdout);
    std::fprintf(stderr, "tarnel: %s cannot be written again without %s (%s)\n", record_name(),
                 name, why);
}

// Whether each waiting piece from first on is still as joined: one that is
// not tells nothing of the set's sizes.
static void look_again_from(int first)
{
    for (int i = first; i < waiting_count; ++i)
        if (!waiting[i].unsure)
            still_as_joined(i);
}

// Syncs and checks the output, checks the pieces waiting, and records and
// removes those that may go then, at most count; gives how many went. Each
// look at the pieces comes after the wait before it (the output's sync, the
// record's), so that a piece that changed meanwhile counts in the hold as one
// whose size tells nothing.
static int remove_group_of(int count, const join_state& join, bool ended, bool followed)
{
    // The output's bytes, then its name, are durable before any piece goes,
    // and they are the bytes this run wrote.
    if (count == 0 || !sync_output_for(first_waiting) || !output_is_as_written(join.output_length))
        return 0;
    const int matched = pieces_that_matched(0);
    const int group_count = std::min(matched, pieces_that_may_go(join.sizes, ended, followed));
    if (group_count == 0)
        return 0;
    const char* why_not_written = nullptr;
    if (!write_record(recorded_count, group_count, why_not_written)) {
        keep_for(first_waiting, "cannot be written", record_name(), why_not_written);
        return 0;
    }
    // Marked once the record is there: a mark with no record would stop the
    // next run for nothing.
    if (!output_marked && !mark_output(record_name())) {
        keep_for(first_waiting, "cannot be marked with its record", output_name, durable_error());
        return 0;
    }
    output_marked = true;
    look_again_from(group_count);
    const int removed =
        remove_recorded(std::min(group_count, pieces_that_may_go(join.sizes, ended, followed)));
    record_only_removed(group_count, removed);
    return removed;
}

// The pieces waiting are checked, and those that may go are synced in the
// output, recorded and removed, once the output is seen to hold the bytes
// this run wrote; the block must have been written out. Those left wait in
// order for the next group, up to the first kept; what those past it tell of
// the set's sizes is kept for the hold.
static void remove_waiting_pieces(const join_state& join, bool ended, bool followed)
{
    const int done = remove_group_of(pieces_that_may_go(join.sizes, ended, followed), join, ended,
                                     followed);
    int left = waiting_count - done;
    if (first_kept != 0)
        left = std::max(0, std::min<int>(left, first_kept - first_waiting - done));
    // Those that stay for good are looked at once as they go from here; those
    // still waiting are looked at only when some may go, since a group held
    // back is seen again before every piece.
    pieces_that_matched(done + left);
    for (int i = 0; i < waiting_count; ++i) {
        if (i >= done && i < done + left)
            continue;
        if (waiting[i].unsure) {
            ++unsure_gone;
            last_unsure_gone = std::max(last_unsure_gone, waiting[i].number);
        } else {
            count_piece_size(told_sizes, waiting[i].number, waiting[i].size);
        }
    }
    std::copy(waiting + done, waiting + done + left, waiting);
    waiting_count = left;
    first_waiting = left > 0 ? waiting[0].number : first_waiting + done;
    waiting_bytes = 0;
    for (int i = 0; i < left; ++i)
        waiting_bytes += waiting[i].size;
}

// A recorded piece still there is the one recorded when its SHA-256 is; only
// then does it go.
static bool still_as_recorded(const recorded_piece& piece)
{
    static char bytes[65536];
    if (open_piece_size() != piece.size)
        return false;
    long got = -1;
    long long total = 0;
    begin_read_back();
    while (total <= piece.size && (got = read_piece(bytes, sizeof bytes)) > 0) {
        read_back(bytes, static_cast<std::size_t>(got));
        total += got;
    }
    return total == piece.size && got == 0 && read_back_matches(piece);
}

// What a recorded piece's name holds now.
enum class leftover { none, not_regular, recorded, other };

// read: the state of the file read, as it opened.
static leftover leftover_at(const char* name, const recorded_piece& piece, file_state& read)
{
    if (status_of_piece(name) != piece_open::opened)
        return leftover::none;
    // Only a regular file is opened: a FIFO would hold the run for a writer.
    file_id regular {};
    if (!regular_file_identity(name, regular))
        return leftover::not_regular;
    const piece_open opened = open_piece(name);
    const bool same = opened == piece_open::opened && open_piece_state(read) &&
                      still_as_recorded(piece);
    if (opened == piece_open::opened)
        close_piece();
    return same ? leftover::recorded : leftover::other;
}

// False, with a line on standard error, when a recorded piece is there with
// other bytes: another set under the same base, whose pieces must not follow
// the recorded ones.
static bool recorded_leftovers_are_recorded()
{
    static char name[piece_name_size];
    record_pass pass;
    if (!begin_pass(pass))
        return true; // the removals that follow say why
    recorded_piece piece {};
    while (next_recorded_piece(pass, piece)) {
        form_piece_name(name, piece.number);
        file_state read {};
        if (leftover_at(name, piece, read) == leftover::other) {
            end_recorded_pieces(pass);
            std::fflush(stdout);
            std::fprintf(stderr,
                         "tarnel: %s is not the piece that %s names (its bytes are not those %s "
                         "holds); nothing was cut, joined or removed\n",
                         name, record_name(), output_name);
            return false;
        }
    }
    end_recorded_pieces(pass);
    return true;
}

// Only the file read back goes (read: its state as it opened): its name is
// looked at once more, and the removal is bound to that file where the
// system can.
static void remove_leftover(const char* name, std::int32_t number, const file_state& read)
{
    file_state now {};
    const name_removal removal = state_of(name, now) && same_state(read, now)
                                     ? remove_name_of(name, read.id)
                                     : name_removal::other_file;
    if (removal == name_removal::removed)
        ++removed_now;
    else if (removal == name_removal::other_file)
        std::fprintf(stderr, "tarnel: %s is left as it is: it changed as it was read\n", name);
    else
        keep_for(number, "cannot be removed", name, durable_error());
}

// Recorded pieces that a run stopped before removing are removed now, where
// their bytes are still the ones recorded.
static void remove_recorded_leftovers()
{
    static char name[piece_name_size];
    record_pass pass;
    if (!begin_pass(pass)) {
        keep_for(1, "cannot be read again", record_name(), record_reread_error(pass));
        return;
    }
    recorded_piece piece {};
    while (first_kept == 0 && next_recorded_piece(pass, piece)) {
        form_piece_name(name, piece.number);
        file_state read {};
        const leftover found = leftover_at(name, piece, read);
        if (found == leftover::none)
            continue;
        std::fflush(stdout);
        if (found == leftover::not_regular)
            std::fprintf(stderr, "tarnel: %s is left as it is: it is no regular file\n", name);
        else if (found == leftover::other)
            std::fprintf(stderr, "tarnel: %s is left as it is: its bytes are not those %s holds\n",
                         name, output_name);
        // The record was synced with the output where it then was: one moved
        // or copied since (a move to another disk keeps its mark) may hold
        // the recorded bytes in memory alone.
        else if (!directory_synced && !sync_output_for(piece.number))
            break;
        else
            remove_leftover(name, piece.number, read);
    }
    if (!end_recorded_pieces(pass) && first_kept == 0)
        keep_for(pass.count + 1, "cannot be read again", record_name(), record_reread_error(pass));
}

// The line on standard error that closes a run with --remove-pieces; the
// record goes when the join is complete and nothing is kept. False when a
// piece is kept or a step failed.
static bool end_removals(bool complete)
{
    bool held = first_kept == 0;
    // The pieces' names stay gone once the power fails: their directory is
    // synced before the record goes and before the run says so. A file system
    // may make one directory's changes durable at a time (btrfs logs only the
    // synced directory), and the output's may be another.
    static char piece[piece_name_size];
    form_piece_name(piece, 1);
    if (removed_now > 0 && !sync_directory_of_name(piece)) {
        std::fflush(stdout);
        std::fprintf(stderr, "tarnel: the folder of %s cannot be synced (%s); the pieces removed may "
                     "be there again after a power failure\n", piece, durable_error());
        held = false;
    }
    // With every piece joined and gone, the record has nothing left to say;
    // the mark goes first, since a mark with no record stops the next run.
    if (complete && held && record_there && !unmark_output()) {
        std::fflush(stdout);
        std::fprintf(stderr, "tarnel: %s cannot be unmarked (%s)\n", output_name, durable_error());
        held = false;
    }
    if (complete && held && record_there && !remove_name_durably(record_name())) {
        std::fflush(stdout);
        std::fprintf(stderr, "tarnel: %s cannot be removed (%s)\n", record_name(), durable_error());
        held = false;
    }
    std::fflush(stdout);
    std::fprintf(stderr, "tarnel: %d piece%s removed", removed_now, removed_now == 1 ? "" : "s");
    if (first_kept != 0) {
        static char name[piece_name_size];
        form_piece_name(name, first_kept);
        std::fprintf(stderr, "; %s and every piece after it are kept: %s", name, kept_why);
    }
    std::fprintf(stderr, "\n");
    return held;
}

void remove_group(const join_state& join, bool followed)
{
    remove_waiting_pieces(join, false, followed);
}

void piece_joined(long long bytes, bool identified, const file_state& state)
{
    if (!identified)
        keep_unsure(piece_counter, "its identity cannot be told");
    else
        note_joined(piece_counter, bytes, state);
}

// The end of a join with --remove-pieces: the pieces joined whole go, the
// first that did not join stays with every later one, and the reason why is
// kept for the closing line. A write that failed for room leaves the output
// as the record says, so that a later run goes on.
bool settle_removals(join_state& join, join_end end, odd_size odd)
{
    static char why[2 * name_size];
    const bool complete = end == join_end::complete;
    if (odd.number != 0 && !piece_matches_its_lists(odd.number) &&
        !(complete && output_matches_its_lists(join.output_length))) {
        std::snprintf(why, sizeof why,
                      "it holds %lld bytes, where every other piece before the last holds %lld",
                      odd.size, odd.common);
        keep_pieces_from(odd.number, why);
    }
    // Short of the set's end, the pieces not joined may still show one to be
    // of the wrong size: it stays.
    if (end != join_end::cant_write)
        remove_waiting_pieces(join, true, !complete);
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
            join.output_length = recorded_length();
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

// Reads the output back, through the block so that a list naming the output
// checks these bytes too, and each recorded piece's digests, so that a list
// that came after the piece went still settles it: same when it begins with
// the pieces the record names, each of its size and SHA-256, and each as its
// lists give it.
// error: why the output could not be read back, if so.
enum class earlier_output { same, other, unreadable, not_as_listed };

static earlier_output output_begins_with_record(join_state& join, const char*& error)
{
    const int output_read = reopen_output();
    if (output_read < 0) {
        error = durable_error();
        return earlier_output::unreadable;
    }
    long long offset = 0;
    record_pass pass;
    bool same = begin_pass(pass);
    bool as_listed = true;
    recorded_piece piece {};
    while (same && next_recorded_piece(pass, piece)) {
        add_piece_size(join.sizes, piece.number, piece.size);
        begin_piece_check(piece.number);
        same = read_output_for_checks(join.block, output_read, offset, piece.size, error) ==
               piece.size;
        end_piece_check();
        // Zeros where the SHA-256 could not be computed: no piece has them.
        unsigned char sha256[sha256_size] = {};
        const piece_verdict verdict = verdict_of_piece(piece.number, sha256);
        same = same && std::memcmp(sha256, piece.sha256, sha256_size) == 0;
        as_listed = as_listed && verdict == piece_verdict::sound;
        if (!same)
            forget_piece_verdict(piece.number);
        offset += piece.size;
    }
    same = end_recorded_pieces(pass) && same;
    close_reopened(output_read);
    if (!same)
        return error != nullptr ? earlier_output::unreadable : earlier_output::other;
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
bool go_on_from_earlier_run(join_state& join)
{
    const record_read read = read_record();
    if (read == record_read::none)
        return true;
    if (read == record_read::unusable)
        return false;
    std::fflush(stdout);
    const std::int32_t recorded = recorded_pieces();
    const char* read_back_error = nullptr;
    const earlier_output found = output_begins_with_record(join, read_back_error);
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
    join.output_length = recorded_length();
    piece_counter = join.joined = recorded;
    if (recorded == 1)
        std::fprintf(stderr, "tarnel: %s holds piece 1 from an earlier run\n", output_name);
    else
        std::fprintf(stderr, "tarnel: %s holds pieces 1 to %d from an earlier run\n", output_name,
                     recorded);
    remove_recorded_leftovers();
    return true;
}

