// tarnel: joins base0001.cut, base0002.cut, ... into one file, as tarnel.txt
// in the working directory asks.
#include "joiner.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>

void print_build_banner()
{
    std::cout << "program sourse:" << __FILE__ << std::endl;
    std::cout << "compile date:" << __DATE__ << ',' << __TIME__ << '\n' << std::endl;
}

int main()
{
    print_build_banner();
    read_job_file();
    std::ofstream output;
    // The join writes whole blocks; a second buffer would only copy them again.
    output.rdbuf()->pubsetbuf(nullptr, 0);
    output.open(output_name, std::ios::binary | std::ios::trunc);
    bool joined = false;
    if (!output) {
        std::printf("can't open.");
    } else {
        joined = join_pieces(output);
        output.close();
        joined = joined && !output.fail();
    }
    // A report that could not be written is a failure too, with nowhere to say so.
    if (std::fflush(stdout) != 0)
        joined = false;
    return joined ? EXIT_SUCCESS : EXIT_FAILURE;
}
