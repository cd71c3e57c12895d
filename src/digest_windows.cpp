// Checksums on Windows: the system's own CNG hashes (nothing to ship beside
// the program) and zlib's CRC-32, linked into it.
#include "joiner.h"

#include <windows.h>

#include <bcrypt.h>
#include <zlib.h>

#include <algorithm>
#include <array>

namespace {

constexpr int hash_kinds = 6; // MD5 to SHA-512; CNG has no SHA-224

struct provider {
    BCRYPT_ALG_HANDLE handle = nullptr;
    // Windows 8 and later finish a hash into a fresh one; before that each
    // digest needs a hash object of its own.
    bool reusable = false;
    ULONG object_length = 0;
    ULONG digest_length = 0;
};

// A hash object lives in its slot's own room, so that no digest allocates:
// CNG's objects for these four take well under 1 KiB.
constexpr ULONG object_room = 1024;

struct slot {
    bool running = false;
    digest_kind kind = digest_kind::crc32;
    uLong crc = 0;
    BCRYPT_HASH_HANDLE hash = nullptr;
    bool hash_is_fresh = false; // no bytes since it was made or finished
    alignas(16) UCHAR object[object_room];
};

slot slots[digest_slots];

ULONG property(BCRYPT_ALG_HANDLE handle, LPCWSTR name)
{
    ULONG value = 0;
    ULONG written = 0;
    if (!BCRYPT_SUCCESS(BCryptGetProperty(handle, name, reinterpret_cast<PUCHAR>(&value),
                                          sizeof value, &written, 0)) ||
        written != sizeof value)
        return 0;
    return value;
}

provider open_provider(LPCWSTR algorithm)
{
    provider opened;
    opened.reusable = BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(
        &opened.handle, algorithm, nullptr, BCRYPT_HASH_REUSABLE_FLAG));
    if (!opened.reusable &&
        !BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&opened.handle, algorithm, nullptr, 0))) {
        opened.handle = nullptr;
        return opened;
    }
    opened.object_length = property(opened.handle, BCRYPT_OBJECT_LENGTH);
    opened.digest_length = property(opened.handle, BCRYPT_HASH_LENGTH);
    if (opened.digest_length == 0 || opened.digest_length > digest_max_size)
        opened.handle = nullptr; // kept open: the process ends soon enough
    return opened;
}

// Opened once, by whichever thread asks first, and kept for the run.
const provider* provider_for(digest_kind kind)
{
    static const std::array<provider, hash_kinds> providers = {
        open_provider(BCRYPT_MD5_ALGORITHM),    open_provider(BCRYPT_SHA1_ALGORITHM),
        provider{},                             open_provider(BCRYPT_SHA256_ALGORITHM),
        open_provider(BCRYPT_SHA384_ALGORITHM), open_provider(BCRYPT_SHA512_ALGORITHM)};
    if (static_cast<int>(kind) >= hash_kinds)
        return nullptr;
    const provider& found = providers[static_cast<int>(kind)];
    return found.handle != nullptr ? &found : nullptr;
}

void drop_hash(slot& s)
{
    if (s.hash != nullptr)
        BCryptDestroyHash(s.hash);
    s.hash = nullptr;
}

bool fresh_hash(slot& s, digest_kind kind, const provider& p)
{
    if (s.hash != nullptr && s.kind == kind && p.reusable) {
        if (s.hash_is_fresh)
            return true;
        // Finishing is how a reusable hash starts over.
        UCHAR discarded[digest_max_size];
        if (BCRYPT_SUCCESS(BCryptFinishHash(s.hash, discarded, p.digest_length, 0)))
            return s.hash_is_fresh = true;
    }
    drop_hash(s);
    const bool in_room = p.object_length != 0 && p.object_length <= object_room;
    if (!BCRYPT_SUCCESS(BCryptCreateHash(p.handle, &s.hash, in_room ? s.object : nullptr,
                                         in_room ? p.object_length : 0, nullptr, 0, 0))) {
        s.hash = nullptr;
        return false;
    }
    return s.hash_is_fresh = true;
}

} // namespace

bool digest_begin(int slot_number, digest_kind kind)
{
    if (slot_number < 0 || slot_number >= digest_slots)
        return false;
    slot& s = slots[slot_number];
    s.running = false;
    if (kind == digest_kind::crc32) {
        s.crc = crc32_z(0, nullptr, 0);
    } else {
        const provider* p = provider_for(kind);
        if (p == nullptr || !fresh_hash(s, kind, *p))
            return false;
    }
    s.kind = kind;
    s.running = true;
    return true;
}

bool digest_add(int slot_number, const void* bytes, std::size_t size)
{
    if (slot_number < 0 || slot_number >= digest_slots || !slots[slot_number].running)
        return false;
    slot& s = slots[slot_number];
    const auto* from = static_cast<const unsigned char*>(bytes);
    if (s.kind == digest_kind::crc32) {
        s.crc = crc32_z(s.crc, from, size);
        return true;
    }
    // CNG counts a call's bytes in a ULONG: 32 bits, even on 64-bit Windows.
    constexpr std::size_t most_per_call = std::size_t(1) << 30;
    while (size > 0) {
        const std::size_t part = std::min(size, most_per_call);
        if (!BCRYPT_SUCCESS(BCryptHashData(s.hash, const_cast<PUCHAR>(from),
                                           static_cast<ULONG>(part), 0))) {
            s.running = false;
            drop_hash(s);
            return false;
        }
        s.hash_is_fresh = false;
        from += part;
        size -= part;
    }
    return true;
}

std::size_t digest_end(int slot_number, unsigned char* into)
{
    if (slot_number < 0 || slot_number >= digest_slots || !slots[slot_number].running)
        return 0;
    slot& s = slots[slot_number];
    s.running = false;
    if (s.kind == digest_kind::crc32) {
        for (int i = 0; i < 4; ++i)
            into[i] = static_cast<unsigned char>(s.crc >> (24 - 8 * i));
        return 4;
    }
    const provider* p = provider_for(s.kind);
    if (!BCRYPT_SUCCESS(BCryptFinishHash(s.hash, into, p->digest_length, 0))) {
        drop_hash(s);
        return 0;
    }
    s.hash_is_fresh = true;
    if (!p->reusable)
        drop_hash(s); // a finished hash takes no more bytes
    return p->digest_length;
}
