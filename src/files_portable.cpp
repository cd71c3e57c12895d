// File access through the standard streams, for Windows and any system
// without a unit of its own.
#include "joiner.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#ifdef _WIN32
#include <windows.h>
#endif

static std::ofstream output;
static std::filesystem::path output_path;
static std::ifstream piece;

void prepare_platform()
{
#ifdef SIGPIPE
    // A failed write to the report then fails the run's status instead of
    // killing the join halfway.
    std::signal(SIGPIPE, SIG_IGN);
#endif
}

#ifdef _WIN32
static UINT console_page;

static void restore_console_page()
{
    std::fflush(stdout); // written in the page it was meant for
    SetConsoleOutputCP(console_page);
}

// A console shows the report's UTF-8 names for the length of the run;
// redirected, the report holds them as UTF-8.
void use_unicode_names()
{
    DWORD mode = 0;
    if (GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode) == 0)
        return;
    console_page = GetConsoleOutputCP();
    if (SetConsoleOutputCP(CP_UTF8) != 0)
        std::atexit(restore_console_page);
}

// Unicode names go through the wide interface. A name that is not
// well-formed UTF-8 has no wide form and opens nothing, so that it never
// turns into another name.
static bool unicode_path(const char* name, std::filesystem::path& path)
{
    const int size = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, name, -1, nullptr, 0);
    if (size <= 0)
        return false;
    std::wstring wide(static_cast<std::size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, name, -1, wide.data(), size);
    wide.resize(static_cast<std::size_t>(size - 1));
    path = wide;
    return true;
}
#else
void use_unicode_names() {}

static bool unicode_path(const char* name, std::filesystem::path& path)
{
    path = name;
    return true;
}
#endif

// Opens a stream on a name as the job file gave it, bytes in the system's own
// code page or Unicode, and gives the path that names the same file.
template <typename Stream>
static bool open_named(Stream& stream, const char* name, std::ios::openmode mode,
                       std::filesystem::path& path)
{
    if (!names_are_unicode) {
        path = name;
        stream.open(name, mode);
    } else if (unicode_path(name, path)) {
        stream.open(path, mode);
    }
    return stream.is_open();
}

bool open_output(const char* name)
{
    // The join writes whole blocks; a second buffer would only copy them again.
    output.rdbuf()->pubsetbuf(nullptr, 0);
    return open_named(output, name, std::ios::binary | std::ios::trunc | std::ios::out,
                      output_path) &&
           output.good();
}

bool close_output()
{
    output.close();
    return !output.fail();
}

bool write_output(const char* bytes, std::size_t size)
{
    output.write(bytes, static_cast<std::streamsize>(size));
    return output.good();
}

piece_open open_piece(const char* name)
{
    // One stream serves every piece rather than one set up for each. Its
    // one-byte buffer sends large reads straight into the caller's block.
    static char piece_buffer[1];
    piece.rdbuf()->pubsetbuf(piece_buffer, sizeof piece_buffer);
    piece.clear();
    std::filesystem::path path;
    if (!open_named(piece, name, std::ios::binary | std::ios::in, path) || !piece)
        return piece_open::missing;
    std::error_code error;
    // Some systems open a directory for reading and fail only on its first read.
    if (std::filesystem::is_directory(path, error)) {
        piece.close();
        return piece_open::missing;
    }
    if (std::filesystem::equivalent(path, output_path, error))
        return piece_open::is_output;
    return piece_open::opened;
}

void close_piece()
{
    if (piece.is_open())
        piece.close();
}

long read_piece(char* into, std::size_t size)
{
    piece.read(into, static_cast<std::streamsize>(size));
    const std::streamsize got = piece.gcount();
    if (got > 0)
        return static_cast<long>(got);
    return piece.bad() ? -1 : 0;
}

// Streams offer no way around the block.
bool piece_may_skip_block() { return false; }
void move_piece_directly() {}
