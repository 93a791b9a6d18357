/*
 * Opens a blocking TCP socket to a host within a time limit and formats host and port for
 * messages. connect_tcp resolves the name, then tries each address in turn with connect_before
 * until one connects. Every attempt shares one deadline. connect_before connects in non-blocking
 * mode and polls until the socket becomes writable, then restores the original flags and turns off
 * Nagle's delay.
 */
#include "platform/tcp_connect.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace quillmot {

namespace {

// 0 once connected, else the error number; ETIMEDOUT when `deadline` passes first.
int connect_before(int fd, const addrinfo& address,
                   std::chrono::steady_clock::time_point deadline) {
  // The original flags are kept so that blocking mode can be restored once the connection is made.
  const int flags = fcntl(fd, F_GETFL);
  fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  if (connect(fd, address.ai_addr, address.ai_addrlen) != 0) {
    // Any error other than EINPROGRESS means the connection failed at once.
    if (errno != EINPROGRESS) return errno;
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      // The deadline is shared by every address, so a later address gets only the time left: with
      // 10 s, a first try that takes 7 s leaves 3 s.
      if (left.count() <= 0) return ETIMEDOUT;
      pollfd wait = {fd, POLLOUT, 0};
      const int ready = poll(&wait, 1, static_cast<int>(left.count()));
      // An interrupted poll loops, which recomputes the time left against the same deadline.
      if (ready < 0 && errno == EINTR) continue;
      if (ready < 0) return errno;
      if (ready == 0) return ETIMEDOUT;
      break;
    }
    int error = 0;
    socklen_t size = sizeof error;
    // After POLLOUT, SO_ERROR holds the outcome of the connect itself.
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0) return errno;
    if (error != 0) return error;
  }
  fcntl(fd, F_SETFL, flags);
  // Requests and replies: a request written in more than one piece (TLS writes its records one by
  // one) must not wait for the acknowledgement of the first, which a server may hold back 40 ms.
  const int on = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  return 0;
}

}  // namespace

int connect_tcp(const std::string& host, int port, int seconds, const std::string& name,
                std::string* why) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  if (const int error = getaddrinfo(host.c_str(), service.c_str(), &hints, &found); error != 0) {
    *why = host + ": " + (error == EAI_SYSTEM ? std::strerror(errno) : gai_strerror(error));
    return -1;
  }
  // Computed once, before the loop, so `seconds` bounds all attempts together.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  int fd = -1, error = 0;
  // The loop ends at the first address that connects; on failure, `error` keeps the last attempt's
  // cause.
  for (addrinfo* a = found; a != nullptr && fd < 0; a = a->ai_next) {
    fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) {
      error = errno;
      continue;
    }
    error = connect_before(fd, *a, deadline);
    if (error != 0) {
      close(fd);
      fd = -1;
    }
  }
  freeaddrinfo(found);
  // A timeout gets its own wording; any other error is given through strerror.
  if (fd < 0)
    *why = error == ETIMEDOUT
               ? "no answer from " + name + " within " + std::to_string(seconds) + " s"
               : "cannot connect to " + name + ": " + std::strerror(error);
  return fd;
}

std::string host_and_port(const std::string& host, int port) {
  // Any colon marks an IPv6 literal, which gets brackets: "fe80::1" with 88 gives "[fe80::1]:88".
  const bool v6 = host.find(':') != std::string::npos;
  return (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

}  // namespace quillmot
