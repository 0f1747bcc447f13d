#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context.hpp"
#include "base/result.hpp"

namespace tavro::sdk {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// The most bytes of an answer's body the client takes, compressed and unpacked alike,
// unless a request asks for more: a server must not be able to fill our memory.
inline constexpr std::size_t kDefaultMaxBody = std::size_t{8} << 20;
// The most bytes of response headers taken from one exchange.
inline constexpr std::size_t kMaxResponseHeaders = std::size_t{256} << 10;

// "8 MiB", "256 KiB", "100 bytes".
std::string ByteCount(std::size_t n);
// "<what> larger than <limit>", the error of an answer past its cap.
base::Error BodyTooLarge(std::size_t limit, std::string_view what = "response body");

// One HTTP request as the client builds it. The body is kept whole so that every
// retry sends it again in full.
struct Request {
  std::string method;
  std::string url;
  HeaderList headers;
  std::optional<std::string> body;
  base::Context ctx;
  // The body is read as it arrives and only `ctx` bounds the exchange (event streams);
  // otherwise the client's overall time-out applies and the body is read before Do returns.
  bool streaming = false;
  // True when an attempt that may have reached the server can be sent again. GET, HEAD
  // and DELETE always can. A request that creates or changes something is repeated only
  // when it cannot have been acted on (no connection was made, or the server said 503),
  // unless it is marked here because repeating it is harmless (the heartbeat).
  bool repeatable = false;
  // The most body bytes taken (see kDefaultMaxBody). A streaming body is read line by
  // line under the reader's own line limit; this bounds only reading it whole.
  std::size_t max_body = kDefaultMaxBody;

  // Sets a header, replacing earlier values of the same name (names are case-insensitive).
  void SetHeader(std::string_view name, std::string value);
  std::optional<std::string> Header(std::string_view name) const;
};

// Where a response body comes from: a buffer, or a transfer still in progress.
class BodySource {
 public:
  virtual ~BodySource() = default;
  // Up to n bytes; 0 at the end of the body.
  virtual base::Result<std::size_t> Read(char* buf, std::size_t n) = 0;
};

// A response: status, headers and a body that is closed when the response goes.
class Response {
 public:
  Response() = default;
  Response(int status, HeaderList headers, std::unique_ptr<BodySource> body,
           std::size_t max_body = kDefaultMaxBody)
      : status(status), headers(std::move(headers)), body_(std::move(body)), max_body_(max_body) {}

  int status = 0;
  HeaderList headers;

  // The rest of the body; more than the request's max_body is an error.
  base::Result<std::string> ReadAll();
  // The next line without its "\n" and a "\r" right before it; nullopt at the end.
  // The last line may end without "\n". A line longer than max_line bytes is an error.
  base::Result<std::optional<std::string>> ReadLine(std::size_t max_line);
  // Ends the transfer now (the destructor does the same).
  void Close();

 private:
  base::Result<bool> Fill();  // false at the end of the body

  std::unique_ptr<BodySource> body_;
  std::size_t max_body_ = kDefaultMaxBody;
  std::string buffer_;
  std::size_t offset_ = 0;
  bool eof_ = false;
};

// A body held in memory.
class StringBody final : public BodySource {
 public:
  explicit StringBody(std::string data) : data_(std::move(data)) {}
  base::Result<std::size_t> Read(char* buf, std::size_t n) override;

 private:
  std::string data_;
  std::size_t offset_ = 0;
};

}  // namespace tavro::sdk
