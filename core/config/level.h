#pragma once
// The level tree: where a message goes. The root (empty ID) stands for the
// engine; its children are the monitors (depth 2, "L1", "L2", ...); below
// them hang dispatch levels to any depth ("L1/L3", "L1/L3/L1"). Every node has
// timing, level recipients ("<level>/R<n>") and level tags ("<level>/T<n>").
//
// Contract:
// - Every level owns its children, level recipients and tags; deleting a
//   level frees its whole sub-tree. Addresses stay valid until the object is
//   deleted or its parent is loaded again.
// - Not thread-safe: a tree belongs to its owner (the engine's dispatcher
//   under its dispatch-list lock, the editor's main thread).
// - Operations that hand out IDs or delete objects write to the store at
//   once (counts, list entries, counters); Save writes the attributes.
// - Times are seconds, hours are whole hours 0 to 24.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace telvar {

class TDriver;
class TProperties;
class TRecipient;

// Monitor flag bits.
inline constexpr int kLevelProcessLevels = 0x01;  // sub-levels stand for processes and sub-processes
inline constexpr int kLevelTagMonitor = 0x02;     // the monitor reports through tags; sub-levels have no code

// Level recipient flags: message types and notifications received at the level.
inline constexpr int kLevelRecipientErrors = 0x01;
inline constexpr int kLevelRecipientWarnings = 0x02;
inline constexpr int kLevelRecipientHints = 0x04;
inline constexpr int kLevelRecipientAlways = 0x08;
inline constexpr int kLevelRecipientNotifications = 0xF0;
inline constexpr int kNewLevelRecipientFlags = 251;  // what the editor gives a new level recipient

class TLevelRecipient {
 public:
  std::string id;            // "<level>/R<n>"
  std::string recipient_id;  // a TRecipient ID
  int category = 0;          // 0 every category, 1 to 4 only that one
  int send_order = 0;        // lower goes first; 0 does not wait for an answer
  int flags = 0;

  // Run-time fields of the engine, never stored.
  int runtime_value = 0;
  TRecipient* recipient = nullptr;
};

class TLevelTag {
 public:
  std::string id;  // "<level>/T<n>"
  std::string name;
  int type = 1;      // 1 error, 2 warning, 3 hint, 4 heartbeat
  int category = 2;  // 1 operator, 2 support, 3 R & D, 4 manager
  std::string properties_document;
  std::string summary;
};

class TLevel {
 public:
  // Applies the defaults: the root's values without a parent, the parent's
  // values otherwise. Does not add itself to the parent's list.
  TLevel(TLevel* parent, std::string id);
  virtual ~TLevel();
  TLevel(const TLevel&) = delete;
  TLevel& operator=(const TLevel&) = delete;

  // Loads this level and its sub-tree from the store (after freeing what it
  // held). With follow_links (the engine), a monitor linked to another one
  // reads its sub-levels, recipients and tags from that monitor.
  void Load(TProperties& store, bool follow_links);

  // Adds a child: with an empty ID a new level with a fresh ID recorded in
  // this level's list; otherwise the child with that ID loaded from the store.
  // Derived trees override this so that children are of their own class
  // (build the child with ChildIdFor and hand it to AdoptChild).
  virtual TLevel* AddChild(std::string_view id, TProperties& store, bool follow_links);
  // With an empty ID a new one recorded in the level's list; otherwise read from the store.
  TLevelRecipient* AddLevelRecipient(std::string_view id, TProperties& store);
  TLevelTag* AddLevelTag(std::string_view id, TProperties& store);

  // Editor: removes the object and every key under its ID from the store and
  // frees it; a deleted level also leaves the monitor schedules. 1 when
  // deleted, 5 when it is not in this level's list.
  int DeleteChild(TLevel* child, TProperties& store);
  int DeleteLevelRecipient(std::string_view id, TProperties& store);
  int DeleteLevelTag(std::string_view id, TProperties& store);

  // Editor: writes the attributes of this level, its tags, its recipients,
  // then of every child, recursively.
  void Save(TProperties& store) const;
  // Editor: copies name, code, timing and monitor attributes of `source`,
  // then adds new tags, recipients and children (fresh IDs) with copies of
  // the source's values, recursively. `source` may lie above or below this
  // level: the source tree is copied before anything is added, without this
  // level itself.
  void CloneFrom(const TLevel& source, TProperties& store);
  // Frees all tags, recipients and children (the store is not touched).
  void Clear();

  // Queries.
  TLevel* FindChildByName(std::string_view name) const;  // ignoring case
  TLevel* FindChildMonitorByDriverID(std::string_view driver_id) const;
  bool IsAnyChildLinkedTo(std::string_view monitor_id) const;
  TLevelRecipient* FindLevelRecipient(std::string_view recipient_id, int send_order) const;
  int CountLevelRecipients(int send_order) const;
  // The names from this level down to the first level (depth first, own
  // recipients before children) that uses the recipient, joined by "/";
  // empty when no level uses it.
  std::string RecipientUsagePath(std::string_view recipient_id) const;
  // Code, or for depth 3 and more the parent's code path, "/" and the code.
  std::string CodePath() const;
  // Sets the monitor driver here and on every level below.
  void SetMonitorDriver(TDriver* driver);
  bool IsRoot() const { return parent_ == nullptr; }
  bool IsMonitor() const { return depth_ == 2; }

  // Attributes.
  int Depth() const { return depth_; }
  const std::string& ID() const { return id_; }
  TLevel* Parent() const { return parent_; }
  const std::vector<std::unique_ptr<TLevel>>& Children() const { return children_; }
  const std::vector<std::unique_ptr<TLevelRecipient>>& LevelRecipients() const { return level_recipients_; }
  std::vector<std::unique_ptr<TLevelRecipient>>& LevelRecipients() { return level_recipients_; }
  const std::vector<std::unique_ptr<TLevelTag>>& LevelTags() const { return level_tags_; }
  TDriver* MonitorDriver() const { return monitor_driver_; }

  std::string name;
  std::string code;
  bool use_parent = true;
  bool fall_back = true;
  int delay_time = 0;        // seconds
  int response_time = 300;   // seconds
  int start_hour = 0;        // 0-24
  int end_hour = 24;         // 0-24
  int retries = 2;
  std::string password;      // monitor: the alarm source's inter-engine credential
  std::string driver_id;     // monitor: TDriver ID
  int flags = 0;             // monitor, inherited below it
  std::string properties_document;  // monitor
  std::string summary;              // monitor
  bool watchdog = false;            // monitor
  int watchdog_timeout = 30;        // monitor, seconds
  std::string linked_to;            // monitor: ID of the monitor whose sub-tree it uses

 protected:
  // For AddChild overrides: `id`, or for an empty one a fresh ID recorded in
  // this level's list.
  std::string ChildIdFor(std::string_view id, TProperties& store);
  // Loads the child (when `load`), then inserts it into the list.
  TLevel* AdoptChild(std::unique_ptr<TLevel> child, TProperties& store, bool load, bool follow_links);

 private:
  struct Snapshot;
  void ReadAttributes(TProperties& store);
  void InheritFromParent();
  void ApplySnapshot(const Snapshot& snapshot, TProperties& store);
  static Snapshot TakeSnapshot(const TLevel& level, const TLevel* leave_out);

  int depth_;
  std::string id_;
  TLevel* parent_;
  // The ID whose lists this level reads and extends: its own, or for a monitor
  // loaded with links followed, the monitor it is linked to.
  std::string source_id_;
  TDriver* monitor_driver_ = nullptr;
  std::vector<std::unique_ptr<TLevel>> children_;
  std::vector<std::unique_ptr<TLevelRecipient>> level_recipients_;
  std::vector<std::unique_ptr<TLevelTag>> level_tags_;
};

// Words the editor shows for tag types and categories (1 to 4); empty otherwise.
std::string_view TagTypeWord(int type);
std::string_view TagCategoryWord(int category);

}  // namespace telvar
