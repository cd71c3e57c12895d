// Digests that are published or that other tools make (b2sum for BLAKE2b's
// shorter lengths), and a slot's digest of bytes given in pieces: what the
// checksum unit's tests check it against.
#ifndef TARNEL_TESTS_KNOWN_DIGESTS_H
#define TARNEL_TESTS_KNOWN_DIGESTS_H

#include "hex_text.h"
#include "joiner.h"

#include <algorithm>
#include <cstddef>
#include <ostream>
#include <string>
#include <vector>

// Tests pair each row of a table of kind, input and expected hex with a routine that feeds that
// input to a slot and returns its digest as text, so a check is one string comparison. The cuts
// decide where the input is split, and must leave the digest unchanged. The inputs are shared
// objects that the rows point to, and a failure in the slot comes back as words in place of hex.
// The million bytes fill 15625 blocks of 64 bytes exactly, but 7812 blocks of 128 with 64 bytes
// left over.
inline const std::string million_a(1000000, 'a');

// One row holds only pointers and a kind, so copying it as a test parameter is cheap and copies no
// input. What it points to must therefore live as long as the tests do.
struct DigestCase {
    const char* label;
    digest_kind kind;
    const std::string* input;
    // Two lower-case digits for each digest byte, leading zeros kept, because hex_text writes them
    // so and the texts are compared as they stand: four CRC 32 bytes make eight digits.
    const char* hex;
};

// A failing case is named, not dumped as bytes.
inline void PrintTo(const DigestCase& c, std::ostream* out) { *out << c.label; }

// Named objects, not literals in the table, since a row stores the address of a std::string.
inline const std::string no_bytes;
inline const std::string abc = "abc";

// Each kind has the same three inputs. A digest too long for one line is written as two adjacent
// literals that the language joins, 64 and 32 digits for SHA 384; a comma between them would start
// another member.
inline const DigestCase digest_cases[] = {
    {"MD5 of nothing", digest_kind::md5, &no_bytes, "d41d8cd98f00b204e9800998ecf8427e"},
    {"MD5 of abc", digest_kind::md5, &abc, "900150983cd24fb0d6963f7d28e17f72"},
    {"MD5 of a million a", digest_kind::md5, &million_a, "7707d6ae4e027c70eea2a935c2296f21"},
    {"SHA 1 of nothing", digest_kind::sha1, &no_bytes, "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
    {"SHA 1 of abc", digest_kind::sha1, &abc, "a9993e364706816aba3e25717850c26c9cd0d89d"},
    {"SHA 1 of a million a", digest_kind::sha1, &million_a,
     "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
    {"SHA 224 of nothing", digest_kind::sha224, &no_bytes,
     "d14a028c2a3a2bc9476102bb288234c415a2b01f828ea62ac5b3e42f"},
    {"SHA 224 of abc", digest_kind::sha224, &abc,
     "23097d223405d8228642a477bda255b32aadbce4bda0b3f7e36c9da7"},
    {"SHA 224 of a million a", digest_kind::sha224, &million_a,
     "20794655980c91d8bbb4c1ea97618a4bf03f42581948b2ee4ee7ad67"},
    {"SHA 256 of nothing", digest_kind::sha256, &no_bytes,
     "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    {"SHA 256 of abc", digest_kind::sha256, &abc,
     "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {"SHA 256 of a million a", digest_kind::sha256, &million_a,
     "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    {"SHA 384 of nothing", digest_kind::sha384, &no_bytes,
     "38b060a751ac96384cd9327eb1b1e36a21fdb71114be07434c0cc7bf63f6e1da"
     "274edebfe76f65fbd51ad2f14898b95b"},
    {"SHA 384 of abc", digest_kind::sha384, &abc,
     "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed"
     "8086072ba1e7cc2358baeca134c825a7"},
    {"SHA 384 of a million a", digest_kind::sha384, &million_a,
     "9d0e1809716474cb086e834e310a4a1ced149e9c00f248527972cec5704c2a5b"
     "07b8b3dc38ecc4ebae97ddd87f3d8985"},
    {"SHA 512 of nothing", digest_kind::sha512, &no_bytes,
     "cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce"
     "47d0d13c5d85f2b0ff8318d2877eec2f63b931bd47417a81a538327af927da3e"},
    {"SHA 512 of abc", digest_kind::sha512, &abc,
     "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a"
     "2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f"},
    {"SHA 512 of a million a", digest_kind::sha512, &million_a,
     "e718483d0ce769644e2e42c7bc15b4638e1f98b13b2044285632a803afa973eb"
     "de0ff244877ea60a4cb0432ce577c31beb009c5c2c49aa2e4eadb217ad8cc09b"},
    {"BLAKE2b 160 of nothing", digest_kind::blake2b_160, &no_bytes,
     "3345524abf6bbe1809449224b5972c41790b6cf2"},
    {"BLAKE2b 160 of abc", digest_kind::blake2b_160, &abc,
     "384264f676f39536840523f284921cdc68b6846b"},
    {"BLAKE2b 160 of a million a", digest_kind::blake2b_160, &million_a,
     "9b512a5ed7d52ddeb8d8762e4b6dd880b25ea54d"},
    {"BLAKE2b 256 of nothing", digest_kind::blake2b_256, &no_bytes,
     "0e5751c026e543b2e8ab2eb06099daa1d1e5df47778f7787faab45cdf12fe3a8"},
    {"BLAKE2b 256 of abc", digest_kind::blake2b_256, &abc,
     "bddd813c634239723171ef3fee98579b94964e3bb1cb3e427262c8c068d52319"},
    {"BLAKE2b 256 of a million a", digest_kind::blake2b_256, &million_a,
     "0741850f36cba4259628355d1073e24ddb9ca0e1bfac36fd39ae5dc2101e23a4"},
    {"BLAKE2b 384 of nothing", digest_kind::blake2b_384, &no_bytes,
     "b32811423377f52d7862286ee1a72ee540524380fda1724a6f25d7978c6fd324"
     "4a6caf0498812673c5e05ef583825100"},
    {"BLAKE2b 384 of abc", digest_kind::blake2b_384, &abc,
     "6f56a82c8e7ef526dfe182eb5212f7db9df1317e57815dbda46083fc30f54ee6"
     "c66ba83be64b302d7cba6ce15bb556f4"},
    {"BLAKE2b 384 of a million a", digest_kind::blake2b_384, &million_a,
     "92650b7746765a98701ec2077c3603127c62525c8543477c8519d6cc53ac5a9f"
     "0098ed56eb7aaf03ca50bfe046e7bba3"},
    {"BLAKE2b 512 of nothing", digest_kind::blake2b_512, &no_bytes,
     "786a02f742015903c6c6fd852552d272912f4740e15847618a86e217f71f5419"
     "d25e1031afee585313896444934eb04b903a685b1448b755d56f701afe9be2ce"},
    {"BLAKE2b 512 of abc", digest_kind::blake2b_512, &abc,
     "ba80a53f981c4d0d6a2797b69f12f6e94c212f14685ac4b74b12bb6fdbffa2d1"
     "7d87c5392aab792dc252d5de4533cc9518d38aa8dbf1925ab92386edd4009923"},
    {"BLAKE2b 512 of a million a", digest_kind::blake2b_512, &million_a,
     "98fb3efb7206fd19ebf69b6f312cf7b64e3b94dbe1a17107913975a793f177e1"
     "d077609d7fba363cbba00d05f7aa4e4fa8715d6428104c0a75643b0ff3fd3eaf"},
    {"CRC 32 of nothing", digest_kind::crc32, &no_bytes, "00000000"},
    {"CRC 32 of abc", digest_kind::crc32, &abc, "352441c2"},
    {"CRC 32 of a million a", digest_kind::crc32, &million_a, "dc25bfbc"},
    {"SHA 512 224 of nothing", digest_kind::sha512_224, &no_bytes,
     "6ed0dd02806fa89e25de060c19d3ac86cabb87d6a0ddd05c333b84f4"},
    {"SHA 512 224 of abc", digest_kind::sha512_224, &abc,
     "4634270f707b6a54daae7530460842e20e37ed265ceee9a43e8924aa"},
    {"SHA 512 224 of a million a", digest_kind::sha512_224, &million_a,
     "37ab331d76f0d36de422bd0edeb22a28accd487b7a8453ae965dd287"},
    {"SHA 512 256 of nothing", digest_kind::sha512_256, &no_bytes,
     "c672b8d1ef56ed28ab87c3622c5114069bdd3ad7b8f9737498d0c01ecef0967a"},
    {"SHA 512 256 of abc", digest_kind::sha512_256, &abc,
     "53048e2681941ef99b2e29b76b4c7dabe4c2d0c634fc6d46e0e2f13107e7af23"},
    {"SHA 512 256 of a million a", digest_kind::sha512_256, &million_a,
     "9a59a052930187a97038cae692f30708aa6491923ef5194394dc68d56c74fb21"},
};

// Pieces of odd sizes, none a multiple of a hash's 64- or 128-byte block, and
// an empty one among them.
inline std::vector<std::size_t> odd_cuts(std::size_t total)
{
    // The running totals matter as well as the sizes: 1 and 63 end at byte 64, the empty piece
    // arrives on that boundary, 65 leads to 129, one past a 128-byte block, and 127 to 256.
    const std::size_t sizes[] = {1, 63, 0, 65, 127, 129, 4095, 65537, 333333};
    std::vector<std::size_t> cuts;
    // The sizes repeat until total is used up: a million bytes take two rounds of 403350, then a
    // third whose last piece is 123283. An empty piece takes nothing off total, so the loop ends
    // only because other sizes are above zero. A total of 0 gives no cuts.
    for (std::size_t i = 0; total > 0; ++i) {
        // The last piece shrinks to what is left, so the cuts add up to total exactly: 3 gives 1
        // and 2.
        const std::size_t size = std::min(total, sizes[i % (sizeof sizes / sizeof *sizes)]);
        cuts.push_back(size);
        total -= size;
    }
    return cuts;
}

// The digest of the bytes given to the slot in the pieces that cuts names.
inline std::string digest_in_pieces(int slot, const std::string& bytes,
                             const std::vector<std::size_t>& cuts)
{
    // The slot must already be started for the wanted kind, as nothing here chooses one. The cuts
    // must not add up to more than bytes holds, since at is not checked against its size.
    std::size_t at = 0;
    for (std::size_t size : cuts) {
        // An empty piece is passed on too. The message gives the offset where the refused piece
        // starts, and its spaces keep it from equalling any hex digest; digest_end is then not
        // called.
        if (!digest_add(slot, bytes.data() + at, size))
            return "add failed at byte " + std::to_string(at);
        at += size;
    }
    unsigned char digest[digest_max_size];
    // The buffer has room for the longest digest, and length says how much of it this kind filled,
    // so hex_text reads none of the unset rest. A length of 0 means failure.
    const std::size_t length = digest_end(slot, digest);
    return length == 0 ? "end failed" : hex_text(digest, length);
}

#endif
