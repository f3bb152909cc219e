// What the engines build with. Each engine reads over a builder, which makes
// the results from decoded texts and numbers: the call model, the Python
// objects of the binding, the inspection tool's JSON text. These concepts are
// the contract; a builder that does not meet it does not compile.
//
// Names and texts are views into the text being read, valid for the call
// only. A builder may throw; the engines hold what it built in its own types,
// whose destruction must release it.
#pragma once

#include <concepts>
#include <cstddef>
#include <string_view>
#include <utility>

namespace backend {

// The scalar values of an argument.
template <class B>
concept ScalarBuilder = requires(B& b, bool truth, double x, std::string_view text) {
  typename B::Value;
  requires std::movable<typename B::Value>;
  { b.boolean(truth) } -> std::same_as<typename B::Value>;
  { b.number(x) } -> std::same_as<typename B::Value>;
  { b.string(text) } -> std::same_as<typename B::Value>;
  { b.identifier(text) } -> std::same_as<typename B::Value>;
  { b.empty() } -> std::same_as<typename B::Value>;
};

// Calls and their arguments. An argument name added again keeps its place and
// takes the new value.
template <class B>
concept CallBuilder = ScalarBuilder<B> &&
    requires(B& b, typename B::Value&& value, typename B::Arguments& arguments, typename B::Arguments&& taken,
             typename B::Calls& calls, std::string_view name) {
  requires std::default_initializable<typename B::Arguments>;
  b.add_argument(arguments, name, std::move(value));
  b.add_call(calls, name, std::move(taken));
  { b.size(std::as_const(calls)) } -> std::convertible_to<std::size_t>;
};

// What the combinator grammar needs on top: list values, and taking back the
// calls of a call list that failed.
template <class B>
concept GrammarBuilder = CallBuilder<B> &&
    requires(B& b, typename B::Value&& value, typename B::List& items, typename B::List&& taken,
             typename B::Calls& calls, std::size_t size) {
  requires std::default_initializable<typename B::List>;
  requires std::default_initializable<typename B::Value>;
  b.push(items, std::move(value));
  { b.list(std::move(taken)) } -> std::same_as<typename B::Value>;
  b.truncate(calls, size);
};

// Two hooks a grammar builder may have, for results that keep more than the
// call model: number_literal(std::string_view literal, double) instead of
// number(double), with the literal as written; and dict(List&&) for a brace
// literal, whose items are its keys and values in turn, instead of list().
// A third, call_span(Calls&, std::size_t start, std::size_t end), is told
// after each call where its text lies (its name to its closing parenthesis).

// What a walk of the call model needs besides: a call held as a value.
template <class B>
concept ModelBuilder = GrammarBuilder<B> && requires(B& b, typename B::Arguments&& taken, std::string_view name) {
  { b.call_value(name, std::move(taken)) } -> std::same_as<typename B::Value>;
};

}  // namespace backend
