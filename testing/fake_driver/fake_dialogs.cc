// The dialogs companion of the fake driver: every edit export answers with
// what a test wrote into the answers file named by the environment variable
// QX_FAKE_DIALOGS, so editor tests run the whole edit path without a window.
//
// Answers file: key=value lines, read on every call. For each edit
// ("driver", "monitor", "tag", "recipient"): <edit>.result (default 0, the
// user cancelled), <edit>.properties, <edit>.summary, and for tags
// tag.name, tag.type, tag.category. A key that is missing leaves that buffer
// as the caller passed it. Every call appends one line to the answers file
// name + ".log": the edit's name and its input documents joined by "|" (tags
// also the level depth), so a test sees what the editor handed over; the edit
// context logs "context" and its documents the same way.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>

#include "core/driver_abi.h"

namespace {

using Answers = std::map<std::string, std::string>;

Answers Read() {
  Answers values;
  const char* file = std::getenv("QX_FAKE_DIALOGS");
  if (file == nullptr) return values;
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    std::size_t equals = line.find('=');
    if (equals != std::string::npos) values[line.substr(0, equals)] = line.substr(equals + 1);
  }
  return values;
}

void Log(const std::string& line) {
  const char* file = std::getenv("QX_FAKE_DIALOGS");
  if (file == nullptr) return;
  std::ofstream out(std::string(file) + ".log", std::ios::app);
  out << line << '\n';
}

void Put(const Answers& answers, const std::string& key, char* buffer, std::size_t size) {
  auto it = answers.find(key);
  if (it == answers.end()) return;
  std::size_t n = std::min(it->second.size(), size - 1);
  std::memcpy(buffer, it->second.data(), n);
  buffer[n] = '\0';
}

int Number(const Answers& answers, const std::string& key, int fallback) {
  auto it = answers.find(key);
  if (it == answers.end()) return fallback;
  return std::atoi(it->second.c_str());
}

}  // namespace

extern "C" {

QXDRV_EXPORT void _QxDrv_SetEditContext(const char* const* documents, int count) {
  std::string line = "context";
  for (int i = 0; i < count; ++i) line += std::string("|") + documents[i];
  Log(line);
}

QXDRV_EXPORT int _QxDrv_EditDriverProperties(char* properties, char* summary) {
  Answers answers = Read();
  Log(std::string("driver|") + properties);
  Put(answers, "driver.properties", properties, QXDRV_PROPERTIES_SIZE);
  Put(answers, "driver.summary", summary, QXDRV_SUMMARY_SIZE);
  return Number(answers, "driver.result", 0);
}

QXDRV_EXPORT int _QxDrv_EditMonitorProperties(const char* driver_properties, char* properties, char* summary) {
  Answers answers = Read();
  Log(std::string("monitor|") + driver_properties + "|" + properties);
  Put(answers, "monitor.properties", properties, QXDRV_PROPERTIES_SIZE);
  Put(answers, "monitor.summary", summary, QXDRV_SUMMARY_SIZE);
  return Number(answers, "monitor.result", 0);
}

QXDRV_EXPORT int _QxDrv_EditMonitorTagProperties(const char* driver_properties, const char* monitor_properties,
                                                 int level_depth, char* properties, char* summary, char* name,
                                                 int* type, int* category) {
  Answers answers = Read();
  Log(std::string("tag|") + driver_properties + "|" + monitor_properties + "|" + std::to_string(level_depth) + "|" +
      properties);
  Put(answers, "tag.properties", properties, QXDRV_PROPERTIES_SIZE);
  Put(answers, "tag.summary", summary, QXDRV_SUMMARY_SIZE);
  Put(answers, "tag.name", name, QXDRV_SUMMARY_SIZE);
  *type = Number(answers, "tag.type", *type);
  *category = Number(answers, "tag.category", *category);
  return Number(answers, "tag.result", 0);
}

QXDRV_EXPORT int _QxDrv_EditRecipientProperties(const char* driver_properties, char* properties, char* summary) {
  Answers answers = Read();
  Log(std::string("recipient|") + driver_properties + "|" + properties);
  Put(answers, "recipient.properties", properties, QXDRV_PROPERTIES_SIZE);
  Put(answers, "recipient.summary", summary, QXDRV_SUMMARY_SIZE);
  return Number(answers, "recipient.result", 0);
}

}  // extern "C"
