#include "base/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>

#ifdef _WIN32
#include <io.h>
#include <process.h>
#include <windows.h>
#endif

namespace quillmot {

namespace {

#ifdef _WIN32
constexpr int kBinary = O_BINARY;
int sync_file(int fd) {
  return _commit(fd);
}
int replace(const std::string& from, const std::string& to) {
  return MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)
             ? 0
             : (errno = EACCES, -1);
}
void sync_directory_of(const std::string&) {}
mode_t process_umask() {
  return 0;
}
#else
constexpr int kBinary = 0;
int sync_file(int fd) {
  return fsync(fd);
}
int replace(const std::string& from, const std::string& to) {
  return std::rename(from.c_str(), to.c_str());
}
// The rename itself lasts only once the directory that holds it is on the disk too.
void sync_directory_of(const std::string& path) {
  const size_t slash = path.rfind('/');
  const std::string directory = slash == std::string::npos ? "." : path.substr(0, slash + 1);
  const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  fsync(fd);
  close(fd);
}
mode_t process_umask() {
  const mode_t mask = umask(0);
  umask(mask);
  return mask;
}
#endif

// The new file's name, where a signal handler can reach it: a run stopped by Ctrl-C or kill
// leaves no stray file behind.
char pending_file[4096];
std::atomic<bool> pending{false};

extern "C" void remove_pending_and_stop(int signal_number) {
  if (pending.exchange(false)) unlink(pending_file);
  std::signal(signal_number, SIG_DFL);
  std::raise(signal_number);
}

void remove_on_signals() {
  for (int signal_number : {SIGINT, SIGTERM
#ifdef SIGHUP
                            ,
                            SIGHUP
#endif
       })
    if (std::signal(signal_number, remove_pending_and_stop) == SIG_IGN)
      std::signal(signal_number, SIG_IGN);  // a signal ignored by whoever started us stays so
}

// The file a path ends at, links followed, so that a link to the listing stays a link.
std::string target_of(const std::string& path) {
#ifndef _WIN32
  if (char* real = realpath(path.c_str(), nullptr)) {
    std::string target = real;
    std::free(real);
    return target;
  }
#endif
  return path;
}

}  // namespace

OutputFile::~OutputFile() {
  discard();
}

std::string OutputFile::open(const std::string& path) {
  struct stat old {};
  const bool exists = stat(path.c_str(), &old) == 0;
  if (exists && !S_ISREG(old.st_mode)) {
    fd_ = ::open(path.c_str(), O_WRONLY | O_TRUNC | kBinary);
    return fd_ < 0 ? std::strerror(errno) : std::string();
  }
  path_ = exists ? target_of(path) : path;
  const mode_t mode = exists ? old.st_mode & 07777 : 0666 & ~process_umask();
  for (int attempt = 0; attempt < 100 && fd_ < 0; ++attempt) {
    temporary_ = path_ + ".quillmot-" + std::to_string(getpid()) + "-" + std::to_string(attempt);
    fd_ = ::open(temporary_.c_str(), O_WRONLY | O_CREAT | O_EXCL | kBinary, 0600);
    if (fd_ < 0 && errno != EEXIST) break;
  }
  if (fd_ < 0) {
    const int error = errno;
    temporary_.clear();
    return std::strerror(error);
  }
  if (temporary_.size() < sizeof pending_file) {
    std::memcpy(pending_file, temporary_.c_str(), temporary_.size() + 1);
    pending = true;
    remove_on_signals();
  }
#ifndef _WIN32
  // The mode the file would have had, made by the shell's redirection.
  fchmod(fd_, mode);
#else
  (void)mode;
#endif
  return std::string();
}

std::string OutputFile::commit() {
  if (temporary_.empty()) {
    // Written in place; nothing to rename.
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    return std::string();
  }
  std::string why;
  if (sync_file(fd_) != 0) why = std::strerror(errno);
  if (close(fd_) != 0 && why.empty()) why = std::strerror(errno);
  fd_ = -1;
  if (why.empty() && replace(temporary_, path_) != 0) why = std::strerror(errno);
  if (!why.empty()) {
    discard();
    return why;
  }
  pending = false;
  temporary_.clear();
  sync_directory_of(path_);
  return std::string();
}

void OutputFile::discard() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  if (temporary_.empty()) return;
  pending = false;
  unlink(temporary_.c_str());
  temporary_.clear();
}

}  // namespace quillmot
