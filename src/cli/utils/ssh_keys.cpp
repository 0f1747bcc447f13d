#include "cli/utils/ssh_keys.hpp"

#include <cerrno>
#include <cstring>

#include "base/files.hpp"
#include "base/strings.hpp"
#include "cli/utils/openssh_key.hpp"

namespace tavro::cli {
namespace {

constexpr mode_t kPublicKeyMode = 0644;

// Removes `path`; a file that is not there is no error.
base::Result<void> RemoveIfPresent(const std::string& path) {
  auto removed = base::RemoveFile(path);
  if (!removed && !removed.error().Has(ENOENT)) return removed;
  return {};
}

}  // namespace

std::string SandboxPrivateKeyPath(int sandboxNum) {
  return base::JoinPath(TavroDir(), fmt::format("ssh_{}_key", sandboxNum));
}

namespace {

// "ssh_<N>" of "ssh_<N>_key": the stem the VM's other files are named after.
std::string_view KeyStem(std::string_view privateKeyPath) {
  if (privateKeyPath.ends_with("_key")) privateKeyPath.remove_suffix(4);
  return privateKeyPath;
}

}  // namespace

std::string KnownHostsPathFor(const std::string& privateKeyPath) {
  return std::string(KeyStem(privateKeyPath)) + "_known_hosts";
}

std::string ProxyAuthPathFor(const std::string& privateKeyPath) {
  return std::string(KeyStem(privateKeyPath)) + ".proxyauth";
}

base::Result<SSHKeyPair> GenerateSSHKeyPair(int sandboxNum) {
  if (auto made = MakeTavroDir(); !made) {
    return base::FailWrapped(made.error(), "failed to create .tavro directory: {}", made.error());
  }
  const std::string private_path = SandboxPrivateKeyPath(sandboxNum);
  const std::string public_path = private_path + ".pub";
  // A number is given out again once its configuration is gone; nothing of the VM that
  // had it before may survive, least of all the host key it was trusted with. The private
  // key file itself is the number's claim: it is replaced below, never removed.
  (void)base::RemoveFile(public_path);
  (void)base::RemoveFile(KnownHostsPathFor(private_path));
  (void)base::RemoveFile(ProxyAuthPathFor(private_path));

  auto key = Ed25519Key::Generate();
  if (!key) return base::FailWrapped(key.error(), "failed to generate key pair: {}", key.error());

  const std::string comment = fmt::format("tavro-sandbox-{}", sandboxNum);
  const std::string public_line = base::Trim(AuthorizedKey(*key)) + " " + comment;
  if (auto w = base::WriteFileAtomic(public_path, public_line + "\n", kPublicKeyMode); !w) {
    return base::FailWrapped(w.error(), "failed to write public key: {}", w.error());
  }

  auto pem = MarshalOpenSSHPrivateKey(*key, comment);
  if (!pem) return base::FailWrapped(pem.error(), "failed to marshal private key: {}", pem.error());
  if (pem->empty()) return base::Failf("failed to encode private key to PEM");
  auto written = base::WritePrivateFileAtomic(private_path, *pem);
  ::explicit_bzero(pem->data(), pem->size());
  if (!written) return base::FailWrapped(written.error(), "failed to write private key: {}", written.error());

  return SSHKeyPair{public_line, private_path};
}

base::Result<void> CleanupSSHKeyPair(const std::string& privateKeyPath) {
  if (privateKeyPath.empty()) return {};
  if (auto r = RemoveIfPresent(privateKeyPath); !r) {
    return base::FailWrapped(r.error(), "failed to remove private key: {}", r.error());
  }
  if (auto r = RemoveIfPresent(privateKeyPath + ".pub"); !r) {
    return base::FailWrapped(r.error(), "failed to remove public key: {}", r.error());
  }
  if (auto r = RemoveIfPresent(KnownHostsPathFor(privateKeyPath)); !r) {
    return base::FailWrapped(r.error(), "failed to remove known hosts file: {}", r.error());
  }
  if (auto r = RemoveIfPresent(ProxyAuthPathFor(privateKeyPath)); !r) {
    return base::FailWrapped(r.error(), "failed to remove proxy pass file: {}", r.error());
  }
  return {};
}

}  // namespace tavro::cli
