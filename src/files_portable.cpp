// File access through the standard streams, for Windows and any system
// without a unit of its own.
#include "joiner.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#endif

static std::ofstream output;
static std::filesystem::path output_path;
static std::ifstream piece;
static std::filesystem::path piece_path;
static int piece_error; // errno of the last refused open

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

const char* native_help_option() { return "/?"; }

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

bool prepare_platform() { return true; }

// The system's own words for why the output did not open; errno where the
// system left no code of its own.
static DWORD output_error;
static int output_errno;

static void clear_open_error()
{
    SetLastError(0);
    errno = 0;
}

static void note_open_error()
{
    output_error = GetLastError();
    output_errno = errno;
}

const char* output_open_error()
{
    static char message[512];
    if (output_error == 0 ||
        FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                       output_error, 0, message, sizeof message, nullptr) == 0)
        return output_errno != 0 ? std::strerror(output_errno) : "no reason given";
    // The message ends in a full stop and a line end; in brackets it needs
    // neither.
    std::size_t length = std::strlen(message);
    while (length > 0 && (message[length - 1] == '.' ||
                          std::isspace(static_cast<unsigned char>(message[length - 1]))))
        message[--length] = '\0';
    return message;
}

bool standard_error_is_a_terminal()
{
    DWORD mode = 0;
    return GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}

// A console has no background jobs.
bool run_is_in_the_foreground() { return true; }

int terminal_columns()
{
    CONSOLE_SCREEN_BUFFER_INFO console {};
    if (GetConsoleScreenBufferInfo(GetStdHandle(STD_ERROR_HANDLE), &console) == 0)
        return 0;
    return console.srWindow.Right - console.srWindow.Left + 1;
}

// The volume and the file's identifier on it, for a disk file's handle.
static bool identity(HANDLE file, FILE_ID_INFO& id)
{
    return file != INVALID_HANDLE_VALUE && file != nullptr && GetFileType(file) == FILE_TYPE_DISK &&
           GetFileInformationByHandleEx(file, FileIdInfo, &id, sizeof id) != 0;
}

// The identity of the file at this path, links followed.
static bool identity_at(const std::filesystem::path& path, FILE_ID_INFO& id)
{
    const HANDLE file = CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    const bool known = identity(file, id);
    if (file != INVALID_HANDLE_VALUE)
        CloseHandle(file);
    return known;
}

static bool same_file(const FILE_ID_INFO& one, const FILE_ID_INFO& other)
{
    return std::memcmp(&one.FileId, &other.FileId, sizeof one.FileId) == 0 &&
           one.VolumeSerialNumber == other.VolumeSerialNumber;
}

// True when standard output or error writes to the file at this path. Wine
// gives the handles it inherits volume 0, so 0 stands for any volume.
static bool is_a_standard_stream(const std::filesystem::path& path)
{
    FILE_ID_INFO output_id {};
    bool same = false;
    if (identity_at(path, output_id)) {
        for (const DWORD standard : {STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}) {
            FILE_ID_INFO id {};
            same = same || (identity(GetStdHandle(standard), id) &&
                            std::memcmp(&id.FileId, &output_id.FileId, sizeof id.FileId) == 0 &&
                            (id.VolumeSerialNumber == output_id.VolumeSerialNumber ||
                             id.VolumeSerialNumber == 0 || output_id.VolumeSerialNumber == 0));
        }
    }
    return same;
}

using file_identity = FILE_ID_INFO;
#else
static bool is_a_standard_stream(const std::filesystem::path& path)
{
    struct stat status {};
    return stat(path.c_str(), &status) == 0 && is_a_standard_stream(status.st_dev, status.st_ino);
}

using file_identity = struct stat;

// The identity of the file at this path, links followed.
static bool identity_at(const std::filesystem::path& path, file_identity& id)
{
    return stat(path.c_str(), &id) == 0;
}

static bool same_file(const file_identity& one, const file_identity& other)
{
    return one.st_dev == other.st_dev && one.st_ino == other.st_ino;
}

static bool unicode_path(const char* name, std::filesystem::path& path)
{
    path = name;
    return true;
}

static int output_error; // errno of the failed open

static void clear_open_error() { errno = 0; }
static void note_open_error() { output_error = errno; }

const char* output_open_error()
{
    return output_error != 0 ? std::strerror(output_error) : "no reason given";
}
#endif

// The path that names the file a name from the job file names: bytes in the
// system's own code page, or Unicode.
static bool path_of(const char* name, std::filesystem::path& path)
{
    if (names_are_unicode)
        return unicode_path(name, path);
    path = name;
    return true;
}

// Opens a stream on a name as the job file gave it, and gives its path.
template <typename Stream>
static bool open_named(Stream& stream, const char* name, std::ios::openmode mode,
                       std::filesystem::path& path)
{
    if (!path_of(name, path))
        return false;
    if (names_are_unicode)
        stream.open(path, mode);
    else
        stream.open(name, mode);
    return stream.is_open();
}

static const char* output_given_name;
// The file this run created as the output: the output's name, or where the
// dangling symbolic link of that name led, and which file that was.
static std::filesystem::path output_made_at;
static file_identity output_made;
static bool output_made_known;

output_open open_output(const char* name)
{
    // The join writes whole blocks; a second buffer would only copy them again.
    output.rdbuf()->pubsetbuf(nullptr, 0);
    output_given_name = name;
    std::error_code error;
    // Anything but a plain "not found" may be a file that was there.
    const bool existed = path_of(name, output_path) &&
                         std::filesystem::status(output_path, error).type() !=
                             std::filesystem::file_type::not_found;
    // Appending creates the file and, unlike writing, never empties it.
    clear_open_error();
    if (!open_named(output, name, std::ios::binary | std::ios::app, output_path) || !output.good()) {
        note_open_error();
        return output_open::failed;
    }
    // Joined into the report's own file, the pieces and the report would mix.
    if (is_a_standard_stream(output_path)) {
        output.close();
        return output_open::is_a_standard_stream;
    }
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
bool empty_output()
{
    output.close();
    return open_named(output, output_given_name, std::ios::binary | std::ios::trunc | std::ios::out,
                      output_path) &&
           output.good();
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
    file_identity now {};
    std::error_code error;
    return output_made_known && identity_at(output_path, now) && same_file(now, output_made) &&
           std::filesystem::remove(output_made_at, error);
}

bool write_output(const char* bytes, std::size_t size)
{
    output.write(bytes, static_cast<std::streamsize>(size));
    return output.good();
}

// A directory counts as missing: some systems open one for reading and fail
// only on its first read.
static piece_open identify(const std::filesystem::path& path, std::filesystem::file_type type)
{
    std::error_code error;
    if (type == std::filesystem::file_type::directory)
        return piece_open::missing;
    // The report's own file as a piece would join the report into the output.
    if (std::filesystem::equivalent(path, output_path, error) || is_a_standard_stream(path))
        return piece_open::is_output;
    return piece_open::opened;
}

piece_open open_piece(const char* name)
{
    // One stream serves every piece rather than one set up for each. Its
    // one-byte buffer sends large reads straight into the caller's block.
    static char piece_buffer[1];
    piece.rdbuf()->pubsetbuf(piece_buffer, sizeof piece_buffer);
    piece.clear();
    std::filesystem::path& path = piece_path;
    if (!open_named(piece, name, std::ios::binary | std::ios::in, path) || !piece) {
        piece_error = errno;
        // Only a piece that is there can have been refused.
        std::error_code error;
        const std::filesystem::file_status status = std::filesystem::status(path, error);
        if (!std::filesystem::exists(status) || std::filesystem::is_directory(status))
            return piece_open::missing;
        // An output made write-only will not open as a piece, yet it is one.
        if (std::filesystem::equivalent(path, output_path, error))
            return piece_open::is_output;
        return piece_open::refused;
    }
    std::error_code error;
    const piece_open found = identify(path, std::filesystem::status(path, error).type());
    if (found == piece_open::missing)
        piece.close();
    return found;
}

const char* piece_open_error()
{
    return piece_error != 0 ? std::strerror(piece_error) : "no reason given";
}

piece_open look_at_piece(const char* name)
{
    std::filesystem::path path;
    if (!path_of(name, path))
        return piece_open::missing;
    // One status call tells a missing piece and a directory alike.
    std::error_code error;
    const std::filesystem::file_status status = std::filesystem::status(path, error);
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

// Windows links are not told apart here: every piece gets its look.
bool only_own_name_leads_to_output(const char*) { return false; }

// Every number past a gap gets its status call, which answers under any
// letter case where the file system does.
bool list_piece_directory(const char*, void (*)(const char*)) { return false; }

void close_piece()
{
    if (piece.is_open())
        piece.close();
}

long long open_piece_size()
{
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(piece_path, error);
    return error ? -1 : static_cast<long long>(size);
}

long read_piece(char* into, std::size_t size)
{
    piece.read(into, static_cast<std::streamsize>(size));
    const std::streamsize got = piece.gcount();
    if (got > 0)
        return static_cast<long>(got);
    if (piece.bad())
        piece_error = errno;
    return piece.bad() ? -1 : 0;
}

// Streams offer no way around the block.
bool piece_may_skip_block() { return false; }
long long move_piece_directly() { return 0; }
long long share_piece_blocks() { return 0; }

bool is_a_regular_file(const char* name)
{
    std::filesystem::path path;
    std::error_code error;
    return path_of(name, path) && std::filesystem::is_regular_file(path, error);
}

#ifdef _WIN32
bool names_ignore_case() { return true; }
bool backslash_separates() { return true; }
#else
bool names_ignore_case() { return false; }
bool backslash_separates() { return false; }
#endif

long read_piece_at(char* into, std::size_t size, long long offset)
{
    const std::streampos was = piece.tellg();
    piece.clear();
    piece.seekg(offset);
    const long got = read_piece(into, size);
    piece.clear();
    piece.seekg(was);
    return got;
}

// The streams' unit checks each block itself, on the join's thread.
int threads_beside() { return 0; }
std::uint64_t give_work(int, void (*work)(void*), void* argument)
{
    work(argument);
    return 0;
}
void wait_for_work(int, std::uint64_t) {}
bool pieces_may_be_read_side_by_side() { return false; }
int keep_open_piece() { return -1; }
long read_kept_piece(int, char*, std::size_t, long long) { return -1; }
void drop_kept_piece(int) {}
