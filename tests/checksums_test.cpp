// The platform's checksums against published values, and the reader of the
// checksum lists against a table of lines.
#include "case_name.h"
#include "hex_text.h"
#include "joiner.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <string>

namespace fs = std::filesystem;

namespace {

// Five tables of cases each drive one parameterised test, and a plain test at the end checks
// letter case. The digest test runs the begin, add and end calls over all slots at once. The line
// test takes the path of a list file: the list's name gives a form, and the form tells the parser
// how to read the line. The tests of file names work through the globals base_name and
// output_name, which keep what the last test wrote, so each of them sets both before it calls
// file_named or file_resembled.
struct DigestCase {
    const char* label;
    digest_kind kind;
    std::string bytes;
    // Compared as text with what hex_text gives, so the digits are in lower case and the bytes in
    // the order digest_end leaves them. A CRC-32 therefore has to come out high byte first: cb f4
    // 39 26, where the same number copied from a little-endian integer would read 2639f4cb.
    std::string digest;
};

// The rows over no bytes matter as much as the others: there each digest_add gets a size of 0 and
// must still succeed, and the slot must end with the digest of empty input. For CRC-32 that is
// 00000000, four zero bytes and not an empty result.
const DigestCase digest_cases[] = {
    {"MD5 of abc", digest_kind::md5, "abc", "900150983cd24fb0d6963f7d28e17f72"},
    {"SHA-1 of abc", digest_kind::sha1, "abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
    {"SHA-256 of abc", digest_kind::sha256, "abc",
     "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {"SHA-512 of abc", digest_kind::sha512, "abc",
     "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a"
     "2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f"},
    {"CRC-32 of 123456789", digest_kind::crc32, "123456789", "cbf43926"},
    {"SHA-256 of nothing", digest_kind::sha256, "",
     "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    {"CRC-32 of nothing", digest_kind::crc32, "", "00000000"},
};

// GoogleTest finds this by the type of its argument and prints the label when a row fails; without
// it the failure would show the struct's raw bytes. It has to stay in the same namespace as the
// type, as do the ones for the other tables.
void PrintTo(const DigestCase& c, std::ostream* os) { *os << c.label; }

class DigestTable : public ::testing::TestWithParam<DigestCase> {};

// Each slot runs on its own: a piece's and the output's over the same bytes
// in different pieces, and a slot begun again forgets what it took before.
TEST_P(DigestTable, EverySlotGivesThePublishedValue)
{
    const DigestCase& c = GetParam();
    // Every slot is begun, fed and begun again without a digest_end between, so an unfinished
    // digest has to be dropped: had the second begin kept the state, the row for "abc" would give
    // the digest of "noiseabc". After this loop all the slots are open at the same time, which the
    // loops below rely on to show a state shared between two of them.
    for (int slot = 0; slot < digest_slots; ++slot) {
        ASSERT_TRUE(digest_begin(slot, c.kind));
        ASSERT_TRUE(digest_add(slot, "noise", 5));
        ASSERT_TRUE(digest_begin(slot, c.kind));
    }
    for (int slot = 0; slot < digest_slots; ++slot) {
        // For "abc" half is 1, so an even slot takes "a" and then "bc" while an odd slot takes all
        // 3 bytes in one call. Nine bytes split into 4 and 5, and an empty input into 0 and 0.
        // Both ways must end in the same digest.
        const std::size_t half = c.bytes.size() / 2;
        ASSERT_TRUE(digest_add(slot, c.bytes.data(), slot % 2 == 0 ? half : c.bytes.size()));
        if (slot % 2 == 0) {
            ASSERT_TRUE(digest_add(slot, c.bytes.data() + half, c.bytes.size() - half));
        }
    }
    // The slots are ended in a loop of their own, after all of them have taken their bytes, so
    // ending one must leave the later ones as they were.
    for (int slot = 0; slot < digest_slots; ++slot) {
        unsigned char digest[digest_max_size];
        const std::size_t size = digest_end(slot, digest);
        // The size that digest_end returns is checked here too: a wrong one makes the text longer
        // or shorter than the published digest.
        EXPECT_EQ(hex_text(digest, size), c.digest) << "slot " << slot;
    }
}

// The label becomes the end of the test's name, with "_" for each character that is no letter or
// digit: "MD5 of abc" runs as MD5_of_abc. GoogleTest stops when two rows of a table get the same
// name, so labels must differ in more than their punctuation.
INSTANTIATE_TEST_SUITE_P(Digests, DigestTable, ::testing::ValuesIn(digest_cases),
                         case_name<DigestCase>);

// These strings stand above the tables because variables of one source file are initialised in the
// order they are written: LineCase takes sha256_hex as a default and the rows join the others into
// their lines. Moved below line_cases, they would still be empty when the rows are built.
const std::string md5_hex = "900150983cd24fb0d6963f7d28e17f72";
const std::string sha1_hex = "a9993e364706816aba3e25717850c26c9cd0d89d";
const std::string sha256_hex = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
const std::string sha512_hex = "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a"
                               "2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f";
const std::string sfv_hex = "cbf43926";
// It has 56 digits, as many as a SHA-224 digest, so the length alone cannot tell the two apart;
// the tag in the line has to. In the same way the SHA512/256 rows can borrow sha256_hex, which has
// their 64 digits.
const std::string sha512_224_hex = "4634270f707b6a54daae7530460842e20e37ed265ceee9a43e8924aa";

// Rows use it for the digits in a line while the expected digest stays in lower case, so both
// spellings must be read as the same bytes. The cast to unsigned char is needed because
// std::toupper is undefined for a negative char.
std::string upper(std::string text)
{
    for (char& c : text)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// A line of a list, read as a line of the named list, and what it says: the
// name and the digest in lower-case hex of the kind found; for a line whose
// digest cannot be checked, the name alone; or no name for a line that is
// passed over.
struct LineCase {
    const char* label;
    std::string line;
    // The name of the list file, not its contents. The test turns it into a list_form, which
    // decides how untagged lines are read: the same 64 digits are a SHA-256 entry in SHA256SUMS
    // and cannot be checked in B3SUMS.
    const char* list;
    std::string name;
    // With the defaults from here on, a row of four values expects an entry with the SHA-256
    // digest sha256_hex. Initialisation goes by position, so a row that sets a later field has to
    // write out those before it.
    digest_kind kind = digest_kind::sha256;
    std::string digest = sha256_hex;
    line_says says = line_says::entry;
    // When true, backslashes are taken literally: the name movie\n.avi keeps its backslash and its
    // n. A backslash in front of the digest then no longer marks an escaped name, and such a line
    // is passed over.
    bool names_as_written = false; // a line that ended in a NUL
};

// It stands in the name field of a row whose line must yield nothing. The test recognises such a
// row by comparing the name with this text, so no row may expect a file of this name.
const std::string none = "(passed over)";
// Invented digests, told apart by their length: a hex digit holds 4 bits, so 40, 56, 96 and 128
// digits make 160, 224, 384 and 512 bits. No file has to match them, since the test hands over
// only the line. The round brackets matter: in braces, 40 and 'a' would be taken as two
// characters.
const std::string hex_40(40, 'a'), hex_56(56, 'b'), hex_96(96, 'c'), hex_128(128, 'd');

// Builds a row for a line that names its file but whose digest cannot be used. The kind and the
// empty digest only fill their places, as the test returns before it compares either.
LineCase unchecked(const char* label, std::string line, const char* list, std::string name)
{
    return {label, std::move(line), list, std::move(name), digest_kind::sha256, "",
            line_says::unchecked};
}

// Most rows come close to another with a different result. After the digest come a blank and a
// mode character, so three spaces leave the name " spaced". Once C++ has read the literal, the
// escaped row holds a\\b\nc\r, and the parser has to make a backslash, a line feed and a carriage
// return of it. The row with a NUL inside the name gives its length, 16, to std::string: without
// it the text would end at the NUL and the row would test a plain movie.avi.
const LineCase line_cases[] = {
    {"text mode", sha256_hex + "  movie0002.cut", "SHA256SUMS", "movie0002.cut"},
    {"binary mode", sha256_hex + " *movie0002.cut", "SHA256SUMS", "movie0002.cut"},
    {"upper-case hex", upper(sha256_hex) + "  movie.avi", "SHA256SUMS", "movie.avi"},
    {"name with spaces and a star", sha256_hex + "  my movie *2*.avi", "SHA256SUMS",
     "my movie *2*.avi"},
    {"name that starts with a space", sha256_hex + "   spaced", "SHA256SUMS", " spaced"},
    {"leading blanks", " \t" + sha256_hex + "  movie.avi", "SHA256SUMS", "movie.avi"},
    {"escaped backslash and line feed", "\\" + sha256_hex + "  a\\\\b\\nc\\r", "SHA256SUMS",
     "a\\b\nc\r"},
    {"backslash in a name that is not escaped", sha256_hex + "  a\\b", "SHA256SUMS", "a\\b"},
    {"unknown escape", "\\" + sha256_hex + "  a\\tb", "SHA256SUMS", none},
    {"escape cut short", "\\" + sha256_hex + "  ab\\", "SHA256SUMS", none},
    {"MD5 list", md5_hex + "  movie.avi", "MD5SUMS", "movie.avi", digest_kind::md5, md5_hex},
    {"SHA-1 list", sha1_hex + " *movie.avi", "SHA1SUMS", "movie.avi", digest_kind::sha1,
     sha1_hex},
    {"SHA-512 list", sha512_hex + "  movie.avi", "SHA512SUMS", "movie.avi", digest_kind::sha512,
     sha512_hex},
    {"SHA-224 list", hex_56 + "  movie.avi", "sha224sums.txt", "movie.avi", digest_kind::sha224,
     hex_56},
    {"SHA-384 list", hex_96 + "  movie.avi", "movie.sha384", "movie.avi", digest_kind::sha384,
     hex_96},
    {"BLAKE2b list", hex_128 + "  movie.avi", "B2SUMS", "movie.avi", digest_kind::blake2b_512,
     hex_128},
    {"BLAKE2b list of 256 bits", sha256_hex + "  movie.avi", "movie.b2", "movie.avi",
     digest_kind::blake2b_256, sha256_hex},
    {"BLAKE2b list of 160 bits", hex_40 + "  movie.avi", "movie.blake2b", "movie.avi",
     digest_kind::blake2b_160, hex_40},
    unchecked("BLAKE2b list of 224 bits", hex_56 + "  movie.avi", "B2SUMS", "movie.avi"),
    // A list whose name says no algorithm: the digest's length tells it.
    {"64 digits in CHECKSUMS", sha256_hex + "  movie.avi", "CHECKSUMS", "movie.avi"},
    {"32 digits in checksums.txt", md5_hex + "  movie.avi", "checksums.txt", "movie.avi",
     digest_kind::md5, md5_hex},
    {"40 digits in checksums.txt", sha1_hex + "  movie.avi", "checksums.txt", "movie.avi",
     digest_kind::sha1, sha1_hex},
    {"96 digits in checksums.txt", hex_96 + "  movie.avi", "checksums.txt", "movie.avi",
     digest_kind::sha384, hex_96},
    {"128 digits in CHECKSUMS", sha512_hex + "  movie.avi", "CHECKSUMS", "movie.avi",
     digest_kind::sha512, sha512_hex},
    unchecked("36 digits in CHECKSUMS", sha256_hex.substr(0, 36) + "  movie.avi", "CHECKSUMS",
              "movie.avi"),
    // BLAKE3's lines look like SHA-256's.
    unchecked("BLAKE3 list", sha256_hex + "  movie0002.cut", "B3SUMS", "movie0002.cut"),
    unchecked("digest of another length", md5_hex + "  movie.avi", "SHA256SUMS", "movie.avi"),
    unchecked("digest one digit short", sha256_hex.substr(1) + "  movie.avi", "SHA256SUMS",
              "movie.avi"),
    unchecked("digest one digit too long", "0" + sha256_hex + " movie0001.cut", "SHA256SUMS",
              "movie0001.cut"),
    // A digest of its length with a character that is no hex digit is a
    // damaged one, which names its file still.
    unchecked("not hex", "g" + sha256_hex.substr(1) + "  movie.avi", "SHA256SUMS", "movie.avi"),
    {"a word of no digest's length", "checksums  movie.avi", "SHA256SUMS", none},
    {"one space, as BSD tools write it reversed", sha256_hex + " movie.avi", "SHA256SUMS",
     "movie.avi"},
    {"one space before a star is binary mode", sha256_hex + " *movie.avi", "SHA256SUMS",
     "movie.avi"},
    // sha256sum -c takes a tab for the blank after the digest; a space after
    // it is the mode, a tab after a space is the name's.
    {"tab", sha256_hex + "\tmovie.avi", "SHA256SUMS", "movie.avi"},
    {"tab and a space", sha256_hex + "\t movie.avi", "SHA256SUMS", "movie.avi"},
    {"space and a tab", sha256_hex + " \tmovie.avi", "SHA256SUMS", "\tmovie.avi"},
    unchecked("tab after a damaged digest", "g" + sha256_hex.substr(1) + "\tmovie.avi",
              "SHA256SUMS", "movie.avi"),
    {"openssl dgst", "SHA2-256(movie.avi)= " + sha256_hex, "CHECKSUMS", "movie.avi"},
    {"openssl dgst of MD5", "MD5(movie.avi)= " + md5_hex, "SHA256SUMS", "movie.avi",
     digest_kind::md5, md5_hex},
    {"no name", sha256_hex + "  ", "SHA256SUMS", none},
    {"comment", "# " + sha256_hex + "  movie.avi", "SHA256SUMS", none},
    {"empty line", "", "SHA256SUMS", none},
    {"tagged", "SHA256 (movie0002.cut) = " + sha256_hex, "SHA256SUMS", "movie0002.cut"},
    {"tagged names its own kind", "MD5 (movie.avi) = " + md5_hex, "SHA256SUMS", "movie.avi",
     digest_kind::md5, md5_hex},
    {"tagged SHA-1 in an SFV list", "SHA1 (movie.avi) = " + sha1_hex, "movie.sfv", "movie.avi",
     digest_kind::sha1, sha1_hex},
    {"tagged SHA-512", "SHA512 (movie.avi) = " + upper(sha512_hex), "MD5SUMS", "movie.avi",
     digest_kind::sha512, sha512_hex},
    {"tagged SHA-384 in SHA256SUMS", "SHA384 (movie.avi) = " + hex_96, "SHA256SUMS", "movie.avi",
     digest_kind::sha384, hex_96},
    {"tagged SHA-224", "SHA224 (movie.avi) = " + hex_56, "CHECKSUMS", "movie.avi",
     digest_kind::sha224, hex_56},
    {"tagged BLAKE2b", "BLAKE2b (movie.avi) = " + hex_128, "CHECKSUMS", "movie.avi",
     digest_kind::blake2b_512, hex_128},
    {"tagged BLAKE2b of 384 bits", "BLAKE2b-384 (movie.avi) = " + hex_96, "CHECKSUMS",
     "movie.avi", digest_kind::blake2b_384, hex_96},
    {"tagged BLAKE2b of 256 bits in B3SUMS", "BLAKE2b-256 (movie.avi) = " + sha256_hex, "B3SUMS",
     "movie.avi", digest_kind::blake2b_256, sha256_hex},
    {"tagged name holding the separator", "SHA256 (a) = b) = " + sha256_hex, "SHA256SUMS",
     "a) = b"},
    {"tagged and escaped", "\\SHA256 (a\\nb) = " + sha256_hex, "SHA256SUMS", "a\nb"},
    unchecked("tagged with a digest of another kind", "SHA1 (movie.avi) = " + md5_hex, "MD5SUMS",
              "movie.avi"),
    unchecked("tagged BLAKE2b with a digest of another length",
              "BLAKE2b (movie.avi) = " + sha256_hex, "SHA256SUMS", "movie.avi"),
    unchecked("tagged BLAKE2b of 224 bits", "BLAKE2b-224 (movie.avi) = " + hex_56, "CHECKSUMS",
              "movie.avi"),
    unchecked("tagged with an unknown kind", "BLAKE3 (movie.avi) = " + sha256_hex, "SHA256SUMS",
              "movie.avi"),
    // cksum --base64, its padding and all.
    {"tagged in base64", "SHA256 (movie.avi) = ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0=",
     "SHA256SUMS", "movie.avi"},
    {"tagged MD5 in base64, two letters of padding", "MD5 (movie.avi) = kAFQmDzST7DWlj99KOF/cg==",
     "SHA256SUMS", "movie.avi", digest_kind::md5, md5_hex},
    {"tagged SHA-512 in base64",
     "SHA512 (movie.avi) = 3a81oZNherrMQXNJriBBMRLm+k6JqX6iCp7u5ktV05ohkpkqJ0/BqDa6PCOj/uu9RU1EI2Q86A4qmslPpUyknw==",
     "SHA256SUMS", "movie.avi", digest_kind::sha512, sha512_hex},
    unchecked("tagged base64 without its padding",
              "SHA256 (movie.avi) = ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0", "SHA256SUMS",
              "movie.avi"),
    unchecked("tagged base64 with a letter that is none",
              "SHA256 (movie.avi) = ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAF%0=", "SHA256SUMS",
              "movie.avi"),
    unchecked("tagged base64 padded inside",
              "MD5 (movie.avi) = kAFQmDzST7DWlj99KO=/cg==", "SHA256SUMS", "movie.avi"),
    // The separators sha256sum -c and rhash -c read: the name ends at the
    // last ")", blanks or none around the "=".
    {"tagged with no space before the bracket", "SHA256(movie.avi) = " + sha256_hex, "CHECKSUMS",
     "movie.avi"},
    {"tagged with no space before the equals sign", "SHA256 (movie.avi)= " + sha256_hex,
     "CHECKSUMS", "movie.avi"},
    {"tagged with no space around the equals sign", "SHA256 (movie.avi)=" + sha256_hex,
     "CHECKSUMS", "movie.avi"},
    {"tagged with blanks around the equals sign", "SHA256 (movie.avi)  =\t " + sha256_hex,
     "CHECKSUMS", "movie.avi"},
    {"tag padded with a tab", "MD5\t(movie.avi) = " + md5_hex, "CHECKSUMS", "movie.avi",
     digest_kind::md5, md5_hex},
    {"tag padded with many spaces", "MD5" + std::string(12, ' ') + "(movie.avi) = " + md5_hex,
     "CHECKSUMS", "movie.avi", digest_kind::md5, md5_hex},
    {"tagged with no separator", "SHA256 (movie0002.cut)", "SHA256SUMS", none},
    {"tagged with no equals sign", "SHA256 (movie0002.cut) " + sha256_hex, "SHA256SUMS", none},
    // cksum --base64 --untagged.
    {"untagged base64", "ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0=  movie.avi", "SHA256SUMS",
     "movie.avi"},
    {"untagged base64 told by its length", "kAFQmDzST7DWlj99KOF/cg==  movie.avi", "CHECKSUMS",
     "movie.avi", digest_kind::md5, md5_hex},
    unchecked("untagged base64 with a letter that is none",
              "ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAF%0=  movie.avi", "SHA256SUMS", "movie.avi"),
    {"tagged CRC32 in an SFV list", "CRC32 (movie0002.cut) = " + sfv_hex, "movie.sfv",
     "movie0002.cut", digest_kind::crc32, sfv_hex},
    // rhash --bsd pads its tags to a column.
    {"tag padded to a column", "MD5   (movie.avi) = " + md5_hex, "MD5SUMS", "movie.avi",
     digest_kind::md5, md5_hex},
    {"SHA-1 tag padded", "SHA1  (movie.avi) = " + sha1_hex, "CHECKSUMS", "movie.avi",
     digest_kind::sha1, sha1_hex},
    {"tagged CRC32 as rhash writes it", "CRC32 (movie0002.cut) = " + sfv_hex, "CHECKSUMS",
     "movie0002.cut", digest_kind::crc32, sfv_hex},
    // shasum --tag and openssl dgst name SHA-512/t with a slash.
    {"tagged SHA512/224", "SHA512/224 (movie.avi) = " + sha512_224_hex, "CHECKSUMS", "movie.avi",
     digest_kind::sha512_224, sha512_224_hex},
    {"tagged SHA512/256", "SHA512/256 (movie.avi) = " + sha256_hex, "SHA512SUMS", "movie.avi",
     digest_kind::sha512_256, sha256_hex},
    {"openssl dgst of SHA-512/224", "SHA2-512/224(movie.avi)= " + sha512_224_hex, "CHECKSUMS",
     "movie.avi", digest_kind::sha512_224, sha512_224_hex},
    unchecked("tagged SHA512/256 of another length", "SHA512/256 (movie.avi) = " + sha512_224_hex,
              "CHECKSUMS", "movie.avi"),
    unchecked("a tag with a slash of no algorithm tarnel checks",
              "SHA3/256 (movie.avi) = " + sha256_hex, "CHECKSUMS", "movie.avi"),
    // sha256sum -z ends lines in NULs and leaves names as they are.
    {"NUL-ended line with a backslash first", "\\" + sha256_hex + "  movie.avi", "SHA256SUMS",
     none, digest_kind::sha256, sha256_hex, line_says::entry, true},
    {"NUL-ended line with a backslash in the name", sha256_hex + "  movie\\n.avi", "SHA256SUMS",
     "movie\\n.avi", digest_kind::sha256, sha256_hex, line_says::entry, true},
    {"NUL-ended line with a line feed in the name", sha256_hex + "  movie\n.avi", "SHA256SUMS",
     "movie\n.avi", digest_kind::sha256, sha256_hex, line_says::entry, true},
    {"tagged with an empty name", "SHA256 () = " + sha256_hex, "SHA256SUMS", none},
    {"tagged with no digest", "SHA256 (movie.avi) = ", "SHA256SUMS", none},
    {"SFV", "movie0002.cut " + sfv_hex, "movie.sfv", "movie0002.cut", digest_kind::crc32,
     sfv_hex},
    {"SFV name with spaces", "my movie 2.cut  " + upper(sfv_hex) + " \t", "movie.sfv",
     "my movie 2.cut", digest_kind::crc32, sfv_hex},
    {"SFV name with a backslash", "\\cuts\\movie0002.cut " + sfv_hex, "movie.sfv",
     "\\cuts\\movie0002.cut", digest_kind::crc32, sfv_hex},
    {"SFV comment", "; movie0002.cut " + sfv_hex, "movie.sfv", none},
    {"SFV without a name", sfv_hex, "movie.sfv", none},
    unchecked("SFV digest too long", "movie0002.cut 0" + sfv_hex, "movie.sfv", "movie0002.cut"),
    unchecked("SFV digest that is no hex", "movie0002.cut 7DCA907g", "movie.sfv", "movie0002.cut"),
    {"GNU layout in an SFV list", sha256_hex + "  movie.avi", "movie.sfv", none},
    {"GNU layout with a CRC in an SFV list", "00000000  movie0001.cut", "movie.sfv", none},
    {"NUL inside the name", sha256_hex + std::string("  movie.avi\0.txt", 16), "SHA256SUMS",
     none},
};

void PrintTo(const LineCase& c, std::ostream* os) { *os << c.label; }

class LineTable : public ::testing::TestWithParam<LineCase> {};

TEST_P(LineTable, NameKindAndDigest)
{
    const LineCase& c = GetParam();
    list_form form{};
    // The form comes from list_form_of and is not built by hand, so a row also depends on its
    // list's name being recognised; if it is not, the test stops here, before the parser gets an
    // empty form.
    ASSERT_TRUE(list_form_of(c.list, form));
    // The parser works on a copy, so nothing it does to the bytes can reach the table. The added
    // NUL belongs to the string but not to the length passed on: for the empty line the buffer
    // holds one byte and the length is 0.
    std::string line = c.line + '\0';
    list_line parsed{};
    const line_says says = parse_list_line(line.data(), c.line.size(), form, c.names_as_written, parsed);
    // For these rows the verdict is all that counts. Their kind, digest and says fields hold the
    // defaults and are not looked at.
    if (c.name == none) {
        EXPECT_EQ(says, line_says::nothing) << parsed.name;
        return;
    }
    // A wrong verdict ends the test here, because the fields compared below are only expected to
    // hold something when the verdict is the right one.
    ASSERT_EQ(says, c.says) << parsed.why;
    EXPECT_EQ(parsed.name, c.name);
    if (says == line_says::unchecked) {
        // A line that cannot be checked must come with a reason. Only its presence is tested, so
        // the wording can change without touching the table.
        EXPECT_STRNE(parsed.why, "");
        return;
    }
    EXPECT_EQ(parsed.kind, c.kind);
    // The number of bytes is taken from the expected text, two digits to a byte: 64 digits compare
    // 32 bytes, and a CRC's 8 digits compare 4. A digest of another length is noticed through the
    // kind, checked just before.
    EXPECT_EQ(hex_text(parsed.digest, c.digest.size() / 2), c.digest);
}

INSTANTIATE_TEST_SUITE_P(Lines, LineTable, ::testing::ValuesIn(line_cases), case_name<LineCase>);

// A file's name, and what it says as a list's: no list, its layout, and the
// algorithm of its untagged lines.
struct ListNameCase {
    const char* label;
    const char* name;
    // When false, the name must be refused and the remaining fields mean nothing.
    bool list;
    // The fields after this one are compared only for the untagged layout; the sfv and crc_file
    // rows leave them at their defaults.
    list_layout layout = list_layout::untagged;
    untagged_lines untagged = untagged_lines::one_kind;
    // Compared only when the untagged lines are of one_kind. Rows with another value there write
    // sha256 merely to reach the algorithm, which comes after it.
    digest_kind kind = digest_kind::sha256;
    // Empty for every list whose untagged lines can be checked. For a not_checked list it is the
    // word before "sums" or "sum" in capitals: b3sums.txt gives B3, and moviesums.txt gives MOVIE.
    const char* algorithm = "";
};

// A short name for the rows below, which must spell out the layout whenever they set a field after
// it.
constexpr list_layout untagged = list_layout::untagged;

// The rows mark where a name starts and stops being a list. SHA256SUM alone is none, yet
// sha256sum.txt and movie.sha256sum are. CHECKSUM counts alone or after a hyphen, but nochecksum
// does not, nor does possum. The ending has to be the last thing in the name, apart from .txt:
// SHA256SUMS.bak is refused. A bare sums.txt leaves the kind to the digest's length, while an
// unknown word before it, as in moviesums.txt, makes a list whose untagged lines are not checked.
const ListNameCase list_name_cases[] = {
    {"SHA256SUMS", "SHA256SUMS", true},
    {"lower case with txt", "sha256sums.txt", true},
    {"upper case with txt", "SHA256SUMS.TXT", true},
    {"a release's", "tarnel-1.0-SHA512SUMS", true, untagged, untagged_lines::one_kind,
     digest_kind::sha512},
    {"MD5SUMS", "MD5SUMS", true, untagged, untagged_lines::one_kind, digest_kind::md5},
    {"SHA224SUMS", "SHA224SUMS", true, untagged, untagged_lines::one_kind, digest_kind::sha224},
    {"folder's list", "Downloads.sha256", true},
    {"pieces md5", "pieces.MD5", true, untagged, untagged_lines::one_kind, digest_kind::md5},
    {"output sha384", "movie.avi.sha384", true, untagged, untagged_lines::one_kind,
     digest_kind::sha384},
    {"B2SUMS", "B2SUMS", true, untagged, untagged_lines::blake2b},
    {"b2", "movie.b2", true, untagged, untagged_lines::blake2b},
    {"blake2b", "movie.BLAKE2B", true, untagged, untagged_lines::blake2b},
    {"CHECKSUMS", "CHECKSUMS", true, untagged, untagged_lines::by_length},
    {"checksums.txt", "checksums.txt", true, untagged, untagged_lines::by_length},
    {"sums.txt", "sums.txt", true, untagged, untagged_lines::by_length},
    {"B3SUMS", "B3SUMS", true, untagged, untagged_lines::not_checked, digest_kind::sha256, "B3"},
    {"b3sums.txt", "b3sums.txt", true, untagged, untagged_lines::not_checked, digest_kind::sha256,
     "B3"},
    {"XXH64SUMS", "XXH64SUMS", true, untagged, untagged_lines::not_checked, digest_kind::sha256,
     "XXH64"},
    {"BLAKE2sSUMS", "BLAKE2sSUMS", true, untagged, untagged_lines::not_checked,
     digest_kind::sha256, "BLAKE2S"},
    {"XXHSUMS", "XXHSUMS", true, untagged, untagged_lines::not_checked, digest_kind::sha256, "XXH"},
    {"a word before sums", "moviesums.txt", true, untagged, untagged_lines::not_checked,
     digest_kind::sha256, "MOVIE"},
    {"SHA-256SUMS", "SHA-256SUMS", true},
    {"SHA2-256SUMS", "SHA2-256SUMS", true},
    {"a release's checksums", "tarnel-1.0-checksums.txt", true, untagged, untagged_lines::by_length},
    {"SHA3-256SUMS", "SHA3-256SUMS", true, untagged, untagged_lines::not_checked,
     digest_kind::sha256, "SHA3-256"},
    {"sha256sum ending", "movie.sha256sum", true},
    {"md5sum ending in capitals", "movie.MD5SUM", true, untagged, untagged_lines::one_kind,
     digest_kind::md5},
    {"sha1sum ending", "movie.avi.sha1sum", true, untagged, untagged_lines::one_kind,
     digest_kind::sha1},
    {"sha512sum ending", "movie.sha512sum", true, untagged, untagged_lines::one_kind,
     digest_kind::sha512},
    {"sha384sum ending", "movie.sha384sum", true, untagged, untagged_lines::one_kind,
     digest_kind::sha384},
    {"b3sum ending", "movie.b3sum", true, untagged, untagged_lines::not_checked,
     digest_kind::sha256, "B3"},
    {"sha256sum.txt", "sha256sum.txt", true},
    {"md5sum.txt", "md5sum.txt", true, untagged, untagged_lines::one_kind, digest_kind::md5},
    {"a release's sha256sum.txt", "tarnel-1.0.sha256sum.txt", true},
    {"checksum.txt", "checksum.txt", true, untagged, untagged_lines::by_length},
    {"b2sum.txt", "b2sum.txt", true, untagged, untagged_lines::blake2b},
    {"CHECKSUM", "CHECKSUM", true, untagged, untagged_lines::by_length},
    {"an image's CHECKSUM", "Fedora-Workstation-39-1.5-x86_64-CHECKSUM", true, untagged,
     untagged_lines::by_length},
    {"a word ending in sum", "possum", false},
    {"checksum within a word", "nochecksum", false},
    {"sum alone after a dot", "movie.sum", false},
    {"sfv", "movie.SFV", true, list_layout::sfv},
    {"crc", "movie.crc", true, list_layout::crc_file},
    {"a piece", "movie0001.cut", false},
    {"the output", "movie.avi", false},
    {"notes", "notes.txt", false},
    {"sums with more", "SHA256SUMS.bak", false},
    {"one sum", "SHA256SUM", false},
    {"the job file", "tarnel.txt", false},
};

void PrintTo(const ListNameCase& c, std::ostream* os) { *os << c.label; }

class ListNameTable : public ::testing::TestWithParam<ListNameCase> {};

TEST_P(ListNameTable, WhatTheNameSays)
{
    const ListNameCase& c = GetParam();
    list_form form{};
    // This has to be an ASSERT: were a list's name refused, the checks below would compare a form
    // that was never filled in.
    ASSERT_EQ(list_form_of(c.name, form), c.list);
    if (!c.list)
        return;
    EXPECT_EQ(form.layout, c.layout);
    if (c.layout != list_layout::untagged)
        return;
    EXPECT_EQ(form.untagged, c.untagged);
    // The kind has a meaning only when the name fixes one algorithm. For by_length, blake2b and
    // not_checked lists it is left out, so list_form_of may leave anything there.
    if (c.untagged == untagged_lines::one_kind) {
        EXPECT_EQ(form.kind, c.kind);
    }
    EXPECT_STREQ(form.algorithm, c.algorithm);
}

INSTANTIATE_TEST_SUITE_P(ListNames, ListNameTable, ::testing::ValuesIn(list_name_cases),
                         case_name<ListNameCase>);

// The working directory, as the program reads it.
const std::string working = fs::current_path().string();

// An entry of a list in a directory, and the file of the job it names: its
// piece number, 0 for the output, -1 for none.
struct NameCase {
    const char* label;
    // The directory is the list's own, either empty or ending in a slash, so that the entry can
    // follow it directly: "cuts/" and "movie0002.cut" make cuts/movie0002.cut, which is piece 2 of
    // the base cuts/movie.
    std::string base, output, directory, entry;
    std::int32_t file;
};

// A piece is the base, at least four digits and .cut. A fifth digit is taken only when the number
// needs it: movie10000.cut is piece 10000, but movie00002.cut is no piece. The largest number is
// 2147483647, the top of a 32-bit int; one more gives -1 and must not wrap round. The rows with an
// absolute path use the working directory as it was when the program started, so a test that
// changed directory before them would break them.
const NameCase name_cases[] = {
    {"piece beside the list", "movie", "movie.avi", "", "movie0002.cut", 2},
    {"piece after ./", "movie", "movie.avi", "", "./movie0002.cut", 2},
    {"piece after doubled separators", "movie", "movie.avi", "", ".//./movie0002.cut", 2},
    {"the output", "movie", "movie.avi", "", "movie.avi", 0},
    {"the output after ./", "movie", "movie.avi", "", "./movie.avi", 0},
    {"another file", "movie", "movie.avi", "", "notes.txt", -1},
    {"another base", "movie", "movie.avi", "", "film0002.cut", -1},
    // One list for both discs: the other's names have the same length.
    {"another base of the same length", "cd1_", "cd1_.iso", "", "cd2_0001.cut", -1},
    {"three digits", "movie", "movie.avi", "", "movie002.cut", -1},
    {"five digits with a leading zero", "movie", "movie.avi", "", "movie00002.cut", -1},
    {"five digits", "movie", "movie.avi", "", "movie10000.cut", 10000},
    {"number zero", "movie", "movie.avi", "", "movie0000.cut", -1},
    {"number past the counter", "movie", "movie.avi", "", "movie2147483648.cut", -1},
    {"largest number", "movie", "movie.avi", "", "movie2147483647.cut", 2147483647},
    {"another extension", "movie", "movie.avi", "", "movie0002.cutx", -1},
    {"no extension", "movie", "movie.avi", "", "movie0002", -1},
    {"pieces in a directory, list in the parent", "cuts/movie", "movie.avi", "",
     "cuts/movie0002.cut", 2},
    {"pieces in a directory, list beside them", "cuts/movie", "movie.avi", "cuts/",
     "movie0002.cut", 2},
    {"list beside the pieces naming the output above", "cuts/movie", "movie.avi", "cuts/",
     "movie.avi", -1},
    {"list beside the output in a directory", "movie", "out/movie.avi", "out/", "movie.avi", 0},
    {"piece named from the parent without its directory", "cuts/movie", "movie.avi", "",
     "movie0002.cut", -1},
    {"absolute entry", "/srv/cuts/movie", "movie.avi", "/srv/cuts/", "/srv/cuts/movie0003.cut", 3},
    {"absolute directory", "/srv/cuts/movie", "movie.avi", "/srv/cuts/", "movie0003.cut", 3},
    {"empty base name", "", "out.bin", "", "0007.cut", 7},
    {"dotted base directory", "./cuts/./movie", "movie.avi", "./cuts/./", "./movie0001.cut", 1},
    {"empty name", "movie", "movie.avi", "", "", -1},
    // Read as absolute names: the working directory stands before relative ones.
    {"absolute output, pieces named from its directory", "cuts/movie", working + "/movie.avi",
     working + "/", "cuts/movie0002.cut", 2},
    {"absolute output, relative entry for it", "movie", working + "/movie.avi", "", "movie.avi", 0},
    {"absolute entry for a relative piece", "movie", "movie.avi", "", working + "/movie0002.cut", 2},
    {"absolute entry in a list beside relative pieces", "cuts/movie", "movie.avi", "cuts/",
     working + "/cuts/movie0002.cut", 2},
    {"absolute entry elsewhere", "movie", "movie.avi", "", "/elsewhere/movie0002.cut", -1},
    // ".." is left to the file's identity: the directory above may be a link.
    {"parent spelt in the entry", "movie", "movie.avi", "../", "work/movie0002.cut", -1},
};

void PrintTo(const NameCase& c, std::ostream* os) { *os << c.label; }

class NameTable : public ::testing::TestWithParam<NameCase> {};

TEST_P(NameTable, FileNamed)
{
    const NameCase& c = GetParam();
    // The names go into the program's own fixed buffers, where snprintf cuts a name that is too
    // long without a word. The rows built on the working directory would then fail in a very deep
    // folder, through the cut and not through file_named.
    std::snprintf(base_name, sizeof base_name, "%s", c.base.c_str());
    std::snprintf(output_name, sizeof output_name, "%s", c.output.c_str());
    EXPECT_EQ(file_named(c.directory.c_str(), c.entry.c_str()), c.file);
}

INSTANTIATE_TEST_SUITE_P(Names, NameTable, ::testing::ValuesIn(name_cases), case_name<NameCase>);

// An entry's last part that may name one of the job's files where a file
// system folds names, and which: piece number, 0 for the output, -1 for none.
// Only these cost a status call.
struct LikeCase {
    const char* label;
    // There is no directory here: only the last part of the entry counts, so ../x/Movie0002.Cut
    // still resembles piece 2 of cuts/movie.
    std::string base, output, entry;
    std::int32_t file;
};

// The base is taken off before the digits are read, so the same digits can mean different pieces:
// CD10001.cut is piece 1 for the base cd1, and cd10001.cut is piece 10001 for the base cd. For
// cd1, cd1001.cut leaves only three digits and is no piece. The accent rows spell one letter as a
// single character and as an e with a combining accent. Their literals are split before the digits
// because a hex escape takes in all the hex digits after it: \x89 followed directly by 0002 would
// be read as one escape.
const LikeCase like_cases[] = {
    {"same spelling", "movie", "movie.avi", "movie0002.cut", 2},
    {"capitals", "movie", "movie.avi", "MOVIE0002.CUT", 2},
    {"in another directory", "cuts/movie", "movie.avi", "../x/Movie0002.Cut", 2},
    {"trailing dots and spaces", "movie", "movie.avi", "movie0002.cut. .", 2},
    {"output in capitals", "movie", "out/Movie.avi", "MOVIE.AVI", 0},
    {"accented capital", "caf\xC3\xA9", "x", "CAF\xC3\x89" "0002.cut", 2},
    {"accent combining", "caf\xC3\xA9", "x", "cafe\xCC\x81" "0002.cut", 2},
    {"Cyrillic capitals", "\xD1\x84\xD0\xB8\xD0\xBB\xD1\x8C\xD0\xBC", "x",
     "\xD0\xA4\xD0\x98\xD0\x9B\xD0\xAC\xD0\x9C" "0003.cut", 3},
    {"Greek capitals", "\xCF\x84\xCE\xB1\xCE\xBD\xCE\xB9\xCE\xB1", "x",
     "\xCE\xA4\xCE\x91\xCE\x9D\xCE\x99\xCE\x91" "0003.cut", 3},
    {"digits that end the base", "cd1", "x", "CD10001.cut", 1},
    {"digits of a shorter base", "cd", "x", "cd10001.cut", 10001},
    {"too few digits after the base", "cd1", "x", "cd1001.cut", -1},
    {"another base", "movie", "movie.avi", "film0002.cut", -1},
    {"another base of the same length", "movie", "movie.avi", "mouse0002.cut", -1},
    {"three digits", "movie", "movie.avi", "movie002.cut", -1},
    {"another extension", "movie", "movie.avi", "movie0002.cux", -1},
    {"another file", "movie", "movie.avi", "notes.txt", -1},
    {"the output's name with more", "movie", "movie.avi", "movie.avi.bak", -1},
    {"empty base name", "", "out.bin", "0007.CUT", 7},
};

void PrintTo(const LikeCase& c, std::ostream* os) { *os << c.label; }

class LikeTable : public ::testing::TestWithParam<LikeCase> {};

TEST_P(LikeTable, FileResembled)
{
    const LikeCase& c = GetParam();
    std::snprintf(base_name, sizeof base_name, "%s", c.base.c_str());
    std::snprintf(output_name, sizeof output_name, "%s", c.output.c_str());
    // A number here says only that the entry may be that file, so capitals give a piece on every
    // system, where file_named gives one only if names_ignore_case() holds.
    EXPECT_EQ(file_resembled(c.entry.c_str()), c.file);
}

INSTANTIATE_TEST_SUITE_P(Likenesses, LikeTable, ::testing::ValuesIn(like_cases),
                         case_name<LikeCase>);

// Linux tells names apart by their letter case.
TEST(NameCase, OtherLetterCaseIsAnotherFile)
{
    // This test has no table row to take the names from, and the globals may still hold those of
    // an earlier test, so both are set here as well.
    std::snprintf(base_name, sizeof base_name, "movie");
    std::snprintf(output_name, sizeof output_name, "movie.avi");
    // The expected value follows names_ignore_case(), so the test holds on either kind of system:
    // MOVIE0002.CUT is piece 2 where case is ignored and no file of the job elsewhere. The next
    // check does the same for the output, whose number is 0.
    EXPECT_EQ(file_named("", "MOVIE0002.CUT"), names_ignore_case() ? 2 : -1);
    EXPECT_EQ(file_named("", "Movie.AVI"), names_ignore_case() ? 0 : -1);
}

} // namespace
