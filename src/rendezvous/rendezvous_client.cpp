/*
 * Sends one HTTP request through a libcurl easy handle and collects the reply in memory. Building
 * a client first makes sure libcurl is loaded and initialised for the process, then sets the
 * options that last as long as the handle; perform adds those of the single request and runs the
 * transfer. Two callbacks fill a Transfer on perform's stack. Whether a complete head arrived
 * decides the outcome: without one the caller gets an Error, with one a response whose body_error
 * may say why the body is missing.
 */
#include "rendezvous/rendezvous_client.h"

#include <curl/curl.h>
#include <fmt/format.h>

#include "lazy/brv_lazy_curl.h"

namespace brv {
namespace {

bool starts_with_ignore_case(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

// The length 3 is given because a view built from the literal alone would end at the NUL and never
// search for it.
bool has_line_break_or_nul(std::string_view text) {
  return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

// libcurl is bound on first use (src/lazy) rather than at process start: only this client calls it,
// and it brings its own TLS, Kerberos, LDAP and SSH libraries. The first caller loads it and runs its
// global initialisation, whatever its thread; later callers get the same result.
Status curl_ready() {
  // Initialisation of a local static runs once, and threads arriving meanwhile wait for it. A
  // failure is kept too, so a failed load is not tried again while the process lives.
  static const Status ready = []() -> Status {
    BRV_CHECK(load_curl_library());
    if (const CURLcode code = curl_global_init(CURL_GLOBAL_DEFAULT); code != CURLE_OK) {
      return Error(curl_easy_strerror(code), ErrorKind::kIo);
    }
    return {};
  }();
  return ready;
}

// `detail` is libcurl's error buffer; when it is empty the generic text for the code is used. Only
// a time-out gets a kind of its own.
Error curl_failure(CURLcode code, const char* detail) {
  std::string message = (detail != nullptr && detail[0] != '\0') ? detail : curl_easy_strerror(code);
  const ErrorKind kind = code == CURLE_OPERATION_TIMEDOUT ? ErrorKind::kTimeout : ErrorKind::kIo;
  return Error(std::move(message), kind);
}

struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

// State the callbacks share during one transfer.
struct Transfer {
  CURL* curl = nullptr;
  size_t max_body = 0;
  std::string body;
  // Decides whether perform returns an Error or a response.
  bool head_complete = false;
  // Tells a body over the cap from other failures, because libcurl reports a refused write only as
  // a write error.
  bool too_large = false;
};

// libcurl passes one header line per call, with its line end. Returning any count other than `n`
// would abort the transfer.
size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  std::string_view line(data, n);
  if (line == "\r\n" || line == "\n") {
    // The blank line ends a head; an interim 1xx head is followed by the real one.
    long status = 0;
    curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &status);
    // A 100 head leaves the flag down and the 201 head after it raises it. A 3xx head counts as
    // well, since this client does not turn on redirect following.
    if (status >= 200) t->head_complete = true;
  }
  return n;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  // The cap is inclusive: with the default, 65536 bytes are accepted and one more is refused. The
  // test precedes the append, so the stored body never exceeds it.
  if (t->body.size() + n > t->max_body) {
    t->too_large = true;
    return 0;  // aborts the transfer
  }
  t->body.append(data, n);
  return n;
}

}  // namespace

// Defined here so that the header needs no libcurl types.
struct RendezvousClient::Handle {
  struct Deleter {
    void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
  };
  std::unique_ptr<CURL, Deleter> curl;
};

RendezvousClient::RendezvousClient(std::unique_ptr<Handle> handle, RendezvousClientOptions options)
    : handle_(std::move(handle)), options_(options) {}
// The moves and the destructor are defaulted where Handle is complete, as destroying the
// unique_ptr requires. A moved-from client has no handle, so perform must not be called on it.
RendezvousClient::RendezvousClient(RendezvousClient&&) noexcept = default;
RendezvousClient& RendezvousClient::operator=(RendezvousClient&&) noexcept = default;
RendezvousClient::~RendezvousClient() = default;

Result<RendezvousClient> build_rendezvous_client(const RendezvousClientOptions& options) {
  constexpr const char* kContext = "build rendezvous HTTP client";
  Status ready = curl_ready();
  if (!ready.ok()) return std::move(ready).error().context(kContext);
  auto handle = std::make_unique<RendezvousClient::Handle>();
  handle->curl.reset(curl_easy_init());
  CURL* curl = handle->curl.get();
  if (curl == nullptr) return Error("could not create an HTTP handle", ErrorKind::kIo).context(kContext);

  // A string with a terminating NUL, which c_str() guarantees and a string_view does not. libcurl
  // copies it, so it may end with this function.
  const std::string user_agent(kRendezvousUserAgent);
  // The chain stops at the first option refused, so no client is returned with a setting missing.
  // NOSIGNAL matters because transfers run on pool threads, where signal-based time-outs would be
  // unsuitable. The value 2 for VERIFYHOST requires the certificate to match the host name.
  const bool ok =
      curl_easy_setopt(curl, CURLOPT_USERAGENT, user_agent.c_str()) == CURLE_OK &&
      curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(options.deadline.count())) == CURLE_OK &&
      curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
      curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK &&
      curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https") == CURLE_OK &&
      curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK &&
      curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK;
  if (!ok) return Error("could not configure the HTTP handle", ErrorKind::kIo).context(kContext);
  return RendezvousClient(std::move(handle), options);
}

Result<HttpResponse> RendezvousClient::perform(const HttpRequest& request) {
  // libcurl guesses a scheme when a URL has none, so this is checked first. An empty base, for
  // example, yields "/v1/rooms", which is refused here without any connection.
  if (!starts_with_ignore_case(request.url, "http://") && !starts_with_ignore_case(request.url, "https://")) {
    return Error("the short-code service URL must start with http:// or https://", ErrorKind::kInvalidInput);
  }
  // A NUL would cut the URL short when it is passed as a C string.
  if (has_line_break_or_nul(request.url)) {
    return Error("the short-code service URL holds a line break", ErrorKind::kInvalidInput);
  }
  CURL* curl = handle_->curl.get();

  Slist headers;
  // On failure curl_slist_append returns null and leaves the old list intact, so ownership is
  // given up only after success. Resetting without the release would free the nodes that `grown`
  // still includes.
  auto add_header = [&headers](const std::string& line) {
    curl_slist* grown = curl_slist_append(headers.get(), line.c_str());
    if (grown == nullptr) return false;
    (void)headers.release();
    headers.reset(grown);
    return true;
  };
  for (const auto& [name, value] : request.headers) {
    // A line break inside a value would start another header line in the request.
    if (has_line_break_or_nul(name) || has_line_break_or_nul(value)) {
      return Error(fmt::format("the header {} holds a line break", name), ErrorKind::kInvalidInput);
    }
    if (!add_header(fmt::format("{}: {}", name, value))) return Error("out of memory", ErrorKind::kIo);
  }
  // Without this header libcurl labels posted data as a URL-encoded form.
  if (request.json_body && !add_header("Content-Type: application/json")) {
    return Error("out of memory", ErrorKind::kIo);
  }

  Transfer transfer;
  transfer.curl = curl;
  transfer.max_body = options_.max_reply_bytes;
  // Zeroed so that curl_failure can tell whether libcurl wrote a detailed message.
  char error_text[CURL_ERROR_SIZE] = {};

  curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
  // libcurl keeps the pointer and does not copy the list, so `headers` must live through the
  // transfer.
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_text);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &on_header);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &on_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
  if (request.json_body) {
    // The explicit size keeps libcurl from measuring the body with strlen. The data itself is not
    // copied, so `request` must stay unchanged until the transfer ends.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.json_body->size()));
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.json_body->data());
  }
  // Setting POSTFIELDS has already made the request a POST. For DELETE only the method word is
  // replaced.
  if (request.method == "GET") {
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  } else if (request.method != "POST") {
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }

  const CURLcode code = curl_easy_perform(curl);
  // The handle must not point at this frame's buffers once we return.
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, nullptr);
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, nullptr);

  // Judged by the head and not by `code`: a deadline that strikes inside the body still leaves a
  // status worth returning.
  if (!transfer.head_complete) {
    if (code == CURLE_OK) return Error("the service sent no response head", ErrorKind::kIo);
    return curl_failure(code, error_text);
  }
  HttpResponse response;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &response.status);
  // Tested before `code`, because the aborted write also makes the transfer fail and its general
  // message would hide the cap. In both failing branches the partial body is dropped.
  if (transfer.too_large) {
    response.body_error =
        Error(fmt::format("the reply body is larger than {} bytes", options_.max_reply_bytes), ErrorKind::kTooLarge);
  } else if (code != CURLE_OK) {
    response.body_error = curl_failure(code, error_text);
  } else {
    response.body = std::move(transfer.body);
  }
  return response;
}

std::string encode_path_segment(std::string_view text) {
  // "." and ".." would be taken as steps through the path, not as a name.
  if (text == "." || text == "..") return text.size() == 1 ? "%2E" : "%2E%2E";
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                            c == '-' || c == '.' || c == '_' || c == '~';
    if (unreserved) {
      out.push_back(c);
    } else {
      // Unsigned, so a byte above 0x7F gives table indexes from 0 to 15: 0xC3 becomes "%C3". A
      // negative char would index before the table.
      const auto b = static_cast<unsigned char>(c);
      out.push_back('%');
      out.push_back(kHex[b >> 4]);
      out.push_back(kHex[b & 0x0F]);
    }
  }
  return out;
}

}  // namespace brv
