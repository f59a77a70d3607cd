/*
 * Turns arguments, bytes and kernel numbers into text that can be read or pasted into bash; quote
 * relies on escaped for words that need it, and the three name lookups fall back on the decimal
 * number.
 */
#include "shell_words.hpp"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <seccomp.h>

namespace ahoj_test {

std::string escaped(const std::string& bytes, const char* specials)
{
    std::string shown;
    for (const char ch : bytes) {
        const auto byte = static_cast<unsigned char>(ch);
        if (ch == '\n') {
            shown += "\\n";
        } else if (ch != '\0' && std::strchr(specials, ch) != nullptr) {
            // NUL is kept out of this branch because strchr would match it against the terminator
            // of specials; it comes out as \x00 below.
            shown += '\\';
            shown += ch;
        } else if (byte < 0x20 || byte >= 0x7f) {
            static const char hex[] = "0123456789abcdef";
            shown += "\\x";
            shown += hex[byte >> 4];
            shown += hex[byte & 15];
        } else {
            shown += ch;
        }
    }
    return shown;
}

std::string quote(const std::string& word)
{
    // A word of 100 times a becomes "$(printf '%100s' '' | tr ' ' a)"; only letters and digits
    // qualify, since the character goes to tr unquoted.
    if (word.size() > 80 && word.find_first_not_of(word[0]) == std::string::npos &&
        std::isalnum(static_cast<unsigned char>(word[0])) != 0) {
        return "\"$(printf '%" + std::to_string(word.size()) + "s' '' | tr ' ' " + word[0] + ")\"";
    }
    if (!word.empty() &&
        word.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                               "0123456789_./=:+-") == std::string::npos) {
        return word;
    }
    return "$'" + escaped(word, "'\\") + "'";
}

std::string signal_name(int signal)
{
    const char* name = sigabbrev_np(signal);
    return name != nullptr ? name : std::to_string(signal);
}

std::string error_name(long long error)
{
    const char* name = strerrorname_np(static_cast<int>(error));
    return name != nullptr ? name : std::to_string(error);
}

std::string call_name(long number)
{
    char* name = seccomp_syscall_resolve_num_arch(SCMP_ARCH_NATIVE, static_cast<int>(number));
    std::string named = name != nullptr ? name : std::to_string(number);
    // The library allocates the name for its caller, so it is copied before being freed; free
    // accepts null.
    std::free(name);
    return named;
}

} // namespace ahoj_test
