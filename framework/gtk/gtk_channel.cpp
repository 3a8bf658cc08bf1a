// The message channel between the page interface and the native side. A
// large event's payload waits behind a one-time token; the page reads it
// through WebKit's script message channel, in parts of a quarter megabyte.
// WebKit hands a message's reply over in one piece, where a custom-scheme
// response reaches the page in 8 KB steps. A part is read and made into a
// JavaScript string in one turn of the main loop and handed to WebKit in
// another (see loop_steps.hpp), so no turn does more than one part's copies.
// A message is {key, token, part}: the window's channel key, the token and
// the part's index. The reply is {text, parts}, or the refusal's text; part 0
// of a payload whose long runs were taken out adds {mark, sections} (see
// long_runs.hpp).
#include <openssl/crypto.h>

#include <cmath>
#include <memory>

#include "framework/gtk/gtk_app_impl.hpp"

namespace tarnix::framework::gtk {

namespace {

struct JscRef {
  JSCValue* value;
  explicit JscRef(JSCValue* v) : value(v) {}
  JscRef(const JscRef&) = delete;
  JscRef& operator=(const JscRef&) = delete;
  ~JscRef() {
    if (value) g_object_unref(value);
  }
};

std::optional<std::string> channel_text(JSCValue* message, const char* name) {
  JscRef value(jsc_value_object_get_property(message, name));
  if (!value.value || !jsc_value_is_string(value.value)) return std::nullopt;
  GBytes* bytes = jsc_value_to_string_as_bytes(value.value);
  if (!bytes) return std::nullopt;
  gsize size = 0;
  const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
  std::string out(data ? data : "", size);
  g_bytes_unref(bytes);
  return out;
}

std::optional<std::uint64_t> channel_number(JSCValue* message, const char* name) {
  JscRef value(jsc_value_object_get_property(message, name));
  if (!value.value || !jsc_value_is_number(value.value)) return std::nullopt;
  double number = jsc_value_to_double(value.value);
  if (!(number >= 0) || number > 9007199254740991.0 || std::floor(number) != number) return std::nullopt;
  return static_cast<std::uint64_t>(number);
}

// A JavaScript string of UTF-8 text.
JSCValue* channel_string(JSCContext* context, std::string_view text) {
  GBytes* bytes = g_bytes_new_static(text.data(), text.size());
  JSCValue* value = jsc_value_new_string_from_bytes(context, bytes);
  g_bytes_unref(bytes);
  return value;
}

// A message's reply and its script context, kept for a later turn of the main loop.
struct HeldReply {
  WebKitScriptMessageReply* reply;
  JSCContext* context;
  HeldReply(WebKitScriptMessageReply* r, JSCContext* c)
      : reply(webkit_script_message_reply_ref(r)), context(JSC_CONTEXT(g_object_ref(c))) {}
  HeldReply(const HeldReply&) = delete;
  HeldReply& operator=(const HeldReply&) = delete;
  ~HeldReply() {
    webkit_script_message_reply_unref(reply);
    g_object_unref(context);
  }
};

void reply_text(WebKitScriptMessageReply* reply, JSCContext* context, std::string_view text) {
  JscRef value(channel_string(context, text));
  webkit_script_message_reply_return_value(reply, value.value);
}

}  // namespace

void GtkAppImpl::on_channel_message(WebKitUserContentManager* manager, JSCValue* message,
                                    WebKitScriptMessageReply* reply) {
  JSCContext* context = jsc_value_get_context(message);
  WindowRec* rec = nullptr;
  for (const auto& [label, window] : windows_) {
    if (webkit_web_view_get_user_content_manager(window->view) == manager) rec = window.get();
  }
  if (!rec || !jsc_value_is_object(message)) return reply_text(reply, context, "unknown window");
  // Only the application's own page interface holds the key.
  auto key = channel_text(message, "key");
  if (!key || key->size() != rec->channel_key.size() ||
      CRYPTO_memcmp(key->data(), rec->channel_key.data(), key->size()) != 0 ||
      !is_app_page(webkit_web_view_get_uri(rec->view)))
    return reply_text(reply, context, "not an application page");
  auto token = channel_text(message, "token");
  auto index = channel_number(message, "part");
  if (!token || !index) return reply_text(reply, context, "no such event payload");
  auto held = std::make_shared<HeldReply>(reply, context);
  channel_steps_.push([this, held, label = rec->label, token = std::move(*token), index = *index] {
    auto object = std::make_shared<JscRef>(nullptr);
    bool read = event_payloads_.read_part(
        label, token, index, kChannelPayloadPart,
        [&](std::string_view part, std::size_t count, const EventPayloads::Layout* layout) {
          // The part's text goes straight from the stored payload into a JavaScript string.
          object->value = jsc_value_new_object(held->context, nullptr, nullptr);
          JscRef text(channel_string(held->context, part));
          JscRef parts(jsc_value_new_number(held->context, static_cast<double>(count)));
          jsc_value_object_set_property(object->value, "text", text.value);
          jsc_value_object_set_property(object->value, "parts", parts.value);
          if (!layout) return;
          JscRef mark(channel_string(held->context, layout->mark));
          JscRef sections(jsc_value_new_array(held->context, G_TYPE_NONE));
          for (std::size_t i = 0; i < layout->sections.size(); ++i) {
            JscRef number(jsc_value_new_number(held->context, static_cast<double>(layout->sections[i])));
            jsc_value_object_set_property_at_index(sections.value, static_cast<guint>(i), number.value);
          }
          jsc_value_object_set_property(object->value, "mark", mark.value);
          jsc_value_object_set_property(object->value, "sections", sections.value);
        });
    if (!read) return reply_text(held->reply, held->context, "no such event payload");
    channel_steps_.push(
        [held, object] { webkit_script_message_reply_return_value(held->reply, object->value); });
  });
}

}  // namespace tarnix::framework::gtk
