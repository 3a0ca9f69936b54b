// tcp_source_echo PORT: accepts one TCP connection on PORT and sends the caller back the
// IPv4 source address it arrived from, so a client behind NAT can see what the far side saw.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: tcp_source_echo PORT\n");
    return 2;
  }
  int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int on = 1;
  setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(std::atoi(argv[1])));
  if (bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      listen(listener, 1) != 0) {
    std::perror("tcp_source_echo: bind/listen");
    return 1;
  }
  sockaddr_in peer{};
  socklen_t len = sizeof peer;
  int conn = accept4(listener, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_CLOEXEC);
  if (conn < 0) {
    std::perror("tcp_source_echo: accept");
    return 1;
  }
  char text[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text);
  std::string line = std::string(text) + "\n";
  if (write(conn, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return 1;
  std::printf("%s", line.c_str());
  close(conn);
  close(listener);
  return 0;
}
