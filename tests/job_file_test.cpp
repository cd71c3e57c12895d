#include "case_name.h"
#include "joiner.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace {

struct JobCase {
    const char* label;
    std::string text;
    std::string base;
    std::string output;
};

std::string repeat(char c, std::size_t n) { return std::string(n, c); }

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
};

void PrintTo(const JobCase& c, std::ostream* os) { *os << c.label; }

class JobText : public ::testing::TestWithParam<JobCase> {};

TEST_P(JobText, GivesTheNames)
{
    const JobCase& c = GetParam();
    read_text(c.text);
    EXPECT_EQ(base_name, c.base);
    EXPECT_EQ(output_name, c.output);

    // A job file saved with CR LF line ends names the same files.
    read_text(with_crlf(c.text));
    EXPECT_EQ(base_name, c.base) << "CR LF form";
    EXPECT_EQ(output_name, c.output) << "CR LF form";
}

INSTANTIATE_TEST_SUITE_P(Cases, JobText, ::testing::ValuesIn(job_cases), case_name<JobCase>);

TEST(JobText, ReadingAgainForgetsTheEarlierNames)
{
    read_text("movie\nmovie.avi\n");
    read_text("");
    EXPECT_STREQ(base_name, "");
    EXPECT_STREQ(output_name, "");
}

} // namespace
