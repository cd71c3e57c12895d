// Checksums on Linux: OpenSSL's libcrypto for the hashes (it uses the CPU's
// SHA instructions where there are any), zlib for SFV's CRC-32.
#include "joiner.h"

#include <openssl/evp.h>
#include <zlib.h>

#include <climits>

static EVP_MD_CTX* contexts[digest_slots];
static digest_kind kinds[digest_slots];
static uLong crcs[digest_slots];

// Each algorithm is looked up once: an implicit lookup on every start would
// cost a lock and a search per piece.
static const EVP_MD* algorithm(digest_kind kind)
{
    static const char* const names[] = {"MD5", "SHA1", "SHA256", "SHA512"};
    static EVP_MD* fetched[digest_kinds];
    const int index = static_cast<int>(kind);
    if (fetched[index] == nullptr)
        fetched[index] = EVP_MD_fetch(nullptr, names[index], nullptr);
    return fetched[index];
}

bool digest_begin(int slot, digest_kind kind)
{
    kinds[slot] = kind;
    if (kind == digest_kind::crc32) {
        crcs[slot] = crc32(0, Z_NULL, 0);
        return true;
    }
    if (contexts[slot] == nullptr)
        contexts[slot] = EVP_MD_CTX_new();
    const EVP_MD* md = algorithm(kind);
    return contexts[slot] != nullptr && md != nullptr &&
           EVP_DigestInit_ex(contexts[slot], md, nullptr) == 1;
}

bool digest_add(int slot, const void* bytes, std::size_t size)
{
    if (kinds[slot] != digest_kind::crc32)
        return EVP_DigestUpdate(contexts[slot], bytes, size) == 1;
    // zlib takes at most UINT_MAX bytes a call.
    const auto* from = static_cast<const Bytef*>(bytes);
    while (size > 0) {
        const uInt part = size > UINT_MAX ? UINT_MAX : static_cast<uInt>(size);
        crcs[slot] = crc32(crcs[slot], from, part);
        from += part;
        size -= part;
    }
    return true;
}

std::size_t digest_end(int slot, unsigned char* into)
{
    if (kinds[slot] == digest_kind::crc32) {
        for (int i = 0; i < 4; ++i)
            into[i] = static_cast<unsigned char>(crcs[slot] >> (24 - 8 * i));
        return 4;
    }
    unsigned int size = 0;
    return EVP_DigestFinal_ex(contexts[slot], into, &size) == 1 ? size : 0;
}
