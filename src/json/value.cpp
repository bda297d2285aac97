/*
 * Manages the storage of a tagged union by hand: type_ says which payload member is alive, and
 * strings, arrays and objects are built with placement new and destroyed explicitly. The factories
 * start from a null Value and fill it, while assignment is destroy() followed by move_from(),
 * which expects no live string, array or object in its target.
 */
#include "json/value.h"

namespace brv::json {

Value Value::boolean(bool b) {
  Value v;
  v.type_ = Type::kBool;
  v.p_.b = b;
  return v;
}

Value Value::unsigned_int(uint64_t u) {
  Value v;
  v.type_ = Type::kUnsigned;
  v.p_.u = u;
  return v;
}

Value Value::signed_int(int64_t i) {
  Value v;
  v.type_ = Type::kSigned;
  v.p_.i = i;
  return v;
}

Value Value::floating(double f) {
  Value v;
  v.type_ = Type::kFloat;
  v.p_.f = f;
  return v;
}

Value Value::string(std::string s) {
  Value v;
  // The tag changes only once the string exists, because destroy() relies on it to pick the
  // destructor.
  new (&v.p_.s) std::string(std::move(s));
  v.type_ = Type::kString;
  return v;
}

Value Value::array(Array items) {
  Value v;
  new (&v.p_.a) Array(std::move(items));
  v.type_ = Type::kArray;
  return v;
}

Value Value::object(Object members) {
  Value v;
  new (&v.p_.o) Object(std::move(members));
  v.type_ = Type::kObject;
  return v;
}

Value& Value::operator=(const Value& other) {
  if (this != &other) {
    // Copying first leaves this value untouched if an allocation throws, and lets other be an
    // element inside this value.
    Value copy(other);
    destroy();
    move_from(std::move(copy));
  }
  return *this;
}

Value& Value::operator=(Value&& other) noexcept {
  if (this != &other) {
    destroy();
    move_from(std::move(other));
  }
  return *this;
}

void Value::copy_from(const Value& other) {
  switch (other.type_) {
    case Type::kString: new (&p_.s) std::string(other.p_.s); break;
    case Type::kArray: new (&p_.a) Array(other.p_.a); break;
    case Type::kObject: new (&p_.o) Object(other.p_.o); break;
    default: p_.u = other.p_.u; break;
  }
  type_ = other.type_;
}

// The source keeps its type with a moved-from payload, so its own destructor still has the
// matching member to destroy.
void Value::move_from(Value&& other) noexcept {
  switch (other.type_) {
    case Type::kString: new (&p_.s) std::string(std::move(other.p_.s)); break;
    case Type::kArray: new (&p_.a) Array(std::move(other.p_.a)); break;
    case Type::kObject: new (&p_.o) Object(std::move(other.p_.o)); break;
    default: p_.u = other.p_.u; break;
  }
  type_ = other.type_;
}

void Value::destroy() noexcept {
  switch (type_) {
    case Type::kString: p_.s.~basic_string(); break;
    case Type::kArray: p_.a.~Array(); break;
    case Type::kObject: p_.o.~Object(); break;
    default: break;
  }
  // Back to null, so a second destroy() does nothing.
  type_ = Type::kNull;
  p_.u = 0;
}

// Types must match first, so unsigned 1 differs from float 1.0. Objects compare member by member
// in stored order, so the same members in another order are unequal.
bool Value::operator==(const Value& other) const {
  if (type_ != other.type_) return false;
  switch (type_) {
    case Type::kNull: return true;
    case Type::kBool: return p_.b == other.p_.b;
    case Type::kUnsigned: return p_.u == other.p_.u;
    case Type::kSigned: return p_.i == other.p_.i;
    case Type::kFloat: return p_.f == other.p_.f;
    case Type::kString: return p_.s == other.p_.s;
    case Type::kArray: return p_.a == other.p_.a;
    case Type::kObject: return p_.o == other.p_.o;
  }
  return false;
}

}  // namespace brv::json
