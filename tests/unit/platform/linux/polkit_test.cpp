// The pure parts of the polkit owner check: error sorting, the process start
// time, how polkit's answers become consent results, and the policy file.
#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <map>
#include <set>
#include <string>

#include "platform/linux/polkit_actions.hpp"
#include "platform/linux/polkit_authority.hpp"
#include "platform/linux/polkit_consent.hpp"

namespace tarnix::platform {
namespace {

// The error name alone is not enough: PolicyKit1.Error.Failed becomes NotRegistered or Other
// depending on its message. The D-Bus errors listed here all mean that nothing usable answers on
// the bus.
TEST(PolkitErrorTest, SortsTheAuthoritysErrors) {
  struct Case {
    const char* name;
    const char* message;
    PolkitFailure expected;
  };
  const Case cases[] = {
      {"org.freedesktop.DBus.Error.ServiceUnknown", "The name is not activatable",
       PolkitFailure::NoAuthority},
      {"org.freedesktop.DBus.Error.NameHasNoOwner", "", PolkitFailure::NoAuthority},
      {"org.freedesktop.DBus.Error.UnknownMethod", "No such method", PolkitFailure::NoAuthority},
      {"org.freedesktop.DBus.Error.Spawn.ChildExited", "", PolkitFailure::NoAuthority},
      {"org.freedesktop.PolicyKit1.Error.Failed", "Action com.kolvarine.tarnixleaf.unlock is not registered",
       PolkitFailure::NotRegistered},
      {"org.freedesktop.PolicyKit1.Error.Failed", "Only trusted callers can use this", PolkitFailure::Other},
      {"org.freedesktop.PolicyKit1.Error.Cancelled", "The authentication was cancelled",
       PolkitFailure::Canceled},
      {"org.freedesktop.PolicyKit1.Error.NotAuthorized", "", PolkitFailure::Other},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(classify_polkit_error(c.name, c.message), c.expected) << c.name << ": " << c.message;
  }
}

TEST(PolkitSubjectTest, ReadsTheStartTimeAfterTheCommandName) {
  // Fields 3..22 after the name; the start time is the 20th of them.
  const std::string tail = " S 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 987654321 20 21";
  // After the name, S is the first field and 1 to 18 are the second to the nineteenth, so
  // 987654321 is the twentieth.
  EXPECT_EQ(parse_process_start_time("4242 (tarnixleaf)" + tail), 987654321u);
  // A command name may itself contain a closing parenthesis and spaces, so counting has to start
  // after the last parenthesis, not the first.
  EXPECT_EQ(parse_process_start_time("4242 (odd ) name)" + tail), 987654321u);
  EXPECT_FALSE(parse_process_start_time("4242 tarnixleaf S 1 2"));
  // The parentheses are fine here, but only four fields follow, so there is no start time to read.
  EXPECT_FALSE(parse_process_start_time("4242 (tarnixleaf) S 1 2 3"));
  // The twentieth field is present but ends in a letter. It must be refused whole, not read as 12.
  EXPECT_FALSE(parse_process_start_time("4242 (x) S 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 12x"));
}

// The result has three outcomes: true for confirmed, false for a user who declined, and an error
// text when the question could not be put at all. Keeping the last two apart lets a cancelled
// dialog stay quiet while a broken setup is explained.
TEST(PolkitAnswerTest, MapsPolkitsAnswersOntoTheOwnerCheck) {
  using Answer = std::expected<PolkitAnswer, PolkitError>;
  struct Case {
    Answer answer;
    std::expected<bool, std::string> expected;
  };
  const std::string action(kPolkitViewRecoveryAction);
  // When the second flag is set, the third decides: {false, true, true} is a plain refusal, while
  // {false, true, false} is the error about the missing agent.
  const Case cases[] = {
      {PolkitAnswer{true, false, false}, true},
      // The user closed the dialog or did not give the password: nothing is shown.
      {PolkitAnswer{false, false, true}, false},
      {PolkitAnswer{false, false, false}, false},
      {PolkitAnswer{false, true, true}, false},
      // Authenticating could authorize, but no agent asked.
      {PolkitAnswer{false, true, false},
       std::unexpected(std::string(
           "Cannot confirm it's you: no polkit authentication agent is running to ask for your password."))},
      {std::unexpected(PolkitError{PolkitFailure::Canceled, "cancelled"}), false},
      {std::unexpected(PolkitError{PolkitFailure::NoAuthority, "no bus"}),
       std::unexpected(std::string("Cannot confirm it's you: polkit does not answer on the system bus."))},
      {std::unexpected(PolkitError{PolkitFailure::NotRegistered, "Action x is not registered"}),
       std::unexpected(
           "Cannot confirm it's you: the polkit action " + action +
           " is not registered. The policy file com.kolvarine.tarnixleaf.policy is not installed in "
           "/usr/share/polkit-1/actions.")},
      {std::unexpected(PolkitError{PolkitFailure::Other, "Only trusted callers"}),
       std::unexpected(std::string("Cannot confirm it's you: polkit failed: Only trusted callers"))},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(polkit_owner_answer(c.answer, action), c.expected);
  }
}

// The reason is matched as a whole and by case, so a lower-case first letter finds no action. An
// unknown or empty reason gives no action instead of falling back to some default.
TEST(PolkitAnswerTest, EachReasonHasItsOwnAction) {
  EXPECT_EQ(polkit_action_for_reason("View your Notebook recovery phrase"), kPolkitViewRecoveryAction);
  EXPECT_EQ(polkit_action_for_reason("Show your Tarnixleaf sync pairing QR code"),
            kPolkitShowPairingQrAction);
  EXPECT_FALSE(polkit_action_for_reason("Unlock your notebook"));
  EXPECT_FALSE(polkit_action_for_reason(""));
  EXPECT_FALSE(polkit_action_for_reason("view your notebook recovery phrase"));
}

// libxml2 returns a buffer that the caller must free, so the text is copied out first. A null
// result becomes an empty string.
std::string text_of(xmlNode* node) {
  xmlChar* content = xmlNodeGetContent(node);
  std::string text = content != nullptr ? reinterpret_cast<const char*>(content) : "";
  xmlFree(content);
  return text;
}

// Skips text nodes such as the white space between tags. emplace keeps the first child of a given
// name, so a repeated element does not show in the map. The pointers belong to the document and
// are valid only until xmlFreeDoc.
std::map<std::string, xmlNode*> children_by_name(xmlNode* parent) {
  std::map<std::string, xmlNode*> out;
  for (xmlNode* child = parent->children; child != nullptr; child = child->next) {
    if (child->type == XML_ELEMENT_NODE) out.emplace(reinterpret_cast<const char*>(child->name), child);
  }
  return out;
}

TEST(PolkitPolicyFileTest, DeclaresExactlyTheThreeActionsAskingEveryTime) {
  // Reads the policy file from the source tree, so the test needs no installed copy.
  const std::string path = std::string(TARNIX_SOURCE_DIR) + "/platform/linux/com.kolvarine.tarnixleaf.policy";
  // Well-formed, read without the network and without loading the DTD.
  xmlDoc* doc = xmlReadFile(path.c_str(), nullptr, XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
  ASSERT_NE(doc, nullptr) << path;
  xmlNode* root = xmlDocGetRootElement(doc);
  ASSERT_NE(root, nullptr);
  EXPECT_STREQ(reinterpret_cast<const char*>(root->name), "policyconfig");

  // Pairs each action id with the message polkit will show. Taking both from the constants in the
  // code makes the test fail when the policy file and the program drift apart.
  const std::map<std::string, std::string> expected = {
      {std::string(kPolkitViewRecoveryAction), std::string(kViewRecoveryReason)},
      {std::string(kPolkitShowPairingQrAction), std::string(kShowPairingQrReason)},
      {std::string(kPolkitUnlockAction), std::string(kUnlockMessage)},
  };
  std::map<std::string, std::string> found;
  for (xmlNode* node = root->children; node != nullptr; node = node->next) {
    if (node->type != XML_ELEMENT_NODE ||
        std::string_view(reinterpret_cast<const char*>(node->name)) != "action") {
      continue;
    }
    // xmlGetProp also returns a copy the caller owns, so it is turned into a std::string before
    // being freed.
    xmlChar* id = xmlGetProp(node, reinterpret_cast<const xmlChar*>("id"));
    ASSERT_NE(id, nullptr);
    const std::string id_text = reinterpret_cast<const char*>(id);
    xmlFree(id);
    auto parts = children_by_name(node);
    ASSERT_TRUE(parts.contains("message")) << id_text;
    ASSERT_TRUE(parts.contains("description")) << id_text;
    ASSERT_TRUE(parts.contains("defaults")) << id_text;
    // The second member is false when the id was already there. Without this check a repeated
    // action would vanish in the map and the final comparison would still pass.
    EXPECT_TRUE(found.emplace(id_text, text_of(parts["message"])).second) << "repeated " << id_text;
    auto defaults = children_by_name(parts["defaults"]);
    // Together with the three names checked below, a count of three rules out a default of any
    // other name.
    EXPECT_EQ(defaults.size(), 3u) << id_text;
    for (const char* who : {"allow_any", "allow_inactive", "allow_active"}) {
      ASSERT_TRUE(defaults.contains(who)) << id_text << " " << who;
      // auth_self asks for the user's own password on each request. auth_self_keep would remember
      // the answer for a while, and the exact comparison refuses it.
      EXPECT_EQ(text_of(defaults[who]), "auth_self") << id_text << " " << who;
    }
  }
  // Comparing whole maps catches an extra action as well as a missing one or a changed message.
  EXPECT_EQ(found, expected);
  xmlFreeDoc(doc);
}

}  // namespace
}  // namespace tarnix::platform
