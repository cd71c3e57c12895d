// Names and files for the standard-stream unit on Windows: wide and long
// names, identities from handles, lists held open by handle, and names
// compared in any letter case.
#include "joiner.h"
#include "stream_names.h"

#include <windows.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

// Unicode names go through the wide interface. A name that is not
// well-formed UTF-8 has no wide form and opens nothing, so that it never
// turns into another name.
bool unicode_path(const char* name, std::filesystem::path& path)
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

void clear_open_error()
{
    SetLastError(0);
    errno = 0;
}

void note_open_error()
{
    output_error = GetLastError();
    output_errno = errno;
}

// The system's message for a code, or nullptr where it has none.
static const char* system_words(DWORD code, char (&message)[512])
{
    if (code == 0 || FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                    nullptr, code, 0, message, sizeof message, nullptr) == 0)
        return nullptr;
    // The message ends in a full stop and a line end; in brackets it needs
    // neither.
    std::size_t length = std::strlen(message);
    while (length > 0 && (message[length - 1] == '.' ||
                          std::isspace(static_cast<unsigned char>(message[length - 1]))))
        message[--length] = '\0';
    return message;
}

const char* output_open_error()
{
    static char message[512];
    const char* words = system_words(output_error, message);
    if (words == nullptr)
        return output_errno != 0 ? std::strerror(output_errno) : "no reason given";
    return words;
}

// The volume and the file's identifier on it, for a disk file's handle.
static bool identity(HANDLE file, FILE_ID_INFO& id)
{
    return file != INVALID_HANDLE_VALUE && file != nullptr && GetFileType(file) == FILE_TYPE_DISK &&
           GetFileInformationByHandleEx(file, FileIdInfo, &id, sizeof id) != 0;
}

static bool id_info_at(const std::filesystem::path& path, FILE_ID_INFO& id)
{
    const HANDLE file = CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    const bool known = identity(file, id);
    if (file != INVALID_HANDLE_VALUE)
        CloseHandle(file);
    return known;
}

static file_id id_from(const FILE_ID_INFO& info)
{
    file_id id{info.VolumeSerialNumber, {0, 0}};
    std::memcpy(id.file, &info.FileId, sizeof id.file);
    return id;
}

bool identity_at(const std::filesystem::path& path, file_id& id)
{
    FILE_ID_INFO info {};
    if (!id_info_at(path, info))
        return false;
    id = id_from(info);
    return true;
}

bool state_at(const std::filesystem::path& path, file_state& state)
{
    const HANDLE file = CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    FILE_ID_INFO id {};
    FILE_BASIC_INFO times {};
    FILE_STANDARD_INFO sizes {};
    const bool known =
        identity(file, id) &&
        GetFileInformationByHandleEx(file, FileBasicInfo, &times, sizeof times) != 0 &&
        GetFileInformationByHandleEx(file, FileStandardInfo, &sizes, sizeof sizes) != 0;
    const bool on_disk = known && GetFileType(file) == FILE_TYPE_DISK && sizes.Directory == 0;
    if (file != INVALID_HANDLE_VALUE)
        CloseHandle(file);
    if (!known)
        return false;
    state = {id_from(id), on_disk, sizes.EndOfFile.QuadPart, times.LastWriteTime.QuadPart,
             times.ChangeTime.QuadPart};
    return true;
}

// True when standard output or error writes to the file at this path. Wine
// gives the handles it inherits volume 0, so 0 stands for any volume.
bool path_is_a_standard_stream(const std::filesystem::path& path)
{
    FILE_ID_INFO output_id {};
    bool same = false;
    if (id_info_at(path, output_id)) {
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

// Windows refuses a path of MAX_PATH characters or more unless the program
// is long-path aware (its manifest says so) and the system allows long paths
// (LongPathsEnabled). The "\\?\" form of the absolute path passes at any
// length. The system takes that form as it stands, so it is made from
// GetFullPathNameW, which tidies the path as the system would: "/" to "\",
// "." and "..", trailing dots and spaces.
void reach_past_the_limit(const char* name, std::filesystem::path& path)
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

bool in_long_form(const std::filesystem::path& path)
{
    return path.native().rfind(L"\\\\?\\", 0) == 0;
}

// A name held at name_max bytes may have been cut from a longer one, and in
// that form Windows would open what its first part names: it opens nothing,
// as on Linux, whose limit it is.
bool may_name_a_file(const char* name)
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

std::filesystem::file_status status_at(const std::filesystem::path& path, std::error_code& error)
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

long long size_at(const std::filesystem::path& path)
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

bool same_file_at(const std::filesystem::path& one, const std::filesystem::path& other)
{
    std::error_code error;
    if (!in_long_form(one) && !in_long_form(other))
        return std::filesystem::equivalent(one, other, error);
    file_id one_id {}, other_id {};
    return identity_at(one, one_id) && identity_at(other, other_id) && same_file(one_id, other_id);
}

bool remove_at(const std::filesystem::path& path)
{
    std::error_code error;
    return in_long_form(path) ? DeleteFileW(path.c_str()) != 0 : std::filesystem::remove(path, error);
}


// A name in a directory is never a pipe here, so no open of it waits. The
// list is held open without letting it be deleted or renamed, so that the
// stream opens the very file whose kind the handle told.
static HANDLE list_open = INVALID_HANDLE_VALUE;

piece_open hold_list(const char* name, const std::filesystem::path& path,
                     std::filesystem::path& reach, int& error)
{
    list_open = names_are_unicode || in_long_form(path)
                    ? CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)
                    : CreateFileA(name, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (list_open == INVALID_HANDLE_VALUE) {
        const DWORD failure = GetLastError();
        error = failure == ERROR_ACCESS_DENIED || failure == ERROR_SHARING_VIOLATION ? EACCES : EIO;
        return failure == ERROR_FILE_NOT_FOUND || failure == ERROR_PATH_NOT_FOUND
                   ? piece_open::missing
                   : piece_open::refused;
    }
    BY_HANDLE_FILE_INFORMATION about {};
    reach.clear();
    return GetFileType(list_open) == FILE_TYPE_DISK &&
                   GetFileInformationByHandle(list_open, &about) != 0 &&
                   (about.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0
               ? piece_open::opened
               : piece_open::missing;
}

void release_list()
{
    if (list_open != INVALID_HANDLE_VALUE)
        CloseHandle(list_open);
    list_open = INVALID_HANDLE_VALUE;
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

// A wide name in the job's encoding; false where a letter has no spelling
// in the code page.
static bool name_of_wide(const wchar_t* wide, std::string& name)
{
    const UINT page = names_are_unicode ? CP_UTF8 : CP_ACP;
    BOOL lossy = FALSE;
    BOOL* lost = names_are_unicode ? nullptr : &lossy;
    const int size = WideCharToMultiByte(page, 0, wide, -1, nullptr, 0, nullptr, lost);
    if (size <= 0 || lossy)
        return false;
    name.assign(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(page, 0, wide, -1, name.data(), size, nullptr, nullptr);
    name.resize(static_cast<std::size_t>(size - 1));
    return true;
}

// FindFirstFileExW rather than the library's directory iterator, which lists
// the working directory for a path in the \\?\ form that long names take.
bool list_directory_at(const std::filesystem::path& path, void (*each)(const char* entry))
{
    std::wstring pattern = path.native();
    if (!pattern.empty() && pattern.back() != L'\\' && pattern.back() != L'/')
        pattern += L'\\';
    pattern += L'*';
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found,
                                     FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
    // Even an empty folder holds "." and ".."; Wine tells a folder it may
    // not read as one with no entries at all.
    if (search == INVALID_HANDLE_VALUE)
        return false;
    std::string name;
    do {
        if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 &&
            name_of_wide(found.cFileName, name))
            each(name.c_str());
    } while (FindNextFileW(search, &found));
    const bool read_whole = GetLastError() == ERROR_NO_MORE_FILES;
    FindClose(search);
    return read_whole;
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

bool names_ignore_case() { return true; }
bool backslash_separates() { return true; }

// What --remove-pieces asks, through handles of its own: FlushFileBuffers,
// MoveFileExW, DeleteFileW, GetDiskFreeSpaceExW, the end of file set.
static DWORD durable_failure; // GetLastError of the last failed call below
static const char* durable_words; // or a reason of this unit's own

static bool failed_with_last_error()
{
    durable_failure = GetLastError();
    durable_words = nullptr;
    return false;
}

// The wide name the stream opens for name: its Unicode or long form where it
// has one, else its bytes in the ANSI code page, as the stream takes them.
static bool wide_of(const char* name, const std::filesystem::path& path, std::wstring& wide)
{
    if (names_are_unicode || in_long_form(path)) {
        wide = path.native();
        return true;
    }
    const int size = MultiByteToWideChar(CP_ACP, 0, name, -1, nullptr, 0);
    if (size <= 0)
        return failed_with_last_error();
    wide.assign(static_cast<std::size_t>(size), L'\0');
    if (MultiByteToWideChar(CP_ACP, 0, name, -1, wide.data(), size) != size)
        return failed_with_last_error();
    wide.resize(static_cast<std::size_t>(size - 1));
    return true;
}

// The handles open_expected gives, by number: the output's, and one it is
// read back through.
static HANDLE opened_files[6] = {INVALID_HANDLE_VALUE, INVALID_HANDLE_VALUE, INVALID_HANDLE_VALUE,
                                 INVALID_HANDLE_VALUE, INVALID_HANDLE_VALUE, INVALID_HANDLE_VALUE};
constexpr int opened_most = sizeof opened_files / sizeof opened_files[0];

int open_expected(const char* name, const std::filesystem::path& path, const file_id& expected,
                  bool writing)
{
    int slot = 0;
    while (slot < opened_most && opened_files[slot] != INVALID_HANDLE_VALUE)
        ++slot;
    std::wstring wide;
    if (slot == opened_most) {
        durable_words = "too many files are open";
        return -1;
    }
    if (!wide_of(name, path, wide))
        return -1;
    const HANDLE file = CreateFileW(wide.c_str(), writing ? GENERIC_WRITE : GENERIC_READ,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        failed_with_last_error();
        return -1;
    }
    // Only a file on a disk holds bytes that a flush makes durable: the
    // device NUL would take them all and keep none.
    FILE_ID_INFO info {};
    if (!identity(file, info) || !same_file(id_from(info), expected)) {
        durable_words = GetFileType(file) != FILE_TYPE_DISK
                            ? "it is no file on a disk"
                            : "its name leads to another file than the one written";
        CloseHandle(file);
        return -1;
    }
    opened_files[slot] = file;
    return slot;
}

bool flush_opened(int opened)
{
    return FlushFileBuffers(opened_files[opened]) != 0 || failed_with_last_error();
}

bool cut_opened(int opened, long long length)
{
    FILE_END_OF_FILE_INFO end {};
    end.EndOfFile.QuadPart = length;
    return SetFileInformationByHandle(opened_files[opened], FileEndOfFileInfo, &end, sizeof end) != 0 ||
           failed_with_last_error();
}

// A synchronous handle reads at the offset given; past the end it says so.
long read_opened_at(int opened, char* into, std::size_t size, long long offset)
{
    OVERLAPPED at {};
    at.Offset = static_cast<DWORD>(static_cast<unsigned long long>(offset) & 0xffffffffu);
    at.OffsetHigh = static_cast<DWORD>(static_cast<unsigned long long>(offset) >> 32);
    DWORD got = 0;
    const DWORD most = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
    if (ReadFile(opened_files[opened], into, most, &got, &at) != 0)
        return static_cast<long>(got);
    if (GetLastError() == ERROR_HANDLE_EOF)
        return 0;
    // The caller tells errno, as on every other system.
    errno = EIO;
    return -1;
}

// A lock on the last byte a file could hold: no run reads or writes there,
// and Windows refuses a second lock of it to any other handle.
output_lock lock_opened(int opened)
{
    OVERLAPPED at {};
    at.Offset = 0xfffffffeu;
    at.OffsetHigh = 0x7fffffffu;
    if (LockFileEx(opened_files[opened], LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1,
                   0, &at) != 0)
        return output_lock::taken;
    const DWORD error = GetLastError();
    failed_with_last_error();
    return error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING ? output_lock::busy
                                                                       : output_lock::failed;
}

void close_opened(int opened)
{
    CloseHandle(opened_files[opened]);
    opened_files[opened] = INVALID_HANDLE_VALUE;
}

// A directory cannot be flushed here. NTFS journals the entry of a file it
// creates, and the flush of that file's bytes writes the journal up to it;
// a rename is made durable by MOVEFILE_WRITE_THROUGH. A removal's entry may be
// lost at a crash: the record it removes, back again, names just the pieces
// the output holds.
bool sync_entry_at(const std::filesystem::path&) { return true; }

static bool write_all(HANDLE file, const char* bytes, std::size_t size)
{
    while (size > 0) {
        DWORD written = 0;
        const DWORD part = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
        if (WriteFile(file, bytes, part, &written, nullptr) == 0)
            return false;
        if (written == 0) {
            SetLastError(ERROR_DISK_FULL);
            return false;
        }
        bytes += written;
        size -= written;
    }
    return true;
}

// The parts into file, then file flushed; false on a failure, the
// producer's included, whose reason the caller knows.
static bool write_parts(HANDLE file, long (*next_part)(char* into, std::size_t size))
{
    static char part[65536];
    long got;
    while ((got = next_part(part, sizeof part)) > 0)
        if (!write_all(file, part, static_cast<std::size_t>(got)))
            return failed_with_last_error();
    return got == 0 && (FlushFileBuffers(file) != 0 || failed_with_last_error());
}

// The temporary is made afresh: what held its name (a link left by anyone,
// a file from a stopped run) goes first, so that nothing is written through it.
bool write_whole_at(const char* name, const std::filesystem::path& path, const char* temporary,
                    const std::filesystem::path& temporary_path,
                    long (*next_part)(char* into, std::size_t size))
{
    std::wstring wide, temporary_wide;
    if (!wide_of(name, path, wide) || !wide_of(temporary, temporary_path, temporary_wide))
        return false;
    if (DeleteFileW(temporary_wide.c_str()) == 0 && GetLastError() != ERROR_FILE_NOT_FOUND)
        return failed_with_last_error();
    const HANDLE file = CreateFileW(temporary_wide.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return failed_with_last_error();
    bool written = write_parts(file, next_part);
    if (CloseHandle(file) == 0 && written)
        written = failed_with_last_error();
    if (!written) {
        DeleteFileW(temporary_wide.c_str());
        return false;
    }
    return MoveFileExW(temporary_wide.c_str(), wide.c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0 ||
           failed_with_last_error();
}

// The file is opened as itself (a link as the link) and marked for removal
// through its handle once its identity is told from that handle, so that a
// file moved over the name meanwhile is never the one removed. A link's
// identity is that of the file it leads to, told by the name.
name_removal remove_file_at(const char* name, const std::filesystem::path& path, const file_id& id)
{
    std::wstring wide;
    if (!wide_of(name, path, wide))
        return name_removal::failed;
    const HANDLE file = CreateFileW(wide.c_str(), DELETE | FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING,
                                    FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        failed_with_last_error();
        return name_removal::failed;
    }
    FILE_ATTRIBUTE_TAG_INFO kind {};
    FILE_ID_INFO own {};
    file_id now {};
    const bool link = GetFileInformationByHandleEx(file, FileAttributeTagInfo, &kind, sizeof kind) != 0 &&
                      (kind.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    const bool known = link ? identity_at(path, now) : identity(file, own);
    if (known && !link)
        now = id_from(own);
    if (!known || !same_file(now, id)) {
        CloseHandle(file);
        return name_removal::other_file;
    }
    FILE_DISPOSITION_INFO removal {TRUE};
    const bool marked = SetFileInformationByHandle(file, FileDispositionInfo, &removal, sizeof removal) != 0 ||
                        failed_with_last_error();
    CloseHandle(file);
    if (!marked)
        return name_removal::failed;
    if (GetFileAttributesW(wide.c_str()) != INVALID_FILE_ATTRIBUTES) {
        durable_words = "it is still there after its removal";
        return name_removal::failed;
    }
    return name_removal::removed;
}

// DeleteFileW removes a symbolic link itself, never the file it leads to. A
// name still there after it says it removed it (Wine on a read-only mount)
// was not removed; one that another program holds open is gone once that
// program closes it, and no longer opens.
bool remove_name_at(const char* name, const std::filesystem::path& path)
{
    std::wstring wide;
    if (!wide_of(name, path, wide))
        return false;
    if (DeleteFileW(wide.c_str()) == 0)
        return failed_with_last_error();
    if (GetFileAttributesW(wide.c_str()) != INVALID_FILE_ATTRIBUTES) {
        durable_words = "it is still there after its removal";
        return false;
    }
    return true;
}

// The room of the folder that holds the file, for the user who runs this.
long long room_at(const char* name, const std::filesystem::path& path)
{
    std::wstring wide;
    if (!wide_of(name, path, wide))
        return -1;
    const DWORD size = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
    if (size == 0)
        return -1;
    std::wstring full(size, L'\0');
    const DWORD length = GetFullPathNameW(wide.c_str(), size, full.data(), nullptr);
    const std::size_t cut = full.rfind(L'\\', length);
    if (length == 0 || length >= size || cut == std::wstring::npos)
        return -1;
    full.resize(cut + 1);
    ULARGE_INTEGER available {};
    if (GetDiskFreeSpaceExW(full.c_str(), &available, nullptr, nullptr) == 0)
        return -1;
    return static_cast<long long>(available.QuadPart);
}

// The C library's write gives ENOSPC where the system said ERROR_DISK_FULL.
bool means_no_room(int error) { return error == ENOSPC; }

// A RAM disk on Windows is a driver's own device, which tells nothing of it.
const char* memory_file_system_at(const std::filesystem::path&) { return nullptr; }

const char* durable_reason()
{
    static char message[512];
    if (durable_words != nullptr)
        return durable_words;
    const char* words = system_words(durable_failure, message);
    return words != nullptr ? words : "no reason given";
}
