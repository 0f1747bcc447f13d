// The program's side of the functions that live in the deferred module: each loads the
// module if needed and calls through. The module itself is built from the files these
// stand in for (curl_transfer.cpp, sql_handle.cpp, ed25519.cpp), never from this one.
#include "sdk/client/curl_transfer.hpp"
#include "sdk/deferred/loader.hpp"

namespace tavro::sdk {

base::Result<Response> Exchange(const Request& request, std::chrono::milliseconds timeout) {
  auto api = deferred::Load();
  if (!api) return base::Fail(api.error());
  return (*api)->exchange(request, timeout);
}

base::Result<std::string> URLPath(const std::string& url) {
  auto api = deferred::Load();
  if (!api) return base::Fail(api.error());
  return (*api)->url_path(url);
}

base::Result<std::unique_ptr<SqlHandle>> OpenPostgres(const SqlTarget& target, const base::Context& ctx) {
  auto api = deferred::Load();
  if (!api) return base::Fail(api.error());
  return (*api)->open_postgres(target, ctx);
}

base::Result<std::unique_ptr<SqlHandle>> OpenMySQL(const SqlTarget& target, const base::Context& ctx) {
  auto api = deferred::Load();
  if (!api) return base::Fail(api.error());
  return (*api)->open_mysql(target, ctx);
}

namespace deferred {

base::Result<void> GenerateEd25519(Ed25519Bytes& seed, Ed25519Bytes& public_key) {
  auto api = Load();
  if (!api) return base::Fail(api.error());
  return (*api)->generate_ed25519(seed, public_key);
}

}  // namespace deferred
}  // namespace tavro::sdk
