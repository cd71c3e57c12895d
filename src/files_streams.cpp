// The output, the pieces and the lists through the standard streams, for
// Windows and any system without a unit of its own; what differs between
// those systems is asked of stream_names.h.
#include "joiner.h"
#include "stream_names.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>

static std::ofstream output;
static std::filesystem::path output_path;
static std::ifstream piece;
static std::filesystem::path piece_path;
static int piece_error; // errno of the last refused open
// The first bytes of the piece, read ahead and still to be given: a stream
// may not read them twice (a FIFO).
static char read_ahead[4096];
static std::size_t ahead_size, ahead_next;

// The path that names the file a name from the job file names: bytes in the
// system's own code page, or Unicode.
static bool path_of(const char* name, std::filesystem::path& path)
{
    // A name that opens nothing has no status either, not the last one's.
    path.clear();
    if (!may_name_a_file(name) || (names_are_unicode && !unicode_path(name, path)))
        return false;
    if (!names_are_unicode)
        path = name;
    reach_past_the_limit(name, path);
    return true;
}

// Opens a stream on a name as the job file gave it, and gives its path.
template <typename Stream>
static bool open_named(Stream& stream, const char* name, std::ios::openmode mode,
                       std::filesystem::path& path)
{
    if (!path_of(name, path))
        return false;
    if (names_are_unicode || in_long_form(path))
        stream.open(path, mode);
    else
        stream.open(name, mode);
    return stream.is_open();
}

static const char* output_given_name;
static file_id output_id;
static bool output_known;
// The file this run created as the output: the output's name, or where the
// dangling symbolic link of that name led, and which file that was.
static std::filesystem::path output_made_at;
static file_id output_made;
static bool output_made_known;

output_open open_output(const char* name, bool /*watch_changes: no status to watch here*/)
{
    // The join writes whole blocks; a second buffer would only copy them again.
    output.rdbuf()->pubsetbuf(nullptr, 0);
    output_given_name = name;
    std::error_code error;
    // Anything but a plain "not found" may be a file that was there.
    const bool existed = path_of(name, output_path) &&
                         status_at(output_path, error).type() !=
                             std::filesystem::file_type::not_found;
    // Appending creates the file and, unlike writing, never empties it.
    clear_open_error();
    if (!open_named(output, name, std::ios::binary | std::ios::app, output_path) || !output.good()) {
        note_open_error();
        return output_open::failed;
    }
    // Joined into the report's own file, the pieces and the report would mix.
    if (path_is_a_standard_stream(output_path)) {
        output.close();
        return output_open::is_a_standard_stream;
    }
    // The file the stream writes to, as its name tells just after the open:
    // the one that --remove-pieces syncs and cuts, through its name again.
    output_known = identity_at(output_path, output_id);
    if (existed)
        return output_open::existing;
    // Opened through a dangling link, the stream made the link's target.
    output_made_at = output_path;
    if (std::filesystem::is_symlink(std::filesystem::symlink_status(output_path, error)))
        output_made_at = std::filesystem::canonical(output_path, error);
    output_made_known = identity_at(output_made_at, output_made);
    return output_open::created;
}

// A stream empties a file only as it opens it.
static int write_error; // errno of the last failed write to, or emptying of, the output

bool empty_output()
{
    output.close();
    errno = 0;
    const bool emptied = open_named(output, output_given_name,
                                    std::ios::binary | std::ios::trunc | std::ios::out, output_path) &&
                         output.good();
    if (!emptied)
        write_error = errno;
    // Opened again, the name may lead to another file now: none is synced.
    file_id now {};
    output_known = output_known && identity_at(output_path, now) && same_file(now, output_id);
    return emptied;
}

bool close_output()
{
    if (!output.is_open())
        return true;
    output.close();
    return !output.fail();
}

bool discard_output()
{
    output.close();
    // Only while the output's name still leads to the file made, never the link
    // nor a file that has taken the name since.
    file_id now {};
    return output_made_known && identity_at(output_path, now) && same_file(now, output_made) &&
           remove_at(output_made_at);
}

bool write_output(const char* bytes, std::size_t size)
{
    errno = 0;
    output.write(bytes, static_cast<std::streamsize>(size));
    if (!output.good())
        write_error = errno;
    return output.good();
}

const char* output_write_error()
{
    return write_error != 0 ? std::strerror(write_error) : "no reason given";
}

// A directory counts as missing: some systems open one for reading and fail
// only on its first read.
static piece_open identify(const std::filesystem::path& path, std::filesystem::file_type type)
{
    if (type == std::filesystem::file_type::directory)
        return piece_open::missing;
    // The report's own file as a piece would join the report into the output.
    if (same_file_at(path, output_path) || path_is_a_standard_stream(path))
        return piece_open::is_output;
    return piece_open::opened;
}

// One stream serves every piece rather than one set up for each. Its
// one-byte buffer sends large reads straight into the caller's block.
static void start_reading()
{
    static char piece_buffer[1];
    piece.rdbuf()->pubsetbuf(piece_buffer, sizeof piece_buffer);
    piece.clear();
    ahead_size = ahead_next = 0;
}

piece_open open_piece(const char* name)
{
    start_reading();
    std::filesystem::path& path = piece_path;
    if (!open_named(piece, name, std::ios::binary | std::ios::in, path) || !piece) {
        piece_error = errno;
        // Only a piece that is there can have been refused.
        std::error_code error;
        const std::filesystem::file_status status = status_at(path, error);
        if (!std::filesystem::exists(status) || std::filesystem::is_directory(status))
            return piece_open::missing;
        // An output made write-only will not open as a piece, yet it is one.
        if (same_file_at(path, output_path))
            return piece_open::is_output;
        return piece_open::refused;
    }
    std::error_code error;
    const piece_open found = identify(path, status_at(path, error).type());
    if (found == piece_open::missing)
        piece.close();
    return found;
}

const char* piece_open_error()
{
    return piece_error != 0 ? std::strerror(piece_error) : "no reason given";
}

piece_open status_of_piece(const char* name)
{
    std::filesystem::path path;
    if (!path_of(name, path))
        return piece_open::missing;
    // One status call tells a missing piece and a directory alike.
    std::error_code error;
    const std::filesystem::file_status status = status_at(path, error);
    // A status that cannot be told, for another reason than a name that leads
    // nowhere or that no file can have, is something there that this user may
    // not reach.
    if (status.type() == std::filesystem::file_type::none &&
        error != std::errc::filename_too_long && error != std::errc::invalid_argument)
        return piece_open::refused;
    if (!std::filesystem::exists(status))
        return piece_open::missing;
    return identify(path, status.type());
}

// Links are not told apart here: every piece gets its look.
bool only_own_name_leads_to_output(const char*) { return false; }

// Every number past a gap gets its status call, which answers under any
// letter case where the file system does.
bool read_piece_directory(const char*, void (*)(const char*)) { return false; }

bool read_list_directory(const char* directory, void (*each)(const char* entry))
{
    std::filesystem::path path;
    return path_of(*directory == '\0' ? "." : directory, path) && list_directory_at(path, each);
}

// Which disk a stream reads from is not told: one piece is read at a time.
bool pieces_may_be_read_side_by_side() { return false; }

void close_piece()
{
    if (piece.is_open())
        piece.close();
}

long long open_piece_size()
{
    return size_at(piece_path);
}

// All but a FIFO is read ahead: a device fails its first read as a bad file
// does. The output is emptied by opening its name again, and waiting on a
// FIFO's writer first would leave all that time for another file to take the
// name and be emptied instead.
bool read_piece_ahead()
{
    std::error_code error;
    if (std::filesystem::is_fifo(status_at(piece_path, error)))
        return true;
    piece.read(read_ahead, sizeof read_ahead);
    ahead_size = static_cast<std::size_t>(piece.gcount());
    if (piece.bad())
        piece_error = errno;
    return !piece.bad();
}

// The bytes a stream gives, 0 at its end, -1 on a read error, whose errno
// goes to failure.
static long read_from(std::ifstream& stream, char* into, std::size_t size, int& failure)
{
    errno = 0;
    stream.read(into, static_cast<std::streamsize>(size));
    const std::streamsize got = stream.gcount();
    if (got > 0)
        return static_cast<long>(got);
    if (stream.bad())
        failure = errno;
    return stream.bad() ? -1 : 0;
}

long read_piece(char* into, std::size_t size)
{
    if (ahead_next < ahead_size) {
        const std::size_t part = std::min(size, ahead_size - ahead_next);
        std::memcpy(into, read_ahead + ahead_next, part);
        ahead_next += part;
        return static_cast<long>(part);
    }
    return read_from(piece, into, size, piece_error);
}

// Streams offer no way around the block, so no piece is moved without it and
// none is read again.
bool piece_may_skip_block(long long) { return false; }
long long copy_piece_in_kernel(long long) { return 0; }
long long share_piece_blocks(long long) { return 0; }
long read_piece_at(char*, std::size_t, long long) { return -1; }

bool identity_of(const char* name, file_id& id)
{
    std::filesystem::path path;
    return path_of(name, path) && identity_at(path, id);
}

bool name_is_taken(const char* name)
{
    std::filesystem::path path;
    std::error_code error;
    // What cannot be told is taken.
    return !path_of(name, path) ||
           std::filesystem::symlink_status(path, error).type() != std::filesystem::file_type::not_found;
}

bool regular_file_identity(const char* name, file_id& id)
{
    std::filesystem::path path;
    std::error_code error;
    return path_of(name, path) && std::filesystem::is_regular_file(status_at(path, error)) &&
           identity_at(path, id);
}

bool output_identity(file_id& id)
{
    id = output_id;
    return output_known;
}

// A list and the record may be open at once, each in a stream of its own.
constexpr int lists_open_at_once = 2;
static std::ifstream lists[lists_open_at_once];
static int list_failure; // errno of the last refused open or failed read

piece_open open_list(const char* name, int& handle)
{
    static char list_buffers[lists_open_at_once][1];
    handle = -1;
    int slot = 0;
    while (slot < lists_open_at_once && lists[slot].is_open())
        ++slot;
    if (slot == lists_open_at_once) {
        list_failure = EMFILE;
        return piece_open::refused;
    }
    std::ifstream& list = lists[slot];
    list.rdbuf()->pubsetbuf(list_buffers[slot], sizeof list_buffers[slot]);
    list.clear();
    std::filesystem::path path, reach;
    piece_open found = path_of(name, path) ? hold_list(name, path, reach, list_failure)
                                           : piece_open::missing;
    if (found == piece_open::opened) {
        if (reach.empty())
            open_named(list, name, std::ios::binary | std::ios::in, path);
        else
            list.open(reach, std::ios::binary | std::ios::in);
        if (!list.is_open() || !list) {
            list_failure = errno;
            found = piece_open::refused;
        } else if (same_file_at(path, output_path) || path_is_a_standard_stream(path)) {
            found = piece_open::is_output;
        }
    }
    release_list();
    if (found != piece_open::opened)
        close_list(slot);
    else
        handle = slot;
    return found;
}

long read_list(int handle, char* into, std::size_t size)
{
    return read_from(lists[handle], into, size, list_failure);
}

const char* list_error()
{
    return list_failure != 0 ? std::strerror(list_failure) : "no reason given";
}

void close_list(int handle)
{
    if (handle >= 0 && lists[handle].is_open())
        lists[handle].close();
}

// A reason of this unit's own for durable_error, or nullptr.
static const char* stream_failure;

// The output read back (by --remove-pieces, of what an earlier run joined)
// through a handle of its own, on the very file the stream writes to. No
// piece moves without the block here, so nothing else reads it back.
int reopen_output()
{
    stream_failure = output_known ? nullptr : "the file its name leads to cannot be told";
    return output_known ? open_expected(output_given_name, output_path, output_id, false) : -1;
}

long read_reopened(int reopened, char* into, std::size_t size, long long offset)
{
    return read_opened_at(reopened, into, size, offset);
}

void close_reopened(int reopened) { close_opened(reopened); }

// What --remove-pieces asks. The stream writes straight to the system (it
// has no buffer), and the system is asked for the rest by name, only where
// the name still leads to the file the stream writes to.
static bool failed_because(const char* why)
{
    stream_failure = why;
    return false;
}

// A handle on the output for writing, or -1 with the reason.
static int output_again()
{
    stream_failure = nullptr;
    if (!output.is_open() || !output.flush())
        stream_failure = "its stream failed";
    else if (!output_known)
        stream_failure = "the file its name leads to cannot be told";
    else
        return open_expected(output_given_name, output_path, output_id, true);
    return -1;
}

// A handle of its own holds the lock to the run's end; one for writing, as
// the output opened, since the output need not be readable.
output_lock lock_output()
{
    const int file = output_again();
    if (file < 0)
        return output_lock::failed;
    const output_lock locked = lock_opened(file);
    if (locked != output_lock::taken)
        close_opened(file);
    return locked;
}

bool sync_output()
{
    const int file = output_again();
    if (file < 0)
        return false;
    const bool flushed = flush_opened(file);
    close_opened(file);
    return flushed;
}

// Every write goes to the system at once; the sync then writes it out.
void begin_output_writeback(long long, long long) {}
void forget_piece_pages() {}

// Where a dangling link led, the file made is the one whose entry must last.
bool sync_output_directory()
{
    stream_failure = nullptr;
    return sync_entry_at(output_made_at.empty() ? output_path : output_made_at);
}

bool sync_directory_of_name(const char* name)
{
    stream_failure = nullptr;
    std::filesystem::path path;
    if (!path_of(name, path))
        return failed_because("no file can have this name");
    return sync_entry_at(path);
}

// Asked by name, like the syncs: only while the name leads to the file the
// stream writes to.
bool output_state_now(file_state& state)
{
    stream_failure = nullptr;
    if (!output_known)
        return failed_because("the file its name leads to cannot be told");
    if (!state_at(output_path, state) || !same_file(state.id, output_id))
        return failed_because("its name leads to another file than the one written");
    return true;
}

const char* output_memory_file_system() { return memory_file_system_at(output_path); }

bool write_file_whole(const char* name, const char* temporary,
                      long (*next_part)(char* into, std::size_t size))
{
    stream_failure = nullptr;
    std::filesystem::path path, temporary_path;
    if (!path_of(name, path) || !path_of(temporary, temporary_path))
        return failed_because("no file can have this name");
    return write_whole_at(name, path, temporary, temporary_path, next_part);
}

// The stream's writes are not followed one by one: the output's size, after
// the sync, tells a cut, but not a write over it of the same length.
bool output_as_this_run_left_it() { return true; }

// No mark here: the record beside the output stands alone.
mark_read read_output_mark(char*, std::size_t) { return mark_read::none; }
bool mark_output(const char*) { return true; }
bool unmark_output() { return true; }

bool remove_name(const char* name)
{
    stream_failure = nullptr;
    std::filesystem::path path;
    if (!path_of(name, path))
        return failed_because("no file can have this name");
    return remove_name_at(name, path);
}

name_removal remove_name_of(const char* name, const file_id& id)
{
    stream_failure = nullptr;
    std::filesystem::path path;
    if (!path_of(name, path)) {
        failed_because("no file can have this name");
        return name_removal::failed;
    }
    return remove_file_at(name, path, id);
}

bool remove_name_durably(const char* name)
{
    std::filesystem::path path;
    return remove_name(name) && path_of(name, path) && sync_entry_at(path);
}

long long output_room() { return room_at(output_given_name, output_path); }

// Later writes go on from length: an appending stream writes at the end
// wherever it is, an emptied one where it was moved to.
bool cut_output(long long length)
{
    output.clear();
    const int file = output_again();
    if (file < 0)
        return false;
    const bool cut = cut_opened(file, length);
    close_opened(file);
    if (!cut)
        return false;
    if (!output.seekp(static_cast<std::streamoff>(length)))
        return failed_because("its stream cannot be moved to the cut");
    return true;
}

const char* durable_error() { return stream_failure != nullptr ? stream_failure : durable_reason(); }

bool output_write_failed_for_room() { return means_no_room(write_error); }

bool open_piece_state(file_state& state) { return state_at(piece_path, state); }

bool state_of(const char* name, file_state& state)
{
    std::filesystem::path path;
    return path_of(name, path) && state_at(path, state);
}

bool piece_will_share_blocks(long long) { return false; }
