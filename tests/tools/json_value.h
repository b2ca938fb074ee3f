// A small strict JSON reader, enough to check what "morlix info --json"
// prints: it rejects anything that is not one complete JSON value.
#ifndef MORLIX_TESTS_TOOLS_JSON_VALUE_H_
#define MORLIX_TESTS_TOOLS_JSON_VALUE_H_

#include <string>
#include <utility>
#include <vector>

namespace morlix_test {

struct JsonValue {
  enum class Kind { kNull, kBool, kNumber, kString, kArray, kObject };
  Kind kind = Kind::kNull;
  bool boolean = false;
  double number = 0;
  std::string text;                                        // kString
  std::vector<JsonValue> items;                            // kArray
  std::vector<std::pair<std::string, JsonValue>> members;  // kObject, in order

  // The member called |key|, or a null value when there is none.
  const JsonValue& operator[](const std::string& key) const;
  bool Has(const std::string& key) const;
  bool is_null() const { return kind == Kind::kNull; }
};

bool ParseJson(const std::string& text, JsonValue* value, std::string* error);

}  // namespace morlix_test

#endif  // MORLIX_TESTS_TOOLS_JSON_VALUE_H_
