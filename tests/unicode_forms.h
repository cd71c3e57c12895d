// A job text in the forms that editors and shells save it in: UTF-8 after a
// byte order mark, and UTF-16 of either byte order after its mark.
#ifndef TARNEL_TESTS_UNICODE_FORMS_H
#define TARNEL_TESTS_UNICODE_FORMS_H

#include <cstdint>
#include <string>
#include <vector>

const std::string utf8_mark = "\xEF\xBB\xBF";

// The code points of well-formed UTF-8; false for anything else.
inline bool decode_utf8(const std::string& text, std::vector<std::uint32_t>& points)
{
    points.clear();
    for (std::size_t i = 0; i < text.size();) {
        const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
        const unsigned lead = byte(i);
        const std::size_t size = lead < 0x80    ? 1
                                 : lead >= 0xF8 ? 0
                                 : lead >= 0xF0 ? 4
                                 : lead >= 0xE0 ? 3
                                 : lead >= 0xC0 ? 2
                                                : 0;
        if (size == 0 || i + size > text.size())
            return false;
        std::uint32_t point = size == 1 ? lead : lead & (0x7F >> size);
        for (std::size_t k = 1; k < size; ++k) {
            if ((byte(i + k) & 0xC0) != 0x80)
                return false;
            point = point << 6 | (byte(i + k) & 0x3F);
        }
        static const std::uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
        if (point < least[size] || point > 0x10FFFF || (point >= 0xD800 && point < 0xE000))
            return false;
        points.push_back(point);
        i += size;
    }
    return true;
}

inline std::string utf16_units(const std::vector<std::uint16_t>& units, bool little_endian)
{
    std::string bytes = little_endian ? "\xFF\xFE" : "\xFE\xFF";
    for (const std::uint16_t unit : units) {
        const char low = static_cast<char>(unit & 0xFF), high = static_cast<char>(unit >> 8);
        bytes += little_endian ? low : high;
        bytes += little_endian ? high : low;
    }
    return bytes;
}

// The UTF-16 form of well-formed UTF-8 text, with its mark.
inline std::string utf16_form(const std::string& utf8, bool little_endian)
{
    std::vector<std::uint32_t> points;
    decode_utf8(utf8, points);
    std::vector<std::uint16_t> units;
    for (const std::uint32_t point : points) {
        if (point < 0x10000) {
            units.push_back(static_cast<std::uint16_t>(point));
        } else {
            units.push_back(static_cast<std::uint16_t>(0xD800 + ((point - 0x10000) >> 10)));
            units.push_back(static_cast<std::uint16_t>(0xDC00 + ((point - 0x10000) & 0x3FF)));
        }
    }
    return utf16_units(units, little_endian);
}

#endif
