/*
 * Builds a tree of levels from a TProperties store, edits it, and writes it back through the key
 * scheme. Load reads a level's attributes, applies what it inherits from its parent, then follows
 * the "Lev", "LevRcp" and "LevTag" lists of its source ID to build children, level recipients and
 * level tags, loading each child in turn. The Add and Delete methods change the stored lists and
 * the in-memory vectors together, and Save writes attributes only. TakeSnapshot and ApplySnapshot
 * copy a subtree under freshly numbered IDs.
 */
#include "core/config/level.h"

#include <algorithm>

#include "core/config/key_scheme.h"
#include "core/config/properties.h"

namespace telvar {

namespace {

// Delay and response times are capped at one hour. Start and end times are stored as seconds of
// the day and held as hours.
constexpr int kMaxSeconds = 3600;
constexpr int kSecondsPerHour = 3600;

// The code a level has when none is stored: its ID after the last "/".
std::string_view CodeFromId(std::string_view id) {
  // "L1/L4" gives "L4"; an ID without a slash, such as "L3", is its own code.
  size_t slash = id.rfind('/');
  return slash == std::string_view::npos ? id : id.substr(slash + 1);
}

// A list entry names an object of the list's owner only when it lies below
// the owner's ID. This keeps a stored entry that names the owner itself or
// one of its ancestors from loading the tree into itself without end.
bool IsBelow(std::string_view child_id, std::string_view owner_id) {
  // An empty entry, which is how a missing stored entry reads, is never taken. Under an empty
  // owner any other ID counts.
  if (child_id.empty()) return false;
  if (owner_id.empty()) return true;
  // The ID must be longer than the owner plus the slash, so "L1/" is refused. "L12/L3" is not
  // below "L1", because position 2 holds '2', not '/'.
  return child_id.size() > owner_id.size() + 1 && child_id[owner_id.size()] == '/' &&
         EqualsIgnoringCase(child_id.substr(0, owner_id.size()), owner_id);
}

}  // namespace

// A detached copy of a level's values and whole subtree, with tags and recipients held by value,
// so a copy can be made even when the target lies inside the source.
struct TLevel::Snapshot {
  std::string id;
  std::string name, code;
  bool use_parent = true, fall_back = true;
  int delay_time = 0, response_time = 0, start_hour = 0, end_hour = 24, retries = 2;
  std::string password, driver_id;
  int flags = 0;
  std::string properties_document, summary;
  bool watchdog = false;
  int watchdog_timeout = 30;
  std::string linked_to;
  std::vector<TLevelTag> tags;
  std::vector<TLevelRecipient> recipients;
  std::vector<Snapshot> children;
};

// Depth is 1 without a parent, so a level's direct children have depth 2 and theirs 3. Timing,
// flags and the monitor driver start as the parent's, so a child that is never loaded already
// carries them.
TLevel::TLevel(TLevel* parent, std::string id)
    : depth_(parent ? parent->depth_ + 1 : 1), id_(std::move(id)), parent_(parent), source_id_(id_) {
  if (parent) {
    delay_time = parent->delay_time;
    response_time = parent->response_time;
    start_hour = parent->start_hour;
    end_hour = parent->end_hour;
    retries = parent->retries;
    flags = parent->flags;
    monitor_driver_ = parent->monitor_driver_;
  }
}

TLevel::~TLevel() = default;

void TLevel::Clear() {
  level_tags_.clear();
  level_recipients_.clear();
  children_.clear();
}

void TLevel::Load(TProperties& store, bool follow_links) {
  // Clearing first makes a second Load rebuild the lists rather than append to them.
  Clear();
  ReadAttributes(store);
  // Inheritance runs after the attributes because the use_parent value read there decides whether
  // the stored timing is replaced.
  InheritFromParent();

  source_id_ = id_;
  // When links are followed and this monitor has a LinkedTo, its children, recipients and tags are
  // read from the linked level's lists, though each child's parent is still this level.
  if (follow_links && IsMonitor() && !linked_to.empty()) source_id_ = linked_to;

  for (const std::string& child_id : ReadListEntries(store, ConfigList::Of(source_id_, "Lev"))) {
    if (IsBelow(child_id, source_id_)) AddChild(child_id, store, follow_links);
  }
  // Only children are sorted; recipients and tags keep their stored order. stable_sort keeps the
  // stored order among names that are equal ignoring case.
  std::stable_sort(children_.begin(), children_.end(),
                   [](const auto& a, const auto& b) { return LessIgnoringCase(a->name, b->name); });
  for (const std::string& recipient_id : ReadListEntries(store, ConfigList::Of(source_id_, "LevRcp"))) {
    if (IsBelow(recipient_id, source_id_)) AddLevelRecipient(recipient_id, store);
  }
  for (const std::string& tag_id : ReadListEntries(store, ConfigList::Of(source_id_, "LevTag"))) {
    if (IsBelow(tag_id, source_id_)) AddLevelTag(tag_id, store);
  }
}

void TLevel::ReadAttributes(TProperties& store) {
  auto key = [this](std::string_view attribute) { return ObjectKey(id_, attribute); };
  name = ReadText(store, key("Name"));
  // Out-of-range stored values are clamped, not refused: -5 reads as 0 and 7200 as 3600.
  delay_time = std::clamp(ReadInteger(store, key("DelayTime"), 0), 0, kMaxSeconds);
  response_time = std::clamp(ReadInteger(store, key("ResponseTime"), 0), 0, kMaxSeconds);
  retries = ReadInteger(store, key("Retries"), 2);
  // The division truncates, so 28800 and 30000 both read as hour 8. A missing EndTime gives 86400,
  // which is hour 24.
  start_hour = std::clamp(ReadInteger(store, key("StartTime"), 0) / kSecondsPerHour, 0, 24);
  end_hour = std::clamp(ReadInteger(store, key("EndTime"), 86400) / kSecondsPerHour, 0, 24);
  // Only a stored value above 0 keeps fall-back on; a missing value defaults to 1, while 0 or a
  // negative value turns it off.
  fall_back = ReadInteger(store, key("FallBack"), 1) > 0;
  // Without a stored flag a level takes its parent's timing unless it has a
  // response time of its own.
  int stored_use_parent = ReadInteger(store, key("UseParent"), -1);
  // Without UseParent, a stored ResponseTime of 30 gives false, and a missing or zero one gives
  // true.
  use_parent = stored_use_parent >= 0 ? stored_use_parent > 0 : ReadInteger(store, key("ResponseTime"), 0) <= 0;

  // Cleared first, so a level that reads no Code ends up with the one its ID gives.
  code.clear();
  if (IsMonitor()) {
    flags = ReadInteger(store, key("Flags"), 0);
    password = store.ReadPassword(key("Psw"));
    driver_id = ReadText(store, key("DrvID"));
    summary = ReadText(store, key("Summary"));
    watchdog = ReadInteger(store, key("Watchdog"), 0) != 0;
    watchdog_timeout = ReadInteger(store, key("WatchdogTimeout"), 25);
    linked_to = ReadText(store, key("LinkedTo"));
    // The document is the blob named by the level's own ID.
    properties_document = ReadDocument(store, id_);
  } else {
    // At depth 3 or more the parent's flags decide whether a Code is read; otherwise this level's
    // current flags decide.
    int inherited_flags = depth_ > 2 && parent_ ? parent_->flags : flags;
    if ((inherited_flags & kLevelTagMonitor) == 0) code = ReadText(store, key("Code"));
  }
  if (code.empty()) code = CodeFromId(id_);
}

void TLevel::InheritFromParent() {
  if (!parent_) return;
  // Only at depth 3 or more are flags and the monitor driver taken from the parent again on each
  // load.
  if (depth_ > 2) {
    flags = parent_->flags;
    monitor_driver_ = parent_->monitor_driver_;
  }
  // With use_parent, the parent's timing replaces whatever ReadAttributes read for this level.
  if (use_parent) {
    delay_time = parent_->delay_time;
    retries = parent_->retries;
    response_time = parent_->response_time;
    start_hour = parent_->start_hour;
    end_hour = parent_->end_hour;
  }
}

std::string TLevel::ChildIdFor(std::string_view id, TProperties& store) {
  // An empty ID hands out a new entry in the "Lev" list of source_id_: with last ID 2 the next
  // child is "L3" at the root and "L1/L3" under "L1".
  if (!id.empty()) return std::string(id);
  return NewListEntry(store, ConfigList::Of(source_id_, "Lev"), source_id_.empty() ? "L" : source_id_ + "/L");
}

TLevel* TLevel::AdoptChild(std::unique_ptr<TLevel> child, TProperties& store, bool load, bool follow_links) {
  // Only children named by an existing ID are loaded. A freshly numbered child keeps what the
  // constructor copied from its parent.
  if (load) child->Load(store, follow_links);
  return children_.emplace_back(std::move(child)).get();
}

TLevel* TLevel::AddChild(std::string_view id, TProperties& store, bool follow_links) {
  return AdoptChild(std::make_unique<TLevel>(this, ChildIdFor(id, store)), store, !id.empty(), follow_links);
}

TLevelRecipient* TLevel::AddLevelRecipient(std::string_view id, TProperties& store) {
  auto recipient = std::make_unique<TLevelRecipient>();
  if (id.empty()) {
    // The new ID comes from the "LevRcp" list: with last ID 2 under "L1", it is "L1/R3".
    recipient->id = NewListEntry(store, ConfigList::Of(source_id_, "LevRcp"), source_id_ + "/R");
    recipient->flags = kNewLevelRecipientFlags;
  } else {
    recipient->id = id;
    recipient->recipient_id = ReadText(store, ObjectKey(id, "RcpID"));
    recipient->category = ReadInteger(store, ObjectKey(id, "Category"), 0);
    recipient->send_order = ReadInteger(store, ObjectKey(id, "SendOrder"), 0);
    recipient->flags = ReadInteger(store, ObjectKey(id, "Flags"), 0);
  }
  return level_recipients_.emplace_back(std::move(recipient)).get();
}

TLevelTag* TLevel::AddLevelTag(std::string_view id, TProperties& store) {
  auto tag = std::make_unique<TLevelTag>();
  if (id.empty()) {
    tag->id = NewListEntry(store, ConfigList::Of(source_id_, "LevTag"), source_id_ + "/T");
  } else {
    tag->id = id;
    tag->name = ReadText(store, ObjectKey(id, "Name"));
    tag->summary = ReadText(store, ObjectKey(id, "Summary"));
    // Defaults: type 1 and category 2, which TagTypeWord and TagCategoryWord turn into "ERROR" and
    // "SUPPORT".
    tag->type = ReadInteger(store, ObjectKey(id, "Type"), 1);
    tag->category = ReadInteger(store, ObjectKey(id, "Category"), 2);
    tag->properties_document = ReadDocument(store, id);
  }
  return level_tags_.emplace_back(std::move(tag)).get();
}

namespace {

// Removes the object from the store's list; its keys go even when the list
// no longer names it.
void DeleteStoredObject(TProperties& store, const ConfigList& list, const std::string& id) {
  // DeleteListEntry touches nothing when the ID is not listed, so the keys are removed directly in
  // that case; otherwise it has already removed them.
  if (DeleteListEntry(store, list, id) != kResultDone) DeleteObjectKeys(store, id);
}

template <class T>
int EraseById(std::vector<std::unique_ptr<T>>& items, std::string_view id, TProperties& store, const ConfigList& list) {
  auto it = std::find_if(items.begin(), items.end(), [&](const auto& item) { return EqualsIgnoringCase(item->id, id); });
  if (it == items.end()) return kResultNotFound;
  // The object's own stored ID is passed on, not the caller's spelling, which matched only
  // ignoring case.
  DeleteStoredObject(store, list, (*it)->id);
  // Erasing destroys the object, so a pointer handed out for it by AddLevelTag or
  // AddLevelRecipient no longer refers to a live object.
  items.erase(it);
  return kResultDone;
}

}  // namespace

int TLevel::DeleteLevelRecipient(std::string_view id, TProperties& store) {
  return EraseById(level_recipients_, id, store, ConfigList::Of(source_id_, "LevRcp"));
}

int TLevel::DeleteLevelTag(std::string_view id, TProperties& store) {
  return EraseById(level_tags_, id, store, ConfigList::Of(source_id_, "LevTag"));
}

int TLevel::DeleteChild(TLevel* child, TProperties& store) {
  auto it = std::find_if(children_.begin(), children_.end(), [&](const auto& c) { return c.get() == child; });
  // Once the child is found, its tags, recipients and children are deleted from the end backwards
  // until each vector is empty, and grandchildren go through their own DeleteChild.
  if (it == children_.end()) return kResultNotFound;
  while (!child->level_tags_.empty()) child->DeleteLevelTag(child->level_tags_.back()->id, store);
  while (!child->level_recipients_.empty()) child->DeleteLevelRecipient(child->level_recipients_.back()->id, store);
  while (!child->children_.empty()) child->DeleteChild(child->children_.back().get(), store);
  DeleteStoredObject(store, ConfigList::Of(source_id_, "Lev"), child->id_);
  store.RemoveScheduleSubject(ScheduleKind::kMonitors, child->id_);
  // Erasing destroys the child, so it comes after every use of child->id_.
  children_.erase(it);
  return kResultDone;
}

void TLevel::Save(TProperties& store) const {
  auto key = [this](std::string_view attribute) { return ObjectKey(id_, attribute); };
  store.SetValue(key("Name"), name);
  WriteBool(store, key("UseParent"), use_parent);
  WriteBool(store, key("FallBack"), fall_back);
  WriteInteger(store, key("DelayTime"), delay_time);
  WriteInteger(store, key("Retries"), retries);
  WriteInteger(store, key("ResponseTime"), response_time);
  // Hours go back as seconds of the day: hour 8 is written as 28800, so a stored 30000 is saved as
  // 28800.
  WriteInteger(store, key("StartTime"), static_cast<long long>(start_hour) * kSecondsPerHour);
  WriteInteger(store, key("EndTime"), static_cast<long long>(end_hour) * kSecondsPerHour);
  if (IsMonitor()) {
    WriteInteger(store, key("Flags"), flags);
    store.WritePassword(key("Psw"), password);
    store.SetValue(key("DrvID"), driver_id);
    store.SetValue(key("Summary"), summary);
    WriteBool(store, key("Watchdog"), watchdog);
    WriteInteger(store, key("WatchdogTimeout"), watchdog_timeout);
    store.SetValue(key("LinkedTo"), linked_to);
    if (!id_.empty()) WriteDocument(store, id_, properties_document);
  }
  // An empty Code is stored for monitors, and for levels at depth 3 or more with kLevelTagMonitor
  // set. This matches ReadAttributes, which reads no Code for them and falls back to the ID.
  bool has_code = !IsMonitor() && !(depth_ > 2 && (flags & kLevelTagMonitor) != 0);
  store.SetValue(key("Code"), has_code ? code : std::string());

  // Only attributes are written here. List entries were stored when each tag, recipient or child
  // was added.
  for (const auto& tag : level_tags_) {
    store.SetValue(ObjectKey(tag->id, "Name"), tag->name);
    WriteInteger(store, ObjectKey(tag->id, "Type"), tag->type);
    WriteInteger(store, ObjectKey(tag->id, "Category"), tag->category);
    store.SetValue(ObjectKey(tag->id, "Summary"), tag->summary);
    WriteDocument(store, tag->id, tag->properties_document);
  }
  for (const auto& recipient : level_recipients_) {
    store.SetValue(ObjectKey(recipient->id, "RcpID"), recipient->recipient_id);
    WriteInteger(store, ObjectKey(recipient->id, "Category"), recipient->category);
    WriteInteger(store, ObjectKey(recipient->id, "SendOrder"), recipient->send_order);
    WriteInteger(store, ObjectKey(recipient->id, "Flags"), recipient->flags);
  }
  for (const auto& child : children_) child->Save(store);
}

// leave_out is skipped wherever it appears in the subtree, so copying a level into one of its own
// descendants does not copy the copy.
TLevel::Snapshot TLevel::TakeSnapshot(const TLevel& level, const TLevel* leave_out) {
  Snapshot s;
  s.id = level.id_;
  s.name = level.name;
  s.code = level.code;
  s.use_parent = level.use_parent;
  s.fall_back = level.fall_back;
  s.delay_time = level.delay_time;
  s.response_time = level.response_time;
  s.start_hour = level.start_hour;
  s.end_hour = level.end_hour;
  s.retries = level.retries;
  s.password = level.password;
  s.driver_id = level.driver_id;
  s.flags = level.flags;
  s.properties_document = level.properties_document;
  s.summary = level.summary;
  s.watchdog = level.watchdog;
  s.watchdog_timeout = level.watchdog_timeout;
  s.linked_to = level.linked_to;
  for (const auto& tag : level.level_tags_) s.tags.push_back(*tag);
  for (const auto& recipient : level.level_recipients_) s.recipients.push_back(*recipient);
  for (const auto& child : level.children_) {
    if (child.get() != leave_out) s.children.push_back(TakeSnapshot(*child, leave_out));
  }
  return s;
}

void TLevel::ApplySnapshot(const Snapshot& s, TProperties& store) {
  name = s.name;
  // A code that only repeats the source's ID is not a code of its own: the
  // copy takes the one its own ID gives, so the two stay apart in origins.
  code = s.code == CodeFromId(s.id) ? std::string(CodeFromId(id_)) : s.code;
  use_parent = s.use_parent;
  fall_back = s.fall_back;
  delay_time = s.delay_time;
  response_time = s.response_time;
  start_hour = s.start_hour;
  end_hour = s.end_hour;
  retries = s.retries;
  password = s.password;
  driver_id = s.driver_id;
  flags = s.flags;
  properties_document = s.properties_document;
  summary = s.summary;
  watchdog = s.watchdog;
  watchdog_timeout = s.watchdog_timeout;
  linked_to = s.linked_to;
  // Inheritance is applied against the new parent, so with use_parent the copy takes its new
  // parent's timing, not the source's.
  InheritFromParent();
  for (const TLevelTag& source : s.tags) {
    // The tag first gets a fresh ID from this level's list. The copied values then overwrite the
    // whole tag, so its new ID is saved and put back.
    TLevelTag* tag = AddLevelTag("", store);
    std::string id = tag->id;
    *tag = source;
    tag->id = std::move(id);
  }
  for (const TLevelRecipient& source : s.recipients) {
    TLevelRecipient* recipient = AddLevelRecipient("", store);
    std::string id = recipient->id;
    *recipient = source;
    recipient->id = std::move(id);
  }
  // Children are created unloaded with new IDs from the "Lev" list, then filled from the snapshot,
  // recursing through the whole copied subtree.
  for (const Snapshot& child : s.children) AddChild("", store, false)->ApplySnapshot(child, store);
}

void TLevel::CloneFrom(const TLevel& source, TProperties& store) {
  // The copy itself, when it lies inside the source, is not part of it.
  ApplySnapshot(TakeSnapshot(source, this), store);
}

TLevel* TLevel::FindChildByName(std::string_view child_name) const {
  for (const auto& child : children_) {
    if (EqualsIgnoringCase(child->name, child_name)) return child.get();
  }
  return nullptr;
}

TLevel* TLevel::FindChildMonitorByDriverID(std::string_view id) const {
  for (const auto& child : children_) {
    if (EqualsIgnoringCase(child->driver_id, id)) return child.get();
  }
  return nullptr;
}

bool TLevel::IsAnyChildLinkedTo(std::string_view monitor_id) const {
  return std::any_of(children_.begin(), children_.end(),
                     [&](const auto& child) { return EqualsIgnoringCase(child->linked_to, monitor_id); });
}

TLevelRecipient* TLevel::FindLevelRecipient(std::string_view recipient_id, int send_order) const {
  for (const auto& recipient : level_recipients_) {
    if (recipient->send_order == send_order && EqualsIgnoringCase(recipient->recipient_id, recipient_id)) {
      return recipient.get();
    }
  }
  return nullptr;
}

int TLevel::CountLevelRecipients(int send_order) const {
  return static_cast<int>(std::count_if(level_recipients_.begin(), level_recipients_.end(),
                                        [&](const auto& recipient) { return recipient->send_order == send_order; }));
}

std::string TLevel::RecipientUsagePath(std::string_view recipient_id) const {
  for (const auto& recipient : level_recipients_) {
    // The path is made of names, not IDs: a recipient used in child "Pumps" of level "Site" gives
    // "Site/Pumps". This level's own recipients are checked before its children, and the first
    // match depth-first wins.
    if (EqualsIgnoringCase(recipient->recipient_id, recipient_id)) return name;
  }
  for (const auto& child : children_) {
    std::string below = child->RecipientUsagePath(recipient_id);
    if (!below.empty()) return name + "/" + below;
  }
  return {};
}

std::string TLevel::CodePath() const {
  // The path stops at depth 2, so a depth-3 level with code "L4" under a depth-2 level with code
  // "L1" gives "L1/L4".
  if (depth_ <= 2 || !parent_) return code;
  return parent_->CodePath() + "/" + code;
}

void TLevel::SetMonitorDriver(TDriver* driver) {
  // The driver is passed down to every descendant, matching the copy each child takes from its
  // parent in the constructor and on load.
  monitor_driver_ = driver;
  for (const auto& child : children_) child->SetMonitorDriver(driver);
}

std::string_view TagTypeWord(int type) {
  static constexpr std::string_view kWords[] = {"ERROR", "WARNING", "HINT", "HEARTBEAT"};
  // Values 1 to 4 index the table, so 1 gives "ERROR" and 4 gives "HEARTBEAT"; any other value
  // gives an empty view.
  return type >= 1 && type <= 4 ? kWords[type - 1] : std::string_view();
}

std::string_view TagCategoryWord(int category) {
  static constexpr std::string_view kWords[] = {"OPERATOR", "SUPPORT", "R & D", "MANAGER"};
  // Same scheme as TagTypeWord: 2 gives "SUPPORT", and 0 or 5 give an empty view.
  return category >= 1 && category <= 4 ? kWords[category - 1] : std::string_view();
}

}  // namespace telvar
