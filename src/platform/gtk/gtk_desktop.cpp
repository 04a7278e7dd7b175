/*
 * Runs the GTK window with its web views and joins the page's script to the rest of the program.
 * start() makes the secrets, the channel socket and the web context that create_main_window() and
 * its page need, so it comes first. A page's call enters through script_message and
 * on_page_message, goes to shell_call for "plugin:" names or else to dispatch(), and its answer
 * returns on the GTK loop. Events travel the other way: their text gathers in pending_events_ and
 * leaves as one script. Work finished on other threads comes back through ui_.post, and labels_ is
 * a copy of the view labels kept under a mutex for callers off the loop.
 */
#include "platform/gtk/gtk_desktop.hpp"

#include <gtk/gtk.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <thread>

#include "platform/gtk/assets.hpp"
#include "platform/gtk/bridge_script.hpp"
#include "platform/gtk/channel_server.hpp"
#include "platform/gtk/global_shortcuts.hpp"
#include "platform/gtk/page_views.hpp"
#include "shell/app.hpp"
#include "shell/app_data.hpp"
#include "shell/dispatch.hpp"
#include "shell/guarded.hpp"
#include "shell/json_describe.hpp"

namespace brivane {

using Json = nlohmann::json;

// A web view placed over the main page. The overlay container holds the widget, so view is a plain
// pointer that is valid until webview_close destroys it; rect is what child_position hands to GTK
// at each layout.
struct GtkDesktop::ChildView {
  std::string label;
  WebKitWebView* view = nullptr;
  GdkRectangle rect{};
};

namespace {

// After the page has run a script of at least kBulkEvents bytes (an app's flood of output), the
// next events wait kBulkPause: a frame's time in which the page's keys, terminals and drawing get
// their turn, instead of one large script following another for as long as the flood lasts.
// Smaller batches follow at once; what they carry joins the waiting events meanwhile.
constexpr std::size_t kBulkEvents = 64 * 1024;
constexpr guint kBulkPauseMs = 16;

// The outcome is dropped on purpose: a script that failed counts as run, because events_run must
// follow either way or the in-flight count would never come down.
void finish_evaluation(GObject* view, GAsyncResult* result) {
  GError* error = nullptr;
  if (JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error))
    g_object_unref(value);
  g_clear_error(&error);
}

// Gives two hex digits for each byte, so 32 bytes make 64 characters and the byte 0xA7 becomes
// "a7". It throws when the random source fails, so no secret is ever made from unfilled bytes.
std::string random_hex(std::size_t bytes) {
  std::vector<unsigned char> raw(bytes);
  if (RAND_bytes(raw.data(), static_cast<int>(raw.size())) != 1) throw std::runtime_error("no random source");
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : raw) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

// Compact JSON on one line. Bytes that are not valid UTF-8 become the replacement character; with
// the library's default setting they would throw while an answer is being built.
std::string dump(const Json& v) { return v.dump(-1, ' ', false, Json::error_handler_t::replace); }

// A text answer of at least kHandedTextBytes (a file's text) crosses into the page ahead of its
// answer, as the arguments of function calls that carry the string's own UTF-8 bytes, in pieces of
// at most kHandedPieceBytes; the answer then names it ("3" and its number). As the answer's own
// script value, the engine copies and converts it once more on each side, and in pieces the page
// takes one while the next is prepared here: a 10 MiB file reaches the editor about 50 ms sooner.
constexpr std::size_t kHandedTextBytes = 64 * 1024;
constexpr std::size_t kHandedPieceBytes = 256 * 1024;

// Where the pieces of `text` (valid UTF-8) of at most `bytes` each end, cut between characters.
std::vector<std::size_t> piece_ends(const std::string& text, std::size_t bytes) {
  std::vector<std::size_t> ends;
  for (std::size_t at = 0; at < text.size();) {
    // Bytes of the form 10xxxxxx continue a character, so the cut moves back to where that
    // character starts. With bytes = 2, "aéb" (61 C3 A9 62) first tries to end at 2, moves back to
    // 1, then ends at 3 and 4. A character takes up to four bytes, so bytes must be at least 4 for
    // each piece to be sure of moving on.
    std::size_t end = std::min(text.size(), at + bytes);
    while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    ends.push_back(end);
    at = end;
  }
  return ends;
}

// Hands `text` to the page's bridge under a new number and calls `send` with the answer naming it
// once every piece has been handed. A text the calls' strings cannot carry (one holding NUL
// characters) is left to the answer's own road: false, and `text` untouched.
bool hand_text_to_page(WebKitWebView* view, const std::string& secret, std::string& text,
                       std::function<void(std::string)> send) {
  if (std::memchr(text.data(), 0, text.size()) || !valid_utf8(text)) return false;
  static std::int32_t last = 0;  // GTK loop only
  // Wraps from INT32_MAX back to 1, so a number is never 0 or negative and the increment cannot
  // overflow.
  last = last == INT32_MAX ? 1 : last + 1;
  const std::int32_t number = last;
  const std::vector<std::size_t> ends = piece_ends(text, kHandedPieceBytes);
  // The text must not be empty: with no pieces there would be no call to finish, and send would
  // never run. The caller passes at least kHandedTextBytes.
  const auto count = static_cast<std::int32_t>(ends.size());
  struct Pending {
    std::int32_t number;
    std::int32_t left;
    std::function<void(std::string)> send;
  };
  // Shared by the callbacks of all the pieces and freed by the last one. They run on the GTK loop,
  // so a plain counter is enough.
  auto* pending = new Pending{number, count, std::move(send)};
  for (std::int32_t index = 0; index < count; ++index) {
    // Each piece is copied just before its call, so that the page takes the first while the
    // rest are made.
    const std::size_t start = index == 0 ? 0 : ends[index - 1];
    auto* held = new std::string(text, start, ends[index] - start);
    // The size includes the closing NUL, which a serialized GVariant string must have. The bytes
    // are not copied again: the std::string lives until GLib drops its last reference and calls
    // the free function.
    GBytes* bytes = g_bytes_new_with_free_func(held->c_str(), held->size() + 1,
                                               [](gpointer p) { delete static_cast<std::string*>(p); }, held);
    GVariantDict args;
    g_variant_dict_init(&args, nullptr);
    g_variant_dict_insert_value(&args, "secret", g_variant_new_string(secret.c_str()));
    g_variant_dict_insert_value(&args, "number", g_variant_new_int32(number));
    g_variant_dict_insert_value(&args, "index", g_variant_new_int32(index));
    g_variant_dict_insert_value(&args, "count", g_variant_new_int32(count));
    // TRUE makes GLib skip its own check of the string. That holds because the text was found to
    // be valid UTF-8 without NUL at the top, and piece_ends cuts between characters.
    g_variant_dict_insert_value(&args, "text", g_variant_new_from_bytes(G_VARIANT_TYPE_STRING, bytes, TRUE));
    g_bytes_unref(bytes);
    static const char kBody[] = "window.__BRIVANE_TEXT__(secret, number, index, count, text);";
    webkit_web_view_call_async_javascript_function(
        view, kBody, -1, g_variant_dict_end(&args), nullptr, nullptr, nullptr,
        +[](GObject* view, GAsyncResult* result, gpointer p) {
          auto* pending = static_cast<Pending*>(p);
          GError* error = nullptr;
          JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
          if (value) g_object_unref(value);
          else log_escaped("page text", error ? error->message : nullptr);
          g_clear_error(&error);
          // The page finds out itself whether a piece is missing.
          if (--pending->left > 0) return;
          // Reached once, by the last piece to finish, whether or not the calls succeeded. Text
          // number 7 is answered as "37".
          pending->send("3" + std::to_string(pending->number));
          delete pending;
        },
        pending);
  }
  text.clear();
  return true;
}

// The slash closes the origin, so an address whose host merely begins with the same letters does
// not pass the prefix test in page_is_own.
std::string page_prefix() { return std::string(kPageOrigin) + "/"; }

// The parts of a page's call: "<secret>\n<session>\n<kind>\n<name>\n<body>".
struct PageCall {
  std::string secret, session, kind, name, body;
  bool well_formed = false;
};

// The command a page's call names, without copying the call.
std::string_view call_name(std::string_view message) {
  std::size_t at = 0;
  // Skips the secret, the session and the kind. "s\nt\nj\nread\n{}" gives "read", and a message
  // with fewer than three line breaks gives an empty name.
  for (int field = 0; field < 3; ++field) {
    at = message.find('\n', at);
    if (at == std::string_view::npos) return {};
    ++at;
  }
  return message.substr(at, message.find('\n', at) - at);
}

PageCall parse_call(const std::string& message) {
  PageCall call;
  std::string* fields[] = {&call.secret, &call.session, &call.kind, &call.name};
  std::size_t at = 0;
  for (auto* field : fields) {
    auto nl = message.find('\n', at);
    if (nl == std::string::npos) {
      // With fewer than four line breaks the whole message becomes the name, so that an error can
      // still quote it. well_formed stays false, and on_page_message then does not treat the call
      // as the page's own.
      call.name = message;
      return call;
    }
    *field = message.substr(at, nl - at);
    at = nl + 1;
  }
  // Only the first four line breaks separate fields; later ones belong to the body, which may hold
  // any number of them.
  call.body = message.substr(at);
  call.well_formed = call.kind == "j" || call.kind == "b";
  return call;
}

// Argument reading for the shell's services, with the dispatcher's texts.
std::string arg_error(const std::string& command, const std::string& key, const std::string& reason) {
  return "invalid args `" + key + "` for command `" + command + "`: " + reason;
}

std::string missing(const std::string& command, const std::string& key) {
  return arg_error(command, key, "command " + command + " missing required key " + key);
}

// Returns the error text, or nothing on success. A key that is absent and one that is null both
// count as missing, and out is written only on success. read_flag and read_number keep the same
// rules.
std::optional<std::string> read_text(const Json& args, const std::string& command, const std::string& key,
                                     std::string& out) {
  auto it = args.find(key);
  if (it == args.end() || it->is_null()) return missing(command, key);
  if (!it->is_string()) return arg_error(command, key, "invalid type: " + it->dump() + ", expected a string");
  out = it->get<std::string>();
  return std::nullopt;
}

std::optional<std::string> read_flag(const Json& args, const std::string& command, const std::string& key, bool& out) {
  auto it = args.find(key);
  if (it == args.end() || it->is_null()) return missing(command, key);
  if (!it->is_boolean()) return arg_error(command, key, "invalid type: " + it->dump() + ", expected a boolean");
  out = it->get<bool>();
  return std::nullopt;
}

std::optional<std::string> read_number(const Json& args, const std::string& command, const std::string& key,
                                       int& out) {
  auto it = args.find(key);
  if (it == args.end() || it->is_null()) return missing(command, key);
  if (!it->is_number()) return arg_error(command, key, "invalid type: " + it->dump() + ", expected a number");
  double v = it->get<double>();
  // The range check comes before the rounding so that the result fits an int. 12.5 becomes 13 and
  // -2.5 becomes -3, since lround rounds halves away from zero.
  if (!std::isfinite(v) || v < -1e6 || v > 1e6) return arg_error(command, key, "number out of range");
  out = static_cast<int>(std::lround(v));
  return std::nullopt;
}

bool valid_label(const std::string& label) {
  if (label.empty()) return false;
  for (char c : label)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '/' && c != ':' && c != '_') return false;
  return true;
}

std::string base64(const std::uint8_t* data, std::size_t size) {
  // Four characters for every three bytes begun: 5 bytes need 4 * (7 / 3) = 8. EVP_EncodeBlock
  // also writes a closing NUL, which lands on the string's own terminator.
  std::string out(4 * ((size + 2) / 3), '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data, static_cast<int>(size));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

// The script world of the program's scripts in child web views.
constexpr const char* kControlWorld = "brivane-control";

// Sends the script without waiting for it: with no callback, neither its value nor its error comes
// back. A null world is the page's own script world.
void evaluate(WebKitWebView* view, const std::string& script, const char* world = nullptr) {
  webkit_web_view_evaluate_javascript(view, script.data(), static_cast<gssize>(script.size()), world, nullptr,
                                      nullptr, nullptr, nullptr);
}

}  // namespace

// GTK and WebKit signal handlers.
struct DesktopCallbacks {
  static void scheme_request(WebKitURISchemeRequest* request, gpointer p) {
    run_guarded("page request", [&] { serve_scheme(request, static_cast<GtkDesktop*>(p)); });
  }

  static void serve_scheme(WebKitURISchemeRequest* request, GtkDesktop* self) {
    const char* raw = webkit_uri_scheme_request_get_path(request);
    std::string_view path = raw ? raw : "/";
    if (self->options_.bench && path.rfind("/__bench/", 0) == 0) {
      // Benchmark only: a body of the asked size, to time the scheme's fetch path.
      static std::vector<std::uint8_t> zeros(16 << 20, 'x');
      // Nine is the length of "/__bench/", so "/__bench/4096" asks for 4096 bytes. A larger number
      // than the buffer holds is cut to 16 MiB, and text without digits gives an empty body.
      std::size_t n = std::min<std::size_t>(std::strtoull(std::string(path.substr(9)).c_str(), nullptr, 10), zeros.size());
      // The stream reads the buffer in place and has no free function, which is why the buffer is
      // static: the body is read after this handler has returned.
      GInputStream* s = g_memory_input_stream_new_from_data(zeros.data(), static_cast<gssize>(n), nullptr);
      WebKitURISchemeResponse* r = webkit_uri_scheme_response_new(s, static_cast<gint64>(n));
      webkit_uri_scheme_response_set_content_type(r, "application/octet-stream");
      webkit_uri_scheme_request_finish_with_response(request, r);
      g_object_unref(r);
      g_object_unref(s);
      return;
    }
    if (self->options_.bench && path == "/__invoke" && self->main_page_) {
      // Benchmark only: the same call as the message handler's, carried by a scheme request, to
      // compare the two roads.
      std::string message;
      if (GInputStream* body = webkit_uri_scheme_request_get_http_body(request)) {
        char buffer[16384];
        gssize n;
        while ((n = g_input_stream_read(body, buffer, sizeof(buffer), nullptr, nullptr)) > 0)
          message.append(buffer, static_cast<std::size_t>(n));
        g_object_unref(body);
      }
      // The answer may come after this handler has returned. This reference keeps the request
      // alive until the answer releases it.
      g_object_ref(request);
      self->on_page_message(*self->main_page_, message, [request](bool ok, const std::string& json) {
        std::string text = (ok ? "1" : "0") + json;
        GBytes* bytes = g_bytes_new(text.data(), text.size());
        GInputStream* s = g_memory_input_stream_new_from_bytes(bytes);
        WebKitURISchemeResponse* r = webkit_uri_scheme_response_new(s, static_cast<gint64>(text.size()));
        webkit_uri_scheme_response_set_content_type(r, "text/plain");
        webkit_uri_scheme_request_finish_with_response(request, r);
        g_object_unref(r);
        g_object_unref(s);
        g_bytes_unref(bytes);
        g_object_unref(request);
      });
      return;
    }
    const Asset* asset = find_asset(path);
    if (!asset) {
      // A request has to be finished even when there is nothing to serve, or the page's load would
      // stay pending.
      GError* e = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "The page is not part of the program");
      webkit_uri_scheme_request_finish_error(request, e);
      g_error_free(e);
      return;
    }
    // The asset's bytes are not copied and are not freed by the stream, so they have to stay in
    // place until WebKit has read them.
    GInputStream* s = g_memory_input_stream_new_from_data(asset->data, static_cast<gssize>(asset->size), nullptr);
    WebKitURISchemeResponse* r = webkit_uri_scheme_response_new(s, static_cast<gint64>(asset->size));
    webkit_uri_scheme_response_set_content_type(r, asset_mime_type(asset->path));
    webkit_uri_scheme_request_finish_with_response(request, r);
    g_object_unref(r);
    g_object_unref(s);
  }

  static gboolean script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                 gpointer p) {
    auto* page = static_cast<GtkDesktop::PageView*>(p);
    std::string message;
    // Any other kind of value leaves the message empty. parse_call finds no fields in it, so it
    // goes on as a call that is not the page's own.
    if (jsc_value_is_string(value)) {
      char* s = jsc_value_to_string(value);
      message = s ? s : "";
      g_free(s);
    }
    // The answer can come long after this signal has ended, so the reply and the script context
    // are both held. send releases them once, after the value has been returned.
    webkit_script_message_reply_ref(reply);
    JSCContext* js = JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)));
    GtkDesktop* owner = page->owner;
    // Runs once, on the GTK loop. `marked` is the answer's mark ("1" resolved with a JSON value,
    // "0" rejected with one, "2" resolved with the plain string that follows) and its body.
    auto answered = std::make_shared<bool>(false);
    auto before = EventQueue::before_answer(call_name(message));
    auto send = [owner, reply, js, answered, before](std::string marked) {
      // A command may answer and then throw, which makes the catch below answer again. The second
      // answer must stop here because the first has already released reply and js. The flag is
      // shared since this lambda is copied into several others.
      if (*answered) return;
      *answered = true;
      owner->drain_events(before);  // what was sent before the answer reaches the page before it
      // With its length (a string answer may hold NUL characters), and without a copy.
      auto* held = new std::string(std::move(marked));
      GBytes* bytes = g_bytes_new_with_free_func(held->data(), held->size(),
                                                 [](gpointer p) { delete static_cast<std::string*>(p); }, held);
      JSCValue* v = jsc_value_new_string_from_bytes(js, bytes);
      g_bytes_unref(bytes);
      webkit_script_message_reply_return_value(reply, v);
      g_object_unref(v);
      webkit_script_message_reply_unref(reply);
      g_object_unref(js);
    };
    auto answer = [send](bool ok, const std::string& json) { send((ok ? "1" : "0") + json); };
    auto answer_string = [send, view = page->view, secret = owner->call_secret_](std::string text) {
      // Short texts go in the answer itself with the mark "2", so "hi" is sent as "2hi". When the
      // hand-over refuses a long text it leaves it unchanged, and that text takes the same road.
      if (text.size() >= kHandedTextBytes && hand_text_to_page(view, secret, text, send)) return;
      text.insert(text.begin(), '2');
      send(std::move(text));
    };
    // A failure inside is this call's rejection, never the end of the program.
    try {
      owner->on_page_message(*page, message, answer, answer_string);
    } catch (const std::exception& e) {
      log_escaped("page call", e.what());
      answer(false, dump(Json(std::string("The call failed: ") + e.what())));
    } catch (...) {
      log_escaped("page call", nullptr);
      answer(false, dump(Json("The call failed")));
    }
    return TRUE;
  }

  static void automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer p) {
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, "Brivane");
    webkit_application_info_set_version(info, 1, 0, 1);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    // The session drives the program's one main page and gets no view of its own. new_page_view
    // marks that page as controlled by automation when it is built.
    g_signal_connect(session, "create-web-view", G_CALLBACK(+[](WebKitAutomationSession*, gpointer p) -> WebKitWebView* {
                       auto* self = static_cast<GtkDesktop*>(p);
                       // The session may ask before the loop's first turn has opened the window.
                       if (!self->main_page_ && !self->create_main_window().empty()) return nullptr;
                       return self->main_page_->view;
                     }),
                     p);
  }

  static gboolean child_position(GtkOverlay*, GtkWidget* widget, GdkRectangle* allocation, gpointer p) {
    auto* self = static_cast<GtkDesktop*>(p);
    // GTK asks this for every overlay child at each layout, so changing rect and asking for a new
    // layout is all it takes to move a view. A widget that is not in the list returns FALSE and
    // gets GTK's default place.
    for (auto& child : self->children_)
      if (GTK_WIDGET(child->view) == widget) {
        *allocation = child->rect;
        return TRUE;
      }
    return FALSE;
  }

  static gboolean window_state(GtkWidget*, GdkEventWindowState* event, gpointer p) {
    auto* self = static_cast<GtkDesktop*>(p);
    // Records what the window manager really did, which also covers changes the page never asked
    // for. The is_fullscreen and is_maximized commands answer from these two flags.
    self->fullscreen_ = event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN;
    self->maximized_ = event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED;
    return FALSE;
  }

  static void page_crashed(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer) {
    // A web process that was ended by a call from the program is left alone. After a reload of the
    // main page its bridge script is injected again at document start.
    if (reason == WEBKIT_WEB_PROCESS_CRASHED || reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT)
      webkit_web_view_reload(view);
  }

  // A page in a child web view has no one to ask: camera, microphone, location, notifications and
  // pointer lock are refused (left alone, WebKit would grant some kinds by default).
  static gboolean child_permission(WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
    if (WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request) || WEBKIT_IS_DEVICE_INFO_PERMISSION_REQUEST(request) ||
        WEBKIT_IS_GEOLOCATION_PERMISSION_REQUEST(request) || WEBKIT_IS_NOTIFICATION_PERMISSION_REQUEST(request) ||
        WEBKIT_IS_POINTER_LOCK_PERMISSION_REQUEST(request)) {
      webkit_permission_request_deny(request);
      return TRUE;
    }
    // Other kinds of request are left to WebKit's default handling.
    return FALSE;
  }

  // Links that ask for a new window open in the same child web view.
  static gboolean child_policy(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                               gpointer) {
    // FALSE leaves ordinary navigation and responses to WebKit; only requests for a new window are
    // changed here.
    if (type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) return FALSE;
    auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (uri) webkit_web_view_load_uri(view, uri);
    // The decision must be settled as well: ignoring it stops the new window, while the load
    // started above continues in this view.
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
};

GtkDesktop::GtkDesktop(DesktopOptions options)
    : options_(std::move(options)),
      updater_(std::make_unique<UpdateService>(update_settings(options_.automation, options_.program_path))) {}

GtkDesktop::~GtkDesktop() = default;

// Prepares everything a page needs before one can be made, and returns the error text, or an empty
// text on success. The order matters: the channel server takes its secret when it is built, and it
// must be listening before new_page_view writes its port into the bridge script.
std::string GtkDesktop::start() {
  call_secret_ = random_hex(32);
  socket_secret_ = random_hex(32);
  // Benchmarks may try other window, frame and hold sizes.
  ChannelServer::Options channel_options;
  if (options_.bench) {
    auto number = [](const char* name) -> std::optional<unsigned long long> {
      const char* v = g_getenv(name);
      // An unset or empty variable keeps the default size.
      if (!v || !*v) return std::nullopt;
      return std::strtoull(v, nullptr, 10);
    };
    if (auto v = number("BRIVANE_CHANNEL_WINDOW")) channel_options.window_bytes = *v;
    if (auto v = number("BRIVANE_CHANNEL_FRAME")) channel_options.frame_bytes = *v;
    if (auto v = number("BRIVANE_CHANNEL_HOLD_US")) channel_options.hold = std::chrono::microseconds(*v);
  }
  channels_ = std::make_unique<ChannelServer>(socket_secret_, kPageOrigin, channel_options);
  if (auto err = channels_->start(); !err.empty()) return "the channel socket could not start: " + err;

  // Browser storage (local storage, IndexedDB, cookies) lives under the data folder and survives
  // restarts.
  auto data = app_data_dir();
  // Falls back to the user's data folder when the program's own cannot be determined, so storage
  // still has a lasting place.
  std::string base = data.ok() ? (data.path / "webview").string() : std::string(g_get_user_data_dir()) + "/brivane";
  WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
      "base-data-directory", (base + "/data").c_str(), "base-cache-directory", (base + "/cache").c_str(), nullptr);
  // A certificate that does not check out fails the load (no page is shown over a bad certificate).
  webkit_website_data_manager_set_tls_errors_policy(manager, WEBKIT_TLS_ERRORS_POLICY_FAIL);
  web_context_ = webkit_web_context_new_with_website_data_manager(manager);
  // The context holds its own reference to the manager.
  g_object_unref(manager);
  webkit_web_context_register_uri_scheme(web_context_, kPageScheme, DesktopCallbacks::scheme_request, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context_);
  // As a secure scheme the page's loads do not count as mixed content, and as a CORS enabled one
  // it can be the target of cross-origin requests.
  webkit_security_manager_register_uri_scheme_as_secure(security, kPageScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kPageScheme);
  if (options_.automation) {
    webkit_web_context_set_automation_allowed(web_context_, TRUE);
    g_signal_connect(web_context_, "automation-started", G_CALLBACK(DesktopCallbacks::automation_started), this);
  }

  // A press reaches the page as the event "global-shortcut" with a payload such as
  // {"shortcut":"Ctrl+K","state":"Pressed"}.
  shortcuts_ = std::make_unique<GlobalShortcuts>([this](const std::string& shortcut, const char* state) {
    run_guarded("global shortcut", [&] { emit_event("global-shortcut", dump(Json{{"shortcut", shortcut}, {"state", state}})); });
  });
  // emit_event only appends to pending_events_ and relies on this hook to send the text, so events
  // posted in one batch of work leave as one script.
  ui_.set_after_batch([this] { flush_events(); });
  return {};
}

std::string GtkDesktop::create_main_window() {
  // May be called twice, since an automation session can ask for the window before the normal
  // start does. The second call succeeds and changes nothing.
  if (window_) return {};
  const auto& wc = context_->window;
  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  if (!window_) return "the window could not be created";
  gtk_window_set_title(GTK_WINDOW(window_), wc.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window_), wc.width, wc.height);
  GdkGeometry hints{};
  hints.min_width = wc.min_width;
  hints.min_height = wc.min_height;
  gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &hints, GDK_HINT_MIN_SIZE);
  gtk_window_set_decorated(GTK_WINDOW(window_), wc.decorations);
  // Destroying the window, whether by the user, the close command or the page's own close, ends
  // the GTK main loop.
  g_signal_connect(window_, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer) { gtk_main_quit(); }), nullptr);
  g_signal_connect(window_, "window-state-event", G_CALLBACK(DesktopCallbacks::window_state), this);

  overlay_ = gtk_overlay_new();
  gtk_container_add(GTK_CONTAINER(window_), overlay_);
  g_signal_connect(overlay_, "get-child-position", G_CALLBACK(DesktopCallbacks::child_position), this);

  // Set before new_page_view runs, which compares its argument with main_page_ to decide on
  // automation. The PageView lives on the heap because the message handler keeps its address.
  main_page_ = std::make_unique<PageView>(PageView{this, wc.label, wc.label, nullptr});
  WebKitWebView* view = new_page_view(*main_page_);
  g_signal_connect(view, "close", G_CALLBACK(+[](WebKitWebView*, gpointer w) { gtk_widget_destroy(GTK_WIDGET(w)); }),
                   window_);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(DesktopCallbacks::page_crashed), nullptr);
  gtk_container_add(GTK_CONTAINER(overlay_), GTK_WIDGET(view));
  webkit_web_view_load_uri(view, (page_prefix() + wc.page).c_str());
  gtk_widget_show_all(window_);
  // Needed after every change to the set of views: eval_script and webview_labels know only this
  // copy.
  remember_labels();
  return {};
}

WebKitWebView* GtkDesktop::new_page_view(PageView& page) {
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  // Connected before the handler is registered, so no message can arrive while nobody listens.
  g_signal_connect(content, "script-message-with-reply-received::brivane", G_CALLBACK(DesktopCallbacks::script_message),
                   &page);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "brivane", nullptr);
  std::string script = bridge_script(kPageScheme, call_secret_, channels_->port(), socket_secret_);
  // Injected at document start so that the bridge exists before the page's own scripts run, and
  // into the top frame only, so that frames inside the page do not receive the secrets.
  WebKitUserScript* user_script =
      webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, user_script);
  webkit_user_script_unref(user_script);

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_javascript_can_access_clipboard(settings, TRUE);
  if (g_getenv("BRIVANE_DEVTOOLS")) webkit_settings_set_enable_developer_extras(settings, TRUE);
  if (g_getenv("BRIVANE_CONSOLE")) webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
  // Whether automation controls a view can be set only while the view is built, which is why it is
  // passed here with the other properties.
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_, "user-content-manager",
                                            content, "settings", settings, "is-controlled-by-automation",
                                            options_.automation && &page == main_page_.get() ? TRUE : FALSE, nullptr));
  g_object_unref(content);
  g_object_unref(settings);
  page.view = view;
  return view;
}

bool GtkDesktop::page_is_own(WebKitWebView* view) const {
  // Asks for the address the view shows now, because a view may have gone elsewhere since it was
  // made. No view, or a view without an address, is not the program's own.
  const char* uri = view ? webkit_web_view_get_uri(view) : nullptr;
  return uri && std::string_view(uri).rfind(page_prefix(), 0) == 0;
}

void GtkDesktop::remember_labels() {
  std::set<std::string> labels;
  if (main_page_) labels.insert(main_page_->label);
  for (auto& child : children_) labels.insert(child->label);
  for (auto& overlay : overlays_) labels.insert(overlay->page.label);
  // The new set is built before the lock is taken, from members used on the GTK loop, so other
  // threads wait only for the move.
  std::lock_guard lock(labels_mutex_);
  labels_ = std::move(labels);
}

void GtkDesktop::on_page_message(PageView& page, const std::string& message,
                                 std::function<void(bool, std::string)> reply,
                                 std::function<void(std::string)> reply_string) {
  PageCall call = parse_call(message);
  // Only the program's own page knows the secret; a call from anything else finds no command.
  bool own = call.well_formed && call.secret == call_secret_ && page_is_own(page.view);
  // Names that begin with "plugin:" are the shell's own services and are answered by shell_call;
  // all other names go to the dispatcher further down.
  if (call.name.rfind("plugin:", 0) == 0) {
    Json args;
    // Only the program's own page is told what is wrong with its arguments. Any other caller goes
    // on to shell_call, where the permission check comes before the arguments are read.
    if (auto reason = parse_arguments(call.body, args); reason && own)
      return reply(false, dump(Json("invalid args for command `" + call.name + "`: " + *reason)));
    auto answered = std::make_shared<bool>(false);
    try {
      shell_call(page, own, call.name, args, [reply, answered](bool ok, const Json& v) {
        *answered = true;
        reply(ok, dump(v));
      });
    } catch (const std::exception& e) {
      // An exception after the answer was given is not reported a second time.
      if (!*answered) reply(false, dump(Json(std::string("Command ") + call.name + " failed: " + e.what())));
    }
    return;
  }
  if (own && options_.bench && bench_call(page, call.name, call.body, call.session, reply)) return;
  Invocation inv;
  inv.name = call.name;
  inv.bytes_payload = call.kind == "b";
  inv.payload = inv.bytes_payload ? "{}" : call.body;
  inv.from_own_page = own;
  // Ties the lookup to the session named in the call, so a channel number means a channel of that
  // page's connection. The server is held as a plain pointer and must outlive the invocation.
  inv.resolve_channel = [channels = channels_.get(), session = call.session](std::uint64_t id) {
    return channels->channel(session, id);
  };
  // The dispatcher may answer from another thread, while reply touches WebKit objects that belong
  // to the GTK loop, so the answer is posted there.
  inv.respond = [this, reply](bool ok, const std::string& json) { ui_.post([reply, ok, json] { reply(ok, json); }); };
  if (reply_string)
    inv.respond_string = [this, reply_string](std::string text) {
      // The lambda is mutable so that a large text can be moved out of it; in a const lambda the
      // move would silently become a copy.
      ui_.post([reply_string, text = std::move(text)]() mutable { reply_string(std::move(text)); });
    };
  dispatch(*app_, std::move(inv));
}

void GtkDesktop::attach(App& app) {
  app_ = &app;
  // Call this on the GTK loop's thread, because the id of the calling thread is registered as the
  // consumer's. The wake-up itself only posts, so it does no page work where it is called.
  app.events().set_consumer([this] { ui_.post([this] { drain_events(); }); }, std::this_thread::get_id());
}

void GtkDesktop::drain_events() {
  // While a script is running in the page, events stay in the queue. Nothing is lost by returning
  // here, because events_run calls this again when the script is done.
  if (events_in_flight_ == 0) drain_events(EventQueue::Take::Paced);
}

// Takes events even while a script is in flight, as an answer needs so that earlier events reach
// the page before it. Several scripts can therefore be running at once, which is why
// events_in_flight_ is a count and not a flag.
void GtkDesktop::drain_events(EventQueue::Take how) {
  if (!app_) return;
  // Each event becomes one call: the name saved with the payload {"id":1} adds
  // f("saved",{"id":1}); to the text. The payload goes in as it is, so it must already be valid
  // JSON, and an empty one becomes null.
  for (auto& e : app_->events().take(how))
    pending_events_ += "f(" + dump(Json(e.name)) + "," + (e.payload.empty() ? "null" : e.payload) + ");";
  if (how == EventQueue::Take::Paced) wake_when_due();
  flush_events();
}

// Text left waiting for its pace goes when due, unless the page takes it earlier.
void GtkDesktop::wake_when_due() {
  auto due = app_->events().next_due();
  // Keeps a timer that fires early enough and replaces a later one. With a timer set for 40 ms,
  // text due at 60 changes nothing, while text due at 25 starts a new timer.
  if (!due || (pace_timer_ && pace_due_ <= *due)) return;
  if (pace_timer_) g_source_remove(pace_timer_);
  pace_due_ = *due;
  // Rounded up, so 3.2 ms waits 4: rounding down would wake the loop before the text is due. A
  // moment already past gives a negative wait, which the max below turns into 0.
  auto wait = std::chrono::ceil<std::chrono::milliseconds>(*due - EventQueue::Clock::now());
  pace_timer_ = g_timeout_add(
      static_cast<guint>(std::max<std::int64_t>(0, wait.count())),
      +[](gpointer p) {
        auto* self = static_cast<GtkDesktop*>(p);
        // Cleared before draining, because this source ends when the callback returns. Otherwise
        // wake_when_due could take it for a running timer and set no new one.
        self->pace_timer_ = 0;
        run_guarded("page events", [self] { self->drain_events(); });
        return G_SOURCE_REMOVE;
      },
      this);
}

void GtkDesktop::flush_events() {
  if (pending_events_.empty()) return;
  // The function is looked up once for the whole script; in a page that has not defined it, the
  // script returns quietly.
  std::string script = "(function(f){if(!f)return;" + pending_events_ + "})(window.__BRIVANE_EVENT__);";
  pending_events_.clear();
  // The text has already been cleared, so events are dropped, not saved, while there is no main
  // page or it shows a foreign address.
  if (!main_page_ || !page_is_own(main_page_->view)) return;
  // The next events are taken when the page has run these: senders wait while it is behind.
  ++events_in_flight_;
  GAsyncReadyCallback callback;
  // After a script of 70000 bytes the count stays up for another 16 ms, which holds back the paced
  // events; after one of 2000 bytes it drops as soon as the script has run.
  if (script.size() >= kBulkEvents)
    callback = +[](GObject* view, GAsyncResult* result, gpointer p) {
      finish_evaluation(view, result);
      g_timeout_add(
          kBulkPauseMs,
          +[](gpointer p) {
            static_cast<GtkDesktop*>(p)->events_run();
            return G_SOURCE_REMOVE;
          },
          p);
    };
  else
    callback = +[](GObject* view, GAsyncResult* result, gpointer p) {
      finish_evaluation(view, result);
      static_cast<GtkDesktop*>(p)->events_run();
    };
  webkit_web_view_evaluate_javascript(main_page_->view, script.data(), static_cast<gssize>(script.size()), nullptr,
                                      nullptr, nullptr, callback, this);
}

void GtkDesktop::events_run() {
  // Lowered before draining, since drain_events() takes nothing while the count is above zero.
  --events_in_flight_;
  run_guarded("page events", [this] { drain_events(); });
}

// Can be called from other threads: the text is built by the caller, and only the append to
// pending_events_ runs on the GTK loop.
void GtkDesktop::emit_event(const std::string& name, const std::string& payload_json) {
  std::string call = "f(" + dump(Json(name)) + "," + (payload_json.empty() ? "null" : payload_json) + ");";
  ui_.post([this, call = std::move(call)] { pending_events_ += call; });
}

std::optional<std::string> GtkDesktop::eval_script(const std::string& label, const std::string& script) {
  {
    std::lock_guard lock(labels_mutex_);
    // The label is checked right away so that the caller gets an error it can report. The posted
    // work searches the views again, since one may be closed in between, and then nothing happens.
    if (!labels_.count(label)) return webview_not_found(label);
  }
  ui_.post([this, label, script] {
    // A foreign page in a child web view neither sees the script nor can replace what it calls
    // (history.back, location): it runs in a world of its own. The program's own pages keep theirs.
    if (main_page_ && main_page_->label == label) return evaluate(main_page_->view, script);
    for (auto& child : children_)
      if (child->label == label) return evaluate(child->view, script, kControlWorld);
    for (auto& overlay : overlays_)
      if (overlay->page.label == label) return evaluate(overlay->page.view, script);
  });
  return std::nullopt;
}

std::vector<std::string> GtkDesktop::webview_labels() {
  std::lock_guard lock(labels_mutex_);
  return {labels_.begin(), labels_.end()};
}

void GtkDesktop::show_main_window() {
  ui_.post([this] {
    if (!window_) return;
    // Presenting maps the window again even when something withdrew it behind GTK's back (the
    // widget then still counts as shown), raises it and gives it the focus.
    gtk_widget_show(window_);
    if (GdkWindow* w = gtk_widget_get_window(window_)) gdk_window_show(w);
    gtk_window_present_with_time(GTK_WINDOW(window_), gtk_get_current_event_time());
  });
}

// Waits for the launch to finish, so shell_call runs it on a thread of its own. It checks no
// permission: that is the caller's part.
std::optional<std::string> GtkDesktop::open_url(const std::string& url) {
  GError* error = nullptr;
  if (g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) return std::nullopt;
  std::string text = error ? error->message : "the address could not be opened";
  g_clear_error(&error);
  return text;
}

// ---- the shell's services ----

void GtkDesktop::shell_call(PageView& page, bool local, const std::string& name, const Json& args, Respond respond) {
  // Comes before the name is split or any argument is read, so a refused caller learns nothing
  // more about the command.
  if (!context_->permissions.allows(name, page.window_label, local)) {
    respond(false, "Command " + name + " not allowed by ACL");
    return;
  }
  auto bar = name.find('|');
  // Seven is the length of "plugin:". In "plugin:window|close" the bar is at 13, which gives the
  // service "window" (six letters) and the command "close". Without a bar the command is empty.
  std::string service = name.substr(7, bar == std::string::npos ? std::string::npos : bar - 7);
  std::string command = bar == std::string::npos ? std::string() : name.substr(bar + 1);
  // Refers to respond itself, so it must not be used once respond has been moved into a thread, a
  // dialog or another call.
  auto fail = [&respond](const std::string& text) { respond(false, text); };

  if (service == "window") return window_call(command, args, name, std::move(respond));
  if (service == "webview") return webview_call(command, args, name, std::move(respond));
  if (service == "app") {
    if (command == "name") return respond(true, context_->product_name);
    if (command == "version") return respond(true, context_->version);
    if (command == "identifier") return respond(true, context_->identifier);
  }
  if (service == "opener" && command == "open_url") {
    std::string url;
    if (auto e = read_text(args, command, "url", url)) return fail(*e);
    if (!context_->permissions.opener_allows(url)) return fail("Not allowed to open url " + url);
    // Launched off the GTK loop: finding the default program may take a moment.
    std::thread([this, url, respond = std::move(respond)] {
      auto err = open_url(url);
      // The answer is built on the worker thread but given on the GTK loop, where the reply
      // belongs. nullptr becomes a JSON null.
      ui_.post([respond, err] { err ? respond(false, *err) : respond(true, nullptr); });
    }).detach();
    return;
  }
  if (service == "opener" && command == "reveal_item_in_dir") {
    // One path ("path"), or a list of them ("paths") of which the first is shown.
    std::string path;
    if (args.contains("paths") && args["paths"].is_array() && !args["paths"].empty() && args["paths"][0].is_string())
      path = args["paths"][0].get<std::string>();
    else if (auto e = read_text(args, command, "path", path)) return fail(*e);
    // Off the GTK loop: the file manager may take a moment to answer.
    std::thread([this, path, respond = std::move(respond)] {
      auto err = reveal_item(path);
      ui_.post([respond, err] { err ? respond(false, *err) : respond(true, nullptr); });
    }).detach();
    return;
  }
  if (service == "dialog" && command == "open") {
    // Only a JSON true switches these on; a missing key or another kind of value counts as false.
    bool directory = args.contains("directory") && args["directory"] == true;
    bool multiple = args.contains("multiple") && args["multiple"] == true;
    std::string title = args.contains("title") && args["title"].is_string() ? args["title"].get<std::string>()
                                                                              : (directory ? "Select Folder" : "Open");
    GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
        title.c_str(), GTK_WINDOW(window_),
        directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr);
    gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(dialog), multiple);
    if (args.contains("defaultPath") && args["defaultPath"].is_string())
      gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), args["defaultPath"].get<std::string>().c_str());
    // The dialog is answered after this function has returned, so the responder moves to the heap.
    // The response handler frees both it and the dialog.
    auto* pending = new Respond(std::move(respond));
    g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkNativeDialog* d, gint response, gpointer p) {
                       auto* respond = static_cast<Respond*>(p);
                       // A cancelled dialog answers null. Otherwise the answer is one path as a
                       // string, or an array when several were allowed, even if only one was
                       // chosen.
                       Json result = nullptr;
                       if (response == GTK_RESPONSE_ACCEPT) {
                         GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(d));
                         Json paths = Json::array();
                         for (GSList* f = files; f; f = f->next) {
                           // The JSON value makes its own copy of the name, so the C string can be
                           // freed right after.
                           paths.push_back(static_cast<char*>(f->data));
                           g_free(f->data);
                         }
                         g_slist_free(files);
                         bool many = gtk_file_chooser_get_select_multiple(GTK_FILE_CHOOSER(d));
                         if (many) result = paths;
                         else if (!paths.empty()) result = paths[0];
                       }
                       (*respond)(true, result);
                       delete respond;
                       g_object_unref(d);
                     }),
                     pending);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
    return;
  }
  if (service == "global-shortcut" && (command == "register" || command == "unregister")) {
    std::vector<std::string> shortcuts;
    if (args.contains("shortcuts") && args["shortcuts"].is_array()) {
      for (const auto& s : args["shortcuts"])
        if (s.is_string()) shortcuts.push_back(s.get<std::string>());
    } else {
      std::string one;
      if (auto e = read_text(args, command, "shortcut", one)) return fail(*e);
      shortcuts.push_back(one);
    }
    // Handled in the order given, up to the first failure; the shortcuts before it keep the state
    // they were just given.
    for (const auto& s : shortcuts)
      if (auto e = command == "register" ? shortcuts_->add(s) : shortcuts_->remove(s)) return fail(*e);
    return respond(true, nullptr);
  }
  if (service == "updater" && (command == "check" || command == "download_and_install")) {
    // Off the GTK loop; the answer comes back through it.
    auto answer = [this, respond](bool ok, Json value) { ui_.post([respond, ok, value] { respond(ok, value); }); };
    if (command == "check") {
      // A missing timeout, one that is not an unsigned number, and 0 all mean 30000 ms.
      auto ms = args.contains("timeout") && args["timeout"].is_number_unsigned() ? args["timeout"].get<std::uint64_t>() : 0;
      return updater_->check(std::chrono::milliseconds(ms ? ms : 30000), std::move(answer));
    }
    if (!args.contains("rid") || !args["rid"].is_number_unsigned()) return fail("missing update handle `rid`");
    return updater_->download_and_install(args["rid"].get<std::uint64_t>(), std::move(answer));
  }
  if (service == "process" && command == "restart") {
    // Answered first, because nothing after a successful exec runs in this program image.
    respond(true, nullptr);
    if (options_.before_restart) options_.before_restart();
    std::vector<char*> argv;
    // The pointers lead into the strings of options_.argv, which stay alive across the call, and
    // execv needs the null entry as the end of the list.
    for (auto& a : options_.argv) argv.push_back(a.data());
    argv.push_back(nullptr);
    // The program's file as it was found at start: after an update has replaced it, "/proc/self/exe"
    // would still name the old, removed file.
    ::execv(options_.program_path.empty() ? "/proc/self/exe" : options_.program_path.c_str(), argv.data());
    return;  // exec failed: keep running
  }
  if (service == "process" && command == "exit") {
    int code = args.contains("code") && args["code"].is_number_integer() ? args["code"].get<int>() : 0;
    // _exit runs no exit handlers and does not flush stdio, so buffered output has to be written
    // out here.
    std::fflush(nullptr);
    ::_exit(code);
  }
  fail("Command " + name + " not found");
}

// Commands that change the window fall through to the null answer at the end, while questions
// about its state return their value directly.
void GtkDesktop::window_call(const std::string& command, const Json& args, const std::string& name, Respond respond) {
  GtkWindow* w = GTK_WINDOW(window_);
  bool value = false;
  if (command == "minimize") {
    gtk_window_iconify(w);
  } else if (command == "toggle_maximize" || command == "internal_toggle_maximize") {
    // Relies on the state last reported by the window manager, so a window maximized by other
    // means is restored as well.
    if (maximized_) gtk_window_unmaximize(w);
    else gtk_window_maximize(w);
  } else if (command == "close") {
    // Answered before closing, because closing can destroy the page that waits for the answer.
    respond(true, nullptr);
    gtk_window_close(w);
    return;
  } else if (command == "start_dragging") {
    GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(window_));
    gint x = 0, y = 0;
    // The button was pressed inside the page, so there is no GTK event here to take a position
    // from. The pointer's place is read from the device in root window coordinates, as the move
    // drag expects, with 1 for the left button.
    gdk_device_get_position(gdk_seat_get_pointer(seat), nullptr, &x, &y);
    gtk_window_begin_move_drag(w, 1, x, y, GDK_CURRENT_TIME);
  } else if (command == "is_fullscreen") {
    return respond(true, fullscreen_);
  } else if (command == "is_maximized") {
    return respond(true, maximized_);
  } else if (command == "is_decorated") {
    return respond(true, static_cast<bool>(gtk_window_get_decorated(w)));
  } else if (command == "set_fullscreen") {
    if (auto e = read_flag(args, command, "value", value)) return respond(false, *e);
    // Set at once so that a question right after this command gets the requested state;
    // window_state later stores what the window manager made of it.
    fullscreen_ = value;
    if (value) gtk_window_fullscreen(w);
    else gtk_window_unfullscreen(w);
  } else if (command == "set_decorations") {
    if (auto e = read_flag(args, command, "value", value)) return respond(false, *e);
    gtk_window_set_decorated(w, value);
  } else {
    return respond(false, "Command " + name + " not found");
  }
  respond(true, nullptr);
}

void GtkDesktop::webview_call(const std::string& command, const Json& args, const std::string& name,
                              Respond respond) {
  auto fail = [&respond](const std::string& text) { respond(false, text); };
  if (command == "get_all_webviews") {
    Json labels = Json::array();
    if (main_page_) labels.push_back(main_page_->label);
    for (auto& child : children_) labels.push_back(child->label);
    return respond(true, labels);
  }
  std::string label;
  if (auto e = read_text(args, command, "label", label)) return fail(*e);
  // Looked up once for all the commands below: create_webview needs the label to be free, the
  // others need it to exist. The iterator is valid only until children_ changes.
  auto found = std::find_if(children_.begin(), children_.end(), [&](auto& c) { return c->label == label; });

  if (command == "create_webview") {
    std::string url;
    int x, y, width, height;
    if (auto e = read_text(args, command, "url", url)) return fail(*e);
    // The first value that is missing or unfit ends the call with a message naming its key. All
    // checks come before the widget is built, so a refused call leaves nothing to undo.
    for (auto [key, out] : {std::pair{"x", &x}, {"y", &y}, {"width", &width}, {"height", &height}})
      if (auto e = read_number(args, command, key, *out)) return fail(*e);
    if (!valid_label(label))
      return fail("invalid webview label `" + label + "`: only ASCII letters, digits, `-`, `/`, `:` and `_` are allowed");
    if (found != children_.end() || (main_page_ && main_page_->label == label))
      return fail("a webview with label `" + label + "` already exists");
    GError* error = nullptr;
    // Accepts absolute addresses only: "page.html", without a scheme, is refused here and not
    // handed to the web view.
    if (!g_uri_is_valid(url.c_str(), G_URI_FLAGS_NONE, &error)) {
      std::string text = "invalid url `" + url + "`: " + (error ? error->message : "not a URL");
      g_clear_error(&error);
      return fail(text);
    }
    // A child web view has its own content manager: no bridge, whatever it loads.
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    // Uses the same web context as the main page, and so the same storage folder and certificate
    // policy.
    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_,
                                              "user-content-manager", content, nullptr));
    g_object_unref(content);
    g_signal_connect(view, "decide-policy", G_CALLBACK(DesktopCallbacks::child_policy), nullptr);
    g_signal_connect(view, "permission-request", G_CALLBACK(DesktopCallbacks::child_permission), nullptr);
    g_signal_connect(view, "web-process-terminated", G_CALLBACK(DesktopCallbacks::page_crashed), nullptr);
    auto child = std::make_unique<ChildView>(ChildView{label, view, {x, y, std::max(width, 1), std::max(height, 1)}});
    // Listed before the widget joins the overlay, because child_position looks for it there as
    // soon as GTK lays it out.
    children_.push_back(std::move(child));
    gtk_overlay_add_overlay(GTK_OVERLAY(overlay_), GTK_WIDGET(view));
    gtk_widget_show(GTK_WIDGET(view));
    webkit_web_view_load_uri(view, url.c_str());
    remember_labels();
    return respond(true, nullptr);
  }
  if (found == children_.end()) return fail("webview `" + label + "` not found");
  ChildView& child = **found;
  if (command == "webview_close") {
    // Destroyed while the entry still exists, since child refers into the element that the next
    // line erases.
    gtk_widget_destroy(GTK_WIDGET(child.view));
    children_.erase(found);
    remember_labels();
    return respond(true, nullptr);
  }
  if (command == "set_webview_position") {
    if (auto e = read_number(args, command, "x", child.rect.x)) return fail(*e);
    if (auto e = read_number(args, command, "y", child.rect.y)) return fail(*e);
  } else if (command == "set_webview_size") {
    // Both values are read into locals first, so a bad height leaves the old size whole. A width
    // of 0 or -5 becomes 1, the same lower bound as at creation.
    int width, height;
    if (auto e = read_number(args, command, "width", width)) return fail(*e);
    if (auto e = read_number(args, command, "height", height)) return fail(*e);
    child.rect.width = std::max(width, 1);
    child.rect.height = std::max(height, 1);
  } else {
    return fail("Command " + name + " not found");
  }
  // The overlay's own size does not depend on its child views, so they are laid out now rather than
  // at the window's next frame: the page sizes a view only once its move is answered, and the view's
  // page then learns its new size a frame sooner.
  gtk_widget_queue_allocate(overlay_);
  // Before the overlay is realized there is no area to lay out in yet; its first layout will use
  // the new rect.
  if (gtk_widget_get_realized(overlay_)) {
    GtkAllocation area;
    gtk_widget_get_allocation(overlay_, &area);
    gtk_widget_size_allocate(overlay_, &area);
  }
  respond(true, nullptr);
}

// ---- benchmarks (only with BRIVANE_BENCH=1) ----

bool GtkDesktop::bench_call(PageView&, const std::string& name, const std::string& payload,
                            const std::string& session, std::function<void(bool, std::string)> reply) {
  // False tells on_page_message that the name is not a benchmark and that the call should take its
  // normal way. True means that an answer has been posted or will be.
  if (name != "bench_channel" && name != "bench_eval" && name != "bench_emit") return false;
  // Parses without exceptions: a broken text gives a discarded value, which is not an object and
  // so fails the next test, as does a missing key, which reads as null.
  Json args = Json::parse(payload, nullptr, false);
  if (!args.is_object() || !args.value("chunk", Json()).is_number_unsigned() ||
      !args.value("count", Json()).is_number_unsigned()) {
    ui_.post([reply] { reply(false, "\"bench: chunk and count are required\""); });
    return true;
  }
  std::size_t chunk = args["chunk"].get<std::size_t>(), count = args["count"].get<std::size_t>();
  // Posted because it is called from the worker threads below, while the reply belongs to the GTK
  // loop.
  auto done = [this, reply] { ui_.post([reply] { reply(true, "null"); }); };
  if (name == "bench_emit") {
    // Numbered events, sent from another thread the way the program's work sends them.
    std::thread([this, count, done] {
      for (std::size_t i = 0; i < count; ++i) emit_event("bench-event", dump(Json{{"i", i}}));
      done();
    }).detach();
  } else if (name == "bench_channel") {
    ChannelPtr ch;
    if (args.contains("onData") && args["onData"].is_object() && args["onData"].value("__channel", Json()).is_number())
      ch = channels_->channel(session, args["onData"]["__channel"].get<std::uint64_t>());
    if (!ch) {
      ui_.post([reply] { reply(false, "\"bench: no channel\""); });
      return true;
    }
    std::thread([ch, chunk, count, done] {
      // Each message starts with its index (u32, little endian), so the page can check the order.
      std::vector<std::uint8_t> bytes(chunk, 'x');
      // The buffer is reused and only its index changes. A send that returns false ends the run
      // early, and the call is still answered through done().
      for (std::size_t i = 0; i < count; ++i) {
        auto index = static_cast<std::uint32_t>(i);
        // Copies no more than the chunk holds, so a chunk of 2 bytes carries only the low half of
        // the index. In little endian order, index 258 starts a message with the bytes 02 01 00
        // 00.
        std::memcpy(bytes.data(), &index, std::min<std::size_t>(4, chunk));
        if (!ch->send(bytes.data(), bytes.size())) break;
      }
      done();
    }).detach();
  } else {
    std::thread([this, chunk, count, done] {
      std::vector<std::uint8_t> bytes(chunk, 'x');
      // Base64 contains no quotes or backslashes, so the text can stand inside a script string
      // without escaping.
      std::string script = "window.__brivaneBenchEval(\"" + base64(bytes.data(), bytes.size()) + "\")";
      for (std::size_t i = 0; i < count; ++i)
        ui_.post([this, script] {
          // Checked when the posted work runs, not when it is queued, because the main page may
          // not exist at that moment.
          if (main_page_) evaluate(main_page_->view, script);
        });
      done();
    }).detach();
  }
  return true;
}

}  // namespace brivane
