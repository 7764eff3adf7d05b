#pragma once
// The operator display's model, apart from its widgets: the message list and
// what the display computes from it (sounds, the alarm panel, the action
// menu, the texts and styles of sheet rows, the nodes of the status tree).
// The window only wires its widgets to these functions; everything here is
// plain C++ and is tested without a display server.
//
// Main thread only; nothing here locks.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/datetime.h"
#include "core/message.h"

namespace telvar::display {

// ---------------------------------------------------------------------------
// Colours and styles

struct TRgb {
  std::uint8_t red = 0, green = 0, blue = 0;
  friend bool operator==(const TRgb&, const TRgb&) = default;
};

inline constexpr TRgb kRed{255, 0, 0};
inline constexpr TRgb kPurple{128, 0, 128};
inline constexpr TRgb kBlue{0, 0, 255};
inline constexpr TRgb kGreen{0, 128, 0};
inline constexpr TRgb kGrey{128, 128, 128};
inline constexpr TRgb kLime{0, 255, 0};
inline constexpr TRgb kWhite{255, 255, 255};
inline constexpr TRgb kBlack{0, 0, 0};

// The style of one sheet row; without a fill the row is white.
struct TRowStyle {
  std::optional<TRgb> fill;
  TRgb text = kBlack;
  bool bold = false;
  bool italic = false;
  bool strike_out = false;
  friend bool operator==(const TRowStyle&, const TRowStyle&) = default;
};

// ---------------------------------------------------------------------------
// Sheets

enum class TSheet { kErrorsAndWarnings = 0, kAll = 1, kErrors = 2, kWarnings = 3, kHints = 4 };
inline constexpr int kSheetCount = 5;
inline constexpr int kPageCount = 6;  // the five sheets and the status tree
inline constexpr int kTreePage = 5;

inline constexpr int kColumnCount = 9;
inline constexpr std::size_t kCellCharacters = 255;
// Column headers, column 1 first.
extern const char* const kColumnHeaders[kColumnCount];
// Appended to the window caption for each sheet's title, by TSheet.
extern const char* const kSheetTitleSuffixes[kSheetCount];

// The sheets a message has a row on, by its type (the warning-and-error sheet
// included for errors and warnings, whatever their status).
std::vector<TSheet> SheetsOf(const TTelvarMessage& message);
// On the warning-and-error sheet a solved or cancelled message has no row.
bool HiddenOnSheet(TSheet sheet, const TTelvarMessage& message);

std::string StatusText(int status);
std::string TypeText(int type);
std::string CategoryText(int category);
TRowStyle RowStyle(const TTelvarMessage& message);
// The nine cells of a row (column 1 first), each cut to kCellCharacters
// characters; the type cell is filled only on the all-messages and the
// warning-and-error sheets.
std::vector<std::string> RowCells(TSheet sheet, const TTelvarMessage& message);

// The first `characters` characters of UTF-8 text (never a broken character).
std::string CutToCharacters(std::string_view text, std::size_t characters);
std::size_t CharacterCount(std::string_view text);

// ---------------------------------------------------------------------------
// Status tree

// Type images: 0 open error, 1 open warning, 2 hint, 3 closed error,
// 4 closed warning, 5 outgoing notification, 6 incoming reply.
inline constexpr int kTypeImageCount = 7;

struct TTreeNode {
  int key = 0;           // the sequence number (message nodes only)
  int type_image = 0;
  TDateTime time = 0;
  int status_value = 0;  // indexes the status items below
  std::string text;
  friend bool operator==(const TTreeNode&, const TTreeNode&) = default;
};

TTreeNode MessageNode(const TTelvarMessage& message);
// A notification (status bit 16) or a reply (bit 32) under its message's node;
// nothing for any other status.
std::optional<TTreeNode> ChildNode(const TTelvarMessage& message);
// Status items of the tree (each text with its leading blank): the image index
// and text of a status value; nothing for values without an item (0 and 37
// among them).
struct TStatusItem {
  int image = 0;
  std::string text;
};
std::optional<TStatusItem> TreeStatusItem(int status_value);

// ---------------------------------------------------------------------------
// The message list

// A message as the display keeps it. The play count is 0 for a new entry,
// raised by one each time an alarm sound starts (up to 256), and -1 once the
// operator silenced the sounds.
struct TDisplayEntry {
  TTelvarMessage message;
  std::int32_t play_count = 0;
};

// What the list reports to the sheets and the tree. The window implements it.
class TDisplayViews {
 public:
  virtual ~TDisplayViews() = default;
  virtual void InsertMessage(const TTelvarMessage& message) = 0;  // rows on top, node on top
  virtual void UpdateMessage(const TTelvarMessage& message) = 0;  // its rows and node
  virtual void AddChild(int sequence_number, const TTreeNode& child) = 0;
  virtual void RemoveMessage(const TTelvarMessage& message) = 0;  // all its rows and its node
  virtual void ClearAll() = 0;                                    // all sheets and the tree
};

inline constexpr int kNotRunningSequenceNumber = 0;
inline constexpr std::string_view kNotRunningText = "Telvar Service is not running!";

// Above this many entries the list is trimmed (one entry per tick); above the
// larger one when the tick took in a message.
inline constexpr std::size_t kTrimLimit = 1000;
inline constexpr std::size_t kTrimLimitWhileReceiving = 1200;

struct TRepeatCounts {
  int error = 1;
  int warning = 1;
  int hint = 0;
};

enum class TSound { kNone, kError, kWarning, kHint };

struct TPanel {
  TRgb background = kLime;
  TRgb text_colour = kWhite;
  std::string text = "No Alarm";
  friend bool operator==(const TPanel&, const TPanel&) = default;
};

// The action menu for a selection.
struct TMenuMarks {
  bool can_act = false;
  bool can_solve = false;
  bool other = false;
  bool Opens() const { return can_act || can_solve || other; }
  bool ShowsAction() const { return can_act; }
  bool ShowsSolveAndReject() const { return can_act || can_solve; }
};

inline constexpr int kReplyAction = kKindActionTaken;  // 1
inline constexpr int kReplySolved = kKindSolved;       // 2
inline constexpr int kReplyAbandon = kKindCancelled;   // 3
inline constexpr int kReplyReject = kKindRejected;     // 4

// Whether an entry in `status` may get the reply `code`.
bool ReplyAllowed(int status, int code);
// The question asked before sending `code` to `selected` messages; empty when
// the reply goes without asking.
std::string ConfirmationText(int code, std::size_t selected);
// Menu captions, by reply code 1 to 4.
std::string MenuCaption(int code);

class TMessageList {
 public:
  std::size_t size() const { return entries_.size(); }
  const std::vector<TDisplayEntry>& entries() const { return entries_; }
  // The first entry with the number; negative numbers are never looked up.
  TDisplayEntry* Find(int sequence_number);
  const TDisplayEntry* Find(int sequence_number) const;

  // Takes in one record of answer 49. True when a change was noted that
  // brings the window up (a new or changed message that is not a hint).
  bool TakeIn(const TTelvarMessage& message, TDisplayViews& views);
  // Answer 51: drops every entry and everything shown.
  void Clear(TDisplayViews& views);
  // Adds the "not running" entry unless it is there; true when it was added.
  bool AddNotRunning(TDateTime now, TDisplayViews& views);
  // Removes the oldest hint, solved or cancelled entry; open alarms stay.
  // True when one was removed.
  bool TrimOne(TDisplayViews& views);

  // The sound to start now (the player being idle), raising the play counts
  // when there is one.
  TSound SoundStep(const TRepeatCounts& counts);
  // "Stop currently playing alarm sound": no entry present sounds again.
  void Silence();

  TPanel Panel() const;

  // Walks the selection (last to first); removes solved and cancelled
  // alarms from it and says which items the menu shows.
  TMenuMarks BuildMenu(std::vector<int>& selection) const;
  // The numbers of the selection that may get `code`, in selection order.
  std::vector<int> RepliesToSend(const std::vector<int>& selection, int code) const;
  // A reply was sent: the entry shows it until the engine's next state.
  void ReplySent(int sequence_number, int code, TDisplayViews& views);

 private:
  std::vector<TDisplayEntry> entries_;
};

// The alarm panel's font size in points for a text in a window `width` pixels wide.
int PanelFontPoints(int window_width, std::size_t text_characters);

// ---------------------------------------------------------------------------
// Settings

// Sound settings from the property table; `value` reads one key (nothing when
// absent). Empty or absent files fall back to <program folder>/<kind>.wav.
struct TSoundSettings {
  std::string error_file, warning_file, hint_file;
  TRepeatCounts counts;
};
template <typename Lookup>
TSoundSettings ReadSoundSettings(Lookup value, const std::string& program_folder);
TSoundSettings SoundSettingsFrom(const std::optional<std::string> (&values)[6], const std::string& program_folder);
inline constexpr const char* kSoundKeys[6] = {"ErrorSoundFile",        "WarningSoundFile",
                                              "HintSoundFile",         "ErrorSoundRepeatCount",
                                              "WarningSoundRepeatCount", "HintSoundRepeatCount"};
template <typename Lookup>
TSoundSettings ReadSoundSettings(Lookup value, const std::string& program_folder) {
  std::optional<std::string> values[6];
  for (int i = 0; i < 6; ++i) values[i] = value(kSoundKeys[i]);
  return SoundSettingsFrom(values, program_folder);
}
// "LocalMonitorAutoPopupCheck": absent or empty means yes, else non-zero.
bool AutoPopupFrom(const std::optional<std::string>& value);

// The window's place, from the stored values (nothing: absent or unreadable)
// and the screen size, with the display's rules for defaults and bad values.
struct TStoredGeometry {
  std::optional<long long> left, top, width, height, left_reduced, top_reduced;
};
struct TWindowGeometry {
  int left = 0, top = 0, width = 880, height = 600, left_reduced = 0, top_reduced = 0;
  friend bool operator==(const TWindowGeometry&, const TWindowGeometry&) = default;
};
TWindowGeometry ResolveGeometry(const TStoredGeometry& stored, int screen_width, int screen_height);
inline constexpr int kMinimumWidth = 880;
inline constexpr int kReducedWidth = 300;
inline constexpr int kReducedHeight = 150;

}  // namespace telvar::display
