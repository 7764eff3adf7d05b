// telvareditor's window driven as an administrator drives it: a
// configuration built in the window runs in telvarengine as a real process,
// refusals and questions come up with their exact texts, and screenshots of
// the main pages land in <build>/screenshots for a person to look at.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QListWidget>
#include <QSpinBox>
#include <QPushButton>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTableWidget>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <chrono>
#include <fstream>

#include "editor/model/tests/editor_fixture.h"
#include "editor/properties_form.h"
#include "editor/scheduler/scheduler.h"
#include "engine/tests/engine_instance.h"
#include "gui/file_dialogs.h"
#include "gui/message_boxes.h"
#include "gui/testing/screenshots.h"
#include "platform/home.h"

namespace telvar::editor {
namespace {

using testing::EditorInstallation;
using testing::EngineInstance;

// The selector as the user works it: the line whose code starts with `code`.
struct SelectorScript {
  // Each title the window passes is recorded, so a test can check which selector was shown.
  std::string code;
  std::vector<QString> titles;
  // Returns the index of the first offered line that begins with code, or -1 when none does.
  int operator()(QWidget*, const QString& title, const QStringList& lines) {
    titles.push_back(title);
    for (int i = 0; i < lines.size(); ++i) {
      if (lines[i].startsWith(QString::fromStdString(code))) return i;
    }
    return -1;
  }
};

// Writes one key=value line per answer, in the map's sorted key order. The file is truncated
// first, so an earlier set of answers does not linger.
void WriteAnswers(const std::filesystem::path& file, const std::map<std::string, std::string>& answers) {
  std::ofstream out(file, std::ios::trunc);
  for (const auto& [key, value] : answers) out << key << '=' << value << '\n';
}

// Types a new name into the in-place editor the window opened, or sets the
// text when no editor has the focus.
void TypeName(QTreeWidget* tree, QTreeWidgetItem* item, const QString& name) {
  // When a line edit has the focus, the tree's in-place editor is open on the item. selectAll
  // makes the typed name replace the default one.
  if (auto* edit = qobject_cast<QLineEdit*>(QApplication::focusWidget())) {
    edit->selectAll();
    QTest::keyClicks(edit, name);
    QTest::keyClick(edit, Qt::Key_Return);
    // The view takes the text over from its editor in a queued call.
    EXPECT_TRUE(QTest::qWaitFor([&] { return item->text(0) == name; }, 5000));
  } else {
    // Without an editor, closing any persistent one first stops it from later writing its own text
    // over the new name.
    tree->closePersistentEditor(item, 0);
    item->setText(0, name);
  }
}

// EXPECT rather than ASSERT lets a helper that returns a value go on; a missing button yields
// null, and the failure message carries its name.
QPushButton* Button(QWidget& window, const char* name) {
  auto* button = window.findChild<QPushButton*>(name);
  EXPECT_NE(button, nullptr) << name;
  return button;
}

// The child of the window with that object name.
template <typename T>
T& Named(QWidget& window, const char* name) {
  // A reference cannot be null, so a missing child is reported with ADD_FAILURE and then thrown.
  // GoogleTest catches the exception and ends only this test.
  T* child = window.findChild<T*>(name);
  if (child == nullptr) {
    ADD_FAILURE() << name;
    throw std::runtime_error(name);
  }
  return *child;
}

// Clicks a check box on its box: a click elsewhere in a wide row misses it.
void ClickCheckBox(QCheckBox& box) { QTest::mouseClick(&box, Qt::LeftButton, {}, QPoint(6, box.height() / 2)); }

// Closes each schedule window that opens while it lives, keeping the title
// it showed; any other modal window, or one still open after 20 s, fails.
class ScheduleWindowCloser {
 public:
  // The deadline is fixed when the closer is built, and the timer checks every 10 ms. It only
  // fires while events are processed, as they are inside a schedule window's modal loop.
  ScheduleWindowCloser() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    timer_.setInterval(10);
    QObject::connect(&timer_, &QTimer::timeout, [this, deadline] {
      QWidget* modal = QApplication::activeModalWidget();
      if (modal == nullptr) return;
      // The title is recorded before reject() ends the scheduler's modal loop, so the order of
      // titles follows the order the windows opened.
      if (auto* scheduler = qobject_cast<TScheduler*>(modal); scheduler && std::chrono::steady_clock::now() < deadline) {
        titles_.push_back(scheduler->windowTitle());
        scheduler->reject();
        return;
      }
      ADD_FAILURE() << "unexpected modal window " << modal->windowTitle().toStdString();
      modal->close();
    });
    timer_.start();
  }
  const std::vector<QString>& Titles() const { return titles_; }

 private:
  QTimer timer_;
  std::vector<QString> titles_;
};

// Unlike the scheduler tests, only the box text is kept, without its title.
std::vector<QString> Texts(const gui::ScopedBoxAnswerer& answers) {
  std::vector<QString> texts;
  for (const auto& request : answers.Requests()) texts.push_back(request.text);
  return texts;
}

TEST(PropertiesForm, AConfigurationBuiltInTheWindowRunsInTheEngine) {
  EngineInstance engine;
  // The fake driver's dialogs read their answers from this file, which the environment variable
  // set on the next line names.
  const std::filesystem::path answers_file = engine.home() / "dialogs.answers";
  ::setenv("QX_FAKE_DIALOGS", answers_file.c_str(), 1);
  // Keys are the dialog name and field; each result or properties value is what that fake dialog
  // hands back to the editor when it is opened.
  WriteAnswers(answers_file, {{"driver.result", std::to_string(kDriverProvidesMonitors | kDriverServesRecipients)},
                              {"driver.properties", engine.fake().DriverProperties()},
                              {"driver.summary", "fake driver"},
                              {"monitor.result", std::to_string(kLevelTagMonitor)},
                              {"monitor.properties", "<properties driver=\"qx_fake\"/>"},
                              {"monitor.summary", "pump station"},
                              {"tag.result", "1"},
                              {"tag.name", "Pump 7"},
                              {"tag.type", "1"},
                              {"tag.category", "1"},
                              {"tag.properties", "<properties driver=\"qx_fake\" tag=\"7\"/>"},
                              {"recipient.result", "255"},
                              {"recipient.properties", "<properties driver=\"qx_fake\"/>"},
                              {"recipient.summary", "pager"}});
  // Shared so that the selector inside the options, moved into the form, and the test see one
  // script; the test changes code between steps.
  auto selector = std::make_shared<SelectorScript>();
  int restarts = 0;
  TTelvarPropertiesForm::Options options;
  options.home = engine.home();
  options.program_folder = platform::ProgramFolder();
  options.machine_hive = platform::OpenMachineHiveAt(engine.home());
  options.select = [selector](QWidget* w, const QString& t, const QStringList& l) { return (*selector)(w, t, l); };
  // The comma operator counts the call, then returns a successful restart result.
  options.restart = [&restarts] { return ++restarts, TServiceRestartResult{true, ""}; };
  options.start_display = [] { return true; };
  options.running_names = [] { return std::vector<std::string>{}; };
  options.login = [](QWidget*) { return false; };
  TTelvarPropertiesForm form(std::move(options));
  // Every box in this test is answered Yes, including the delete question and the restart offer.
  gui::ScopedBoxAnswerer answers([](const gui::BoxRequest&) { return QMessageBox::Yes; });
  ASSERT_TRUE(form.Start());
  form.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
  EXPECT_EQ(form.windowTitle(), "Telvar  -  Properties Editor");
  // A freshly started form has nothing to apply.
  EXPECT_FALSE(form.ApplyButton()->isEnabled());
  TEditorModel& model = form.Model();

  // Drivers: the fake driver in, the native driver of the first start out.
  form.SelectBaseItem(form.BaseItem(TNodeKind::kDrivers));
  // The one row present is the driver of the first start.
  ASSERT_EQ(form.DriverTable()->rowCount(), 1);
  // The selector picks the line that starts with the fake driver's code.
  selector->code = "QX_FAKE=";
  QTest::mouseClick(Button(form, "addDriver"), Qt::LeftButton);
  ASSERT_EQ(form.DriverTable()->rowCount(), 2);
  EXPECT_TRUE(form.ApplyButton()->isEnabled());
  // Row 0 is still the original driver; the delete question is answered Yes.
  form.DriverTable()->selectRow(0);
  QTest::mouseClick(Button(form, "deleteDriver"), Qt::LeftButton);
  ASSERT_EQ(form.DriverTable()->rowCount(), 1);
  EXPECT_EQ(Texts(answers).back(), "Are you sure you want to delete driver: QX_TELVAR?");
  // Only the fake driver remains. Its name then picks the driver line when the monitor is added.
  TDriver& driver = model.Drivers()[0];

  // A monitor, named in place.
  form.SelectBaseItem(form.BaseItem(TNodeKind::kMonitors));
  selector->code = driver.name;
  form.AddMonitor();
  ASSERT_EQ(model.Root().Children().size(), 1u);
  TLevel* monitor = model.Root().Children()[0].get();
  // Renaming in the base tree also renames the monitor's item in the dispatch tree.
  TypeName(form.BaseTree(), form.BaseItem(TNodeKind::kMonitor, monitor), "Pump station");
  EXPECT_EQ(monitor->name, "Pump station");
  EXPECT_EQ(form.DispatchItem(monitor)->text(0), "Pump station");

  // Its sub level with a tag.
  form.SelectDispatchItem(form.DispatchItem(monitor));
  form.AddSubLevel();
  ASSERT_EQ(monitor->Children().size(), 1u);
  TLevel* pumps = monitor->Children()[0].get();
  // Setting the dispatch item's text renames the level in the model directly.
  form.DispatchItem(pumps)->setText(0, "Pumps");
  EXPECT_EQ(pumps->name, "Pumps");
  form.SelectDispatchItem(form.DispatchItem(pumps));
  // A sub level shows the tag group and hides the code group.
  EXPECT_FALSE(form.CodeGroup()->isVisibleTo(&form));
  EXPECT_TRUE(form.TagGroup()->isVisibleTo(&form));
  // The tag dialog takes its answers from the tag.* entries, so the new row is named "Pump 7". Its
  // second column shows the text the table gives for the answered type.
  QTest::mouseClick(Button(form, "addTag"), Qt::LeftButton);
  ASSERT_EQ(form.TagTable()->rowCount(), 1);
  EXPECT_EQ(form.TagTable()->item(0, 0)->text(), "Pump 7");
  EXPECT_EQ(form.TagTable()->item(0, 1)->text(), "ERROR");

  // A recipient, put on that level as an operator.
  form.SelectBaseItem(form.BaseItem(TNodeKind::kRecipients));
  form.AddRecipient();
  ASSERT_EQ(model.Recipients().size(), 1u);
  TRecipient& recipient = model.Recipients()[0];
  TypeName(form.BaseTree(), form.BaseItem(TNodeKind::kRecipient, &recipient), "Operator on duty");
  EXPECT_EQ(recipient.name, "Operator on duty");
  // Selecting category 1 of the sub level makes the new level-recipient row belong to that
  // category.
  form.SelectDispatchItem(form.CategoryItem(pumps, 1));
  selector->code = recipient.id + "=";
  QTest::mouseClick(Button(form, "addLevelRecipient"), Qt::LeftButton);
  ASSERT_EQ(form.LevelRecipientTable()->rowCount(), 1);
  EXPECT_EQ(selector->titles.back(), "Select recipient");
  // The row's flags hold the value the test expects for a row added this way.
  EXPECT_EQ(pumps->LevelRecipients()[0]->flags, 251);

  QTest::mouseClick(form.ApplyButton(), Qt::LeftButton);
  // After Apply nothing is left unsaved, so the button is disabled again.
  EXPECT_FALSE(form.ApplyButton()->isEnabled());
  // Closing now offers the restart; the answer Yes restarts (here: the stand-in).
  form.close();
  // Closing after an apply offers the restart, and the answer Yes calls the restart option exactly
  // once.
  EXPECT_EQ(Texts(answers).back(),
            "You need to (re)start the Telvar Service before changes will take effect!\n\nDo you want to (re)start "
            "the Telvar Service?");
  EXPECT_EQ(restarts, 1);
  ::unsetenv("QX_FAKE_DIALOGS");

  // The engine runs exactly that: the tag's alarm reaches the recipient.
  ASSERT_TRUE(engine.Start());
  std::string path;
  // The fake driver records the engine's calls. The tag's path is the last word of an
  // "AddMonitorTag " call; the prefix test uses rfind from position 0, and a later match replaces
  // an earlier one.
  ASSERT_TRUE(EngineInstance::WaitFor([&] {
    for (const std::string& call : engine.fake().Calls()) {
      if (call.rfind("AddMonitorTag ", 0) == 0) path = call.substr(call.rfind(' ') + 1);
    }
    return !path.empty();
  }));
  TTelvarMessage alarm(45000.0);
  // The alarm carries the same path, tag number and category 1 that the recipient was put on, so
  // routing it depends on the stored level-recipient row.
  alarm.origincode = path;
  alarm.tagnumber = 1;
  alarm.type = kTypeError;
  alarm.category = 1;
  alarm.eventtext = "Pump 7 tripped";
  engine.fake().QueueMessage(alarm);
  const int recipient_number = recipient.Number();
  // Only an outgoing message, not a reply, sent to that recipient's number with the alarm's text
  // shows that the routing worked.
  ASSERT_TRUE(EngineInstance::WaitFor([&] {
    for (const auto& send : engine.fake().Sent()) {
      if (!send.is_reply && send.recipient_number == recipient_number && send.record.eventtext == "Pump 7 tripped") {
        return true;
      }
    }
    return false;
  }));
}

// Every form built by NewForm works on the same installation, so a second form sees what an
// earlier one applied.
class PropertiesFormOnFixture : public ::testing::Test {
 protected:
  // Only an elevated form shows the data source button and may open the login. logins_ counts how
  // often the login was asked for.
  std::unique_ptr<TTelvarPropertiesForm> NewForm(bool elevated = false) {
    TTelvarPropertiesForm::Options options;
    options.home = installation_.home();
    options.program_folder = installation_.program_folder();
    options.machine_hive = platform::OpenMachineHiveAt(installation_.home());
    options.elevated = elevated;
    options.select = [this](QWidget* w, const QString& t, const QStringList& l) { return selector_(w, t, l); };
    options.restart = [] { return TServiceRestartResult{true, ""}; };
    options.start_display = [] { return true; };
    // These are the names the form is told are running; the schedule test adds one of them as a
    // local process.
    options.running_names = [] { return std::vector<std::string>{"cron", "sshd", "postgres"}; };
    options.login = [this](QWidget*) { return ++logins_, login_result_; };
    return std::make_unique<TTelvarPropertiesForm>(std::move(options));
  }
  // A monitor and a recipient of the fake driver, added through the model.
  void Populate(TTelvarPropertiesForm& form) {
    // The answers for the fake driver's dialogs are set before anything is added, because each add
    // opens a dialog that reads them.
    installation_.AnswerDialogs({{"driver.result", "19"},
                                 {"driver.summary", "fake driver"},
                                 {"monitor.result", "1"},
                                 {"monitor.summary", "Boiler house PLC, 192.168.10.20"},
                                 {"recipient.result", "255"},
                                 {"recipient.summary", "Pager 0171 555 0100"}});
    // The driver list offers lines starting with the driver code and "=". The monitor and
    // recipient choices offer lines starting with the code and " (", hence the two prefixes.
    selector_.code = "QX_FAKE=";
    form.SelectBaseItem(form.BaseItem(TNodeKind::kDrivers));
    QTest::mouseClick(Button(form, "addDriver"), Qt::LeftButton);
    selector_.code = "QX_FAKE (";
    form.AddMonitor();
    form.AddRecipient();
    // The sub level is added under the new monitor. Nothing is applied here, so all of this stays
    // unsaved.
    form.SelectDispatchItem(form.DispatchItem(form.Model().Root().Children()[0].get()));
    form.AddSubLevel();
  }

  EditorInstallation installation_;
  SelectorScript selector_;
  int logins_ = 0;
  bool login_result_ = false;  // what the login dialog ends with
};

TEST_F(PropertiesFormOnFixture, InPlaceRenamesFollowTheRulesAndNoOnCloseKeepsTheDatabase) {
  auto form = NewForm();
  gui::ScopedBoxAnswerer answers([](const gui::BoxRequest&) { return QMessageBox::Yes; });
  ASSERT_TRUE(form->Start());
  // The data source button stays hidden in a form that is not elevated.
  EXPECT_FALSE(form->ChangeDataSourceButton()->isVisibleTo(form.get()));
  Populate(*form);
  TLevel* monitor = form->Model().Root().Children()[0].get();
  QTreeWidgetItem* item = form->BaseItem(TNodeKind::kMonitor, monitor);
  // A 51-character name is refused with an error box and the old name comes back. The 50-character
  // name just below is accepted, so 50 is the upper limit, inclusive.
  item->setText(0, QString(51, 'x'));
  EXPECT_EQ(Texts(answers).back(), "The monitor name is to long.\nPlease define another name of max. 50 characters.");
  EXPECT_EQ(answers.Requests().back().icon, gui::BoxIcon::kError);
  EXPECT_EQ(item->text(0), "New monitor");
  EXPECT_EQ(monitor->name, "New monitor");
  item->setText(0, QString(50, 'x'));
  EXPECT_EQ(monitor->name, std::string(50, 'x'));

  // Closing with changes: No closes without saving and without the restart question.
  answers.AnswerWith(QMessageBox::No);
  const std::size_t asked = answers.Requests().size();
  EXPECT_TRUE(form->close());
  // Exactly one more box appears: the save question. After No there is no restart offer.
  ASSERT_EQ(answers.Requests().size(), asked + 1);
  EXPECT_EQ(Texts(answers).back(),
            "There are some unsaved changes, do you want to save these changes before closing?");
  EXPECT_EQ(answers.Requests().back().icon, gui::BoxIcon::kWarning);
  // Nothing was saved: the stored driver count is still the installation's own, and no level
  // reached storage.
  TProperties stored(installation_.hive(), installation_.home());
  EXPECT_EQ(ReadInteger(stored, "DrvCnt", 0), 1);
  EXPECT_EQ(ReadInteger(stored, "LevCnt", 0), 0);
}

TEST_F(PropertiesFormOnFixture, AUserWhoIsNotElevatedIsToldWhyTheEditorCloses) {
  // The data source points at a file that does not exist, so Start cannot open the database.
  installation_.hive().Write(platform::kTelvarSection, "DataSource",
                             "Provider=SQLite;Data Source=" + (installation_.home() / "no/such/x.db").string() + ";");
  gui::ScopedBoxAnswerer answers;
  // Without elevation the form explains why it closes and never opens the login.
  EXPECT_FALSE(NewForm(false)->Start());
  ASSERT_EQ(answers.Requests().size(), 2u);
  EXPECT_EQ(Texts(answers)[1],
            "Changing the \"Data Source\" requires that the application is started in system Administator mode!");
  EXPECT_EQ(logins_, 0);
  gui::ScopedBoxAnswerer again;
  // An elevated form opens the login once. It ends with login_result_ false, so Start still fails.
  EXPECT_FALSE(NewForm(true)->Start());
  EXPECT_EQ(logins_, 1);  // the login dialog was cancelled: no further attempt
}

TEST_F(PropertiesFormOnFixture, ChangeDataSourceSavesFirstAndClosesAfterTheLogin) {
  auto form = NewForm(true);
  gui::ScopedBoxAnswerer answers([](const gui::BoxRequest&) { return QMessageBox::Yes; });
  ASSERT_TRUE(form->Start());
  form->show();
  ASSERT_TRUE(form->ChangeDataSourceButton()->isVisible());
  Populate(*form);
  // With unsaved changes, the button first asks whether to save; Yes stores them before the login
  // is opened.
  QTest::mouseClick(form->ChangeDataSourceButton(), Qt::LeftButton);
  ASSERT_EQ(answers.Requests().size(), 1u);
  EXPECT_EQ(Texts(answers)[0],
            "There are some unsaved changes, do you want to save these changes before switching to another "
            "database?");
  EXPECT_EQ(logins_, 1);
  EXPECT_FALSE(form->ApplyButton()->isEnabled());
  EXPECT_TRUE(form->isVisible());  // the login was cancelled: the editor stays
  TProperties stored(installation_.hive(), installation_.home());
  // The stored level count shows the changes were saved before the login.
  EXPECT_EQ(ReadInteger(stored, "LevCnt", 0), 1);

  // A login that stored a new data source closes the editor, without questions.
  login_result_ = true;
  // No changes are left this time, so no question is asked, and a login that succeeds closes the
  // editor.
  QTest::mouseClick(form->ChangeDataSourceButton(), Qt::LeftButton);
  EXPECT_EQ(logins_, 2);
  EXPECT_FALSE(form->isVisible());
  EXPECT_EQ(answers.Requests().size(), 1u);
}

TEST_F(PropertiesFormOnFixture, HeartbeatAndSoundPagesStoreWhatIsEntered) {
  auto form = NewForm();
  gui::ScopedBoxAnswerer answers([](const gui::BoxRequest&) { return QMessageBox::Yes; });
  ASSERT_TRUE(form->Start());
  form->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
  Populate(*form);
  const TRecipient& pager = form->Model().Recipients()[0];

  form->SelectBaseItem(form->BaseItem(TNodeKind::kHeartbeats));
  ClickCheckBox(Named<QCheckBox>(*form, "sendHeartbeats"));
  ASSERT_TRUE(Named<QCheckBox>(*form, "sendHeartbeats").isChecked());
  auto& heartbeat_recipient = Named<QComboBox>(*form, "heartbeatRecipient");
  // The combo box items carry recipient ids as data, so the pager is found by its id.
  heartbeat_recipient.setCurrentIndex(heartbeat_recipient.findData(QString::fromStdString(pager.id)));
  Named<QSpinBox>(*form, "heartbeatInterval").setValue(90);
  ClickCheckBox(Named<QCheckBox>(*form, "databaseHeartbeats"));
  Named<QSpinBox>(*form, "databaseHeartbeatInterval").setValue(300);

  form->SelectBaseItem(form->BaseItem(TNodeKind::kSounds));
  auto& hint_file = Named<QLineEdit>(*form, "soundFile0");
  hint_file.clear();
  // keyClicks types the path key by key, the space included, as a user would.
  QTest::keyClicks(&hint_file, "/opt/sounds/hint 2.wav");
  {
    // The chooser starts at the file the field names; its answer fills the field.
    const QString before = Named<QLineEdit>(*form, "soundFile1").text();
    // The file answerer returns this path and records the chooser's caption, filter and start
    // directory.
    gui::ScopedFileAnswerer files("/opt/sounds/warning.wav");
    QTest::mouseClick(&Named<QPushButton>(*form, "soundBrowse1"), Qt::LeftButton);
    ASSERT_EQ(files.Requests().size(), 1u);
    EXPECT_EQ(files.Requests()[0].caption, "Select Sound File");
    EXPECT_EQ(files.Requests()[0].filter, "Sound Files (*.wav)");
    EXPECT_EQ(files.Requests()[0].directory, before);
    EXPECT_EQ(Named<QLineEdit>(*form, "soundFile1").text(), "/opt/sounds/warning.wav");
  }
  {
    // A cancelled chooser leaves the field as it was.
    const QString before = Named<QLineEdit>(*form, "soundFile2").text();
    // An empty answer stands for a cancelled chooser.
    gui::ScopedFileAnswerer cancelled("");
    QTest::mouseClick(&Named<QPushButton>(*form, "soundBrowse2"), Qt::LeftButton);
    EXPECT_EQ(cancelled.Requests().size(), 1u);
    EXPECT_EQ(Named<QLineEdit>(*form, "soundFile2").text(), before);
  }
  auto& hint_play = Named<QComboBox>(*form, "soundPlay0");
  auto& error_play = Named<QComboBox>(*form, "soundPlay2");
  // The new hint index always differs from the current one: 2 when it is 1, otherwise 1. The error
  // choice is the last index, which the ASSERT below confirms is a change.
  const int hint_choice = hint_play.currentIndex() == 1 ? 2 : 1;
  const int error_choice = error_play.count() - 1;
  ASSERT_NE(error_play.currentIndex(), error_choice);
  hint_play.setCurrentIndex(hint_choice);
  error_play.setCurrentIndex(error_choice);
  form->SelectBaseItem(form->BaseItem(TNodeKind::kSounds));
  gui::testing::SaveScreenshot(*form, "telvareditor-sounds-entered");

  ASSERT_TRUE(form->ApplyButton()->isEnabled());
  QTest::mouseClick(form->ApplyButton(), Qt::LeftButton);
  EXPECT_FALSE(form->ApplyButton()->isEnabled());
  // The stored properties are read back through the same installation the form wrote to.
  TProperties stored(installation_.hive(), installation_.home());
  EXPECT_TRUE(stored.SendHeartbeats());
  EXPECT_EQ(stored.HeartbeatsRecipient(), pager.id);
  EXPECT_EQ(stored.HeartbeatsInterval(), 90);
  EXPECT_TRUE(ReadBool(stored, "DBHeartbeatsCheck", false));
  EXPECT_EQ(ReadInteger(stored, "DBHeartbeatsInterval", 0), 300);
  EXPECT_EQ(ReadText(stored, "HintSoundFile"), "/opt/sounds/hint 2.wav");
  EXPECT_EQ(ReadText(stored, "WarningSoundFile"), "/opt/sounds/warning.wav");
  // Stored repeat counts come from the chosen combo indexes through SoundRepeatCount.
  EXPECT_EQ(stored.HintSoundRepeatCount(), SoundRepeatCount(TSoundKind::kHint, hint_choice));
  EXPECT_EQ(stored.ErrorSoundRepeatCount(), SoundRepeatCount(TSoundKind::kError, error_choice));

  // A window opened on the stored configuration shows the same.
  auto again = NewForm();
  ASSERT_TRUE(again->Start());
  again->SelectBaseItem(again->BaseItem(TNodeKind::kHeartbeats));
  EXPECT_EQ(Named<QComboBox>(*again, "heartbeatRecipient").currentText(), QString::fromStdString(pager.name));
  again->SelectBaseItem(again->BaseItem(TNodeKind::kSounds));
  EXPECT_EQ(Named<QComboBox>(*again, "soundPlay2").currentIndex(), error_choice);
  again->close();
  form->close();
}

TEST_F(PropertiesFormOnFixture, LevelRecipientRowsStoreWhatWasChosen) {
  auto form = NewForm();
  gui::ScopedBoxAnswerer answers([](const gui::BoxRequest&) { return QMessageBox::Yes; });
  ASSERT_TRUE(form->Start());
  form->show();
  Populate(*form);
  form->SelectBaseItem(form->BaseItem(TNodeKind::kRecipients));
  // A second recipient is added so the row can be switched from the selected recipient to another.
  form->AddRecipient();
  TEditorModel& model = form->Model();
  ASSERT_EQ(model.Recipients().size(), 2u);
  const TRecipient& second = model.Recipients()[1];
  TLevel* sub = model.Root().Children()[0]->Children()[0].get();
  // The selector adds the row with the first recipient; the row's combo then moves it to the
  // second.
  selector_.code = model.Recipients()[0].id + "=";
  form->SelectDispatchItem(form->CategoryItem(sub, 2));
  form->AddLevelRecipient();
  QTableWidget* table = form->LevelRecipientTable();
  ASSERT_EQ(table->rowCount(), 1);

  // Columns 0, 2, 3 and 4 of the row hold editing widgets; the casts are checked together below.
  auto* recipient = qobject_cast<QComboBox*>(table->cellWidget(0, 0));
  auto* mode = qobject_cast<QComboBox*>(table->cellWidget(0, 2));
  auto* notifications = qobject_cast<QCheckBox*>(table->cellWidget(0, 3));
  auto* order = qobject_cast<QSpinBox*>(table->cellWidget(0, 4));
  ASSERT_TRUE(recipient && mode && notifications && order);
  recipient->setCurrentIndex(recipient->findData(QString::fromStdString(second.id)));
  // The next mode index, wrapping at the end, always differs from the current one when there is
  // more than one mode.
  const int chosen_mode = (mode->currentIndex() + 1) % mode->count();
  mode->setCurrentIndex(chosen_mode);
  const bool chosen_notifications = !notifications->isChecked();
  // The notification check box is flipped with a real click so the change goes through its signal.
  ClickCheckBox(*notifications);
  ASSERT_EQ(notifications->isChecked(), chosen_notifications);
  order->setValue(7);
  ASSERT_TRUE(form->ApplyButton()->isEnabled());
  QTest::mouseClick(form->ApplyButton(), Qt::LeftButton);

  // A window opened on the stored configuration has the row as chosen.
  auto again = NewForm();
  ASSERT_TRUE(again->Start());
  const TLevel& stored_sub = *again->Model().Root().Children()[0]->Children()[0];
  ASSERT_EQ(stored_sub.LevelRecipients().size(), 1u);
  const TLevelRecipient& row = *stored_sub.LevelRecipients()[0];
  EXPECT_EQ(row.recipient_id, second.id);
  EXPECT_EQ(row.category, 2);
  // The stored flags are the combination LevelRecipientFlags makes of the chosen mode and
  // notification setting.
  EXPECT_EQ(row.flags, LevelRecipientFlags(chosen_mode, chosen_notifications));
  EXPECT_EQ(row.send_order, 7);
  again->SelectDispatchItem(again->CategoryItem(&stored_sub, 2));
  // The reopened table shows the same mode as was stored.
  EXPECT_EQ(qobject_cast<QComboBox*>(again->LevelRecipientTable()->cellWidget(0, 2))->currentIndex(), chosen_mode);
  again->close();
  form->close();
}

// The schedule buttons of the monitor, recipient and local monitor pages open
// the schedule window on their subject.
TEST_F(PropertiesFormOnFixture, ScheduleButtonsOpenTheScheduleWindowOnTheirSubject) {
  auto form = NewForm();
  gui::ScopedBoxAnswerer answers([](const gui::BoxRequest&) { return QMessageBox::Yes; });
  ASSERT_TRUE(form->Start());
  form->show();
  Populate(*form);
  TEditorModel& model = form->Model();
  TLevel* monitor = model.Root().Children()[0].get();
  // The process is added through the model, so the local monitor page lists one entry.
  ASSERT_TRUE(model.AddProcess("sshd"));
  // From here on each schedule window that opens is closed at once, with its title kept.
  ScheduleWindowCloser closer;

  form->SelectBaseItem(form->BaseItem(TNodeKind::kMonitor, monitor));
  QTest::mouseClick(&Named<QPushButton>(*form, "watchdogSchedule"), Qt::LeftButton);
  form->SelectBaseItem(form->BaseItem(TNodeKind::kRecipient, &model.Recipients()[0]));
  QTest::mouseClick(&Named<QPushButton>(*form, "recipientSchedule"), Qt::LeftButton);
  form->SelectBaseItem(form->BaseItem(TNodeKind::kLocalMonitor));
  auto& processes = Named<QListWidget>(*form, "processList");
  ASSERT_EQ(processes.count(), 1);
  processes.setCurrentRow(0);
  QTest::mouseClick(&Named<QPushButton>(*form, "processSchedule"), Qt::LeftButton);

  // Each window is titled with its subject's name, in the order the buttons were clicked.
  EXPECT_EQ(closer.Titles(), (std::vector<QString>{"New monitor", "New recipient", "sshd"}));
  // The form has unsaved changes, so No closes it without saving.
  answers.AnswerWith(QMessageBox::No);
  form->close();
}

TEST_F(PropertiesFormOnFixture, ScreenshotsOfTheMainPages) {
  // The form is elevated so the data source button shows in the screenshots.
  auto form = NewForm(true);
  gui::ScopedBoxAnswerer answers([](const gui::BoxRequest&) { return QMessageBox::Yes; });
  ASSERT_TRUE(form->Start());
  form->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
  Populate(*form);
  TEditorModel& model = form->Model();
  TLevel* monitor = model.Root().Children()[0].get();
  // Setting the item texts renames the monitor, the recipient and the sub level, so the shots show
  // real names.
  form->BaseItem(TNodeKind::kMonitor, monitor)->setText(0, "Boiler house");
  form->BaseItem(TNodeKind::kRecipient, &model.Recipients()[0])->setText(0, "Operator on duty");
  TLevel* sub = monitor->Children()[0].get();
  form->DispatchItem(sub)->setText(0, "Burner");
  selector_.code = model.Recipients()[0].id + "=";
  form->SelectDispatchItem(form->CategoryItem(sub, 1));
  form->AddLevelRecipient();

  struct Shot {
    const char* name;
    std::function<void()> show;
  };
  // Each entry pairs a file name with the action that selects its page before the shot is taken.
  const Shot shots[] = {
      {"telvareditor-title", [&] { form->SelectBaseItem(form->BaseItem(TNodeKind::kDispatcher)); }},
      {"telvareditor-drivers", [&] { form->SelectBaseItem(form->BaseItem(TNodeKind::kDrivers)); }},
      {"telvareditor-sounds", [&] { form->SelectBaseItem(form->BaseItem(TNodeKind::kSounds)); }},
      {"telvareditor-local-monitor", [&] { form->SelectBaseItem(form->BaseItem(TNodeKind::kLocalMonitor)); }},
      {"telvareditor-monitor", [&] { form->SelectBaseItem(form->BaseItem(TNodeKind::kMonitor, monitor)); }},
      {"telvareditor-recipient",
       [&] { form->SelectBaseItem(form->BaseItem(TNodeKind::kRecipient, &model.Recipients()[0])); }},
      {"telvareditor-heartbeats", [&] { form->SelectBaseItem(form->BaseItem(TNodeKind::kHeartbeats)); }},
      {"telvareditor-all-monitors", [&] { form->SelectBaseItem(form->BaseItem(TNodeKind::kMonitors)); }},
      {"telvareditor-level", [&] { form->SelectDispatchItem(form->DispatchItem(sub)); }},
      {"telvareditor-level-recipients", [&] { form->SelectDispatchItem(form->CategoryItem(sub, 1)); }},
  };
  for (const Shot& shot : shots) {
    shot.show();
    QImage image = gui::testing::SaveScreenshot(*form, shot.name);
    // An empty image would mean the shot could not be taken.
    EXPECT_FALSE(image.isNull()) << shot.name;
  }
  EXPECT_TRUE(form->ChangeDataSourceButton()->isVisibleTo(form.get()));
  answers.AnswerWith(QMessageBox::No);
  form->close();
}

}  // namespace
}  // namespace telvar::editor
