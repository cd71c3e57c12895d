// The platform's checksum unit against known digests. The same cases run
// natively and, built for Windows, under Wine.
#include "case_name.h"
#include "hex_text.h"
#include "joiner.h"
#include "known_digests.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

class Digests : public ::testing::TestWithParam<DigestCase> {};

TEST_P(Digests, WholeAndInOddPieces)
{
    const DigestCase& c = GetParam();
    const int slot = digest_slots - 1;
    ASSERT_TRUE(digest_begin(slot, c.kind));
    EXPECT_EQ(digest_in_pieces(slot, *c.input, {c.input->size()}), c.hex);
    // The slot begins afresh after a digest and gives the same one again.
    ASSERT_TRUE(digest_begin(slot, c.kind));
    EXPECT_EQ(digest_in_pieces(slot, *c.input, odd_cuts(c.input->size())), c.hex);
}

// A slot begun again before its end forgets the bytes it had.
TEST_P(Digests, BeginningAgainDropsWhatCameBefore)
{
    const DigestCase& c = GetParam();
    ASSERT_TRUE(digest_begin(0, c.kind));
    ASSERT_TRUE(digest_add(0, "leftover bytes", 14));
    ASSERT_TRUE(digest_begin(0, c.kind));
    EXPECT_EQ(digest_in_pieces(0, *c.input, {c.input->size()}), c.hex);
}

INSTANTIATE_TEST_SUITE_P(Known, Digests, ::testing::ValuesIn(digest_cases),
                         case_name<DigestCase>);

// The million a's of each kind, the kinds in the table's order.
std::vector<const DigestCase*> million_a_cases()
{
    std::vector<const DigestCase*> chosen;
    for (const DigestCase& c : digest_cases)
        if (c.input == &million_a)
            chosen.push_back(&c);
    return chosen;
}

// Every slot runs at once, each kind in two of them, with their bytes
// interleaved; a slot that held another kind before takes its new one.
TEST(DigestSlots, RunSideBySide)
{
    const std::vector<const DigestCase*> chosen = million_a_cases();
    ASSERT_EQ(chosen.size(), static_cast<std::size_t>(digest_kinds));
    for (int slot = 0; slot < digest_slots; ++slot) {
        // Each slot first ran another kind, left unfinished.
        ASSERT_TRUE(digest_begin(slot, chosen[(slot + 1) % digest_kinds]->kind));
        ASSERT_TRUE(digest_add(slot, "x", 1));
        ASSERT_TRUE(digest_begin(slot, chosen[slot % digest_kinds]->kind)) << slot;
    }
    const std::vector<std::size_t> cuts = odd_cuts(million_a.size());
    std::size_t at = 0;
    for (std::size_t size : cuts) {
        for (int slot = 0; slot < digest_slots; ++slot)
            ASSERT_TRUE(digest_add(slot, million_a.data() + at, size)) << slot;
        at += size;
    }
    for (int slot = 0; slot < digest_slots; ++slot) {
        unsigned char digest[digest_max_size];
        const std::size_t length = digest_end(slot, digest);
        EXPECT_EQ(hex_text(digest, length), chosen[slot % digest_kinds]->hex) << "slot " << slot;
    }
}

// Threads that begin their first digests together, a set of slots each, as
// the join's threads run theirs: what the libraries set up on first use is
// set up once, whichever thread comes first (run alone, as ctest runs it,
// this is the process's first use).
TEST(DigestSlots, FirstUseOnThreadsAtOnce)
{
    const std::vector<const DigestCase*> chosen = million_a_cases();
    ASSERT_EQ(chosen.size(), static_cast<std::size_t>(digest_kinds));
    constexpr int threads = 8;
    std::vector<std::string> failures(threads);
    std::atomic<int> not_ready{threads};
    std::vector<std::thread> running;
    for (int t = 0; t < threads; ++t) {
        running.emplace_back([&, t] {
            --not_ready;
            while (not_ready > 0)
                std::this_thread::yield();
            // Each thread takes the kinds from another one on.
            for (int i = 0; i < digest_kinds; ++i) {
                const int kind = (t + i) % digest_kinds;
                if (!digest_begin(t * digest_kinds + kind, chosen[kind]->kind))
                    failures[t] += std::string(" begin ") + chosen[kind]->label;
            }
            for (int kind = 0; kind < digest_kinds; ++kind) {
                const std::string digest = digest_in_pieces(t * digest_kinds + kind, million_a,
                                                            odd_cuts(million_a.size()));
                if (digest != chosen[kind]->hex)
                    failures[t] += std::string(" ") + chosen[kind]->label + ": " + digest;
            }
        });
    }
    for (std::thread& thread : running)
        thread.join();
    for (int t = 0; t < threads; ++t)
        EXPECT_EQ(failures[t], "") << "thread " << t;
}

} // namespace
