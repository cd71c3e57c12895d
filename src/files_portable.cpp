// File access through the standard streams, for Windows and any system
// without a unit of its own.
#include "joiner.h"

#include <filesystem>
#include <fstream>
#include <system_error>

static std::ofstream output;
static std::filesystem::path output_path;
static std::ifstream piece;

bool open_output(const char* name)
{
    // The join writes whole blocks; a second buffer would only copy them again.
    output.rdbuf()->pubsetbuf(nullptr, 0);
    output.open(name, std::ios::binary | std::ios::trunc);
    output_path = name;
    return output.is_open() && output.good();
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
    piece.open(name, std::ios::binary);
    if (!piece)
        return piece_open::missing;
    std::error_code error;
    // Some systems open a directory for reading and fail only on its first read.
    if (std::filesystem::is_directory(name, error)) {
        piece.close();
        return piece_open::missing;
    }
    if (std::filesystem::equivalent(name, output_path, error))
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
