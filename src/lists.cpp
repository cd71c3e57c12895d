// The checksum lists that senders put beside the pieces: which are read, what
// their lines say, and which of the job's files an entry names.
#include "lists.h"

#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <map>
#include <string>
#include <vector>

std::vector<list_entry> entries;
std::vector<checksum_list> checksum_lists;
std::vector<size_claim> output_sizes;

// The longest line read; a longer one is passed over, since an entry that
// long could name one of the job's files only through "./" repeated.
constexpr std::size_t line_max = 4 * name_size;

static std::size_t digest_size(digest_kind kind) { return digest_sizes[static_cast<int>(kind)]; }

const char* kind_name(digest_kind kind)
{
    static const char* const names[digest_kinds] = {
        "MD5",         "SHA-1",       "SHA-224",     "SHA-256",     "SHA-384",    "SHA-512",
        "BLAKE2b-160", "BLAKE2b-256", "BLAKE2b-384", "BLAKE2b-512", "CRC-32",     "SHA-512/224",
        "SHA-512/256"};
    return names[static_cast<int>(kind)];
}

static bool is_hex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

// How many hex digits text begins with.
static std::size_t hex_digits(const char* text, std::size_t length)
{
    std::size_t digits = 0;
    while (digits < length && is_hex(text[digits]))
        ++digits;
    return digits;
}

// Two hex digits a byte, in either case; false unless all of text is that.
static bool read_hex(const char* text, std::size_t length, digest_kind kind, unsigned char* into)
{
    if (length != 2 * digest_size(kind) || hex_digits(text, length) != length)
        return false;
    for (std::size_t i = 0; i < length; ++i) {
        const int c = std::tolower(static_cast<unsigned char>(text[i]));
        const int value = c <= '9' ? c - '0' : c - 'a' + 10;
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

static bool same_letters(const char* text, std::size_t length, const char* word)
{
    if (std::strlen(word) != length)
        return false;
    for (std::size_t i = 0; i < length; ++i)
        if (std::tolower(static_cast<unsigned char>(text[i])) !=
            std::tolower(static_cast<unsigned char>(word[i])))
            return false;
    return true;
}

static bool ends_with(const char* text, std::size_t length, const char* ending)
{
    const std::size_t size = std::strlen(ending);
    return length >= size && same_letters(text + length - size, size, ending);
}

// A name a list line or a list file may carry, and the algorithm it stands for.
struct named_kind {
    const char* name;
    digest_kind kind;
};

// The tags of tagged lines, in any letter case; BLAKE2b alone is its 512 bits.
// openssl dgst spells SHA-2 "SHA2-256"; shasum and rhash spell SHA-512/224
// "SHA512/224"; rhash tags the CRC-32 of SFV lists "CRC32".
static const named_kind tags[] = {
    {"MD5", digest_kind::md5},           {"SHA1", digest_kind::sha1},
    {"SHA224", digest_kind::sha224},     {"SHA256", digest_kind::sha256},
    {"SHA384", digest_kind::sha384},     {"SHA512", digest_kind::sha512},
    {"BLAKE2b", digest_kind::blake2b_512}, {"BLAKE2b-160", digest_kind::blake2b_160},
    {"BLAKE2b-256", digest_kind::blake2b_256}, {"BLAKE2b-384", digest_kind::blake2b_384},
    {"BLAKE2b-512", digest_kind::blake2b_512}, {"SHA2-224", digest_kind::sha224},
    {"SHA2-256", digest_kind::sha256},     {"SHA2-384", digest_kind::sha384},
    {"SHA2-512", digest_kind::sha512},     {"SHA512/224", digest_kind::sha512_224},
    {"SHA512/256", digest_kind::sha512_256}, {"SHA2-512/224", digest_kind::sha512_224},
    {"SHA2-512/256", digest_kind::sha512_256}, {"CRC32", digest_kind::crc32}};

static line_says unchecked(list_line& parsed, const char* why, ...)
{
    std::va_list told;
    va_start(told, why);
    std::vsnprintf(parsed.why, sizeof parsed.why, why, told);
    va_end(told);
    return line_says::unchecked;
}

static const char not_ours[] = "%s is not an algorithm tarnel checks";

static bool is_tag_letter(char c)
{
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '-' || c == '/';
}

static bool is_blank(char c) { return c == ' ' || c == '\t'; }

// The length of kind's digest in base64, its padding and all.
static std::size_t base64_length(digest_kind kind) { return 4 * ((digest_size(kind) + 2) / 3); }

// A digest in hex digits, or in base64 as cksum --base64 writes it.
static bool read_digest(const char* text, std::size_t length, digest_kind kind, unsigned char* into)
{
    return read_hex(text, length, kind, into) ||
           (length == base64_length(kind) &&
            digest_from_base64(text, length, into, digest_size(kind)));
}

// "SHA256 (name) = HEX": the line names its own algorithm. A tag that names
// no algorithm this build checks, or a digest that is not the tag's, still
// names its file. Read as sha256sum -c reads it, with the blanks around the
// "(" that rhash pads a tag with ("MD5   (name) = HEX") and that openssl dgst
// leaves out ("SHA2-256(name)= HEX"): the name ends at the last ")", and
// blanks may stand on either side of the "=".
static line_says parse_tagged(char* line, std::size_t length, list_line& parsed)
{
    std::size_t tag = 0;
    while (tag < length && tag <= 32 && is_tag_letter(line[tag]))
        ++tag;
    std::size_t open = tag;
    while (open < length && is_blank(line[open]))
        ++open;
    if (tag == 0 || tag > 32 || open == length || line[open] != '(')
        return line_says::nothing;
    char* const name = line + open + 1;
    char* end = line + length;
    while (end > name && end[-1] != ')')
        --end;
    if (end == name)
        return line_says::nothing;
    char* close = end - 1; // the last ")"
    const char* digest = end;
    while (is_blank(*digest))
        ++digest;
    if (close == name || *digest != '=')
        return line_says::nothing;
    ++digest;
    while (is_blank(*digest))
        ++digest;
    if (digest == line + length)
        return line_says::nothing;
    *close = '\0';
    parsed.name = name;
    char spelt[40];
    std::snprintf(spelt, sizeof spelt, "%.*s", static_cast<int>(tag), line);
    for (const named_kind& named : tags) {
        if (!same_letters(line, tag, named.name))
            continue;
        parsed.kind = named.kind;
        if (read_digest(digest, static_cast<std::size_t>(line + length - digest), named.kind,
                        parsed.digest))
            return line_says::entry;
        return unchecked(parsed, "its %s digest is neither %zu hex digits nor base64",
                         kind_name(named.kind), 2 * digest_size(named.kind));
    }
    return unchecked(parsed, not_ours, spelt);
}

// The kinds an untagged digest of this many hex digits may be, by what the
// list's name says.
// The one of kinds whose digest has this many hex digits.
template <std::size_t count>
static bool kind_of_length(const digest_kind (&kinds)[count], std::size_t digits,
                           list_line& parsed)
{
    for (digest_kind kind : kinds) {
        if (digits == 2 * digest_size(kind)) {
            parsed.kind = kind;
            return true;
        }
    }
    return false;
}

static const digest_kind by_length[] = {digest_kind::md5,    digest_kind::sha1,
                                        digest_kind::sha224, digest_kind::sha256,
                                        digest_kind::sha384, digest_kind::sha512};
static const digest_kind blake2b_kinds[] = {digest_kind::blake2b_160, digest_kind::blake2b_256,
                                            digest_kind::blake2b_384, digest_kind::blake2b_512};

static line_says untagged_kind(const list_form& form, std::size_t digits, list_line& parsed)
{
    switch (form.untagged) {
    case untagged_lines::one_kind:
        parsed.kind = form.kind;
        if (digits == 2 * digest_size(form.kind))
            return line_says::entry;
        return unchecked(parsed, "a digest of %zu hex digits is no %s", digits,
                         kind_name(form.kind));
    case untagged_lines::blake2b:
        if (kind_of_length(blake2b_kinds, digits, parsed))
            return line_says::entry;
        return unchecked(parsed, "a digest of %zu hex digits is no BLAKE2b that tarnel checks",
                         digits);
    case untagged_lines::by_length:
        if (kind_of_length(by_length, digits, parsed))
            return line_says::entry;
        return unchecked(parsed, "a digest of %zu hex digits is of no algorithm tarnel checks",
                         digits);
    case untagged_lines::not_checked:
        break;
    }
    return unchecked(parsed, not_ours, form.algorithm);
}

// The kind whose digest in base64 has this many letters, of those the list's
// form allows; false for none.
template <std::size_t count>
static bool base64_kind_of(const digest_kind (&kinds)[count], std::size_t letters,
                           digest_kind& kind)
{
    for (digest_kind each : kinds) {
        if (letters == base64_length(each)) {
            kind = each;
            return true;
        }
    }
    return false;
}

static bool base64_kind(const list_form& form, std::size_t letters, digest_kind& kind)
{
    switch (form.untagged) {
    case untagged_lines::one_kind:
        kind = form.kind;
        return letters == base64_length(form.kind);
    case untagged_lines::blake2b:
        return base64_kind_of(blake2b_kinds, letters, kind);
    case untagged_lines::by_length:
        return base64_kind_of(by_length, letters, kind);
    case untagged_lines::not_checked:
        break;
    }
    return false;
}

// Where the name begins after a digest and the blank that ends it: a space
// or '*' after that blank is the mode, not the name's.
static char* name_after_digest(char* line, std::size_t digest_end)
{
    const bool mode = line[digest_end + 1] == ' ' || line[digest_end + 1] == '*';
    return line + digest_end + (mode ? 2 : 1);
}

// "HEX  name" (text mode), "HEX *name" (binary mode), or "HEX name" as BSD
// tools write it reversed, which checksum tools read as well; sha256sum -c
// takes a tab for the blank after the digest too, and base64 for the hex
// (cksum --base64 --untagged).
// A first word of a digest's length that is not all hex digits is a damaged
// digest, still naming its file: the join must not pass it in silence.
static line_says word_digest(char* line, std::size_t length, const list_form& form,
                             list_line& parsed)
{
    std::size_t word = 0;
    while (word < length && !is_blank(line[word]))
        ++word;
    if (word == 0 || length < word + 2 || form.untagged == untagged_lines::not_checked)
        return line_says::nothing;
    if (base64_kind(form, word, parsed.kind)) {
        parsed.name = name_after_digest(line, word);
        if (digest_from_base64(line, word, parsed.digest, digest_size(parsed.kind)))
            return line_says::entry;
        return unchecked(parsed, "its %s digest is neither hex digits nor base64",
                         kind_name(parsed.kind));
    }
    if (untagged_kind(form, word, parsed) != line_says::entry)
        return line_says::nothing;
    parsed.name = name_after_digest(line, word);
    return unchecked(parsed, "its %s digest holds a character that is no hex digit",
                     kind_name(parsed.kind));
}

static line_says parse_untagged(char* line, std::size_t length, const list_form& form,
                                list_line& parsed)
{
    const std::size_t digits = hex_digits(line, length);
    if (digits == 0 || length < digits + 2 || !is_blank(line[digits]))
        return word_digest(line, length, form, parsed);
    parsed.name = name_after_digest(line, digits);
    const line_says says = untagged_kind(form, digits, parsed);
    if (says == line_says::entry)
        read_hex(line, digits, parsed.kind, parsed.digest);
    return says;
}

// "name HEX8": the name may hold spaces, so the digest is the last field.
// entry; or unchecked where that field is no CRC-32, with the name's end in
// name_end, the line left whole for the other forms; or nothing.
static line_says parse_sfv(char* line, std::size_t length, list_line& parsed,
                           std::size_t& name_end)
{
    while (length > 0 && is_blank(line[length - 1]))
        --length;
    std::size_t field = length;
    while (field > 0 && !is_blank(line[field - 1]))
        --field;
    name_end = field;
    while (name_end > 0 && is_blank(line[name_end - 1]))
        --name_end;
    if (line[0] == ';' || name_end == 0 || name_end == field)
        return line_says::nothing;
    parsed.kind = digest_kind::crc32;
    // A last field of a CRC-32's length, or of hex digits alone, is a CRC-32
    // damaged; any other is a word of another form (a name after a digest).
    const std::size_t digits = length - field;
    if (!read_hex(line + field, digits, parsed.kind, parsed.digest))
        return digits == 8 || (digits <= 16 && hex_digits(line + field, digits) == digits)
                   ? unchecked(parsed, "its CRC-32 is not 8 hex digits")
                   : line_says::nothing;
    line[name_end] = '\0';
    parsed.name = line;
    return line_says::entry;
}

// A tagged line, or where untagged_too an untagged one, with the blanks
// before it skipped and its name unescaped after a leading backslash.
static line_says tagged_or_untagged(char* line, std::size_t length, const list_form& form,
                                    bool names_as_written, bool untagged_too, list_line& parsed)
{
    char* text = line;
    while (is_blank(*text))
        ++text;
    const bool escaped = !names_as_written && *text == '\\';
    if (escaped)
        ++text;
    const std::size_t rest = length - static_cast<std::size_t>(text - line);
    line_says says = parse_tagged(text, rest, parsed);
    if (says == line_says::nothing && untagged_too)
        says = parse_untagged(text, rest, form, parsed);
    if (says == line_says::nothing || *parsed.name == '\0' || (escaped && !unescape(parsed.name)))
        return line_says::nothing;
    return says;
}

line_says parse_list_line(char* line, std::size_t length, const list_form& form,
                          bool names_as_written, list_line& parsed)
{
    // A NUL would end the name early, and so name another file.
    if (length == 0 || std::memchr(line, '\0', length) != nullptr)
        return line_says::nothing;
    if (form.layout != list_layout::sfv)
        return tagged_or_untagged(line, length, form, names_as_written, true, parsed);
    // In an SFV list a tagged line with a digest (rhash's "CRC32 (name) = HEX8")
    // is read as tagged: its last field would pass for a CRC-32 of a name that
    // holds its tag. The line is read from a copy, since the tag's reading
    // ends the name in place.
    static char copy[line_max + 1];
    if (length <= line_max) {
        std::memcpy(copy, line, length + 1);
        if (tagged_or_untagged(copy, length, form, names_as_written, false, parsed) == line_says::entry)
            return line_says::entry;
    }
    std::size_t sfv_name_end = 0;
    const line_says sfv_says = parse_sfv(line, length, parsed, sfv_name_end);
    if (sfv_says == line_says::entry)
        return line_says::entry;
    const line_says says = tagged_or_untagged(line, length, form, names_as_written, false, parsed);
    // An SFV line whose last field is no CRC-32, in no other form either.
    // parse_sfv gave its reason, which no other form has written over.
    if (says == line_says::nothing && sfv_says == line_says::unchecked) {
        line[sfv_name_end] = '\0';
        parsed.name = line;
        return line_says::unchecked;
    }
    return says;
}

// The endings of a list's name that tell its algorithm.
static const named_kind extensions[] = {
    {".md5", digest_kind::md5},       {".sha1", digest_kind::sha1},
    {".sha224", digest_kind::sha224}, {".sha256", digest_kind::sha256},
    {".sha384", digest_kind::sha384}, {".sha512", digest_kind::sha512}};
static const named_kind sums_names[] = {
    {"md5", digest_kind::md5},       {"sha1", digest_kind::sha1},
    {"sha224", digest_kind::sha224}, {"sha256", digest_kind::sha256},
    {"sha384", digest_kind::sha384}, {"sha512", digest_kind::sha512}};

static bool one_kind(list_form& form, digest_kind kind)
{
    form = list_form{list_layout::untagged, untagged_lines::one_kind, kind, ""};
    return true;
}

// What a ...SUMS name says before its "SUMS": an algorithm (SHA256SUMS,
// SHA-256SUMS), BLAKE2b (B2SUMS), none (SUMS, CHECKSUMS), or any other word,
// which may be an algorithm this build does not check (B3SUMS, BLAKE2sSUMS,
// XXHSUMS) and so is never read by its digests' length.
static bool form_of_sums(const char* name, std::size_t length, list_form& form)
{
    while (length > 0 && std::strchr("-_. ", name[length - 1]) != nullptr)
        --length;
    std::size_t token = length;
    while (token > 0 && (std::isalnum(static_cast<unsigned char>(name[token - 1])) != 0 ||
                         name[token - 1] == '-'))
        --token;
    char word[32];
    std::size_t letters = 0;
    for (std::size_t i = token; i < length && letters + 1 < sizeof word; ++i)
        if (name[i] != '-')
            word[letters++] = static_cast<char>(std::tolower(static_cast<unsigned char>(name[i])));
    word[letters] = '\0';
    static const named_kind sha2_names[] = {{"sha2224", digest_kind::sha224},
                                           {"sha2256", digest_kind::sha256},
                                           {"sha2384", digest_kind::sha384},
                                           {"sha2512", digest_kind::sha512}};
    for (const named_kind& named : sums_names)
        if (ends_with(word, letters, named.name))
            return one_kind(form, named.kind);
    for (const named_kind& named : sha2_names)
        if (ends_with(word, letters, named.name))
            return one_kind(form, named.kind);
    form = list_form{list_layout::untagged, untagged_lines::blake2b, digest_kind::blake2b_512, ""};
    if (ends_with(word, letters, "b2") || ends_with(word, letters, "blake2b") ||
        ends_with(word, letters, "blake2"))
        return true;
    form.untagged = untagged_lines::by_length;
    if (letters == 0 || ends_with(word, letters, "check"))
        return true;
    form.untagged = untagged_lines::not_checked;
    std::snprintf(form.algorithm, sizeof form.algorithm, "%.*s",
                  static_cast<int>(length - token), name + token);
    for (char* c = form.algorithm; *c != '\0'; ++c)
        *c = static_cast<char>(std::toupper(static_cast<unsigned char>(*c)));
    return true;
}

// "CHECKSUM" alone or as the last word of a name, as distributions call the
// list beside an image (Fedora-...-x86_64-CHECKSUM).
static bool is_checksum_word(const char* name, std::size_t length)
{
    const std::size_t size = std::strlen("checksum");
    return ends_with(name, length, "checksum") &&
           (length == size || std::strchr("-_. ", name[length - size - 1]) != nullptr);
}

// "movie.sha256sum", "movie.md5sum": the word after the last dot.
static bool is_dot_sum(const char* name, std::size_t length)
{
    if (!ends_with(name, length, "sum"))
        return false;
    std::size_t word = length - 3;
    while (word > 0 && std::isalnum(static_cast<unsigned char>(name[word - 1])) != 0)
        --word;
    return word > 0 && word < length - 3 && name[word - 1] == '.';
}

bool list_form_of(const char* name, list_form& form)
{
    std::size_t length = std::strlen(name);
    // Most entries beside the pieces are pieces: their last letter alone
    // passes them over, so that the directory read costs a join of 20,000
    // pieces next to nothing.
    const int last = length > 0 ? std::tolower(static_cast<unsigned char>(name[length - 1])) : 0;
    if (last == 0 || std::strchr("512346bvcstm", last) == nullptr ||
        (last == 't' && !ends_with(name, length, ".txt")))
        return false;
    for (const named_kind& extension : extensions)
        if (ends_with(name, length, extension.name))
            return one_kind(form, extension.kind);
    form = list_form{list_layout::untagged, untagged_lines::blake2b, digest_kind::blake2b_512, ""};
    if (ends_with(name, length, ".b2") || ends_with(name, length, ".blake2b"))
        return true;
    form.layout = list_layout::sfv;
    if (ends_with(name, length, ".sfv"))
        return true;
    form.layout = list_layout::crc_file;
    if (ends_with(name, length, ".crc"))
        return true;
    form.layout = list_layout::untagged;
    const bool text = ends_with(name, length, ".txt");
    if (text)
        length -= 4;
    if (ends_with(name, length, "sums"))
        return form_of_sums(name, length - 4, form);
    // "sha256sum.txt", "md5sum.txt", "checksum.txt"; without ".txt" only the
    // names above, since many a word ends in "sum".
    if (text ? ends_with(name, length, "sum")
             : is_checksum_word(name, length) || is_dot_sum(name, length))
        return form_of_sums(name, length - 3, form);
    return false;
}


static bool is_separator(char c) { return c == '/' || (c == '\\' && backslash_separates()); }

static bool has_drive(const char* name)
{
    return backslash_separates() && std::isalpha(static_cast<unsigned char>(name[0])) &&
           name[1] == ':';
}

static bool is_absolute(const char* name) { return is_separator(name[0]) || has_drive(name); }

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

// The working directory as the job's names are spelt, read once; empty when
// it has no name, and relative names are then compared as they stand.
static const char* working_directory()
{
    static const char* name = nullptr;
    if (name == nullptr)
        name = working_directory_name();
    return name;
}

// The absolute path of name read against directory, written for a comparison
// by its letters: the working directory before a relative one, no empty or "."
// parts, one "/" between parts, in one letter case where any case matches.
// False when it does not fit.
static bool normalize(const char* directory, const char* name, char* into, std::size_t size)
{
    path_text path{into, size, 0};
    const bool relative = !is_absolute(name) && !is_absolute(directory);
    const char* from = is_absolute(name) ? name : relative ? working_directory() : directory;
    if (*from == '\0')
        from = directory;
    bool ok = !is_separator(*from) || add_char(path, '/');
    if (relative)
        ok = ok && add_parts(path, working_directory());
    if (!is_absolute(name))
        ok = ok && add_parts(path, directory);
    ok = ok && add_parts(path, name);
    into[path.length] = '\0';
    return ok;
}

// The join's count of the piece whose name ends in tail: its number's
// digits, then the naming's suffix.
static std::int32_t piece_number(const char* tail)
{
    std::size_t digits = 0;
    while (tail[digits] >= '0' && tail[digits] <= '9')
        ++digits;
    return std::strcmp(tail + digits, naming.suffix) == 0 ? piece_count_of(tail, digits) : -1;
}

std::int32_t file_named(const char* directory, const char* entry)
{
    static char path[line_max + 3 * name_size], output[2 * name_size + 1];
    static char first_piece[piece_name_size], piece[piece_name_size + name_size + 1];
    if (!normalize(directory, entry, path, sizeof path))
        return -1;
    if (normalize("", output_name, output, sizeof output) && std::strcmp(path, output) == 0)
        return 0;
    form_piece_name(first_piece, 1);
    if (!normalize("", first_piece, piece, sizeof piece))
        return -1;
    // What the first piece's name holds before its number.
    const std::size_t stem =
        std::strlen(piece) - static_cast<std::size_t>(naming.digits) - std::strlen(naming.suffix);
    if (std::strncmp(path, piece, stem) != 0)
        return -1;
    return piece_number(path + stem);
}


// Base letters of U+00C0 to U+017F, '*' for the two signs among them.
static const char latin_letters[] = "aaaaaaaceeeeiiiidnooooo*ouuuuyts"
                                    "aaaaaaaceeeeiiiidnooooo*ouuuuyty"
                                    "aaaaaacccccccc" "dddd" "eeeeeeeeee" "gggggggg" "hhhh"
                                    "iiiiiiiiii" "ii" "jj" "kkk" "llllllllll" "nnnnnnnnn"
                                    "oooooooo" "rrrrrr" "ssssssss" "tttttt" "uuuuuuuuuuuu" "ww"
                                    "yyy" "zzzzzz" "s";
static_assert(sizeof latin_letters == 0x180 - 0xC0 + 1, "one letter for each code point");

// One code point of a two-byte UTF-8 sequence as a folding file system may
// compare it: -1 for a combining accent (dropped), the base letter of an
// accented Latin one, the small letter of a capital Greek or Cyrillic one.
static int folded_point(int point)
{
    if (point >= 0x300 && point < 0x370)
        return -1;
    if (point >= 0xC0 && point < 0x180 && latin_letters[point - 0xC0] != '*')
        return latin_letters[point - 0xC0];
    if ((point >= 0x391 && point <= 0x3A9) || (point >= 0x410 && point < 0x430))
        return point + 0x20;
    if (point >= 0x400 && point < 0x410)
        return point + 0x50;
    return point == 0x3C2 ? 0x3C3 : point; // final sigma
}

// A name as a file system that folds names might read it: letters in one
// case and without their accents, whether composed or combining, in Latin,
// Greek and Cyrillic. Names that differ here are no one name where a file
// system folds those letters; names that agree may be, and the file's
// identity tells. At most as long as the name.
static std::size_t loose_form(const char* name, std::size_t length, char* into)
{
    std::size_t used = 0;
    for (std::size_t i = 0; i < length; ++i) {
        const unsigned char c = static_cast<unsigned char>(name[i]);
        const unsigned char next = i + 1 < length ? static_cast<unsigned char>(name[i + 1]) : 0;
        if (c < 0xC2 || c >= 0xE0 || (next & 0xC0) != 0x80) {
            into[used++] = static_cast<char>(std::tolower(c));
            continue;
        }
        ++i;
        const int point = folded_point((c & 0x1F) << 6 | (next & 0x3F));
        if (point >= 0x80) {
            into[used++] = static_cast<char>(0xC0 | point >> 6);
            into[used++] = static_cast<char>(0x80 | (point & 0x3F));
        } else if (point >= 0) {
            into[used++] = static_cast<char>(point);
        }
    }
    return used;
}

// A last part of one of the job's names, stored with its loose form for as long
// as the name stays, so that each line of a list is compared with it at once.
struct job_part {
    char name[name_size];
    std::size_t length;
    char form[name_size];
    std::size_t form_length;
};

static const job_part& known(job_part& part, const char* name)
{
    if (std::strcmp(part.name, name) != 0) {
        std::snprintf(part.name, sizeof part.name, "%s", name);
        part.length = std::strlen(part.name);
        part.form_length = loose_form(part.name, part.length, part.form);
    }
    return part;
}

static bool beyond_ascii(const char* text, std::size_t length)
{
    for (std::size_t i = 0; i < length; ++i)
        if (static_cast<unsigned char>(text[i]) >= 0x80)
            return true;
    return false;
}

// True when a name may be the job's where the file system folds names: in the
// loose form above, or, beyond ASCII, as the platform compares them (Unicode
// case on Windows). ASCII names of another length never are.
static bool may_be(const char* name, std::size_t length, const job_part& part)
{
    static char form[line_max + 1];
    const bool ascii = !beyond_ascii(name, length) && !beyond_ascii(part.name, part.length);
    if (length > line_max || (ascii && length != part.length))
        return false;
    const std::size_t used = loose_form(name, length, form);
    return (used == part.form_length && std::memcmp(form, part.form, used) == 0) ||
           (!ascii && names_match_in_any_case(name, length, part.name, part.length));
}

// How many digits the text ends in, before end.
static std::size_t digits_before(const char* text, std::size_t end)
{
    std::size_t digits = 0;
    while (digits < end && text[end - 1 - digits] >= '0' && text[end - 1 - digits] <= '9')
        ++digits;
    return digits;
}

// The number of the piece that a last part may name where the file system
// folds names or drops trailing dots and spaces (FAT): the stem's last part
// in any form, its number's digits and the suffix in any case; -1 for none.
static std::int32_t piece_resembled(const char* part)
{
    static job_part base;
    const std::size_t end = number_end(part);
    if (end == not_a_piece)
        return -1;
    // Digits that end the stem belong to it: beside base cd, cd10001.cut is
    // piece 10001, and beside base cd1, piece 1 (cd10001.cut).
    const job_part& stem_of = known(base, last_part(naming.stem));
    const std::size_t stem_digits = digits_before(stem_of.name, stem_of.length);
    const std::size_t digits = digits_before(part, end);
    if (digits < stem_digits + static_cast<std::size_t>(naming.digits))
        return -1;
    const std::size_t stem = end - digits + stem_digits;
    char tail[16];
    if (end - stem + std::strlen(naming.suffix) >= sizeof tail || !may_be(part, stem, stem_of))
        return -1;
    std::snprintf(tail, sizeof tail, "%.*s%s", static_cast<int>(end - stem), part + stem,
                  naming.suffix);
    return piece_number(tail);
}

std::int32_t file_resembled(const char* entry)
{
    static job_part output;
    const char* part = last_part(entry);
    const std::int32_t piece = piece_resembled(part);
    if (piece > 0)
        return piece;
    const job_part& output_part = known(output, last_part(output_name));
    return output_part.length > 0 && may_be(part, std::strlen(part), output_part) ? 0 : -1;
}

// The identities of the pieces that entries spelt otherwise may name, each
// asked once, and false for a piece that is not there.
static std::map<std::int32_t, std::pair<bool, file_id>> piece_identities;

static bool piece_identity(std::int32_t number, file_id& id)
{
    static char name[piece_name_size];
    auto known = piece_identities.find(number);
    if (known == piece_identities.end()) {
        form_piece_name(name, number);
        file_id found{};
        const bool there = identity_of(name, found);
        known = piece_identities.emplace(number, std::make_pair(there, found)).first;
    }
    id = known->second.second;
    return known->second.first;
}

// Which of the job's files an entry of a list in directory leads to. Only an
// entry whose last part may name one of them is looked at further: by its
// absolute name first, and where that differs, by the identity of the file it
// leads to, from one status call. An entry that leads to no file names a
// piece only by the piece's absolute name.
static std::int32_t file_led_to(const char* directory, const char* entry)
{
    static char path[line_max + name_size];
    // A last part that no job file's resembles cannot be spelt as one either.
    const std::int32_t resembled = file_resembled(entry);
    if (resembled < 0)
        return -1;
    const std::int32_t spelt = file_named(directory, entry);
    if (spelt >= 0)
        return spelt;
    file_id id{}, job_file{};
    if (std::snprintf(path, sizeof path, "%s%s", is_absolute(entry) ? "" : directory, entry) >=
            static_cast<int>(sizeof path) ||
        !identity_of(path, id))
        return -1;
    if (output_identity(job_file) && same_file(id, job_file))
        return 0;
    return resembled > 0 && piece_identity(resembled, job_file) && same_file(id, job_file)
               ? resembled
               : -1;
}

static bool comes_before(const list_entry& a, const list_entry& b)
{
    if (a.file != b.file)
        return a.file < b.file;
    if (a.kind != b.kind)
        return a.kind < b.kind;
    if (a.list != b.list)
        return a.list < b.list;
    return std::memcmp(a.digest, b.digest, digest_size(a.kind)) < 0;
}

static std::size_t entries_compacted; // how many there were after the last compaction

static bool same_file_kind_list(const list_entry& a, const list_entry& b)
{
    return a.file == b.file && a.kind == b.kind && a.list == b.list;
}

// One entry for each file, kind and list: a list that repeats a line, or
// gives a file two digests, costs no memory for it, and such a file cannot
// match its list.
static void compact_entries()
{
    std::sort(entries.begin(), entries.end(), comes_before);
    std::size_t used = 0;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (used > 0 && same_file_kind_list(entries[used - 1], entries[i])) {
            list_entry& first = entries[used - 1];
            first.conflicting = first.conflicting || entries[i].conflicting ||
                                std::memcmp(first.digest, entries[i].digest,
                                            digest_size(first.kind)) != 0;
            continue;
        }
        entries[used++] = entries[i];
    }
    entries.resize(used);
    entries_compacted = used;
}

static void note_unreadable(checksum_list& list)
{
    list.unreadable = true;
    std::snprintf(list.reason, sizeof list.reason, "%s", list_error());
}

// The first reason is the one told.
static void note_unchecked(checksum_list& list, const char* why)
{
    if (!list.unchecked)
        std::snprintf(list.why, sizeof list.why, "%s", why);
    list.unchecked = true;
}

static int list_read; // the list whose lines are being read

// A piece named by a line that cannot be checked: no removal may take its
// word, nor any later piece's.
static void note_unchecked_piece(checksum_list& list, std::int32_t file, const char* why)
{
    note_unchecked(list, why);
    if (file <= 0 || (list.first_unchecked_piece != 0 && list.first_unchecked_piece <= file))
        return;
    list.first_unchecked_piece = file;
    std::snprintf(list.piece_why, sizeof list.piece_why, "%s", why);
}
// Whether a line of the list being read has named one of the job's files.
static bool list_named_a_file;

static void add_entry(std::int32_t file, digest_kind kind, const unsigned char* digest)
{
    list_entry entry{file, kind, list_read, {}, entry_state::unchecked, false};
    std::memcpy(entry.digest, digest, digest_size(kind));
    entries.push_back(entry);
    // Compacted each time the entries have doubled since the last time, so
    // that the sorts together cost a constant factor over one sort of all
    // the lines and memory stays within twice what is stored; the 4096 spares a
    // small list any sort before its end, where it is compacted anyway.
    if (entries.size() >= 2 * entries_compacted + 4096)
        compact_entries();
}

// Keeps the entry of one line if it names one of the job's files.
static void take_line(char* line, std::size_t length, const char* directory,
                      const list_form& form, bool names_as_written)
{
    list_line parsed;
    const line_says says = parse_list_line(line, length, form, names_as_written, parsed);
    if (says == line_says::nothing)
        return;
    const std::int32_t file = file_led_to(directory, parsed.name);
    if (file < 0)
        return;
    list_named_a_file = true;
    if (says == line_says::unchecked)
        note_unchecked_piece(checksum_lists[static_cast<std::size_t>(list_read)], file, parsed.why);
    else
        add_entry(file, parsed.kind, parsed.digest);
}

// What a file manager's .crc gives of the one file it names; a field that
// cannot be read is told, and checks nothing, the others still do.
struct crc_file {
    char name[line_max + 1];
    long long size;
    unsigned char crc[4];
    bool named, sized, has_crc;
    const char* fault;
};
static crc_file crc_given;

// The text with the blanks around it left out.
static const char* trimmed(const char* text, std::size_t& length)
{
    while (length > 0 && is_blank(*text))
        ++text, --length;
    while (length > 0 && is_blank(text[length - 1]))
        --length;
    return text;
}

static void take_crc_line(const char* line, std::size_t length)
{
    const char* equals = static_cast<const char*>(std::memchr(line, '=', length));
    if (equals == nullptr)
        return;
    std::size_t key_length = static_cast<std::size_t>(equals - line);
    std::size_t value_length = length - key_length - 1;
    const char* key = trimmed(line, key_length);
    const char* value = trimmed(equals + 1, value_length);
    if (same_letters(key, key_length, "filename") && value_length > 0) {
        std::snprintf(crc_given.name, sizeof crc_given.name, "%.*s", static_cast<int>(value_length),
                      value);
        crc_given.named = true;
    } else if (same_letters(key, key_length, "size")) {
        crc_given.sized = value_length > 0 && value_length < 19 &&
                          std::strspn(value, "0123456789") >= value_length;
        crc_given.size = crc_given.sized ? std::atoll(value) : 0;
        if (!crc_given.sized)
            crc_given.fault = "its size is not a number of bytes";
    } else if (same_letters(key, key_length, "crc32")) {
        crc_given.has_crc = read_hex(value, value_length, digest_kind::crc32, crc_given.crc);
        if (!crc_given.has_crc)
            crc_given.fault = "its crc32 is not 8 hex digits";
    }
}

bool crc_file_name(const char* path, char* into, std::size_t size)
{
    static char chunk[64 << 10];
    crc_given = crc_file{};
    int handle = -1;
    bool read = open_list(path, handle) == piece_open::opened;
    // A file manager's .crc is a few short lines: one that does not end
    // within 64 KiB is none of its.
    const long got = read ? read_list(handle, chunk, sizeof chunk) : -1;
    close_list(handle);
    // Nor is one that holds a NUL: its name could end there.
    if (got < 0 || static_cast<std::size_t>(got) == sizeof chunk ||
        std::memchr(chunk, '\0', static_cast<std::size_t>(got)) != nullptr)
        return false;
    const char* const end = chunk + got;
    for (const char* line = chunk; line < end;) {
        const char* feed = static_cast<const char*>(std::memchr(line, '\n', static_cast<std::size_t>(end - line)));
        const char* line_end = feed != nullptr ? feed : end;
        std::size_t length = static_cast<std::size_t>(line_end - line);
        if (length > 0 && line[length - 1] == '\r')
            --length;
        take_crc_line(line, length);
        line = line_end + 1;
    }
    read = !crc_given.named || std::strlen(crc_given.name) < size;
    if (read)
        std::snprintf(into, size, "%s", crc_given.named ? crc_given.name : "");
    crc_given = crc_file{};
    return read;
}

// A size said again, by the same .crc read from the other directory, is one claim.
static void claim_size(long long size)
{
    for (const size_claim& claim : output_sizes)
        if (claim.list == list_read && claim.size == size)
            return;
    output_sizes.push_back(size_claim{list_read, size});
}

// The .crc's file, once all its lines are read: a CRC-32 to check, and for
// the output the size it must have.
static void take_crc_file(const char* directory)
{
    const std::int32_t file = crc_given.named ? file_led_to(directory, crc_given.name) : -1;
    if (file < 0)
        return;
    list_named_a_file = true;
    if (crc_given.fault != nullptr)
        note_unchecked_piece(checksum_lists[static_cast<std::size_t>(list_read)], file,
                             crc_given.fault);
    if (crc_given.has_crc)
        add_entry(file, digest_kind::crc32, crc_given.crc);
    if (crc_given.sized && file == 0)
        claim_size(crc_given.size);
}

// How a list's lines end: in a line feed, or in a NUL as sha256sum -z ends
// them, whose names are written as they are, unescaped.
enum class line_end { line_feed, nul };

static void take(char* line, std::size_t length, const char* directory, const list_form& form,
                 line_end ends)
{
    if (ends == line_end::line_feed && length > 0 && line[length - 1] == '\r')
        --length;
    line[length] = '\0';
    // Lists saved by Windows editors start with a byte order mark, and lists
    // joined with cat carry it into a line of their own.
    if (length >= 3 && std::memcmp(line, "\xEF\xBB\xBF", 3) == 0) {
        line += 3;
        length -= 3;
    }
    if (form.layout == list_layout::crc_file)
        take_crc_line(line, length);
    else
        take_line(line, length, directory, form, ends == line_end::nul);
}

// A NUL is in no UTF-8 or ASCII text, and UTF-16 is full of them. Such a list
// is told where it is UTF-16, or where any of its lines named one of the
// job's files; any other file whose name ends as a list's (a program, a disk
// image) is no list of this job's. Its lines are no entries.
static void not_text(checksum_list& list, bool utf16)
{
    // Which pieces its lines name is not told: none may take their word.
    if (utf16 || list_named_a_file)
        note_unchecked_piece(list, 1, utf16 ? "it is UTF-16 text, and tarnel reads UTF-8" : "it is not text");
    entries.erase(std::remove_if(entries.begin(), entries.end(),
                                 [](const list_entry& entry) { return entry.list == list_read; }),
                  entries.end());
}

// A byte order mark; or, in the first 512 bytes, every NUL on the same side
// of its two-byte unit, and at least half the units of an ASCII character
// (a list's lines are mostly hex digits and names).
static bool starts_as_utf16(const char* chunk, std::size_t size)
{
    if (size >= 2 && (std::memcmp(chunk, "\xFF\xFE", 2) == 0 || std::memcmp(chunk, "\xFE\xFF", 2) == 0))
        return true;
    const std::size_t units = std::min<std::size_t>(size, 512) / 2;
    std::size_t nul_second = 0, nul_first = 0;
    for (std::size_t i = 0; i < units; ++i) {
        const bool first = chunk[2 * i] == '\0', second = chunk[2 * i + 1] == '\0';
        if (first && second)
            return false;
        nul_first += first ? 1 : 0;
        nul_second += second ? 1 : 0;
    }
    return units >= 4 && (nul_first == 0 || nul_second == 0) &&
           2 * (nul_first + nul_second) >= units;
}

// NULs and line ends alone.
static bool holds_no_text(const char* bytes, std::size_t size)
{
    for (std::size_t i = 0; i < size; ++i)
        if (bytes[i] != '\0' && bytes[i] != '\n' && bytes[i] != '\r')
            return false;
    return true;
}

// Reads the list line by line through two fixed buffers. A line ends at a
// line feed or a NUL. A list whose first NUL comes before its first line feed
// is sha256sum -z's, whose names are as written. In any other list NULs are
// no text: after its last line (an editor's or a download's padding) they end
// it; anywhere else they make it no list, and it is told where any of its
// lines names one of the job's files.
static void read_entries(int handle, checksum_list& list, const char* directory,
                         const list_form& form)
{
    static char chunk[64 << 10];
    static char line[line_max + 1];
    std::size_t length = 0;
    bool overlong = false;
    bool nul_seen = false, text_after_nul = false;
    line_end ends = line_end::line_feed;
    crc_given = crc_file{};
    list_named_a_file = false;
    for (bool first = true;; first = false) {
        const long got = read_list(handle, chunk, sizeof chunk);
        if (got < 0) {
            note_unreadable(list);
            return;
        }
        if (got == 0)
            break;
        const std::size_t size = static_cast<std::size_t>(got);
        const char* nul = static_cast<const char*>(std::memchr(chunk, '\0', size));
        if (first && nul != nullptr && starts_as_utf16(chunk, size)) {
            not_text(list, true);
            return;
        }
        if (first && nul != nullptr &&
            std::memchr(chunk, '\n', static_cast<std::size_t>(nul - chunk)) == nullptr)
            ends = line_end::nul;
        if (ends == line_end::line_feed && !text_after_nul) {
            const char* from = nul_seen ? chunk : nul;
            text_after_nul = from != nullptr && !holds_no_text(from, static_cast<std::size_t>(chunk + size - from));
            nul_seen = nul_seen || nul != nullptr;
        }
        for (const char *from = chunk, *end = chunk + size; from < end;) {
            const char* line_end_at = from;
            while (line_end_at < end && *line_end_at != '\n' && *line_end_at != '\0')
                ++line_end_at;
            const std::size_t part = static_cast<std::size_t>(line_end_at - from);
            overlong = overlong || length + part > line_max;
            if (!overlong)
                std::memcpy(line + length, from, part);
            length += overlong ? 0 : part;
            from += part;
            if (line_end_at == end)
                break;
            if (!overlong)
                take(line, length, directory, form, ends);
            length = 0;
            overlong = false;
            ++from;
        }
    }
    if (!overlong && length > 0)
        take(line, length, directory, form, ends);
    if (text_after_nul) {
        not_text(list, false);
        return;
    }
    if (form.layout == list_layout::crc_file)
        take_crc_file(directory);
}

// A list's name as a line of standard error shows it: a control character
// in a name from the directory would otherwise reach the terminal.
static std::string shown_name(const std::string& name)
{
    std::string shown = name;
    for (char& c : shown)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            c = '?';
    return shown;
}

static bool same_form(const list_form& one, const list_form& other)
{
    return one.layout == other.layout && one.untagged == other.untagged &&
           one.kind == other.kind && std::strcmp(one.algorithm, other.algorithm) == 0;
}

// The lists found so far by file, so that a directory of many lists costs
// one lookup a list.
static std::map<std::pair<std::uint64_t, std::pair<std::uint64_t, std::uint64_t>>, std::vector<int>>
    lists_of_file;

// Opens, reads and closes one list, if a regular file of that name is there
// that has not been read against this directory already as a list of this
// form. The same file reached from another directory is read again, as one
// list: its entries lead from there to other files. Under a name that tells
// another algorithm (a link named B3SUMS beside SHA256SUMS) it is another
// list.
static void look_for_list(const char* directory, const std::string& entry, int reading)
{
    list_form form{};
    if (!list_form_of(entry.c_str(), form))
        return;
    const std::string path = directory + entry;
    file_id id{};
    if (!regular_file_identity(path.c_str(), id)) {
        // A list there that this user may not reach (a link into a closed
        // folder, a loop of links) may name any piece: the join is not
        // checked, as with a list that cannot be read.
        if (status_of_piece(path.c_str()) == piece_open::refused) {
            checksum_lists.push_back(checksum_list{shown_name(path), id, form, {false, false}, true,
                                                   "the file its name leads to cannot be reached",
                                                   false, "", 0, ""});
        }
        return;
    }
    std::vector<int>& same = lists_of_file[{id.volume, {id.file[0], id.file[1]}}];
    int index = -1;
    for (int i : same) {
        if (!same_form(checksum_lists[static_cast<std::size_t>(i)].form, form))
            continue;
        if (checksum_lists[static_cast<std::size_t>(i)].read_in[reading])
            return;
        index = i;
    }
    // The output, under whatever name, holds no list of itself; nor does
    // anything but a regular file, whatever took the name since its status.
    int handle = -1;
    const piece_open opened = open_list(path.c_str(), handle);
    if (opened == piece_open::missing || opened == piece_open::is_output)
        return;
    if (index < 0) {
        index = static_cast<int>(checksum_lists.size());
        checksum_lists.push_back(
            checksum_list{shown_name(path), id, form, {false, false}, false, "", false, "", 0, ""});
        same.push_back(index);
    }
    checksum_list& list = checksum_lists[static_cast<std::size_t>(index)];
    list.read_in[reading] = true;
    list_read = index;
    if (opened == piece_open::opened)
        read_entries(handle, list, directory, form);
    else
        note_unreadable(list);
    close_list(handle);
}

// The names a directory that cannot be read is asked for, one status call
// each: four lists of their own name, four after the output, five after the
// base name.
static void fixed_names(std::vector<std::string>& names)
{
    static const char* const own_names[] = {"SHA256SUMS", "SHA512SUMS", "SHA1SUMS", "MD5SUMS"};
    static const char* const suffixes[] = {".sha256", ".sha512", ".sha1", ".md5"};
    const char* output_part = last_part(output_name);
    const char* base_part = last_part(base_name);
    names.assign(std::begin(own_names), std::end(own_names));
    for (const char* suffix : suffixes)
        names.push_back(std::string(output_part) + suffix);
    if (*base_part == '\0')
        return;
    for (const char* suffix : suffixes)
        names.push_back(std::string(base_part) + suffix);
    names.push_back(std::string(base_part) + ".sfv");
}

static std::vector<std::string> names_found;

static void add_if_a_list(const char* entry)
{
    list_form form{};
    if (list_form_of(entry, form))
        names_found.emplace_back(entry);
}

// Every list in the directory, in the order of their names' bytes.
static void look_in(const char* directory, int reading)
{
    names_found.clear();
    if (read_list_directory(directory, add_if_a_list))
        std::sort(names_found.begin(), names_found.end());
    else
        fixed_names(names_found);
    for (const std::string& entry : names_found)
        look_for_list(directory, entry, reading);
}

static bool same_directory(const char* one, const char* other)
{
    static char one_path[2 * name_size + 1], other_path[2 * name_size + 1];
    file_id one_id{}, other_id{};
    if (identity_of(*one == '\0' ? "." : one, one_id) &&
        identity_of(*other == '\0' ? "." : other, other_id))
        return same_file(one_id, other_id);
    return normalize("", one, one_path, sizeof one_path) &&
           normalize("", other, other_path, sizeof other_path) &&
           std::strcmp(one_path, other_path) == 0;
}

void read_lists()
{
    static char pieces_directory[name_size], output_directory[name_size];
    std::snprintf(pieces_directory, sizeof pieces_directory, "%.*s",
                  static_cast<int>(last_part(base_name) - base_name), base_name);
    std::snprintf(output_directory, sizeof output_directory, "%.*s",
                  static_cast<int>(last_part(output_name) - output_name), output_name);
    look_in(pieces_directory, 0);
    if (!same_directory(pieces_directory, output_directory))
        look_in(output_directory, 1);
    compact_entries();
}
