/*
 * Gives in-memory values and parsed documents one reading interface: an access goes through
 * `value_` when it is set, otherwise to the entry `index_` in the document's node list. That list
 * is flat, with each container followed by its contents, and a node's `end` is the index just past
 * everything inside it. Iterators, `to_value` and the error builders rest on this layout. Views
 * returned for names and texts point into the underlying storage and must not outlive it.
 */
#include "core/json/node.hpp"

#include <string>

#include "core/json/number_format.hpp"
#include "core/json/reader.hpp"
#include "core/json/writer.hpp"
#include "core/util/secure.hpp"

// A Node over a raw document reads the document's node list, its input and
// its text arena directly (RawDocument names it a friend).

namespace tarnix::json {

Kind Node::kind() const noexcept {
  return value_ ? value_->kind() : doc_->nodes_[index_].kind;
}

// Like the other scalar getters, this dereferences the in-memory pointer without a test, so
// callers must check `kind()` first.
bool Node::boolean() const noexcept {
  return value_ ? *value_->if_bool() : doc_->nodes_[index_].boolean;
}
std::uint64_t Node::u64() const noexcept {
  return value_ ? *value_->if_u64() : doc_->nodes_[index_].u64;
}
std::int64_t Node::i64() const noexcept {
  return value_ ? *value_->if_i64() : doc_->nodes_[index_].i64;
}
double Node::f64() const noexcept {
  return value_ ? *value_->if_double() : doc_->nodes_[index_].f64;
}

std::string_view Node::string() const noexcept {
  if (value_) return *value_->if_string();
  const detail::RawNode& n = doc_->nodes_[index_];
  // For a long text `str_off` is an index into `long_texts_`, not a byte offset as it is below.
  if (n.str_long) return doc_->long_texts_[n.str_off];
  const std::string_view text = n.str_in_input ? doc_->input_ : std::string_view(doc_->arena_);
  return text.substr(n.str_off, n.size);
}

bool Node::take_long_text(std::string& out) noexcept {
  if (value_ || !doc_->hand_over_) return false;
  const detail::RawNode& n = doc_->nodes_[index_];
  if (n.kind != Kind::string || !n.str_long) return false;
  // Clears the whole capacity before the move, which may release the old buffer with its former
  // text still in it.
  secure_zero(out.data(), out.capacity());
  out = std::move(doc_->long_texts_[n.str_off]);
  // A moved-from string has unspecified contents; a fresh one makes the node read as empty.
  doc_->long_texts_[n.str_off] = std::string();
  return true;
}

std::size_t Node::size() const noexcept {
  if (value_) {
    if (const Array* a = value_->if_array()) return a->size();
    if (const Object* o = value_->if_object()) return o->size();
    return 0;
  }
  const detail::RawNode& n = doc_->nodes_[index_];
  // String nodes use `size` for their byte length, so without the kind test a text would report
  // that as its element count.
  return n.kind == Kind::array || n.kind == Kind::object ? n.size : 0;
}

ElementIterator ElementRange::begin() const noexcept {
  ElementIterator it;
  if (self.value_) {
    it.value_it_ = self.value_->if_array()->data();
  } else {
    it.doc_ = self.doc_;
    // The first element directly follows its array. For an empty array this is also its `end`, so
    // the loop body does not run.
    it.index_ = self.index_ + 1;
  }
  return it;
}

ElementIterator ElementRange::end() const noexcept {
  ElementIterator it;
  if (self.value_) {
    const Array& a = *self.value_->if_array();
    it.value_it_ = a.data() + a.size();
  } else {
    it.doc_ = self.doc_;
    it.index_ = self.doc_->nodes_[self.index_].end;
  }
  return it;
}

Node ElementIterator::operator*() const noexcept {
  return doc_ ? Node(doc_, index_) : Node(*value_it_);
}

ElementIterator& ElementIterator::operator++() noexcept {
  if (doc_) {
    // Jumps over nested contents. In `[1,[2],3]` the outer elements are nodes 1, 2 and 4; stepping
    // by one would also visit node 3, the inner 2.
    index_ = doc_->nodes_[index_].end;
  } else {
    ++value_it_;
  }
  return *this;
}

MemberIterator MemberRange::begin() const noexcept {
  MemberIterator it;
  if (self.value_) {
    it.map_it_ = self.value_->if_object()->begin();
  } else {
    it.doc_ = self.doc_;
    // Names have no nodes of their own: a member's name is stored with its value's node, so this
    // is the first member's value.
    it.index_ = self.index_ + 1;
  }
  return it;
}

MemberIterator MemberRange::end() const noexcept {
  MemberIterator it;
  if (self.value_) {
    it.map_it_ = self.value_->if_object()->end();
  } else {
    it.doc_ = self.doc_;
    it.index_ = self.doc_->nodes_[self.index_].end;
  }
  return it;
}

Member MemberIterator::operator*() const noexcept {
  if (doc_) {
    const detail::RawNode& n = doc_->nodes_[index_];
    // The name has its own flag, since it may lie in the input while its value's text lies in the
    // arena, or the reverse.
    const std::string_view text = n.key_in_input ? doc_->input_ : std::string_view(doc_->arena_);
    return Member{text.substr(n.key_off, n.key_len), Node(doc_, index_)};
  }
  return Member{map_it_->first, Node(map_it_->second)};
}

MemberIterator& MemberIterator::operator++() noexcept {
  if (doc_) {
    index_ = doc_->nodes_[index_].end;
  } else {
    ++map_it_;
  }
  return *this;
}

Value Node::to_value() const {
  if (value_) return *value_;
  switch (kind()) {
    case Kind::null:
      return Value();
    case Kind::boolean:
      return Value(boolean());
    case Kind::uint64:
      // The sign of an integer minus zero is kept only in the flag, as an unsigned number can't
      // carry it.
      return doc_->nodes_[index_].minus_zero ? Value::minus_zero() : Value(u64());
    case Kind::int64:
      return Value(i64());
    case Kind::float64:
      return Value(f64());
    case Kind::string:
      return Value(std::string(string()));
    case Kind::array: {
      Array a;
      a.reserve(size());
      for (const Node element : elements()) a.push_back(element.to_value());
      return Value(std::move(a));
    }
    case Kind::object: {
      Object o;
      for (const Member m : members()) {
        // Last repeated member wins.
        auto it = o.lower_bound(m.key);
        // `lower_bound` finds either the equal name or the place to insert, so one search serves
        // both cases. `{"a":1,"a":2}` inserts 1, then overwrites it with 2.
        if (it != o.end() && it->first == m.key) {
          it->second = m.value.to_value();
        } else {
          o.emplace_hint(it, std::string(m.key), m.value.to_value());
        }
      }
      return Value(std::move(o));
    }
  }
  return Value();
}

std::string Node::describe() const {
  switch (kind()) {
    case Kind::null:
      return "null";
    case Kind::boolean:
      return boolean() ? "boolean `true`" : "boolean `false`";
    case Kind::uint64:
      return "integer `" + std::to_string(u64()) + "`";
    case Kind::int64:
      return "integer `" + std::to_string(i64()) + "`";
    case Kind::float64:
      return "floating point `" + format_double(f64()) + "`";
    case Kind::string: {
      // Long texts (note bodies) are shortened in messages.
      std::string_view s = string();
      constexpr std::size_t kMax = 80;
      bool cut = false;
      if (s.size() > kMax) {
        // Backs up to the start of a UTF-8 character so that none is split. If a three-byte
        // character starts at byte 79, byte 80 is a continuation byte and 79 bytes are kept.
        std::size_t n = kMax;
        while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
        s = s.substr(0, n);
        cut = true;
      }
      std::string out = "string ";
      append_string(out, s);
      // Places the dots before the closing quote that `append_string` wrote.
      if (cut) out.insert(out.size() - 1, "...");
      return out;
    }
    case Kind::array:
      return "sequence";
    case Kind::object:
      return "map";
  }
  return "value";
}

// For parsed input `locate` rescans the text from its start, a cost paid only when an error is
// built. In-memory nodes leave line and column at their defaults.
ReadError Node::error(std::string message) const {
  ReadError e;
  e.kind = ReadErrorKind::data;
  e.message = std::move(message);
  if (doc_) {
    doc_->locate(index_, e.line, e.column);
    e.message += detail::position_text(e.line, e.column);
  }
  return e;
}

ReadError Node::invalid_type(std::string_view expected) const {
  return error("invalid type: " + describe() + ", expected " + std::string(expected));
}

ReadError Node::invalid_value(std::string_view expected) const {
  return error("invalid value: " + describe() + ", expected " + std::string(expected));
}

ReadError Node::invalid_length(std::size_t length, std::string_view expected) const {
  return error("invalid length " + std::to_string(length) + ", expected " + std::string(expected));
}

}  // namespace tarnix::json
