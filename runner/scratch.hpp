// A directory of the runner's own: made empty, open to every user to look up
// names in (the user nobody runs a privileged start), removed with its owner.
#pragma once

#include <filesystem>
#include <string>

namespace ahoj_test {

class Scratch {
  public:
    explicit Scratch(const std::string& prefix); // under the temporary directory
    Scratch(Scratch&& other) noexcept;
    Scratch& operator=(Scratch&&) = delete;
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;
    ~Scratch();
    [[nodiscard]] const std::filesystem::path& path() const
    {
        return path_;
    }

  private:
    std::filesystem::path path_;
};

} // namespace ahoj_test
