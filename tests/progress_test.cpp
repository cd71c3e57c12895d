// The progress line: drawn on a terminal for a join that lasts, erased so
// that the screen shows the report alone, and never written anywhere else.
#include "run_fixture.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// A pseudo-terminal, as a person's console: the test holds its master side
// and one descriptor of the terminal, so that it never hangs up.
class Terminal {
public:
    Terminal()
    {
        master = posix_openpt(O_RDWR | O_NOCTTY);
        if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0)
            ADD_FAILURE() << "no pseudo-terminal";
        name = ptsname(master);
        held = open(name.c_str(), O_RDWR | O_NOCTTY);
    }
    Terminal(const Terminal&) = delete;
    Terminal& operator=(const Terminal&) = delete;
    ~Terminal()
    {
        close(held);
        close(master);
    }
    // stty tostop: a background job that writes to the terminal is stopped.
    void stop_background_writers()
    {
        termios modes{};
        const bool read = tcgetattr(held, &modes) == 0;
        modes.c_lflag |= TOSTOP;
        if (!read || tcsetattr(held, TCSANOW, &modes) != 0)
            ADD_FAILURE() << "cannot set tostop";
    }
    void set_columns(unsigned short columns)
    {
        winsize size{};
        size.ws_row = 24;
        size.ws_col = columns;
        if (ioctl(held, TIOCSWINSZ, &size) != 0)
            ADD_FAILURE() << "cannot size the terminal";
    }
    // Waits until a program has written to it, leaving the bytes to written().
    bool written_to(int milliseconds) const
    {
        pollfd ready{master, POLLIN, 0};
        return poll(&ready, 1, milliseconds) == 1 && (ready.revents & POLLIN) != 0;
    }
    // What the programs wrote to it so far.
    std::string written()
    {
        std::string bytes;
        pollfd ready{master, POLLIN, 0};
        char buffer[4096];
        while (poll(&ready, 1, 100) == 1 && (ready.revents & POLLIN) != 0) {
            const ssize_t got = read(master, buffer, sizeof buffer);
            if (got <= 0)
                break;
            bytes.append(buffer, static_cast<std::size_t>(got));
        }
        return bytes;
    }
    std::string name;

private:
    int master = -1;
    int held = -1;
};

// What a terminal of the given width (0: unbounded) shows after these bytes:
// a carriage return goes back to the line's start, a line feed to the next
// line, other bytes overwrite, and a byte past the last column starts the
// next line. Each line without its trailing spaces.
std::string screen(const std::string& bytes, std::size_t columns = 0)
{
    std::vector<std::string> lines(1);
    std::size_t column = 0;
    for (const char c : bytes) {
        if (c == '\r') {
            column = 0;
        } else if (c == '\n') {
            lines.emplace_back();
            column = 0;
        } else {
            if (columns > 0 && column == columns) {
                lines.emplace_back();
                column = 0;
            }
            std::string& line = lines.back();
            if (line.size() <= column)
                line.resize(column + 1, ' ');
            line[column++] = c;
        }
    }
    std::string shown;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::size_t end = lines[i].find_last_not_of(' ');
        shown += (i > 0 ? "\n" : "") + (end == std::string::npos ? "" : lines[i].substr(0, end + 1));
    }
    return shown;
}

// The width of each draw: the bytes from a carriage return to the next.
std::vector<std::size_t> draw_widths(const std::string& drawn)
{
    std::vector<std::size_t> widths;
    for (std::size_t at = drawn.find('\r'); at != std::string::npos; at = drawn.find('\r', at + 1)) {
        const std::size_t next = drawn.find('\r', at + 1);
        widths.push_back((next == std::string::npos ? drawn.size() : next) - at - 1);
    }
    return widths;
}

// Writes 20 blocks of 64 KiB into a FIFO, one every 100 ms, once the joiner
// has opened it.
void feed_slowly(const fs::path& fifo)
{
    const int fd = open_fifo_when_read(fifo);
    if (fd < 0)
        return;
    const std::string block(64 << 10, 'f');
    for (int i = 0; i < 20; ++i) {
        if (write(fd, block.data(), block.size()) != static_cast<ssize_t>(block.size()))
            break;
        std::this_thread::sleep_for(100ms);
    }
    close(fd);
}

class Progress : public Joiner {
protected:
    void SetUp() override
    {
        Joiner::SetUp();
        if (under_wine())
            GTEST_SKIP() << "a POSIX terminal";
        put("tarnel.txt", "movie\nmovie.avi\n");
        put("movie0001.cut", std::string(100000, 'a'));
    }

    // A run whose piece 2 comes slowly through a FIFO, for two seconds.
    Outcome slow_run(const std::string& stdout_path = "")
    {
        fs::remove(dir / "movie0002.cut");
        fs::remove(dir / "movie.avi");
        if (mkfifo((dir / "movie0002.cut").c_str(), 0644) != 0)
            ADD_FAILURE() << "no FIFO";
        std::thread feeder(feed_slowly, dir / "movie0002.cut");
        Outcome r = run({}, 022, stdout_path);
        feeder.join();
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(get("movie.avi"), std::string(100000, 'a') + std::string(20 << 16, 'f'));
        return r;
    }

    // The slow run with the terminal as the controlling terminal of a session
    // of its own, as a shell's job: in the terminal's foreground process group,
    // or in a group of its own beside it, as `tarnel &` is. With sent_back, in
    // a group of its own in the foreground, stopped once it has drawn and
    // continued in the background, as Ctrl-Z and bg do. Gives the status.
    int slow_job(Terminal& terminal, bool in_background, bool sent_back = false)
    {
        fs::remove(dir / "movie0002.cut");
        fs::remove(dir / "movie.avi");
        if (mkfifo((dir / "movie0002.cut").c_str(), 0644) != 0)
            ADD_FAILURE() << "no FIFO";
        std::thread feeder(feed_slowly, dir / "movie0002.cut");
        const std::string program = program_command().front();
        const std::string report_path = (reports / "report").string();
        const pid_t session = fork();
        if (session == 0) {
            const int tty = setsid() < 0 ? -1 : open(terminal.name.c_str(), O_RDWR);
            if (tty < 0 || ioctl(tty, TIOCSCTTY, 0) != 0)
                _exit(126);
            // The shell hands the terminal on and takes it back from behind.
            if (sent_back && std::signal(SIGTTOU, SIG_IGN) == SIG_ERR)
                _exit(126);
            const pid_t job = fork();
            if (job == 0) {
                const int in = open("/dev/null", O_RDONLY);
                const int out = open(report_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
                const bool own_group = in_background || sent_back;
                if ((own_group && setpgid(0, 0) != 0) || in < 0 || out < 0 || dup2(in, 0) < 0 ||
                    dup2(out, 1) < 0 || dup2(tty, 2) < 0 || chdir(dir.c_str()) != 0)
                    _exit(126);
                if (sent_back &&
                    (tcsetpgrp(tty, getpgrp()) != 0 || std::signal(SIGTTOU, SIG_DFL) == SIG_ERR))
                    _exit(126);
                alarm(120);
                execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
                _exit(127);
            }
            if (sent_back) {
                int stopped = 0;
                if (job < 0 || !terminal.written_to(30000) || kill(job, SIGSTOP) != 0 ||
                    waitpid(job, &stopped, WUNTRACED) != job || !WIFSTOPPED(stopped) ||
                    tcsetpgrp(tty, getpgrp()) != 0 || kill(job, SIGCONT) != 0)
                    _exit(125);
            }
            // A job stopped by its terminal would wait for fg for ever.
            int status = 0;
            if (job < 0 || waitpid(job, &status, WUNTRACED) != job)
                _exit(125);
            if (WIFSTOPPED(status)) {
                kill(job, SIGKILL);
                _exit(124);
            }
            _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 125);
        }
        // The feeder's writes fail, rather than end the tests, once a job was killed.
        const auto earlier = std::signal(SIGPIPE, SIG_IGN);
        int status = 0;
        const bool waited = session > 0 && waitpid(session, &status, 0) == session;
        feeder.join();
        std::signal(SIGPIPE, earlier);
        EXPECT_TRUE(waited && WIFEXITED(status));
        EXPECT_EQ(get("movie.avi"), std::string(100000, 'a') + std::string(20 << 16, 'f'));
        const std::string shown = slurp(reports / "report");
        EXPECT_EQ(shown.substr(std::min(shown.find("input:"), shown.size())), report);
        return WEXITSTATUS(status);
    }

    const std::string report = "input:movie.cut:\noutput:movie.avi:\ninput file:movie0001.cut\n"
                               "input file:movie0002.cut\ninput file:movie0003.cut\nfile end at 2.";
};

TEST_F(Progress, ShowsOnATerminalAndLeavesNothingThere)
{
    Terminal terminal;
    stderr_path = terminal.name;
    const Outcome r = slow_run();
    const std::string drawn = terminal.written();
    EXPECT_EQ(r.report, report) << "standard output is the same with a terminal";
    EXPECT_NE(drawn.find("  movie0002.cut"), std::string::npos) << drawn;
    EXPECT_NE(drawn.find(" joined "), std::string::npos) << drawn;
    EXPECT_NE(drawn.find("/s"), std::string::npos) << drawn;
    const std::vector<std::size_t> widths = draw_widths(drawn);
    for (const std::size_t width : widths)
        EXPECT_LE(width, 79u) << drawn;
    EXPECT_LE(widths.size(), 2u * 6) << "at most about four draws a second, each erased once";
    EXPECT_EQ(screen(drawn), "") << "nothing of the progress stays";
}

TEST_F(Progress, TerminalShowingBothStreamsEndsWithTheReport)
{
    Terminal terminal;
    stderr_path = terminal.name;
    const Outcome r = slow_run(terminal.name);
    const std::string drawn = terminal.written();
    EXPECT_NE(drawn.find(" joined "), std::string::npos) << drawn;
    const std::string shown = screen(drawn);
    ASSERT_NE(shown.find("input:"), std::string::npos) << shown;
    EXPECT_EQ(shown.substr(shown.find("input:")), report);
    EXPECT_EQ(shown.rfind("program sourse:", 0), 0u) << shown;
}

// A draw wider than the terminal wraps, and its erase clears only the row
// below: the line must fit, less the last column. Below some 36 columns the
// name has no room, and the figures (for a FIFO "   1.2 MiB joined ...")
// show alone.
TEST_F(Progress, FitsANarrowTerminal)
{
    for (const unsigned short columns : {60, 30, 12}) {
        Terminal terminal;
        terminal.set_columns(columns);
        stderr_path = terminal.name;
        slow_run();
        const std::string drawn = terminal.written();
        EXPECT_NE(drawn.find('\r'), std::string::npos) << columns << " columns: nothing drawn";
        for (const std::size_t width : draw_widths(drawn))
            EXPECT_LE(width, columns - 1u) << drawn;
        for (std::size_t at = drawn.find('\r'); columns < 36 && at != std::string::npos;
             at = drawn.find('\r', at + 1)) {
            const std::string draw = drawn.substr(at + 1, 4);
            if (draw.find_first_not_of(" \r") != std::string::npos) {
                EXPECT_TRUE(draw.size() == 4 && draw.compare(0, 3, "   ") == 0 &&
                            std::isdigit(static_cast<unsigned char>(draw[3])))
                    << columns << " columns: " << drawn;
            }
        }
        EXPECT_EQ(screen(drawn, columns), "") << columns << " columns: " << drawn;
    }
    Terminal terminal;
    terminal.set_columns(60);
    stderr_path = terminal.name;
    slow_run(terminal.name);
    const std::string shown = screen(terminal.written(), 60);
    ASSERT_NE(shown.find("input:"), std::string::npos) << shown;
    EXPECT_EQ(shown.substr(shown.find("input:")), report);
}

// `tarnel > report.txt &`: nothing is drawn over the shell's line, and the
// run never stops for a write to its terminal.
TEST_F(Progress, NothingWhileInTheBackground)
{
    Terminal terminal;
    terminal.stop_background_writers();
    EXPECT_EQ(slow_job(terminal, true), 0) << "124: stopped by the terminal";
    EXPECT_EQ(terminal.written(), "");

    Terminal in_front;
    EXPECT_EQ(slow_job(in_front, false), 0);
    const std::string drawn = in_front.written();
    EXPECT_NE(drawn.find(" joined "), std::string::npos) << "a foreground job draws: " << drawn;
    EXPECT_EQ(screen(drawn), "");
}

// Drawn, then sent to the background: the erase waits for the foreground
// too, so the run is neither stopped by stty tostop nor writes on the
// shell's line; ending there, it leaves its line.
TEST_F(Progress, NothingOnceSentToTheBackground)
{
    for (const bool tostop : {true, false}) {
        Terminal terminal;
        if (tostop)
            terminal.stop_background_writers();
        EXPECT_EQ(slow_job(terminal, false, true), 0) << "124: stopped by the terminal";
        const std::string drawn = terminal.written();
        EXPECT_NE(drawn.find(" joined "), std::string::npos) << "drawn in the foreground: " << drawn;
        EXPECT_NE(screen(drawn), "") << "erased from the background: " << drawn;
    }
}

TEST_F(Progress, NothingOnAFileOrAPipe)
{
    Outcome r = slow_run();
    EXPECT_EQ(r.report, report);
    EXPECT_EQ(r.errors, "");

    const fs::path pipe = reports / "errors-pipe";
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    std::string piped = "(not read)";
    std::thread reader([&] { piped = slurp(pipe); });
    stderr_path = pipe.string();
    r = slow_run();
    reader.join();
    EXPECT_EQ(r.report, report);
    EXPECT_EQ(piped, "");
}

// A long piece name shows its end within the width, a FIFO shows no share of
// itself, and a join that fails mid-piece leaves the screen to the report and
// its failure's line.
TEST_F(Progress, FailureInASlowPieceUnderALongDirectoryLeavesNothing)
{
    const std::string base = std::string(100, 'd') + "/movie";
    fs::create_directory(dir / std::string(100, 'd'));
    put("tarnel.txt", base + "\n/dev/full\n");
    put(base + "0001.cut", std::string(100000, 'a'));
    ASSERT_EQ(mkfifo((dir / (base + "0002.cut")).c_str(), 0644), 0);
    Terminal terminal;
    stderr_path = terminal.name;
    // The feeder's writes fail once the run has left the FIFO.
    const auto earlier_handler = std::signal(SIGPIPE, SIG_IGN);
    std::thread feeder(feed_slowly, dir / (base + "0002.cut"));
    const Outcome r = run();
    feeder.join();
    std::signal(SIGPIPE, earlier_handler);
    const std::string drawn = terminal.written();
    EXPECT_EQ(r.report, "input:" + base + ".cut:\noutput:/dev/full:\ninput file:" + base +
                            "0001.cut\ninput file:" + base + "0002.cut\ncan't write.");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(drawn.find("\r  ...dddd"), std::string::npos) << drawn;
    EXPECT_NE(drawn.find("d/movie0002.cut   "), std::string::npos) << drawn;
    EXPECT_EQ(drawn.find('%'), std::string::npos) << drawn;
    for (const std::size_t width : draw_widths(drawn))
        EXPECT_LE(width, 79u) << drawn;
    EXPECT_EQ(screen(drawn), "tarnel: /dev/full cannot be written (No space left on device)\n")
        << "nothing of the progress stays, only the failure's line";
}

// On a terminal a join that all lists agree with says so, in one line before
// the closing line; a file or a pipe gets nothing.
TEST_F(Joiner, TerminalShowsWhatWasChecked)
{
    if (under_wine())
        GTEST_SKIP() << "a POSIX terminal";
    const std::string sha256_x = "2d711642b726b04401627ca9fbac32f5c8530fb1903cc4db02258717921a4881";
    put("tarnel.txt", "movie\nmovie.avi\n");
    put("movie0001.cut", "x");
    const std::string last_piece = "input file:movie0002.cut\n", closing = "file end at 1.";
    struct {
        std::string sums, sfv, shown;
    } const cases[] = {
        {sha256_x + "  movie0001.cut\n" + sha256_x + "  movie.avi\n", "",
         last_piece + "tarnel: movie.avi and 1 piece match SHA256SUMS\n" + closing},
        {sha256_x + "  movie0001.cut\n", "movie0001.cut 8CDC1683\n",
         last_piece + "tarnel: 1 piece matches SHA256SUMS and movie.sfv\n" + closing},
        {sha256_x + "  movie.avi\n", "", last_piece + "tarnel: movie.avi matches SHA256SUMS\n" + closing},
        {"", "", last_piece + closing},
    };
    for (const auto& c : cases) {
        put("SHA256SUMS", c.sums);
        put("movie.sfv", c.sfv);
        Terminal terminal;
        stderr_path = terminal.name;
        const Outcome r = run({}, 022, terminal.name);
        const std::string drawn = screen(terminal.written());
        EXPECT_EQ(r.status, 0) << c.sums;
        ASSERT_GE(drawn.size(), c.shown.size()) << drawn;
        EXPECT_EQ(drawn.substr(drawn.size() - c.shown.size()), c.shown) << c.sums;
        EXPECT_EQ(drawn.find("tarnel:"),
                  c.sums.empty() ? std::string::npos : drawn.size() - c.shown.size() + last_piece.size())
            << drawn;
    }
    put("SHA256SUMS", sha256_x + "  movie0001.cut\n");
    stderr_path = "";
    const Outcome r = run();
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.errors, "");

    // Stopped at a gap, the output was not checked: nothing is said to match.
    put("SHA256SUMS", sha256_x + "  movie0001.cut\n" + sha256_x + "  movie.avi\n");
    put("movie0003.cut", "z");
    Terminal terminal;
    stderr_path = terminal.name;
    const Outcome gap = run({}, 022, terminal.name);
    const std::string drawn = screen(terminal.written());
    EXPECT_EQ(gap.status, 1);
    EXPECT_EQ(drawn.find("match"), std::string::npos) << drawn;
    EXPECT_NE(drawn.find("tarnel: movie0002.cut is missing, but movie0003.cut is there"),
              std::string::npos)
        << drawn;
}

} // namespace
