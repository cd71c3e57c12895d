// Shared by the three parts of the joiner: the names read from the job file,
// the piece being tried, and the few fixed texts and sizes.
#ifndef TARNEL_JOINER_H
#define TARNEL_JOINER_H

#include <cstddef>
#include <cstdint>
#include <iosfwd>

constexpr char job_file_name[] = "tarnel.txt";
constexpr char piece_extension[] = "cut";

// Longest name kept from the job file. Linux refuses any path of this length
// or more (its limit counts the terminating zero), so a longer token cut to it
// names no file at all rather than some other file.
constexpr std::size_t name_max = 4096;
constexpr std::size_t name_size = name_max + 1;
// Room for the base name, a sign and ten digits, ".", the extension and zero:
// a piece name is always formed whole.
constexpr std::size_t piece_name_size = name_max + 11 + 1 + sizeof piece_extension;

extern char base_name[name_size];
extern char output_name[name_size];
extern char piece_name[piece_name_size];
extern std::int32_t piece_counter;

void print_build_banner();

// Fills base_name and output_name from a job file's text.
void read_job(std::istream& job);
// Reads the job file of the working directory and echoes the two names.
void read_job_file();

void next_piece_name();
// Appends the pieces to output and prints the closing line; false when the
// join ended on a failure rather than on the first missing piece.
bool join_pieces(std::ostream& output);

#endif
