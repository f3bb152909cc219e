// The logging facility: the installed sink, its level, and the handover that
// lets a sink be removed while other threads may be inside it.
#include "log.h"

#include <thread>

namespace backend::log {

std::string_view level_name(Level level) noexcept {
  switch (level) {
    case Level::Error: return "error";
    case Level::Warn: return "warn";
    case Level::Info: return "info";
    case Level::Debug: return "debug";
    case Level::Trace: return "trace";
  }
  return "unknown";
}

namespace detail {
std::atomic<std::uint8_t> max_level{0};
}  // namespace detail

namespace {

// Emitters announce themselves in g_in_flight before they read g_sink, and a
// remover clears g_sink before it waits for g_in_flight to drain. Both sides
// use sequentially consistent operations, so an emitter that still read the
// old sink is counted when the remover looks, and the remover returns only
// after that emitter has left the sink.
std::atomic<Sink*> g_sink{nullptr};
std::atomic<std::size_t> g_in_flight{0};
// Serialises installers and removers among themselves.
std::mutex g_install_mutex;

class InFlight {
 public:
  InFlight() noexcept { g_in_flight.fetch_add(1); }
  InFlight(const InFlight&) = delete;
  InFlight& operator=(const InFlight&) = delete;
  ~InFlight() { g_in_flight.fetch_sub(1); }
};

// Requires g_install_mutex.
void detach_locked() noexcept {
  // Closing the gate first keeps new events off the slow path, so the wait
  // below only covers events already under way and cannot be starved.
  detail::max_level.store(0);
  g_sink.store(nullptr);
  while (g_in_flight.load() != 0) std::this_thread::yield();
}

}  // namespace

namespace detail {

void dispatch(Level level, std::string_view target, BuildFn build, void* context) noexcept {
  const InFlight guard;
  Sink* sink = g_sink.load();
  if (sink == nullptr || !sink->enabled(level, target)) return;
  try {
    std::string message;
    build(context, message);
    sink->write(level, target, message);
  } catch (...) {
    // A diagnostic that cannot be built or written is dropped: the code that
    // emits it must behave the same with and without a sink.
  }
}

bool sink_enabled(Level level, std::string_view target) noexcept {
  const InFlight guard;
  Sink* sink = g_sink.load();
  return sink != nullptr && sink->enabled(level, target);
}

}  // namespace detail

void install_sink(Sink& sink, Level max_level) {
  const std::lock_guard lock(g_install_mutex);
  detach_locked();
  g_sink.store(&sink);
  detail::max_level.store(static_cast<std::uint8_t>(max_level));
}

void remove_sink() noexcept {
  const std::lock_guard lock(g_install_mutex);
  detach_locked();
}

void CaptureSink::write(Level level, std::string_view target, std::string_view message) {
  const std::lock_guard lock(mutex_);
  records_.push_back(Record{level, std::string(target), std::string(message)});
}

std::vector<CaptureSink::Record> CaptureSink::records() const {
  const std::lock_guard lock(mutex_);
  return records_;
}

std::vector<std::string> CaptureSink::messages() const {
  const std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  out.reserve(records_.size());
  for (const Record& record : records_) out.push_back(record.message);
  return out;
}

void CaptureSink::clear() {
  const std::lock_guard lock(mutex_);
  records_.clear();
}

}  // namespace backend::log
