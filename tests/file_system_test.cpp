// How the joiner meets the file system under its pieces and its output: shared
// blocks where the file system offers them, and the faults of a full disk.
// Each test runs where TARNEL_TEST_DIR points (tools/fs-tests mounts XFS,
// btrfs, ext4 and tmpfs for it) and skips where its file system cannot show
// what the test is about.
#include "case_name.h"
#include "run_fixture.h"

#include <fcntl.h>
#include <linux/fiemap.h>
#include <linux/fs.h>
#include <linux/magic.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr std::size_t mib = 1 << 20;

// Whether the program under test shares blocks on the file system of where:
// the Linux build does on XFS and btrfs; the stream-based one never does.
bool shares_blocks(const fs::path& where)
{
#ifndef TARNEL_SHARES_BLOCKS
    return false;
#endif
    struct statfs about {};
    return !under_wine() && statfs(where.c_str(), &about) == 0 &&
           (about.f_type == XFS_SUPER_MAGIC || about.f_type == BTRFS_SUPER_MAGIC);
}

// btrfs tells the room free only as an estimate, which a file filling it
// leaves far from the bytes a join then finds.
bool room_is_estimated(const fs::path& where)
{
    struct statfs about {};
    return statfs(where.c_str(), &about) == 0 && about.f_type == BTRFS_SUPER_MAGIC;
}

// Whether the program under test copies large pieces inside the kernel there:
// the Linux build does on tmpfs.
bool copies_in_kernel(const fs::path& where)
{
#ifndef TARNEL_SHARES_BLOCKS
    return false;
#endif
    struct statfs about {};
    return !under_wine() && statfs(where.c_str(), &about) == 0 && about.f_type == TMPFS_MAGIC;
}

// The lists a command beside the pieces writes, and the lines a join checked
// against them gives.
struct lists_case {
    const char* lists;
    std::string errors;
};

// Only file systems made for the tests may be filled up.
bool may_fill()
{
    const char* fillable = std::getenv("TARNEL_TEST_DIR_FILLABLE");
    return fillable != nullptr && std::string(fillable) == "1";
}

std::uintmax_t free_bytes(const fs::path& where)
{
    sync(); // what the file system has promised is then on its books
    return fs::space(where).available;
}

// Bytes that no file system compresses or finds twice.
std::string noise(std::size_t size, unsigned seed)
{
    std::string bytes(size, '\0');
    std::uint64_t state = seed * 0x9E3779B97F4A7C15u + 1;
    for (char& byte : bytes) {
        state = state * 6364136223846793005u + 1442695040888963407u;
        byte = static_cast<char>(state >> 56);
    }
    return bytes;
}

// Writes the job and pieces of the given sizes; returns the pieces joined.
std::string put_pieces(const fs::path& where, const std::string& base, const std::vector<std::size_t>& sizes)
{
    std::string joined;
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "%04zu.cut", i + 1);
        const std::string bytes = noise(sizes[i], static_cast<unsigned>(i));
        spit(where / (base + name), bytes);
        joined += bytes;
    }
    return joined;
}

// Whether every extent of the file is shared with another file.
bool all_extents_shared(const fs::path& path)
{
    constexpr unsigned room = 1024;
    std::vector<std::uint64_t> buffer((sizeof(fiemap) + room * sizeof(fiemap_extent)) / 8 + 1);
    auto* map = reinterpret_cast<fiemap*>(buffer.data());
    map->fm_length = FIEMAP_MAX_OFFSET;
    map->fm_flags = FIEMAP_FLAG_SYNC;
    map->fm_extent_count = room;
    const int fd = open(path.c_str(), O_RDONLY);
    const bool mapped = fd >= 0 && ioctl(fd, FS_IOC_FIEMAP, map) == 0;
    if (fd >= 0)
        close(fd);
    if (!mapped || map->fm_mapped_extents == 0 || map->fm_mapped_extents == room)
        return false;
    for (unsigned i = 0; i < map->fm_mapped_extents; ++i) {
        if ((map->fm_extents[i].fe_flags & FIEMAP_EXTENT_SHARED) == 0)
            return false;
    }
    return true;
}

// Takes all but about the given number of bytes of the file system's space.
void fill_leaving(const fs::path& filler, std::uintmax_t leave)
{
    const std::uintmax_t available = free_bytes(filler.parent_path());
    ASSERT_GT(available, leave);
    const int fd = open(filler.c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    const int failed = posix_fallocate(fd, 0, static_cast<off_t>(available - leave));
    close(fd);
    ASSERT_EQ(failed, 0);
}

const std::string job = "movie\nmovie.avi\n";

TEST_F(Joiner, AlignedPiecesShareTheirBlocksWithTheOutput)
{
    if (!shares_blocks(dir))
        GTEST_SKIP() << "no blocks are shared here";
    put("tarnel.txt", job);
    const std::string expected = put_pieces(dir, "movie", {4 * mib, 4 * mib, 4 * mib, 4 * mib});
    const std::uintmax_t before = free_bytes(dir);
    const Outcome r = run();
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(closing_line(r), "file end at 4.");
    EXPECT_TRUE(get("movie.avi") == expected);
    const std::uintmax_t after = free_bytes(dir);
    EXPECT_LT(before > after ? before - after : 0, mib) << "new space taken by the output";
    EXPECT_TRUE(all_extents_shared(dir / "movie.avi"));

    // The output keeps its bytes when a piece changes afterwards.
    std::fstream piece(dir / "movie0002.cut", std::ios::in | std::ios::out | std::ios::binary);
    piece.seekp(12345);
    piece << "changed after the join";
    piece.close();
    EXPECT_TRUE(get("movie.avi") == expected);

    // Rerun onto an earlier output that holds more bytes than the join: it
    // is emptied, then shares the pieces' blocks as a new one would.
    put("movie.avi", noise(20 * mib, 99));
    const Outcome again = run();
    EXPECT_EQ(again.status, 0);
    EXPECT_EQ(closing_line(again), "file end at 4.");
    EXPECT_TRUE(get("movie.avi") == get("movie0001.cut") + get("movie0002.cut") +
                                       get("movie0003.cut") + get("movie0004.cut"));
    EXPECT_TRUE(all_extents_shared(dir / "movie.avi"));
}

// Checked against a list, shared pieces are read for their digests and not
// written again: the output still takes no new space.
TEST_F(Joiner, CheckedPiecesStillShareTheirBlocks)
{
    put("tarnel.txt", job);
    const std::string expected = put_pieces(dir, "movie", {4 * mib, 4 * mib, 2 * mib, 4 * mib});
    const std::string list = "cd '" + dir.string() + "' && cat movie000?.cut > whole && " +
                             "sha256sum movie000?.cut > SHA256SUMS && sha256sum whole | " +
                             "sed 's/whole$/movie.avi/' >> SHA256SUMS && rm whole";
    ASSERT_EQ(std::system(list.c_str()), 0);
    const std::uintmax_t before = free_bytes(dir);
    Outcome r = run();
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.errors, "");
    EXPECT_EQ(closing_line(r), "file end at 4.");
    EXPECT_TRUE(get("movie.avi") == expected);
    if (shares_blocks(dir)) {
        const std::uintmax_t after = free_bytes(dir);
        EXPECT_LT(before > after ? before - after : 0, mib) << "new space taken by the output";
        EXPECT_TRUE(all_extents_shared(dir / "movie.avi"));
    }

    // One byte changed in the middle of a shared piece.
    std::fstream piece(dir / "movie0003.cut", std::ios::in | std::ios::out | std::ios::binary);
    piece.seekp(mib + 12345);
    piece.put(static_cast<char>(~expected[4 * mib + 4 * mib + mib + 12345]));
    piece.close();
    r = run();
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.errors, "tarnel: movie0003.cut does not match its SHA-256 in SHA256SUMS\n"
                        "tarnel: movie.avi does not match its SHA-256 in SHA256SUMS\n");
    EXPECT_EQ(closing_line(r), "file end at 4.");
    EXPECT_EQ(fs::file_size(dir / "movie.avi"), expected.size());
    if (shares_blocks(dir)) {
        EXPECT_TRUE(all_extents_shared(dir / "movie.avi"));
    }
}

// A checked piece moved without the block, then cut short by another program
// or failing since: its digest is read back from the output, which holds the
// bytes joined, whether the join reads them itself (a spinning disk) or a
// thread beside it does. So the join is complete. Only an output that cannot
// be read (write-only) has the moved parts read from the piece, each at its
// own offset, and a fault there ends the join as any read error does.
struct moved_piece_case {
    const char* fault; // what the piece meets once its blocks are shared; "" for none
    std::size_t size;
    bool output_write_only;
    std::string errors; // empty: the join is complete and matches
};

TEST_F(Joiner, MovedPieceIsCheckedAsJoinedOrFromThePieceWhereTheOutputIsWriteOnly)
{
    if (!shares_blocks(dir) && !copies_in_kernel(dir))
        GTEST_SKIP() << "no piece moves without the block here";
    put("tarnel.txt", job);
    const std::string unread = "; movie.avi holds part of piece 1 only\n";
    const moved_piece_case cases[] = {
        {"shrinks", 2 * mib, false, ""},
        {"fails", 2 * mib, false, ""},
        // On tmpfs the kernel copies it in parts of 2 MiB, the last one shorter.
        {"", 5 * mib, true, ""},
        // Cut to half, a piece of one copy block gives a short read; only the
        // next one finds its end, and that read has no reason to give.
        {"shrinks", mib, true, "tarnel: movie0001.cut cannot be read (no reason given)" + unread},
        {"fails", 2 * mib, true, "tarnel: movie0001.cut cannot be read (Input/output error)" + unread},
    };
    preload = std::string(SHARED_PIECE_FAULTS_PATH) + ":" + ROTATIONAL_DISK_PATH;
    for (const char* rotational : {"1", "0"}) {
        for (const auto& c : cases) {
            // The faults come once the piece's blocks are shared.
            if (*c.fault != '\0' && !shares_blocks(dir))
                continue;
            SCOPED_TRACE(std::string(*c.fault != '\0' ? c.fault : "whole") + ", " +
                         std::to_string(c.size >> 20) + " MiB" +
                         (c.output_write_only ? ", the output write-only" : "") +
                         ", rotational " + rotational);
            const std::string piece = noise(c.size, 0);
            put("movie0001.cut", piece);
            fs::remove(dir / "movie.avi");
            const std::string list = "cd '" + dir.string() + "' && sha256sum movie0001.cut > SHA256SUMS";
            ASSERT_EQ(std::system(list.c_str()), 0);
            ASSERT_EQ(setenv("ROTATIONAL_DISK", rotational, 1), 0);
            ASSERT_EQ(setenv("TARNEL_SHARED_PIECE", c.fault, 1), 0);
            // Made 0200 by the umask, the output will not open again for
            // reading, for root too once unprivileged.
            unprivileged = c.output_write_only;
            const Outcome r = run({}, c.output_write_only ? 0577 : 022);
            unsetenv("TARNEL_SHARED_PIECE");
            unsetenv("ROTATIONAL_DISK");
            EXPECT_EQ(closing_line(r), c.errors.empty() ? "file end at 1." : "can't read.");
            EXPECT_EQ(r.status, c.errors.empty() ? 0 : 1);
            EXPECT_EQ(r.errors, c.errors);
            fs::permissions(dir / "movie.avi", fs::perms::owner_read, fs::perm_options::add);
            EXPECT_TRUE(get("movie.avi") == piece);
        }
    }
}

// A piece that another program changes once it has moved without the block
// (its blocks shared, or its first bytes copied by the kernel): the digests
// cover the bytes joined, not the piece as it is now. Piece 2 arrives damaged
// and is mended just after it moved, piece 1 the other way round: the output
// holds a damaged piece 2, and nothing may say that it matches.
TEST_F(Joiner, PieceChangedAfterItMovedIsCheckedAsJoined)
{
    if (!shares_blocks(dir) && !copies_in_kernel(dir))
        GTEST_SKIP() << "no piece moves without the block here";
    put("tarnel.txt", job);
    const std::string whole = put_pieces(dir, "movie", {4 * mib, 4 * mib});
    const std::string lists = "cd '" + dir.string() + "' && sha256sum movie000?.cut > SHA256SUMS" +
                              " && cat movie000?.cut | sha256sum | sed 's/-$/movie.avi/' > OUT";
    ASSERT_EQ(std::system(lists.c_str()), 0);
    std::string damaged = whole;
    damaged[4 * mib] = static_cast<char>(~damaged[4 * mib]);
    const std::string piece_failed =
        "tarnel: movie0002.cut does not match its SHA-256 in SHA256SUMS\n";
    const std::string output_failed =
        "tarnel: movie.avi does not match its SHA-256 in SHA256SUMS\n";
    const lists_case cases[] = {
        {"cp SHA256SUMS.pieces SHA256SUMS", piece_failed},
        {"cat SHA256SUMS.pieces OUT > SHA256SUMS", piece_failed + output_failed},
        {"cp OUT SHA256SUMS", output_failed},
    };
    const std::string keep = "cd '" + dir.string() + "' && cp SHA256SUMS SHA256SUMS.pieces";
    ASSERT_EQ(std::system(keep.c_str()), 0);
    preload = std::string(SHARED_PIECE_FAULTS_PATH) + ":" + ROTATIONAL_DISK_PATH;
    for (const char* rotational : {"1", "0"}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.lists) + ", rotational " + rotational);
            put("movie0001.cut", whole.substr(0, 4 * mib));
            put("movie0002.cut", damaged.substr(4 * mib));
            const std::string list = "cd '" + dir.string() + "' && rm -f movie.avi && " + c.lists;
            ASSERT_EQ(std::system(list.c_str()), 0);
            ASSERT_EQ(setenv("ROTATIONAL_DISK", rotational, 1), 0);
            ASSERT_EQ(setenv("TARNEL_SHARED_PIECE", "changes", 1), 0);
            const Outcome r = run();
            unsetenv("TARNEL_SHARED_PIECE");
            unsetenv("ROTATIONAL_DISK");
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.errors, c.errors);
            EXPECT_EQ(closing_line(r), "file end at 2.");
            EXPECT_TRUE(get("movie.avi") == damaged);
        }
    }
}

// Shared pieces are read for their digests side by side, but never on a
// disk that reports itself rotational: its head would seek between readers.
TEST_F(Joiner, SharedPiecesOnARotationalDiskAreReadOneAtATime)
{
    struct stat about {};
    if (!shares_blocks(dir) || stat(dir.c_str(), &about) != 0 || major(about.st_dev) == 0)
        GTEST_SKIP() << "needs shared blocks on a file system with a device of its own";
    put("tarnel.txt", job);
    put_pieces(dir, "movie", {4 * mib, 4 * mib, 4 * mib, 4 * mib});
    const std::string list = "cd '" + dir.string() + "' && sha256sum movie000?.cut > SHA256SUMS";
    ASSERT_EQ(std::system(list.c_str()), 0);
    preload = ROTATIONAL_DISK_PATH;
    const fs::path seen = reports / "side by side";
    ASSERT_EQ(setenv("ROTATIONAL_DISK_SEEN", seen.c_str(), 1), 0);
    for (const char* rotational : {"1", "0"}) {
        fs::remove(seen);
        ASSERT_EQ(setenv("ROTATIONAL_DISK", rotational, 1), 0);
        const Outcome r = run();
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.errors, "");
        EXPECT_EQ(closing_line(r), "file end at 4.");
        // Where the disk does not spin, they are read at once: the preload sees that.
        EXPECT_EQ(fs::exists(seen), rotational[0] == '0') << "ROTATIONAL_DISK=" << rotational;
    }
    unsetenv("ROTATIONAL_DISK");
    unsetenv("ROTATIONAL_DISK_SEEN");
}

// A shared piece read again for its digest beside the join, which has moved
// on meanwhile: when that read fails, or finds no more bytes where the part
// was, the piece could not be checked, and its blocks are joined all the same.
TEST_F(Joiner, SharedPieceThatCannotBeReadAgainCouldNotBeChecked)
{
    struct stat about {};
    const bool device_of_its_own = stat(dir.c_str(), &about) == 0 && major(about.st_dev) != 0;
    if (!(shares_blocks(dir) && device_of_its_own) && !copies_in_kernel(dir))
        GTEST_SKIP() << "needs shared blocks on a file system with a device of its own, or tmpfs";
    put("tarnel.txt", job);
    const std::string expected = put_pieces(dir, "movie", {4 * mib, 4 * mib});
    const std::string pieces_failed =
        "tarnel: movie0001.cut could not be checked against its SHA-256 in SHA256SUMS\n"
        "tarnel: movie0002.cut could not be checked against its SHA-256 in SHA256SUMS\n";
    // The pieces listed alone, and with the output: where the kernel copies,
    // the output's digest reads them again on a thread of its own; shared
    // blocks the join reads itself for it, and those reads hold.
    const lists_case cases[] = {
        {"sha256sum movie000?.cut > SHA256SUMS", pieces_failed},
        {"sha256sum movie000?.cut > SHA256SUMS && cat movie000?.cut | sha256sum | "
         "sed 's/-$/movie.avi/' >> SHA256SUMS",
         copies_in_kernel(dir)
             ? pieces_failed +
                   "tarnel: movie.avi could not be checked against its SHA-256 in SHA256SUMS\n"
             : ""},
    };
    preload = ROTATIONAL_DISK_PATH;
    ASSERT_EQ(setenv("ROTATIONAL_DISK", "0", 1), 0);
    for (const char* fault : {"1", "end"}) {
        ASSERT_EQ(setenv("ROTATIONAL_DISK_READS_FAIL", fault, 1), 0);
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.lists) + ", reads beside the join: " + fault);
            const std::string list = "cd '" + dir.string() + "' && rm -f movie.avi && " + c.lists;
            ASSERT_EQ(std::system(list.c_str()), 0);
            const Outcome r = run();
            EXPECT_EQ(r.status, c.errors.empty() ? 0 : 1);
            EXPECT_EQ(r.errors, c.errors);
            EXPECT_EQ(closing_line(r), "file end at 2.");
            EXPECT_TRUE(get("movie.avi") == expected);
        }
    }
    unsetenv("ROTATIONAL_DISK");
    unsetenv("ROTATIONAL_DISK_READS_FAIL");
}

// Each digest that needs a part the kernel copied reads it back through a
// descriptor of its own, or none does and the join reads the part for all of
// them: a digest that got none would miss the part. The standard streams, the
// output, the piece and the output opened for reading take 6 descriptors; at
// 7 the output's digest gets one and the piece's none, at 6 the output's
// alone gets none.
TEST_F(Joiner, PartThatNotEveryDigestCanReadAgainIsReadByTheJoin)
{
    if (!copies_in_kernel(dir))
        GTEST_SKIP() << "no piece is copied by the kernel here";
    put("tarnel.txt", job);
    const std::string expected = put_pieces(dir, "movie", {4 * mib, 4 * mib});
    const std::string lists = "cd '" + dir.string() + "' && sha256sum movie000?.cut > PIECES" +
                              " && cat movie000?.cut | sha256sum | sed 's/-$/movie.avi/' > OUT";
    ASSERT_EQ(std::system(lists.c_str()), 0);
    const std::pair<const char*, rlim_t> cases[] = {{"cat PIECES OUT > SHA256SUMS", 7},
                                                    {"cp OUT SHA256SUMS", 6}};
    for (const auto& [lists_made, limit] : cases) {
        SCOPED_TRACE(std::string(lists_made) + ", " + std::to_string(limit) + " descriptors");
        const std::string list = "cd '" + dir.string() + "' && rm -f movie.avi && " + lists_made;
        ASSERT_EQ(std::system(list.c_str()), 0);
        open_files_limit = limit;
        const Outcome r = run();
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.errors, "");
        EXPECT_EQ(closing_line(r), "file end at 2.");
        EXPECT_TRUE(get("movie.avi") == expected);
    }
}

// The output in four lists: its thread takes each byte four times and falls
// far behind the join, which goes on into the next blocks, or where the
// kernel copies, hands it part after part to read back. No block may be read
// into, and no record of a part handed over be given again, before that
// thread is done with it. With the pieces listed too, their parts take every
// other record, which come round again the sooner; where the kernel copies,
// the preload slows each read back, so that the join is far ahead of it
// however busy the machine.
TEST_F(Joiner, OutputHashedFourWaysFarBehindTheJoinIsCheckedAsJoined)
{
    put("tarnel.txt", job);
    put_pieces(dir, "movie", {24 * mib, 24 * mib, 24 * mib, 24 * mib});
    const std::string in_dir = "cd '" + dir.string() + "' && ";
    const std::string lists = in_dir + "sha256sum movie000?.cut > SHA256SUMS && " +
                              "for kind in md5 sha1 sha256 sha512; do cat movie000?.cut | ${kind}sum | " +
                              "sed 's/-$/movie.avi/' >> $(echo $kind | tr a-z A-Z)SUMS; done";
    ASSERT_EQ(std::system(lists.c_str()), 0);
    if (copies_in_kernel(dir)) {
        preload = ROTATIONAL_DISK_PATH;
        ASSERT_EQ(setenv("ROTATIONAL_DISK", "0", 1), 0);
    }
    const Outcome r = run();
    unsetenv("ROTATIONAL_DISK");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.errors, "");
    EXPECT_EQ(closing_line(r), "file end at 4.");
    // Compared outside the test: 96 MiB read into a string byte by byte
    // takes seconds under the thread sanitizer.
    const std::string same = in_dir + "cat movie000?.cut | cmp -s - movie.avi";
    EXPECT_EQ(std::system(same.c_str()), 0) << "movie.avi is not the pieces joined";
}

// Pieces of mixed sizes, some with digests of their own and some not, and
// the output's: each digest gets its piece's bytes, wherever they fall in
// the blocks, whichever thread hashes them, in however many reads.
TEST_F(Joiner, MixedSizesAreCheckedByteForByte)
{
    put("tarnel.txt", job);
    const std::string expected =
        put_pieces(dir, "movie", {3 * mib + 5, 4096, 100, mib - 1, 2 * mib, 0, 300000, mib + 1});
    const std::string lists = "cd '" + dir.string() + "' && cat movie000?.cut > whole && " +
                              "sha256sum whole | sed 's/whole$/movie.avi/' > SHA256SUMS && " +
                              "sha256sum movie0001.cut movie0004.cut movie0006.cut >> SHA256SUMS && " +
                              "md5sum movie0002.cut movie0005.cut movie0008.cut > MD5SUMS && rm whole";
    ASSERT_EQ(std::system(lists.c_str()), 0);
    Outcome r = run();
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.errors, "");
    EXPECT_EQ(closing_line(r), "file end at 8.");
    EXPECT_TRUE(get("movie.avi") == expected);

    // Where the kernel copies, the moved parts are read back beside the join;
    // reads there that come short are read on to the part's end.
    if (copies_in_kernel(dir)) {
        preload = ROTATIONAL_DISK_PATH;
        ASSERT_EQ(setenv("ROTATIONAL_DISK_READS_FAIL", "short", 1), 0);
        r = run();
        unsetenv("ROTATIONAL_DISK_READS_FAIL");
        preload.clear();
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.errors, "");
        EXPECT_TRUE(get("movie.avi") == expected);
    }

    // The last byte of a piece that straddles two blocks.
    std::fstream piece(dir / "movie0005.cut", std::ios::in | std::ios::out | std::ios::binary);
    piece.seekp(2 * mib - 1);
    piece.put(static_cast<char>(~get("movie0005.cut").back()));
    piece.close();
    r = run();
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.errors, "tarnel: movie0005.cut does not match its MD5 in MD5SUMS\n"
                        "tarnel: movie.avi does not match its SHA-256 in SHA256SUMS\n");
}

// Large pieces are hashed on threads beside the join, side by side: each
// verdict still names its own piece, in the pieces' order, with the lists
// naming the pieces alone or the output too.
struct DamageCase {
    const char* label;
    void (*damage)(const fs::path& dir);
    const char* pieces_wrong; // the pieces named, in order
    std::vector<std::size_t> sizes = {4 * mib, 3 * mib + 7, 4 * mib, mib, 4 * mib, 4 * mib + 4096};
};

void flip_in_piece_3(const fs::path& dir)
{
    std::fstream piece(dir / "movie0003.cut", std::ios::in | std::ios::out | std::ios::binary);
    piece.seekp(2 * mib + 77);
    piece.put('\x5a');
}
void cut_piece_2_short(const fs::path& dir) { fs::resize_file(dir / "movie0002.cut", 2 * mib + 1); }
void swap_pieces_5_and_6(const fs::path& dir)
{
    fs::rename(dir / "movie0005.cut", dir / "swap");
    fs::rename(dir / "movie0006.cut", dir / "movie0005.cut");
    fs::rename(dir / "swap", dir / "movie0006.cut");
}
void flip_in_piece_1(const fs::path& dir)
{
    std::fstream piece(dir / "movie0001.cut", std::ios::in | std::ios::out | std::ios::binary);
    piece.seekp(300000);
    piece.put('\x5a');
}

const DamageCase damage_cases[] = {
    {"a damaged piece", flip_in_piece_3, "3"},
    {"a piece cut short", cut_piece_2_short, "2"},
    {"two pieces swapped", swap_pieces_5_and_6, "56"},
    // More pieces than sets of digest slots, all handed over: piece 33 takes
    // piece 1's set only once piece 1 has its verdict.
    {"a damaged first piece of forty", flip_in_piece_1, "1",
     std::vector<std::size_t>(40, 600 << 10)},
};

void PrintTo(const DamageCase& c, std::ostream* os) { *os << c.label; }

class DamageTable : public Joiner, public ::testing::WithParamInterface<DamageCase> {};

TEST_P(DamageTable, LargePiecesAreNamedInOrder)
{
    const DamageCase& c = GetParam();
    put("tarnel.txt", job);
    put_pieces(dir, "movie", c.sizes);
    const std::string lists = "cd '" + dir.string() + "' && sha256sum movie*.cut > pieces && " +
                              "cat movie*.cut | sha256sum | sed 's/-$/movie.avi/' > output";
    ASSERT_EQ(std::system(lists.c_str()), 0);
    const std::string pieces = get("pieces"), output = get("output");
    c.damage(dir);
    std::string named;
    for (const char* n = c.pieces_wrong; *n != '\0'; ++n)
        named += std::string("tarnel: movie000") + *n + ".cut does not match its SHA-256 in SHA256SUMS\n";
    for (const bool with_output : {false, true}) {
        put("SHA256SUMS", with_output ? pieces + output : pieces);
        const Outcome r = run();
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.errors, named + (with_output ? "tarnel: movie.avi does not match its SHA-256 in "
                                                   "SHA256SUMS\n"
                                                 : ""))
            << (with_output ? "with the output listed" : "the pieces listed");
        EXPECT_EQ(closing_line(r), "file end at " + std::to_string(c.sizes.size()) + ".");
    }
}

INSTANTIATE_TEST_SUITE_P(Checks, DamageTable, ::testing::ValuesIn(damage_cases), case_name<DamageCase>);

TEST_F(Joiner, SparsePiecesKeepTheirHoles)
{
    if (!shares_blocks(dir))
        GTEST_SKIP() << "no blocks are shared here";
    put("tarnel.txt", job);
    const std::string data = noise(4096, 7);
    put("movie0001.cut", data);
    fs::resize_file(dir / "movie0001.cut", 64 * mib);
    const Outcome r = run();
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(closing_line(r), "file end at 1.");
    std::string expected = data;
    expected.resize(64 * mib);
    EXPECT_TRUE(get("movie.avi") == expected);
    struct stat status {};
    ASSERT_EQ(stat((dir / "movie.avi").c_str(), &status), 0);
    EXPECT_LT(status.st_blocks * 512, static_cast<blkcnt_t>(mib));
}

// Large pieces skip the block where the file system lets them, small ones share
// it, and a piece that ends off a block boundary leaves the output unaligned
// for the next: every such turn must keep the bytes in order.
TEST_F(Joiner, PiecesOfMixedSizesJoinByteForByte)
{
    const std::vector<std::vector<std::size_t>> orders = {
        {2 * mib, mib + 3 * 4096 + 100, 4096 - 100, 3 * mib, 5, 0, mib},
        {1457664, 1457664, 1457664, 1457664, 1457664, 1457664, 1457664, 1457664, 1457664},
        {100, 2 * mib, 4096, 4096, mib - 1, mib + 1, 7},
    };
    put("tarnel.txt", job);
    for (const auto& sizes : orders) {
        for (std::size_t i = 1; i <= 9; ++i)
            fs::remove(dir / ("movie000" + std::to_string(i) + ".cut"));
        const std::string expected = put_pieces(dir, "movie", sizes);
        const Outcome r = run();
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(closing_line(r), "file end at " + std::to_string(sizes.size()) + ".");
        EXPECT_TRUE(get("movie.avi") == expected) << "with " << sizes.size() << " pieces";
    }
}

TEST_F(Joiner, NearlyFullFileSystemStillJoinsSharedPieces)
{
    if (!shares_blocks(dir) || !may_fill())
        GTEST_SKIP() << "needs a file system that shares blocks and may be filled";
    put("tarnel.txt", job);
    const std::string expected = put_pieces(dir, "movie", {16 * mib, 16 * mib, 16 * mib});
    fill_leaving(top / "filler", 16 * mib);
    const Outcome r = run();
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(closing_line(r), "file end at 3.");
    EXPECT_TRUE(get("movie.avi") == expected);
}

TEST_F(Joiner, FullFileSystemInTheMiddleOfAJoinCannotWrite)
{
    if (!may_fill())
        GTEST_SKIP() << "needs a file system that may be filled";
    put("tarnel.txt", job);
    // Not block-aligned: only the first piece could be shared, the rest is copied.
    const std::vector<std::size_t> sizes(6, 3 * mib + 1);
    const std::string expected = put_pieces(dir, "movie", sizes);
    fill_leaving(top / "filler", 6 * mib);
    const Outcome r = run();
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(closing_line(r), "can't write.");
    EXPECT_EQ(r.errors, "tarnel: movie.avi cannot be written (No space left on device)\n");
    const std::string output = get("movie.avi");
    EXPECT_LT(output.size(), expected.size());
    EXPECT_TRUE(expected.compare(0, output.size(), output) == 0) << "the output is no prefix";
}

bool any_piece_left(const fs::path& where)
{
    for (const auto& entry : fs::directory_iterator(where))
        if (entry.path().extension() == ".cut")
            return true;
    return false;
}

// With room for less than the whole set a second time, a plain join fails,
// and one that removes its pieces as it goes joins it whole.
TEST_F(Joiner, SetThatAPlainJoinCannotFitJoinsRemovingPieces)
{
    if (!may_fill() || shares_blocks(dir) || room_is_estimated(dir) || kept_in_memory(dir))
        GTEST_SKIP() << "needs a file system on a disk that copies pieces and may be filled";
    put("tarnel.txt", job);
    const std::vector<std::size_t> sizes(8, 4 * mib + 1);
    const std::string expected = put_pieces(dir, "movie", sizes);
    fill_leaving(top / "filler", 22 * mib);
    const Outcome plain = run();
    EXPECT_EQ(plain.status, 1);
    EXPECT_EQ(closing_line(plain), "can't write.");
    fs::remove(dir / "movie.avi");
    const Outcome r = run({"--remove-pieces"});
    EXPECT_EQ(r.status, 0) << r.errors;
    EXPECT_EQ(closing_line(r), "file end at 8.");
    EXPECT_EQ(r.errors, "tarnel: 8 pieces removed\n");
    EXPECT_TRUE(get("movie.avi") == expected);
    EXPECT_FALSE(any_piece_left(dir));
}

// A piece that cannot fit is not written at all, and a later run with room
// goes on. Piece 1 stays too: short of the set's end, its size, another than
// piece 2's, may yet show it unfinished.
TEST_F(Joiner, PieceWithNoRoomIsNotWrittenAndALaterRunGoesOn)
{
    if (!may_fill() || shares_blocks(dir) || room_is_estimated(dir) || kept_in_memory(dir))
        GTEST_SKIP() << "needs a file system on a disk that copies pieces and may be filled";
    put("tarnel.txt", job);
    const std::string expected = put_pieces(dir, "movie", {1000, 12 * mib, 1000});
    fill_leaving(top / "filler", 6 * mib);
    const Outcome r = run({"--remove-pieces"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(closing_line(r), "can't write.");
    const std::string needs = "tarnel: 0 pieces removed; movie0001.cut and every piece after it are "
                              "kept: its size is not that of the other pieces; it may be unfinished\n"
                              "tarnel: movie0002.cut needs 12582912 bytes, and movie.avi has ";
    EXPECT_EQ(r.errors.substr(0, needs.size()), needs) << r.errors;
    const std::string holds = " free; movie.avi holds piece 1 only\n";
    EXPECT_TRUE(r.errors.size() > needs.size() + holds.size() &&
                r.errors.compare(r.errors.size() - holds.size(), holds.size(), holds) == 0)
        << r.errors;
    EXPECT_EQ(get("movie.avi"), expected.substr(0, 1000));
    EXPECT_TRUE(fs::exists(dir / "movie0002.cut") && fs::exists(dir / "movie0003.cut"));
    fs::remove(top / "filler");
    const Outcome later = run({"--remove-pieces"});
    EXPECT_EQ(later.status, 0) << later.errors;
    EXPECT_EQ(closing_line(later), "file end at 3.");
    EXPECT_TRUE(get("movie.avi") == expected);
    EXPECT_FALSE(any_piece_left(dir));
}

// Shares nothing and copies nothing in the kernel across file systems.
TEST_F(Joiner, PiecesOnAnotherFileSystemThanTheOutputJoinByteForByte)
{
    std::string other = (fs::temp_directory_path() / "tarnel-other-XXXXXX").string();
    ASSERT_NE(mkdtemp(other.data()), nullptr);
    struct stat here {}, there {};
    ASSERT_EQ(stat(dir.c_str(), &here), 0);
    ASSERT_EQ(stat(other.c_str(), &there), 0);
    if (here.st_dev == there.st_dev) {
        fs::remove_all(other);
        GTEST_SKIP() << "TARNEL_TEST_DIR is on the default temporary directory's file system";
    }
    const std::vector<std::size_t> sizes = {2 * mib, 2 * mib, mib + 5, 2 * mib};
    fs::create_directory(dir / "cuts");
    const std::string expected = put_pieces(dir, "cuts/movie", sizes);
    put_pieces(other, "movie", sizes);
    // Pieces here and the output there, then the other way round.
    const std::pair<std::string, fs::path> jobs[] = {
        {"cuts/movie\n" + other + "/movie.avi\n", fs::path(other) / "movie.avi"},
        {other + "/movie\nmovie.avi\n", dir / "movie.avi"}};
    for (const auto& [text, output] : jobs) {
        put("tarnel.txt", text);
        const Outcome r = run();
        EXPECT_EQ(r.status, 0) << output;
        EXPECT_EQ(closing_line(r), "file end at 4.") << output;
        EXPECT_TRUE(slurp(output) == expected) << output;
    }
    fs::remove_all(other);
}

} // namespace
