#pragma once
// A port of 127.0.0.1 that was free a moment ago, for a server the test or
// benchmark starts on a port of its own choosing. Another process can take
// it between the pick and the bind; 0 when no port could be picked. On
// POSIX sockets (the tests that start the application and the benchmarks
// run on Linux only); header only, so that the benchmarks use it without
// the test kit's library.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace testkit {

inline int free_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return 0;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  int port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
    port = ntohs(a.sin_port);
  ::close(fd);
  return port;
}

}  // namespace testkit
