// Bytes as lower-case hex digits, as checksum lists write their digests.
#ifndef TARNEL_TESTS_HEX_TEXT_H
#define TARNEL_TESTS_HEX_TEXT_H

#include <cstddef>
#include <cstdio>
#include <string>

inline std::string hex_text(const unsigned char* bytes, std::size_t size)
{
    std::string text;
    for (std::size_t i = 0; i < size; ++i) {
        char pair[3];
        std::snprintf(pair, sizeof pair, "%02x", bytes[i]);
        text += pair;
    }
    return text;
}

#endif
