/*
 * Gives fallible code one result type holding either a value or an error, taken from std::expected
 * where the library's feature macro is defined and from a small substitute elsewhere. In the
 * substitute a flag set at construction tells which side is live, and copying, moving and
 * destruction follow it. A failure travels as an `unexpected` wrapper made by fail(), which
 * converts to a Result of another value type, so TOLVIK_TRY can hand an error up through functions
 * that return different types.
 */
#pragma once
// Results of fallible operations: a value or a named `Error`.
//
//   Result<Page> page = Page::init(alloc, cap);
//   if (!page) return fail(page.error());
//
// g++ 12's library has std::expected; clang 14 cannot compile it (its
// concepts are too old for the library header), so there a small stand-in
// with the subset of the interface this program uses takes its place.

#include "core/error.h"

#include <version>

#if defined(__cpp_lib_expected)
#include <expected>
#else
#include <new>
#include <type_traits>
#include <utility>
#endif

namespace tolvik {

#if defined(__cpp_lib_expected)

template <class E> using unexpected = std::unexpected<E>;
template <class T, class E> using expected = std::expected<T, E>;

#else

template <class E> class unexpected {
public:
  constexpr explicit unexpected(E e) : error_(e) {}
  constexpr const E& error() const noexcept { return error_; }

private:
  E error_;
};

template <class T, class E> class expected {
public:
  using value_type = T;
  using error_type = E;

  constexpr expected() requires std::is_default_constructible_v<T> : has_(true) { new (&value_) T(); }
  // The two exclusions leave copies, moves and `unexpected` arguments to the constructors below,
  // even for a T that could itself be built from them.
  template <class U = T>
  requires(std::is_constructible_v<T, U&&> && !std::is_same_v<std::remove_cvref_t<U>, expected> &&
           !std::is_same_v<std::remove_cvref_t<U>, unexpected<E>>) constexpr expected(U&& v)
      : has_(true) {
    new (&value_) T(std::forward<U>(v));
  }
  constexpr expected(const unexpected<E>& u) : has_(false) { new (&error_) E(u.error()); }
  expected(const expected& o) : has_(o.has_) {
    if (has_) new (&value_) T(o.value_);
    else new (&error_) E(o.error_);
  }
  // The source keeps its has_ flag, so its destructor still runs on the moved-from value.
  expected(expected&& o) noexcept(std::is_nothrow_move_constructible_v<T>) : has_(o.has_) {
    if (has_) new (&value_) T(std::move(o.value_));
    else new (&error_) E(o.error_);
  }
  expected& operator=(const expected& o) {
    // On self-assignment destroy() would end the very value that the next line copies from.
    if (this != &o) {
      destroy();
      new (this) expected(o);
    }
    return *this;
  }
  expected& operator=(expected&& o) noexcept(std::is_nothrow_move_constructible_v<T>) {
    if (this != &o) {
      destroy();
      new (this) expected(std::move(o));
    }
    return *this;
  }
  ~expected() { destroy(); }

  constexpr bool has_value() const noexcept { return has_; }
  constexpr explicit operator bool() const noexcept { return has_; }
  // No check is made and nothing is thrown: reading the value is valid only while has_ is true,
  // and error() only while it is false.
  constexpr T& value() & { return value_; }
  constexpr const T& value() const& { return value_; }
  constexpr T&& value() && { return std::move(value_); }
  constexpr T& operator*() & { return value_; }
  constexpr const T& operator*() const& { return value_; }
  constexpr T&& operator*() && { return std::move(value_); }
  constexpr T* operator->() { return &value_; }
  constexpr const T* operator->() const { return &value_; }
  constexpr const E& error() const { return error_; }
  template <class U> constexpr T value_or(U&& d) const& {
    return has_ ? value_ : static_cast<T>(std::forward<U>(d));
  }

private:
  void destroy() {
    if (has_) value_.~T();
  }
  bool has_;
  // Neither member is live until a constructor places one here with placement new, so T needs no
  // default constructor and a failed result never builds a T.
  union {
    T value_;
    E error_;
  };
};

// A union cannot hold a void member, so the error is stored directly: value-initialized on
// success, and meaningful only when has_ is false.
template <class E> class expected<void, E> {
public:
  using value_type = void;
  using error_type = E;
  constexpr expected() : has_(true), error_() {}
  constexpr expected(const unexpected<E>& u) : has_(false), error_(u.error()) {}
  constexpr bool has_value() const noexcept { return has_; }
  constexpr explicit operator bool() const noexcept { return has_; }
  constexpr void value() const {}
  constexpr void operator*() const {}
  constexpr const E& error() const { return error_; }

private:
  bool has_;
  E error_;
};

#endif

template <class T = void> using Result = expected<T, Error>;

// The failure side of a `Result`: `return fail(Error::OutOfMemory);`
constexpr unexpected<Error> fail(Error error) { return unexpected<Error>(error); }

} // namespace tolvik

// Propagates a failed result to the caller: TRY(page.writeCell(...));
#define TOLVIK_TRY(expr)                                                                                     \
  do {                                                                                                       \
    if (auto tolvik_try_result_ = (expr); !tolvik_try_result_)                                               \
      return ::tolvik::fail(tolvik_try_result_.error());                                                     \
  } while (0)
