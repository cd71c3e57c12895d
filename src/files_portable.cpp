// File access through the standard streams, for Windows and any system
// without a unit of its own.
#include "joiner.h"

#include <algorithm>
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
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

static std::ofstream output;
static std::filesystem::path output_path;
static std::ifstream piece;
static std::filesystem::path piece_path;
static int piece_error; // errno of the last refused open
// The first bytes of the piece, read ahead and still to be given: a stream
// may not read them twice (a FIFO).
static char held[4096];
static std::size_t held_size, held_next;

#ifdef _WIN32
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

// Windows refuses a path of MAX_PATH characters or more unless the program
// is long-path aware (its manifest says so) and the system allows long paths
// (LongPathsEnabled). The "\\?\" form of the absolute path passes at any
// length. The system takes that form as it stands, so it is made from
// GetFullPathNameW, which tidies the path as the system would: "/" to "\",
// "." and "..", trailing dots and spaces.
static void reach_past_the_limit(const char* name, std::filesystem::path& path)
{
    std::wstring wide = path.native();
    if (!names_are_unicode) {
        // Bytes, in the code page the stream would open them in.
        const int size = MultiByteToWideChar(CP_ACP, 0, name, -1, nullptr, 0);
        if (size <= 0)
            return;
        wide.assign(static_cast<std::size_t>(size), L'\0');
        MultiByteToWideChar(CP_ACP, 0, name, -1, wide.data(), size);
        wide.resize(static_cast<std::size_t>(size - 1));
    }
    // Its size with the terminating zero; \\?\ and \\.\ forms are left alone.
    const DWORD size = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
    if (size <= MAX_PATH || wide.rfind(L"\\\\?\\", 0) == 0 || wide.rfind(L"\\\\.\\", 0) == 0)
        return;
    std::wstring full(size, L'\0');
    const DWORD length = GetFullPathNameW(wide.c_str(), size, full.data(), nullptr);
    if (length == 0 || length >= size)
        return;
    full.resize(length);
    if (full.rfind(L"\\\\", 0) == 0)
        path = L"\\\\?\\UNC\\" + full.substr(2); // \\server\share\...
    else
        path = L"\\\\?\\" + full;
}

static bool in_long_form(const std::filesystem::path& path)
{
    return path.native().rfind(L"\\\\?\\", 0) == 0;
}

// A name held at name_max bytes may have been cut from a longer one, and in
// that form Windows would open what its first part names: it opens nothing,
// as on Linux, whose limit it is.
static bool may_name_a_file(const char* name)
{
    if (std::strlen(name) < name_max)
        return true;
    errno = ENAMETOOLONG;
    return false;
}

// The status, size and removal of a path in that form come from the system
// itself: msvcrt's stat, under std::filesystem, takes its "?" for a wildcard
// and finds nothing, which would make an earlier output look absent.
static bool information_at(const std::filesystem::path& path, BY_HANDLE_FILE_INFORMATION& information,
                           DWORD& failure)
{
    const HANDLE file = CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        failure = GetLastError();
        return false;
    }
    const bool known = GetFileInformationByHandle(file, &information) != 0;
    failure = known ? 0 : GetLastError();
    CloseHandle(file);
    return known;
}

static std::filesystem::file_status status_at(const std::filesystem::path& path, std::error_code& error)
{
    using std::filesystem::file_type;
    if (!in_long_form(path))
        return std::filesystem::status(path, error);
    BY_HANDLE_FILE_INFORMATION information {};
    DWORD failure = 0;
    if (information_at(path, information, failure)) {
        error.clear();
        return std::filesystem::file_status((information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0
                                                ? file_type::directory
                                                : file_type::regular);
    }
    switch (failure) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
    case ERROR_DIRECTORY:
    case ERROR_FILENAME_EXCED_RANGE: // a part longer than any name
        error = std::make_error_code(std::errc::no_such_file_or_directory);
        return std::filesystem::file_status(file_type::not_found);
    default:
        error.assign(static_cast<int>(failure), std::system_category());
        return std::filesystem::file_status(file_type::none);
    }
}

static long long size_at(const std::filesystem::path& path)
{
    std::error_code error;
    if (!in_long_form(path)) {
        const std::uintmax_t size = std::filesystem::file_size(path, error);
        return error ? -1 : static_cast<long long>(size);
    }
    BY_HANDLE_FILE_INFORMATION information {};
    DWORD failure = 0;
    if (!information_at(path, information, failure))
        return -1;
    return static_cast<long long>((static_cast<std::uint64_t>(information.nFileSizeHigh) << 32) |
                                  information.nFileSizeLow);
}

static bool same_file_at(const std::filesystem::path& one, const std::filesystem::path& other)
{
    std::error_code error;
    if (!in_long_form(one) && !in_long_form(other))
        return std::filesystem::equivalent(one, other, error);
    FILE_ID_INFO one_id {}, other_id {};
    return identity_at(one, one_id) && identity_at(other, other_id) && same_file(one_id, other_id);
}

static bool remove_at(const std::filesystem::path& path)
{
    std::error_code error;
    return in_long_form(path) ? DeleteFileW(path.c_str()) != 0 : std::filesystem::remove(path, error);
}

static file_id id_from(const FILE_ID_INFO& info)
{
    file_id id{info.VolumeSerialNumber, {0, 0}};
    std::memcpy(id.file, &info.FileId, sizeof id.file);
    return id;
}

// A name in a directory is never a pipe here, so no open of it waits. The
// list is held open without letting it be deleted or renamed, so that the
// stream opens the very file whose kind the handle told.
static HANDLE list_held = INVALID_HANDLE_VALUE;

static piece_open hold_list(const char* name, const std::filesystem::path& path,
                            std::filesystem::path& reach)
{
    list_held = names_are_unicode || in_long_form(path)
                    ? CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)
                    : CreateFileA(name, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (list_held == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        piece_error = error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION ? EACCES : EIO;
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? piece_open::missing
                                                                              : piece_open::refused;
    }
    BY_HANDLE_FILE_INFORMATION about {};
    reach.clear();
    return GetFileType(list_held) == FILE_TYPE_DISK &&
                   GetFileInformationByHandle(list_held, &about) != 0 &&
                   (about.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0
               ? piece_open::opened
               : piece_open::missing;
}

static void release_list()
{
    if (list_held != INVALID_HANDLE_VALUE)
        CloseHandle(list_held);
    list_held = INVALID_HANDLE_VALUE;
}

const char* working_directory_name()
{
    static char name[4 * MAX_PATH];
    wchar_t wide[MAX_PATH];
    const DWORD length = GetCurrentDirectoryW(MAX_PATH, wide);
    if (length == 0 || length >= MAX_PATH ||
        WideCharToMultiByte(names_are_unicode ? CP_UTF8 : CP_ACP, 0, wide, -1, name, sizeof name,
                            nullptr, nullptr) == 0)
        return "";
    return name;
}

// Names of the job's encoding in the wide form the file system compares.
static bool wide_name(const char* name, std::size_t length, std::wstring& wide)
{
    const UINT page = names_are_unicode ? CP_UTF8 : CP_ACP;
    const int size = MultiByteToWideChar(page, 0, name, static_cast<int>(length), nullptr, 0);
    if (size <= 0)
        return length == 0;
    wide.assign(static_cast<std::size_t>(size), L'\0');
    return MultiByteToWideChar(page, 0, name, static_cast<int>(length), wide.data(), size) == size;
}

bool names_match_in_any_case(const char* one, std::size_t one_length, const char* other,
                             std::size_t other_length)
{
    std::wstring one_wide, other_wide;
    return wide_name(one, one_length, one_wide) && wide_name(other, other_length, other_wide) &&
           CompareStringOrdinal(one_wide.data(), static_cast<int>(one_wide.size()),
                                other_wide.data(), static_cast<int>(other_wide.size()),
                                TRUE) == CSTR_EQUAL;
}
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

// POSIX systems refuse a path as long as a name held at name_max bytes
// themselves, and need no other form for long ones.
static void reach_past_the_limit(const char*, std::filesystem::path&) {}
static bool in_long_form(const std::filesystem::path&) { return false; }
static bool may_name_a_file(const char*) { return true; }

static std::filesystem::file_status status_at(const std::filesystem::path& path, std::error_code& error)
{
    return std::filesystem::status(path, error);
}

static long long size_at(const std::filesystem::path& path)
{
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(path, error);
    return error ? -1 : static_cast<long long>(size);
}

static bool same_file_at(const std::filesystem::path& one, const std::filesystem::path& other)
{
    std::error_code error;
    return std::filesystem::equivalent(one, other, error);
}

static bool remove_at(const std::filesystem::path& path)
{
    std::error_code error;
    return std::filesystem::remove(path, error);
}


static file_id id_from(const struct stat& status)
{
    return {static_cast<std::uint64_t>(status.st_dev), {static_cast<std::uint64_t>(status.st_ino), 0}};
}

// Opened without waiting (a FIFO would wait for a writer), and known for a
// regular file by the open descriptor; the stream then opens that very file
// through it where the system names descriptors as files.
static int list_held = -1;

static piece_open hold_list(const char*, const std::filesystem::path& path,
                            std::filesystem::path& reach)
{
    list_held = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    struct stat status {};
    if (list_held < 0 || fstat(list_held, &status) != 0) {
        piece_error = errno;
        return errno == ENOENT || errno == ENOTDIR ? piece_open::missing : piece_open::refused;
    }
    reach = "/dev/fd/" + std::to_string(list_held);
    if (!std::filesystem::exists(reach))
        reach.clear();
    return S_ISREG(status.st_mode) ? piece_open::opened : piece_open::missing;
}

static void release_list()
{
    if (list_held >= 0)
        close(list_held);
    list_held = -1;
}

const char* working_directory_name()
{
    static char name[4096];
    return getcwd(name, sizeof name) != nullptr ? name : "";
}

bool names_match_in_any_case(const char*, std::size_t, const char*, std::size_t) { return false; }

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
                         status_at(output_path, error).type() !=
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
    file_identity now {};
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
    if (same_file_at(path, output_path) || is_a_standard_stream(path))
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
    held_size = held_next = 0;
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

// Windows links are not told apart here: every piece gets its look.
bool only_own_name_leads_to_output(const char*) { return false; }

// Every number past a gap gets its status call, which answers under any
// letter case where the file system does.
bool read_piece_directory(const char*, void (*)(const char*)) { return false; }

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
    piece.read(held, sizeof held);
    held_size = static_cast<std::size_t>(piece.gcount());
    if (piece.bad())
        piece_error = errno;
    return !piece.bad();
}

long read_piece(char* into, std::size_t size)
{
    if (held_next < held_size) {
        const std::size_t part = std::min(size, held_size - held_next);
        std::memcpy(into, held + held_next, part);
        held_next += part;
        return static_cast<long>(part);
    }
    errno = 0;
    piece.read(into, static_cast<std::streamsize>(size));
    const std::streamsize got = piece.gcount();
    if (got > 0)
        return static_cast<long>(got);
    if (piece.bad())
        piece_error = errno;
    return piece.bad() ? -1 : 0;
}

// Streams offer no way around the block.
bool piece_may_skip_block(long long) { return false; }
long long copy_piece_in_kernel(long long) { return 0; }
long long share_piece_blocks() { return 0; }

bool identity_of(const char* name, file_id& id)
{
    std::filesystem::path path;
    file_identity found {};
    if (!path_of(name, path) || !identity_at(path, found))
        return false;
    id = id_from(found);
    return true;
}

bool regular_file_identity(const char* name, file_id& id)
{
    std::filesystem::path path;
    std::error_code error;
    return path_of(name, path) && std::filesystem::is_regular_file(status_at(path, error)) &&
           identity_of(name, id);
}

bool output_identity(file_id& id)
{
    static file_identity output_id;
    static bool known = identity_at(output_path, output_id);
    id = id_from(output_id);
    return known;
}

piece_open open_list(const char* name)
{
    start_reading();
    std::filesystem::path reach;
    piece_open found = path_of(name, piece_path) ? hold_list(name, piece_path, reach)
                                                 : piece_open::missing;
    if (found == piece_open::opened) {
        if (reach.empty())
            open_named(piece, name, std::ios::binary | std::ios::in, piece_path);
        else
            piece.open(reach, std::ios::binary | std::ios::in);
        if (!piece.is_open() || !piece) {
            piece_error = errno;
            found = piece_open::refused;
        } else if (same_file_at(piece_path, output_path) ||
                   is_a_standard_stream(piece_path)) {
            found = piece_open::is_output;
        }
    }
    release_list();
    if (found != piece_open::opened)
        close_piece();
    return found;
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
    // Nothing where bytes were: the piece has shrunk, and the system gives no
    // reason.
    if (got == 0)
        piece_error = 0;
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
int keep_open_output() { return -1; }
long read_kept(int, char*, std::size_t, long long) { return -1; }
void drop_kept(int) {}
