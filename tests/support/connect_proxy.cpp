/*
 * Runs a test CONNECT proxy on a loopback server that calls Handle once per accepted connection.
 * Handle reads the request head, checks the Proxy-Authorization credentials against public_id_ and
 * password_, records the outcome, and either answers with an error status or connects to a
 * loopback port and passes both sockets and stop_fd to Relay. MapPort and Requests share port_map_
 * and requests_ with the handler threads under mu_.
 */
#include "support/connect_proxy.hpp"

#include <openssl/evp.h>
#include <sys/socket.h>

#include "base/strings.hpp"

namespace tavro::testing {
namespace {

std::string DecodeBase64(std::string_view text) {
  // Rounds up to whole four-character groups of three bytes each; e.g. 6 characters reserve 2 × 3
  // = 6 bytes.
  std::string out(3 * ((text.size() + 3) / 4), '\0');
  const int n = ::EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  // A malformed value decodes to "", which has no colon, so Handle treats it like missing
  // credentials and answers 407.
  if (n < 0) return "";
  out.resize(static_cast<std::size_t>(n));
  // EVP_DecodeBlock counts the bytes that padding stands for.
  for (std::size_t i = text.size(); i > 0 && text[i - 1] == '='; --i) out.pop_back();
  return out;
}

}  // namespace

ConnectProxy::ConnectProxy(std::string public_id, std::string password)
    : public_id_(std::move(public_id)), password_(std::move(password)) {
  server_ = std::make_unique<LoopbackServer>([this](Socket c, int stop_fd) { Handle(std::move(c), stop_fd); });
}

std::string ConnectProxy::Address() const { return "127.0.0.1:" + std::to_string(port()); }

void ConnectProxy::MapPort(int vm_port, int local_port) {
  std::lock_guard lock(mu_);
  port_map_[vm_port] = local_port;
}

std::vector<ConnectProxy::Request> ConnectProxy::Requests() const {
  std::lock_guard lock(mu_);
  return requests_;
}

void ConnectProxy::Handle(Socket client, int stop_fd) {
  std::string head;
  // Reading stops at the blank line that ends the head or once 16384 bytes have arrived; an empty
  // read ends the connection with no answer at all.
  while (head.find("\r\n\r\n") == std::string::npos && head.size() < 16384) {
    const std::string more = ReceiveUpTo(client.fd(), 1, std::chrono::seconds(10));
    if (more.empty()) return;
    head += more;
  }
  const std::size_t head_end = head.find("\r\n\r\n");
  if (head_end == std::string::npos) return;
  // Bytes that arrived after the head already belong to the tunnel and are sent upstream before
  // relaying starts.
  const std::string rest = head.substr(head_end + 4);
  const auto lines = base::Split(head.substr(0, head_end), "\r\n");
  const auto request_line = base::Fields(lines[0]);

  Request request;
  // Only a three-field CONNECT request line sets a target; any other method or shape leaves it
  // empty, which later gives 400.
  if (request_line.size() == 3 && request_line[0] == "CONNECT") request.target = request_line[1];
  std::string credentials;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const auto colon = lines[i].find(':');
    if (colon == std::string::npos) continue;
    if (base::ToLowerASCII(lines[i].substr(0, colon)) != "proxy-authorization") continue;
    const auto value = base::Fields(lines[i].substr(colon + 1));
    // The header name is compared without case, and when several Basic headers appear, the last
    // one wins.
    if (value.size() == 2 && base::ToLowerASCII(value[0]) == "basic") credentials = DecodeBase64(value[1]);
  }

  // "<id>@<port>:<password>": the password is all after the first colon.
  int vm_port = -1;
  bool authorized = false;
  if (const auto colon = credentials.find(':'); colon != std::string::npos) {
    request.user = credentials.substr(0, colon);
    // rfind takes the last '@', so the id may itself contain '@'; e.g. user "a@b@8080" gives id
    // "a@b" and VM port 8080.
    const auto at = request.user.rfind('@');
    long long parsed = 0;
    if (at != std::string::npos && base::ParseInt(request.user.substr(at + 1), parsed)) {
      vm_port = static_cast<int>(parsed);
      // A user that parses but has the wrong id or password still fills request.user, so the
      // refusal is recorded with the name sent.
      authorized = request.user.substr(0, at) == public_id_ && credentials.substr(colon + 1) == password_;
    }
  }

  Socket upstream;
  // Checks run in this order: a missing target gives 400 even without credentials, then bad
  // credentials give 407, and only then is upstream dialed.
  if (request.target.empty()) {
    request.status = 400;
  } else if (!authorized) {
    request.status = 407;
  } else {
    int local_port = vm_port;
    {
      std::lock_guard lock(mu_);
      // A VM port with no mapping is dialed directly as the local port.
      if (auto it = port_map_.find(vm_port); it != port_map_.end()) local_port = it->second;
    }
    upstream = ConnectLoopback(local_port);
    request.status = upstream.valid() ? 200 : 502;
  }
  {
    std::lock_guard lock(mu_);
    // Every request whose head completed is recorded, refusals included, before any answer is
    // written.
    requests_.push_back(request);
  }
  switch (request.status) {
    case 200:
      SendAll(client.fd(), "HTTP/1.1 200 Connection established\r\n\r\n");
      break;
    case 407:
      SendAll(client.fd(),
              "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic realm=\"tavro\"\r\n"
              "Content-Length: 0\r\nConnection: close\r\n\r\n");
      return;
    default:
      SendAll(client.fd(), "HTTP/1.1 " + std::to_string(request.status) +
                               " Refused\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
      return;
  }
  if (!rest.empty() && !SendAll(upstream.fd(), rest)) return;
  Relay(client.fd(), upstream.fd(), stop_fd);
}

}  // namespace tavro::testing
