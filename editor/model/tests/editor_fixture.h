#pragma once
// An installation for editor tests: a temporary home with its machine hive
// and database (SQLite in the home, or a fresh database on the test
// program's PostgreSQL server), a program folder holding the fake driver,
// its dialogs companion and a module of a newer interface, and the answers
// file through which the test plays the user of the driver dialogs.
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "platform/hive.h"
#include "testing/temp_dir.h"

namespace telvar::testing {

enum class EditorBackend { kSQLite, kPostgreSQL };

class EditorInstallation {
 public:
  explicit EditorInstallation(EditorBackend backend = EditorBackend::kSQLite);
  ~EditorInstallation();

  const std::filesystem::path& home() const { return home_.path(); }
  std::filesystem::path program_folder() const { return home_.path() / "bin"; }
  platform::SettingsHive& hive() { return hive_; }

  // The answers of the fake driver dialogs ("driver.result" = "27", ...);
  // replaces every earlier answer.
  void AnswerDialogs(const std::map<std::string, std::string>& answers);
  // What the dialogs were called with, one line per call.
  std::vector<std::string> DialogCalls() const;

 private:
  TempDir home_;
  platform::IniFileHive hive_;
};

}  // namespace telvar::testing
