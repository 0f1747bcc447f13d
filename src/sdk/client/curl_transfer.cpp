#include "sdk/client/curl_transfer.hpp"

#include <curl/curl.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <optional>

#include "base/strings.hpp"
#include "sdk/settings.hpp"

namespace tavro::sdk {
namespace {

constexpr std::size_t kMaxPending = 1 << 20;  // pause the transfer beyond this much unread body

void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

class CurlTransfer final : public BodySource {
 public:
  CurlTransfer(const Request& request, std::chrono::milliseconds timeout)
      : ctx_(request.ctx),
        method_(request.method),
        url_(request.url),
        streaming_(request.streaming),
        max_body_(request.max_body) {
    GlobalInit();
    errbuf_[0] = '\0';
    easy_ = curl_easy_init();
    multi_ = curl_multi_init();
    curl_easy_setopt(easy_, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(easy_, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy_, CURLOPT_ERRORBUFFER, errbuf_);
    curl_easy_setopt(easy_, CURLOPT_HEADERFUNCTION, &CurlTransfer::OnHeader);
    curl_easy_setopt(easy_, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(easy_, CURLOPT_WRITEFUNCTION, &CurlTransfer::OnData);
    curl_easy_setopt(easy_, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(easy_, CURLOPT_XFERINFOFUNCTION, &CurlTransfer::OnProgress);
    curl_easy_setopt(easy_, CURLOPT_XFERINFODATA, this);
    curl_easy_setopt(easy_, CURLOPT_NOPROGRESS, 0L);
    // A stream is not asked for compression: libcurl would keep every byte unpacked from
    // one network read while the reader holds the transfer paused, however many.
    if (!streaming_) curl_easy_setopt(easy_, CURLOPT_ACCEPT_ENCODING, "");
    // The user's extra CAs join the system's store instead of replacing it (CURLOPT_CAINFO
    // would), so a bundle for a local proxy does not cut the way to public services.
    ca_bundle_ = settings::CABundle();
    if (!ca_bundle_.empty()) {
      curl_easy_setopt(easy_, CURLOPT_SSL_CTX_FUNCTION, &CurlTransfer::AddExtraCAs);
      curl_easy_setopt(easy_, CURLOPT_SSL_CTX_DATA, this);
      // A cached store would be shared beyond this transfer with our additions in it.
      curl_easy_setopt(easy_, CURLOPT_CA_CACHE_TIMEOUT, 0L);
    }

    // A stream's body may last as long as its context allows, but its headers are due
    // within the request time-out like any answer's.
    if (streaming_ && timeout.count() > 0) headers_deadline_ = base::Context::Clock::now() + timeout;
    if (streaming_) timeout = std::chrono::milliseconds(0);
    long timeout_ms = static_cast<long>(timeout.count());
    if (auto left = ctx_.Remaining()) {
      // Rounded up, so libcurl's clock never runs out before the context's deadline.
      const long left_ms = static_cast<long>(std::chrono::ceil<std::chrono::milliseconds>(*left).count());
      timeout_ms = timeout_ms > 0 ? std::min(timeout_ms, std::max(1L, left_ms)) : std::max(1L, left_ms);
    }
    if (timeout_ms > 0) curl_easy_setopt(easy_, CURLOPT_TIMEOUT_MS, timeout_ms);

    if (request.method == "GET") {
      curl_easy_setopt(easy_, CURLOPT_HTTPGET, 1L);
    } else if (request.method == "HEAD") {
      curl_easy_setopt(easy_, CURLOPT_NOBODY, 1L);
    } else {
      if (request.method != "POST") curl_easy_setopt(easy_, CURLOPT_CUSTOMREQUEST, request.method.c_str());
      if (request.body || request.method == "POST") {
        body_ = request.body.value_or("");
        curl_easy_setopt(easy_, CURLOPT_POST, 1L);
        curl_easy_setopt(easy_, CURLOPT_POSTFIELDS, body_.data());
        curl_easy_setopt(easy_, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body_.size()));
      }
    }
    for (const auto& [name, value] : request.headers) {
      header_list_ = curl_slist_append(header_list_, (name + ": " + value).c_str());
    }
    // No "Expect: 100-continue" round trip for larger bodies.
    header_list_ = curl_slist_append(header_list_, "Expect:");
    curl_easy_setopt(easy_, CURLOPT_HTTPHEADER, header_list_);
    curl_multi_add_handle(multi_, easy_);
  }

  ~CurlTransfer() override {
    curl_multi_remove_handle(multi_, easy_);
    curl_easy_cleanup(easy_);
    curl_multi_cleanup(multi_);
    curl_slist_free_all(header_list_);
  }

  CurlTransfer(const CurlTransfer&) = delete;
  CurlTransfer& operator=(const CurlTransfer&) = delete;

  // Drives the transfer until the final response headers are in.
  base::Result<void> AwaitHeaders() {
    while (!headers_done_ && !done_) {
      if (auto r = Pump(); !r) return r;
    }
    if (!headers_done_) return base::Fail(TransferError());
    return {};
  }

  // Drives the transfer to its end.
  base::Result<std::string> ReadRest() {
    while (!done_) {
      if (auto r = Pump(); !r) return base::Fail(r.error());
    }
    if (result_ != CURLE_OK) return base::Fail(TransferError());
    return pending_.substr(offset_);
  }

  base::Result<std::size_t> Read(char* buf, std::size_t n) override {
    while (offset_ == pending_.size()) {
      if (done_) {
        if (result_ != CURLE_OK) return base::Fail(TransferError());
        return std::size_t{0};
      }
      if (auto r = Pump(); !r) return base::Fail(r.error());
    }
    const std::size_t k = std::min(n, pending_.size() - offset_);
    std::memcpy(buf, pending_.data() + offset_, k);
    offset_ += k;
    if (offset_ == pending_.size()) {
      pending_.clear();
      offset_ = 0;
    }
    return k;
  }

  int status() const { return status_; }
  HeaderList TakeHeaders() { return std::move(headers_); }

 private:
  // Called by libcurl once the system's CAs are in the TLS context's store.
  static CURLcode AddExtraCAs(CURL*, void* ssl_ctx, void* self_ptr) {
    auto* self = static_cast<CurlTransfer*>(self_ptr);
    X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(ssl_ctx));
    if (store != nullptr && X509_STORE_load_file(store, self->ca_bundle_.c_str()) == 1) return CURLE_OK;
    ERR_clear_error();
    self->ca_error_ = fmt::format("TAVRO_CA_BUNDLE {} could not be loaded as PEM certificates", self->ca_bundle_);
    return CURLE_SSL_CACERT_BADFILE;
  }

  static std::size_t OnHeader(char* data, std::size_t size, std::size_t count, void* self_ptr) {
    auto* self = static_cast<CurlTransfer*>(self_ptr);
    std::string_view line(data, size * count);
    self->header_bytes_ += line.size();
    if (self->header_bytes_ > kMaxResponseHeaders) {
      self->limit_error_ = BodyTooLarge(kMaxResponseHeaders, "response headers");
      return 0;  // ends the transfer
    }
    const std::string_view trimmed = base::TrimView(line);
    if (trimmed.rfind("HTTP/", 0) == 0) {
      self->headers_.clear();
      self->compressed_ = false;
      const auto sp = trimmed.find(' ');
      long long code = 0;
      if (sp != std::string_view::npos && base::ParseInt(trimmed.substr(sp + 1, 3), code)) {
        self->status_ = static_cast<int>(code);
      }
    } else if (trimmed.empty()) {
      // The end of a header block; interim (1xx) responses are followed by the real one.
      if (self->status_ >= 200) self->headers_done_ = true;
    } else if (const auto colon = trimmed.find(':'); colon != std::string_view::npos) {
      self->headers_.emplace_back(std::string(trimmed.substr(0, colon)),
                                  std::string(base::TrimView(trimmed.substr(colon + 1))));
      // Kept apart: the headers are handed over before the body is read.
      const auto& [name, value] = self->headers_.back();
      if (base::EqualFold(name, "Content-Encoding") && !base::EqualFold(value, "identity")) self->compressed_ = true;
    }
    return size * count;
  }

  static std::size_t OnData(char* data, std::size_t size, std::size_t count, void* self_ptr) {
    auto* self = static_cast<CurlTransfer*>(self_ptr);
    self->headers_done_ = true;
    if (self->streaming_ && self->pending_.size() - self->offset_ >= kMaxPending) {
      self->paused_ = true;
      return CURL_WRITEFUNC_PAUSE;
    }
    if (!self->streaming_ && self->pending_.size() + size * count > self->max_body_) {
      self->limit_error_ = BodyTooLarge(self->max_body_);
      return 0;  // ends the transfer
    }
    self->pending_.append(data, size * count);
    return size * count;
  }

  // Sees the body's bytes as they come off the network, before any unpacking: a
  // compressed answer is bounded even when it unpacks to little or nothing.
  static int OnProgress(void* self_ptr, curl_off_t, curl_off_t downloaded, curl_off_t, curl_off_t) {
    auto* self = static_cast<CurlTransfer*>(self_ptr);
    if (self->streaming_ || downloaded <= 0 || static_cast<std::size_t>(downloaded) <= self->max_body_) return 0;
    self->limit_error_ = BodyTooLarge(self->max_body_, self->compressed_ ? "compressed response body" : "response body");
    return 1;  // ends the transfer
  }

  base::Result<void> Pump() {
    if (paused_ && pending_.size() - offset_ < kMaxPending) {
      paused_ = false;
      curl_easy_pause(easy_, CURLPAUSE_CONT);
    }
    int running = 0;
    curl_multi_perform(multi_, &running);
    int queued = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi_, &queued)) {
      if (msg->msg == CURLMSG_DONE) {
        done_ = true;
        result_ = msg->data.result;
        // libcurl's own clock stands in for the context's deadline: when it ran out first,
        // the caller still hears that its deadline passed, in the context's words.
        if (result_ == CURLE_OPERATION_TIMEDOUT && ctx_.DeadlineExceeded()) ctx_error_ = ctx_.Err().Message();
      }
    }
    if (done_) return {};
    if (!headers_done_ && headers_deadline_ && base::Context::Clock::now() >= *headers_deadline_) {
      done_ = true;
      result_ = CURLE_OPERATION_TIMEDOUT;
      ctx_error_ = "no response headers within the request time-out";
      return base::Fail(TransferError());
    }
    if (ctx_.Done()) {
      done_ = true;
      result_ = CURLE_ABORTED_BY_CALLBACK;
      ctx_error_ = ctx_.Err().Message();
      return base::Fail(TransferError());
    }
    if (paused_) return {};  // nothing to wait for until the reader drains
    int wait_ms = 100;
    if (auto left = ctx_.Remaining()) {
      wait_ms = static_cast<int>(std::clamp<long long>(
          std::chrono::duration_cast<std::chrono::milliseconds>(*left).count() + 1, 1, 100));
    }
    curl_multi_poll(multi_, nullptr, 0, wait_ms, nullptr);
    return {};
  }

  base::Error TransferError() const {
    std::string detail = limit_error_    ? limit_error_->Message()
                         : !ca_error_.empty() ? ca_error_
                         : !ctx_error_.empty() ? ctx_error_
                         : errbuf_[0] != '\0' ? std::string(errbuf_)
                                              : std::string(curl_easy_strerror(result_));
    // A transfer that ran out of time carries ETIMEDOUT, so callers can tell "no answer
    // yet" (the server may still act on the request) from a refusal.
    const bool timed_out = result_ == CURLE_OPERATION_TIMEDOUT || (!ctx_error_.empty() && ctx_.DeadlineExceeded());
    // An answer refused for its size would be as large the next time: kTooLarge makes
    // the refusal final.
    const int code = limit_error_ ? kTooLarge : NothingSent() ? kNotSent : timed_out ? ETIMEDOUT : 0;
    return base::Error(fmt::format("{} \"{}\": {}", method_, url_, detail), code);
  }

  // No byte of the request left this process (the connection could not be made, or
  // failed before the request went out).
  bool NothingSent() const {
    long sent = 0;
    return curl_easy_getinfo(easy_, CURLINFO_REQUEST_SIZE, &sent) == CURLE_OK && sent == 0;
  }

  base::Context ctx_;
  std::string method_;
  std::string url_;
  bool streaming_;
  std::size_t max_body_;
  std::optional<base::Context::Clock::time_point> headers_deadline_;
  std::string body_;
  CURL* easy_ = nullptr;
  CURLM* multi_ = nullptr;
  curl_slist* header_list_ = nullptr;
  char errbuf_[CURL_ERROR_SIZE];

  int status_ = 0;
  HeaderList headers_;
  bool headers_done_ = false;
  bool compressed_ = false;  // the body on the wire is packed (Content-Encoding)
  bool done_ = false;
  bool paused_ = false;
  CURLcode result_ = CURLE_OK;
  std::string ctx_error_;
  std::optional<base::Error> limit_error_;
  std::string ca_bundle_;
  std::string ca_error_;
  std::size_t header_bytes_ = 0;
  std::string pending_;
  std::size_t offset_ = 0;
};

base::Result<Response> Exchange(const Request& request, std::chrono::milliseconds timeout) {
  auto transfer = std::make_unique<CurlTransfer>(request, timeout);
  if (auto r = transfer->AwaitHeaders(); !r) return base::Fail(r.error());
  const int status = transfer->status();
  HeaderList headers = transfer->TakeHeaders();
  if (request.streaming) return Response(status, std::move(headers), std::move(transfer), request.max_body);
  auto body = transfer->ReadRest();
  if (!body) return base::Fail(body.error());
  return Response(status, std::move(headers), std::make_unique<StringBody>(std::move(*body)), request.max_body);
}

base::Result<std::string> URLPath(const std::string& url) {
  GlobalInit();
  CURLU* u = curl_url();
  const CURLUcode rc = curl_url_set(u, CURLUPART_URL, url.c_str(), 0);
  if (rc != CURLUE_OK) {
    curl_url_cleanup(u);
    return base::Fail(base::Error(fmt::format("parse \"{}\": {}", url, curl_url_strerror(rc))));
  }
  char* path = nullptr;
  std::string out;
  if (curl_url_get(u, CURLUPART_PATH, &path, 0) == CURLUE_OK && path != nullptr) out = path;
  curl_free(path);
  curl_url_cleanup(u);
  return out;
}

}  // namespace tavro::sdk
