#pragma once
// A dispatch tree loaded from a configuration in a real SQLite database in a
// temporary installation home, the dispatch list around it, fake ports, and
// a fake clock. Tests describe the configuration with ConfigBuilder, call
// Load(), post records and run dispatcher passes.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/config/properties.h"
#include "engine/tests/dispatch_config.h"
#include "engine/dispatch_ports.h"
#include "engine/dispatched_messages.h"
#include "engine/outgoing_queues.h"
#include "engine/sequence_numbers.h"
#include "engine/shared_lists.h"
#include "platform/hive.h"
#include "testing/fake_clock.h"
#include "testing/temp_dir.h"

namespace telvar::testing {

class FakeSchedules final : public TSchedulePort {
 public:
  bool IsRecipientScheduled(std::string_view recipient_id, TDateTime) override {
    return scheduled.contains(std::string(recipient_id));
  }
  std::set<std::string> scheduled;
};

class FakeStore final : public TMessageStorePort {
 public:
  void QueueAddMessage(const TSharedRecord& m) override { added.push_back(*m); }
  void QueueUpdateMessage(const TSharedRecord& m) override { updated.push_back(*m); }
  void QueueHistoryRecord(const TSharedRecord& m) override { history.push_back(*m); }
  std::vector<TTelvarMessage> added, updated, history;
};

class FakeWatchdog final : public TWatchdogPort {
 public:
  bool Watches(std::string_view name) override { return watches.contains(std::string(name)); }
  void Alive(std::string_view name) override { events.push_back("alive " + std::string(name)); }
  void Heartbeat(std::string_view name, int timeout) override {
    events.push_back("heartbeat " + std::string(name) + " " + std::to_string(timeout));
  }
  void RemoveWatches(std::string_view prefix) override { events.push_back("remove " + std::string(prefix)); }
  std::set<std::string> watches;
  std::vector<std::string> events;
};

class FakeEventLog final : public TEventLogPort {
 public:
  void Write(std::string_view text, int type, int category) override {
    lines.push_back(std::string(text) + " #" + std::to_string(type) + "/" + std::to_string(category));
  }
  std::vector<std::string> lines;
};

class DispatchTest : public ::testing::Test {
 protected:
  DispatchTest();
  ~DispatchTest() override;

  // Stores the configuration and loads the dispatch tree from it. Every
  // recipient gets the driver its DrvID names.
  void Load(const ConfigBuilder& config);

  // A new record at the clock's time.
  TTelvarMessage Record(const std::string& origin, int type = kTypeError, int status = kStatusNew);
  // Posts through a fresh view; returns Post's answer.
  bool Post(TTelvarMessage& record);
  bool Post(TTelvarMessage&& record) { return Post(record); }
  // One dispatcher pass over the list.
  void Cycle();
  // Takes the copies queued for drivers since the last call.
  std::vector<TCommunicationMessage> TakeSent();
  // Names of the recipients in `copies`, in order.
  static std::vector<std::string> Names(const std::vector<TCommunicationMessage>& copies);
  TDispatchMessage* Find(int sequence_number);
  TRecipient& RecipientById(const std::string& id);
  TDispatchRootItem& Root() { return *list_.root; }
  void Advance(int seconds) { clock_.Advance(std::chrono::seconds(seconds)); }
  TDateTime NowDt() const { return telvar::Now(clock_); }

  TempDir home_;
  platform::IniFileHive hive_{home_.path() / "machine.ini"};
  FakeClock clock_{LocalTime(2024, 3, 6, 12, 0)};
  FakeSchedules schedules_;
  FakeStore store_;
  FakeWatchdog watchdog_;
  FakeEventLog event_log_;
  TOutgoingQueues outgoing_;
  TClientQueueList client_queues_;
  TDispatchList list_;
  THiveSequenceNumbers sequence_numbers_{hive_};
  TDispatchEnvironment environment_{clock_, schedules_, store_, outgoing_, client_queues_,
                                    &sequence_numbers_, &event_log_, &watchdog_, false};
  std::unique_ptr<TProperties> properties_;
  TDriverList drivers_;
  TRecipientList recipients_;
};

}  // namespace telvar::testing
