/*
 * Inspects this machine for what a per-VM sshd needs and, when running as root, creates the
 * missing pieces: the user, its home and sshd's run directory. Each check appends a full sentence
 * to problems, warnings or changes of one HostSupport. vm_ssh is set only at the end and only when
 * no problem was recorded; warnings do not block it. CheckReachableByOthers is the last check, and
 * its sentence is both stored and counted as a problem.
 */
#include "local-platform/host_support.hpp"

#include <pwd.h>
#include <shadow.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "base/files.hpp"
#include "base/process.hpp"
#include "base/strings.hpp"

namespace tavro::local_platform {
namespace {

// sshd without PAM refuses an account whose password field starts with "!".
bool AccountLocked(const char* user) {
  // A null result, for example when the shadow entry cannot be read, counts as not locked.
  const struct spwd* sp = ::getspnam(user);
  return sp != nullptr && sp->sp_pwdp != nullptr && sp->sp_pwdp[0] == '!';
}

}  // namespace

std::string CheckReachableByOthers(const std::string& dir, const std::string& who) {
  // Walks from `dir` up to the root and reports the deepest directory lacking o+x. For "/srv/a/b"
  // it checks /srv/a/b, /srv/a, /srv and then / in turn. Paths that do not exist or are not
  // directories are passed over.
  std::string path = base::CleanPath(dir);
  while (true) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && (st.st_mode & S_IXOTH) == 0) {
      return fmt::format(
          "the state directory {} cannot be reached by {}: {} is not searchable by other users "
          "(chmod o+x {}, or choose a state directory under /tmp)",
          dir, who, path, path);
    }
    // A relative path ends at "." or "" instead of "/", so the loop also stops for those.
    if (path == "/" || path.empty() || path == ".") return "";
    path = base::DirName(path);
  }
}

HostSupport PrepareHost(const std::string& state_dir) {
  HostSupport h;
  h.root = ::geteuid() == 0;
  const struct passwd* pw = ::getpwnam(kVmUser);
  // Without root nothing is created or probed further, and vm_ssh stays false.
  if (!h.root) {
    h.problems.push_back(
        "VMs get no sshd: it must log users \"tavro\" and \"root\" in, which needs root "
        "(run tavro-local-platform as root)");
    if (pw == nullptr) h.problems.push_back("the user \"tavro\" (home /home/tavro) is missing; as root it would be created");
    return h;
  }

  for (const char* candidate : {"/usr/sbin/sshd", "/usr/local/sbin/sshd"}) {
    if (::access(candidate, X_OK) == 0) {
      h.sshd_path = candidate;
      break;
    }
  }
  if (h.sshd_path.empty()) h.problems.push_back("sshd is not installed (install openssh-server)");

  if (pw == nullptr) {
    // Password "*" matches no password, so only key logins can succeed. A missing useradd shows up
    // as a Run error in the message.
    auto r = base::Run({{"useradd", "--create-home", "--home-dir", kVmHome, "--shell", "/bin/bash", "--password", "*",
                         kVmUser}});
    if (!r || !r->status.Success()) {
      h.problems.push_back(fmt::format("could not create the user \"tavro\": {}",
                                       r ? base::Trim(r->output) : r.error().Message()));
    } else {
      h.changes.push_back("created the user \"tavro\" (home /home/tavro)");
    }
    // Read again so that uid and gid come from the new entry. If useradd failed, pw stays null and
    // vm_uid and vm_gid stay 0.
    pw = ::getpwnam(kVmUser);
  }
  if (pw != nullptr) {
    h.vm_uid = pw->pw_uid;
    h.vm_gid = pw->pw_gid;
    if (std::string(pw->pw_dir) != kVmHome) {
      h.problems.push_back(fmt::format("the user \"tavro\" has the home {}, VMs need /home/tavro", pw->pw_dir));
    } else if (!base::IsDir(kVmHome)) {
      // The directory counts as created only when both mkdir and chown to tavro succeed.
      if (base::MkdirAll(kVmHome, 0755) && ::chown(kVmHome, pw->pw_uid, pw->pw_gid) == 0) {
        h.changes.push_back("created /home/tavro");
      } else {
        h.problems.push_back("/home/tavro is missing and could not be created");
      }
    }
    if (AccountLocked(kVmUser)) {
      h.problems.push_back(
          "the account \"tavro\" is locked (its password field starts with \"!\"), so sshd refuses it; "
          "unlock it for key logins with: usermod -p '*' tavro");
    }
  }
  // Only a warning: the tavro login and vm_ssh do not depend on root's account.
  if (AccountLocked("root")) {
    h.warnings.push_back(
        "the account \"root\" is locked, so root SSH into VMs is refused (usermod -p '*' root allows key logins)");
  }

  // A mount namespace is where each VM gets its own /home/tavro: containers may deny it.
  auto ns = base::Run({.args = {"unshare", "--mount", "--propagation", "private", "true"},
                       .timeout = std::chrono::seconds(10)});
  // unshare runs "true" merely as a probe, bounded by the 10-second timeout. A failure to start
  // and a non-zero exit both mean shared homes.
  h.private_homes = ns && ns->status.Success();
  if (!h.private_homes) {
    h.warnings.push_back(fmt::format(
        "no mount namespaces here ({}), so every VM shares /home/tavro of this machine",
        ns ? base::Trim(ns->output) : ns.error().Message()));
  }

  if (!base::IsDir("/run/sshd")) {
    if (base::MkdirAll("/run/sshd", 0755)) {
      h.changes.push_back("created /run/sshd");
    } else {
      h.problems.push_back("/run/sshd (sshd's privilege separation directory) is missing and could not be created");
    }
  }

  h.state_unreachable = CheckReachableByOthers(state_dir, "the users tavro, postgres and mysql");
  if (!h.state_unreachable.empty()) h.problems.push_back(h.state_unreachable);
  // Any problem, including an unreachable state directory, leaves VMs without sshd.
  h.vm_ssh = h.problems.empty();
  return h;
}

}  // namespace tavro::local_platform
