// Writing bytes to a file descriptor of the process, whole.
#pragma once

#include <cstddef>

namespace quillmot {

// 0 once every byte is written, or the error number of the write that failed (EPIPE for a closed
// pipe, ENOSPC for a full disk, ...). Interrupted writes are retried, and a descriptor that takes
// nothing for now (EAGAIN on a non-blocking pipe) is waited for: no byte is ever dropped.
int write_all(int fd, const char* data, size_t size);

// Opens /dev/null on any of descriptors 0, 1 and 2 that is closed, so that no descriptor opened
// later (a library's socket) can take their place. Returns a bit for each descriptor it opened
// (1 << fd).
unsigned open_closed_standard_descriptors();

// The descriptor the records go out through: standard output's own file, on a descriptor of its
// own. Samba's library is called with descriptor 1 sent to standard error (its chatter), and a run
// cut short in the middle of such a call still writes the records before it where they belong.
int records_descriptor();

// The descriptor is a terminal (a person may be watching it).
bool is_terminal(int fd);

// Writes every byte to `fd` as it is: on Windows, no carriage return before each line feed (a
// line feed inside a CSV field must come back as one); elsewhere there is nothing to change.
void write_line_feeds_as_they_are(int fd);

}  // namespace quillmot
