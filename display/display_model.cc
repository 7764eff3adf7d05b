/*
 * Computes what the operator display shows from its message list, apart from the widgets: which
 * sheets a message is on, row texts and styles, status tree nodes, reply rules, the alarm panel,
 * alarm sounds and the stored settings. TMessageList owns the entries and reports each insertion,
 * update, child node, removal and clear through TDisplayViews, so the views only change through
 * its methods. The free functions each map one message or value to what a sheet row, tree node or
 * menu item needs. TMessageList::TakeIn, SoundStep, Panel and BuildMenu apply those rules across
 * all entries.
 */
#include "display/display_model.h"

#include <algorithm>
#include <charconv>

namespace telvar::display {

// Indexed by column, so the order must match the cells RowCells builds; column 1 ("ID") holds the
// sequence number.
const char* const kColumnHeaders[kColumnCount] = {"ID",     "Event time", "Type",    "Category", "Status",
                                                  "Event text", "Revise time", "Reviser", "Origin"};
// Indexed by the TSheet value, so the order follows the enum: 0 is the warning-and-error sheet, 1
// all messages.
const char* const kSheetTitleSuffixes[kSheetCount] = {" - Warning & Error Messages", " - All Messages",
                                                      " - Error Messages", " - Warning Messages",
                                                      " - Hint Messages"};

namespace {

// Only errors and warnings are alarms; only they feed the panel and the action menu.
bool IsAlarm(const TTelvarMessage& message) {
  return message.type == kTypeError || message.type == kTypeWarning;
}

// Compares the value as given, without reducing it to its kind; callers decide whether to pass
// StatusKind of a status or the raw status.
bool IsSolvedOrCancelled(int status) { return status == kKindSolved || status == kKindCancelled; }

// Reads a whole number from a property text, allowing blanks and tabs around it and one leading
// plus sign; absent, empty, partly numeric or out-of-range text gives nothing. Example: " +42\t"
// gives 42, while "12x" and "-" give nothing.
std::optional<long long> ParseWhole(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  std::string_view view(*text);
  while (!view.empty() && (view.front() == ' ' || view.front() == '\t')) view.remove_prefix(1);
  while (!view.empty() && (view.back() == ' ' || view.back() == '\t')) view.remove_suffix(1);
  if (!view.empty() && view.front() == '+') view.remove_prefix(1);
  long long value = 0;
  auto [end, error] = std::from_chars(view.data(), view.data() + view.size(), value);
  // from_chars must consume the whole view, so trailing characters reject the number; the empty
  // check covers text that was only blanks or a lone "+".
  if (view.empty() || error != std::errc() || end != view.data() + view.size()) return std::nullopt;
  return value;
}

int ClampToInt(long long value) {
  // Stored settings are read as long long; values beyond the int range saturate instead of
  // wrapping.
  return static_cast<int>(std::clamp<long long>(value, INT32_MIN, INT32_MAX));
}

}  // namespace

// ---------------------------------------------------------------------------

std::size_t CharacterCount(std::string_view text) {
  // Counts every byte that is not a UTF-8 continuation byte (10xxxxxx), so a character counts once
  // however many bytes it has; the text is not checked for valid UTF-8.
  return static_cast<std::size_t>(
      std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// Cuts at the byte where character number characters+1 starts, so continuation bytes stay with
// their lead byte. Example: "héllo" cut to 2 counts "h" and the two-byte "é", meets "l" at byte 3
// with seen == 2 and returns its first 3 bytes; text with no more characters than the limit is
// returned whole.
std::string CutToCharacters(std::string_view text, std::size_t characters) {
  std::size_t seen = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;  // continuation byte
    if (seen == characters) return std::string(text.substr(0, i));
    ++seen;
  }
  return std::string(text);
}

// Every message has a row on the all-messages sheet; types other than error, warning and hint
// appear only there.
std::vector<TSheet> SheetsOf(const TTelvarMessage& message) {
  switch (message.type) {
    case kTypeError:
      return {TSheet::kAll, TSheet::kErrors, TSheet::kErrorsAndWarnings};
    case kTypeWarning:
      return {TSheet::kAll, TSheet::kWarnings, TSheet::kErrorsAndWarnings};
    case kTypeHint:
      return {TSheet::kAll, TSheet::kHints};
    default:
      return {TSheet::kAll};
  }
}

// Only the warning-and-error sheet hides messages: a raw status equal to the solved kind, or any
// status whose kind is cancelled, hides the row.
bool HiddenOnSheet(TSheet sheet, const TTelvarMessage& message) {
  return sheet == TSheet::kErrorsAndWarnings &&
         (message.status == kKindSolved || StatusKind(message.status) == kKindCancelled);
}

// Keys on the raw status: the plain kinds 1 to 5, the notification values 17 to 21 (which read
// like their plain kinds) and the reply values 33 to 37, of which 35 and 37 also read like plain
// kinds; 0 and every other value give an empty cell.
std::string StatusText(int status) {
  switch (status) {
    case 1: case 17: return "Action taken";
    case 2: case 18: return "Solved";
    case 3: case 19: case 35: return "Cancelled";
    case 4: case 20: return "Rejected";
    case 5: case 21: case 37: return "Dispatched";
    case 33: return "Action taken reply";
    case 34: return "Solve reply";
    case 36: return "Reject reply";
    default: return "";
  }
}

std::string TypeText(int type) {
  switch (type) {
    case kTypeError: return "Error";
    case kTypeWarning: return "Warning";
    case kTypeHint: return "Hint";
    default: return "";
  }
}

std::string CategoryText(int category) {
  switch (category) {
    case kCategoryOperator: return "Operator";
    case kCategorySupport: return "Support";
    case kCategoryResearch: return "R & D";
    case kCategoryManager: return "Manager";
    default: return "Category unknown";
  }
}

// The type sets the base look, then the status kind overrides it. Example: a solved error starts
// with red fill and white bold text and ends with no fill, green text and no bold; a cancelled
// warning ends grey and struck out, neither bold nor italic.
TRowStyle RowStyle(const TTelvarMessage& message) {
  TRowStyle style;
  TRgb type_colour = kBlack;
  switch (message.type) {
    case kTypeError:
      style.fill = kRed, style.text = kWhite, style.bold = true, type_colour = kRed;
      break;
    case kTypeWarning:
      style.fill = kPurple, style.text = kWhite, style.bold = true, type_colour = kPurple;
      break;
    case kTypeHint:
      style.text = type_colour = kBlue;
      break;
    default:
      break;
  }
  // Italic marks a sent reply; it is set before the kind switch so the cancelled case can clear
  // it.
  style.italic = (message.status & kStatusReply) != 0;
  switch (StatusKind(message.status)) {
    case kKindActionTaken:
      // Action taken drops the fill and shows the text in the type's colour (black for types
      // without one), keeping bold.
      style.fill.reset(), style.text = type_colour;
      break;
    case kKindSolved:
      style.fill.reset(), style.text = kGreen, style.bold = false;
      break;
    case kKindCancelled:
      style.fill.reset(), style.text = kGrey, style.bold = false, style.italic = false, style.strike_out = true;
      break;
    default:
      break;
  }
  return style;
}

// Hints leave the revise time and reviser cells empty; the event text goes through CleanEventText
// before the cut.
std::vector<std::string> RowCells(TSheet sheet, const TTelvarMessage& message) {
  const bool hint = message.type == kTypeHint;
  const bool with_type = sheet == TSheet::kAll || sheet == TSheet::kErrorsAndWarnings;
  std::vector<std::string> cells = {
      std::to_string(message.sequencenumber),
      FormatShortDateTime(message.eventtime),
      with_type ? TypeText(message.type) : std::string(),
      CategoryText(message.category),
      StatusText(message.status),
      CleanEventText(message.eventtext),
      hint ? std::string() : FormatShortDateTime(message.revisetime),
      hint ? std::string() : message.reviser,
      message.originname,
  };
  // The cut runs after every cell is built, so no column exceeds kCellCharacters characters,
  // counting characters rather than bytes.
  for (std::string& cell : cells) cell = CutToCharacters(cell, kCellCharacters);
  return cells;
}

// ---------------------------------------------------------------------------

TTreeNode MessageNode(const TTelvarMessage& message) {
  // Images follow the list in the header: open and closed errors 0 and 3, warnings 1 and 4, hints
  // always 2.
  TTreeNode node;
  node.key = message.sequencenumber;
  const bool closed = IsSolvedOrCancelled(StatusKind(message.status));
  switch (message.type) {
    case kTypeWarning: node.type_image = closed ? 4 : 1; break;
    case kTypeHint: node.type_image = 2; break;
    default: node.type_image = closed ? 3 : 0; break;  // errors and every other type
  }
  node.time = message.eventtime;
  node.status_value = StatusKind(message.status);
  // The origin is appended in brackets, e.g. "Pump failed [Station A]".
  node.text = message.eventtext + " [" + message.originname + "]";
  return node;
}

// The notification bit is tested first, so a status with both bits set becomes a notification
// child. status_value keeps the bit on top of the kind, so it meets the 17-to-21 and 33-to-36
// entries of TreeStatusItem.
std::optional<TTreeNode> ChildNode(const TTelvarMessage& message) {
  TTreeNode node;
  node.key = message.sequencenumber;
  if ((message.status & kStatusNotification) != 0) {
    node.type_image = 5, node.time = message.msgtime;
    node.status_value = StatusKind(message.status) + kStatusNotification, node.text = message.recipient;
  } else if ((message.status & kStatusReply) != 0) {
    node.type_image = 6, node.time = message.revisetime;
    node.status_value = StatusKind(message.status) + kStatusReply, node.text = message.reviser;
  } else {
    return std::nullopt;
  }
  return node;
}

// The image is the item's position plus one, which leaves image 0 for no item; e.g. 17 is the
// sixth entry and gets image 6, and 36, the last, gets 14.
std::optional<TStatusItem> TreeStatusItem(int value) {
  static const struct {
    int value;
    const char* text;
  } kItems[] = {{1, " Action taken"},
                {2, " Solved"},
                {3, " Cancelled"},
                {4, " Rejected"},
                {5, " Dispatched"},
                {17, " Action taken notified to:"},
                {18, " Solved notified to:"},
                {19, " Cancelled notified to:"},
                {20, " Rejected notified to:"},
                {21, " Dispatched to:"},
                {33, " Action taken replied by:"},
                {34, " Solved replied by:"},
                {35, " Cancelled replied by:"},
                {36, " Rejected replied by:"}};
  for (int image = 0; image < static_cast<int>(std::size(kItems)); ++image) {
    if (kItems[image].value == value) return TStatusItem{image + 1, kItems[image].text};
  }
  return std::nullopt;
}

// ---------------------------------------------------------------------------

bool ReplyAllowed(int status, int code) {
  // Decided on the kind alone. Action is allowed only from new (kind 0), rejected or dispatched;
  // Solved and Reject also from action taken. Abandon is allowed from anything not solved,
  // cancelled or rejected, so also from kinds 6 and above. Unknown codes are never allowed.
  const int kind = StatusKind(status);
  switch (code) {
    case kReplyAction:
      return kind == 0 || kind == kKindRejected || kind == kKindDispatched;
    case kReplySolved:
    case kReplyReject:
      return kind == 0 || kind == kKindActionTaken || kind == kKindRejected || kind == kKindDispatched;
    case kReplyAbandon:
      return kind != kKindSolved && kind != kKindCancelled && kind != kKindRejected;
    default:
      return false;
  }
}

// Action and Reject ask only when more than one message is selected; Solved always asks; Abandon
// always asks, worded for one or for several (zero selected gets the plural).
std::string ConfirmationText(int code, std::size_t selected) {
  switch (code) {
    case kReplyAction:
      return selected > 1 ? "Sure you want to acknowledge all selected alarms?" : "";
    case kReplySolved:
      return "Sure you have solved the alarm issue(s)?";
    case kReplyReject:
      return selected > 1 ? "Sure you want to reject all selected alarms?" : "";
    case kReplyAbandon:
      return selected == 1 ? "Sure you want to abandon this alarm?" : "Sure you want to abandon all selected alarms?";
    default:
      return "";
  }
}

std::string MenuCaption(int code) {
  switch (code) {
    case kReplyAction: return "Action (I will take the necessary corrective actions)";
    case kReplySolved: return "Solved (I have cleared the alarm issue)";
    case kReplyAbandon: return "Abandon (The alarm has become obsolete)";
    case kReplyReject: return "Reject (I am not capable to take corrective actions now)";
    default: return "";
  }
}

// Linear search from the oldest entry; with duplicate numbers the first wins. The pointer points
// into entries_ and stays valid only until the next push_back or erase.
TDisplayEntry* TMessageList::Find(int sequence_number) {
  if (sequence_number < 0) return nullptr;
  auto it = std::find_if(entries_.begin(), entries_.end(),
                         [&](const TDisplayEntry& e) { return e.message.sequencenumber == sequence_number; });
  return it == entries_.end() ? nullptr : &*it;
}

const TDisplayEntry* TMessageList::Find(int sequence_number) const {
  // Shares the non-const search; Find writes nothing, so casting away const on this is harmless.
  return const_cast<TMessageList*>(this)->Find(sequence_number);
}

// An existing entry is replaced only by a plain state (status up to 15). A new entry keeps only
// its status kind, so a first record that is a notification or reply still enters as its plain
// state. The message reaches the views before any child, so AddChild finds its node. Hints never
// count as a change, and a replaced entry counts only when its status differs.
bool TMessageList::TakeIn(const TTelvarMessage& message, TDisplayViews& views) {
  bool changed = false;
  if (TDisplayEntry* entry = Find(message.sequencenumber)) {
    // Notifications and replies leave the entry as it is; only a plain state
    // replaces it.
    if (message.status <= 15) {
      // Computed before CopyMessage overwrites the old status.
      changed = entry->message.type != kTypeHint && entry->message.status != message.status;
      CopyMessage(message, entry->message);
      views.UpdateMessage(entry->message);
    }
  } else {
    // The play count starts at 0, so the sound step can pick the entry up.
    TDisplayEntry created{message, 0};
    created.message.status = StatusKind(message.status);
    entries_.push_back(created);
    views.InsertMessage(created.message);
    changed = created.message.type != kTypeHint;
  }
  if (std::optional<TTreeNode> child = ChildNode(message)) views.AddChild(message.sequencenumber, *child);
  return changed;
}

void TMessageList::Clear(TDisplayViews& views) {
  views.ClearAll();
  entries_.clear();
}

bool TMessageList::AddNotRunning(TDateTime now, TDisplayViews& views) {
  if (Find(kNotRunningSequenceNumber) != nullptr) return false;
  // The entry uses number 0, which Find accepts (it refuses only negatives), so a second call
  // finds it and adds nothing. It is an open support error, so it sounds and fills the panel like
  // a real alarm.
  TDisplayEntry entry{TTelvarMessage(now), 0};
  entry.message.sequencenumber = kNotRunningSequenceNumber;
  entry.message.type = kTypeError;
  entry.message.status = kStatusNew;
  entry.message.category = kCategorySupport;
  entry.message.eventtext = std::string(kNotRunningText);
  entries_.push_back(entry);
  views.InsertMessage(entry.message);
  return true;
}

bool TMessageList::TrimOne(TDisplayViews& views) {
  // Entries are appended, so the front is the oldest. The raw status is tested, so an entry
  // showing a sent reply is not trimmed.
  auto it = std::find_if(entries_.begin(), entries_.end(), [](const TDisplayEntry& e) {
    return e.message.type == kTypeHint || IsSolvedOrCancelled(e.message.status);
  });
  if (it == entries_.end()) return false;
  // Copied before the erase, since the views receive it after the entry is gone.
  const TTelvarMessage removed = it->message;
  entries_.erase(it);
  views.RemoveMessage(removed);
  return true;
}

// The repeat count for each type works as follows: 258 or more repeats until the alarm is solved
// or cancelled, 257 until action is taken, and a smaller count is how many times it sounds. Errors
// outrank warnings, and warnings outrank hints; a silenced entry (play count -1) never qualifies.
// Example: with error count 1, a new error at count 0 sounds once, reaches 1 and no longer
// qualifies.
TSound TMessageList::SoundStep(const TRepeatCounts& counts) {
  // With every count at zero or below no entry can pass, since qualifying entries need a play
  // count of at least 0.
  if (counts.error <= 0 && counts.warning <= 0 && counts.hint <= 0) return TSound::kNone;
  auto qualifies = [](const TDisplayEntry& e, int count) {
    const int status = e.message.status;
    if (count >= 258) return status != kKindSolved && status != kKindCancelled;
    if (count == 257) return status != kKindActionTaken && status != kKindSolved && status != kKindCancelled;
    return e.play_count < count;
  };
  // The search runs from the newest entry, but any match of the type decides.
  auto newest = [&](int type, auto rule) {
    return std::any_of(entries_.rbegin(), entries_.rend(),
                       [&](const TDisplayEntry& e) { return e.message.type == type && e.play_count >= 0 && rule(e); });
  };
  TSound sound = TSound::kNone;
  if (newest(kTypeError, [&](const TDisplayEntry& e) { return qualifies(e, counts.error); })) {
    sound = TSound::kError;
  } else if (newest(kTypeWarning, [&](const TDisplayEntry& e) { return qualifies(e, counts.warning); })) {
    sound = TSound::kWarning;
  } else if (newest(kTypeHint, [&](const TDisplayEntry& e) { return e.play_count < counts.hint; })) {
    sound = TSound::kHint;  // for hints every count is a plain limit
  }
  if (sound != TSound::kNone) {
    // Every entry not silenced is raised, not only the one that sounded; 255 is the last value
    // raised, so counts stop at 256.
    for (TDisplayEntry& e : entries_) {
      if (e.play_count >= 0 && e.play_count <= 255) ++e.play_count;
    }
  }
  return sound;
}

void TMessageList::Silence() {
  // Only entries present now are marked; entries taken in later sound as usual.
  for (TDisplayEntry& e : entries_) e.play_count = -1;
}

// Walks from newest to oldest. "Open" is any status other than 1, 2 and 3, so new, rejected,
// dispatched and reply statuses count. The first open error met ends the walk. The other three
// pointers keep being overwritten, so each ends on the oldest match. With none found, TPanel's
// lime "No Alarm" stays.
TPanel TMessageList::Panel() const {
  const TTelvarMessage* open_error = nullptr;
  const TTelvarMessage* open_warning = nullptr;
  const TTelvarMessage* error_in_action = nullptr;
  const TTelvarMessage* warning_in_action = nullptr;
  for (auto it = entries_.rbegin(); it != entries_.rend(); ++it) {
    const TTelvarMessage& m = it->message;
    if (!IsAlarm(m)) continue;
    const bool open = m.status < 1 || m.status > 3;
    const bool in_action = m.status == kKindActionTaken;
    if (m.type == kTypeError && open) {
      open_error = &m;  // the newest open error wins
      break;
    }
    // For the other kinds the oldest match wins.
    if (m.type == kTypeWarning && open) open_warning = &m;
    if (m.type == kTypeError && in_action) error_in_action = &m;
    if (m.type == kTypeWarning && in_action) warning_in_action = &m;
  }
  if (open_error) return {kRed, kWhite, open_error->eventtext};
  if (open_warning) return {kPurple, kWhite, open_warning->eventtext};
  if (error_in_action) return {kWhite, kRed, error_in_action->eventtext};
  if (warning_in_action) return {kWhite, kPurple, warning_in_action->eventtext};
  return {};
}

// Walks from the last index down, so an erase never shifts an element still to be visited. Unknown
// numbers and non-alarms stay in the selection but mark nothing. Kinds 6 and above only make the
// menu open, with Action, Solved and Reject hidden.
TMenuMarks TMessageList::BuildMenu(std::vector<int>& selection) const {
  TMenuMarks marks;
  for (std::size_t i = selection.size(); i-- > 0;) {
    const TDisplayEntry* entry = Find(selection[i]);
    if (entry == nullptr || !IsAlarm(entry->message)) continue;
    const int kind = StatusKind(entry->message.status);
    if (kind == kKindActionTaken) {
      marks.can_solve = true;
    } else if (IsSolvedOrCancelled(kind)) {
      selection.erase(selection.begin() + static_cast<std::ptrdiff_t>(i));
    } else if (kind >= 6) {
      marks.other = true;
    } else {
      marks.can_act = true;
    }
  }
  return marks;
}

std::vector<int> TMessageList::RepliesToSend(const std::vector<int>& selection, int code) const {
  std::vector<int> numbers;
  for (int number : selection) {
    const TDisplayEntry* entry = Find(number);
    if (entry != nullptr && ReplyAllowed(entry->message.status, code)) numbers.push_back(number);
  }
  return numbers;
}

// The entry shows status kStatusReply plus the code (italic, reply texts) until TakeIn replaces it
// with the engine's next plain state.
void TMessageList::ReplySent(int sequence_number, int code, TDisplayViews& views) {
  if (TDisplayEntry* entry = Find(sequence_number)) {
    entry->message.status = kStatusReply + code;
    views.UpdateMessage(entry->message);
  }
}

// Divides the width into 300-pixel steps. Example: 880 pixels give 2 steps, so up to 16 characters
// get 40 points, up to 80 get 20, and longer texts 12; below 300 pixels only an empty text gets
// 40.
int PanelFontPoints(int window_width, std::size_t text_characters) {
  const std::size_t w = static_cast<std::size_t>(std::max(window_width, 0) / 300);
  if (text_characters <= 8 * w) return 40;
  if (text_characters <= 40 * w) return 20;
  return 12;
}

// ---------------------------------------------------------------------------

TSoundSettings SoundSettingsFrom(const std::optional<std::string> (&values)[6], const std::string& program_folder) {
  // Values follow kSoundKeys: files at 0 to 2, repeat counts at 3 to 5. Missing or unreadable
  // counts fall back to 1 for errors and warnings and 0 for hints, so by default hints stay
  // silent.
  TSoundSettings settings;
  auto file = [&](int index, const char* name) {
    const std::optional<std::string>& value = values[index];
    return value && !value->empty() ? *value : program_folder + "/" + name;
  };
  settings.error_file = file(0, "error.wav");
  settings.warning_file = file(1, "warning.wav");
  settings.hint_file = file(2, "hint.wav");
  auto count = [&](int index, int fallback) {
    std::optional<long long> value = ParseWhole(values[index]);
    return value ? ClampToInt(*value) : fallback;
  };
  settings.counts = {count(3, 1), count(4, 1), count(5, 0)};
  return settings;
}

// Any text that is not a whole number also means yes; only a number equal to 0, such as "0" or "
// +0", turns the popup off.
bool AutoPopupFrom(const std::optional<std::string>& value) {
  if (!value || value->empty()) return true;
  std::optional<long long> number = ParseWhole(value);
  return !number || *number != 0;
}

// With nothing stored on a 1920 by 1080 screen: left (1920 - 880) / 2 = 520, top (1080 - 600) / 2
// = 240, size 880 by 600, reduced left (1920 - 300) / 2 = 810, and reduced top 240 like top. A
// stored left past the screen width is re-centred, widths under 880 are raised to 880, heights
// under 320 fall back to 600, and tops are not checked.
TWindowGeometry ResolveGeometry(const TStoredGeometry& stored, int screen_width, int screen_height) {
  TWindowGeometry g;
  const int centred_left = (screen_width - kMinimumWidth) / 2;
  const int centred_reduced_left = (screen_width - kReducedWidth) / 2;
  g.left = stored.left ? ClampToInt(*stored.left) : centred_left;
  if (g.left > screen_width) g.left = centred_left;
  g.top = stored.top ? ClampToInt(*stored.top) : (screen_height - 600) / 2;
  g.width = stored.width ? ClampToInt(*stored.width) : kMinimumWidth;
  if (g.width < kMinimumWidth) g.width = kMinimumWidth;
  g.height = stored.height ? ClampToInt(*stored.height) : 600;
  if (g.height < 320) g.height = 600;
  g.left_reduced = stored.left_reduced ? ClampToInt(*stored.left_reduced) : centred_reduced_left;
  if (g.left_reduced > screen_width) g.left_reduced = centred_reduced_left;
  g.top_reduced = stored.top_reduced ? ClampToInt(*stored.top_reduced) : g.top;
  return g;
}

}  // namespace telvar::display
