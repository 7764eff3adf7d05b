// The display's model without widgets: the message list against a recording
// view, and the rules of sounds, panel, menu, rows and tree.
#include "display/display_model.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace telvar::display {
namespace {

// Records what the list asks of the sheets and the tree.
class RecordingViews : public TDisplayViews {
 public:
  // Each override appends one string to `calls`, so a test can compare the whole order of view
  // calls against one vector.
  void InsertMessage(const TTelvarMessage& m) override { calls.push_back("insert " + Describe(m)); }
  void UpdateMessage(const TTelvarMessage& m) override { calls.push_back("update " + Describe(m)); }
  // Records the entry's number, the child's status value and its text, for example "child 7:21
  // Pager 1".
  void AddChild(int number, const TTreeNode& child) override {
    calls.push_back("child " + std::to_string(number) + ":" + std::to_string(child.status_value) + " " + child.text);
  }
  void RemoveMessage(const TTelvarMessage& m) override { calls.push_back("remove " + Describe(m)); }
  void ClearAll() override { calls.push_back("clear"); }

  // "number/status", for example "7/1": the state the list handed to the view at the moment of the
  // call.
  static std::string Describe(const TTelvarMessage& m) {
    return std::to_string(m.sequencenumber) + "/" + std::to_string(m.status);
  }
  std::vector<std::string> calls;
};

// Every record passes 45000.5 to the message constructor, so only number, type, status and text
// differ between records unless a test sets more fields.
TTelvarMessage Record(int number, int type, int status = 0, std::string text = "text") {
  TTelvarMessage m(45000.5);
  m.sequencenumber = number;
  m.type = type;
  m.status = status;
  m.eventtext = std::move(text);
  return m;
}

// TakeIn returns true only when the record should bring the window up. A new error does, a new
// hint does not, and a record whose state is unchanged does not. A notification or reply status on
// a number already present adds a tree child and leaves the entry's status alone.
TEST(MessageList, TakesInNewStateNotificationAndReplyRecords) {
  TMessageList list;
  RecordingViews views;
  EXPECT_TRUE(list.TakeIn(Record(7, kTypeError), views));
  EXPECT_FALSE(list.TakeIn(Record(8, kTypeHint), views)) << "a new hint does not bring the window up";
  EXPECT_FALSE(list.TakeIn(Record(7, kTypeError, 0), views)) << "same state: no change";
  // Status 1 differs from the stored 0, so this one counts as a change.
  EXPECT_TRUE(list.TakeIn(Record(7, kTypeError, 1), views));
  // A notification on a known entry adds a child and leaves the entry alone.
  TTelvarMessage notification = Record(7, kTypeError, 21);
  notification.recipient = "Pager 1";
  EXPECT_FALSE(list.TakeIn(notification, views));
  EXPECT_EQ(list.Find(7)->message.status, 1);
  // A notification for an unknown number creates the entry with its low bits.
  TTelvarMessage unknown = Record(9, kTypeWarning, 17);
  unknown.recipient = "Desk";
  // 17 carries the low value 1, so the new entry is inserted with status 1. The notification still
  // becomes a child right after the insert.
  EXPECT_TRUE(list.TakeIn(unknown, views));
  EXPECT_EQ(list.Find(9)->message.status, 1);
  TTelvarMessage reply = Record(9, kTypeWarning, 34);
  reply.reviser = "anna";
  list.TakeIn(reply, views);
  EXPECT_EQ(views.calls, (std::vector<std::string>{"insert 7/0", "insert 8/0", "update 7/0", "update 7/1",
                                                   "child 7:21 Pager 1", "insert 9/1", "child 9:17 Desk",
                                                   "child 9:34 anna"}));
  EXPECT_EQ(list.Find(-1), nullptr);
  EXPECT_EQ(list.Find(10), nullptr);
}

// AddNotRunning reports true only on the first call. The second call adds no entry and makes no
// view call, and the single entry is an open support error that turns the panel red and sounds.
TEST(MessageList, NotRunningEntryIsAddedOnceAndAnswer51ClearsIt) {
  TMessageList list;
  RecordingViews views;
  EXPECT_TRUE(list.AddNotRunning(45000, views));
  EXPECT_FALSE(list.AddNotRunning(45000, views));
  const TDisplayEntry* entry = list.Find(kNotRunningSequenceNumber);
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->message.type, kTypeError);
  EXPECT_EQ(entry->message.category, kCategorySupport);
  EXPECT_EQ(entry->message.eventtext, "Telvar Service is not running!");
  EXPECT_EQ(list.Panel().background, kRed);
  EXPECT_EQ(list.SoundStep({}), TSound::kError);
  // Clear empties the list and reaches the views as exactly one "clear" call.
  list.Clear(views);
  EXPECT_EQ(list.size(), 0u);
  EXPECT_EQ(views.calls.back(), "clear");
}

// TrimOne removes one removable entry per call, oldest first, and answers false when none is left.
// Entry 2 has status 1, action taken, and survives next to the open error 1.
TEST(MessageList, TrimsOldestHintSolvedOrCancelledButNeverAnOpenAlarm) {
  TMessageList list;
  RecordingViews views;
  list.TakeIn(Record(1, kTypeError), views);
  list.TakeIn(Record(2, kTypeWarning, 1), views);
  list.TakeIn(Record(3, kTypeError, 3), views);
  list.TakeIn(Record(4, kTypeHint), views);
  list.TakeIn(Record(5, kTypeWarning, 2), views);
  views.calls.clear();
  // The loop ends at the first false, when only entries that may not go remain.
  while (list.TrimOne(views)) {
  }
  EXPECT_EQ(views.calls, (std::vector<std::string>{"remove 3/3", "remove 4/0", "remove 5/2"}));
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list.entries()[0].message.sequencenumber, 1);
  EXPECT_EQ(list.entries()[1].message.sequencenumber, 2);
}

// Plays one sound step per call and returns what each played.
std::vector<TSound> Steps(TMessageList& list, const TRepeatCounts& counts, int steps) {
  std::vector<TSound> played;
  for (int i = 0; i < steps; ++i) played.push_back(list.SoundStep(counts));
  return played;
}

// Limits 257 and 258 are not plain repeat counts. 257 keeps sounding until action is taken, and
// still sounds while the alarm is rejected (status 4). 258 keeps sounding after action is taken
// and stops once the alarm is solved (status 2). Any other limit is the number of plays.
TEST(SoundStep, RepeatCountRules) {
  using S = TSound;
  struct Case {
    const char* name;
    int type, status, count;
    std::vector<TSound> expected;
  } cases[] = {
      {"count 0 plays nothing", kTypeError, 0, 0, {S::kNone}},
      {"count 1 plays once", kTypeError, 0, 1, {S::kError, S::kNone}},
      {"count 3 plays thrice", kTypeWarning, 0, 3, {S::kWarning, S::kWarning, S::kWarning, S::kNone}},
      {"257 stops at action taken", kTypeError, 1, 257, {S::kNone}},
      {"257 plays while rejected", kTypeError, 4, 257, {S::kError, S::kError}},
      {"258 plays on after action taken", kTypeError, 1, 258, {S::kError, S::kError}},
      {"258 stops when solved", kTypeWarning, 2, 258, {S::kNone}},
      {"hint count 0 is silent", kTypeHint, 0, 0, {S::kNone}},
      {"hint count 2 is a plain limit", kTypeHint, 0, 2, {S::kHint, S::kHint, S::kNone}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TMessageList list;
    RecordingViews views;
    list.TakeIn(Record(1, c.type, c.status), views);
    TRepeatCounts counts{0, 0, 0};
    (c.type == kTypeError ? counts.error : c.type == kTypeWarning ? counts.warning : counts.hint) = c.count;
    EXPECT_EQ(Steps(list, counts, static_cast<int>(c.expected.size())), c.expected);
  }
}

// The 256 error plays also raised the hint's count to 256, although a hint limit of 0 kept it
// silent. With limit 300, 256 < 300 lets the hint play, and its count no longer grows, so only
// Silence ends it.
TEST(SoundStep, CountsStopAt256SoLimitsAbove256KeepPlaying) {
  TMessageList list;
  RecordingViews views;
  list.TakeIn(Record(1, kTypeError), views);
  list.TakeIn(Record(2, kTypeHint), views);
  for (int i = 0; i < 256; ++i) ASSERT_EQ(list.SoundStep({256, 0, 0}), TSound::kError) << i;
  EXPECT_EQ(list.entries()[0].play_count, 256);
  // 256 is not below the limit 256, so the 257th step is silent.
  EXPECT_EQ(list.SoundStep({256, 0, 0}), TSound::kNone);
  // A hint limit above 256 plays until the operator silences it.
  EXPECT_EQ(list.SoundStep({0, 0, 300}), TSound::kHint);
  EXPECT_EQ(list.entries()[1].play_count, 256);
  EXPECT_EQ(list.SoundStep({0, 0, 300}), TSound::kHint);
  list.Silence();
  EXPECT_EQ(list.SoundStep({0, 0, 300}), TSound::kNone);
}

// Each step plays the most severe sound still under its limit, and every entry's count rises with
// it. Silence applies only to entries already in the list, which it marks with play_count -1. An
// entry added later sounds as usual.
TEST(SoundStep, ErrorsBeforeWarningsBeforeHintsAndSilenceOnlyAffectsPresentEntries) {
  TMessageList list;
  RecordingViews views;
  list.TakeIn(Record(1, kTypeHint), views);
  list.TakeIn(Record(2, kTypeWarning), views);
  list.TakeIn(Record(3, kTypeError), views);
  const TRepeatCounts counts{1, 2, 3};
  // One sound raises every entry's count: the error once, then the warning
  // (count 1 < 2), then the hint (count 2 < 3).
  EXPECT_EQ(Steps(list, counts, 4), (std::vector<TSound>{TSound::kError, TSound::kWarning, TSound::kHint, TSound::kNone}));
  list.TakeIn(Record(4, kTypeError), views);
  list.Silence();
  EXPECT_EQ(list.SoundStep(counts), TSound::kNone);
  list.TakeIn(Record(5, kTypeError), views);
  EXPECT_EQ(Steps(list, counts, 2), (std::vector<TSound>{TSound::kError, TSound::kNone}));
  EXPECT_EQ(list.Find(4)->play_count, -1);
}

// The rules are tried in order and the first match sets colours and text. First the newest open
// error, where rejected (4) and a sent reply count as open. Then the oldest open warning, which
// wins over an error in action. Then the oldest error in action (white ground, red text), then a
// warning in action. With none of these the panel shows lime "No Alarm".
TEST(Panel, FirstRuleThatAppliesWins) {
  struct Case {
    const char* name;
    std::vector<TTelvarMessage> list;
    TPanel expected;
  } cases[] = {
      {"none", {Record(1, kTypeHint), Record(2, kTypeError, 2)}, {kLime, kWhite, "No Alarm"}},
      {"newest open error", {Record(1, kTypeError, 0, "e1"), Record(2, kTypeError, 4, "e2"), Record(3, kTypeWarning, 0, "w")},
       {kRed, kWhite, "e2"}},
      {"operator reply counts as open", {Record(1, kTypeError, 34, "sent")}, {kRed, kWhite, "sent"}},
      {"oldest open warning", {Record(1, kTypeWarning, 5, "w1"), Record(2, kTypeWarning, 0, "w2"), Record(3, kTypeError, 1, "a")},
       {kPurple, kWhite, "w1"}},
      {"oldest error in action", {Record(1, kTypeError, 1, "a1"), Record(2, kTypeError, 1, "a2"), Record(3, kTypeWarning, 1, "b")},
       {kWhite, kRed, "a1"}},
      {"warning in action", {Record(1, kTypeWarning, 1, "b1"), Record(2, kTypeWarning, 3, "c")}, {kWhite, kPurple, "b1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TMessageList list;
    RecordingViews views;
    for (const TTelvarMessage& m : c.list) {
      // Each entry is first taken in at status 0 so that it exists. A status above 15 is then
      // played back as a reply with code status − 32, for example 34 → 2. Lower statuses arrive as
      // a normal record.
      list.TakeIn(Record(m.sequencenumber, m.type, 0, m.eventtext), views);
      if (m.status > 15) list.ReplySent(m.sequencenumber, m.status - 32, views);
      else list.TakeIn(m, views);
    }
    EXPECT_EQ(list.Panel(), c.expected);
  }
}

// PanelFontPoints(width, characters). At width 900: up to 24 characters give 40 points, 25 to 120
// give 20, more give 12. At width 299 only an empty text keeps 40, and one character already drops
// to 12.
TEST(Panel, FontSizeFollowsWindowWidth) {
  EXPECT_EQ(PanelFontPoints(900, 24), 40);
  EXPECT_EQ(PanelFontPoints(900, 25), 20);
  EXPECT_EQ(PanelFontPoints(900, 120), 20);
  EXPECT_EQ(PanelFontPoints(900, 121), 12);
  EXPECT_EQ(PanelFontPoints(299, 0), 40);
  EXPECT_EQ(PanelFontPoints(299, 1), 12);
  // The text has 16 characters but more bytes, because ö and ü take two bytes each in UTF-8.
  EXPECT_EQ(CharacterCount("Störung Kühlraum"), 16u) << "characters, not bytes";
}

// BuildMenu edits the selection it is given. Solved (2) and cancelled (3) entries are removed from
// it. Hints and numbers without any entry are skipped but stay in the vector.
TEST(ActionMenu, MarksSelectionAndAllowedReplies) {
  TMessageList list;
  RecordingViews views;
  list.TakeIn(Record(1, kTypeError, 0), views);
  list.TakeIn(Record(2, kTypeError, 1), views);
  list.TakeIn(Record(3, kTypeWarning, 2), views);
  list.TakeIn(Record(4, kTypeError, 3), views);
  list.TakeIn(Record(5, kTypeWarning, 4), views);
  list.TakeIn(Record(6, kTypeHint, 0), views);
  list.TakeIn(Record(7, kTypeError, 6), views);

  std::vector<int> solved_only{3, 4};
  EXPECT_FALSE(list.BuildMenu(solved_only).Opens()) << "only solved and cancelled: no menu";
  EXPECT_TRUE(solved_only.empty());

  std::vector<int> hints{6, -1, 99};
  EXPECT_FALSE(list.BuildMenu(hints).Opens());
  EXPECT_EQ(hints.size(), 3u) << "numbers without an alarm are ignored, not removed";

  // Entry 3 is solved and leaves the selection. Entry 2 already has action taken (1), so the menu
  // offers Solve and Reject but not Action.
  std::vector<int> in_action{2, 3};
  TMenuMarks marks = list.BuildMenu(in_action);
  EXPECT_TRUE(marks.Opens());
  EXPECT_FALSE(marks.ShowsAction());
  EXPECT_TRUE(marks.ShowsSolveAndReject());
  EXPECT_EQ(in_action, std::vector<int>{2});

  std::vector<int> other{7};
  marks = list.BuildMenu(other);
  EXPECT_TRUE(marks.Opens());
  EXPECT_FALSE(marks.ShowsSolveAndReject());

  std::vector<int> all{1, 2, 5, 7};
  // Action goes to the open entry 1 and the rejected entry 5. Solved and Reject go to 1, 2 and 5.
  // Abandon goes to 1, 2 and 7 but skips the rejected 5.
  EXPECT_EQ(list.RepliesToSend(all, kReplyAction), (std::vector<int>{1, 5}));
  EXPECT_EQ(list.RepliesToSend(all, kReplySolved), (std::vector<int>{1, 2, 5}));
  EXPECT_EQ(list.RepliesToSend(all, kReplyReject), (std::vector<int>{1, 2, 5}));
  EXPECT_EQ(list.RepliesToSend(all, kReplyAbandon), (std::vector<int>{1, 2, 7})) << "abandon skips rejected";

  // ReplySent stores 32 plus the reply code as the status (solved gives 34) and refreshes the rows
  // through UpdateMessage.
  list.ReplySent(1, kReplySolved, views);
  EXPECT_EQ(list.Find(1)->message.status, 34);
  EXPECT_EQ(views.calls.back(), "update 1/34");
}

// An empty text means the reply is sent without a question. Action and Reject ask only when
// several alarms are selected. Solved asks even for one alarm. Abandon always asks, with singular
// or plural wording.
TEST(ActionMenu, CaptionsAndConfirmations) {
  EXPECT_EQ(MenuCaption(kReplyAction), "Action (I will take the necessary corrective actions)");
  EXPECT_EQ(MenuCaption(kReplyReject), "Reject (I am not capable to take corrective actions now)");
  EXPECT_EQ(ConfirmationText(kReplyAction, 1), "");
  EXPECT_EQ(ConfirmationText(kReplyAction, 2), "Sure you want to acknowledge all selected alarms?");
  EXPECT_EQ(ConfirmationText(kReplySolved, 1), "Sure you have solved the alarm issue(s)?");
  EXPECT_EQ(ConfirmationText(kReplyReject, 1), "");
  EXPECT_EQ(ConfirmationText(kReplyReject, 3), "Sure you want to reject all selected alarms?");
  EXPECT_EQ(ConfirmationText(kReplyAbandon, 1), "Sure you want to abandon this alarm?");
  EXPECT_EQ(ConfirmationText(kReplyAbandon, 2), "Sure you want to abandon all selected alarms?");
}

// 17 shares "Action taken" with 1. Values without a text, such as 6 and 38, give "". In the style,
// open alarms get a coloured ground with white text, hints and heartbeats have no ground, a solve
// reply turns green, and cancelled (35) or the hint with status 3 turn grey.
TEST(Sheets, StatusTextsAndRowStyles) {
  const std::pair<int, const char*> texts[] = {{0, ""},  {1, "Action taken"}, {17, "Action taken"}, {18, "Solved"},
                                               {35, "Cancelled"}, {20, "Rejected"}, {37, "Dispatched"},
                                               {33, "Action taken reply"}, {34, "Solve reply"},
                                               {36, "Reject reply"}, {6, ""}, {38, ""}};
  for (auto [status, text] : texts) EXPECT_EQ(StatusText(status), text) << status;

  struct Case {
    int type, status;
    TRowStyle style;
  } cases[] = {
      {kTypeError, 0, {kRed, kWhite, true, false, false}},
      {kTypeWarning, 36, {kPurple, kWhite, true, true, false}},
      {kTypeHint, 0, {std::nullopt, kBlue, false, false, false}},
      {kTypeHeartbeat, 0, {std::nullopt, kBlack, false, false, false}},
      {kTypeError, 1, {std::nullopt, kRed, true, false, false}},
      {kTypeWarning, 33, {std::nullopt, kPurple, true, true, false}},
      {kTypeError, 34, {std::nullopt, kGreen, false, true, false}},
      {kTypeWarning, 35, {std::nullopt, kGrey, false, false, true}},
      {kTypeHint, 3, {std::nullopt, kGrey, false, false, true}},
  };
  for (const Case& c : cases) EXPECT_EQ(RowStyle(Record(1, c.type, c.status)), c.style) << c.type << "/" << c.status;
}

// RowCells gives nine cells. The 300-character text is cut to 255 characters, so its line break
// and "next" never appear. A hint shows neither revise time nor reviser, even with "anna" set.
TEST(Sheets, RowCellsAndWhereRowsGo) {
  TTelvarMessage m = Record(42, kTypeHint, 0, std::string(300, 'x') + "\r\nnext");
  m.eventtime = 45000.5;  // 15-Mar-23 12:00:00
  m.category = 3;
  m.reviser = "anna";
  m.originname = "Boiler";
  std::vector<std::string> cells = RowCells(TSheet::kAll, m);
  ASSERT_EQ(cells.size(), 9u);
  EXPECT_EQ(cells[0], "42");
  EXPECT_EQ(cells[1], "15-Mar-23 12:00:00");
  EXPECT_EQ(cells[2], "Hint");
  EXPECT_EQ(cells[3], "R & D");
  EXPECT_EQ(cells[5], std::string(255, 'x'));
  EXPECT_EQ(cells[6], "") << "hints show no revise time";
  EXPECT_EQ(cells[7], "");
  EXPECT_EQ(cells[8], "Boiler");
  EXPECT_EQ(RowCells(TSheet::kHints, m)[2], "") << "type only on the all and warning-and-error sheets";
  m.category = 9;
  // A category without a name gives "Category unknown" rather than an empty cell.
  EXPECT_EQ(RowCells(TSheet::kAll, m)[3], "Category unknown");
  // CutToCharacters counts characters, not bytes, so two umlauts stay whole.
  EXPECT_EQ(CutToCharacters("äöü", 2), "äö");

  // A heartbeat appears only on the all sheet; a warning appears on three sheets.
  EXPECT_EQ(SheetsOf(Record(1, kTypeHeartbeat)), std::vector<TSheet>{TSheet::kAll});
  EXPECT_EQ(SheetsOf(Record(1, kTypeWarning)),
            (std::vector<TSheet>{TSheet::kAll, TSheet::kWarnings, TSheet::kErrorsAndWarnings}));
  // A warning the operator marked solved stays until the engine confirms;
  // an abandoned one leaves the warning-and-error sheet at once.
  EXPECT_FALSE(HiddenOnSheet(TSheet::kErrorsAndWarnings, Record(1, kTypeWarning, 34)));
  // Cancelled (35) and solved (2) warnings leave the warning-and-error sheet. The warnings sheet
  // keeps the solved one.
  EXPECT_TRUE(HiddenOnSheet(TSheet::kErrorsAndWarnings, Record(1, kTypeWarning, 35)));
  EXPECT_TRUE(HiddenOnSheet(TSheet::kErrorsAndWarnings, Record(1, kTypeWarning, 2)));
  EXPECT_FALSE(HiddenOnSheet(TSheet::kWarnings, Record(1, kTypeWarning, 2)));
}

TEST(Tree, NodesChildrenAndStatusItems) {
  TTelvarMessage m = Record(3, kTypeHeartbeat, 0, "beat");
  m.originname = "Pump";
  // A node carries number, type image, time, status value and the text "eventtext [originname]". A
  // heartbeat takes image 0, the same as an error.
  EXPECT_EQ(MessageNode(m), (TTreeNode{3, 0, m.eventtime, 0, "beat [Pump]"})) << "other types draw as errors";
  EXPECT_EQ(MessageNode(Record(3, kTypeError, 3)).type_image, 3);
  EXPECT_EQ(MessageNode(Record(3, kTypeWarning, 2)).type_image, 4);
  EXPECT_EQ(MessageNode(Record(3, kTypeWarning, 4)).type_image, 1);
  EXPECT_EQ(MessageNode(Record(3, kTypeHint, 2)).type_image, 2);

  TTelvarMessage notification = Record(3, kTypeError, 21);
  notification.msgtime = 45001;
  notification.recipient = "Pager";
  // A notification child is drawn with image 5 at its msgtime and shows the recipient. A reply
  // child uses image 6, its revisetime and the reviser. Status 5 yields no child.
  EXPECT_EQ(ChildNode(notification), (TTreeNode{3, 5, 45001, 21, "Pager"}));
  TTelvarMessage reply = Record(3, kTypeError, 37);
  reply.revisetime = 45002;
  reply.reviser = "anna";
  EXPECT_EQ(ChildNode(reply), (TTreeNode{3, 6, 45002, 37, "anna"}));
  EXPECT_FALSE(ChildNode(Record(3, kTypeError, 5)));

  // The status items cover a bounded range: 0 and 37 have none, 21 and 36 do.
  EXPECT_FALSE(TreeStatusItem(0));
  EXPECT_FALSE(TreeStatusItem(37)) << "the items end at 36";
  EXPECT_EQ(TreeStatusItem(21)->text, " Dispatched to:");
  EXPECT_EQ(TreeStatusItem(21)->image, 10);
  EXPECT_EQ(TreeStatusItem(36)->image, 14);
}

// SoundSettingsFrom reads six optional strings: three file paths, then the error, warning and hint
// counts. A missing or empty path falls back to the folder plus the default file name. A count
// keeps surrounding spaces and a sign (" -3 " → -3), and anything that is not a number takes the
// default (1, 1, 0).
TEST(Settings, SoundsPopupAndGeometry) {
  const std::optional<std::string> none[6];
  TSoundSettings defaults = SoundSettingsFrom(none, "/opt/t");
  EXPECT_EQ(defaults.error_file, "/opt/t/error.wav");
  EXPECT_EQ(defaults.hint_file, "/opt/t/hint.wav");
  EXPECT_EQ(defaults.counts.error, 1);
  EXPECT_EQ(defaults.counts.warning, 1);
  EXPECT_EQ(defaults.counts.hint, 0);
  const std::optional<std::string> given[6] = {"/s/e.wav", "", std::nullopt, "257", "junk", " -3 "};
  TSoundSettings read = SoundSettingsFrom(given, "/opt/t");
  EXPECT_EQ(read.error_file, "/s/e.wav");
  EXPECT_EQ(read.warning_file, "/opt/t/warning.wav");
  EXPECT_EQ(read.counts.error, 257);
  EXPECT_EQ(read.counts.warning, 1) << "not a number: the default";
  EXPECT_EQ(read.counts.hint, -3);

  // Only "0" turns the pop-up off; a missing or empty value, or any other number, leaves it on.
  EXPECT_TRUE(AutoPopupFrom(std::nullopt));
  EXPECT_TRUE(AutoPopupFrom(""));
  EXPECT_FALSE(AutoPopupFrom("0"));
  EXPECT_TRUE(AutoPopupFrom("2"));

  // With nothing stored, an 880 by 600 window is centred on 1920 by 1080: (1920 − 880) / 2 = 520
  // and (1080 − 600) / 2 = 240.
  EXPECT_EQ(ResolveGeometry({}, 1920, 1080), (TWindowGeometry{520, 240, 880, 600, 810, 240}));
  TStoredGeometry stored{3000, 10, 500, 319, 2000, std::nullopt};
  // The off-screen x of 3000, the width of 500 and the height of 319 are replaced. The stored y of
  // 10 is kept and also becomes the last value.
  EXPECT_EQ(ResolveGeometry(stored, 1920, 1080), (TWindowGeometry{520, 10, 880, 600, 810, 10}));
  stored = {100, 50, 1000, 320, 40, 60};
  // Values that fit the screen, including a height of 320, are taken unchanged.
  EXPECT_EQ(ResolveGeometry(stored, 1920, 1080), (TWindowGeometry{100, 50, 1000, 320, 40, 60}));
}

}  // namespace
}  // namespace telvar::display
