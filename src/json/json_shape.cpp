// One pass over a JSON text: a small state machine with a stack of the open containers.
#include "json/json_shape.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace kestrin {
namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

bool over(std::size_t count, std::size_t cap) { return cap != 0 && count > cap; }

class Scanner {
 public:
  Scanner(std::string_view text, const JsonShapeLimits& limits) : text_(text), limits_(limits) {}

  JsonShape run() {
    shape_.verdict = scan();
    return shape_;
  }

 private:
  // Where the scan stands between tokens.
  enum class Expect {
    value,           // a value: at the start, after ':' and after ',' in an array
    value_or_close,  // after '['
    key_or_close,    // after '{'
    key,             // after ',' in an object
    colon,           // after a member's name
    comma_or_close,  // after a value inside a container
    end,             // after the whole value: blanks only
  };

  JsonShapeVerdict scan() {
    Expect expect = Expect::value;
    for (;;) {
      while (pos_ < text_.size() && is_blank(text_[pos_])) ++pos_;
      if (pos_ == text_.size()) return expect == Expect::end ? JsonShapeVerdict::ok : JsonShapeVerdict::not_json;
      const char c = text_[pos_];
      switch (expect) {
        case Expect::end:
          return JsonShapeVerdict::not_json;
        case Expect::colon:
          if (c != ':') return JsonShapeVerdict::not_json;
          ++pos_;
          expect = Expect::value;
          continue;
        case Expect::key_or_close:
        case Expect::key:
          if (c == '}' && expect == Expect::key_or_close) {
            ++pos_;
            expect = close();
            continue;
          }
          if (c != '"' || !skip_string()) return JsonShapeVerdict::not_json;
          if (over(++members_.back(), limits_.max_members)) return JsonShapeVerdict::too_many_members;
          if (members_.back() > shape_.largest_object) shape_.largest_object = members_.back();
          expect = Expect::colon;
          continue;
        case Expect::comma_or_close:
          ++pos_;
          if (c == ',') {
            expect = in_object() ? Expect::key : Expect::value;
          } else if (c == (in_object() ? '}' : ']')) {
            expect = close();
          } else {
            return JsonShapeVerdict::not_json;
          }
          continue;
        case Expect::value_or_close:
          if (c == ']') {
            ++pos_;
            expect = close();
            continue;
          }
          [[fallthrough]];
        case Expect::value:
          break;
      }
      // A value begins here.
      if (over(++shape_.values, limits_.max_values)) return JsonShapeVerdict::too_many_values;
      if (c == '{' || c == '[') {
        ++pos_;
        if (over(kinds_.size() + 1, limits_.max_depth)) return JsonShapeVerdict::too_deep;
        kinds_.push_back(c == '{');
        if (c == '{') members_.push_back(0);
        if (kinds_.size() > shape_.depth) shape_.depth = kinds_.size();
        expect = c == '{' ? Expect::key_or_close : Expect::value_or_close;
        continue;
      }
      const bool scalar = c == '"' ? skip_string() : (c == '-' || is_digit(c)) ? skip_number() : skip_literal();
      if (!scalar) return JsonShapeVerdict::not_json;
      expect = after_value();
    }
  }

  [[nodiscard]] bool in_object() const { return !kinds_.empty() && kinds_.back(); }

  [[nodiscard]] Expect after_value() const { return kinds_.empty() ? Expect::end : Expect::comma_or_close; }

  // Ends the innermost container; what follows is what follows any value.
  Expect close() {
    if (kinds_.back()) members_.pop_back();
    kinds_.pop_back();
    return after_value();
  }

  // A string from its opening quote: escapes checked, no raw control character.
  bool skip_string() {
    ++pos_;
    for (;;) {
      // Most bytes are plain: jump to the next quote or backslash, then check the run. Eight
      // bytes at a time while none of them is a quote, a backslash or a control character.
      const char* const begin = text_.data() + pos_;
      const std::size_t left = text_.size() - pos_;
      std::size_t run = 0;
      constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
      constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;
      while (run + 8 <= left) {
        std::uint64_t word = 0;
        std::memcpy(&word, begin + run, sizeof word);
        const std::uint64_t quote = word ^ (kOnes * '"');
        const std::uint64_t backslash = word ^ (kOnes * '\\');
        // A byte's high bit is set where it is zero (quote, backslash) or below 0x20 (word);
        // a borrow may mark a byte after one that is, never a word that has none.
        const std::uint64_t special =
            ((quote - kOnes) & ~quote) | ((backslash - kOnes) & ~backslash) | ((word - kOnes * 0x20) & ~word);
        if ((special & kHighBits) != 0) break;
        run += 8;
      }
      while (run < left) {
        const auto b = static_cast<unsigned char>(begin[run]);
        if (b == '"' || b == '\\' || b < 0x20) break;
        ++run;
      }
      pos_ += run;
      if (pos_ == text_.size()) return false;
      const char c = text_[pos_++];
      if (c == '"') return true;
      if (c != '\\' || pos_ == text_.size()) return false;
      const char e = text_[pos_++];
      if (e == 'u') {
        if (text_.size() - pos_ < 4) return false;
        for (int i = 0; i < 4; ++i) {
          if (!is_hex(text_[pos_++])) return false;
        }
      } else if (std::strchr("\"\\/bfnrt", e) == nullptr || e == '\0') {
        return false;
      }
    }
  }

  bool skip_digits() {
    const std::size_t start = pos_;
    while (pos_ < text_.size() && is_digit(text_[pos_])) ++pos_;
    return pos_ > start;
  }

  bool skip_number() {
    if (text_[pos_] == '-') ++pos_;
    if (pos_ < text_.size() && text_[pos_] == '0') {
      ++pos_;
    } else if (!skip_digits()) {
      return false;
    }
    if (pos_ < text_.size() && text_[pos_] == '.') {
      ++pos_;
      if (!skip_digits()) return false;
    }
    if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
      ++pos_;
      if (pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
      if (!skip_digits()) return false;
    }
    return true;
  }

  bool skip_literal() {
    for (const std::string_view word : {"true", "false", "null"}) {
      if (text_.substr(pos_, word.size()) == word) {
        pos_ += word.size();
        return true;
      }
    }
    return false;
  }

  std::string_view text_;
  const JsonShapeLimits& limits_;
  std::size_t pos_ = 0;
  std::vector<bool> kinds_;           // the open containers, innermost last: true for an object
  std::vector<std::size_t> members_;  // the members so far of each open object
  JsonShape shape_;
};

}  // namespace

JsonShape scan_json_shape(std::string_view text, const JsonShapeLimits& limits) {
  return Scanner(text, limits).run();
}

std::string describe_json_shape(JsonShapeVerdict verdict, const JsonShapeLimits& limits) {
  switch (verdict) {
    case JsonShapeVerdict::ok: return {};
    case JsonShapeVerdict::not_json: return "not JSON";
    case JsonShapeVerdict::too_many_values: return "more than " + std::to_string(limits.max_values) + " values";
    case JsonShapeVerdict::too_many_members:
      return "an object with more than " + std::to_string(limits.max_members) + " members";
    case JsonShapeVerdict::too_deep: return "nesting deeper than " + std::to_string(limits.max_depth);
  }
  return {};
}

}  // namespace kestrin
