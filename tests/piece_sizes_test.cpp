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

// What the hold knows once the pieces in unsure (numbers from 1) told
// nothing of their sizes.
size_doubt doubt_of(const std::vector<long long>& sizes, const std::vector<std::int32_t>& unsure)
{
    size_doubt doubt {};
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        const std::int32_t number = static_cast<std::int32_t>(i) + 1;
        const bool told = std::find(unsure.begin(), unsure.end(), number) == unsure.end();
        if (told)
            count_piece_size(doubt.told, number, sizes[i]);
        else
            ++doubt.unsure;
        doubt.last = number;
        doubt.last_size = sizes[i];
        doubt.last_unsure = !told;
    }
    return doubt;
}

// A piece whose size tells nothing (it changed once joined, or does not match
// its list) may truly have any size: a piece the rule would name with the
// true sizes is held back at every step and at the end, whichever other
// pieces, one or two, told nothing.
TEST(HeldBack, WhateverSizesThePiecesThatToldNothingTrulyHave)
{
    const std::vector<long long> choices = {k64, 1000, 2 * k64};
    for (int sets = 0; sets < 3 * 3 * 3 * 3 * 3 * 3; ++sets) {
        std::vector<long long> truly;
        for (int code = sets, i = 0; i < 6; ++i, code /= 3)
            truly.push_back(choices[static_cast<std::size_t>(code % 3)]);
        const std::int32_t odd = odd_sized_piece(joined(truly), false).number;
        if (odd == 0)
            continue;
        for (int pair = 1; pair < 64; ++pair) {
            std::vector<std::int32_t> unsure;
            for (std::int32_t number = 1; number <= 6; ++number)
                if ((pair >> (number - 1) & 1) != 0 && number != odd)
                    unsure.push_back(number);
            if (unsure.empty() || unsure.size() > 2)
                continue;
            for (std::size_t step = static_cast<std::size_t>(odd); step <= truly.size(); ++step) {
                // What an unsure piece was joined with is no part of what is known.
                const std::vector<long long> before(truly.begin(), truly.begin() + static_cast<long>(step));
                const size_doubt doubt = doubt_of(before, unsure);
                const bool end = step == truly.size();
                for (const bool followed : {!end, false})
                    EXPECT_TRUE(may_be_odd_in_doubt(doubt, odd, followed, end && !followed))
                        << "piece " << odd << " of set " << sets << " goes after " << step
                        << " pieces, with " << unsure.size() << " unsure from " << unsure[0];
            }
        }
    }
}

struct UnsureCase {
    const char* label;
    std::vector<long long> sizes; // as joined, the whole set
    std::vector<std::int32_t> unsure;
    std::vector<std::int32_t> held;
};

void PrintTo(const UnsureCase& c, std::ostream* os) { *os << c.label; }

// At the end of a whole set, only a piece that some sizes of the unsure ones
// would make odd is held.
const UnsureCase unsure_cases[] = {
    {"a small set", {100, 200, 300}, {2}, {}},
    {"a piece before one still arriving", {k64, 1000, 5}, {2}, {}},
    {"one size, a piece still arriving", {k64, k64, k64, 1000, k64, 5}, {4}, {}},
    {"one size, a damaged piece", {k64, k64, k64, k64, k64, 5}, {2}, {}},
    {"a short piece, a later one still arriving", {k64, k64, 1000, k64, 2000, k64, 5}, {5}, {3}},
    {"a short piece, the last still arriving", {k64, k64, 1000, k64, k64, 2000}, {6}, {3}},
    {"a short piece, an earlier one still arriving", {k64, 2000, k64, 1000, k64, k64, 5}, {2}, {4}},
    {"two short pieces, one of them still arriving", {k64, 1000, k64, 1000, k64, k64, 5}, {2}, {4}},
    {"a short piece, two later ones unsure", {k64, k64, 1000, k64, 2000, 3000, k64, 5}, {5, 6}, {3}},
    {"a short piece, the first and the last unsure", {k64, k64, k64, 1000, 2000}, {1, 5}, {4}},
    {"four sizes told", {k64, 1000, k64, 2000, 3000, k64, k64, 5}, {6}, {}},
};

class UnsurePiece : public ::testing::TestWithParam<UnsureCase> {
};

TEST_P(UnsurePiece, HoldsOnlyWhatTheirTrueSizesMayShow)
{
    const UnsureCase& c = GetParam();
    const size_doubt doubt = doubt_of(c.sizes, c.unsure);
    std::vector<std::int32_t> held;
    for (std::int32_t number = 1; number <= doubt.last; ++number)
        if (std::find(c.unsure.begin(), c.unsure.end(), number) == c.unsure.end() &&
            may_be_odd_in_doubt(doubt, number, false, true))
            held.push_back(number);
    EXPECT_EQ(held, c.held);
}

INSTANTIATE_TEST_SUITE_P(Sets, UnsurePiece, ::testing::ValuesIn(unsure_cases), case_name<UnsureCase>);

} // namespace
