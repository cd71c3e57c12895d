// --remove-pieces: removes each piece once the output holds its bytes
// durably, its digests hold, and the record beside the output names it; reads
// that record again so that a later run goes on where this one stopped.
#include "joiner.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

bool remove_pieces;

// A removed piece, as the record names it.
struct recorded_piece {
    long long size;
    unsigned char sha256[sha256_size];
};
static std::vector<recorded_piece> recorded; // from piece 1 on, in order
static long long recorded_bytes;
static bool record_there; // a record beside the output, read or written by this run

// Pieces joined whole and not yet removed. A group holds no more than this
// many pieces and bytes: no more than 16 MiB of the output is also in pieces
// not yet removed, besides one piece larger than that; 2,000 pieces of 4 KiB
// then cost 2 syncs of the output, not 2,000.
constexpr int group_pieces = 1024;
constexpr long long group_bytes = 16LL << 20;
struct waiting_piece {
    long long size;
    file_id id;
};
static waiting_piece waiting[group_pieces];
static int waiting_count;
static long long waiting_bytes;
static std::int32_t first_waiting;

static std::int32_t first_kept; // 0 while every piece may go
static char kept_why[3 * name_size];
static int removed_now; // by this run
static bool directory_synced;

// The digest slot for bytes read back: the set past the pieces' and the output's.
constexpr int read_back_slot =
    (piece_slot_sets + 1) * digest_kinds + static_cast<int>(digest_kind::sha256);
static bool read_back_failed;

const char* record_name()
{
    static std::string name;
    if (name.empty()) {
        const std::string output = output_name;
        std::size_t cut = output.rfind('/');
        if (backslash_separates()) {
            const std::size_t backslash = output.rfind('\\');
            if (backslash != std::string::npos && (cut == std::string::npos || backslash > cut))
                cut = backslash;
        }
        const std::size_t last = cut == std::string::npos ? 0 : cut + 1;
        name = output.substr(0, last) + "." + output.substr(last) + ".tarnel";
    }
    return name.c_str();
}

std::int32_t recorded_pieces() { return static_cast<std::int32_t>(recorded.size()); }
long long recorded_size(std::int32_t index) { return recorded[static_cast<std::size_t>(index)].size; }
long long recorded_length() { return recorded_bytes; }

void begin_read_back() { read_back_failed = !digest_begin(read_back_slot, digest_kind::sha256); }

void read_back(const char* bytes, std::size_t size)
{
    if (!read_back_failed && !digest_add(read_back_slot, bytes, size))
        read_back_failed = true;
}

bool read_back_matches(std::int32_t index)
{
    unsigned char digest[digest_max_size];
    return !read_back_failed && digest_end(read_back_slot, digest) == sha256_size &&
           std::memcmp(digest, recorded[static_cast<std::size_t>(index)].sha256, sha256_size) == 0;
}

// The record's text: a line that says what it is, the base, a line for each
// removed piece (number, size, SHA-256 in hex), and a last line with the
// count and the bytes they make, so that a record cut short never reads.
static std::string record_text()
{
    static const char hex[] = "0123456789abcdef";
    std::string text = "tarnel record 1\nbase ";
    text += base_name;
    text += '\n';
    char line[128];
    long long length = 0;
    for (std::size_t i = 0; i < recorded.size(); ++i) {
        std::snprintf(line, sizeof line, "piece %zu %lld ", i + 1, recorded[i].size);
        text += line;
        for (const unsigned char byte : recorded[i].sha256) {
            text += hex[byte >> 4];
            text += hex[byte & 15];
        }
        text += '\n';
        length += recorded[i].size;
    }
    std::snprintf(line, sizeof line, "end %zu %lld\n", recorded.size(), length);
    return text + line;
}

static bool write_record()
{
    const std::string text = record_text();
    const std::string temporary = std::string(record_name()) + ".new";
    if (!write_file_whole(record_name(), temporary.c_str(), text.data(), text.size()))
        return false;
    record_there = true;
    return true;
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
static bool parse_piece_line(const std::string& line, std::size_t expected, recorded_piece& piece)
{
    std::size_t number = 0;
    int used = 0;
    if (std::sscanf(line.c_str(), "piece %zu %lld %n", &number, &piece.size, &used) != 2 ||
        number != expected || piece.size < 0 || line.size() != static_cast<std::size_t>(used) + 64)
        return false;
    for (std::size_t i = 0; i < sha256_size; ++i) {
        const int high = hex_value(line[static_cast<std::size_t>(used) + 2 * i]);
        const int low = hex_value(line[static_cast<std::size_t>(used) + 2 * i + 1]);
        if (high < 0 || low < 0)
            return false;
        piece.sha256[i] = static_cast<unsigned char>(high << 4 | low);
    }
    return true;
}

// False for a text that is not a whole record of this base.
static bool parse_record(const std::string& text)
{
    std::vector<std::string> lines;
    for (std::size_t start = 0; start < text.size();) {
        const std::size_t end = text.find('\n', start);
        if (end == std::string::npos)
            return false;
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    if (lines.size() < 3 || lines[0] != "tarnel record 1" || lines[1] != "base " + std::string(base_name))
        return false;
    long long length = 0;
    for (std::size_t i = 2; i + 1 < lines.size(); ++i) {
        recorded_piece piece {};
        if (!parse_piece_line(lines[i], i - 1, piece))
            return false;
        recorded.push_back(piece);
        length += piece.size;
    }
    char last[64];
    std::snprintf(last, sizeof last, "end %zu %lld", recorded.size(), length);
    recorded_bytes = length;
    return lines.back() == last;
}

record_read read_record()
{
    const piece_open opened = open_list(record_name());
    if (opened == piece_open::missing)
        return record_read::none;
    std::fflush(stdout);
    if (opened != piece_open::opened) {
        std::fprintf(stderr, "tarnel: %s cannot be read (%s); nothing was joined or removed\n",
                     record_name(), list_error());
        return record_read::unusable;
    }
    std::string text;
    char part[65536];
    long got;
    while ((got = read_list(part, sizeof part)) > 0)
        text.append(part, static_cast<std::size_t>(got));
    const bool read_whole = got == 0;
    close_list();
    record_there = true;
    if (!read_whole || !parse_record(text)) {
        recorded.clear();
        std::fprintf(stderr,
                     read_whole ? "tarnel: %s is no whole record of pieces of this job; "
                                  "nothing was joined or removed\n"
                                : "tarnel: %s cannot be read (%s); nothing was joined or removed\n",
                     record_name(), list_error());
        return record_read::unusable;
    }
    return record_read::read;
}

void keep_pieces_from(std::int32_t number, const char* why)
{
    if (first_kept != 0 && first_kept <= number)
        return;
    first_kept = number;
    std::snprintf(kept_why, sizeof kept_why, "%s", why);
}

std::int32_t first_kept_piece() { return first_kept; }

std::int32_t first_not_removed(std::int32_t number)
{
    return waiting_count > 0 && first_waiting < number ? first_waiting : number;
}

void note_joined(std::int32_t number, long long size, const file_id& id)
{
    if (waiting_count == 0)
        first_waiting = number;
    waiting[waiting_count++] = waiting_piece{size, id};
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

// The waiting pieces whose verdicts hold, up to the first that does not.
static int pieces_that_held()
{
    int held = 0;
    for (; held < waiting_count; ++held) {
        const std::int32_t number = first_waiting + held;
        recorded_piece piece {waiting[held].size, {}};
        const piece_verdict verdict = verdict_of_piece(number, piece.sha256);
        if (verdict != piece_verdict::held) {
            keep_pieces_from(number, verdict == piece_verdict::mismatched
                                         ? "it does not match its checksum list"
                                         : "its digest could not be computed");
            break;
        }
        recorded.push_back(piece);
        recorded_bytes += piece.size;
    }
    return held;
}

// Removes the recorded pieces by name, each only while its name still leads
// to the file joined.
static void remove_recorded(int count)
{
    static char name[piece_name_size];
    for (int i = 0; i < count; ++i) {
        const std::int32_t number = first_waiting + i;
        form_piece_name(name, number);
        file_id now {};
        if (!identity_of(name, now) || !same_file(now, waiting[i].id)) {
            keep_pieces_from(number, "its name leads to another file than the one joined");
            return;
        }
        if (!remove_name(name)) {
            keep_for(number, "cannot be removed", name, durable_error());
            return;
        }
        ++removed_now;
    }
}

bool remove_waiting_pieces()
{
    const int count = waiting_count;
    waiting_count = 0;
    waiting_bytes = 0;
    // Once a piece is kept, so is every later one.
    if (first_kept != 0 || count == 0)
        return first_kept == 0;
    // The output's bytes, then its name, are durable before any piece goes.
    if (!sync_output()) {
        keep_for(first_waiting, "cannot be synced", output_name, durable_error());
        return false;
    }
    if (!directory_synced && !sync_output_directory()) {
        keep_for(first_waiting, "cannot be synced in its directory", output_name, durable_error());
        return false;
    }
    directory_synced = true;
    waiting_count = count;
    const std::size_t before = recorded.size();
    const long long bytes_before = recorded_bytes;
    const int held = pieces_that_held();
    waiting_count = 0;
    if (held == 0)
        return false;
    if (!write_record()) {
        recorded.resize(before);
        recorded_bytes = bytes_before;
        keep_for(first_waiting, "cannot be written", record_name(), durable_error());
        return false;
    }
    remove_recorded(held);
    return first_kept == 0;
}

// A recorded piece still there is the one recorded when its SHA-256 is; only
// then does it go.
static bool still_as_recorded(std::int32_t index)
{
    static char bytes[65536];
    long got;
    begin_read_back();
    while ((got = read_piece(bytes, sizeof bytes)) > 0)
        read_back(bytes, static_cast<std::size_t>(got));
    return got == 0 && read_back_matches(index);
}

void remove_recorded_leftovers()
{
    static char name[piece_name_size];
    for (std::int32_t i = 0; i < recorded_pieces() && first_kept == 0; ++i) {
        form_piece_name(name, i + 1);
        if (status_of_piece(name) != piece_open::opened)
            continue;
        const piece_open opened = open_piece(name);
        const bool same = opened == piece_open::opened && still_as_recorded(i);
        if (opened == piece_open::opened)
            close_piece();
        if (!same) {
            std::fflush(stdout);
            std::fprintf(stderr, "tarnel: %s is left as it is: its bytes are not those %s holds\n",
                         name, output_name);
        } else if (!remove_name(name)) {
            keep_for(i + 1, "cannot be removed", name, durable_error());
        } else {
            ++removed_now;
        }
    }
}

bool end_removals(bool complete)
{
    bool held = first_kept == 0;
    // With every piece joined and gone, the record has nothing left to say.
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
