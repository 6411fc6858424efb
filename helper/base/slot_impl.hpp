/*
 * Passes at most one value between threads: a mutex guards the value and the closed flag, and
 * storing or closing also signals an eventfd, so a waiter can poll for either.
 */
#pragma once
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

namespace zarnik::helper {

template <class T>
Slot<T>::Slot() : efd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

template <class T>
void Slot<T>::signal() {
  std::uint64_t one = 1;
  (void)!::write(efd_.get(), &one, sizeof one);
}

template <class T>
bool Slot<T>::put(T value) {
  std::lock_guard lock(mu_);
  // A second value, or one after close, is refused and the first stays.
  if (value_ || closed_) return false;
  value_ = std::move(value);
  signal();
  return true;
}

template <class T>
void Slot<T>::close() {
  std::lock_guard lock(mu_);
  if (closed_) return;
  closed_ = true;
  signal();
}

template <class T>
bool Slot<T>::ready() const {
  std::lock_guard lock(mu_);
  return value_.has_value() || closed_;
}

template <class T>
std::optional<T> Slot<T>::peek() const {
  std::lock_guard lock(mu_);
  return value_;
}

}  // namespace zarnik::helper
