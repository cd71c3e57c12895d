// Pieces, outputs and lists whose paths pass the 260 characters that Windows
// refuses by default: everything a join does with them works as with short
// ones. Linux allows such paths anyway.
#include "case_name.h"
#include "run_fixture.h"

#include <map>
#include <optional>
#include <ostream>
#include <string>

namespace {

struct LongNameCase {
    const char* label;
    std::string job; // "@" stands for the deep folder, as the job file names it
    std::map<std::string, std::string> files; // within the deep folder
    std::string report;                       // "@" as in the job
    int status;
    std::optional<std::string> output; // in the deep folder; nullopt: absent
    std::string errors;                // standard error, "@" as in the job
    bool absolute = false;             // the job names the deep folder by its full path
    std::string output_name = "movie.avi";
};

const std::string wrong_digest = std::string(64, 'e');

const LongNameCase long_name_cases[] = {
    {"relative names", "@/movie\n@/movie.avi\n", {{"movie0001.cut", "one "}, {"movie0002.cut", "two"}},
     "input:@/movie.cut:\noutput:@/movie.avi:\ninput file:@/movie0001.cut\n"
     "input file:@/movie0002.cut\ninput file:@/movie0003.cut\nfile end at 2.",
     0, "one two", ""},
    {"full names", "@/movie\n@/movie.avi\n", {{"movie0001.cut", "one "}, {"movie0002.cut", "two"}},
     "input:@/movie.cut:\noutput:@/movie.avi:\ninput file:@/movie0001.cut\n"
     "input file:@/movie0002.cut\ninput file:@/movie0003.cut\nfile end at 2.",
     0, "one two", "", true},
    {"names through a folder and back", "@/x/../movie\n@/x/../movie.avi\n",
     {{"movie0001.cut", "one "}, {"x/keep", ""}},
     "input:@/x/../movie.cut:\noutput:@/x/../movie.avi:\ninput file:@/x/../movie0001.cut\n"
     "input file:@/x/../movie0002.cut\nfile end at 1.",
     0, "one ", ""},
    {"Unicode names", "\xef\xbb\xbf@/\xc3\xa9t\xc3\xa9\n@/\xc3\xa9t\xc3\xa9.avi\n",
     {{"\xc3\xa9t\xc3\xa9" "0001.cut", "one "}},
     "input:@/\xc3\xa9t\xc3\xa9.cut:\noutput:@/\xc3\xa9t\xc3\xa9.avi:\n"
     "input file:@/\xc3\xa9t\xc3\xa9" "0001.cut\ninput file:@/\xc3\xa9t\xc3\xa9" "0002.cut\n"
     "file end at 1.",
     0, "one ", "", false, "\xc3\xa9t\xc3\xa9.avi"},
    {"earlier output kept without piece 1", "@/movie\n@/movie.avi\n",
     {{"movie.avi", "an earlier join"}},
     "input:@/movie.cut:\noutput:@/movie.avi:\ninput file:@/movie0001.cut\nfile end at 0.", 1,
     "an earlier join", "tarnel: @/movie0001.cut not found; nothing was joined\n"},
    {"output made without piece 1 is removed", "@/movie\n@/movie.avi\n", {},
     "input:@/movie.cut:\noutput:@/movie.avi:\ninput file:@/movie0001.cut\nfile end at 0.", 1,
     std::nullopt, "tarnel: @/movie0001.cut not found; nothing was joined\n"},
    // A folder missing on the way is another error on Windows than a missing
    // file: the piece is missing all the same, and so is every later one.
    {"pieces in a folder that is not there", "@/nothere/movie\n@/movie.avi\n", {},
     "input:@/nothere/movie.cut:\noutput:@/movie.avi:\ninput file:@/nothere/movie0001.cut\n"
     "file end at 0.",
     1, std::nullopt, "tarnel: @/nothere/movie0001.cut not found; nothing was joined\n"},
    {"output named as a piece", "@/movie\n@/movie0002.cut\n",
     {{"movie0001.cut", "one "}, {"movie0002.cut", "two"}},
     "input:@/movie.cut:\noutput:@/movie0002.cut:\ninput file:@/movie0001.cut\n"
     "input file:@/movie0002.cut\ninput file is output.",
     1, std::nullopt, ""},
    {"piece after the gap", "@/movie\n@/movie.avi\n",
     {{"movie0001.cut", "one "}, {"movie0003.cut", "three"}},
     "input:@/movie.cut:\noutput:@/movie.avi:\ninput file:@/movie0001.cut\n"
     "input file:@/movie0002.cut\nfile end at 1.",
     1, "one ",
     "tarnel: @/movie0002.cut is missing, but @/movie0003.cut is there; @/movie.avi holds piece 1 only\n"},
    {"checksum list that disagrees", "@/movie\n@/movie.avi\n",
     {{"movie0001.cut", "one "}, {"SHA256SUMS", wrong_digest + "  movie0001.cut\n"}},
     "input:@/movie.cut:\noutput:@/movie.avi:\ninput file:@/movie0001.cut\n"
     "input file:@/movie0002.cut\nfile end at 1.",
     1, "one ", "tarnel: @/movie0001.cut does not match its SHA-256 in @/SHA256SUMS\n"},
};

void PrintTo(const LongNameCase& c, std::ostream* os) { *os << c.label; }

class LongNames : public Joiner, public ::testing::WithParamInterface<LongNameCase> {
};

std::string with_folder(std::string text, const std::string& folder)
{
    for (std::size_t at = text.find('@'); at != std::string::npos; at = text.find('@', at + folder.size()))
        text.replace(at, 1, folder);
    return text;
}

TEST_P(LongNames, JoinAsShortOnesDo)
{
    const LongNameCase& c = GetParam();
    // Five folders of 60 characters: past 260 from any working directory.
    std::string deep = "long";
    for (const char letter : {'a', 'b', 'c', 'd', 'e'})
        deep += "/" + std::string(60, letter);
    const fs::path folder = dir / deep;
    fs::create_directories(folder);
    ASSERT_GT(as_the_program_names(folder).size(), 300u);
    for (const auto& [name, bytes] : c.files) {
        fs::create_directories((folder / name).parent_path());
        spit(folder / name, bytes);
    }
    const std::string named = c.absolute ? as_the_program_names(folder) : deep;
    put("tarnel.txt", with_folder(c.job, named));
    const Outcome r = run();
    EXPECT_EQ(r.report, with_folder(c.report, named)) << r.errors;
    EXPECT_EQ(r.status, c.status) << r.errors;
    EXPECT_EQ(r.errors, with_folder(c.errors, named));
    if (c.output) {
        EXPECT_EQ(slurp(folder / c.output_name), *c.output);
    } else {
        EXPECT_FALSE(fs::exists(folder / c.output_name));
    }
    for (const auto& [name, bytes] : c.files)
        EXPECT_EQ(slurp(folder / name), bytes) << name << " is never changed";
}

INSTANTIATE_TEST_SUITE_P(Cases, LongNames, ::testing::ValuesIn(long_name_cases),
                         case_name<LongNameCase>);

// A name longer than the 4096 bytes kept of it is held at that length, and
// must then open nothing: its first 4096 bytes may name another file. Linux
// refuses any path that long; Windows opens one, and tidies "x/.." away
// first, so that a name that long can lead to a file beside the job.
TEST_F(Joiner, NameHeldAtTheLimitOpensNothing)
{
    fs::create_directory(dir / "x");
    std::string detour;
    while (detour.size() < 4000)
        detour += "x/../";
    const std::string other = std::string(4096 - detour.size(), 'v'); // beside the job
    ASSERT_EQ((detour + other).size(), 4096u);
    struct {
        const char* label;
        std::string job;
        std::string closing_line;
    } const cases[] = {
        {"output", "movie\n" + detour + other + ".avi\n", "can't open."},
        {"base name", detour + other + "-movie\nmovie.avi\n", "file end at 0."},
    };
    for (const auto& c : cases) {
        put(other, "another file");
        put(other + "0001.cut", "another piece");
        put("movie0001.cut", "one");
        put("tarnel.txt", c.job);
        const Outcome r = run();
        EXPECT_EQ(closing_line(r), c.closing_line) << c.label << ": " << r.errors;
        EXPECT_EQ(r.status, 1) << c.label;
        EXPECT_EQ(get(other), "another file") << c.label;
        EXPECT_FALSE(fs::exists(dir / "movie.avi")) << c.label;
    }
}

// Piece number n as the join names it: at least four digits.
std::string numbered(int n)
{
    const std::string digits = std::to_string(n);
    return std::string(digits.size() < 4 ? 4 - digits.size() : 0, '0') + digits;
}

// Piece 10000's name is a digit longer than piece 9999's: 4096 bytes here, a
// length that opens nothing, so the join ends at 9999 as at any missing piece.
// The stream unit keeps the last piece's path for that piece's status and
// size; a name that opens nothing must not take it, and read as a piece that
// is there but cannot be opened. The run of "/" leaves the pieces beside the
// job: either system reads it as one.
TEST_F(Joiner, NumberThatMakesANameTooLongEndsTheJoin)
{
    const std::string base = "." + std::string(4081, '/') + "movie";
    ASSERT_EQ((base + "9999.cut").size(), 4095u);
    std::string report = "input:" + base + ".cut:\noutput:out:\n";
    for (int number = 1; number <= 10000; ++number) {
        if (number < 10000)
            put("movie" + numbered(number) + ".cut", "");
        report += "input file:" + base + numbered(number) + ".cut\n";
    }
    report += "file end at 9999.";
    put("tarnel.txt", base + "\nout\n");
    const Outcome r = run();
    const std::string tail = "input file:" + base + "10000.cut\nfile end at 9999.";
    ASSERT_GE(r.report.size(), tail.size()) << r.errors;
    EXPECT_EQ(r.report.substr(r.report.size() - tail.size()), tail) << r.errors;
    EXPECT_TRUE(r.report == report) << "the report differs before its last line";
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.errors, "");
    EXPECT_TRUE(fs::exists(dir / "out"));
    EXPECT_EQ(get("out"), "");
}

} // namespace
