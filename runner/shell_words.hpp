// Words as bash and C spell them: quoting for the rerun line, escapes for
// printing bytes, and the names of signals, errors and system calls.
#pragma once

#include <string>

namespace ahoj_test {

// Bytes as C and bash's $'...' spell them, with `specials` behind a backslash.
std::string escaped(const std::string& bytes, const char* specials);
// Bash's own quoting, so that the rerun line is pasted as it stands.
std::string quote(const std::string& word);
std::string signal_name(int signal);     // PIPE
std::string error_name(long long error); // EPIPE
std::string call_name(long number);      // writev, on this machine's architecture

} // namespace ahoj_test
