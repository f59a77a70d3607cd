/*
 * Makes a uniquely named directory, which the Scratch holding its non-empty path_ removes at the
 * end.
 */
#include "scratch.hpp"

#include "fail.hpp"

#include <cstdlib>
#include <sys/stat.h>
#include <system_error>

namespace ahoj_test {

Scratch::Scratch(const std::string& prefix)
{
    std::string name = std::filesystem::temp_directory_path() / (prefix + "-XXXXXX");
    if (mkdtemp(name.data()) == nullptr) {
        fail("mkdtemp");
    }
    path_ = name;
    // mkdtemp gives mode 0700; a throw here skips the destructor, hence the removal below.
    if (chmod(name.c_str(), 0755) != 0) {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
        fail("chmod(scratch)");
    }
}

Scratch::Scratch(Scratch&& other) noexcept : path_(std::move(other.path_))
{
    // A moved-from path may keep its value, and both destructors would then remove the directory.
    other.path_.clear();
}

Scratch::~Scratch()
{
    if (!path_.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
}

} // namespace ahoj_test
