#include "sdk/deferred/loader.hpp"

#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "base/files.hpp"

namespace tavro::sdk::deferred {
namespace {

std::string LastDlError() {
  const char* text = ::dlerror();
  return text != nullptr ? text : "unknown error";
}

// Where the dynamic loader looks for the program's own libraries: LD_LIBRARY_PATH, the
// executable's run path with $ORIGIN expanded, the system's directories. Asked of the
// loader instead of left to dlopen, because a sanitizer's dlopen wrapper makes itself
// the caller, and the run path searched is the caller's.
std::vector<std::string> LoaderSearchDirs() {
  std::vector<std::string> dirs;
  void* self = ::dlopen(nullptr, RTLD_NOW);
  Dl_serinfo size{};
  if (self == nullptr || ::dlinfo(self, RTLD_DI_SERINFOSIZE, &size) != 0) return dirs;
  std::vector<unsigned char> buffer(size.dls_size);
  auto* info = reinterpret_cast<Dl_serinfo*>(buffer.data());
  if (::dlinfo(self, RTLD_DI_SERINFOSIZE, info) != 0 || ::dlinfo(self, RTLD_DI_SERINFO, info) != 0) return dirs;
  for (unsigned i = 0; i < info->dls_cnt; ++i) dirs.emplace_back(info->dls_serpath[i].dls_name);
  return dirs;
}

// Where the module may be: beside the program's own executable (links resolved), where
// the build and every installation put it; then, for the test and benchmark programs of
// the build tree, the absolute directories of the loader's search path. Never an empty or
// relative entry: those name the working directory, which may be a project someone else
// made, and a module there would run its code in ours.
std::vector<std::string> ModuleDirs() {
  std::vector<std::string> dirs;
  if (auto self = base::SelfExecutablePath()) dirs.push_back(base::DirName(*self));
  for (auto& dir : LoaderSearchDirs()) {
    if (base::IsAbsPath(dir)) dirs.push_back(std::move(dir));
  }
  return dirs;
}

base::Result<const Api*> Open() {
  std::string path;
  for (const auto& dir : ModuleDirs()) {
    std::string candidate = base::JoinPath(dir, kModuleFile);
    if (::access(candidate.c_str(), F_OK) == 0) {
      path = std::move(candidate);
      break;
    }
  }
  if (path.empty()) {
    return base::Failf("failed to load {}: neither beside the program nor in its library search path", kModuleFile);
  }
  // Never closed: responses and database handles handed out carry the module's code.
  void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) return base::Failf("failed to load {}: {}", kModuleFile, LastDlError());
  auto* entry = reinterpret_cast<EntryFunction>(::dlsym(handle, kEntrySymbol));
  if (entry == nullptr) return base::Failf("failed to load {}: {}", kModuleFile, LastDlError());
  const Api* api = entry();
  if (api == nullptr || api->version != kApiVersion || api->size != sizeof(Api)) {
    return base::Failf("failed to load {}: it belongs to another build of tavro", path);
  }
  return api;
}

}  // namespace

base::Result<const Api*> Load() {
  static const base::Result<const Api*> loaded = Open();
  return loaded;
}

}  // namespace tavro::sdk::deferred
