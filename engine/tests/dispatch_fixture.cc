/*
 * DispatchTest prepares a temporary home with a database directory and a root item, then loads
 * configurations into them under the list lock. It gives tests helpers to post records, run one
 * dispatcher pass, drain the copies queued for drivers and look up messages and recipients.
 * Posting, finding and teardown each build a short-lived TDispatchedMessages view over the shared
 * list and environment.
 */
#include "engine/tests/dispatch_fixture.h"

#include <filesystem>


namespace telvar::testing {

DispatchTest::DispatchTest() {
  std::filesystem::create_directories(home_.path() / "database");
  // The root's generator is seeded with a fixed value so that dispatch choices repeat from run to
  // run, and a test may reseed it.
  list_.root = std::make_unique<TDispatchRootItem>(&hive_);
  list_.root->random.seed(1234);
}

DispatchTest::~DispatchTest() {
  // Every message still in the list is freed through a locked view while the environment and ports
  // are still alive.
  TDispatchedMessages view(list_, environment_);
  view.Lock();
  view.FreeAll();
}

void DispatchTest::Load(const ConfigBuilder& config) {
  // The list lock is held across both the store and the load, so no pass sees a half-built tree. A
  // failed ASSERT_NO_THROW returns early and leaves properties_, drivers_ and recipients_ as they
  // were.
  std::lock_guard lock(list_.lock);
  ASSERT_NO_THROW(StoreConfig(config, hive_, home_.path(), clock_));
  LoadedConfig loaded;
  ASSERT_NO_THROW(LoadConfig(loaded, *list_.root, hive_, home_.path(), clock_));
  // Ownership moves into the fixture, so the loaded objects stay alive for the rest of the test.
  properties_ = std::move(loaded.properties);
  drivers_ = std::move(loaded.drivers);
  recipients_ = std::move(loaded.recipients);
}

TTelvarMessage DispatchTest::Record(const std::string& origin, int type, int status) {
  TTelvarMessage record(clock_);
  record.origincode = origin;
  record.type = type;
  record.status = status;
  record.eventtext = "event at " + origin;
  return record;
}

bool DispatchTest::Post(TTelvarMessage& record) {
  TDispatchedMessages view(list_, environment_);
  return view.Post(record);
}

void DispatchTest::Cycle() { RunDispatchPass(list_, environment_); }

std::vector<TCommunicationMessage> DispatchTest::TakeSent() {
  std::vector<TCommunicationMessage> sent;
  // TakeAll empties the outgoing queues, so each copy is returned by only one call, dereferenced
  // into a value.
  for (const TSharedRecord& record : outgoing_.TakeAll()) sent.push_back(*record);
  return sent;
}

std::vector<std::string> DispatchTest::Names(const std::vector<TCommunicationMessage>& copies) {
  std::vector<std::string> names;
  for (const auto& copy : copies) names.push_back(copy.recipient);
  return names;
}

TDispatchMessage* DispatchTest::Find(int sequence_number) {
  TDispatchedMessages view(list_, environment_);
  view.Lock();
  // The message is looked up under the view's lock, and the pointer is used after this function
  // returns.
  return view.FindBySequence(sequence_number);
}

TRecipient& DispatchTest::RecipientById(const std::string& id) {
  TRecipient* recipient = recipients_.FindById(id);
  // An unknown ID throws rather than returning a null reference.
  if (recipient == nullptr) throw std::runtime_error("no recipient " + id);
  return *recipient;
}

}  // namespace telvar::testing
