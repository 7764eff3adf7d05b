/*
 * Runs the properties object against both storage backends. Each test seeds values and named
 * documents through the fixture, opens a properties object with Open, and checks what its read,
 * write, delete, save, schedule and driver-binding calls return. ReadText and ReadDocument fetch
 * single entries by key from an open object, so tests can see the raw text behind the parsed
 * lists. The round-trip tests save and then open a second object over the same store to prove the
 * values were persisted. The suite is instantiated once per backend, so each expectation must hold
 * for SQLite and PostgreSQL alike.
 */
#include "core/config/properties.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/config/secret.h"
#include "core/config/tests/config_fixture.h"
#include "core/driver_binder.h"
#include "core/message.h"
#include "core/schedule/schedule.h"
#include "platform/home.h"
#include "testing/fake_driver/fake_driver_control.h"

namespace telvar::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Empty subclass, so the fixture's seeding, opening, hive and clock members serve a suite
// parameterised by backend.
class PropertiesTest : public ConfigTest {};

// Collects recipient names in the list's own order, so ElementsAre can check the order the list
// keeps.
std::vector<std::string> Names(const TRecipientList& list) {
  std::vector<std::string> names;
  for (const auto& r : list.Items()) names.push_back(r->name);
  return names;
}

// Seeds three driver slots with the second one absent and one unparsable flags value. It also
// seeds five recipients whose OnlyIfSched values are 2, -1, 1, a word and 0, to pin down how loose
// stored text is read.
TEST_P(PropertiesTest, ReadsDriversAndRecipients) {
  Seed({{"DrvCnt", "3"}, {"DrvID1", "D7"}, {"DrvID3", "D2"},  // entry 2 missing
        {"D7.Name", "Modem"}, {"D7.Desc", "SMS"}, {"D7.Summary", "COM1"}, {"D7.ModuleName", "QX_SMS"},
        {"D7.Flags", "17"}, {"D2.Flags", "not a number"},
        {"RcpCnt", "5"}, {"RcpID1", "R1"}, {"RcpID2", "R2"}, {"RcpID3", "R3"}, {"RcpID4", "R4"}, {"RcpID5", "R5"},
        {"R1.Name", "zulu"}, {"R1.Psw", "secret"}, {"R1.DrvID", "D7"}, {"R1.Flags", "246"},
        {"R1.Summary", "+49"}, {"R1.OnlyIfSched", "2"},
        {"R2.Name", "alpha"}, {"R2.OnlyIfSched", "-1"},
        {"R3.Name", "Mike"}, {"R3.OnlyIfSched", "1"},
        {"R4.Name", "echo"}, {"R4.OnlyIfSched", "yes"},
        {"R5.Name", "Bravo"}, {"R5.OnlyIfSched", "0"}},
       {{"D7", {"<properties driver=\"qx_sms\">", "</properties>"}}, {"R1", {"<r/>"}}});
  auto properties = Open();

  TDriverList drivers;
  // Passing false leaves modules unbound, which is why binder is null below;
  // ReadDriversBindsModules covers the bound case.
  properties->ReadDrivers(drivers, false);
  ASSERT_EQ(drivers.size(), 3u);
  EXPECT_EQ(drivers[0].id, "");  // sorted by ID; the missing entry gives an empty one
  EXPECT_EQ(drivers[1].id, "D2");
  // Flags stored as "not a number" read as zero rather than failing the read.
  EXPECT_EQ(drivers[1].flags, 0);
  // Lookup ignores letter case: "d7" finds the driver stored as D7, and Number() gives 7 for that
  // ID.
  TDriver* modem = drivers.Find("d7");
  ASSERT_NE(modem, nullptr);
  EXPECT_EQ(modem->Number(), 7);
  EXPECT_EQ(modem->name, "Modem");
  EXPECT_EQ(modem->description, "SMS");
  EXPECT_EQ(modem->summary, "COM1");
  EXPECT_EQ(modem->module_name, "QX_SMS");
  EXPECT_EQ(modem->flags, 17);
  // The two stored document lines come back joined by one newline.
  EXPECT_EQ(modem->properties_document, "<properties driver=\"qx_sms\">\n</properties>");
  EXPECT_EQ(modem->binder, nullptr);

  TRecipientList recipients;
  properties->ReadRecipients(recipients);
  // The list comes back ordered by name ignoring letter case, not in RcpID order.
  EXPECT_THAT(Names(recipients), ElementsAre("alpha", "Bravo", "echo", "Mike", "zulu"));
  TRecipient* zulu = recipients.FindById("r1");
  ASSERT_NE(zulu, nullptr);
  EXPECT_EQ(zulu->password, "secret");
  EXPECT_EQ(zulu->driver_id, "D7");
  EXPECT_EQ(zulu->flags, 246);
  EXPECT_EQ(zulu->summary, "+49");
  EXPECT_EQ(zulu->properties_document, "<r/>");
  EXPECT_EQ(recipients.FindById("R9"), nullptr);
  // Only the stored values 2 and 1 count as scheduled; -1, 0 and a non-number all read as false.
  struct Case {
    const char* id;
    bool only_if_scheduled;
  };
  for (const Case& c : {Case{"R1", true}, Case{"R2", false}, Case{"R3", true}, Case{"R4", false}, Case{"R5", false}}) {
    EXPECT_EQ(recipients.FindById(c.id)->only_if_scheduled, c.only_if_scheduled) << c.id;
  }
}

// The editor's changes survive a save and a fresh load.
TEST_P(PropertiesTest, SaveAndLoadRoundTrip) {
  {
    auto properties = Open();
    // A fresh configuration names the dispatcher after the computer.
    EXPECT_EQ(properties->DispatcherName(), ComputerName());
    properties->SetDispatcherName("Plant North");
    // LocalProcesses returns a mutable reference, so assigning to it edits the object's list
    // directly.
    properties->LocalProcesses() = {"a.out", "b.out", "c.out"};
    properties->SetTcpPort(5000);
    properties->EditSchedules(ScheduleKind::kRecipients).SetText("[R1]\nName=Anna\n");
    TDriver driver;
    // In an empty configuration this yields D1, which the second block checks.
    driver.id = properties->NewDriverID();
    driver.name = "Serial";
    driver.module_name = "QX_Serial";
    driver.flags = 0x11;
    driver.properties_document = "<properties driver=\"qx_serial\"/>";
    properties->WriteDriver(driver);
    TRecipient recipient;
    recipient.id = properties->NewRecipientID();
    recipient.name = "Anna";
    recipient.driver_id = driver.id;
    recipient.only_if_scheduled = true;
    properties->WriteRecipient(recipient);
    // LastError is streamed so that a failing save shows its reason.
    ASSERT_EQ(properties->Save(), kResultDone) << properties->LastError();
  }
  {
    // A second object over the same store proves the values were written, not just held in memory.
    auto properties = Open();
    EXPECT_EQ(properties->DispatcherName(), "Plant North");
    EXPECT_THAT(properties->LocalProcesses(), ElementsAre("a.out", "b.out", "c.out"));
    EXPECT_EQ(properties->TcpPort(), 5000);
    // Text set through EditSchedules reads back through Schedules as an INI section.
    EXPECT_EQ(properties->Schedules(ScheduleKind::kRecipients).ReadString("R1", "Name", ""), "Anna");
    TDriverList drivers;
    properties->ReadDrivers(drivers, false);
    ASSERT_EQ(drivers.size(), 1u);
    EXPECT_EQ(drivers[0].id, "D1");
    EXPECT_EQ(drivers[0].properties_document, "<properties driver=\"qx_serial\"/>");
    TRecipientList recipients;
    properties->ReadRecipients(recipients);
    ASSERT_EQ(recipients.size(), 1u);
    EXPECT_EQ(recipients[0].driver_id, "D1");
    EXPECT_TRUE(recipients[0].only_if_scheduled);

    // A shorter process list leaves no stale entries behind.
    properties->LocalProcesses() = {"z.out"};
    ASSERT_EQ(properties->Save(), kResultDone);
  }
  auto properties = Open();
  // The raw key LocalProcess1 checks that saving the shorter list removed the stored entries
  // beyond it.
  EXPECT_THAT(properties->LocalProcesses(), ElementsAre("z.out"));
  EXPECT_EQ(ReadText(*properties, "LocalProcess1"), "");
}

// After R2 is deleted, the later IDs shift down so that RcpID1..RcpCnt stay gapless. RcpLastID
// stays 3, so the next new ID is R4 and the deleted ID is not handed out again.
TEST_P(PropertiesTest, DeletingARecipientKeepsTheListDenseAndItsScheduleGoes) {
  Seed({{"RcpCnt", "3"}, {"RcpID1", "R1"}, {"RcpID2", "R2"}, {"RcpID3", "R3"}, {"RcpLastID", "3"},
        {"R1.Name", "one"}, {"R2.Name", "two"}, {"R2.Flags", "6"}, {"R3.Name", "three"}},
       {{"R2", {"<doc/>"}}, {"RecipientsSchedules", {"[R2]", "Name=two", "[R3]", "Name=three"}}});
  auto properties = Open();
  EXPECT_EQ(properties->DeleteRecipient("R2"), kResultDone);
  // Deleting the same ID a second time reports not-found instead of succeeding quietly.
  EXPECT_EQ(properties->DeleteRecipient("R2"), kResultNotFound);
  EXPECT_EQ(ReadText(*properties, "RcpID1"), "R1");
  EXPECT_EQ(ReadText(*properties, "RcpID2"), "R3");
  EXPECT_EQ(ReadText(*properties, "RcpCnt"), "2");
  EXPECT_EQ(ReadText(*properties, "RcpLastID"), "3");
  // The recipient's values, its document and its schedule section all go with it.
  EXPECT_EQ(ReadText(*properties, "R2.Name"), "");
  EXPECT_EQ(ReadDocument(*properties, "R2"), "");
  EXPECT_THAT(properties->Schedules(ScheduleKind::kRecipients).ReadSections(), ElementsAre("R3"));
  EXPECT_EQ(properties->NewRecipientID(), "R4");
}

// Passwords never reach the database in the clear; the key stays on the machine.
TEST_P(PropertiesTest, PasswordsAreStoredSealed) {
  {
    auto properties = Open();
    TRecipient recipient;
    recipient.id = properties->NewRecipientID();
    recipient.password = "s3cret";
    EXPECT_TRUE(properties->WriteRecipient(recipient));
    recipient.id = properties->NewRecipientID();
    // One character over the sealing limit cannot be sealed. The write then fails, LastError names
    // the key, and no password is stored at all.
    recipient.password = std::string(kMaxSealedSecretLength + 1, 'x');
    EXPECT_FALSE(properties->WriteRecipient(recipient));
    EXPECT_THAT(properties->LastError(), HasSubstr("R2.Psw"));
    EXPECT_EQ(ReadText(*properties, "R2.Psw"), "");
    ASSERT_EQ(properties->Save(), kResultDone);
  }
  // Saving created the per-machine key in the hive.
  EXPECT_TRUE(hive_.Read(platform::kTelvarSection, "ConfigSecretKey"));
  {
    auto properties = Open();
    // The stored text is sealed, yet ReadRecipients hands back the plain password.
    EXPECT_TRUE(IsSealedSecret(ReadText(*properties, "R1.Psw")));
    TRecipientList recipients;
    properties->ReadRecipients(recipients);
    EXPECT_EQ(recipients.FindById("R1")->password, "s3cret");
  }
  // Another machine's key does not open it.
  ASSERT_TRUE(hive_.Write(platform::kTelvarSection, "ConfigSecretKey", NewSecretKey()));
  TProperties properties(hive_, home_.path(), clock_);
  TRecipientList recipients;
  properties.ReadRecipients(recipients);
  // With the wrong key the password reads as empty, and the failure is reported against R1.Psw
  // instead of aborting the read.
  EXPECT_EQ(recipients.FindById("R1")->password, "");
  EXPECT_THAT(properties.LastError(), HasSubstr("R1.Psw"));
}

// The native driver is added only while no driver exists. The first call returns its new ID D1,
// and the second returns an empty string.
TEST_P(PropertiesTest, NativeDriverOnlyInAnEmptyConfiguration) {
  auto properties = Open();
  EXPECT_EQ(properties->EnsureNativeDriver(), "D1");
  EXPECT_EQ(properties->EnsureNativeDriver(), "");
  TDriverList drivers;
  properties->ReadDrivers(drivers, false);
  ASSERT_EQ(drivers.size(), 1u);
  EXPECT_EQ(drivers[0].name, "QX_TELVAR");
  EXPECT_EQ(drivers[0].module_name, "QX_TELVAR");
  EXPECT_EQ(drivers[0].summary, "Native Telvar Driver, for inter Telvar TCP/IP communication");
  EXPECT_EQ(drivers[0].description, drivers[0].summary);
  EXPECT_EQ(drivers[0].flags, 21);
}

// With no TCPPort value the port is 4321. Values that are not numbers or lie outside the range a
// TCP port can take fall back to it too.
TEST_P(PropertiesTest, TcpPortFromTheMachineHive) {
  EXPECT_EQ(Open()->TcpPort(), 4321);
  for (const char* bad : {"abc", "70000", "-1"}) {
    ASSERT_TRUE(hive_.Write(platform::kTelvarSection, "TCPPort", bad));
    EXPECT_EQ(Open()->TcpPort(), 4321) << bad;
  }
  ASSERT_TRUE(hive_.Write(platform::kTelvarSection, "TCPPort", "8080"));
  EXPECT_EQ(Open()->TcpPort(), 8080);
}

// A DataSource naming an ODBC provider makes construction fail. The reason stays in LastError,
// Load reports failure and leaves no processes, yet TcpPort still comes from the hive.
TEST_P(PropertiesTest, LoadFailureKeepsTheReasonAndStillReadsThePort) {
  ASSERT_TRUE(hive_.Write(platform::kTelvarSection, "DataSource", "Provider=MSDASQL;DSN=x;"));
  ASSERT_TRUE(hive_.Write(platform::kTelvarSection, "TCPPort", "4400"));
  TProperties properties(hive_, home_.path(), clock_);
  EXPECT_THAT(properties.LastError(), HasSubstr("ODBC drivers are not supported anymore"));
  EXPECT_EQ(properties.Load(), kResultLoadFailed);
  EXPECT_TRUE(properties.LocalProcesses().empty());
  EXPECT_EQ(properties.TcpPort(), 4400);
}

TEST_P(PropertiesTest, GeneralSettingsDefaults) {
  // Only some keys are seeded, and HeartbeatsInterval holds a word. So the unparsable value falls
  // back to 60 and unset keys take their defaults, such as 25 for the disk check interval.
  Seed({{"HeartbeatsInterval", "abc"}, {"DispatcherCheckDriveC", "1"}, {"DispatcherWarningLevelDriveC", "500"},
        {"LocalMonitorEnabled", "0"}, {"WarningSoundFile", "/snd/w.wav"}});
  auto properties = Open();
  EXPECT_EQ(properties->DiskspaceCheckInterval(), 25);
  EXPECT_EQ(properties->HeartbeatsInterval(), 60);
  EXPECT_FALSE(properties->LocalMonitorEnabled());
  EXPECT_TRUE(properties->LocalMonitorAutoPopup());
  EXPECT_FALSE(properties->LocalMonitorCopyToEventLog());
  // Drive letters match in either case, and only drive C was switched on.
  EXPECT_TRUE(properties->CheckDrive('c'));
  EXPECT_FALSE(properties->CheckDrive('D'));
  EXPECT_EQ(properties->DriveWarningLevel('C'), 500);
  // Only the warning level was seeded for C, so the error level reads 0.
  EXPECT_EQ(properties->DriveErrorLevel('C'), 0);
  EXPECT_EQ(properties->WarningSoundFile(), "/snd/w.wav");
  // An unset hint sound resolves to hint.wav in the program folder.
  EXPECT_EQ(properties->HintSoundFile(), (platform::ProgramFolder() / "hint.wav").string());
  EXPECT_EQ(properties->ErrorSoundRepeatCount(), 1);
}

// Every answer is the one a list freshly parsed from the text would give.
TEST_P(PropertiesTest, ScheduleQueries) {
  auto properties = Open();
  TDateTime now = Now(clock_);
  // A real TSchedList with one fresh subject per kind is saved to text, and that text is then
  // loaded into all three schedule kinds.
  TSchedList list(clock_);
  ASSERT_TRUE(list.AddSubject(list.NewSubject("R1", "Anna", false)));
  ASSERT_TRUE(list.AddSubject(list.NewSubject("L1", "Boiler", false)));
  ASSERT_TRUE(list.AddSubject(list.NewSubject("b.out", "b", false)));
  std::string text;
  ASSERT_TRUE(list.SaveSchedule(text, false));

  // Empty texts: nothing is scheduled.
  EXPECT_FALSE(properties->IsRecipientScheduled("R1", now));
  EXPECT_FALSE(properties->IsMonitorScheduled("L1", now));
  EXPECT_FALSE(properties->IsProcessScheduled("b.out", now));

  for (ScheduleKind kind : {ScheduleKind::kRecipients, ScheduleKind::kMonitors, ScheduleKind::kLocalProcesses}) {
    properties->EditSchedules(kind).SetText(text);
  }
  // Lowercase r1 still matches R1, while R2 has no section and so is not scheduled.
  EXPECT_TRUE(properties->IsRecipientScheduled("r1", now));
  EXPECT_FALSE(properties->IsRecipientScheduled("R2", now));
  EXPECT_TRUE(properties->IsMonitorScheduled("L1", now));
  EXPECT_TRUE(properties->IsProcessScheduled("b.out", now));
  EXPECT_FALSE(properties->IsProcessScheduled("b.out", now - 1));  // before the bracket starts

  // A subject linked to a missing profile breaks the whole text: recipients
  // count as scheduled, monitors and processes as not.
  const std::string broken = "[R1]\nName=x\nLnkTo=P9\n[L1]\nName=y\nLnkTo=P9\n[b.out]\nName=z\nLnkTo=P9\n";
  for (ScheduleKind kind : {ScheduleKind::kRecipients, ScheduleKind::kMonitors, ScheduleKind::kLocalProcesses}) {
    properties->EditSchedules(kind).SetText(broken);
  }
  // R2 has no section at all, yet counts as scheduled once the recipients text fails to parse.
  EXPECT_TRUE(properties->IsRecipientScheduled("R2", now));
  EXPECT_FALSE(properties->IsMonitorScheduled("L1", now));
  EXPECT_FALSE(properties->IsProcessScheduled("b.out", now));
}

TEST_P(PropertiesTest, EnsureAndRemoveScheduleSubjects) {
  auto properties = Open();
  TDateTime now = Now(clock_);
  // Ensure adds a section only when the ID is missing and matches IDs ignoring case. So the later
  // call for l3 leaves the edited name Kept in place.
  ASSERT_TRUE(properties->EnsureScheduleSubject(ScheduleKind::kMonitors, "L3", "Boiler")) << properties->LastError();
  ASSERT_TRUE(properties->EnsureScheduleSubject(ScheduleKind::kMonitors, "L4", "Pump"));
  properties->EditSchedules(ScheduleKind::kMonitors).WriteString("L3", "Name", "Kept");
  ASSERT_TRUE(properties->EnsureScheduleSubject(ScheduleKind::kMonitors, "l3", "Other"));
  const TMemIniFile& ini = properties->Schedules(ScheduleKind::kMonitors);
  EXPECT_THAT(ini.ReadSections(), ElementsAre("L3", "L4"));
  EXPECT_EQ(ini.ReadString("L3", "Name", ""), "Kept");
  // A newly ensured subject counts as scheduled at once.
  EXPECT_TRUE(properties->IsMonitorScheduled("L4", now));

  // Removal drops both the section and its scheduled state.
  properties->RemoveScheduleSubject(ScheduleKind::kMonitors, "L4");
  EXPECT_THAT(properties->Schedules(ScheduleKind::kMonitors).ReadSections(), ElementsAre("L3"));
  EXPECT_FALSE(properties->IsMonitorScheduled("L4", now));

  // A text with a link to a missing profile makes ensure fail for a new ID and report the parse
  // error.
  properties->EditSchedules(ScheduleKind::kMonitors).SetText("[L5]\nName=x\nLnkTo=P9\n");
  EXPECT_FALSE(properties->EnsureScheduleSubject(ScheduleKind::kMonitors, "L6", "y"));
  EXPECT_THAT(properties->LastError(), HasSubstr("No profile found for linked subject"));
}

// Drivers come with their module bound and initialised with their document;
// a driver whose module fails stays in the list with the reason.
TEST_P(PropertiesTest, ReadDriversBindsModules) {
  TempDir control_dir;
  FakeDriverControl control(control_dir.path());
  // D1 gets its document from the fake driver control, D2 names a module that does not exist, and
  // D3 reaches a module through a relative folder.
  Seed({{"DrvCnt", "3"}, {"DrvID1", "D1"}, {"DrvID2", "D2"}, {"DrvID3", "D3"},
        {"D1.ModuleName", "QX_FAKE"}, {"D2.ModuleName", "QX_MISSING"}, {"D3.ModuleName", "../bin/QX_FAKE"}},
       {{"D1", {control.DriverProperties()}}});
  auto properties = Open();
  TDriverList drivers;
  // The default second argument binds modules, unlike the false passed in the other tests.
  properties->ReadDrivers(drivers);
  ASSERT_EQ(drivers.size(), 3u);
  ASSERT_NE(drivers.Find("D1")->binder, nullptr);
  EXPECT_TRUE(drivers.Find("D1")->binder->Loaded());
  EXPECT_NE(drivers.Find("D1")->binder->Handle(), QxDrvHandle{});
  ASSERT_NE(drivers.Find("D2")->binder, nullptr);
  // A module that fails to load still gets a binder, and that binder reports not loaded.
  EXPECT_FALSE(drivers.Find("D2")->binder->Loaded());
  // A module name with a folder part is refused before anything is loaded.
  EXPECT_EQ(drivers.Find("D3")->binder, nullptr);
  // The refused module name is reported in LastError.
  EXPECT_THAT(properties->LastError(), HasSubstr("../bin/QX_FAKE"));
}

// Runs every test once against SQLite and once against PostgreSQL, each named by BackendName.
INSTANTIATE_TEST_SUITE_P(Backends, PropertiesTest, ::testing::Values(Backend::kSQLite, Backend::kPostgreSQL),
                         BackendName);

}  // namespace
}  // namespace telvar::testing
