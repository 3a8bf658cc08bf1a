/*
 * Answers the web view's requests: commands from the page, the embedded documents, and the schemes
 * the application registered. A command passes the checks in on_ipc_request, has its body read by
 * a worker, waits its turn in ipc_order_ and goes through route_ipc_body to the router. Its reply
 * comes back to the main loop, where small ones are sent directly and large ones wait in
 * event_payloads_ behind a token. A request that outlives its handler is held by an extra
 * reference, given back after the answer. All answers are sent through the finish_request
 * overloads.
 */
#include "framework/gtk/gtk_app_impl.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <type_traits>

#include "framework/gtk/body_reader.hpp"
#include "framework/gtk/body_uploads.hpp"

namespace tarnix::framework::gtk {

namespace {

// The other overloads end up here. The caller's reference to bytes is used up: the stream takes
// its own, and the last line drops the one passed in. The response takes over the header object,
// which is why it is not freed here. An empty content type sends none, as for the 204 answer to a
// preflight.
void finish_request(WebKitURISchemeRequest* request, int status, const std::string& content_type,
                    const std::vector<Header>& headers, GBytes* bytes) {
  const std::size_t size = g_bytes_get_size(bytes);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), nullptr);
  SoupMessageHeaders* soup_headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : headers)
    soup_message_headers_append(soup_headers, name.c_str(), value.c_str());
  if (!content_type.empty()) soup_message_headers_replace(soup_headers, "Content-Type", content_type.c_str());
  // Setting the headers replaces every earlier one, the content type included: set it last.
  webkit_uri_scheme_response_set_http_headers(response, soup_headers);
  if (!content_type.empty()) webkit_uri_scheme_response_set_content_type(response, content_type.c_str());
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

void finish_request(WebKitURISchemeRequest* request, int status, const std::string& content_type,
                    const std::vector<Header>& headers, const void* data, std::size_t size) {
  // g_bytes_new copies the data, so callers may pass text that lives on their stack.
  finish_request(request, status, content_type, headers, g_bytes_new(data, size));
}

// Hands a reply body to WebKit without copying it.
template <typename Buffer>
void finish_request(WebKitURISchemeRequest* request, int status, const std::string& content_type,
                    const std::vector<Header>& headers, Buffer&& body) {
  // The body is moved to the heap before data() is taken, because a short string keeps its
  // characters inside the object and moving it later would change their address. The buffer is
  // deleted when the last reference to the bytes goes, which may be long after this call.
  auto* owned = new std::remove_cvref_t<Buffer>(std::forward<Buffer>(body));
  GBytes* bytes = g_bytes_new_with_free_func(
      owned->data(), owned->size(),
      +[](gpointer data) { delete static_cast<std::remove_cvref_t<Buffer>*>(data); }, owned);
  finish_request(request, status, content_type, headers, bytes);
}

// Standard padded base64, no line breaks.
std::string base64_text(const Bytes& bytes) {
  // Four characters for every started group of three bytes: 5 bytes give 4 * (7 / 3) = 8.
  std::string out(4 * ((bytes.size() + 2) / 3), '\0');
  // EVP_EncodeBlock takes an int length: encode in steps (a multiple of 3 bytes).
  constexpr std::size_t kStep = 3 * 1024 * 1024;
  // As each step but the last is a multiple of 3, padding can appear only at the very end.
  // 4,000,000 bytes take two steps, of 3,145,728 and 854,272 bytes, which write 4,194,304 and
  // 1,139,032 characters. EVP_EncodeBlock also writes a zero after its text; the next step
  // overwrites it, and the last one falls on the string's own terminator.
  std::size_t written = 0;
  for (std::size_t at = 0; at < bytes.size(); at += kStep) {
    const std::size_t n = std::min(kStep, bytes.size() - at);
    written += static_cast<std::size_t>(EVP_EncodeBlock(
        reinterpret_cast<unsigned char*>(out.data() + written), bytes.data() + at, static_cast<int>(n)));
  }
  out.resize(written);
  return out;
}

std::vector<Header> request_headers(WebKitURISchemeRequest* request) {
  std::vector<Header> out;
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  if (!headers) return out;
  soup_message_headers_foreach(
      headers,
      [](const char* name, const char* value, gpointer user) {
        static_cast<std::vector<Header>*>(user)->emplace_back(name, value);
      },
      &out);
  return out;
}

}  // namespace

// ---------------------------------------------------------------------------
// Schemes

void GtkAppImpl::on_ipc_request(WebKitURISchemeRequest* request) {
  // These go on every answer, refusals included, since without the allowed origin the page could
  // not read the error text.
  const std::vector<Header> cors = {{"Access-Control-Allow-Origin", context().app_origin()},
                                    {"Cache-Control", "no-store"}};
  auto fail = [&](int status, const std::string& text) {
    finish_request(request, status, "text/plain", cors, text.data(), text.size());
  };
  WindowRec* rec = find_view(webkit_uri_scheme_request_get_web_view(request));
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  std::string_view method_text = method ? method : "GET";
  if (!rec) return fail(403, "unknown window");
  // The browser's preflight carries no command, so it is answered before the page and the command
  // name are checked.
  if (method_text == "OPTIONS") {
    std::vector<Header> preflight = cors;
    preflight.emplace_back("Access-Control-Allow-Methods", "POST");
    preflight.emplace_back("Access-Control-Allow-Headers", "Content-Type");
    return finish_request(request, 204, "", preflight, "", 0);
  }
  if (method_text != "POST") return fail(405, "commands are called with POST");
  // Only the application's own pages may call commands.
  if (!is_app_page(webkit_web_view_get_uri(rec->view))) return fail(403, "not an application page");
  const char* path = webkit_uri_scheme_request_get_path(request);
  auto name = decode_command_name(path ? path : "");
  if (!name) return fail(400, "invalid command name");
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  auto query = read_upload_query(uri ? uri : "");
  if (!query) return fail(400, "invalid command query");
  // The body is read by a worker; the command runs on the main loop once the
  // whole body is here, and only if the window that sent it still exists.
  // Commands run in the order they arrived, whatever order their bodies are read in.
  g_object_ref(request);
  auto self = std::static_pointer_cast<GtkAppImpl>(shared_from_this());
  // The ticket is taken here, on arrival, because the reads may finish in any order. Refused
  // requests have returned before this line. From here on the ticket is always handed in, even
  // when the body could not be read, so later commands are not left waiting for it.
  const std::uint64_t ticket = ipc_order_.take_ticket();
  read_body_async<std::string>(
      webkit_uri_scheme_request_get_http_body(request),
      [self, request, cors, ticket, label = rec->label, view = rec->view, query = *query,
       name = std::move(*name)](std::optional<std::string> body) mutable {
        // The label and the view pointer travel with the command instead of the window record,
        // which may be gone by the time its turn comes.
        self->ipc_order_.arrive(ticket, [self, request, cors = std::move(cors), label = std::move(label), view,
                                         query = std::move(query), name = std::move(name),
                                         body = std::move(body)]() mutable {
          self->route_ipc_body(request, cors, label, view, std::move(name), query, std::move(body));
          g_object_unref(request);
        });
      });
}

// Runs on the main loop when a command's turn has come. It stores a body part, hands out a stored
// payload, or calls the command. For a body sent in parts it goes round twice: first to have the
// parts joined, then with the joined body and an empty query, which leads past the upload branch.
void GtkAppImpl::route_ipc_body(WebKitURISchemeRequest* request, const std::vector<Header>& cors,
                                const std::string& label, WebKitWebView* view, std::string name,
                                const UploadQuery& query, std::optional<std::string> body) {
  auto fail = [&](int status, const std::string& text) {
    finish_request(request, status, "text/plain", cors, text.data(), text.size());
  };
  // The window is looked up again by label, and its view must be the one that sent the request, as
  // a new window could carry the same label. The comparison comes before the view is used, so a
  // pointer to a closed view is never followed.
  WindowRec* rec = find(label);
  // A window closed (or a page that left) while its body was read gets no command.
  if (!rec || rec->view != view || !is_app_page(webkit_web_view_get_uri(view)))
    return fail(410, "the page is gone");
  if (!body) return fail(400, "the request body could not be read");
  if (name == kBodyPartCommand) {
    if (!query.upload || !query.part || !query.parts)
      return fail(400, "a body part needs upload, part and parts");
    if (auto refused = uploads_.add_part(label, *query.upload, *query.part, *query.parts, std::move(*body))) {
      return fail(400, *refused);
    }
    // A stored part is acknowledged with the JSON value null, four bytes long. The command itself
    // is a later request that names the same upload.
    return finish_request(request, 200, "application/json", cors, "null", 4);
  }
  if (query.upload) {
    // The command's body came in parts; it runs only on the whole of it,
    // joined by a worker, and only if the window is still there then.
    auto parts = uploads_.take(label, *query.upload);
    if (!parts) return fail(400, "the command body is incomplete");
    // A second reference for the worker's round trip: the caller drops its own as soon as this
    // method returns.
    g_object_ref(request);
    auto joined = std::make_shared<std::string>();
    auto self = std::static_pointer_cast<GtkAppImpl>(shared_from_this());
    // Later commands wait until this one has been handed on.
    ipc_order_.hold();
    // The worker fills joined, and the main loop reads it only after the worker is done, so the
    // two never touch it at once. Calling route_ipc_body again repeats the window check, and
    // release comes after it so that the next command can't overtake this one.
    run_on_worker([joined, parts = std::make_shared<BodyUploads::Parts>(
                               std::move(*parts))] { *joined = std::move(*parts).join(); },
                  [self, request, cors, label, view, name = std::move(name), joined]() mutable {
                    self->route_ipc_body(request, cors, label, view, std::move(name), UploadQuery{},
                                         std::move(*joined));
                    g_object_unref(request);
                    self->ipc_order_.release();
                  });
    return;
  }
  // For this command the body is the token itself, and the payload is looked up under the calling
  // window's label.
  if (name == kEventPayloadCommand) {
    auto payload = event_payloads_.take(label, *body);
    if (!payload) return fail(404, "no such event payload");
    return finish_request(request, 200, "application/json", cors, std::move(*payload));
  }
  std::string args = std::move(*body);
  // A command called without a body gets an empty JSON object as its arguments.
  if (args.empty()) args = "{}";

  // This reference belongs to the reply, which may come long after this method has returned and
  // from another thread. The responder therefore moves to the main loop first, and drops the
  // reference there once it has answered.
  g_object_ref(request);
  auto self = std::static_pointer_cast<GtkAppImpl>(shared_from_this());
  CommandResponder responder([self, request, cors, label](CommandReply reply) {
    post_to_main([self, request, cors, label, reply = std::move(reply)]() mutable {
      if (auto* json = std::get_if<JsonReply>(&reply)) {
        // A large reply waits in the payload store and the page reads it
        // through the message channel: a scheme response would reach it in
        // 8 KB steps. The response names the token.
        if (json->json.size() > kEventTokenThreshold && self->find(label)) {
          std::string token = self->event_payloads_.put(label, std::move(json->json));
          finish_request(request, 200, std::string(kTokenReplyType), cors, std::move(token));
        } else {
          finish_request(request, 200, "application/json", cors, std::move(json->json));
        }
      } else if (auto* bytes = std::get_if<BytesReply>(&reply); bytes && !bytes->base64.empty()) {
        // Made already: the text waits in the payload store as it is.
        if (self->find(label)) {
          std::string token = self->event_payloads_.put(label, std::move(bytes->base64));
          finish_request(request, 200, std::string(kBytesTokenReplyType), cors, std::move(token));
        } else {
          const std::string gone = "the page is gone";
          finish_request(request, 410, "text/plain", cors, gone.data(), gone.size());
        }
      } else if (bytes) {
        if (bytes->bytes.size() > kEventTokenThreshold && self->find(label)) {
          // Encoded by a worker; the text waits in the payload store like a
          // large JSON reply's (see kBytesTokenReplyType).
          auto encoded = std::make_shared<std::string>();
          auto source = std::make_shared<Bytes>(std::move(bytes->bytes));
          // The reply's own reference is dropped at the end of this turn, before the worker is
          // done, so the encoding needs one more.
          g_object_ref(request);
          run_on_worker([encoded, source] { *encoded = base64_text(*source); },
                        [self, request, cors, label, encoded] {
                          // The window may have closed during the encoding, so it is looked up a
                          // second time before the text is stored.
                          if (self->find(label)) {
                            std::string token = self->event_payloads_.put(label, std::move(*encoded));
                            finish_request(request, 200, std::string(kBytesTokenReplyType), cors,
                                           std::move(token));
                          } else {
                            const std::string gone = "the page is gone";
                            finish_request(request, 410, "text/plain", cors, gone.data(), gone.size());
                          }
                          g_object_unref(request);
                        });
        } else {
          // Small replies go out as raw bytes, without base64.
          finish_request(request, 200, "application/octet-stream", cors, std::move(bytes->bytes));
        }
      } else {
        const auto& error = std::get<ErrorReply>(reply);
        // Only a status from 400 to 599 is passed on: 404 stays 404, while 0 or 200 becomes 400,
        // so an error can't reach the page as a success.
        int status = error.status >= 400 && error.status <= 599 ? error.status : 400;
        finish_request(request, status, "text/plain", cors, error.message.data(), error.message.size());
      }
      g_object_unref(request);
    });
  });
  // The call carries its own label, name and arguments, so the command may finish after this
  // method has returned.
  Invocation call{shared_from_this(), label, std::move(name), std::move(args), std::move(responder)};
  RouterHooks hooks{&listeners_, builder_.opener_plugin};
  route_command(builder_.commands, hooks, std::move(call));
}

void GtkAppImpl::on_asset_request(WebKitURISchemeRequest* request) {
  // The policy and the other headers go on the error answers as well as on the documents.
  std::vector<Header> headers = {{"Content-Security-Policy", csp_},
                                 {"X-Content-Type-Options", "nosniff"},
                                 {"Cache-Control", "no-store"}};
  const char* path = webkit_uri_scheme_request_get_path(request);
  const EmbeddedDocument* document = context().find_document(path ? path : "/");
  // The root path is tried as it is first, and only then as /index.html.
  if (!document && path && std::string_view(path) == "/") document = context().find_document("/index.html");
  if (!document) {
    std::string text = "not found";
    return finish_request(request, 404, "text/plain", headers, text.data(), text.size());
  }
  // Documents are stored compressed and unpacked for each request. One that can't be unpacked
  // gives 500, which tells it apart from a missing one.
  auto body = decompress_document(*document);
  if (!body) {
    std::string text = "damaged document";
    return finish_request(request, 500, "text/plain", headers, text.data(), text.size());
  }
  // The type follows the document's own path and not the requested one, so "/" answered with
  // /index.html is still typed by its .html ending.
  finish_request(request, 200, document_mime_type(document->path), headers, body->data(), body->size());
}

void GtkAppImpl::on_custom_request(const std::string& scheme, WebKitURISchemeRequest* request) {
  auto it = builder_.schemes.find(scheme);
  WindowRec* rec = find_view(webkit_uri_scheme_request_get_web_view(request));
  SchemeRequest req;
  // A request from a view that no window owns reaches the handler with an empty label.
  req.label = rec ? rec->label : "";
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  req.method = method ? method : "GET";
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  req.uri = uri ? uri : "";
  const char* path = webkit_uri_scheme_request_get_path(request);
  req.path = path && *path ? path : "/";
  req.headers = request_headers(request);
  // Held while the body is read and the handler works. It is given back in one of two places:
  // after the 400 answer below, or after the handler's response has been sent.
  g_object_ref(request);
  SchemeHandler handler = it->second;
  read_body_async<Bytes>(webkit_uri_scheme_request_get_http_body(request),
                         [request, handler, req = std::move(req)](std::optional<Bytes> body) mutable {
                           // When the body can't be read the handler is not called at all.
                           if (!body) {
                             std::string text = "the request body could not be read";
                             finish_request(request, 400, "text/plain", {}, text.data(), text.size());
                             g_object_unref(request);
                             return;
                           }
                           req.body = std::move(*body);
                           Responder responder([request](SchemeResponse response) {
                             // The handler may answer from any thread; WebKit is called only on
                             // the main loop.
                             post_to_main([request, response = std::move(response)]() mutable {
                               std::string content_type;
                               std::vector<Header> headers;
                               for (const auto& header : response.headers) {
                                 // Header names are compared without regard to case, as HTTP
                                 // requires. The content type is taken out of the list because
                                 // finish_request sets it separately; if it is given more than
                                 // once, the last one counts.
                                 if (g_ascii_strcasecmp(header.first.c_str(), "content-type") == 0) {
                                   content_type = header.second;
                                 } else {
                                   headers.push_back(header);
                                 }
                               }
                               if (!response.secret_body.empty()) {
                                 // One buffer for WebKit, wiped when it lets go.
                                 SecureBytes joined;
                                 // Reserving the whole size first lets the slices be appended
                                 // without moving what is already there to a new block.
                                 joined.reserve(response.body_size());
                                 for (const auto& slice : response.secret_body)
                                   joined.insert(joined.end(), slice.bytes.begin(), slice.bytes.end());
                                 // The slices are dropped before the answer goes out, which leaves
                                 // joined as the copy in use.
                                 response.secret_body.clear();
                                 finish_request(request, response.status, content_type, headers,
                                                std::move(joined));
                               } else {
                                 finish_request(request, response.status, content_type, headers,
                                                std::move(response.body));
                               }
                               g_object_unref(request);
                             });
                           });
                           handler(std::move(req), std::move(responder));
                         });
}

std::optional<std::string> GtkAppImpl::media_base(std::string_view label) const {
  // A server that is not running and one that has no address for this label give the same empty
  // result.
  if (!media_server_) return std::nullopt;
  std::string base = media_server_->base_url(std::string(label));
  if (base.empty()) return std::nullopt;
  return base;
}

}  // namespace tarnix::framework::gtk
