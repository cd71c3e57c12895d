// Checksums on Linux: OpenSSL's libcrypto for MD5 and the SHA family (it uses
// the CPU's SHA instructions where there are any), libb2 for BLAKE2b in every
// length (libcrypto makes only the 64-byte one), zlib for SFV's CRC-32.
#include "joiner.h"

#include <blake2.h>
#include <dlfcn.h>
#include <openssl/evp.h>
#include <zlib.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <mutex>

// libcrypto is loaded only by a join that has a list to check: linked in, its
// loading cost every run 0.74 ms of CPU (least of 300 starts), 2.7 times what
// a program that does nothing takes, and more than a join of 8 x 32 MiB of
// shared blocks on XFS. libb2 is linked in from its static library: code
// alone, with nothing to load, and nothing that runs before it is used.
struct crypto_calls {
    decltype(&EVP_MD_fetch) fetch;
    decltype(&EVP_MD_CTX_new) context;
    decltype(&EVP_DigestInit_ex) init;
    decltype(&EVP_DigestUpdate) update;
    decltype(&EVP_DigestFinal_ex) final;
    decltype(&EVP_DecodeBlock) decode_base64;
};
static crypto_calls crypto;

template <typename Call>
static bool find_call(void* library, const char* name, Call& call)
{
    call = reinterpret_cast<Call>(dlsym(library, name));
    return call != nullptr;
}

static bool open_crypto()
{
    void* library = dlopen(TARNEL_LIBCRYPTO, RTLD_NOW | RTLD_LOCAL);
    return library != nullptr && find_call(library, "EVP_MD_fetch", crypto.fetch) &&
           find_call(library, "EVP_MD_CTX_new", crypto.context) &&
           find_call(library, "EVP_DigestInit_ex", crypto.init) &&
           find_call(library, "EVP_DigestUpdate", crypto.update) &&
           find_call(library, "EVP_DigestFinal_ex", crypto.final) &&
           find_call(library, "EVP_DecodeBlock", crypto.decode_base64);
}

// Loaded once, by whichever thread asks first.
static bool load_crypto()
{
    static const bool loaded = open_crypto();
    return loaded;
}

// libb2 picks the code for the CPU on each call's first use, through a
// pointer that it sets without a lock; one digest through every call, before
// any slot runs, leaves nothing for threads to race over.
static bool choose_blake2b_code()
{
    blake2b_state state;
    std::uint8_t digest[BLAKE2B_OUTBYTES];
    return blake2b_init(&state, sizeof digest) == 0 &&
           blake2b_update(&state, reinterpret_cast<const std::uint8_t*>("x"), 1) == 0 &&
           blake2b_final(&state, digest, sizeof digest) == 0;
}

static bool blake2b_ready()
{
    static const bool ready = choose_blake2b_code();
    return ready;
}


// The length of a BLAKE2b kind's digest, 0 for the other kinds.
static std::size_t blake2b_length(digest_kind kind)
{
    switch (kind) {
    case digest_kind::blake2b_160:
        return 20;
    case digest_kind::blake2b_256:
        return 32;
    case digest_kind::blake2b_384:
        return 48;
    case digest_kind::blake2b_512:
        return 64;
    default:
        return 0;
    }
}

static EVP_MD_CTX* contexts[digest_slots];
static blake2b_state blake2b_states[digest_slots];
static digest_kind kinds[digest_slots];
// Begun and neither failed nor ended: a slot that could not begin takes no
// bytes, so that no call goes to a library that did not load.
static bool running[digest_slots];
static uLong crcs[digest_slots];

// Each algorithm is looked up once: an implicit lookup on every start would
// cost a lock and a search per piece.
static const EVP_MD* algorithm(digest_kind kind)
{
    // By kind; null for those libcrypto does not make here.
    static const char* const names[digest_kinds] = {
        "MD5",   "SHA1",    "SHA224",  "SHA256",     "SHA384",    "SHA512", nullptr,
        nullptr, nullptr,   nullptr,   nullptr,      "SHA512-224", "SHA512-256"};
    static std::once_flag once[digest_kinds];
    static EVP_MD* fetched[digest_kinds];
    const int index = static_cast<int>(kind);
    if (names[index] == nullptr)
        return nullptr;
    std::call_once(once[index],
                   [index] { fetched[index] = crypto.fetch(nullptr, names[index], nullptr); });
    return fetched[index];
}

static bool begin(int slot, digest_kind kind)
{
    if (kind == digest_kind::crc32) {
        crcs[slot] = crc32(0, Z_NULL, 0);
        return true;
    }
    const std::size_t blake2b = blake2b_length(kind);
    if (blake2b != 0)
        return blake2b_ready() && blake2b_init(&blake2b_states[slot], blake2b) == 0;
    if (!load_crypto())
        return false;
    if (contexts[slot] == nullptr)
        contexts[slot] = crypto.context();
    const EVP_MD* md = algorithm(kind);
    return contexts[slot] != nullptr && md != nullptr &&
           crypto.init(contexts[slot], md, nullptr) == 1;
}

bool digest_begin(int slot, digest_kind kind)
{
    kinds[slot] = kind;
    running[slot] = begin(slot, kind);
    return running[slot];
}

static bool add(int slot, const void* bytes, std::size_t size)
{
    if (blake2b_length(kinds[slot]) != 0)
        return blake2b_update(&blake2b_states[slot], static_cast<const std::uint8_t*>(bytes),
                              size) == 0;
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

bool digest_add(int slot, const void* bytes, std::size_t size)
{
    if (running[slot] && !add(slot, bytes, size))
        running[slot] = false;
    return running[slot];
}

static std::size_t end(int slot, unsigned char* into)
{
    if (kinds[slot] == digest_kind::crc32) {
        for (int i = 0; i < 4; ++i)
            into[i] = static_cast<unsigned char>(crcs[slot] >> (24 - 8 * i));
        return 4;
    }
    const std::size_t blake2b = blake2b_length(kinds[slot]);
    if (blake2b != 0)
        return blake2b_final(&blake2b_states[slot], into, blake2b) == 0 ? blake2b : 0;
    unsigned int size = 0;
    return crypto.final(contexts[slot], into, &size) == 1 ? size : 0;
}

std::size_t digest_end(int slot, unsigned char* into)
{
    if (!running[slot])
        return 0;
    running[slot] = false;
    return end(slot, into);
}

bool digest_from_base64(const char* text, std::size_t length, unsigned char* into,
                        std::size_t size)
{
    // Four letters for each three bytes, and the last group padded with "=".
    const std::size_t padding = (3 - size % 3) % 3;
    if (length != 4 * ((size + 2) / 3) || length > INT_MAX ||
        std::strspn(text + length - padding, "=") < padding ||
        std::memchr(text, '=', length - padding) != nullptr || !load_crypto())
        return false;
    unsigned char decoded[digest_max_size + 3];
    if (length / 4 * 3 > sizeof decoded ||
        crypto.decode_base64(decoded, reinterpret_cast<const unsigned char*>(text),
                             static_cast<int>(length)) != static_cast<int>(length / 4 * 3))
        return false;
    std::memcpy(into, decoded, size);
    return true;
}
