// Checksums on Windows: the system's own CNG hashes (nothing to ship beside
// the program), zlib's CRC-32, linked in, and for the kinds that CNG lacks
// (SHA-224, SHA-512/224, SHA-512/256 and BLAKE2b) libgcrypt, from a DLL beside
// the program. Base64 digests are read by the system's crypt32.
#include "joiner.h"

#include <windows.h>

#include <bcrypt.h>
#include <wincrypt.h>
#include <gcrypt.h> // the calls' types and the algorithms' numbers; nothing is linked
#include <zlib.h>

#include <algorithm>
#include <array>
#include <string>

namespace {

constexpr int hash_kinds = 6; // MD5 to SHA-512, but for SHA-224

struct provider {
    BCRYPT_ALG_HANDLE handle = nullptr;
    // Windows 8 and later finish a hash into a fresh one; before that each
    // digest needs a hash object of its own.
    bool reusable = false;
    ULONG object_length = 0;
    ULONG digest_length = 0;
};

// A hash object lives in its slot's own room, so that no digest allocates:
// CNG's objects for these take well under 1 KiB.
constexpr ULONG object_room = 1024;

struct slot {
    bool running = false;
    digest_kind kind = digest_kind::crc32;
    uLong crc = 0;
    BCRYPT_HASH_HANDLE hash = nullptr;
    bool hash_is_fresh = false; // no bytes since it was made or finished
    alignas(16) UCHAR object[object_room];
    gcry_md_hd_t md = nullptr; // libgcrypt's digest, kept for the next of its kind
    int md_algorithm = 0;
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

// libgcrypt's algorithm for the kinds that CNG lacks, 0 for the others.
int gcrypt_algorithm(digest_kind kind)
{
    switch (kind) {
    case digest_kind::sha224:
        return GCRY_MD_SHA224;
    case digest_kind::blake2b_160:
        return GCRY_MD_BLAKE2B_160;
    case digest_kind::blake2b_256:
        return GCRY_MD_BLAKE2B_256;
    case digest_kind::blake2b_384:
        return GCRY_MD_BLAKE2B_384;
    case digest_kind::blake2b_512:
        return GCRY_MD_BLAKE2B_512;
    case digest_kind::sha512_224:
        return GCRY_MD_SHA512_224;
    case digest_kind::sha512_256:
        return GCRY_MD_SHA512_256;
    default:
        return 0;
    }
}

// libgcrypt is a DLL beside the program, loaded only when a digest of its
// kinds begins: linked in, with libgpg-error, it made tarnel.exe 2.49 MB
// instead of 1.15 MB (64-bit, stripped), and every run, list or not, loaded
// advapi32, user32 and ws2_32 for it.
struct gcrypt_calls {
    decltype(&gcry_check_version) check_version;
    decltype(&gcry_control) control;
    decltype(&gcry_md_open) open;
    decltype(&gcry_md_close) close;
    decltype(&gcry_md_reset) reset;
    decltype(&gcry_md_write) write;
    decltype(&gcry_md_read) read;
    decltype(&gcry_md_get_algo_dlen) length;
};
gcrypt_calls gcrypt;

template <typename Call>
bool find_call(HMODULE library, const char* name, Call& call)
{
    // Through void (*)(), which GCC lets stand for any function's pointer.
    call = reinterpret_cast<Call>(reinterpret_cast<void (*)()>(GetProcAddress(library, name)));
    return call != nullptr;
}

// The folder that holds the program, with its closing backslash; empty when
// it cannot be told.
std::wstring program_folder()
{
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0)
            return {};
        if (length < path.size()) {
            path.resize(length);
            break;
        }
        if (path.size() >= 32768) // the longest name Windows has
            return {};
        path.resize(2 * path.size()); // cut short: try again with more room
    }
    const std::size_t slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash + 1);
}

HMODULE load_gcrypt()
{
    const std::wstring folder = program_folder();
    if (folder.empty())
        return nullptr;
    // By its full name in the program's folder, never by a search that could
    // reach the working folder or PATH, where anyone may have put a DLL of
    // that name (beside a download's pieces, say). What it needs comes from
    // the same folder (libgpg-error) or from System32 (Windows's own).
    // Windows may stop in a window over a DLL it cannot load (a damaged
    // file); a console program's failure is its report.
    DWORD previous_mode = 0;
    const bool quiet = SetThreadErrorMode(SEM_FAILCRITICALERRORS, &previous_mode);
    HMODULE library = LoadLibraryExW((folder + L"" TARNEL_LIBGCRYPT).c_str(), nullptr,
                                     LOAD_LIBRARY_SEARCH_APPLICATION_DIR |
                                         LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (quiet)
        SetThreadErrorMode(previous_mode, nullptr);
    return library;
}

bool start_gcrypt()
{
    HMODULE library = load_gcrypt();
    if (library == nullptr || !find_call(library, "gcry_check_version", gcrypt.check_version) ||
        !find_call(library, "gcry_control", gcrypt.control) ||
        !find_call(library, "gcry_md_open", gcrypt.open) ||
        !find_call(library, "gcry_md_close", gcrypt.close) ||
        !find_call(library, "gcry_md_reset", gcrypt.reset) ||
        !find_call(library, "gcry_md_write", gcrypt.write) ||
        !find_call(library, "gcry_md_read", gcrypt.read) ||
        !find_call(library, "gcry_md_get_algo_dlen", gcrypt.length))
        return false; // kept loaded: the process ends soon enough
    if (gcrypt.check_version(GCRYPT_VERSION) == nullptr)
        return false;
    // Secure memory keeps keys out of the page file; digests of files have
    // none, and it would warn of its absence on standard error.
    return gcrypt.control(GCRYCTL_DISABLE_SECMEM, 0) == 0 &&
           gcrypt.control(GCRYCTL_INITIALIZATION_FINISHED, 0) == 0;
}

// Loaded and started once, by whichever thread asks first, and kept for the
// run; where it fails, every digest of its kinds fails to begin.
bool gcrypt_ready()
{
    static const bool ready = start_gcrypt();
    return ready;
}

void drop_md(slot& s)
{
    if (s.md != nullptr)
        gcrypt.close(s.md);
    s.md = nullptr;
    s.md_algorithm = 0;
}

// The slot's libgcrypt digest, with no bytes in it.
bool fresh_md(slot& s, int algorithm)
{
    if (s.md != nullptr && s.md_algorithm == algorithm) {
        gcrypt.reset(s.md);
        return true;
    }
    drop_md(s);
    if (!gcrypt_ready())
        return false;
    const unsigned length = gcrypt.length(algorithm);
    if (length == 0 || length > digest_max_size || gcrypt.open(&s.md, algorithm, 0) != 0) {
        s.md = nullptr;
        return false;
    }
    s.md_algorithm = algorithm;
    return true;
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
    } else if (gcrypt_algorithm(kind) != 0) {
        if (!fresh_md(s, gcrypt_algorithm(kind)))
            return false;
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
    if (gcrypt_algorithm(s.kind) != 0) {
        gcrypt.write(s.md, from, size);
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
    if (gcrypt_algorithm(s.kind) != 0) {
        // Reading finishes the digest; the next begin resets it.
        const unsigned char* digest = gcrypt.read(s.md, s.md_algorithm);
        if (digest == nullptr)
            return 0;
        const unsigned length = gcrypt.length(s.md_algorithm);
        std::copy(digest, digest + length, into);
        return length;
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

// crypt32 is loaded from System32 when a list holds a base64 digest, and only
// then: few runs meet one.
bool digest_from_base64(const char* text, std::size_t length, unsigned char* into,
                        std::size_t size)
{
    using read_call = decltype(&CryptStringToBinaryA);
    static const read_call read_base64 = [] {
        read_call call = nullptr;
        HMODULE library = LoadLibraryExW(L"crypt32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
        return library != nullptr && find_call(library, "CryptStringToBinaryA", call) ? call
                                                                                     : nullptr;
    }();
    // Four letters for each three bytes, and the last group padded with "=".
    const std::size_t padding = (3 - size % 3) % 3;
    if (read_base64 == nullptr || length != 4 * ((size + 2) / 3) ||
        std::string(text + length - padding, padding) != std::string(padding, '=') ||
        std::string(text, length - padding).find('=') != std::string::npos)
        return false;
    // CRYPT_STRING_BASE64 alone takes no line ends or headers.
    BYTE decoded[digest_max_size];
    DWORD decoded_size = sizeof decoded;
    if (!read_base64(text, static_cast<DWORD>(length), CRYPT_STRING_BASE64, decoded, &decoded_size,
                     nullptr, nullptr) ||
        decoded_size != size)
        return false;
    std::copy(decoded, decoded + size, into);
    return true;
}
