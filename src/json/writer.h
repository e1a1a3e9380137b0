#pragma once

// Writer: builds one JSON text, compact (no white space at all) or indented
// by two spaces (each member or element on its own line, "key": value, no
// line feed after the last closing bracket). Writing cannot fail.
//
//   Writer w;
//   w.begin_object();
//   w.key("ok");
//   w.boolean(true);
//   w.end_object();
//   std::string text = w.take();  // {"ok":true}

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/value.h"

namespace wl::json {

// Appends `s` as a JSON string with its quotation marks. Escaped: the
// quotation mark, the reverse solidus and U+0000..U+001F (\b \t \n \f \r,
// otherwise \u00XX in lower-case hex). Everything else, U+007F and non-ASCII
// included, is written as its UTF-8 bytes; "/" is not escaped. Bytes that are
// not well-formed UTF-8 are written as U+FFFD, so the output always is.
void append_string(std::string& out, std::string_view s);

class Writer {
 public:
  enum class Layout { Compact, Indented };

  explicit Writer(Layout layout = Layout::Compact) : layout_(layout) { out_.reserve(128); }

  void begin_object();
  void end_object();
  void begin_array();
  void end_array();
  // The next member's key; its value follows with one of the calls below.
  void key(std::string_view name);

  void null();
  void boolean(bool b);
  void unsigned_number(std::uint64_t n);
  void signed_number(std::int64_t n);
  // Shortest text that reads back exactly; a non-finite number is null.
  void float_number(double d);
  void string(std::string_view s);
  void value(const Value& v);

  template <class T>
  void unsigned_or_null(const std::optional<T>& n) {
    if (n) {
      unsigned_number(*n);
    } else {
      null();
    }
  }
  void string_or_null(const std::optional<std::string>& s) {
    if (s) {
      string(*s);
    } else {
      null();
    }
  }

  const std::string& text() const { return out_; }
  std::string take() { return std::move(out_); }

 private:
  void before_value();
  void new_line();
  void open(char bracket);
  void close(char bracket);

  Layout layout_;
  std::string out_;
  // Per open container: how many members or elements it has so far.
  std::vector<std::size_t> counts_;
  bool after_key_ = false;
};

// A value as JSON text.
std::string to_text(const Value& v, Writer::Layout layout = Writer::Layout::Compact);

// A record as JSON text, through the write_json(Writer&, const T&) found
// next to T.
template <class T>
std::string encode(const T& record, Writer::Layout layout = Writer::Layout::Compact) {
  Writer w(layout);
  write_json(w, record);
  return w.take();
}

}  // namespace wl::json
