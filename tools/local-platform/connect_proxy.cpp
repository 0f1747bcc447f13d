/*
 * Runs an HTTP CONNECT proxy on the loopback interface, serving plain HTTP and, when a certificate
 * is configured, TLS on the same port. Start binds the socket and launches AcceptLoop, which hands
 * each accepted socket to its own Serve thread, and joins those threads once their Conn is marked
 * finished. Serve reads the request head and checks Basic credentials whose user is "<public
 * id>@<port>". It then asks the configured resolver for a loopback port, connects to it and relays
 * bytes both ways. A Conn is shared by its Serve thread and by Tunnels, CloseTunnelsOf and Stop:
 * its own mutex guards the descriptors, while the proxy's mu_ guards workers_, tunnels_ and
 * next_id_.
 */
#include "local-platform/connect_proxy.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <chrono>

#include "base/clock.hpp"
#include "base/strings.hpp"
#include "local-platform/net_util.hpp"
#include "local-platform/random_ids.hpp"
#include "local-platform/time_format.hpp"

namespace tavro::local_platform {

// Held through shared_ptr by the Serve thread, the workers_ list and, once established, tunnels_,
// so it outlives the thread that closes it.
struct ConnectProxy::Conn {
  int fd = -1;
  SSL* ssl = nullptr;
  int upstream = -1;
  std::string remote;
  // Set last by finish(); the acceptor joins the thread only after seeing it, and Tunnels reports
  // the tunnel as closed from then on.
  std::atomic<bool> finished{false};
  std::mutex mu;   // guards fd/upstream against shutdown() from other threads while closing
  // Once true, Interrupt does nothing, so shutdown is never called on descriptor numbers that
  // finish() has already closed and the process may have reused.
  bool closed = false;
  // Tunnel facts, filled once established.
  uint64_t id = 0;
  std::string public_id;
  int vm_port = 0;
  int target_port = 0;
  std::string opened_at;
  std::string closed_at;
  // Atomic because Tunnels reads the counters while the Serve thread adds to them.
  std::atomic<uint64_t> bytes_up{0};    // client to VM
  std::atomic<uint64_t> bytes_down{0};  // VM to client

  // Uses shutdown rather than close, so the Serve thread's blocked poll or read returns and that
  // thread runs finish() itself, keeping closing in one place.
  void Interrupt() {
    std::lock_guard lock(mu);
    if (closed) return;
    if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
    if (upstream >= 0) ::shutdown(upstream, SHUT_RDWR);
  }
};

namespace {

// Checked before each read of up to 16 KiB, so a head can reach about 32 KiB before it is refused.
constexpr std::size_t kMaxHead = 16 * 1024;
// Applies only to the first byte, the TLS handshake and the head; it is cleared once the head is
// read.
constexpr int kHeadTimeoutSeconds = 10;

// Zero seconds means no timeout; a setsockopt failure is ignored.
void SetRecvTimeout(int fd, int seconds) {
  timeval tv{seconds, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
}

// Returns the byte count, 0 on an orderly close (a TLS close_notify), or -1 on any other failure,
// including a receive timeout; callers treat 0 and -1 alike. The OpenSSL error queue is cleared so
// a stale error cannot show up against a later call on this thread.
ssize_t ReadSome(int fd, SSL* ssl, char* buf, std::size_t n) {
  if (ssl != nullptr) {
    const int r = SSL_read(ssl, buf, static_cast<int>(n));
    if (r > 0) return r;
    const int err = SSL_get_error(ssl, r);
    ERR_clear_error();
    return err == SSL_ERROR_ZERO_RETURN ? 0 : -1;
  }
  while (true) {
    const ssize_t r = ::recv(fd, buf, n, 0);
    if (r < 0 && errno == EINTR) continue;
    return r;
  }
}

// Loops until every byte is written; MSG_NOSIGNAL turns a write to a closed peer into a failed
// send instead of a SIGPIPE that would end the process.
bool WriteAll(int fd, SSL* ssl, std::string_view data) {
  while (!data.empty()) {
    ssize_t w;
    if (ssl != nullptr) {
      const int r = SSL_write(ssl, data.data(), static_cast<int>(data.size()));
      if (r <= 0) {
        ERR_clear_error();
        return false;
      }
      w = r;
    } else {
      w = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) return false;
    }
    data.remove_prefix(static_cast<std::size_t>(w));
  }
  return true;
}

// Content-Length counts the newline appended to the body: body "x" gives Content-Length 2 and
// "x\n".
std::string ProxyReply(int status, std::string_view reason, std::string_view body, bool auth_challenge) {
  std::string head = fmt::format("HTTP/1.1 {} {}\r\n", status, reason);
  if (auth_challenge) head += "Proxy-Authenticate: Basic realm=\"tavro\"\r\n";
  head += fmt::format("Content-Type: text/plain; charset=utf-8\r\nContent-Length: {}\r\nConnection: close\r\n\r\n",
                      body.size() + 1);
  return head + std::string(body) + "\n";
}

// Any other status, such as one the resolver chooses, gets the generic "Error".
std::string_view ReasonPhrase(int status) {
  switch (status) {
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 407: return "Proxy Authentication Required";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    default: return "Error";
  }
}

}  // namespace

// The scheme is matched without regard to case, and the decoded text is split at its first colon,
// so a password may contain colons but a user may not. With padding, an 8-character value ending
// in "==" decodes to 6 bytes, and the loop below trims it to 4.
bool ParseBasicCredentials(std::string_view value, std::string& user, std::string& password) {
  value = base::TrimView(value);
  const auto space = value.find(' ');
  if (space == std::string_view::npos || base::ToLowerASCII(value.substr(0, space)) != "basic") return false;
  const std::string encoded(base::TrimView(value.substr(space + 1)));
  if (encoded.empty() || encoded.size() % 4 != 0 || encoded.size() > 4096) return false;
  std::string decoded(encoded.size() / 4 * 3 + 1, '\0');
  const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(decoded.data()),
                                reinterpret_cast<const unsigned char*>(encoded.data()), static_cast<int>(encoded.size()));
  if (n < 0) return false;
  std::size_t len = static_cast<std::size_t>(n);
  // EVP_DecodeBlock counts the padding as zero bytes.
  for (auto it = encoded.rbegin(); it != encoded.rend() && *it == '='; ++it) --len;
  decoded.resize(len);
  const auto colon = decoded.find(':');
  if (colon == std::string::npos) return false;
  user = decoded.substr(0, colon);
  password = decoded.substr(colon + 1);
  return true;
}

// Splits at the last '@', so a public id may itself contain '@': "abc@8080" gives "abc" and 8080,
// while "@80", "abc@0" and "abc@123456" are rejected.
bool ParseProxyUser(std::string_view user, std::string& public_id, int& port) {
  const auto at = user.rfind('@');
  if (at == std::string_view::npos || at == 0) return false;
  long long p = 0;
  const std::string_view digits = user.substr(at + 1);
  if (digits.empty() || digits.size() > 5 || digits.find_first_not_of("0123456789") != std::string_view::npos ||
      !base::ParseInt(digits, p) || p < 1 || p > 65535) {
    return false;
  }
  public_id = std::string(user.substr(0, at));
  port = static_cast<int>(p);
  return true;
}

// On a TLS setup failure the first queued OpenSSL error is reported. A configured port of 0 lets
// the kernel choose one, and getsockname below records the real port in port_.
base::Result<std::unique_ptr<ConnectProxy>> ConnectProxy::Start(ConnectProxyConfig config) {
  std::unique_ptr<ConnectProxy> proxy(new ConnectProxy(std::move(config)));
  auto& c = proxy->config_;
  if (!c.cert_path.empty()) {
    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    if (ctx == nullptr || SSL_CTX_use_certificate_chain_file(ctx, c.cert_path.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(ctx, c.key_path.c_str(), SSL_FILETYPE_PEM) != 1) {
      const unsigned long code = ERR_get_error();
      char buf[256] = "unknown error";
      if (code != 0) ERR_error_string_n(code, buf, sizeof buf);
      ERR_clear_error();
      if (ctx != nullptr) SSL_CTX_free(ctx);
      return base::Failf("proxy TLS: {}", buf);
    }
    proxy->tls_ = ctx;
  }
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return base::Fail(base::ErrnoError("socket", errno));
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(c.port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 64) != 0) {
    const int err = errno;
    ::close(fd);
    return base::Fail(base::ErrnoError(fmt::format("proxy: listen on 127.0.0.1:{}", c.port), err));
  }
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  proxy->listen_fd_ = fd;
  proxy->port_ = ntohs(addr.sin_port);
  // Written by Stop to wake the acceptor's poll; if this fails, returning drops the proxy, whose
  // destructor closes the listening socket.
  proxy->wake_fd_ = ::eventfd(0, EFD_CLOEXEC);
  if (proxy->wake_fd_ < 0) return base::Fail(base::ErrnoError("eventfd", errno));
  // The raw pointer stays valid because the destructor calls Stop, which joins this thread before
  // any member is released.
  proxy->acceptor_ = std::thread([p = proxy.get()] { p->AcceptLoop(); });
  return proxy;
}

// Stop comes first so no thread still uses the sockets or the TLS context when they are freed.
ConnectProxy::~ConnectProxy() {
  Stop();
  if (listen_fd_ >= 0) ::close(listen_fd_);
  if (wake_fd_ >= 0) ::close(wake_fd_);
  if (tls_ != nullptr) SSL_CTX_free(tls_);
}

// The one-second poll timeout means stopping_ is checked, and finished threads are joined, at
// least once a second even with no traffic.
void ConnectProxy::AcceptLoop() {
  while (!stopping_) {
    pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
    const int n = ::poll(fds, 2, 1000);
    // Checked again after poll so that the wakeup from Stop never leads to accepting one more
    // connection.
    if (stopping_) break;
    {
      // Finished connections are joined here so threads never pile up.
      std::lock_guard lock(mu_);
      for (auto it = workers_.begin(); it != workers_.end();) {
        if (it->second->finished) {
          it->first.join();
          it = workers_.erase(it);
        } else {
          ++it;
        }
      }
    }
    // Reaching here on a timeout or on the eventfd alone accepts nothing.
    if (n <= 0 || (fds[0].revents & POLLIN) == 0) continue;
    sockaddr_in peer{};
    socklen_t len = sizeof peer;
    const int client = ::accept4(listen_fd_, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_CLOEXEC);
    if (client < 0) continue;
    int one = 1;
    ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    auto conn = std::make_shared<Conn>();
    conn->fd = client;
    char ip[INET_ADDRSTRLEN] = "";
    ::inet_ntop(AF_INET, &peer.sin_addr, ip, sizeof ip);
    conn->remote = fmt::format("{}:{}", ip, ntohs(peer.sin_port));
    std::lock_guard lock(mu_);
    workers_.emplace_back(std::thread([this, conn] { Serve(conn); }), conn);
  }
}

// Each return path ends in finish(), which closes the connection's sockets and marks the Conn
// finished.
void ConnectProxy::Serve(const std::shared_ptr<Conn>& conn) {
  const auto started = std::chrono::steady_clock::now();
  LoggedRequest logged;
  logged.server = "proxy";
  logged.remote = conn->remote;
  // Closing under conn->mu together with setting closed keeps a concurrent Interrupt off the
  // closed descriptors; finished is set only after cleanup, so the acceptor's join never waits on
  // this work.
  auto finish = [&] {
    {
      std::lock_guard lock(conn->mu);
      conn->closed = true;
      if (conn->ssl != nullptr) SSL_free(conn->ssl);
      conn->ssl = nullptr;
      if (conn->fd >= 0) ::close(conn->fd);
      if (conn->upstream >= 0) ::close(conn->upstream);
      conn->fd = conn->upstream = -1;
    }
    if (!conn->opened_at.empty()) conn->closed_at = IsoTimeMillis(base::SystemClock::now());
    conn->finished = true;
  };
  // The duration is measured from the start of Serve, so it includes the handshake and the reading
  // of the head.
  auto log = [&](int status) {
    logged.status = status;
    logged.duration_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
    if (config_.log) config_.log(logged);
  };

  const int fd = conn->fd;
  SetRecvTimeout(fd, kHeadTimeoutSeconds);
  unsigned char first = 0;
  // MSG_PEEK leaves the byte in place for SSL_accept or the head read; a client that sends nothing
  // within the timeout is closed without a log entry.
  if (::recv(fd, &first, 1, MSG_PEEK) != 1) return finish();
  SSL* ssl = nullptr;
  // A plain-text client starts with a letter of its method, so without TLS, or with another first
  // byte, the connection is served unencrypted.
  if (first == 0x16 && tls_ != nullptr) {  // a TLS handshake record
    ssl = SSL_new(tls_);
    {
      std::lock_guard lock(conn->mu);
      conn->ssl = ssl;
    }
    SSL_set_fd(ssl, fd);
    if (SSL_accept(ssl) != 1) {
      ERR_clear_error();
      return finish();
    }
  }

  std::string head;
  char buf[16384];
  std::size_t end = std::string::npos;
  while ((end = head.find("\r\n\r\n")) == std::string::npos) {
    if (head.size() > kMaxHead) {
      (void)WriteAll(fd, ssl, ProxyReply(400, "Bad Request", "request head too large", false));
      log(400);
      return finish();
    }
    const ssize_t n = ReadSome(fd, ssl, buf, sizeof buf);
    if (n <= 0) return finish();
    head.append(buf, static_cast<std::size_t>(n));
  }
  // For example, a client that sends its TLS hello without waiting for the 200 reply; these bytes
  // are passed upstream once the tunnel is open.
  std::string early = head.substr(end + 4);  // bytes the client sent right after the head
  head.resize(end);
  // Zero removes the timeout, so an idle tunnel is not cut.
  SetRecvTimeout(fd, 0);

  const auto lines = base::Split(head, "\r\n");
  const auto request_line = base::Fields(lines[0]);
  if (request_line.size() != 3) {
    (void)WriteAll(fd, ssl, ProxyReply(400, "Bad Request", "malformed request line", false));
    log(400);
    return finish();
  }
  logged.method = request_line[0];
  logged.path = request_line[1];
  // If the header appears more than once, the last value wins; header names are compared without
  // regard to case.
  std::string auth;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const auto colon = lines[i].find(':');
    if (colon == std::string::npos) continue;
    std::string name = base::Trim(lines[i].substr(0, colon));
    std::string value = base::Trim(lines[i].substr(colon + 1));
    if (base::ToLowerASCII(name) == "proxy-authorization") auth = value;
    logged.headers.emplace_back(std::move(name), std::move(value));
  }
  // Only a 407 reply carries the Basic challenge, which prompts clients to retry with credentials.
  auto refuse = [&](int status, std::string_view body) {
    (void)WriteAll(fd, ssl, ProxyReply(status, ReasonPhrase(status), body, status == 407));
    log(status);
    finish();
  };
  // The target in the request line is not used; the destination comes from the credentials alone.
  if (request_line[0] != "CONNECT") return refuse(405, "only CONNECT is served here");

  std::string user, password, public_id;
  int vm_port = 0;
  // A missing header, a wrong password and a malformed user all get the same 407.
  if (auth.empty() || !ParseBasicCredentials(auth, user, password) || !SecretEquals(password, config_.password) ||
      !ParseProxyUser(user, public_id, vm_port)) {
    return refuse(407, "proxy authentication required: user \"<VM public id>@<port>\" and the proxy password");
  }

  // On success the resolver returns status 0 and a port; any other status is sent back with its
  // reason.
  const ProxyTarget target = config_.resolver ? config_.resolver(public_id, vm_port)
                                              : ProxyTarget{0, 502, "no VMs here"};
  if (target.status != 0) return refuse(target.status, target.reason);
  auto upstream = ConnectLoopback(target.port, std::chrono::seconds(5));
  if (!upstream) return refuse(502, fmt::format("port {} of VM {} refused the connection", vm_port, public_id));
  {
    std::lock_guard lock(conn->mu);
    conn->upstream = *upstream;
  }
  const int up = *upstream;
  int one = 1;
  ::setsockopt(up, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);

  {
    // Under mu_ so ids stay unique and Tunnels and CloseTunnelsOf see the tunnel fully filled in.
    std::lock_guard lock(mu_);
    conn->id = next_id_++;
    conn->public_id = public_id;
    conn->vm_port = vm_port;
    conn->target_port = target.port;
    conn->opened_at = IsoTimeMillis(base::SystemClock::now());
    tunnels_.push_back(conn);
  }
  // Logged as 200 even when the reply cannot be sent, because the upstream connection was already
  // made.
  if (!WriteAll(fd, ssl, "HTTP/1.1 200 Connection established\r\n\r\n")) {
    log(200);
    return finish();
  }
  log(200);
  if (!early.empty()) {
    if (!WriteAll(up, nullptr, early)) return finish();
    conn->bytes_up += early.size();
  }

  bool client_open = true, upstream_open = true;
  // Ending one side only half-closes the other, and the loop reads the remaining side until it
  // ends too; stopping_ is seen at least once a second.
  while ((client_open || upstream_open) && !stopping_) {
    pollfd fds[2];
    nfds_t count = 0;
    int client_slot = -1, upstream_slot = -1;
    if (client_open) {
      client_slot = static_cast<int>(count);
      fds[count++] = {fd, POLLIN, 0};
    }
    if (upstream_open) {
      upstream_slot = static_cast<int>(count);
      fds[count++] = {up, POLLIN, 0};
    }
    // Bytes TLS has already decrypted do not show on the socket.
    const bool pending = client_open && ssl != nullptr && SSL_pending(ssl) > 0;
    // A zero timeout when TLS holds decrypted bytes gets them read at once.
    const int n = ::poll(fds, count, pending ? 0 : 1000);
    if (n < 0 && errno != EINTR) break;
    // revents also reports hang-ups and errors; the read then returns 0 or -1 and that side is
    // marked closed.
    if (client_open && (pending || (client_slot >= 0 && fds[client_slot].revents != 0))) {
      const ssize_t r = ReadSome(fd, ssl, buf, sizeof buf);
      if (r > 0) {
        if (!WriteAll(up, nullptr, std::string_view(buf, static_cast<std::size_t>(r)))) break;
        conn->bytes_up += static_cast<uint64_t>(r);
      } else {
        client_open = false;
        ::shutdown(up, SHUT_WR);
        if (!upstream_open) break;
      }
    }
    if (upstream_open && upstream_slot >= 0 && fds[upstream_slot].revents != 0) {
      const ssize_t r = ReadSome(up, nullptr, buf, sizeof buf);
      if (r > 0) {
        if (!WriteAll(fd, ssl, std::string_view(buf, static_cast<std::size_t>(r)))) break;
        conn->bytes_down += static_cast<uint64_t>(r);
      } else {
        upstream_open = false;
        // Over TLS the end is signalled with close_notify so the client sees an orderly TLS close.
        if (ssl != nullptr) {
          (void)SSL_shutdown(ssl);
          ERR_clear_error();
        } else {
          ::shutdown(fd, SHUT_WR);
        }
        if (!client_open) break;
      }
    }
  }
  finish();
}

// Both finished and the byte counters are atomics, so a tunnel's Serve thread can update them
// while this snapshot is built.
Json ConnectProxy::Tunnels() const {
  std::lock_guard lock(mu_);
  Json out = Json::array();
  for (const auto& c : tunnels_) {
    Json t = Json::object();
    t["id"] = c->id;
    t["public_id"] = c->public_id;
    t["vm_port"] = c->vm_port;
    t["target_port"] = c->target_port;
    t["client"] = c->remote;
    t["opened_at"] = c->opened_at;
    const bool open = !c->finished;
    t["state"] = open ? "open" : "closed";
    t["closed_at"] = open ? Json(nullptr) : Json(c->closed_at);
    t["bytes_up"] = c->bytes_up.load();
    t["bytes_down"] = c->bytes_down.load();
    out.push_back(std::move(t));
  }
  return out;
}

// Only interrupts; each Serve thread closes its sockets afterwards, so Tunnels may still report
// these as open briefly.
void ConnectProxy::CloseTunnelsOf(const std::string& public_id) {
  std::lock_guard lock(mu_);
  for (const auto& c : tunnels_) {
    if (c->public_id == public_id && !c->finished) c->Interrupt();
  }
}

// The exchange makes the call run once. Workers are swapped out under mu_ and then joined without
// it, since a Serve thread may need mu_ to register its tunnel before it can end.
void ConnectProxy::Stop() {
  if (stopping_.exchange(true)) return;
  const uint64_t one = 1;
  (void)!::write(wake_fd_, &one, sizeof one);
  if (acceptor_.joinable()) acceptor_.join();
  std::list<std::pair<std::thread, std::shared_ptr<Conn>>> workers;
  {
    std::lock_guard lock(mu_);
    workers.swap(workers_);
  }
  // Interrupting every connection before joining any lets them all wind down together.
  for (auto& [thread, conn] : workers) conn->Interrupt();
  for (auto& [thread, conn] : workers) thread.join();
}

}  // namespace tavro::local_platform
