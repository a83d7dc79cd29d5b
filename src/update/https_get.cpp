/*
 * Runs one blocking GET by loading a curl easy handle with the caller's limits and letting curl
 * call back into a Transfer on the stack. on_body hands chunks to the sink and on_progress polls
 * the stop check; either can leave its text in the Transfer and make curl abort. failure_text then
 * turns curl's code, or that stored text, into the returned error. The URL helpers stand apart
 * from the transfer, except that https_get uses url_scheme to refuse an address before it
 * connects.
 */
#include "update/https_get.hpp"

#include <memory>
#include <mutex>

#include <curl/curl.h>

namespace ulvane::update {

namespace {

// Both parse_url and https_get start here, so whichever runs first does curl's global setup.
// call_once makes other threads wait until it has finished.
void curl_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct EasyDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

// The pointers borrow https_get's arguments. That holds because curl_easy_perform blocks, so the
// callbacks run only while those arguments are alive.
struct Transfer {
  CURL* curl = nullptr;
  const HttpsLimits* limits = nullptr;
  const BodySink* sink = nullptr;
  const StopCheck* stop = nullptr;
  std::uint64_t received = 0;
  std::optional<std::string> stop_reason;  // why a callback stopped the transfer
};

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  // A nonzero return makes curl end with CURLE_ABORTED_BY_CALLBACK, which failure_text maps back
  // to the stored reason.
  if (auto err = (*t->stop)()) {
    t->stop_reason = std::move(*err);
    return 1;
  }
  return 0;
}

size_t on_body(char* data, size_t, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  long status = 0;
  curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &status);
  // Returning n claims the bytes as handled, so curl finishes normally and the caller gets the
  // status, such as 404, instead of a write error.
  if (status < 200 || status > 299) return n;  // an error answer's body is of no use
  // Counted before the sink sees the chunk: with a limit of 1000 and 900 received, a chunk of 200
  // makes 1100 and is refused whole. This also bounds a body whose length was not announced.
  // Returning 0 gives CURLE_WRITE_ERROR.
  t->received += n;
  if (t->received > t->limits->max_bytes) {
    t->stop_reason = "the " + t->limits->what + " is larger than the limit of " +
                     std::to_string(t->limits->max_bytes) + " bytes";
    return 0;
  }
  // Curl reports -1 for an unknown length, which becomes an empty optional; 0 stays a real size.
  curl_off_t length = -1;
  curl_easy_getinfo(t->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
  std::optional<std::uint64_t> size;
  if (length >= 0) size = static_cast<std::uint64_t>(length);
  if (auto err = (*t->sink)(std::string_view(data, n), size)) {
    t->stop_reason = std::move(*err);
    return 0;
  }
  return n;
}

std::string failure_text(CURLcode rc, const Transfer& t, const char* detail) {
  const std::string what = t.limits->what;
  const std::string extra = detail[0] ? std::string(" (") + detail + ")" : std::string();
  switch (rc) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return "update request failed: couldn't resolve the update server's name" + extra;
    case CURLE_COULDNT_CONNECT:
      return "update request failed: couldn't connect to the update server" + extra;
    case CURLE_OPERATION_TIMEDOUT:
      return "update request timed out while fetching the " + what + extra;
    case CURLE_UNSUPPORTED_PROTOCOL:
      return "the update server redirected to an address that is not https; insecure transport is refused";
    case CURLE_TOO_MANY_REDIRECTS:
      return "the update server redirected more than 5 times";
    // Here curl itself refused the size, so no callback stored a reason and the text is built
    // again.
    case CURLE_FILESIZE_EXCEEDED:
      return "the " + what + " is larger than the limit of " + std::to_string(t.limits->max_bytes) + " bytes";
    case CURLE_WRITE_ERROR:
    case CURLE_ABORTED_BY_CALLBACK:
      // Without a stored reason the failure is curl's own, and the general text at the end is
      // used.
      if (t.stop_reason) return *t.stop_reason;
      break;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CERTPROBLEM:
      return "the update server's certificate was not accepted" + extra;
    case CURLE_PARTIAL_FILE:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
      return "update request failed: the connection ended before the whole " + what + " arrived" + extra;
    default:
      break;
  }
  return "the " + what + " transfer failed: " + curl_easy_strerror(rc) + extra;
}

}  // namespace

// Returns the URL as curl writes it back, which may differ from the input. The copy into a
// std::string supplies the terminating NUL that a string_view lacks, and curl's result must be
// freed with curl_free.
std::expected<std::string, std::string> parse_url(std::string_view text) {
  curl_once();
  std::unique_ptr<CURLU, UrlDeleter> u(curl_url());
  const std::string s(text);
  const CURLUcode rc = curl_url_set(u.get(), CURLUPART_URL, s.c_str(), 0);
  if (rc != CURLUE_OK) return std::unexpected(std::string(curl_url_strerror(rc)));
  char* full = nullptr;
  if (curl_url_get(u.get(), CURLUPART_URL, &full, 0) != CURLUE_OK) return std::unexpected("the URL has no form");
  std::string out(full);
  curl_free(full);
  return out;
}

std::string url_scheme(const std::string& url) {
  std::string scheme = url.substr(0, url.find(':'));
  for (char& c : scheme)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return scheme;
}

std::expected<long, std::string> https_get(const std::string& url, const std::optional<std::filesystem::path>& ca_file,
                                           const HttpsLimits& limits, const BodySink& sink, const StopCheck& stop) {
  curl_once();
  if (url_scheme(url) != "https")
    return std::unexpected("the " + limits.what + " address is not https; insecure transport is refused");
  std::unique_ptr<CURL, EasyDeleter> curl(curl_easy_init());
  if (!curl) return std::unexpected("the " + limits.what + " transfer could not be set up");
  CURL* c = curl.get();
  Transfer t{c, &limits, &sink, &stop, 0, std::nullopt};
  char errbuf[CURL_ERROR_SIZE] = "";
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  // Keeps curl from using signals for its timeouts, which would disturb other threads.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  if (ca_file) curl_easy_setopt(c, CURLOPT_CAINFO, ca_file->c_str());
  // Curl reads 0 as no overall limit.
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(limits.total.count()));
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.connect.count()));
  if (limits.low_speed_bytes > 0) {
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, limits.low_speed_bytes);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, static_cast<long>(limits.low_speed_time.count()));
  }
  curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(limits.max_bytes));
  curl_easy_setopt(c, CURLOPT_USERAGENT, "ulvane-updater");
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
  // Curl leaves progress calls off by default; setting NOPROGRESS to 0 is what makes it call
  // on_progress.
  if (stop) {
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  }
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
  const CURLcode rc = curl_easy_perform(c);
  // An HTTP error status still counts as CURLE_OK here, so a caller must check the returned status
  // itself.
  if (rc != CURLE_OK) return std::unexpected(failure_text(rc, t, errbuf));
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  return status;
}

}  // namespace ulvane::update
