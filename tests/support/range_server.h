// A loopback HTTP server with Range support and a caller-supplied source
// that fetches byte ranges from it, for the tests and benchmarks of reading
// over a network: the server counts every range it serves.
#ifndef MORLIX_TESTS_SUPPORT_RANGE_SERVER_H_
#define MORLIX_TESTS_SUPPORT_RANGE_SERVER_H_

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "morlix.h"

namespace morlix_test {

// Loops because send() may take only part of the data. MSG_NOSIGNAL turns a peer that has closed
// the connection into a false result instead of a SIGPIPE that would end the test process.
inline bool SendAll(int socket, const char* data, size_t size) {
  while (size != 0) {
    const ssize_t sent = send(socket, data, size, MSG_NOSIGNAL);
    if (sent <= 0) return false;
    data += sent;
    size -= static_cast<size_t>(sent);
  }
  return true;
}

// Reads until the peer closes, so it fits only one response per connection. An error ends the loop
// too and returns what arrived before it.
inline std::string ReceiveAll(int socket) {
  std::string data;
  char buffer[65536];
  ssize_t got;
  while ((got = recv(socket, buffer, sizeof(buffer), 0)) > 0) data.append(buffer, static_cast<size_t>(got));
  return data;
}

// Serves files by name on 127.0.0.1: HEAD gives a file's size, GET with
// "Range: bytes=A-B" the range; one request per connection. Counts the
// bytes of every range it serves.
class RangeServer {
 public:
  struct Served {
    std::string path;
    uint64_t offset;
    uint64_t size;
  };

  explicit RangeServer(std::map<std::string, std::vector<unsigned char>> files) : files_(std::move(files)) {
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;  // any free port
    socklen_t length = sizeof(address);
    // On failure port_ stays 0 and no thread starts, which is why the destructor asks joinable()
    // first.
    if (bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 || listen(listener_, 16) != 0 ||
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      return;
    }
    // getsockname() has replaced the 0 by the port the system picked. The socket already listens
    // here, so clients can connect as soon as the constructor returns.
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { Serve(); });
  }
  ~RangeServer() {
    // The flag goes up before the shutdown, so the loop in Serve() sees it when accept() fails.
    // The socket is closed only after the join, while no thread can still be using it.
    stopping_ = true;
    shutdown(listener_, SHUT_RDWR);  // wakes accept()
    if (thread_.joinable()) thread_.join();
    close(listener_);
  }

  int port() const { return port_; }
  std::vector<Served> served() {
    // The server thread appends to the list while tests read it, so callers get a copy made under
    // the lock.
    std::lock_guard<std::mutex> lock(mutex_);
    return served_;
  }
  void forget() {
    std::lock_guard<std::mutex> lock(mutex_);
    served_.clear();
  }

 private:
  void Serve() {
    while (!stopping_) {
      const int connection = accept(listener_, nullptr, nullptr);
      // A failed accept() goes back to the loop condition, which is how shutdown ends the thread.
      if (connection < 0) continue;
      Answer(connection);
      close(connection);
    }
  }

  void Answer(int connection) {
    std::string request;
    char buffer[4096];
    // The request head may arrive in several pieces; the blank line ends it, and HEAD and GET
    // requests carry no body to wait for.
    while (request.find("\r\n\r\n") == std::string::npos) {
      const ssize_t got = recv(connection, buffer, sizeof(buffer), 0);
      if (got <= 0) return;
      request.append(buffer, static_cast<size_t>(got));
    }
    char method[8] = "", path[256] = "";
    // The widths 7 and 255 leave one byte for the terminator in each array.
    if (sscanf(request.c_str(), "%7s %255s", method, path) != 2) return;
    const auto file = files_.find(path);
    if (file == files_.end()) {
      const char kNotFound[] = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
      SendAll(connection, kNotFound, sizeof(kNotFound) - 1);
      return;
    }
    const std::vector<unsigned char>& bytes = file->second;
    char head[256];
    if (strcmp(method, "HEAD") == 0) {
      snprintf(head, sizeof(head), "HTTP/1.1 200 OK\r\nContent-Length: %zu\r\nAccept-Ranges: bytes\r\nConnection: close\r\n\r\n",
               bytes.size());
      SendAll(connection, head, strlen(head));
      return;
    }
    unsigned long long first = 0, last = 0;
    const size_t range = request.find("Range: bytes=");
    // Both ends of the range are required, so "bytes=5-" gets a 416. Refusing a start at or past
    // the end also covers an empty file, for which size() - 1 below would wrap around.
    if (range == std::string::npos || sscanf(request.c_str() + range, "Range: bytes=%llu-%llu", &first, &last) != 2 ||
        first > last || first >= bytes.size()) {
      const char kUnsatisfiable[] = "HTTP/1.1 416 Range Not Satisfiable\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
      SendAll(connection, kUnsatisfiable, sizeof(kUnsatisfiable) - 1);
      return;
    }
    // A range may reach past the end and is cut there: 900-1099 of a 1000-byte file becomes
    // 900-999, 100 bytes.
    last = std::min<unsigned long long>(last, bytes.size() - 1);
    const size_t size = static_cast<size_t>(last - first + 1);
    snprintf(head, sizeof(head),
             "HTTP/1.1 206 Partial Content\r\nContent-Length: %zu\r\nContent-Range: bytes %llu-%llu/%zu\r\n"
             "Connection: close\r\n\r\n",
             size, first, last, bytes.size());
    if (!SendAll(connection, head, strlen(head)) ||
        !SendAll(connection, reinterpret_cast<const char*>(bytes.data() + first), size)) {
      return;
    }
    // Only ranges sent in full are recorded, with their size after the cut. The entry is made
    // before Serve() closes the connection, so a client that reads up to the close finds it in
    // served().
    std::lock_guard<std::mutex> lock(mutex_);
    served_.push_back({path, first, size});
  }

  // Not changed after construction, so the server thread reads it without the lock.
  std::map<std::string, std::vector<unsigned char>> files_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
  std::mutex mutex_;
  std::vector<Served> served_;
};

// A source that fetches byte ranges of one file from the server.
class HttpSource {
 public:
  HttpSource(int port, std::string path) : port_(port), path_(std::move(path)) {}
  // The struct carries a pointer to this object, which must stay alive and in place while the
  // source is in use.
  morlix_source_struct source() { return morlix_source_struct{&Read, &Size, this}; }

 private:
  // The response to |request|, or an empty text when there is none.
  std::string Ask(const std::string& request) const {
    const int connection = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port_));
    std::string response;
    // A failed connection or send leaves the response empty, and Size() and Read() turn that into
    // -1.
    if (connect(connection, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
        SendAll(connection, request.data(), request.size())) {
      response = ReceiveAll(connection);
    }
    close(connection);
    return response;
  }

  static morlix_I64 Size(void* user) {
    const auto* self = static_cast<const HttpSource*>(user);
    const std::string response =
        self->Ask("HEAD " + self->path_ + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    unsigned long long size = 0;
    const size_t length = response.find("Content-Length: ");
    // rfind() with position 0 matches only at the very start, so this tests the status line.
    if (response.rfind("HTTP/1.1 200", 0) != 0 || length == std::string::npos ||
        sscanf(response.c_str() + length, "Content-Length: %llu", &size) != 1) {
      return -1;
    }
    return static_cast<morlix_I64>(size);
  }

  static morlix_I64 Read(void* user, morlix_U64 offset, morlix_U64 size, morlix_U8* buffer) {
    const auto* self = static_cast<const HttpSource*>(user);
    // With size 0 the last byte, offset + size - 1, would come before the first, or wrap around at
    // offset 0.
    if (size == 0) return 0;
    const std::string response = self->Ask("GET " + self->path_ + " HTTP/1.1\r\nHost: 127.0.0.1\r\nRange: bytes=" +
                                           std::to_string(offset) + "-" + std::to_string(offset + size - 1) +
                                           "\r\nConnection: close\r\n\r\n");
    if (response.rfind("HTTP/1.1 416", 0) == 0) return 0;  // at or past the end
    const size_t body = response.find("\r\n\r\n");
    if (response.rfind("HTTP/1.1 206", 0) != 0 || body == std::string::npos) return -1;
    // The 4 is the length of the blank line's "\r\n\r\n". The minimum keeps the copy within the
    // caller's buffer, and a body cut short yields the smaller count.
    const size_t got = std::min<size_t>(response.size() - body - 4, size);
    std::memcpy(buffer, response.data() + body + 4, got);
    return static_cast<morlix_I64>(got);
  }

  int port_;
  std::string path_;
};

}  // namespace morlix_test

#endif  // MORLIX_TESTS_SUPPORT_RANGE_SERVER_H_
