/*
 * Walks an error's chain of wrapped causes, one link per shared pointer to a copy of the cause.
 * The walk serves code searches, message searches and finding the innermost error.
 */
#include "base/error.hpp"

#include <cstring>

namespace tavro::base {

bool Error::Has(int code) const {
  for (const Error* e = this; e != nullptr; e = e->Cause()) {
    if (e->code_ == code) return true;
  }
  return false;
}

bool Error::HasMessage(std::string_view message) const {
  for (const Error* e = this; e != nullptr; e = e->Cause()) {
    if (e->message_ == message) return true;
  }
  return false;
}

const Error& Error::Root() const {
  const Error* e = this;
  while (e->Cause() != nullptr) e = e->Cause();
  return *e;
}

Error Error::Wrapped(std::string message, const Error& cause) {
  // The new link takes the cause's code, so Code() on a wrapper still reports the underlying
  // errno.
  Error e(std::move(message), cause.code_);
  e.cause_ = std::make_shared<const Error>(cause);
  return e;
}

Error ErrnoError(std::string_view what, int err) {
  char buf[256];
  // GNU strerror_r returns the text, which may or may not live in buf.
  const char* text = strerror_r(err, buf, sizeof buf);
  return Error(fmt::format("{}: {}", what, text), err);
}

}  // namespace tavro::base
