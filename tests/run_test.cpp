// Runs the built joiner in a fresh directory per case and compares its report,
// its exit status and the bytes it leaves behind.
#include "case_name.h"
#include "run_fixture.h"
#include "unicode_forms.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

TEST_F(Joiner, TypicalRunReportsEveryStepAndJoinsTheBytes)
{
    put("tarnel.txt", "movie\nmovie.avi\n");
    put("movie0001.cut", "first ");
    put("movie0002.cut", "second ");
    put("movie0003.cut", "third");
    const Outcome r = run();
    EXPECT_EQ(r.report,
              "input:movie.cut:\n"
              "output:movie.avi:\n"
              "input file:movie0001.cut\n"
              "input file:movie0002.cut\n"
              "input file:movie0003.cut\n"
              "input file:movie0004.cut\n"
              "file end at 3.");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.errors, "");
    EXPECT_EQ(get("movie.avi"), "first second third");
}

// In shape, A stands for an upper-case letter, a for a lower-case one, 9 for a
// digit and _ for a space or a digit; any other character stands for itself.
bool fits(const std::string& text, const std::string& shape)
{
    if (text.size() != shape.size())
        return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        const bool ok = shape[i] == 'A'   ? std::isupper(c) != 0
                        : shape[i] == 'a' ? std::islower(c) != 0
                        : shape[i] == '9' ? std::isdigit(c) != 0
                        : shape[i] == '_' ? c == ' ' || std::isdigit(c) != 0
                                          : text[i] == shape[i];
        if (!ok)
            return false;
    }
    return true;
}

TEST_F(Joiner, BannerNamesTheSourceAndTheBuildMoment)
{
    put("tarnel.txt", "movie\nmovie.avi\n");
    const std::string banner = run().banner;
    const std::string source_line = banner.substr(0, banner.find('\n') + 1);
    const std::string date_lines = banner.substr(source_line.size());
    EXPECT_EQ(source_line.rfind("program sourse:", 0), 0u) << banner;
    EXPECT_GE(source_line.size(), std::strlen("program sourse:main.cpp\n")) << banner;
    EXPECT_EQ(source_line.substr(source_line.size() - 9), "main.cpp\n") << banner;
    EXPECT_TRUE(fits(date_lines, "compile date:Aaa _9 9999,99:99:99\n\n")) << banner;
}

// One job in a fresh directory: its files, then what the run must show.
struct JoinCase {
    const char* label;
    std::vector<std::pair<std::string, std::string>> files; // name, bytes
    std::string report;
    int status;
    std::string output_name; // empty when no output is checked
    std::string output;
    std::vector<std::pair<std::string, std::string>> links = {}; // name, target
    std::vector<std::pair<std::string, std::string>> hard_links = {}; // name, target
};

const std::string job = "movie\nmovie.avi\n";
const std::string echo = "input:movie.cut:\noutput:movie.avi:\n";

const JoinCase join_cases[] = {
    {"gap ends the join",
     {{"tarnel.txt", job}, {"movie0001.cut", "1"}, {"movie0002.cut", "2"}, {"movie0003.cut", "3"},
      {"movie0005.cut", "5"}},
     echo + "input file:movie0001.cut\ninput file:movie0002.cut\ninput file:movie0003.cut\n"
            "input file:movie0004.cut\nfile end at 3.",
     0, "movie.avi", "123"},
    // Run again after the pieces were deleted: the earlier output stays.
    {"no piece 1 keeps an existing output",
     {{"tarnel.txt", job}, {"movie.avi", "old contents"}},
     echo + "input file:movie0001.cut\nfile end at 0.", 0, "movie.avi", "old contents"},
    {"piece 1 a directory keeps an existing output",
     {{"tarnel.txt", job}, {"movie.avi", "old contents"}, {"movie0001.cut/keep", ""}},
     echo + "input file:movie0001.cut\nfile end at 0.", 0, "movie.avi", "old contents"},
    {"earlier output longer than the join leaves no tail",
     {{"tarnel.txt", job}, {"movie.avi", "a much longer earlier output"}, {"movie0001.cut", "ab"},
      {"movie0002.cut", "c"}},
     echo + "input file:movie0001.cut\ninput file:movie0002.cut\ninput file:movie0003.cut\n"
            "file end at 2.",
     0, "movie.avi", "abc"},
    {"zero byte piece counts and the next still lands",
     {{"tarnel.txt", job}, {"movie0001.cut", "a"}, {"movie0002.cut", ""}, {"movie0003.cut", "c"}},
     echo + "input file:movie0001.cut\ninput file:movie0002.cut\ninput file:movie0003.cut\n"
            "input file:movie0004.cut\nfile end at 3.",
     0, "movie.avi", "ac"},
    {"all byte values pass unchanged",
     {{"tarnel.txt", job}, {"movie0001.cut", all_byte_values()},
      {"movie0002.cut", std::string("\x1a\r\n\0\xff", 5)}},
     echo + "input file:movie0001.cut\ninput file:movie0002.cut\ninput file:movie0003.cut\n"
            "file end at 2.",
     0, "movie.avi", all_byte_values() + std::string("\x1a\r\n\0\xff", 5)},
    {"empty base name",
     {{"tarnel.txt", "\nout.bin\n"}, {"0001.cut", "x"}, {"0002.cut", "y"}},
     "input:.cut:\noutput:out.bin:\ninput file:0001.cut\ninput file:0002.cut\n"
     "input file:0003.cut\nfile end at 2.",
     0, "out.bin", "xy"},
    {"CR LF job file",
     {{"tarnel.txt", "movie\r\nmovie.avi\r\n"}, {"movie0001.cut", "x"}},
     echo + "input file:movie0001.cut\ninput file:movie0002.cut\nfile end at 1.", 0, "movie.avi", "x"},
    {"DOS text end after the names",
     {{"tarnel.txt", "movie\r\nmovie.avi\r\n\x1a"}, {"movie0001.cut", "x"}},
     echo + "input file:movie0001.cut\ninput file:movie0002.cut\nfile end at 1.", 0, "movie.avi", "x"},
    {"several words and leading blanks",
     {{"tarnel.txt", "  movie part one\n\tmovie.avi now\nthird line\n"}, {"movie0001.cut", "x"}},
     echo + "input file:movie0001.cut\ninput file:movie0002.cut\nfile end at 1.", 0, "movie.avi", "x"},
    {"piece in a directory",
     {{"tarnel.txt", "cuts/movie\nmovie.avi\n"}, {"cuts/movie0001.cut", "x"}},
     "input:cuts/movie.cut:\noutput:movie.avi:\ninput file:cuts/movie0001.cut\n"
     "input file:cuts/movie0002.cut\nfile end at 1.",
     0, "movie.avi", "x"},
    {"no job file", {}, "input:.cut:\noutput::\ncan't open.", 1, "", ""},
    {"job file is a directory",
     {{"tarnel.txt/keep", ""}}, "input:.cut:\noutput::\ncan't open.", 1, "", ""},
    {"single line with line feed",
     {{"tarnel.txt", "movie\n"}, {"movie0001.cut", "x"}},
     "input:movie.cut:\noutput::\ncan't open.", 1, "", ""},
    {"single line without line feed",
     {{"tarnel.txt", "movie"}, {"movie0001.cut", "x"}},
     "input:movie.cut:\noutput::\ncan't open.", 1, "", ""},
    {"output in a missing directory",
     {{"tarnel.txt", "movie\nnone/movie.avi\n"}, {"movie0001.cut", "x"}},
     "input:movie.cut:\noutput:none/movie.avi:\ncan't open.", 1, "", ""},
    {"output is a directory",
     {{"tarnel.txt", "movie\nout\n"}, {"out/keep", ""}, {"movie0001.cut", "x"}},
     "input:movie.cut:\noutput:out:\ncan't open.", 1, "", ""},
    {"piece that is a directory ends the join",
     {{"tarnel.txt", job}, {"movie0001.cut", "x"}, {"movie0002.cut/keep", ""},
      {"movie0003.cut", "z"}},
     echo + "input file:movie0001.cut\ninput file:movie0002.cut\nfile end at 1.", 0, "movie.avi", "x"},
    // The output named as a piece: nothing is written, and the report reads as
    // if the join had reached that piece.
    {"output is piece 1",
     {{"tarnel.txt", "movie\nmovie0001.cut\n"}, {"movie0001.cut", "x"}, {"movie0002.cut", "y"}},
     "input:movie.cut:\noutput:movie0001.cut:\ninput file:movie0001.cut\ninput file is output.",
     1, "movie0001.cut", "x"},
    {"output is a middle piece",
     {{"tarnel.txt", "movie\nmovie0002.cut\n"}, {"movie0001.cut", "x"}, {"movie0002.cut", "y"},
      {"movie0003.cut", "z"}},
     "input:movie.cut:\noutput:movie0002.cut:\ninput file:movie0001.cut\n"
     "input file:movie0002.cut\ninput file is output.",
     1, "movie0002.cut", "y"},
    {"output is the last piece",
     {{"tarnel.txt", "movie\nmovie0003.cut\n"}, {"movie0001.cut", "x"}, {"movie0002.cut", "y"},
      {"movie0003.cut", "z"}},
     "input:movie.cut:\noutput:movie0003.cut:\ninput file:movie0001.cut\n"
     "input file:movie0002.cut\ninput file:movie0003.cut\ninput file is output.",
     1, "movie0003.cut", "z"},
    {"output is a piece spelt another way",
     {{"tarnel.txt", "movie\n./cuts/../movie0002.cut\n"}, {"movie0001.cut", "x"},
      {"movie0002.cut", "y"}, {"cuts/keep", ""}},
     "input:movie.cut:\noutput:./cuts/../movie0002.cut:\ninput file:movie0001.cut\n"
     "input file:movie0002.cut\ninput file is output.",
     1, "movie0002.cut", "y"},
    {"output is a hard link to a piece",
     {{"tarnel.txt", job}, {"movie0001.cut", "x"}, {"movie0002.cut", "y"}, {"movie0003.cut", "z"}},
     echo + "input file:movie0001.cut\ninput file:movie0002.cut\ninput file is output.",
     1, "movie.avi", "y", {}, {{"movie.avi", "movie0002.cut"}}},
    {"output is a symbolic link to a piece",
     {{"tarnel.txt", job}, {"movie0001.cut", "x"}, {"movie0002.cut", "y"}, {"movie0003.cut", "z"}},
     echo + "input file:movie0001.cut\ninput file:movie0002.cut\ninput file is output.",
     1, "movie.avi", "y", {{"movie.avi", "movie0002.cut"}}},
    // Only the pieces up to the first missing one are the join's.
    {"output past the first gap is written as any other",
     {{"tarnel.txt", "movie\nmovie0004.cut\n"}, {"movie0001.cut", "x"}, {"movie0002.cut", "y"},
      {"movie0004.cut", "old four"}},
     "input:movie.cut:\noutput:movie0004.cut:\ninput file:movie0001.cut\n"
     "input file:movie0002.cut\ninput file:movie0003.cut\nfile end at 2.",
     0, "movie0004.cut", "xy"},
    {"output the run creates as piece 1",
     {{"tarnel.txt", "movie\nmovie0001.cut\n"}},
     "input:movie.cut:\noutput:movie0001.cut:\ninput file:movie0001.cut\ninput file is output.",
     1, "movie0001.cut", ""},
    // Small pieces wait in the block: the failure shows when it is flushed.
    {"write failure with small pieces",
     {{"tarnel.txt", "movie\n/dev/full\n"}, {"movie0001.cut", "x"}, {"movie0002.cut", "y"}},
     "input:movie.cut:\noutput:/dev/full:\ninput file:movie0001.cut\ninput file:movie0002.cut\n"
     "input file:movie0003.cut\ncan't write.",
     1, "", ""},
    // An output the run creates is caught when the join reaches it.
    {"piece linked to the output the run creates",
     {{"tarnel.txt", job}, {"movie0001.cut", "x"}, {"movie0003.cut", "z"}},
     echo + "input file:movie0001.cut\ninput file:movie0002.cut\ninput file is output.",
     1, "movie.avi", "x", {{"movie0002.cut", "movie.avi"}}},
    // Opens, then fails to read.
    {"read error in a piece",
     {{"tarnel.txt", job}, {"movie0001.cut", "x"}, {"movie0003.cut", "z"}},
     echo + "input file:movie0001.cut\ninput file:movie0002.cut\ncan't read.",
     1, "movie.avi", "x", {{"movie0002.cut", "/proc/self/mem"}}},
    {"write failure with a large piece stops the join",
     {{"tarnel.txt", "movie\n/dev/full\n"}, {"movie0001.cut", std::string(3 << 20, 'x')},
      {"movie0002.cut", "y"}},
     "input:movie.cut:\noutput:/dev/full:\ninput file:movie0001.cut\ncan't write.", 1, "", ""},
};

void PrintTo(const JoinCase& c, std::ostream* os) { *os << c.label; }

class JoinTable : public Joiner, public ::testing::WithParamInterface<JoinCase> {};

TEST_P(JoinTable, ReportStatusAndOutput)
{
    const JoinCase& c = GetParam();
    for (const auto& [name, bytes] : c.files) {
        fs::create_directories((dir / name).parent_path());
        if (name.size() > 5 && name.compare(name.size() - 5, 5, "/keep") == 0)
            continue; // only the directory is wanted
        put(name, bytes);
    }
    for (const auto& [name, target] : c.links)
        fs::create_symlink(target, dir / name);
    for (const auto& [name, target] : c.hard_links)
        fs::create_hard_link(dir / target, dir / name);
    const Outcome r = run();
    EXPECT_EQ(r.report, c.report);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.errors, "");
    if (!c.output_name.empty()) {
        EXPECT_EQ(get(c.output_name), c.output);
    }
    // The job file and the pieces never change; only the output may.
    for (const auto& [name, bytes] : c.files) {
        if (name != c.output_name && fs::is_regular_file(dir / name)) {
            EXPECT_EQ(get(name), bytes) << name;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, JoinTable, ::testing::ValuesIn(join_cases), case_name<JoinCase>);

// Past the first 64 pieces a scan of their directory may stand for a look at
// each; every way for a later piece to be the output must still be seen.
using Files = std::vector<std::pair<std::string, std::string>>;

std::string piece_bytes(int number) { return std::string(1, static_cast<char>('a' + number % 26)); }

// The job, pieces 1 to 80 of base but the one numbered left_out, and an
// earlier movie.avi.
Files eighty_pieces(const std::string& base, const std::string& output, int left_out = 0)
{
    Files files = {{"tarnel.txt", base + "\n" + output + "\n"}, {"movie.avi", "earlier"}};
    for (int number = 1; number <= 80; ++number) {
        char name[64];
        std::snprintf(name, sizeof name, "%s%04d.cut", base.c_str(), number);
        if (number != left_out)
            files.emplace_back(name, piece_bytes(number));
    }
    return files;
}

std::string tried(const std::string& base, int last)
{
    std::string lines;
    for (int number = 1; number <= last; ++number) {
        char line[80];
        std::snprintf(line, sizeof line, "input file:%s%04d.cut\n", base.c_str(), number);
        lines += line;
    }
    return lines;
}

std::string eighty_joined()
{
    std::string bytes;
    for (int number = 1; number <= 80; ++number)
        bytes += piece_bytes(number);
    return bytes;
}

const std::string seventy = piece_bytes(70);

const JoinCase many_piece_cases[] = {
    {"output with one name beside 80 pieces",
     eighty_pieces("movie", "movie.avi"),
     echo + tried("movie", 81) + "file end at 80.", 0, "movie.avi", eighty_joined()},
    {"a link to another file beside 80 pieces",
     eighty_pieces("movie", "movie.avi"),
     echo + tried("movie", 81) + "file end at 80.", 0, "movie.avi", eighty_joined(),
     {{"notes.txt", "tarnel.txt"}}},
    {"output is piece 70 spelt another way",
     eighty_pieces("movie", "./movie0070.cut"),
     "input:movie.cut:\noutput:./movie0070.cut:\n" + tried("movie", 70) + "input file is output.",
     1, "movie0070.cut", seventy},
    {"piece 70 is a symbolic link to the output",
     eighty_pieces("cuts/movie", "movie.avi", 70),
     "input:cuts/movie.cut:\noutput:movie.avi:\n" + tried("cuts/movie", 70) +
         "input file is output.",
     1, "movie.avi", "earlier", {{"cuts/movie0070.cut", "../movie.avi"}}},
    {"output is a hard link to piece 70",
     eighty_pieces("movie", "film.avi"),
     "input:movie.cut:\noutput:film.avi:\n" + tried("movie", 70) + "input file is output.",
     1, "film.avi", seventy, {}, {{"film.avi", "movie0070.cut"}}},
    {"output is a symbolic link to piece 70",
     eighty_pieces("movie", "film.avi"),
     "input:movie.cut:\noutput:film.avi:\n" + tried("movie", 70) + "input file is output.",
     1, "film.avi", seventy, {{"film.avi", "movie0070.cut"}}},
};

INSTANTIATE_TEST_SUITE_P(ManyPieces, JoinTable, ::testing::ValuesIn(many_piece_cases),
                         case_name<JoinCase>);

// Windows finds a file under any case of its name; elsewhere the other case
// is another file.
TEST_F(Joiner, OutputNamedAsAPieceInCapitals)
{
    put("tarnel.txt", "movie\nMOVIE0002.CUT\n");
    put("movie0001.cut", "x");
    put("movie0002.cut", "y");
    const Outcome r = run();
    const std::string lines = "input:movie.cut:\noutput:MOVIE0002.CUT:\ninput file:movie0001.cut\n"
                              "input file:movie0002.cut\n";
    if (under_wine()) {
        EXPECT_EQ(r.report, lines + "input file is output.");
        EXPECT_EQ(r.status, 1);
    } else {
        EXPECT_EQ(r.report, lines + "input file:movie0003.cut\nfile end at 2.");
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(get("MOVIE0002.CUT"), "xy");
    }
    EXPECT_EQ(get("movie0001.cut"), "x");
    EXPECT_EQ(get("movie0002.cut"), "y");
}

TEST_F(Joiner, LargePiecesAreJoinedWhole)
{
    // Sizes around the copy block's, so that pieces straddle its edges.
    std::string expected;
    const std::size_t sizes[] = {(1u << 20) - 1, 1u << 20, (1u << 20) + 1, 7, 3u << 20};
    put("tarnel.txt", job);
    for (std::size_t i = 0; i < std::size(sizes); ++i) {
        std::string bytes(sizes[i], '\0');
        for (std::size_t k = 0; k < bytes.size(); ++k)
            bytes[k] = static_cast<char>((k * 131 + i * 17) >> 3);
        put("movie000" + std::to_string(i + 1) + ".cut", bytes);
        expected += bytes;
    }
    const Outcome r = run();
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(closing_line(r), "file end at 5.");
    EXPECT_TRUE(get("movie.avi") == expected);
}

TEST_F(Joiner, NumbersFromTenThousandKeepAllTheirDigits)
{
    put("tarnel.txt", "p\nout\n");
    std::string expected;
    for (int i = 1; i <= 10000; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "p%04d.cut", i);
        const std::string bytes(1, static_cast<char>('a' + i % 26));
        put(name, bytes);
        expected += bytes;
    }
    const Outcome r = run();
    EXPECT_EQ(r.status, 0);
    const std::string tail = "input file:p9999.cut\ninput file:p10000.cut\n"
                             "input file:p10001.cut\nfile end at 10000.";
    ASSERT_GE(r.report.size(), tail.size());
    EXPECT_EQ(r.report.substr(r.report.size() - tail.size()), tail);
    EXPECT_EQ(r.report.compare(0, 41, "input:p.cut:\noutput:out:\ninput file:p0001"), 0);
    EXPECT_TRUE(get("out") == expected);
}

TEST_F(Joiner, NamesLongerThan256AreKeptWhole)
{
    // Two directory levels make a path past 256 characters from parts the
    // file system allows.
    const std::string part(150, 'd');
    const std::string base = part + "/" + part + "/movie";
    const std::string out = part + "/" + std::string(200, 'o');
    put("tarnel.txt", base + "\n" + out + "\n");
    fs::create_directories(dir / part / part);
    put(base + "0001.cut", "long ");
    put(base + "0002.cut", "names");
    const Outcome r = run();
    EXPECT_EQ(r.report, "input:" + base + ".cut:\noutput:" + out + ":\ninput file:" + base +
                            "0001.cut\ninput file:" + base + "0002.cut\ninput file:" + base +
                            "0003.cut\nfile end at 2.");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(get(out), "long names");
}

TEST_F(Joiner, BackslashSeparatesDirectoriesOnWindows)
{
    if (!under_wine())
        GTEST_SKIP() << "a backslash is part of a name on this platform";
    put("tarnel.txt", "cuts\\movie\nout\\movie.avi\n");
    fs::create_directory(dir / "cuts");
    fs::create_directory(dir / "out");
    put("cuts/movie0001.cut", "back");
    put("cuts/movie0002.cut", "slash");
    const Outcome r = run();
    EXPECT_EQ(r.report, "input:cuts\\movie.cut:\noutput:out\\movie.avi:\n"
                        "input file:cuts\\movie0001.cut\ninput file:cuts\\movie0002.cut\n"
                        "input file:cuts\\movie0003.cut\nfile end at 2.");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(get("out/movie.avi"), "backslash");
}

TEST_F(Joiner, OverlongNamesOpenNothing)
{
    const std::string kept(4096, 'a');
    put("tarnel.txt", std::string(6000, 'a') + "\nout\n");
    Outcome r = run();
    EXPECT_EQ(r.report, "input:" + kept + ".cut:\noutput:out:\ninput file:" + kept +
                            "0001.cut\nfile end at 0.");
    EXPECT_EQ(r.status, 0);

    put("tarnel.txt", "movie\n" + std::string(6000, 'o') + "\n");
    put("movie0001.cut", "x");
    r = run();
    EXPECT_EQ(r.report, "input:movie.cut:\noutput:" + std::string(4096, 'o') + ":\ncan't open.");
    EXPECT_EQ(r.status, 1);
}

TEST_F(Joiner, OverlongFirstLineTakesNoExtraMemory)
{
#ifdef TARNEL_SANITIZED
    GTEST_SKIP() << "the sanitizers' shadow memory hides the program's own";
#endif
    std::string text = "movie ";
    text.append(30u << 20, 'x');
    put("tarnel.txt", text + "\nmovie.avi\n");
    put("movie0001.cut", "x");
    measure_memory = true;
    const Outcome r = run();
    EXPECT_EQ(r.report, echo + "input file:movie0001.cut\ninput file:movie0002.cut\nfile end at 1.");
    EXPECT_EQ(r.status, 0);
    EXPECT_GT(r.peak_kib, 0);
    EXPECT_LT(r.peak_kib, 16 * 1024);
}

TEST_F(Joiner, OutputGetsReadAndWriteLessTheUmask)
{
    put("tarnel.txt", "movie\nout\n");
    for (const auto& [mask, mode] : {std::pair<mode_t, mode_t>{022, 0644}, {077, 0600}, {0, 0666}}) {
        fs::remove(dir / "out");
        EXPECT_EQ(run({}, mask).status, 0);
        struct stat st {};
        ASSERT_EQ(stat((dir / "out").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, mode) << "umask " << mask;
    }
}

TEST_F(Joiner, ReportThatCannotBeWrittenFails)
{
    put("tarnel.txt", job);
    put("movie0001.cut", "x");
    EXPECT_EQ(run({}, 022, "/dev/full").status, 1);
    EXPECT_EQ(get("movie.avi"), "x");
}

// Editors and shells save job files with a byte order mark; the names they
// hold are Unicode, opened and shown as UTF-8 (through the wide interface on
// Windows).
TEST_F(Joiner, MarkedJobFilesNameNonAsciiPieces)
{
    const std::string base = "film\xC3\xA9";          // filmé
    const std::string output = "\xE6\x98\xA0\xE7\x94\xBB.avi"; // 映画.avi
    const std::string text = base + "\r\n" + output + "\r\n";
    put(base + "0001.cut", "first ");
    put(base + "0002.cut", std::string("\0\xff\r\n", 4));
    for (const auto& [form, bytes] : {std::pair<std::string, std::string>{"UTF-8", utf8_mark + text},
                                      {"UTF-16 LE", utf16_form(text, true)},
                                      {"UTF-16 BE", utf16_form(text, false)}}) {
        fs::remove(dir / output);
        put("tarnel.txt", bytes);
        const Outcome r = run();
        EXPECT_EQ(r.report, "input:" + base + ".cut:\noutput:" + output + ":\ninput file:" + base +
                                "0001.cut\ninput file:" + base + "0002.cut\ninput file:" + base +
                                "0003.cut\nfile end at 2.")
            << form;
        EXPECT_EQ(r.status, 0) << form;
        EXPECT_EQ(get(output), std::string("first \0\xff\r\n", 10)) << form;
    }
}

// Bytes that are no UTF-8 after a UTF-8 mark: Linux takes the name as the
// bytes it is; Windows has no Unicode form for it and opens nothing.
TEST_F(Joiner, MalformedUnicodeNameNamesNoOtherFile)
{
    put("tarnel.txt", utf8_mark + "movie\nout\xFF\n");
    put("movie0001.cut", "x");
    const Outcome r = run();
    const std::string echo = "input:movie.cut:\noutput:out\xFF:\n";
    if (under_wine()) {
        EXPECT_EQ(r.report, echo + "can't open.");
        EXPECT_EQ(r.status, 1);
    } else {
        EXPECT_EQ(r.report, echo + "input file:movie0001.cut\ninput file:movie0002.cut\nfile end at 1.");
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(get("out\xFF"), "x");
    }
    EXPECT_FALSE(fs::exists(dir / "out"));
}

// `tarnel | head -c 10`: the reader leaves after the banner, yet the join runs
// to its end and the lost report shows in the status.
TEST_F(Joiner, ReaderOfTheReportLeavingEarlyFailsTheRunNotTheJoin)
{
    if (under_wine())
        GTEST_SKIP() << "a POSIX pipe's early close";
    put("tarnel.txt", "p\nout\n");
    std::string expected;
    for (int i = 1; i <= 3000; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "p%04d.cut", i);
        const std::string bytes = std::to_string(i) + ",";
        put(name, bytes);
        expected += bytes;
    }
    const fs::path pipe = reports / "pipe";
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    std::string seen;
    std::thread reader([&] {
        const int fd = open(pipe.c_str(), O_RDONLY);
        char head[10];
        const ssize_t got = fd < 0 ? -1 : read(fd, head, sizeof head);
        if (got > 0)
            seen.assign(head, static_cast<std::size_t>(got));
        if (fd >= 0)
            close(fd);
    });
    const Outcome r = run({}, 022, pipe.string());
    reader.join();
    EXPECT_EQ(seen.rfind("program", 0), 0u) << seen;
    EXPECT_EQ(r.status, 1) << "128 + a signal's number means the run was killed";
    EXPECT_EQ(r.errors, "");
    EXPECT_TRUE(get("out") == expected);
}

// The 32-bit Windows build writes past 4 GiB: two sparse pieces of 2.25 GiB,
// each with a mark at its start and its end.
TEST_F(Joiner, OutputPast4GiB)
{
    if (!under_wine())
        GTEST_SKIP() << "for the Windows builds; Linux has no 32-bit file limits";
    const std::uintmax_t piece_size = (9ull << 30) / 4;
    if (fs::space(dir).available < 2 * piece_size + (1ull << 30))
        GTEST_SKIP() << "needs 5.5 GiB free for the copy of the holes";
    put("tarnel.txt", "big\nbig.out\n");
    for (const char* name : {"big0001.cut", "big0002.cut"}) {
        std::fstream piece(dir / name, std::ios::out | std::ios::binary);
        piece << name;
        piece.seekp(static_cast<std::streamoff>(piece_size - 4));
        piece << "end.";
    }
    const Outcome r = run();
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.report, "input:big.cut:\noutput:big.out:\ninput file:big0001.cut\n"
                        "input file:big0002.cut\ninput file:big0003.cut\nfile end at 2.");
    EXPECT_EQ(fs::file_size(dir / "big.out"), 2 * piece_size);
    std::ifstream out(dir / "big.out", std::ios::binary);
    char mark[12] = {};
    for (const auto& [offset, text] : {std::pair<std::uintmax_t, std::string>{0, "big0001.cut"},
                                       {piece_size - 4, "end."}, {piece_size, "big0002.cut"},
                                       {2 * piece_size - 4, "end."}}) {
        out.seekg(static_cast<std::streamoff>(offset));
        out.read(mark, static_cast<std::streamsize>(text.size()));
        EXPECT_EQ(std::string(mark, text.size()), text) << "at " << offset;
    }
}

} // namespace
