/*
 * Keeps the registry that fuzz targets add themselves to during static initialization, the abort
 * path for a broken property, a temporary HOME made once per process, and Input, which reads bytes
 * off the front of the data.
 */
#include "fuzz_target.hpp"

#include <cstdio>
#include <cstdlib>

#include "base/files.hpp"

namespace tavro::fuzz {

std::map<std::string, TargetFn>& Targets() {
  // A function-local static is built on first call, so a Register in another file's static
  // initializer finds the map ready whatever order the files start in.
  static std::map<std::string, TargetFn> targets;
  return targets;
}

void Fail(std::string_view what) {
  std::fprintf(stderr, "fuzz property broken: %.*s\n", static_cast<int>(what.size()), what.data());
  std::abort();
}

const std::string& FuzzHome() {
  static const std::string home = [] {
    if (base::IsDir("/dev/shm")) ::setenv("TMPDIR", "/dev/shm", 1);
    auto dir = base::MakeTempDir("tavro-fuzz-home-");
    if (!dir) Fail("no temporary HOME: " + dir.error().Message());
    ::setenv("HOME", dir->c_str(), 1);
    std::atexit([] { (void)base::RemoveAll(base::HomeDir()); });
    return *dir;
  }();
  return home;
}

std::uint8_t Input::Byte() {
  if (data_.empty()) return 0;
  const auto b = static_cast<std::uint8_t>(data_.front());
  data_.remove_prefix(1);
  return b;
}

std::string_view Input::Piece(char separator) {
  const auto end = data_.find(separator);
  const std::string_view piece = data_.substr(0, end);
  // On npos the whole rest is taken; for "ab\0cd" Piece returns "ab" and leaves "cd".
  data_.remove_prefix(end == std::string_view::npos ? data_.size() : end + 1);
  return piece;
}

std::string_view Input::Rest() {
  const std::string_view rest = data_;
  data_ = {};
  return rest;
}

}  // namespace tavro::fuzz
