#pragma once

// Messages: what the event loop hands to a model's Update. A Msg holds any copyable
// value; Update asks for the types it knows:
//
//   if (const auto* key = msg.As<KeyMsg>()) { ... }
//
// Copies share the held value, which never changes after construction.

#include <memory>
#include <string>
#include <type_traits>
#include <utility>

namespace tavro::tui {

class Msg {
 public:
  // The empty message: a command that has nothing to report yields it; nothing sees it.
  Msg() = default;

  // Any message struct converts implicitly, so commands can `return SomethingMsg{...};`.
  template <typename T, typename = std::enable_if_t<!std::is_same_v<std::decay_t<T>, Msg>>>
  Msg(T&& value)  // NOLINT(google-explicit-constructor)
      : holder_(std::make_shared<const Holder<std::decay_t<T>>>(std::forward<T>(value))) {}

  template <typename T>
  static Msg Of(T value) {
    return Msg(std::move(value));
  }

  // The held value when it is a T, else null.
  template <typename T>
  const T* As() const {
    if (!holder_ || holder_->tag != Tag<T>()) return nullptr;
    return &static_cast<const Holder<T>*>(holder_.get())->value;
  }

  template <typename T>
  bool Is() const {
    return As<T>() != nullptr;
  }

  bool Empty() const { return holder_ == nullptr; }
  explicit operator bool() const { return holder_ != nullptr; }

 private:
  // One address per type identifies it without RTTI.
  template <typename T>
  static const void* Tag() {
    static const char tag = 0;
    return &tag;
  }

  struct Base {
    explicit Base(const void* t) : tag(t) {}
    virtual ~Base() = default;
    const void* tag;
  };
  template <typename T>
  struct Holder final : Base {
    template <typename U>
    explicit Holder(U&& v) : Base(Tag<T>()), value(std::forward<U>(v)) {}
    T value;
  };

  std::shared_ptr<const Base> holder_;
};

// A key press, by its text form: "enter", "esc", "ctrl+c", "tab", "shift+tab", "up",
// "down", "left", "right", "home", "end", "pgup", "pgdown", "backspace", "delete",
// "insert", "ctrl+a".."ctrl+z", "f1".."f12", "alt+<key>", " " for space, and typed
// characters as themselves (one code point each, UTF-8). A bracketed paste arrives as
// one message with `paste` set and the pasted text in `text`.
struct KeyMsg {
  std::string text;
  bool paste = false;

  // True for a key that types text: a single printable character, or a paste.
  bool IsText() const;
};

// The terminal's size in cells: sent once at start and after every resize.
struct WindowSizeMsg {
  int width = 0;
  int height = 0;
};

// Ends the program. Models never see it: the event loop (or the headless driver) takes it.
struct QuitMsg {};

// Whole lines to print above the frame, which is drawn again below them. Models never
// see it: the event loop prints it between frames (the headless driver keeps it), so
// nothing else has to write to the terminal while a program runs. `text` is split at
// "\n"; a final "\n" ends the last line and adds none.
struct PrintAboveMsg {
  std::string text;
};

}  // namespace tavro::tui
