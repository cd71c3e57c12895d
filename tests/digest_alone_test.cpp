// The Windows checksum unit in a program whose folder lacks libgcrypt's DLLs,
// or holds libgcrypt's without the libgpg-error it needs (the build puts a
// copy in a folder of each kind): the kinds that only libgcrypt makes fail to
// begin, with no crash, and take no bytes; CNG's and zlib's still make their
// digests. The folder above holds both DLLs, beside digest_test.exe; it is
// made the working folder and put first on PATH, where a search that strayed
// from the program's folder would find them.
#include "case_name.h"
#include "known_digests.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <string>

namespace {

std::wstring program_folder()
{
    wchar_t path[MAX_PATH];
    const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring folder(path, length < MAX_PATH ? length : 0);
    return folder.substr(0, folder.find_last_of(L"\\/") + 1);
}

class StrayingSearchFindsTheDlls : public ::testing::Environment {
public:
    void SetUp() override
    {
        const std::wstring above = program_folder() + L"..\\";
        for (const wchar_t* dll : {L"libgcrypt-20.dll", L"libgpg-error-0.dll"})
            ASSERT_NE(GetFileAttributesW((above + dll).c_str()), INVALID_FILE_ATTRIBUTES)
                << "no DLL above the program's folder";
        ASSERT_TRUE(SetCurrentDirectoryW(above.c_str()));
        std::wstring path = above;
        wchar_t old_path[32767];
        const DWORD length = GetEnvironmentVariableW(L"PATH", old_path, 32767);
        if (length > 0 && length < 32767)
            path += L";" + std::wstring(old_path, length);
        ASSERT_TRUE(SetEnvironmentVariableW(L"PATH", path.c_str()));
    }
};

const auto* const straying_search =
    ::testing::AddGlobalTestEnvironment(new StrayingSearchFindsTheDlls);

bool libgcrypt_makes(digest_kind kind)
{
    switch (kind) {
    case digest_kind::sha224:
    case digest_kind::blake2b_160:
    case digest_kind::blake2b_256:
    case digest_kind::blake2b_384:
    case digest_kind::blake2b_512:
    case digest_kind::sha512_224:
    case digest_kind::sha512_256:
        return true;
    default:
        return false;
    }
}

class DigestsWithoutLibgcrypt : public ::testing::TestWithParam<DigestCase> {};

// Each case twice, in the same slot: a kind that failed to begin fails again
// the same way, and one that began begins afresh.
TEST_P(DigestsWithoutLibgcrypt, OnlyItsKindsFail)
{
    const DigestCase& c = GetParam();
    const int slot = digest_slots - 1;
    for (int time = 0; time < 2; ++time) {
        if (libgcrypt_makes(c.kind)) {
            EXPECT_FALSE(digest_begin(slot, c.kind));
            EXPECT_FALSE(digest_add(slot, c.input->data(), c.input->size()));
            unsigned char digest[digest_max_size];
            EXPECT_EQ(digest_end(slot, digest), 0u);
        } else {
            ASSERT_TRUE(digest_begin(slot, c.kind));
            EXPECT_EQ(digest_in_pieces(slot, *c.input, odd_cuts(c.input->size())), c.hex);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Known, DigestsWithoutLibgcrypt, ::testing::ValuesIn(digest_cases),
                         case_name<DigestCase>);

} // namespace
