// tarnel: joins base0001.cut, base0002.cut, ... into one file, as tarnel.txt
// in the working directory asks.
#include "joiner.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>

// Fixed output, spelt as scripts that read the banner expect it.
constexpr char source_label[] = "program sourse:";

void print_build_banner()
{
    std::cout << source_label << __FILE__ << std::endl;
    std::cout << "compile date:" << __DATE__ << ',' << __TIME__ << '\n' << std::endl;
}

// At most 25 lines of at most 79 columns: a terminal and a Windows console
// show it whole.
static const char usage[] =
    "usage: tarnel [--help | --version | --remove-pieces] [PIECE]\n"
    "\n"
    "Joins numbered pieces back into one file. The job file tarnel.txt in the\n"
    "working directory names the pieces' base name on line 1 and the output file\n"
    "on line 2, for example movie and movie.avi: tarnel appends movie0001.cut,\n"
    "movie0002.cut, ... (numbers of at least four digits) to movie.avi byte for\n"
    "byte, up to the first missing number, and reports each step. Without piece\n"
    "1, an earlier movie.avi is kept as it is. Given PIECE, any piece of a set\n"
    "(movie.avi.001, movie.001 with movie.crc, split -d's movie.avi00), tarnel\n"
    "joins that set into a new file beside it; another argument is passed over.\n"
    "The pieces and movie.avi are checked against SHA256SUMS, movie.sfv, ... there.\n"
    "The report ends with one of these lines (*: standard error says why):\n"
    "  file end at N.          N pieces joined, N at least 1          status 0\n"
    "                        * no piece 1, nor any of the 1000 after  status 1\n"
    "                        * a piece missing, a later one there     status 1\n"
    "                        * a checksum list disagrees, lists more  status 1\n"
    "  can't open.           * no job file, no PIECE, no output       status 1\n"
    "  can't write.          * a write to the output failed           status 1\n"
    "  can't read.           * reading a piece failed                 status 1\n"
    "  input file is output.   a piece is the output or report file   status 1\n"
    "Options, first argument only: -h, --help (or /? on Windows), --version, and\n"
    "--remove-pieces: each piece goes once its bytes are safe in the output.\n"
    "Manual: man tarnel, or manual.txt beside tarnel.exe on Windows.\n";

static const char version[] = "tarnel " TARNEL_VERSION "\n"
                              "Copyright (c) 2026 tarnel developers; MIT License.\n";

// The text the first argument asks for instead of a join, or nullptr.
static const char* text_asked_for(int argc, char** argv)
{
    if (argc < 2)
        return nullptr;
    const char* first = argv[1];
    const char* native = native_help_option();
    if (std::strcmp(first, "--help") == 0 || std::strcmp(first, "-h") == 0 ||
        (native != nullptr && std::strcmp(first, native) == 0))
        return usage;
    if (std::strcmp(first, "--version") == 0)
        return version;
    return nullptr;
}

// A report that could not be written is a failure too, with nowhere to say so.
static bool report_written()
{
    return std::fflush(stdout) == 0 && std::ferror(stdout) == 0 && std::cout;
}

// One line on standard error before "can't open.": why the output did not open.
static void tell_why_no_output(bool job_read, output_open output)
{
    if (!job_read || output_name[0] == '\0') {
        tell_what_the_job_lacks(job_read);
        return;
    }
    std::fflush(stdout);
    if (output == output_open::is_a_standard_stream)
        std::fprintf(stderr,
                     "tarnel: %s is where standard output or standard error is written; "
                     "nothing is joined into it\n",
                     output_name);
    else
        std::fprintf(stderr, "tarnel: %s cannot be opened for writing (%s)\n", output_name,
                     output_open_error());
}

// The line and the report of a set whose output is already there.
static int output_is_there(const char* piece)
{
    std::fflush(stdout);
    std::fprintf(stderr, "tarnel: %s is already there; move it away to join %s\n", output_name,
                 piece);
    std::printf("can't open.");
    report_written();
    return EXIT_FAILURE;
}

int main(int argc, char** argv)
{
    const bool report_has_reader = prepare_platform();
    if (const char* text = text_asked_for(argc, argv)) {
        std::fputs(text, stdout);
        return report_written() && report_has_reader ? EXIT_SUCCESS : EXIT_FAILURE;
    }
    remove_pieces = argc >= 2 && std::strcmp(argv[1], "--remove-pieces") == 0;
    const int piece_at = remove_pieces ? 2 : 1;
    bool unicode = false;
    const char* piece = argc > piece_at ? argument_name(argv, piece_at, unicode) : nullptr;
    print_build_banner();
    names_are_unicode = unicode; // the set's names come from the argument
    const set_found set = piece != nullptr ? read_piece_set(piece) : set_found::none;
    if (set == set_found::found && names_are_unicode)
        use_unicode_names();
    if (set == set_found::no_file || set == set_found::unnamed) {
        std::fflush(stdout);
        if (set == set_found::no_file)
            std::fprintf(stderr, "tarnel: %s names no file; nothing was joined\n", piece);
        std::printf("can't open.");
        report_written();
        return EXIT_FAILURE;
    }
    bool job_read = true;
    if (set == set_found::found)
        echo_piece_set();
    else
        job_read = read_job_file();
    // A set named by a piece joins into a new file, or goes on from the record
    // of an earlier run: nothing else that has the output's name is opened.
    if (set == set_found::found && name_is_taken(output_name) &&
        status_of_piece(record_beside_output().c_str()) != piece_open::opened)
        return output_is_there(piece);
    bool joined = false;
    const output_open output = open_output(output_name, remove_pieces);
    if (output == output_open::failed || output == output_open::is_a_standard_stream) {
        tell_why_no_output(job_read, output);
        std::printf("can't open.");
    } else if (set == set_found::found && output == output_open::existing &&
               status_of_piece(record_name()) != piece_open::opened) {
        close_output(); // it came after the look above
        return output_is_there(piece);
    } else {
        joined = join_pieces(output == output_open::existing);
        joined = close_output() && joined;
    }
    joined = report_written() && report_has_reader && joined;
    return joined ? EXIT_SUCCESS : EXIT_FAILURE;
}
