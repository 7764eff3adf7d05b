/*
 * ConfigBuilder gathers flat key/value pairs for drivers, recipients, levels and level recipients.
 * Each kind is numbered by a counter that is kept as a string value in the same map. StoreConfig
 * writes every value and document through a TProperties writer into the database under `home`,
 * then saves it. LoadConfig reads the drivers and recipients back, binds each recipient to its
 * driver and builds the dispatch tree below `root`. StoreConfig must run before LoadConfig for the
 * load to see the builder's values, and both throw std::runtime_error when the property store
 * reports an error.
 */
#include "engine/tests/dispatch_config.h"

#include <stdexcept>

namespace telvar::testing {

// Counters live in values_ as decimal strings, so they are stored along with everything else. A
// missing key starts at 1, so the first call returns 1 and the second returns 2. A non-numeric
// value under the key makes std::stoi throw.
int ConfigBuilder::Next(const std::string& counter_key) {
  auto it = values_.find(counter_key);
  int next = it == values_.end() ? 1 : std::stoi(it->second) + 1;
  values_[counter_key] = std::to_string(next);
  return next;
}

void ConfigBuilder::Driver(const std::string& id, const std::string& name) {
  // Drivers go under DrvID1, DrvID2 and so on in call order, and the same name is written as both
  // the display name and the module name.
  int n = Next("DrvCnt");
  Set("DrvID" + std::to_string(n), id);
  Set(id + ".Name", name);
  Set(id + ".ModuleName", name);
}

void ConfigBuilder::Recipient(const std::string& id, const std::string& name, int flags, bool only_if_scheduled,
                              const std::string& driver_id) {
  // Recipients have their own counter, separate from the drivers, and driver_id is stored as given
  // without being checked against the added drivers.
  int n = Next("RcpCnt");
  Set("RcpID" + std::to_string(n), id);
  Set(id + ".Name", name);
  Set(id + ".DrvID", driver_id);
  Set(id + ".Flags", std::to_string(flags));
  Set(id + ".OnlyIfSched", only_if_scheduled ? "1" : "0");
}

std::string ConfigBuilder::AddLevel(const std::string& parent_id, const Level& level) {
  // Root children use unprefixed keys such as LevCnt and LevID1 and get IDs like L1. The first
  // child of L1 uses L1.LevCnt and L1.LevID1 and gets the ID L1/L1.
  std::string prefix = parent_id.empty() ? "" : parent_id + ".";
  int n = Next(prefix + "LevCnt");
  values_[prefix + "LevLastID"] = std::to_string(n);
  std::string id = (parent_id.empty() ? "" : parent_id + "/") + "L" + std::to_string(n);
  Set(prefix + "LevID" + std::to_string(n), id);
  Set(id + ".Name", level.name);
  // With an empty code no Code key is written at all.
  if (!level.code.empty()) Set(id + ".Code", level.code);
  Set(id + ".UseParent", level.use_parent ? "1" : "0");
  Set(id + ".FallBack", level.fall_back ? "1" : "0");
  Set(id + ".ResponseTime", std::to_string(level.response_time));
  Set(id + ".DelayTime", std::to_string(level.delay_time));
  Set(id + ".Retries", std::to_string(level.retries));
  // Hours become seconds since midnight, so 8 gives 28800 and 24 gives 86400. A span that crosses
  // midnight, such as 22 to 6, is stored as is.
  Set(id + ".StartTime", std::to_string(level.start_hour * 3600));
  Set(id + ".EndTime", std::to_string(level.end_hour * 3600));
  // Only levels without a parent (monitors) get Flags and DrvID keys, so these Level fields have
  // no effect on nested levels.
  if (parent_id.empty()) {
    Set(id + ".Flags", std::to_string(level.flags));
    if (!level.driver_id.empty()) Set(id + ".DrvID", level.driver_id);
  }
  return id;
}

std::string ConfigBuilder::AddLevelRecipient(const std::string& level_id, const std::string& recipient_id,
                                             int send_order, int flags, int category) {
  // Level recipients are counted per level, so the first under L1 gets the ID L1/R1 under the key
  // L1.LevRcpID1.
  int n = Next(level_id + ".LevRcpCnt");
  values_[level_id + ".LevRcpLastID"] = std::to_string(n);
  std::string id = level_id + "/R" + std::to_string(n);
  Set(level_id + ".LevRcpID" + std::to_string(n), id);
  Set(id + ".RcpID", recipient_id);
  Set(id + ".SendOrder", std::to_string(send_order));
  Set(id + ".Flags", std::to_string(flags));
  Set(id + ".Category", std::to_string(category));
  return id;
}

void StoreConfig(const ConfigBuilder& config, platform::SettingsHive& hive, const std::filesystem::path& home,
                 const platform::Clock& clock) {
  // The database directory is created before the writer is built, and existing directories are
  // left in place.
  std::filesystem::create_directories(home / "database");
  TProperties writer(hive, home, clock);
  // The writer reports construction errors through LastError rather than by throwing, so the error
  // is checked here and rethrown.
  if (!writer.LastError().empty()) throw std::runtime_error(writer.LastError());
  for (const auto& [key, value] : config.Values()) {
    // Values are written in the std::map's key order, and the first key the writer answers with
    // kResultNotStored aborts the store.
    if (writer.SetValue(key, value) == kResultNotStored) throw std::runtime_error("not stored: " + key);
  }
  for (const auto& [id, text] : config.Documents()) WriteDocument(writer, id, text);
  // The store counts as done only when SaveProperties returns kResultDone, and otherwise the
  // database's own error text is thrown.
  if (writer.Database().SaveProperties() != kResultDone) throw std::runtime_error(writer.Database().GetLastError());
}

void LoadConfig(LoadedConfig& loaded, TDispatchRootItem& root, platform::SettingsHive& hive,
                const std::filesystem::path& home, const platform::Clock& clock) {
  // `loaded` takes ownership of the properties object so that it outlives this call for the
  // caller.
  loaded.properties = std::make_unique<TProperties>(hive, home, clock);
  if (!loaded.properties->LastError().empty()) throw std::runtime_error(loaded.properties->LastError());
  loaded.properties->ReadDrivers(loaded.drivers, false);
  loaded.properties->ReadRecipients(loaded.recipients);
  // Binding happens only after both lists are read, so every driver is already present when it is
  // looked up.
  for (const auto& recipient : loaded.recipients.Items()) recipient->driver = loaded.drivers.Find(recipient->driver_id);
  // The tree is built last, after the recipients are bound to their drivers.
  LoadDispatchTree(root, *loaded.properties, loaded.drivers, loaded.recipients);
}

}  // namespace telvar::testing
