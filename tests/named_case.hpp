// Each case of a table is named for its condition: the name is the test's and
// the one that failure messages show, instead of the case's bytes.
#pragma once

#include <ostream>
#include <string>

#include <gtest/gtest.h>

namespace ahoj_test {

template <typename Case>
requires requires(const Case& c)
{
    c.name;
}
void PrintTo(const Case& c, std::ostream* os)
{
    *os << c.name;
}

template <typename Case>
std::string case_name(const testing::TestParamInfo<Case>& info)
{
    return info.param.name;
}

} // namespace ahoj_test
