// Feeds arbitrary bytes to the job-file reader and checks what must hold for
// every job file, however malformed.
#include "joiner.h"
#include "unicode_forms.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

static void require(bool holds, const char* what)
{
    if (!holds) {
        std::fprintf(stderr, "job file reader: %s\n", what);
        std::abort();
    }
}

// A name the reader hands on: bounded, and nothing in it a name may not hold.
static void check_name(const char* name)
{
    const std::size_t length = strnlen(name, name_size);
    require(length <= name_max, "name longer than the limit");
    require(std::strpbrk(name, " \t\n\v\f\r\x1a") == nullptr, "whitespace or text end in a name");
}

static void read_text(const std::string& text, std::string& base, std::string& output)
{
    std::istringstream job(text);
    read_job(job);
    check_name(base_name);
    check_name(output_name);
    base = base_name;
    output = output_name;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::string base, output;
    read_text(text, base, output);

    // The same job saved with CR LF line ends must name the same files. A
    // line feed byte inside UTF-16 text is half a character, not a line end.
    const bool utf16 = text.rfind("\xFF\xFE", 0) == 0 || text.rfind("\xFE\xFF", 0) == 0;
    if (!utf16) {
        std::string crlf;
        for (char c : text) {
            if (c == '\n')
                crlf += '\r';
            crlf += c;
        }
        std::string crlf_base, crlf_output;
        read_text(crlf, crlf_base, crlf_output);
        require(base == crlf_base && output == crlf_output, "CR LF form names other files");
    }

    // Read as Unicode after a mark, well-formed text names the same files
    // whether it is saved as UTF-8 or as UTF-16 of either byte order.
    std::string utf8_base, utf8_output;
    read_text(utf8_mark + text, utf8_base, utf8_output);
    std::vector<std::uint32_t> points;
    if (decode_utf8(text, points)) {
        for (const bool little_endian : {true, false}) {
            std::string utf16_base, utf16_output;
            read_text(utf16_form(text, little_endian), utf16_base, utf16_output);
            require(utf16_base == utf8_base && utf16_output == utf8_output,
                    "UTF-16 form names other files than UTF-8");
        }
    }
    return 0;
}
