/*
 * Parses text into a tree of JsonValue by recursive descent and looks up members in that tree.
 * ParseJson clears the target and hands it to a Parser, whose cursor at_ moves through the text
 * while ParseValue picks a branch by the next character; arrays and objects call ParseValue again
 * for their contents. A false result travels up to ParseDocument, which reports the cursor
 * position, and the target may then be partly filled.
 */
#include "tools/json_value.h"

#include <cstdlib>
#include <cstring>

namespace morlix_test {

const JsonValue& JsonValue::operator[](const std::string& key) const {
  // One shared null value outlives every call, so the returned reference stays valid and a chain
  // such as info["a"]["b"] ends here again when "a" is missing.
  static const JsonValue kMissing;
  for (const auto& member : members) {
    if (member.first == key) return member.second;
  }
  return kMissing;
}

bool JsonValue::Has(const std::string& key) const {
  for (const auto& member : members) {
    if (member.first == key) return true;
  }
  return false;
}

namespace {

class Parser {
 public:
  explicit Parser(const std::string& text) : text_(text) {}

  bool ParseDocument(JsonValue* value, std::string* error) {
    // After the value only white space may follow: "1 2" parses the 1, skips the space and fails
    // near byte 2.
    const bool ok = ParseValue(value, 0) && (SkipSpace(), at_ == text_.size());
    if (!ok) *error = "invalid JSON near byte " + std::to_string(at_);
    return ok;
  }

 private:
  void SkipSpace() {
    while (at_ < text_.size() && std::strchr(" \t\r\n", text_[at_]) != nullptr) ++at_;
  }

  bool Take(char c) {
    SkipSpace();
    if (at_ < text_.size() && text_[at_] == c) {
      ++at_;
      return true;
    }
    return false;
  }

  bool Word(const char* word) {
    const size_t length = std::strlen(word);
    // compare clips at the end of the text, so a cut-off "tru" is simply unequal. It needs at_
    // within the text, which ParseValue has checked.
    if (text_.compare(at_, length, word) != 0) return false;
    at_ += length;
    return true;
  }

  bool ParseValue(JsonValue* value, int depth) {
    // Bounds the recursion: the outermost value has depth 0, so 65 nested levels pass and the next
    // one fails.
    if (depth > 64) return false;
    SkipSpace();
    if (at_ >= text_.size()) return false;
    const char c = text_[at_];
    if (c == '{') return ParseObject(value, depth);
    if (c == '[') return ParseArray(value, depth);
    if (c == '"') {
      value->kind = JsonValue::Kind::kString;
      return ParseString(&value->text);
    }
    if (Word("null")) return true;
    if (Word("true") || Word("false")) {
      value->kind = JsonValue::Kind::kBool;
      // The cursor is already past the word, so the four characters before it are "true" or
      // "alse".
      value->boolean = text_.compare(at_ - 4, 4, "true") == 0;
      return true;
    }
    return ParseNumber(value);
  }

  bool ParseNumber(JsonValue* value) {
    const size_t start = at_;
    if (at_ < text_.size() && text_[at_] == '-') ++at_;
    const size_t digits = at_;
    while (at_ < text_.size() && std::strchr("0123456789.eE+-", text_[at_]) != nullptr) ++at_;
    // A digit must follow the optional minus, which refuses ".5" and "+1" although strtod would
    // take them.
    if (at_ == digits || text_[digits] < '0' || text_[digits] > '9') return false;
    const std::string number = text_.substr(start, at_ - start);
    char* end = nullptr;
    value->kind = JsonValue::Kind::kNumber;
    value->number = std::strtod(number.c_str(), &end);
    // The loop above also collects misplaced signs: "1-2" is taken whole, strtod stops after the
    // 1, and the number is refused.
    return end == number.c_str() + number.size();
  }

  bool ParseString(std::string* out) {
    ++at_;  // the opening quote
    while (at_ < text_.size()) {
      const unsigned char c = static_cast<unsigned char>(text_[at_++]);
      if (c == '"') return true;
      if (c < 0x20) return false;  // control characters must be escaped
      if (c != '\\') {
        out->push_back(static_cast<char>(c));
        continue;
      }
      if (at_ >= text_.size()) return false;
      const char e = text_[at_++];
      const char* simple = std::strchr("\"\\/bfnrt", e);
      // strchr also matches the terminating zero of its string, so a zero byte after the backslash
      // has to be excluded.
      if (simple != nullptr && e != '\0') {
        const char decoded[] = "\"\\/\b\f\n\r\t";
        out->push_back(decoded[simple - "\"\\/bfnrt"]);
      } else if (e == 'u' && at_ + 4 <= text_.size()) {
        const std::string hex = text_.substr(at_, 4);
        char* end = nullptr;
        const long code = std::strtol(hex.c_str(), &end, 16);
        if (end != hex.c_str() + 4) return false;
        at_ += 4;
        AppendUtf8(static_cast<unsigned>(code), out);
      } else {
        return false;
      }
    }
    return false;
  }

  // Four hex digits reach at most 0xFFFF, so three bytes are enough. 0xE9 becomes 0xC3 0xA9.
  static void AppendUtf8(unsigned code, std::string* out) {
    if (code < 0x80) {
      out->push_back(static_cast<char>(code));
    } else if (code < 0x800) {
      out->push_back(static_cast<char>(0xC0 | (code >> 6)));
      out->push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else {
      out->push_back(static_cast<char>(0xE0 | (code >> 12)));
      out->push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
      out->push_back(static_cast<char>(0x80 | (code & 0x3F)));
    }
  }

  bool ParseArray(JsonValue* value, int depth) {
    ++at_;
    value->kind = JsonValue::Kind::kArray;
    if (Take(']')) return true;
    do {
      value->items.emplace_back();
      // A value is required after each comma, so "[1,]" fails at the bracket.
      if (!ParseValue(&value->items.back(), depth + 1)) return false;
    } while (Take(','));
    return Take(']');
  }

  bool ParseObject(JsonValue* value, int depth) {
    ++at_;
    value->kind = JsonValue::Kind::kObject;
    if (Take('}')) return true;
    do {
      SkipSpace();
      std::string key;
      if (at_ >= text_.size() || text_[at_] != '"' || !ParseString(&key) || !Take(':')) {
        return false;
      }
      value->members.emplace_back(key, JsonValue());
      if (!ParseValue(&value->members.back().second, depth + 1)) return false;
    } while (Take(','));
    return Take('}');
  }

  const std::string& text_;
  size_t at_ = 0;
};

}  // namespace

bool ParseJson(const std::string& text, JsonValue* value, std::string* error) {
  *value = JsonValue();
  return Parser(text).ParseDocument(value, error);
}

}  // namespace morlix_test
