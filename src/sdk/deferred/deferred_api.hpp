#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

#include "base/context.hpp"
#include "base/result.hpp"
#include "sdk/client/http.hpp"
#include "sdk/deferred/ed25519.hpp"
#include "sdk/utils/sql_handle.hpp"

// The line between the program and its deferred module, the shared object that holds
// everything linked against libcurl, libpq, MariaDB Connector/C and libcrypto. Those
// libraries and the seventy-odd shared objects they pull in would otherwise be mapped
// and relocated before `main` runs, which is most of a start-up; behind this line they
// are loaded on the first call that needs one of them, always from a worker or a plain
// command, never before the first frame.
//
// Both sides are built from the same tree in the same build, so C++ values cross the
// line as they are; the version and size checks refuse a module left over from another
// build instead of calling into it.
namespace tavro::sdk::deferred {

// The module's file name. The program finds it through its run path: beside itself in
// the build tree, in <prefix>/lib/tavro once installed.
inline constexpr const char* kModuleFile = "tavro-deferred.so";
inline constexpr const char* kEntrySymbol = "tavro_deferred_api";
// Raised whenever a function is added or one of the signatures below changes.
inline constexpr int kApiVersion = 1;

struct Api {
  int version = kApiVersion;
  std::size_t size = sizeof(Api);
  base::Result<Response> (*exchange)(const Request& request, std::chrono::milliseconds timeout) = nullptr;
  base::Result<std::string> (*url_path)(const std::string& url) = nullptr;
  base::Result<std::unique_ptr<SqlHandle>> (*open_postgres)(const SqlTarget& target,
                                                             const base::Context& ctx) = nullptr;
  base::Result<std::unique_ptr<SqlHandle>> (*open_mysql)(const SqlTarget& target, const base::Context& ctx) = nullptr;
  base::Result<void> (*generate_ed25519)(Ed25519Bytes& seed, Ed25519Bytes& public_key) = nullptr;
};

using EntryFunction = const Api* (*)();

}  // namespace tavro::sdk::deferred
