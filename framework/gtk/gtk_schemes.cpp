#include "framework/gtk/gtk_app_impl.hpp"

namespace tarnix::framework::gtk {

namespace {

std::string read_stream(GInputStream* stream) {
  std::string out;
  if (!stream) return out;
  char buffer[64 * 1024];
  for (;;) {
    gssize n = g_input_stream_read(stream, buffer, sizeof buffer, nullptr, nullptr);
    if (n <= 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
  }
  return out;
}

void finish_request(WebKitURISchemeRequest* request, int status, const std::string& content_type,
                    const std::vector<Header>& headers, const void* data, std::size_t size) {
  GBytes* bytes = g_bytes_new(data, size);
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
  const std::vector<Header> cors = {{"Access-Control-Allow-Origin", context().app_origin()},
                                    {"Cache-Control", "no-store"}};
  auto fail = [&](int status, const std::string& text) {
    finish_request(request, status, "text/plain", cors, text.data(), text.size());
  };
  WindowRec* rec = find_view(webkit_uri_scheme_request_get_web_view(request));
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  std::string_view method_text = method ? method : "GET";
  if (!rec) return fail(403, "unknown window");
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
  std::string args = read_stream(webkit_uri_scheme_request_get_http_body(request));
  if (args.empty()) args = "{}";

  g_object_ref(request);
  auto self = std::static_pointer_cast<GtkAppImpl>(shared_from_this());
  CommandResponder responder([self, request, cors](CommandReply reply) {
    post_to_main([request, cors, reply = std::move(reply)] {
      if (const auto* json = std::get_if<JsonReply>(&reply)) {
        finish_request(request, 200, "application/json", cors, json->json.data(), json->json.size());
      } else if (const auto* bytes = std::get_if<BytesReply>(&reply)) {
        finish_request(request, 200, "application/octet-stream", cors, bytes->bytes.data(),
                       bytes->bytes.size());
      } else {
        const auto& error = std::get<ErrorReply>(reply);
        int status = error.status >= 400 && error.status <= 599 ? error.status : 400;
        finish_request(request, status, "text/plain", cors, error.message.data(), error.message.size());
      }
      g_object_unref(request);
    });
  });
  Invocation call{shared_from_this(), rec->label, std::move(*name), std::move(args), std::move(responder)};
  RouterHooks hooks{&listeners_, builder_.opener_plugin};
  route_command(builder_.commands, hooks, std::move(call));
}

void GtkAppImpl::on_asset_request(WebKitURISchemeRequest* request) {
  std::vector<Header> headers = {{"Content-Security-Policy", csp_},
                                 {"X-Content-Type-Options", "nosniff"},
                                 {"Cache-Control", "no-store"}};
  const char* path = webkit_uri_scheme_request_get_path(request);
  const EmbeddedDocument* document = context().find_document(path ? path : "/");
  if (!document && path && std::string_view(path) == "/") document = context().find_document("/index.html");
  if (!document) {
    std::string text = "not found";
    return finish_request(request, 404, "text/plain", headers, text.data(), text.size());
  }
  auto body = decompress_document(*document);
  if (!body) {
    std::string text = "damaged document";
    return finish_request(request, 500, "text/plain", headers, text.data(), text.size());
  }
  finish_request(request, 200, document_mime_type(document->path), headers, body->data(), body->size());
}

void GtkAppImpl::on_custom_request(const std::string& scheme, WebKitURISchemeRequest* request) {
  auto it = builder_.schemes.find(scheme);
  WindowRec* rec = find_view(webkit_uri_scheme_request_get_web_view(request));
  SchemeRequest req;
  req.label = rec ? rec->label : "";
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  req.method = method ? method : "GET";
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  req.uri = uri ? uri : "";
  const char* path = webkit_uri_scheme_request_get_path(request);
  req.path = path && *path ? path : "/";
  req.headers = request_headers(request);
  std::string body = read_stream(webkit_uri_scheme_request_get_http_body(request));
  req.body.assign(body.begin(), body.end());
  g_object_ref(request);
  Responder responder([request](SchemeResponse response) {
    post_to_main([request, response = std::move(response)] {
      std::string content_type;
      std::vector<Header> headers;
      for (const auto& header : response.headers) {
        if (g_ascii_strcasecmp(header.first.c_str(), "content-type") == 0) {
          content_type = header.second;
        } else {
          headers.push_back(header);
        }
      }
      finish_request(request, response.status, content_type, headers, response.body.data(),
                     response.body.size());
      g_object_unref(request);
    });
  });
  it->second(std::move(req), std::move(responder));
}

std::optional<std::string> GtkAppImpl::media_base(std::string_view label) const {
  if (!media_server_) return std::nullopt;
  std::string base = media_server_->base_url(std::string(label));
  if (base.empty()) return std::nullopt;
  return base;
}

}  // namespace tarnix::framework::gtk
