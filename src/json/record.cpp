/*
 * Fills and writes records and tagged unions through type-erased descriptions. Reading has two
 * routes: from a parsed Value, where faults carry no position, and from text, where the cursor
 * moves member by member and faults are positioned as they are met. The text route for unions
 * joins the first one, keeping parsed members until the tag is known and then handing them to the
 * Value readers. The writers walk the same field lists in declaration order.
 */
#include "json/record.h"

#include <charconv>
#include <cmath>
#include <limits>

#include <fmt/format.h>

namespace brv::json {
namespace {

constexpr size_t kNoField = static_cast<size_t>(-1);

size_t find_field(const RecordDesc& d, std::string_view key) {
  for (size_t i = 0; i < d.fields.size(); ++i) {
    if (d.fields[i].key == key) return i;
  }
  return kNoField;
}

// Which fields a record read has met; records have far fewer than 64 fields.
class SeenSet {
 public:
  bool has(size_t i) const { return (bits_ >> i) & 1u; }
  // The 1 must be 64 bits wide and i below 64, or the shift is undefined. Adding fields 0 and 2
  // makes bits_ 5, so has(1) is false.
  void add(size_t i) { bits_ |= uint64_t{1} << i; }

 private:
  uint64_t bits_ = 0;
};

// Runs after the members were read, so a bad value is reported ahead of a missing key. Absent
// optional and defaulted fields pass, with the member left as it was.
Status check_missing(const RecordDesc& d, const SeenSet& seen) {
  for (size_t i = 0; i < d.fields.size(); ++i) {
    if (!seen.has(i) && d.fields[i].presence == Presence::kRequired) return missing_field(d.fields[i].key);
  }
  return {};
}

Result<size_t> resolve_tag(const Value& tag, const UnionDesc& d) {
  if (tag.is_string()) {
    for (size_t i = 0; i < d.variants.size(); ++i) {
      if (d.variants[i].tag == tag.as_string()) return i;
    }
    return unknown_variant(tag.as_string(), d.names);
  }
  if (d.accept_index && tag.type() == Value::Type::kUnsigned) {
    // With three variants the tag 2 picks the last and 3 is refused. A negative or fractional
    // number is not kUnsigned and falls to the type fault below.
    if (tag.as_unsigned() < d.variants.size()) return static_cast<size_t>(tag.as_unsigned());
    return invalid_value(tag, fmt::format("variant index 0 <= i < {}", d.variants.size()));
  }
  return invalid_type(tag, "variant identifier");
}

// A fault of a nested union's variant carries no position yet: it takes the position just after the
// union, or just after the enclosing bracket when only whitespace stands before it.
Error position_after_nested(Parser& p, const Error& e, int closing) {
  if (p.peek_ws() == closing) p.eat();
  return p.position(e);
}

// Reads field `f` of a record straight from the text at the cursor.
Status read_field_text(Parser& p, const FieldDesc& f, void* obj, int closing) {
  if (f.read_text) {
    bool unpositioned = false;
    Status st = f.read_text(p, obj, unpositioned);
    if (!st.ok()) return unpositioned ? position_after_nested(p, st.error(), closing) : st;
    return {};
  }
  // The value is parsed whole before its type is checked, so a syntax fault anywhere in it comes
  // first, and a type fault deep inside takes the position after the whole value.
  BRV_TRY(Value v, p.parse_value());
  Status st = f.read(v, obj, ReadCtx{});
  if (!st.ok()) return p.position(st.error());
  return {};
}

}  // namespace

Status read_number(const Value& v, double& out, std::string_view wanted) {
  switch (v.type()) {
    case Value::Type::kUnsigned: out = static_cast<double>(v.as_unsigned()); return {};
    case Value::Type::kSigned: out = static_cast<double>(v.as_signed()); return {};
    case Value::Type::kFloat: out = v.as_float(); return {};
    default: return invalid_type(v, wanted);
  }
}

float narrow_to_float(double d) {
  constexpr double kMax = std::numeric_limits<float>::max();
  // Casting a finite double beyond the float range is undefined in C++, so that range is settled
  // by hand; infinities and NaN go to the cast.
  if (std::isfinite(d) && std::fabs(d) > kMax) {
    // Halfway between the largest float and the next power of two rounds away (to even: infinity).
    const double halfway = kMax + std::ldexp(1.0, 103);
    if (std::fabs(d) >= halfway) return d > 0 ? std::numeric_limits<float>::infinity()
                                              : -std::numeric_limits<float>::infinity();
    // Below the halfway point the nearest float is still the largest one, so 3.4028235e38 stays
    // finite while 3.5e38 becomes infinite.
    return d > 0 ? std::numeric_limits<float>::max() : -std::numeric_limits<float>::max();
  }
  return static_cast<float>(d);
}

double widen_float_text(float f) {
  if (!std::isfinite(f)) return static_cast<double>(f);
  char buf[64];
  // A plain cast of 0.1f gives 0.10000000149011612; its shortest text is 0.1, which reads back as
  // the double 0.1. to_chars writes no terminator, so the parse is bounded by r.ptr.
  auto r = std::to_chars(buf, buf + sizeof buf, f);
  double d = 0;
  std::from_chars(buf, r.ptr, d);
  return d;
}

Status read_record(const Value& v, void* obj, const RecordDesc& d, const ReadCtx& ctx) {
  if (v.is_object()) return read_record_members(v.members(), {}, obj, d, ctx);
  if (v.is_array()) return read_record_elements(v.items(), obj, d, ctx);
  return invalid_type(v, d.description);
}

Status read_record_members(std::span<const Member> members, std::string_view skip_key, void* obj,
                           const RecordDesc& d, const ReadCtx& ctx) {
  SeenSet seen;
  for (const Member& m : members) {
    if (!skip_key.empty() && m.key == skip_key) continue;
    size_t i = find_field(d, m.key);
    if (i == kNoField) continue;
    // Checked before the value is read, so a repeated key is refused whatever its second value is.
    // Unknown keys were passed over above and may repeat.
    if (seen.has(i)) return duplicate_field(m.key);
    seen.add(i);
    BRV_CHECK(d.fields[i].read(m.value, obj, ctx));
  }
  return check_missing(d, seen);
}

// Elements match fields by position. Only defaulted fields may be left off the end; an optional
// one must be present, at least as null, unlike in the object form. With three fields, the last
// defaulted, two elements pass and one fails.
Status read_record_elements(std::span<const Value> elements, void* obj, const RecordDesc& d,
                            const ReadCtx& ctx) {
  const size_t n = d.fields.size();
  for (size_t i = 0; i < n; ++i) {
    if (i < elements.size()) {
      BRV_CHECK(d.fields[i].read(elements[i], obj, ctx));
    } else if (d.fields[i].presence != Presence::kDefaulted) {
      return invalid_length_record(elements.size(), d.description, n);
    }
  }
  // Surplus is checked after the fields, so a bad element is reported first.
  if (elements.size() > n) {
    return ctx.source == Source::kContent ? invalid_length_in_sequence(elements.size(), n)
                                          : invalid_length_fewer(elements.size());
  }
  return {};
}

Status read_record_text(Parser& p, void* obj, const RecordDesc& d) {
  const int c = p.peek_ws();
  if (c == '{') {
    BRV_CHECK(p.open_nested());
    SeenSet seen;
    bool first = true;
    for (;;) {
      BRV_TRY(std::optional<std::string> key, p.next_key(first));
      if (!key) break;
      size_t i = find_field(d, *key);
      if (i == kNoField) {
        BRV_CHECK(p.expect_colon());
        BRV_CHECK(p.skip_value());
        continue;
      }
      if (seen.has(i)) return p.position(duplicate_field(*key));
      seen.add(i);
      BRV_CHECK(p.expect_colon());
      BRV_CHECK(read_field_text(p, d.fields[i], obj, '}'));
    }
    p.eat();
    p.close_nested();
    // The closing brace was eaten, so a missing field is positioned after it.
    Status st = check_missing(d, seen);
    if (!st.ok()) return p.position(st.error());
    return {};
  }
  if (c == '[') {
    BRV_CHECK(p.open_nested());
    bool first = true;
    size_t present = 0;
    for (const FieldDesc& f : d.fields) {
      // The ']' is not eaten here, so once the elements run out each remaining field gets false
      // again and passes only if it is defaulted.
      BRV_TRY(bool more, p.next_element(first));
      if (!more) {
        if (f.presence == Presence::kDefaulted) continue;
        return position_after_nested(p, invalid_length_record(present, d.description, d.fields.size()),
                                     ']');
      }
      BRV_CHECK(read_field_text(p, f, obj, ']'));
      ++present;
    }
    BRV_CHECK(p.end_fixed_array());
    p.close_nested();
    return {};
  }
  if (c == -1) return p.error_peek("EOF while parsing a value");
  // Parsed in full so that a syntax fault wins over the type fault.
  BRV_TRY(Value v, p.parse_value());
  return p.position(invalid_type(v, d.description));
}

// Braces are left to the caller, which lets a union put its tag into the same object first.
void write_record_fields(Writer& w, const void* obj, const RecordDesc& d) {
  for (const FieldDesc& f : d.fields) {
    if (f.omit_when_absent && f.absent(obj)) continue;
    w.key(f.key);
    f.write(w, obj);
  }
}

void record_fields_to_value(nlohmann::json& out, const void* obj, const RecordDesc& d) {
  for (const FieldDesc& f : d.fields) {
    if (f.omit_when_absent && f.absent(obj)) continue;
    f.to_value(out[std::string(f.key)], obj);
  }
}

Status read_union(const Value& v, void* u, const UnionDesc& d, const ReadCtx& ctx) {
  if (v.is_object()) {
    const Value* tag = nullptr;
    size_t index = 0;
    // The tag may stand anywhere among the members, and the scan goes on past it to catch a second
    // one.
    for (const Member& m : v.members()) {
      if (m.key != d.tag_key) continue;
      if (tag) return duplicate_field(d.tag_key);
      tag = &m.value;
      BRV_TRY(index, resolve_tag(m.value, d));
    }
    if (!tag) return missing_field(d.tag_key);
    const VariantDesc& var = d.variants[index];
    // emplace replaces whatever u held, and that happens only once the tag is known to be good.
    // The tag key is passed over so that the variant's fields do not meet it.
    return read_record_members(v.members(), d.tag_key, var.emplace(u), var.record, ctx);
  }
  if (v.is_array()) {
    const Value::Array& items = v.items();
    if (items.empty()) return missing_field(d.tag_key);
    BRV_TRY(size_t index, resolve_tag(items[0], d));
    const VariantDesc& var = d.variants[index];
    // The tag is cut off, so lengths in faults count only the elements after it: a lone tag for a
    // variant with one required field is reported as length 0.
    return read_record_elements(std::span<const Value>(items).subspan(1), var.emplace(u), var.record, ctx);
  }
  return invalid_type(v, d.description);
}

// The tag may come last, so the other members are parsed and kept until it is known. Syntax and
// tag faults get their position on the spot. A field fault shows up only after the closing
// bracket, so it is returned bare with unpositioned set.
Status read_union_text(Parser& p, void* u, const UnionDesc& d, bool& unpositioned) {
  unpositioned = false;
  const int c = p.peek_ws();
  if (c == '{') {
    BRV_CHECK(p.open_nested());
    std::optional<size_t> index;
    Value::Object kept;
    bool first = true;
    for (;;) {
      BRV_TRY(std::optional<std::string> key, p.next_key(first));
      if (!key) break;
      if (*key == d.tag_key) {
        if (index) return p.position(duplicate_field(d.tag_key));
        BRV_CHECK(p.expect_colon());
        BRV_TRY(Value tag, p.parse_value());
        Result<size_t> r = resolve_tag(tag, d);
        if (!r.ok()) return p.position(r.error());
        index = *r;
        continue;
      }
      BRV_CHECK(p.expect_colon());
      BRV_TRY(Value v, p.parse_value());
      kept.push_back(Member{std::move(*key), std::move(v)});
    }
    p.eat();
    p.close_nested();
    if (!index) return p.position(missing_field(d.tag_key));
    const VariantDesc& var = d.variants[*index];
    Status st = read_record_members(kept, {}, var.emplace(u), var.record, ReadCtx{});
    unpositioned = !st.ok();
    return st;
  }
  if (c == '[') {
    BRV_CHECK(p.open_nested());
    bool first = true;
    BRV_TRY(bool has_tag, p.next_element(first));
    if (!has_tag) {
      p.eat();
      return p.position(missing_field(d.tag_key));
    }
    BRV_TRY(Value tag, p.parse_value());
    // Checked before the rest is parsed, so a bad tag wins over a later syntax fault.
    Result<size_t> r = resolve_tag(tag, d);
    if (!r.ok()) return p.position(r.error());
    Value::Array rest;
    for (;;) {
      BRV_TRY(bool more, p.next_element(first));
      if (!more) break;
      BRV_TRY(Value v, p.parse_value());
      rest.push_back(std::move(v));
    }
    p.eat();
    p.close_nested();
    const VariantDesc& var = d.variants[*r];
    Status st = read_record_elements(rest, var.emplace(u), var.record, ReadCtx{});
    unpositioned = !st.ok();
    return st;
  }
  if (c == -1) return p.error_peek("EOF while parsing a value");
  BRV_TRY(Value v, p.parse_value());
  return p.position(invalid_type(v, d.description));
}

// d.index gives the position of the active std::variant alternative, so d.variants must be listed
// in that same order, or the wrong tag and fields would be used.
void write_union(Writer& w, const void* u, const UnionDesc& d) {
  const VariantDesc& var = d.variants[d.index(u)];
  w.begin_object();
  w.key(d.tag_key);
  w.string(var.tag);
  write_record_fields(w, var.get(u), var.record);
  w.end_object();
}

nlohmann::json union_to_value(const void* u, const UnionDesc& d) {
  const VariantDesc& var = d.variants[d.index(u)];
  nlohmann::json o = nlohmann::json::object();
  o[std::string(d.tag_key)] = std::string(var.tag);
  record_fields_to_value(o, var.get(u), var.record);
  return o;
}

// The result's content points into v, so v must outlive it. It is null for a bare string, while
// {"a":null} gives a pointer to a null Value.
Result<KeyedVariant> read_keyed_variant(const Value& v, std::span<const std::string_view> names,
                                        std::string_view names_text) {
  auto find = [&](const std::string& name) -> Result<size_t> {
    for (size_t i = 0; i < names.size(); ++i) {
      if (names[i] == name) return i;
    }
    return unknown_variant(name, names_text);
  };
  if (v.is_string()) {
    BRV_TRY(size_t i, find(v.as_string()));
    return KeyedVariant{i, nullptr};
  }
  if (v.is_object()) {
    if (v.members().size() != 1) return invalid_value(v, "map with a single key");
    const Member& m = v.members()[0];
    BRV_TRY(size_t i, find(m.key));
    return KeyedVariant{i, &m.value};
  }
  return invalid_type(v, "string or map");
}

Status check_unit_content(const Value* content) {
  if (!content || content->is_null() || (content->is_object() && content->members().empty())) return {};
  return invalid_type(*content, "unit");
}

// A bare string leaves no content Value to describe, so both halves of the message are fixed text.
Error missing_newtype_content() { return invalid_type_text("unit variant", "newtype variant"); }

}  // namespace brv::json
