// The standard streams and the console on Windows: how the report reaches its
// reader, and what the progress line may draw on.
#include "joiner.h"

#include <windows.h>

#include <shellapi.h>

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

// shell32 is loaded from System32 for a run that has an argument, and only
// then: linked in, every run would load it.
const char* argument_name(char** argv, int index, bool& unicode)
{
    using split_call = decltype(&CommandLineToArgvW);
    HMODULE shell = LoadLibraryExW(L"shell32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    const auto split = shell != nullptr ? reinterpret_cast<split_call>(reinterpret_cast<void (*)()>(
                                              GetProcAddress(shell, "CommandLineToArgvW")))
                                        : nullptr;
    int count = 0;
    LPWSTR* words = split != nullptr ? split(GetCommandLineW(), &count) : nullptr;
    static char name[4 * 32768];
    unicode = words != nullptr && index < count &&
              WideCharToMultiByte(CP_UTF8, 0, words[index], -1, name, sizeof name, nullptr, nullptr) > 0;
    if (words != nullptr)
        LocalFree(words);
    return unicode ? name : argv[index];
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
