// Reading and writing records and tagged unions by declarative descriptions.
//
// A record (a struct with named fields) is described once by specialising Record<T>:
//
//   template <> struct json::Record<Ping> {
//     static constexpr std::string_view kDescription = "struct variant ControlMessage::Ping";
//     static constexpr std::array kFields = {json::field<&Ping::ts_us>("ts_us")};
//   };
//
// Fields are listed in declaration order; that order is the written order and the array form's order.
// `optional_field` (a std::optional member: absent or null reads as empty, written as null) and
// `defaulted_field` (absent keeps the member's initial value, null is refused) cover the other presence
// rules. A tagged union is described by specialising Union<U> (see ControlMessage or Actor), an
// enumeration written as bare names by specialising EnumNames<E>.
//
// Three reading situations exist: straight from text (json::from_json: faults in text order with their
// position), a tagged union's kept content (no positions; a surplus array element is "invalid length m,
// expected n elements in sequence") and an already parsed nlohmann value (json::from_json_value; a
// surplus element is "invalid length m, expected fewer elements in array").
#pragma once

#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "json/describe.h"
#include "json/parser.h"
#include "json/value.h"
#include "json/writer.h"

namespace brv::json {

enum class Source : uint8_t { kContent, kParsedValue };
struct ReadCtx {
  Source source = Source::kContent;
};

// How a kind meets the text when read straight from it.
enum class Shape : uint8_t { kValue, kRecord, kUnion };

// Kind<T>: read (from a Value), write (compact text) and to_value (nlohmann) for one C++ type.
template <class T, class = void>
struct Kind;

// ---- Scalars ----

template <>
struct Kind<bool> {
  static constexpr Shape kShape = Shape::kValue;
  static Status read(const Value& v, bool& out, const ReadCtx&) {
    if (v.type() != Value::Type::kBool) return invalid_type(v, "a boolean");
    out = v.as_bool();
    return {};
  }
  static void write(Writer& w, bool b) { w.boolean(b); }
  static nlohmann::json to_value(bool b) { return b; }
};

template <class T>
constexpr std::string_view int_kind_name() {
  constexpr bool s = std::is_signed_v<T>;
  switch (sizeof(T)) {
    case 1: return s ? "i8" : "u8";
    case 2: return s ? "i16" : "u16";
    case 4: return s ? "i32" : "u32";
    default: return s ? "i64" : "u64";
  }
}

template <class T>
struct Kind<T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>>> {
  static constexpr Shape kShape = Shape::kValue;
  static Status read(const Value& v, T& out, const ReadCtx&) {
    constexpr std::string_view name = int_kind_name<T>();
    if (v.type() == Value::Type::kUnsigned) {
      if (v.as_unsigned() > static_cast<uint64_t>(std::numeric_limits<T>::max())) {
        return invalid_value(v, name);
      }
      out = static_cast<T>(v.as_unsigned());
      return {};
    }
    if (v.type() == Value::Type::kSigned) {
      if constexpr (std::is_signed_v<T>) {
        if (v.as_signed() >= static_cast<int64_t>(std::numeric_limits<T>::min())) {
          out = static_cast<T>(v.as_signed());
          return {};
        }
      }
      return invalid_value(v, name);
    }
    return invalid_type(v, name);
  }
  static void write(Writer& w, T t) {
    if constexpr (std::is_signed_v<T>) {
      w.i64(t);
    } else {
      w.u64(t);
    }
  }
  static nlohmann::json to_value(T t) { return t; }
};

// Any JSON number as a double.
Status read_number(const Value& v, double& out, std::string_view wanted);
// A double rounded to the nearest float; beyond the float range, an infinity of the same sign.
float narrow_to_float(double d);
// The float as the double its shortest text names (0.1f gives 0.1), for in-memory values.
double widen_float_text(float f);

template <>
struct Kind<double> {
  static constexpr Shape kShape = Shape::kValue;
  static Status read(const Value& v, double& out, const ReadCtx&) { return read_number(v, out, "f64"); }
  static void write(Writer& w, double d) { w.f64(d); }
  static nlohmann::json to_value(double d) { return d; }
};

template <>
struct Kind<float> {
  static constexpr Shape kShape = Shape::kValue;
  static Status read(const Value& v, float& out, const ReadCtx&) {
    double d = 0;
    BRV_CHECK(read_number(v, d, "f32"));
    out = narrow_to_float(d);
    return {};
  }
  static void write(Writer& w, float f) { w.f32(f); }
  static nlohmann::json to_value(float f) { return widen_float_text(f); }
};

template <>
struct Kind<std::string> {
  static constexpr Shape kShape = Shape::kValue;
  static Status read(const Value& v, std::string& out, const ReadCtx&) {
    if (!v.is_string()) return invalid_type(v, "a string");
    out = v.as_string();
    return {};
  }
  static void write(Writer& w, const std::string& s) { w.string(s); }
  static nlohmann::json to_value(const std::string& s) { return sanitize_utf8(s); }
};

template <class T>
struct Kind<std::optional<T>> {
  static constexpr Shape kShape = Shape::kValue;
  static Status read(const Value& v, std::optional<T>& out, const ReadCtx& ctx) {
    if (v.is_null()) {
      out.reset();
      return {};
    }
    T inner{};
    BRV_CHECK(Kind<T>::read(v, inner, ctx));
    out = std::move(inner);
    return {};
  }
  static void write(Writer& w, const std::optional<T>& o) {
    if (o) {
      Kind<T>::write(w, *o);
    } else {
      w.null();
    }
  }
  static nlohmann::json to_value(const std::optional<T>& o) {
    return o ? nlohmann::json(Kind<T>::to_value(*o)) : nlohmann::json(nullptr);
  }
};

template <class T>
struct Kind<std::vector<T>> {
  static constexpr Shape kShape = Shape::kValue;
  static Status read(const Value& v, std::vector<T>& out, const ReadCtx& ctx) {
    if (!v.is_array()) return invalid_type(v, "a sequence");
    std::vector<T> items;
    items.reserve(v.items().size());
    for (const Value& e : v.items()) {
      T item{};
      BRV_CHECK(Kind<T>::read(e, item, ctx));
      items.push_back(std::move(item));
    }
    out = std::move(items);
    return {};
  }
  static void write(Writer& w, const std::vector<T>& items) {
    w.begin_array();
    for (const T& item : items) Kind<T>::write(w, item);
    w.end_array();
  }
  static nlohmann::json to_value(const std::vector<T>& items) {
    nlohmann::json a = nlohmann::json::array();
    for (const T& item : items) a.push_back(Kind<T>::to_value(item));
    return a;
  }
};

// Any JSON value, kept as an nlohmann value (objects keep one member per key, the last one read).
nlohmann::json to_nlohmann(const Value& v);
// Fails with "recursion limit exceeded" past 127 nested arrays and objects, like the text reader.
Result<Value> from_nlohmann(const nlohmann::json& j);
void write_nlohmann(Writer& w, const nlohmann::json& j);

template <>
struct Kind<nlohmann::json> {
  static constexpr Shape kShape = Shape::kValue;
  static Status read(const Value& v, nlohmann::json& out, const ReadCtx&) {
    out = to_nlohmann(v);
    return {};
  }
  static void write(Writer& w, const nlohmann::json& j) { write_nlohmann(w, j); }
  static nlohmann::json to_value(const nlohmann::json& j) { return j; }
};

// ---- Records ----

enum class Presence : uint8_t { kRequired, kOptional, kDefaulted };

// One field of a record, type-erased over the record (obj points at the record).
struct FieldDesc {
  std::string_view key;
  Presence presence;
  bool omit_when_absent;  // the writers leave the key out when the optional member is empty
  Status (*read)(const Value& v, void* obj, const ReadCtx& ctx);
  // Set for fields holding a tagged union, read straight from text with the union's own positions;
  // `unpositioned` tells a fault of the union's variant (which has no position yet).
  Status (*read_text)(Parser& p, void* obj, bool& unpositioned);
  void (*write)(Writer& w, const void* obj);
  void (*to_value)(nlohmann::json& out, const void* obj);
  bool (*absent)(const void* obj);
};

struct RecordDesc {
  std::string_view description;  // "struct UiTree", "struct variant ControlMessage::Hello"
  std::span<const FieldDesc> fields;
};

template <class T>
struct Record;  // specialised per record: kDescription, kFields

template <class T>
RecordDesc record_desc() {
  return RecordDesc{Record<T>::kDescription, std::span<const FieldDesc>(Record<T>::kFields)};
}

Status read_record(const Value& v, void* obj, const RecordDesc& d, const ReadCtx& ctx);
// The object form over members (a member named skip_key is passed over) and the array form over elements.
Status read_record_members(std::span<const Member> members, std::string_view skip_key, void* obj,
                           const RecordDesc& d, const ReadCtx& ctx);
Status read_record_elements(std::span<const Value> elements, void* obj, const RecordDesc& d,
                            const ReadCtx& ctx);
Status read_record_text(Parser& p, void* obj, const RecordDesc& d);
void write_record_fields(Writer& w, const void* obj, const RecordDesc& d);
void record_fields_to_value(nlohmann::json& out, const void* obj, const RecordDesc& d);

template <class T, class = void>
struct IsRecord : std::false_type {};
template <class T>
struct IsRecord<T, std::void_t<decltype(Record<T>::kDescription)>> : std::true_type {};

template <class T>
struct Kind<T, std::enable_if_t<IsRecord<T>::value>> {
  static constexpr Shape kShape = Shape::kRecord;
  static Status read(const Value& v, T& out, const ReadCtx& ctx) {
    return read_record(v, &out, record_desc<T>(), ctx);
  }
  static void write(Writer& w, const T& t) {
    w.begin_object();
    write_record_fields(w, &t, record_desc<T>());
    w.end_object();
  }
  static nlohmann::json to_value(const T& t) {
    nlohmann::json o = nlohmann::json::object();
    record_fields_to_value(o, &t, record_desc<T>());
    return o;
  }
};

// ---- Tagged unions (tag inside the object) ----

struct VariantDesc {
  std::string_view tag;
  RecordDesc record;                  // the fields beside the tag (none for a variant without fields)
  void* (*emplace)(void* u);          // makes this variant active; the record object to fill
  const void* (*get)(const void* u);  // the record object of the active variant
};

struct UnionDesc {
  std::string_view name;         // "ControlMessage"
  std::string description;       // "internally tagged enum ControlMessage"
  std::string_view tag_key;      // "type"
  bool accept_index = false;     // the variant's position is also taken as the tag value
  std::vector<VariantDesc> variants;
  std::string names;             // {names} for unknown-variant faults
  size_t (*index)(const void* u) = nullptr;
};

// Union<U>: specialised per union with
//   static auto& variant(U&) / static const auto& variant(const U&)  — the std::variant inside U
//   static const UnionDesc& desc()                                    — built with make_union_desc
template <class U>
struct Union;

template <class U, size_t I>
void* emplace_variant(void* u) {
  return &Union<U>::variant(*static_cast<U*>(u)).template emplace<I>();
}
template <class U, size_t I>
const void* get_variant(const void* u) {
  return &std::get<I>(Union<U>::variant(*static_cast<const U*>(u)));
}
template <class U, size_t I, auto Inner>
void* emplace_variant_inner(void* u) {
  return &(Union<U>::variant(*static_cast<U*>(u)).template emplace<I>().*Inner);
}
template <class U, size_t I, auto Inner>
const void* get_variant_inner(const void* u) {
  return &(std::get<I>(Union<U>::variant(*static_cast<const U*>(u))).*Inner);
}

template <class U>
using VariantOf = std::remove_cvref_t<decltype(Union<U>::variant(std::declval<U&>()))>;

// Variant I of U whose alternative type is itself a described record (or an empty struct described
// with no fields).
template <class U, size_t I>
VariantDesc tagged(std::string_view tag) {
  using A = std::variant_alternative_t<I, VariantOf<U>>;
  return VariantDesc{tag, record_desc<A>(), &emplace_variant<U, I>, &get_variant<U, I>};
}
// Variant I of U whose alternative holds one record in member Inner; the record's fields stand beside
// the tag.
template <class U, size_t I, auto Inner>
VariantDesc tagged_flat(std::string_view tag) {
  using A = std::variant_alternative_t<I, VariantOf<U>>;
  using R = std::remove_cvref_t<decltype(std::declval<A&>().*Inner)>;
  return VariantDesc{tag, record_desc<R>(), &emplace_variant_inner<U, I, Inner>,
                     &get_variant_inner<U, I, Inner>};
}

template <class U>
size_t union_index(const void* u) {
  return Union<U>::variant(*static_cast<const U*>(u)).index();
}

template <class U>
UnionDesc make_union_desc(std::string_view name, std::string_view tag_key, bool accept_index,
                          std::vector<VariantDesc> variants) {
  UnionDesc d;
  d.name = name;
  d.description = "internally tagged enum " + std::string(name);
  d.tag_key = tag_key;
  d.accept_index = accept_index;
  std::vector<std::string_view> tags;
  for (const VariantDesc& v : variants) tags.push_back(v.tag);
  d.names = names_text(tags);
  d.variants = std::move(variants);
  d.index = &union_index<U>;
  return d;
}

Status read_union(const Value& v, void* u, const UnionDesc& d, const ReadCtx& ctx);
Status read_union_text(Parser& p, void* u, const UnionDesc& d, bool& unpositioned);
void write_union(Writer& w, const void* u, const UnionDesc& d);
nlohmann::json union_to_value(const void* u, const UnionDesc& d);

template <class U, class = void>
struct IsUnion : std::false_type {};
template <class U>
struct IsUnion<U, std::void_t<decltype(Union<U>::desc)>> : std::true_type {};

template <class U>
struct Kind<U, std::enable_if_t<IsUnion<U>::value>> {
  static constexpr Shape kShape = Shape::kUnion;
  static Status read(const Value& v, U& out, const ReadCtx& ctx) {
    return read_union(v, &out, Union<U>::desc(), ctx);
  }
  static void write(Writer& w, const U& u) { write_union(w, &u, Union<U>::desc()); }
  static nlohmann::json to_value(const U& u) { return union_to_value(&u, Union<U>::desc()); }
};

// ---- Field builders ----

template <class M>
struct MemberOf;
template <class C, class T>
struct MemberOf<T C::*> {
  using Class = C;
  using Type = T;
};

namespace detail {
template <auto M>
using ClassOf = typename MemberOf<decltype(M)>::Class;
template <auto M>
using TypeOf = typename MemberOf<decltype(M)>::Type;

template <auto M>
Status read_member(const Value& v, void* obj, const ReadCtx& ctx) {
  return Kind<TypeOf<M>>::read(v, static_cast<ClassOf<M>*>(obj)->*M, ctx);
}
template <auto M>
Status read_member_text(Parser& p, void* obj, bool& unpositioned) {
  return read_union_text(p, &(static_cast<ClassOf<M>*>(obj)->*M), Union<TypeOf<M>>::desc(), unpositioned);
}
template <auto M>
void write_member(Writer& w, const void* obj) {
  Kind<TypeOf<M>>::write(w, static_cast<const ClassOf<M>*>(obj)->*M);
}
template <auto M>
void member_to_value(nlohmann::json& out, const void* obj) {
  out = Kind<TypeOf<M>>::to_value(static_cast<const ClassOf<M>*>(obj)->*M);
}
template <auto M>
bool member_absent(const void* obj) {
  if constexpr (requires { (static_cast<const ClassOf<M>*>(obj)->*M).has_value(); }) {
    return !(static_cast<const ClassOf<M>*>(obj)->*M).has_value();
  } else {
    return false;
  }
}
template <auto M>
constexpr FieldDesc make_field(std::string_view key, Presence presence, bool omit) {
  Status (*text)(Parser&, void*, bool&) = nullptr;
  if constexpr (Kind<TypeOf<M>>::kShape == Shape::kUnion) text = &read_member_text<M>;
  return FieldDesc{key, presence, omit, &read_member<M>, text, &write_member<M>, &member_to_value<M>,
                   &member_absent<M>};
}
}  // namespace detail

// A required field.
template <auto M>
constexpr FieldDesc field(std::string_view key) {
  return detail::make_field<M>(key, Presence::kRequired, false);
}
// An optional field (a std::optional member): absent or null reads as empty; written as null.
template <auto M>
constexpr FieldDesc optional_field(std::string_view key) {
  return detail::make_field<M>(key, Presence::kOptional, false);
}
// An optional field whose key the writers leave out when it is empty.
template <auto M>
constexpr FieldDesc omitted_if_absent(std::string_view key) {
  return detail::make_field<M>(key, Presence::kOptional, true);
}
// A defaulted field: absent keeps the member's initial value; null is refused.
template <auto M>
constexpr FieldDesc defaulted_field(std::string_view key) {
  return detail::make_field<M>(key, Presence::kDefaulted, false);
}

// ---- Keyed unions and enumerations written as bare names ----

struct KeyedVariant {
  size_t index;
  const Value* content;  // null when the variant was named by a bare string
};
// A bare string, or an object with exactly one key, naming one of `names`.
Result<KeyedVariant> read_keyed_variant(const Value& v, std::span<const std::string_view> names,
                                        std::string_view names_text);
// The content of a variant without one: absent, null or an empty object.
Status check_unit_content(const Value* content);
// The fault of a variant with content named by a bare string.
Error missing_newtype_content();

// EnumNames<E>: specialised per enumeration with kNames (JSON spellings in declaration order) and
// kValues (the matching enumerators).
template <class E>
struct EnumNames;

template <class E, class = void>
struct IsNamedEnum : std::false_type {};
template <class E>
struct IsNamedEnum<E, std::void_t<decltype(EnumNames<E>::kNames)>> : std::true_type {};

template <class E>
struct Kind<E, std::enable_if_t<IsNamedEnum<E>::value>> {
  static constexpr Shape kShape = Shape::kValue;
  static const std::string& names() {
    static const std::string text = names_text(EnumNames<E>::kNames);
    return text;
  }
  static Status read(const Value& v, E& out, const ReadCtx&) {
    BRV_TRY(KeyedVariant kv, read_keyed_variant(v, EnumNames<E>::kNames, names()));
    BRV_CHECK(check_unit_content(kv.content));
    out = EnumNames<E>::kValues[kv.index];
    return {};
  }
  static std::string_view name(E e) {
    for (size_t i = 0; i < EnumNames<E>::kValues.size(); ++i) {
      if (EnumNames<E>::kValues[i] == e) return EnumNames<E>::kNames[i];
    }
    return EnumNames<E>::kNames[0];
  }
  static void write(Writer& w, E e) { w.string(name(e)); }
  static nlohmann::json to_value(E e) { return std::string(name(e)); }
};

// ---- Entry points ----

// Reads one T from a complete JSON text (the straight-from-text rules).
template <class T>
Result<T> from_json(std::string_view text) {
  Parser p(text);
  T out{};
  if constexpr (Kind<T>::kShape == Shape::kRecord) {
    BRV_CHECK(read_record_text(p, &out, record_desc<T>()));
  } else if constexpr (Kind<T>::kShape == Shape::kUnion) {
    bool unpositioned = false;
    BRV_CHECK(read_union_text(p, &out, Union<T>::desc(), unpositioned));
  } else {
    BRV_TRY(Value v, p.parse_value());
    Status st = Kind<T>::read(v, out, ReadCtx{});
    if (!st.ok()) return p.position(st.error());
  }
  BRV_CHECK(p.expect_end());
  return out;
}

// Reads one T from an already parsed value (no positions; the parsed-value rules).
template <class T>
Result<T> from_json_value(const nlohmann::json& j) {
  T out{};
  BRV_TRY(Value v, from_nlohmann(j));
  BRV_CHECK(Kind<T>::read(v, out, ReadCtx{Source::kParsedValue}));
  return out;
}

// Compact text: fields in declaration order, a union's tag first.
template <class T>
std::string to_json(const T& v) {
  Writer w;
  Kind<T>::write(w, v);
  return std::move(w).take();
}

// An in-memory value (its objects keep their members sorted by name).
template <class T>
nlohmann::json to_json_value(const T& v) {
  return Kind<T>::to_value(v);
}

// nlohmann values as text: two-space pretty form and compact form (members in name order; invalid
// UTF-8 written as U+FFFD).
std::string dump_pretty(const nlohmann::json& j);
std::string dump_compact(const nlohmann::json& j);

}  // namespace brv::json
