// The rule for a piece of the wrong size for its place: sizes joined in
// order, the piece named at the end, and the pieces that --remove-pieces
// holds back while later ones may still tell.
#include "case_name.h"
#include "joiner.h"

#include <algorithm>
#include <vector>

namespace {

constexpr long long k64 = 64 << 10;

piece_sizes joined(const std::vector<long long>& sizes)
{
    piece_sizes seen {};
    for (std::size_t i = 0; i < sizes.size(); ++i)
        add_piece_size(seen, static_cast<std::int32_t>(i) + 1, sizes[i]);
    return seen;
}

struct EndCase {
    const char* label;
    std::vector<long long> sizes; // of the pieces joined, the last one last
    bool followed;                // a piece after them is there
    std::int32_t odd;
    long long common;
};

const EndCase end_cases[] = {
    {"one short in the middle", {k64, k64, 1000, k64, k64, 5}, false, 3, k64},
    {"the first short", {1000, k64, k64, k64, 5}, false, 1, k64},
    {"the one before the last short", {k64, k64, k64, 1000, 5}, false, 4, k64},
    {"one longer in the middle", {k64, k64, 2 * k64, k64, 5}, false, 3, k64},
    {"a shorter last piece is right", {k64, k64, k64, k64, 5}, false, 0, 0},
    {"a longer last piece is left alone", {k64, k64, k64, k64, 2 * k64}, false, 0, 0},
    {"the odd one as long as the last", {k64, k64, k64, 1000, 1000}, false, 4, k64},
    {"only two of the one size", {k64, k64, 1000, 5}, false, 0, 0},
    {"pieces under 64 KiB", {k64 - 1, k64 - 1, 1000, k64 - 1, 5}, false, 0, 0},
    {"two of other sizes", {k64, k64, 1000, k64, 2000, k64, 5}, false, 0, 0},
    {"two of the other size", {k64, k64, 1000, k64, 1000, k64, 5}, false, 0, 0},
    {"the last joined before a piece that would not open", {k64, k64, k64, 1000}, true, 4, k64},
    {"the same, had the set ended there", {k64, k64, k64, 1000}, false, 0, 0},
    {"nothing joined", {}, false, 0, 0},
};

void PrintTo(const EndCase& c, std::ostream* os) { *os << c.label; }

class OddSize : public ::testing::TestWithParam<EndCase> {
};

TEST_P(OddSize, IsTheOnePieceBeforeTheLastOfAnotherSize)
{
    const EndCase& c = GetParam();
    const odd_size odd = odd_sized_piece(joined(c.sizes), c.followed);
    EXPECT_EQ(odd.number, c.odd);
    if (c.odd != 0) {
        EXPECT_EQ(odd.size, c.sizes[static_cast<std::size_t>(c.odd) - 1]);
        EXPECT_EQ(odd.common, c.common);
    }
}

INSTANTIATE_TEST_SUITE_P(Sets, OddSize, ::testing::ValuesIn(end_cases), case_name<EndCase>);

struct HoldCase {
    const char* label;
    std::vector<long long> sizes;   // joined so far
    bool followed;                  // a piece is there after them
    std::vector<std::int32_t> held; // the pieces that may yet prove odd
};

// The size of a piece not yet joined tells nothing: it may still be arriving.
const HoldCase hold_cases[] = {
    {"one size, a piece after them", {k64, k64, k64}, true, {}},
    {"piece 1 alone, a piece after it", {k64}, true, {1}},
    {"piece 1 alone, none after it", {k64}, false, {1}},
    {"two of one size", {k64, k64}, true, {}},
    {"a short piece, a piece after it", {k64, k64, k64, 1000}, true, {4}},
    {"a short piece joined last, none after it", {k64, k64, k64, 1000}, false, {4}},
    {"a short first piece", {1000, k64, k64}, true, {1}},
    {"a short piece among small ones", {1000, 1000, 500}, true, {}},
    {"a short piece once another size came", {k64, 1000, k64, 2000}, true, {}},
    {"the odd one matched in size later", {k64, 1000, k64, 1000}, true, {}},
    // As the end would have it, had the set ended with the piece joined last.
    {"before the last joined, none after it", {k64, k64, k64, 1000, 5}, false, {4}},
};

void PrintTo(const HoldCase& c, std::ostream* os) { *os << c.label; }

class HeldBack : public ::testing::TestWithParam<HoldCase> {
};

TEST_P(HeldBack, AreThePiecesThatMayYetProveOdd)
{
    const HoldCase& c = GetParam();
    const piece_sizes seen = joined(c.sizes);
    std::vector<std::int32_t> held;
    for (std::int32_t number = 1; number <= seen.last; ++number)
        if (may_be_odd_sized(seen, number, c.followed))
            held.push_back(number);
    EXPECT_EQ(held, c.held);
}

INSTANTIATE_TEST_SUITE_P(Sets, HeldBack, ::testing::ValuesIn(hold_cases), case_name<HoldCase>);

// Whatever pieces follow, a piece the rule names at the end was held back
// at every step before it: the hold can only be too careful, never too late.
TEST(HeldBack, EveryPieceNamedAtTheEndWasHeldAtEveryStep)
{
    const std::vector<long long> choices = {k64, 1000, 2 * k64};
    for (int sets = 0; sets < 3 * 3 * 3 * 3 * 3 * 3; ++sets) {
        std::vector<long long> sizes;
        for (int code = sets, i = 0; i < 6; ++i, code /= 3)
            sizes.push_back(choices[static_cast<std::size_t>(code % 3)]);
        const std::int32_t odd = odd_sized_piece(joined(sizes), false).number;
        if (odd == 0)
            continue;
        for (std::size_t step = static_cast<std::size_t>(odd); step <= sizes.size(); ++step) {
            const std::vector<long long> before(sizes.begin(), sizes.begin() + static_cast<long>(step));
            for (const bool followed : {step < sizes.size(), false})
                EXPECT_TRUE(may_be_odd_sized(joined(before), odd, followed))
                    << "piece " << odd << " of set " << sets << " goes after " << step
                    << " pieces";
        }
    }
}

// A piece whose size tells nothing (it changed once joined, or does not match
// its list) may truly have any size: a piece the rule would name with the
// true size is held back whatever size the piece was joined with, at every
// step and at the end.
TEST(HeldBack, WhateverSizeAPieceThatToldNothingTrulyHas)
{
    const std::vector<long long> choices = {k64, 1000, 2 * k64};
    for (int sets = 0; sets < 3 * 3 * 3 * 3 * 3 * 3; ++sets) {
        std::vector<long long> truly;
        for (int code = sets, i = 0; i < 6; ++i, code /= 3)
            truly.push_back(choices[static_cast<std::size_t>(code % 3)]);
        const std::int32_t odd = odd_sized_piece(joined(truly), false).number;
        for (std::int32_t unsure = 1; odd != 0 && unsure <= 6; ++unsure) {
            if (unsure == odd)
                continue;
            for (const long long joined_as : choices) {
                std::vector<long long> sizes = truly;
                sizes[static_cast<std::size_t>(unsure) - 1] = joined_as;
                EXPECT_TRUE(may_be_odd_whatever(joined(sizes), odd, unsure, joined_as, true, false))
                    << "set " << sets << ", piece " << unsure << " joined as " << joined_as;
                const std::size_t from = static_cast<std::size_t>(std::max(odd, unsure));
                for (std::size_t step = from; step < sizes.size(); ++step) {
                    const std::vector<long long> before(sizes.begin(),
                                                        sizes.begin() + static_cast<long>(step));
                    EXPECT_TRUE(may_be_odd_whatever(joined(before), odd, unsure, joined_as, false, true))
                        << "set " << sets << ", piece " << unsure << " joined as " << joined_as
                        << ", after " << step << " pieces";
                }
            }
        }
    }
}

struct UnsureCase {
    const char* label;
    std::vector<long long> sizes; // as joined, the whole set
    std::int32_t unsure;
    std::vector<std::int32_t> held;
};

void PrintTo(const UnsureCase& c, std::ostream* os) { *os << c.label; }

// Where no size of the piece that told nothing would make another piece odd,
// the set's end holds none.
const UnsureCase unsure_cases[] = {
    {"a small set", {100, 200, 300}, 2, {}},
    {"one size, a piece still arriving", {k64, k64, k64, 1000, k64, 5}, 4, {}},
    {"one size, the last but one still arriving", {k64, k64, k64, k64, 1000, 5}, 5, {}},
    {"a short piece, a later one still arriving", {k64, k64, 1000, k64, 2000, k64, 5}, 5, {3}},
    {"a short piece, the last still arriving", {k64, k64, 1000, k64, k64, 2000}, 6, {3}},
    {"a short piece, an earlier one still arriving", {k64, 2000, k64, 1000, k64, k64, 5}, 2, {4}},
    {"two short pieces, one of them still arriving", {k64, 1000, k64, 1000, k64, k64, 5}, 2, {4}},
    {"four sizes", {k64, 1000, k64, 2000, 3000, k64, k64, 5}, 5, {}},
};

class UnsurePiece : public ::testing::TestWithParam<UnsureCase> {
};

TEST_P(UnsurePiece, HoldsOnlyWhatItsTrueSizeMayShow)
{
    const UnsureCase& c = GetParam();
    const piece_sizes seen = joined(c.sizes);
    const long long size = c.sizes[static_cast<std::size_t>(c.unsure) - 1];
    std::vector<std::int32_t> held;
    for (std::int32_t number = 1; number <= seen.last; ++number)
        if (number != c.unsure && may_be_odd_whatever(seen, number, c.unsure, size, true, false))
            held.push_back(number);
    EXPECT_EQ(held, c.held);
}

INSTANTIATE_TEST_SUITE_P(Sets, UnsurePiece, ::testing::ValuesIn(unsure_cases), case_name<UnsureCase>);

} // namespace
