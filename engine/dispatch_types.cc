/*
 * Builds the dispatch tree and the helpers for messages under dispatch. LoadDispatchTree lets the
 * root load the configured levels and adds the local monitor "LM". It then binds the tree in one
 * depth-first walk: monitors to their drivers, level recipients to their recipients. The root also
 * keeps the sequence counter, read from the machine hive when it is built, and the random engine
 * used for tie-breaks; AddRecord is where a recipient's open count grows.
 */
#include "engine/dispatch_types.h"

#include <algorithm>
#include <chrono>

#include "core/config/properties.h"
#include "engine/dispatch_ports.h"
#include "platform/hive.h"

namespace telvar {

TDispatchItem::TDispatchItem(TLevel* parent, std::string id) : TLevel(parent, std::move(id)) {}

// Every child is made a TDispatchItem, which is what lets ParentItem and the dispatch code cast
// any node of the tree to TDispatchItem.
TLevel* TDispatchItem::AddChild(std::string_view id, TProperties& store, bool follow_links) {
  return AdoptChild(std::make_unique<TDispatchItem>(this, ChildIdFor(id, store)), store, !id.empty(), follow_links);
}

// A level deeper than its monitor walks up parent by parent: a level at depth 4 below monitor "L3"
// returns OriginNumber("L3").
int TDispatchItem::MonitorNumber() const {
  if (Depth() < 2) return 0;
  if (Depth() == 2) return OriginNumber(code);
  return ParentItem()->MonitorNumber();
}

// The recursion stops at depth 2, so a path starts with the monitor's name and never the root's:
// level "Pump" below monitor "North" gives "North/Pump".
std::string TDispatchItem::NamePath() const {
  if (Depth() <= 2) return name;
  return ParentItem()->NamePath() + "/" + name;
}

namespace {

int ReadLastSequenceNumber(const platform::SettingsHive* hive) {
  if (hive == nullptr) return 0;
  auto value = hive->ReadInteger(platform::kTelvarSection, "LastSequenceNumber");
  // A value outside the range (a hand-edited hive) starts again at 1 with the next message.
  if (!value || *value < 0 || *value > 9999) return 0;
  return static_cast<int>(*value);
}

unsigned SecondsNow() {
  return static_cast<unsigned>(
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
}

}  // namespace

// The opened hive is a temporary that lives to the end of this full expression, so it still exists
// while the delegated constructor reads it.
TDispatchRootItem::TDispatchRootItem() : TDispatchRootItem(platform::OpenMachineHive().get()) {}

TDispatchRootItem::TDispatchRootItem(const platform::SettingsHive* machine_hive)
    : TDispatchItem(nullptr, ""),
      last_sequence_number(ReadLastSequenceNumber(machine_hive)),
      random(SecondsNow()) {}

// The code and the fallback name are set after loading, so the code is "LM" whatever the store
// holds, while a configured name is kept.
TDispatchItem* TDispatchRootItem::LoadLocalMonitor(TProperties& store) {
  auto* item = static_cast<TDispatchItem*>(AdoptChild(std::make_unique<TDispatchItem>(this, "LM"), store, true, true));
  item->code = "LM";
  if (item->name.empty()) item->name = "Local Monitor";
  local_monitor = item;
  return item;
}

namespace {

// One erase_if pass both resolves each level recipient and drops those left unresolved, so
// FindRecord can dereference the recipient without a check.
void BindLevels(TLevel& level, const TDriverList& drivers, const TRecipientList& recipients) {
  if (level.IsMonitor()) level.SetMonitorDriver(drivers.Find(level.driver_id));
  auto& level_recipients = level.LevelRecipients();
  std::erase_if(level_recipients, [&](std::unique_ptr<TLevelRecipient>& level_recipient) {
    level_recipient->recipient = recipients.FindById(level_recipient->recipient_id);
    return level_recipient->recipient == nullptr;
  });
  for (const auto& child : level.Children()) BindLevels(*child, drivers, recipients);
}

}  // namespace

void LoadDispatchTree(TDispatchRootItem& root, TProperties& store, const TDriverList& drivers,
                      const TRecipientList& recipients) {
  root.local_monitor = nullptr;
  root.Load(store, true);
  root.code = "DD";
  root.name = "Dispatcher Default";
  root.LoadLocalMonitor(store);
  root.name = store.DispatcherName();
  // Binding comes last, so the levels of the local monitor, added just before, are bound as well.
  BindLevels(root, drivers, recipients);
}

bool TPropertiesSchedules::IsRecipientScheduled(std::string_view recipient_id, TDateTime t) {
  return store_.IsRecipientScheduled(recipient_id, t);
}

TDispatchMessage::TDispatchMessage(TDateTime now) : TTelvarMessage(now), next_action_time(now) {}

TDispatchMessage::TDispatchMessage(const TTelvarMessage& record, TDateTime now)
    : TTelvarMessage(now), next_action_time(now) {
  CopyMessage(record, *this);
}

TDispatchRecord* TDispatchMessage::FindRecord(int recipient_number) {
  for (auto& record : dispatch_records) {
    if (record.level_recipient->recipient->Number() == recipient_number) return &record;
  }
  return nullptr;
}

TDispatchRecord* TDispatchMessage::FindRecord(const TRecipient* recipient) {
  for (auto& record : dispatch_records) {
    if (record.level_recipient->recipient == recipient) return &record;
  }
  return nullptr;
}

// emplace_back may move the vector's elements, so a record pointer taken earlier from FindRecord
// must not be used after this call.
TDispatchRecord& TDispatchMessage::AddRecord(TLevelRecipient& level_recipient, TDateTime now) {
  ++level_recipient.recipient->open_count;
  return dispatch_records.emplace_back(TDispatchRecord{&level_recipient, now, 0, true});
}

}  // namespace telvar
