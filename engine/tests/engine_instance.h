#pragma once
// The engine as a real process for end-to-end tests: an installation home in
// a temporary folder with its machine hive and its configuration stored in
// the database (SQLite in the home, or a PostgreSQL data source), the fake
// driver's control folder, and telvarengine started on it. Requests go over
// the engine's real local socket; what the engine recorded is read back from
// its database with a connection of the test's own.
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/message.h"
#include "engine/tests/dispatch_config.h"
#include "platform/hive.h"
#include "testing/child_process.h"
#include "testing/fake_driver/fake_driver_control.h"
#include "testing/temp_dir.h"

namespace telvar::testing {

// A TCP port on 127.0.0.1 that was free a moment ago.
int FreeTcpPort();

// Adds a monitor tag to `level_id` with its properties document; returns its
// ID ("<level>/T<n>"). The engine registers it with the monitor's driver under
// the level's code path, so the driver's messages for it land on that level.
std::string AddLevelTag(ConfigBuilder& config, const std::string& level_id, const std::string& name,
                        const std::string& document);

class EngineInstance {
 public:
  // `data_source` empty: the embedded SQLite database of the home.
  explicit EngineInstance(std::string data_source = "");
  ~EngineInstance();
  EngineInstance(const EngineInstance&) = delete;
  EngineInstance& operator=(const EngineInstance&) = delete;

  const std::filesystem::path& home() const { return home_.path(); }
  platform::SettingsHive& hive() { return *hive_; }
  // The fake driver's control folder (home/fake) and its properties document.
  FakeDriverControl& fake() { return fake_; }
  // The HTTP receiver's port, chosen free when the home was made.
  int http_port() const { return http_port_; }
  std::filesystem::path pipe_path() const { return home() / "otvpipe"; }
  std::map<std::string, std::string> Environment() const;
  // Adds a variable to the environment of the next Launch.
  void SetEnvironment(const std::string& name, const std::string& value) { extra_environment_[name] = value; }

  // A configuration with the fake driver "D1" (module QX_FAKE, driver
  // document pointing at the control folder) already in it.
  ConfigBuilder NewConfig() const;
  void StoreConfig(const ConfigBuilder& config);

  // Starts telvarengine on the home and waits until it answers on its socket
  // (it is initialised); false when it did not within the deadline.
  bool Start(std::chrono::milliseconds timeout = std::chrono::seconds(30));
  // Starts it without waiting for initialisation.
  void Launch();
  // SIGTERM and the exit status; nothing when it did not end in time.
  std::optional<int> Stop(std::chrono::milliseconds timeout = std::chrono::seconds(30));
  ChildProcess* process() { return process_.get(); }

  // One request on the local socket with this process's id as pipepid; the
  // answer, or nothing when none came within the pipe's time-out.
  std::optional<TTelvarMessage> Request(TTelvarMessage request,
                                        std::chrono::milliseconds timeout = std::chrono::milliseconds(4000));
  // Request 16 with a new record (status 0).
  std::optional<TTelvarMessage> Post(TTelvarMessage record);
  // Fetches (request 48) until the queue is empty; returns the records (49).
  std::vector<TTelvarMessage> FetchAll();

  // Every row of the messages table (number, type, status, origin code,
  // event text), read with a connection of the test's own.
  std::vector<TTelvarMessage> MessageRows();
  // Rows of the history table for a message (dispatches, notifications, replies).
  std::vector<TTelvarMessage> History(int sequence_number);

  // Polls `condition` every 20 ms until it holds or the deadline passes.
  static bool WaitFor(const std::function<bool()>& condition,
                      std::chrono::milliseconds timeout = std::chrono::seconds(20));

 private:
  TempDir home_;
  std::unique_ptr<platform::SettingsHive> hive_;
  FakeDriverControl fake_;
  std::string data_source_;
  int http_port_ = 0;
  std::map<std::string, std::string> extra_environment_;
  std::unique_ptr<ChildProcess> process_;
};

// The status of an open message as a query on the engine's socket shows it;
// nothing when the engine has no such message (or did not answer).
std::optional<int> QueriedStatus(EngineInstance& engine, int sequence_number);

}  // namespace telvar::testing
