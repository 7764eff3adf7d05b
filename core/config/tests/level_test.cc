/*
 * Tests TLevel, the tree of monitors, levels, level recipients and level tags, against both
 * database backends. LevelTest seeds one tree through the fixture. Each test then loads it into a
 * fresh root with or without following links and checks defaults, inheritance, lookups, saving,
 * deletion, ID allocation and cloning. ChildNames gives a level's children in the order the tree
 * keeps them. TDerivedLevel checks that an AddChild override is used at every depth.
 */
#include "core/config/level.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/config/tests/config_fixture.h"

namespace telvar::testing {
namespace {

using ::testing::ElementsAre;

class LevelTest : public ConfigTest {
 protected:
  // Root with two monitors: L1 (processes, sub-levels L1/L2 "beta" and
  // L1/L1 "Alpha", the latter with its own sub-level) and L2 (tag monitor
  // linked to nothing), and L3 linked to L1.
  void SeedTree() {
    // Stored list order is Boiler, Tags, Mirror. Several values are missing, out of range or
    // unparsable on purpose, and the expectations below depend on each of them.
    Seed({{"LevCnt", "3"}, {"LevID1", "L1"}, {"LevID2", "L2"}, {"LevID3", "L3"}, {"LevLastID", "3"},
          {"Name", "Root"}, {"ResponseTime", "120"}, {"Retries", "4"}, {"UseParent", "0"},
          {"L1.Name", "Boiler"}, {"L1.Code", "XX"}, {"L1.Flags", "1"}, {"L1.DrvID", "D2"}, {"L1.Psw", "pw"},
          {"L1.Summary", "sum"}, {"L1.Watchdog", "3"}, {"L1.UseParent", "1"}, {"L1.ResponseTime", "999"},
          {"L1.LevCnt", "2"}, {"L1.LevID1", "L1/L2"}, {"L1.LevID2", "L1/L1"}, {"L1.LevLastID", "2"},
          {"L1/L2.Name", "beta"}, {"L1/L2.UseParent", "0"}, {"L1/L2.ResponseTime", "5000"},
          {"L1/L2.DelayTime", "-5"}, {"L1/L2.StartTime", "28800"}, {"L1/L2.FallBack", "0"},
          {"L1/L1.Name", "Alpha"}, {"L1/L1.Code", "PUMP"}, {"L1/L1.UseParent", "0"},
          {"L1/L1.LevCnt", "1"}, {"L1/L1.LevID1", "L1/L1/L1"},
          {"L1/L1/L1.Name", "deep"}, {"L1/L1/L1.Retries", "9"},
          {"L1/L2.LevRcpCnt", "2"}, {"L1/L2.LevRcpID1", "L1/L2/R1"}, {"L1/L2.LevRcpID2", "L1/L2/R2"},
          {"L1/L2/R1.RcpID", "R5"}, {"L1/L2/R1.Category", "3"}, {"L1/L2/R1.SendOrder", "1"},
          {"L1/L2/R1.Flags", "251"}, {"L1/L2/R2.RcpID", "R6"},
          {"L2.Name", "Tags"}, {"L2.Flags", "2"}, {"L2.LevCnt", "1"}, {"L2.LevID1", "L2/L1"},
          {"L2/L1.Name", "tagged"}, {"L2/L1.Code", "IGNORED"},
          {"L2.LevTagCnt", "1"}, {"L2.LevTagID1", "L2/T1"}, {"L2/T1.Name", "Temp high"}, {"L2/T1.Type", "2"},
          {"L2/T1.Summary", "40 C"},
          {"L3.Name", "Mirror"}, {"L3.LinkedTo", "L1"}, {"L3.WatchdogTimeout", "x"}},
         {{"L1", {"<m/>"}}, {"L2/T1", {"<t/>"}}});
  }
};

std::vector<std::string> ChildNames(const TLevel& level) {
  std::vector<std::string> names;
  for (const auto& child : level.Children()) names.push_back(child->name);
  return names;
}

TEST_P(LevelTest, LoadsTheTreeWithDefaultsAndInheritance) {
  SeedTree();
  auto properties = Open();
  TLevel root(nullptr, "");
  root.Load(*properties, true);

  EXPECT_EQ(root.Depth(), 1);
  EXPECT_EQ(root.name, "Root");
  EXPECT_EQ(root.response_time, 120);
  // Children come back ordered by name, not by their position in LevCnt/LevID.
  EXPECT_THAT(ChildNames(root), ElementsAre("Boiler", "Mirror", "Tags"));

  // Lookup by name ignores case.
  TLevel* boiler = root.FindChildByName("boiler");
  ASSERT_NE(boiler, nullptr);
  EXPECT_EQ(boiler->Depth(), 2);
  EXPECT_EQ(boiler->code, "L1");  // monitors never read a code
  EXPECT_EQ(boiler->response_time, 120);  // use parent wins over its own 999
  EXPECT_EQ(boiler->retries, 4);
  EXPECT_EQ(boiler->flags, 1);
  EXPECT_EQ(boiler->driver_id, "D2");
  EXPECT_EQ(boiler->password, "pw");
  EXPECT_EQ(boiler->summary, "sum");
  EXPECT_TRUE(boiler->watchdog);
  // No WatchdogTimeout is stored, so 25 is the value expected when none is given.
  EXPECT_EQ(boiler->watchdog_timeout, 25);
  EXPECT_EQ(boiler->properties_document, "<m/>");
  EXPECT_THAT(ChildNames(*boiler), ElementsAre("Alpha", "beta"));

  TLevel* beta = boiler->FindChildByName("BETA");
  ASSERT_NE(beta, nullptr);
  EXPECT_EQ(beta->ID(), "L1/L2");
  EXPECT_EQ(beta->code, "L2");  // from the ID when none is stored
  EXPECT_EQ(beta->CodePath(), "L1/L2");
  // The stored 5000 comes back as 3600, the stored -5 as 0, and StartTime 28800 seconds as hour 8.
  EXPECT_EQ(beta->response_time, 3600);
  EXPECT_EQ(beta->delay_time, 0);
  EXPECT_EQ(beta->start_hour, 8);
  EXPECT_EQ(beta->end_hour, 24);
  // UseParent is 0 and no Retries is stored, so 2 is expected rather than the root's 4.
  EXPECT_EQ(beta->retries, 2);
  EXPECT_FALSE(beta->fall_back);
  EXPECT_EQ(beta->flags, 1);  // inherited from the monitor
  ASSERT_EQ(beta->LevelRecipients().size(), 2u);
  const TLevelRecipient& first = *beta->LevelRecipients()[0];
  EXPECT_EQ(first.id, "L1/L2/R1");
  EXPECT_EQ(first.recipient_id, "R5");
  EXPECT_EQ(first.category, 3);
  EXPECT_EQ(first.send_order, 1);
  EXPECT_EQ(first.flags, 251);
  // The second entry stores no Flags and reads 0, unlike the 251 a newly added recipient gets.
  EXPECT_EQ(beta->LevelRecipients()[1]->flags, 0);

  TLevel* alpha = boiler->FindChildByName("Alpha");
  EXPECT_EQ(alpha->code, "PUMP");
  EXPECT_EQ(alpha->response_time, 0);  // own value, missing: 0
  TLevel* deep = alpha->Children().at(0).get();
  EXPECT_TRUE(deep->use_parent);  // no stored flag and no response time of its own
  EXPECT_EQ(deep->retries, 2);    // so the parent's values win over its own 9
  // Each segment is that level's code: the monitor's ID-derived L1, Alpha's stored PUMP, then
  // deep's own ID tail.
  EXPECT_EQ(deep->CodePath(), "L1/PUMP/L1");
  EXPECT_EQ(deep->Depth(), 4);

  TLevel* tags = root.FindChildByName("Tags");
  ASSERT_EQ(tags->LevelTags().size(), 1u);
  const TLevelTag& tag = *tags->LevelTags()[0];
  EXPECT_EQ(tag.name, "Temp high");
  EXPECT_EQ(tag.type, 2);
  // No Category is stored for the tag; the test expects 2.
  EXPECT_EQ(tag.category, 2);
  EXPECT_EQ(tag.summary, "40 C");
  EXPECT_EQ(tag.properties_document, "<t/>");
  EXPECT_EQ(tags->Children().at(0)->code, "L1");  // levels under a tag monitor read no code
}

TEST_P(LevelTest, LinkedMonitorShowsItsTargetOnlyWhenFollowingLinks) {
  SeedTree();
  auto properties = Open();
  TLevel engine_root(nullptr, "");
  engine_root.Load(*properties, true);
  TLevel editor_root(nullptr, "");
  editor_root.Load(*properties, false);

  TLevel* mirror = engine_root.FindChildByName("Mirror");
  // When links are followed, Mirror shows L1's children, and those copies have Mirror as their
  // parent.
  EXPECT_THAT(ChildNames(*mirror), ElementsAre("Alpha", "beta"));
  EXPECT_EQ(mirror->Children()[0]->Parent(), mirror);
  EXPECT_EQ(mirror->code, "L3");
  EXPECT_TRUE(editor_root.FindChildByName("Mirror")->Children().empty());
  // The linked-to ID matches without regard to case.
  EXPECT_TRUE(engine_root.IsAnyChildLinkedTo("l1"));
  EXPECT_FALSE(engine_root.IsAnyChildLinkedTo("L2"));
}

TEST_P(LevelTest, QueriesOverTheTree) {
  SeedTree();
  auto properties = Open();
  TLevel root(nullptr, "");
  root.Load(*properties, false);
  TLevel* beta = root.FindChildByName("Boiler")->FindChildByName("beta");
  // Driver IDs match without regard to case.
  EXPECT_EQ(root.FindChildMonitorByDriverID("d2"), root.FindChildByName("Boiler"));
  EXPECT_EQ(root.FindChildMonitorByDriverID("D9"), nullptr);
  EXPECT_EQ(beta->FindLevelRecipient("r5", 1), beta->LevelRecipients()[0].get());
  EXPECT_EQ(beta->FindLevelRecipient("R5", 0), nullptr);
  // R6 stores no SendOrder, so it counts under 0, and R5 counts under 1.
  EXPECT_EQ(beta->CountLevelRecipients(0), 1);
  EXPECT_EQ(beta->CountLevelRecipients(1), 1);
  // The path joins level names from the root down; an unused recipient gives "".
  EXPECT_EQ(root.RecipientUsagePath("R6"), "Root/Boiler/beta");
  EXPECT_EQ(root.RecipientUsagePath("R7"), "");

  TDriver driver;
  root.FindChildByName("Boiler")->SetMonitorDriver(&driver);
  // A level without its own driver takes the nearest ancestor's; the root has none.
  EXPECT_EQ(beta->MonitorDriver(), &driver);
  EXPECT_EQ(root.MonitorDriver(), nullptr);
}

// Stored lists that name an empty ID, the level itself or an ancestor are
// skipped: loading neither writes to the store nor recurses without end.
TEST_P(LevelTest, MalformedListsDoNotLoop) {
  // LevID2 is missing, L1 lists itself, L1/L1 lists its ancestor L1, and LevRcpCnt claims an entry
  // that has no ID. The snapshot taken next proves loading adds no keys for any of these.
  Seed({{"LevCnt", "3"}, {"LevID1", "L1"}, {"LevID3", "L2"},
        {"L1.Name", "a"}, {"L1.LevCnt", "2"}, {"L1.LevID1", "L1"}, {"L1.LevID2", "L1/L1"},
        {"L1/L1.Name", "b"}, {"L1/L1.LevCnt", "1"}, {"L1/L1.LevID1", "L1"},
        {"L1/L1.LevRcpCnt", "1"}, {"L2.Name", "c"}});
  auto properties = Open();
  std::vector<std::string> before = properties->ListValues("");
  TLevel root(nullptr, "");
  root.Load(*properties, true);
  EXPECT_THAT(ChildNames(root), ElementsAre("a", "c"));
  EXPECT_THAT(ChildNames(*root.Children()[0]), ElementsAre("b"));
  EXPECT_TRUE(root.Children()[0]->Children()[0]->Children().empty());
  EXPECT_TRUE(root.Children()[0]->Children()[0]->LevelRecipients().empty());
  EXPECT_EQ(properties->ListValues(""), before);
}

// What the editor builds is what the engine loads after a save.
TEST_P(LevelTest, EditorTreeSurvivesSaveAndLoad) {
  {
    // The block ends this TProperties before the reload, so the second Open reads only what the
    // save put into the database.
    auto properties = Open();
    TLevel root(nullptr, "");
    // An empty ID asks for a new one, taken from the parent's list counter.
    TLevel* monitor = root.AddChild("", *properties, false);
    EXPECT_EQ(monitor->ID(), "L1");
    monitor->name = "Boiler";
    monitor->flags = 0x01;
    monitor->driver_id = "D1";
    monitor->watchdog = true;
    monitor->watchdog_timeout = 40;
    monitor->password = "channel";
    monitor->linked_to = "";
    monitor->properties_document = "<m a=\"1\"/>";
    // Monitors save no code; L1.Code reads "" after the save and the code comes back as "L1".
    monitor->code = "IGNORED";
    TLevel* level = monitor->AddChild("", *properties, false);
    EXPECT_EQ(level->ID(), "L1/L1");
    level->name = "Shift";
    level->code = "SHIFT";
    level->use_parent = false;
    level->response_time = 600;
    level->start_hour = 6;
    level->end_hour = 22;
    level->retries = 3;
    TLevelRecipient* recipient = level->AddLevelRecipient("", *properties);
    EXPECT_EQ(recipient->id, "L1/L1/R1");
    EXPECT_EQ(recipient->flags, 251);
    recipient->recipient_id = "R2";
    recipient->send_order = 2;
    TLevelTag* tag = level->AddLevelTag("", *properties);
    EXPECT_EQ(tag->id, "L1/L1/T1");
    tag->name = "Level low";
    tag->properties_document = "<t/>";
    // root.Save only writes the tree into TProperties; properties->Save then stores it in the
    // database.
    root.Save(*properties);
    ASSERT_EQ(properties->Save(), kResultDone) << properties->LastError();
  }
  auto properties = Open();
  EXPECT_EQ(ReadText(*properties, "L1.Code"), "");
  // Hours are stored as seconds: 6 * 3600 = 21600.
  EXPECT_EQ(ReadText(*properties, "L1/L1.StartTime"), "21600");
  TLevel root(nullptr, "");
  root.Load(*properties, true);
  ASSERT_EQ(root.Children().size(), 1u);
  const TLevel& monitor = *root.Children()[0];
  EXPECT_EQ(monitor.name, "Boiler");
  EXPECT_EQ(monitor.code, "L1");
  EXPECT_TRUE(monitor.watchdog);
  EXPECT_EQ(monitor.watchdog_timeout, 40);
  EXPECT_EQ(monitor.password, "channel");
  // The stored Psw is sealed, so the raw value differs while the loaded password matches.
  EXPECT_NE(ReadText(*properties, "L1.Psw"), "channel");
  EXPECT_EQ(monitor.properties_document, "<m a=\"1\"/>");
  const TLevel& level = *monitor.Children().at(0);
  EXPECT_EQ(level.code, "SHIFT");
  EXPECT_FALSE(level.use_parent);
  EXPECT_EQ(level.response_time, 600);
  EXPECT_EQ(level.start_hour, 6);
  EXPECT_EQ(level.end_hour, 22);
  EXPECT_EQ(level.retries, 3);
  // The level stores no flags and inherits the monitor's 0x01.
  EXPECT_EQ(level.flags, 0x01);
  ASSERT_EQ(level.LevelRecipients().size(), 1u);
  EXPECT_EQ(level.LevelRecipients()[0]->recipient_id, "R2");
  EXPECT_EQ(level.LevelRecipients()[0]->send_order, 2);
  EXPECT_EQ(level.LevelRecipients()[0]->flags, 251);
  ASSERT_EQ(level.LevelTags().size(), 1u);
  EXPECT_EQ(level.LevelTags()[0]->name, "Level low");
  EXPECT_EQ(level.LevelTags()[0]->properties_document, "<t/>");
}

TEST_P(LevelTest, DeletingALevelRemovesItsSubtreeOnly) {
  // L10 and its schedule section share the text "L1" with the deleted monitor, and must survive.
  Seed({{"LevCnt", "2"}, {"LevID1", "L1"}, {"LevID2", "L10"}, {"LevLastID", "10"},
        {"L1.Name", "one"}, {"L1.LevCnt", "1"}, {"L1.LevID1", "L1/L2"},
        {"L1/L2.Name", "two"}, {"L1/L2.LevRcpCnt", "1"}, {"L1/L2.LevRcpID1", "L1/L2/R1"},
        {"L1/L2/R1.RcpID", "R1"}, {"L1/L2/R1.Flags", "251"},
        {"L10.Name", "ten"}},
       {{"MonitorsSchedules", {"[L1]", "Name=one", "[L10]", "Name=ten"}}});
  auto properties = Open();
  TLevel root(nullptr, "");
  root.Load(*properties, false);
  TLevel* one = root.FindChildByName("one");
  EXPECT_EQ(root.DeleteChild(one, *properties), kResultDone);
  // A second delete of the same level finds nothing.
  EXPECT_EQ(root.DeleteChild(one, *properties), kResultNotFound);
  EXPECT_THAT(ChildNames(root), ElementsAre("ten"));
  for (const char* gone : {"L1.Name", "L1.LevCnt", "L1/L2.Name", "L1/L2/R1.RcpID", "L1/L2/R1.Flags"}) {
    EXPECT_EQ(ReadText(*properties, gone), "") << gone;
  }
  EXPECT_EQ(ReadText(*properties, "L10.Name"), "ten");
  EXPECT_EQ(ReadText(*properties, "LevCnt"), "1");
  EXPECT_EQ(ReadText(*properties, "LevID1"), "L10");
  // Deleting a monitor also drops its section from the monitors' schedules.
  EXPECT_THAT(properties->Schedules(ScheduleKind::kMonitors).ReadSections(), ElementsAre("L10"));
  // LevLastID was 10, so the next monitor is L11, not L2.
  EXPECT_EQ(root.AddChild("", *properties, false)->ID(), "L11");
}

TEST_P(LevelTest, NewIdsAreNeverReused) {
  auto properties = Open();
  TLevel root(nullptr, "");
  TLevel* first = root.AddChild("", *properties, false);
  EXPECT_EQ(first->ID(), "L1");
  TLevelRecipient* recipient = first->AddLevelRecipient("", *properties);
  EXPECT_EQ(first->DeleteLevelRecipient(recipient->id, *properties), kResultDone);
  // The deleted L1/R1 is not reused; the next recipient is L1/R2.
  EXPECT_EQ(first->AddLevelRecipient("", *properties)->id, "L1/R2");
  EXPECT_EQ(root.DeleteChild(first, *properties), kResultDone);
  EXPECT_EQ(root.AddChild("", *properties, false)->ID(), "L2");
  EXPECT_EQ(ReadText(*properties, "LevCnt"), "1");
  EXPECT_EQ(ReadText(*properties, "LevID1"), "L2");
}

// Pasting a level into its own sub-tree copies the tree as it was.
TEST_P(LevelTest, CloneIntoOwnSubtreeCopiesTheSourceOnce) {
  // The copy is created under Below, inside the source's own sub-tree. Cloning must copy the
  // source as it was, not descend into the copy.
  auto properties = Open();
  TLevel root(nullptr, "");
  TLevel* monitor = root.AddChild("", *properties, false);
  monitor->AddChild("", *properties, false);
  TLevel* source = monitor->AddChild("", *properties, false);
  ASSERT_EQ(source->ID(), "L1/L2");
  source->name = "Source";
  // A code equal to the ID's last segment counts as taken from the ID, so it is renumbered on
  // copy. KEEP is copied as it is.
  source->code = "L2";  // as loaded: the code its ID gives
  source->use_parent = false;
  source->retries = 7;
  source->AddLevelRecipient("", *properties)->recipient_id = "R4";
  source->AddLevelTag("", *properties)->name = "tag";
  TLevel* below = source->AddChild("", *properties, false);
  below->name = "Below";
  below->code = "KEEP";

  TLevel* copy = below->AddChild("", *properties, false);
  copy->CloneFrom(*source, *properties);

  EXPECT_EQ(copy->ID(), "L1/L2/L1/L1");
  EXPECT_EQ(copy->name, "Source");
  EXPECT_EQ(copy->code, "L1");  // a code taken from the ID follows the new ID
  EXPECT_EQ(copy->retries, 7);
  ASSERT_EQ(copy->LevelRecipients().size(), 1u);
  EXPECT_EQ(copy->LevelRecipients()[0]->id, "L1/L2/L1/L1/R1");
  EXPECT_EQ(copy->LevelRecipients()[0]->recipient_id, "R4");
  EXPECT_EQ(copy->LevelTags().at(0)->name, "tag");
  // The copied Below has no children, because the copy itself is left out.
  ASSERT_EQ(copy->Children().size(), 1u);  // "Below", without the copy itself
  const TLevel& copied_below = *copy->Children()[0];
  EXPECT_EQ(copied_below.name, "Below");
  EXPECT_EQ(copied_below.code, "KEEP");
  EXPECT_TRUE(copied_below.Children().empty());
}

// A derived tree gets children of its own class all the way down.
class TDerivedLevel : public TLevel {
 public:
  using TLevel::TLevel;
  // ChildIdFor turns an empty ID into a new one. AdoptChild is told whether an existing ID was
  // given, and follows links only when asked.
  TLevel* AddChild(std::string_view id, TProperties& store, bool follow_links) override {
    return AdoptChild(std::make_unique<TDerivedLevel>(this, ChildIdFor(id, store)), store, !id.empty(),
                      follow_links);
  }
};

TEST_P(LevelTest, DerivedTreesBuildTheirOwnChildren) {
  SeedTree();
  auto properties = Open();
  TDerivedLevel root(nullptr, "");
  root.Load(*properties, true);
  int levels = 0;
  std::function<void(const TLevel&)> visit = [&](const TLevel& level) {
    EXPECT_NE(dynamic_cast<const TDerivedLevel*>(&level), nullptr) << level.ID();
    ++levels;
    for (const auto& child : level.Children()) visit(*child);
  };
  visit(root);
  // 11 levels: root, Boiler, beta, Alpha, deep, Tags, tagged and Mirror, plus Mirror's followed
  // copies of Alpha, beta and deep.
  EXPECT_EQ(levels, 11);
}

// Every LevelTest runs once per backend, named by BackendName.
INSTANTIATE_TEST_SUITE_P(Backends, LevelTest, ::testing::Values(Backend::kSQLite, Backend::kPostgreSQL), BackendName);

}  // namespace
}  // namespace telvar::testing
