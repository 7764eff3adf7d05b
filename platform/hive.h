#pragma once
// Settings hives: the stand-in of the registry. A hive is a set of sections
// (a registry key path such as "Software\QARN\qarnTelvar") holding named
// string values. Section paths and value names compare without regard to case.
//
// The machine hive is the INI file machine.ini in the installation home; the
// user hive is $XDG_CONFIG_HOME/qarntelvar/user.ini. A missing file or section
// behaves as a missing value.
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace telvar::platform {

// The key path under which the system keeps its machine-wide values.
inline constexpr std::string_view kTelvarSection = "Software\\QARN\\qarnTelvar";
// The key path of older installations, still looked at by the client library.
inline constexpr std::string_view kLegacyTelvarSection = "Software\\Orvane\\Orvane Telvar\\settings";

class SettingsHive {
 public:
  virtual ~SettingsHive() = default;

  // The value, or nothing when the section or value is missing or the hive
  // cannot be read.
  virtual std::optional<std::string> Read(std::string_view section, std::string_view name) const = 0;
  // Stores the value, creating the section when missing. False when it could
  // not be stored; LastError() then says why. Values cannot hold line breaks
  // or NUL bytes.
  virtual bool Write(std::string_view section, std::string_view name, std::string_view value) = 0;
  // Removes the value; true when it is gone afterwards.
  virtual bool Remove(std::string_view section, std::string_view name) = 0;
  virtual bool SectionExists(std::string_view section) const = 0;
  // Names of the values of a section, in stored order.
  virtual std::vector<std::string> ValueNames(std::string_view section) const = 0;
  virtual std::string LastError() const = 0;

  // A decimal integer value; nothing when missing or not a whole number.
  std::optional<long long> ReadInteger(std::string_view section, std::string_view name) const;
  bool WriteInteger(std::string_view section, std::string_view name, long long value);
};

// A hive kept in an INI file. Thread-safe. Every write is atomic: the new
// content goes to a temporary file that replaces the old one by rename, under
// an advisory lock, so concurrent writers in other processes lose nothing and
// readers never see half a file. Reads parse the file again only when it
// changed on disk.
class IniFileHive final : public SettingsHive {
 public:
  explicit IniFileHive(std::filesystem::path file);

  std::optional<std::string> Read(std::string_view section, std::string_view name) const override;
  bool Write(std::string_view section, std::string_view name, std::string_view value) override;
  bool Remove(std::string_view section, std::string_view name) override;
  bool SectionExists(std::string_view section) const override;
  std::vector<std::string> ValueNames(std::string_view section) const override;
  std::string LastError() const override;

  const std::filesystem::path& File() const { return file_; }

 private:
  struct Value {
    std::string name;
    std::string text;
  };
  struct Section {
    std::string name;
    std::vector<Value> values;
  };
  struct Stamp {
    bool exists = false;
    long long size = 0;
    long long mtime_ns = 0;
    unsigned long long inode = 0;
    bool operator==(const Stamp&) const = default;
  };

  // Both run with mutex_ held.
  void RefreshLocked() const;
  bool ModifyLocked(std::string_view section, std::string_view name, const std::string_view* value);

  static std::vector<Section> Parse(std::string_view text);
  static std::string Render(const std::vector<Section>& sections);
  Stamp StampOfFile() const;

  std::filesystem::path file_;
  mutable std::mutex mutex_;
  mutable std::vector<Section> sections_;  // guarded by mutex_
  mutable Stamp stamp_;                    // guarded by mutex_
  mutable bool loaded_ = false;            // guarded by mutex_
  std::string last_error_;                 // guarded by mutex_
};

// Whether the machine hive of `home` exists but this process may not read it.
// A packaged installation keeps machine.ini to the service's user, as it holds
// the machine's secrets; the members of the service's group still reach the
// engine through its socket.
bool MachineHiveIsClosed(const std::filesystem::path& home);

// The machine hive: machine.ini in the installation home (InstallationHome()).
std::unique_ptr<SettingsHive> OpenMachineHive();
// The machine hive of an explicit installation home.
std::unique_ptr<SettingsHive> OpenMachineHiveAt(const std::filesystem::path& home);
// The user hive: $XDG_CONFIG_HOME/qarntelvar/user.ini (default ~/.config).
std::unique_ptr<SettingsHive> OpenUserHive();

}  // namespace telvar::platform
