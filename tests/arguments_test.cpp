// The first argument may ask for the usage text or the version instead of a
// join; no other argument changes what a run does.
#include "case_name.h"
#include "run_fixture.h"

#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Every file in a directory with its bytes.
std::map<std::string, std::string> snapshot(const fs::path& where)
{
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(where))
        files[fs::relative(entry.path(), where).string()] =
            entry.is_regular_file() ? slurp(entry.path()) : "(not a file)";
    return files;
}

std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

enum class asks { join, help, version };

struct ArgumentCase {
    const char* label;
    std::vector<std::string> args;
    asks on_linux;
    asks on_windows;
};

const ArgumentCase argument_cases[] = {
    {"long help", {"--help"}, asks::help, asks::help},
    {"short help", {"-h"}, asks::help, asks::help},
    {"help as Windows asks for it", {"/?"}, asks::join, asks::help},
    {"version", {"--version"}, asks::version, asks::version},
    {"help before other arguments", {"--help", "other.txt", "-"}, asks::help, asks::help},
    {"version before help", {"--version", "--help"}, asks::version, asks::version},
    {"no argument", {}, asks::join, asks::join},
    {"an option of other programs", {"-v"}, asks::join, asks::join},
    {"a file name", {"other.txt"}, asks::join, asks::join},
    {"help in second place", {"other.txt", "--help"}, asks::join, asks::join},
    {"help shortened", {"--hel"}, asks::join, asks::join},
    {"help in capitals", {"--HELP"}, asks::join, asks::join},
    {"an empty argument", {""}, asks::join, asks::join},
    {"help with more letters", {"--helpful"}, asks::join, asks::join},
    {"short help with more letters", {"-hx"}, asks::join, asks::join},
    {"version with more letters", {"--versions"}, asks::join, asks::join},
};

class Arguments : public Joiner, public ::testing::WithParamInterface<ArgumentCase> {
};

void expect_usage_text(const std::string& text)
{
    EXPECT_EQ(text.rfind("usage: tarnel", 0), 0u) << text;
    const std::vector<std::string> lines = lines_of(text);
    EXPECT_LE(lines.size(), 25u) << text;
    for (const std::string& line : lines)
        EXPECT_LE(line.size(), 79u) << line;
    for (const char* needed : {"tarnel.txt", "movie0001.cut", "file end at N.", "can't open.",
                               "can't write.", "can't read.", "input file is output.", "--version",
                               "man tarnel", "manual.txt", "standard error", "--remove-pieces"})
        EXPECT_NE(text.find(needed), std::string::npos) << needed;
}

TEST_P(Arguments, AskForATextOrGetTodaysJoin)
{
    const ArgumentCase& c = GetParam();
    put("tarnel.txt", "movie\nmovie.avi\n");
    put("movie0001.cut", "one ");
    put("movie0002.cut", "two");
    put("movie.avi", "an earlier output, longer than the join");
    const auto before = snapshot(dir);
    const Outcome r = run(c.args);
    const std::string text = r.banner + r.report;
    EXPECT_EQ(r.errors, "");
    EXPECT_EQ(r.status, 0) << text;
    switch (under_wine() ? c.on_windows : c.on_linux) {
    case asks::join:
        EXPECT_EQ(r.report, "input:movie.cut:\noutput:movie.avi:\ninput file:movie0001.cut\n"
                            "input file:movie0002.cut\ninput file:movie0003.cut\nfile end at 2.");
        EXPECT_EQ(get("movie.avi"), "one two");
        return;
    case asks::help:
        expect_usage_text(text);
        if (c.args.front() != "--help") {
            const Outcome asked = run({"--help"});
            EXPECT_EQ(text, asked.banner + asked.report) << "every form gives the same text";
        }
        break;
    case asks::version:
        EXPECT_EQ(lines_of(text).size(), 2u) << text;
        EXPECT_EQ(lines_of(text).front(), "tarnel " TARNEL_VERSION);
        EXPECT_EQ(text.find("Copyright (c) "), text.find('\n') + 1) << text;
        EXPECT_NE(text.find("MIT License"), std::string::npos) << text;
        break;
    }
    EXPECT_EQ(snapshot(dir), before) << "no file may change";
}

INSTANTIATE_TEST_SUITE_P(Cases, Arguments, ::testing::ValuesIn(argument_cases),
                         case_name<ArgumentCase>);

// A join would create the output; asking for a text must not even open it.
TEST_F(Joiner, TextsCreateNoOutput)
{
    put("tarnel.txt", "movie\nmovie.avi\n");
    put("movie0001.cut", "one");
    const auto before = snapshot(dir);
    for (const char* asked : {"--help", "--version"}) {
        const Outcome r = run({asked});
        EXPECT_EQ(r.status, 0) << asked;
        EXPECT_EQ(snapshot(dir), before) << asked;
        // A text that could not be written is a failure.
        if (!under_wine()) {
            EXPECT_EQ(run({asked}, 022, "/dev/full").status, 1) << asked;
        }
    }
}

struct ScriptCase {
    const char* label;
    std::string job;
    std::string closing_line;
    int status;
    std::string output; // of movie.avi in the script's folder
};

// Double-clicked, the script starts in another folder than its own (often
// C:\Windows\System32); it must join the pieces beside it and pass on the
// program's status. Its folder's name has a space, as most do.
TEST_F(Joiner, JoinHereScriptJoinsInItsOwnFolder)
{
    if (!under_wine())
        GTEST_SKIP() << "a Windows script";
    const fs::path program = program_command().back();
    const fs::path script = program.parent_path() / "join-here.cmd";
    ASSERT_TRUE(fs::exists(script)) << script << " is built beside the program";
    const ScriptCase cases[] = {
        {"joins", "movie\nmovie.avi\n", "file end at 2.", 0, "one two"},
        {"fails", "movie\nmovie0002.cut\n", "input file is output.", 1, ""},
    };
    for (const ScriptCase& c : cases) {
        const fs::path folder = dir / (std::string("pieces ") + c.label);
        fs::create_directory(folder);
        fs::copy_file(program, folder / "tarnel.exe");
        fs::copy_file(script, folder / "join-here.cmd");
        spit(folder / "tarnel.txt", c.job);
        spit(folder / "movie0001.cut", "one ");
        spit(folder / "movie0002.cut", "two");
        // A job in the working directory that the script must not take.
        put("tarnel.txt", "movie\nwrong.avi\n");
        put("movie0001.cut", "wrong");
        const std::string wine = program_command().front();
        const Outcome r = run_in(dir, {wine, "cmd", "/c", windows_path(folder / "join-here.cmd")});
        const std::string text = r.banner + r.report;
        EXPECT_EQ(r.status, c.status) << c.label << ":\n" << text << r.errors;
        EXPECT_NE(text.find(c.closing_line), std::string::npos) << c.label << ":\n" << text;
        if (c.status == 0) {
            EXPECT_EQ(slurp(folder / "movie.avi"), c.output) << c.label;
        }
        EXPECT_EQ(slurp(folder / "movie0002.cut"), "two") << c.label;
        EXPECT_FALSE(fs::exists(dir / "wrong.avi")) << c.label;
    }
}

// What Explorer gives the script when a file or folder is dropped onto it,
// or sent to it from the "Send to" menu: the path, in double quotes when it
// holds a space, as the first argument, with the working directory elsewhere.
enum class dropped { job_file, piece, set_piece, folder, nothing_there };

struct DropCase {
    const char* label;
    const char* folder; // holds the job and the pieces
    dropped what;
    std::string job;
    int status;
    std::string report; // up to the closing line
    const char* after = ""; // put after the path, as a user might type it
};

TEST_F(Joiner, JoinHereScriptJoinsWhereTheDroppedPathLeads)
{
    if (!under_wine())
        GTEST_SKIP() << "a Windows script";
    const fs::path program = program_command().back();
    const fs::path tools = dir / "tools";
    fs::create_directory(tools);
    fs::copy_file(program, tools / "tarnel.exe");
    fs::copy_file(program.parent_path() / "join-here.cmd", tools / "join-here.cmd");
    const std::string joined = "input:movie.cut:\noutput:movie.avi:\ninput file:movie0001.cut\n"
                               "input file:movie0002.cut\ninput file:movie0003.cut\nfile end at 2.";
    const DropCase cases[] = {
        {"job file", "My Files (2) & 100%", dropped::job_file, "movie\nmovie.avi\n", 0, joined},
        {"piece", "x! y^z", dropped::piece, "movie\nmovie.avi\n", 0, joined},
        {"folder", "\xc3\x9c\x62\x65rpr\xc3\xbc\x66ung \xc3\xa9", dropped::folder,
         "movie\nmovie.avi\n", 0, joined},
        {"folder whose job fails", "My Files (2) & 100% again", dropped::folder,
         "movie\nmovie0002.cut\n", 1,
         "input:movie.cut:\noutput:movie0002.cut:\ninput file:movie0001.cut\n"
         "input file:movie0002.cut\ninput file is output."},
        {"path that leads nowhere", "My Files (2) & 100% at last", dropped::nothing_there,
         "movie\nmovie.avi\n", 1, ""},
        {"folder with a trailing slash", "slashed", dropped::folder, "movie\nmovie.avi\n", 0,
         joined, "/"},
        // Another splitter's piece joins its own set, the job file aside.
        {"piece of another splitter's set", "Fotos & 100% \xc3\xbc!", dropped::set_piece,
         "movie\nwrong.avi\n", 0,
         "input:movie.avi.###:\noutput:movie.avi:\ninput file:movie.avi.001\n"
         "input file:movie.avi.002\ninput file:movie.avi.003\nfile end at 2."},
    };
    for (const DropCase& c : cases) {
        const fs::path folder = dir / c.folder;
        fs::create_directory(folder);
        spit(folder / "tarnel.txt", c.job);
        spit(folder / "movie0001.cut", "one ");
        spit(folder / "movie0002.cut", "two");
        if (c.what == dropped::set_piece) {
            spit(folder / "movie.avi.001", "one ");
            spit(folder / "movie.avi.002", "two");
        }
        if (c.what == dropped::set_piece) {
            spit(folder / "movie.avi.001", "one ");
            spit(folder / "movie.avi.002", "two");
        }
        // A job in the working directory and one beside the script, neither
        // of which the script may take.
        put("tarnel.txt", "movie\nwrong.avi\n");
        put("movie0001.cut", "wrong");
        spit(tools / "tarnel.txt", "movie\nwrong.avi\n");
        spit(tools / "movie0001.cut", "wrong");
        const fs::path path = c.what == dropped::job_file ? folder / "tarnel.txt"
                              : c.what == dropped::piece  ? folder / "movie0002.cut"
                              : c.what == dropped::set_piece ? folder / "movie.avi.002"
                              : c.what == dropped::folder ? folder
                                                          : folder / "tarnel.text";
        // Wine's cmd expands the percent signs in an argument's value once
        // more, which Windows' cmd does not: doubled, they reach the script as
        // the single ones Explorer passes.
        std::string argument;
        for (const char letter : windows_path(path) + c.after)
            argument += letter == '%' ? std::string("%%") : std::string(1, letter);
        const std::string wine = program_command().front();
        const Outcome r =
            run_in(dir, {wine, "cmd", "/c", windows_path(tools / "join-here.cmd"), argument});
        const std::string text = r.banner + r.report;
        EXPECT_EQ(r.status, c.status) << c.label << ":\n" << text << r.errors;
        if (c.what == dropped::nothing_there) {
            EXPECT_EQ(r.errors, "join-here.cmd: \"" + windows_path(path) +
                                    "\" is no file or folder; nothing was joined.\n")
                << c.label;
            EXPECT_EQ(text.find("program sourse:"), std::string::npos) << c.label << ":\n" << text;
            EXPECT_FALSE(fs::exists(folder / "movie.avi")) << c.label;
        } else {
            EXPECT_EQ(r.errors, "") << c.label;
            EXPECT_EQ(r.banner.rfind("program sourse:", 0), 0u) << c.label << ":\n" << text;
            EXPECT_EQ(r.report.rfind(c.report, 0), 0u) << c.label << ":\n" << text;
        }
        if (c.status == 0) {
            EXPECT_EQ(slurp(folder / "movie.avi"), "one two") << c.label;
        }
        EXPECT_EQ(slurp(folder / "movie0002.cut"), "two") << c.label;
        EXPECT_FALSE(fs::exists(dir / "wrong.avi")) << c.label;
        EXPECT_FALSE(fs::exists(tools / "wrong.avi")) << c.label;
    }
}

// The same script under its second name has each piece removed once the
// output holds it: double-clicked in its own folder, and given a dropped
// folder or piece whose name holds what cmd would take for its own.
TEST_F(Joiner, JoinHereAndRemovePiecesScriptRemovesThePieces)
{
    if (!under_wine())
        GTEST_SKIP() << "a Windows script";
    const fs::path program = program_command().back();
    const fs::path script = program.parent_path() / "join-here-and-remove-pieces.cmd";
    ASSERT_TRUE(fs::exists(script)) << script << " is built beside the program";
    const fs::path tools = dir / "tools";
    fs::create_directory(tools);
    fs::copy_file(program, tools / "tarnel.exe");
    fs::copy_file(script, tools / script.filename());
    struct RemoveCase {
        const char* label;
        const char* folder; // holds the job and the pieces; empty: the script's own
        dropped what;
    };
    const RemoveCase cases[] = {
        {"double-clicked", "", dropped::folder},
        {"folder", "My Files (2) & 100%", dropped::folder},
        {"piece", "x! y^z", dropped::piece},
    };
    for (const RemoveCase& c : cases) {
        const fs::path folder = *c.folder == '\0' ? tools : dir / c.folder;
        fs::create_directories(folder);
        spit(folder / "tarnel.txt", "movie\nmovie.avi\n");
        spit(folder / "movie0001.cut", "one ");
        spit(folder / "movie0002.cut", "two");
        if (c.what == dropped::set_piece) {
            spit(folder / "movie.avi.001", "one ");
            spit(folder / "movie.avi.002", "two");
        }
        // A job in the working directory that the script must not take.
        put("tarnel.txt", "movie\nwrong.avi\n");
        put("movie0001.cut", "wrong");
        std::vector<std::string> words = {program_command().front(), "cmd", "/c",
                                          windows_path(tools / script.filename())};
        if (*c.folder != '\0') {
            std::string argument;
            const fs::path path = c.what == dropped::piece ? folder / "movie0002.cut" : folder;
            for (const char letter : windows_path(path))
                argument += letter == '%' ? std::string("%%") : std::string(1, letter);
            words.push_back(argument);
        }
        const Outcome r = run_in(dir, words);
        const std::string text = r.banner + r.report;
        EXPECT_EQ(r.status, 0) << c.label << ":\n" << text << r.errors;
        EXPECT_NE(text.find("file end at 2."), std::string::npos) << c.label << ":\n" << text;
        EXPECT_EQ(r.errors, "tarnel: 2 pieces removed\n") << c.label;
        EXPECT_EQ(slurp(folder / "movie.avi"), "one two") << c.label;
        EXPECT_FALSE(fs::exists(folder / "movie0001.cut") || fs::exists(folder / "movie0002.cut"))
            << c.label;
        EXPECT_EQ(get("movie0001.cut"), "wrong") << c.label;
        EXPECT_FALSE(fs::exists(dir / "wrong.avi")) << c.label;
    }
    // A path that leads nowhere is named, under the script's own name.
    const fs::path nowhere = dir / "My Files (2) & 100% gone" / "tarnel.text";
    std::string argument;
    for (const char letter : windows_path(nowhere))
        argument += letter == '%' ? std::string("%%") : std::string(1, letter);
    const Outcome r = run_in(dir, {program_command().front(), "cmd", "/c",
                                   windows_path(tools / script.filename()), argument});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.errors, "join-here-and-remove-pieces.cmd: \"" + windows_path(nowhere) +
                            "\" is no file or folder; nothing was joined.\n");
    EXPECT_EQ(get("movie0001.cut"), "wrong");
}

} // namespace
