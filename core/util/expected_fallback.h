// A small stand-in for std::expected, used only when the standard library
// does not offer it to the compiler at hand (clang 14 over libstdc++ 12, the
// fuzzing build). It covers what the code base uses; g++ builds never see it.
#pragma once

#include <exception>
#include <type_traits>
#include <utility>
#include <variant>

namespace std {

template <class E>
class unexpected {
 public:
  template <class G = E>
  requires(!std::is_same_v<std::remove_cvref_t<G>, unexpected>) constexpr explicit unexpected(G&& e)
      : error_(std::forward<G>(e)) {}
  constexpr const E& error() const& { return error_; }
  constexpr E& error() & { return error_; }
  constexpr E&& error() && { return std::move(error_); }
  friend constexpr bool operator==(const unexpected& a, const unexpected& b) {
    return a.error_ == b.error_;
  }

 private:
  E error_;
};
template <class E>
unexpected(E) -> unexpected<E>;

struct unexpect_t {
  explicit unexpect_t() = default;
};
inline constexpr unexpect_t unexpect{};

template <class E>
class bad_expected_access : public std::exception {
 public:
  const char* what() const noexcept override { return "bad expected access"; }
};

template <class T, class E>
class expected {
 public:
  using value_type = T;
  using error_type = E;

  constexpr expected() requires std::is_default_constructible_v<T> : data_(std::in_place_index<0>) {
  }
  template <class U = T>
  requires(!std::is_same_v<std::remove_cvref_t<U>, expected> &&
           !std::is_same_v<std::remove_cvref_t<U>, std::in_place_t> &&
           std::is_constructible_v<T, U>) constexpr expected(U&& v)
      : data_(std::in_place_index<0>, std::forward<U>(v)) {}
  template <class G>
  constexpr expected(const unexpected<G>& u) : data_(std::in_place_index<1>, u.error()) {}
  template <class G>
  constexpr expected(unexpected<G>&& u) : data_(std::in_place_index<1>, std::move(u.error())) {}
  template <class... A>
  constexpr explicit expected(std::in_place_t, A&&... a)
      : data_(std::in_place_index<0>, std::forward<A>(a)...) {}

  constexpr bool has_value() const { return data_.index() == 0; }
  constexpr explicit operator bool() const { return has_value(); }
  constexpr T& operator*() & { return std::get<0>(data_); }
  constexpr const T& operator*() const& { return std::get<0>(data_); }
  constexpr T&& operator*() && { return std::move(std::get<0>(data_)); }
  constexpr T* operator->() { return &std::get<0>(data_); }
  constexpr const T* operator->() const { return &std::get<0>(data_); }
  constexpr T& value() & { return check(), std::get<0>(data_); }
  constexpr const T& value() const& { return check(), std::get<0>(data_); }
  constexpr T&& value() && { return check(), std::move(std::get<0>(data_)); }
  constexpr E& error() & { return std::get<1>(data_); }
  constexpr const E& error() const& { return std::get<1>(data_); }
  constexpr E&& error() && { return std::move(std::get<1>(data_)); }
  template <class U>
  constexpr T value_or(U&& fallback) const& {
    return has_value() ? **this : static_cast<T>(std::forward<U>(fallback));
  }
  template <class... A>
  constexpr T& emplace(A&&... a) {
    return data_.template emplace<0>(std::forward<A>(a)...);
  }
  friend constexpr bool operator==(const expected& a, const expected& b) {
    return a.data_ == b.data_;
  }

 private:
  constexpr void check() const {
    if (!has_value()) throw bad_expected_access<E>();
  }
  std::variant<T, E> data_;
};

template <class E>
class expected<void, E> {
 public:
  using value_type = void;
  using error_type = E;

  constexpr expected() = default;
  template <class G>
  constexpr expected(const unexpected<G>& u) : error_(u.error()), ok_(false) {}
  template <class G>
  constexpr expected(unexpected<G>&& u) : error_(std::move(u.error())), ok_(false) {}

  constexpr bool has_value() const { return ok_; }
  constexpr explicit operator bool() const { return ok_; }
  constexpr void operator*() const {}
  constexpr void value() const {
    if (!ok_) throw bad_expected_access<E>();
  }
  constexpr E& error() & { return error_; }
  constexpr const E& error() const& { return error_; }
  constexpr E&& error() && { return std::move(error_); }

 private:
  E error_{};
  bool ok_ = true;
};

}  // namespace std
