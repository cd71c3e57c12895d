// Runs the built joiner in a fresh directory and collects its report, its exit
// status and what it wrote to standard error.
#ifndef TARNEL_TESTS_RUN_FIXTURE_H
#define TARNEL_TESTS_RUN_FIXTURE_H

#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/capability.h>
#include <linux/magic.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/vfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

struct Outcome {
    std::string banner; // the first three lines
    std::string report; // everything after them
    int status = -1;
    std::string errors;
    long peak_kib = 0; // only when measure_memory was set
};

// The program under test: the native build, or a Windows build that Wine runs
// when TARNEL names a tarnel.exe and TARNEL_WINE the Wine loader.
inline std::vector<std::string> program_command()
{
    const char* program = std::getenv("TARNEL");
    const char* wine = std::getenv("TARNEL_WINE");
    std::vector<std::string> command;
    if (wine != nullptr && *wine != '\0')
        command.emplace_back(wine);
    command.emplace_back(program != nullptr && *program != '\0' ? program : TARNEL_PATH);
    return command;
}

inline bool under_wine() { return program_command().size() > 1; }

// Windows writes its report in text mode: every line end is CR LF there.
inline std::string without_crlf(const std::string& report)
{
    std::string lines;
    for (std::size_t i = 0; i < report.size(); ++i) {
        if (report[i] == '\r' && i + 1 < report.size() && report[i + 1] == '\n')
            continue;
        if (report[i] == '\n' && (i == 0 || report[i - 1] != '\r'))
            ADD_FAILURE() << "line end without CR at byte " << i;
        lines += report[i];
    }
    return lines;
}

// What Windows runs for a name from Linux: the same file through drive Z:.
inline std::string windows_path(const fs::path& path)
{
    std::string name = "Z:" + path.string();
    std::replace(name.begin(), name.end(), '/', '\\');
    return name;
}

// A directory as the program under test names it.
inline std::string as_the_program_names(const fs::path& directory)
{
    const fs::path real = fs::canonical(directory);
    return under_wine() ? windows_path(real) : real.string();
}

// Under Wine the system's reasons are Wine's words, not Linux's: each one in
// brackets counts as there when it is not empty.
inline std::string reasons_loosened(const std::string& errors)
{
    if (!under_wine())
        return errors;
    std::string loose;
    for (std::size_t i = 0; i < errors.size(); ++i) {
        const std::size_t close = errors[i] == '(' ? errors.find(')', i) : std::string::npos;
        if (close != std::string::npos && close > i + 1) {
            loose += "(reason)";
            i = close;
        } else {
            loose += errors[i];
        }
    }
    return loose;
}

// Whether the program under test takes where for a file system that keeps
// its files in memory alone, where --remove-pieces keeps every piece: only
// the Linux unit tells one.
inline bool kept_in_memory(const fs::path& where)
{
#ifndef TARNEL_SHARES_BLOCKS
    return false;
#endif
    struct statfs about {};
    return !under_wine() && statfs(where.c_str(), &about) == 0 &&
           (about.f_type == TMPFS_MAGIC || about.f_type == RAMFS_MAGIC);
}

// Bytes no file system finds twice, different for each piece.
inline std::string piece_bytes(int number, std::size_t size)
{
    std::string bytes(size, '\0');
    std::uint64_t state = static_cast<std::uint64_t>(number) * 0x9E3779B97F4A7C15u + 7;
    for (char& byte : bytes) {
        state = state * 6364136223846793005u + 1442695040888963407u;
        byte = static_cast<char>(state >> 56);
    }
    return bytes;
}

inline std::string slurp(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void spit(const fs::path& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(out.good()) << path;
}

// Opens a FIFO for writing once the program has opened it for reading, so the
// test can act while the program waits on it; -1 when it never does.
inline int open_fifo_when_read(const fs::path& fifo)
{
    int fd = -1;
    for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
         fd < 0 && std::chrono::steady_clock::now() < until;
         std::this_thread::sleep_for(std::chrono::milliseconds(10)))
        fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    if (fd >= 0)
        fcntl(fd, F_SETFL, 0);
    return fd;
}

// The report's last line, the one that says how the join ended.
inline std::string closing_line(const Outcome& r)
{
    return r.report.substr(r.report.rfind('\n') + 1);
}

// In the child, before the program starts: root keeps its uid but loses the
// power to pass file permissions, in the program too, so that a mode refuses
// it as it refuses anyone. Another user could not reach a build under a home
// directory only its owner may enter.
inline bool drop_permission_override()
{
    if (getuid() != 0)
        return true;
    for (const int power : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH})
        if (prctl(PR_CAPBSET_DROP, power, 0, 0, 0) != 0)
            return false;
    if (prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0) != 0)
        return false;
    // Inherited powers would pass the bounding set at exec.
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct powers[_LINUX_CAPABILITY_U32S_3] = {};
    if (syscall(SYS_capget, &header, powers) != 0)
        return false;
    for (auto& word : powers)
        word.inheritable = 0;
    return syscall(SYS_capset, &header, powers) == 0;
}

inline std::string all_byte_values()
{
    std::string bytes;
    for (int i = 0; i < 256; ++i)
        bytes += static_cast<char>(i);
    return bytes;
}

class Joiner : public ::testing::Test {
protected:
    fs::path top; // holds the working directory, on the file system under test
    fs::path dir;
    fs::path reports; // on the default one, which a test never fills
    bool measure_memory = false;
    bool unprivileged = false;     // run as root runs without its power over modes
    std::string preload;           // a library the program is run with
    std::string stderr_path;       // where standard error goes instead ("-": closed)
    rlim_t open_files_limit = 0;   // the most descriptors the run may hold; 0: as the test's
    unsigned hang_seconds = 120;   // a run still going after this long is ended by SIGALRM

    void SetUp() override
    {
        // TARNEL_TEST_DIR puts the runs on another file system than the default.
        const char* parent = std::getenv("TARNEL_TEST_DIR");
        const fs::path temp = fs::temp_directory_path();
        top = fresh_directory(parent != nullptr && *parent != '\0' ? fs::path(parent) : temp);
        reports = fresh_directory(temp);
        dir = top / "work";
        fs::create_directory(dir);
    }

    void TearDown() override
    {
        fs::remove_all(top);
        fs::remove_all(reports);
    }

    // In the child: a standard descriptor onto a file, or closed for "-".
    // Called between fork and exec, where another thread of the tests may
    // have held the allocator's lock: it allocates nothing.
    static bool redirect(int standard, const char* to)
    {
        if (std::strcmp(to, "-") == 0)
            return close(standard) == 0;
        const int fd = open(to, O_WRONLY | O_CREAT | O_TRUNC, 0644);
        return fd >= 0 && dup2(fd, standard) >= 0 && (fd == standard || close(fd) == 0);
    }

    static fs::path fresh_directory(const fs::path& parent)
    {
        std::string pattern = (parent / "tarnel-test-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr)
            ADD_FAILURE() << "cannot make a directory in " << parent;
        return pattern;
    }

    void put(const std::string& name, const std::string& bytes) { spit(dir / name, bytes); }
    std::string get(const std::string& name) { return slurp(dir / name); }

    Outcome run(const std::vector<std::string>& args = {}, mode_t mask = 022,
            const std::string& stdout_path = "")
    {
        std::vector<std::string> words = program_command();
        if (measure_memory)
            words.insert(words.begin(), {PEAK_MEMORY_PATH, (reports / "peak").string()});
        words.insert(words.end(), args.begin(), args.end());
        Outcome result = run_in(dir, words, mask, stdout_path);
        if (measure_memory)
            result.peak_kib = std::atol(slurp(reports / "peak").c_str());
        return result;
    }

    // Runs words in working with standard input empty; the report goes to
    // stdout_path when one is given ("-": standard output closed), and is then
    // not read back.
    Outcome run_in(const fs::path& working, std::vector<std::string> words, mode_t mask = 022,
                   const std::string& stdout_path = "")
    {
        const fs::path report = stdout_path.empty() ? reports / "report" : fs::path(stdout_path);
        const fs::path errors = reports / "errors";
        std::vector<char*> argv;
        for (std::string& w : words)
            argv.push_back(w.data());
        argv.push_back(nullptr);

        // Everything the child needs is made before the fork: a thread of the
        // test (a reader of the report) may hold the allocator's lock at the
        // fork, and the child would wait for it for ever.
        const std::string error_path = stderr_path.empty() ? errors.string() : stderr_path;
        const std::string report_path = report.string();
        const bool wine = under_wine();
        std::vector<std::string> environment;
        for (char** entry = environ; *entry != nullptr; ++entry) {
            const bool replaced = !preload.empty() && (std::strncmp(*entry, "LD_PRELOAD=", 11) == 0 ||
                                                       std::strncmp(*entry, "ASAN_OPTIONS=", 13) == 0);
            if (!replaced)
                environment.emplace_back(*entry);
        }
        if (!preload.empty()) {
            environment.push_back("LD_PRELOAD=" + preload);
            environment.emplace_back("ASAN_OPTIONS=verify_asan_link_order=0");
        }
        std::vector<char*> envp;
        for (std::string& entry : environment)
            envp.push_back(entry.data());
        envp.push_back(nullptr);
        Outcome result;
        const pid_t child = fork();
        if (child == 0) {
            const int in = open("/dev/null", O_RDONLY);
            if (in < 0 || dup2(in, 0) < 0 || !redirect(1, report_path.c_str()) ||
                !redirect(2, error_path.c_str()) || chdir(working.c_str()) != 0)
                _exit(126);
            if (unprivileged && !drop_permission_override())
                _exit(126);
            umask(mask);
            // A limited run starts with the standard streams alone, so that
            // the limit leaves it a known number of descriptors to open.
            if (open_files_limit > 0) {
                const rlimit limit{open_files_limit, open_files_limit};
                if (close_range(3, ~0u, 0) != 0 || setrlimit(RLIMIT_NOFILE, &limit) != 0)
                    _exit(126);
            }
            // A run that hangs (a FIFO opened that should not be) fails the
            // case instead of the whole suite.
            if (!wine)
                alarm(hang_seconds);
            execve(argv[0], argv.data(), envp.data());
            _exit(127);
        }
        int status = 0;
        if (child < 0 || waitpid(child, &status, 0) != child) {
            ADD_FAILURE() << "could not run " << words.front();
            return result;
        }
        result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        if (stderr_path.empty())
            result.errors = under_wine() ? without_crlf(slurp(errors)) : slurp(errors);
        std::string all = stdout_path.empty() ? slurp(report) : "";
        if (under_wine())
            all = without_crlf(all);
        std::size_t cut = 0;
        for (int line = 0; line < 3 && cut != std::string::npos; ++line) {
            cut = all.find('\n', cut);
            if (cut != std::string::npos)
                ++cut;
        }
        cut = std::min(cut, all.size());
        result.banner = all.substr(0, cut);
        result.report = all.substr(cut);
        return result;
    }
};

#endif
