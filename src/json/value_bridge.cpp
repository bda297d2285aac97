// Conversions between the reader's Value and nlohmann values, and the nlohmann text forms.
#include "json/record.h"

namespace brv::json {

// Recurses through the tree without a depth check of its own.
nlohmann::json to_nlohmann(const Value& v) {
  switch (v.type()) {
    case Value::Type::kNull: return nullptr;
    case Value::Type::kBool: return v.as_bool();
    case Value::Type::kUnsigned: return v.as_unsigned();
    case Value::Type::kSigned: return v.as_signed();
    case Value::Type::kFloat: return v.as_float();
    case Value::Type::kString: return v.as_string();
    case Value::Type::kArray: {
      // Created explicitly as an array so that an empty one stays [] and does not become null.
      nlohmann::json a = nlohmann::json::array();
      for (const Value& e : v.items()) a.push_back(to_nlohmann(e));
      return a;
    }
    case Value::Type::kObject: {
      nlohmann::json o = nlohmann::json::object();
      // Assigning by key makes the last of several repeated keys win: members a=1, a=2 become
      // {"a":2}. Text order is lost too, as nlohmann sorts its keys.
      for (const Member& m : v.members()) o[m.key] = to_nlohmann(m.value);
      return o;
    }
  }
  return nullptr;
}

namespace {

// depth is the number of containers around j, 0 at the root. The limit is tested on entering an
// array or object, before recursing, which bounds the stack; a scalar inside the deepest permitted
// container is still accepted.
Result<Value> convert(const nlohmann::json& j, int depth) {
  switch (j.type()) {
    case nlohmann::json::value_t::boolean: return Value::boolean(j.get<bool>());
    case nlohmann::json::value_t::number_unsigned: return Value::unsigned_int(j.get<uint64_t>());
    case nlohmann::json::value_t::number_integer: {
      int64_t i = j.get<int64_t>();
      // Keeps the rule that only negative integers are kSigned. A json built from the int 3
      // arrives as number_integer and leaves as unsigned 3, so it equals a Value made by
      // unsigned_int(3).
      return i >= 0 ? Value::unsigned_int(static_cast<uint64_t>(i)) : Value::signed_int(i);
    }
    case nlohmann::json::value_t::number_float: return Value::floating(j.get<double>());
    case nlohmann::json::value_t::string: return Value::string(j.get<std::string>());
    case nlohmann::json::value_t::array: {
      if (depth >= Parser::kMaxDepth) return read_error("recursion limit exceeded");
      Value::Array items;
      items.reserve(j.size());
      for (const auto& e : j) {
        BRV_TRY(Value v, convert(e, depth + 1));
        items.push_back(std::move(v));
      }
      return Value::array(std::move(items));
    }
    case nlohmann::json::value_t::object: {
      if (depth >= Parser::kMaxDepth) return read_error("recursion limit exceeded");
      Value::Object members;
      members.reserve(j.size());
      for (auto it = j.begin(); it != j.end(); ++it) {
        BRV_TRY(Value v, convert(it.value(), depth + 1));
        members.push_back(Member{it.key(), std::move(v)});
      }
      return Value::object(std::move(members));
    }
    // Null lands here, and so do nlohmann's binary and discarded types, which have no counterpart
    // in Value.
    default: return Value();
  }
}

}  // namespace

Result<Value> from_nlohmann(const nlohmann::json& j) { return convert(j, 0); }

// Streams j straight into the writer without building a Value first. Commas are left to the
// writer, so this only has to pair each begin with its end and put a key before each member value.
void write_nlohmann(Writer& w, const nlohmann::json& j) {
  switch (j.type()) {
    case nlohmann::json::value_t::boolean: w.boolean(j.get<bool>()); return;
    case nlohmann::json::value_t::number_unsigned: w.u64(j.get<uint64_t>()); return;
    case nlohmann::json::value_t::number_integer: w.i64(j.get<int64_t>()); return;
    // NaN and infinity come out as null, by the rule in Writer::f64.
    case nlohmann::json::value_t::number_float: w.f64(j.get<double>()); return;
    case nlohmann::json::value_t::string: w.string(j.get_ref<const std::string&>()); return;
    case nlohmann::json::value_t::array:
      w.begin_array();
      for (const auto& e : j) write_nlohmann(w, e);
      w.end_array();
      return;
    case nlohmann::json::value_t::object:
      w.begin_object();
      for (auto it = j.begin(); it != j.end(); ++it) {
        w.key(it.key());
        write_nlohmann(w, it.value());
      }
      w.end_object();
      return;
    default: w.null(); return;
  }
}

// Indents by two spaces and leaves non-ASCII characters unescaped. The replace handler substitutes
// U+FFFD for invalid UTF-8, where nlohmann's default handler would throw.
std::string dump_pretty(const nlohmann::json& j) {
  return j.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string dump_compact(const nlohmann::json& j) {
  // An indent of -1 puts everything on one line without spaces.
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace brv::json
