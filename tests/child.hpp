// Runs the executable under test as a real process with the descriptors that a
// case asks for, and collects what it wrote and how it ended.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace ahoj_test {

// The 11 bytes that a run must deliver: "Ahoj svet!" and a line feed.
inline const std::string greeting_line{"\x41\x68\x6F\x6A\x20\x73\x76\x65\x74\x21\x0A", 11};

enum class Output {
    RegularFile,
    Pipe,
    Terminal, // a pseudo-terminal with output processing switched off
    DevFull,
    Closed,
    ReadOnlyFile,
    WidowedPipe,         // a pipe whose read end is already closed
    FullNonBlockingPipe, // a non-blocking pipe that no one reads, already full
};

enum class Input {
    DevNull,
    Closed,
    SilentTerminal, // a pseudo-terminal on which nothing is ever typed
    PipeWithData,   // a pipe holding bytes that must stay unread
};

struct Launch {
    Output output = Output::Pipe;
    Input input = Input::DevNull;
    std::vector<std::string> argv{"ahoj"};
    std::optional<std::vector<std::string>> environment; // unset: inherit ours
    bool ignore_sigpipe = false;
};

struct Outcome {
    std::string output; // what reached standard output
    std::string error;  // what reached standard error
    int wait_status = 0;
    bool timed_out = false;
    std::string input_left; // for Input::PipeWithData: what was still unread
};

// Path of the executable under test, from the environment variable AHOJ.
std::string executable();

// Every wait is bounded: a child still running after the limit is killed and
// the outcome says timed_out.
Outcome run(const Launch& launch);

} // namespace ahoj_test
