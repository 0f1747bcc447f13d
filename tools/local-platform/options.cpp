/*
 * Turns the command line into a CommandLine: arguments are read left to right, each flag either
 * plain or taking a value, and every value is checked before it lands in the platform options.
 * ParseDuration and DefaultCacheDir also serve on their own, and UsageText is the help shown for
 * --help and after a parse error.
 */
#include "local-platform/options.hpp"

#include <fmt/format.h>

#include <cmath>
#include <cstdlib>

#include "base/files.hpp"
#include "base/strings.hpp"

namespace tavro::local_platform {
namespace {

// Accepts 0 through 65535, so 0 passes here although SplitHostPort refuses it.
base::Result<int> ParsePort(std::string_view flag, std::string_view text) {
  long long v = 0;
  if (!base::ParseInt(text, v) || v < 0 || v > 65535) return base::Failf("{}: not a port number: {}", flag, text);
  return static_cast<int>(v);
}

}  // namespace

base::Result<std::chrono::milliseconds> ParseDuration(std::string_view text) {
  std::string_view number = text;
  // A bare number, with no suffix, counts as seconds.
  double scale = 1000;
  // "ms" is tried before "s", so "250ms" means 250 milliseconds rather than "250m" followed by an
  // "s"; the size check keeps a lone suffix such as "s" from leaving an empty number.
  for (const auto& [suffix, ms] : {std::pair<std::string_view, double>{"ms", 1}, {"s", 1000}, {"m", 60000}, {"h", 3600000}}) {
    if (text.size() > suffix.size() && text.ends_with(suffix)) {
      number = text.substr(0, text.size() - suffix.size());
      scale = ms;
      break;
    }
  }
  const std::string n(number);
  char* end = nullptr;
  const double v = std::strtod(n.c_str(), &end);
  // The whole text must be a finite, non-negative number, and at most 1e12 ms once scaled.
  if (n.empty() || end != n.c_str() + n.size() || !std::isfinite(v) || v < 0 || v * scale > 1e12) {
    return base::Failf("not a duration: \"{}\" (use 250ms, 3s, 2m, 1h or seconds)", text);
  }
  // Rounded to the nearest millisecond: "1.5m" gives 1.5 × 60000 = 90000 ms, and "0.4ms" gives 0.
  return std::chrono::milliseconds(static_cast<long long>(std::llround(v * scale)));
}

std::string DefaultCacheDir() {
  const char* xdg = std::getenv("XDG_CACHE_HOME");
  // XDG_CACHE_HOME counts only when it is an absolute path; otherwise an absolute home directory
  // is used, and with neither the result is empty, the same value --no-cache leaves.
  if (xdg != nullptr && *xdg == '/') return base::JoinPath(xdg, "tavro-local-platform");
  const std::string home = base::HomeDir();
  if (!home.empty() && base::IsAbsPath(home)) return base::JoinPath(home, ".cache/tavro-local-platform");
  return "";
}

std::string UsageText() {
  return R"(Usage: tavro-local-platform --state DIR [options]

Plays the platform's API, the Hub and the CONNECT proxy on 127.0.0.1, with real peers
behind them: an sshd per VM, PostgreSQL (and MariaDB when installed), git over HTTPS.
Prints the addresses and the environment lines for tavro, then serves until
interrupted, stopping every process it started.

Options:
  --state DIR              state directory (created; required)
  --api-port N             port of the platform API (default: any free port)
  --hub-port N             port of the Hub (HTTPS)
  --proxy-port N           port of the CONNECT proxy
  --api-key KEY            API key to accept (default: a generated one)
  --api-tls                serve the API over HTTPS with the Hub's certificate
  --seed FILE              catalogue and Hub repositories to start with (JSON)
  --provision-time DUR     length of the scripted provisioning (default 3s)
  --idle-timeout DUR       delete VMs without a heartbeat for DUR (default 10m; 0: never)
  --proxy-password PW      proxy password (default: TAVRO_PROXY_PASSWORD or tavro's own)
  --hub-user NAME          Hub user name (default tavro-dev)
  --hub-org NAME           Hub organisation (default tavro-sims)
  --no-postgres            no PostgreSQL behind port 5432
  --no-mariadb             no MariaDB behind port 3306
  --cache DIR              keep fresh database data directories here for quick starts
                           (default: ~/.cache/tavro-local-platform)
  --no-cache               make database data directories afresh each time
  --exit-on-stdin-eof      stop when standard input ends
  --verbose                also write what happens to standard error
  -h, --help               this text

Durations: 250ms, 3s, 2m, 1h, or a number of seconds.
Scripted failures: put "fail-<point>" into a VM's alias or dataset, optionally with a
status ("fail-setup-500"): create, create-hold, provision, provision-stall,
provision-drop, setup, setup-run, root, snapshot, snapshot-stall, checkpoint,
checkpoint-stall, worker, worker-run, heartbeat, delete, delete-once, delete-stall, state,
docker-login, docker-compose. A snapshot or checkpoint request whose dataset holds the
word counts too; a "-stall" one is held without an answer until the platform stops;
"create-hold" answers a creation after 3 s; "delete-once" refuses only the first deletion.
POST /vm/<public id>/delete deletes a VM outside the API, as the platform's page would. A `docker compose` call whose arguments
(the compose file) hold "fail-docker-compose" fails on its own.
)";
}

base::Result<CommandLine> ParseCommandLine(const std::vector<std::string>& args) {
  CommandLine cl;
  // The default goes in before the loop, so --cache and --no-cache override it in whichever order
  // they come, the last one winning.
  cl.platform.cache_dir = DefaultCacheDir();
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string flag = args[i];
    std::string value;
    bool has_inline = false;
    // Only long flags split at the first '=': "--state=/tmp/x" gives flag "--state" and value
    // "/tmp/x", while "-h=1" stays whole and is an unknown option.
    if (flag.starts_with("--") && flag.find('=') != std::string::npos) {
      value = flag.substr(flag.find('=') + 1);
      flag = flag.substr(0, flag.find('='));
      has_inline = true;
    }
    // Without an inline value, the value is the next argument, which is consumed by advancing i.
    auto next = [&]() -> base::Result<std::string> {
      if (has_inline) return value;
      if (i + 1 >= args.size()) return base::Failf("{} needs a value", flag);
      return args[++i];
    };
    auto& o = cl.platform;
    // take fetches the value and hands it to apply, returning the first failure of either.
    auto take = [&](auto&& apply) -> base::Result<void> {
      auto v = next();
      if (!v) return base::Fail(v.error());
      return apply(*v);
    };
    // Flags that take no value leave r at success.
    base::Result<void> r;
    if (flag == "-h" || flag == "--help") {
      cl.help = true;
    } else if (flag == "--state") {
      r = take([&](const std::string& v) -> base::Result<void> { o.state_dir = v; return {}; });
    } else if (flag == "--api-port" || flag == "--hub-port" || flag == "--proxy-port") {
      r = take([&](const std::string& v) -> base::Result<void> {
        auto port = ParsePort(flag, v);
        if (!port) return base::Fail(port.error());
        (flag == "--api-port" ? o.api_port : flag == "--hub-port" ? o.hub_port : o.proxy_port) = *port;
        return {};
      });
    } else if (flag == "--api-key") {
      r = take([&](const std::string& v) -> base::Result<void> {
        if (v.empty() || v.find_first_of("\r\n") != std::string::npos) return base::Failf("--api-key: empty or several lines");
        o.api_key = v;
        return {};
      });
    } else if (flag == "--api-tls") {
      o.api_tls = true;
    } else if (flag == "--seed") {
      r = take([&](const std::string& v) -> base::Result<void> { o.seed_path = v; return {}; });
    } else if (flag == "--provision-time" || flag == "--idle-timeout") {
      r = take([&](const std::string& v) -> base::Result<void> {
        auto d = ParseDuration(v);
        if (!d) return base::FailWrapped(d.error(), "{}: {}", flag, d.error());
        (flag == "--provision-time" ? o.provision_time : o.idle_timeout) = *d;
        return {};
      });
    } else if (flag == "--proxy-password") {
      r = take([&](const std::string& v) -> base::Result<void> {
        if (v.empty()) return base::Failf("--proxy-password: empty");
        o.proxy_password = v;
        return {};
      });
    } else if (flag == "--hub-user" || flag == "--hub-org") {
      r = take([&](const std::string& v) -> base::Result<void> {
        // 1 to 40 characters, each an ASCII letter, a digit, '-' or '_'.
        const bool ok = !v.empty() && v.size() <= 40 && v.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-_") == std::string::npos;
        if (!ok) return base::Failf("{}: letters, digits, '-' and '_' only", flag);
        (flag == "--hub-user" ? o.hub_user : o.hub_org) = v;
        return {};
      });
    } else if (flag == "--no-postgres") {
      o.postgres = false;
    } else if (flag == "--no-mariadb") {
      o.mariadb = false;
    } else if (flag == "--cache") {
      r = take([&](const std::string& v) -> base::Result<void> { o.cache_dir = v; return {}; });
    } else if (flag == "--no-cache") {
      o.cache_dir.clear();
    } else if (flag == "--exit-on-stdin-eof") {
      cl.exit_on_stdin_eof = true;
    } else if (flag == "--verbose") {
      o.verbose = true;
    } else {
      // The message shows the argument as given, including any "=value".
      return base::Failf("unknown option: {}", args[i]);
    }
    if (!r) return base::Fail(r.error());
  }
  // --help needs no state directory; every other run does.
  if (!cl.help && cl.platform.state_dir.empty()) return base::Failf("--state DIR is required");
  return cl;
}

}  // namespace tavro::local_platform
