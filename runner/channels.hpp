// Channels: how each of the child's standard descriptors is set up, and how,
// once it has ended, we learn what arrived there or what was left.
#pragma once

#include "descriptors.hpp"
#include "scratch.hpp"

#include <cstddef>
#include <optional>
#include <string>

namespace ahoj_test {

struct Channel {
    Fd child;                                   // none: the descriptor is left closed
    Fd ours;                                    // our own end, if there is one
    bool read_while_running = false;            // a pipe or terminal that we drain as it runs
    std::string (*collect)(Channel&) = nullptr; // afterwards: what arrived, or was left
    std::size_t skip = 0;                       // leading bytes that we put there ourselves
    std::string put;                            // what we put there for the child to leave
    std::string shell; // the same set-up as a bash redirection, for the rerun line
    // Where the rerun line leaves what arrived: in a file of its directory,
    // or as a hex dump (od -An -tx1) before its status line; neither: gone.
    std::string shell_file;
    bool shell_hex = false;
    std::string prepare;   // bash commands that must run before it
    std::string no_shell;  // why no shell sets it up, when none can
    bool terminal = false; // a pseudo-terminal, which script(1) gives a rerun line
    // A directory that the child binds over /dev in a mount namespace of its
    // own, and the words that do the same before the program's in bash.
    std::optional<Scratch> dev;
    std::string dev_shell;
    // The terminal the child's session's own: the child leads the session, or
    // is in a background group of it, as a shell's job control leaves a job
    // put in the background; orphaned, as when that shell has gone.
    enum class Job { None, Leader, Background, Orphaned } job = Job::None;
    // Our end, a terminal's master, closed once the child waits in its write.
    bool hang_up_in_write = false;
};
using Setup = Channel (*)();

namespace output {
Channel regular_file();
Channel pipe();
Channel terminal(); // a pseudo-terminal with output processing off
// The same with its output stopped (tcflow(TCOOFF), as ^S does where flow
// control is on), and that one non-blocking too.
Channel stopped_terminal();
Channel stopped_nonblocking_terminal();
// A stopped terminal whose master is closed while the write waits: the child's
// controlling terminal, as its session's leader, or not.
Channel stopped_terminal_hung_up();
Channel stopped_session_terminal_hung_up();
// A terminal with TOSTOP set, written to from a background group of its
// session: one that is not orphaned, and one that is.
Channel background_terminal();
Channel orphaned_background_terminal();
Channel dev_full();
Channel dev_null();
Channel socket();                  // one end of a connected pair of Unix stream sockets
Channel socket_shut_for_writing(); // the same, shut for writing (shutdown(SHUT_WR))
Channel socket_peer_gone();        // the same, its other end closed
// One end of a connected pair of Unix SOCK_SEQPACKET sockets, shut for
// writing, or its other end closed.
Channel seqpacket_shut_for_writing();
Channel seqpacket_peer_gone();
Channel tcp_peer_closed();    // a TCP connection on the loopback, which the peer closed
Channel tcp_peer_reset();     // the same, reset by the peer
Channel tcp_unconnected();    // a TCP socket that never connected
Channel tcp_listening();      // a TCP socket listening on the loopback
Channel socket_unconnected(); // a Unix stream socket that never connected
Channel closed();
Channel read_only_file();
Channel broken_pipe();           // a pipe whose reader has gone
Channel full_nonblocking_pipe(); // a non-blocking pipe that no one reads, already full
Channel path_only();             // a descriptor opened with O_PATH, on which nothing is written
// Why the child cannot bind a directory over /dev here, or empty when it can:
// it needs root, and / or /dev a mount point that its own namespace can make
// private.
std::string dev_replacement_unavailable();
// Standard output closed, and /dev/null, which a secure start opens in its
// place, something else than the null device: a regular file, a FIFO that we
// hold open (to read what arrives) or one that no one has open, a symbolic
// link to a regular file, a directory, or nothing.
Channel closed_null_a_file();
Channel closed_null_a_fifo();
Channel closed_null_a_lone_fifo();
Channel closed_null_a_symlink();
Channel closed_null_a_directory();
Channel closed_null_missing();
} // namespace output

namespace input {
Channel dev_null();
Channel closed();
Channel silent_terminal(); // a pseudo-terminal on which nothing is ever typed
Channel pipe_with_data();  // a pipe holding bytes that must stay unread
} // namespace input

} // namespace ahoj_test
