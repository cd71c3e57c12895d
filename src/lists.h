// The checksum lists as read before the join: shared by the unit that finds
// and reads them (lists.cpp) and the one that checks the join against them
// (checksums.cpp).
#ifndef TARNEL_LISTS_H
#define TARNEL_LISTS_H

#include "joiner.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

constexpr std::size_t digest_sizes[digest_kinds] = {16, 20, 28, 32, 48, 64, 20, 32, 48, 64, 4, 28, 32};

// What one list says of one of the job's files, and what the join found.
enum class entry_state { unchecked, matched, mismatched, failed };
struct list_entry {
    std::int32_t file; // piece number, 0 for the output
    digest_kind kind;
    int list;
    unsigned char digest[digest_max_size];
    entry_state state;
    bool conflicting; // the list gives the file more than one digest
};

// In the order of the files, the output's first; one entry for each file,
// kind and list.
extern std::vector<list_entry> entries;

constexpr std::size_t reason_size = 128;
struct checksum_list {
    std::string name; // as it was first found, as standard error shows it
    file_id id;
    list_form form;   // what its name says
    bool read_in[2];  // against the pieces' directory, against the output's
    bool unreadable;  // a read failed: the join is not checked
    char reason[reason_size];
    bool unchecked;   // it names a job file in a form this build cannot check
    char why[96];
    // The first piece it names in a line that cannot be checked, 0 for none,
    // and why that line cannot be.
    std::int32_t first_unchecked_piece;
    char piece_why[96];
};
extern std::vector<checksum_list> checksum_lists;

// The output's size that a file manager's .crc gives.
struct size_claim {
    int list;
    long long size;
};
extern std::vector<size_claim> output_sizes;

// The file that the .crc at path names, before anything else is read, empty
// where it names none; false where it cannot be read whole, or the name holds
// a NUL.
bool crc_file_name(const char* path, char* into, std::size_t size);

// Finds the lists beside the pieces and beside the output, each file once in
// each directory however it was found, and keeps the entries that name the
// job's files.
void read_lists();

#endif
