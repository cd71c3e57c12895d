// A progress line on standard error for a person watching a long join: drawn
// only on a terminal, once the join has run for a second, redrawn at most four
// times a second, and erased before every line of the report, so that the
// screen ends up showing the report alone.
#include "joiner.h"

#include <chrono>
#include <cstdio>
#include <cstring>

using progress_clock = std::chrono::steady_clock;

static bool watched;    // standard error is a terminal: otherwise no clock is read
static int drawn_width; // columns of the progress line on the screen now, 0 for none
static progress_clock::time_point started, last_drawn;
static long long joined_bytes, piece_bytes, piece_size;
static const char* piece;

constexpr int widest_line = 79;

// The terminal's width less its last column, where a full line would wrap
// and leave the erase one row below it; widest_line where it is not told.
static int line_width()
{
    const int columns = terminal_columns();
    return columns > 0 && columns - 1 < widest_line ? columns - 1 : widest_line;
}

void start_progress()
{
    watched = standard_error_is_a_terminal();
    if (watched)
        started = last_drawn = progress_clock::now();
}

void progress_piece(const char* name)
{
    if (!watched)
        return;
    piece = name;
    piece_bytes = 0;
    piece_size = open_piece_size();
}

static void human(char* text, std::size_t size, double bytes)
{
    static const char* const units[] = {"B", "KiB", "MiB", "GiB", "TiB"};
    int unit = 0;
    for (; bytes >= 1024 && unit < 4; ++unit)
        bytes /= 1024;
    std::snprintf(text, size, unit == 0 ? "%.0f %s" : "%.1f %s", bytes, units[unit]);
}

static void draw(progress_clock::time_point now)
{
    const int width = line_width();
    if (width < 1 || !run_is_in_the_foreground())
        return;
    char joined[24], rate[24], share[8] = "", figures[widest_line + 1];
    human(joined, sizeof joined, static_cast<double>(joined_bytes));
    const double seconds = std::chrono::duration<double>(now - started).count();
    human(rate, sizeof rate, static_cast<double>(joined_bytes) / seconds);
    if (piece_size > 0)
        std::snprintf(share, sizeof share, "  %3lld%%",
                      piece_bytes >= piece_size ? 100 : piece_bytes * 100 / piece_size);
    std::snprintf(figures, sizeof figures, "%s   %s joined   %s/s", share, joined, rate);
    // A long name shows its end, where the number is; with no room for it the
    // figures show alone, cut at the width. Padded to the whole width, the
    // line covers a longer one drawn before it.
    static char line[piece_name_size + sizeof figures + 8];
    const int room = width - 2 - static_cast<int>(std::strlen(figures));
    const int length = static_cast<int>(std::strlen(piece));
    if (length <= room)
        std::snprintf(line, sizeof line, "  %s%s", piece, figures);
    else if (room > 3)
        std::snprintf(line, sizeof line, "  ...%s%s", piece + length - (room - 3), figures);
    else
        std::snprintf(line, sizeof line, "%s", figures);
    std::fprintf(stderr, "\r%-*.*s", width, width, line);
    drawn_width = width;
}

void progress_moved(long long bytes)
{
    if (!watched)
        return;
    joined_bytes += bytes;
    piece_bytes += bytes;
    const progress_clock::time_point now = progress_clock::now();
    if (now - started < std::chrono::seconds(1) || now - last_drawn < std::chrono::milliseconds(250))
        return;
    last_drawn = now;
    draw(now);
}

void erase_progress()
{
    // In the background the line waits for the run's return to the foreground.
    if (drawn_width == 0 || !run_is_in_the_foreground())
        return;
    std::fprintf(stderr, "\r%*s\r", drawn_width, "");
    drawn_width = 0;
}
