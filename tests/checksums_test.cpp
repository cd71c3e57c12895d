// The platform's checksums against published values, and the reader of the
// checksum lists against a table of lines.
#include "case_name.h"
#include "joiner.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

std::string hex(const unsigned char* bytes, std::size_t size)
{
    std::string text;
    for (std::size_t i = 0; i < size; ++i) {
        char pair[3];
        std::snprintf(pair, sizeof pair, "%02x", bytes[i]);
        text += pair;
    }
    return text;
}

struct DigestCase {
    const char* label;
    digest_kind kind;
    std::string bytes;
    std::string digest;
};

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

class DigestTable : public ::testing::TestWithParam<DigestCase> {};

// Each slot runs on its own: a piece's and the output's over the same bytes
// in different pieces, and a slot begun again forgets what it took before.
TEST_P(DigestTable, EverySlotGivesThePublishedValue)
{
    const DigestCase& c = GetParam();
    for (int slot = 0; slot < digest_slots; ++slot) {
        ASSERT_TRUE(digest_begin(slot, c.kind));
        ASSERT_TRUE(digest_add(slot, "noise", 5));
        ASSERT_TRUE(digest_begin(slot, c.kind));
    }
    for (int slot = 0; slot < digest_slots; ++slot) {
        const std::size_t half = c.bytes.size() / 2;
        ASSERT_TRUE(digest_add(slot, c.bytes.data(), slot % 2 == 0 ? half : c.bytes.size()));
        if (slot % 2 == 0) {
            ASSERT_TRUE(digest_add(slot, c.bytes.data() + half, c.bytes.size() - half));
        }
    }
    for (int slot = 0; slot < digest_slots; ++slot) {
        unsigned char digest[digest_max_size];
        const std::size_t size = digest_end(slot, digest);
        EXPECT_EQ(hex(digest, size), c.digest) << "slot " << slot;
    }
}

INSTANTIATE_TEST_SUITE_P(Digests, DigestTable, ::testing::ValuesIn(digest_cases),
                         case_name<DigestCase>);

} // namespace
