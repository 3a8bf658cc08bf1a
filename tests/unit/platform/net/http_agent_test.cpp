/*
 * Checks the time and size limits that the agent factories set, and when shared_http_agent reuses
 * an agent. Only the options and the pointers are inspected, so no request is sent.
 */
#include <gtest/gtest.h>

#include "platform/net/http_s3_transport.hpp"

namespace tarnix::platform {
namespace {

using namespace std::chrono_literals;

TEST(HttpAgents, TimeLimitsAndBodyLimit) {
  struct Row {
    std::chrono::seconds given;
    std::chrono::milliseconds connect;
    std::chrono::milliseconds total;
  };
  // The given time is used as it is for connecting, while the total never drops below 60 seconds:
  // 10s gives 10s and 60s, and 300s gives 300s for both.
  const Row rows[] = {{300s, 300s, 300s}, {10s, 10s, 60s}, {60s, 60s, 60s}};
  for (const Row& row : rows) {
    const auto agent = make_media_http_agent(row.given);
    EXPECT_EQ(agent->options().connect_timeout, row.connect);
    EXPECT_EQ(agent->options().total_timeout, row.total);
    EXPECT_EQ(agent->options().body_limit, 134'218'752u);
    EXPECT_FALSE(agent->options().ca_file);
  }
  const auto sync = make_s3_http_agent();
  EXPECT_EQ(sync->options().connect_timeout, 30s);
  EXPECT_EQ(sync->options().total_timeout, 60s);
  // The same limit as for media, written in hex: 0x8000400 is 134,218,752.
  EXPECT_EQ(sync->options().body_limit, 0x8000400u);
}

TEST(HttpAgents, SharedTransportIsTheSameObject) {
  std::shared_ptr<S3Transport> given = make_s3_http_agent();
  // An agent that is passed in comes back unchanged, and the comparison is by pointer.
  EXPECT_EQ(shared_http_agent(given), given);
  const auto a = shared_http_agent(nullptr);
  const auto b = shared_http_agent(nullptr);
  ASSERT_TRUE(a && b);
  EXPECT_NE(a, b);  // each call without one makes an agent of its own
}

}  // namespace
}  // namespace tarnix::platform
