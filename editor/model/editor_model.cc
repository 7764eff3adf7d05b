/*
 * Keeps the editor's working copy of the configuration: Open loads it from the database through a
 * TProperties, which yields the drivers, a level tree whose root's children are monitors with sub
 * levels below them, a separate local monitor, and the recipients. Each editing method asks the
 * user through prompts_, changes the in-memory objects or writes to properties_, and sets
 * changed_. Save writes every object back and commits, while RequestClose and
 * PrepareDataSourceChange offer to save first. Driver modules are loaded only when one of their
 * dialogs is needed, through BinderOf. Start must succeed before any other member is called,
 * because they dereference properties_, root_ and local_monitor_.
 */
#include "editor/model/editor_model.h"

#include <algorithm>
#include <cctype>
#include <system_error>

#include "core/driver_binder.h"
#include "platform/disk_space.h"
#include "platform/service_units.h"
#include "service/names.h"

namespace telvar::editor {
namespace {

// Given, in seconds or whatever unit the engine reads, to a monitor whose watchdog is switched on
// while its own timeout is zero or below; see SetWatchdog.
constexpr int kDefaultWatchdogTimeout = 30;

// {"Pumps", "Tanks"} gives "Pumps, Tanks"; an empty list gives an empty string.
std::string Join(const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& name : names) {
    if (!text.empty()) text += ", ";
    text += name;
  }
  return text;
}

std::string Upper(std::string text) {
  // The cast to unsigned char keeps bytes above 127 out of std::toupper's undefined negative
  // range.
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// DriveKey("DispatcherCheckDrive", 'C') gives "DispatcherCheckDriveC": one setting per drive
// letter.
std::string DriveKey(std::string_view base, char letter) { return std::string(base) + letter; }

// The engine's own service is not a process an administrator watches.
std::vector<std::string> DefaultRunningNames() {
  // Becomes the default source of options_.running_names when the caller supplies none.
  return platform::RunningServiceAndProgramNames(service::kServiceName);
}

}  // namespace

// The position of a choice is also its repeat count for the first four; hints stop at "Three
// times", while the other kinds add the two open-ended choices as indexes 4 and 5.
std::vector<std::string> SoundChoices(TSoundKind kind) {
  std::vector<std::string> choices = {"Never", "Once", "Twice", "Three times"};
  if (kind != TSoundKind::kHint) {
    choices.push_back("Until acknowledged");
    choices.push_back("Until solved");
  }
  return choices;
}

// Maps a stored repeat value to a choice index: for a non-hint kind, 258 or more gives 5 and 257
// gives 4. Otherwise the value is clamped, so 7 gives 3 and -1 gives 0. A hint storing 257 also
// gives 3, because `last` is 3 for hints.
int SoundChoiceIndex(TSoundKind kind, int stored_value) {
  const int last = static_cast<int>(SoundChoices(kind).size()) - 1;
  if (kind != TSoundKind::kHint) {
    if (stored_value >= 258) return 5;
    if (stored_value == 257) return 4;
  }
  // A count the page does not offer shows as the nearest choice it does.
  return std::clamp(stored_value, 0, std::min(last, 3));
}

// The inverse of SoundChoiceIndex: index 4 stores 257 and index 5 stores 258, except for hints,
// where index 5 is clamped to 3.
int SoundRepeatCount(TSoundKind kind, int choice_index) {
  if (kind != TSoundKind::kHint && choice_index == 4) return 257;
  if (kind != TSoundKind::kHint && choice_index == 5) return 258;
  return std::clamp(choice_index, 0, 3);
}

std::vector<std::string> ReceiveModes() {
  return {"Errors only", "Warnings only", "Hints only", "Errors & Warnings", "Errors, Warnings & Hints"};
}

namespace {
// Parallel to ReceiveModes: entry i holds the type bits of mode i, so "Errors & Warnings" is 0x01
// | 0x02.
constexpr int kReceiveModeBits[] = {0x01, 0x02, 0x04, 0x03, 0x07};
}

int ReceiveModeIndex(int flags) {
  // Only the three type bits are compared; the always and notification bits set by
  // LevelRecipientFlags are ignored.
  const int types = flags & 0x07;
  for (int i = 0; i < 5; ++i) {
    if (kReceiveModeBits[i] == types) return i;
  }
  // A combination with no mode of its own, such as errors and hints (0x05), falls back here.
  return 3;  // "Errors & Warnings", what a new level recipient gets
}

int LevelRecipientFlags(int receive_mode_index, bool notifications) {
  // The always bit is set on every result, and an out-of-range index is clamped: 9 becomes 4 and
  // so 0x07.
  int flags = kLevelRecipientAlways | kReceiveModeBits[std::clamp(receive_mode_index, 0, 4)];
  if (notifications) flags |= kLevelRecipientNotifications;
  return flags;
}

// With "New monitor" and "New monitor (2)" both taken, the result is "New monitor (3)". The loop
// returns only when `taken` answers false.
std::string FirstFreeName(const std::string& base, const std::function<bool(const std::string&)>& taken) {
  if (!taken(base)) return base;
  for (int n = 2;; ++n) {
    std::string name = base + " (" + std::to_string(n) + ")";
    if (!taken(name)) return name;
  }
}

std::size_t CharacterCount(std::string_view text) {
  return static_cast<std::size_t>(
      std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

TEditorModel::TEditorModel(platform::SettingsHive& machine_hive, Options options, TEditorPrompts& prompts)
    : machine_hive_(machine_hive), options_(std::move(options)), prompts_(prompts) {
  // An empty std::function means the caller gave no source of process names.
  if (!options_.running_names) options_.running_names = DefaultRunningNames;
}

TEditorModel::~TEditorModel() = default;

// Each failed Open shows its error. Without elevation the user is also told why and no retry
// follows; with elevation `login` is asked before each retry, and false from it, or reaching
// kMaxDatabaseAttempts, ends with false.
bool TEditorModel::Start(bool elevated, const std::function<bool()>& login) {
  for (int attempt = 1;; ++attempt) {
    if (Open()) return true;
    prompts_.Error(last_error_);
    if (!elevated) {
      prompts_.Error(std::string(kNotElevatedText));
      return false;
    }
    if (attempt >= kMaxDatabaseAttempts || !login || !login()) return false;
  }
}

bool TEditorModel::Open() {
  // Everything loaded before is dropped first, so a retry or a change of data source starts from
  // an empty model and a failed open leaves nothing half-read.
  local_monitor_.reset();
  root_.reset();
  drivers_.Clear();
  recipients_.Clear();
  changed_ = false;
  // Resetting before make_unique destroys the old TProperties before the new one is built, so two
  // never exist at once.
  properties_.reset();
  properties_ = std::make_unique<TProperties>(machine_hive_, options_.home);
  properties_->SetModuleFolder(options_.program_folder);
  if (!properties_->Loaded()) {
    last_error_ = properties_->LastError();
    return false;
  }
  // Binders are made when a dialog is needed: the editor never initialises a
  // driver (that would open its devices).
  properties_->ReadDrivers(drivers_, false);
  // A configuration with no drivers gets the native driver, saved at once and read back, so
  // drivers_ always holds it once Open succeeds.
  if (drivers_.empty()) {
    properties_->EnsureNativeDriver();
    if (properties_->Save() != kResultDone) {
      last_error_ = properties_->LastError();
      return false;
    }
    properties_->ReadDrivers(drivers_, false);
  }
  root_ = std::make_unique<TLevel>(nullptr, "");
  root_->Load(*properties_, false);
  // The root's name is replaced after loading, so it shows as the dispatcher whatever was stored.
  root_->name = kDispatcherDefaultName;
  // drivers_.Find may give null when a monitor names a driver that is not configured; that pointer
  // is stored as given.
  for (const auto& monitor : root_->Children()) monitor->SetMonitorDriver(drivers_.Find(monitor->driver_id));
  // The local monitor has root_ as its parent but is loaded and saved through local_monitor_ on
  // its own, under the fixed ID kLocalMonitorId.
  local_monitor_ = std::make_unique<TLevel>(root_.get(), std::string(kLocalMonitorId));
  local_monitor_->Load(*properties_, false);
  local_monitor_->code = kLocalMonitorId;
  if (local_monitor_->name.empty()) local_monitor_->name = kLocalMonitorName;
  properties_->ReadRecipients(recipients_);
  return true;
}

// Creates the driver's binder on first use and keeps it in the driver. A module name that does not
// resolve to a file of the program folder gives null with an error shown.
TQXDRVDLL* TEditorModel::BinderOf(TDriver& driver) {
  if (!driver.binder) {
    std::filesystem::path file = properties_->ModuleFile(driver.module_name);
    if (file.empty()) {
      prompts_.Error("The module name \"" + driver.module_name + "\" is not a file of the program folder");
      return nullptr;
    }
    driver.binder = std::make_unique<TQXDRVDLL>(file);
  }
  if (!driver.binder->Loaded()) {
    prompts_.Error(driver.binder->LastError());
    driver.binder.reset();  // tried again next time
    return nullptr;
  }
  return driver.binder.get();
}

// --- Drivers ---------------------------------------------------------------

std::vector<TDriverModuleEntry> TEditorModel::DriverModules() const {
  // Scans the program folder for regular ".so" files that report themselves as driver modules. The
  // error_code overloads keep a folder or entry that cannot be read from throwing; iteration stops
  // or skips instead.
  std::vector<TDriverModuleEntry> modules;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(options_.program_folder, error)) {
    if (entry.path().extension() != ".so" || !entry.is_regular_file(error)) continue;
    std::string description;
    if (!TQXDRVDLL::IsDriverModule(entry.path(), &description)) continue;
    std::string module = entry.path().stem().string();
    modules.push_back({module, Upper(module), description});
  }
  // Sorted by module name, so the order of lines offered by AddDriver is stable and Select's index
  // matches this vector.
  std::sort(modules.begin(), modules.end(),
            [](const auto& a, const auto& b) { return a.module_name < b.module_name; });
  return modules;
}

TDriver* TEditorModel::AddDriver() {
  std::vector<TDriverModuleEntry> modules = DriverModules();
  std::vector<std::string> lines;
  // "CODE=description" lines: the selector splits each at the first "=" into its two columns.
  for (const auto& module : modules) lines.push_back(module.code + "=" + module.description);
  int index = prompts_.Select(std::string(kSelectDriverTitle), lines);
  // Select gives -1 when cancelled; any index outside the list is treated the same and nothing is
  // added.
  if (index < 0 || index >= static_cast<int>(modules.size())) return nullptr;
  const TDriverModuleEntry& module = modules[static_cast<std::size_t>(index)];

  // A fresh binder for the chosen module, moved into the new driver below, so later BinderOf calls
  // reuse it.
  auto binder = std::make_unique<TQXDRVDLL>(options_.program_folder / (module.module_name + ".so"));
  if (!binder->Loaded()) {
    prompts_.Error(binder->LastError());
    return nullptr;
  }
  std::string document, summary;
  int flags = binder->EditDriverProperties(document, summary);
  // A result of zero or below from the driver's dialog adds nothing.
  if (flags <= 0) return nullptr;

  auto driver = std::make_unique<TDriver>();
  driver->id = properties_->NewDriverID();
  // Module "qxsms" with new ID "7" is named "qxsms (7)".
  driver->name = module.module_name + " (" + driver->id + ")";
  driver->module_name = module.module_name;
  driver->description = module.description;
  driver->summary = summary;
  driver->flags = flags;
  driver->properties_document = document;
  driver->binder = std::move(binder);
  // Written to the database now, and again by every Save.
  properties_->WriteDriver(*driver);
  changed_ = true;
  return &drivers_.Add(std::move(driver));
}

bool TEditorModel::EditDriver(TDriver& driver) {
  TQXDRVDLL* binder = BinderOf(driver);
  if (binder == nullptr) return false;
  // The dialog works on copies, so a result of zero or below leaves the driver as it was.
  std::string document = driver.properties_document, summary = driver.summary;
  int flags = binder->EditDriverProperties(document, summary);
  if (flags <= 0) return false;
  driver.flags = flags;
  driver.properties_document = document;
  driver.summary = summary;
  properties_->WriteDriver(driver);
  changed_ = true;
  return true;
}

bool TEditorModel::DeleteDriver(TDriver& driver) {
  // Confirmation is asked before usage is checked, so a driver in use is refused only after the
  // user agrees to delete it.
  if (!prompts_.Confirm("Are you sure you want to delete driver: " + driver.name + "?")) return false;
  std::vector<std::string> users;
  for (const auto& monitor : root_->Children()) {
    // Driver IDs are compared ignoring case, for monitors and recipients alike.
    if (EqualsIgnoringCase(monitor->driver_id, driver.id)) users.push_back(monitor->name);
  }
  for (const auto& recipient : recipients_.Items()) {
    if (EqualsIgnoringCase(recipient->driver_id, driver.id)) users.push_back(recipient->name);
  }
  if (!users.empty()) {
    prompts_.Error("Driver " + driver.name +
                   " can't be deleted, because it is in use by the following monitors/recipients:\n\n" + Join(users));
    return false;
  }
  const std::string id = driver.id;
  properties_->DeleteDriver(id);
  drivers_.Remove(&driver);
  changed_ = true;
  return true;
}

void TEditorModel::SetTcpPort(int port) {
  properties_->SetTcpPort(port);
  changed_ = true;
}

// Gives the binder the properties documents of every monitor and recipient on the same driver,
// except `edited`, which is compared by address; adding passes nullptr, so none is left out.
void TEditorModel::ShareEditContext(const TDriver& driver, TQXDRVDLL& binder, const void* edited) const {
  std::vector<std::string> documents;
  for (const auto& monitor : root_->Children()) {
    if (monitor.get() != edited && EqualsIgnoringCase(monitor->driver_id, driver.id))
      documents.push_back(monitor->properties_document);
  }
  for (const auto& recipient : recipients_.Items()) {
    if (recipient.get() != edited && EqualsIgnoringCase(recipient->driver_id, driver.id))
      documents.push_back(recipient->properties_document);
  }
  binder.SetEditContext(documents);
}

std::vector<TDriver*> TEditorModel::DriversWithFlag(int flag) const {
  std::vector<TDriver*> drivers;
  for (const auto& driver : drivers_.Items()) {
    // A driver qualifies when any bit of `flag` is set in its flags.
    if ((driver->flags & flag) != 0) drivers.push_back(driver.get());
  }
  return drivers;
}

// --- Monitors --------------------------------------------------------------

TLevel* TEditorModel::AddMonitor() {
  std::vector<TDriver*> candidates;
  for (TDriver* driver : DriversWithFlag(kDriverProvidesMonitors)) {
    // A driver allowing one monitor only is left out once some monitor already uses it.
    if ((driver->flags & kDriverSingleMonitor) != 0 && root_->FindChildMonitorByDriverID(driver->id) != nullptr) {
      continue;
    }
    candidates.push_back(driver);
  }
  std::vector<std::string> lines;
  for (TDriver* driver : candidates) lines.push_back(driver->name + "=" + driver->summary);
  int index = prompts_.Select(std::string(kSelectDriverTitle), lines);
  if (index < 0 || index >= static_cast<int>(candidates.size())) return nullptr;
  TDriver& driver = *candidates[static_cast<std::size_t>(index)];
  TQXDRVDLL* binder = BinderOf(driver);
  if (binder == nullptr) return nullptr;
  ShareEditContext(driver, *binder, nullptr);
  std::string document, summary;
  // A new monitor starts from an empty document, with the driver's own document given as context.
  int flags = binder->EditMonitorProperties(driver.properties_document, document, summary);
  if (flags <= 0) return nullptr;

  // The child is added before it is named, so the name check must skip the new monitor itself.
  TLevel* monitor = root_->AddChild("", *properties_, false);
  monitor->name = FirstFreeName("New monitor", [&](const std::string& name) {
    return root_->FindChildByName(name) != nullptr && root_->FindChildByName(name) != monitor;
  });
  monitor->driver_id = driver.id;
  monitor->flags = flags;
  monitor->properties_document = document;
  monitor->summary = summary;
  monitor->SetMonitorDriver(&driver);
  changed_ = true;
  return monitor;
}

TLevel* TEditorModel::CloneMonitor(TLevel& source) {
  TDriver* driver = drivers_.Find(source.driver_id);
  // A monitor whose driver is not configured can still be cloned; it then gets a null driver.
  if (driver != nullptr && (driver->flags & kDriverSingleMonitor) != 0) {
    prompts_.Error("This monitor can't be cloned, because the driver allows one monitor only!");
    return nullptr;
  }
  TLevel* monitor = root_->AddChild("", *properties_, false);
  monitor->CloneFrom(source, *properties_);
  // Cloning "Pumps" twice gives "Clone of: Pumps", then "Clone of: Pumps (2)".
  monitor->name = FirstFreeName("Clone of: " + source.name, [&](const std::string& name) {
    TLevel* found = root_->FindChildByName(name);
    return found != nullptr && found != monitor;
  });
  monitor->SetMonitorDriver(driver);
  // A watched clone is watched on its own schedule, as a watchdog switched on here would be.
  if (monitor->watchdog &&
      !properties_->EnsureScheduleSubject(ScheduleKind::kMonitors, monitor->ID(), monitor->name)) {
    prompts_.Error(properties_->LastError());
  }
  changed_ = true;
  return monitor;
}

std::vector<std::string> TEditorModel::LinkingMonitorNames(const TLevel& monitor) const {
  std::vector<std::string> names;
  for (const auto& other : root_->Children()) {
    // Monitors whose linked_to holds this monitor's ID (ignoring case) share its settings.
    if (other.get() != &monitor && EqualsIgnoringCase(other->linked_to, monitor.ID())) names.push_back(other->name);
  }
  return names;
}

std::vector<TLevel*> TEditorModel::LinkCandidates(const TLevel& monitor) const {
  std::vector<TLevel*> monitors;
  for (const auto& other : root_->Children()) {
    // A monitor that shares another's settings cannot lend its own.
    if (other.get() != &monitor && other->linked_to.empty()) monitors.push_back(other.get());
  }
  return monitors;
}

bool TEditorModel::DeleteMonitor(TLevel& monitor) {
  // Links are checked before confirmation, so a linked monitor is refused without asking.
  std::vector<std::string> linking = LinkingMonitorNames(monitor);
  if (!linking.empty()) {
    prompts_.Error("Monitor " + monitor.name +
                   " can't be deleted, because its dispacthing settings are shared with the following monitors:\n\n" +
                   Join(linking));
    return false;
  }
  if (!prompts_.Confirm("Are you sure you want to delete the monitor: " + monitor.name + "?")) return false;
  root_->DeleteChild(&monitor, *properties_);
  changed_ = true;
  return true;
}

bool TEditorModel::RenameMonitor(TLevel& monitor, const std::string& name) {
  // Length is counted in UTF-8 characters, not bytes.
  if (CharacterCount(name) > kMaxObjectNameLength) {
    prompts_.Error("The monitor name is to long.\nPlease define another name of max. 50 characters.");
    return false;
  }
  TLevel* existing = root_->FindChildByName(name);
  // The name must be free among the monitors and, unless this is the local monitor, must also
  // differ from the local monitor's name, ignoring case.
  if ((existing != nullptr && existing != &monitor) ||
      (&monitor != local_monitor_.get() && EqualsIgnoringCase(local_monitor_->name, name))) {
    prompts_.Error("The monitor name already exists");
    return false;
  }
  // An unchanged name is accepted without marking the configuration changed.
  if (name == monitor.name) return true;
  monitor.name = name;
  // The schedule's stored name follows the monitor, but only when a section for its ID exists.
  RenameScheduleSubject(ScheduleKind::kMonitors, monitor.ID(), name);
  changed_ = true;
  return true;
}

bool TEditorModel::EditMonitor(TLevel& monitor) {
  TDriver* driver = drivers_.Find(monitor.driver_id);
  if (driver == nullptr) {
    prompts_.Error("The driver " + monitor.driver_id + " of the monitor " + monitor.name + " is not configured");
    return false;
  }
  TQXDRVDLL* binder = BinderOf(*driver);
  if (binder == nullptr) return false;
  ShareEditContext(*driver, *binder, &monitor);
  std::string document = monitor.properties_document, summary = monitor.summary;
  // The dialog edits copies, as in EditDriver; the other monitors on the driver are passed as
  // context first.
  int flags = binder->EditMonitorProperties(driver->properties_document, document, summary);
  if (flags <= 0) return false;
  monitor.flags = flags;
  monitor.properties_document = document;
  monitor.summary = summary;
  changed_ = true;
  return true;
}

void TEditorModel::SetWatchdog(TLevel& monitor, bool on) {
  monitor.watchdog = on;
  // Switching on makes sure the monitor has a schedule and a positive timeout; an error there is
  // shown, but the watchdog stays on. Switching off keeps both.
  if (on) {
    if (!properties_->EnsureScheduleSubject(ScheduleKind::kMonitors, monitor.ID(), monitor.name)) {
      prompts_.Error(properties_->LastError());
    }
    if (monitor.watchdog_timeout <= 0) monitor.watchdog_timeout = kDefaultWatchdogTimeout;
  }
  changed_ = true;
}

bool TEditorModel::EditMonitorSchedule(TLevel& monitor) {
  return EditSchedule(ScheduleKind::kMonitors, monitor.ID(), monitor.name);
}

// --- Recipients ------------------------------------------------------------

TRecipient* TEditorModel::AddRecipient() {
  // Unlike monitors, recipients have no one-per-driver limit.
  std::vector<TDriver*> candidates = DriversWithFlag(kDriverServesRecipients);
  std::vector<std::string> lines;
  for (TDriver* driver : candidates) lines.push_back(driver->name + "=" + driver->summary);
  int index = prompts_.Select(std::string(kSelectDriverTitle), lines);
  if (index < 0 || index >= static_cast<int>(candidates.size())) return nullptr;
  TDriver& driver = *candidates[static_cast<std::size_t>(index)];
  TQXDRVDLL* binder = BinderOf(driver);
  if (binder == nullptr) return nullptr;
  ShareEditContext(driver, *binder, nullptr);
  std::string document, summary;
  int flags = binder->EditRecipientProperties(driver.properties_document, document, summary);
  if (flags <= 0) return nullptr;

  auto recipient = std::make_unique<TRecipient>();
  recipient->id = properties_->NewRecipientID();
  recipient->name = FirstFreeName("New recipient", [&](const std::string& name) {
    return recipients_.FindByName(name) != nullptr;
  });
  recipient->driver_id = driver.id;
  recipient->flags = flags;
  recipient->properties_document = document;
  recipient->summary = summary;
  properties_->WriteRecipient(*recipient);
  // Every new recipient gets a schedule entry at once; a monitor gets one only when it is watched.
  if (!properties_->EnsureScheduleSubject(ScheduleKind::kRecipients, recipient->id, recipient->name)) {
    prompts_.Error(properties_->LastError());
  }
  changed_ = true;
  return &recipients_.Add(std::move(recipient));
}

TRecipient* TEditorModel::CloneRecipient(TRecipient& source) {
  auto recipient = std::make_unique<TRecipient>();
  recipient->id = properties_->NewRecipientID();
  recipient->name = FirstFreeName("Clone of: " + source.name, [&](const std::string& name) {
    return recipients_.FindByName(name) != nullptr;
  });
  // All settings are copied, password included; only the ID and name are new, and the clone keeps
  // the source's driver.
  recipient->password = source.password;
  recipient->driver_id = source.driver_id;
  recipient->flags = source.flags;
  recipient->properties_document = source.properties_document;
  recipient->summary = source.summary;
  recipient->only_if_scheduled = source.only_if_scheduled;
  properties_->WriteRecipient(*recipient);
  if (!properties_->EnsureScheduleSubject(ScheduleKind::kRecipients, recipient->id, recipient->name)) {
    prompts_.Error(properties_->LastError());
  }
  changed_ = true;
  return &recipients_.Add(std::move(recipient));
}

bool TEditorModel::DeleteRecipient(TRecipient& recipient) {
  // The level tree is searched first, then the local monitor; only the first path found is shown.
  std::string path = root_->RecipientUsagePath(recipient.id);
  if (path.empty()) path = local_monitor_->RecipientUsagePath(recipient.id);
  if (!path.empty()) {
    prompts_.Error("Recipient " + recipient.name + " can't be deleted, because its used by dispatching level:\n\n" +
                   path);
    return false;
  }
  if (!prompts_.Confirm("Are you sure you want to delete the recipient: " + recipient.name + "?")) return false;
  properties_->DeleteRecipient(recipient.id);
  recipients_.Remove(&recipient);
  changed_ = true;
  return true;
}

bool TEditorModel::RenameRecipient(TRecipient& recipient, const std::string& name) {
  if (CharacterCount(name) > kMaxObjectNameLength) {
    prompts_.Error("The recipient name is to long.\nPlease define another name of max. 50 characters..");
    return false;
  }
  TRecipient* existing = recipients_.FindByName(name);
  if (existing != nullptr && existing != &recipient) {
    prompts_.Error("The recipient name already exists");
    return false;
  }
  if (name == recipient.name) return true;
  recipient.name = name;
  // Unlike a monitor rename, the recipient is written to the database at once.
  properties_->WriteRecipient(recipient);
  RenameScheduleSubject(ScheduleKind::kRecipients, recipient.id, name);
  changed_ = true;
  return true;
}

bool TEditorModel::EditRecipient(TRecipient& recipient) {
  TDriver* driver = drivers_.Find(recipient.driver_id);
  if (driver == nullptr) {
    prompts_.Error("The driver " + recipient.driver_id + " of the recipient " + recipient.name +
                   " is not configured");
    return false;
  }
  TQXDRVDLL* binder = BinderOf(*driver);
  if (binder == nullptr) return false;
  ShareEditContext(*driver, *binder, &recipient);
  std::string document = recipient.properties_document, summary = recipient.summary;
  int flags = binder->EditRecipientProperties(driver->properties_document, document, summary);
  if (flags <= 0) return false;
  recipient.flags = flags;
  recipient.properties_document = document;
  recipient.summary = summary;
  properties_->WriteRecipient(recipient);
  changed_ = true;
  return true;
}

bool TEditorModel::EditRecipientSchedule(TRecipient& recipient) {
  return EditSchedule(ScheduleKind::kRecipients, recipient.id, recipient.name);
}

// --- Levels ----------------------------------------------------------------

const TLevel* TEditorModel::MonitorOf(const TLevel& level) {
  const TLevel* node = &level;
  while (node != nullptr && node->Depth() > 2) node = node->Parent();
  return node != nullptr && node->Depth() == 2 ? node : nullptr;
}

std::string TEditorModel::CodeCaption(const TLevel& level) const {
  const TLevel* monitor = MonitorOf(level);
  if (monitor != nullptr && (monitor->flags & kLevelProcessLevels) != 0) {
    // Depth 3 is directly under the monitor, so only that depth gets the application caption.
    return level.Depth() == 3 ? " Application process name " : " Sub process name ";
  }
  return " Sub level name ";
}

bool TEditorModel::ShowsCode(const TLevel& level) const {
  const TLevel* monitor = MonitorOf(level);
  // Sub levels (depth 3 and below) show a code only under monitors without the tag flag; ShowsTags
  // covers the tag case from the monitor down, so no level shows both.
  return level.Depth() >= 3 && monitor != nullptr && (monitor->flags & kLevelTagMonitor) == 0;
}

bool TEditorModel::ShowsTags(const TLevel& level) const {
  const TLevel* monitor = MonitorOf(level);
  return level.Depth() >= 2 && monitor != nullptr && (monitor->flags & kLevelTagMonitor) != 0;
}

TLevel* TEditorModel::AddSubLevel(TLevel& parent) {
  // Sub levels go only under a monitor or a deeper level, never under the root.
  if (parent.Depth() < 2) return nullptr;
  TLevel* level = parent.AddChild("", *properties_, false);
  level->name = FirstFreeName("New sub level", [&](const std::string& name) {
    TLevel* found = parent.FindChildByName(name);
    return found != nullptr && found != level;
  });
  // A new sub level inherits its monitor's flags.
  if (const TLevel* monitor = MonitorOf(parent)) level->flags = monitor->flags;
  // The code a level without one gets when it is read back: the last part of
  // its ID. Shown now, so the administrator sees what the sources must send.
  if (level->code.empty()) level->code = level->ID().substr(level->ID().rfind('/') + 1);
  changed_ = true;
  return level;
}

TLevel* TEditorModel::CloneSubLevel(TLevel& source) {
  // Only sub levels can be cloned; monitors go through CloneMonitor.
  if (source.Depth() < 3 || source.Parent() == nullptr) return nullptr;
  TLevel& parent = *source.Parent();
  TLevel* level = parent.AddChild("", *properties_, false);
  level->CloneFrom(source, *properties_);
  // The clone's name is not made unique, unlike a cloned monitor's.
  level->name = "Clone of: " + source.name;
  changed_ = true;
  return level;
}

bool TEditorModel::DeleteSubLevel(TLevel& level) {
  if (level.Depth() < 3 || level.Parent() == nullptr) return false;
  if (!prompts_.Confirm("Are you sure you want to delete the sub level: " + level.name + "?")) return false;
  level.Parent()->DeleteChild(&level, *properties_);
  changed_ = true;
  return true;
}

void TEditorModel::RenameLevel(TLevel& level, const std::string& name) {
  if (level.name == name) return;
  level.name = name;
  changed_ = true;
}

std::vector<TRecipient*> TEditorModel::LevelRecipientCandidates(const TLevel& level, int category) const {
  std::vector<TRecipient*> candidates;
  for (const auto& recipient : recipients_.Items()) {
    // A recipient is offered when it is not yet in this category of the level; it may already be
    // in another category.
    bool present = std::any_of(level.LevelRecipients().begin(), level.LevelRecipients().end(), [&](const auto& lr) {
      return lr->category == category && EqualsIgnoringCase(lr->recipient_id, recipient->id);
    });
    if (!present) candidates.push_back(recipient.get());
  }
  return candidates;
}

TLevelRecipient* TEditorModel::AddLevelRecipient(TLevel& level, int category) {
  std::vector<TRecipient*> candidates = LevelRecipientCandidates(level, category);
  std::vector<std::string> lines;
  for (TRecipient* recipient : candidates) lines.push_back(recipient->id + "=" + recipient->name);
  int index = prompts_.Select(std::string(kSelectRecipientTitle), lines);
  if (index < 0 || index >= static_cast<int>(candidates.size())) return nullptr;
  // The new entry is sent first (send order 1) and gets kNewLevelRecipientFlags; no confirmation
  // is asked when deleting one.
  TLevelRecipient* level_recipient = level.AddLevelRecipient("", *properties_);
  level_recipient->recipient_id = candidates[static_cast<std::size_t>(index)]->id;
  level_recipient->category = category;
  level_recipient->flags = kNewLevelRecipientFlags;
  level_recipient->send_order = 1;
  changed_ = true;
  return level_recipient;
}

void TEditorModel::DeleteLevelRecipient(TLevel& level, TLevelRecipient& level_recipient) {
  const std::string id = level_recipient.id;
  level.DeleteLevelRecipient(id, *properties_);
  changed_ = true;
}

TLevelTag* TEditorModel::AddTag(TLevel& level) {
  const TLevel* monitor = MonitorOf(level);
  // A level without a monitor, or whose monitor's driver is not configured, gets no tag.
  TDriver* driver = monitor != nullptr ? drivers_.Find(monitor->driver_id) : nullptr;
  if (driver == nullptr) return nullptr;
  TQXDRVDLL* binder = BinderOf(*driver);
  if (binder == nullptr) return nullptr;
  std::string document, summary, name;
  // Starting values for the dialog, which reads back the type and category the user chose.
  int type = 1, category = 2;
  if (binder->EditMonitorTagProperties(driver->properties_document, monitor->properties_document, level.Depth(),
                                       document, summary, name, type, category) <= 0) {
    return nullptr;
  }
  TLevelTag* tag = level.AddLevelTag("", *properties_);
  tag->name = name;
  tag->type = type;
  tag->category = category;
  tag->properties_document = document;
  tag->summary = summary;
  changed_ = true;
  return tag;
}

bool TEditorModel::EditTag(TLevel& level, TLevelTag& tag) {
  const TLevel* monitor = MonitorOf(level);
  TDriver* driver = monitor != nullptr ? drivers_.Find(monitor->driver_id) : nullptr;
  if (driver == nullptr) return false;
  TQXDRVDLL* binder = BinderOf(*driver);
  if (binder == nullptr) return false;
  // The dialog works on copies, so a result of zero or below leaves the tag unchanged.
  std::string document = tag.properties_document, summary = tag.summary, name = tag.name;
  int type = tag.type, category = tag.category;
  if (binder->EditMonitorTagProperties(driver->properties_document, monitor->properties_document, level.Depth(),
                                       document, summary, name, type, category) <= 0) {
    return false;
  }
  tag.name = name;
  tag.type = type;
  tag.category = category;
  tag.properties_document = document;
  tag.summary = summary;
  changed_ = true;
  return true;
}

bool TEditorModel::DeleteTag(TLevel& level, TLevelTag& tag) {
  if (!prompts_.Confirm("Are you sure you want to delete tag: " + tag.name + "?")) return false;
  const std::string id = tag.id;
  level.DeleteLevelTag(id, *properties_);
  changed_ = true;
  return true;
}

// --- Local monitor ---------------------------------------------------------

std::vector<TDriveEntry> TEditorModel::Drives() const {
  std::vector<TDriveEntry> drives;
  // Tries every letter from A to Z; letters without a mount path are skipped. Sizes are whole MiB
  // (1048576 = 1024 × 1024) and keep their defaults when the size can't be read.
  for (char letter = 'A'; letter <= 'Z'; ++letter) {
    std::optional<std::string> path = platform::DriveMountPath(machine_hive_, letter);
    if (!path) continue;
    TDriveEntry entry;
    entry.letter = letter;
    entry.path = *path;
    if (auto total = platform::TotalBytes(*path)) entry.capacity_mb = *total / 1048576u;
    if (auto free = platform::FreeBytes(*path)) entry.free_mb = *free / 1048576u;
    drives.push_back(std::move(entry));
  }
  return drives;
}

void TEditorModel::SetCheckDrive(char letter, bool on) {
  // Written straight to properties_; Save commits it together with the rest.
  WriteBool(*properties_, DriveKey("DispatcherCheckDrive", letter), on);
  changed_ = true;
}

void TEditorModel::SetDriveLevels(char letter, int warning_mb, int error_mb) {
  WriteInteger(*properties_, DriveKey("DispatcherWarningLevelDrive", letter), warning_mb);
  WriteInteger(*properties_, DriveKey("DispatcherErrorLevelDrive", letter), error_mb);
  changed_ = true;
}

void TEditorModel::SetCurrentDrive(char letter) {
  // Where the list stands is remembered, but is no change of the configuration.
  properties_->SetValue("DispatcherCurrentDrive", std::string(1, letter));
}

std::vector<std::string> TEditorModel::AvailableProcessNames() const {
  std::vector<std::string> names;
  // Empty names are dropped, and of names that differ only in case the first spelling is kept;
  // each string is moved out of the returned vector.
  for (std::string& name : options_.running_names()) {
    if (name.empty()) continue;
    bool known = std::any_of(names.begin(), names.end(), [&](const auto& n) { return EqualsIgnoringCase(n, name); });
    if (!known) names.push_back(std::move(name));
  }
  // Sorted ignoring case, so "bash" and "Cron" come out in that order.
  std::sort(names.begin(), names.end(), [](const auto& a, const auto& b) { return LessIgnoringCase(a, b); });
  return names;
}

bool TEditorModel::AddProcess(const std::string& name) {
  if (name.empty()) return false;
  auto& processes = properties_->LocalProcesses();
  // A process already listed, in any case, is refused.
  if (std::any_of(processes.begin(), processes.end(), [&](const auto& p) { return EqualsIgnoringCase(p, name); })) {
    return false;
  }
  processes.push_back(name);
  // The schedule entry of a process uses its name as both ID and display name.
  if (!properties_->EnsureScheduleSubject(ScheduleKind::kLocalProcesses, name, name)) {
    prompts_.Error(properties_->LastError());
  }
  changed_ = true;
  return true;
}

bool TEditorModel::DeleteProcess(const std::string& name) {
  auto& processes = properties_->LocalProcesses();
  // Removes every entry spelled exactly as `name`; when none matches, nothing changes and false is
  // returned.
  auto erased = std::erase_if(processes, [&](const auto& p) { return p == name; });
  if (erased == 0) return false;
  changed_ = true;
  return true;
}

bool TEditorModel::EditProcessSchedule(const std::string& name) {
  return EditSchedule(ScheduleKind::kLocalProcesses, name, name);
}

void TEditorModel::SetSetting(std::string_view key, std::string_view value) {
  std::string old;
  properties_->GetValue(key, old);
  // Writing the stored value again does not mark the configuration changed.
  if (old == value) return;
  properties_->SetValue(key, value);
  changed_ = true;
}

// --- Schedules -------------------------------------------------------------

void TEditorModel::RenameScheduleSubject(ScheduleKind kind, const std::string& id, const std::string& name) {
  // Only an existing schedule section is renamed; none is created here.
  if (properties_->Schedules(kind).SectionExists(id)) properties_->EditSchedules(kind).WriteString(id, "Name", name);
}

bool TEditorModel::EditSchedule(ScheduleKind kind, const std::string& id, const std::string& display_name) {
  // The whole schedule text of the kind is edited; it is written back only when the prompt
  // accepts.
  std::string text = properties_->Schedules(kind).GetText();
  if (!prompts_.EditSchedule(text, id, display_name)) return false;
  properties_->EditSchedules(kind).SetText(text);
  changed_ = true;
  return true;
}

// --- Saving and closing ----------------------------------------------------

int TEditorModel::Save() {
  // Every object is written back before the single commit. A recipient that fails to write shows
  // its error without stopping the save.
  for (const auto& driver : drivers_.Items()) properties_->WriteDriver(*driver);
  for (const auto& recipient : recipients_.Items()) {
    if (!properties_->WriteRecipient(*recipient)) prompts_.Error(properties_->LastError());
  }
  root_->Save(*properties_);
  local_monitor_->Save(*properties_);
  // On a failed commit changed_ stays set, so closing still offers to save.
  if (properties_->Save() != kResultDone) {
    last_error_ = properties_->LastError();
    return kResultSaveFailed;
  }
  // From now on, closing asks whether to restart the engine's service.
  saved_since_start_ = true;
  changed_ = false;
  return kResultDone;
}

// Returns true when the window may close. Unsaved edits are asked about first: Cancel keeps the
// window, and No closes without saving.
bool TEditorModel::RequestClose() {
  if (changed_) {
    switch (prompts_.Ask(std::string(kUnsavedOnCloseText))) {
      case TAnswer::kCancel:
        return false;
      case TAnswer::kNo:
        return true;
      case TAnswer::kYes:
        // A failed save keeps the window, so the edits are not lost.
        if (Save() != kResultDone) {
          prompts_.Error(last_error_);
          return false;
        }
        break;
    }
  }
  // The restart question is asked only after a successful save in this session.
  if (!saved_since_start_) return true;
  switch (prompts_.Ask(std::string(kRestartQuestionText))) {
    case TAnswer::kNo:
      return true;
    case TAnswer::kCancel:
      return false;
    case TAnswer::kYes:
      // The window closes only when the restart prompt reports success.
      return prompts_.RestartService();
  }
  return false;
}

bool TEditorModel::PrepareDataSourceChange() {
  // Like RequestClose, but asks no restart question, because the editor stays open on the other
  // data source.
  if (!changed_) return true;
  switch (prompts_.Ask(std::string(kUnsavedOnSwitchText))) {
    case TAnswer::kCancel:
      return false;
    case TAnswer::kNo:
      return true;
    case TAnswer::kYes:
      if (Save() != kResultDone) {
        prompts_.Error(last_error_);
        return false;
      }
      return true;
  }
  return false;
}

}  // namespace telvar::editor
