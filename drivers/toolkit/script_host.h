#pragma once
// The script host of a driver: user scripts that transform incoming texts and
// replies, format outgoing texts and compute actuator values, run on an
// embedded JavaScript engine (Duktape).
//
// A driver's script source is built from its driver-level script (followed by
// "\n\n") and, per monitor or recipient, ScriptFunctionSource of the user's
// function body. Functions are found by stem + owner name ("M3", "R12").
//
// Ownership and threads: one TScriptHost per driver handle, created and used
// on one thread at a time (the driver thread, or the dialog's thread). Hosts
// share nothing; each has its own heap.
//
// Limits: every call into the engine (adding code included) is stopped when
// it runs longer than the call time limit (10 s by default), and the heap
// refuses memory beyond its cap (64 MiB by default); both end the call with
// an error text that says so, and the host stays usable.
//
// Errors: every failing step appends "<name> <description>\r\n\n" to the
// caller's error text, where name is the script error's name ("SyntaxError")
// and description its message with its line in the script source.
#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace telvar {

enum class ScriptFunction { kTransform, kFormat, kActuator };

// "function TransformMessage" + name + "(sIncomingMessage)" and its kin.
std::string ScriptFunctionHeader(ScriptFunction function, std::string_view name);
// The header, "\n{\n", the body and "\n}\n\n": one function of a driver's source.
std::string ScriptFunctionSource(ScriptFunction function, std::string_view name, std::string_view body);

struct TScriptLimits {
  std::chrono::milliseconds call_time{10000};
  std::size_t heap_bytes = 64u << 20;
};

// The arguments of a format function, in the order the script sees them.
struct TFormatArguments {
  std::string output_text;
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  int sequencenumber = 0, type = 0, category = 0, status = 0;
  std::string origin, eventtext, recipient, reviser;
};

// The arguments of an actuator function after the value.
struct TActuatorArguments {
  int type = 0, category = 0, status = 0;
  std::string origin, eventtext, recipient, reviser;
};

class TScriptHost {
 public:
  // A fresh host, or null with "Failed to create script control, exception: "
  // and the reason appended to `error_text`.
  static std::unique_ptr<TScriptHost> Create(std::string& error_text, const TScriptLimits& limits = {});
  ~TScriptHost();
  TScriptHost(const TScriptHost&) = delete;
  TScriptHost& operator=(const TScriptHost&) = delete;

  // Clears `error_text`, then compiles and runs `source` as global code (an
  // empty source is accepted as it is). False with the error appended when
  // it does not compile or raises.
  bool AddCode(std::string_view source, std::string& error_text);

  // Each Run clears `error_text` and calls stem + `name` with the arguments;
  // the returned value as text (undefined and null give the empty text) goes
  // into `result`. On an error `result` is left unchanged, the error appended
  // and the result is false.
  bool RunTransform(std::string_view name, std::string_view text, std::string& result, std::string& error_text);
  bool RunFormat(std::string_view name, const TFormatArguments& arguments, std::string& result,
                 std::string& error_text);
  // The returned value's text read with strtod rules.
  bool RunActuator(std::string_view name, double value, const TActuatorArguments& arguments, double& result,
                   std::string& error_text);

  struct Heap;  // the engine's heap and its limits; script_host.cc

 private:
  explicit TScriptHost(std::unique_ptr<Heap> heap);
  std::unique_ptr<Heap> heap_;
};

// Compiles `source` in a fresh host; true when it compiles and its global code
// runs. The dialogs check a script with it before storing it.
bool CheckScript(std::string_view source, std::string& error_text, const TScriptLimits& limits = {});

// A driver's transform of a received text: runs TransformMessage<name> of
// `host` on `text`. On an error, or without a host, `text` stays as it was and
// the reason becomes `last_error`.
void TransformText(TScriptHost* host, const std::string& name, std::string& text, std::string& last_error);

}  // namespace telvar
