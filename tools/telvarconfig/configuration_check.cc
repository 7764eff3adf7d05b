/*
 * Collects every configuration problem as a one-line text "key: text" by reading the store's
 * schedules, drivers, recipients and level tree in turn and checking each against the others.
 * TChecker::Run fixes the order: schedules first, then the drivers are read, then the recipients,
 * which are checked against the drivers already read, then the heartbeat recipient and the levels,
 * which need both lists. Problems pile up in problems_ and Run moves them out, so a checker serves
 * a single run, and CheckConfiguration builds a new one for each call. A driver whose module
 * failed is reported once with the driver, and UsableBinder keeps later registrations away from
 * it.
 */
#include "tools/telvarconfig/configuration_check.h"

#include <optional>

#include "core/config/key_scheme.h"
#include "core/config/level.h"
#include "core/config/properties.h"
#include "core/driver_binder.h"
#include "core/schedule/schedule.h"
#include "engine/driver_registration.h"
#include "platform/clock.h"

namespace telvar {
namespace {

// Upper bound for DelayTime and ResponseTime, checked in steps of one second.
constexpr int kMaxLevelSeconds = 3600;
// Step for StartTime and EndTime: a stored value must be a whole number of hours.
constexpr int kSecondsPerHour = 3600;
// Upper bound for StartTime and EndTime, so 86400, the end of the day, is accepted.
constexpr int kSecondsPerDay = 86400;

// Texts of the layers may span lines; a problem is one line.
std::string OneLine(std::string text) {
  // Line breaks become spaces, then trailing spaces are cut, so "bad\nvalue\n" gives "bad value".
  for (char& c : text)
    if (c == '\n' || c == '\r') c = ' ';
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

class TChecker {
 public:
  explicit TChecker(TProperties& store) : store_(store) {}

  // The order matters: CheckRecipient looks up drivers_ filled by ReadDrivers,
  // CheckHeartbeatRecipient uses recipients_, and the levels use both lists.
  std::vector<std::string> Run() {
    CheckSchedules();
    store_.ReadDrivers(drivers_, true);
    for (const auto& driver : drivers_.Items()) CheckDriver(*driver);
    store_.ReadRecipients(recipients_);
    for (const auto& recipient : recipients_.Items()) CheckRecipient(*recipient);
    CheckHeartbeatRecipient();
    CheckLevels();
    return std::move(problems_);
  }

 private:
  // Every problem starts with its key, e.g. "R2.DrvID: driver D9 is not configured"; only the text
  // is flattened.
  void Problem(const std::string& key, const std::string& text) { problems_.push_back(key + ": " + OneLine(text)); }

  // The binder of a driver whose module loaded and initialised; null otherwise
  // (its own problem was reported with the driver).
  TQXDRVDLL* UsableBinder(const TDriver* driver) const {
    // The binder is tested for null before Loaded() and Handle() are called on it.
    if (driver == nullptr || !driver->binder || !driver->binder->Loaded() || driver->binder->Handle() == nullptr)
      return nullptr;
    return driver->binder.get();
  }

  // The document of object `id` offered to the driver's own check.
  void CheckDocument(const TDriver& driver, const std::string& id, const std::string& document) {
    // A module that did not load has no document check to run; CheckDriver already reported it.
    // Initialisation is not required here, so documents are still offered when Handle() is null.
    if (!driver.binder || !driver.binder->Loaded()) return;
    std::string reason;
    // The binder fills `reason` when it turns the document down.
    if (!driver.binder->ReadsProperties(document, reason)) {
      Problem(id + " (properties document)", driver.module_name + " does not read it: " + reason);
    }
  }

  void CheckSchedules() {
    // Each of the three schedule blobs is loaded and reported on its own, so a failure in one does
    // not hide a failure in another.
    for (ScheduleKind kind : {ScheduleKind::kLocalProcesses, ScheduleKind::kRecipients, ScheduleKind::kMonitors}) {
      const TMemIniFile& text = store_.Schedules(kind);
      if (text.Sections().empty()) continue;  // no schedule: every subject is off
      // A fresh list for each kind, so the last error of one blob cannot be taken for another's.
      TSchedList list(platform::SystemClock());
      if (!list.LoadSchedule(text)) {
        const TSchedError& error = list.LastError();
        Problem(std::string(ScheduleBlobName(kind)) + " (schedule)",
                "error " + std::to_string(error.code) + ": " + error.text);
      }
    }
  }

  // The first four steps stop at the first failure; a loaded driver can still give two problems,
  // one from its document and one from its initialisation.
  void CheckDriver(const TDriver& driver) {
    const std::string key = ObjectKey(driver.id, "ModuleName");
    if (driver.module_name.empty()) {
      Problem(key, "no driver module is named");
      return;
    }
    if (!driver.binder) {
      Problem(key, "\"" + driver.module_name + "\" is not a file name of the program folder");
      return;
    }
    if (!driver.binder->Loaded()) {
      Problem(key, driver.binder->LastError());
      return;
    }
    // The document check runs before the initialisation result is looked at, so both problems are
    // listed.
    CheckDocument(driver, driver.id, driver.properties_document);
    if (driver.binder->Handle() == nullptr) {
      Problem(driver.id + " (properties document)",
              driver.module_name + " did not initialise with it: " + driver.binder->LastErrorText());
    }
  }

  // The driver is looked up before the empty id is tested, but an empty id is reported first and
  // the lookup result is then unused.
  void CheckRecipient(const TRecipient& recipient) {
    const std::string key = ObjectKey(recipient.id, "DrvID");
    const TDriver* driver = drivers_.Find(recipient.driver_id);
    if (recipient.driver_id.empty()) {
      Problem(key, "the recipient has no driver: nothing can reach it");
      return;
    }
    if (driver == nullptr) {
      Problem(key, "driver " + recipient.driver_id + " is not configured");
      return;
    }
    CheckDocument(*driver, recipient.id, recipient.properties_document);
    TQXDRVDLL* binder = UsableBinder(driver);
    // Only recipients with a positive number are registered; AddRecipient is the driver's own
    // validation, e.g. a slave address it does not accept.
    if (binder != nullptr && recipient.Number() > 0 &&
        !binder->AddRecipient(recipient.Number(), recipient.properties_document)) {
      Problem(recipient.id + " (properties document)",
              driver->module_name + " refused the recipient: " + binder->LastErrorText());
    }
  }

  void CheckHeartbeatRecipient() {
    // With heartbeats off, the named recipient is not checked at all.
    if (!store_.SendHeartbeats()) return;
    const std::string id = store_.HeartbeatsRecipient();
    if (id.empty()) {
      Problem("HeartbeatsRecipient", "heartbeats are switched on but no recipient is named");
    } else if (recipients_.FindById(id) == nullptr) {
      Problem("HeartbeatsRecipient", "recipient " + id + " is not configured");
    }
  }

  // The root is loaded with its children, which are the monitors; the engine's "LM" level is
  // loaded on its own below the root and gets only the tree check, with no driver, link or tag
  // checks.
  void CheckLevels() {
    TLevel root(nullptr, "");
    root.Load(store_, true);
    CheckTimes(root);
    for (const auto& child : root.Children()) CheckMonitor(root, *child);
    // The engine's own local monitor and the levels below it.
    TLevel local_monitor(&root, "LM");
    local_monitor.Load(store_, true);
    CheckLevelTree(local_monitor);
  }

  // A monitor without a driver id is not a problem here, but then its document, its tags and its
  // registration are skipped.
  void CheckMonitor(const TLevel& root, const TLevel& monitor) {
    const TDriver* driver = nullptr;
    if (!monitor.driver_id.empty()) {
      driver = drivers_.Find(monitor.driver_id);
      if (driver == nullptr) Problem(ObjectKey(monitor.ID(), "DrvID"), "driver " + monitor.driver_id + " is not configured");
    }
    if (!monitor.linked_to.empty()) {
      bool found = false;
      for (const auto& other : root.Children())
        if (other.get() != &monitor && EqualsIgnoringCase(other->ID(), monitor.linked_to)) found = true;
      if (!found) Problem(ObjectKey(monitor.ID(), "LinkedTo"), "monitor " + monitor.linked_to + " is not configured");
    }
    if (driver != nullptr) {
      CheckDocument(*driver, monitor.ID(), monitor.properties_document);
      CheckTagDocuments(*driver, monitor);
      if (TQXDRVDLL* binder = UsableBinder(driver)) {
        // The callback turns a refused id into a problem; it captures `driver` and `binder` by
        // reference, which live until the call returns.
        RegisterMonitorWithDriver(*binder, monitor, [&](const std::string& id) {
          Problem(id + " (properties document)", driver->module_name + " refused it: " + binder->LastErrorText());
        });
      }
    }
    // The tree check runs whether or not the monitor's driver exists.
    CheckLevelTree(monitor);
  }

  void CheckTagDocuments(const TDriver& driver, const TLevel& level) {
    // Tags at every depth below the monitor are offered to the monitor's driver.
    for (const auto& tag : level.LevelTags()) CheckDocument(driver, tag->id, tag->properties_document);
    for (const auto& child : level.Children()) CheckTagDocuments(driver, *child);
  }

  // Level recipients and times of `level` and every level below it.
  void CheckLevelTree(const TLevel& level) {
    // Every level of the subtree, the given one included, gets the time checks and the recipient
    // lookups.
    CheckTimes(level);
    for (const auto& level_recipient : level.LevelRecipients()) {
      // When the lookup fails, the message tells an empty recipient id apart from an unknown one.
      if (recipients_.FindById(level_recipient->recipient_id) == nullptr) {
        Problem(ObjectKey(level_recipient->id, "RcpID"),
                level_recipient->recipient_id.empty() ? "no recipient is named"
                                                      : "recipient " + level_recipient->recipient_id +
                                                            " is not configured");
      }
    }
    for (const auto& child : level.Children()) CheckLevelTree(*child);
  }

  // A stored time the engine cannot use as it stands (it cuts it to its
  // range or to whole hours); values of a level that takes its parent's
  // timing are not used and not checked.
  void CheckTimes(const TLevel& level) {
    // A non-root level that takes its parent's timing gets only the response-time check, on its
    // loaded value; the root is always checked in full.
    if (level.use_parent && !level.IsRoot()) {
      CheckResponseTime(level);
      return;
    }
    CheckStoredSeconds(level, "DelayTime", 0, kMaxLevelSeconds, 1);
    CheckStoredSeconds(level, "ResponseTime", 0, kMaxLevelSeconds, 1);
    CheckStoredSeconds(level, "StartTime", 0, kSecondsPerDay, kSecondsPerHour);
    CheckStoredSeconds(level, "EndTime", 0, kSecondsPerDay, kSecondsPerHour);
    const std::string retries_key = ObjectKey(level.ID(), "Retries");
    std::string retries;
    // Retries is checked only when stored; any whole number from 0 up is accepted, with no upper
    // bound.
    if (store_.GetValue(retries_key, retries) == kResultDone) {
      std::optional<int> value = ParseConfigInteger(retries);
      if (!value) Problem(retries_key, "\"" + retries + "\" is not a whole number");
      else if (*value < 0) Problem(retries_key, retries + " is below 0");
    }
    CheckResponseTime(level);
  }

  // A missing key is skipped. The tests run in order (not a number, outside the range, not a
  // multiple of `step`) and only the first failure is reported; with a step of 1 the last one
  // never fires.
  void CheckStoredSeconds(const TLevel& level, const char* attribute, int lowest, int highest, int step) {
    const std::string key = ObjectKey(level.ID(), attribute);
    std::string text;
    if (store_.GetValue(key, text) != kResultDone) return;
    std::optional<int> value = ParseConfigInteger(text);
    if (!value) {
      Problem(key, "\"" + text + "\" is not a whole number of seconds");
    } else if (*value < lowest || *value > highest) {
      Problem(key, text + " s lies outside " + std::to_string(lowest) + " to " + std::to_string(highest) + " s");
    } else if (*value % step != 0) {
      // Integer division gives the hour the engine keeps: StartTime 30600 is in range, 30600 %
      // 3600 = 1800, so it reports "8:00".
      Problem(key, text + " s is not a whole hour (the engine uses " + std::to_string(*value / step) + ":00)");
    }
  }

  // Without a response time the engine pages the next recipient, and repeats
  // a recipient, in the very next cycle: no one has time to answer.
  void CheckResponseTime(const TLevel& level) {
    // The loaded response time decides, not the stored text; a level whose recipients all have
    // send order 0 or below is not reported.
    if (level.response_time > 0) return;
    bool waits = false;
    for (const auto& level_recipient : level.LevelRecipients())
      if (level_recipient->send_order > 0) waits = true;
    if (waits) {
      Problem(ObjectKey(level.ID(), "ResponseTime"),
              "the response time is 0 s: recipients are paged one after the other without time to answer");
    }
  }

  // A reference: the caller's store must outlive the checker.
  TProperties& store_;
  TDriverList drivers_;
  TRecipientList recipients_;
  std::vector<std::string> problems_;
};

}  // namespace

// A temporary checker for each call, so no problems carry over between calls.
std::vector<std::string> CheckConfiguration(TProperties& store) { return TChecker(store).Run(); }

}  // namespace telvar
