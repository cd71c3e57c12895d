// What differs by platform: the calls the joiner makes of each platform's
// units, grouped by concern, each group headed by the units that provide it.
// CMake picks one unit for each concern:
//
//   concern              Linux            Windows           other systems
//   standard streams     streams_posix    streams_windows   streams_posix
//   output, pieces,      files_linux      files_streams     files_streams
//     lists                                 + names_windows   + names_posix
//   names, identities    files_linux      names_windows     names_posix
//   syncs, records       files_linux      files_streams     files_streams
//     (--remove-pieces)    + durable_posix  + names_windows   + names_posix
//                                                             + durable_posix
//   disks, directories   disks_linux      files_streams     files_streams
//   threads              threads_posix    threads_none      threads_posix
//   digests              digest_openssl   digest_windows    digest_openssl
//
// One output, at most one piece and at most one list are open at a time.
#ifndef TARNEL_PLATFORM_H
#define TARNEL_PLATFORM_H

#include <cstddef>
#include <cstdint>

// Standard streams: streams_posix.cpp, streams_windows.cpp.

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
// The command line's argument at index (1 or more, below argc) as a name the
// file units take: argv's own bytes, or on Windows, whose argv holds what the
// ANSI code page can spell, the argument in UTF-8, and unicode set.
const char* argument_name(char** argv, int index, bool& unicode);

// The output: files_linux.cpp, files_streams.cpp.

// is_a_standard_stream: the file that standard output or error writes to.
enum class output_open { failed, is_a_standard_stream, created, existing };
// Opens the output without emptying it, creating it (mode 0666 less the
// umask) when absent; existing when it may have been there before the run.
// watch_changes: before each of its own changes, the run looks whether
// another program changed the output since its last one (where pieces are
// removed; output_as_this_run_left_it answers).
output_open open_output(const char* name, bool watch_changes);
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
// The output, readable from any thread, so that the digests read back the
// very bytes it holds: a handle for read_reopened, or -1 where it cannot be read,
// with the reason left for durable_error.
int reopen_output();
// Reads at offset, and touches nothing else, so that threads may read kept
// files at once; 0 past the end, -1 on a read error, with errno telling why.
long read_reopened(int kept, char* into, std::size_t size, long long offset);
void close_reopened(int kept);

// Pieces and lists: files_linux.cpp, files_streams.cpp.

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
// Shares the open piece's blocks with the output's end, where it holds
// output_length bytes, so that no byte is written, and gives the bytes
// shared: the whole piece, or 0 where the output cannot share them.
long long share_piece_blocks(long long output_length);
// Copies at most most bytes of the open piece, from where the join has got to,
// to the end of the output inside the kernel, without the block; gives the
// bytes copied, 0 at the piece's end or where it cannot. The block moves
// whatever is left, and meets any read or write fault itself.
long long copy_piece_in_kernel(long long most);
// Opens a checksum list, or the record of --remove-pieces, with a handle of
// its own, given in handle (-1 where none opened); two may be open at once.
// No kind of file can make the open wait (a FIFO that took the list's name
// after its status was taken), and only a regular file that is not the
// output counts, as the open file tells. missing for no list, refused for one
// that will not open.
piece_open open_list(const char* name, int& handle);
// Calls each with the name of every entry of directory (empty for the working
// one, else ending in a separator) that may be a regular file, in no set
// order; false when the directory could not be read whole.
bool read_list_directory(const char* directory, void (*each)(const char* entry));
// As read_piece, from the open list.
long read_list(int handle, char* into, std::size_t size);
// The system's reason for the last refused open_list or failed read_list.
const char* list_error();
// Closes the list; nothing for handle -1.
void close_list(int handle);

// Names and identities: files_linux.cpp, names_windows.cpp, names_posix.cpp.

// A file's identity: device and inode, or volume serial and file identifier.
struct file_id {
    std::uint64_t volume;
    std::uint64_t file[2];
};
inline bool same_file(const file_id& one, const file_id& other)
{
    return one.volume == other.volume && one.file[0] == other.file[0] &&
           one.file[1] == other.file[1];
}
// A file's state: for a regular file, any write changes its size or one of
// its times (nanoseconds on Linux, 100-nanosecond ticks on Windows).
struct file_state {
    file_id id;
    bool regular;
    long long size;
    long long modified;
    long long changed;
};
// A regular file that is as it was; any other kind of file that is still the same file.
inline bool same_state(const file_state& then, const file_state& now)
{
    return same_file(then.id, now.id) && then.regular == now.regular &&
           (!then.regular || (then.size == now.size && then.modified == now.modified &&
                              then.changed == now.changed));
}
// What --remove-pieces asks of the files: files_linux.cpp, through the open
// output; files_streams.cpp, through the output's name again, only while it
// leads to the file the stream writes to. Each failure leaves its reason for
// durable_error.

// Takes the output for this run alone, against any other run that asks the
// same; busy when another run has it, failed (with the reason) when it cannot
// be told. Kept to the run's end.
enum class output_lock { taken, busy, failed };
output_lock lock_output();
// Makes the output's bytes durable (fdatasync).
bool sync_output();
// Starts writing out bytes of the output at offset to disk without waiting,
// so that the sync that follows has less to wait for.
void begin_output_writeback(long long offset, long long size);
// Drops the open piece's pages from the system's cache, once its bytes are
// joined and it is to be removed, so that its removal has less to free.
void forget_piece_pages();
// Makes the output's directory entry durable, once it was created.
bool sync_output_directory();
// Makes durable the entries of the directory that holds name, once names
// there were removed.
bool sync_directory_of_name(const char* name);
// The open output's state now, from the file the run writes to.
bool output_state_now(file_state& state);
// False when another program has written to or cut the output since the run
// opened it, as far as the platform can tell.
bool output_as_this_run_left_it();
// The name of the output's file system where it keeps files in memory alone
// (tmpfs, ramfs), so that a sync makes nothing outlast the power; nullptr
// elsewhere, and where the platform cannot tell.
const char* output_memory_file_system();
// Writes name whole: the parts that next_part gives (the bytes it put in
// into, at most size; 0 when there are none left; -1 when it failed, and then
// temporary is removed and name left as it was) under temporary, synced,
// renamed to name, and name's directory synced.
bool write_file_whole(const char* name, const char* temporary,
                      long (*next_part)(char* into, std::size_t size));
// The output's mark, an attribute of the file itself (on Linux an extended
// attribute), so that it travels with the file however its name changes: the
// absolute name of the record of the pieces removed into it. none where it
// has none, or its file system keeps no marks.
enum class mark_read { none, found, failed };
mark_read read_output_mark(char* into, std::size_t size);
// Marks the output with the record's name, made absolute, and makes the mark
// durable; true also where the file system keeps no marks, and the record
// beside the output then stands alone.
bool mark_output(const char* record);
// Removes the mark durably; true where there was none.
bool unmark_output();
// Removes the name only: a symbolic link goes, not the file it leads to.
bool remove_name(const char* name);
// Removes name and syncs its directory.
bool remove_name_durably(const char* name);
// Removes name, as remove_name does, bound to the file known as id where the
// system can (Windows, through a handle; elsewhere the caller's status call
// just before is the check): removed; other_file where another file has
// taken the name since, and it is left there; failed, durable_error telling
// why.
enum class name_removal { removed, other_file, failed };
name_removal remove_name_of(const char* name, const file_id& id);
// Bytes the output's file system has free for this user, -1 where not told.
long long output_room();
// Cuts the output to length bytes; later writes go on from there.
bool cut_output(long long length);
// The system's reason for the last of these that failed.
const char* durable_error();
// True when a write to the output failed for want of room.
bool output_write_failed_for_room();
// The open piece's state as it opened, before a byte of it was read.
bool open_piece_state(file_state& state);
// The state of the file a name leads to, links followed, from one status call.
bool state_of(const char* name, file_state& state);
// True when the open piece will share its blocks with the output's end at
// output_length, so that its bytes take no new room.
bool piece_will_share_blocks(long long output_length);

// The identity of the file a name leads to, links followed, from one status
// call; false when it leads to none.
bool identity_of(const char* name, file_id& id);
// The same, only for a regular file.
bool regular_file_identity(const char* name, file_id& id);
// True when anything has the name, a link that leads nowhere too, or when the
// status call cannot tell.
bool name_is_taken(const char* name);
// The identity of the open output.
bool output_identity(file_id& id);
// The working directory as the job's names are spelt, or "" when it has none.
const char* working_directory_name();
// On Windows a name matches in any letter case, and "\\" separates
// directories as "/" does.
bool names_ignore_case();
bool backslash_separates();
// Where a path's last part begins: past its last separator, or on Windows
// past a drive's letter and colon ("Z:movie0002.cut" is a name in drive Z's
// working folder).
inline const char* last_part(const char* path)
{
    const bool backslash = backslash_separates();
    const char* part = path;
    if (backslash && ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z')) &&
        path[1] == ':')
        part += 2;
    for (const char* at = part; *at != '\0'; ++at)
        if (*at == '/' || (*at == '\\' && backslash))
            part = at + 1;
    return part;
}
// True where the platform itself tells that two names are one in another
// letter case (Windows, in Unicode case); false elsewhere.
bool names_match_in_any_case(const char* one, std::size_t one_length, const char* other,
                             std::size_t other_length);

// Disks: disks_linux.cpp, files_streams.cpp.

// True when nothing beside the named piece but the output's own name leads to
// the output: it has one link, and neither that name nor any file in the
// piece's directory is a symbolic link. False whenever unsure.
bool only_own_name_leads_to_output(const char* piece);
// Calls each with the name of every entry of the piece's directory, where
// that is cheaper than a status call on 1000 names; false when it has not.
bool read_piece_directory(const char* piece, void (*each)(const char* entry));
// True where the open piece may be read while other pieces are: not on a
// device that reports itself rotational, whose head would seek between them.
bool pieces_may_be_read_side_by_side();

// Threads beside the join: threads_posix.cpp, threads_none.cpp.

// As many as the run may use cores, at most threads_max; 0 where there are
// none, and the caller then does all the work itself.
constexpr int threads_max = 16;
int threads_beside();
// Queues work(argument) on thread (0 to threads_beside() - 1), which does its
// works one after another in the order given, and gives the work's number on
// that thread, counting from 1. Where the thread cannot start, the work is
// done before this returns.
std::uint64_t give_work(int thread, void (*work)(void*), void* argument);
// Returns once thread has done its works up to number.
void wait_for_work(int thread, std::uint64_t number);

// Digests: digest_openssl.cpp, digest_windows.cpp, each over the libraries
// made for them. The joiner keeps a fixed set of slots, each a digest running
// over the bytes given to it since it began.
// BLAKE2b comes in the four lengths that the libraries of both platforms make.
enum class digest_kind {
    md5,
    sha1,
    sha224,
    sha256,
    sha384,
    sha512,
    blake2b_160,
    blake2b_256,
    blake2b_384,
    blake2b_512,
    crc32,
    sha512_224,
    sha512_256
};
constexpr int digest_kinds = 13;
// A set of slots for each piece whose digests may run at once, and the output's.
constexpr int piece_slot_sets = 2 * threads_max;
// One set more for reading back what an earlier run joined.
constexpr int digest_slots = (piece_slot_sets + 2) * digest_kinds;
constexpr std::size_t digest_max_size = 64;    // SHA-512's 64 bytes
// Starts the slot afresh; false when the platform cannot.
bool digest_begin(int slot, digest_kind kind);
// False when the platform failed to take the bytes.
bool digest_add(int slot, const void* bytes, std::size_t size);
// Writes the slot's digest (CRC-32 as 4 bytes, most significant first) and
// gives its length, 0 on a failure.
std::size_t digest_end(int slot, unsigned char* into);
// Reads the size bytes of a digest written in base64, its padding and all, as
// checksum tools write it with --base64; false for any other text, or where
// the platform cannot read base64.
bool digest_from_base64(const char* text, std::size_t length, unsigned char* into,
                        std::size_t size);

#endif
