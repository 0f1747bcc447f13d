#include "sdk/utils/loopback_inetd.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <string_view>

extern char** environ;

namespace tavro::sdk {
namespace {

constexpr int kListenFd = 3;
// [::1] at the tunnel's port, bound and never served (-1 in the child when there is none).
constexpr int kReservedFd = 4;

void CloseFrom(int first, int limit) {
#ifdef SYS_close_range
  if (::syscall(SYS_close_range, first, ~0U, 0) == 0) return;
#endif
  for (int fd = first; fd < limit; ++fd) ::close(fd);
}

// Hex digits of `v`, `width` of them, most significant first, as /proc/net/tcp writes
// addresses and ports.
void Hex(unsigned long v, int width, char* out) {
  for (int i = width - 1; i >= 0; --i) {
    out[i] = "0123456789ABCDEF"[v & 0xF];
    v >>= 4;
  }
}

// The owner of the client end of a loopback TCP connection, from /proc/net/tcp: the line
// whose local address is the connection's peer and whose remote address is our end.
// SO_PEERCRED answers only for Unix sockets; for TCP it names nobody. Runs in the
// listener child, so only system calls and a buffer on the stack. -1 when not found.
long PeerUid(int conn) {
  sockaddr_in peer{}, self{};
  socklen_t len = sizeof peer;
  if (::getpeername(conn, reinterpret_cast<sockaddr*>(&peer), &len) != 0 || peer.sin_family != AF_INET) return -1;
  len = sizeof self;
  if (::getsockname(conn, reinterpret_cast<sockaddr*>(&self), &len) != 0) return -1;
  // "AAAAAAAA:PPPP BBBBBBBB:QQQQ": the address as the kernel prints its 32-bit value.
  char want[27];
  Hex(peer.sin_addr.s_addr, 8, want);
  want[8] = ':';
  Hex(ntohs(peer.sin_port), 4, want + 9);
  want[13] = ' ';
  Hex(self.sin_addr.s_addr, 8, want + 14);
  want[22] = ':';
  Hex(ntohs(self.sin_port), 4, want + 23);

  const int fd = ::open("/proc/net/tcp", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  char buf[8192];
  char line[512];
  std::size_t used = 0;
  long uid = -1;
  while (uid < 0) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) break;
    for (ssize_t i = 0; i < n && uid < 0; ++i) {
      if (buf[i] != '\n') {
        if (used < sizeof line - 1) line[used++] = buf[i];
        continue;
      }
      line[used] = '\0';
      used = 0;
      // "  sl  local_address rem_address   st tx_queue:rx_queue tr:tm->when retrnsmt   uid ..."
      const char* p = line;
      while (*p == ' ') ++p;
      while (*p != '\0' && *p != ' ') ++p;  // "N:"
      while (*p == ' ') ++p;
      bool match = true;
      for (int k = 0; k < 27 && match; ++k) match = p[k] == want[k];
      if (!match) continue;
      p += 27;
      for (int field = 0; field < 4; ++field) {  // st, queues, timer, retransmits
        while (*p == ' ') ++p;
        while (*p != '\0' && *p != ' ') ++p;
      }
      while (*p == ' ') ++p;
      if (*p < '0' || *p > '9') break;
      long value = 0;
      while (*p >= '0' && *p <= '9') value = value * 10 + (*p++ - '0');
      uid = value;
    }
  }
  ::close(fd);
  return uid;
}

// True when the connection comes from a process of our own user.
bool FromOurUser(int conn) { return PeerUid(conn) == static_cast<long>(::getuid()); }

// The listener child. It was forked from a process with many threads, so from here on it
// makes system calls only: no allocation, no locks, nothing that another thread of the
// parent might have held at the moment of the fork.
//
// It must end with the program. The parent-death signal would not do: it fires when the
// *thread* that forked ends, and tunnels are started from worker threads that end when
// idle. So the listener watches the program's process itself through a pidfd (and, on
// kernels without pidfds, who its parent is, every second).
[[noreturn]] void Serve(int listen_fd, int reserved_fd, int fd_limit, pid_t program_pid, const char* program,
                        char* const* argv, char* const* envp) {
  ::prctl(PR_SET_NAME, "tavro-tunnel", 0, 0, 0);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  for (int s = 1; s < NSIG; ++s) {
    if (s != SIGKILL && s != SIGSTOP) ::sigaction(s, &dfl, nullptr);
  }
  // Ended connection handlers are reaped by the kernel.
  struct sigaction ign = dfl;
  ign.sa_handler = SIG_IGN;
  ::sigaction(SIGCHLD, &ign, nullptr);

  // Keep nothing of the parent's open files: a pipe end held here would keep some other
  // child's output open for as long as the tunnel lives.
  const int lfd = ::fcntl(listen_fd, F_DUPFD, kReservedFd + 1);
  const int rfd = reserved_fd >= 0 ? ::fcntl(reserved_fd, F_DUPFD, kReservedFd + 1) : -1;
  const int null_fd = ::open("/dev/null", O_RDWR);
  if (lfd < 0 || null_fd < 0 || (reserved_fd >= 0 && rfd < 0)) ::_exit(126);
  for (int fd = 0; fd < 3; ++fd) {
    if (null_fd != fd) ::dup2(null_fd, fd);
  }
  ::dup2(lfd, kListenFd);
  if (rfd >= 0) ::dup2(rfd, kReservedFd);
  CloseFrom(rfd >= 0 ? kReservedFd + 1 : kListenFd + 1, fd_limit);
  ::fcntl(kListenFd, F_SETFD, FD_CLOEXEC);
  if (rfd >= 0) ::fcntl(kReservedFd, F_SETFD, FD_CLOEXEC);
  // A connection that goes between poll and accept must not leave us waiting in accept.
  ::fcntl(kListenFd, F_SETFL, O_NONBLOCK);

  const int program_fd = static_cast<int>(::syscall(SYS_pidfd_open, program_pid, 0));  // close-on-exec
  const pid_t self = ::getpid();
  while (true) {
    pollfd watch[2] = {{kListenFd, POLLIN, 0}, {program_fd, POLLIN, 0}};
    const int ready = ::poll(watch, program_fd >= 0 ? 2 : 1, program_fd >= 0 ? -1 : 1000);
    if (::getppid() != program_pid || (program_fd >= 0 && watch[1].revents != 0)) ::_exit(0);
    if (ready <= 0 || (watch[0].revents & POLLIN) == 0) continue;
    const int conn = ::accept4(kListenFd, nullptr, nullptr, SOCK_CLOEXEC);
    if (conn < 0) {
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
        const timespec pause{0, 100'000'000};
        ::nanosleep(&pause, nullptr);
      }
      continue;
    }
    if (!FromOurUser(conn)) {
      ::close(conn);
      continue;
    }
    const pid_t handler = ::fork();
    if (handler == 0) {
      // The connection goes when the tunnel goes.
      ::prctl(PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0);
      if (::getppid() != self) ::_exit(0);
      ::sigaction(SIGCHLD, &dfl, nullptr);
      ::dup2(conn, 0);
      ::dup2(conn, 1);
      ::close(conn);
      ::execve(program, argv, envp);
      ::_exit(127);
    }
    ::close(conn);
  }
}

// Binds [::1]:`port` without listening and without SO_REUSEADDR, so that no one else can
// bind it while we hold it: "localhost" usually resolves to ::1 first, and a client told
// "localhost" that finds nobody there falls back to 127.0.0.1, our listener, instead of
// reaching a listener another user put on ::1. -1 when this machine has no IPv6 loopback.
base::Result<int> ReserveIPv6Loopback(int port) {
  const int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    if (errno == EAFNOSUPPORT) return -1;
    return base::Fail(base::ErrnoError("socket", errno));
  }
  sockaddr_in6 addr{};
  addr.sin6_family = AF_INET6;
  addr.sin6_port = htons(static_cast<uint16_t>(port));
  addr.sin6_addr = in6addr_loopback;
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    const int err = errno;
    ::close(fd);
    if (err == EADDRNOTAVAIL) return -1;
    return base::Fail(base::ErrnoError(fmt::format("listen tcp [::1]:{}", port), err));
  }
  return fd;
}

}  // namespace

base::Result<std::shared_ptr<base::Process>> StartLoopbackInetd(
    int port, const std::vector<std::string>& args, const std::vector<std::pair<std::string, std::string>>& env) {
  if (args.empty()) return base::Failf("start listener: no program given");
  auto program = base::LookPath(args[0]);
  if (!program) return base::Fail(program.error());
  if (port <= 0 || port > 65535) return base::Failf("listen tcp 127.0.0.1:{}: invalid port", port);

  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return base::Fail(base::ErrnoError("socket", errno));
  const int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 64) != 0) {
    const int err = errno;
    ::close(fd);
    return base::Fail(base::ErrnoError(fmt::format("listen tcp 127.0.0.1:{}", port), err));
  }
  auto reserved = ReserveIPv6Loopback(port);
  if (!reserved) {
    ::close(fd);
    return base::Fail(reserved.error());
  }

  // Everything the child needs is built before the fork.
  std::vector<std::string> arg_strings = args;
  std::vector<char*> argv;
  for (auto& a : arg_strings) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_strings;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    const std::string_view entry = *e;
    const auto overridden = [&](const auto& var) { return entry.starts_with(var.first + "="); };
    if (std::none_of(env.begin(), env.end(), overridden)) env_strings.emplace_back(entry);
  }
  for (const auto& [name, value] : env) env_strings.push_back(name + "=" + value);
  std::vector<char*> envp;
  for (auto& e : env_strings) envp.push_back(e.data());
  envp.push_back(nullptr);
  rlimit files{};
  int fd_limit = 1024;
  if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur != RLIM_INFINITY) {
    fd_limit = static_cast<int>(files.rlim_cur < 65536 ? files.rlim_cur : 65536);
  }

  const pid_t program_pid = ::getpid();
  const pid_t pid = ::fork();
  if (pid == 0) Serve(fd, *reserved, fd_limit, program_pid, program->c_str(), argv.data(), envp.data());
  const int fork_err = errno;
  ::close(fd);
  if (*reserved >= 0) ::close(*reserved);
  if (pid < 0) return base::Fail(base::ErrnoError("fork", fork_err));
  return base::Process::Adopt(pid, args);
}

}  // namespace tavro::sdk
