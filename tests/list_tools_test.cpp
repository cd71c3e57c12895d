// Lists as the tools that people use write them, each checked by that tool
// and by tarnel over the same pieces: the tool's own verdict, sound or
// damaged, is tarnel's too, so that no form the tools write drifts from what
// tarnel reads.
#include "case_name.h"
#include "run_fixture.h"

#include <cstdlib>
#include <string>

namespace {

struct ToolList {
    const char* label;
    const char* tool;  // a program the case needs, skipped where it is missing
    const char* list;  // the list's name
    const char* make;  // writes the list over the pieces and the output
    const char* check; // the tool's own check of the list
    const char* kind;  // what tarnel checks piece 2 and the output by
};

// $files names the three pieces and the output, in that order.
const ToolList tool_lists[] = {
    {"rhash BSD MD5 with its padded tags", "rhash", "MD5SUMS", "rhash --bsd --md5 $files",
     "rhash -c MD5SUMS", "MD5"},
    {"rhash BSD SHA-1 in a sha1sum", "rhash", "movie.sha1sum", "rhash --bsd --sha1 $files",
     "rhash -c movie.sha1sum", "SHA-1"},
    {"rhash BSD CRC32", "rhash", "CHECKSUMS", "rhash --bsd --crc32 $files", "rhash -c CHECKSUMS",
     "CRC-32"},
    {"shasum tagged SHA-512 224", "shasum", "SHA512SUMS", "shasum --tag -a 512224 $files",
     "shasum -c SHA512SUMS", "SHA-512/224"},
    {"shasum tagged SHA-512 256 in a sha512sum", "shasum", "movie.sha512sum",
     "shasum --tag -a 512256 $files", "shasum -c movie.sha512sum", "SHA-512/256"},
    // openssl checks no list: its verdict is its own digests written again.
    {"openssl dgst SHA-512 256", "openssl", "CHECKSUMS", "openssl dgst -sha512-256 $files",
     "openssl dgst -sha512-256 $files | cmp -s - CHECKSUMS", "SHA-512/256"},
    {"openssl dgst SHA-512 224", "openssl", "SHA256SUMS", "openssl dgst -sha512-224 $files",
     "openssl dgst -sha512-224 $files | cmp -s - SHA256SUMS", "SHA-512/224"},
    // sha256sum -c of coreutils 9.1 reads no NUL-ended list: its verdict is
    // that of the same lines ended in line feeds, as no name here holds one.
    {"sha256sum with NUL-ended lines", "sha256sum", "SHA256SUMS", "sha256sum -z $files",
     "tr '\\0' '\\n' < SHA256SUMS | sha256sum -c", "SHA-256"},
    {"sha256sum tagged with NUL-ended lines", "sha256sum", "CHECKSUMS", "sha256sum --tag -z $files",
     "tr '\\0' '\\n' < CHECKSUMS | sha256sum -c", "SHA-256"},
    {"sha256sum lines with a tab after the digest", "sha256sum", "movie.sha256sum",
     "sha256sum $files | sed 's/  /\\t/'", "sha256sum -c movie.sha256sum", "SHA-256"},
    {"sha256sum in sha256sum.txt", "sha256sum", "sha256sum.txt", "sha256sum $files",
     "sha256sum -c sha256sum.txt", "SHA-256"},
    {"md5sum in an md5sum", "md5sum", "movie.md5sum", "md5sum $files", "md5sum -c movie.md5sum",
     "MD5"},
    {"md5sum in md5sum.txt", "md5sum", "md5sum.txt", "md5sum $files", "md5sum -c md5sum.txt",
     "MD5"},
    {"sha512sum in a SHA512SUM in capitals", "sha512sum", "movie.SHA512SUM", "sha512sum $files",
     "sha512sum -c movie.SHA512SUM", "SHA-512"},
    // As distributions publish the list beside an image: tagged lines,
    // clear-signed. The signature is gpg --verify's to check, not tarnel's.
    {"cksum tagged lines clear-signed in an image's CHECKSUM", "gpg",
     "Fedora-Workstation-39-1.5-x86_64-CHECKSUM",
     "cksum -a sha256 $files > sums && export GNUPGHOME=\"$PWD/.gnupg\" && mkdir -m 700 \"$GNUPGHOME\" && "
     "gpg -q --batch --pinentry-mode loopback --passphrase '' --quick-gen-key 'tarnel tests' "
     "ed25519 sign never && "
     "gpg -q --batch --pinentry-mode loopback --passphrase '' --clearsign --output - sums; "
     "status=$?; gpgconf --kill gpg-agent; rm -rf sums \"$GNUPGHOME\"; exit $status",
     "sha256sum -c Fedora-Workstation-39-1.5-x86_64-CHECKSUM", "SHA-256"},
};

void PrintTo(const ToolList& c, std::ostream* os) { *os << c.label; }

class ListsByTools : public Joiner, public ::testing::WithParamInterface<ToolList> {
protected:
    // The tool runs natively, also where tarnel runs under Wine; its status.
    int shell(const std::string& command)
    {
        const std::string line = "cd '" + dir.string() +
                                 "' && files='movie0001.cut movie0002.cut movie0003.cut movie.avi' && (" +
                                 command + ") >/dev/null 2>&1";
        const int status = std::system(line.c_str());
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
    }

    // The sender's list, made over the pieces and the output before it was
    // cut, and the tool's verdict once piece 2 is as given.
    bool tool_passes(const ToolList& c, const std::string& second)
    {
        put("movie0001.cut", "first ");
        put("movie0002.cut", "second ");
        put("movie0003.cut", "third");
        put("movie.avi", "first second third");
        EXPECT_EQ(shell("(" + std::string(c.make) + ") > '" + c.list + "'"), 0) << c.make;
        put("movie0002.cut", second);
        const bool passes = shell(c.check) == 0;
        fs::remove(dir / "movie.avi");
        return passes;
    }
};

TEST_P(ListsByTools, TarnelGivesTheToolsVerdict)
{
    const ToolList& c = GetParam();
    if (shell(std::string("command -v ") + c.tool) != 0)
        GTEST_SKIP() << c.tool << " is not installed";
    const std::string mismatch = std::string(" does not match its ") + c.kind + " in " + c.list + "\n";
    for (const std::string second : {"second ", "sec0nd "}) {
        SCOPED_TRACE(second);
        const bool sound = second == "second ";
        EXPECT_EQ(tool_passes(c, second), sound);
        put("tarnel.txt", "movie\nmovie.avi\n");
        const Outcome r = run();
        EXPECT_EQ(r.status, sound ? 0 : 1);
        EXPECT_EQ(reasons_loosened(r.errors),
                  sound ? "" : "tarnel: movie0002.cut" + mismatch + "tarnel: movie.avi" + mismatch);
        EXPECT_EQ(get("movie.avi"), "first " + second + "third");
        fs::remove(dir / "movie.avi");
        fs::remove(dir / c.list);
    }
}

INSTANTIATE_TEST_SUITE_P(Forms, ListsByTools, ::testing::ValuesIn(tool_lists), case_name<ToolList>);

} // namespace
