/*
 * Checks that thread names are cut to the 15 bytes Linux keeps, first on the string alone and then
 * on a live thread.
 */
#include "platform/base/thread_name.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

#include <thread>

namespace tarnix::platform {
namespace {

TEST(ThreadNameTest, CutToFifteenBytesAtACharacterBoundary) {
  EXPECT_EQ(os_thread_name("tarnix-notify-scheduler"), "tarnix-notify-s");
  EXPECT_EQ(os_thread_name("tarnix-clipboard-clear"), "tarnix-clipboar");
  EXPECT_EQ(os_thread_name("tarnix-notify-ws"), "tarnix-notify-w");
  EXPECT_EQ(os_thread_name("short"), "short");
  // A two-byte character straddling byte 15 is left out whole.
  EXPECT_EQ(os_thread_name("abcdefghijklmn\xC3\xA9xyz"), "abcdefghijklmn");
}

TEST(ThreadNameTest, NamesTheCallingThread) {
  std::string name;
  // Both calls act on the calling thread, so they run inside the new one; join() orders the write
  // to name before the check.
  std::thread([&] {
    set_current_thread_name("tarnix-media-upload");
    char buffer[32] = {};
    pthread_getname_np(pthread_self(), buffer, sizeof buffer);
    name = buffer;
  }).join();
  EXPECT_EQ(name, "tarnix-media-up");
}

}  // namespace
}  // namespace tarnix::platform
