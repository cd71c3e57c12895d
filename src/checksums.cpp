// The checksum lists that senders put beside the pieces: which are read, what
// their lines say, and whether the joined bytes agree with them.
#include "joiner.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

bool bytes_are_checked;

static const char* const kind_names[digest_kinds] = {"MD5", "SHA-1", "SHA-256", "SHA-512",
                                                     "CRC-32"};
static const std::size_t digest_sizes[digest_kinds] = {16, 20, 32, 64, 4};

static std::size_t digest_size(digest_kind kind) { return digest_sizes[static_cast<int>(kind)]; }

// Two hex digits a byte, in either case; false unless all of text is that.
static bool read_hex(const char* text, std::size_t length, digest_kind kind, unsigned char* into)
{
    if (length != 2 * digest_size(kind))
        return false;
    for (std::size_t i = 0; i < length; ++i) {
        const int c = std::tolower(static_cast<unsigned char>(text[i]));
        const int value = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
        if (value < 0)
            return false;
        into[i / 2] = static_cast<unsigned char>(i % 2 == 0 ? value << 4 : into[i / 2] | value);
    }
    return true;
}

// A name written with its backslashes and line feeds escaped, unescaped in
// place; false for an escape that nothing writes.
static bool unescape(char* name)
{
    char* to = name;
    for (const char* from = name; *from != '\0'; ++from) {
        if (*from != '\\') {
            *to++ = *from;
            continue;
        }
        ++from;
        if (*from == '\\')
            *to++ = '\\';
        else if (*from == 'n')
            *to++ = '\n';
        else if (*from == 'r')
            *to++ = '\r';
        else
            return false;
    }
    *to = '\0';
    return true;
}

// "SHA256 (name) = HEX": the line names its own algorithm.
static bool parse_tagged(char* line, std::size_t length, list_line& parsed)
{
    static const char* const tags[] = {"MD5", "SHA1", "SHA256", "SHA512"};
    for (int kind = 0; kind < 4; ++kind) {
        const std::size_t tag = std::strlen(tags[kind]);
        if (std::strncmp(line, tags[kind], tag) != 0 || std::strncmp(line + tag, " (", 2) != 0)
            continue;
        // The digest holds no ") = ", so the last one ends the name.
        char* end = nullptr;
        for (char* at = std::strstr(line + tag + 2, ") = "); at != nullptr;
             at = std::strstr(at + 1, ") = "))
            end = at;
        if (end == nullptr || end == line + tag + 2)
            return false;
        parsed.kind = static_cast<digest_kind>(kind);
        const char* hex = end + 4;
        const std::size_t digits = static_cast<std::size_t>(line + length - hex);
        if (!read_hex(hex, digits, parsed.kind, parsed.digest))
            return false;
        *end = '\0';
        parsed.name = line + tag + 2;
        return true;
    }
    return false;
}

// "HEX  name" (text mode) or "HEX *name" (binary mode).
static bool parse_gnu(char* line, std::size_t length, digest_kind kind, list_line& parsed)
{
    const std::size_t digits = 2 * digest_size(kind);
    if (length < digits + 3 || line[digits] != ' ' ||
        (line[digits + 1] != ' ' && line[digits + 1] != '*'))
        return false;
    parsed.kind = kind;
    parsed.name = line + digits + 2;
    return read_hex(line, digits, kind, parsed.digest);
}

static bool is_blank(char c) { return c == ' ' || c == '\t'; }

// "name HEX8": the name may hold spaces, so the digest is the last field.
static bool parse_sfv(char* line, std::size_t length, list_line& parsed)
{
    while (length > 0 && is_blank(line[length - 1]))
        --length;
    std::size_t field = length;
    while (field > 0 && !is_blank(line[field - 1]))
        --field;
    std::size_t name_end = field;
    while (name_end > 0 && is_blank(line[name_end - 1]))
        --name_end;
    if (line[0] == ';' || name_end == 0 || name_end == field)
        return false;
    parsed.kind = digest_kind::crc32;
    if (!read_hex(line + field, length - field, parsed.kind, parsed.digest))
        return false;
    line[name_end] = '\0';
    parsed.name = line;
    return true;
}

bool parse_list_line(char* line, std::size_t length, digest_kind untagged, bool sfv,
                     list_line& parsed)
{
    // A NUL would end the name early, and so name another file.
    if (length == 0 || std::memchr(line, '\0', length) != nullptr)
        return false;
    if (sfv && parse_sfv(line, length, parsed))
        return true;
    char* text = line;
    while (is_blank(*text))
        ++text;
    const bool escaped = *text == '\\';
    if (escaped)
        ++text;
    const std::size_t rest = length - static_cast<std::size_t>(text - line);
    const bool found = parse_tagged(text, rest, parsed) ||
                       (!sfv && parse_gnu(text, rest, untagged, parsed));
    return found && *parsed.name != '\0' && (!escaped || unescape(parsed.name));
}

// The longest line kept; a longer one is passed over, since an entry that
// long could name one of the job's files only through "./" repeated.
constexpr std::size_t line_max = 4 * name_size;

static bool is_separator(char c) { return c == '/' || (c == '\\' && backslash_separates()); }

static bool is_absolute(const char* name)
{
    return is_separator(name[0]) ||
           (backslash_separates() && std::isalpha(static_cast<unsigned char>(name[0])) &&
            name[1] == ':');
}

struct path_text {
    char* text;
    std::size_t size, length;
};

static bool add_char(path_text& path, char c)
{
    if (path.length + 1 >= path.size)
        return false;
    path.text[path.length++] =
        names_ignore_case() ? static_cast<char>(std::tolower(static_cast<unsigned char>(c))) : c;
    return true;
}

// Adds the parts of name but the empty ones and ".", each after a "/" unless
// it is the path's first.
static bool add_parts(path_text& path, const char* name)
{
    for (const char* part = name; *part != '\0';) {
        std::size_t part_length = 0;
        while (part[part_length] != '\0' && !is_separator(part[part_length]))
            ++part_length;
        if (part_length > 0 && !(part_length == 1 && part[0] == '.')) {
            if (path.length > 0 && path.text[path.length - 1] != '/' && !add_char(path, '/'))
                return false;
            for (std::size_t i = 0; i < part_length; ++i)
                if (!add_char(path, part[i]))
                    return false;
        }
        part += part_length;
        while (is_separator(*part))
            ++part;
    }
    return true;
}

// The path of name read against directory, written for a comparison by its
// letters: no empty or "." parts, one "/" between parts, in one letter case
// where any case matches. False when it does not fit.
static bool normalize(const char* directory, const char* name, char* into, std::size_t size)
{
    path_text path{into, size, 0};
    const char* first = is_absolute(name) ? name : directory;
    const bool ok = (!is_separator(*first) || add_char(path, '/')) &&
                    (is_absolute(name) || add_parts(path, directory)) && add_parts(path, name);
    into[path.length] = '\0';
    return ok;
}

// The digits and extension of a piece's name: at least four digits, no
// leading zero beyond those four, then "." and the extension.
static std::int32_t piece_number(const char* tail)
{
    std::size_t digits = 0;
    long long number = 0;
    for (; tail[digits] >= '0' && tail[digits] <= '9'; ++digits) {
        number = number * 10 + (tail[digits] - '0');
        if (number > INT32_MAX)
            return -1;
    }
    if (digits < 4 || (digits > 4 && tail[0] == '0') || number == 0 || tail[digits] != '.' ||
        std::strcmp(tail + digits + 1, piece_extension) != 0)
        return -1;
    return static_cast<std::int32_t>(number);
}

std::int32_t file_named(const char* directory, const char* entry)
{
    static char path[line_max + name_size], output[name_size + 1];
    static char first_piece[piece_name_size], piece[piece_name_size + 1];
    if (!normalize(directory, entry, path, sizeof path))
        return -1;
    if (normalize("", output_name, output, sizeof output) && std::strcmp(path, output) == 0)
        return 0;
    form_piece_name(first_piece, 1);
    if (!normalize("", first_piece, piece, sizeof piece))
        return -1;
    // What the first piece's name holds before its number.
    const std::size_t stem =
        std::strlen(piece) - std::strlen("0001.") - std::strlen(piece_extension);
    if (std::strncmp(path, piece, stem) != 0)
        return -1;
    return piece_number(path + stem);
}

// What one list says of one of the job's files, and what the join found.
enum class entry_state { unchecked, matched, mismatched, failed };
struct listed {
    std::int32_t file; // piece number, 0 for the output
    digest_kind kind;
    int list;
    unsigned char digest[digest_max_size];
    entry_state state;
    bool conflicting; // the list gives the file more than one digest
};

static bool comes_before(const listed& a, const listed& b)
{
    if (a.file != b.file)
        return a.file < b.file;
    if (a.kind != b.kind)
        return a.kind < b.kind;
    if (a.list != b.list)
        return a.list < b.list;
    return std::memcmp(a.digest, b.digest, digest_size(a.kind)) < 0;
}

// In the order of the files, the output's first; each entry once.
static std::vector<listed> entries;
static std::size_t entries_compacted; // how many there were after the last compaction

static bool same_file_kind_list(const listed& a, const listed& b)
{
    return a.file == b.file && a.kind == b.kind && a.list == b.list;
}

// One entry for each file, kind and list: a list that repeats a line, or
// gives a file two digests, costs no memory for it, and such a file cannot
// match its list.
static void compact_entries()
{
    std::sort(entries.begin(), entries.end(), comes_before);
    std::size_t kept = 0;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (kept > 0 && same_file_kind_list(entries[kept - 1], entries[i])) {
            listed& first = entries[kept - 1];
            first.conflicting = first.conflicting || entries[i].conflicting ||
                                std::memcmp(first.digest, entries[i].digest,
                                            digest_size(first.kind)) != 0;
            continue;
        }
        entries[kept++] = entries[i];
    }
    entries.resize(kept);
    entries_compacted = kept;
}

// The names tried in a directory: four lists of their own name, four after
// the output, five after the base name.
constexpr int names_per_directory = 13;
constexpr int lists_max = 2 * names_per_directory;
constexpr std::size_t reason_size = 128;
struct list_file {
    char name[name_size + 16];
    bool unreadable;
    char reason[reason_size];
};
static list_file lists[lists_max];
static int list_count;

static void note_unreadable(list_file& list)
{
    list.unreadable = true;
    std::snprintf(list.reason, sizeof list.reason, "%s", piece_open_error());
}

// Keeps the entry of one line if it names one of the job's files.
static void take_line(char* line, std::size_t length, const char* directory, digest_kind kind,
                      bool sfv)
{
    if (length > 0 && line[length - 1] == '\r')
        --length;
    line[length] = '\0';
    list_line parsed;
    if (!parse_list_line(line, length, kind, sfv, parsed))
        return;
    const std::int32_t file = file_named(directory, parsed.name);
    if (file < 0)
        return;
    listed entry{file, parsed.kind, list_count - 1, {}, entry_state::unchecked, false};
    std::memcpy(entry.digest, parsed.digest, digest_size(parsed.kind));
    entries.push_back(entry);
    if (entries.size() >= 2 * entries_compacted + 4096)
        compact_entries();
}

// Reads the list line by line through two fixed buffers.
static void read_list(list_file& list, const char* directory, digest_kind kind, bool sfv)
{
    static char chunk[64 << 10];
    static char line[line_max + 1];
    std::size_t length = 0;
    bool overlong = false;
    for (bool first = true;; first = false) {
        const long got = read_piece(chunk, sizeof chunk);
        if (got < 0) {
            note_unreadable(list);
            return;
        }
        if (got == 0)
            break;
        // Lists saved by Windows editors may start with a byte order mark.
        static const char mark[] = "\xEF\xBB\xBF";
        const bool marked = first && got >= 3 && std::memcmp(chunk, mark, 3) == 0;
        for (const char *from = chunk + (marked ? 3 : 0), *end = chunk + got; from < end;) {
            const std::size_t left = static_cast<std::size_t>(end - from);
            const char* line_end = static_cast<const char*>(std::memchr(from, '\n', left));
            const std::size_t part =
                line_end != nullptr ? static_cast<std::size_t>(line_end - from) : left;
            overlong = overlong || length + part > line_max;
            if (!overlong)
                std::memcpy(line + length, from, part);
            length += overlong ? 0 : part;
            from += part;
            if (line_end == nullptr)
                break;
            if (!overlong)
                take_line(line, length, directory, kind, sfv);
            length = 0;
            overlong = false;
            ++from;
        }
    }
    if (!overlong && length > 0)
        take_line(line, length, directory, kind, sfv);
}

// Opens, reads and closes one list, if a regular file of that name is there.
static void look_for_list(const char* directory, const char* stem, const char* suffix,
                          digest_kind kind, bool sfv)
{
    list_file& list = lists[list_count];
    std::snprintf(list.name, sizeof list.name, "%s%s%s", directory, stem, suffix);
    for (int i = 0; i < list_count; ++i)
        if (std::strcmp(lists[i].name, list.name) == 0)
            return;
    if (!is_a_regular_file(list.name))
        return;
    const piece_open opened = open_piece(list.name);
    // The output, under whatever name, holds no list of itself.
    if (opened == piece_open::missing || opened == piece_open::is_output) {
        close_piece();
        return;
    }
    ++list_count;
    list.unreadable = false;
    if (opened == piece_open::opened)
        read_list(list, directory, kind, sfv);
    else
        note_unreadable(list);
    close_piece();
    compact_entries();
}

// Where a name's last part begins.
static const char* last_part(const char* name)
{
    const char* part = name;
    for (const char* at = name; *at != '\0'; ++at)
        if (is_separator(*at))
            part = at + 1;
    return part;
}

struct list_kind {
    const char* name;
    digest_kind kind;
};
static const list_kind own_names[] = {{"SHA256SUMS", digest_kind::sha256},
                                      {"SHA512SUMS", digest_kind::sha512},
                                      {"SHA1SUMS", digest_kind::sha1},
                                      {"MD5SUMS", digest_kind::md5}};
static const list_kind suffixes[] = {{".sha256", digest_kind::sha256},
                                     {".sha512", digest_kind::sha512},
                                     {".sha1", digest_kind::sha1},
                                     {".md5", digest_kind::md5}};

// Fixed names only, one status call each: no directory is read for them.
static void look_in(const char* directory)
{
    const char* output_part = last_part(output_name);
    const char* base_part = last_part(base_name);
    for (const list_kind& own : own_names)
        look_for_list(directory, "", own.name, own.kind, false);
    for (const list_kind& suffix : suffixes)
        look_for_list(directory, output_part, suffix.name, suffix.kind, false);
    if (*base_part == '\0')
        return;
    for (const list_kind& suffix : suffixes)
        look_for_list(directory, base_part, suffix.name, suffix.kind, false);
    look_for_list(directory, base_part, ".sfv", digest_kind::crc32, true);
}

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
    static char pieces_directory[name_size], output_directory[name_size];
    static char pieces_path[name_size + 1], output_path[name_size + 1];
    std::snprintf(pieces_directory, sizeof pieces_directory, "%.*s",
                  static_cast<int>(last_part(base_name) - base_name), base_name);
    std::snprintf(output_directory, sizeof output_directory, "%.*s",
                  static_cast<int>(last_part(output_name) - output_name), output_name);
    look_in(pieces_directory);
    if (!normalize("", pieces_directory, pieces_path, sizeof pieces_path) ||
        !normalize("", output_directory, output_path, sizeof output_path) ||
        std::strcmp(pieces_path, output_path) != 0)
        look_in(output_directory);
    // A list that cannot be read leaves the whole join unchecked.
    for (int i = 0; i < list_count; ++i)
        if (lists[i].unreadable)
            entries.clear();
    for (std::size_t i = 0; i < entries.size() && entries[i].file == 0; ++i)
        output_kinds |= bit(entries[i].kind);
    begin_slots(output_kinds, output_slots);
    bytes_are_checked = output_kinds != 0;
}

// Which digest runs where. Each piece's digests are their own, so pieces are
// hashed side by side, each on one thread beside the join; the output's
// digest takes every byte in order, on a thread of its own where there are
// two or more. A thread does its works in the order given, so the bytes of one
// digest reach it in order whichever way they came.
static int threads; // beside the join, 0 where the join hashes everything itself
static int output_thread = -1;
static std::uint64_t output_work; // the last work handed to it

static int thread_for_piece()
{
    static int turn;
    const int first = output_kinds != 0 && threads > 1 ? 1 : 0;
    const int thread = first + turn;
    turn = (turn + 1) % (threads - first);
    return thread;
}

// A piece's digests, from its first byte to its verdict.
struct piece_check {
    unsigned kinds; // 0 for a set that is free
    std::size_t first_entry, last_entry;
    int thread;     // -1 while the join has hashed all of it itself
    std::uint64_t work; // the last work handed to the thread
    bool ended;     // joined whole; its verdict waits only for the thread
    int kept;       // the piece, read on the thread; -1 for none
    long long kept_size;
};
static piece_check checks[piece_slot_sets];
static int next_check;
static int current_check = -1; // the piece being joined, when it has digests

// Bytes read and not yet given to the output's digest and to the piece's.
static const char* output_from;
static std::size_t output_pending;
static const char* piece_from;
static std::size_t piece_pending;

static void digest_beside(const char* bytes, std::size_t size, int set)
{
    add_to_slots(set == output_set ? output_kinds : checks[set].kinds, first_slot(set), bytes, size);
}

// Fewer bytes are hashed at once by the join, as long as nothing of their
// digest was handed over: handing them to a thread costs it a wake-up. With
// each read handed over and waited for, 1000 pieces of 256 KiB took 0.96 of
// the wall time of hashing them at once, 2000 of 64 KiB 1.20 and 4000 of
// 32 KiB 1.53 (tmpfs, least of 9 runs).
constexpr std::size_t checked_beside_from = 256 << 10;

static void give_output_bytes()
{
    if (output_pending == 0)
        return;
    if (threads == 0 || (output_work == 0 && output_pending < checked_beside_from)) {
        add_to_slots(output_kinds, output_slots, output_from, output_pending);
    } else {
        output_thread = 0;
        output_work = hand_over(output_thread, output_from, output_pending, digest_beside, output_set);
    }
    output_pending = 0;
}

static void give_piece_bytes()
{
    if (piece_pending == 0)
        return;
    piece_check& check = checks[current_check];
    if (threads == 0 || (check.thread < 0 && piece_pending < checked_beside_from)) {
        add_to_slots(check.kinds, first_slot(current_check), piece_from, piece_pending);
    } else {
        if (check.thread < 0)
            check.thread = thread_for_piece();
        check.work = hand_over(check.thread, piece_from, piece_pending, digest_beside, current_check);
    }
    piece_pending = 0;
}

void check_pending_bytes()
{
    give_output_bytes();
    if (current_check >= 0)
        give_piece_bytes();
}

void check_bytes(const char* bytes, std::size_t size)
{
    if (output_kinds != 0) {
        if (output_pending > 0 && output_from + output_pending != bytes)
            give_output_bytes();
        if (output_pending == 0)
            output_from = bytes;
        output_pending += size;
    }
    if (current_check >= 0) {
        if (piece_pending > 0 && piece_from + piece_pending != bytes)
            give_piece_bytes();
        if (piece_pending == 0)
            piece_from = bytes;
        piece_pending += size;
    }
}

// Waits for what the thread still does for the set, and frees it.
static void finish_check(int set)
{
    piece_check& check = checks[set];
    if (check.thread >= 0)
        wait_for_work(check.thread, check.work);
    if (check.kept >= 0)
        drop_kept_piece(check.kept);
    if (check.ended) {
        settle(check.kinds, first_slot(set), check.first_entry, check.last_entry);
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
    unsigned kinds = 0;
    std::size_t last = piece_entries;
    for (; last < entries.size() && entries[last].file == number; ++last)
        kinds |= bit(entries[last].kind);
    current_check = -1;
    bytes_are_checked = (kinds | output_kinds) != 0;
    static bool threads_told;
    if (bytes_are_checked && !threads_told) {
        threads = threads_beside();
        threads_told = true;
    }
    if (kinds == 0)
        return;
    const int set = next_check;
    next_check = (next_check + 1) % piece_slot_sets;
    if (checks[set].kinds != 0)
        finish_check(set);
    checks[set] = piece_check{kinds, piece_entries, last, -1, 0, false, -1, 0};
    begin_slots(kinds, first_slot(set));
    current_check = set;
}

// Read by a thread beside the join into a room of its own.
static void read_kept_piece_beside(void* argument)
{
    static char rooms[threads_max][checked_beside_from];
    const int set = static_cast<int>(static_cast<piece_check*>(argument) - checks);
    const piece_check& check = checks[set];
    char* room = rooms[check.thread];
    for (long long offset = 0; offset < check.kept_size;) {
        const std::size_t part = static_cast<std::size_t>(
            std::min<long long>(sizeof rooms[0], check.kept_size - offset));
        const long got = read_kept_piece(check.kept, room, part, offset);
        if (got <= 0) {
            // Its blocks are joined; what cannot be read again is no match.
            for (int kind = 0; kind < digest_kinds; ++kind)
                slot_failed[first_slot(set) + kind] = true;
            return;
        }
        add_to_slots(check.kinds, first_slot(set), room, static_cast<std::size_t>(got));
        offset += got;
    }
}

// Pieces are read side by side only where the output's digest needs no bytes
// in order from them, and where the disk does not seek between readers.
bool moved_bytes_checked_beside()
{
    return current_check >= 0 && output_kinds == 0 && threads > 0 &&
           pieces_may_be_read_side_by_side();
}

bool check_moved_bytes_beside(long long moved)
{
    if (moved <= 0 || !moved_bytes_checked_beside())
        return false;
    piece_check& check = checks[current_check];
    check.kept = keep_open_piece();
    if (check.kept < 0)
        return false;
    check.kept_size = moved;
    check.thread = thread_for_piece();
    check.work = give_work(check.thread, read_kept_piece_beside, &check);
    return true;
}

void end_piece_check()
{
    if (current_check < 0)
        return;
    give_piece_bytes();
    checks[current_check].ended = true;
    if (checks[current_check].thread < 0)
        finish_check(current_check);
    current_check = -1;
    bytes_are_checked = output_kinds != 0;
}

// Every digest has all its bytes.
static void wait_for_checks()
{
    check_pending_bytes();
    for (int set = 0; set < piece_slot_sets; ++set)
        if (checks[set].kinds != 0)
            finish_check(set);
    if (output_thread >= 0)
        wait_for_work(output_thread, output_work);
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
    wait_for_checks();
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
