#pragma once

// JSON lines on a stream: every message is one compact JSON object followed
// by a line feed. write_line sends one; LineReader and read_line take them
// back one at a time.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "common/fd.h"
#include "common/io_error.h"
#include "common/result.h"
#include "common/utf8.h"
#include "json/decode.h"
#include "json/error.h"
#include "json/reader.h"
#include "json/writer.h"

namespace wl::ipc {

// A buffered reader over a borrowed descriptor (8192-byte buffer). Bytes
// read beyond a line stay in the buffer for the next line, so every line of
// a connection must go through the same reader. Not thread-safe.
class LineReader {
 public:
  static constexpr std::size_t kBufferSize = 8192;

  explicit LineReader(int fd) : fd_(fd), buffer_(new char[kBufferSize]) {}

  // Lines have no length limit unless one is set here: a line longer than
  // `max_bytes` (line feed included) then fails with too_long().
  void set_max_line(std::optional<std::size_t> max_bytes) { max_line_ = max_bytes; }

  // Appends the bytes up to and including the next line feed, or up to the
  // end of the stream, to `line`; returns how many (0: the stream ended).
  // A read error, a time-out set on the socket included (EAGAIN), is
  // returned with the system's text; the bytes of the line read until then
  // are lost.
  Result<std::size_t, IoError> read_line_bytes(std::string& line);

  // The error for a line over the limit: kind InvalidData, text
  // "line longer than {max_bytes} bytes".
  static IoError too_long(std::size_t max_bytes);

  int fd() const { return fd_; }

 private:
  int fd_;
  std::unique_ptr<char[]> buffer_;
  std::size_t pos_ = 0;
  std::size_t end_ = 0;
  std::optional<std::size_t> max_line_;
};

// The reader's error as an I/O error: kind UnexpectedEof when the text ended
// inside a value, InvalidData otherwise; the text with its position.
IoError to_io_error(const json::Error& e);

// The text of one line (its line feed may still be on it) as a message of
// type T: the whole of it must be valid UTF-8 ("stream did not contain
// valid UTF-8") and hold exactly one JSON value of that type.
template <class T>
Result<T, IoError> parse_line(std::string_view bytes) {
  if (!utf8::is_valid(bytes)) {
    return fail(IoError::of(IoError::Kind::InvalidData, "stream did not contain valid UTF-8"));
  }
  auto message = json::decode_text<T>(bytes);
  if (!message) return fail(to_io_error(message.error()));
  return std::move(message).value();
}

// The next line as a message of type T; nullopt when the stream ended before
// any byte. A last line without a line feed is still read.
template <class T>
Result<std::optional<T>, IoError> read_line(LineReader& reader) {
  std::string line;
  auto n = reader.read_line_bytes(line);
  if (!n) return fail(std::move(n).error());
  if (*n == 0) return std::optional<T>();
  auto message = parse_line<T>(line);
  if (!message) return fail(std::move(message).error());
  return std::optional<T>(std::move(message).value());
}

// The message as one compact JSON line, handed to the stream in one
// write-all, so that writers sharing a stream never interleave their lines.
template <class T>
Result<void, IoError> write_line(int fd, const T& message) {
  std::string line = json::encode(message);
  line.push_back('\n');
  return send_all(fd, line);
}

}  // namespace wl::ipc
