// The logging facility: levels, targets, sinks installed and removed from
// other threads.
#include "log.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "logos_parser.h"

namespace backend::log {
namespace {

constexpr std::string_view kTarget = "backend::log_test";

// Emits one event and reports whether its message was built.
bool emit(Level level, std::string_view message, std::string_view target = kTarget) {
  bool built = false;
  event(level, target, [&](std::string& out) {
    built = true;
    out += message;
  });
  return built;
}

TEST(Log, EventReachesInstalledSink) {
  CaptureSink sink;
  const ScopedSink installed(sink);
  emit(Level::Warn, "first");
  emit(Level::Debug, "second", "other::target");
  const std::vector<CaptureSink::Record> expected = {
      {Level::Warn, std::string(kTarget), "first"},
      {Level::Debug, "other::target", "second"},
  };
  EXPECT_EQ(sink.records(), expected);
}

// A sink that wants only one target.
class TargetSink final : public Sink {
 public:
  bool enabled(Level, std::string_view target) const noexcept override { return target == kTarget; }
  void write(Level, std::string_view, std::string_view) override { ++writes; }
  int writes = 0;
};

TEST(Log, MessageBuiltOnlyWhenWanted) {
  EXPECT_FALSE(emit(Level::Error, "no sink"));
  EXPECT_FALSE(enabled(Level::Error, kTarget));

  CaptureSink capture;
  {
    const ScopedSink installed(capture, Level::Info);
    EXPECT_TRUE(emit(Level::Info, "at the level"));
    EXPECT_TRUE(emit(Level::Error, "less verbose"));
    EXPECT_FALSE(emit(Level::Debug, "more verbose"));
    EXPECT_TRUE(enabled(Level::Info, kTarget));
    EXPECT_FALSE(enabled(Level::Trace, kTarget));
  }
  EXPECT_EQ(capture.messages(), (std::vector<std::string>{"at the level", "less verbose"}));

  TargetSink by_target;
  {
    const ScopedSink installed(by_target);
    EXPECT_TRUE(emit(Level::Debug, "wanted"));
    EXPECT_FALSE(emit(Level::Debug, "unwanted", "other::target"));
    EXPECT_FALSE(enabled(Level::Debug, "other::target"));
  }
  EXPECT_EQ(by_target.writes, 1);
  EXPECT_FALSE(emit(Level::Error, "removed"));
}

TEST(Log, InstallingReplacesTheSink) {
  CaptureSink first;
  CaptureSink second;
  install_sink(first);
  emit(Level::Info, "one");
  install_sink(second);
  emit(Level::Info, "two");
  remove_sink();
  emit(Level::Info, "three");
  EXPECT_EQ(first.messages(), std::vector<std::string>{"one"});
  EXPECT_EQ(second.messages(), std::vector<std::string>{"two"});
}

class ThrowingSink final : public Sink {
 public:
  bool enabled(Level, std::string_view) const noexcept override { return true; }
  void write(Level, std::string_view, std::string_view) override { throw std::runtime_error("sink failed"); }
};

TEST(Log, FailuresStayInsideTheFacility) {
  ThrowingSink sink;
  const ScopedSink installed(sink);
  EXPECT_NO_THROW(emit(Level::Info, "written by a throwing sink"));
  EXPECT_NO_THROW(event(Level::Info, kTarget, [](std::string&) { throw std::bad_alloc(); }));
  EXPECT_EQ(logos_parser::parse_python("[f(a=1)]").size(), 1u);
}

// Counts the threads inside write(), and remembers whether one was seen there
// after the sink was removed.
class WatchedSink final : public Sink {
 public:
  bool enabled(Level, std::string_view) const noexcept override { return true; }
  void write(Level, std::string_view, std::string_view) override {
    inside.fetch_add(1);
    if (removed.load()) written_after_removal.store(true);
    writes.fetch_add(1);
    inside.fetch_sub(1);
  }
  std::atomic<int> inside{0};
  std::atomic<bool> removed{false};
  std::atomic<bool> written_after_removal{false};
  std::atomic<long> writes{0};
};

// Parses run on worker threads while the main thread installs a fresh sink,
// lets it receive events, removes it and destroys it at once, many times over.
// A removal that returned while a worker was still inside the sink would be
// seen here (and by the sanitizers as a use after free).
TEST(LogConcurrency, SinkInstalledAndRemovedWhileParsesRun) {
  constexpr int kWorkers = 4;
  constexpr int kRounds = 300;
  std::atomic<bool> stop{false};
  std::atomic<long> parses{0};
  std::vector<std::thread> workers;
  for (int i = 0; i < kWorkers; ++i) {
    workers.emplace_back([&] {
      while (!stop.load()) {
        const auto calls = logos_parser::parse_python("[get(a=1, b='x'), put(c=True)] and [f(");
        if (calls.size() != 3) std::abort();
        parses.fetch_add(1);
      }
    });
  }
  long total_writes = 0;
  for (int round = 0; round < kRounds; ++round) {
    auto sink = std::make_unique<WatchedSink>();
    install_sink(*sink, round % 2 == 0 ? Level::Debug : Level::Trace);
    const long seen = parses.load();
    while (parses.load() < seen + 2) std::this_thread::yield();
    remove_sink();
    sink->removed.store(true);
    EXPECT_EQ(sink->inside.load(), 0);
    total_writes += sink->writes.load();
    std::this_thread::sleep_for(std::chrono::microseconds(50));
    EXPECT_FALSE(sink->written_after_removal.load()) << "round " << round;
    EXPECT_EQ(sink->inside.load(), 0);
  }
  stop.store(true);
  for (std::thread& worker : workers) worker.join();
  EXPECT_GT(total_writes, 0);
}

}  // namespace
}  // namespace backend::log
