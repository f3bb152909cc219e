// The token engine ("logos"): a forgiving single pass over the lexer's items
// that collects the calls of every bracketed call list in a model reply.
//
// It never fails and never looks back: text outside call lists, error items,
// stray tokens, missing brackets and truncated input are skipped or end the
// construct being read, and the calls recognised so far are kept. Argument
// values are single tokens (Bool, Number, String with its text as written,
// Identifier) or Empty. Nothing recurses, so no input can deepen the stack.
//
// Each decision is reported as a debug event with target kLogTarget
// (log_target.h; see log.h); a message is built only when an installed sink
// wants it.
//
// The entries: parse_python is the engine behind parse_tools(source,
// "logos"); the three below it are its steps, callable on their own (the
// tests drive them); reading::parse is the engine over any builder, without
// events, as the binding builds Python objects with it.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib.h"
#include "log_target.h"
#include "logos_lexer.h"
#include "logos_reader.h"

namespace backend::logos_parser {

// The engine entry: the calls of every call list in source, in source order.
[[nodiscard]] std::vector<FunctionCall> parse_python(std::string_view source);

// The scan: every '[' opens a call list; everything else outside call lists
// is skipped. Returns one FunctionCall value per call.
[[nodiscard]] std::vector<Value> parse_nested_function_calls(std::string_view source);

// call-head := Identifier '(' arguments
// Returns the finished call, or nothing when no head stands here (the items
// read are consumed either way).
[[nodiscard]] std::optional<Value> parse_next_function_in_list(Lexer& lexer);

// arguments := (',' | Identifier '=' value post-value | other)* finish
// Takes the position after '(' and returns the call once ')' (or end of input,
// a marker, or a '[' in key position) ends it.
[[nodiscard]] Value parse_function_with_kwargs(Lexer& lexer, std::string name);

// post-value := ',' | ')' | any other item (consumed)
// Works on the caller's own name and argument map: on ')' it moves them into
// the finished call it returns; otherwise it returns Empty and leaves them
// untouched, so that the caller goes on collecting arguments without copying.
[[nodiscard]] Value handle_post_value(Lexer& lexer, std::string& name, Kwargs& kwargs);

namespace reading {

// The engine entry for a caller that builds its own results: the calls of
// every call list, without events (which show the call model; parse_python
// reports them when a sink wants them). It never fails.
template <CallBuilder Builder>
void parse(std::string_view source, Builder& builder, typename Builder::Calls& calls) {
  read_calls<Builder, false>(source, builder, calls);
}

}  // namespace reading

}  // namespace backend::logos_parser
