// What every POSIX system shares: the standard streams and how the report
// reaches its reader.
#include "joiner.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>

// A descriptor from 0 to 2 that was closed at the start is opened on
// /dev/null before any file is, so that the output never takes one and the
// report or a diagnostic never lands in it.
bool prepare_platform()
{
    // A failed write to the report then fails the run's status instead of
    // killing the join halfway.
    std::signal(SIGPIPE, SIG_IGN);
    bool report_has_reader = true;
    for (int standard = 0; standard <= 2; ++standard) {
        if (fcntl(standard, F_GETFD) != -1 || errno != EBADF)
            continue;
        report_has_reader = report_has_reader && standard != 1;
        // Without it a file opened later could take the descriptor: no run
        // is better than one that writes its report into the output.
        if (open("/dev/null", O_RDWR) != standard)
            std::_Exit(EXIT_FAILURE);
    }
    return report_has_reader;
}

bool is_a_standard_stream(std::uint64_t device, std::uint64_t inode)
{
    // Asked for every piece, so the streams' identities are taken once: two
    // status calls per piece took 1.16 to 1.19 times the join's CPU on 20,000
    // pieces of 4 KiB on tmpfs (least of 21 runs).
    static struct stat standard_status[2];
    static bool looked, usable[2];
    for (int standard = 1; !looked && standard <= 2; ++standard) {
        struct stat& status = standard_status[standard - 1];
        // Devices such as /dev/null take any number of writers.
        usable[standard - 1] = fstat(standard, &status) == 0 && !S_ISCHR(status.st_mode) &&
                               !S_ISBLK(status.st_mode);
    }
    looked = true;
    for (int i = 0; i < 2; ++i)
        if (usable[i] && standard_status[i].st_dev == device && standard_status[i].st_ino == inode)
            return true;
    return false;
}

bool standard_error_is_a_terminal() { return isatty(2) == 1; }

// Asked at each draw, so that bg and fg take effect. A terminal that is not
// the run's own tells no foreground group.
bool run_is_in_the_foreground()
{
    const pid_t foreground = tcgetpgrp(2);
    return foreground < 0 || foreground == getpgrp();
}

int terminal_columns()
{
    winsize size {};
    return ioctl(2, TIOCGWINSZ, &size) == 0 ? size.ws_col : 0;
}

// POSIX names are bytes: UTF-8 ones open as they are.
void use_unicode_names() {}

const char* native_help_option() { return nullptr; }

const char* argument_name(char** argv, int index, bool& unicode)
{
    unicode = false;
    return argv[index];
}
