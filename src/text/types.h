// The value types every subsystem trades in.
//
// Text is GBK bytes and never holds a zero byte; Utf8Text is UTF-8 bytes and never holds a
// zero byte either; Bytes is any byte sequence. They are distinct types on purpose, and none
// turns into another by itself: the ways across are text_to_bytes, bytes_to_text,
// utf8_to_bytes and bytes_to_utf8 (text/text_ops.h) and the codecs gbk_to_utf8 and
// utf8_to_gbk (text/codecs.h). TextList is an ordered list of Text.
#pragma once

#include <compare>
#include <cstddef>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace kestrin {

class Text {
 public:
  Text() = default;
  // Literal texts; the bytes before the first zero byte.
  Text(const char* bytes) : Text(std::string_view(bytes ? bytes : "")) {}  // NOLINT(google-explicit-constructor)
  // The bytes before the first zero byte of `bytes`, all of them when there is none.
  explicit Text(std::string_view bytes) : bytes_(bytes.substr(0, bytes.find('\0'))) {}
  explicit Text(std::string bytes) : bytes_(std::move(bytes)) {
    if (auto zero = bytes_.find('\0'); zero != std::string::npos) bytes_.resize(zero);
  }

  [[nodiscard]] const std::string& str() const noexcept { return bytes_; }
  // The bytes moved out of a text that is going away; the text is left empty.
  [[nodiscard]] std::string release() && noexcept { return std::exchange(bytes_, std::string()); }
  [[nodiscard]] std::string_view view() const noexcept { return bytes_; }
  [[nodiscard]] const char* c_str() const noexcept { return bytes_.c_str(); }
  [[nodiscard]] std::size_t size() const noexcept { return bytes_.size(); }
  [[nodiscard]] bool empty() const noexcept { return bytes_.empty(); }
  // The byte at 0-based index i, as an unsigned value.
  [[nodiscard]] unsigned char at(std::size_t i) const { return static_cast<unsigned char>(bytes_[i]); }

  Text& operator+=(const Text& other) {
    bytes_ += other.bytes_;
    return *this;
  }
  friend Text operator+(Text left, const Text& right) { return left += right; }
  friend bool operator==(const Text&, const Text&) = default;
  friend std::strong_ordering operator<=>(const Text& a, const Text& b) {
    return a.bytes_.compare(b.bytes_) <=> 0;  // std::string compares as unsigned char
  }

 private:
  std::string bytes_;
};

class Bytes {
 public:
  Bytes() = default;
  explicit Bytes(std::string bytes) : bytes_(std::move(bytes)) {}
  explicit Bytes(std::string_view bytes) : bytes_(bytes) {}
  Bytes(const void* data, std::size_t size) : bytes_(static_cast<const char*>(data), size) {}

  [[nodiscard]] const std::string& str() const noexcept { return bytes_; }
  [[nodiscard]] std::string& str() noexcept { return bytes_; }
  [[nodiscard]] std::string_view view() const noexcept { return bytes_; }
  [[nodiscard]] const char* data() const noexcept { return bytes_.data(); }
  [[nodiscard]] std::size_t size() const noexcept { return bytes_.size(); }
  [[nodiscard]] bool empty() const noexcept { return bytes_.empty(); }
  [[nodiscard]] unsigned char at(std::size_t i) const { return static_cast<unsigned char>(bytes_[i]); }

  Bytes& append(std::string_view more) {
    bytes_.append(more);
    return *this;
  }
  friend bool operator==(const Bytes&, const Bytes&) = default;

 private:
  std::string bytes_;
};

// UTF-8 text: what the services send and receive, what the script engine and the
// command line's files hold. Like Text it keeps the bytes before the first zero byte (every
// source of it, a GBK text, a reply cut at its first zero byte, an engine string cut at its
// first U+0000, has none), and like Text it is not checked: an ill-formed sequence is kept
// as it is, and the conversion to GBK writes one "?" for it. Every constructor is explicit,
// string literals included, so that no GBK text and no literal becomes UTF-8 unasked.
class Utf8Text {
 public:
  Utf8Text() = default;
  // The bytes before the first zero byte of `bytes`, all of them when there is none.
  explicit Utf8Text(const char* bytes) : Utf8Text(std::string_view(bytes ? bytes : "")) {}
  explicit Utf8Text(std::string_view bytes) : bytes_(bytes.substr(0, bytes.find('\0'))) {}
  explicit Utf8Text(std::string bytes) : bytes_(std::move(bytes)) {
    if (auto zero = bytes_.find('\0'); zero != std::string::npos) bytes_.resize(zero);
  }

  [[nodiscard]] const std::string& str() const noexcept { return bytes_; }
  // The bytes moved out of a text that is going away; the text is left empty.
  [[nodiscard]] std::string release() && noexcept { return std::exchange(bytes_, std::string()); }
  [[nodiscard]] std::string_view view() const noexcept { return bytes_; }
  [[nodiscard]] std::size_t size() const noexcept { return bytes_.size(); }
  [[nodiscard]] bool empty() const noexcept { return bytes_.empty(); }

  friend bool operator==(const Utf8Text&, const Utf8Text&) = default;

 private:
  std::string bytes_;
};

using TextList = std::vector<Text>;

// GBK text, UTF-8 text and raw bytes never stand in for one another, not even through an
// explicit constructor: a Text handed where UTF-8 is expected (or the reverse) does not build.
static_assert(!std::is_constructible_v<Utf8Text, const Text&> && !std::is_constructible_v<Text, const Utf8Text&>);
static_assert(!std::is_constructible_v<Utf8Text, const Bytes&> && !std::is_constructible_v<Bytes, const Utf8Text&>);
static_assert(!std::is_constructible_v<Text, const Bytes&> && !std::is_constructible_v<Bytes, const Text&>);
// No literal becomes UTF-8 text without saying so (one becomes GBK text, for the fixed ASCII
// texts of the wire formats).
static_assert(!std::is_convertible_v<const char*, Utf8Text>);

}  // namespace kestrin
