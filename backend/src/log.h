// The backend's logging facility: leveled events, each with a target (the
// module path of the code that emits it) and one message field, delivered to
// at most one installed sink.
//
// Cost: with no sink installed, or with a sink that wants only less verbose
// levels, an event costs one relaxed atomic load and nothing else; its message
// is never built. The message is built only once the installed sink has said,
// through Sink::enabled, that it wants the event.
//
// Threads: events may be emitted from any number of threads at once, and a
// sink may be installed or removed from any thread while they run.
//
// Lifetime guarantee: the facility never owns a sink. install_sink() and
// remove_sink() return only once no thread is inside a call to the sink being
// replaced or removed, and none will enter it afterwards; from then on the
// caller may destroy that sink. Events emitted while a sink is being swapped
// may be dropped. A sink must not install or remove a sink from inside its own
// enabled() or write(): the call would wait for itself.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace backend::log {

// From least to most verbose; a sink installed for a level receives that level
// and every less verbose one.
enum class Level : std::uint8_t { Error = 1, Warn, Info, Debug, Trace };

// "error", "warn", "info", "debug", "trace"
std::string_view level_name(Level level) noexcept;

class Sink {
 public:
  Sink() = default;
  Sink(const Sink&) = delete;
  Sink& operator=(const Sink&) = delete;
  virtual ~Sink() = default;

  // Asked before an event's message is built; a false answer drops the event.
  virtual bool enabled(Level level, std::string_view target) const noexcept = 0;
  // Receives one event. The views are valid only for the duration of the call.
  // An exception thrown here is swallowed: logging never changes what the
  // code that emits the event does.
  virtual void write(Level level, std::string_view target, std::string_view message) = 0;
};

// Installs sink for events up to max_level, replacing (and draining) the sink
// installed before, if any.
void install_sink(Sink& sink, Level max_level = Level::Trace);
// Removes the installed sink, if any, and waits until no thread is inside it.
void remove_sink() noexcept;

// Installs a sink for the lifetime of a scope.
class ScopedSink {
 public:
  explicit ScopedSink(Sink& sink, Level max_level = Level::Trace) { install_sink(sink, max_level); }
  ScopedSink(const ScopedSink&) = delete;
  ScopedSink& operator=(const ScopedSink&) = delete;
  ~ScopedSink() { remove_sink(); }
};

namespace detail {

// The most verbose level the installed sink receives; 0 when there is none.
extern std::atomic<std::uint8_t> max_level;

using BuildFn = void (*)(void* context, std::string& out);
void dispatch(Level level, std::string_view target, BuildFn build, void* context) noexcept;
bool sink_enabled(Level level, std::string_view target) noexcept;

inline bool may_be_enabled(Level level) noexcept {
  return static_cast<std::uint8_t>(level) <= max_level.load(std::memory_order_relaxed);
}

}  // namespace detail

// Whether an event of this level and target would reach a sink now.
inline bool enabled(Level level, std::string_view target) noexcept {
  return detail::may_be_enabled(level) && detail::sink_enabled(level, target);
}

// Emits an event whose message build(std::string& out) appends to out. build
// runs only when the installed sink wants the event.
template <class Build>
inline void event(Level level, std::string_view target, Build&& build) noexcept {
  if (!detail::may_be_enabled(level)) return;
  using Callable = std::remove_reference_t<Build>;
  const detail::BuildFn invoke = [](void* context, std::string& out) { (*static_cast<Callable*>(context))(out); };
  detail::dispatch(level, target, invoke, const_cast<void*>(static_cast<const void*>(&build)));
}

// A sink that keeps every event it receives, for tests and maintainer tools.
class CaptureSink final : public Sink {
 public:
  struct Record {
    Level level;
    std::string target;
    std::string message;

    friend bool operator==(const Record&, const Record&) = default;
  };

  bool enabled(Level, std::string_view) const noexcept override { return true; }
  void write(Level level, std::string_view target, std::string_view message) override;

  std::vector<Record> records() const;
  // The messages alone, in the order received.
  std::vector<std::string> messages() const;
  void clear();

 private:
  mutable std::mutex mutex_;
  std::vector<Record> records_;
};

}  // namespace backend::log
