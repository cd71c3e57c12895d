/*
 * Drives read_job with job texts held in memory and checks the two names it leaves in the globals
 * base_name and output_name. Tables of JobCase feed two parameterised suites, and expect_names is
 * their shared step: read one text, then compare both names. The first suite also re-encodes every
 * case and expects the same names again, while the second takes its malformed texts only as they
 * are. The remaining tests cover the size bound, read errors and repeated reads, and
 * ends_as_a_piece is checked on its own. Every read replaces the same globals, so a check must
 * come before the next read.
 */
#include "case_name.h"
#include "joiner.h"
#include "unicode_forms.h"

#include <gtest/gtest.h>

#include <ios>
#include <istream>
#include <sstream>
#include <streambuf>
#include <string>
#include <utility>
#include <vector>

namespace {

struct JobCase {
    const char* label;
    // A std::string, because some texts hold NUL bytes. Those rows pass the length by hand, as a
    // bare literal would stop at the first NUL: "movie\0junk\nmovie.avi\0x\n" is 23 bytes, and
    // that count must follow any edit of the text.
    std::string text;
    // Both expected names are given as bytes in UTF-8, even where the job text is UTF-16.
    std::string base;
    std::string output;
};

std::string repeat(char c, std::size_t n) { return std::string(n, c); }

// Works on single bytes, so it has to run before a text is turned into UTF-16; afterwards a lone
// CR byte would shift every later 16-bit unit.
std::string with_crlf(const std::string& text)
{
    std::string crlf;
    for (char c : text) {
        if (c == '\n')
            crlf += '\r';
        crlf += c;
    }
    return crlf;
}

void read_text(const std::string& text)
{
    std::istringstream job(text);
    read_job(job);
}

const JobCase job_cases[] = {
    {"typical", "movie\nmovie.avi\n", "movie", "movie.avi"},
    {"empty file", "", "", ""},
    {"line 1 empty", "\nout.bin\n", "", "out.bin"},
    {"line 1 all whitespace", " \t\v\f \nout.bin\n", "", "out.bin"},
    {"line 2 empty", "movie\n\nout.bin\n", "movie", ""},
    {"one line with line feed", "movie\n", "movie", ""},
    {"one line without line feed", "movie", "movie", ""},
    {"no line feed after line 2", "movie\nmovie.avi", "movie", "movie.avi"},
    {"several words", "movie part one\nmovie.avi and more\n", "movie", "movie.avi"},
    {"leading blanks", "  \tmovie\n\t  movie.avi\n", "movie", "movie.avi"},
    {"other whitespace ends a name", "movie\vpart\nout\fx\n", "movie", "out"},
    {"lines after the second", "movie\nmovie.avi\nthird\nfourth\n", "movie", "movie.avi"},
    {"lone carriage return is no line end", "movie\rmovie.avi\n", "movie", ""},
    {"directory parts kept", "../cuts/movie\n/tmp/out dir\n", "../cuts/movie", "/tmp/out"},
    {"bytes above 0x7f", "fil\xc3\xa9\n\xff\xfe\n", "fil\xc3\xa9", "\xff\xfe"},
    {"text end after line 2", "movie\nmovie.avi\x1a", "movie", "movie.avi"},
    {"text end on its own line", "movie\nmovie.avi\n\x1a", "movie", "movie.avi"},
    {"text end inside line 1", "mo\x1avie\nmovie.avi\n", "mo", ""},
    {"text end after line 1", "movie\x1a\nmovie.avi\n", "movie", ""},
    {"text end in the rest of line 1", "movie junk\x1a\nmovie.avi\n", "movie", ""},
    {"text end first", "\x1amovie\nmovie.avi\n", "", ""},
    {"NUL ends a name", std::string("movie\0junk\nmovie.avi\0x\n", 23), "movie", "movie.avi"},
    {"NUL first", std::string("\0movie\nout\n", 11), "", "out"},
    {"line 1 of 256", repeat('a', 256) + "\nout\n", repeat('a', 256), "out"},
    {"line 1 of 257", repeat('a', 257) + "\nout\n", repeat('a', 257), "out"},
    {"long tail after the name", "movie " + repeat('x', 100000) + "\nout\n", "movie", "out"},
    {"name of 4096 kept whole", repeat('b', 4096) + "\n" + repeat('o', 4096) + "\n",
     repeat('b', 4096), repeat('o', 4096)},
    {"longer name held at 4096", repeat('b', 5000) + " x\n" + repeat('o', 9000) + "\n",
     repeat('b', 4096), repeat('o', 4096)},
    {"non-ASCII names", "film\xC3\xA9 \xE2\x80\x94 part\n\xE6\x98\xA0\xE7\x94\xBB\xF0\x9F\x8E\xAC.avi\n",
     "film\xC3\xA9", "\xE6\x98\xA0\xE7\x94\xBB\xF0\x9F\x8E\xAC.avi"},
    {"no-break space is no whitespace", "a\xC2\xA0" "b\nout\n", "a\xC2\xA0" "b", "out"},
};

// GoogleTest finds this by argument type and prints the label; without it a failure would dump the
// whole object.
void PrintTo(const JobCase& c, std::ostream* os) { *os << c.label; }

// The text is passed apart from the case, since callers also hand in re-encoded forms of c.text;
// form only tells a failure message which one was read.
void expect_names(const JobCase& c, const std::string& text, const std::string& form)
{
    read_text(text);
    EXPECT_EQ(base_name, c.base) << form;
    EXPECT_EQ(output_name, c.output) << form;
}

// Parameterised tests are registered under Cases/JobText, so they do not clash with the plain
// TEST(JobText, ...) tests below, which use another fixture. A filter of JobText.* selects only
// the plain ones.
class JobText : public ::testing::TestWithParam<JobCase> {};

TEST_P(JobText, GivesTheNames)
{
    const JobCase& c = GetParam();
    expect_names(c, c.text, "as written");

    // A job file saved with CR LF line ends names the same files, and so does
    // one saved as Unicode with a byte order mark.
    std::vector<std::pair<std::string, std::string>> forms = {
        {"CR LF", with_crlf(c.text)}, {"UTF-8 with mark", utf8_mark + c.text}};
    // Filled only because decode_utf8 needs somewhere to put its result; the test uses just the
    // answer.
    std::vector<std::uint32_t> points;
    // UTF-16 can only carry characters, so a text whose bytes are not UTF-8, such as the row with
    // \xff\xfe, gets no UTF-16 forms.
    if (decode_utf8(c.text, points)) {
        forms.emplace_back("UTF-16 LE", utf16_form(c.text, true));
        forms.emplace_back("UTF-16 BE", utf16_form(c.text, false));
        forms.emplace_back("UTF-16 LE, CR LF", utf16_form(with_crlf(c.text), true));
    }
    for (const auto& [form, text] : forms) {
        expect_names(c, text, form);
        // The CR LF form is the only one here without a byte order mark. The flag must be set even
        // for the empty text, where the mark is all there is.
        EXPECT_EQ(names_are_unicode, form != "CR LF") << form;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, JobText, ::testing::ValuesIn(job_cases), case_name<JobCase>);

// The first two lines must end within the first MiB of the job file, in
// bytes whatever its encoding; past that nothing more is read, and half a
// job is no job.
TEST(JobText, FirstTwoLinesEndWithinTheFirstMiB)
{
    const std::size_t mib = 1u << 20;
    const std::string line_2 = "\nout\n";
    // "movie " is 6 bytes and line_2 is 5, so filler is 1048576 - 11 = 1048565 and the first case
    // fills the MiB exactly. One more x pushes the last line feed out, unless the file ends right
    // after "out", which is again 1048576 bytes.
    const std::size_t filler = mib - std::string("movie ").size() - line_2.size();
    const JobCase cases[] = {
        {"line 2 ends on the last byte", "movie " + repeat('x', filler) + line_2, "movie", "out"},
        {"line 2 ends a byte later", "movie " + repeat('x', filler + 1) + line_2, "", ""},
        {"line 2 ends the file on the last byte", "movie " + repeat('x', filler + 1) + "\nout",
         "movie", "out"},
        {"line 2 runs a byte past the file's first MiB", "movie " + repeat('x', filler + 1) + "\nout!",
         "", ""},
        {"line 2 never ends", "movie\nout" + repeat(' ', 2 * mib), "", ""},
        {"NUL bytes without end", repeat('\0', 3 * mib), "", ""},
        {"UTF-16 counts its bytes", utf16_form("movie " + repeat('x', filler / 2) + line_2, true),
         "", ""},
        {"text end within the bound", "movie\nout" + repeat(' ', 100) + "\x1a" + repeat(' ', 2 * mib),
         "movie", "out"},
    };
    for (const JobCase& c : cases)
        expect_names(c, c.text, c.label);
}

// Unicode job texts that are not well-formed. What is no character keeps a
// form that no well-formed name has, so it can never name another file.
const JobCase malformed_cases[] = {
    {"mark with nothing after it, UTF-8", utf8_mark, "", ""},
    {"mark with nothing after it, UTF-16 LE", "\xFF\xFE", "", ""},
    {"mark with nothing after it, UTF-16 BE", "\xFE\xFF", "", ""},
    {"invalid UTF-8 after the mark stays as it is", utf8_mark + "mo\xC3vie\nout\xFF\xC0\xAF\n",
     "mo\xC3vie", "out\xFF\xC0\xAF"},
    {"unpaired high surrogate",
     utf16_units({'a', 0xD800, 'b', '\n', 'o', 0xDBFF}, true), "a\xED\xA0\x80" "b", "o\xED\xAF\xBF"},
    {"unpaired low surrogate", utf16_units({0xDC00, 'b', '\n', 'o', '\n'}, false), "\xED\xB0\x80" "b", "o"},
    {"high surrogate before a line end", utf16_units({'a', 0xD83D, '\n', 'o', '\n'}, true),
     "a\xED\xA0\xBD", "o"},
    {"two high surrogates then a low one", utf16_units({0xD83D, 0xD83C, 0xDFAC, '\n', 'o'}, true),
     "\xED\xA0\xBD\xF0\x9F\x8E\xAC", "o"},
    {"half a unit at the end", utf16_units({'a', '\n', 'o'}, true) + "u", "a", "o\xED\xB1\xB5"},
    {"half a unit after a high surrogate", utf16_units({'a', '\n', 0xD800}, false) + "u", "a",
     "\xED\xA0\x80\xED\xB1\xB5"},
    {"first bytes like a mark but not one", "\xEF\xBBmovie\nout\n", "\xEF\xBBmovie", "out"},
    {"UTF-16 text end", utf16_units({'a', '\n', 'o', 0x1A, 'x', '\n'}, true), "a", "o"},
    {"UTF-16 NUL ends a name", utf16_units({'a', 0, 'x', '\n', 'o', '\n'}, true), "a", "o"},
    {"UTF-16 character 0x1A0A is no line end", utf16_units({'a', 0x1A0A, '\n', 'o', '\n'}, true),
     "a\xE1\xA8\x8A", "o"},
    // Cut at a character's edge, the name would be short enough to open.
    {"UTF-16 name held at 4096 bytes, inside a character",
     utf16_form(repeat('a', 4095) + "\xC3\xA9\nout\n", true), repeat('a', 4095) + "\xC3", "out"},
    {"UTF-8 name held at 4096 bytes, inside a character",
     utf8_mark + repeat('a', 4094) + "\xE2\x80\x94\nout\n", repeat('a', 4094) + "\xE2\x80", "out"},
};

// Kept apart from JobText because these texts bring their own marks and broken units, which
// re-encoding would spoil.
class MalformedText : public ::testing::TestWithParam<JobCase> {};

// An unpaired surrogate is kept as the three bytes that its value would take, which UTF-8 forbids:
// 0xD800 gives ED A0 80, while the pair D83C DFAC gives the proper F0 9F 8E AC. An odd last byte
// is kept as 0xDC00 plus its value, so "u" (0x75) becomes 0xDC75, or ED B1 B5.
TEST_P(MalformedText, KeepsWhatIsNoCharacterApart)
{
    expect_names(GetParam(), GetParam().text, "as written");
}

INSTANTIATE_TEST_SUITE_P(Cases, MalformedText, ::testing::ValuesIn(malformed_cases),
                         case_name<JobCase>);

// An output whose name may be read as a piece's keeps the look at every piece.
TEST(PieceNames, EndsAsAPieceAsFileSystemsReadNames)
{
    // Letter case and trailing dots and spaces must not hide the ending, as Windows ignores both
    // when it opens a file.
    const std::pair<const char*, bool> names[] = {
        {"movie0070.cut", true},   {"MOVIE0070.CUT", true}, {"movie0070.Cut", true},
        {"movie0070.cut.", true},  {"movie0070.cut. .", true}, {"cuts/x.cut", true},
        {".cut", true},            {"movie.avi", false},    {"movie0070.cutx", false},
        {"movie0070cut", false},   {"movie0070.cu", false}, {"", false},
    };
    for (const auto& [name, expected] : names)
        EXPECT_EQ(ends_as_a_piece(name), expected) << name;
}

// Hands out its bytes, then fails as a disk does on its next read.
class FailingRead : public std::streambuf {
public:
    explicit FailingRead(std::string bytes) : bytes_(std::move(bytes))
    {
        // The read pointers lead into this object's own bytes_, so a copy of the object would
        // still read from the original's string.
        setg(bytes_.data(), bytes_.data(), bytes_.data() + bytes_.size());
    }

protected:
    // Called once the bytes are used up. The stream catches the exception and sets badbit;
    // returning end of file instead would look like a normal end of the job.
    int_type underflow() override { throw std::ios_base::failure("read error"); }

private:
    std::string bytes_;
};

// A read error may cut a name short, and the shorter name may be another
// file's: the output "movie" instead of "movie.avi", or "movie.avi" instead of
// "movie.avi.old".
TEST(JobText, ReadErrorLeavesNoName)
{
    for (const char* before_error : {"", "mov", "movie\nmovie", "movie\nmovie.avi"}) {
        // Puts names in place first, so that the empty names below show that the failed read
        // cleared them.
        read_text("film\nfilm.avi\n");
        // The stream only keeps a pointer to this buffer, so the buffer is declared first and
        // outlives it.
        FailingRead bytes(before_error);
        std::istream job(&bytes);
        read_job(job);
        EXPECT_TRUE(job.bad()) << before_error;
        EXPECT_STREQ(base_name, "") << before_error;
        EXPECT_STREQ(output_name, "") << before_error;
    }
}

// The second text has no line that could overwrite a name, so the names are empty only if read_job
// clears them itself.
TEST(JobText, ReadingAgainForgetsTheEarlierNames)
{
    read_text("movie\nmovie.avi\n");
    read_text("");
    EXPECT_STREQ(base_name, "");
    EXPECT_STREQ(output_name, "");
}

} // namespace
