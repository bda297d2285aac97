// Value: the reader's document tree. Objects keep their members in text order, repeated keys included,
// so that record readers can refuse a repeated field and tagged unions can find their tag anywhere.
// Kept small (40 bytes): a 4 MiB control frame can hold about two million values.
#pragma once

#include <cstdint>
#include <new>
#include <string>
#include <utility>
#include <vector>

namespace brv::json {

struct Member;

class Value {
 public:
  enum class Type : uint8_t { kNull, kBool, kUnsigned, kSigned, kFloat, kString, kArray, kObject };
  using Array = std::vector<Value>;
  using Object = std::vector<Member>;

  Value() {}
  Value(const Value& other) { copy_from(other); }
  Value(Value&& other) noexcept { move_from(std::move(other)); }
  Value& operator=(const Value& other);
  Value& operator=(Value&& other) noexcept;
  ~Value() { destroy(); }

  static Value boolean(bool b);
  // A non-negative integer.
  static Value unsigned_int(uint64_t u);
  // A negative integer (non-negative integers are kept unsigned).
  static Value signed_int(int64_t i);
  static Value floating(double f);
  static Value string(std::string s);
  static Value array(Array items);
  static Value object(Object members);

  Type type() const { return type_; }
  bool is_null() const { return type_ == Type::kNull; }
  bool is_string() const { return type_ == Type::kString; }
  bool is_array() const { return type_ == Type::kArray; }
  bool is_object() const { return type_ == Type::kObject; }

  bool as_bool() const { return p_.b; }
  uint64_t as_unsigned() const { return p_.u; }
  int64_t as_signed() const { return p_.i; }
  double as_float() const { return p_.f; }
  const std::string& as_string() const { return p_.s; }
  const Array& items() const { return p_.a; }
  Array& items() { return p_.a; }
  const Object& members() const { return p_.o; }
  Object& members() { return p_.o; }

  bool operator==(const Value& other) const;

 private:
  union Payload {
    Payload() : u(0) {}
    ~Payload() {}
    bool b;
    uint64_t u;
    int64_t i;
    double f;
    std::string s;
    Array a;
    Object o;
  };

  void copy_from(const Value& other);
  void move_from(Value&& other) noexcept;
  void destroy() noexcept;

  Type type_ = Type::kNull;
  Payload p_;
};

struct Member {
  std::string key;
  Value value;
  bool operator==(const Member& other) const { return key == other.key && value == other.value; }
};

}  // namespace brv::json
