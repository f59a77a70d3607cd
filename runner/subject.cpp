/*
 * Supplies the tests with the bytes to expect, decoded once from a hex macro, and with the path to
 * run, checked before use.
 */
#include "subject.hpp"

#include <cstdlib>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace ahoj_test {

const std::string& expected_line()
{
    static const std::string line = [] {
        const std::string hex = AHOJ_EXPECTED_LINE_HEX;
        std::string bytes;
        // Two digits make one byte, so 41 gives A; an odd last digit is dropped.
        for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
            bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
        }
        return bytes;
    }();
    return line;
}

std::string executable()
{
    const char* path = std::getenv("AHOJ");
    if (path == nullptr || *path == '\0') {
        throw std::runtime_error("set AHOJ to the path of the executable under test");
    }
    struct stat file {};
    // The file type is checked too, since access also grants X_OK on a searchable directory.
    if (stat(path, &file) != 0 || !S_ISREG(file.st_mode) || access(path, X_OK) != 0) {
        throw std::runtime_error(std::string("AHOJ names ") + path +
                                 ", which is no executable file to test");
    }
    return path;
}

} // namespace ahoj_test
