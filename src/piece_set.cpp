// tarnel PIECE: the set that one of its pieces names, as other splitters name
// their pieces or as tarnel's job file does. The set is every file of the
// same stem and numbering in the piece's folder, and the output goes there.
#include "joiner.h"
#include "lists.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>

// The stem that naming points at, and the folder's part of it.
static char set_stem[name_size];
static std::size_t folder_length;


static bool is_digit(char c) { return c >= '0' && c <= '9'; }

static bool is_there(const std::string& name)
{
    file_id id{};
    return identity_of(name.c_str(), id);
}

// The set's first piece is there under this naming.
static bool first_is_there(const piece_naming& tried)
{
    const piece_naming before = naming;
    naming = tried;
    static char first[piece_name_size];
    form_piece_name(first, 1);
    naming = before;
    return is_there(first);
}

static std::string folder() { return std::string(set_stem, folder_length); }

static set_found unnamed(const char* piece, const char* why)
{
    std::fflush(stdout);
    std::fprintf(stderr, "tarnel: %s %s; nothing was joined\n", piece, why);
    return set_found::unnamed;
}

// The output a file manager's NAME.crc gives NAME.001, ...: a name alone, in
// the pieces' folder. none where there is no such .crc or it names nothing;
// unnamed, told, where it names a path, which could lead anywhere.
static set_found output_from_crc(const char* piece, const std::string& crc)
{
    static char named[name_size];
    if (!is_there(crc))
        return set_found::none;
    if (!crc_file_name(crc.c_str(), named, sizeof named))
        return unnamed(piece, ("has a " + crc + " beside it that cannot be read whole").c_str());
    if (named[0] == '\0')
        return set_found::none;
    if (std::strcmp(named, ".") == 0 || std::strcmp(named, "..") == 0 ||
        std::strchr(named, '/') != nullptr ||
        (backslash_separates() && std::strpbrk(named, "\\:") != nullptr) ||
        folder_length + std::strlen(named) >= name_size)
        return unnamed(piece, ("has a " + crc + " beside it whose filename= is no name in its folder")
                                  .c_str());
    std::snprintf(output_name, name_size, "%s%s", folder().c_str(), named);
    return set_found::found;
}

// "NAME.EXT.001" to "NAME.EXT.999", then "NAME.EXT.1000", ...: three digits,
// or as many as a number with zeros before it has; from 000 where that piece
// is there. The output is NAME.EXT, or what NAME.EXT.crc names (a file
// manager's "NAME.001" with "NAME.crc").
static set_found numbered_after_a_dot(const char* piece, std::size_t digits)
{
    const std::size_t number_at = std::strlen(piece) - digits;
    naming = piece_naming{set_stem, piece[number_at] == '0' ? static_cast<int>(digits) : 3, "", 0};
    // Piece 1000 of a set numbered from 0001 has the digits of its first.
    for (int more = static_cast<int>(digits); more > naming.digits && piece[number_at] != '0'; --more) {
        const piece_naming wider{set_stem, more, "", 0};
        if (first_is_there(wider) || first_is_there(piece_naming{set_stem, more, "", 1})) {
            naming.digits = more;
            break;
        }
    }
    if (!first_is_there(naming))
        naming.first = 1;
    const std::string name(piece, number_at - 1);
    const set_found by_crc = output_from_crc(piece, name + ".crc");
    if (by_crc != set_found::none)
        return by_crc;
    std::snprintf(output_name, name_size, "%s", name.c_str());
    return set_found::found;
}

// split -d: "NAME00" or "NAME.00" to 89, then 9000 to 9899, 990000, ...;
// "NAME01" to "NAME99" with --numeric-suffixes=1; with -a, as many digits as
// it was given, and no more. The output is NAME; split's own prefix x names
// none.
static set_found numbered_by_split(const char* piece, int digits, bool widening)
{
    naming = piece_naming{set_stem, digits, "", 0, widening};
    if (!first_is_there(naming))
        naming.first = 1;
    // split widens its numbers only from 00 and without -a: from 01, or where
    // 90 follows 89, every number has two digits.
    naming.widening = widening && naming.first == 0 && !is_there(std::string(set_stem) + "90");
    std::size_t name_end = std::strlen(set_stem);
    if (name_end > folder_length && set_stem[name_end - 1] == '.')
        --name_end;
    const std::string name(set_stem + folder_length, name_end - folder_length);
    if (name.empty() || name == "x")
        return unnamed(piece, "is one of split's pieces under its own prefix x, which names no output");
    std::snprintf(output_name, name_size, "%s%s", folder().c_str(), name.c_str());
    return set_found::found;
}

// "base0001.cut": the output that a tarnel.txt beside the pieces gives for
// this base, else the one that base.crc names.
static set_found numbered_as_tarnel_does(const char* piece)
{
    const std::string base(set_stem + folder_length);
    std::ifstream job(folder() + job_file_name, std::ios::binary);
    if (job.is_open()) {
        // The folder's name came from the argument, the rest from the job.
        const bool unicode_argument = names_are_unicode;
        read_job(job);
        names_are_unicode = names_are_unicode || unicode_argument;
        // Digits that end the job's base belong to it: base cd1's piece 1
        // is cd10001.cut.
        const std::size_t base_length = std::strlen(base_name);
        const std::string whole(piece + folder_length, std::strlen(piece) - folder_length - 4);
        if (whole.compare(0, base_length, base_name) == 0 && whole.size() >= base_length + 4 &&
            whole.find_first_not_of("0123456789", base_length) == std::string::npos &&
            output_name[0] != '\0' && !job.bad()) {
            std::snprintf(set_stem, sizeof set_stem, "%s%s", folder().c_str(), base_name);
            const std::string output = output_name;
            const bool absolute = output[0] == '/' || (backslash_separates() &&
                                  (output[0] == '\\' || (output.size() > 1 && output[1] == ':')));
            std::snprintf(output_name, name_size, "%s%s", absolute ? "" : folder().c_str(),
                          output.c_str());
            std::snprintf(base_name, name_size, "%s", set_stem);
            return set_found::found;
        }
    }
    base_name[0] = output_name[0] = '\0';
    std::snprintf(base_name, name_size, "%s", set_stem);
    const set_found by_crc = output_from_crc(piece, folder() + base + ".crc");
    if (by_crc != set_found::none)
        return by_crc;
    return unnamed(piece, ("has no " + std::string(job_file_name) + " beside it that names base " +
                           base + ", nor a " + base + ".crc")
                              .c_str());
}

// The set's last part as its record names it: the number's least digits as
// "#", where the numbers start and how they grow.
static std::string recorded_set()
{
    const char* stem = last_part(naming.stem);
    return std::string(stem) + std::string(static_cast<std::size_t>(naming.digits), '#') +
           naming.suffix + " from " + std::to_string(naming.first) +
           (naming.widening ? " widening" : "");
}

std::string record_base()
{
    return std::strcmp(naming.suffix, ".cut") == 0 ? std::string(base_name) : recorded_set();
}

// A run that removed pieces may have removed the first: where its record is
// beside the output, the set goes on as that record names it.
static void naming_from_record()
{
    const std::string base = base_in_record_beside_output();
    if (base.empty())
        return;
    const int first_before = naming.first;
    const bool widening_before = naming.widening;
    for (const int first : {0, 1}) {
        for (const bool widening : {false, true}) {
            naming.first = first;
            naming.widening = widening;
            if (base == recorded_set())
                return;
        }
    }
    naming.first = first_before;
    naming.widening = widening_before;
}

// split's pieces under a prefix that ends in digits (movie.mp4 gives
// movie.mp400, part0 gives part000 and, past 89, part09000): how many of the
// name's last digits are the number, two or a widened four, where the stem
// before them has its first piece (00 or 01) there; 0 for none. Digits that
// start with a zero are a number of their own (split -a 3), unless the stem
// before the last two has widened pieces.
static std::size_t split_number_digits(const char* piece, std::size_t stem_end, std::size_t end)
{
    const auto first_there = [piece, end](std::size_t number_digits) {
        const std::string stem(piece, end - number_digits);
        return is_there(stem + "00") || is_there(stem + "01");
    };
    const std::size_t digits = end - stem_end;
    if (digits >= 5 && piece[end - 4] == '9' && piece[end - 3] != '9' && first_there(4))
        return 4;
    if (piece[stem_end] != '0' && !(digits % 2 == 0 && piece[stem_end] == '9') && first_there(2))
        return 2;
    if (piece[stem_end] == '0' && is_there(std::string(piece, end - 2) + "9000"))
        return 2;
    return 0;
}

set_found read_piece_set(const char* piece)
{
    const std::size_t length = std::strlen(piece);
    if (length == 0 || length >= name_size)
        return set_found::none;
    const std::size_t part = static_cast<std::size_t>(last_part(piece) - piece);
    folder_length = part;
    // The job file's naming is the one naming holds before a set is read.
    const bool cut = number_end(piece) == length - 4 && length - part > 4;
    const std::size_t end = cut ? length - 4 : length;
    std::size_t digits = 0;
    while (digits < end - part && is_digit(piece[end - 1 - digits]))
        ++digits;
    const std::size_t stem_end = end - digits;
    std::snprintf(set_stem, sizeof set_stem, "%.*s", static_cast<int>(stem_end), piece);
    const bool after_a_dot = stem_end > part + 1 && piece[stem_end - 1] == '.';
    // split's widened numbers (9000) where its first piece (00 or 01) is there.
    const bool widened = digits >= 4 && digits % 2 == 0 && digits <= 8 && piece[stem_end] == '9' &&
                         first_is_there(piece_naming{set_stem, 2, "", 0, true});
    const std::size_t split_digits =
        cut || after_a_dot || digits < 3 || digits > 9 ? 0 : split_number_digits(piece, stem_end, end);
    // Only a name that a naming gives is a piece; any other argument leaves
    // the run to the job file, as before tarnel took one.
    const bool numbered = cut ? digits >= 4
                              : digits >= 2 && digits <= 9 && stem_end > part &&
                                    (digits == 2 || widened || after_a_dot || split_digits > 0 ||
                                     piece[stem_end] == '0');
    if (!numbered)
        return set_found::none;
    if (!is_there(piece))
        return set_found::no_file;
    set_found found = set_found::none;
    if (cut)
        found = numbered_as_tarnel_does(piece);
    else if (split_digits > 0) {
        std::snprintf(set_stem, sizeof set_stem, "%.*s", static_cast<int>(end - split_digits), piece);
        found = numbered_by_split(piece, 2, true);
    } else if (digits == 2 || widened)
        found = numbered_by_split(piece, 2, true);
    else if (after_a_dot)
        found = numbered_after_a_dot(piece, digits);
    else if (piece[stem_end] == '0')
        found = numbered_by_split(piece, static_cast<int>(digits), false);
    if (found != set_found::found)
        return found;
    if (!cut)
        std::snprintf(base_name, name_size, "%s", set_stem);
    naming.stem = base_name;
    if (!cut)
        naming_from_record();
    return set_found::found;
}

// The set as the report echoes it: the number's least digits as "#"; tarnel's
// own pieces as the job file's run echoes them.
void echo_piece_set()
{
    if (std::strcmp(naming.suffix, ".cut") == 0) {
        std::cout << "input:" << base_name << naming.suffix << ':' << std::endl;
        std::cout << "output:" << output_name << ':' << std::endl;
        return;
    }
    std::cout << "input:" << naming.stem << std::string(static_cast<std::size_t>(naming.digits), '#')
              << naming.suffix << ':' << std::endl;
    std::cout << "output:" << output_name << ':' << std::endl;
}
