// The failure classes shared by the whole tool, and the helper that raises them.
#pragma once

#include <exception>
#include <string>
#include <utility>

namespace talvirex {

// The base of every failure: a message, the class name that the failure
// report prints, and the code address at which the failure was raised.
class Exception : public std::exception {
 public:
  explicit Exception(std::string message, const char* class_name = "Exception")
      : message_(std::move(message)), class_name_(class_name) {}

  const char* what() const noexcept override { return message_.c_str(); }
  const std::string& Message() const { return message_; }
  const char* ClassName() const { return class_name_; }
  const void* Address() const { return address_; }
  void SetAddress(const void* address) { address_ = address; }

 private:
  std::string message_;
  const char* class_name_;
  const void* address_ = nullptr;
};

#define TALVIREX_FAILURE(Name, Base)                                          \
  class Name : public Base {                                                  \
   public:                                                                    \
    explicit Name(std::string message, const char* class_name = #Name)        \
        : Base(std::move(message), class_name) {}                             \
  }

TALVIREX_FAILURE(EOutOfMemory, Exception);
TALVIREX_FAILURE(EAccessViolation, Exception);
TALVIREX_FAILURE(EConvertError, Exception);
TALVIREX_FAILURE(EOutOfResources, Exception);
TALVIREX_FAILURE(EInvalidGraphic, Exception);
TALVIREX_FAILURE(EInvalidGraphicOperation, Exception);
TALVIREX_FAILURE(EStreamError, Exception);
TALVIREX_FAILURE(EFOpenError, EStreamError);
TALVIREX_FAILURE(EReadError, EStreamError);

#undef TALVIREX_FAILURE

// Builds a failure of class E and throws it, raised at the given code address.
template <class E, class... Args>
[[noreturn]] void RaiseAt(const void* address, Args&&... args) {
  E failure(std::forward<Args>(args)...);
  failure.SetAddress(address);
  throw failure;
}

// Builds a failure of class E and throws it, recording the caller's code
// address as the place where it was raised.
template <class E, class... Args>
[[noreturn]] __attribute__((noinline)) void Raise(Args&&... args) {
  RaiseAt<E>(__builtin_return_address(0), std::forward<Args>(args)...);
}

}  // namespace talvirex
