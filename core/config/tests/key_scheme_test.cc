/*
 * Tests the key scheme helpers against a real property table kept in in-memory SQLite. TableStore
 * adapts that table to ConfigValueStore, and adds raw listing and bulk insert for the tests' setup
 * and checks. The cases cover integer parsing, ID numbers and key composition, typed reads with
 * fallbacks, and documents stored as line blobs. They also cover lists that never reuse numbers,
 * stay dense after deletion, and drop only the deleted object's keys.
 */
#include "core/config/key_scheme.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>

#include "core/database/database_params.h"

namespace telvar {
namespace {

using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;

// The key scheme on the property table of a real (unconnected) database object.
class TableStore final : public ConfigValueStore {
 public:
  // Each override forwards to the database object unchanged, so the helpers see the table's real
  // behaviour.
  int GetValue(std::string_view name, std::string& value) const override { return db_.GetValue(name, value); }
  int SetValue(std::string_view name, std::string_view value) override { return db_.SetValue(name, value); }
  void DeleteValue(std::string_view name) override { db_.DeleteValue(name); }
  int GetBlob(std::string_view name, std::vector<std::string>& lines) const override {
    return db_.GetBlob(name, lines);
  }
  int SetBlob(std::string_view name, const std::vector<std::string>& lines) override {
    return db_.SetBlob(name, lines);
  }
  std::vector<std::string> ListValues(std::string_view prefix) const override { return db_.ListValues(prefix); }

  std::vector<std::string> Keys() const {
    std::vector<std::string> keys;
    // ListValues returns "name=value" lines; cutting at the first '=' leaves the key.
    for (const std::string& line : db_.ListValues("")) keys.push_back(line.substr(0, line.find('=')));
    return keys;
  }
  void Put(const std::map<std::string, std::string>& values) {
    for (const auto& [name, value] : values) db_.SetValue(name, value);
  }

 private:
  // An in-memory SQLite database, so each TableStore starts empty.
  TDatabaseParams db_{"Provider=SQLite;Data Source=:memory:;", "", ""};
};

TEST(KeySchemeTest, NumbersAndKeys) {
  struct Case {
    std::string text;
    std::optional<int> number;
  };
  // Signs are accepted, while fractions, trailing letters and values beyond int range are
  // rejected.
  for (const Case& c : std::vector<Case>{{"12", 12},
                                         {"-1", -1},
                                         {"+3", 3},
                                         {"0", 0},
                                         {"", std::nullopt},
                                         {"abc", std::nullopt},
                                         {"12a", std::nullopt},
                                         {"1.5", std::nullopt},
                                         {"99999999999", std::nullopt}}) {
    EXPECT_EQ(ParseConfigInteger(c.text), c.number) << c.text;
  }
  EXPECT_EQ(IdNumber("R12"), 12);
  EXPECT_EQ(IdNumber("D7"), 7);
  // A bare prefix, an empty ID or a non-digit tail all give 0.
  EXPECT_EQ(IdNumber("R"), 0);
  EXPECT_EQ(IdNumber(""), 0);
  EXPECT_EQ(IdNumber("Rx"), 0);
  EXPECT_EQ(ObjectKey("R3", "Name"), "R3.Name");
  // An empty object ID gives the bare name, the form root keys use.
  EXPECT_EQ(ObjectKey("", "LevCnt"), "LevCnt");
  ConfigList list = ConfigList::Of("L1/L2", "LevRcp");
  EXPECT_EQ(list.count_key, "L1/L2.LevRcpCnt");
  EXPECT_EQ(list.entry_base, "L1/L2.LevRcpID");
  EXPECT_EQ(list.last_key, "L1/L2.LevRcpLastID");
}

TEST(KeySchemeTest, TypedReadsFallBackOnMissingOrBadValues) {
  TableStore store;
  // Any nonzero number reads as true, including 2 and -1. A value that does not parse keeps the
  // default.
  store.Put({{"Good", "42"}, {"Bad", "4x2"}, {"Flag", "2"}, {"Off", "0"}, {"Negative", "-1"}});
  EXPECT_EQ(ReadInteger(store, "Good", 7), 42);
  EXPECT_EQ(ReadInteger(store, "Bad", 7), 7);
  EXPECT_EQ(ReadInteger(store, "Missing", 7), 7);
  EXPECT_TRUE(ReadBool(store, "Flag", false));
  EXPECT_TRUE(ReadBool(store, "Negative", false));
  EXPECT_FALSE(ReadBool(store, "Off", true));
  EXPECT_TRUE(ReadBool(store, "Bad", true));
}

TEST(KeySchemeTest, DocumentsKeepTheirLines) {
  TableStore store;
  // Lines split on both "\r\n" and "\n", and ReadDocument joins them with "\n", so the carriage
  // return does not come back.
  WriteDocument(store, "D1", "<?xml version=\"1.0\"?>\r\n<properties driver=\"qx_fake\"/>\n<x/>");
  std::vector<std::string> lines;
  store.GetBlob("D1", lines);
  EXPECT_THAT(lines, ElementsAre("<?xml version=\"1.0\"?>", "<properties driver=\"qx_fake\"/>", "<x/>"));
  EXPECT_EQ(ReadDocument(store, "D1"), "<?xml version=\"1.0\"?>\n<properties driver=\"qx_fake\"/>\n<x/>");
  EXPECT_EQ(ReadDocument(store, "D2"), "");
}

TEST(KeySchemeTest, NewEntriesNeverReuseNumbers) {
  TableStore store;
  ConfigList list = ConfigList::Of("", "Rcp");
  EXPECT_EQ(NewListEntry(store, list, "R"), "R1");
  EXPECT_EQ(NewListEntry(store, list, "R"), "R2");
  ASSERT_EQ(DeleteListEntry(store, list, "R2"), kResultDone);
  // RcpLastID keeps counting, so R2's number is not handed out again.
  EXPECT_EQ(NewListEntry(store, list, "R"), "R3");
  EXPECT_EQ(ReadListEntries(store, list), (std::vector<std::string>{"R1", "R3"}));
  EXPECT_EQ(ReadText(store, "RcpLastID"), "3");
}

// The last entry moves into the gap; the others stay where they are.
TEST(KeySchemeTest, DeletionKeepsTheListDense) {
  // IDs match without regard to case ("r1" removes R1). Deleting R1 moves R4 into slot 1. Deleting
  // the last entry only shortens the list. The freed top slot is emptied and RcpLastID stays at 4.
  struct Case {
    std::string id;
    std::vector<std::string> left;
  };
  for (const Case& c : std::vector<Case>{{"R2", {"R1", "R4", "R3"}},
                                         {"r1", {"R4", "R2", "R3"}},
                                         {"R4", {"R1", "R2", "R3"}}}) {
    TableStore store;
    store.Put({{"RcpCnt", "4"},
               {"RcpID1", "R1"},
               {"RcpID2", "R2"},
               {"RcpID3", "R3"},
               {"RcpID4", "R4"},
               {"RcpLastID", "4"}});
    ConfigList list = ConfigList::Of("", "Rcp");
    EXPECT_EQ(DeleteListEntry(store, list, c.id), kResultDone) << c.id;
    EXPECT_EQ(ReadListEntries(store, list), c.left) << c.id;
    EXPECT_EQ(ReadText(store, "RcpID4"), "") << c.id;
    EXPECT_EQ(ReadText(store, "RcpLastID"), "4") << c.id;
  }
}

TEST(KeySchemeTest, DeletionRemovesTheObjectsKeysOnly) {
  TableStore store;
  // D10 to D19 share the text "D1" with the deleted ID, so only "D1." and "D1/" keys and the D1
  // blob may go.
  store.Put({{"DrvCnt", "3"}, {"DrvID1", "D1"}, {"DrvID2", "D10"}, {"DrvID3", "D2"}, {"D1.Name", "one"},
             {"D1.Flags", "5"}, {"D1/L2.Name", "below"}});
  for (int n = 10; n <= 19; ++n) store.Put({{"D" + std::to_string(n) + ".Name", "n"}});
  store.SetBlob("D1", {"<doc/>"});
  store.SetBlob("D10", {"<doc10/>"});

  ASSERT_EQ(DeleteListEntry(store, ConfigList::Of("", "Drv"), "D1"), kResultDone);
  std::vector<std::string> keys = store.Keys();
  for (int n = 10; n <= 19; ++n) {
    EXPECT_NE(std::find(keys.begin(), keys.end(), "D" + std::to_string(n) + ".Name"), keys.end()) << n;
  }
  for (const char* gone : {"D1.Name", "D1.Flags", "D1/L2.Name"}) {
    EXPECT_EQ(std::find(keys.begin(), keys.end(), gone), keys.end()) << gone;
  }
  EXPECT_EQ(ReadDocument(store, "D1"), "");
  EXPECT_EQ(ReadDocument(store, "D10"), "<doc10/>");
  // Slot 1 is filled by the last entry, D2, giving D2 then D10.
  EXPECT_EQ(ReadListEntries(store, ConfigList::Of("", "Drv")), (std::vector<std::string>{"D2", "D10"}));
}

// A missing entry reads as empty; deleting "" must neither match it nor take
// every key of the store with it.
TEST(KeySchemeTest, UnknownOrEmptyIdsTouchNothing) {
  TableStore store;
  // DrvID2 is missing and reads as "". An empty ID must therefore not count as found, and an empty
  // object ID must not match every key.
  store.Put({{"DrvCnt", "3"}, {"DrvID1", "D1"}, {"DrvID3", "D3"}, {"D1.Name", "one"}, {"TelvarDispatcherName", "x"}});
  std::vector<std::string> before = store.Keys();
  EXPECT_EQ(DeleteListEntry(store, ConfigList::Of("", "Drv"), ""), kResultNotFound);
  EXPECT_EQ(DeleteListEntry(store, ConfigList::Of("", "Drv"), "D9"), kResultNotFound);
  DeleteObjectKeys(store, "");
  EXPECT_EQ(store.Keys(), before);
}

}  // namespace
}  // namespace telvar
