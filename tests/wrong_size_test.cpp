// A piece of the wrong size for its place: splitters cut equal pieces and a
// shorter last one, so one piece before the last of another size is named,
// and with --remove-pieces it stays with every later one, unless a list
// shows it whole.
#include "case_name.h"
#include "run_fixture.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr std::size_t k64 = 64 << 10;
constexpr std::size_t mib = 1 << 20;

// The job file's naming and a splitter's, joined by the two ways to start.
struct Naming {
    const char* format;
    std::vector<std::string> args;
};
const Naming job_file = {"movie%04d.cut", {}};
const Naming by_piece = {"movie.avi.%03d", {"movie.avi.002"}};

std::string name_of(const Naming& naming, int number)
{
    char name[32];
    std::snprintf(name, sizeof name, naming.format, number);
    return name;
}

enum class listed { no, pieces, pieces_before_damage, output };

struct SizeCase {
    const char* label;
    std::vector<std::size_t> sizes;
    int odd; // the piece named, 0 for none
    listed list;
    const char* errors; // % for the odd piece's name
    int status;
};

void PrintTo(const SizeCase& c, std::ostream* os) { *os << c.label; }

const char* const short_third = "tarnel: % holds 30000 bytes, where every other piece before the "
                                "last holds 65536; it may be unfinished\n";

const SizeCase size_cases[] = {
    {"a short piece in the middle", {k64, k64, 30000, k64, k64, 100}, 3, listed::no, short_third, 1},
    {"a long piece in the middle", {k64, k64, k64 + 1, k64, 100}, 3, listed::no,
     "tarnel: % holds 65537 bytes, where every other piece before the last holds 65536; it may "
     "be unfinished\n", 1},
    {"a short first piece", {30000, k64, k64, k64, 100}, 1, listed::no,
     "tarnel: % holds 30000 bytes, where every other piece before the last holds 65536; it may "
     "be unfinished\n", 1},
    {"a short last piece alone", {k64, k64, k64, k64, 100}, 0, listed::no, "", 0},
    {"a set made by hand", {1000, 1000, 30, 1000, 1000, 5}, 0, listed::no, "", 0},
    {"too few pieces of the one size", {k64, k64, 30000, 100}, 0, listed::no, "", 0},
    {"a short piece that its list shows whole", {k64, k64, 30000, k64, k64, 100}, 3, listed::pieces,
     "tarnel: % holds 30000 bytes, where every other piece before the last holds 65536; its "
     "checksums show it whole\n", 0},
    {"a short piece that the output's list shows whole", {k64, k64, 30000, k64, k64, 100}, 3,
     listed::output,
     "tarnel: % holds 30000 bytes, where every other piece before the last holds 65536; its "
     "checksums show it whole\n", 0},
    {"a short piece that its list does not match", {k64, k64, 30000, k64, k64, 100}, 3,
     listed::pieces_before_damage,
     "tarnel: % does not match its SHA-256 in SHA256SUMS\n"
     "tarnel: % holds 30000 bytes, where every other piece before the last holds 65536; it may "
     "be unfinished\n", 1},
};

class WrongSize : public Joiner, public ::testing::WithParamInterface<SizeCase> {
protected:
    void sha256sum(const std::string& names)
    {
        const std::string command = "cd '" + dir.string() + "' && sha256sum " + names + " > SHA256SUMS";
        ASSERT_EQ(std::system(command.c_str()), 0);
    }

    // Puts the set and its list; gives what it joins into. The odd piece,
    // where the list was made before it was cut short, was first as long as
    // the one after it.
    std::string put_set(const Naming& naming, const std::vector<std::size_t>& sizes, listed list,
                        int odd)
    {
        std::string joined;
        for (std::size_t i = 0; i < sizes.size(); ++i) {
            const int number = static_cast<int>(i) + 1;
            const bool cut_later = list == listed::pieces_before_damage && number == odd;
            put(name_of(naming, number), piece_bytes(number, cut_later ? sizes[i + 1] : sizes[i]));
            joined += piece_bytes(number, sizes[i]);
        }
        if (list == listed::pieces || list == listed::pieces_before_damage)
            sha256sum("movie?*");
        if (odd != 0)
            fs::resize_file(dir / name_of(naming, odd), sizes[static_cast<std::size_t>(odd) - 1]);
        if (list == listed::output) {
            put("movie.avi", joined);
            sha256sum("movie.avi");
            fs::remove(dir / "movie.avi");
        }
        return joined;
    }
};

std::string with_name(std::string text, const std::string& name)
{
    for (std::size_t at = text.find('%'); at != std::string::npos; at = text.find('%', at + 1))
        text.replace(at, 1, name);
    return text;
}

// Every piece is joined, whichever way the run starts; the odd one is named.
TEST_P(WrongSize, PieceIsNamedAndEveryPieceJoined)
{
    const SizeCase& c = GetParam();
    for (const Naming& naming : {job_file, by_piece}) {
        SCOPED_TRACE(naming.format);
        fs::remove_all(dir);
        fs::create_directory(dir);
        put("tarnel.txt", "movie\nmovie.avi\n");
        const std::string joined = put_set(naming, c.sizes, c.list, c.odd);
        const Outcome r = run(naming.args);
        EXPECT_EQ(r.errors, with_name(c.errors, name_of(naming, c.odd)));
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(closing_line(r), "file end at " + std::to_string(c.sizes.size()) + ".");
        EXPECT_TRUE(get("movie.avi") == joined) << "the output is not every piece joined";
    }
}

INSTANTIATE_TEST_SUITE_P(Sets, WrongSize, ::testing::ValuesIn(size_cases), case_name<SizeCase>);

class WrongSizeRemoving : public WrongSize {
protected:
    void SetUp() override
    {
        WrongSize::SetUp();
        if (kept_in_memory(dir))
            GTEST_SKIP() << "on a file system in memory every piece is kept";
        put("tarnel.txt", "movie\nmovie.avi\n");
    }

    std::vector<std::string> pieces_there(int count)
    {
        std::vector<std::string> there;
        for (int number = 1; number <= count; ++number)
            if (fs::exists(dir / name_of(job_file, number)))
                there.push_back(name_of(job_file, number));
        return there;
    }
};

// Pieces larger than a group of removals go one by one as the join goes, so
// the short piece must be held back before the pieces after it show what it
// is; once it is whole again, a later run goes on from the record.
TEST_F(WrongSizeRemoving, ShortPieceAndEveryLaterOneStayUntilItIsWhole)
{
    const std::vector<std::size_t> sizes = {9 * mib, 9 * mib, 5 * mib, 9 * mib, 9 * mib, mib};
    const std::string joined = put_set(job_file, sizes, listed::no, 3);
    Outcome r = run({"--remove-pieces"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.errors, "tarnel: 2 pieces removed; movie0003.cut and every piece after it are "
                        "kept: it holds 5242880 bytes, where every other piece before the last "
                        "holds 9437184\n"
                        "tarnel: movie0003.cut holds 5242880 bytes, where every other piece "
                        "before the last holds 9437184; it may be unfinished\n");
    EXPECT_EQ(pieces_there(6), (std::vector<std::string>{"movie0003.cut", "movie0004.cut",
                                                         "movie0005.cut", "movie0006.cut"}));
    EXPECT_TRUE(get("movie.avi") == joined);

    put("movie0003.cut", piece_bytes(3, 9 * mib));
    r = run({"--remove-pieces"});
    EXPECT_EQ(r.status, 0) << r.errors;
    EXPECT_EQ(r.errors, "tarnel: movie.avi holds pieces 1 to 2 from an earlier run\n"
                        "tarnel: 4 pieces removed\n");
    EXPECT_TRUE(pieces_there(6).empty());
    std::string whole;
    for (int number = 1; number <= 6; ++number)
        whole += piece_bytes(number, number == 3 ? 9 * mib : sizes[static_cast<std::size_t>(number) - 1]);
    EXPECT_TRUE(get("movie.avi") == whole);
}

TEST_F(WrongSizeRemoving, ShortFirstPieceKeepsEveryPiece)
{
    const std::string joined = put_set(job_file, {5 * mib, 9 * mib, 9 * mib, 9 * mib, mib}, listed::no, 1);
    const Outcome r = run({"--remove-pieces"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.errors, "tarnel: 0 pieces removed; movie0001.cut and every piece after it are "
                        "kept: it holds 5242880 bytes, where every other piece before the last "
                        "holds 9437184\n"
                        "tarnel: movie0001.cut holds 5242880 bytes, where every other piece "
                        "before the last holds 9437184; it may be unfinished\n");
    EXPECT_EQ(pieces_there(5).size(), 5u);
    EXPECT_TRUE(get("movie.avi") == joined);
}

// A list shows the short piece whole, its own lines or the output's: it goes too.
TEST_F(WrongSizeRemoving, ShortPieceThatAListShowsWholeGoes)
{
    for (const listed list : {listed::pieces, listed::output}) {
        SCOPED_TRACE(list == listed::pieces ? "the pieces listed" : "the output listed");
        fs::remove_all(dir);
        fs::create_directory(dir);
        put("tarnel.txt", "movie\nmovie.avi\n");
        const std::string joined =
            put_set(job_file, {9 * mib, 9 * mib, 5 * mib, 9 * mib, 9 * mib, mib}, list, 3);
        const Outcome r = run({"--remove-pieces"});
        EXPECT_EQ(r.status, 0) << r.errors;
        EXPECT_EQ(r.errors, "tarnel: 6 pieces removed\n"
                            "tarnel: movie0003.cut holds 5242880 bytes, where every other piece "
                            "before the last holds 9437184; its checksums show it whole\n");
        EXPECT_TRUE(pieces_there(6).empty());
        EXPECT_TRUE(get("movie.avi") == joined);
    }
}

// A join that stops short of the set's end, at a gap or at a piece that a
// list names, cannot tell yet which piece is of the wrong size: one that may
// be stays, with every later one, until the rest is there.
TEST_F(WrongSizeRemoving, JoinShortOfTheEndKeepsAPieceThatMayBeOfTheWrongSize)
{
    const std::vector<std::size_t> sizes = {5 * mib, 9 * mib, 9 * mib, 9 * mib, 9 * mib, mib};
    const struct {
        int missing;
        bool listed_only; // the missing piece is listed, and none after it is there
        const char* why;
    } stops[] = {
        {5, false, "it holds 5242880 bytes, where every other piece before the last holds 9437184"},
        {5, true, "it holds 5242880 bytes, where every other piece before the last holds 9437184"},
        {4, false, "its size is not that of the other pieces; it may be unfinished"},
        {4, true, "its size is not that of the other pieces; it may be unfinished"},
    };
    for (const auto& stop : stops) {
        SCOPED_TRACE(std::to_string(stop.missing) + (stop.listed_only ? " listed" : " missing"));
        fs::remove_all(dir);
        fs::create_directory(dir);
        put("tarnel.txt", "movie\nmovie.avi\n");
        const std::string joined = put_set(job_file, sizes, listed::no, 1);
        if (stop.listed_only)
            sha256sum(name_of(job_file, stop.missing));
        for (int number = stop.missing; number <= 6; ++number)
            if (number == stop.missing || stop.listed_only)
                fs::rename(dir / name_of(job_file, number), top / name_of(job_file, number));
        Outcome r = run({"--remove-pieces"});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.errors.substr(0, r.errors.find('\n') + 1),
                  std::string("tarnel: 0 pieces removed; movie0001.cut and every piece after it "
                              "are kept: ") + stop.why + "\n");
        const int left = stop.listed_only ? stop.missing - 1 : 5;
        EXPECT_EQ(pieces_there(6).size(), static_cast<std::size_t>(left));
        // With the rest there, the piece is named; a whole one goes on from it.
        for (int number = stop.missing; number <= 6; ++number)
            if (fs::exists(top / name_of(job_file, number)))
                fs::rename(top / name_of(job_file, number), dir / name_of(job_file, number));
        r = run({"--remove-pieces"});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(pieces_there(6).size(), 6u);
        put("movie0001.cut", piece_bytes(1, 9 * mib));
        r = run({"--remove-pieces"});
        EXPECT_EQ(r.status, 0) << r.errors;
        EXPECT_TRUE(pieces_there(6).empty());
        EXPECT_TRUE(get("movie.avi") == piece_bytes(1, 9 * mib) + joined.substr(5 * mib));
    }
}

// A later piece that does not match its list is kept, and its size tells
// nothing of the set (it may be the download still short): the short piece
// before it stays, though the kept one's size is a third, and so it does with
// two such pieces. Once all are whole, later runs go on to the end.
TEST_F(WrongSizeRemoving, KeptPiecesOfOtherSizesStillHoldTheShortOne)
{
    const struct {
        const char* label;
        std::vector<int> cut; // the pieces cut short under their list lines
        const char* errors;
    } cases[] = {
        {"one piece cut short", {5},
         "tarnel: movie0005.cut does not match its SHA-256 in SHA256SUMS\n"},
        {"two pieces cut short", {5, 6},
         "tarnel: movie0005.cut does not match its SHA-256 in SHA256SUMS\n"
         "tarnel: movie0006.cut does not match its SHA-256 in SHA256SUMS\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        fs::remove_all(dir);
        fs::create_directory(dir);
        put("tarnel.txt", "movie\nmovie.avi\n");
        std::vector<std::size_t> sizes(8, 3 * mib);
        sizes[2] = mib;
        sizes[7] = 500000;
        std::string whole;
        for (std::size_t i = 0; i < sizes.size(); ++i) {
            const int number = static_cast<int>(i) + 1;
            put(name_of(job_file, number), piece_bytes(number, sizes[i]));
            whole += piece_bytes(number, number == 3 ? 3 * mib : sizes[i]);
        }
        std::string listed;
        for (const int number : c.cut)
            listed += " " + name_of(job_file, number);
        sha256sum(listed);
        for (const int number : c.cut)
            put(name_of(job_file, number), piece_bytes(number, mib + static_cast<std::size_t>(number) * k64));
        Outcome r = run({"--remove-pieces"});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.errors, std::string("tarnel: 2 pieces removed; movie0003.cut and every piece "
                                        "after it are kept: its size is not that of the other "
                                        "pieces; it may be unfinished\n") + c.errors);
        ASSERT_TRUE(fs::exists(dir / "movie0003.cut")) << "the short piece went";

        for (const int number : c.cut)
            put(name_of(job_file, number), piece_bytes(number, 3 * mib));
        r = run({"--remove-pieces"});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(pieces_there(8).size(), 6u) << r.errors;
        put("movie0003.cut", piece_bytes(3, 3 * mib));
        r = run({"--remove-pieces"});
        EXPECT_EQ(r.status, 0) << r.errors;
        EXPECT_TRUE(pieces_there(8).empty());
        EXPECT_TRUE(get("movie.avi") == whole);
    }
}

// A piece replaced as the join runs, kept, tells nothing of its size; the
// pieces after it, joined while piece 1 still waits, tell that piece 1 is of
// the common size.
TEST_F(WrongSizeRemoving, ReplacedPieceHoldsNoWellSizedPieceBeforeIt)
{
    std::vector<std::size_t> sizes(5, 8 * mib);
    sizes.push_back(300000);
    put_set(job_file, sizes, listed::no, 0);
    put("other", "another file");
    if (under_wine())
        GTEST_SKIP() << "the swap is preloaded into Linux programs";
    // At the first sync, once pieces 1 and 2 are joined.
    setenv("TARNEL_SWAP_FROM", (dir / "other").c_str(), 1);
    setenv("TARNEL_SWAP_TO", (dir / "movie0002.cut").c_str(), 1);
    this->preload = SWAP_ON_SYNC_PATH;
    const Outcome r = run({"--remove-pieces"});
    unsetenv("TARNEL_SWAP_FROM");
    unsetenv("TARNEL_SWAP_TO");
    this->preload.clear();
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.errors, "tarnel: 1 piece removed; movie0002.cut and every piece after it are "
                        "kept: its name leads to another file than the one joined\n");
    EXPECT_EQ(pieces_there(6).size(), 5u);
}

// Held back, a piece keeps every later one waiting; a full group of them
// stays, so that no more wait than a group holds.
TEST_F(WrongSizeRemoving, PieceHeldBackPastAFullGroupStays)
{
    std::vector<std::size_t> sizes(1100, k64);
    sizes[3] = 30000;
    sizes.back() = 100;
    const std::string joined = put_set(job_file, sizes, listed::no, 4);
    const Outcome r = run({"--remove-pieces"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.errors, "tarnel: 3 pieces removed; movie0004.cut and every piece after it are "
                        "kept: its size is not that of the other pieces; it may be unfinished\n"
                        "tarnel: movie0004.cut holds 30000 bytes, where every other piece "
                        "before the last holds 65536; it may be unfinished\n");
    EXPECT_EQ(pieces_there(1100).size(), 1097u);
    EXPECT_TRUE(get("movie.avi") == joined);
}

} // namespace
