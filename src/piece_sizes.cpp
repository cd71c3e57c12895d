// The piece that may be unfinished: splitters cut pieces of one size and a
// shorter last one, so a piece before the last of another size than every
// other there is most likely a download cut short.
#include "joiner.h"

#include <algorithm>
#include <climits>

// Sets made by hand are left alone: the rule needs at least this many pieces
// of the one size, of at least this many bytes.
constexpr std::int32_t same_size_least = 3;
constexpr long long common_size_least = 64 << 10;

static void count_size(piece_sizes& sizes, std::int32_t number, long long size)
{
    for (size_seen& seen : sizes.seen) {
        if (seen.count == 0) {
            seen = size_seen{size, 1, number, 0};
            return;
        }
        if (seen.size == size) {
            if (++seen.count == 2)
                seen.second = number;
            return;
        }
    }
    sizes.more = true;
}

// More than two sizes among those counted: the rule names no piece, and more
// pieces cannot change that.
static bool many_sizes(const piece_sizes& sizes) { return sizes.seen[2].count != 0 || sizes.more; }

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
    if (many_sizes(counted))
        return odd_size{0, 0, 0};
    for (int odd = 0; odd < 2; ++odd) {
        const size_seen& other = counted.seen[1 - odd];
        if (counted.seen[odd].count == 1 && other.count >= same_size_least &&
            other.size >= common_size_least)
            return odd_size{counted.seen[odd].first, counted.seen[odd].size, other.size};
    }
    return odd_size{0, 0, 0};
}

// Whether the piece may be that piece, where unknown more pieces before the
// last, besides those counted, may have any size (INT32_MAX: any number may
// follow). More pieces can only end the doubt: a size that two pieces share,
// a third size, or a common size too small for the rule stays so.
static bool may_be_odd_with(const piece_sizes& counted, std::int32_t number, std::int32_t unknown)
{
    if (many_sizes(counted))
        return false;
    const std::int32_t more = std::min(unknown, same_size_least);
    for (int own = 0; own < 2; ++own) {
        const size_seen& mine = counted.seen[own];
        const size_seen& other = counted.seen[1 - own];
        if (mine.count == 0 || mine.first != number)
            continue;
        if (mine.count != 1)
            return false;
        return other.count == 0 ? more >= same_size_least
                                : other.size >= common_size_least && other.count + more >= same_size_least;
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
    return may_be_odd_with(before_the_last(sizes, true), number, INT32_MAX);
}

void count_piece_size(piece_sizes& sizes, std::int32_t number, long long size)
{
    count_size(sizes, number, size);
}

// The sizes without piece number, counted as size bytes; false where it was
// not counted so among the first three sizes.
static bool uncount(piece_sizes& sizes, std::int32_t number, long long size)
{
    size_seen* const end = sizes.seen + 3;
    size_seen* seen = std::find_if(sizes.seen, end, [size](const size_seen& one) {
        return one.count != 0 && one.size == size;
    });
    if (seen == end)
        return false;
    if (--seen->count == 0) {
        std::copy(seen + 1, end, seen);
        end[-1] = size_seen{};
    } else if (seen->first == number) {
        seen->first = seen->second;
        seen->second = 0;
    } else if (seen->second == number) {
        seen->second = 0;
    }
    return true;
}

bool may_be_odd_in_doubt(const size_doubt& doubt, std::int32_t number, bool followed, bool complete)
{
    // Either the set ends with the piece after the one joined last, where one
    // follows, or with the one joined last: every unsure piece before the
    // last may have the common size. Or, short of the end, more may follow.
    piece_sizes counted = doubt.told;
    bool odd_at_end = false;
    if (followed)
        odd_at_end = may_be_odd_with(counted, number, doubt.unsure);
    else if (doubt.last_unsure)
        odd_at_end = may_be_odd_with(counted, number, doubt.unsure - 1);
    else if (uncount(counted, doubt.last, doubt.last_size))
        odd_at_end = may_be_odd_with(counted, number, doubt.unsure);
    else
        odd_at_end = !counted.more; // four sizes or more leave none of the wrong size
    return odd_at_end || (!complete && may_be_odd_with(doubt.told, number, INT32_MAX));
}
