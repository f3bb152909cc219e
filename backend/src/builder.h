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

// --- Hooks a grammar builder may have ---------------------------------------
//
// The combinator reader calls a hook where the builder has it, and the plain
// rule where it has not; a builder states the hooks it means to have with a
// static_assert on their concepts, so that a misspelt hook fails to compile
// instead of being passed over.

// number_literal(literal, x) instead of number(x): the literal as written
// beside its double, for results that keep the digits (an integer as such).
template <class B>
concept NumberLiteralHook = GrammarBuilder<B> && requires(B& b, std::string_view literal, double x) {
  { b.number_literal(literal, x) } -> std::same_as<typename B::Value>;
};

// dict(items) instead of list(items) for a brace literal, whose items are its
// keys and values in turn: for results that keep objects as such.
template <class B>
concept DictHook = GrammarBuilder<B> && requires(B& b, typename B::List&& taken) {
  { b.dict(std::move(taken)) } -> std::same_as<typename B::Value>;
};

// call_span(calls, start, end), after each call: where its text lies, from
// its name to past its closing parenthesis.
template <class B>
concept CallSpanHook = GrammarBuilder<B> && requires(B& b, typename B::Calls& calls, std::size_t at) {
  b.call_span(calls, at, at);
};

// The openings, for a builder that writes its result in the order of the
// text as the reading goes (the streamed JSON arguments): open_call(calls,
// name) when a call's '(' is read; open_argument(arguments, name) when an
// argument's value begins; open_list(items, dict) when a list or brace
// literal opens; and key(text) instead of string(text) for the key of a brace
// entry. What closes them is what it always is: list() or dict(), the
// push() of the value, add_argument(), add_call(), or truncate() when the
// call list they belong to fails.
template <class B>
concept OpeningHooks = GrammarBuilder<B> && requires(B& b, typename B::Calls& calls, typename B::Arguments& arguments,
                                                     typename B::List& items, std::string_view text, bool dict) {
  b.open_call(calls, text);
  b.open_argument(arguments, text);
  b.open_list(items, dict);
  { b.key(text) } -> std::same_as<typename B::Value>;
};

// What a builder with the openings is told of the relaxed dialect's literals
// whose kind what follows them decides (a parenthesis: its one element or a
// tuple; a brace: a dict or a set): open_undecided(items) where one opens;
// decide_list() or decide_object() once the innermost is known to be a list
// (a tuple, a set, an empty parenthesis) or a dict (its first key, or empty);
// unwrap() when a parenthesis with one element and no comma closes, as that
// element. Around an element of a brace where a key may stand:
// begin_key_element(), then drop_key_element() when a colon makes it a key
// (key() with the key's text follows, or open_argument() after '**') or
// keep_key_element() when it is a set's element.
template <class B>
concept UndecidedHooks = OpeningHooks<B> && requires(B& b, typename B::List& items) {
  b.open_undecided(items);
  b.decide_list();
  b.decide_object();
  b.unwrap();
  b.begin_key_element();
  b.drop_key_element();
  b.keep_key_element();
};

// What a walk of the call model needs besides: a call held as a value.
template <class B>
concept ModelBuilder = GrammarBuilder<B> && requires(B& b, typename B::Arguments&& taken, std::string_view name) {
  { b.call_value(name, std::move(taken)) } -> std::same_as<typename B::Value>;
};

}  // namespace backend
