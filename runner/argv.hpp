// argv and envp as exec and posix_spawn take them, for the runner and the
// benchmark alike.
#pragma once

#include <string>
#include <vector>

namespace ahoj_test {

// Pointers into `strings`, which must outlive them, with the closing null.
inline std::vector<char*> pointers(std::vector<std::string>& strings)
{
    std::vector<char*> result;
    result.reserve(strings.size() + 1);
    for (auto& s : strings) {
        result.push_back(s.data());
    }
    result.push_back(nullptr);
    return result;
}

} // namespace ahoj_test
