/*
 * Fills the reader's buffer on demand and cuts lines out of it, and maps JSON reader errors onto
 * I/O error kinds.
 */
#include "ipc/line.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/text.h"

namespace wl::ipc {

Result<std::size_t, IoError> LineReader::read_line_bytes(std::string& line) {
  std::size_t appended = 0;
  while (true) {
    // Reads again only once the buffer is drained, so bytes left over from an earlier call are
    // served first.
    if (pos_ == end_) {
      ssize_t n = ::read(fd_, buffer_.get(), kBufferSize);
      if (n < 0) {
        if (errno == EINTR) continue;
        return fail(IoError::from_errno(errno));
      }
      if (n == 0) return appended;
      pos_ = 0;
      end_ = static_cast<std::size_t>(n);
    }
    const char* start = buffer_.get() + pos_;
    const std::size_t available = end_ - pos_;
    const auto* newline = static_cast<const char*>(std::memchr(start, '\n', available));
    // The line feed is taken with the line: from "ab\ncd", take is 3 and "cd" stays in the buffer
    // for the next call.
    const std::size_t take = newline ? static_cast<std::size_t>(newline - start) + 1 : available;
    line.append(start, take);
    pos_ += take;
    appended += take;
    // Checked after appending, so up to one buffer's worth can land in `line` before the error is
    // returned.
    if (max_line_ && appended > *max_line_) return fail(too_long(*max_line_));
    if (newline) return appended;
  }
}

IoError LineReader::too_long(std::size_t max_bytes) {
  return IoError::of(IoError::Kind::InvalidData, format("line longer than {} bytes", max_bytes));
}

IoError to_io_error(const json::Error& e) {
  auto kind = e.category == json::Error::Category::Eof ? IoError::Kind::UnexpectedEof
                                                       : IoError::Kind::InvalidData;
  return IoError::of(kind, e.text());
}

}  // namespace wl::ipc
