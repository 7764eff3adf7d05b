/*
 * Keeps the configuration of one installation in the database object and the machine hive, and
 * ties three schedule texts to lazily refreshed queries. Load recreates the database object,
 * clears the watched processes and the schedule texts, then reads the dispatcher name, the process
 * list and the schedule blobs, and finally the TCP port from the hive. Save writes them back in
 * the same order, commits the database and writes the port last. EditSchedules marks a text's
 * query stale, and IsScheduled hands the query the current text before it answers. Drivers and
 * recipients are read from list entries and written per ID, with passwords sealed under a key kept
 * in the machine hive.
 */
#include "core/config/properties.h"

#include <algorithm>

#include "core/config/secret.h"
#include "core/driver_binder.h"
#include "core/message.h"
#include "core/schedule/schedule.h"
#include "platform/home.h"

namespace telvar {

namespace {

constexpr std::string_view kDispatcherNameKey = "TelvarDispatcherName";
constexpr std::string_view kLocalProcessCountKey = "LocalProcessCount";
constexpr std::string_view kLocalProcessKey = "LocalProcess";
// Value name in the machine hive, not in the database; ReadTcpPort and Save use it with
// platform::kTelvarSection.
constexpr std::string_view kTcpPortValue = "TCPPort";

// Upper-cases the drive letter, so 'c' and 'C' read the same value:
// DriveKey("DispatcherCheckDrive", 'c') gives "DispatcherCheckDriveC".
std::string DriveKey(std::string_view base, char letter) {
  std::string key(base);
  key += static_cast<char>(std::toupper(static_cast<unsigned char>(letter)));
  return key;
}

}  // namespace

std::string_view ScheduleBlobName(ScheduleKind kind) {
  switch (kind) {
    case ScheduleKind::kLocalProcesses:
      return "LocalProcessesSchedules";
    case ScheduleKind::kRecipients:
      return "RecipientsSchedules";
    case ScheduleKind::kMonitors:
      return "MonitorsSchedules";
  }
  // Reached only by a value outside the three enumerators.
  return {};
}

TDriver::TDriver() = default;
TDriver::~TDriver() = default;

TDriver* TDriverList::Find(std::string_view id) const {
  // Linear scan that returns the first match, so of two IDs equal up to case the earlier one in
  // list order wins.
  for (const auto& driver : items_) {
    if (EqualsIgnoringCase(driver->id, id)) return driver.get();
  }
  return nullptr;
}

void TDriverList::Sort() {
  // A stable sort keeps IDs that compare equal ignoring case in the order they were read.
  std::stable_sort(items_.begin(), items_.end(),
                   [](const auto& a, const auto& b) { return LessIgnoringCase(a->id, b->id); });
}

TRecipient* TRecipientList::FindById(std::string_view id) const {
  for (const auto& recipient : items_) {
    if (EqualsIgnoringCase(recipient->id, id)) return recipient.get();
  }
  return nullptr;
}

TRecipient* TRecipientList::FindByName(std::string_view name) const {
  for (const auto& recipient : items_) {
    if (EqualsIgnoringCase(recipient->name, name)) return recipient.get();
  }
  return nullptr;
}

void TRecipientList::Sort() {
  // Sorted by name, not by ID, so Find-style lookups by ID still scan the whole list.
  std::stable_sort(items_.begin(), items_.end(),
                   [](const auto& a, const auto& b) { return LessIgnoringCase(a->name, b->name); });
}

TProperties::TProperties(platform::SettingsHive& machine_hive, std::filesystem::path home,
                         const platform::Clock& clock)
    : machine_hive_(machine_hive),
      home_(std::move(home)),
      clock_(clock),
      module_folder_(platform::ProgramFolder()) {
  // Each text gets its own query on the shared clock before Load runs; the constructor drops
  // Load's result, so callers check Loaded().
  for (ScheduleText* text : {&local_process_schedules_, &recipient_schedules_, &monitor_schedules_}) {
    text->query = std::make_unique<TScheduleQuery>(clock_);
  }
  Load();
}

TProperties::~TProperties() = default;

int TProperties::Load() {
  // Every Load builds a fresh database object and frees the old one, so a reference from
  // Database() must not be kept across Load.
  database_ = std::make_unique<TDatabaseParams>(machine_hive_, home_);
  local_processes_.clear();
  for (ScheduleKind kind : {ScheduleKind::kLocalProcesses, ScheduleKind::kRecipients, ScheduleKind::kMonitors}) {
    // Going through EditSchedules marks every query stale; after a failed load the texts stay
    // empty, which the queries answer as off.
    EditSchedules(kind).Clear();
  }
  int result = kResultDone;
  if (database_->LoadProperties() != kResultDone) {
    last_error_ = database_->GetLastError();
    // On failure the dispatcher name keeps its earlier value while the processes and schedule
    // texts stay cleared.
    result = kResultLoadFailed;
  } else {
    dispatcher_name_ = ReadText(*this, kDispatcherNameKey);
    if (dispatcher_name_.empty()) dispatcher_name_ = ComputerName();
    int count = ReadInteger(*this, kLocalProcessCountKey, 0);
    // Reads the values numbered 0 to count - 1; a count of 0 or below reads none.
    for (int n = 0; n < count; ++n) local_processes_.push_back(ReadText(*this, NumberedKey(kLocalProcessKey, n)));
    for (ScheduleKind kind : {ScheduleKind::kLocalProcesses, ScheduleKind::kRecipients, ScheduleKind::kMonitors}) {
      std::vector<std::string> lines;
      GetBlob(ScheduleBlobName(kind), lines);
      EditSchedules(kind).SetText(JoinLines(lines));
    }
  }
  // Runs whether or not the database load succeeded.
  ReadTcpPort();
  loaded_ = result == kResultDone;
  return result;
}

void TProperties::ReadTcpPort() {
  std::optional<long long> port = machine_hive_.ReadInteger(platform::kTelvarSection, kTcpPortValue);
  // Only 1 to 65535 is taken: 0, a negative value or 70000 keeps the current port, which starts as
  // 4321.
  if (port && *port > 0 && *port <= 65535) tcp_port_ = static_cast<int>(*port);
}

int TProperties::Save() {
  SetValue(kDispatcherNameKey, dispatcher_name_);
  // The count stored before this save tells how many numbered entries to delete: with 5 stored and
  // 3 in memory, entries 0 to 4 are removed, then the count 3 and entries 0 to 2 are written.
  int old_count = ReadInteger(*this, kLocalProcessCountKey, 0);
  for (int n = 0; n < old_count; ++n) DeleteValue(NumberedKey(kLocalProcessKey, n));
  WriteInteger(*this, kLocalProcessCountKey, static_cast<long long>(local_processes_.size()));
  for (std::size_t n = 0; n < local_processes_.size(); ++n) {
    SetValue(NumberedKey(kLocalProcessKey, static_cast<long long>(n)), local_processes_[n]);
  }
  for (ScheduleKind kind : {ScheduleKind::kLocalProcesses, ScheduleKind::kRecipients, ScheduleKind::kMonitors}) {
    // A failing schedule blob returns before SaveProperties and before the port reaches the hive.
    if (SetBlob(ScheduleBlobName(kind), SplitLines(Schedules(kind).GetText())) != kResultDone) {
      last_error_ = "Error: Saving schedules failed. \nDetails : Saving of a record failed\n" +
                    database_->GetLastError();
      return kResultSaveFailed;
    }
  }
  if (database_->SaveProperties() != kResultDone) {
    last_error_ = database_->GetLastError();
    return kResultSaveFailed;
  }
  // Reached only after the database saved; the hive's result is not checked.
  machine_hive_.WriteInteger(platform::kTelvarSection, kTcpPortValue, tcp_port_);
  return kResultDone;
}

TProperties::ScheduleText& TProperties::Text(ScheduleKind kind) {
  switch (kind) {
    case ScheduleKind::kLocalProcesses:
      return local_process_schedules_;
    case ScheduleKind::kRecipients:
      return recipient_schedules_;
    case ScheduleKind::kMonitors:
      // kMonitors, and any value outside the enumerators, falls through to the monitor text.
      break;
  }
  return monitor_schedules_;
}

const TProperties::ScheduleText& TProperties::Text(ScheduleKind kind) const {
  // Reuses the non-const mapping; Text only selects a member and changes nothing.
  return const_cast<TProperties*>(this)->Text(kind);
}

const TMemIniFile& TProperties::Schedules(ScheduleKind kind) const { return Text(kind).ini; }

TMemIniFile& TProperties::EditSchedules(ScheduleKind kind) {
  ScheduleText& text = Text(kind);
  // Marks the query stale even when the caller changes nothing; the cost is one reload at the next
  // question.
  text.query_stale = true;
  return text.ini;
}

bool TProperties::IsScheduled(ScheduleKind kind, std::string_view id, TDateTime t, bool on_error) {
  ScheduleText& text = Text(kind);
  // Lazy refresh: the query reads the text at most once after each EditSchedules, at the first
  // question that follows.
  if (text.query_stale) {
    text.query->SetText(text.ini.GetText());
    text.query_stale = false;
  }
  return text.query->IsActiveOr(id, t, on_error);
}

bool TProperties::IsRecipientScheduled(std::string_view recipient_id, TDateTime t) {
  // Recipients count as scheduled when their text cannot be read; monitors and processes below
  // pass false.
  return IsScheduled(ScheduleKind::kRecipients, recipient_id, t, true);
}

bool TProperties::IsMonitorScheduled(std::string_view monitor_id, TDateTime t) {
  return IsScheduled(ScheduleKind::kMonitors, monitor_id, t, false);
}

bool TProperties::IsProcessScheduled(std::string_view process_name, TDateTime t) {
  return IsScheduled(ScheduleKind::kLocalProcesses, process_name, t, false);
}

bool TProperties::EnsureScheduleSubject(ScheduleKind kind, std::string_view subject_id,
                                        std::string_view display_name) {
  // An existing subject returns true without marking the text stale.
  if (Schedules(kind).SectionExists(subject_id)) return true;
  TSchedList list(clock_);
  TMemIniFile& ini = EditSchedules(kind);
  // A text without sections is a new text, not a broken one.
  if (!ini.Sections().empty() && !list.LoadSchedule(ini)) {
    last_error_ = list.LastError().text;
    return false;
  }
  // SaveSchedule writes the whole list, the new subject included, back into the text handed out by
  // EditSchedules.
  if (!list.AddSubject(list.NewSubject(subject_id, display_name, false)) || !list.SaveSchedule(ini, false)) {
    last_error_ = list.LastError().text;
    return false;
  }
  return true;
}

void TProperties::RemoveScheduleSubject(ScheduleKind kind, std::string_view subject_id) {
  // EditSchedules is called only when the section exists, so removing an unknown subject leaves
  // the query fresh.
  if (Schedules(kind).SectionExists(subject_id)) EditSchedules(kind).EraseSection(subject_id);
}

std::filesystem::path TProperties::ModuleFile(std::string_view module_name) const {
  // Accepts only a bare name: "qx.so" gives the module folder plus "qx.so", while "", ".", "..",
  // "lib/qx.so" or a name with a NUL byte gives an empty path.
  if (module_name.empty() || module_name == "." || module_name == ".." ||
      module_name.find('/') != std::string_view::npos || module_name.find('\0') != std::string_view::npos) {
    return {};
  }
  return module_folder_ / std::string(module_name);
}

void TProperties::ReadDriver(TDriver& driver) {
  const std::string& id = driver.id;
  driver.name = ReadText(*this, ObjectKey(id, "Name"));
  driver.description = ReadText(*this, ObjectKey(id, "Desc"));
  driver.summary = ReadText(*this, ObjectKey(id, "Summary"));
  driver.module_name = ReadText(*this, ObjectKey(id, "ModuleName"));
  driver.flags = ReadInteger(*this, ObjectKey(id, "Flags"), 0);
  // A driver with an empty ID gets an empty document instead of one read under an empty prefix.
  driver.properties_document = id.empty() ? std::string() : ReadDocument(*this, id);
}

void TProperties::ReadDrivers(TDriverList& drivers, bool load_modules) {
  drivers.Clear();
  for (std::string& id : ReadListEntries(*this, ConfigList::Of("", "Drv"))) {
    auto driver = std::make_unique<TDriver>();
    driver->id = std::move(id);
    ReadDriver(*driver);
    if (load_modules) {
      std::filesystem::path file = ModuleFile(driver->module_name);
      // A rejected name leaves the binder null; the driver is still added below.
      if (file.empty()) {
        last_error_ = "Driver " + driver->id + ": the module name \"" + driver->module_name +
                      "\" is not a file name of the program folder";
      } else {
        driver->binder = std::make_unique<TQXDRVDLL>(file);
        // Initialize runs only on a loaded module; each failure overwrites last_error_, so after
        // the loop only the last driver's failure is kept.
        if (!driver->binder->Loaded()) {
          last_error_ = driver->binder->LastError();
        } else if (!driver->binder->Initialize(driver->properties_document)) {
          last_error_ = driver->binder->LastErrorText();
        }
      }
    }
    drivers.Add(std::move(driver));
  }
  // Sorting after the loop keeps list order independent of the order of the stored entries.
  drivers.Sort();
}

void TProperties::ReadRecipient(TRecipient& recipient) {
  const std::string& id = recipient.id;
  recipient.name = ReadText(*this, ObjectKey(id, "Name"));
  recipient.password = ReadPassword(ObjectKey(id, "Psw"));
  recipient.driver_id = ReadText(*this, ObjectKey(id, "DrvID"));
  recipient.flags = ReadInteger(*this, ObjectKey(id, "Flags"), 0);
  recipient.summary = ReadText(*this, ObjectKey(id, "Summary"));
  // Any stored value above 0 reads as true.
  recipient.only_if_scheduled = ReadInteger(*this, ObjectKey(id, "OnlyIfSched"), 0) > 0;
  recipient.properties_document = id.empty() ? std::string() : ReadDocument(*this, id);
}

void TProperties::ReadRecipients(TRecipientList& recipients) {
  recipients.Clear();
  for (std::string& id : ReadListEntries(*this, ConfigList::Of("", "Rcp"))) {
    auto recipient = std::make_unique<TRecipient>();
    recipient->id = std::move(id);
    ReadRecipient(*recipient);
    recipients.Add(std::move(recipient));
  }
  recipients.Sort();
}

void TProperties::WriteDriver(const TDriver& driver) {
  const std::string& id = driver.id;
  SetValue(ObjectKey(id, "Name"), driver.name);
  SetValue(ObjectKey(id, "Desc"), driver.description);
  SetValue(ObjectKey(id, "Summary"), driver.summary);
  SetValue(ObjectKey(id, "ModuleName"), driver.module_name);
  WriteInteger(*this, ObjectKey(id, "Flags"), driver.flags);
  // The binder is never written; only attributes and the document are.
  if (!id.empty()) WriteDocument(*this, id, driver.properties_document);
}

bool TProperties::WriteRecipient(const TRecipient& recipient) {
  const std::string& id = recipient.id;
  SetValue(ObjectKey(id, "Name"), recipient.name);
  // The remaining attributes are written whatever the sealing gives; only the result carries the
  // failure.
  bool sealed = WritePassword(ObjectKey(id, "Psw"), recipient.password);
  SetValue(ObjectKey(id, "DrvID"), recipient.driver_id);
  WriteInteger(*this, ObjectKey(id, "Flags"), recipient.flags);
  SetValue(ObjectKey(id, "Summary"), recipient.summary);
  WriteBool(*this, ObjectKey(id, "OnlyIfSched"), recipient.only_if_scheduled);
  if (!id.empty()) WriteDocument(*this, id, recipient.properties_document);
  return sealed;
}

std::string TProperties::ReadPassword(std::string_view key) {
  std::string stored = ReadText(*this, key);
  // A text in the clear is returned as stored.
  if (!IsSealedSecret(stored)) return stored;
  std::optional<std::string> password =
      OpenSecret(stored, machine_hive_.Read(platform::kTelvarSection, kSecretKeyValue).value_or(""));
  if (!password) {
    last_error_ = "The password " + std::string(key) + " cannot be opened with the " + std::string(kSecretKeyValue) +
                  " of this machine";
    return {};
  }
  return *password;
}

bool TProperties::WritePassword(std::string_view key, std::string_view password) {
  if (password.empty()) {
    // An empty password removes the stored value instead of sealing anything.
    DeleteValue(key);
    return true;
  }
  // Too long: nothing is written, so any earlier sealed value stays in the store.
  if (password.size() > kMaxSealedSecretLength) {
    last_error_ = "The password " + std::string(key) + " is longer than " + std::to_string(kMaxSealedSecretLength) +
                  " bytes and was not stored";
    return false;
  }
  std::string secret_key = machine_hive_.Read(platform::kTelvarSection, kSecretKeyValue).value_or("");
  std::optional<std::string> sealed = SealSecret(password, secret_key);
  // Sealing with the stored key failing is taken as having no usable key: a fresh key is written
  // over it in the hive before sealing again.
  if (!sealed) {
    // No usable key yet: this is the first password of the installation.
    secret_key = NewSecretKey();
    if (secret_key.empty() || !machine_hive_.Write(platform::kTelvarSection, kSecretKeyValue, secret_key)) {
      last_error_ = "The password " + std::string(key) + " was not stored: no " + std::string(kSecretKeyValue) +
                    " could be kept in the machine settings (" + machine_hive_.LastError() + ")";
      return false;
    }
    sealed = SealSecret(password, secret_key);
  }
  if (!sealed) {
    last_error_ = "The password " + std::string(key) + " could not be sealed";
    return false;
  }
  // The store only ever receives the sealed text.
  SetValue(key, *sealed);
  return true;
}

// IDs are the prefix "D" or "R" on a fresh entry of the "Drv" or "Rcp" list.
std::string TProperties::NewDriverID() { return NewListEntry(*this, ConfigList::Of("", "Drv"), "D"); }

std::string TProperties::NewRecipientID() { return NewListEntry(*this, ConfigList::Of("", "Rcp"), "R"); }

int TProperties::DeleteDriver(std::string_view id) { return DeleteListEntry(*this, ConfigList::Of("", "Drv"), id); }

int TProperties::DeleteRecipient(std::string_view id) {
  int result = DeleteListEntry(*this, ConfigList::Of("", "Rcp"), id);
  // The schedule subject goes only when the list entry was found and deleted.
  if (result == kResultDone) RemoveScheduleSubject(ScheduleKind::kRecipients, id);
  return result;
}

std::string TProperties::EnsureNativeDriver() {
  // A DrvCnt above 0 means drivers exist, and the empty result tells the caller nothing was added.
  if (ReadInteger(*this, "DrvCnt", 0) > 0) return {};
  TDriver driver;
  driver.id = NewDriverID();
  driver.name = kNativeDriverModule;
  driver.module_name = kNativeDriverModule;
  driver.summary = kNativeDriverSummary;
  driver.description = kNativeDriverSummary;
  driver.flags = kNativeDriverFlags;
  // Written straight to the store under the new ID; Save is not needed for the driver to be read
  // back.
  WriteDriver(driver);
  return driver.id;
}

bool TProperties::CheckDrive(char letter) const {
  return ReadBool(*this, DriveKey("DispatcherCheckDrive", letter), false);
}

int TProperties::DriveWarningLevel(char letter) const {
  return ReadInteger(*this, DriveKey("DispatcherWarningLevelDrive", letter), 0);
}

int TProperties::DriveErrorLevel(char letter) const {
  return ReadInteger(*this, DriveKey("DispatcherErrorLevelDrive", letter), 0);
}

std::string TProperties::SoundFile(std::string_view key, std::string_view file) const {
  std::string value = ReadText(*this, key);
  if (!value.empty()) return value;
  // The fallback uses the program folder, not the module folder set by SetModuleFolder.
  return (platform::ProgramFolder() / std::string(file)).string();
}

// Every value call forwards to the database object that the constructor's Load created.
int TProperties::GetValue(std::string_view name, std::string& value) const { return database_->GetValue(name, value); }

int TProperties::SetValue(std::string_view name, std::string_view value) { return database_->SetValue(name, value); }

void TProperties::DeleteValue(std::string_view name) { database_->DeleteValue(name); }

int TProperties::GetBlob(std::string_view name, std::vector<std::string>& lines) const {
  return database_->GetBlob(name, lines);
}

int TProperties::SetBlob(std::string_view name, const std::vector<std::string>& lines) {
  return database_->SetBlob(name, lines);
}

std::vector<std::string> TProperties::ListValues(std::string_view prefix) const {
  return database_->ListValues(prefix);
}

}  // namespace telvar
