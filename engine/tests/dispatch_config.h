#pragma once
// Dispatch configurations for tests and benchmarks: values under the keys of
// the property store, stored in a real database and loaded as a dispatch tree.
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "core/config/properties.h"
#include "engine/dispatch_types.h"
#include "platform/clock.h"
#include "platform/hive.h"

namespace telvar::testing {

// Configuration values under the keys of the property store.
class ConfigBuilder {
 public:
  struct Level {
    std::string name{};
    std::string code{};  // empty: from the ID
    int response_time = 300;
    int delay_time = 0;
    int retries = 2;
    int start_hour = 0;
    int end_hour = 24;
    bool fall_back = true;
    int flags = 0;            // monitors
    std::string driver_id{};  // monitors
    bool use_parent = false;
  };
  void Driver(const std::string& id, const std::string& name);
  void Recipient(const std::string& id, const std::string& name, int flags, bool only_if_scheduled = false,
                 const std::string& driver_id = "D1");
  // A new child of `parent_id` ("" for the root); returns its ID.
  std::string AddLevel(const std::string& parent_id, const Level& level);
  // A level recipient of `level_id` ("LM" for the local monitor).
  std::string AddLevelRecipient(const std::string& level_id, const std::string& recipient_id, int send_order,
                                int flags, int category = 0);
  void Set(const std::string& key, const std::string& value) { values_[key] = value; }
  // The properties document of a driver, monitor, tag or recipient ID.
  void Document(const std::string& id, const std::string& text) { documents_[id] = text; }
  const std::map<std::string, std::string>& Values() const { return values_; }
  const std::map<std::string, std::string>& Documents() const { return documents_; }

 private:
  int Next(const std::string& counter_key);
  std::map<std::string, std::string> values_;
  std::map<std::string, std::string> documents_;
};

// Stores `config` in the database of the installation `home` (SQLite by
// default), then loads it: drivers (without modules), recipients bound to
// their drivers, and the dispatch tree below `root`. Throws on failure.
struct LoadedConfig {
  std::unique_ptr<TProperties> properties;
  TDriverList drivers;
  TRecipientList recipients;
};
void StoreConfig(const ConfigBuilder& config, platform::SettingsHive& hive, const std::filesystem::path& home,
                 const platform::Clock& clock);
void LoadConfig(LoadedConfig& loaded, TDispatchRootItem& root, platform::SettingsHive& hive,
                const std::filesystem::path& home, const platform::Clock& clock);

}  // namespace telvar::testing
