// The deferred module's one exported symbol. Everything else in tavro-deferred.so is
// hidden, so its copies of our own code never interpose on the program's.
#include "sdk/client/curl_transfer.hpp"
#include "sdk/deferred/deferred_api.hpp"

namespace {

const tavro::sdk::deferred::Api kApi = [] {
  namespace sdk = tavro::sdk;
  sdk::deferred::Api api;
  api.exchange = &sdk::Exchange;
  api.url_path = &sdk::URLPath;
  api.open_postgres = &sdk::OpenPostgres;
  api.open_mysql = &sdk::OpenMySQL;
  api.generate_ed25519 = &sdk::deferred::GenerateEd25519;
  return api;
}();

}  // namespace

extern "C" __attribute__((visibility("default"))) const tavro::sdk::deferred::Api* tavro_deferred_api() {
  return &kApi;
}
