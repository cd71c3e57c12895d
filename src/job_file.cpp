// The job file: line 1 names the pieces' base, line 2 the output file.
#include "joiner.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <system_error>

char base_name[name_size];
char output_name[name_size];
bool names_are_unicode;

constexpr int end_of_file = -1;
// Job files saved by old DOS editors end their text with this character.
constexpr int dos_end_mark = 0x1A;

// How the job file's text is read, decided by its first bytes: a byte order
// mark makes it Unicode; without one it is bytes, as it always was.
enum class job_encoding { bytes, utf8, utf16le, utf16be };

static job_encoding encoding;
static unsigned char first_bytes[3]; // read to look for a mark
static int first_count, first_next;
static int pending_unit; // a UTF-16 unit read past a high surrogate
static bool text_over;

// The first two lines must end within this many bytes, far above any real
// job: a job file that is a link to /dev/zero, or a sparse file of gigabytes,
// would otherwise be read to no end, a byte at a time.
constexpr long long job_text_max = 1 << 20;
static long long bytes_read;
static bool job_overlong; // its first two lines did not end within job_text_max

static bool is_utf16()
{
    return encoding == job_encoding::utf16le || encoding == job_encoding::utf16be;
}

static int next_byte(std::istream& job)
{
    if (first_next < first_count)
        return first_bytes[first_next++];
    if (bytes_read == job_text_max) {
        // The file's own end there ends line 2 within the bound.
        job_overlong = job.peek() != std::char_traits<char>::eof();
        return end_of_file;
    }
    ++bytes_read;
    const int c = job.get();
    return c == std::char_traits<char>::eof() ? end_of_file : c;
}

static void read_mark(std::istream& job)
{
    first_count = 0;
    first_next = 0;
    pending_unit = end_of_file;
    text_over = false;
    while (first_count < 3) {
        const int c = job.get();
        if (c == std::char_traits<char>::eof())
            break;
        first_bytes[first_count++] = static_cast<unsigned char>(c);
    }
    bytes_read = first_count;
    job_overlong = false;
    const auto starts = [](const char* mark) {
        const int size = static_cast<int>(std::strlen(mark));
        return first_count >= size && std::memcmp(first_bytes, mark, size) == 0;
    };
    encoding = starts("\xEF\xBB\xBF") ? job_encoding::utf8
               : starts("\xFF\xFE")   ? job_encoding::utf16le
               : starts("\xFE\xFF")   ? job_encoding::utf16be
                                      : job_encoding::bytes;
    first_next = encoding == job_encoding::utf8 ? 3 : encoding == job_encoding::bytes ? 0 : 2;
    names_are_unicode = encoding != job_encoding::bytes;
}

// Half a unit at the end of the file, marked as such above any unit's value.
constexpr int half_unit = 0x10000;

static int next_utf16_unit(std::istream& job)
{
    const int first = next_byte(job);
    if (first == end_of_file)
        return end_of_file;
    const int second = next_byte(job);
    if (second == end_of_file)
        return half_unit | first;
    return encoding == job_encoding::utf16le ? first | second << 8 : first << 8 | second;
}

static bool is_high_surrogate(int unit) { return unit >= 0xD800 && unit < 0xDC00; }
static bool is_low_surrogate(int unit) { return unit >= 0xDC00 && unit < 0xE000; }

// A code point. What is no character stays visible in the name as a code
// point no well-formed text holds: an unpaired surrogate stands for itself,
// and half a unit at the end for the unpaired low surrogate U+DC00 + byte.
static int next_utf16_char(std::istream& job)
{
    int unit = pending_unit;
    pending_unit = end_of_file;
    if (unit == end_of_file)
        unit = next_utf16_unit(job);
    if (unit >= half_unit)
        return 0xDC00 | (unit & 0xFF);
    if (!is_high_surrogate(unit))
        return unit;
    const int low = next_utf16_unit(job);
    if (is_low_surrogate(low))
        return 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
    pending_unit = low;
    return unit;
}

// The next character: a byte of a byte or UTF-8 text, a code point of UTF-16.
static int next_char(std::istream& job)
{
    if (text_over)
        return end_of_file;
    const int c = is_utf16() ? next_utf16_char(job) : next_byte(job);
    if (c == dos_end_mark || c == end_of_file) {
        text_over = true;
        return end_of_file;
    }
    return c;
}

static bool is_space(int c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The bytes a character takes in a name. A code point of UTF-16 text is
// written as UTF-8, an unpaired surrogate in the same three-byte form, which
// is no well-formed UTF-8 and so names no file a well-formed name could.
static int encode(int c, unsigned char* bytes)
{
    if (!is_utf16() || c < 0x80) {
        bytes[0] = static_cast<unsigned char>(c);
        return 1;
    }
    const int size = c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
    static const unsigned char lead[] = {0, 0, 0xC0, 0xE0, 0xF0};
    for (int i = size - 1; i > 0; --i, c >>= 6)
        bytes[i] = static_cast<unsigned char>(0x80 | (c & 0x3F));
    bytes[0] = static_cast<unsigned char>(lead[size] | c);
    return size;
}

// Keeps the first token of the next line in name and skips the rest of the
// line without storing it, so a line of any length costs no memory.
static void read_name(std::istream& job, char* name)
{
    std::size_t length = 0;
    int c = next_char(job);
    while (c != '\n' && is_space(c))
        c = next_char(job);
    // A NUL cannot be passed on in a name: the name ends there.
    // A longer name is held at name_max bytes, even inside a character: cut
    // shorter it could name some other file, at that length it names none.
    while (c != end_of_file && c != '\0' && !is_space(c)) {
        unsigned char bytes[4];
        const std::size_t fits = std::min<std::size_t>(encode(c, bytes), name_max - length);
        std::memcpy(name + length, bytes, fits);
        length += fits;
        c = next_char(job);
    }
    name[length] = '\0';
    while (c != end_of_file && c != '\n')
        c = next_char(job);
}

void read_job(std::istream& job)
{
    read_mark(job);
    read_name(job, base_name);
    read_name(job, output_name);
    // A read error may have cut a name short, and a name cut short may be some
    // other file's: half a job is no job.
    if (job.bad() || job_overlong)
        base_name[0] = output_name[0] = '\0';
}

static bool job_file_opened;
static int job_file_error; // errno of the failed open or read, 0 for none

bool read_job_file()
{
    // A job file that is missing or cannot be read leaves both names empty;
    // the stream turns its read errors into a bad state. Read as bytes,
    // since line ends and the text end mark are the reader's own business.
    errno = 0;
    std::ifstream job(job_file_name, std::ios::binary);
    job_file_opened = job.is_open();
    job_file_error = errno;
    errno = 0;
    read_job(job);
    if (job_file_opened && job.bad())
        job_file_error = errno;
    if (names_are_unicode)
        use_unicode_names();
    std::cout << "input:" << base_name << '.' << piece_extension << ':' << std::endl;
    std::cout << "output:" << output_name << ':' << std::endl;
    return job_file_opened && !job.bad();
}

void tell_what_the_job_lacks(bool job_read)
{
    static const char two_lines[] = "see tarnel --help for its two lines";
    std::fflush(stdout);
    if (job_read && job_overlong) {
        std::fprintf(stderr, "tarnel: lines 1 and 2 of %s do not end within its first MiB; %s\n",
                     job_file_name, two_lines);
        return;
    }
    if (job_read) {
        std::fprintf(stderr, "tarnel: line 2 of %s names no output; %s\n", job_file_name, two_lines);
        return;
    }
    // Where a relative name was looked for. UTF-8 on every system, so a
    // Windows console is switched to show it as such, once.
    std::error_code error;
    const std::string directory = std::filesystem::current_path(error).u8string();
    if (!names_are_unicode)
        use_unicode_names();
    std::fprintf(stderr, "tarnel: %s in %s cannot be %s (%s); %s\n", job_file_name,
                 error ? "the working directory" : directory.c_str(),
                 job_file_opened ? "read" : "opened",
                 job_file_error != 0 ? std::strerror(job_file_error) : "no reason given", two_lines);
}
