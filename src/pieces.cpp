// Forms the pieces' names and appends the pieces, in number order, to the output.
#include "joiner.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <system_error>

char piece_name[piece_name_size];
std::int32_t piece_counter;

static const char cant_read[] = "can't read.";
static const char cant_write[] = "can't write.";
static const char piece_is_output[] = "input file is output.";

// Bytes move through this one block; small pieces share it, so the output is
// written in whole blocks whatever the pieces' sizes. Page-aligned, so that the
// kernel copies whole pages in and out of it.
alignas(4096) static char block[1 << 20];
static std::size_t block_fill;

void next_piece_name()
{
    ++piece_counter;
    std::snprintf(piece_name, sizeof piece_name, "%s%04d.%s", base_name,
                  static_cast<int>(piece_counter), piece_extension);
    std::printf("input file:%s\n", piece_name);
}

static bool write_block(std::ostream& output)
{
    output.write(block, static_cast<std::streamsize>(block_fill));
    block_fill = 0;
    return output.good();
}

// Appends the piece to the block, writing the block out each time it fills.
// Returns the message that ends the join, or nullptr once the piece is copied.
static const char* copy_piece(std::istream& piece, std::ostream& output)
{
    for (;;) {
        piece.read(block + block_fill, static_cast<std::streamsize>(sizeof block - block_fill));
        block_fill += static_cast<std::size_t>(piece.gcount());
        if (block_fill == sizeof block && !write_block(output))
            return cant_write;
        if (piece.bad())
            return cant_read;
        if (piece.eof())
            return nullptr;
    }
}

// The same file under another name: appending it to itself would never end.
static bool is_output(const char* name)
{
    static const std::filesystem::path output_path(output_name); // fixed for the run
    std::error_code error;
    return std::filesystem::equivalent(name, output_path, error);
}

// Linux opens a directory for reading and fails only on the first read.
static bool is_directory(const char* name)
{
    std::error_code error;
    return std::filesystem::is_directory(name, error);
}

bool join_pieces(std::ostream& output)
{
    // One stream serves every piece rather than one set up for each. Its
    // one-byte buffer sends large reads straight into the block.
    static char piece_buffer[1];
    std::ifstream piece;
    piece.rdbuf()->pubsetbuf(piece_buffer, sizeof piece_buffer);
    int joined_count = 0;
    const char* failure = nullptr;
    for (;;) {
        next_piece_name();
        piece.clear();
        piece.open(piece_name, std::ios::binary);
        if (!piece)
            break;
        failure = is_output(piece_name) ? piece_is_output : copy_piece(piece, output);
        piece.close();
        if (failure == cant_read && is_directory(piece_name)) {
            failure = nullptr; // ends the join like a missing piece
            break;
        }
        if (failure != nullptr)
            break;
        ++joined_count;
    }
    // Whatever is still in the block goes out before the count is announced.
    if (failure != cant_write && !(write_block(output) && output.flush()))
        failure = cant_write;
    if (failure != nullptr)
        std::printf("%s", failure);
    else
        std::printf("file end at %d.", joined_count);
    return failure == nullptr;
}
