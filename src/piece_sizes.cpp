// The piece that may be unfinished: splitters cut pieces of one size and a
// shorter last one, so a piece before the last of another size than every
// other there is most likely a download cut short.
#include "joiner.h"

// Sets made by hand are left alone: the rule needs at least this many pieces
// of the one size, of at least this many bytes.
constexpr std::int32_t same_size_least = 3;
constexpr long long common_size_least = 64 << 10;

static void count_size(piece_sizes& sizes, std::int32_t number, long long size)
{
    for (size_seen& seen : sizes.seen) {
        if (seen.count == 0) {
            seen = size_seen{size, 1, number};
            return;
        }
        if (seen.size == size) {
            ++seen.count;
            return;
        }
    }
    sizes.third = true;
}

void add_piece_size(piece_sizes& sizes, std::int32_t number, long long size)
{
    if (sizes.last != 0)
        count_size(sizes, sizes.last, sizes.last_size);
    sizes.last = number;
    sizes.last_size = size;
}

// The sizes of the pieces known not to be the last: with followed, a piece
// after the one joined last is there, and that one counts too.
static piece_sizes before_the_last(const piece_sizes& sizes, bool followed)
{
    piece_sizes counted = sizes;
    if (followed && sizes.last != 0)
        count_size(counted, sizes.last, sizes.last_size);
    return counted;
}

odd_size odd_sized_piece(const piece_sizes& sizes, bool followed)
{
    const piece_sizes counted = before_the_last(sizes, followed);
    if (counted.third)
        return odd_size{0, 0, 0};
    for (int odd = 0; odd < 2; ++odd) {
        const size_seen& other = counted.seen[1 - odd];
        if (counted.seen[odd].count == 1 && other.count >= same_size_least &&
            other.size >= common_size_least)
            return odd_size{counted.seen[odd].first, counted.seen[odd].size, other.size};
    }
    return odd_size{0, 0, 0};
}

// Whether the piece may be that piece where more pieces may follow those
// counted. More pieces can only end the doubt: a size that two pieces share, a
// third size, or a common size too small for the rule stays so.
static bool may_be_odd_later(const piece_sizes& counted, std::int32_t number)
{
    if (counted.third)
        return false;
    for (int own = 0; own < 2; ++own) {
        const size_seen& other = counted.seen[1 - own];
        if (counted.seen[own].first == number)
            return counted.seen[own].count == 1 &&
                   (other.count == 0 || other.size >= common_size_least);
    }
    return false;
}

bool may_be_odd_sized(const piece_sizes& sizes, std::int32_t number, bool followed)
{
    // Either the set ends with the piece after the one joined last, where one
    // follows, or with the one joined last, and the rule is told now; or more
    // pieces follow. The size of a piece not yet joined counts for nothing: it
    // may still be arriving.
    if (odd_sized_piece(sizes, followed).number == number)
        return true;
    return may_be_odd_later(before_the_last(sizes, true), number);
}
