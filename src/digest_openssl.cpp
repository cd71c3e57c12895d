// Checksums on Linux: OpenSSL's libcrypto for the hashes (it uses the CPU's
// SHA instructions where there are any), zlib for SFV's CRC-32.
#include "joiner.h"

#include <dlfcn.h>
#include <openssl/evp.h>
#include <zlib.h>

#include <climits>

// libcrypto is loaded only by a join that has a list to check: linked in, its
// loading cost every run 0.74 ms of CPU (least of 300 starts), 2.7 times what
// a program that does nothing takes, and more than a join of 8 x 32 MiB of
// shared blocks on XFS.
struct crypto_calls {
    decltype(&EVP_MD_fetch) fetch;
    decltype(&EVP_MD_CTX_new) context;
    decltype(&EVP_DigestInit_ex) init;
    decltype(&EVP_DigestUpdate) update;
    decltype(&EVP_DigestFinal_ex) final;
};
static crypto_calls crypto;
static bool crypto_loaded;

template <typename Call>
static bool find_call(void* library, const char* name, Call& call)
{
    call = reinterpret_cast<Call>(dlsym(library, name));
    return call != nullptr;
}

static bool load_crypto()
{
    static bool tried;
    if (tried)
        return crypto_loaded;
    tried = true;
    void* library = dlopen(TARNEL_LIBCRYPTO, RTLD_NOW | RTLD_LOCAL);
    crypto_loaded = library != nullptr && find_call(library, "EVP_MD_fetch", crypto.fetch) &&
                    find_call(library, "EVP_MD_CTX_new", crypto.context) &&
                    find_call(library, "EVP_DigestInit_ex", crypto.init) &&
                    find_call(library, "EVP_DigestUpdate", crypto.update) &&
                    find_call(library, "EVP_DigestFinal_ex", crypto.final);
    return crypto_loaded;
}

static EVP_MD_CTX* contexts[digest_slots];
static digest_kind kinds[digest_slots];
static uLong crcs[digest_slots];

// Each algorithm is looked up once: an implicit lookup on every start would
// cost a lock and a search per piece.
static const EVP_MD* algorithm(digest_kind kind)
{
    static const char* const names[] = {"MD5", "SHA1", "SHA224", "SHA256", "SHA384", "SHA512"};
    static EVP_MD* fetched[digest_kinds];
    const int index = static_cast<int>(kind);
    if (index >= static_cast<int>(sizeof names / sizeof *names))
        return nullptr;
    if (fetched[index] == nullptr)
        fetched[index] = crypto.fetch(nullptr, names[index], nullptr);
    return fetched[index];
}

bool digest_begin(int slot, digest_kind kind)
{
    kinds[slot] = kind;
    if (kind == digest_kind::crc32) {
        crcs[slot] = crc32(0, Z_NULL, 0);
        return true;
    }
    if (!load_crypto())
        return false;
    if (contexts[slot] == nullptr)
        contexts[slot] = crypto.context();
    const EVP_MD* md = algorithm(kind);
    return contexts[slot] != nullptr && md != nullptr &&
           crypto.init(contexts[slot], md, nullptr) == 1;
}

bool digest_add(int slot, const void* bytes, std::size_t size)
{
    if (kinds[slot] != digest_kind::crc32)
        return crypto.update(contexts[slot], bytes, size) == 1;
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
    return crypto.final(contexts[slot], into, &size) == 1 ? size : 0;
}
