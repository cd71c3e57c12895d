// The map of the joiner, in the order the program runs: the job file, the
// pieces and the join, the progress line; then what each platform's units
// provide (standard streams, output, piece, names, threads), the digests,
// and the checks against the lists. The last few declarations are there only
// for the tests and the fuzzer.
#ifndef TARNEL_JOINER_H
#define TARNEL_JOINER_H

#include <cstddef>
#include <cstdint>
#include <iosfwd>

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

// The pieces, and the join that appends them to the output.
// A piece's number has at least this many digits, zeros before it.
constexpr int piece_number_digits = 4;
// Room for the base name, a sign and ten digits, ".", the extension and zero:
// a piece name is always formed whole.
constexpr std::size_t piece_name_size = name_max + 11 + 1 + sizeof piece_extension;

// Bytes move through one block of this size; pieces of at least this size are
// the ones a platform may move without it.
constexpr std::size_t copy_block_size = 1 << 20;

extern char piece_name[piece_name_size];
extern std::int32_t piece_counter;
// The name of piece number, as the join tries it.
void form_piece_name(char* name, std::int32_t number);
void next_piece_name();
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

// What differs by platform, one unit each. One output and at most one piece
// are open at a time.

// Before anything else: a reader of the report that leaves early must not end
// the join, and no file may take the place of a closed standard stream.
// False when standard output was closed: the report then reaches no one, and
// the run's status must say so.
bool prepare_platform();
// On POSIX: true when standard output or error is this file (a regular file,
// a FIFO or a socket; devices take any number of writers), as they were when
// first asked.
bool is_a_standard_stream(std::uint64_t device, std::uint64_t inode);
// Progress is drawn only for a person watching standard error.
bool standard_error_is_a_terminal();
// False while the run is a background job of standard error's terminal: a
// draw there would stop the run (tostop) or land on the shell's line. True
// where that cannot be told.
bool run_is_in_the_foreground();
// The width of standard error's terminal in columns, 0 when it is not told.
int terminal_columns();
// The names are UTF-8 from here on, for opening and for showing.
void use_unicode_names();
// The platform's own way of asking for help besides --help and -h ("/?" on
// Windows), or nullptr.
const char* native_help_option();

// is_a_standard_stream: the file that standard output or error writes to.
enum class output_open { failed, is_a_standard_stream, created, existing };
// Opens the output without emptying it, creating it (mode 0666 less the
// umask) when absent; existing when it may have been there before the run.
output_open open_output(const char* name);
// The system's reason for the last failed open of the output.
const char* output_open_error();
// Empties the output, just before the first piece's bytes go into it.
bool empty_output();
// False when the output's last bytes could not be written.
bool close_output();
// Closes and removes the output this run created; false when it stays.
bool discard_output();
// Writes all of the bytes or fails.
bool write_output(const char* bytes, std::size_t size);
// The system's reason for the last failed write_output or empty_output.
const char* output_write_error();

// refused: the piece is there, but the system would not open it.
enum class piece_open { opened, missing, is_output, unreadable, refused };
// A directory counts as missing; the output, or the file that standard output
// or error writes to, under any name, is is_output, even when it will not open.
piece_open open_piece(const char* name);
// The system's reason for the last refused open or failed read; a piece that
// ended before bytes already moved has none.
const char* piece_open_error();
// What open_piece would find, missing, is_output or opened, from the file's
// status alone; nothing is opened. refused when the status call fails for
// another reason than a name that leads nowhere.
piece_open status_of_piece(const char* name);
// True when nothing beside the named piece but the output's own name leads to
// the output: it has one link, and neither that name nor any file in the
// piece's directory is a symbolic link. False whenever unsure.
bool only_own_name_leads_to_output(const char* piece);
// Calls each with the name of every entry of the piece's directory, where
// that is cheaper than a status call on 1000 names; false when it has not.
bool read_piece_directory(const char* piece, void (*each)(const char* entry));
void close_piece();
// Reads the open piece's first bytes ahead, so that an earlier output is
// emptied only for a piece that reads; read_piece still gives them. False on
// a read error.
bool read_piece_ahead();
// The open piece's size, or -1 where it has none (a FIFO).
long long open_piece_size();
// The number of bytes read, 0 at the piece's end, -1 on a read error.
long read_piece(char* into, std::size_t size);
// Reads from the open piece at offset, as read_piece does, without moving
// where read_piece goes on.
long read_piece_at(char* into, std::size_t size, long long offset);
// True when the open piece is big enough for the platform to move it to the
// output without the block, and it still can once the output holds
// output_length bytes.
bool piece_may_skip_block(long long output_length);
// Shares the open piece's blocks with the end of the output, so that no byte
// is written, and gives the bytes shared: the whole piece, or 0 where the
// output cannot share them.
long long share_piece_blocks();
// Copies at most most bytes of the open piece, from where the join has got to,
// to the end of the output inside the kernel, without the block; gives the
// bytes copied, 0 at the piece's end or where it cannot. The block moves
// whatever is left, and meets any read or write fault itself.
long long copy_piece_in_kernel(long long most);

// A file's identity: device and inode, or volume serial and file identifier.
struct file_id {
    std::uint64_t volume;
    std::uint64_t file[2];
};
// The identity of the file a name leads to, links followed, from one status
// call; false when it leads to none.
bool identity_of(const char* name, file_id& id);
// The same, only for a regular file.
bool regular_file_identity(const char* name, file_id& id);
// The identity of the open output.
bool output_identity(file_id& id);
// Opens a checksum list where a piece would be, read through read_piece and
// closed by close_piece: no kind of file can make the open wait (a FIFO that
// took the list's name after its status was taken), and only a regular file
// that is not the output counts, as the open file tells. missing for no
// list, refused for one that will not open.
piece_open open_list(const char* name);

// The working directory as the job's names are spelt, or "" when it has none.
const char* working_directory_name();
// On Windows a name matches in any letter case, and "\\" separates
// directories as "/" does.
bool names_ignore_case();
bool backslash_separates();
// True where the platform itself tells that two names are one in another
// letter case (Windows, in Unicode case); false elsewhere.
bool names_match_in_any_case(const char* one, std::size_t one_length, const char* other,
                             std::size_t other_length);

// Threads beside the join, where the platform has them: as many as the run
// may use cores, at most threads_max; 0 where it has none, and the caller
// then does all the work itself.
constexpr int threads_max = 16;
int threads_beside();
// Queues work(argument) on thread (0 to threads_beside() - 1), which does its
// works one after another in the order given, and gives the work's number on
// that thread, counting from 1. Where the thread cannot start, the work is
// done before this returns.
std::uint64_t give_work(int thread, void (*work)(void*), void* argument);
// Returns once thread has done its works up to number.
void wait_for_work(int thread, std::uint64_t number);
// True where the open piece may be read while other pieces are: not on a
// device that reports itself rotational, whose head would seek between them.
bool pieces_may_be_read_side_by_side();
// The output, readable from any thread, so that the digests read back the
// very bytes it holds: a handle for read_kept, or -1 where it cannot be read.
int keep_open_output();
// Reads at offset, and touches nothing else, so that threads may read kept
// files at once; 0 past the end, -1 on a read error.
long read_kept(int kept, char* into, std::size_t size, long long offset);
void drop_kept(int kept);

// Checksums, one unit per platform, each over the libraries made for them.
// The spine keeps a fixed set of slots, each a digest running over the bytes
// given to it since it began.
enum class digest_kind { md5, sha1, sha256, sha512, crc32 };
constexpr int digest_kinds = 5;
// A set of slots for each piece whose digests may run at once, and the output's.
constexpr int piece_slot_sets = 2 * threads_max;
constexpr int digest_slots = (piece_slot_sets + 1) * digest_kinds;
constexpr std::size_t digest_max_size = 64;    // SHA-512's 64 bytes
// Starts the slot afresh; false when the platform cannot.
bool digest_begin(int slot, digest_kind kind);
// False when the platform failed to take the bytes.
bool digest_add(int slot, const void* bytes, std::size_t size);
// Writes the slot's digest (CRC-32 as 4 bytes, most significant first) and
// gives its length, 0 on a failure.
std::size_t digest_end(int slot, unsigned char* into);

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
// The first piece above number that a list names, 0 for none, and that list.
std::int32_t next_piece_in_lists(std::int32_t number, const char** list);
// Writes a line on standard error for each file that does not match, for a
// list that could not be read, or (on a terminal, when all match) for what
// was checked; the output is checked only once the join is complete. False
// when anything did not match or could not be checked.
bool report_checks(bool join_complete);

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
// The set's thread reads size bytes at offset in the kept file for it, and
// drops it.
void feed_kept(int set, int kept, long long offset, long long size);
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

// Only for the tests and the fuzzer: the units' own steps, each checked on its
// own.

// Fills base_name and output_name from a job file's text; both stay empty
// when a read fails.
void read_job(std::istream& job);
// A name that ends as every piece's does, read as a file system may read it:
// in any letter case, and without the trailing dots and spaces that FAT drops.
bool ends_as_a_piece(const char* name);

// One line of a list, its line end taken off and a NUL after it: a digest of
// kind for the file named, or false for a line that is no entry. untagged is
// the list's own kind; an SFV list lays its entries out as "name CRC".
struct list_line {
    digest_kind kind;
    char* name; // within the line, unescaped in place
    unsigned char digest[digest_max_size];
};
bool parse_list_line(char* line, std::size_t length, digest_kind untagged, bool sfv,
                     list_line& parsed);
// Which of the job's files an entry of a list in directory (empty, or ending
// in a separator) names by its spelling, both read as absolute names: its
// piece number, 0 for the output, -1 for none. No file is asked.
std::int32_t file_named(const char* directory, const char* entry);
// Which of the job's files an entry's last part may name where the file
// system folds names, as file_named numbers them; only the file's identity
// tells whether it does. No file is asked.
std::int32_t file_resembled(const char* entry);


#endif
