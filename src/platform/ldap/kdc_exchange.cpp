/*
 * Sends one request to a KDC over TCP and reads one reply, each framed by a four-byte length. The
 * socket comes from connect_tcp(). Its send and receive timeouts bound each blocking call, and
 * read_all() loops over partial reads, retrying on EINTR. Every failure sets `why`, and the socket
 * is closed on every path once it is open.
 */
#include "platform/ldap/kdc_exchange.h"

#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/tcp_connect.h"

namespace quillmot {

namespace {

// Reads exactly `size` bytes; false at the end of the stream or when a read waits too long.
bool read_all(int fd, char* into, size_t size, std::string* why, const std::string& name,
              int seconds) {
  while (size > 0) {
    const ssize_t got = read(fd, into, size);
    if (got > 0) {
      into += got;
      size -= static_cast<size_t>(got);
      continue;
    }
    if (got < 0 && errno == EINTR) continue;
    // SO_RCVTIMEO makes a read that waits too long fail with EAGAIN or EWOULDBLOCK, which is
    // reported as no answer. A read of 0 is the peer closing.
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
      *why = "no answer from the KDC at " + name + " within " + std::to_string(seconds) + " s";
    else
      *why = "the KDC at " + name + " closed the connection" +
             (got < 0 ? std::string(": ") + std::strerror(errno) : std::string());
    return false;
  }
  return true;
}

}  // namespace

bool exchange_with_kdc(const std::string& host, int port, int seconds, std::string_view request,
                       std::string* reply, std::string* why) {
  const std::string name = host_and_port(host, port);
  const int fd = connect_tcp(host, port, seconds, "the KDC at " + name, why);
  if (fd < 0) return false;
  const timeval limit = {seconds, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  std::string message(4, '\0');
  const size_t length = request.size();
  // Most significant byte first: a 300-byte request gets the prefix 00 00 01 2c.
  for (int i = 0; i < 4; ++i) message[i] = static_cast<char>(length >> (24 - 8 * i) & 0xff);
  message.append(request);
  // MSG_NOSIGNAL turns a closed peer into an error instead of SIGPIPE. A short send counts as a
  // failure.
  bool done = send(fd, message.data(), message.size(), MSG_NOSIGNAL) ==
              static_cast<ssize_t>(message.size());
  if (!done) *why = "cannot send to the KDC at " + name;
  unsigned char prefix[4];
  done = done && read_all(fd, reinterpret_cast<char*>(prefix), 4, why, name, seconds);
  if (done) {
    const size_t size = size_t{prefix[0]} << 24 | size_t{prefix[1]} << 16 | size_t{prefix[2]} << 8 |
                        size_t{prefix[3]};
    // The top bit is reserved: a KDC never sets it, and a length that large is no reply.
    if (size == 0 || size > kLargestKdcReply) {
      *why = "the KDC at " + name + " answered what is no Kerberos reply";
      done = false;
    } else {
      reply->assign(size, '\0');
      done = read_all(fd, reply->data(), size, why, name, seconds);
    }
  }
  close(fd);
  return done;
}

}  // namespace quillmot
