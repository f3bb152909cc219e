// Call model: the values and call records that every engine produces.
//
// Value and FunctionCall are plain value types: copies are deep, equality is
// structural, destruction releases the whole tree. Nothing is shared.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace backend {

struct FunctionCall;

// An owning pointer that copies what it points to. Value holds its nested
// FunctionCall through one, since the two types contain each other.
template <class T>
class Box {
 public:
  explicit Box(T value) : ptr_(std::make_unique<T>(std::move(value))) {}
  Box(const Box& other) : ptr_(std::make_unique<T>(*other.ptr_)) {}
  Box(Box&& other) noexcept = default;
  Box& operator=(const Box& other) {
    if (this != &other) ptr_ = std::make_unique<T>(*other.ptr_);
    return *this;
  }
  Box& operator=(Box&& other) noexcept = default;
  ~Box() = default;

  T& operator*() noexcept { return *ptr_; }
  const T& operator*() const noexcept { return *ptr_; }
  T* operator->() noexcept { return ptr_.get(); }
  const T* operator->() const noexcept { return ptr_.get(); }

 private:
  std::unique_ptr<T> ptr_;
};

// The variants, in their discriminant order; the names are also the tags of
// the Python form and the heads of the debug text.
enum class ValueKind : std::uint8_t { Bool, Number, String, Identifier, Empty, List, FunctionCall };

[[nodiscard]] std::string_view kind_name(ValueKind kind) noexcept;

class Value {
 public:
  using List = std::vector<Value>;

  Value() noexcept : data_(std::in_place_index<4>) {}

  [[nodiscard]] static Value boolean(bool b) { return Value(std::in_place_index<0>, b); }
  [[nodiscard]] static Value number(double x) { return Value(std::in_place_index<1>, x); }
  [[nodiscard]] static Value string(std::string text) { return Value(std::in_place_index<2>, std::move(text)); }
  [[nodiscard]] static Value identifier(std::string text) { return Value(std::in_place_index<3>, std::move(text)); }
  [[nodiscard]] static Value empty() noexcept { return Value(); }
  [[nodiscard]] static Value list(List items) { return Value(std::in_place_index<5>, std::move(items)); }
  [[nodiscard]] static Value call(FunctionCall call);

  // In-place construction, for parsers that fill a value where it will live:
  // each turns this value into an empty one of the kind and returns its payload.
  std::string& emplace_string() { return data_.emplace<2>(); }
  std::string& emplace_identifier() { return data_.emplace<3>(); }
  List& emplace_list() { return data_.emplace<5>(); }

  Value(const Value&);
  Value(Value&&) noexcept;
  Value& operator=(const Value&);
  Value& operator=(Value&&) noexcept;
  ~Value();

  [[nodiscard]] ValueKind kind() const noexcept { return static_cast<ValueKind>(data_.index()); }

  // Accessors; each requires the matching kind.
  [[nodiscard]] bool as_bool() const noexcept { return *std::get_if<0>(&data_); }
  [[nodiscard]] double as_number() const noexcept { return *std::get_if<1>(&data_); }
  // The text of a String or an Identifier.
  [[nodiscard]] const std::string& as_text() const noexcept {
    return data_.index() == 2 ? *std::get_if<2>(&data_) : *std::get_if<3>(&data_);
  }
  const List& as_list() const noexcept { return *std::get_if<5>(&data_); }
  List& as_list() noexcept { return *std::get_if<5>(&data_); }
  const FunctionCall& as_call() const noexcept { return **std::get_if<6>(&data_); }
  FunctionCall& as_call() noexcept { return **std::get_if<6>(&data_); }

  friend bool operator==(const Value& a, const Value& b);

 private:
  using Data = std::variant<bool, double, std::string, std::string, std::monostate, List, Box<FunctionCall>>;

  template <std::size_t I, class... Args>
  explicit Value(std::in_place_index_t<I> tag, Args&&... args) : data_(tag, std::forward<Args>(args)...) {}

  Data data_;
};

// The keyword arguments of a call, argument name to value.
//
// Entries keep the order in which their names first appeared; a name stored
// again keeps its position and takes the new value. That order is an
// implementation detail: the contract is an unordered map, and nothing may rely
// on it. Lookup is constant time on average also for calls with thousands of
// arguments, through an index keyed by a per-process random seed, so crafted
// argument names cannot degrade it.
class Kwargs {
 public:
  using Entry = std::pair<std::string, Value>;
  using const_iterator = std::vector<Entry>::const_iterator;

  Kwargs() = default;

  // Stores value under key, replacing a value already stored there.
  void insert_or_assign(std::string key, Value value);
  void reserve(std::size_t count) { entries_.reserve(count); }

  // The map of entries read in text order: a repeated name keeps its first
  // position and takes its last value. Takes over the entries' storage when
  // the names are distinct.
  [[nodiscard]] static Kwargs from_entries(std::vector<Entry>&& entries);
  [[nodiscard]] const Value* find(std::string_view key) const noexcept;

  [[nodiscard]] std::size_t size() const noexcept { return entries_.size(); }
  [[nodiscard]] bool empty() const noexcept { return entries_.empty(); }
  const_iterator begin() const noexcept { return entries_.begin(); }
  const_iterator end() const noexcept { return entries_.end(); }

  // Same entries, whatever their order.
  friend bool operator==(const Kwargs& a, const Kwargs& b);

 private:
  // Below this many entries a linear scan beats hashing.
  static constexpr std::size_t kIndexThreshold = 8;

  [[nodiscard]] std::size_t position_of(std::string_view key) const noexcept;
  void rebuild_index(std::size_t slot_count);
  void index_entry(std::size_t position) noexcept;

  std::vector<Entry> entries_;
  // Open addressing over entry positions plus one; 0 marks a free slot. Empty
  // until the map reaches kIndexThreshold entries.
  std::vector<std::uint32_t> slots_;
};

struct FunctionCall {
  std::string name;
  Kwargs kwargs;

  friend bool operator==(const FunctionCall& a, const FunctionCall& b) {
    return a.name == b.name && a.kwargs == b.kwargs;
  }
};

inline Value Value::call(FunctionCall call) {
  return Value(std::in_place_index<6>, Box<FunctionCall>(std::move(call)));
}
inline Value::Value(const Value&) = default;
inline Value::Value(Value&&) noexcept = default;
inline Value& Value::operator=(const Value&) = default;
inline Value& Value::operator=(Value&&) noexcept = default;
inline Value::~Value() = default;

}  // namespace backend
