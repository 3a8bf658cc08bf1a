#pragma once
// Runs a coroutine on the program's runtime and waits for its value on the
// calling thread, as the benches that drive a command from their own thread do.
#include <boost/asio/awaitable.hpp>

#include <future>
#include <memory>
#include <utility>

#include "platform/runtime/runtime.hpp"

namespace tarnix::bench {

template <class T>
T run_on(platform::Runtime& runtime, boost::asio::awaitable<T> task) {
  auto promise = std::make_shared<std::promise<T>>();
  auto future = promise->get_future();
  runtime.spawn(
      [](boost::asio::awaitable<T> task, std::shared_ptr<std::promise<T>> p) -> boost::asio::awaitable<void> {
        p->set_value(co_await std::move(task));
      }(std::move(task), promise));
  return future.get();
}

}  // namespace tarnix::bench
