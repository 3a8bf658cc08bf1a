#pragma once
// A listening socket on 127.0.0.1 with a thread for each connection it
// accepts: what the test peers on loopback share. Each connection's thread
// runs the owner's `serve`, then shuts the connection down and closes it.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace tarnix::testing_support {

class LoopbackServer {
 public:
  // `serve(fd, number)` answers one connection on its own thread; `number`
  // counts the connections accepted, from 1. Declare the server after
  // everything `serve` uses, so that it starts last and stops first.
  LoopbackServer(std::function<void(int fd, std::size_t number)> serve, int backlog)
      : serve_(std::move(serve)) {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(listen_fd_, backlog);
    socklen_t len = sizeof addr;
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    acceptor_ = std::thread([this] { accept_loop(); });
  }
  ~LoopbackServer() { stop(); }
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  int port() const { return port_; }
  std::size_t connection_count() const {
    std::lock_guard lock(mutex_);
    return connections_;
  }

  // Stops accepting and shuts every open connection down; `on_stopping` then
  // runs (to wake a connection waiting for the stop) before the connections'
  // threads are joined. Only the first call does anything.
  void stop(const std::function<void()>& on_stopping = {}) {
    {
      std::lock_guard lock(mutex_);
      if (stopping_) return;
      stopping_ = true;
      ::shutdown(listen_fd_, SHUT_RDWR);
      for (int fd : open_fds_) ::shutdown(fd, SHUT_RDWR);
    }
    if (on_stopping) on_stopping();
    if (acceptor_.joinable()) acceptor_.join();
    std::vector<std::thread> workers;
    {
      std::lock_guard lock(mutex_);
      workers.swap(workers_);
    }
    for (auto& worker : workers) worker.join();
    ::close(listen_fd_);
  }

 private:
  void accept_loop() {
    while (true) {
      const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      std::lock_guard lock(mutex_);
      if (fd < 0 || stopping_) {
        if (fd >= 0) ::close(fd);
        return;
      }
      open_fds_.push_back(fd);
      const std::size_t number = ++connections_;
      workers_.emplace_back([this, fd, number] {
        serve_(fd, number);
        std::lock_guard closing(mutex_);
        ::shutdown(fd, SHUT_RDWR);
        ::close(fd);
        std::erase(open_fds_, fd);
      });
    }
  }

  std::function<void(int fd, std::size_t number)> serve_;
  int listen_fd_ = -1;
  int port_ = 0;
  mutable std::mutex mutex_;
  bool stopping_ = false;
  std::size_t connections_ = 0;
  std::vector<int> open_fds_;
  std::vector<std::thread> workers_;
  std::thread acceptor_;
};

}  // namespace tarnix::testing_support
