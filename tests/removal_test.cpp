// tarnel --remove-pieces: the pieces go once their bytes are safe in the
// output, what cannot go stays with every piece after it, and a later run goes
// on from the record beside the output.
#include "case_name.h"
#include "run_fixture.h"

#include <sys/file.h>
#include <sys/mount.h>
#include <sys/xattr.h>

#include <algorithm>
#include <csignal>

#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

constexpr std::size_t mib = 1 << 20;
const std::string job = "movie\nmovie.avi\n";
const std::string record = ".movie.avi.tarnel";

std::string piece_file(int number)
{
    char name[32];
    std::snprintf(name, sizeof name, "movie%04d.cut", number);
    return name;
}

// The report a run gives that tries pieces first to last, last missing.
std::string report_of(int first, int last, int count)
{
    std::string report = "input:movie.cut:\noutput:movie.avi:\n";
    for (int i = first; i <= last; ++i)
        report += "input file:" + piece_file(i) + "\n";
    return report + "file end at " + std::to_string(count) + ".";
}

// Every file in a directory with its bytes, links as links.
std::map<std::string, std::string> files_in(const fs::path& where)
{
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::directory_iterator(where))
        files[entry.path().filename().string()] =
            entry.is_symlink() ? "-> " + fs::read_symlink(entry.path()).string() : slurp(entry.path());
    return files;
}

// A preloaded library reaches the program natively and, being a 64-bit
// Linux one, the Wine that runs a 64-bit Windows program: the PE header's
// machine field tells which that is.
bool preload_reaches_program()
{
    if (!under_wine())
        return true;
    const std::string program = slurp(program_command().back());
    if (program.size() < 0x40)
        return false;
    std::uint32_t header = 0;
    std::memcpy(&header, program.data() + 0x3c, sizeof header);
    return header + 6 <= program.size() && static_cast<unsigned char>(program[header + 4]) == 0x64 &&
           static_cast<unsigned char>(program[header + 5]) == 0x86;
}

class Removal : public Joiner {
protected:
    void SetUp() override
    {
        Joiner::SetUp();
        if (kept_in_memory(dir))
            GTEST_SKIP() << "on a file system in memory every piece is kept (OutputInMemory"
                            "KeepsEveryPiece); TARNEL_TEST_DIR can name a folder on a disk";
    }

    // Puts pieces 1 to sizes.size() and gives what they join into.
    std::string put_pieces(const std::vector<std::size_t>& sizes)
    {
        std::string joined;
        for (std::size_t i = 0; i < sizes.size(); ++i) {
            const int number = static_cast<int>(i) + 1;
            put(piece_file(number), piece_bytes(number, sizes[i]));
            joined += piece_bytes(number, sizes[i]);
        }
        return joined;
    }

    void put_sums(const std::string& names)
    {
        const std::string command = "cd '" + dir.string() + "' && sha256sum " + names + " > SHA256SUMS";
        ASSERT_EQ(std::system(command.c_str()), 0);
    }

    bool pieces_left()
    {
        for (const auto& entry : fs::directory_iterator(dir))
            if (entry.path().extension() == ".cut")
                return true;
        return false;
    }

    Outcome run_removing() { return run({"--remove-pieces"}); }
};

struct CompleteCase {
    const char* label;
    std::vector<std::size_t> sizes;
    bool listed; // SHA256SUMS names the pieces and the output
};

void PrintTo(const CompleteCase& c, std::ostream* os) { *os << c.label; }

const CompleteCase complete_cases[] = {
    {"small pieces", {5, 0, 4096, 1}, false},
    {"small pieces listed", {5, 0, 4096, 1}, true},
    {"pieces the kernel may copy or share", {2 * mib, 3 * mib + 1, 4 * mib, mib}, false},
    {"large pieces listed", {2 * mib, 3 * mib + 1, 4 * mib, mib}, true},
    {"more pieces than a group holds", std::vector<std::size_t>(1100, 700), false},
    {"more bytes than a group holds", std::vector<std::size_t>(7, 5 * mib), true},
};

class CompleteJoin : public Removal, public ::testing::WithParamInterface<CompleteCase> {
};

// The report is the plain join's, every piece goes, and so does the record.
TEST_P(CompleteJoin, RemovesEveryPiece)
{
    const CompleteCase& c = GetParam();
    put("tarnel.txt", job);
    const std::string joined = put_pieces(c.sizes);
    const int count = static_cast<int>(c.sizes.size());
    if (c.listed) {
        put("movie.avi", joined);
        put_sums("movie*");
        fs::remove(dir / "movie.avi");
    }
    const Outcome r = run_removing();
    EXPECT_EQ(r.status, 0) << r.errors;
    EXPECT_EQ(r.report, report_of(1, count + 1, count));
    EXPECT_EQ(r.errors, "tarnel: " + std::to_string(count) + " pieces removed\n");
    EXPECT_TRUE(get("movie.avi") == joined);
    EXPECT_FALSE(pieces_left());
    EXPECT_FALSE(fs::exists(dir / record));
    EXPECT_FALSE(fs::exists(dir / (record + ".new")));
}

INSTANTIATE_TEST_SUITE_P(Cases, CompleteJoin, ::testing::ValuesIn(complete_cases),
                         case_name<CompleteCase>);

// As rm would: the link goes, the file it leads to stays.
TEST_F(Removal, LinkUsedAsAPieceIsRemovedNotItsTarget)
{
    put("tarnel.txt", job);
    const std::string joined = put_pieces({3, 4});
    fs::create_directory(dir / "kept");
    fs::rename(dir / piece_file(2), dir / "kept" / "second");
    fs::create_symlink("kept/second", dir / piece_file(2));
    const Outcome r = run_removing();
    EXPECT_EQ(r.status, 0) << r.errors;
    EXPECT_EQ(get("movie.avi"), joined);
    EXPECT_FALSE(fs::is_symlink(fs::symlink_status(dir / piece_file(2))));
    EXPECT_EQ(slurp(dir / "kept" / "second"), piece_bytes(2, 4));
}

// A piece that does not match stays, and so does every piece after it; the
// join still goes on as a plain join would. Fetched again, the piece lets a
// second run end complete.
TEST_F(Removal, DamagedPieceKeepsItAndLaterOnesUntilItIsFetchedAgain)
{
    put("tarnel.txt", job);
    // Piece 5 alone fills a group of removals after the one that kept piece 4.
    const std::vector<std::size_t> sizes = {1000, 2 * mib, 1000, 3 * mib, 17 * mib, 1000};
    const std::string joined = put_pieces(sizes);
    // The list names the output too: the second run checks the bytes it
    // reads back with the ones it joins.
    put("movie.avi", joined);
    put_sums("movie0*.cut movie.avi");
    fs::remove(dir / "movie.avi");
    std::string damaged = piece_bytes(4, sizes[3]);
    damaged[12345] ^= 1;
    put(piece_file(4), damaged);
    const Outcome first = run_removing();
    EXPECT_EQ(first.status, 1);
    EXPECT_EQ(first.report, report_of(1, 7, 6));
    EXPECT_EQ(first.errors, "tarnel: 3 pieces removed; movie0004.cut and every piece after it are "
                            "kept: it does not match its checksum list\n"
                            "tarnel: movie0004.cut does not match its SHA-256 in SHA256SUMS\n"
                            "tarnel: movie.avi does not match its SHA-256 in SHA256SUMS\n");
    for (int number = 1; number <= 6; ++number)
        EXPECT_EQ(fs::exists(dir / piece_file(number)), number >= 4) << number;
    EXPECT_TRUE(fs::exists(dir / record));

    put(piece_file(4), piece_bytes(4, sizes[3]));
    const Outcome second = run_removing();
    EXPECT_EQ(second.status, 0) << second.errors;
    EXPECT_EQ(second.report, report_of(4, 7, 6));
    EXPECT_EQ(second.errors, "tarnel: movie.avi holds pieces 1 to 3 from an earlier run\n"
                             "tarnel: 3 pieces removed\n");
    EXPECT_TRUE(get("movie.avi") == joined);
    EXPECT_FALSE(pieces_left());
    EXPECT_FALSE(fs::exists(dir / record));
}

// A gap keeps every later piece; once the piece arrives the join goes on.
TEST_F(Removal, GapKeepsLaterPiecesUntilThePieceArrives)
{
    put("tarnel.txt", job);
    const std::string joined = put_pieces({10, 20, 30, 40, 50, 60});
    fs::rename(dir / piece_file(4), top / "late");
    const Outcome first = run_removing();
    EXPECT_EQ(first.status, 1);
    EXPECT_EQ(first.report, report_of(1, 4, 3));
    EXPECT_EQ(first.errors,
              "tarnel: 3 pieces removed; movie0004.cut and every piece after it are kept: it is "
              "missing, and a later piece is there or listed\n"
              "tarnel: movie0004.cut is missing, but movie0005.cut is there; movie.avi holds "
              "pieces 1 to 3 only\n");
    EXPECT_TRUE(fs::exists(dir / piece_file(5)) && fs::exists(dir / piece_file(6)));

    fs::rename(top / "late", dir / piece_file(4));
    const Outcome second = run_removing();
    EXPECT_EQ(second.status, 0) << second.errors;
    EXPECT_EQ(second.report, report_of(4, 7, 6));
    EXPECT_TRUE(get("movie.avi") == joined);
    EXPECT_FALSE(pieces_left());
    EXPECT_FALSE(fs::exists(dir / record));
}

struct ChangedOutputCase {
    const char* label;
    std::size_t keep;      // bytes of the output kept
    std::string appended;  // bytes put after them
    bool flip;             // a byte among the recorded pieces' changed
};

void PrintTo(const ChangedOutputCase& c, std::ostream* os) { *os << c.label; }

// The pieces that damaged piece 4 kept in the first run: 1 to 3 of 100 bytes.
const ChangedOutputCase changed_cases[] = {
    {"cut short", 299, "", false},
    {"cut to nothing", 0, "", false},
    {"a byte changed", 300, "", true},
    {"replaced by a longer file", 0, std::string(900, 'x'), false},
};

class ChangedOutput : public Removal, public ::testing::WithParamInterface<ChangedOutputCase> {
};

// An output that no longer begins with the removed pieces is not built on:
// nothing is cut, joined or removed.
TEST_P(ChangedOutput, IsNotBuiltOn)
{
    const ChangedOutputCase& c = GetParam();
    put("tarnel.txt", job);
    put_pieces({100, 100, 100, 100, 100});
    put_sums("movie0*.cut");
    put(piece_file(4), "damaged");
    ASSERT_EQ(run_removing().status, 1);
    std::string output = get("movie.avi").substr(0, c.keep) + c.appended;
    if (c.flip)
        output[150] ^= 1;
    put("movie.avi", output);
    put(piece_file(4), piece_bytes(4, 100));
    const auto before = files_in(dir);
    const Outcome r = run_removing();
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.report, "input:movie.cut:\noutput:movie.avi:\nfile end at 0.");
    EXPECT_EQ(r.errors, "tarnel: movie.avi no longer begins with the 3 pieces that "
                        ".movie.avi.tarnel names; nothing was cut, joined or removed\n");
    EXPECT_EQ(files_in(dir), before);
}

INSTANTIATE_TEST_SUITE_P(Cases, ChangedOutput, ::testing::ValuesIn(changed_cases),
                         case_name<ChangedOutputCase>);

// A run stopped after the record was written leaves bytes past the recorded
// pieces, and pieces the record names: they are cut away and removed.
TEST_F(Removal, StoppedRunIsCutBackAndGoesOn)
{
    put("tarnel.txt", job);
    const std::string joined = put_pieces({100, 200, 300});
    put_sums("movie0*.cut");
    put(piece_file(2), "damaged");
    ASSERT_EQ(run_removing().status, 1);
    // As a stop after the record and before the removals would leave it.
    put(piece_file(1), piece_bytes(1, 100));
    put("movie.avi", piece_bytes(1, 100) + "half of a piece");
    put(piece_file(2), piece_bytes(2, 200));
    const Outcome r = run_removing();
    EXPECT_EQ(r.status, 0) << r.errors;
    EXPECT_EQ(r.report, report_of(2, 4, 3));
    EXPECT_EQ(r.errors, "tarnel: movie.avi holds piece 1 from an earlier run\n"
                        "tarnel: 3 pieces removed\n");
    EXPECT_TRUE(get("movie.avi") == joined);
    EXPECT_FALSE(pieces_left());
}

// The record is read and written a line at a time: a set of many pieces takes
// no more memory than a set of few, on the run that removes them up to a gap
// and on the run that goes on from the record once the piece is there.
TEST_F(Removal, ManyPiecesTakeNoMoreMemoryThanFew)
{
#ifdef TARNEL_SANITIZED
    GTEST_SKIP() << "the sanitizers' shadow memory hides the program's own";
#endif
    std::vector<long> peaks;
    for (const int count : {1500, 30000}) {
        for (const auto& entry : fs::directory_iterator(dir))
            fs::remove(entry.path());
        put("tarnel.txt", job);
        const std::string joined = put_pieces(std::vector<std::size_t>(count, 1));
        const int gap = count - 10;
        fs::remove(dir / piece_file(gap));
        measure_memory = true;
        const Outcome first = run_removing();
        EXPECT_EQ(first.status, 1);
        EXPECT_EQ(first.errors.substr(0, first.errors.find('\n') + 1),
                  "tarnel: " + std::to_string(gap - 1) + " pieces removed; " + piece_file(gap) +
                      " and every piece after it are kept: it is missing, and a later piece is "
                      "there or listed\n");
        put(piece_file(gap), piece_bytes(gap, 1));
        const Outcome second = run_removing();
        EXPECT_EQ(second.status, 0) << second.errors;
        EXPECT_EQ(second.errors, "tarnel: movie.avi holds pieces 1 to " + std::to_string(gap - 1) +
                                     " from an earlier run\ntarnel: 11 pieces removed\n");
        EXPECT_TRUE(get("movie.avi") == joined);
        EXPECT_FALSE(pieces_left());
        EXPECT_FALSE(fs::exists(dir / record));
        peaks.push_back(std::max(first.peak_kib, second.peak_kib));
    }
    EXPECT_GT(peaks[0], 0);
    EXPECT_LT(peaks[1] - peaks[0], 1024) << peaks[0] << " KiB, then " << peaks[1] << " KiB";
}

// An output that cannot be read back cannot be checked: it is left as it is,
// and the line says why.
TEST_F(Removal, OutputThatCannotBeReadBackIsLeftAsItIs)
{
    if (under_wine())
        GTEST_SKIP() << "POSIX permissions";
    put("tarnel.txt", job);
    put_pieces({100, 200, 300});
    put_sums("movie0*.cut");
    put(piece_file(3), "damaged");
    ASSERT_EQ(run_removing().status, 1);
    put(piece_file(3), piece_bytes(3, 300));
    fs::permissions(dir / "movie.avi", fs::perms::owner_write);
    const auto before = files_in(dir);
    unprivileged = true;
    const Outcome r = run_removing();
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.report, "input:movie.cut:\noutput:movie.avi:\nfile end at 0.");
    EXPECT_EQ(r.errors, "tarnel: movie.avi cannot be read back to check the 2 pieces that "
                        ".movie.avi.tarnel names (Permission denied); nothing was cut, joined or "
                        "removed\n");
    fs::permissions(dir / "movie.avi", fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(files_in(dir), before);
}

// A recorded piece there again with other bytes belongs to another set under
// the same base, whose later pieces must not follow the recorded ones: nothing
// is cut, joined or removed.
TEST_F(Removal, RecordedPieceWithOtherBytesStopsTheRun)
{
    put("tarnel.txt", job);
    put_pieces({100, 200});
    put_sums("movie0*.cut");
    put(piece_file(2), "damaged");
    ASSERT_EQ(run_removing().status, 1);
    put(piece_file(1), "another set's first piece");
    put(piece_file(2), "another set's second piece");
    const auto before = files_in(dir);
    const Outcome r = run_removing();
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.report, "input:movie.cut:\noutput:movie.avi:\nfile end at 0.");
    EXPECT_EQ(r.errors, "tarnel: movie0001.cut is not the piece that .movie.avi.tarnel names (its "
                        "bytes are not those movie.avi holds); nothing was cut, joined or "
                        "removed\n");
    EXPECT_EQ(files_in(dir), before);
}

// Piece 1 there again beside a record: a plain run would empty the output,
// and piece 2's bytes are in no other file. It is left as it is.
TEST_F(Removal, PlainRunWithPieceOneBackLeavesTheOutput)
{
    put("tarnel.txt", job);
    put_pieces({100, 200, 300});
    put_sums("movie0*.cut");
    put(piece_file(3), "damaged");
    ASSERT_EQ(run_removing().status, 1);
    put(piece_file(1), piece_bytes(1, 100));
    put(piece_file(3), piece_bytes(3, 300));
    const auto before = files_in(dir);
    const Outcome r = run();
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.report, "input:movie.cut:\noutput:movie.avi:\nfile end at 0.");
    EXPECT_EQ(r.errors, "tarnel: movie.avi holds pieces an earlier run removed, which "
                        ".movie.avi.tarnel names; it is left as it is, and tarnel --remove-pieces "
                        "goes on from there\n");
    EXPECT_EQ(files_in(dir), before);
    const Outcome going_on = run_removing();
    EXPECT_EQ(going_on.status, 0) << going_on.errors;
    EXPECT_TRUE(get("movie.avi") == piece_bytes(1, 100) + piece_bytes(2, 200) + piece_bytes(3, 300));
    EXPECT_FALSE(pieces_left());
}

// Without the option the output stays as it is when piece 1 is gone, and the
// line says how to go on.
TEST_F(Removal, PlainRunAfterRemovalsLeavesTheOutputAndSaysHowToGoOn)
{
    put("tarnel.txt", job);
    put_pieces({100, 200});
    put_sums("movie0*.cut");
    put(piece_file(2), "damaged");
    ASSERT_EQ(run_removing().status, 1);
    const auto before = files_in(dir);
    const Outcome r = run();
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.report, report_of(1, 1, 0));
    EXPECT_EQ(r.errors, "tarnel: movie0001.cut not found; movie.avi holds pieces an earlier run "
                        "removed, and tarnel --remove-pieces goes on from there\n");
    EXPECT_EQ(files_in(dir), before);
}

// What a finished run leaves, run again: nothing to do, nothing touched.
TEST_F(Removal, FinishedJoinRunAgainIsLeftAsItIs)
{
    put("tarnel.txt", job);
    put_pieces({100, 200});
    ASSERT_EQ(run_removing().status, 0);
    const auto before = files_in(dir);
    const Outcome r = run_removing();
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.report, report_of(1, 1, 0));
    EXPECT_EQ(r.errors, "tarnel: 0 pieces removed\n"
                        "tarnel: movie0001.cut not found; nothing is left to join into movie.avi\n");
    EXPECT_EQ(files_in(dir), before);
}

// The output of a finished join, its pieces gone, is checked against a list
// that names it, as the join would have checked it.
struct FinishedListedCase {
    const char* label;
    bool damaged; // the output, since the join
    int status;
    const char* errors;
};

void PrintTo(const FinishedListedCase& c, std::ostream* os) { *os << c.label; }

const FinishedListedCase finished_listed_cases[] = {
    {"sound", false, 0,
     "tarnel: 0 pieces removed\n"
     "tarnel: movie0001.cut not found; nothing is left to join into movie.avi\n"},
    {"damaged", true, 1,
     "tarnel: 0 pieces removed\n"
     "tarnel: movie.avi does not match its SHA-256 in SHA256SUMS\n"
     "tarnel: movie0001.cut not found; nothing is left to join into movie.avi\n"},
};

class FinishedJoinListed : public Removal,
                           public ::testing::WithParamInterface<FinishedListedCase> {
};

TEST_P(FinishedJoinListed, IsCheckedAgainstItsList)
{
    put("tarnel.txt", job);
    put("movie.avi", put_pieces({100, 200}));
    put_sums("movie0*.cut movie.avi");
    fs::remove(dir / "movie.avi");
    ASSERT_EQ(run_removing().status, 0);
    if (GetParam().damaged)
        put("movie.avi", piece_bytes(1, 100) + "damaged");
    const Outcome r = run_removing();
    EXPECT_EQ(r.status, GetParam().status);
    EXPECT_EQ(r.report, report_of(1, 1, 0));
    EXPECT_EQ(r.errors, GetParam().errors);
}

INSTANTIATE_TEST_SUITE_P(Cases, FinishedJoinListed, ::testing::ValuesIn(finished_listed_cases),
                         case_name<FinishedListedCase>);

// A list that names the pieces but cannot vouch for one keeps that piece and
// every later one, the damaged piece 2 among them.
struct UncheckableListCase {
    const char* label;
    const char* list;   // its name; a link to /proc/self/mem for one that cannot be read
    bool unreadable;
    int first_kept;
    const char* errors;
    bool loop;          // a loop of links in its place
    char damage = '\0'; // piece 2's digest: '0' put before it, 'g' for its first digit
};

void PrintTo(const UncheckableListCase& c, std::ostream* os) { *os << c.label; }

const UncheckableListCase uncheckable_list_cases[] = {
    {"a list that cannot be read", "SHA256SUMS", true, 1,
     "tarnel: 0 pieces removed; movie0001.cut and every piece after it are kept: SHA256SUMS "
     "cannot be read (Input/output error)\n"
     "tarnel: SHA256SUMS cannot be read (Input/output error); the join was not checked\n", false},
    {"a loop of links", "SHA256SUMS", false, 1,
     "tarnel: 0 pieces removed; movie0001.cut and every piece after it are kept: SHA256SUMS "
     "cannot be read (the file its name leads to cannot be reached)\n"
     "tarnel: SHA256SUMS cannot be read (the file its name leads to cannot be reached); the join "
     "was not checked\n", true},
    {"a digest of the wrong length for piece 2", "SHA256SUMS", false, 2,
     "tarnel: 1 piece removed; movie0002.cut and every piece after it are kept: SHA256SUMS has "
     "a line for it that cannot be checked (a digest of 65 hex digits is no SHA-256)\n"
     "tarnel: SHA256SUMS has a line that cannot be checked (a digest of 65 hex digits is no "
     "SHA-256)\n", false, '0'},
    {"a digest with no hex digit for piece 2", "SHA256SUMS", false, 2,
     "tarnel: 1 piece removed; movie0002.cut and every piece after it are kept: SHA256SUMS has "
     "a line for it that cannot be checked (its SHA-256 digest holds a character that is no hex "
     "digit)\n"
     "tarnel: SHA256SUMS has a line that cannot be checked (its SHA-256 digest holds a character "
     "that is no hex digit)\n", false, 'g'},
    {"digests of an algorithm not checked", "B3SUMS", false, 1,
     "tarnel: 0 pieces removed; movie0001.cut and every piece after it are kept: B3SUMS has a "
     "line for it that cannot be checked (B3 is not an algorithm tarnel checks)\n"
     "tarnel: B3SUMS cannot be checked (B3 is not an algorithm tarnel checks); the join was not "
     "checked against it\n", false},
};

class UncheckableList : public Removal, public ::testing::WithParamInterface<UncheckableListCase> {
};

TEST_P(UncheckableList, KeepsThePiecesItCannotVouchFor)
{
    const UncheckableListCase& c = GetParam();
    if ((c.unreadable || c.loop) && under_wine())
        GTEST_SKIP() << "/proc/self/mem and loops of links";
    put("tarnel.txt", job);
    const std::string joined = put_pieces({100, 200, 300});
    put_sums("movie0*.cut");
    std::string sums = get("SHA256SUMS");
    fs::remove(dir / "SHA256SUMS");
    // Piece 2's line is the second: a digit more makes it 65 long; a "g"
    // for its first is no hex digit.
    const std::size_t second = sums.find('\n') + 1;
    if (c.damage == '0')
        sums.insert(second, "0");
    else if (c.damage == 'g')
        sums[second] = 'g';
    if (c.unreadable) {
        fs::create_symlink("/proc/self/mem", dir / c.list);
    } else if (c.loop) {
        fs::create_symlink("loop", dir / c.list);
        fs::create_symlink(c.list, dir / "loop");
    } else {
        put(c.list, sums);
    }
    put(piece_file(2), "damaged");
    const Outcome r = run_removing();
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(reasons_loosened(r.errors), reasons_loosened(c.errors));
    for (int number = 1; number <= 3; ++number)
        EXPECT_EQ(fs::exists(dir / piece_file(number)), number >= c.first_kept) << number;
    EXPECT_TRUE(fs::exists(dir / piece_file(2))) << "the damaged piece is gone";
}

INSTANTIATE_TEST_SUITE_P(Cases, UncheckableList, ::testing::ValuesIn(uncheckable_list_cases),
                         case_name<UncheckableListCase>);

// A damaged piece removed before the list that names it came (the run then
// stopped at a gap) is told on the next run, before anything is cut, joined
// or removed: the output holds it alone.
TEST_F(Removal, RemovedPieceThatItsListLaterDisownsStopsTheResume)
{
    put("tarnel.txt", job);
    put_pieces({100, 200, 300, 400});
    put_sums("movie0*.cut");
    const std::string sums = get("SHA256SUMS");
    fs::remove(dir / "SHA256SUMS");
    put(piece_file(2), "damaged");
    const std::string third = get(piece_file(3));
    fs::remove(dir / piece_file(3));
    ASSERT_EQ(run_removing().status, 1);
    ASSERT_FALSE(fs::exists(dir / piece_file(2)));
    put("SHA256SUMS", sums);
    put(piece_file(3), third);
    const auto before = files_in(dir);
    const Outcome r = run_removing();
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.report, "input:movie.cut:\noutput:movie.avi:\nfile end at 0.");
    EXPECT_EQ(r.errors, "tarnel: movie.avi holds pieces an earlier run removed that do not match "
                        "their checksum lists; nothing was cut, joined or removed\n"
                        "tarnel: movie0002.cut does not match its SHA-256 in SHA256SUMS\n");
    EXPECT_EQ(files_in(dir), before);
}

// After a run stopped at a gap (pieces 1 and 2 in the output alone), the job
// reaches the output another way, and piece 1 is there again. The output's
// mark leads to its record all the same: a plain run leaves the output as it
// is, and a run with the option goes on from the record.
// A case that a plain run and a run with the option each meet: what the
// test does, and whether the run removes pieces.
struct RunCase {
    const char* label;
    const char* what;
    bool removing;
};

void PrintTo(const RunCase& c, std::ostream* os) { *os << c.label; }

// What: symbolic link, hard link, moved.
const RunCase reached_cases[] = {
    {"through a symbolic link, plain", "symbolic link", false},
    {"through a symbolic link, with the option", "symbolic link", true},
    {"through a hard link, plain", "hard link", false},
    {"through a hard link, with the option", "hard link", true},
    {"moved to another folder, plain", "moved", false},
    {"moved to another folder, with the option", "moved", true},
};

class OutputReachedAnotherWay : public Removal, public ::testing::WithParamInterface<RunCase> {
};

TEST_P(OutputReachedAnotherWay, FindsItsRecord)
{
#ifndef TARNEL_SHARES_BLOCKS
    GTEST_SKIP() << "the output's mark is the Linux unit's";
#endif
    if (under_wine())
        GTEST_SKIP() << "the output's mark is an extended attribute of Linux";
    const RunCase& c = GetParam();
    put("tarnel.txt", job);
    const std::string joined = put_pieces({100, 200, 300, 400});
    const std::string first = get(piece_file(1)), third = get(piece_file(3));
    fs::remove(dir / piece_file(3));
    ASSERT_EQ(run_removing().status, 1);
    ASSERT_FALSE(fs::exists(dir / piece_file(2)));
    const std::string how = c.what;
    fs::path output = dir / "movie.avi";
    if (how == "symbolic link") {
        fs::create_symlink("movie.avi", dir / "link.avi");
        put("tarnel.txt", "movie\nlink.avi\n");
    } else if (how == "hard link") {
        fs::create_hard_link(dir / "movie.avi", dir / "linked.avi");
        put("tarnel.txt", "movie\nlinked.avi\n");
    } else {
        fs::create_directory(dir / "films");
        output = dir / "films" / "movie.avi";
        fs::rename(dir / "movie.avi", output);
        put("tarnel.txt", "movie\nfilms/movie.avi\n");
    }
    put(piece_file(1), first);
    put(piece_file(3), third);
    const std::string before = slurp(output);
    const Outcome r = c.removing ? run_removing() : run();
    if (!c.removing) {
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(slurp(output) == before) << "the output was emptied; " << r.errors;
        EXPECT_NE(r.errors.find("holds pieces an earlier run removed"), std::string::npos) << r.errors;
        return;
    }
    EXPECT_EQ(r.status, 0) << r.errors;
    EXPECT_TRUE(slurp(output) == joined) << r.errors;
    EXPECT_FALSE(pieces_left());
    EXPECT_FALSE(fs::exists(dir / record));
    EXPECT_LT(getxattr(output.c_str(), "user.tarnel.record", nullptr, 0), 0) << "the mark stays";
}

INSTANTIATE_TEST_SUITE_P(Cases, OutputReachedAnotherWay, ::testing::ValuesIn(reached_cases),
                         case_name<RunCase>);

// A mark that cannot be read (longer than any name tarnel keeps) may name a
// record elsewhere: neither run touches the output.
TEST_F(Removal, MarkThatCannotBeReadLeavesTheOutputAsItIs)
{
#ifndef TARNEL_SHARES_BLOCKS
    GTEST_SKIP() << "the output's mark is the Linux unit's";
#endif
    if (under_wine())
        GTEST_SKIP() << "the output's mark is an extended attribute of Linux";
    put("tarnel.txt", job);
    put_pieces({100, 200});
    put("movie.avi", "an earlier output");
    const std::string overlong(5000, 'x');
    if (setxattr((dir / "movie.avi").c_str(), "user.tarnel.record", overlong.data(), overlong.size(),
                 0) != 0)
        GTEST_SKIP() << "no extended attribute of 5000 bytes here (ext4 keeps one block)";
    const auto before = files_in(dir);
    for (const bool removing : {false, true}) {
        const Outcome r = removing ? run_removing() : run();
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.report, "input:movie.cut:\noutput:movie.avi:\nfile end at 0.");
        EXPECT_EQ(r.errors, std::string("tarnel: movie.avi cannot be asked where the record of "
                                        "pieces removed into it is (Numerical result out of "
                                        "range); nothing was ") +
                                (removing ? "joined or removed\n" : "joined\n"));
        EXPECT_EQ(files_in(dir), before);
    }
}

// Windows drops the dots at a name's end: "movie.avi." is movie.avi, and its
// record is the one beside movie.avi.
TEST_F(Removal, OutputNamedWithATrailingDotFindsItsRecordOnWindows)
{
    if (!under_wine())
        GTEST_SKIP() << "a name's trailing dot is a name of its own here";
    put("tarnel.txt", job);
    const std::string joined = put_pieces({100, 200, 300, 400});
    const std::string third = get(piece_file(3));
    fs::remove(dir / piece_file(3));
    ASSERT_EQ(run_removing().status, 1);
    put("tarnel.txt", "movie\nmovie.avi.\n");
    put(piece_file(1), piece_bytes(1, 100));
    put(piece_file(3), third);
    const std::string before = get("movie.avi");
    const Outcome plain = run();
    EXPECT_EQ(plain.status, 1);
    EXPECT_TRUE(get("movie.avi") == before) << "the output was emptied; " << plain.errors;
    const Outcome r = run_removing();
    EXPECT_EQ(r.status, 0) << r.errors;
    EXPECT_TRUE(get("movie.avi") == joined) << r.errors;
    EXPECT_FALSE(pieces_left());
}

// A drive-relative output ("Z:movie.avi", in drive Z's working folder) keeps
// its record beside it, not under a name that NTFS reads as a stream of "Z".
TEST_F(Removal, DriveRelativeOutputKeepsItsRecordBesideIt)
{
    if (!under_wine())
        GTEST_SKIP() << "drive letters are Windows'";
    put("tarnel.txt", "movie\nZ:movie.avi\n");
    const std::string joined = put_pieces({100, 100, 100, 100});
    const std::string third = get(piece_file(3));
    fs::remove(dir / piece_file(3));
    EXPECT_EQ(run_removing().status, 1);
    EXPECT_TRUE(fs::exists(dir / record)) << "no record beside movie.avi";
    put(piece_file(3), third);
    const Outcome r = run_removing();
    EXPECT_EQ(r.status, 0) << r.errors;
    EXPECT_TRUE(get("movie.avi") == joined);
    EXPECT_FALSE(fs::exists(dir / record));
}

// A marked output whose record is gone holds pieces that nothing names: it is
// left as it is, and the line says how to go on.
TEST_F(Removal, MarkedOutputWhoseRecordIsGoneIsLeftAsItIs)
{
#ifndef TARNEL_SHARES_BLOCKS
    GTEST_SKIP() << "the output's mark is the Linux unit's";
#endif
    if (under_wine())
        GTEST_SKIP() << "the output's mark is an extended attribute of Linux";
    put("tarnel.txt", job);
    put_pieces({100, 200, 300, 400});
    fs::remove(dir / piece_file(3));
    ASSERT_EQ(run_removing().status, 1);
    const std::string kept = get(record);
    fs::remove(dir / record);
    put(piece_file(1), piece_bytes(1, 100));
    put(piece_file(3), piece_bytes(3, 300));
    const auto before = files_in(dir);
    const std::string at = (fs::canonical(dir) / record).string();
    for (const bool removing : {false, true}) {
        const Outcome r = removing ? run_removing() : run();
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.report, "input:movie.cut:\noutput:movie.avi:\nfile end at 0.");
        EXPECT_EQ(r.errors, "tarnel: movie.avi holds pieces an earlier run removed, and their "
                            "record " + at + " is gone; nothing was " +
                                (removing ? "joined or removed" : "joined") +
                                ": with the record back there, tarnel --remove-pieces goes on\n");
        EXPECT_EQ(files_in(dir), before);
    }
    put(record, kept);
    const Outcome later = run_removing();
    EXPECT_EQ(later.status, 0) << later.errors;
    EXPECT_TRUE(get("movie.avi") == piece_bytes(1, 100) + piece_bytes(2, 200) + piece_bytes(3, 300) +
                                        piece_bytes(4, 400));
}

// A piece replaced by another file while the join runs is not removed: its
// name no longer leads to the bytes joined.
TEST_F(Removal, PieceReplacedWhileTheJoinRunsStays)
{
    put("tarnel.txt", job);
    const std::string joined = put_pieces({100, 200, 300});
    if (!preload_reaches_program())
        GTEST_SKIP() << "the swap is preloaded into 64-bit programs only";
    put("other", "another file");
    preload = SWAP_ON_SYNC_PATH;
    setenv("TARNEL_SWAP_FROM", (dir / "other").c_str(), 1);
    setenv("TARNEL_SWAP_TO", (dir / piece_file(2)).c_str(), 1);
    const Outcome r = run_removing();
    unsetenv("TARNEL_SWAP_FROM");
    unsetenv("TARNEL_SWAP_TO");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.errors, "tarnel: 1 piece removed; movie0002.cut and every piece after it are "
                        "kept: its name leads to another file than the one joined\n");
    EXPECT_EQ(get("movie.avi"), joined);
    EXPECT_FALSE(fs::exists(dir / piece_file(1)));
    EXPECT_EQ(get(piece_file(2)), "another file");
    EXPECT_EQ(get(piece_file(3)), piece_bytes(3, 300));
}

// A piece that changes between its record and its removal (a download still
// arriving) stays, and the record is written again without it: a later run
// joins it afresh, where a record naming it would stop every run at it. With
// none removed, no record stays, nor a mark that would stop a plain run.
TEST_F(Removal, PieceChangedOnceRecordedGoesFromTheRecord)
{
    const struct {
        int grown;
        const char* errors;
        const char* later;
    } cases[] = {
        {2,
         "tarnel: 1 piece removed; movie0002.cut and every piece after it are kept: it changed "
         "after it was opened to be joined\n",
         "tarnel: movie.avi holds piece 1 from an earlier run\ntarnel: 2 pieces removed\n"},
        {1,
         "tarnel: 0 pieces removed; movie0001.cut and every piece after it are kept: it changed "
         "after it was opened to be joined\n",
         "tarnel: 3 pieces removed\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("piece " + std::to_string(c.grown) + " grown");
        fs::remove_all(dir);
        fs::create_directory(dir);
        put("tarnel.txt", job);
        put_pieces({100, 200, 300});
        if (!preload_reaches_program())
            GTEST_SKIP() << "the change is preloaded into 64-bit programs only";
        if (under_wine())
            GTEST_SKIP() << "the change comes at the C library's rename, which Wine does not call";
        preload = CHANGE_AT_REMOVAL_PATH;
        setenv("TARNEL_GROW_PIECE", (dir / piece_file(c.grown)).c_str(), 1);
        const Outcome r = run_removing();
        unsetenv("TARNEL_GROW_PIECE");
        preload.clear();
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.errors, c.errors);
        const std::string grown = piece_bytes(c.grown, 100 * static_cast<std::size_t>(c.grown)) +
                                  "and the rest of it";
        EXPECT_EQ(get(piece_file(c.grown)), grown);
        if (c.grown == 1) {
            EXPECT_FALSE(fs::exists(dir / ".movie.avi.tarnel"));
            EXPECT_LT(getxattr((dir / "movie.avi").c_str(), "user.tarnel.record", nullptr, 0), 0);
        }
        const Outcome later = run_removing();
        EXPECT_EQ(later.status, 0) << later.errors;
        EXPECT_EQ(later.errors, c.later);
        std::string whole;
        for (int number = 1; number <= 3; ++number)
            whole += number == c.grown ? grown : piece_bytes(number, 100 * static_cast<std::size_t>(number));
        EXPECT_TRUE(get("movie.avi") == whole);
        EXPECT_FALSE(pieces_left());
    }
}

// A recorded piece that a stopped run left is read back before it goes; a
// file moved over its name meanwhile (here in the output's sync just after)
// is not removed in its place.
TEST_F(Removal, FileMovedOverALeftPieceAsItIsReadStays)
{
    put("tarnel.txt", job);
    const std::string joined = put_pieces({100, 200, 300});
    if (!preload_reaches_program())
        GTEST_SKIP() << "the swap is preloaded into 64-bit programs only";
    put_sums("movie0*.cut");
    put(piece_file(2), "damaged");
    ASSERT_EQ(run_removing().status, 1);
    // As a stop after the record and before the removals would leave it.
    put(piece_file(1), piece_bytes(1, 100));
    put(piece_file(2), piece_bytes(2, 200));
    put("other", "another file");
    preload = SWAP_ON_SYNC_PATH;
    setenv("TARNEL_SWAP_FROM", (dir / "other").c_str(), 1);
    setenv("TARNEL_SWAP_TO", (dir / piece_file(1)).c_str(), 1);
    const Outcome r = run_removing();
    unsetenv("TARNEL_SWAP_FROM");
    unsetenv("TARNEL_SWAP_TO");
    preload.clear();
    EXPECT_EQ(r.errors, "tarnel: movie.avi holds piece 1 from an earlier run\n"
                        "tarnel: movie0001.cut is left as it is: it changed as it was read\n"
                        "tarnel: 2 pieces removed\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(get(piece_file(1)), "another file");
    EXPECT_TRUE(get("movie.avi") == joined);
}

// An output that this run made and then finds among the pieces stays once
// pieces went into it: their bytes are there alone, and the record names them.
TEST_F(Removal, OutputFoundAmongThePiecesAfterRemovalsStays)
{
    put("tarnel.txt", "movie\nmovie0004.cut\n");
    const std::string joined = put_pieces({9 * mib, 9 * mib, 9 * mib});
    const Outcome r = run_removing();
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.report.substr(r.report.rfind('\n') + 1), "input file is output.");
    ASSERT_TRUE(fs::exists(dir / piece_file(4))) << "the only copy of the pieces removed is gone";
    EXPECT_TRUE(get(piece_file(4)) == joined);
    EXPECT_TRUE(fs::exists(dir / ".movie0004.cut.tarnel"));
    EXPECT_EQ(r.errors.substr(0, r.errors.find(';')), "tarnel: 3 pieces removed");
}

// A write that fails for room, once a group of pieces has gone, cuts the
// output back to the pieces the record names; a later run goes on from them.
// strace makes the output's 17th write fail as a full disk would, by any of
// the calls a build writes with (a stream writes with writev, Wine with
// pwrite64).
TEST_F(Removal, WriteThatFailsForRoomCutsTheOutputBackToTheRecord)
{
    const fs::path strace = "/usr/bin/strace";
    if (!fs::exists(strace))
        GTEST_SKIP() << "needs strace";
    put("tarnel.txt", job);
    const std::size_t size = 900 << 10;
    const int count = 20;
    const std::string joined = put_pieces(std::vector<std::size_t>(count, size));
    // LeakSanitizer cannot work under ptrace.
    const char* asan = std::getenv("ASAN_OPTIONS");
    const std::string asan_before = asan != nullptr ? asan : "";
    setenv("ASAN_OPTIONS", (asan_before + (asan != nullptr ? ":" : "") + "detect_leaks=0").c_str(), 1);
    const std::string writes = "trace=write,writev,pwrite64";
    std::vector<std::string> command = {strace.string(), "-f", "-qq", "-o", "/dev/null", "-P",
                                        (dir / "movie.avi").string(), "-e", writes, "-e",
                                        "inject=" + writes.substr(6) + ":error=ENOSPC:when=17"};
    for (const std::string& word : program_command())
        command.push_back(word);
    command.push_back("--remove-pieces");
    const Outcome r = run_in(dir, command);
    if (asan != nullptr)
        setenv("ASAN_OPTIONS", asan_before.c_str(), 1);
    else
        unsetenv("ASAN_OPTIONS");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(closing_line(r), "can't write.");
    const std::string output = get("movie.avi");
    const int held = static_cast<int>(output.size() / size);
    ASSERT_GT(held, 0);
    EXPECT_TRUE(output == joined.substr(0, static_cast<std::size_t>(held) * size));
    for (int number = 1; number <= count; ++number)
        EXPECT_EQ(fs::exists(dir / piece_file(number)), number > held) << number;
    EXPECT_EQ(r.errors, "tarnel: " + std::to_string(held) + " pieces removed; " +
                            piece_file(held + 1) + " and every piece after it are kept: movie.avi "
                            "cannot be written (No space left on device), and now holds only the "
                            "pieces removed\ntarnel: movie.avi cannot be written (No space left "
                            "on device)\n");
    const Outcome later = run_removing();
    EXPECT_EQ(later.status, 0) << later.errors;
    EXPECT_EQ(closing_line(later), "file end at 20.");
    EXPECT_TRUE(get("movie.avi") == joined);
    EXPECT_FALSE(pieces_left());
}

// The output's name takes another file at the first sync: the output the run
// wrote is gone with its name, so no piece whose bytes it holds may go.
TEST_F(Removal, OutputReplacedWhileTheJoinRunsKeepsItsPieces)
{
    if (!preload_reaches_program())
        GTEST_SKIP() << "the swap is preloaded into 64-bit programs only";
    put("tarnel.txt", job);
    // Piece 1 alone fills a group of removals; piece 2 waits for the next.
    put_pieces({17 * mib, 100});
    put("other", "another file");
    preload = SWAP_ON_SYNC_PATH;
    setenv("TARNEL_SWAP_FROM", (dir / "other").c_str(), 1);
    setenv("TARNEL_SWAP_TO", (dir / "movie.avi").c_str(), 1);
    const Outcome r = run_removing();
    unsetenv("TARNEL_SWAP_FROM");
    unsetenv("TARNEL_SWAP_TO");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(reasons_loosened(r.errors),
              reasons_loosened("tarnel: 0 pieces removed; movie0001.cut and every piece after it "
                               "are kept: movie.avi cannot be checked (its name leads to another "
                               "file than the one written)\n"));
    EXPECT_EQ(get("movie.avi"), "another file");
    EXPECT_EQ(get(piece_file(1)), piece_bytes(1, 17 * mib));
    EXPECT_EQ(get(piece_file(2)), piece_bytes(2, 100));
}

struct RecordCase {
    const char* label;
    std::string text;
};

void PrintTo(const RecordCase& c, std::ostream* os) { *os << c.label; }

const RecordCase record_cases[] = {
    {"another base's", "tarnel record 1\nbase film\nend 0 0\n"},
    {"cut short", "tarnel record 1\nbase movie\npiece 1 100 "},
    {"without its last line", "tarnel record 1\nbase movie\n"},
    {"a count that disagrees", "tarnel record 1\nbase movie\nend 2 0\n"},
    {"not a record", "hello\n"},
};

class UnusableRecord : public Removal, public ::testing::WithParamInterface<RecordCase> {
};

TEST_P(UnusableRecord, LeavesEverythingAsItIs)
{
    put("tarnel.txt", job);
    put_pieces({100, 200});
    put("movie.avi", "an earlier output");
    put(record, GetParam().text);
    const auto before = files_in(dir);
    const Outcome r = run_removing();
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.errors, "tarnel: .movie.avi.tarnel is no whole record of pieces of this job; "
                        "nothing was joined or removed\n");
    EXPECT_EQ(files_in(dir), before);
}

INSTANTIATE_TEST_SUITE_P(Cases, UnusableRecord, ::testing::ValuesIn(record_cases),
                         case_name<RecordCase>);

// Pieces on a mount that may not be written are joined and all kept, with the
// system's reason.
TEST_F(Removal, PiecesOnAReadOnlyMountAreAllKept)
{
    if (getuid() != 0)
        GTEST_SKIP() << "a read-only bind mount needs root";
    fs::create_directory(dir / "cuts");
    fs::create_directory(dir / "ro");
    for (int number = 1; number <= 3; ++number)
        spit(dir / "cuts" / piece_file(number), piece_bytes(number, 100));
    ASSERT_EQ(mount((dir / "cuts").c_str(), (dir / "ro").c_str(), nullptr, MS_BIND, nullptr), 0);
    const bool read_only = mount(nullptr, (dir / "ro").c_str(), nullptr,
                                 MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) == 0;
    Outcome r;
    if (read_only) {
        put("tarnel.txt", "ro/movie\nmovie.avi\n");
        r = run_removing();
    }
    // Unmounted on every way out, before anything is checked.
    ASSERT_EQ(umount((dir / "ro").c_str()), 0);
    ASSERT_TRUE(read_only);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(reasons_loosened(r.errors),
              reasons_loosened("tarnel: 0 pieces removed; ro/movie0001.cut and every piece after "
                               "it are kept: ro/movie0001.cut cannot be removed (Read-only file "
                               "system)\n"));
    EXPECT_EQ(get("movie.avi"), piece_bytes(1, 100) + piece_bytes(2, 100) + piece_bytes(3, 100));
    for (int number = 1; number <= 3; ++number)
        EXPECT_TRUE(fs::exists(dir / "cuts" / piece_file(number))) << number;
}

struct ChangedPieceCase {
    const char* label;
    std::string now; // what piece 1 holds once it was joined, the same file still
};

void PrintTo(const ChangedPieceCase& c, std::ostream* os) { *os << c.label; }

const ChangedPieceCase changed_piece_cases[] = {
    {"grown, as one still arriving", piece_bytes(1, 1000) + "and the rest of it"},
    {"rewritten where it is", "fixed" + piece_bytes(1, 1000).substr(5)},
};

class PieceChangedOnceJoined : public Removal,
                               public ::testing::WithParamInterface<ChangedPieceCase> {
};

// Piece 1 is read whole, then changes in place while the run waits for piece
// 2, a FIFO: the output holds its old bytes only, so it must stay with its new
// ones. The file is written over where it is, so that its name leads to the
// file joined still.
TEST_P(PieceChangedOnceJoined, StaysWithTheBytesItHoldsNow)
{
    if (under_wine())
        GTEST_SKIP() << "FIFOs";
    const std::string now = GetParam().now;
    put("tarnel.txt", job);
    put(piece_file(1), piece_bytes(1, 1000));
    const fs::path first = dir / piece_file(1);
    ASSERT_EQ(mkfifo((dir / piece_file(2)).c_str(), 0644), 0);
    std::thread writer([&] {
        const int fd = open_fifo_when_read(dir / piece_file(2));
        if (fd >= 0) {
            spit(first, now);
            EXPECT_EQ(write(fd, "second", 6), 6);
            close(fd);
        }
    });
    hang_seconds = 20;
    const Outcome r = run_removing();
    writer.join();
    EXPECT_EQ(get("movie.avi"), piece_bytes(1, 1000) + "second");
    ASSERT_TRUE(fs::exists(first)) << "its new bytes are lost; " << r.errors;
    EXPECT_EQ(get(piece_file(1)), now);
    EXPECT_EQ(r.status, 1) << r.errors;
    EXPECT_EQ(r.errors, "tarnel: 0 pieces removed; movie0001.cut and every piece after it are "
                        "kept: it changed after it was opened to be joined\n");
    // The record names no piece whose bytes the output does not hold as the
    // piece does: a later run joins it afresh, with its new bytes.
    fs::remove(dir / piece_file(2));
    put(piece_file(2), "second");
    const Outcome later = run_removing();
    EXPECT_EQ(later.status, 0) << later.errors;
    EXPECT_TRUE(get("movie.avi") == now + "second") << "the output is not the join of the new bytes";
    EXPECT_FALSE(pieces_left());
}

INSTANTIATE_TEST_SUITE_P(Cases, PieceChangedOnceJoined, ::testing::ValuesIn(changed_piece_cases),
                         case_name<ChangedPieceCase>);

// Something else takes the output while the first run syncs it, before any
// piece of the group goes: a run with the option, which goes on from the
// record and cuts the output back to it, then stops before it writes again,
// as a slower run would still be going; a plain run in the first group, with
// no record yet, stopped once it has emptied the output. The first run must not
// remove a piece whose bytes the output no longer holds, nor end with status
// 0 on an output that is not the join.
struct SecondRunCase {
    const char* label;
    const char* at;      // the first run's sync it comes at
    std::string command; // run in the working directory, tarnel the program under test
};

void PrintTo(const SecondRunCase& c, std::ostream* os) { *os << c.label; }

const SecondRunCase second_run_cases[] = {
    {"a run with the option at the second sync", "2", "TARNEL_STOP_AFTER_CUT=1 tarnel --remove-pieces"},
    {"a plain run in the first group", "1", "TARNEL_STOP_AFTER_CUT=1 tarnel"},
};

class SecondRun : public Removal, public ::testing::WithParamInterface<SecondRunCase> {
};

TEST_P(SecondRun, CostsNoByte)
{
#ifndef TARNEL_SHARES_BLOCKS
    GTEST_SKIP() << "the second run comes at fdatasync, which only the Linux unit calls";
#endif
    if (under_wine())
        GTEST_SKIP() << "a preloaded library";
    put("tarnel.txt", job);
    // Each piece is a group of removals of its own.
    const std::vector<std::size_t> sizes = {9 * mib, 9 * mib, 9 * mib};
    const std::string joined = put_pieces(sizes);
    std::string command = GetParam().command;
    command.replace(command.find("tarnel"), 6, "'" + program_command().back() + "'");
    const std::string second = "cd '" + dir.string() + "' && " + command + " >/dev/null 2>&1";
    preload = SECOND_RUN_ON_SYNC_PATH;
    setenv("TARNEL_SECOND_RUN_AT", GetParam().at, 1);
    setenv("TARNEL_SECOND_RUN", second.c_str(), 1);
    const Outcome r = run_removing();
    unsetenv("TARNEL_SECOND_RUN_AT");
    unsetenv("TARNEL_SECOND_RUN");
    const std::string output = get("movie.avi");
    std::size_t offset = 0;
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        const int number = static_cast<int>(i) + 1;
        if (!fs::exists(dir / piece_file(number))) {
            EXPECT_TRUE(output.compare(offset, sizes[i], piece_bytes(number, sizes[i])) == 0)
                << piece_file(number) << " is gone, and the output lacks its bytes; " << r.errors;
        }
        offset += sizes[i];
    }
    if (r.status == 0) {
        EXPECT_TRUE(output == joined) << "status 0 on an output that is not the join";
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, SecondRun, ::testing::ValuesIn(second_run_cases),
                         case_name<SecondRunCase>);

// Another program that cuts the output, or writes over it at its length,
// while the run syncs it leaves the pieces it held, and the run says so.
struct OtherProgramCase {
    const char* label;
    const char* command; // in the working directory
    const char* why;
};

void PrintTo(const OtherProgramCase& c, std::ostream* os) { *os << c.label; }

// The first sync comes once both pieces are joined: piece 1 waits for piece 2
// to show that its size is the set's.
const OtherProgramCase other_program_cases[] = {
    {"cuts it", "truncate -s 1000 movie.avi", "movie.avi holds 1000 bytes, not the 18874368 this run wrote"},
    {"writes over it at its length", "head -c 18874368 /dev/zero > movie.avi",
     "movie.avi was changed by another program while this run wrote it"},
};

class OtherProgramOnTheOutput : public Removal,
                                public ::testing::WithParamInterface<OtherProgramCase> {
};

TEST_P(OtherProgramOnTheOutput, KeepsThePiecesItHeld)
{
#ifndef TARNEL_SHARES_BLOCKS
    GTEST_SKIP() << "the change comes at fdatasync, which only the Linux unit calls";
#endif
    if (under_wine())
        GTEST_SKIP() << "a preloaded library";
    put("tarnel.txt", job);
    put_pieces({9 * mib, 9 * mib});
    const std::string other = "cd '" + dir.string() + "' && " + GetParam().command;
    preload = SECOND_RUN_ON_SYNC_PATH;
    setenv("TARNEL_SECOND_RUN_AT", "1", 1);
    setenv("TARNEL_SECOND_RUN", other.c_str(), 1);
    const Outcome r = run_removing();
    unsetenv("TARNEL_SECOND_RUN_AT");
    unsetenv("TARNEL_SECOND_RUN");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.errors, std::string("tarnel: 0 pieces removed; movie0001.cut and every piece after "
                                    "it are kept: ") + GetParam().why + "\n");
    EXPECT_TRUE(fs::exists(dir / piece_file(1)) && fs::exists(dir / piece_file(2)));
}

INSTANTIATE_TEST_SUITE_P(Cases, OtherProgramOnTheOutput, ::testing::ValuesIn(other_program_cases),
                         case_name<OtherProgramCase>);

struct LeftTemporaryCase {
    const char* label;
    bool fifo; // else a hard link to a file of another program
};

void PrintTo(const LeftTemporaryCase& c, std::ostream* os) { *os << c.label; }

const LeftTemporaryCase left_temporary_cases[] = {
    {"a hard link to another file", false},
    {"a FIFO", true},
};

class LeftTemporaryRecord : public Removal,
                            public ::testing::WithParamInterface<LeftTemporaryCase> {
};

// Whatever has the name the record is written under is not written through:
// another file's bytes stay, and a FIFO there holds no run.
TEST_P(LeftTemporaryRecord, IsNotWrittenThrough)
{
    if (under_wine())
        GTEST_SKIP() << "hard links and FIFOs";
    put("tarnel.txt", job);
    const std::string joined = put_pieces({100, 200});
    const fs::path temporary = dir / (record + ".new");
    const fs::path other = top / "thesis";
    spit(other, "a file of another program");
    if (GetParam().fifo)
        ASSERT_EQ(mkfifo(temporary.c_str(), 0644), 0);
    else
        fs::create_hard_link(other, temporary);
    hang_seconds = 20;
    const Outcome r = run_removing();
    EXPECT_NE(r.status, 128 + SIGALRM) << "the run hung";
    EXPECT_EQ(slurp(other), "a file of another program");
    EXPECT_EQ(r.status, 0) << r.errors;
    EXPECT_EQ(get("movie.avi"), joined);
    EXPECT_FALSE(pieces_left());
}

INSTANTIATE_TEST_SUITE_P(Cases, LeftTemporaryRecord, ::testing::ValuesIn(left_temporary_cases),
                         case_name<LeftTemporaryCase>);

// A recorded piece there again as a FIFO holds no bytes to compare until a
// writer comes: the run does not wait for one, and joins on.
TEST_F(Removal, RecordedPieceThereAgainAsAFifoHoldsNoRun)
{
    if (under_wine())
        GTEST_SKIP() << "FIFOs";
    put("tarnel.txt", job);
    const std::string joined = put_pieces({100, 200});
    put_sums("movie0*.cut");
    put(piece_file(2), "damaged");
    ASSERT_EQ(run_removing().status, 1);
    ASSERT_EQ(mkfifo((dir / piece_file(1)).c_str(), 0644), 0);
    put(piece_file(2), piece_bytes(2, 200));
    hang_seconds = 20;
    const Outcome r = run_removing();
    EXPECT_NE(r.status, 128 + SIGALRM) << "the run hung";
    EXPECT_TRUE(get("movie.avi") == joined);
    EXPECT_FALSE(fs::exists(dir / piece_file(2)));
    EXPECT_EQ(r.errors, "tarnel: movie.avi holds piece 1 from an earlier run\n"
                        "tarnel: movie0001.cut is left as it is: it is no regular file\n"
                        "tarnel: 1 piece removed\n");
}

// A run that kept piece 2 (damaged) joined it and piece 3 on, as a plain run
// would; both are then deleted, as if the output held them. A later run with
// the option must not cut the output back to what the record names: no piece
// is there to join those bytes again.
TEST_F(Removal, BytesPastTheRecordWithNoPiecesToJoinAgainAreNotCut)
{
    put("tarnel.txt", job);
    put_pieces({100, 200, 300});
    put_sums("movie0*.cut");
    put(piece_file(2), "damaged");
    ASSERT_EQ(run_removing().status, 1);
    const std::string joined = get("movie.avi");
    ASSERT_EQ(joined, piece_bytes(1, 100) + "damaged" + piece_bytes(3, 300));
    fs::remove(dir / piece_file(2));
    fs::remove(dir / piece_file(3));
    const auto before = files_in(dir);
    const Outcome later = run_removing();
    EXPECT_TRUE(get("movie.avi") == joined)
        << "cut to " << get("movie.avi").size() << " bytes with status " << later.status << "; "
        << later.errors;
    EXPECT_EQ(later.status, 1);
    EXPECT_EQ(later.report, "input:movie.cut:\noutput:movie.avi:\nfile end at 0.");
    EXPECT_EQ(later.errors, "tarnel: movie.avi holds more than the 1 piece that .movie.avi.tarnel "
                            "names, and the pieces after them are not there to join again; "
                            "nothing was cut, joined or removed\n");
    EXPECT_EQ(files_in(dir), before);
}

// An output that another run holds is left to that run, by a run with the
// option and by a plain one, which would otherwise empty it.
struct HeldCase {
    const char* label;
    bool removing;
    const char* errors;
};

void PrintTo(const HeldCase& c, std::ostream* os) { *os << c.label; }

const HeldCase held_cases[] = {
    {"with the option", true,
     "tarnel: movie.avi is being joined by another run of tarnel; nothing was joined or removed\n"},
    {"plain", false, "tarnel: movie.avi is being joined by another run of tarnel; nothing was joined\n"},
};

class HeldOutput : public Removal, public ::testing::WithParamInterface<HeldCase> {
};

TEST_P(HeldOutput, IsLeftToTheRunThatHoldsIt)
{
    put("tarnel.txt", job);
    put_pieces({100, 200});
    put("movie.avi", "another run's");
    // Taken first: any close of the file would end a POSIX lock.
    const auto before = files_in(dir);
    const int held = open((dir / "movie.avi").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(held, 0);
    if (under_wine()) {
        // Wine keeps LockFileEx's locks as POSIX locks of the same bytes: the
        // one byte past any the file can hold that a Windows run locks.
        struct flock last {};
        last.l_type = F_WRLCK;
        last.l_whence = SEEK_SET;
        last.l_start = 0x7ffffffffffffffeLL;
        last.l_len = 1;
        ASSERT_EQ(fcntl(held, F_SETLK, &last), 0);
    } else {
        ASSERT_EQ(flock(held, LOCK_EX), 0);
    }
    const Outcome r = GetParam().removing ? run_removing() : run();
    close(held);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.report, "input:movie.cut:\noutput:movie.avi:\nfile end at 0.");
    EXPECT_EQ(r.errors, GetParam().errors);
    EXPECT_EQ(files_in(dir), before);
}

INSTANTIATE_TEST_SUITE_P(Cases, HeldOutput, ::testing::ValuesIn(held_cases), case_name<HeldCase>);

// A device takes any number of writers, and a plain run empties nothing of
// it: one that another run holds is joined into all the same.
TEST_F(Removal, HeldDeviceStillTakesAPlainRun)
{
    if (under_wine())
        GTEST_SKIP() << "flock, and no /dev/zero";
    put("tarnel.txt", "movie\n/dev/zero\n");
    put_pieces({100, 200});
    // /dev/zero: no other case writes to it, so that the lock disturbs none.
    const int held = open("/dev/zero", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(flock(held, LOCK_EX), 0);
    const Outcome r = run();
    close(held);
    EXPECT_EQ(r.status, 0) << r.errors;
    EXPECT_EQ(r.report, "input:movie.cut:\noutput:/dev/zero:\ninput file:movie0001.cut\n"
                        "input file:movie0002.cut\ninput file:movie0003.cut\nfile end at 2.");
}

// Something other than a regular file under the record's name may hide a
// record: neither run touches the output, which may hold removed pieces alone.
// What: fifo, folder or device link.
const RunCase record_kind_cases[] = {
    {"a FIFO, with the option", "fifo", true},
    {"a FIFO, plain", "fifo", false},
    {"a folder, with the option", "folder", true},
    {"a folder, plain", "folder", false},
    {"a link to a device, with the option", "device link", true},
    {"a link to a device, plain", "device link", false},
};

class RecordOfAnotherKind : public Removal, public ::testing::WithParamInterface<RunCase> {
};

TEST_P(RecordOfAnotherKind, LeavesEverythingAsItIs)
{
    const std::string kind = GetParam().what;
    if (under_wine() && kind != "folder")
        GTEST_SKIP() << "FIFOs and links";
    put("tarnel.txt", job);
    put_pieces({100, 200});
    put("movie.avi", piece_bytes(1, 100) + "and pieces only it holds");
    const fs::path at = dir / record;
    if (kind == "fifo")
        ASSERT_EQ(mkfifo(at.c_str(), 0644), 0);
    else if (kind == "folder")
        fs::create_directory(at);
    else
        fs::create_symlink("/dev/null", at);
    hang_seconds = 20;
    const Outcome r = GetParam().removing ? run_removing() : run();
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.report, "input:movie.cut:\noutput:movie.avi:\nfile end at 0.");
    EXPECT_EQ(r.errors, std::string("tarnel: .movie.avi.tarnel, where a record of removed pieces "
                                    "is kept, is no regular file; nothing was ") +
                            (GetParam().removing ? "joined or removed\n" : "joined\n"));
    EXPECT_EQ(get("movie.avi"), piece_bytes(1, 100) + "and pieces only it holds");
    EXPECT_TRUE(fs::exists(dir / piece_file(1)) && fs::exists(dir / piece_file(2)));
}

INSTANTIATE_TEST_SUITE_P(Cases, RecordOfAnotherKind, ::testing::ValuesIn(record_kind_cases),
                         case_name<RunCase>);

// A piece goes only once the output is durable: where the output cannot be
// synced (a device), the join is the plain one and every piece stays, with
// the system's reason.
TEST_F(Removal, OutputThatCannotBeSyncedKeepsEveryPiece)
{
    put("tarnel.txt", "movie\n/dev/null\n");
    put_pieces({100, 200});
    const Outcome r = run_removing();
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.report, "input:movie.cut:\noutput:/dev/null:\ninput file:movie0001.cut\n"
                        "input file:movie0002.cut\ninput file:movie0003.cut\nfile end at 2.");
    // Windows will not lock the device NUL; Linux locks /dev/null, and its sync fails.
    EXPECT_EQ(reasons_loosened(r.errors),
              reasons_loosened(std::string("tarnel: 0 pieces removed; movie0001.cut and every "
                                           "piece after it are kept: /dev/null cannot be ") +
                               (under_wine() ? "locked for this run alone" : "synced") +
                               " (Invalid argument)\n"));
    EXPECT_TRUE(fs::exists(dir / piece_file(1)) && fs::exists(dir / piece_file(2)));
    EXPECT_FALSE(fs::exists("/dev/.null.tarnel"));
}

// A sync on a file system in memory makes nothing outlast the power: the
// output there keeps every piece, and the join is the plain one.
TEST_F(Removal, OutputInMemoryKeepsEveryPiece)
{
#ifndef TARNEL_SHARES_BLOCKS
    GTEST_SKIP() << "only the Linux unit tells a file system in memory";
#endif
    if (under_wine())
        GTEST_SKIP() << "Windows tells no file system in memory";
    if (!kept_in_memory("/dev/shm"))
        GTEST_SKIP() << "no tmpfs at /dev/shm";
    char made[] = "/dev/shm/tarnel-XXXXXX";
    ASSERT_NE(mkdtemp(made), nullptr);
    const fs::path output = fs::path(made) / "movie.avi";
    put("tarnel.txt", "movie\n" + output.string() + "\n");
    const std::string joined = put_pieces({100, 200});
    const Outcome r = run_removing();
    const std::string got = slurp(output);
    fs::remove_all(made);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.errors, "tarnel: 0 pieces removed; movie0001.cut and every piece after it are "
                        "kept: " + output.string() + " is on tmpfs, which keeps its files in memory alone\n");
    EXPECT_TRUE(got == joined);
    EXPECT_TRUE(fs::exists(dir / piece_file(1)) && fs::exists(dir / piece_file(2)))
        << "the only copy is in memory";
}

// ramfs tells no size and no room: the join there is the plain one too.
TEST_F(Removal, OutputOnRamfsIsJoinedAndKeepsEveryPiece)
{
#ifndef TARNEL_SHARES_BLOCKS
    GTEST_SKIP() << "only the Linux unit tells a file system in memory";
#endif
    if (under_wine() || getuid() != 0)
        GTEST_SKIP() << "mounting ramfs needs root on Linux";
    const fs::path point = dir / "ramfs";
    fs::create_directory(point);
    if (mount("ramfs", point.c_str(), "ramfs", 0, nullptr) != 0)
        GTEST_SKIP() << "ramfs cannot be mounted here";
    put("tarnel.txt", "movie\nramfs/movie.avi\n");
    const std::string joined = put_pieces({100, 200});
    const Outcome r = run_removing();
    const std::string got = slurp(point / "movie.avi");
    // Unmounted on every way out, before anything is checked.
    ASSERT_EQ(umount(point.c_str()), 0);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.errors, "tarnel: 0 pieces removed; movie0001.cut and every piece after it are "
                        "kept: ramfs/movie.avi is on ramfs, which keeps its files in memory alone\n");
    EXPECT_TRUE(got == joined);
    EXPECT_TRUE(fs::exists(dir / piece_file(1)) && fs::exists(dir / piece_file(2)));
}

} // namespace
