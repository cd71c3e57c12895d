// The job file: line 1 names the pieces' base, line 2 the output file.
#include "joiner.h"

#include <cstring>
#include <fstream>
#include <iostream>

char base_name[name_size];
char output_name[name_size];

// Job files saved by old DOS editors end their text with this byte.
constexpr int text_end = 0x1A;

static bool is_space(int c)
{
    return c != '\0' && std::strchr(" \t\n\v\f\r", c) != nullptr;
}

// Keeps the first token of the next line in name and skips the rest of the
// line without storing it, so a line of any length costs no memory.
static void read_name(std::istream& job, char* name)
{
    std::size_t length = 0;
    int c = job.get();
    while (c != '\n' && is_space(c))
        c = job.get();
    // A NUL cannot be passed on in a name: the name ends there.
    while (c != std::char_traits<char>::eof() && c != text_end && c != '\0' && !is_space(c)) {
        if (length < name_max)
            name[length++] = static_cast<char>(c);
        c = job.get();
    }
    name[length] = '\0';
    while (c != std::char_traits<char>::eof() && c != text_end && c != '\n')
        c = job.get();
    if (c == text_end)
        job.setstate(std::ios::eofbit | std::ios::failbit);
}

void read_job(std::istream& job)
{
    read_name(job, base_name);
    read_name(job, output_name);
}

void read_job_file()
{
    // A job file that is missing or cannot be read leaves both names empty;
    // the stream turns its read errors into a failed state.
    std::ifstream job(job_file_name);
    read_job(job);
    std::cout << "input:" << base_name << '.' << piece_extension << ':' << std::endl;
    std::cout << "output:" << output_name << ':' << std::endl;
}
