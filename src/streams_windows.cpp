// The standard streams and the console on Windows: how the report reaches its
// reader, and what the progress line may draw on.
#include "joiner.h"

#include <windows.h>

#include <cstdio>
#include <cstdlib>

// Nothing to prepare: no signal ends a run whose reader has left; the write
// fails, and the run's status says so.
bool prepare_platform() { return true; }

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
