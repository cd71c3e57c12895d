// Runs the built joiner in a fresh directory per case and compares its report,
// its exit status and the bytes it leaves behind.
#include "case_name.h"
#include "run_fixture.h"
#include "unicode_forms.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/vfs.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <deque>
#include <optional>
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
    std::string errors = ""; // what standard error must hold
    bool untyped_entries = false; // the directory does not tell its entries' types
    std::string search_only = ""; // a directory the run may search but not read
    bool pieces_fail_past_1_mib = false; // each read of a piece from its second MiB on fails
};

// As the bytes of a file: make a FIFO of that name; as an output: the run
// leaves no file of that name.
const std::string fifo = "(a FIFO)";
const std::string no_file = "(no such file)";

const std::string job = "movie\nmovie.avi\n";
const std::string echo = "input:movie.cut:\noutput:movie.avi:\n";

// In a row's errors: the working directory, as the program names it.
const std::string working_directory = "(the working directory)";

const std::string no_piece_1 = "tarnel: movie0001.cut not found; nothing was joined\n";
const std::string no_job_file = "tarnel: tarnel.txt in " + working_directory +
                                " cannot be opened (No such file or directory); "
                                "see tarnel --help for its two lines\n";
const std::string no_line_2 =
    "tarnel: line 2 of tarnel.txt names no output; see tarnel --help for its two lines\n";

const JoinCase join_cases[] = {
    // Run again after the pieces were deleted: the earlier output stays.
    {"no piece 1 keeps an existing output",
     {{"tarnel.txt", job}, {"movie.avi", "old contents"}},
     echo + "input file:movie0001.cut\nfile end at 0.", 1, "movie.avi", "old contents", {}, {},
     no_piece_1},
    {"piece 1 a directory keeps an existing output",
     {{"tarnel.txt", job}, {"movie.avi", "old contents"}, {"movie0001.cut/keep", ""}},
     echo + "input file:movie0001.cut\nfile end at 0.", 1, "movie.avi", "old contents", {}, {},
     no_piece_1},
    // Left behind, an empty output would look like a join.
    {"no piece 1 removes the output the run made",
     {{"tarnel.txt", job}}, echo + "input file:movie0001.cut\nfile end at 0.", 1, "movie.avi",
     no_file, {}, {}, no_piece_1},
    {"a typo in the base name finds no piece",
     {{"tarnel.txt", "moive\nmovie.avi\n"}, {"movie0001.cut", "x"}, {"movie0002.cut", "y"}},
     "input:moive.cut:\noutput:movie.avi:\ninput file:moive0001.cut\nfile end at 0.", 1,
     "movie.avi", no_file, {}, {}, "tarnel: moive0001.cut not found; nothing was joined\n"},
    {"no piece 1 and one just past the numbers looked at",
     {{"tarnel.txt", job}, {"movie1002.cut", "x"}}, echo + "input file:movie0001.cut\nfile end at 0.",
     1, "movie.avi", no_file, {}, {}, no_piece_1},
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
    {"no job file", {}, "input:.cut:\noutput::\ncan't open.", 1, "", "", {}, {}, no_job_file},
    // Not there, rather than there and refused.
    {"base whose directory part is a regular file",
     {{"tarnel.txt", "cuts/movie\nmovie.avi\n"}, {"cuts", "a file"}},
     "input:cuts/movie.cut:\noutput:movie.avi:\ninput file:cuts/movie0001.cut\nfile end at 0.", 1,
     "movie.avi", no_file, {}, {}, "tarnel: cuts/movie0001.cut not found; nothing was joined\n"},
    {"single line with line feed",
     {{"tarnel.txt", "movie\n"}, {"movie0001.cut", "x"}},
     "input:movie.cut:\noutput::\ncan't open.", 1, "", "", {}, {}, no_line_2},
    {"single line without line feed",
     {{"tarnel.txt", "movie"}, {"movie0001.cut", "x"}},
     "input:movie.cut:\noutput::\ncan't open.", 1, "", "", {}, {}, no_line_2},
    {"empty second line",
     {{"tarnel.txt", "movie\n\nmovie.avi\n"}, {"movie0001.cut", "x"}},
     "input:movie.cut:\noutput::\ncan't open.", 1, "movie.avi", no_file, {}, {}, no_line_2},
    {"output in a missing directory",
     {{"tarnel.txt", "movie\nnone/movie.avi\n"}, {"movie0001.cut", "x"}},
     "input:movie.cut:\noutput:none/movie.avi:\ncan't open.", 1, "", "", {}, {},
     "tarnel: none/movie.avi cannot be opened for writing (No such file or directory)\n"},
    {"output is a directory",
     {{"tarnel.txt", "movie\nout\n"}, {"out/keep", ""}, {"movie0001.cut", "x"}},
     "input:movie.cut:\noutput:out:\ncan't open.", 1, "", "", {}, {},
     "tarnel: out cannot be opened for writing (Is a directory)\n"},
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
    // Left behind, an output the run made would be a piece to join again.
    {"output the run creates as piece 1",
     {{"tarnel.txt", "movie\nmovie0001.cut\n"}},
     "input:movie.cut:\noutput:movie0001.cut:\ninput file:movie0001.cut\ninput file is output.",
     1, "movie0001.cut", no_file},
    // Small pieces wait in the block: the failure shows when it is flushed.
    {"write failure with small pieces",
     {{"tarnel.txt", "movie\n/dev/full\n"}, {"movie0001.cut", "x"}, {"movie0002.cut", "y"}},
     "input:movie.cut:\noutput:/dev/full:\ninput file:movie0001.cut\ninput file:movie0002.cut\n"
     "input file:movie0003.cut\ncan't write.",
     1, "", "", {}, {}, "tarnel: /dev/full cannot be written (No space left on device)\n"},
    // An output the run creates is caught when the join reaches it.
    {"piece linked to the output the run creates",
     {{"tarnel.txt", job}, {"movie0001.cut", "x"}, {"movie0003.cut", "z"}},
     echo + "input file:movie0001.cut\ninput file:movie0002.cut\ninput file is output.",
     1, "movie.avi", no_file, {{"movie0002.cut", "movie.avi"}}},
    // Opens, then fails to read.
    {"read error in a piece",
     {{"tarnel.txt", job}, {"movie0001.cut", "x"}, {"movie0003.cut", "z"}},
     echo + "input file:movie0001.cut\ninput file:movie0002.cut\ncan't read.",
     1, "movie.avi", "x", {{"movie0002.cut", "/proc/self/mem"}}, {},
     "tarnel: movie0002.cut cannot be read (Input/output error); movie.avi holds piece 1 only\n"},
    // Its first MiB is in the output, whether the kernel copied it (tmpfs) or
    // the block did.
    {"piece that fails midway is told as part of the output",
     {{"tarnel.txt", job}, {"movie0001.cut", "x"}, {"movie0002.cut", "y"},
      {"movie0003.cut", std::string(1 << 20, 'a') + std::string(2 << 20, 'b')}},
     echo + "input file:movie0001.cut\ninput file:movie0002.cut\ninput file:movie0003.cut\n"
            "can't read.",
     1, "movie.avi", "xy" + std::string(1 << 20, 'a'), {}, {},
     "tarnel: movie0003.cut cannot be read (Input/output error); movie.avi holds pieces 1 to 2 "
     "and part of 3\n",
     false, "", true},
    // Moved without the block where the file system lets it (its blocks shared
    // on XFS and btrfs, copied by the kernel on tmpfs: tools/fs-tests), piece 1
    // is in the output before the read for what it may have gained since fails.
    {"piece that fails once moved is told as part of the output",
     {{"tarnel.txt", job}, {"movie0001.cut", std::string(1 << 20, 'a')}, {"movie0002.cut", "y"}},
     echo + "input file:movie0001.cut\ncan't read.", 1, "movie.avi", std::string(1 << 20, 'a'), {},
     {}, "tarnel: movie0001.cut cannot be read (Input/output error); movie.avi holds part of piece 1 "
         "only\n",
     false, "", true},
    // Piece 1 opens but gives no byte: the earlier output is never emptied.
    {"read error in piece 1 keeps an existing output",
     {{"tarnel.txt", job}, {"movie.avi", "old contents"}, {"movie0002.cut", "y"}},
     echo + "input file:movie0001.cut\ncan't read.", 1, "movie.avi", "old contents",
     {{"movie0001.cut", "/proc/self/mem"}}, {},
     "tarnel: movie0001.cut cannot be read (Input/output error); nothing was written to "
     "movie.avi\n"},
    {"write failure with a large piece stops the join",
     {{"tarnel.txt", "movie\n/dev/full\n"}, {"movie0001.cut", std::string(3 << 20, 'x')},
      {"movie0002.cut", "y"}},
     "input:movie.cut:\noutput:/dev/full:\ninput file:movie0001.cut\ncan't write.", 1, "", "",
     {}, {}, "tarnel: /dev/full cannot be written (No space left on device)\n"},
};

void PrintTo(const JoinCase& c, std::ostream* os) { *os << c.label; }

class JoinTable : public Joiner, public ::testing::WithParamInterface<JoinCase> {
protected:
    // With each piece's reads failing from its second MiB on, where the case
    // asks for that.
    Outcome run_case(const JoinCase& c)
    {
        if (!c.pieces_fail_past_1_mib)
            return run();
        preload = SHARED_PIECE_FAULTS_PATH;
        EXPECT_EQ(setenv("TARNEL_PIECE_FAILS_AT", "1048576", 1), 0);
        const Outcome r = run();
        unsetenv("TARNEL_PIECE_FAILS_AT");
        return r;
    }
};

TEST_P(JoinTable, ReportStatusAndOutput)
{
    const JoinCase& c = GetParam();
    if (c.untyped_entries) {
        if (under_wine())
            GTEST_SKIP() << "hides the types from Linux programs only";
        preload = UNTYPED_ENTRIES_PATH;
    }
    if (c.pieces_fail_past_1_mib) {
#ifndef TARNEL_SHARES_BLOCKS
        GTEST_SKIP() << "a stream drops what a failing read had got: its output ends earlier";
#endif
        if (under_wine())
            GTEST_SKIP() << "the fault is preloaded into Linux programs only";
    }
    for (const auto& [name, bytes] : c.files) {
        fs::create_directories((dir / name).parent_path());
        if (name.size() > 5 && name.compare(name.size() - 5, 5, "/keep") == 0)
            continue; // only the directory is wanted
        if (bytes == fifo)
            ASSERT_EQ(mkfifo((dir / name).c_str(), 0644), 0) << name;
        else
            put(name, bytes);
    }
    for (const auto& [name, target] : c.links)
        fs::create_symlink(target, dir / name);
    for (const auto& [name, target] : c.hard_links)
        fs::create_hard_link(dir / target, dir / name);
    // The run is its owner, as root too once unprivileged.
    if (!c.search_only.empty()) {
        unprivileged = true;
        fs::permissions(dir / c.search_only, fs::perms::owner_exec);
    }
    const Outcome r = run_case(c);
    if (!c.search_only.empty())
        fs::permissions(dir / c.search_only, fs::perms::owner_all);
    EXPECT_EQ(r.report, c.report);
    EXPECT_EQ(r.status, c.status);
    std::string errors = c.errors;
    const std::size_t there = errors.find(working_directory);
    if (there != std::string::npos)
        errors.replace(there, working_directory.size(), as_the_program_names(dir));
    EXPECT_EQ(reasons_loosened(r.errors), reasons_loosened(errors));
    if (c.output == no_file) {
        EXPECT_FALSE(fs::exists(fs::symlink_status(dir / c.output_name)));
    } else if (!c.output_name.empty()) {
        EXPECT_EQ(get(c.output_name), c.output);
    }
    // No link is ever removed: only a file the run made may go.
    for (const auto& [name, target] : c.links)
        EXPECT_TRUE(fs::is_symlink(fs::symlink_status(dir / name))) << name;
    // The job file and the pieces never change; only the output may.
    for (const auto& [name, bytes] : c.files) {
        if (name != c.output_name && bytes != fifo && fs::is_regular_file(dir / name)) {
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

// The line on standard error of a join that stopped short of pieces that
// are there.
std::string gap_error(const std::string& missing, const std::string& later, const std::string& holds)
{
    return "tarnel: " + missing + " is missing, but " + later + " is there; " + holds + "\n";
}

// The bytes of pieces 1 to last, joined.
std::string joined_up_to(int last)
{
    std::string bytes;
    for (int number = 1; number <= last; ++number)
        bytes += piece_bytes(number);
    return bytes;
}

// The pieces cd0001.cut to cd0050.cut, and base cd1's first pieces, which read
// as numbers 10001 and up of base cd.
Files fifty_cd_pieces()
{
    Files files = {{"tarnel.txt", "cd\ncd.iso\n"}, {"cd10001.cut", "other"}, {"cd10002.cut", "job"}};
    for (int number = 1; number <= 50; ++number)
        files.emplace_back("cd" + std::string(number < 10 ? "000" : "00") + std::to_string(number) +
                               ".cut",
                           piece_bytes(number));
    return files;
}

// The job, pieces 1 and 3, and enough other entries to take the pieces'
// directory past the size that is read in one go.
Files gap_among_many_entries()
{
    Files files = {{"tarnel.txt", job}, {"movie0001.cut", "1"}, {"movie0003.cut", "3"}};
    for (int number = 1; number <= 2000; ++number)
        files.emplace_back("an-entry-that-is-no-piece-of-the-job-" + std::to_string(number), "");
    return files;
}

const std::string cuts_echo = "input:cuts/movie.cut:\noutput:movie.avi:\n";

// A piece missing in the middle is no end: the report reads as it always did,
// the status says the join is incomplete, and a piece past the gap is never
// written into.
const JoinCase gap_cases[] = {
    {"gap of one piece",
     {{"tarnel.txt", job}, {"movie0001.cut", "1"}, {"movie0002.cut", "2"}, {"movie0003.cut", "3"},
      {"movie0005.cut", "5"}, {"movie0006.cut", "6"}},
     echo + tried("movie", 4) + "file end at 3.", 1, "movie.avi", "123", {}, {},
     gap_error("movie0004.cut", "movie0005.cut", "movie.avi holds pieces 1 to 3 only")},
    {"gap of several pieces",
     {{"tarnel.txt", job}, {"movie0001.cut", "1"}, {"movie0005.cut", "5"}},
     echo + tried("movie", 2) + "file end at 1.", 1, "movie.avi", "1", {}, {},
     gap_error("movie0002.cut", "movie0005.cut", "movie.avi holds piece 1 only")},
    {"gap in the pieces' own directory",
     {{"tarnel.txt", "cuts/movie\nmovie.avi\n"}, {"cuts/movie0001.cut", "1"},
      {"cuts/movie0003.cut", "3"}},
     cuts_echo + tried("cuts/movie", 2) + "file end at 1.", 1, "movie.avi", "1", {}, {},
     gap_error("cuts/movie0002.cut", "cuts/movie0003.cut", "movie.avi holds piece 1 only")},
    {"gap in a directory that may be searched but not read",
     {{"tarnel.txt", "cuts/movie\nmovie.avi\n"}, {"cuts/movie0001.cut", "1"},
      {"cuts/movie0003.cut", "3"}},
     cuts_echo + tried("cuts/movie", 2) + "file end at 1.", 1, "movie.avi", "1", {}, {},
     gap_error("cuts/movie0002.cut", "cuts/movie0003.cut", "movie.avi holds piece 1 only"), false,
     "cuts"},
    {"gap in a directory too large to be read", gap_among_many_entries(),
     echo + tried("movie", 2) + "file end at 1.", 1, "movie.avi", "1", {}, {},
     gap_error("movie0002.cut", "movie0003.cut", "movie.avi holds piece 1 only")},
    {"later piece at the last number looked at",
     {{"tarnel.txt", job}, {"movie0001.cut", "1"}, {"movie1002.cut", "x"}},
     echo + tried("movie", 2) + "file end at 1.", 1, "movie.avi", "1", {}, {},
     gap_error("movie0002.cut", "movie1002.cut", "movie.avi holds piece 1 only")},
    {"piece just past the numbers looked at is not the job's",
     {{"tarnel.txt", job}, {"movie0001.cut", "1"}, {"movie1003.cut", "x"}},
     echo + tried("movie", 2) + "file end at 1.", 0, "movie.avi", "1"},
    {"another base's pieces far above are not counted", fifty_cd_pieces(),
     "input:cd.cut:\noutput:cd.iso:\n" + tried("cd", 51) + "file end at 50.", 0, "cd.iso",
     joined_up_to(50)},
    {"directory as the missing piece",
     {{"tarnel.txt", job}, {"movie0001.cut", "x"}, {"movie0002.cut/keep", ""},
      {"movie0003.cut", "z"}},
     echo + tried("movie", 2) + "file end at 1.", 1, "movie.avi", "x", {}, {},
     gap_error("movie0002.cut", "movie0003.cut", "movie.avi holds piece 1 only")},
    // Opened, it would block the run: nobody writes to it.
    {"FIFO after the gap is looked at and never opened",
     {{"tarnel.txt", job}, {"movie0001.cut", "x"}, {"movie0003.cut", fifo}},
     echo + tried("movie", 2) + "file end at 1.", 1, "movie.avi", "x", {}, {},
     gap_error("movie0002.cut", "movie0003.cut", "movie.avi holds piece 1 only")},
    // Nothing joined into it, the file the run made would look like a join.
    {"piece 1 missing and piece 2 there leaves no output it made",
     {{"tarnel.txt", job}, {"movie0002.cut", "2"}},
     echo + tried("movie", 1) + "file end at 0.", 1, "movie.avi", no_file, {}, {},
     gap_error("movie0001.cut", "movie0002.cut", "nothing was written to movie.avi")},
    {"piece 1 missing and piece 2 there keeps an earlier output",
     {{"tarnel.txt", job}, {"movie.avi", "earlier"}, {"movie0002.cut", "2"}},
     echo + tried("movie", 1) + "file end at 0.", 1, "movie.avi", "earlier", {}, {},
     gap_error("movie0001.cut", "movie0002.cut", "nothing was written to movie.avi")},
    {"output named as a piece after the gap",
     {{"tarnel.txt", "movie\nmovie0005.cut\n"}, {"movie0001.cut", "1"}, {"movie0002.cut", "2"},
      {"movie0003.cut", "3"}, {"movie0005.cut", "5"}},
     "input:movie.cut:\noutput:movie0005.cut:\n" + tried("movie", 4) + "input file is output.", 1,
     "movie0005.cut", "5"},
    {"output a hard link to a piece after the gap",
     {{"tarnel.txt", job}, {"movie0001.cut", "1"}, {"movie0002.cut", "2"}, {"movie0005.cut", "5"}},
     echo + tried("movie", 3) + "input file is output.", 1, "movie.avi", "5", {},
     {{"movie.avi", "movie0005.cut"}}},
    {"output a symbolic link to a piece after the gap",
     {{"tarnel.txt", job}, {"movie0001.cut", "1"}, {"movie0002.cut", "2"}, {"movie0005.cut", "5"}},
     echo + tried("movie", 3) + "input file is output.", 1, "movie.avi", "5",
     {{"movie.avi", "movie0005.cut"}}},
    // Directories count as missing pieces in the first look as in the join.
    {"directory as the missing piece before an earlier output",
     {{"tarnel.txt", "movie\nmovie0003.cut\n"}, {"movie0001.cut", "1"}, {"movie0002.cut/keep", ""},
      {"movie0003.cut", "earlier"}},
     "input:movie.cut:\noutput:movie0003.cut:\n" + tried("movie", 2) + "input file is output.", 1,
     "movie0003.cut", "earlier"},
    // A loop of links will not even give its status: something is there.
    {"symbolic-link loop after the gap",
     {{"tarnel.txt", job}, {"movie0001.cut", "1"}, {"movie0002.cut", "2"}, {"movie0003.cut", "3"}},
     echo + tried("movie", 4) + "file end at 3.", 1, "movie.avi", "123",
     {{"movie0005.cut", "movie0005.cut"}}, {},
     gap_error("movie0004.cut", "movie0005.cut", "movie.avi holds pieces 1 to 3 only")},
    // Made by the run and a piece: a later run would join it again.
    {"output the run creates named as the missing piece",
     {{"tarnel.txt", "movie\nmovie0003.cut\n"}, {"movie0001.cut", "1"}, {"movie0002.cut", "2"},
      {"movie0004.cut", "4"}, {"movie0005.cut", "5"}},
     "input:movie.cut:\noutput:movie0003.cut:\n" + tried("movie", 3) + "input file is output.", 1,
     "movie0003.cut", no_file},
    {"output the run creates named as a piece after the gap",
     {{"tarnel.txt", "movie\nmovie0004.cut\n"}, {"movie0001.cut", "1"}, {"movie0002.cut", "2"}},
     "input:movie.cut:\noutput:movie0004.cut:\n" + tried("movie", 3) + "input file is output.", 1,
     "movie0004.cut", no_file},
    // An open through a dangling link creates its target: that file, not the
    // link, is the one the run made and must not leave as a piece.
    {"output a dangling link to the missing piece",
     {{"tarnel.txt", job}, {"movie0001.cut", "1"}, {"movie0002.cut", "2"}, {"movie0003.cut", "3"},
      {"movie0005.cut", "5"}},
     echo + tried("movie", 4) + "input file is output.", 1, "movie0004.cut", no_file,
     {{"movie.avi", "movie0004.cut"}}},
    {"output a dangling link to the number after the last piece",
     {{"tarnel.txt", job}, {"movie0001.cut", "1"}, {"movie0002.cut", "2"}, {"movie0003.cut", "3"}},
     echo + tried("movie", 4) + "input file is output.", 1, "movie0004.cut", no_file,
     {{"movie.avi", "movie0004.cut"}}},
    {"output dangling links on to a piece past the gap",
     {{"tarnel.txt", job}, {"movie0001.cut", "1"}, {"movie0002.cut", "2"}, {"movie0003.cut", "3"},
      {"movie0005.cut", "5"}, {"cuts/keep", ""}},
     echo + tried("movie", 4) + "input file is output.", 1, "movie0006.cut", no_file,
     {{"movie.avi", "cuts/next"}, {"cuts/next", "../movie0006.cut"}}},
};

INSTANTIATE_TEST_SUITE_P(Gaps, JoinTable, ::testing::ValuesIn(gap_cases), case_name<JoinCase>);

std::string eighty_joined() { return joined_up_to(80); }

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
    // The output's own name leads to a piece, though not beside the pieces.
    {"output is a symbolic link to piece 70 in another directory",
     eighty_pieces("cuts/movie", "film.avi"),
     "input:cuts/movie.cut:\noutput:film.avi:\n" + tried("cuts/movie", 70) +
         "input file is output.",
     1, "film.avi", seventy, {{"film.avi", "cuts/movie0070.cut"}}},
    {"piece 66 missing over an earlier output",
     eighty_pieces("movie", "movie.avi", 66),
     echo + tried("movie", 66) + "file end at 65.", 1, "movie.avi", joined_up_to(65), {}, {},
     gap_error("movie0066.cut", "movie0067.cut", "movie.avi holds pieces 1 to 65 only")},
    {"piece 66 missing and the output a hard link to piece 68",
     eighty_pieces("movie", "film.avi", 66),
     "input:movie.cut:\noutput:film.avi:\n" + tried("movie", 66) + "input file is output.",
     1, "film.avi", piece_bytes(68), {}, {{"film.avi", "movie0068.cut"}}},
};

INSTANTIATE_TEST_SUITE_P(ManyPieces, JoinTable, ::testing::ValuesIn(many_piece_cases),
                         case_name<JoinCase>);

// The same where the directory does not tell its entries' types, as on XFS
// made without them: an entry of unknown type may be a link.
std::vector<JoinCase> with_untyped_entries(const JoinCase* first, const JoinCase* last)
{
    std::vector<JoinCase> cases(first, last);
    for (JoinCase& c : cases)
        c.untyped_entries = true;
    return cases;
}

INSTANTIATE_TEST_SUITE_P(ManyPiecesUntypedEntries, JoinTable,
                         ::testing::ValuesIn(with_untyped_entries(std::begin(many_piece_cases),
                                                                  std::end(many_piece_cases))),
                         case_name<JoinCase>);

// The typical run's three pieces and their digests, with lists beside them.
const std::string sha256_first = "1f9ee9ef8f51c403d969eec342a084bbbd126dfe6915c9594b83873ca0c1699f";
const std::string sha256_second = "300080652da5b8638512ddaa58b48bd0ac2087c67f1963108b0dc364017afd0b";
const std::string sha256_third = "b1e99324505bd32da0e1f85dcf5e19a09db0481e8a15f62c41eb320304a8e927";
const std::string sha256_joined = "c26d5c3681c97e53b32d3f11f774e88a150afd174eeb4d0129e9ca9dfeed5932";
const std::string sha256_empty = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
const std::string md5_second = "d61136adebfd7ebbb70e550ae066bea8";
const std::string md5_flipped_second = "a40f22811020125720560f6d72014b4f"; // of "sec0nd "
const std::string md5_joined = "0f375756f191690ce13ec71e8b2fcb64";
const std::string sha1_third = "34fb3300b9a77bebdc988ec3edd0d4a6a42a26f9";
const std::string sha512_first = "dd650c712114e0e50a8d6961c6e382b204e3f43816f604cbfb811c56d98972c8"
                                 "f55a1f34850e6680f1d345ecaab14bc4e01d71a24666dec437c4903a9f732f95";
const std::string sha224_first = "51ac9d9d60a135dc3e8a12ab46a3e6b4c9facde8da7ea9ac4bab6c6b";
const std::string sha224_second = "918b8c316f8ad8760e4ccd1b5d216ff5c0086d205bac0845f8898e74";
const std::string blake2b_third = "8ac643be4f44b8d0cfcff9d76a121d75814ca0d7646c4b94b6c36e9c"
                                  "0e95225fd80624f5d7a64d451c9e271d59a2ce2bc38f7f3198b8bf6aa4cd429a01e4f269";
const std::string blake2b_joined = "3c1669e1dbdfd9512287f3c63873442289a875987d9f6ff2fb9ff36c"
                                   "9091bde32e47541708c6a3a154d61685121a5f4b46a0d52fed9f641a4646e72ad8f9e663";

const std::string all_sums = sha256_first + "  movie0001.cut\n" + sha256_second + "  movie0002.cut\n" +
                             sha256_third + "  movie0003.cut\n" + sha256_joined + "  movie.avi\n";

// Each of the typical run's files by one algorithm: its three pieces and the
// join of "first ", "second " and "third".
struct Digests {
    std::string first, second, third, joined;
};
const Digests sha256 = {sha256_first, sha256_second, sha256_third, sha256_joined};
const Digests md5 = {"2d919de77a4641043a757e1a1f042457", md5_second, "dd5c8bf51558ffcbe5007071908e9524",
                     md5_joined};
const Digests sha1 = {"e5149c8088b99e60f324313b06ae1afc99c72326", "f9426959c1b0b1db71ce073ab82ed028bf16b869",
                      sha1_third, "b0dfddeb6dbd58f2f2ec0b4c289101aee5798494"};
const Digests sha224 = {"51ac9d9d60a135dc3e8a12ab46a3e6b4c9facde8da7ea9ac4bab6c6b",
                        "918b8c316f8ad8760e4ccd1b5d216ff5c0086d205bac0845f8898e74",
                        "f4d22c82a590c71cf552851ad0d4f548a52038874ba6f7612c4c59e5",
                        "d3802c253f1757646e9f535a9d56581ebaba63c5c6b261a0b53da874"};
const Digests sha384 = {
    "de14fa24f5e9c0ef14bdc8f91d9eb3fa944246215ab93a7947c8a0ca239e2fb8264bd01d3305de649b608a6cf3008a04",
    "4de35e3ae552c9aa1b667c62d7329a9506127992de30d49ae24b6fd2b291006bc2d13ca7063fe938256e4a2e717602f0",
    "228e0d5d2f10e8985a6f5e2634d52a86fe5ddc814f153e1fdfab53bda79ec9e84e7df11a05ea33150f7abb9b26a83ccd",
    "1d4cc7b685d2a5225347e90fd2c0ed3064ddbd3d9fd78dfa4c0c36b7bdc1b824048fdad3c8ef35f10f2aafe15cb3c65e"};
const Digests sha512 = {
    sha512_first,
    "0fd3136cbf39f11848958de6d4c087e081fc5aaa085daaea205f22889732512b"
    "dbe32e2d53665f74857324780022cc314ffc05cd2ec62f81bc9353032c9a1596",
    "aa93c884adeb758d780425b2e8919fcb01fce11fbe856f80185b47ecda9ee882"
    "1883383c17490deb88ae0423d7910dcd65e6639ebae4c39438d0f5f6ed6b9e40",
    "79a74bd0f90375ce74e3dbdb4136d845eb7735c6afb6d8eec382fe001b707e23"
    "47fd2fc3d452c48049771063550e0a310ff9d9a1bbbdae09c5e58153e235c58e"};
const Digests blake2b = {
    "41cce689386d0436bf5dd1464b92d98296043fb9f23b49975e849b15fcce5305"
    "82a2ef9218052c00aa7ab1e3c7fc90a26a034c8dc8b1e04c83b803a411ef4b5e",
    "661c117996ce842e2552b7c2e7cfc2d572fbac546de1994f2b8052c82c12e2bf"
    "732cfac92027ff0c0a97be0286a76d02775eb5e45f0d2c10f53c83bff5bc7ca3",
    "8ac643be4f44b8d0cfcff9d76a121d75814ca0d7646c4b94b6c36e9c0e95225f"
    "d80624f5d7a64d451c9e271d59a2ce2bc38f7f3198b8bf6aa4cd429a01e4f269",
    "3c1669e1dbdfd9512287f3c63873442289a875987d9f6ff2fb9ff36c9091bde3"
    "2e47541708c6a3a154d61685121a5f4b46a0d52fed9f641a4646e72ad8f9e663"};
const Digests blake2b_160 = {"20396530575c03e4b27de7125719d9eb9f3a621c",
                             "06b7370dca268aea9848d8238e9a0451c821778f",
                             "2e9da56341fb381358fac1035a6d79573b430c2a",
                             "e77090bdae02afc007abd672dc87295bdc2cf817"};
const Digests blake2b_256 = {"ee5303f07bf9f5c549dade37a39204dcc1805af1ac9d8536775becac3db71eed",
                             "118e1bdbcaaef9867c2cedf3515c40ce0f5990544ed51e75f250f293ef890ac6",
                             "e6d730d2a2a0c6b56b3777385445c535480c42dc5bbc7bdef791c2bd37773af0",
                             "f4ab3b9e6e92d712690a71dc97405a25079f9391a5b461e5d71bff3e293f37dd"};
const Digests blake2b_384 = {
    "5706d31f9af7c8eedd46f81379631a318d80bd819b25207a910f0ec384e08040b7de83dd00162670fc31e1e3c0a47f4f",
    "cf2848712549d1af6640b1cb86ba55f851c6a63a737dab5131f49bd8542f28a987d4326e4da2d7969e077b5a8d6ccfd2",
    "9cee1e4591b5ee55d0cd25165ca678260a6570a92dda6465ac43ae276e1e316d8adc4a466a3091c72e3bd77450c6b062",
    "f480fd20436d5e8bf607c9221a115812ed723281e680b134f1fcd446c8524cdf49a0541de106bfe4011e4be9a8f3bbc7"};

// A list of the four files in the untagged layout, each line with its own
// digest: sha256sum's and b2sum's where all four are of one algorithm.
std::string untagged_lines(const Digests& first, const Digests& second, const Digests& third,
                           const Digests& joined)
{
    return first.first + "  movie0001.cut\n" + second.second + "  movie0002.cut\n" + third.third +
           "  movie0003.cut\n" + joined.joined + "  movie.avi\n";
}

std::string untagged_lines(const Digests& d) { return untagged_lines(d, d, d, d); }

// The same digests in base64, as cksum --base64 of coreutils 9.2 writes them.
const Digests sha256_base64 = {"H57p749RxAPZae7DQqCEu70Sbf5pFclZS4OHPKDBaZ8=",
                               "MACAZS2luGOFEt2qWLSL0Kwgh8Z/GWMQiw3DZAF6/Qs=",
                               "semTJFBb0y2g4fhdz14ZoJ2wSB6KFfYsQesyAwSo6Sc=",
                               "wm1cNoHJflOzLT8R93ToihUK/RdO600BKenKnf7tWTI="};
const Digests md5_base64 = {"LZGd53pGQQQ6dX4aHwQkVw==", "1hE2rev9fru3DlUK4Ga+qA==",
                            "3VyL9RVY/8vlAHBxkI6VJA==", "DzdXVvGRaQzhPsceiy/LZA=="};

// As --tag writes them: "SHA512 (movie0001.cut) = ...".
std::string tagged_lines(const std::string& tag, const Digests& d)
{
    return tag + " (movie0001.cut) = " + d.first + "\n" + tag + " (movie0002.cut) = " + d.second + "\n" +
           tag + " (movie0003.cut) = " + d.third + "\n" + tag + " (movie.avi) = " + d.joined + "\n";
}

// The job, the pieces "first ", second and "third", and the lists.
Files poem(const Files& lists, const std::string& second = "second ", const std::string& base = "movie")
{
    Files files = {{"tarnel.txt", base + "\nmovie.avi\n"}, {base + "0001.cut", "first "},
                   {base + "0002.cut", second}, {base + "0003.cut", "third"}};
    files.insert(files.end(), lists.begin(), lists.end());
    return files;
}

const std::string poem_joined = echo + tried("movie", 4) + "file end at 3.";

Files files_with(Files files, const Files& more)
{
    files.insert(files.end(), more.begin(), more.end());
    return files;
}

std::string mismatch(const std::string& file, const std::string& kind, const std::string& list)
{
    return "tarnel: " + file + " does not match its " + kind + " in " + list + "\n";
}

std::string listed_error(const std::string& missing, const std::string& list, const std::string& holds)
{
    return "tarnel: " + missing + " is missing, but " + list + " lists it; " + holds + "\n";
}

std::string with_crlf(const std::string& lines)
{
    std::string text;
    for (const char c : lines)
        text += c == '\n' ? std::string("\r\n") : std::string(1, c);
    return text;
}

// ASCII text as UTF-16 after its byte order mark, as Windows tools may save a
// list.
std::string utf16(const std::string& text, bool little_endian)
{
    std::string bytes = little_endian ? "\xFF\xFE" : "\xFE\xFF";
    for (const char c : text)
        bytes += little_endian ? std::string{c, '\0'} : std::string{'\0', c};
    return bytes;
}

// UTF-8 text as UTF-16 LE with no byte order mark, as some tools save it.
std::string utf16_without_mark(const std::string& text)
{
    std::string bytes;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        unsigned point = c;
        if (c >= 0xE0) { // three bytes: all this text holds beyond ASCII
            point = (c & 0x0Fu) << 12 | (static_cast<unsigned char>(text[i + 1]) & 0x3Fu) << 6 |
                    (static_cast<unsigned char>(text[i + 2]) & 0x3Fu);
            i += 2;
        }
        bytes += static_cast<char>(point & 0xFF);
        bytes += static_cast<char>(point >> 8);
    }
    return bytes;
}

// A file manager's .crc of the output: one file, its size and its CRC-32.
std::string crc_file(const std::string& size, const std::string& crc, const std::string& line_end = "\r\n")
{
    return "filename=movie.avi" + line_end + "size=" + size + line_end + "crc32=" + crc + line_end;
}

const std::string crc_joined = "07DCA907"; // of "first second third", 18 bytes

std::string not_checked_against(const std::string& list, const std::string& why)
{
    return "tarnel: " + list + " cannot be checked (" + why + "); the join was not checked against it\n";
}

// The typical run with its pieces in cuts/, and what it reports.
Files poem_in_cuts(const Files& lists, const std::string& second = "second ")
{
    return poem(lists, second, "cuts/movie");
}

const std::string poem_in_cuts_joined =
    "input:cuts/movie.cut:\noutput:movie.avi:\n" + tried("cuts/movie", 4) + "file end at 3.";

// A list beside the output that names the pieces in cuts/.
const std::string sums_of_cuts = sha256_first + "  cuts/movie0001.cut\n" + sha256_second +
                                 "  cuts/movie0002.cut\n" + sha256_third + "  cuts/movie0003.cut\n" +
                                 sha256_joined + "  movie.avi\n";

// A digest that agrees with hex in all but its last digit.
std::string last_digit_changed(std::string hex)
{
    hex.back() = hex.back() == '0' ? '1' : '0';
    return hex;
}

// The join is checked against the lists that came with its pieces, in the
// same pass; the report stays the same and the output keeps what was joined.
const JoinCase check_cases[] = {
    {"pieces and output match SHA256SUMS", poem({{"SHA256SUMS", all_sums}}), poem_joined, 0,
     "movie.avi", "first second third"},
    {"piece with a flipped byte", poem({{"SHA256SUMS", all_sums}}, "sec0nd "), poem_joined, 1,
     "movie.avi", "first sec0nd third", {}, {},
     mismatch("movie0002.cut", "SHA-256", "SHA256SUMS") + mismatch("movie.avi", "SHA-256", "SHA256SUMS")},
    // As Windows editors save it: the mark is no part of the first name.
    {"list that starts with a byte order mark", poem({{"SHA256SUMS", "\xEF\xBB\xBF" + all_sums}}, "sec0nd "),
     poem_joined, 1, "movie.avi", "first sec0nd third", {}, {},
     mismatch("movie0002.cut", "SHA-256", "SHA256SUMS") + mismatch("movie.avi", "SHA-256", "SHA256SUMS")},
    {"damaged first piece of a list with a byte order mark",
     poem({{"SHA256SUMS", "\xEF\xBB\xBF" + sha256_second + "  movie0001.cut\n"}}), poem_joined, 1,
     "movie.avi", "first second third", {}, {}, mismatch("movie0001.cut", "SHA-256", "SHA256SUMS")},
    {"piece cut short", poem({{"SHA256SUMS", all_sums}}, "sec"), poem_joined, 1, "movie.avi",
     "first secthird", {}, {},
     mismatch("movie0002.cut", "SHA-256", "SHA256SUMS") + mismatch("movie.avi", "SHA-256", "SHA256SUMS")},
    {"digests that differ in their last digit only",
     poem({{"SHA256SUMS", last_digit_changed(sha256_second) + "  movie0002.cut\n"},
           {"movie.sha512", last_digit_changed(sha512_first) + "  movie0001.cut\n"}}),
     poem_joined, 1, "movie.avi", "first second third", {}, {},
     mismatch("movie0001.cut", "SHA-512", "movie.sha512") + mismatch("movie0002.cut", "SHA-256", "SHA256SUMS")},
    {"listed pieces that have not arrived",
     poem({{"SHA256SUMS", all_sums + sha256_empty + "  movie0004.cut\n" + sha256_empty + "  movie0005.cut\n"}}),
     poem_joined, 1, "movie.avi", "first second third", {}, {},
     listed_error("movie0004.cut", "SHA256SUMS", "movie.avi holds pieces 1 to 3 only")},
    {"the first listed piece that is missing is named",
     poem({{"SHA256SUMS", sha256_first + "  movie0001.cut\n" + sha256_empty + "  movie0007.cut\n" +
                              sha256_empty + "  movie0005.cut\n"}}),
     poem_joined, 1, "movie.avi", "first second third", {}, {},
     listed_error("movie0005.cut", "SHA256SUMS", "movie.avi holds pieces 1 to 3 only")},
    // One list for two jobs: base cd1's pieces read as numbers 10001 and up of
    // base cd, past the numbers that count as cd's.
    {"another base's pieces in the same list are not the job's",
     files_with(fifty_cd_pieces(), {{"SHA256SUMS", sha256_empty + "  cd10001.cut\n" +
                                                       sha256_empty + "  cd10002.cut\n"}}),
     "input:cd.cut:\noutput:cd.iso:\n" + tried("cd", 51) + "file end at 50.", 0, "cd.iso",
     joined_up_to(50)},
    {"another base of the same length in the same list is not the job's",
     poem({{"SHA256SUMS", sha256_first + "  cd1_0001.cut\n" + sha256_empty + "  cd2_0001.cut\n" +
                              sha256_second + "  cd1_0002.cut\n" + sha256_empty + "  cd2_0004.cut\n"}},
          "sec0nd ", "cd1_"),
     "input:cd1_.cut:\noutput:movie.avi:\n" + tried("cd1_", 4) + "file end at 3.", 1, "movie.avi",
     "first sec0nd third", {}, {}, mismatch("cd1_0002.cut", "SHA-256", "SHA256SUMS")},
    // As for a gap after piece 1, the empty output the run made goes.
    {"no piece at all while a list names them", {{"tarnel.txt", job}, {"SHA256SUMS", all_sums}},
     echo + tried("movie", 1) + "file end at 0.", 1, "movie.avi", no_file, {}, {},
     listed_error("movie0001.cut", "SHA256SUMS", "nothing was written to movie.avi")},
    // One line for the join that stops short; the output cannot match a
    // whole file's digest then, and is not checked.
    {"listed piece missing with a later piece there",
     {{"tarnel.txt", job}, {"movie0001.cut", "first "}, {"movie0003.cut", "third"},
      {"SHA256SUMS", all_sums}},
     echo + tried("movie", 2) + "file end at 1.", 1, "movie.avi", "first ", {}, {},
     gap_error("movie0002.cut", "movie0003.cut", "movie.avi holds piece 1 only")},
    {"output list beside the output", poem({{"movie.avi.sha256", sha256_joined + "  movie.avi\n"}}),
     poem_joined, 0, "movie.avi", "first second third"},
    {"output list that disagrees", poem({{"movie.avi.sha256", sha256_first + " *movie.avi\n"}}),
     poem_joined, 1, "movie.avi", "first second third", {}, {},
     mismatch("movie.avi", "SHA-256", "movie.avi.sha256")},
    // A damaged piece shows that the lines were read, not passed over.
    {"SFV with CR LF line ends",
     poem({{"movie.sfv", "; made by hand\r\nmovie0001.cut 1CF17AFC\r\nmovie0002.cut ddb409a8\r\n"
                         "movie0003.cut 24322064\r\n"}},
          "sec0nd "),
     poem_joined, 1, "movie.avi", "first sec0nd third", {}, {},
     mismatch("movie0002.cut", "CRC-32", "movie.sfv")},
    {"SHA256SUMS with CR LF line ends", poem({{"SHA256SUMS", with_crlf(all_sums)}}, "sec0nd "),
     poem_joined, 1, "movie.avi", "first sec0nd third", {}, {},
     mismatch("movie0002.cut", "SHA-256", "SHA256SUMS") + mismatch("movie.avi", "SHA-256", "SHA256SUMS")},
    {"last line without a line feed",
     poem({{"SHA256SUMS", sha256_first + "  movie0001.cut\n" + sha256_second + "  movie0002.cut"}},
          "sec0nd "),
     poem_joined, 1, "movie.avi", "first sec0nd third", {}, {},
     mismatch("movie0002.cut", "SHA-256", "SHA256SUMS")},
    // The GNU layout is no SFV line, whatever the digest's length.
    {"SFV with a damaged piece",
     poem({{"movie.sfv", "movie0001.cut 1cf17afc\nmovie0002.cut ddb409a8\nmovie0003.cut 24322064\n"
                         "00000000  movie0001.cut\n"}},
          "sec0nd "),
     poem_joined, 1, "movie.avi", "first sec0nd third", {}, {},
     mismatch("movie0002.cut", "CRC-32", "movie.sfv")},
    // On Windows the kinds that libgcrypt makes, from the DLLs beside the
    // program.
    {"SHA-224 and BLAKE2b lists",
     poem({{"SHA224SUMS", sha224_first + "  movie0001.cut\n" + sha224_second + "  movie0002.cut\n"},
           {"B2SUMS", blake2b_third + "  movie0003.cut\n" + blake2b_joined + "  movie.avi\n"}},
          "sec0nd "),
     poem_joined, 1, "movie.avi", "first sec0nd third", {}, {},
     mismatch("movie0002.cut", "SHA-224", "SHA224SUMS") + mismatch("movie.avi", "BLAKE2b-512", "B2SUMS")},
    {"MD5, SHA-1 and SHA-512 lists",
     poem({{"MD5SUMS", md5_second + "  movie0002.cut\n" + md5_joined + "  movie.avi\n"},
           {"SHA1SUMS", sha1_third + " *movie0003.cut\n"},
           {"movie.sha512", sha512_first + "  movie0001.cut\n"}}),
     poem_joined, 0, "movie.avi", "first second third"},
    {"two lists that disagree are both checked",
     poem({{"SHA256SUMS", sha256_second + "  movie0002.cut\n"},
           {"movie.md5", md5_flipped_second + "  movie0002.cut\n"}}),
     poem_joined, 1, "movie.avi", "first second third", {}, {},
     mismatch("movie0002.cut", "MD5", "movie.md5")},
    {"two lists of one kind name the one that disagrees",
     poem({{"SHA256SUMS", all_sums}, {"movie.sha256", sha256_first + "  movie0002.cut\n"}}),
     poem_joined, 1, "movie.avi", "first second third", {}, {},
     mismatch("movie0002.cut", "SHA-256", "movie.sha256")},
    // The output's name and the base name make the same list name.
    {"list found under two of its names is read once",
     {{"tarnel.txt", "movie\nmovie\n"}, {"movie0001.cut", "first "}, {"movie0002.cut", "sec0nd "},
      {"movie0003.cut", "third"}, {"movie.sha256", all_sums}},
     "input:movie.cut:\noutput:movie:\n" + tried("movie", 4) + "file end at 3.", 1, "movie",
     "first sec0nd third", {}, {}, mismatch("movie0002.cut", "SHA-256", "movie.sha256")},
    {"one list that gives a piece two digests",
     poem({{"SHA256SUMS", sha256_second + "  movie0002.cut\n" + sha256_first + "  movie0002.cut\n" +
                              sha256_third + "  ./movie0002.cut\n"}}),
     poem_joined, 1, "movie.avi", "first second third", {}, {},
     mismatch("movie0002.cut", "SHA-256", "SHA256SUMS")},
    {"tagged lines name their own algorithm",
     poem({{"SHA1SUMS", "MD5 (movie0002.cut) = " + md5_second + "\nSHA256 (movie.avi) = " + sha256_first +
                            "\n"}}),
     poem_joined, 1, "movie.avi", "first second third", {}, {},
     mismatch("movie.avi", "SHA-256", "SHA1SUMS")},
    {"entries for other files and other lines are passed over",
     poem({{"SHA256SUMS", "# made by hand\n" + sha256_first + "  other.iso\n" + sha256_first +
                              "  movie0002.cut.bak\n" + sha256_first + "  movie002.cut\n" +
                              sha256_second.substr(1) + "  movie0002.cut\n" + "0" + sha256_second +
                              " movie0002.cut\n" + sha256_second + "  ./movie0002.cut\n"}}),
     poem_joined, 0, "movie.avi", "first second third", {}, {},
     "tarnel: SHA256SUMS has a line that cannot be checked (a digest of 63 hex digits is no "
     "SHA-256)\n"},
    {"lists beside pieces in a directory and beside the output in another",
     {{"tarnel.txt", "cuts/movie\nout/movie.avi\n"}, {"cuts/movie0001.cut", "first "},
      {"cuts/movie0002.cut", "sec0nd "}, {"cuts/SHA256SUMS", all_sums},
      {"out/movie.avi.md5", md5_joined + "  movie.avi\n"}},
     "input:cuts/movie.cut:\noutput:out/movie.avi:\n" + tried("cuts/movie", 3) + "file end at 2.", 1,
     "out/movie.avi", "first sec0nd ", {}, {},
     mismatch("cuts/movie0002.cut", "SHA-256", "cuts/SHA256SUMS") +
         listed_error("cuts/movie0003.cut", "cuts/SHA256SUMS", "out/movie.avi holds pieces 1 to 2 only")},
    {"list beside the output names pieces in a directory",
     {{"tarnel.txt", "cuts/movie\nmovie.avi\n"}, {"cuts/movie0001.cut", "first "},
      {"cuts/movie0002.cut", "sec0nd "}, {"cuts/movie0003.cut", "third"},
      {"SHA256SUMS", sha256_second + "  cuts/movie0002.cut\n" + sha256_first + "  movie0002.cut\n"}},
     "input:cuts/movie.cut:\noutput:movie.avi:\n" + tried("cuts/movie", 4) + "file end at 3.", 1,
     "movie.avi", "first sec0nd third", {}, {},
     mismatch("cuts/movie0002.cut", "SHA-256", "SHA256SUMS")},
    {"zero-byte piece listed", poem({{"SHA256SUMS", sha256_empty + "  movie0002.cut\n"}}, ""),
     poem_joined, 0, "movie.avi", "first third"},
    // Its digest was not taken: only the read error is told.
    {"listed piece that cannot be read",
     {{"tarnel.txt", job}, {"movie0001.cut", "first "}, {"movie0003.cut", "third"},
      {"SHA256SUMS", all_sums}},
     echo + tried("movie", 2) + "can't read.", 1, "movie.avi", "first ",
     {{"movie0002.cut", "/proc/self/mem"}}, {},
     "tarnel: movie0002.cut cannot be read (Input/output error); movie.avi holds piece 1 only\n"},
    // Reading /proc/self/mem from its start fails.
    {"list that cannot be read", poem({}, "sec0nd "), poem_joined, 1, "movie.avi", "first sec0nd third",
     {{"SHA256SUMS", "/proc/self/mem"}}, {},
     "tarnel: SHA256SUMS cannot be read (Input/output error); the join was not checked\n"},
    // Opened, it would block the run: nobody writes to it.
    {"FIFO named as a list is no list", poem({{"SHA256SUMS", fifo}}), poem_joined, 0, "movie.avi",
     "first second third"},
    {"directory named as a list is no list", poem({{"SHA256SUMS/keep", ""}}), poem_joined, 0,
     "movie.avi", "first second third"},
    {"list that is the output is no list",
     {{"tarnel.txt", "movie\nSHA256SUMS\n"}, {"movie0001.cut", "first "},
      {"SHA256SUMS", sha256_first + "  movie0001.cut\n" + sha256_empty + "  movie0002.cut\n"}},
     "input:movie.cut:\noutput:SHA256SUMS:\n" + tried("movie", 2) + "file end at 1.", 0,
     "SHA256SUMS", "first "},
    // A file manager's .crc gives the output's size: a set that is short or
    // too long is told as such, in place of its CRC-32 line.
    {".crc of the whole join", poem({{"movie.crc", crc_file("18", crc_joined)}}), poem_joined, 0,
     "movie.avi", "first second third"},
    {".crc with a damaged piece", poem({{"movie.crc", crc_file("18", crc_joined)}}, "sec0nd "),
     poem_joined, 1, "movie.avi", "first sec0nd third", {}, {},
     mismatch("movie.avi", "CRC-32", "movie.crc")},
    {".crc with LF line ends", poem({{"movie.crc", crc_file("18", crc_joined, "\n")}}, "sec0nd "),
     poem_joined, 1, "movie.avi", "first sec0nd third", {}, {},
     mismatch("movie.avi", "CRC-32", "movie.crc")},
    {".crc of a set cut short",
     {{"tarnel.txt", job}, {"movie0001.cut", "first "}, {"movie0002.cut", "second "},
      {"movie.crc", crc_file("18", crc_joined)}},
     echo + tried("movie", 3) + "file end at 2.", 1, "movie.avi", "first second ", {}, {},
     "tarnel: movie.avi holds 13 bytes, short of the 18 that movie.crc gives; a piece is missing\n"},
    {".crc of a set that runs past",
     poem({{"movie.crc", crc_file("18", crc_joined)}, {"movie0004.cut", "!"}}),
     echo + tried("movie", 5) + "file end at 4.", 1, "movie.avi", "first second third!", {}, {},
     "tarnel: movie.avi holds 19 bytes, past the 18 that movie.crc gives\n"},
    // What it gives cannot be trusted: nothing of it is checked, so the
    // damage passes, and the run says so.
    // The size that cannot be read checks nothing; the CRC-32 still does.
    {".crc whose size is no number", poem({{"movie.crc", crc_file("-18", crc_joined)}}, "sec0nd "),
     poem_joined, 1, "movie.avi", "first sec0nd third", {}, {},
     "tarnel: movie.crc has a line that cannot be checked (its size is not a number of bytes)\n" +
         mismatch("movie.avi", "CRC-32", "movie.crc")},
    {".crc whose crc32 is short of 8 digits", poem({{"movie.crc", crc_file("18", "7DCA907")}}, "sec0nd "),
     poem_joined, 0, "movie.avi", "first sec0nd third", {}, {},
     not_checked_against("movie.crc", "its crc32 is not 8 hex digits")},
    // BLAKE3's digests have SHA-256's length. These are SHA-256's of the
    // pieces: read as such, the damaged piece would be told.
    {"B3SUMS of SHA-256 digests", poem({{"B3SUMS", all_sums}}), poem_joined, 0, "movie.avi",
     "first second third", {}, {}, not_checked_against("B3SUMS", "B3 is not an algorithm tarnel checks")},
    {"B3SUMS of SHA-256 digests with a damaged piece is not read as SHA-256",
     poem({{"B3SUMS", all_sums}}, "sec0nd "), poem_joined, 0, "movie.avi", "first sec0nd third", {}, {},
     not_checked_against("B3SUMS", "B3 is not an algorithm tarnel checks")},
    {"UTF-16 list, little-endian", poem({{"SHA256SUMS", utf16(all_sums, true)}}, "sec0nd "), poem_joined,
     0, "movie.avi", "first sec0nd third", {}, {},
     not_checked_against("SHA256SUMS", "it is UTF-16 text, and tarnel reads UTF-8")},
    {"UTF-16 list, big-endian", poem({{"SHA256SUMS", utf16(all_sums, false)}}, "sec0nd "), poem_joined,
     0, "movie.avi", "first sec0nd third", {}, {},
     not_checked_against("SHA256SUMS", "it is UTF-16 text, and tarnel reads UTF-8")},
    {"UTF-16 list without a byte order mark", poem({{"SHA256SUMS", utf16(all_sums, true).substr(2)}}, "sec0nd "),
     poem_joined, 0, "movie.avi", "first sec0nd third", {}, {},
     not_checked_against("SHA256SUMS", "it is UTF-16 text, and tarnel reads UTF-8")},
    // One NUL among the first bytes is no UTF-16; a file of no text that
    // names no job file is no list of the job's.
    {"binary file with a NUL for its second byte named as a list",
     poem({{"SHA256SUMS", std::string("x\0\x01\x7f\xfe\n\x80\0garbage  movie0002.cut", 30)}},
          "sec0nd "),
     poem_joined, 0, "movie.avi", "first sec0nd third"},
    {"UTF-16 list without a byte order mark that starts with other letters",
     poem({{"SHA256SUMS", utf16_without_mark("# \xE6\xA0\xA1\xE9\xAA\x8C\n" + all_sums)}}, "sec0nd "),
     poem_joined, 0, "movie.avi", "first sec0nd third", {}, {},
     not_checked_against("SHA256SUMS", "it is UTF-16 text, and tarnel reads UTF-8")},
    // sha256sum -z, its lines ended in NULs, each with a line feed after it.
    {"NUL-ended lines each with a line feed after it",
     poem({{"SHA256SUMS", sha256_first + "  movie0001.cut" + std::string(1, '\0') + "\n" + sha256_second +
                              "  movie0002.cut" + std::string(1, '\0') + "\n"}},
          "sec0nd "),
     poem_joined, 1, "movie.avi", "first sec0nd third", {}, {}, mismatch("movie0002.cut", "SHA-256", "SHA256SUMS")},
    // A line feed before the first NUL: a list of lines with NULs among them
    // is no text, told since a line, before or after a NUL, names a piece.
    {"NUL-ended lines after a line that ends in a line feed",
     poem({{"SHA256SUMS", "# SHA-256 of the pieces\n" + sha256_second + "  movie0002.cut" + std::string(1, '\0') +
                              sha256_third + "  movie0003.cut" + std::string(1, '\0')}},
          "sec0nd "),
     poem_joined, 0, "movie.avi", "first sec0nd third", {}, {}, not_checked_against("SHA256SUMS", "it is not text")},
    {"a line that ends in a NUL after one that ends in a line feed",
     poem({{"SHA256SUMS", sha256_first + "  other\n" + sha256_second + "  movie0002.cut" + std::string(1, '\0') +
                              sha256_third + "  other" + std::string(1, '\0')}},
          "sec0nd "),
     poem_joined, 0, "movie.avi", "first sec0nd third", {}, {}, not_checked_against("SHA256SUMS", "it is not text")},
    // NULs and blank lines after the last line (padding) end the text; the
    // lines before them are read, also where they were read long before.
    {"list with a NUL after its lines",
     poem({{"SHA256SUMS", all_sums + std::string(1, '\0') + "\n"}}, "sec0nd "),
     poem_joined, 1, "movie.avi", "first sec0nd third", {}, {},
     mismatch("movie0002.cut", "SHA-256", "SHA256SUMS") + mismatch("movie.avi", "SHA-256", "SHA256SUMS")},
    {"list with a NUL 100 KiB past its lines",
     poem({{"SHA256SUMS", all_sums + std::string(100 << 10, '\n') + std::string(1, '\0') + "\n"}}, "sec0nd "),
     poem_joined, 1, "movie.avi", "first sec0nd third", {}, {},
     mismatch("movie0002.cut", "SHA-256", "SHA256SUMS") + mismatch("movie.avi", "SHA-256", "SHA256SUMS")},
    {"list padded with NULs to 100 KiB", poem({{"SHA256SUMS", all_sums + std::string(100 << 10, '\0')}}, "sec0nd "),
     poem_joined, 1, "movie.avi", "first sec0nd third", {}, {},
     mismatch("movie0002.cut", "SHA-256", "SHA256SUMS") + mismatch("movie.avi", "SHA-256", "SHA256SUMS")},
    // Text after a NUL: no text, whose lines count for nothing, as the
    // lines before the NUL named the job's files it is told.
    {"list with a line after a NUL",
     poem({{"SHA256SUMS", all_sums + std::string(1, '\0') + all_sums}}, "sec0nd "),
     poem_joined, 0, "movie.avi", "first sec0nd third", {}, {},
     not_checked_against("SHA256SUMS", "it is not text")},
    {"list with a line 100 KiB past a NUL",
     poem({{"SHA256SUMS", all_sums + std::string(1, '\0') + std::string(100 << 10, '\n') + all_sums}},
          "sec0nd "),
     poem_joined, 0, "movie.avi", "first sec0nd third", {}, {},
     not_checked_against("SHA256SUMS", "it is not text")},
    {"uncheckable line beside good ones",
     poem({{"SHA256SUMS",
            "BLAKE2b-224 (movie0001.cut) = d511ceeba7f9ffcba576caabfd803b5fb30d666481318e092988cd7d\n" +
                all_sums}},
          "sec0nd "),
     poem_joined, 1, "movie.avi", "first sec0nd third", {}, {},
     "tarnel: SHA256SUMS has a line that cannot be checked (BLAKE2b-224 is not an algorithm tarnel "
     "checks)\n" +
         mismatch("movie0002.cut", "SHA-256", "SHA256SUMS") + mismatch("movie.avi", "SHA-256", "SHA256SUMS")},
    // One file, the list of both directories: its entries name the pieces
    // only from beside the output, where it is read again after cuts/.
    {"list beside the output linked among the pieces",
     poem_in_cuts({{"SHA256SUMS", sums_of_cuts}}, "sec0nd "), poem_in_cuts_joined, 1, "movie.avi",
     "first sec0nd third", {{"cuts/SHA256SUMS", "../SHA256SUMS"}}, {},
     mismatch("cuts/movie0002.cut", "SHA-256", "cuts/SHA256SUMS") +
         mismatch("movie.avi", "SHA-256", "cuts/SHA256SUMS")},
    {"list beside the output hard-linked among the pieces",
     poem_in_cuts({{"SHA256SUMS", sums_of_cuts}}, "sec0nd "), poem_in_cuts_joined, 1, "movie.avi",
     "first sec0nd third", {}, {{"cuts/SHA256SUMS", "SHA256SUMS"}},
     mismatch("cuts/movie0002.cut", "SHA-256", "cuts/SHA256SUMS") +
         mismatch("movie.avi", "SHA-256", "cuts/SHA256SUMS")},
    // A directory that may be searched but not read shows no names: the
    // lists under the names most often given are asked for one by one, and
    // a list of any other name, as sha256sums.txt, is not found there.
    {"lists under the usual names in a search-only directory",
     poem_in_cuts({{"cuts/SHA256SUMS", all_sums}, {"cuts/movie.md5", untagged_lines(md5)}}),
     poem_in_cuts_joined, 0, "movie.avi", "first second third", {}, {}, "", false, "cuts"},
    {"lists under the usual names in a search-only directory with a damaged piece",
     poem_in_cuts({{"cuts/SHA256SUMS", all_sums}, {"cuts/movie.md5", untagged_lines(md5)}}, "sec0nd "),
     poem_in_cuts_joined, 1, "movie.avi", "first sec0nd third", {}, {},
     mismatch("cuts/movie0002.cut", "MD5", "cuts/movie.md5") +
         mismatch("cuts/movie0002.cut", "SHA-256", "cuts/SHA256SUMS"),
     false, "cuts"},
    {"list of another name in a search-only directory is not found",
     poem_in_cuts({{"cuts/sha256sums.txt", all_sums}}, "sec0nd "), poem_in_cuts_joined, 0, "movie.avi",
     "first sec0nd third", {}, {}, "", false, "cuts"},
    // One list, linked into both directories, whose entry leads to the output
    // from each: its size is one claim, told once.
    {".crc reached from both directories tells its size once",
     {{"tarnel.txt", "cuts/movie\nout/movie.avi\n"}, {"cuts/movie0001.cut", "first "},
      {"cuts/movie0002.cut", "second "}, {"cuts/movie0003.cut", "third"},
      {"out/movie.crc", "filename=../out/movie.avi\nsize=99\n"}},
     "input:cuts/movie.cut:\noutput:out/movie.avi:\n" + tried("cuts/movie", 4) + "file end at 3.", 1,
     "out/movie.avi", "first second third", {}, {{"cuts/movie.crc", "out/movie.crc"}},
     "tarnel: out/movie.avi holds 18 bytes, short of the 99 that cuts/movie.crc gives; a piece is "
     "missing\n"},
    // A name from the directory reaches the terminal with no control character.
    {"list whose name holds control characters",
     poem({{"a\x1B]0;x\x07\nb.md5", md5_second.substr(1) + "  movie0002.cut\n"}}), poem_joined, 0,
     "movie.avi", "first second third", {}, {},
     "tarnel: a?]0;x??b.md5 cannot be checked (a digest of 31 hex digits is no MD5); the join was "
     "not checked against it\n"},
    // A name that tells another algorithm makes a link to a list another
    // list; the list under its own name is still checked.
    {"list linked under the name of an algorithm not checked",
     poem({{"SHA256SUMS", all_sums}}, "sec0nd "), poem_joined, 1, "movie.avi", "first sec0nd third",
     {{"B3SUMS", "SHA256SUMS"}}, {},
     "tarnel: B3SUMS cannot be checked (B3 is not an algorithm tarnel checks); the join was not "
     "checked against it\n" +
         mismatch("movie0002.cut", "SHA-256", "SHA256SUMS") +
         mismatch("movie.avi", "SHA-256", "SHA256SUMS")},
    // BLAKE2s-256 of "second ": as long as a SHA-256, but no SHA-256 of it.
    {"BLAKE2s list is not read as SHA-256",
     poem({{"BLAKE2sSUMS", "48c3d9f204b033642053889d94a1123894aad2a4c87f605304ac105777797ce1  "
                           "movie0002.cut\n"}}),
     poem_joined, 0, "movie.avi", "first second third", {}, {},
     "tarnel: BLAKE2sSUMS cannot be checked (BLAKE2S is not an algorithm tarnel checks); the join "
     "was not checked against it\n"},
};

INSTANTIATE_TEST_SUITE_P(Checks, JoinTable, ::testing::ValuesIn(check_cases), case_name<JoinCase>);

// The names and layouts that lists come in, each found by its name's ending
// alone: the join matches it, and with piece 2 damaged, piece 2 and the output
// are told against it.
struct ListForm {
    const char* label;
    std::string list;
    std::string lines;
    std::string piece_kind, output_kind; // what piece 2 and the output are checked by
};

const ListForm list_forms[] = {
    {"sha256sums.txt", "sha256sums.txt", untagged_lines(sha256), "SHA-256", "SHA-256"},
    {"SHA256SUMS.txt", "SHA256SUMS.txt", untagged_lines(sha256), "SHA-256", "SHA-256"},
    // A name that says no algorithm: each digest's length tells it.
    {"checksums.txt of MD5, SHA-1, SHA-256 and SHA-512 by length", "checksums.txt",
     untagged_lines(sha512, md5, sha1, sha256), "MD5", "SHA-256"},
    {"sums.txt of SHA-224 and SHA-384 by length", "sums.txt", untagged_lines(sha384, sha224, sha224, sha384),
     "SHA-224", "SHA-384"},
    {"CHECKSUMS of tagged lines", "CHECKSUMS", tagged_lines("SHA512", sha512), "SHA-512", "SHA-512"},
    {"B2SUMS", "B2SUMS", untagged_lines(blake2b), "BLAKE2b-512", "BLAKE2b-512"},
    {"B2SUMS of shorter digests by length", "B2SUMS",
     untagged_lines(blake2b_256, blake2b_160, blake2b_256, blake2b_384), "BLAKE2b-160", "BLAKE2b-384"},
    {"tagged BLAKE2b lines in a .b2", "movie.b2", tagged_lines("BLAKE2b", blake2b), "BLAKE2b-512",
     "BLAKE2b-512"},
    {"tagged BLAKE2b-256 lines in a .blake2b", "movie.blake2b", tagged_lines("BLAKE2b-256", blake2b_256),
     "BLAKE2b-256", "BLAKE2b-256"},
    {"SHA384SUMS", "SHA384SUMS", untagged_lines(sha384), "SHA-384", "SHA-384"},
    {"SHA224SUMS", "SHA224SUMS", untagged_lines(sha224), "SHA-224", "SHA-224"},
    // A line's tag outweighs the list's name.
    {"tagged SHA384 lines in SHA256SUMS", "SHA256SUMS", tagged_lines("SHA384", sha384), "SHA-384", "SHA-384"},
    // Named after the folder it was made in, not after the job.
    {"folder list Downloads.sha256", "Downloads.sha256", untagged_lines(sha256), "SHA-256", "SHA-256"},
    {"folder list pieces.md5", "pieces.md5", untagged_lines(md5), "MD5", "MD5"},
    // BSD tools write "HEX name" reversed, with one space; checksum tools read it.
    {"one-space lines as BSD tools write them", "MD5SUMS",
     md5.first + " movie0001.cut\n" + md5.second + " movie0002.cut\n" + md5.third +
         " movie0003.cut\n" + md5.joined + " movie.avi\n",
     "MD5", "MD5"},
    {"openssl dgst lines", "SHA256SUMS",
     "SHA2-256(movie0001.cut)= " + sha256.first + "\nSHA2-256(movie0002.cut)= " + sha256.second +
         "\nSHA2-256(movie0003.cut)= " + sha256.third + "\nSHA2-256(movie.avi)= " + sha256.joined +
         "\n",
     "SHA-256", "SHA-256"},
    {"tagged SHA-256 lines in base64", "SHA256SUMS", tagged_lines("SHA256", sha256_base64), "SHA-256",
     "SHA-256"},
    {"tagged MD5 lines in base64", "CHECKSUMS", tagged_lines("MD5", md5_base64), "MD5", "MD5"},
    // Two lists joined with cat: the second's byte order mark starts a line.
    {"lists joined with a byte order mark between them", "SHA256SUMS",
     "\xEF\xBB\xBF" + sha256_first + "  movie0001.cut\n\xEF\xBB\xBF" + sha256_second +
         "  movie0002.cut\n" + sha256_third + "  movie0003.cut\n" + sha256_joined + "  movie.avi\n",
     "SHA-256", "SHA-256"},
};

std::vector<JoinCase> sound_and_damaged(const ListForm* first, const ListForm* last)
{
    static std::deque<std::string> labels; // the cases point into them
    std::vector<JoinCase> cases;
    for (const ListForm* form = first; form != last; ++form) {
        const Files lists = {{form->list, form->lines}};
        labels.push_back(std::string(form->label) + " all match");
        cases.push_back(
            {labels.back().c_str(), poem(lists), poem_joined, 0, "movie.avi", "first second third"});
        labels.push_back(std::string(form->label) + " with a damaged piece");
        cases.push_back({labels.back().c_str(), poem(lists, "sec0nd "), poem_joined, 1, "movie.avi",
                         "first sec0nd third", {}, {},
                         mismatch("movie0002.cut", form->piece_kind, form->list) +
                             mismatch("movie.avi", form->output_kind, form->list)});
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(ListForms, JoinTable,
                         ::testing::ValuesIn(sound_and_damaged(std::begin(list_forms), std::end(list_forms))),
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

// Windows finds a later piece under any case of its name too.
TEST_F(Joiner, LaterPieceInCapitalsCountsOnWindows)
{
    put("tarnel.txt", job);
    put("movie0001.cut", "x");
    put("MOVIE0003.CUT", "z");
    const Outcome r = run();
    EXPECT_EQ(r.report, echo + "input file:movie0001.cut\ninput file:movie0002.cut\nfile end at 1.");
    EXPECT_EQ(get("movie.avi"), "x");
    if (under_wine()) {
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.errors, gap_error("movie0002.cut", "movie0003.cut", "movie.avi holds piece 1 only"));
    } else {
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.errors, "");
    }
}

// A FUSE file system over the working directory that finds names as a
// case-folding directory does, served from backing; unmounted when it goes.
class FoldingMount {
public:
    FoldingMount(const fs::path& backing, const fs::path& point) : point(point)
    {
#ifdef FOLDING_FS_PATH
        server = fork();
        if (server == 0) {
            execl(FOLDING_FS_PATH, FOLDING_FS_PATH, backing.c_str(), point.c_str(),
                  static_cast<char*>(nullptr));
            _exit(127);
        }
        for (int tries = 0; tries < 500 && !mounted && server > 0; ++tries) {
            struct statfs about {};
            mounted = statfs(point.c_str(), &about) == 0 && about.f_type == FUSE_SUPER_MAGIC;
            if (!mounted && waitpid(server, nullptr, WNOHANG) == server)
                server = -1; // it could not mount
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
#else
        (void)backing;
#endif
    }
    FoldingMount(const FoldingMount&) = delete;
    FoldingMount& operator=(const FoldingMount&) = delete;
    ~FoldingMount()
    {
        if (server <= 0)
            return;
        if (umount2(point.c_str(), MNT_DETACH) != 0) {
            const pid_t helper = fork();
            if (helper == 0) {
                execlp("fusermount3", "fusermount3", "-u", "-z", point.c_str(), static_cast<char*>(nullptr));
                _exit(127);
            }
            if (helper > 0)
                waitpid(helper, nullptr, 0);
        }
        // Served in the foreground, it ends once unmounted.
        for (int tries = 0; tries < 500 && waitpid(server, nullptr, WNOHANG) != server; ++tries)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (kill(server, SIGKILL) == 0)
            waitpid(server, nullptr, 0);
    }
    bool mounted = false;

private:
    fs::path point;
    pid_t server = -1;
};

// Where a name opens a file whose entry is spelt otherwise (é composed in the
// job file, as e and its accent on disk), only a status call on each number
// past the gap finds a later piece: a read of the directory misses it. So too
// where the file system reads as tmpfs, yet the directory folds names, or its
// flags cannot be told.
TEST_F(Joiner, LaterPieceSpeltOtherwiseOnDiskIsFound)
{
#ifndef FOLDING_FS_PATH
    GTEST_SKIP() << "built without libfuse3";
#endif
    if (under_wine())
        GTEST_SKIP() << "a Linux file system";
    const std::string composed = "caf\xC3\xA9", decomposed = "cafe\xCC\x81";
    const fs::path backing = top / "backing";
    fs::create_directory(backing);
    for (const char* number : {"0001", "0002", "0003", "0005"})
        spit(backing / (decomposed + number + ".cut"), number + 3);
    const std::string piece_5 = decomposed + "0005.cut";
    FoldingMount folding(backing, dir);
    if (!folding.mounted)
        GTEST_SKIP() << "FUSE could not mount here";
    const std::string echo_of = "input:" + composed + ".cut:\noutput:";
    const std::string tried_4 = tried(composed, 4);
    struct Run {
        const char* flags; // nullptr: the FUSE mount as it is
        std::string output;
    };
    for (const Run& run_case : {Run{nullptr, "out.bin"}, Run{"casefold", "out.bin"},
                                Run{"fails", "out.bin"}, Run{nullptr, composed + "0005.cut"},
                                Run{"casefold", composed + "0005.cut"}}) {
        const std::string label = std::string(run_case.flags ? run_case.flags : "FUSE") + ", " +
                                  run_case.output;
        spit(backing / "tarnel.txt", composed + "\n" + run_case.output + "\n");
        preload = run_case.flags != nullptr ? DIRECTORY_FLAGS_PATH : "";
        if (run_case.flags != nullptr)
            setenv("TARNEL_DIRECTORY_FLAGS", run_case.flags, 1);
        const Outcome r = run();
        unsetenv("TARNEL_DIRECTORY_FLAGS");
        EXPECT_EQ(r.status, 1) << label;
        if (run_case.output == "out.bin") {
            EXPECT_EQ(r.report, echo_of + "out.bin:\n" + tried_4 + "file end at 3.") << label;
            EXPECT_EQ(r.errors, gap_error(composed + "0004.cut", composed + "0005.cut",
                                          "out.bin holds pieces 1 to 3 only"))
                << label;
            EXPECT_EQ(slurp(backing / "out.bin"), "123") << label;
            fs::remove(backing / "out.bin");
        } else {
            EXPECT_EQ(r.report, echo_of + run_case.output + ":\n" + tried_4 + "input file is output.")
                << label;
        }
        EXPECT_EQ(slurp(backing / piece_5), "5") << label;
    }
}

// An output the run made and then meets as a piece is removed only while its
// name still leads to it: a file that took the name meanwhile stays.
TEST_F(Joiner, OutputRemovedOnlyWhileItsNameLeadsToIt)
{
#ifndef TARNEL_SHARES_BLOCKS
    GTEST_SKIP() << "the standard streams tell the output by its name, not by the open file";
#endif
    if (under_wine())
        GTEST_SKIP() << "the test renames over an open file";
    put("tarnel.txt", "movie\nout.avi\n");
    ASSERT_EQ(mkfifo((dir / "movie0001.cut").c_str(), 0644), 0);
    // While the run reads piece 1, piece 2 becomes a link to the output the
    // run made, and another file takes the output's name.
    std::thread swapper([&] {
        const int fd = open_fifo_when_read(dir / "movie0001.cut");
        fs::create_hard_link(dir / "out.avi", dir / "movie0002.cut");
        spit(dir / "precious", "precious");
        fs::rename(dir / "precious", dir / "out.avi");
        if (fd >= 0)
            close(fd);
    });
    const Outcome r = run();
    swapper.join();
    EXPECT_EQ(r.report, "input:movie.cut:\noutput:out.avi:\ninput file:movie0001.cut\n"
                        "input file:movie0002.cut\ninput file is output.");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.errors, "tarnel: out.avi, made by this run, could not be removed\n");
    EXPECT_EQ(get("out.avi"), "precious");
}

// The standard-stream unit knows the output by its name: a file that takes
// that name during the run is found among the pieces, but is not the file the
// run made, and stays.
TEST_F(Joiner, FileThatTookTheOutputsNameIsNeverRemoved)
{
#ifdef TARNEL_SHARES_BLOCKS
    GTEST_SKIP() << "descriptors tell the output by the open file";
#endif
    if (under_wine())
        GTEST_SKIP() << "the test renames over an open file";
    put("tarnel.txt", "movie\nout.avi\n");
    ASSERT_EQ(mkfifo((dir / "movie0001.cut").c_str(), 0644), 0);
    std::thread swapper([&] {
        const int fd = open_fifo_when_read(dir / "movie0001.cut");
        spit(dir / "precious", "precious");
        fs::rename(dir / "precious", dir / "out.avi");
        fs::create_symlink("out.avi", dir / "movie0002.cut");
        if (fd >= 0)
            close(fd);
    });
    const Outcome r = run();
    swapper.join();
    EXPECT_EQ(r.report, "input:movie.cut:\noutput:out.avi:\ninput file:movie0001.cut\n"
                        "input file:movie0002.cut\ninput file is output.");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.errors, "tarnel: out.avi, made by this run, could not be removed\n");
    EXPECT_EQ(get("out.avi"), "precious");
}

// The line for a job file that gives no names says where it was looked for
// and why it gave none.
std::string job_file_line(const std::string& directory, const std::string& why)
{
    return "tarnel: tarnel.txt in " + directory + " cannot be " + why +
           "; see tarnel --help for its two lines\n";
}

const std::string no_names = "input:.cut:\noutput::\ncan't open.";

TEST_F(Joiner, JobFileThatIsADirectorySaysSo)
{
    fs::create_directory(dir / "tarnel.txt");
    const Outcome r = run();
    EXPECT_EQ(r.report, no_names);
    EXPECT_EQ(r.status, 1);
    // Windows will not open a directory as a file; Linux opens it and fails
    // to read it.
    EXPECT_EQ(reasons_loosened(r.errors),
              reasons_loosened(job_file_line(as_the_program_names(dir),
                                             under_wine() ? "opened (Permission denied)"
                                                          : "read (Is a directory)")));
}

// A FIFO as the job file is read as any file is: the run waits for its
// writer, as cat does.
TEST_F(Joiner, JobFileThatIsAFifoWaitsForItsWriter)
{
    if (under_wine())
        GTEST_SKIP() << "a POSIX FIFO";
    put("movie0001.cut", "x");
    ASSERT_EQ(mkfifo((dir / "tarnel.txt").c_str(), 0644), 0);
    std::thread writer([&] {
        const int fd = open_fifo_when_read(dir / "tarnel.txt");
        if (fd >= 0) {
            EXPECT_EQ(write(fd, job.data(), job.size()), static_cast<ssize_t>(job.size()));
            close(fd);
        }
    });
    const Outcome r = run();
    writer.join();
    EXPECT_EQ(r.report, echo + tried("movie", 2) + "file end at 1.");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(get("movie.avi"), "x");
}

// The directory is shown as the system names it, in UTF-8 on either system.
TEST_F(Joiner, JobFileLookedForInANonAsciiDirectory)
{
    const fs::path working = dir / "d\xC3\xA9j\xC3\xA0 \xE6\x98\xA0";
    fs::create_directory(working);
    const Outcome r = run_in(working, program_command());
    EXPECT_EQ(r.report, no_names);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(reasons_loosened(r.errors),
              reasons_loosened(job_file_line(as_the_program_names(working),
                                             "opened (No such file or directory)")));
}

TEST_F(Joiner, JobFileWithoutReadPermission)
{
    if (under_wine())
        GTEST_SKIP() << "POSIX permissions";
    put("tarnel.txt", job);
    put("movie0001.cut", "x");
    fs::permissions(dir / "tarnel.txt", fs::perms::none);
    unprivileged = true;
    const Outcome r = run();
    EXPECT_EQ(r.report, no_names);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.errors, job_file_line(as_the_program_names(dir), "opened (Permission denied)"));
    EXPECT_FALSE(fs::exists(dir / "movie.avi"));
}

// A working directory removed from under the run has no name to show.
TEST_F(Joiner, JobFileInARemovedWorkingDirectory)
{
    if (under_wine())
        GTEST_SKIP() << "a POSIX shell removes its own working directory";
    const Outcome r =
        run_in(dir, {"/bin/sh", "-c", "rmdir \"$PWD\" && exec \"$0\"", program_command().back()});
    EXPECT_EQ(r.report, no_names);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.errors,
              job_file_line("the working directory", "opened (No such file or directory)"));
}

// Root reads any file: these runs are made unprivileged, so that a mode
// refuses them as it refuses anyone.
class Unprivileged : public Joiner {
protected:
    void SetUp() override
    {
        Joiner::SetUp();
        if (under_wine())
            GTEST_SKIP() << "POSIX permissions";
        unprivileged = true;
    }
};

// A piece that is there but will not open ends the join short of it, and says
// why.
TEST_F(Unprivileged, PieceThatWillNotOpenIsNoEnd)
{
    put("tarnel.txt", job);
    put("movie0001.cut", "x");
    put("movie0002.cut", "y");
    fs::permissions(dir / "movie0002.cut", fs::perms::none);
    const Outcome r = run();
    EXPECT_EQ(r.report, echo + "input file:movie0001.cut\ninput file:movie0002.cut\nfile end at 1.");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.errors, "tarnel: movie0002.cut is there but cannot be opened (Permission denied); "
                        "movie.avi holds piece 1 only\n");
    EXPECT_EQ(get("movie.avi"), "x");
}

TEST_F(Unprivileged, FirstPieceThatWillNotOpenLeavesNoOutputItMade)
{
    put("tarnel.txt", job);
    put("movie0001.cut", "x");
    fs::permissions(dir / "movie0001.cut", fs::perms::none);
    const Outcome r = run();
    EXPECT_EQ(r.report, echo + "input file:movie0001.cut\nfile end at 0.");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.errors, "tarnel: movie0001.cut is there but cannot be opened (Permission denied); "
                        "nothing was written to movie.avi\n");
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "movie.avi")));
}

// The reason is the create's, not that of the open tried after it.
TEST_F(Unprivileged, OutputThatMayNotBeCreatedSaysWhy)
{
    put("tarnel.txt", "movie\nclosed/movie.avi\n");
    put("movie0001.cut", "x");
    fs::create_directory(dir / "closed");
    fs::permissions(dir / "closed", fs::perms(0555));
    const Outcome r = run();
    fs::permissions(dir / "closed", fs::perms::owner_all);
    EXPECT_EQ(r.report, "input:movie.cut:\noutput:closed/movie.avi:\ncan't open.");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.errors, "tarnel: closed/movie.avi cannot be opened for writing (Permission denied)\n");
    EXPECT_FALSE(fs::exists(dir / "closed" / "movie.avi"));
}

// A file the run made must never stay as a piece: made write-only by the
// umask, the output will not open as piece 2, yet it is that piece.
TEST_F(Unprivileged, OutputMadeWriteOnlyIsStillFoundAsAPiece)
{
    put("tarnel.txt", "x\nx0002.cut\n");
    put("x0001.cut", "1");
    put("x0003.cut", "3");
    const Outcome r = run({}, 0477);
    EXPECT_EQ(r.report, "input:x.cut:\noutput:x0002.cut:\ninput file:x0001.cut\n"
                        "input file:x0002.cut\ninput file is output.");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.errors, "");
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "x0002.cut")));
    EXPECT_EQ(get("x0001.cut"), "1");
    EXPECT_EQ(get("x0003.cut"), "3");
}

// Past the gap, a piece that this user may not even look at is there all the
// same: the join is incomplete.
TEST_F(Unprivileged, LaterPieceBeyondAClosedDirectoryIsThere)
{
    put("tarnel.txt", job);
    put("movie0001.cut", "1");
    fs::create_directory(dir / "closed");
    put("closed/movie0003.cut", "3");
    fs::create_symlink("closed/movie0003.cut", dir / "movie0003.cut");
    fs::permissions(dir / "closed", fs::perms::none);
    const Outcome r = run();
    fs::permissions(dir / "closed", fs::perms::owner_all);
    EXPECT_EQ(r.report, echo + tried("movie", 2) + "file end at 1.");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.errors, gap_error("movie0002.cut", "movie0003.cut", "movie.avi holds piece 1 only"));
    EXPECT_EQ(get("movie.avi"), "1");
}

// tarnel > movie0001.cut: the report's own file as a piece would join the
// banner into the output. An output the run made goes; an earlier one stays.
TEST_F(Joiner, PieceThatIsTheReportsOwnFileIsRefused)
{
    put("tarnel.txt", job);
    const std::string refused = "input file is output.";
    // Standard output onto piece 1, with the output made by the run.
    Outcome r = run({}, 022, (dir / "movie0001.cut").string());
    std::string report = under_wine() ? without_crlf(get("movie0001.cut")) : get("movie0001.cut");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(report.substr(report.find("input:")), echo + tried("movie", 1) + refused);
    EXPECT_FALSE(fs::exists(dir / "movie.avi"));

    // Onto piece 2, with an earlier output: the first look finds it.
    put("movie.avi", "earlier");
    put("movie0001.cut", "1");
    r = run({}, 022, (dir / "movie0002.cut").string());
    report = under_wine() ? without_crlf(get("movie0002.cut")) : get("movie0002.cut");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(report.substr(report.find("input:")), echo + tried("movie", 2) + refused);
    EXPECT_EQ(get("movie.avi"), "earlier");

    // Standard error onto piece 2.
    fs::remove(dir / "movie.avi");
    stderr_path = (dir / "movie0002.cut").string();
    r = run();
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.report, echo + tried("movie", 2) + refused);
    EXPECT_FALSE(fs::exists(dir / "movie.avi"));
    EXPECT_EQ(get("movie0001.cut"), "1");
    if (under_wine())
        return; // no FIFOs
    stderr_path.clear();

    // Standard output into a FIFO that is piece 1.
    fs::remove(dir / "movie0002.cut");
    fs::remove(dir / "movie0001.cut");
    ASSERT_EQ(mkfifo((dir / "movie0001.cut").c_str(), 0644), 0);
    std::string piped;
    std::thread reader([&] { piped = slurp(dir / "movie0001.cut"); });
    r = run({}, 022, (dir / "movie0001.cut").string());
    reader.join();
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(piped.substr(piped.find("input:")), echo + tried("movie", 1) + refused);
    EXPECT_FALSE(fs::exists(dir / "movie.avi"));
}

// Piece 1 a FIFO, over an earlier output: the bytes read ahead of emptying
// the output still come first, and the rest after them.
TEST_F(Joiner, FifoAsPiece1JoinsWholeOverAnEarlierOutput)
{
    if (under_wine())
        GTEST_SKIP() << "a POSIX FIFO";
    put("tarnel.txt", job);
    put("movie.avi", "earlier");
    put("movie0002.cut", "second");
    ASSERT_EQ(mkfifo((dir / "movie0001.cut").c_str(), 0644), 0);
    std::string first;
    for (int i = 0; first.size() < 100000; ++i)
        first += std::to_string(i) + ",";
    std::thread writer([&] {
        const int fd = open_fifo_when_read(dir / "movie0001.cut");
        for (std::size_t at = 0; fd >= 0 && at < first.size();) {
            const ssize_t wrote = write(fd, first.data() + at, std::min<std::size_t>(3000, first.size() - at));
            if (wrote <= 0)
                break;
            at += static_cast<std::size_t>(wrote);
        }
        if (fd >= 0)
            close(fd);
    });
    const Outcome r = run();
    writer.join();
    EXPECT_EQ(r.report, echo + tried("movie", 3) + "file end at 2.");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(get("movie.avi"), first + "second");
}

// A device that opens but fails its first read (FUSE's, or TUN's, unmounted and
// unset) stands for a disk with a bad first sector: the earlier output stays.
TEST_F(Joiner, DeviceAsPiece1ThatFailsItsFirstReadKeepsAnEarlierOutput)
{
    std::string device;
    for (const char* name : {"/dev/fuse", "/dev/net/tun"}) {
        const int fd = open(name, O_RDONLY | O_NONBLOCK);
        char byte;
        if (fd >= 0 && read(fd, &byte, 1) < 0 && errno != EAGAIN && device.empty())
            device = name;
        if (fd >= 0)
            close(fd);
    }
    if (under_wine() || device.empty())
        GTEST_SKIP() << "no device here opens and fails its first read";
    put("tarnel.txt", job);
    put("movie.avi", "earlier");
    put("movie0002.cut", "second");
    fs::create_symlink(device, dir / "movie0001.cut");
    const Outcome r = run();
    EXPECT_EQ(r.report, echo + "input file:movie0001.cut\ncan't read.");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(get("movie.avi"), "earlier");
}

// Past piece 64 one read of the directory may stand for the first look: the
// report's own file among its entries must still be found before an earlier
// output is touched.
TEST_F(Joiner, ReportsOwnFileBeyondPiece64IsFoundBeforeTheOutputIsTouched)
{
    for (const auto& [name, bytes] : eighty_pieces("movie", "movie.avi"))
        put(name, bytes);
    stderr_path = (dir / "movie0070.cut").string();
    const Outcome r = run();
    EXPECT_EQ(r.report, echo + tried("movie", 70) + "input file is output.");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(get("movie.avi"), "earlier");
    EXPECT_EQ(get("movie0069.cut"), piece_bytes(69));
}

// A list that is there but will not open: nothing is checked, the pieces
// are still joined, and the status says so.
TEST_F(Joiner, ListThatWillNotOpenLeavesTheJoinUnchecked)
{
    if (under_wine())
        GTEST_SKIP() << "POSIX permissions";
    put("tarnel.txt", job);
    put("movie0001.cut", "first ");
    put("movie0002.cut", "sec0nd ");
    put("movie.avi.sha256", sha256_joined + "  movie.avi\n");
    put("SHA256SUMS", all_sums);
    fs::permissions(dir / "SHA256SUMS", fs::perms::none);
    unprivileged = true;
    const Outcome r = run();
    EXPECT_EQ(r.report, echo + tried("movie", 3) + "file end at 2.");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.errors, "tarnel: SHA256SUMS cannot be read (Permission denied); the join was not "
                        "checked\n");
    EXPECT_EQ(get("movie.avi"), "first sec0nd ");
}

// A digest the library refuses to make (here every one of OpenSSL's, as where
// only approved algorithms may run and none is there) is no match; zlib's
// CRC-32 still checks.
TEST_F(Joiner, DigestTheLibraryRefusesIsNoMatch)
{
    if (under_wine())
        GTEST_SKIP() << "OpenSSL's configuration";
    for (const auto& [name, bytes] :
         poem({{"MD5SUMS", md5_second + "  movie0002.cut\n" + md5_joined + "  movie.avi\n"},
               {"movie.sfv", "movie0001.cut 1cf17afc\n"}}))
        put(name, bytes);
    const fs::path config = reports / "openssl.cnf";
    spit(config, "openssl_conf = openssl_init\n[openssl_init]\nalg_section = evp_properties\n"
                 "[evp_properties]\ndefault_properties = fips=yes\n");
    const Outcome r = run_in(dir, {"/usr/bin/env", "OPENSSL_CONF=" + config.string(), program_command()[0]});
    EXPECT_EQ(r.report, poem_joined);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.errors, "tarnel: movie0002.cut could not be checked against its MD5 in MD5SUMS\n"
                        "tarnel: movie.avi could not be checked against its MD5 in MD5SUMS\n");
    EXPECT_EQ(get("movie.avi"), "first second third");
}

// The lists of the poem's pieces that only libgcrypt checks on Windows.
const Files libgcrypt_lists = {
    {"SHA224SUMS", sha224_first + "  movie0001.cut\n" + sha224_second + "  movie0002.cut\n"},
    {"B2SUMS", blake2b_third + "  movie0003.cut\n"}};

// On Windows libgcrypt is loaded only when a digest of its kinds begins: not
// for a join without a list, nor for one whose lists CNG checks alone. Wine
// traces each DLL it loads.
TEST_F(Joiner, LibgcryptIsLoadedOnlyForItsKinds)
{
    if (!under_wine())
        GTEST_SKIP() << "libgcrypt is the Windows program's";
    const struct {
        const char* label;
        Files files;
        bool loads;
    } runs[] = {{"no list", poem({}), false},
                {"an MD5 list", poem({{"MD5SUMS", md5_second + "  movie0002.cut\n"}}), false},
                {"SHA-224 and BLAKE2b lists", poem(libgcrypt_lists), true}};
    const fs::path program = program_command().back();
    stderr_path = (reports / "trace").string();
    for (const auto& run : runs) {
        fs::remove_all(dir);
        fs::create_directory(dir);
        for (const auto& [name, bytes] : run.files)
            put(name, bytes);
        const Outcome r = run_in(dir, {"/usr/bin/env", "WINEDEBUG=+loaddll",
                                       program_command()[0], program.string()});
        EXPECT_EQ(r.status, 0) << run.label;
        const std::string trace = slurp(stderr_path);
        ASSERT_NE(trace.find("tarnel.exe"), std::string::npos) << run.label << ": no trace\n" << trace;
        for (const char* dll : {"libgcrypt-20.dll", "libgpg-error-0.dll"}) {
            // From the program's folder, in a name as Wine writes it, each
            // backslash doubled.
            std::string from;
            for (const char c : "Loaded L\"" + windows_path(program.parent_path() / dll) + "\"")
                from += c == '\\' ? std::string("\\\\") : std::string(1, c);
            if (run.loads)
                EXPECT_NE(trace.find(from), std::string::npos) << run.label << ": " << dll;
            else
                EXPECT_EQ(trace.find(dll), std::string::npos) << run.label << ": " << dll;
        }
    }
}

// libgcrypt's DLLs come from the program's own folder, never from the working
// folder (beside a download's pieces, where anyone may have put DLLs of those
// names) nor from PATH: a program copied away from them cannot check those
// kinds, and says so, while CNG's MD5 still checks.
TEST_F(Joiner, LibgcryptOnlyFromTheProgramsFolder)
{
    if (!under_wine())
        GTEST_SKIP() << "libgcrypt is the Windows program's";
    const fs::path program = program_command().back();
    const fs::path alone = reports / "alone";
    fs::create_directory(alone);
    fs::copy_file(program, alone / program.filename());
    for (const char* dll : {"libgcrypt-20.dll", "libgpg-error-0.dll"})
        fs::copy_file(program.parent_path() / dll, dir / dll);
    for (const auto& [name, bytes] :
         poem(files_with(libgcrypt_lists, {{"MD5SUMS", md5_second + "  movie0002.cut\n"}}), "sec0nd "))
        put(name, bytes);
    const Outcome r = run_in(dir, {"/usr/bin/env", "WINEPATH=" + windows_path(dir), program_command()[0],
                                   (alone / program.filename()).string()});
    EXPECT_EQ(r.report, poem_joined);
    EXPECT_EQ(r.status, 1);
    const std::string unchecked = " could not be checked against its ";
    EXPECT_EQ(r.errors, "tarnel: movie0001.cut" + unchecked + "SHA-224 in SHA224SUMS\n" +
                            mismatch("movie0002.cut", "MD5", "MD5SUMS") + "tarnel: movie0002.cut" +
                            unchecked + "SHA-224 in SHA224SUMS\ntarnel: movie0003.cut" + unchecked +
                            "BLAKE2b-512 in B2SUMS\n");
    EXPECT_EQ(get("movie.avi"), "first sec0nd third");
}

// A list's lines are read in fixed memory, however long one of them is.
// Pieces "first " and "second ", and a list that must take no memory of its
// size: the join reads it in fixed memory and finds the one piece it damns.
class ListMemory : public Joiner {
protected:
    void expect_one_mismatch_in_fixed_memory(const std::string& list, const std::string& piece)
    {
#ifdef TARNEL_SANITIZED
        GTEST_SKIP() << "the sanitizers' shadow memory hides the program's own";
#endif
        put("tarnel.txt", job);
        put("movie0001.cut", "first ");
        put("movie0002.cut", "second ");
        put("SHA256SUMS", list);
        measure_memory = true;
        const Outcome r = run();
        EXPECT_EQ(r.report, echo + tried("movie", 3) + "file end at 2.");
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.errors, mismatch(piece, "SHA-256", "SHA256SUMS"));
        EXPECT_GT(r.peak_kib, 0);
        EXPECT_LT(r.peak_kib, 16 * 1024);
    }
};

TEST_F(ListMemory, OverlongListLineTakesNoExtraMemory)
{
    expect_one_mismatch_in_fixed_memory(
        sha256_first + "  movie0001.cut" + std::string(30u << 20, '/') + "\n" + sha256_first + "  " +
            std::string(30u << 20, '.') + "/movie0002.cut\n" + sha256_first + "  movie0002.cut\n",
        "movie0002.cut");
}

// A list that says the same line again and again, or gives one piece ever
// other digests, holds one entry for it: memory stays the same, and a piece
// with two digests in one list cannot match it.
TEST_F(ListMemory, RepeatedListLinesTakeNoExtraMemory)
{
    std::string lines = sha256_first + "  movie0001.cut\n";
    for (int i = 0; i < 300000; ++i) {
        char digest[65];
        std::snprintf(digest, sizeof digest, "f%063x", i); // sorts after the digest that matches
        lines += sha256_second + "  movie0002.cut\n" + digest + "  movie0001.cut\n";
    }
    expect_one_mismatch_in_fixed_memory(lines, "movie0001.cut");
}

// A list's entry counts for the file it leads to, however it is spelt: from
// the output's absolute directory, from the parent of the working directory,
// as an absolute name, through a linked directory.
TEST_F(Joiner, ListEntriesSpeltOtherwiseNameThePieces)
{
    const std::string here = as_the_program_names(dir);
    const std::string separator = under_wine() ? "\\" : "/";
    fs::create_directory_symlink(dir, top / "link");
    const std::string linked = under_wine() ? windows_path(top / "link") : (top / "link").string();
    struct Spelling {
        const char* label;
        std::string job, list, entry, piece_shown, list_shown;
    };
    const Spelling spellings[] = {
        {"pieces from the absolute output's directory", "cuts/movie\n" + here + separator + "movie.avi\n",
         "SHA256SUMS", "cuts/movie0002.cut", "cuts/movie0002.cut", here + separator + "SHA256SUMS"},
        {"list in the parent", "movie\n../movie.avi\n", "../SHA256SUMS", "work/movie0002.cut",
         "movie0002.cut", "../SHA256SUMS"},
        {"absolute entry", job, "SHA256SUMS", here + separator + "movie0002.cut", "movie0002.cut",
         "SHA256SUMS"},
        {"entry through a linked directory", job, "SHA256SUMS", linked + separator + "movie0002.cut",
         "movie0002.cut", "SHA256SUMS"},
    };
    for (const Spelling& s : spellings) {
        fs::remove_all(dir);
        fs::create_directories(dir / "cuts");
        fs::remove(top / "SHA256SUMS");
        put("tarnel.txt", s.job);
        const std::string base = s.job.substr(0, s.job.find('\n'));
        put(base + "0001.cut", "first ");
        put(base + "0002.cut", "sec0nd ");
        spit(dir / s.list, sha256_second + "  " + s.entry + "\n");
        const Outcome r = run();
        EXPECT_EQ(r.status, 1) << s.label;
        EXPECT_EQ(r.errors, mismatch(s.piece_shown, "SHA-256", s.list_shown)) << s.label;
    }
}

// Where the spelling differs, only the file's identity tells: on a file
// system that tells letter cases apart, MOVIE0002.CUT is another file.
TEST_F(Joiner, ListedFileInCapitalsIsAnotherFileWhereCaseCounts)
{
    if (under_wine())
        GTEST_SKIP() << "Windows finds a file under any case of its name";
    for (const auto& [name, bytes] :
         poem({{"MOVIE0002.CUT", "other"}, {"SHA256SUMS", sha256_first + "  MOVIE0002.CUT\n"}}))
        put(name, bytes);
    const Outcome r = run();
    EXPECT_EQ(r.report, poem_joined);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.errors, "");
}

// Found under two spellings of its directory (an absolute output in the
// pieces' directory, or one named through its parent), a list is one list:
// read and named once.
TEST_F(Joiner, ListFoundUnderTwoSpellingsIsReadOnce)
{
    const std::string separator = under_wine() ? "\\" : "/";
    for (const std::string& output :
         {as_the_program_names(dir) + separator + "movie.avi", std::string("../work/movie.avi")}) {
        for (const auto& [name, bytes] : poem({{"SHA256SUMS", all_sums}}, "sec0nd "))
            put(name, bytes);
        put("tarnel.txt", "movie\n" + output + "\n");
        const Outcome r = run();
        EXPECT_EQ(r.status, 1) << output;
        EXPECT_EQ(r.errors, mismatch("movie0002.cut", "SHA-256", "SHA256SUMS") +
                                mismatch(output, "SHA-256", "SHA256SUMS"))
            << output;
    }
}

// A line held in a FIFO by a writer of the test's own, which lets go once a
// reader has taken the line, so that the reader then meets the FIFO's end, or
// else when it goes.
class LineHeldInAFifo {
public:
    LineHeldInAFifo(const fs::path& fifo, const std::string& line)
        : fd(open(fifo.c_str(), O_RDWR | O_CLOEXEC)) // no wait for a reader
    {
        EXPECT_EQ(write(fd, line.data(), line.size()), static_cast<ssize_t>(line.size())) << fifo;
        letting_go = std::thread([this] {
            int left = 0;
            while (!gone && ioctl(fd, FIONREAD, &left) == 0 && left > 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            close(fd);
        });
    }
    LineHeldInAFifo(const LineHeldInAFifo&) = delete;
    LineHeldInAFifo& operator=(const LineHeldInAFifo&) = delete;
    ~LineHeldInAFifo()
    {
        gone = true;
        letting_go.join();
    }

private:
    const int fd;
    std::atomic<bool> gone{false};
    std::thread letting_go;
};

// A FIFO that takes a list's name just after its status said a regular file
// (here the status says so of the FIFO itself): the open never waits for a
// writer, and the FIFO is no list, even when a writer holds a line in it that
// would damn piece 1.
TEST_F(Joiner, ListSwappedForAFifoNeverBlocksNorIsRead)
{
    if (under_wine())
        GTEST_SKIP() << "a POSIX FIFO";
    for (const auto& [name, bytes] : poem({}))
        put(name, bytes);
    ASSERT_EQ(mkfifo((dir / "SHA256SUMS").c_str(), 0644), 0);
    preload = REGULAR_FIFOS_PATH;
    for (const bool with_writer : {false, true}) {
        SCOPED_TRACE(with_writer ? "a writer holds a line" : "no writer");
        std::optional<LineHeldInAFifo> writer;
        if (with_writer)
            writer.emplace(dir / "SHA256SUMS", sha256_second + "  movie0001.cut\n");
        const Outcome r = run();
        EXPECT_EQ(r.report, poem_joined);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.errors, "");
        EXPECT_EQ(get("movie.avi"), "first second third");
    }
}

// Pieces on a file system that folds names: the list's MOVIE0002.CUT is the
// piece movie0002.cut there.
TEST_F(Joiner, ListedNamesInCapitalsCountWhereTheFileSystemFoldsThem)
{
#ifndef FOLDING_FS_PATH
    GTEST_SKIP() << "built without libfuse3";
#endif
    if (under_wine())
        GTEST_SKIP() << "a Linux file system";
    const fs::path backing = top / "backing";
    fs::create_directory(backing);
    for (const auto& [name, bytes] :
         poem({{"SHA256SUMS", sha256_second + "  MOVIE0002.CUT\n" + sha256_third + "  Movie0003.Cut\n"}},
              "sec0nd "))
        spit(backing / name, bytes);
    FoldingMount folding(backing, dir);
    if (!folding.mounted)
        GTEST_SKIP() << "FUSE could not mount here";
    const Outcome r = run();
    EXPECT_EQ(r.report, poem_joined);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.errors, mismatch("movie0002.cut", "SHA-256", "SHA256SUMS"));
}

// Windows compares names in Unicode case: CAFÉ0002.CUT is the piece
// café0002.cut there, and so is an Armenian capital its small letter, which
// only the system's own comparison folds; elsewhere each is another file.
TEST_F(Joiner, ListedNamesInUnicodeCapitalsCountOnWindows)
{
    const std::pair<std::string, std::string> bases[] = {
        {"caf\xC3\xA9", "CAF\xC3\x89"}, {"\xD5\xA1\xD5\xA2", "\xD4\xB1\xD4\xB2"}};
    for (const auto& [base, capitals] : bases) {
        fs::remove_all(dir);
        fs::create_directory(dir);
        put("tarnel.txt", "\xEF\xBB\xBF" + base + "\n" + base + ".avi\n");
        put(base + "0001.cut", "first ");
        put(base + "0002.cut", "sec0nd ");
        put("SHA256SUMS", sha256_second + "  " + capitals + "0002.CUT\n");
        const Outcome r = run();
        if (under_wine()) {
            EXPECT_EQ(r.status, 1) << capitals;
            EXPECT_EQ(r.errors, mismatch(base + "0002.cut", "SHA-256", "SHA256SUMS")) << capitals;
        } else {
            EXPECT_EQ(r.status, 0) << capitals;
            EXPECT_EQ(r.errors, "") << capitals;
        }
    }
}

// Windows finds a file under any case of its name, and so does a list's
// entry; elsewhere the other case is another file.
TEST_F(Joiner, ListedNamesInCapitalsCountOnWindows)
{
    put("tarnel.txt", job);
    put("movie0001.cut", "first ");
    put("movie0002.cut", "sec0nd ");
    put("sha256sums", sha256_second + "  MOVIE0002.CUT\n" + sha256_empty + "  .\\Movie0003.Cut\n");
    const Outcome r = run();
    EXPECT_EQ(get("movie.avi"), "first sec0nd ");
    if (under_wine()) {
        EXPECT_EQ(r.status, 1);
        // The list is named as its folder spells it.
        EXPECT_EQ(r.errors, mismatch("movie0002.cut", "SHA-256", "sha256sums") +
                                listed_error("movie0003.cut", "sha256sums", "movie.avi holds pieces 1 to 2 only"));
    } else {
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.errors, "");
    }
}

// "Z:movie0002.cut" is movie0002.cut in drive Z's working folder, which Wine
// maps to this directory: the piece where the list lies beside it, and not
// the piece in cuts/ where the list lies there. Elsewhere the colon is part of
// another name.
TEST_F(Joiner, DriveRelativeListEntryNamesAFileInTheWorkingFolderOnWindows)
{
    for (const std::string place : {"", "cuts/"}) {
        fs::remove_all(dir);
        fs::create_directories(dir / place);
        const std::string list = sha256_second + "  Z:movie0002.cut\n";
        for (const auto& [name, bytes] : poem({{place + "SHA256SUMS", list}}, "sec0nd ", place + "movie"))
            put(name, bytes);
        if (!place.empty())
            put("movie0002.cut", "second ");
        const Outcome r = run();
        EXPECT_EQ(r.report, "input:" + place + "movie.cut:\noutput:movie.avi:\n" + tried(place + "movie", 4) +
                                "file end at 3.");
        EXPECT_EQ(get("movie.avi"), "first sec0nd third") << place;
        if (under_wine() && place.empty()) {
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.errors, mismatch("movie0002.cut", "SHA-256", "SHA256SUMS"));
        } else {
            EXPECT_EQ(r.status, 0) << place;
            EXPECT_EQ(r.errors, "") << place;
        }
    }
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

// A list beside the output names pieces of a base of 4,000 bytes: its lines
// run past 4,100 bytes and are read all the same.
TEST_F(Joiner, ListLinesForTheLongestNamesAreRead)
{
    if (under_wine())
        GTEST_SKIP() << "Linux's path limit";
    std::string base;
    for (int level = 0; level < 16; ++level)
        base += std::string(244, 'd') + "/";
    base += std::string(75, 'm') + "movie";
    ASSERT_EQ(base.size(), 4000u);
    if (fs::absolute(dir).string().size() + 1 + base.size() + 8 >= 4096)
        GTEST_SKIP() << "the test directory's own path leaves no room for the pieces";
    fs::create_directories(dir / base.substr(0, base.rfind('/')));
    put("tarnel.txt", base + "\nmovie.avi\n");
    put(base + "0001.cut", "first ");
    put(base + "0002.cut", "second ");
    put("SHA512SUMS", sha512_first + "  " + base + "0001.cut\n" + sha512_first + "  " + base + "0002.cut\n");
    const Outcome r = run();
    EXPECT_EQ(r.report, "input:" + base + ".cut:\noutput:movie.avi:\ninput file:" + base +
                            "0001.cut\ninput file:" + base + "0002.cut\ninput file:" + base +
                            "0003.cut\nfile end at 2.");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.errors, mismatch(base + "0002.cut", "SHA-512", "SHA512SUMS"));
    EXPECT_EQ(get("movie.avi"), "first second ");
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
    // The list is opened before piece 1: a name that opens nothing has no
    // status of its own, and must not take the list's.
    put("SHA256SUMS", sha256_first + "  other0001.cut\n");
    Outcome r = run();
    EXPECT_EQ(r.report, "input:" + kept + ".cut:\noutput:out:\ninput file:" + kept +
                            "0001.cut\nfile end at 0.");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.errors, "tarnel: " + kept + "0001.cut not found; nothing was joined\n");
    EXPECT_FALSE(fs::exists(dir / "out"));

    const std::string output(4096, 'o');
    put("tarnel.txt", "movie\n" + std::string(6000, 'o') + "\n");
    put("movie0001.cut", "x");
    r = run();
    EXPECT_EQ(r.report, "input:movie.cut:\noutput:" + output + ":\ncan't open.");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(reasons_loosened(r.errors),
              reasons_loosened("tarnel: " + output + " cannot be opened for writing (File name too long)\n"));
}

// Read against the link's directory, this dangling link's target is longer
// than any path Linux takes: cut short, it would name another file. The
// Linux unit follows such a link itself, to create its target only where no
// file is, and so opens nothing; the standard streams leave the link to the
// system, which creates its target. (XFS holds links of up to 1024 bytes:
// the length is in the link's directory.)
TEST_F(Joiner, DanglingOutputLinkPastThePathLimitOpensNothingCutShort)
{
    if (under_wine())
        GTEST_SKIP() << "Linux's path limit";
    std::string deep;
    for (int level = 0; level < 15; ++level)
        deep += std::string(255, 'd') + "/";
    deep += std::string(60, 'd');
    const std::string target = "movie-" + std::string(190, 'x') + ".mkv";
    ASSERT_GT(deep.size() + 1 + target.size(), 4095u);
    if (fs::absolute(dir).string().size() + 1 + deep.size() + 11 >= 4096)
        GTEST_SKIP() << "the test directory's own path leaves no room for the link";
    fs::create_directories(dir / deep);
    fs::create_symlink(target, dir / deep / "movie.avi");
    const std::string output = deep + "/movie.avi";
    put("tarnel.txt", "movie\n" + output + "\n");
    put("movie0001.cut", "x");
    const Outcome r = run();
    std::vector<std::string> entries;
    for (const auto& entry : fs::directory_iterator(dir / deep))
        entries.push_back(entry.path().filename().string());
    std::sort(entries.begin(), entries.end());
    // Their paths are too long to be removed whole: they go one by one.
    const int directory = open((dir / deep).c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(directory, 0);
    char bytes[8] = {};
    const int made = openat(directory, target.c_str(), O_RDONLY);
    const ssize_t got = made < 0 ? -1 : read(made, bytes, sizeof bytes);
    if (made >= 0)
        close(made);
    for (const std::string& entry : entries)
        unlinkat(directory, entry.c_str(), 0);
    close(directory);
#ifdef TARNEL_SHARES_BLOCKS // the Linux unit
    EXPECT_EQ(r.report, "input:movie.cut:\noutput:" + output + ":\ncan't open.");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.errors, "tarnel: " + output + " cannot be opened for writing (File name too long)\n");
    EXPECT_EQ(entries, std::vector<std::string>{"movie.avi"});
    EXPECT_EQ(got, -1) << "the link's target was made";
#else
    EXPECT_EQ(r.report, "input:movie.cut:\noutput:" + output + ":\n" + tried("movie", 2) + "file end at 1.");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(entries, (std::vector<std::string>{target, "movie.avi"})); // in sorted order
    EXPECT_EQ(std::string(bytes, static_cast<std::size_t>(std::max<ssize_t>(got, 0))), "x");
#endif
}

const std::string job_never_ends =
    "tarnel: lines 1 and 2 of tarnel.txt do not end within its first MiB; see tarnel --help for "
    "its two lines\n";

// A first line just short of the bound is read in fixed memory; a longer one
// is not read on, and names no output.
TEST_F(Joiner, OverlongFirstLineTakesNoExtraMemory)
{
#ifdef TARNEL_SANITIZED
    GTEST_SKIP() << "the sanitizers' shadow memory hides the program's own";
#endif
    put("movie0001.cut", "x");
    measure_memory = true;
    for (const std::size_t tail : {(1u << 20) - 20, 30u << 20}) {
        put("tarnel.txt", "movie " + std::string(tail, 'x') + "\nmovie.avi\n");
        const Outcome r = run();
        if (tail < 1u << 20) {
            EXPECT_EQ(r.report, echo + "input file:movie0001.cut\ninput file:movie0002.cut\nfile end at 1.");
            EXPECT_EQ(r.status, 0);
        } else {
            EXPECT_EQ(r.report, no_names);
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.errors, job_never_ends);
        }
        EXPECT_GT(r.peak_kib, 0);
        EXPECT_LT(r.peak_kib, 16 * 1024);
    }
}

// A job file whose first two lines never end, a link to /dev/zero or a
// sparse file of 4 GiB, is read no further than its first MiB.
TEST_F(Joiner, JobFileThatNeverEndsNamesNoOutput)
{
    put("movie0001.cut", "x");
    fs::create_directory(dir / "sparse");
    spit(dir / "sparse" / "tarnel.txt", "");
    fs::resize_file(dir / "sparse" / "tarnel.txt", 4ull << 30);
    std::vector<fs::path> working = {dir / "sparse"};
    if (!under_wine()) {
        fs::create_directory(dir / "zero");
        fs::create_symlink("/dev/zero", dir / "zero" / "tarnel.txt");
        working.push_back(dir / "zero");
    }
    for (const fs::path& in : working) {
        const Outcome r = run_in(in, program_command());
        EXPECT_EQ(r.report, no_names) << in;
        EXPECT_EQ(r.status, 1) << in;
        EXPECT_EQ(r.errors, job_never_ends) << in;
    }
}

TEST_F(Joiner, OutputGetsReadAndWriteLessTheUmask)
{
    put("tarnel.txt", "movie\nout\n");
    put("movie0001.cut", "x");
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
        EXPECT_EQ(reasons_loosened(r.errors),
                  reasons_loosened("tarnel: out\xFF cannot be opened for writing (no form)\n"));
    } else {
        EXPECT_EQ(r.report, echo + "input file:movie0001.cut\ninput file:movie0002.cut\nfile end at 1.");
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(get("out\xFF"), "x");
        EXPECT_EQ(r.errors, "");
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

// `tarnel 2>&1 | less`: the report reaches the pipe in blocks, the line on
// standard error at once; it must still stand before the closing line.
TEST_F(Joiner, GapLineOnAPipeSharedWithTheReportPrecedesTheClosingLine)
{
    if (under_wine())
        GTEST_SKIP() << "a POSIX FIFO";
    put("tarnel.txt", job);
    put("movie0001.cut", "1");
    put("movie0003.cut", "3");
    const fs::path pipe = reports / "pipe";
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    std::string piped;
    std::thread reader([&] { piped = slurp(pipe); });
    stderr_path = pipe.string();
    const Outcome r = run({}, 022, pipe.string());
    reader.join();
    EXPECT_EQ(r.status, 1);
    ASSERT_NE(piped.find("input:"), std::string::npos) << piped;
    EXPECT_EQ(piped.substr(piped.find("input:")),
              echo + tried("movie", 2) +
                  gap_error("movie0002.cut", "movie0003.cut", "movie.avi holds piece 1 only") +
                  "file end at 1.");
    EXPECT_EQ(get("movie.avi"), "1");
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

// Pieces p0001.cut to p0500.cut, each with bytes of its own, and the job p /
// output; gives the pieces joined.
std::string five_hundred_pieces(const fs::path& dir, const std::string& output)
{
    spit(dir / "tarnel.txt", "p\n" + output + "\n");
    std::string joined;
    for (int number = 1; number <= 500; ++number) {
        char name[16];
        std::snprintf(name, sizeof name, "p%04d.cut", number);
        const std::string bytes = "piece " + std::to_string(number) + ";";
        spit(dir / name, bytes);
        joined += bytes;
    }
    return joined;
}

// A closed standard stream must not become the output: the report, or the
// line on standard error, would then be written into it.
TEST_F(Joiner, ClosedStandardStreamsNeverReachTheOutput)
{
    if (under_wine())
        GTEST_SKIP() << "POSIX descriptors";
    const std::string joined = five_hundred_pieces(dir, "film.avi");
    fs::create_hard_link(dir / "p0450.cut", dir / "film.avi");
    Outcome r = run({}, 022, "-");
    EXPECT_EQ(r.status, 1) << "the report was lost";
    EXPECT_EQ(get("film.avi"), "piece 450;");
    for (int number = 1; number <= 500; number += 7) {
        char name[16];
        std::snprintf(name, sizeof name, "p%04d.cut", number);
        EXPECT_EQ(get(name), "piece " + std::to_string(number) + ";") << name;
    }

    fs::remove(dir / "film.avi");
    r = run({}, 022, "-");
    EXPECT_EQ(r.status, 1) << "the report was lost";
    EXPECT_TRUE(get("film.avi") == joined);

    // A gap: the one line on standard error.
    put("tarnel.txt", job);
    put("movie0001.cut", "1");
    put("movie0002.cut", "2");
    put("movie0004.cut", "4");
    stderr_path = "-";
    r = run();
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(closing_line(r), "file end at 2.");
    EXPECT_EQ(get("movie.avi"), "12");
}

// The output that is the report's own file is refused before a byte goes into
// it; a device such as /dev/null takes both.
TEST_F(Joiner, OutputThatIsTheReportsOwnFileIsRefused)
{
    put("movie0001.cut", "PIECE");
    const std::string echo_of = "input:movie.cut:\noutput:";
    // tarnel > movie.avi, with movie.avi the output.
    put("tarnel.txt", job);
    Outcome r = run({}, 022, (dir / "movie.avi").string());
    std::string report = under_wine() ? without_crlf(get("movie.avi")) : get("movie.avi");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(report.substr(report.find(echo_of)), echo + "can't open.");
    const auto refused = [](const std::string& name) {
        return "tarnel: " + name +
               " is where standard output or standard error is written; nothing is joined into it\n";
    };
    EXPECT_EQ(r.errors, refused("movie.avi"));
    if (under_wine())
        return; // no /dev/stdout or /dev/stderr
    put("tarnel.txt", "movie\n/dev/stdout\n");
    r = run({}, 022, (reports / "report.txt").string());
    report = slurp(reports / "report.txt");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(report.substr(report.find(echo_of)), echo_of + "/dev/stdout:\ncan't open.");
    EXPECT_EQ(r.errors, refused("/dev/stdout"));

    const fs::path pipe = reports / "pipe";
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    std::string piped;
    std::thread reader([&] { piped = slurp(pipe); });
    r = run({}, 022, pipe.string());
    reader.join();
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(piped.substr(piped.find(echo_of)), echo_of + "/dev/stdout:\ncan't open.");
    EXPECT_EQ(r.errors, refused("/dev/stdout"));

    // Standard error is where the refusal is told, and nothing else goes there.
    put("tarnel.txt", "movie\n/dev/stderr\n");
    stderr_path = (reports / "errors.txt").string();
    r = run();
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.report, echo_of + "/dev/stderr:\ncan't open.");
    EXPECT_EQ(slurp(reports / "errors.txt"), refused("/dev/stderr"));

    stderr_path = "/dev/null";
    r = run();
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.report, echo_of + "/dev/stderr:\ninput file:movie0001.cut\n"
                                  "input file:movie0002.cut\nfile end at 1.");
}

// A tmpfs mounted for one test, unmounted however the test ends.
class ScratchTmpfs {
public:
    explicit ScratchTmpfs(const fs::path& at) : point(at)
    {
        fs::create_directory(point);
        mounted = mount("tarnel-test", point.c_str(), "tmpfs", 0, "size=1m") == 0;
        if (!mounted)
            ADD_FAILURE() << "cannot mount a tmpfs on " << point << ": " << std::strerror(errno);
    }
    ScratchTmpfs(const ScratchTmpfs&) = delete;
    ScratchTmpfs& operator=(const ScratchTmpfs&) = delete;
    ~ScratchTmpfs()
    {
        if (mounted && umount2(point.c_str(), MNT_DETACH) != 0)
            ADD_FAILURE() << "cannot unmount " << point << ": " << std::strerror(errno);
    }
    const fs::path point;

private:
    bool mounted = false;
};

// Fresh tmpfs mounts number their files alike: the report's file on one and
// the output on the other share an inode number but not a device.
TEST_F(Joiner, ReportOnAnotherFileSystemWithTheOutputsInodeNumberIsNoStop)
{
    if (under_wine())
        GTEST_SKIP() << "POSIX identities";
    if (geteuid() != 0)
        GTEST_SKIP() << "mounting needs root";
    const ScratchTmpfs report_side(reports / "report-side"), output_side(reports / "output-side");
    const fs::path report = report_side.point / "report", output = output_side.point / "out";
    spit(report, "");
    spit(output, "earlier");
    struct stat report_status {}, output_status {};
    ASSERT_EQ(stat(report.c_str(), &report_status), 0);
    ASSERT_EQ(stat(output.c_str(), &output_status), 0);
    if (report_status.st_ino != output_status.st_ino)
        GTEST_SKIP() << "this kernel numbers tmpfs files across mounts";
    ASSERT_NE(report_status.st_dev, output_status.st_dev);
    put("tarnel.txt", "movie\n" + output.string() + "\n");
    put("movie0001.cut", "joined");
    const Outcome r = run({}, 022, report.string());
    EXPECT_EQ(r.status, 0);
    const std::string shown = slurp(report);
    ASSERT_NE(shown.find("input:"), std::string::npos) << shown;
    EXPECT_EQ(shown.substr(shown.find("input:")),
              "input:movie.cut:\noutput:" + output.string() + ":\n" + tried("movie", 2) +
                  "file end at 1.");
    EXPECT_EQ(slurp(output), "joined");
}

// Fresh tmpfs mounts number their files alike: a list's entry for a file on
// another mount with piece 1's inode number is not piece 1's, which keeps
// the one digest the list gives it.
TEST_F(Joiner, CheckedPieceAndAnotherVolumesFileOfItsInodeNumberAreTwoFiles)
{
    if (under_wine())
        GTEST_SKIP() << "POSIX identities";
    if (geteuid() != 0)
        GTEST_SKIP() << "mounting needs root";
    const ScratchTmpfs pieces_side(reports / "pieces-side"), other_side(reports / "other-side");
    const fs::path piece = pieces_side.point / "movie0001.cut";
    const fs::path other = other_side.point / "movie0001.cut";
    spit(piece, "first ");
    spit(other, "second ");
    struct stat piece_status {}, other_status {};
    ASSERT_EQ(stat(piece.c_str(), &piece_status), 0);
    ASSERT_EQ(stat(other.c_str(), &other_status), 0);
    if (piece_status.st_ino != other_status.st_ino)
        GTEST_SKIP() << "this kernel numbers tmpfs files across mounts";
    ASSERT_NE(piece_status.st_dev, other_status.st_dev);
    const std::string base = (pieces_side.point / "movie").string();
    put("tarnel.txt", base + "\nmovie.avi\n");
    put("SHA256SUMS", sha256_first + "  " + piece.string() + "\n" + sha256_second + "  " +
                          other.string() + "\n");
    const Outcome r = run();
    EXPECT_EQ(r.report, "input:" + base + ".cut:\noutput:movie.avi:\n" + tried(base, 2) +
                            "file end at 1.");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.errors, "");
    EXPECT_EQ(get("movie.avi"), "first ");
}

// A file mounted over a piece's name, or over the output, is seen by stat and
// open but not by a read of the directory. The output is not beside the
// pieces, so a mount on it is not one in their directory. The mount table
// writes a space in a path as an escape.
TEST_F(Joiner, BindMountOverAPieceOrTheOutputIsSeen)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "bind mounts need root";
    fs::create_directory(dir / "my work");
    for (const fs::path& working : {dir, dir / "my work"}) {
        dir = working;
        put("tarnel.txt", "cuts/b\nout\n");
        fs::create_directory(dir / "cuts");
        for (int number = 1; number <= 100; ++number) {
            char name[24];
            std::snprintf(name, sizeof name, "cuts/b%04d.cut", number);
            put(name, piece_bytes(number));
        }
        for (const auto& [from, onto] : {std::pair<std::string, std::string>{"out", "cuts/b0070.cut"},
                                         {"cuts/b0070.cut", "out"}}) {
            const std::string mounted = from + " onto " + onto + " in " + dir.string();
            put("out", "earlier");
            const fs::path point = dir / onto;
            ASSERT_EQ(mount((dir / from).c_str(), point.c_str(), nullptr, MS_BIND, nullptr), 0)
                << std::strerror(errno);
            const Outcome r = run();
            ASSERT_EQ(umount2(point.c_str(), MNT_DETACH), 0) << std::strerror(errno);
            EXPECT_EQ(r.report, "input:cuts/b.cut:\noutput:out:\n" + tried("cuts/b", 70) +
                                    "input file is output.")
                << mounted;
            EXPECT_EQ(r.status, 1) << mounted;
            EXPECT_EQ(get("out"), "earlier") << mounted;
            for (int number = 1; number <= 100; ++number) {
                char name[24];
                std::snprintf(name, sizeof name, "cuts/b%04d.cut", number);
                EXPECT_EQ(get(name), piece_bytes(number)) << name << ", " << mounted;
            }
        }
    }
}

// A file at a relative path of exactly 4095 bytes below a directory: 15
// directories and a file, 255 bytes of name each. A path that long is reached
// one directory at a time, and removed the same way.
class DeepFile {
public:
    DeepFile(const fs::path& below, const std::string& bytes)
    {
        levels.push_back(open(below.c_str(), O_RDONLY | O_DIRECTORY));
        for (int level = 0; level < 15; ++level) {
            mkdirat(levels.back(), part.c_str(), 0755);
            levels.push_back(openat(levels.back(), part.c_str(), O_RDONLY | O_DIRECTORY));
            path += part + "/";
        }
        path += leaf;
        const int fd = openat(levels.back(), leaf.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        EXPECT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        close(fd);
    }
    DeepFile(const DeepFile&) = delete;
    DeepFile& operator=(const DeepFile&) = delete;
    ~DeepFile()
    {
        unlinkat(levels.back(), leaf.c_str(), 0);
        for (std::size_t level = levels.size() - 1; level > 0; --level) {
            close(levels[level]);
            unlinkat(levels[level - 1], part.c_str(), AT_REMOVEDIR);
        }
        close(levels.front());
    }
    std::string bytes() const
    {
        const int fd = openat(levels.back(), leaf.c_str(), O_RDONLY);
        char buffer[256];
        const ssize_t got = fd < 0 ? -1 : read(fd, buffer, sizeof buffer);
        if (fd >= 0)
            close(fd);
        return got < 0 ? "(unreadable)" : std::string(buffer, static_cast<std::size_t>(got));
    }
    std::string path;

private:
    const std::string part = std::string(255, 'd');
    const std::string leaf = std::string(255, 'f');
    std::vector<int> levels;
};

// An output name longer than the limit opens nothing, whatever the job file's
// encoding: cut at a character's edge it would name the file above.
TEST_F(Joiner, OverlongNameAfterAMarkOpensNothing)
{
    if (under_wine())
        GTEST_SKIP() << "Linux's path limit";
    const DeepFile other(dir, "keep");
    ASSERT_EQ(other.path.size(), 4095u);
    ASSERT_EQ(other.bytes(), "keep");
    put("movie0001.cut", "x");
    const std::string text = "movie\n" + other.path + "\xC3\xA9\n"; // a line 2 of 4097 bytes
    for (const auto& [form, bytes] : {std::pair<std::string, std::string>{"UTF-8", utf8_mark + text},
                                      {"UTF-16 LE", utf16_form(text, true)}}) {
        put("tarnel.txt", bytes);
        const Outcome r = run();
        EXPECT_EQ(r.report, "input:movie.cut:\noutput:" + other.path + "\xC3:\ncan't open.") << form;
        EXPECT_EQ(r.status, 1) << form;
        EXPECT_EQ(other.bytes(), "keep") << form;
    }
}

} // namespace
