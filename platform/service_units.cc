/*
 * Lists the services systemd runs by calling the manager's ListUnits method on the system bus,
 * with RAII deleters owning the bus and the messages. Only units ending in ".service" that are
 * active and running are kept, without that suffix. RunningServiceAndProgramNames appends the
 * running program names from process_list to that list and leaves out the caller's own service.
 */
#include "platform/service_units.h"

#include <systemd/sd-bus.h>
#include <systemd/sd-daemon.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <memory>
#include <string_view>

#include "platform/process_list.h"

namespace telvar::platform {
namespace {

struct BusDeleter {
  // Flushes any queued messages before closing and dropping the connection.
  void operator()(sd_bus* bus) const { sd_bus_flush_close_unref(bus); }
};
struct MessageDeleter {
  void operator()(sd_bus_message* message) const { sd_bus_message_unref(message); }
};

}  // namespace

bool SystemdPresent() { return sd_booted() > 0; }

std::vector<std::string> RunningServiceUnits(int timeout_ms) {
  std::vector<std::string> names;
  if (!SystemdPresent()) return names;
  sd_bus* raw_bus = nullptr;
  if (sd_bus_open_system(&raw_bus) < 0) return names;
  std::unique_ptr<sd_bus, BusDeleter> bus(raw_bus);

  sd_bus_message* raw_reply = nullptr;
  sd_bus_error error = SD_BUS_ERROR_NULL;
  sd_bus_message* raw_call = nullptr;
  int r = sd_bus_message_new_method_call(bus.get(), &raw_call, "org.freedesktop.systemd1", "/org/freedesktop/systemd1",
                                         "org.freedesktop.systemd1.Manager", "ListUnits");
  if (r < 0) return names;
  std::unique_ptr<sd_bus_message, MessageDeleter> call(raw_call);
  // A timeout of zero or less becomes 1 ms; the default 2000 ms becomes 2000000 µs.
  std::uint64_t timeout_us = static_cast<std::uint64_t>(timeout_ms > 0 ? timeout_ms : 1) * 1000u;
  r = sd_bus_call(bus.get(), call.get(), timeout_us, &error, &raw_reply);
  sd_bus_error_free(&error);
  if (r < 0) return names;
  std::unique_ptr<sd_bus_message, MessageDeleter> reply(raw_reply);

  // Each element holds name, description, load, active and sub state, followed unit, object path,
  // job id, job type and job path.
  if (sd_bus_message_enter_container(reply.get(), SD_BUS_TYPE_ARRAY, "(ssssssouso)") < 0) return names;
  constexpr std::string_view kSuffix = ".service";
  for (;;) {
    const char *name = nullptr, *description = nullptr, *load_state = nullptr, *active_state = nullptr,
               *sub_state = nullptr, *following = nullptr, *unit_path = nullptr, *job_type = nullptr,
               *job_path = nullptr;
    std::uint32_t job_id = 0;
    r = sd_bus_message_read(reply.get(), "(ssssssouso)", &name, &description, &load_state, &active_state,
                            &sub_state, &following, &unit_path, &job_id, &job_type, &job_path);
    // A read result of 0 marks the end of the array and a negative result an error; both end the
    // list with the names read so far.
    if (r <= 0) break;
    std::string_view unit(name);
    // "cron.service" becomes "cron", while a unit named ".service" alone or "x.socket" is skipped.
    if (unit.size() <= kSuffix.size() || !unit.ends_with(kSuffix)) continue;
    if (std::string_view(active_state) != "active" || std::string_view(sub_state) != "running") continue;
    unit.remove_suffix(kSuffix.size());
    names.emplace_back(unit);
  }
  return names;
}

std::vector<std::string> RunningServiceAndProgramNames(std::string_view own_service) {
  auto same = [&](const std::string& unit) {
    // The whole unit name must equal own_service, ignoring case; program names are not filtered.
    return std::equal(unit.begin(), unit.end(), own_service.begin(), own_service.end(), [](char a, char b) {
      return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
    });
  };
  std::vector<std::string> names;
  for (std::string& unit : RunningServiceUnits()) {
    if (!same(unit)) names.push_back(std::move(unit));
  }
  for (std::string& program : RunningProgramNames()) names.push_back(std::move(program));
  return names;
}

}  // namespace telvar::platform
