/*
 * Reads this driver's property documents into records and writes them back out, then runs the
 * driver. It polls tag values into queued alarm and solved messages and writes actuator registers
 * for dispatched messages. Configuration (AddMonitor, AddMonitorTag, AddRecipient) fills
 * `monitors_`, `recipients_` and `script_source_`. Start then compiles that source and writes each
 * recipient's initial output. ReadFirstMessage runs Poll when the interval has passed and drains
 * `pending_`, while SendMessage routes a message through ActuatorTarget and the script into
 * WriteActuator. Every poll and every write builds its own TModbusLink and frees it on return, so
 * no connection outlives a call.
 */
#include "drivers/modbus/modbus_driver.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <exception>

#include "drivers/modbus/modbus_class.h"
#include "drivers/modbus/modbus_values.h"
#include "drivers/toolkit/property_document.h"
#include "drivers/toolkit/script_host.h"
#include "drivers/toolkit/serial_ports.h"
#include "platform/serial_port.h"

namespace telvar {
namespace {

constexpr std::string_view kIdentity = kModbusDriverIdentity;
// One minute in TDateTime days (60 / 86400, about 0.000694), used to cap how far the poll mark
// moves after a failed poll.
constexpr TDateTime kOneMinute = 60.0 / 86400.0;

// Loads a document of this driver; false (the record keeps its defaults) for
// anything else.
bool LoadOurs(TPropertyDocument& document, std::string_view text) {
  // A document that fails to load, or that names another driver, yields false.
  return document.Load(text) && document.IsForDriver(kIdentity);
}

// "R" + the recipient number: the owner name of a recipient's script function.
std::string RecipientScriptName(int number) {
  std::string name(1, 'R');
  name.append(std::to_string(number));
  return name;
}

bool ValidSlave(int slave) { return slave >= 0 && slave <= 255; }

// Fills a fixed 128-byte buffer, so a longer result is cut by snprintf rather than overflowing.
std::string Formatted(const char* format, int a, int b) {
  char buffer[128];
  std::snprintf(buffer, sizeof buffer, format, a, b);
  return buffer;
}

}  // namespace

TModbusLink::~TModbusLink() {
  master.reset();  // before the port it borrows
  port.reset();
}

TModbusDriverProperties ReadDriverProperties(std::string_view text) {
  TModbusDriverProperties p;
  TPropertyDocument document;
  // Each field below passes the record's current value as the fallback, so a missing attribute
  // keeps the struct default.
  if (!LoadOurs(document, text)) return p;
  p.host = document.Attribute("", "host");
  p.tcpport = document.WholeAttribute("", "tcpport", p.tcpport);
  p.modbustcp = document.WholeAttribute("", "modbustcp", 0) != 0;
  p.com = document.Attribute("", "com");
  p.baudrate = document.WholeAttribute("", "baudrate", p.baudrate);
  p.databits = document.WholeAttribute("", "databits", p.databits);
  p.stopbits = document.WholeAttribute("", "stopbits", p.stopbits);
  p.parity = document.WholeAttribute("", "parity", p.parity);
  p.handshake = document.WholeAttribute("", "handshake", p.handshake);
  p.timeout = document.WholeAttribute("", "timeout", p.timeout);
  p.echo = document.WholeAttribute("", "echo", 0) != 0;
  p.interval = document.RealAttribute("", "interval");
  p.script_enabled = document.WholeAttribute("script", "enable", 0) != 0;
  p.script = document.Script("script");
  return p;
}

TModbusMonitor ReadMonitorProperties(std::string_view text) {
  TModbusMonitor monitor;
  TPropertyDocument document;
  if (LoadOurs(document, text)) monitor.slave = document.WholeAttribute("", "slave", monitor.slave);
  return monitor;
}

TModbusTag ReadTagProperties(std::string_view text) {
  TModbusTag tag;
  TPropertyDocument document;
  if (!LoadOurs(document, text)) return tag;
  tag.type = document.WholeAttribute("", "type", tag.type);
  tag.category = document.WholeAttribute("", "category", tag.category);
  tag.regtype = document.WholeAttribute("", "regtype", tag.regtype);
  tag.datatype = document.WholeAttribute("", "datatype", tag.datatype);
  tag.register_address = document.WholeAttribute("", "register", tag.register_address);
  tag.factor = document.RealAttribute("", "factor");
  // A factor of 0, from a missing or zero attribute, becomes 1 so that readings are not all scaled
  // to zero.
  if (tag.factor == 0) tag.factor = 1.0;
  tag.offset = document.RealAttribute("", "offset");
  tag.hys = document.RealAttribute("", "hys");
  tag.limit = document.RealAttribute("", "limit");
  tag.condition = document.WholeAttribute("", "condition", 0) != 0;
  tag.alarmtext = document.Text("alarmtext");
  tag.unit = document.Text("unit");
  return tag;
}

TModbusRecipient ReadRecipientProperties(std::string_view text) {
  TModbusRecipient r;
  TPropertyDocument document;
  if (!LoadOurs(document, text)) return r;
  r.flags = document.WholeAttribute("", "flags", r.flags);
  r.slave = document.WholeAttribute("", "slave", r.slave);
  r.datatype = document.WholeAttribute("", "datatype", r.datatype);
  r.mask = document.WholeAttribute("", "mask", r.mask);
  r.alarmregister = document.WholeAttribute("", "alarmregister", r.alarmregister);
  r.solveregister = document.WholeAttribute("", "solveregister", r.solveregister);
  r.actionregister = document.WholeAttribute("", "actionregister", r.solveregister);
  r.alarmvalue = document.RealAttribute("", "alarmvalue");
  r.actionvalue = document.RealAttribute("", "actionvalue");
  r.solvevalue = document.RealAttribute("", "solvevalue");
  r.script_enabled = document.WholeAttribute("script", "enable", 0) != 0;
  r.script = document.Script("script");
  return r;
}

namespace {

// The leading and trailing spaces keep consecutive attributes apart when they are concatenated.
std::string Attribute(std::string_view name, int value) {
  return " " + std::string(name) + "=\"" + std::to_string(value) + "\" ";
}

// Reals go through FormatDateTimeNumber rather than std::to_string.
std::string Attribute(std::string_view name, double value) {
  return " " + std::string(name) + "=\"" + FormatDateTimeNumber(value) + "\" ";
}

std::string ScriptElement(bool enable, std::string_view body) {
  // The body goes into a CDATA section so that script text needs no XML escaping.
  return std::string("<script enable=\"") + (enable ? "1" : "0") + "\">" + CDataSection(body) + "</script>\n";
}

std::string Head() { return "<properties driver=\"" + std::string(kIdentity) + "\""; }

}  // namespace

std::string DriverDocument(const TModbusDriverProperties& p) {
  // The host and com texts are escaped because, unlike the numeric attributes, they are free text.
  std::string out = "<?xml version=\"1.0\"?>\n" + Head();
  out += " host=\"" + EscapeXmlText(p.host) + "\" ";
  out += Attribute("tcpport", p.tcpport);
  out += Attribute("modbustcp", p.modbustcp ? 1 : 0);
  out += " com=\"" + EscapeXmlText(p.com) + "\" ";
  out += Attribute("baudrate", p.baudrate);
  out += Attribute("databits", p.databits);
  out += Attribute("stopbits", p.stopbits);
  out += Attribute("parity", p.parity);
  out += Attribute("handshake", p.handshake);
  out += Attribute("timeout", p.timeout);
  out += Attribute("echo", p.echo ? 1 : 0);
  out += Attribute("interval", p.interval);
  out += ">\n";
  out += ScriptElement(p.script_enabled, p.script);
  out += "</properties>\n";
  return out;
}

std::string MonitorDocument(const TModbusMonitor& monitor) {
  // A monitor has only its slave, so the element closes itself and has no children.
  return "<?xml version=\"1.0\"?>" + Head() + " slave=\"" + std::to_string(monitor.slave) + "\" />\n";
}

std::string TagDocument(const TModbusTag& tag) {
  std::string out = "<?xml version=\"1.0\"?>\n" + Head();
  out += " type=\"" + std::to_string(tag.type) + "\" category=\"" + std::to_string(tag.category) + "\" ";
  out += Attribute("regtype", tag.regtype);
  out += Attribute("datatype", tag.datatype);
  out += Attribute("register", tag.register_address);
  out += Attribute("factor", tag.factor);
  out += Attribute("offset", tag.offset);
  out += Attribute("hys", tag.hys);
  out += Attribute("limit", tag.limit);
  out += Attribute("condition", tag.condition ? 1 : 0);
  out += ">";
  out += "<alarmtext>" + EscapeXmlText(tag.alarmtext) + "</alarmtext>";
  out += "<unit>" + EscapeXmlText(tag.unit) + "</unit>";
  out += "</properties>\n";
  return out;
}

std::string RecipientDocument(const TModbusRecipient& r) {
  std::string out = "<?xml version=\"1.0\"?>" + Head() + " \n";
  out += Attribute("flags", r.flags);
  out += Attribute("slave", r.slave);
  out += Attribute("datatype", r.datatype);
  out += Attribute("mask", r.mask);
  out += Attribute("alarmregister", r.alarmregister);
  out += Attribute("actionregister", r.actionregister);
  out += Attribute("solveregister", r.solveregister);
  out += Attribute("alarmvalue", r.alarmvalue);
  out += Attribute("actionvalue", r.actionvalue);
  out += Attribute("solvevalue", r.solvevalue);
  out += ">";
  out += ScriptElement(r.script_enabled, r.script);
  out += "</properties>";
  return out;
}

// 15 significant digits, so 0.1 * 3 reads "0.3".
std::string ModbusNumberText(double value) {
  char buffer[64];
  // Precision 15 in the general format trims trailing zeros and switches to an exponent for large
  // magnitudes; for example, 100 gives "100" and 1e20 gives "1e+20".
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, 15);
  return std::string(buffer, result.ptr);
}

int TagTransition(const TModbusTag& tag, double value) {
  // With condition false, limit 100 and hys 0.5: 100.2 is an alarm, 99.4 is solved, and 99.5
  // through 100 is neither. With condition true the sides are mirrored around the limit.
  bool alarm = tag.condition ? value < tag.limit : value > tag.limit;
  bool solved = tag.condition ? value >= tag.limit + tag.hys : value <= tag.limit - tag.hys;
  // An alarm is reported only once, until the status changes. A first reading on the solved side
  // also yields 18, because last_status starts at -1.
  if (alarm && tag.last_status != kStatusNew) return kStatusNew;
  if (solved && tag.last_status != 18) return 18;
  return -1;
}

std::string TagEventText(const TModbusTag& tag, double value, int status) {
  // The unit gets its leading space only when it is non-empty, so an empty unit leaves no stray
  // blank.
  std::string unit = tag.unit.empty() ? "" : " " + tag.unit;
  // With alarm text "Temp high", value 101.5, limit 100 and unit "C", an alarm reads "Temp high
  // (101.5 > 100 C)" and a solved message reads "Temp high (99 C)".
  if (status == kStatusNew)
    return tag.alarmtext + " (" + ModbusNumberText(value) + " " + (tag.condition ? '<' : '>') + " " +
           ModbusNumberText(tag.limit) + unit + ")";
  return tag.alarmtext + " (" + ModbusNumberText(value) + unit + ")";
}

TModbusDriver::TModbusDriver(std::string_view driver_document, const platform::Clock& clock)
    : clock_(clock), properties_(ReadDriverProperties(driver_document)) {
  // The driver script comes first, followed by a blank line. AddRecipient appends each recipient's
  // function later, so recipients must be added before Start compiles this text.
  if (properties_.script_enabled && !properties_.script.empty()) script_source_ = properties_.script + "\n\n";
}

TModbusDriver::~TModbusDriver() = default;

bool TModbusDriver::AddMonitor(int number, std::string_view document) {
  TModbusMonitor monitor = ReadMonitorProperties(document);
  if (!ValidSlave(monitor.slave)) {
    last_error_ = "Invalid slave address " + std::to_string(monitor.slave) + " of monitor " + std::to_string(number);
    return false;
  }
  auto found = std::find_if(monitors_.begin(), monitors_.end(), [&](const auto& m) { return m.first == number; });
  // A repeated monitor number keeps the first monitor and still returns true.
  if (found == monitors_.end()) monitors_.emplace_back(number, std::move(monitor));
  return true;
}

bool TModbusDriver::AddMonitorTag(int monitor_number, int tag_number, std::string_view document,
                                  std::string_view path) {
  auto found =
      std::find_if(monitors_.begin(), monitors_.end(), [&](const auto& m) { return m.first == monitor_number; });
  if (found == monitors_.end()) {
    last_error_ = "Monitor " + std::to_string(monitor_number) + " does not exists! ";
    return false;
  }
  TModbusTag tag = ReadTagProperties(document);
  tag.tag_number = tag_number;
  tag.path = std::string(path);
  // Tags are appended without a duplicate check, and are polled in this order.
  found->second.tags.push_back(std::move(tag));
  return true;
}

bool TModbusDriver::AddRecipient(int number, std::string_view document) {
  TModbusRecipient recipient = ReadRecipientProperties(document);
  if (!ValidSlave(recipient.slave)) {
    last_error_ =
        "Invalid slave address " + std::to_string(recipient.slave) + " of recipient " + std::to_string(number);
    return false;
  }
  recipient.number = number;
  // The function is named "R" plus the recipient number, which is the same name WriteActuator
  // later calls. It is compiled only if the driver's script is enabled when Start runs.
  if (recipient.script_enabled)
    script_source_ += ScriptFunctionSource(ScriptFunction::kActuator, RecipientScriptName(number), recipient.script);
  recipients_.push_back(std::move(recipient));
  return true;
}

TModbusRecipient* TModbusDriver::FindRecipient(int number) {
  auto found = std::find_if(recipients_.begin(), recipients_.end(), [&](const auto& r) { return r.number == number; });
  return found == recipients_.end() ? nullptr : &*found;
}

void TModbusDriver::InitActuator(int number, int actuator_value) {
  if (TModbusRecipient* recipient = FindRecipient(number)) recipient->active = actuator_value != 0;
}

bool TModbusDriver::Start() {
  try {
    // Dropping any earlier script host first lets Start be called again.
    Stop();
    if (properties_.script_enabled) {
      std::string error;
      script_host_ = TScriptHost::Create(error);
      // Any failure to create or compile leaves no host and takes the host's error text as the
      // driver error.
      if (!script_host_ || !script_host_->AddCode(script_source_, error)) {
        script_host_.reset();
        last_error_ = error;
        return false;
      }
    }
    // Each recipient's output is set to match its active flag at start. The first failed write
    // aborts Start, and the later recipients stay unwritten.
    for (const TModbusRecipient& recipient : recipients_) {
      TTelvarMessage message(Now(clock_));
      // An inactive recipient gets 18, which selects the solve register because the actuator value
      // is 0. An active one gets 17 when it has an action register, otherwise kStatusNew.
      message.status = !recipient.active ? 18 : recipient.actionregister >= 0 ? 17 : kStatusNew;
      message.actuatorvalue = recipient.active ? 1 : 0;
      message.recipientid = recipient.number;
      message.originname.clear();
      if (!WriteActuator(recipient, message)) return false;
    }
    return true;
  } catch (const std::exception& error) {
    last_error_ = error.what();
    return false;
  }
}

bool TModbusDriver::Stop() {
  // Stop only releases the script host; no link is held between calls.
  script_host_.reset();
  return true;
}

bool MakeModbusLink(const TModbusDriverProperties& properties, TModbusLink& link, std::string& error) {
  // A serial port wins when com is set, even if a host is also given; TCP is used only when com is
  // empty.
  if (properties.com.empty()) {
    if (properties.host.empty()) {
      error = "Undefined communication channel!";
      return false;
    }
    link.master = std::make_unique<ModBusClass>(properties.host, properties.tcpport, properties.modbustcp);
    return true;
  }
  platform::SerialSettings settings;
  // An empty problem text means the codes mapped into valid settings.
  if (std::string problem = SerialSettingsFromCodes({.baudrate = properties.baudrate,
                                                     .databits = properties.databits,
                                                     .stopbits = properties.stopbits,
                                                     .parity = properties.parity,
                                                     .handshake = properties.handshake},
                                                    &settings);
      !problem.empty()) {
    error = "Failed to open communication port: " + properties.com + ", Exception: " + problem;
    return false;
  }
  std::string reason;
  auto port = platform::SerialPort::Open(platform::SerialDevicePath(properties.com), settings, &reason);
  if (!port) {
    error = "Failed to open communication port: " + properties.com;
    return false;
  }
  // The master keeps a reference to the port object. Moving the unique_ptr into the link
  // afterwards leaves that object's address unchanged.
  link.master = std::make_unique<ModBusClass>(*port, properties.echo);
  link.port = std::move(port);
  return true;
}

bool ReadTagValue(ModBusClass& master, int slave, const TModbusTag& tag, double& value) {
  // These range checks come before the narrowing casts below; without them, register 70000 or
  // slave 300 would silently wrap.
  if (tag.register_address < 0 || tag.register_address > 0xFFFF || !ValidSlave(slave)) return false;
  double raw = 0;
  // A regtype of 3 selects holding registers or coils, and any other value selects input registers
  // or discrete inputs. The data type decides between registers and bits.
  if (!master.ReadValue(static_cast<std::uint8_t>(slave), static_cast<std::uint16_t>(tag.register_address),
                        tag.regtype == 3, tag.datatype, raw))
    return false;
  // For example, raw 1234 with factor 0.1 and offset -5 gives 118.4.
  value = raw * tag.factor + tag.offset;
  return true;
}

TActuatorArguments ActuatorArgumentsOf(const TTelvarMessage& message) {
  // status & 15 drops the higher bits, so 17 becomes 1 and 18 becomes 2.
  return {message.type,      message.category,  message.status & 15, message.originname,
          message.eventtext, message.recipient, message.reviser};
}

TActuatorTarget ActuatorTarget(const TModbusRecipient& recipient, int status, int actuator_value) {
  switch (status) {
    // Any status not listed here yields register -1, which makes WriteActuator return true without
    // writing.
    case 0: case 20: case 21: return {recipient.alarmregister, recipient.alarmvalue};
    case 17: return {recipient.actionregister, recipient.actionvalue};
    case 18: case 19:
      // Only when this message is the recipient's last open one.
      if (actuator_value <= 1) return {recipient.solveregister, recipient.solvevalue};
      return {};
    default: return {};
  }
}

bool TModbusDriver::Poll() {
  try {
    // The link is local, so the connection or port closes when Poll returns, on every path.
    TModbusLink link;
    if (!MakeModbusLink(properties_, link, last_error_)) return false;
    bool ok = true;
    for (auto& [number, monitor] : monitors_) {
      link.master->SetTransactionTimeout(std::chrono::milliseconds(properties_.timeout));
      for (TModbusTag& tag : monitor.tags) {
        // Tags without a number, of a type other than 1 or 2, or without a register are skipped
        // silently.
        if (tag.tag_number < 0 || (tag.type != 1 && tag.type != 2) || tag.register_address < 0) continue;
        double value = 0;
        if (!ReadTagValue(*link.master, monitor.slave, tag, value)) {
          last_error_ = Formatted("Unable to read from slave#: %d, register: %d", monitor.slave, tag.register_address);
          ok = false;
          // The break leaves only this monitor's tags. Later monitors are still polled, `ok` stays
          // false, and last_error_ names the last failing register.
          break;
        }
        int status = TagTransition(tag, value);
        if (status < 0) continue;
        TTelvarMessage message(Now(clock_));
        message.origincode = tag.path;
        message.type = tag.type;
        message.category = tag.category;
        message.tagnumber = tag.tag_number;
        message.status = status;
        message.eventtext = TagEventText(tag, value, status);
        // last_status changes only when a message is queued, which is what keeps TagTransition
        // from repeating it.
        tag.last_status = status;
        pending_.push_back(std::move(message));
      }
    }
    return ok;
  } catch (const std::exception& error) {
    last_error_ = std::string("Failed to read values, Exception: ") + error.what();
    return false;
  }
}

bool TModbusDriver::ReadFirstMessage(TTelvarMessage& message, bool& present) {
  present = false;
  TDateTime now = Now(clock_);
  // Before the interval has passed, no poll runs and no message is handed out, even if some are
  // pending. The previous poll result is repeated.
  if (now - last_poll_time_ < properties_.interval) return last_poll_result_;
  last_poll_result_ = Poll();
  if (last_poll_result_) {
    last_poll_time_ = now;
  } else {
    // A failed poll moves the mark forward by the interval, capped at one minute, instead of
    // setting it to now. With a 5-minute interval the mark moves by only 1 minute.
    last_poll_time_ += std::min(properties_.interval, kOneMinute);
  }
  // Tags read before a failure still hand out what they found.
  ReadNextMessage(message, present);
  return last_poll_result_;
}

bool TModbusDriver::ReadNextMessage(TTelvarMessage& message, bool& present) {
  present = !pending_.empty();
  if (present) {
    message = std::move(pending_.front());
    pending_.pop_front();
  }
  // Always true; an empty queue is reported only through `present`.
  return true;
}

bool TModbusDriver::SendMessage(const TTelvarMessage& message) {
  try {
    TModbusRecipient* recipient = FindRecipient(message.recipientid);
    // A message for an unknown recipient is treated as done, not as an error.
    if (!recipient) return true;
    return WriteActuator(*recipient, message);
  } catch (const std::exception& error) {
    last_error_ = error.what();
    return false;
  }
}

bool TModbusDriver::WriteActuator(const TModbusRecipient& recipient, const TTelvarMessage& message) {
  auto [reg, value] = ActuatorTarget(recipient, message.status, message.actuatorvalue);
  // Nothing to write for this status, so no link is opened.
  if (reg < 0) return true;

  // The script runs only when both the driver and the recipient have scripts enabled. Its result
  // replaces the configured value.
  if (properties_.script_enabled && recipient.script_enabled) {
    std::string error;
    const TActuatorArguments arguments = ActuatorArgumentsOf(message);
    double result = value;
    // The host is missing when Start was not called or failed, or after Stop.
    if (!script_host_) {
      last_error_ = "Failed to set actuator value, exception: the script host is not started";
      return false;
    }
    if (!script_host_->RunActuator(RecipientScriptName(recipient.number), value, arguments, result, error)) {
      last_error_ = "Failed to set actuator value, exception: " + error;
      return false;
    }
    value = result;
  }

  // A fresh link is made for every write, so each actuator write connects or opens the port anew.
  TModbusLink link;
  if (!MakeModbusLink(properties_, link, last_error_)) return false;
  bool written = false;
  // A register above 65535 leaves `written` false and ends in the error below.
  if (reg <= 0xFFFF) {
    // The slave was limited to 0 to 255 by AddRecipient, so this cast does not wrap.
    auto slave = static_cast<std::uint8_t>(recipient.slave);
    auto address = static_cast<std::uint16_t>(reg);
    // With data type 2 and a partial mask, only the masked bits change. For example, old 0x00F0,
    // wanted 0x0005 and mask 0x000F give (0x00F0 & 0xFFF0) | 0x0005 = 0x00F5. If the read fails,
    // nothing is written.
    if (recipient.datatype == 2 && recipient.mask != 0xFFFF) {
      std::vector<std::uint16_t> old;
      if (link.master->ReadRegisters(slave, address, true, 1, old)) {
        std::uint16_t wanted = modbus::EncodeRegisters(2, value)[0];
        auto mask = static_cast<std::uint16_t>(recipient.mask);
        std::uint16_t merged = static_cast<std::uint16_t>((old[0] & ~mask) | (wanted & mask));
        written = link.master->WriteRegisters(slave, address, std::span(&merged, 1));
      }
    } else {
      // This path covers the full mask and all other data types. Per ModBusClass, bit data types
      // fail here.
      written = link.master->WriteValue(slave, address, recipient.datatype, value);
    }
  }
  if (!written) {
    last_error_ = Formatted("Unable to write to slave#: %d, register: %d", recipient.slave, reg);
    return false;
  }
  return true;
}

}  // namespace telvar
