// Reading the page's answers: accepted forms, and refusals that leave the
// dialog pending.
#include "desktop/page_protocol/dialog_reply_args.hpp"

#include <gtest/gtest.h>

namespace tarnix::desktop {
namespace {

// The members stand without their braces, so a case can append optional ones, such as
// softQuotaBytes, before it closes the object.
constexpr std::string_view kConfig =
    R"("endpoint":"http://127.0.0.1:9000","region":"auto","bucket":"b","prefix":"","pathStyle":true,"accessKeyId":"AK")";

// Pastes the response in as raw text, with no escaping, so a case can also pass duplicate or badly
// typed members. The id is fixed at 7, which the accepted cases check.
std::string reply(std::string_view response) {
  return R"({"id":7,"response":)" + std::string(response) + "}";
}

// The expected kind is the index of the alternative in the response variant, from 0 for cancelled
// to 5 for s3Configured. The cases show that member order does not matter, that unknown members
// are ignored and that null counts as absent for an optional member.
TEST(DialogReplyArguments, AcceptedAnswers) {
  struct Case {
    std::string args;
    std::size_t kind;
  };
  const Case cases[] = {
      {reply(R"({"kind":"cancelled"})"), 0},
      {reply(R"({"kind":"cancelled","confirmed":true})"), 0},
      {reply(R"({"confirmed":false,"kind":"confirmed"})"), 1},
      {reply(R"({"kind":"choice","action":"pin_verified"})"), 2},
      {reply(R"({"value":"1234","kind":"text","extra":[1]})"), 3},
      {reply(R"({"kind":"biometricConfig","target":"decoy","allowPasswordFallback":false})"), 4},
      {reply(R"({"kind":"s3Configured","config":{)" + std::string(kConfig) + R"(},"typedSecret":""})"), 5},
      {reply(R"({"kind":"s3Configured","config":{)" + std::string(kConfig) +
             R"(,"softQuotaBytes":null,"notifyUrl":null},"typedSecret":"s"})"),
       5},
  };
  for (const Case& c : cases) {
    auto read = read_dialog_reply_arguments(c.args);
    // Stops at the first refused case, because the lines below dereference the result.
    ASSERT_TRUE(read) << c.args << ": " << read.error().message;
    EXPECT_EQ(read->id, 7u);
    EXPECT_EQ(read->response.index(), c.kind) << c.args;
  }
}

// Optional config members stay empty when the page leaves them out, and keep their values when
// given.
TEST(DialogReplyArguments, S3ConfigOptionalMembers) {
  auto absent = read_dialog_reply_arguments(
      reply(R"({"kind":"s3Configured","config":{)" + std::string(kConfig) + R"(},"typedSecret":"x"})"));
  ASSERT_TRUE(absent);
  const auto& a = std::get<DialogS3Configured>(absent->response);
  EXPECT_FALSE(a.config.soft_quota_bytes);
  EXPECT_FALSE(a.config.notify_url);
  EXPECT_EQ(a.typed_secret.view(), "x");
  auto given =
      read_dialog_reply_arguments(reply(R"({"kind":"s3Configured","config":{)" + std::string(kConfig) +
                                        R"(,"softQuotaBytes":5000,"notifyUrl":"off"},"typedSecret":""})"));
  ASSERT_TRUE(given);
  const auto& g = std::get<DialogS3Configured>(given->response);
  EXPECT_EQ(g.config.soft_quota_bytes, 5000);
  EXPECT_EQ(g.config.notify_url, "off");
  EXPECT_TRUE(g.config.path_style);
}

// A refusal names the argument at fault: id or response for a fault within that member, and args
// when the object as a whole cannot be read, as with an array, broken JSON or a repeated id.
TEST(DialogReplyArguments, RefusedAnswers) {
  struct Case {
    std::string args;
    std::string argument;
    // Only a part of the message is compared. An empty part matches any message, since find
    // returns 0 for it, so the truncated JSON case fixes the argument but not the parser's
    // wording.
    std::string message_part;
  };
  // A repeated member is refused even when both copies agree, as with the two cancelled kinds. A
  // quota of -1 and an id of -1 are both reported as a wrong type, not as out of range.
  const Case cases[] = {
      {reply(R"({"kind":"confirmed"})"), "response", "missing field `confirmed`"},
      {reply(R"({"kind":"maybe"})"), "response", "unknown variant `maybe`"},
      {reply(R"({"confirmed":true})"), "response", "missing field `kind`"},
      {reply(R"({"kind":"text","value":1})"), "response", "invalid type"},
      {reply(R"({"kind":"text","value":"a","value":"b"})"), "response", "duplicate field `value`"},
      {reply(R"({"kind":"cancelled","kind":"cancelled"})"), "response", "duplicate field `kind`"},
      {reply(R"({"kind":"biometricConfig","target":"both","allowPasswordFallback":false})"), "response",
       "unknown variant `both`"},
      {reply(R"({"kind":"s3Configured","config":{"endpoint":"e","bucket":"b"},"typedSecret":""})"),
       "response", "missing field `region`"},
      {reply(R"({"kind":"s3Configured","config":{)" + std::string(kConfig) +
             R"(,"softQuotaBytes":-1},"typedSecret":""})"),
       "response", "invalid type"},
      {R"({"id":-1,"response":{"kind":"cancelled"}})", "id", "invalid type"},
      {R"({"id":"1","response":{"kind":"cancelled"}})", "id", "invalid type"},
      {R"({"response":{"kind":"cancelled"}})", "id", "missing field `id`"},
      {R"({"id":1})", "response", "missing field `response`"},
      {R"({"id":1,"id":2,"response":{"kind":"cancelled"}})", "args", "duplicate field `id`"},
      {R"([1])", "args", "invalid type"},
      {R"({"id":1,)", "args", ""},
  };
  for (const Case& c : cases) {
    auto read = read_dialog_reply_arguments(c.args);
    // The arguments are printed on failure because the cases share one loop and the line alone
    // would not tell them apart.
    ASSERT_FALSE(read) << c.args;
    EXPECT_EQ(read.error().argument, c.argument) << c.args;
    EXPECT_NE(read.error().message.find(c.message_part), std::string::npos)
        << c.args << " -> " << read.error().message;
  }
}

// Fixes the complete sentence, with the argument first and the command second; swapping the two
// would still read plausibly.
TEST(DialogReplyArguments, ErrorTextNamesArgumentAndCommand) {
  EXPECT_EQ(invalid_argument_text("dialog_reply", ArgumentError{"id", "missing field `id`"}),
            "invalid args `id` for command `dialog_reply`: missing field `id`");
}

}  // namespace
}  // namespace tarnix::desktop
