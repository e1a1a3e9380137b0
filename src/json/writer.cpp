/*
 * Produces JSON text a piece at a time: each value call first goes through before_value(), which
 * writes the comma and, when indented, the line break and indent for its place in the innermost
 * container. open() and close() push and pop a per-container count on counts_, so commas fall only
 * between items. key() sets after_key_ so that its value follows the colon directly. Begin and end
 * calls must pair up, and each key() must be followed by exactly one value.
 */
#include "json/writer.h"

#include <charconv>
#include <cmath>

#include "common/utf8.h"

namespace wl::json {

void append_string(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    // A non-ASCII byte is taken with its whole sequence: a valid one is copied unchanged, an
    // invalid one becomes one U+FFFD, and either way i moves on by d.length.
    if (c >= 0x80) {
      const utf8::Decoded d = utf8::decode(s, i);
      if (d.valid) {
        out.append(s.substr(i, d.length));
      } else {
        utf8::append(out, U'\uFFFD');
      }
      i += d.length;
      continue;
    }
    switch (c) {
      case '"': out.append("\\\""); break;
      case '\\': out.append("\\\\"); break;
      case '\b': out.append("\\b"); break;
      case '\t': out.append("\\t"); break;
      case '\n': out.append("\\n"); break;
      case '\f': out.append("\\f"); break;
      case '\r': out.append("\\r"); break;
      default:
        if (c < 0x20) {
          out.append("\\u00");
          out.push_back(kHex[c >> 4]);
          out.push_back(kHex[c & 0xF]);
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
    ++i;
  }
  out.push_back('"');
}

void Writer::new_line() {
  out_.push_back('\n');
  // The indent is two spaces per container still open, and close() pops before calling this, so a
  // closing bracket lines up with its opening one.
  out_.append(2 * counts_.size(), ' ');
}

void Writer::before_value() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (counts_.empty()) return;
  // The post-increment tests the count from before this item, so the first item gets no comma.
  if (counts_.back()++ > 0) out_.push_back(',');
  if (layout_ == Layout::Indented) new_line();
}

void Writer::open(char bracket) {
  before_value();
  out_.push_back(bracket);
  counts_.push_back(0);
}

void Writer::close(char bracket) {
  const bool had_items = counts_.back() > 0;
  counts_.pop_back();
  // An empty container gets no line break, so it prints as {} or [] even when indented.
  if (had_items && layout_ == Layout::Indented) new_line();
  out_.push_back(bracket);
}

void Writer::begin_object() {
  open('{');
}
void Writer::end_object() {
  close('}');
}
void Writer::begin_array() {
  open('[');
}
void Writer::end_array() {
  close(']');
}

void Writer::key(std::string_view name) {
  before_value();
  append_string(out_, name);
  out_.push_back(':');
  if (layout_ == Layout::Indented) out_.push_back(' ');
  after_key_ = true;
}

void Writer::null() {
  before_value();
  out_.append("null");
}

void Writer::boolean(bool b) {
  before_value();
  out_.append(b ? "true" : "false");
}

void Writer::unsigned_number(std::uint64_t n) {
  before_value();
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, n);
  out_.append(buf, r.ptr);
}

void Writer::signed_number(std::int64_t n) {
  before_value();
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, n);
  out_.append(buf, r.ptr);
}

void Writer::float_number(double d) {
  if (!std::isfinite(d)) {
    null();
    return;
  }
  before_value();
  char buf[32];
  auto r = std::to_chars(buf, buf + sizeof buf, d);
  std::string_view text(buf, static_cast<std::size_t>(r.ptr - buf));
  out_.append(text);
  // Keep it a float when read back: 2.0, not 2.
  if (text.find_first_of(".e") == std::string_view::npos) out_.append(".0");
}

void Writer::string(std::string_view s) {
  before_value();
  append_string(out_, s);
}

void Writer::value(const Value& v) {
  if (const bool* b = v.as_bool()) {
    boolean(*b);
  } else if (const Number* n = v.as_number()) {
    if (const auto* u = std::get_if<std::uint64_t>(n)) {
      unsigned_number(*u);
    } else if (const auto* i = std::get_if<std::int64_t>(n)) {
      signed_number(*i);
    } else if (const auto* d = std::get_if<double>(n)) {
      float_number(*d);
    }
  } else if (const std::string* s = v.as_string()) {
    string(*s);
  } else if (const Value::Array* items = v.as_array()) {
    begin_array();
    for (const Value& item : *items) value(item);
    end_array();
  } else if (const Value::Object* members = v.as_object()) {
    begin_object();
    for (const Member& m : *members) {
      key(m.key);
      value(m.value);
    }
    end_object();
  } else {
    // Null is the only alternative left.
    null();
  }
}

std::string to_text(const Value& v, Writer::Layout layout) {
  Writer w(layout);
  w.value(v);
  return w.take();
}

}  // namespace wl::json
