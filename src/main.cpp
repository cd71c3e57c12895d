// tarnel: joins base0001.cut, base0002.cut, ... into one file, as tarnel.txt
// in the working directory asks.
#include "joiner.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>

void print_build_banner()
{
    std::cout << "program sourse:" << __FILE__ << std::endl;
    std::cout << "compile date:" << __DATE__ << ',' << __TIME__ << '\n' << std::endl;
}

int main()
{
    prepare_platform();
    print_build_banner();
    read_job_file();
    bool joined = false;
    const output_open output = open_output(output_name);
    if (output == output_open::failed) {
        std::printf("can't open.");
    } else {
        joined = join_pieces(output == output_open::existing);
        joined = close_output() && joined;
    }
    // A report that could not be written is a failure too, with nowhere to say so.
    if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0 || !std::cout)
        joined = false;
    return joined ? EXIT_SUCCESS : EXIT_FAILURE;
}
