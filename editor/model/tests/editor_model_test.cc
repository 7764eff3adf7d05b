// The properties editor's model on real databases (SQLite and PostgreSQL)
// with the fake driver module and its scripted dialogs: what each operation
// does to the configuration, the texts it shows, and what reaches the
// database (only a save writes, in one piece).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <deque>

#include "core/config/properties.h"
#include "core/driver_binder.h"
#include "editor/model/editor_model.h"
#include "editor/model/tests/editor_fixture.h"

namespace telvar::editor {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::EditorBackend;
using testing::EditorInstallation;

// The user, as a script: answers in order, and everything asked is kept.
class ScriptedPrompts : public TEditorPrompts {
 public:
  // Records every call. With nothing queued it picks the first line, or -1 on an empty list, so a
  // test only queues an answer when it wants another line or a cancel. A queued value is returned
  // as it is, -1 included.
  int Select(const std::string& title, const std::vector<std::string>& lines) override {
    selections.push_back({title, lines});
    if (select_answers.empty()) return lines.empty() ? -1 : 0;
    int answer = select_answers.front();
    select_answers.pop_front();
    return answer;
  }
  bool Confirm(const std::string& text) override {
    confirmations.push_back(text);
    return confirm_answer;
  }
  // An empty queue answers Cancel, so a test that forgets to queue answers keeps the window open
  // rather than saving.
  TAnswer Ask(const std::string& text) override {
    questions.push_back(text);
    if (ask_answers.empty()) return TAnswer::kCancel;
    TAnswer answer = ask_answers.front();
    ask_answers.pop_front();
    return answer;
  }
  void Error(const std::string& text) override { errors.push_back(text); }
  // Only records the subject as "id=name" and always declines, so schedule text never changes
  // through this script.
  bool EditSchedule(std::string& text, const std::string& id, const std::string& name) override {
    schedules.push_back(id + "=" + name);
    return false;
  }
  bool RestartService() override {
    ++restarts;
    return restart_result;
  }

  struct Selection {
    std::string title;
    std::vector<std::string> lines;
  };
  std::vector<Selection> selections;
  std::deque<int> select_answers;
  std::vector<std::string> confirmations, questions, errors, schedules;
  // Confirmations default to Yes; tests flip this to check the refusing path.
  bool confirm_answer = true;
  std::deque<TAnswer> ask_answers;
  int restarts = 0;
  bool restart_result = true;
};

// Driver flags: monitors, tag monitor reporting, recipients.
constexpr int kFakeDriverFlags = kDriverProvidesMonitors | kDriverServesRecipients;

// Each test is parameterised on the backend and gets a fresh installation, so no test sees
// another's database or answers.
class EditorModelTest : public ::testing::TestWithParam<EditorBackend> {
 protected:
  EditorModelTest() : installation_(GetParam()) {}

  std::unique_ptr<TEditorModel> NewModel() {
    TEditorModel::Options options;
    options.home = installation_.home();
    options.program_folder = installation_.program_folder();
    // The lambda reads running_names_ when the model asks, so a test may set the names after the
    // model exists.
    options.running_names = [this] { return running_names_; };
    return std::make_unique<TEditorModel>(installation_.hive(), options, prompts_);
  }
  // A model on the database, opened.
  std::unique_ptr<TEditorModel> Opened() {
    auto model = NewModel();
    EXPECT_TRUE(model->Open()) << model->LastError();
    return model;
  }
  // What the database holds now, read by a configuration of its own.
  std::unique_ptr<TProperties> Stored() {
    // A separate TProperties on the same hive and home reads what the database holds, independent
    // of the model's in-memory state.
    auto properties = std::make_unique<TProperties>(installation_.hive(), installation_.home());
    EXPECT_TRUE(properties->Loaded()) << properties->LastError();
    return properties;
  }
  // Adds the fake driver through its dialog, with `flags` as the dialog's result.
  TDriver* AddFakeDriver(TEditorModel& model, int flags = kFakeDriverFlags) {
    // Answers for every dialog the fake driver may open afterwards. The driver dialog's result
    // becomes the driver's flags, the monitor dialog returns 1 and the recipient dialog 254.
    installation_.AnswerDialogs({{"driver.result", std::to_string(flags)},
                                 {"driver.properties", "<properties driver=\"qx_fake\" folder=\"/x\"/>"},
                                 {"driver.summary", "fake driver"},
                                 {"monitor.result", "1"},
                                 {"monitor.summary", "fake monitor"},
                                 {"recipient.result", "254"},
                                 {"recipient.summary", "fake recipient"}});
    // Queues the position of QX_FAKE among the offered modules. If it is missing, -1 reaches the
    // selector and AddDriver treats it as a cancel.
    prompts_.select_answers = {FakeModuleIndex(model)};
    return model.AddDriver();
  }
  static int FakeModuleIndex(TEditorModel& model) {
    auto modules = model.DriverModules();
    for (std::size_t i = 0; i < modules.size(); ++i) {
      if (modules[i].module_name == "QX_FAKE") return static_cast<int>(i);
    }
    return -1;
  }
  // Selects the driver named `name` in the next selector.
  void SelectDriverNext(TEditorModel& model, const TDriver& driver) {
    // Counts the drivers before the given one in the model's list and queues that count as the
    // next selector answer. A driver not in the list gives the list size.
    int index = 0;
    std::vector<TDriver*> drivers;
    for (const auto& d : model.Drivers().Items()) {
      if (d.get() == &driver) break;
      ++index;
    }
    prompts_.select_answers = {index};
  }

  EditorInstallation installation_;
  ScriptedPrompts prompts_;
  std::vector<std::string> running_names_;
};

TEST_P(EditorModelTest, FirstStartStoresTheNativeDriverOnce) {
  {
    // The inner scope destroys the first model before the database is read again below.
    auto model = Opened();
    ASSERT_EQ(model->Drivers().size(), 1u);
    const TDriver& native = model->Drivers()[0];
    EXPECT_EQ(native.module_name, "QX_TELVAR");
    EXPECT_EQ(native.flags, kNativeDriverFlags);
    EXPECT_EQ(native.summary, kNativeDriverSummary);
    EXPECT_FALSE(model->HasUnsavedChanges());
    EXPECT_EQ(model->Root().name, "Dispatcher Default");
    EXPECT_EQ(model->LocalMonitor().ID(), "LM");
    EXPECT_EQ(model->LocalMonitor().name, "Local Monitor");
  }
  // Read without any Save, so this shows that Open stored the native driver by itself.
  TDriverList stored;
  Stored()->ReadDrivers(stored, false);
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].module_name, "QX_TELVAR");
  // A second Open still finds one driver: the native one is only added to a configuration that has
  // none.
  auto again = Opened();
  EXPECT_EQ(again->Drivers().size(), 1u);
}

TEST_P(EditorModelTest, BuildsAConfigurationThatSurvivesSaveAndReload) {
  auto model = Opened();
  // With kLevelTagMonitor the driver's monitors keep tags instead of a code field, which the
  // ShowsCode and ShowsTags checks below rely on.
  TDriver* driver = AddFakeDriver(*model, kFakeDriverFlags | kLevelTagMonitor);
  ASSERT_NE(driver, nullptr);
  EXPECT_EQ(driver->name, "QX_FAKE (" + driver->id + ")");
  EXPECT_EQ(driver->description, "Fake driver for tests");
  EXPECT_EQ(prompts_.selections.back().title, "Select driver");

  // Replaces the earlier answers; the monitor dialog's result 3 becomes the new monitor's flags,
  // checked below.
  installation_.AnswerDialogs({{"monitor.result", "3"},  // process levels, tag monitor
                               {"monitor.properties", "<properties driver=\"qx_fake\" monitor=\"1\"/>"},
                               {"monitor.summary", "fake monitor"},
                               {"tag.result", "1"},
                               {"tag.name", "Pump 1"},
                               {"tag.type", "2"},
                               {"tag.category", "3"},
                               {"tag.summary", "pump tag"},
                               {"tag.properties", "<properties driver=\"qx_fake\" tag=\"P1\"/>"},
                               {"recipient.result", "254"},
                               {"recipient.summary", "fake recipient"}});
  SelectDriverNext(*model, *driver);
  TLevel* monitor = model->AddMonitor();
  ASSERT_NE(monitor, nullptr);
  EXPECT_EQ(monitor->name, "New monitor");
  EXPECT_EQ(monitor->flags, 3);
  // Selector lines read "name=summary", with the summary the driver dialog returned.
  EXPECT_THAT(prompts_.selections.back().lines, ::testing::Contains(driver->name + "=fake driver"));

  TLevel* sub = model->AddSubLevel(*monitor);
  ASSERT_NE(sub, nullptr);
  EXPECT_EQ(sub->name, "New sub level");
  // The second sub level gets "(2)" because "New sub level" is already taken under the same
  // parent.
  EXPECT_EQ(model->AddSubLevel(*monitor)->name, "New sub level (2)");
  EXPECT_FALSE(model->ShowsCode(*sub));
  EXPECT_TRUE(model->ShowsTags(*sub));
  EXPECT_EQ(model->CodeCaption(*sub), " Application process name ");
  // One level deeper the caption changes, so the caption depends on the level's depth below the
  // monitor.
  EXPECT_EQ(model->CodeCaption(*model->AddSubLevel(*sub)), " Sub process name ");

  TLevelTag* tag = model->AddTag(*sub);
  ASSERT_NE(tag, nullptr);
  EXPECT_EQ(tag->name, "Pump 1");
  EXPECT_EQ(tag->type, 2);
  EXPECT_EQ(tag->category, 3);
  // The tag dialog gets the driver's and the monitor's documents and the depth.
  EXPECT_EQ(installation_.DialogCalls().back(),
            "tag|<properties driver=\"qx_fake\" folder=\"/x\"/>|<properties driver=\"qx_fake\" monitor=\"1\"/>|3|");

  SelectDriverNext(*model, *driver);
  TRecipient* recipient = model->AddRecipient();
  ASSERT_NE(recipient, nullptr);
  EXPECT_EQ(recipient->name, "New recipient");
  EXPECT_EQ(recipient->flags, 254);
  // Index 0 picks the only recipient there is.
  prompts_.select_answers = {0};
  TLevelRecipient* level_recipient = model->AddLevelRecipient(*sub, 2);
  ASSERT_NE(level_recipient, nullptr);
  EXPECT_EQ(prompts_.selections.back().title, "Select recipient");
  EXPECT_EQ(level_recipient->flags, 251);
  // As the first recipient at the level it gets send order 1.
  EXPECT_EQ(level_recipient->send_order, 1);
  EXPECT_EQ(level_recipient->category, 2);
  // Once at a category is enough: the selector no longer offers it there.
  EXPECT_TRUE(model->LevelRecipientCandidates(*sub, 2).empty());
  // The same recipient is still offered for category 0, because the check is per category.
  EXPECT_EQ(model->LevelRecipientCandidates(*sub, 0).size(), 1u);

  model->Properties().SetDispatcherName("North plant");
  // The port goes to the machine hive's TCPPort on Save, as checked after it.
  model->SetTcpPort(4400);
  EXPECT_TRUE(model->HasUnsavedChanges());
  ASSERT_EQ(model->Save(), kResultDone) << model->LastError();
  EXPECT_FALSE(model->HasUnsavedChanges());
  EXPECT_TRUE(model->SavedSinceStart());
  EXPECT_EQ(installation_.hive().ReadInteger(platform::kTelvarSection, "TCPPort"), 4400);

  // A second model opens the database to prove the saved tree, tags and recipients come back from
  // storage.
  auto reopened = Opened();
  ASSERT_EQ(reopened->Drivers().size(), 2u);
  ASSERT_EQ(reopened->Root().Children().size(), 1u);
  const TLevel& stored_monitor = *reopened->Root().Children()[0];
  EXPECT_EQ(stored_monitor.name, "New monitor");
  EXPECT_EQ(stored_monitor.driver_id, driver->id);
  // Two children: the two sub levels made under the monitor. The third was made under the first
  // sub level.
  ASSERT_EQ(stored_monitor.Children().size(), 2u);
  const TLevel& stored_sub = *stored_monitor.Children()[0];
  ASSERT_EQ(stored_sub.LevelTags().size(), 1u);
  EXPECT_EQ(stored_sub.LevelTags()[0]->properties_document, "<properties driver=\"qx_fake\" tag=\"P1\"/>");
  ASSERT_EQ(stored_sub.LevelRecipients().size(), 1u);
  EXPECT_EQ(stored_sub.LevelRecipients()[0]->recipient_id, recipient->id);
  ASSERT_EQ(reopened->Recipients().size(), 1u);
  // The recipient's schedule subject was stored with the rest, keyed by the recipient's ID.
  EXPECT_TRUE(reopened->Properties().Schedules(ScheduleKind::kRecipients).SectionExists(recipient->id));
  EXPECT_EQ(reopened->Properties().DispatcherName(), "North plant");
}

TEST_P(EditorModelTest, CancelledDialogsAndSelectorsChangeNothing) {
  auto model = Opened();
  // First a driver dialog answering 0, then a selector cancel with -1; neither may add a driver.
  installation_.AnswerDialogs({{"driver.result", "0"}});
  prompts_.select_answers = {FakeModuleIndex(*model)};
  EXPECT_EQ(model->AddDriver(), nullptr);
  prompts_.select_answers = {-1};
  EXPECT_EQ(model->AddDriver(), nullptr);
  EXPECT_EQ(model->Drivers().size(), 1u);
  EXPECT_FALSE(model->HasUnsavedChanges());
  // A cancel is not an error: nothing is shown.
  EXPECT_TRUE(prompts_.errors.empty());
}

// The names the editor gives new objects: the first keeps the plain name,
// later ones take the first free number from 2.
TEST_P(EditorModelTest, NewAndClonedObjectsTakeTheFirstFreeName) {
  auto model = Opened();
  TDriver* driver = AddFakeDriver(*model);
  ASSERT_NE(driver, nullptr);
  std::vector<std::string> names;
  // Three adds give the plain name, then "(2)" and "(3)".
  for (int i = 0; i < 3; ++i) {
    SelectDriverNext(*model, *driver);
    TRecipient* recipient = model->AddRecipient();
    ASSERT_NE(recipient, nullptr);
    names.push_back(recipient->name);
  }
  EXPECT_THAT(names, ElementsAre("New recipient", "New recipient (2)", "New recipient (3)"));
  TRecipient& first = *model->Recipients().FindByName("New recipient");
  // A clone takes "Clone of: " before the source's name, numbered the same way when the name is
  // taken.
  EXPECT_EQ(model->CloneRecipient(first)->name, "Clone of: New recipient");
  EXPECT_EQ(model->CloneRecipient(first)->name, "Clone of: New recipient (2)");

  SelectDriverNext(*model, *driver);
  TLevel* monitor = model->AddMonitor();
  SelectDriverNext(*model, *driver);
  EXPECT_EQ(model->AddMonitor()->name, "New monitor (2)");
  EXPECT_EQ(model->CloneMonitor(*monitor)->name, "Clone of: New monitor");
  EXPECT_EQ(model->CloneMonitor(*monitor)->name, "Clone of: New monitor (2)");
}

TEST_P(EditorModelTest, RenamingKeepsNamesShortAndUnique) {
  auto model = Opened();
  TDriver* driver = AddFakeDriver(*model);
  SelectDriverNext(*model, *driver);
  TLevel* monitor = model->AddMonitor();
  SelectDriverNext(*model, *driver);
  TLevel* other = model->AddMonitor();
  SelectDriverNext(*model, *driver);
  TRecipient* recipient = model->AddRecipient();
  SelectDriverNext(*model, *driver);
  TRecipient* other_recipient = model->AddRecipient();
  ASSERT_TRUE(monitor && other && recipient && other_recipient);

  struct Case {
    std::string name;
    bool accepted;
    std::string monitor_error, recipient_error;
  };
  const std::string too_long = "The monitor name is to long.\nPlease define another name of max. 50 characters.";
  const std::string too_long_recipient =
      "The recipient name is to long.\nPlease define another name of max. 50 characters..";
  // The 48 x plus two two-byte é make 50 characters in 52 bytes and must pass, so the limit counts
  // characters, not bytes. The last two rows clash with the other monitor and the other recipient
  // in a different case, so name clashes ignore case. Monitor and recipient names are checked
  // separately, so each row can fail on one side only.
  const Case cases[] = {
      {std::string(51, 'x'), false, too_long, too_long_recipient},
      {std::string(48, 'x') + "\xc3\xa9\xc3\xa9", true, "", ""},  // 50 characters in 52 bytes
      {std::string(50, 'y'), true, "", ""},
      {"NEW MONITOR (2)", false, "The monitor name already exists", ""},
      {"new recipient (2)", false, "", "The recipient name already exists"},
  };
  for (const Case& c : cases) {
    prompts_.errors.clear();
    // Both objects get every name, so the rejected names show each check on its own.
    bool monitor_ok = model->RenameMonitor(*monitor, c.name);
    bool recipient_ok = model->RenameRecipient(*recipient, c.name);
    EXPECT_EQ(monitor_ok, c.monitor_error.empty()) << c.name;
    EXPECT_EQ(recipient_ok, c.recipient_error.empty()) << c.name;
    std::vector<std::string> expected;
    if (!c.monitor_error.empty()) expected.push_back(c.monitor_error);
    if (!c.recipient_error.empty()) expected.push_back(c.recipient_error);
    EXPECT_EQ(prompts_.errors, expected) << c.name;
    // Only an accepted name is checked; a rejected rename must leave the old name, which the next
    // row's clash check relies on.
    if (monitor_ok) {
      EXPECT_EQ(monitor->name, c.name);
    }
  }
  // The recipient's schedule subject follows its name.
  EXPECT_EQ(model->Properties().Schedules(ScheduleKind::kRecipients).ReadString(recipient->id, "Name", ""),
            recipient->name);
}

TEST_P(EditorModelTest, RefusesToDeleteWhatIsInUse) {
  auto model = Opened();
  TDriver* driver = AddFakeDriver(*model);
  SelectDriverNext(*model, *driver);
  TRecipient* recipient = model->AddRecipient();
  model->RenameRecipient(*recipient, "Night shift");
  SelectDriverNext(*model, *driver);
  TLevel* monitor = model->AddMonitor();
  SelectDriverNext(*model, *driver);
  TLevel* linking = model->AddMonitor();
  ASSERT_TRUE(recipient && monitor && linking);
  model->RenameMonitor(*linking, "Boiler house");
  // Set directly on the field, which is enough for the delete checks below.
  linking->linked_to = monitor->ID();
  prompts_.select_answers = {0};
  TLevel* sub = model->AddSubLevel(*monitor);
  model->RenameLevel(*sub, "Pumps");
  ASSERT_NE(model->AddLevelRecipient(*sub, 0), nullptr);
  // A new sub level's code defaults to the last '/'-separated part of its ID.
  EXPECT_EQ(sub->code, sub->ID().substr(sub->ID().rfind('/') + 1));
  // Without kLevelTagMonitor on this driver, the code field shows instead of tags.
  EXPECT_TRUE(model->ShowsCode(*sub));
  EXPECT_EQ(model->CodeCaption(*sub), " Application process name ");  // the fake driver's monitors: flag 0x01

  // A driver in use: asked first, then refused with the users' names.
  prompts_.errors.clear();
  // Deleting a driver asks first and only then checks use. The error lists monitors before
  // recipients, by name.
  EXPECT_FALSE(model->DeleteDriver(*driver));
  EXPECT_EQ(prompts_.confirmations.back(), "Are you sure you want to delete driver: " + driver->name + "?");
  ASSERT_EQ(prompts_.errors.size(), 1u);
  EXPECT_EQ(prompts_.errors[0], "Driver " + driver->name +
                                    " can't be deleted, because it is in use by the following monitors/recipients:"
                                    "\n\nNew monitor, Boiler house, Night shift");
  EXPECT_EQ(model->Drivers().size(), 2u);

  // A recipient at a level.
  EXPECT_FALSE(model->DeleteRecipient(*recipient));
  EXPECT_EQ(prompts_.errors.back(),
            "Recipient Night shift can't be deleted, because its used by dispatching level:\n\n"
            "Dispatcher Default/New monitor/Pumps");

  // A monitor that another one links to.
  std::size_t confirmations = prompts_.confirmations.size();
  // A monitor linked to by another is refused before any question, as the unchanged confirmation
  // count shows.
  EXPECT_FALSE(model->DeleteMonitor(*monitor));
  EXPECT_EQ(prompts_.errors.back(),
            "Monitor New monitor can't be deleted, because its dispacthing settings are shared with the following "
            "monitors:\n\nBoiler house");
  EXPECT_EQ(prompts_.confirmations.size(), confirmations);
  EXPECT_EQ(model->Root().Children().size(), 2u);

  // Once free, each goes after its question.
  EXPECT_TRUE(model->DeleteMonitor(*linking));
  EXPECT_EQ(prompts_.confirmations.back(), "Are you sure you want to delete the monitor: Boiler house?");
  // Answering No to the question keeps the sub level.
  prompts_.confirm_answer = false;
  EXPECT_FALSE(model->DeleteSubLevel(*sub));
  EXPECT_EQ(prompts_.confirmations.back(), "Are you sure you want to delete the sub level: Pumps?");
  prompts_.confirm_answer = true;
  EXPECT_TRUE(model->DeleteSubLevel(*sub));
  EXPECT_TRUE(model->DeleteRecipient(*recipient));
  EXPECT_EQ(prompts_.confirmations.back(), "Are you sure you want to delete the recipient: Night shift?");
  EXPECT_TRUE(model->DeleteMonitor(*monitor));
  EXPECT_TRUE(model->DeleteDriver(*driver));
  EXPECT_EQ(model->Drivers().size(), 1u);
  EXPECT_EQ(model->Save(), kResultDone);
  // After the save the stored driver count is back to 1, the native driver alone.
  EXPECT_EQ(ReadInteger(*Stored(), "DrvCnt", -1), 1);
}

TEST_P(EditorModelTest, SingleMonitorDriversServeOneMonitor) {
  auto model = Opened();
  // The native driver also serves monitors, so it is removed to leave the fake one as the only
  // monitor-capable driver.
  ASSERT_TRUE(model->DeleteDriver(model->Drivers()[0]));  // the native driver serves monitors too
  TDriver* driver = AddFakeDriver(*model, kFakeDriverFlags | kDriverSingleMonitor);
  SelectDriverNext(*model, *driver);
  TLevel* monitor = model->AddMonitor();
  ASSERT_NE(monitor, nullptr);
  // The clone is refused with an error because the driver may serve one monitor only.
  EXPECT_EQ(model->CloneMonitor(*monitor), nullptr);
  EXPECT_EQ(prompts_.errors.back(), "This monitor can't be cloned, because the driver allows one monitor only!");
  // The only monitor-capable driver is used: the selector comes up empty.
  EXPECT_EQ(model->AddMonitor(), nullptr);
  EXPECT_EQ(prompts_.selections.back().title, "Select driver");
  EXPECT_TRUE(prompts_.selections.back().lines.empty());
  EXPECT_EQ(model->Root().Children().size(), 1u);
}

TEST_P(EditorModelTest, ClosingAsksAboutUnsavedChangesThenTheRestart) {
  struct Case {
    const char* name;
    std::deque<TAnswer> answers;
    bool closes;
    bool saved;
    int restarts;
    std::size_t questions;
  };
  // The restart question comes only after a Yes has saved. Cancel at either question keeps the
  // window, yet a save made before it stays stored.
  const Case cases[] = {
      {"No leaves the database alone and offers no restart", {TAnswer::kNo}, true, false, 0, 1},
      {"Cancel keeps the window", {TAnswer::kCancel}, false, false, 0, 1},
      {"Yes saves, then the restart is offered", {TAnswer::kYes, TAnswer::kYes}, true, true, 1, 2},
      {"Yes, then no restart", {TAnswer::kYes, TAnswer::kNo}, true, true, 0, 2},
      {"Yes, then Cancel keeps the window", {TAnswer::kYes, TAnswer::kCancel}, false, true, 0, 2},
  };
  for (const Case& c : cases) {
    // Each case gets its own installation, so a save in one case does not leak into the next.
    EditorInstallation installation(GetParam());
    ScriptedPrompts prompts;
    TEditorModel::Options options{installation.home(), installation.program_folder(), {}};
    TEditorModel model(installation.hive(), options, prompts);
    ASSERT_TRUE(model.Open());
    // A direct TProperties edit does not set the flag, so MarkChanged is called as a page field
    // would.
    model.Properties().SetDispatcherName("Changed");
    model.MarkChanged();
    prompts.ask_answers = c.answers;
    EXPECT_EQ(model.RequestClose(), c.closes) << c.name;
    EXPECT_EQ(prompts.restarts, c.restarts) << c.name;
    ASSERT_EQ(prompts.questions.size(), c.questions) << c.name;
    EXPECT_EQ(prompts.questions[0], kUnsavedOnCloseText);
    if (c.questions > 1) {
      EXPECT_EQ(prompts.questions[1], kRestartQuestionText);
    }
    // A fresh TProperties shows whether the change reached the database.
    TProperties stored(installation.hive(), installation.home());
    EXPECT_EQ(stored.DispatcherName() == "Changed", c.saved) << c.name;
  }
}

// Each edit hands the stored documents to the driver's dialog; only a result
// above 0 changes anything, and a module that does not load says why.
TEST_P(EditorModelTest, EditsGoThroughTheDriversDialogs) {
  auto model = Opened();
  TDriver* driver = AddFakeDriver(*model, kFakeDriverFlags | kLevelTagMonitor);
  SelectDriverNext(*model, *driver);
  TLevel* monitor = model->AddMonitor();
  SelectDriverNext(*model, *driver);
  TRecipient* recipient = model->AddRecipient();
  installation_.AnswerDialogs({{"tag.result", "1"}, {"tag.name", "T"}});
  TLevelTag* tag = model->AddTag(*monitor);
  ASSERT_TRUE(monitor && recipient && tag);

  struct Edit {
    const char* name;
    std::function<bool()> run;
    std::function<int()> flags;
  };
  // For the tag, the type stands in for the flags; every dialog's result is what lands in that
  // value.
  const Edit edits[] = {
      {"driver", [&] { return model->EditDriver(*driver); }, [&] { return driver->flags; }},
      {"monitor", [&] { return model->EditMonitor(*monitor); }, [&] { return monitor->flags; }},
      {"recipient", [&] { return model->EditRecipient(*recipient); }, [&] { return recipient->flags; }},
      {"tag", [&] { return model->EditTag(*monitor, *tag); }, [&] { return tag->type; }},
  };
  for (const Edit& edit : edits) {
    const std::string key = edit.name;
    const int before = edit.flags();
    // A result of 0 must leave the value alone even though "tag.type" is answered, so only the
    // result decides.
    installation_.AnswerDialogs({{key + ".result", "0"}, {key + ".summary", "cancelled"}, {"tag.type", "4"}});
    EXPECT_FALSE(edit.run()) << key;
    EXPECT_EQ(edit.flags(), before) << key;
    // Result 4 is accepted and becomes the flags, or the tag's type from the "tag.type" answer.
    installation_.AnswerDialogs({{key + ".result", "4"}, {key + ".summary", "edited"}, {"tag.type", "4"}});
    EXPECT_TRUE(edit.run()) << key;
    EXPECT_EQ(edit.flags(), 4) << key;
    // The dialog log's last line names the dialog that was just opened.
    EXPECT_THAT(installation_.DialogCalls().back(), ::testing::StartsWith(key + "|")) << key;
  }
  EXPECT_EQ(monitor->summary, "edited");
  // The monitor dialog got the driver's document and the monitor's own.
  EXPECT_THAT(installation_.DialogCalls(),
              ::testing::Contains("monitor|<properties driver=\"qx_fake\" folder=\"/x\"/>|"));

  prompts_.confirm_answer = false;
  EXPECT_FALSE(model->DeleteTag(*monitor, *tag));
  EXPECT_EQ(prompts_.confirmations.back(), "Are you sure you want to delete tag: T?");
  prompts_.confirm_answer = true;
  EXPECT_TRUE(model->DeleteTag(*monitor, *tag));
  EXPECT_TRUE(monitor->LevelTags().empty());

  // With the binder dropped and the module name pointing at no file, the edit fails and its one
  // error names the module.
  driver->module_name = "QX_MISSING";
  driver->binder.reset();
  prompts_.errors.clear();
  EXPECT_FALSE(model->EditDriver(*driver));
  ASSERT_EQ(prompts_.errors.size(), 1u);
  EXPECT_THAT(prompts_.errors[0], HasSubstr("QX_MISSING"));
}

// Before a monitor or recipient dialog opens, the driver hears the documents
// of its other monitors and recipients, unsaved ones included, never the
// edited one's own nor another driver's.
TEST_P(EditorModelTest, DialogsGetTheDocumentsOfTheDriversOtherChannels) {
  auto model = Opened();
  TDriver* driver = AddFakeDriver(*model);
  TDriver* other_driver = AddFakeDriver(*model);
  ASSERT_TRUE(driver && other_driver);
  // Sets the answers for the next dialog of `kind`, with `document` as the stored properties, and
  // queues `d` in the driver selector.
  auto add = [&](TDriver& d, const std::string& kind, const std::string& document) {
    installation_.AnswerDialogs({{kind + ".result", kind == "monitor" ? "1" : "254"}, {kind + ".properties", document}});
    SelectDriverNext(*model, d);
  };
  add(*driver, "monitor", "<m1/>");
  TLevel* monitor = model->AddMonitor();
  add(*driver, "recipient", "<r1/>");
  TRecipient* recipient = model->AddRecipient();
  add(*other_driver, "recipient", "<elsewhere/>");
  // The AddRecipient inside this assertion adds the other driver's recipient.
  ASSERT_TRUE(monitor && recipient && model->AddRecipient());
  add(*driver, "recipient", "<r2/>");
  ASSERT_NE(model->AddRecipient(), nullptr);

  const std::vector<std::string> calls = installation_.DialogCalls();
  ASSERT_GE(calls.size(), 2u);
  // The line before the new recipient's own dialog: the driver's monitor document, then its
  // recipient's. The other driver's document and the new recipient's own are left out.
  EXPECT_EQ(calls[calls.size() - 2], "context|<m1/>|<r1/>");  // the new recipient's dialog
  EXPECT_THAT(calls.back(), ::testing::StartsWith("recipient|"));

  installation_.AnswerDialogs({{"monitor.result", "0"}, {"recipient.result", "0"}});
  model->EditMonitor(*monitor);
  // Editing the monitor hands over both of the driver's recipients but not the monitor's own
  // document.
  EXPECT_EQ(installation_.DialogCalls().end()[-2], "context|<r1/>|<r2/>");
  model->EditRecipient(*recipient);
  // Editing the first recipient hands over the monitor and the other recipient, r2, but not the
  // recipient's own r1.
  EXPECT_EQ(installation_.DialogCalls().end()[-2], "context|<m1/>|<r2/>");
}

TEST_P(EditorModelTest, SwitchingTheWatchdogOnGivesTheMonitorASchedule) {
  auto model = Opened();
  TDriver* driver = AddFakeDriver(*model);
  SelectDriverNext(*model, *driver);
  TLevel* monitor = model->AddMonitor();
  model->RenameMonitor(*monitor, "Boiler");
  // Timeout 0 counts as having none, so switching on must set 30.
  monitor->watchdog_timeout = 0;
  model->SetWatchdog(*monitor, true);
  EXPECT_EQ(monitor->watchdog_timeout, 30);
  EXPECT_EQ(model->Properties().Schedules(ScheduleKind::kMonitors).ReadString(monitor->ID(), "Name", ""), "Boiler");
  // Renaming the monitor also renames its schedule subject.
  model->RenameMonitor(*monitor, "Boiler house");
  EXPECT_EQ(model->Properties().Schedules(ScheduleKind::kMonitors).ReadString(monitor->ID(), "Name", ""),
            "Boiler house");
  // The clone keeps the watchdog on and gets a schedule subject of its own, under its own ID and
  // name.
  TLevel* clone = model->CloneMonitor(*monitor);
  ASSERT_NE(clone, nullptr);
  EXPECT_TRUE(clone->watchdog);
  EXPECT_EQ(model->Properties().Schedules(ScheduleKind::kMonitors).ReadString(clone->ID(), "Name", ""),
            "Clone of: Boiler house");
  // A timeout already set survives switching the watchdog off and on.
  monitor->watchdog_timeout = 12;
  model->SetWatchdog(*monitor, false);
  model->SetWatchdog(*monitor, true);
  EXPECT_EQ(monitor->watchdog_timeout, 12);
}

TEST_P(EditorModelTest, SwitchingTheDatabaseOffersToSaveFirst) {
  auto model = Opened();
  EXPECT_TRUE(model->PrepareDataSourceChange());  // nothing to save: no question
  EXPECT_TRUE(prompts_.questions.empty());
  model->Properties().SetDispatcherName("Before the switch");
  model->MarkChanged();
  // Cancel for the first call, then Yes for the second.
  prompts_.ask_answers = {TAnswer::kCancel, TAnswer::kYes};
  // Cancel returns false and saves nothing, as the stored name shows.
  EXPECT_FALSE(model->PrepareDataSourceChange());
  EXPECT_EQ(prompts_.questions.back(), kUnsavedOnSwitchText);
  EXPECT_NE(Stored()->DispatcherName(), "Before the switch");
  EXPECT_TRUE(model->PrepareDataSourceChange());
  EXPECT_EQ(Stored()->DispatcherName(), "Before the switch");
}

TEST_P(EditorModelTest, StartUpRetriesTheLoginOnlyForAnElevatedUser) {
  // For SQLite the fixture writes no DataSource, so `good` is empty and the fix below removes the
  // key.
  const std::string good = installation_.hive().Read(platform::kTelvarSection, "DataSource").value_or("");
  // A database file inside a folder that does not exist, so every open fails.
  const std::string bad = "Provider=SQLite;Data Source=" + (installation_.home() / "missing/dir/x.db").string() + ";";
  installation_.hive().Write(platform::kTelvarSection, "DataSource", bad);

  auto refused = NewModel();
  int logins = 0;
  // Not elevated: the login is never offered. The errors are the database error and then
  // kNotElevatedText.
  EXPECT_FALSE(refused->Start(false, [&] { return ++logins, true; }));
  EXPECT_EQ(logins, 0);
  ASSERT_EQ(prompts_.errors.size(), 2u);
  EXPECT_EQ(prompts_.errors[1], kNotElevatedText);

  prompts_.errors.clear();
  auto elevated = NewModel();
  // The login returns true without fixing anything: three attempts, two logins between them, three
  // errors.
  EXPECT_FALSE(elevated->Start(true, [&] { return ++logins, true; }));
  EXPECT_EQ(logins, 2);  // three attempts in all
  EXPECT_EQ(prompts_.errors.size(), 3u);

  auto fixed = NewModel();
  // The first attempt fails, the login restores the working source, and the second attempt
  // succeeds, bringing the total to 3.
  EXPECT_TRUE(fixed->Start(true, [&] {
    ++logins;
    if (good.empty()) return installation_.hive().Remove(platform::kTelvarSection, "DataSource");
    return installation_.hive().Write(platform::kTelvarSection, "DataSource", good);
  }));
  EXPECT_EQ(logins, 3);
}

TEST_P(EditorModelTest, LocalMonitorPagesStoreTheirSettings) {
  auto model = Opened();
  // The empty name is dropped and "SSHD" repeats "sshd" ignoring case; the result is sorted,
  // keeping the first spelling.
  running_names_ = {"sshd", "cron", "SSHD", "", "postgres"};
  EXPECT_THAT(model->AvailableProcessNames(), ElementsAre("cron", "postgres", "sshd"));
  EXPECT_TRUE(model->AddProcess("cron"));
  // "CRON" is refused as a duplicate of "cron", ignoring case.
  EXPECT_FALSE(model->AddProcess("CRON"));
  EXPECT_TRUE(model->Properties().Schedules(ScheduleKind::kLocalProcesses).SectionExists("cron"));
  // The script never accepts a schedule change, so the edit reports false; the subject is sent as
  // "cron=cron".
  EXPECT_TRUE(model->EditProcessSchedule("cron") == false);
  EXPECT_THAT(prompts_.schedules, ElementsAre("cron=cron"));

  // A drive written straight into the hive's "Drives" section; Drives then lists C at "/" and D at
  // the home.
  installation_.hive().Write("Drives", "D", installation_.home().string());
  std::vector<TDriveEntry> drives = model->Drives();
  ASSERT_EQ(drives.size(), 2u);
  EXPECT_EQ(drives[0].letter, 'C');
  EXPECT_EQ(drives[0].path, "/");
  EXPECT_EQ(drives[1].letter, 'D');
  ASSERT_TRUE(drives[1].capacity_mb && drives[1].free_mb);
  // The home is on a real file system, so both sizes are known.
  EXPECT_LE(*drives[1].free_mb, *drives[1].capacity_mb);
  model->SetCheckDrive('D', true);
  model->SetDriveLevels('D', 1000, 500);
  model->SetSetting("DiskspaceCheckInterval", "40");
  ASSERT_EQ(model->Save(), kResultDone);

  auto stored = Stored();
  EXPECT_TRUE(stored->CheckDrive('D'));
  EXPECT_EQ(stored->DriveWarningLevel('D'), 1000);
  EXPECT_EQ(stored->DriveErrorLevel('D'), 500);
  EXPECT_EQ(stored->DiskspaceCheckInterval(), 40);
  EXPECT_THAT(stored->LocalProcesses(), ElementsAre("cron"));
}

// Runs every EditorModelTest once per backend, named by backend.
INSTANTIATE_TEST_SUITE_P(Backends, EditorModelTest,
                         ::testing::Values(EditorBackend::kSQLite, EditorBackend::kPostgreSQL),
                         [](const ::testing::TestParamInfo<EditorBackend>& info) {
                           return info.param == EditorBackend::kSQLite ? "SQLite" : "PostgreSQL";
                         });

// Of the three modules in the folder, only QX_FAKE loads as a driver.
TEST(EditorModelRules, DriverModulesAreTheLoadableDriversOfTheFolder) {
  EditorInstallation installation;
  ScriptedPrompts prompts;
  TEditorModel model(installation.hive(), {installation.home(), installation.program_folder(), {}}, prompts);
  // The companion lacks the version export; QX_FAKE_V4 speaks a newer interface.
  std::vector<TDriverModuleEntry> modules = model.DriverModules();
  ASSERT_EQ(modules.size(), 1u);
  EXPECT_EQ(modules[0].module_name, "QX_FAKE");
  EXPECT_EQ(modules[0].description, "Fake driver for tests");
}

TEST(EditorModelRules, SoundChoicesAndStoredCounts) {
  struct Case {
    TSoundKind kind;
    int stored;
    int index;
    int stored_again;
  };
  // Stored counts map to a choice and back. A count the list lacks snaps to a choice: Hint 257
  // shows as choice 3 and is stored as 3, Error 300 shows as choice 5 and is stored as 258, and
  // Error -2 falls back to choice 0 and 0.
  const Case cases[] = {
      {TSoundKind::kHint, 0, 0, 0},       {TSoundKind::kHint, 3, 3, 3},
      {TSoundKind::kHint, 257, 3, 3},     {TSoundKind::kWarning, 1, 1, 1},
      {TSoundKind::kWarning, 257, 4, 257}, {TSoundKind::kError, 258, 5, 258},
      {TSoundKind::kError, 300, 5, 258},  {TSoundKind::kError, -2, 0, 0},
  };
  for (const Case& c : cases) {
    int index = SoundChoiceIndex(c.kind, c.stored);
    EXPECT_EQ(index, c.index) << c.stored;
    EXPECT_EQ(SoundRepeatCount(c.kind, index), c.stored_again) << c.stored;
  }
  // Hint offers four choices; Error's last choice is "Until solved".
  EXPECT_EQ(SoundChoices(TSoundKind::kHint).size(), 4u);
  EXPECT_EQ(SoundChoices(TSoundKind::kError).back(), "Until solved");
}

TEST(EditorModelRules, ReceiveModesAndNotifications) {
  EXPECT_EQ(ReceiveModeIndex(kNewLevelRecipientFlags), 3);  // "Errors & Warnings"
  EXPECT_EQ(ReceiveModes()[3], "Errors & Warnings");
  EXPECT_EQ(LevelRecipientFlags(3, true), kNewLevelRecipientFlags);
  // Without notifications, mode 0 gives 0x09 and mode 4 gives 0x0F, while 0x0C reads back as mode
  // 2.
  EXPECT_EQ(LevelRecipientFlags(0, false), 0x09);
  EXPECT_EQ(LevelRecipientFlags(4, false), 0x0F);
  EXPECT_EQ(ReceiveModeIndex(0x0C), 2);
}

}  // namespace
}  // namespace telvar::editor
