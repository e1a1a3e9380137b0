#pragma once

// An operating-system or protocol error: what kind of failure it was, for code
// that reacts to it, and its text, for people.

#include <string>

namespace wl {

struct IoError {
  enum class Kind {
    Other,
    NotFound,
    PermissionDenied,
    ConnectionRefused,
    AlreadyExists,
    WouldBlock,  // also a read time-out on a socket (EAGAIN)
    TimedOut,
    UnexpectedEof,
    InvalidData,
    Interrupted,
  };

  Kind kind = Kind::Other;
  int code = 0;  // errno when the error came from the system, else 0
  std::string text;

  static IoError from_errno(int err);
  static IoError other(std::string text) { return {Kind::Other, 0, std::move(text)}; }
  static IoError of(Kind kind, std::string text) { return {kind, 0, std::move(text)}; }
};

// The system's description of an errno value, in English, without the
// locale getting in the way ("No such file or directory").
std::string errno_text(int err);

}  // namespace wl
