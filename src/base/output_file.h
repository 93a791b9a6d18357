// A file that holds a run's records only once the run has succeeded: the records go to a new file
// beside it, which replaces it in one rename when the run ends well, and is removed otherwise, so
// that yesterday's listing stays whole until today's is. Where the file is no regular file (a
// pipe, a terminal, /dev/null) it is written as it is: there is nothing to keep.
#pragma once

#include <string>

namespace quillmot {

class OutputFile {
 public:
  OutputFile() = default;
  ~OutputFile();  // discards what was not committed
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Opens the new file (or the file itself, where it is no regular file); empty on success, else
  // why not. Its mode is the old file's, or what the umask leaves of 0666 for a new one.
  std::string open(const std::string& path);
  int descriptor() const { return fd_; }

  // Syncs the new file and renames it over the old one; empty on success, else why not (the new
  // file is then removed).
  std::string commit();
  // Removes the new file, leaving the old one as it was. Safe to call from the watch's thread
  // while the main one waits.
  void discard();

 private:
  std::string path_, temporary_;
  int fd_ = -1;
};

}  // namespace quillmot
