// Names a case of a table of test cases after its label.
#ifndef TARNEL_TESTS_CASE_NAME_H
#define TARNEL_TESTS_CASE_NAME_H

#include <gtest/gtest.h>

#include <cctype>
#include <string>

template <typename Case>
std::string case_name(const ::testing::TestParamInfo<Case>& info)
{
    std::string name;
    for (const char* p = info.param.label; *p != '\0'; ++p)
        name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
    return name;
}

#endif
