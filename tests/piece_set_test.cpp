// tarnel PIECE: a set joined from any one of its pieces, named as other
// splitters name them, into a new output beside them.
#include "case_name.h"
#include "run_fixture.h"

#include <cstdlib>
#include <string>
#include <vector>

namespace {

// The bytes of the file that was split: different in every place, so that a
// piece in the wrong place shows.
std::string source_bytes(std::size_t size)
{
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>('a' + (i * 7 + i / 26) % 26);
    return bytes;
}

struct SetCase {
    const char* label;
    const char* split;    // the command that cuts source.bin here, as a user would
    std::size_t size;     // of source.bin
    const char* piece;    // the argument
    const char* pattern;  // the set as the report echoes it
    const char* output;
    std::vector<std::string> tried; // every name the join tries, the missing one last
};

const SetCase set_cases[] = {
    {"NAME.EXT.001 from the first", "split -b 1000 --numeric-suffixes=1 -a 3 source.bin movie.avi.", 2500,
     "movie.avi.001", "movie.avi.###", "movie.avi",
     {"movie.avi.001", "movie.avi.002", "movie.avi.003", "movie.avi.004"}},
    {"NAME.EXT.001 from a middle piece", "split -b 1000 --numeric-suffixes=1 -a 3 source.bin movie.avi.", 2500,
     "movie.avi.002", "movie.avi.###", "movie.avi",
     {"movie.avi.001", "movie.avi.002", "movie.avi.003", "movie.avi.004"}},
    {"NAME.EXT.001 from the last, by an absolute path", "split -b 1000 --numeric-suffixes=1 -a 3 source.bin movie.avi.",
     2500, "@/movie.avi.003", "@/movie.avi.###", "@/movie.avi",
     {"@/movie.avi.001", "@/movie.avi.002", "@/movie.avi.003", "@/movie.avi.004"}},
    {"split -d -a 3 from 000", "split -d -a 3 -b 1000 source.bin movie.avi.", 2500, "movie.avi.001",
     "movie.avi.###", "movie.avi", {"movie.avi.000", "movie.avi.001", "movie.avi.002", "movie.avi.003"}},
    {"split -d with a dot", "split -d -b 1000 source.bin movie.avi.", 2500, "movie.avi.02", "movie.avi.##",
     "movie.avi", {"movie.avi.00", "movie.avi.01", "movie.avi.02", "movie.avi.03"}},
    {"split -d without a dot", "split -d -b 1000 source.bin movie.avi", 2500, "movie.avi00", "movie.avi##",
     "movie.avi", {"movie.avi00", "movie.avi01", "movie.avi02", "movie.avi03"}},
    {"split --numeric-suffixes=1", "split --numeric-suffixes=1 -b 1000 source.bin movie.avi", 2500,
     "movie.avi03", "movie.avi##", "movie.avi", {"movie.avi01", "movie.avi02", "movie.avi03", "movie.avi04"}},
    {"split -d -a 4 without a dot", "split -d -a 4 -b 1000 source.bin movie.avi", 2500, "movie.avi0002",
     "movie.avi####", "movie.avi", {"movie.avi0000", "movie.avi0001", "movie.avi0002", "movie.avi0003"}},
    {"cut in a folder", "mkdir cuts && split -b 1000 --numeric-suffixes=1 -a 3 source.bin cuts/movie.avi.", 2500,
     "cuts/movie.avi.001", "cuts/movie.avi.###", "cuts/movie.avi",
     {"cuts/movie.avi.001", "cuts/movie.avi.002", "cuts/movie.avi.003", "cuts/movie.avi.004"}},
    // On Windows the argument reaches the program in UTF-8, whatever the
    // ANSI code page can spell.
    {"cut in a folder named beyond ASCII",
     "mkdir '\xc3\x9c & 100%' && split -b 1000 --numeric-suffixes=1 -a 3 source.bin '\xc3\x9c & 100%/\xce\xb1.avi.'",
     2500, "\xc3\x9c & 100%/\xce\xb1.avi.002", "\xc3\x9c & 100%/\xce\xb1.avi.###", "\xc3\x9c & 100%/\xce\xb1.avi",
     {"\xc3\x9c & 100%/\xce\xb1.avi.001", "\xc3\x9c & 100%/\xce\xb1.avi.002", "\xc3\x9c & 100%/\xce\xb1.avi.003",
      "\xc3\x9c & 100%/\xce\xb1.avi.004"}},
};

void PrintTo(const SetCase& c, std::ostream* os) { *os << c.label; }

class PieceSet : public Joiner, public ::testing::WithParamInterface<SetCase> {
protected:
    // Runs a command here natively, also where tarnel runs under Wine.
    int shell(const std::string& command)
    {
        const std::string line = "cd '" + dir.string() + "' && (" + command + ") >/dev/null 2>&1";
        const int status = std::system(line.c_str());
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
    }

    // "@" as the program names this directory.
    std::string here(const std::string& text)
    {
        std::string named = text;
        const std::string folder = as_the_program_names(dir);
        for (std::size_t at = named.find('@'); at != std::string::npos; at = named.find('@', at + 1))
            named.replace(at, 1, folder);
        if (under_wine())
            for (char& c : named)
                if (c == '/')
                    c = '\\';
        return named;
    }
};

TEST_P(PieceSet, JoinsTheSetFromThePiece)
{
    const SetCase& c = GetParam();
    put("source.bin", source_bytes(c.size));
    ASSERT_EQ(shell(c.split), 0) << c.split;
    fs::remove(dir / "source.bin");
    std::string report = "input:" + here(c.pattern) + ":\noutput:" + here(c.output) + ":\n";
    for (const std::string& name : c.tried)
        report += "input file:" + here(name) + "\n";
    report += "file end at " + std::to_string(c.tried.size() - 1) + ".";
    const Outcome r = run({here(c.piece)});
    EXPECT_EQ(r.report, report);
    EXPECT_EQ(r.errors, "");
    EXPECT_EQ(r.status, 0);
    std::string output = c.output;
    if (output[0] == '@')
        output = output.substr(2);
    EXPECT_EQ(get(output), source_bytes(c.size));
}

INSTANTIATE_TEST_SUITE_P(Namings, PieceSet, ::testing::ValuesIn(set_cases), case_name<SetCase>);

// The file manager's NAME.001 with NAME.crc: the .crc names the output and
// checks it, a path in it names nothing; tarnel's own pieces take their
// output from the job file beside them.
TEST_F(PieceSet, OutputFromTheFilesBesideThePieces)
{
    const std::string crc = "filename=movie.avi\r\nsize=18\r\ncrc32=07DCA907\r\n";
    const struct {
        const char* label;
        std::vector<std::pair<std::string, std::string>> files;
        const char* piece;
        std::string output;
        int status;
        std::string errors;
    } cases[] = {
        {"a .crc names the output", {{"movie.001", "first "}, {"movie.002", "second "}, {"movie.003", "third"}, {"movie.crc", crc}},
         "movie.002", "movie.avi", 0, ""},
        {"a .crc checks it", {{"movie.001", "first "}, {"movie.002", "sec0nd "}, {"movie.003", "third"}, {"movie.crc", crc}},
         "movie.001", "movie.avi", 1, "tarnel: movie.avi does not match its CRC-32 in movie.crc\n"},
        {"a .crc that names a path", {{"movie.001", "first "}, {"movie.crc", "filename=../movie.avi\r\n"}},
         "movie.001", "", 1,
         "tarnel: movie.001 has a movie.crc beside it whose filename= is no name in its folder; nothing was joined\n"},
        {"tarnel's pieces with their job file", {{"movie0001.cut", "first "}, {"movie0002.cut", "second "}, {"movie0003.cut", "third"}, {"tarnel.txt", "movie\nmovie.avi\n"}},
         "movie0002.cut", "movie.avi", 0, ""},
        {"tarnel's pieces of a base that ends in a digit",
         {{"cd10001.cut", "first "}, {"cd10002.cut", "second "}, {"cd10003.cut", "third"}, {"tarnel.txt", "cd1\nmovie.avi\n"}},
         "cd10002.cut", "movie.avi", 0, ""},
        {"tarnel's pieces with a .crc", {{"movie0001.cut", "first "}, {"movie0002.cut", "second "}, {"movie0003.cut", "third"}, {"movie.crc", crc}},
         "movie0001.cut", "movie.avi", 0, ""},
        {"tarnel's pieces with a job file of another base", {{"movie0001.cut", "first "}, {"tarnel.txt", "film\nfilm.avi\n"}},
         "movie0001.cut", "", 1,
         "tarnel: movie0001.cut has no tarnel.txt beside it that names base movie, nor a movie.crc; nothing was joined\n"},
        {"split's own prefix", {{"x00", "first "}, {"x01", "second "}}, "x01", "", 1,
         "tarnel: x01 is one of split's pieces under its own prefix x, which names no output; nothing was joined\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        fs::remove_all(dir);
        fs::create_directory(dir);
        for (const auto& [name, bytes] : c.files)
            put(name, bytes);
        const Outcome r = run({c.piece});
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(reasons_loosened(r.errors), c.errors);
        if (!c.output.empty())
            EXPECT_EQ(get(c.output), c.status == 0 ? "first second third" : "first sec0nd third");
        else
            EXPECT_EQ(r.report, "can't open.");
    }
}

// The set's output is a new file: one already there is left as it is, unless
// a record beside it names it (--remove-pieces goes on from there).
TEST_F(PieceSet, OutputAlreadyThereIsLeftAsItIs)
{
    put("movie.avi.001", "first ");
    put("movie.avi.002", "second ");
    put("movie.avi", "my own film");
    const Outcome r = run({"movie.avi.001"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.errors, "tarnel: movie.avi is already there; move it away to join movie.avi.001\n");
    EXPECT_EQ(r.report, "input:movie.avi.###:\noutput:movie.avi:\ncan't open.");
    EXPECT_EQ(get("movie.avi"), "my own film");
}

TEST_F(PieceSet, RemovedPiecesGoOnFromTheRecord)
{
    if (kept_in_memory(dir))
        GTEST_SKIP() << "on a file system in memory every piece is kept";
    put("movie.avi.001", "first ");
    put("movie.avi.002", "second ");
    put("movie.avi.004", "fourth");
    Outcome r = run({"--remove-pieces", "movie.avi.002"});
    EXPECT_EQ(r.status, 1) << r.errors;
    EXPECT_FALSE(fs::exists(dir / "movie.avi.001"));
    EXPECT_FALSE(fs::exists(dir / "movie.avi.002"));
    put("movie.avi.003", "third ");
    r = run({"--remove-pieces", "movie.avi.003"});
    EXPECT_EQ(r.status, 0) << r.errors;
    EXPECT_EQ(get("movie.avi"), "first second third fourth");
    EXPECT_FALSE(fs::exists(dir / "movie.avi.004"));
}

// What names no piece keeps the run of the job file; a piece's name that
// leads to no file joins nothing.
TEST_F(PieceSet, ArgumentsThatNameNoPiece)
{
    put("tarnel.txt", "movie\nmovie.avi\n");
    put("movie0001.cut", "first ");
    put("notes.txt", "notes");
    Outcome r = run({"notes.txt"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(get("movie.avi"), "first ");
    fs::remove(dir / "movie.avi");
    r = run({"film.avi.001"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.errors, "tarnel: film.avi.001 names no file; nothing was joined\n");
    EXPECT_EQ(r.report, "can't open.");
    EXPECT_FALSE(fs::exists(dir / "movie.avi"));
}

// The checks of the job file's run hold for a set named by a piece.
TEST_F(PieceSet, ListsAndGapsAreTold)
{
    put("movie.avi.001", "first ");
    put("movie.avi.002", "sec0nd ");
    put("movie.avi.004", "fourth");
    put("SHA256SUMS", "300080652da5b8638512ddaa58b48bd0ac2087c67f1963108b0dc364017afd0b  movie.avi.002\n");
    const Outcome r = run({"movie.avi.001"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.errors, "tarnel: movie.avi.002 does not match its SHA-256 in SHA256SUMS\n"
                        "tarnel: movie.avi.003 is missing, but movie.avi.004 is there; movie.avi holds "
                        "pieces 1 to 2 only\n");
    EXPECT_EQ(get("movie.avi"), "first sec0nd ");
}

// split's numbers as split writes them: widened past 89 only from 00 and
// without -a, and under a prefix that itself ends in digits; and piece 1,000
// of a set whose numbers have three digits, or four from 0001.
TEST_F(PieceSet, NumbersPastTheirDigits)
{
    const struct {
        const char* split;
        std::size_t size;
        const char* piece;
        const char* output;
        int pieces;
        const char* added; // what the command puts after the split bytes
    } sets[] = {
        {"split -d -b 10 source.bin movie.avi", 1000, "movie.avi9005", "movie.avi", 100, ""},
        {"split -d --numeric-suffixes=1 -b 100 source.bin movie.avi.", 9200, "movie.avi.01", "movie.avi", 92, ""},
        {"split -d -a 2 -n 100 source.bin movie.avi.", 100000, "movie.avi.00", "movie.avi", 100, ""},
        {"split -d -n 3 source.bin movie.mp4", 3000, "movie.mp401", "movie.mp4", 3, ""},
        {"split -d -b 100 source.bin part0", 9500, "part000", "part0", 95, ""},
        {"split -d -b 100 source.bin part0", 9500, "part09003", "part0", 95, ""},
        {"split -d -a 3 -b 1000 source.bin part", 250000, "part000", "part", 250, ""},
        {"split -b 2 --numeric-suffixes=1 -a 3 source.bin movie.avi. && "
         "for n in 1000 1001; do printf xy > movie.avi.$n; done",
         1998, "movie.avi.500", "movie.avi", 1001, "xyxy"},
        {"split -b 2 --numeric-suffixes=1 -a 4 source.bin movie.avi. && "
         "for n in 1000 1001; do printf xy > movie.avi.$n; done",
         1998, "movie.avi.1000", "movie.avi", 1001, "xyxy"},
    };
    for (const auto& set : sets) {
        SCOPED_TRACE(std::string(set.split) + ", " + set.piece);
        fs::remove_all(dir);
        fs::create_directory(dir);
        put("source.bin", source_bytes(set.size));
        ASSERT_EQ(shell(set.split), 0);
        fs::remove(dir / "source.bin");
        const Outcome r = run({set.piece});
        EXPECT_EQ(r.status, 0) << r.errors;
        const std::string closing = "file end at " + std::to_string(set.pieces) + ".";
        EXPECT_EQ(r.report.substr(r.report.size() - std::min(r.report.size(), closing.size())), closing);
        EXPECT_EQ(get(set.output), source_bytes(set.size) + set.added);
    }
}

// A run that removed the set's first pieces, split's 00 among them, is gone
// on from as its record names the set, through any spelling of its folder.
TEST_F(PieceSet, ResumeAfterTheFirstPiecesWent)
{
    if (kept_in_memory(dir))
        GTEST_SKIP() << "on a file system in memory every piece is kept";
    fs::create_directory(dir / "sub");
    put("source.bin", source_bytes(60000));
    ASSERT_EQ(shell("split -d -n 6 source.bin sub/movie.avi."), 0);
    fs::remove(dir / "source.bin");
    const std::string held = slurp(dir / "sub/movie.avi.03");
    fs::remove(dir / "sub/movie.avi.03");
    Outcome r = run({"--remove-pieces", "sub/movie.avi.00"});
    EXPECT_EQ(r.status, 1) << r.errors;
    EXPECT_FALSE(fs::exists(dir / "sub/movie.avi.00"));
    spit(dir / "sub/movie.avi.03", held);
    r = run({"--remove-pieces", "./sub/movie.avi.04"});
    EXPECT_EQ(r.status, 0) << r.errors;
    EXPECT_EQ(get("sub/movie.avi"), source_bytes(60000));
    EXPECT_FALSE(fs::exists(dir / "sub/movie.avi.05"));
}

// Nothing that has the output's name is opened, or written, without a record
// of this set that reads: a FIFO, a record that leads nowhere readable.
TEST_F(PieceSet, OutputsThatMustNotBeOpened)
{
    put("movie.avi.001", "first ");
    // Windows has no FIFOs, and Wine shows a Linux one as no file at all.
    if (!under_wine()) {
        ASSERT_EQ(mkfifo((dir / "movie.avi").c_str(), 0644), 0);
        hang_seconds = 10;
        const Outcome r = run({"movie.avi.001"});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.errors, "tarnel: movie.avi is already there; move it away to join movie.avi.001\n");
        fs::remove(dir / "movie.avi");
    }
    put("movie.avi", "precious");
    fs::create_symlink(".movie.avi.tarnel", dir / ".movie.avi.tarnel");
    const Outcome r = run({"movie.avi.001"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(get("movie.avi"), "precious");
}

// What takes the record's name beside the output is read as a list is: a
// FIFO holds no run, a link to a device gives no endless record; the join
// itself then says it is no regular file.
TEST_F(PieceSet, RecordOfAnotherKindHoldsNoRun)
{
    if (under_wine())
        GTEST_SKIP() << "Windows has no FIFOs, and Wine shows a Linux one as no file at all";
    put("movie.avi.001", "first ");
    put("movie.avi.002", "second");
    put("movie.avi", "precious");
    for (const bool fifo : {true, false}) {
        SCOPED_TRACE(fifo ? "a FIFO" : "a link to /dev/zero");
        fs::remove(dir / ".movie.avi.tarnel");
        if (fifo)
            ASSERT_EQ(mkfifo((dir / ".movie.avi.tarnel").c_str(), 0644), 0);
        else
            fs::create_symlink("/dev/zero", dir / ".movie.avi.tarnel");
        hang_seconds = 10;
        const Outcome r = run({"--remove-pieces", "movie.avi.002"});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.errors, "tarnel: .movie.avi.tarnel, where a record of removed pieces is kept, "
                            "is no regular file; nothing was joined or removed\n");
        EXPECT_EQ(get("movie.avi"), "precious");
    }
}

// A .crc names the output only where it reads whole, as text: a name cut by
// a read, or at a NUL, could be another file's.
TEST_F(PieceSet, CrcThatCannotBeReadWholeNamesNoOutput)
{
    const std::string crc = "filename=movie.avi.bak\r\nsize=6\r\ncrc32=1CF17AFC\r\n";
    const struct {
        const char* label;
        std::string text;
        const char* output; // "" for none
    } cases[] = {
        {"a long comment first", "; " + std::string(4078, 'x') + "\r\n" + crc, "movie.avi.bak"},
        {"past 64 KiB", crc + std::string(70000, ';'), ""},
        {"a NUL in the name", std::string("filename=movie\0.avi\r\n", 21), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        fs::remove_all(dir);
        fs::create_directory(dir);
        put("movie.001", "first ");
        put("movie.crc", c.text);
        const Outcome r = run({"movie.001"});
        if (*c.output != '\0') {
            EXPECT_EQ(r.status, 0) << r.errors;
            EXPECT_EQ(get(c.output), "first ");
        } else {
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.errors, "tarnel: movie.001 has a movie.crc beside it that cannot be read whole; "
                                "nothing was joined\n");
            EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 2);
        }
    }
}

} // namespace
