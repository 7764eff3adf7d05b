// telvardisplay's window against telvarengine as a real process (with the
// fake driver): alarms posted on the engine's socket reach the right sheets
// and the tree, the operator's "Action" reaches the engine as a reply signed
// with the login name, and an engine that stops and
// starts again gives the "not running" entry and then clears it.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QAction>
#include <QMenu>
#include <QTableWidget>
#include <QTest>
#include <QTreeWidget>

#include "display/display_window.h"
#include "engine/tests/engine_instance.h"
#include "gui/message_boxes.h"
#include "platform/process.h"

namespace telvar::display {
namespace {

using namespace std::chrono_literals;
using telvar::testing::EngineInstance;

class SilentPlayer : public TSoundPlayer {
 public:
  bool IsPlaying() const override { return false; }
  void Play(const std::string&) override {}
  void Stop() override {}
};

bool Until(const std::function<bool()>& condition, int milliseconds = 30000) {
  return QTest::qWaitFor(condition, milliseconds);
}

bool SheetShows(const QTableWidget* sheet, const QString& text) {
  for (int row = 0; row < sheet->rowCount(); ++row) {
    if (sheet->item(row, 5) != nullptr && sheet->item(row, 5)->text() == text) return true;
  }
  return false;
}

TEST(DisplayAgainstEngine, ShowsAlarmsSendsTheOperatorsActionAndOutlivesARestart) {
  EngineInstance engine;
  engine.hive().Write(platform::kTelvarSection, "Version", "5.0");
  engine.StoreConfig(engine.NewConfig());
  // The client library of this process finds the installation through it.
  ::setenv("TELVAR_HOME", engine.home().c_str(), 1);
  ASSERT_TRUE(engine.Start());

  TDisplayOptions options;
  options.home = engine.home();
  options.user_hive = std::make_unique<platform::IniFileHive>(engine.home() / "user.ini");
  options.player = std::make_unique<SilentPlayer>();
  TDisplayWindow window(std::move(options));
  ASSERT_TRUE(Until([&] { return window.EngineConnected(); }));

  TTelvarMessage error;
  error.type = kTypeError;
  error.eventtext = "Boiler pressure high";
  std::optional<TTelvarMessage> posted = engine.Post(error);
  ASSERT_TRUE(posted);
  const int number = posted->sequencenumber;
  TTelvarMessage warning;
  warning.type = kTypeWarning;
  warning.eventtext = "Filter clogged";
  ASSERT_TRUE(engine.Post(warning));

  ASSERT_TRUE(Until([&] {
    return SheetShows(window.Sheet(TSheet::kErrors), "Boiler pressure high") &&
           SheetShows(window.Sheet(TSheet::kWarnings), "Filter clogged");
  }));
  EXPECT_TRUE(SheetShows(window.Sheet(TSheet::kErrorsAndWarnings), "Boiler pressure high"));
  EXPECT_FALSE(SheetShows(window.Sheet(TSheet::kErrors), "Filter clogged"));
  EXPECT_TRUE(SheetShows(window.Sheet(TSheet::kAll), "Filter clogged"));
  EXPECT_GE(window.Tree()->topLevelItemCount(), 2);

  // "Action" from the menu; a single alarm is not asked about.
  gui::ScopedBoxAnswerer answers([](const gui::BoxRequest&) { return QMessageBox::Yes; });
  ASSERT_TRUE(window.OpenActionMenu({number}, QPoint(20, 20)));
  QAction* action = nullptr;
  for (QAction* item : window.ActionMenu()->actions()) {
    if (item->text().toStdString() == MenuCaption(kReplyAction)) action = item;
  }
  ASSERT_NE(action, nullptr);
  action->trigger();
  window.ActionMenu()->close();
  EXPECT_TRUE(answers.Requests().empty());
  EXPECT_EQ(window.Messages().Find(number)->message.status, kStatusReply + kReplyAction);

  const std::string user = platform::EffectiveUserName();
  ASSERT_TRUE(Until([&] { return telvar::testing::QueriedStatus(engine, number) == kKindActionTaken; }));
  // The engine shows the reply to operators: a reply child signed with the login name.
  auto reply_child = [&]() -> QTreeWidgetItem* {
    for (int i = 0; i < window.Tree()->topLevelItemCount(); ++i) {
      QTreeWidgetItem* node = window.Tree()->topLevelItem(i);
      if (node->data(0, Qt::UserRole).toInt() != number) continue;
      for (int c = 0; c < node->childCount(); ++c) {
        if (node->child(c)->text(3) == " Action taken replied by:") return node->child(c);
      }
    }
    return nullptr;
  };
  ASSERT_TRUE(Until([&] { return reply_child() != nullptr; }));
  EXPECT_EQ(reply_child()->text(4).toStdString(), user);
  // The engine's own state comes back to the display: action taken.
  ASSERT_TRUE(Until([&] { return window.Messages().Find(number)->message.status == kKindActionTaken; }));

  // The engine goes away and comes back.
  ASSERT_TRUE(engine.Stop().has_value());
  ASSERT_TRUE(Until([&] { return window.Messages().Find(kNotRunningSequenceNumber) != nullptr; }));
  EXPECT_FALSE(window.EngineConnected());
  // Started without the fixture's own probe: it fetches with this process's
  // id, which is the display's, and would take the display's answer 51.
  engine.Launch();
  ASSERT_TRUE(Until([&] { return window.Messages().Find(kNotRunningSequenceNumber) == nullptr; }));
  EXPECT_TRUE(window.EngineConnected());
  // The open alarms are shown again from the engine's new queue.
  EXPECT_TRUE(Until([&] { return SheetShows(window.Sheet(TSheet::kErrors), "Boiler pressure high"); }));
}

}  // namespace
}  // namespace telvar::display
