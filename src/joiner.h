// The map of the joiner, in the order the program runs: the job file and the
// two names it gives; the pieces and the join; the progress line; the checks
// against the checksum lists; the pieces' sizes and the join's state;
// --remove-pieces, which the join calls at four points; the blocks and their
// hand-over to the digests' threads; last, the units' own steps, which the
// tests and the fuzzer also call. What each platform's units provide is in
// platform.h.
#ifndef TARNEL_JOINER_H
#define TARNEL_JOINER_H

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <string>

#include "platform.h"

// The job file and the two names it gives.
constexpr char job_file_name[] = "tarnel.txt";
constexpr char piece_extension[] = "cut";

// Longest name kept from the job file. Linux refuses any path of this length
// or more (its limit counts the terminating zero), so a longer token cut to it
// names no file at all rather than some other file.
constexpr std::size_t name_max = 4096;
constexpr std::size_t name_size = name_max + 1;

extern char base_name[name_size];
extern char output_name[name_size];
// The names came from a job file with a byte order mark and are UTF-8.
extern bool names_are_unicode;

void print_build_banner();
// Reads the job file of the working directory and echoes the two names; false
// when it could not be opened or read.
bool read_job_file();
// One line on standard error for a job that names no output: why the job
// file gave none.
void tell_what_the_job_lacks(bool job_read);

// tarnel PIECE (piece_set.cpp), a second way to start a run: the set that one
// of its pieces names fills base_name, output_name and naming. none: the
// argument names no piece of a set that tarnel reads, and the job file's run
// goes on as without it; no_file: it names no file at all.
// unnamed: a piece of a set that gives no output's name (a line on standard
// error said why).
enum class set_found { none, no_file, unnamed, found };
set_found read_piece_set(const char* piece);
// The set and its output as the report's first lines show them.
void echo_piece_set();
// The set as the --remove-pieces record names it: the base name for the job
// file's pieces; for a set named by a piece its last part, where its numbers
// start and how they grow, whatever folder it was reached through.
std::string record_base();

// The pieces, and the join that appends them to the output.
// A piece's number has at least this many digits, zeros before it.
constexpr int piece_number_digits = 4;
// Room for the base name, a sign and ten digits, ".", the extension and zero:
// a piece name is always formed whole.
constexpr std::size_t piece_name_size = name_max + 11 + 1 + sizeof piece_extension;

// Bytes move through one block of this size; pieces of at least this size are
// the ones a platform may move without it.
constexpr std::size_t copy_block_size = 1 << 20;

// How the set's pieces are named: the stem before the number (base_name, for
// the job file's set), the least count of the number's digits, what follows
// the number (at most as long as ".cut"), and the value of the first piece's
// number. The join counts its pieces from 1 whatever that value is.
// widening: as split numbers its pieces without -a, 00 to 89, then 9000 to
// 9899, 990000 to 998999, ...: each nine that leads a number adds two digits.
struct piece_naming {
    const char* stem;
    int digits;
    const char* suffix;
    int first;
    bool widening = false;
};
extern piece_naming naming;
// The join's count of the piece whose number is written as these digits, -1
// where they write no number of the naming.
std::int32_t piece_count_of(const char* digits, std::size_t length);

// Where the number ends in a name that ends as a piece's, read as a file
// system may read it: the suffix in any letter case, and without the trailing
// dots and spaces that FAT drops; with no suffix, after a digit. not_a_piece
// for a name that does not.
constexpr std::size_t not_a_piece = static_cast<std::size_t>(-1);
std::size_t number_end(const char* name);

extern char piece_name[piece_name_size];
extern std::int32_t piece_counter;
// The name of piece number, as the join tries it.
void form_piece_name(char* name, std::int32_t number);
void next_piece_name();
// How a join ended: at the first missing piece with no piece after it, with
// no piece at all, at a gap or a piece that would not open while later pieces
// wait or a list names more, or on a failure. going_on: a piece, or a part of
// one, is in the output, and the join goes on.
enum class join_end {
    going_on, complete, nothing, gap, refused, named_piece_missing, cant_write, cant_read,
    piece_is_output, no_room
};
// How a step of the join ended, with what the closing lines tell of it: the
// first piece found past a gap, or the first that a list names and the join
// did not reach, and that list; for a piece with no room, the bytes it needs
// and those free.
struct join_result {
    join_end end;
    std::int32_t later;
    const char* list;
    long long needs, room;
};
// Appends the pieces to the open output and prints the closing line; false
// when the join ended on a failure, or short of pieces that are there, rather
// than on the first missing piece with none after it. An output that was there
// before the run is first looked for among the pieces, and is emptied only once
// a piece is ready to be copied into it.
bool join_pieces(bool output_existed);

// The progress line on a terminal: started with the join, told of each piece
// that opens and of the bytes that reach the output, erased before each line
// of the report. Nothing is drawn or timed when standard error is no terminal.
void start_progress();
void progress_piece(const char* name);
void progress_moved(long long bytes);
void erase_progress();

// The checksum lists that came with the pieces, read before the join and
// checked while it runs.
void read_checksum_lists();
void begin_piece_check(std::int32_t number);
// The bytes stay untouched until the block is given up (next_free_block),
// the piece's check ends, or report_checks has been called. Nothing is paid
// but the call when no list names the job's files.
void check_bytes(const char* bytes, std::size_t size);
// How the bytes that the platform moves without the block (shared: in blocks
// shared with the output) get to the digests that need them: none does, a
// thread beside the join reads them again, or the join reads them into
// check_bytes.
enum class moved_check { unchecked, beside, by_the_join };
moved_check how_moved_bytes_are_checked(bool shared);
// Hands the reading of a part of the open piece, moved without the block to
// the output at offset, to the threads of the digests that need it, which read
// it back from the output; false when the join must read it into check_bytes.
bool check_moved_bytes_beside(long long offset, long long size);
void end_piece_check();
// The first piece that a list may name with a digest that cannot be checked
// (every piece, for a list that could not be read), 0 for none; why says
// which list and why.
std::int32_t first_piece_lists_cannot_check(char* why, std::size_t size);
// A list gives the output a digest or a size.
bool output_is_listed();
// The first piece above number that a list names, 0 for none, and that list.
std::int32_t next_piece_in_lists(std::int32_t number, const char** list);
// Writes a line on standard error for each file that does not match, for a
// list that could not be read or checked, for an output of another size than
// a list gives, or (on a terminal, when all match) for what was checked; the
// output, of output_length bytes, is checked only once the join is complete.
// False when anything did not match or could not be checked, or a list could
// not be read.
bool report_checks(bool join_complete, long long output_length);

// The verdict on a joined piece, once its digests have all its bytes: sound
// when every list entry for it matched and its SHA-256 (given in sha256) ran;
// unchecked when a digest could not be computed.
enum class piece_verdict { sound, mismatched, unchecked };
piece_verdict verdict_of_piece(std::int32_t number, unsigned char* sha256);
// The piece's entries go back to unchecked: the bytes its digests took were
// not the piece's (an earlier output that no longer holds it), and no line
// tells of them.
void forget_piece_verdict(std::int32_t number);

// The sizes of the pieces joined (piece_sizes.cpp): the first three sizes
// among those before the one joined last, each with how many pieces have it
// and the first two that do, and whether a fourth is among them.
struct size_seen {
    long long size;
    std::int32_t count, first, second;
};
struct piece_sizes {
    size_seen seen[3];
    bool more;
    std::int32_t last; // the piece joined last, 0 before the first
    long long last_size;
};
void add_piece_size(piece_sizes& sizes, std::int32_t number, long long size);

// The join as it goes: the block the bytes move through (small pieces share
// it, so the output is written in whole blocks; the next bytes go into the
// next block that is free, see next_free_block) and how much of it is filled,
// the bytes the output holds once written, the pieces joined whole and their
// sizes, and whether some of the open piece's bytes went into the block or
// the output (a failure then leaves part of it there).
struct join_state {
    char* block;
    std::size_t fill;
    long long output_length;
    int joined;
    piece_sizes sizes;
    bool piece_begun;
};
// The piece before the last whose size differs from that of every other there
// (common), where at least three of 64 KiB or more share it; number 0 for
// none. With followed, a piece after the one joined last is there (the join
// stopped at it), so that one is before the last too.
struct odd_size {
    std::int32_t number;
    long long size, common;
};
odd_size odd_sized_piece(const piece_sizes& sizes, bool followed);
// Whether a joined piece may yet prove to be that piece, as later pieces join;
// followed: a piece is there after the one joined last.
bool may_be_odd_sized(const piece_sizes& sizes, std::int32_t number, bool followed);
// What the hold on a piece of the wrong size knows of the pieces joined: the
// sizes of those whose sizes tell (told, every one counted as count_piece_size
// does, in any order), how many others were joined whose sizes tell nothing
// (unsure: they changed once joined, are other files, or do not match their
// lists), the piece joined last, its size, and whether it is one of those.
struct size_doubt {
    piece_sizes told;
    std::int32_t unsure;
    std::int32_t last;
    long long last_size;
    bool last_unsure;
};
void count_piece_size(piece_sizes& sizes, std::int32_t number, long long size);
// Whether a told piece may be of the wrong size for its place, whatever sizes
// the unsure ones truly have: followed, a piece is there after the one joined
// last; complete, no more pieces come.
bool may_be_odd_in_doubt(const size_doubt& doubt, std::int32_t number, bool followed, bool complete);
// Every entry for the piece matched, and there is one.
bool piece_matches_its_lists(std::int32_t number);
// Every entry for the output, of output_length bytes once the join is
// complete, matched, and there is one.
bool output_matches_its_lists(long long output_length);

// --remove-pieces (removal.cpp): each piece goes once its bytes are durable in
// the output, its digests hold, and a record beside the output says so.
extern bool remove_pieces;
constexpr std::size_t sha256_size = 32;
// Before the first piece: takes the output for this run alone, with the
// option or without; false, with a line on standard error, when another run
// has it, or when an output that was there must not be touched (its record
// cannot be found or is no regular file; a plain run beside a record). With
// the option, an output that cannot be locked, or whose file system keeps it
// in memory alone, keeps every piece.
bool take_output(bool output_existed);
// Before the first piece, with the option and an output that was there: the
// join goes on after the pieces its record names, once the output is seen to
// begin with them; false, with a line on standard error, when the output is
// left untouched.
bool go_on_from_earlier_run(join_state& join);
// Before a piece (followed: one is open after those joined), or after a piece
// when the group is full: the group of pieces waiting goes, the block written
// out first, all but those that may yet prove to be of the wrong size.
void remove_group(const join_state& join, bool followed);
// After a piece of bytes bytes is joined whole: it waits for its group, or
// stays when it could not be identified as it opened.
void piece_joined(long long bytes, bool identified, const file_state& state);
// At the end: the pieces joined whole go, the first that did not join stays
// with every later one, and so does the piece of the wrong size (odd) unless
// its lists matched it; a write that failed for room cuts the output back to
// what the record names. The line that closes the removals; false when a
// piece is kept or a step failed.
bool settle_removals(join_state& join, join_end end, odd_size odd);
// Where the record lives: the name the output's mark gives, or a dot-file
// beside the output.
const char* record_name();
// The dot-file beside the output's name that holds the record, where no mark
// names another.
std::string record_beside_output();
// The base that the record beside the output's name gives, read as a list is
// (no kind of file holds the run); "" where none is there or it reads as no
// record.
std::string base_in_record_beside_output();
// The pieces waiting for removal must go before a piece of next_size bytes
// joins them, or now (next_size 0), to keep the bytes held twice bounded.
bool removal_due(long long next_size);
// A piece that a list names goes only once that list's digest of it matched:
// from the first piece a list names in a line that cannot be checked, or from
// piece 1 where a list cannot be read, every piece stays.
void keep_pieces_lists_cannot_check();
std::int32_t first_kept_piece();
// Whether this run recorded or removed pieces as joined into the output: it
// is then the only place of their bytes, and stays whatever ends the join.
bool pieces_went_into_output();

// The blocks that bytes move through, and their hand-over to the threads
// beside the join (one unit owns both): each digest set has a feed, whose
// bytes reach its digest in order, on the join's thread or on one thread
// beside it; a block is read into again only once every work it was handed to
// is done.
constexpr int block_count = 16;
char* first_block();
// thread: where the set's bytes go, -1 for the join's own.
void begin_feed(int set, int thread);
// Bytes within a block for the set's digest, given when the block is given up
// or before anything else of the set.
void feed_bytes(int set, const char* bytes, std::size_t size);
void give_feed(int set);
// The set's thread reads size bytes at offset in the reopened file for it,
// and closes it.
void feed_reopened(int set, int reopened, long long offset, long long size);
// True while a work of the set's may still run on its thread.
bool feed_is_on_a_thread(int set);
void wait_for_feed(int set);
// Gives bytes to the set's digests, on whichever thread the feed runs; null
// bytes for a part that could not be read again.
void digest_bytes(int set, const char* bytes, std::size_t size);
// The block to read into after block, once the digests are given what they
// are due from it: the same one when nothing of it was handed over, else the
// next of the ring, once the works that read it are done.
char* next_free_block(char* block);
// Reads at most size bytes of the output reopened as output_read, from
// offset, through block (moved on as next_free_block gives) for the digests;
// gives the bytes read, short at the output's end, or on a read error with
// its reason in error.
long long read_output_for_checks(char*& block, int output_read, long long offset, long long size,
                                 const char*& error);

// The units' own steps, which the tests and the fuzzer also check on their
// own.

// Fills base_name and output_name from a job file's text; both stay empty
// when a read fails.
void read_job(std::istream& job);
// A name that ends as every piece's does (see number_end).
bool ends_as_a_piece(const char* name);

// What a list's name says of its lines. Untagged lines ("HEX  name") are of
// one kind, of BLAKE2b in whichever of its lengths the digest has, of the
// kind the digest's length tells (a name that says no algorithm, as
// CHECKSUMS), or of an algorithm this build does not check (B3SUMS). SFV
// lists lay their lines out as "name CRC", a file manager's .crc as
// "key=value" lines of one file.
enum class list_layout { untagged, sfv, crc_file };
enum class untagged_lines { one_kind, blake2b, by_length, not_checked };
struct list_form {
    list_layout layout;
    untagged_lines untagged;
    digest_kind kind;   // for one_kind
    char algorithm[16]; // for not_checked, as the name spells it
};
// False for a name that does not end as a list's does: ...SUMS, ...sums.txt,
// ...sum.txt, .md5sum to .sha512sum, ...CHECKSUM, .md5, .sha1, .sha224,
// .sha256, .sha384, .sha512, .b2, .blake2b, .sfv, .crc, in any letter case.
bool list_form_of(const char* name, list_form& form);
const char* kind_name(digest_kind kind);

// One line of a list, its line end taken off and a NUL after it: a digest of
// a kind for the file named; or a line that names a file but whose digest
// this build cannot check, and why; or nothing. names_as_written: the name is
// not escaped with a backslash before the line (lines that end in NULs).
enum class line_says { nothing, entry, unchecked };
struct list_line {
    digest_kind kind;
    char* name; // within the line, unescaped in place
    unsigned char digest[digest_max_size];
    char why[96];
};
line_says parse_list_line(char* line, std::size_t length, const list_form& form,
                          bool names_as_written, list_line& parsed);
// Which of the job's files an entry of a list in directory (empty, or ending
// in a separator) names by its spelling, both read as absolute names: its
// piece number, 0 for the output, -1 for none. No file is asked.
std::int32_t file_named(const char* directory, const char* entry);
// Which of the job's files an entry's last part may name where the file
// system folds names, as file_named numbers them; only the file's identity
// tells whether it does. No file is asked.
std::int32_t file_resembled(const char* entry);


#endif
