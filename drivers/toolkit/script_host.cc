#include "drivers/toolkit/script_host.h"

#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "core/xml.h"
#include "duktape.h"
#include "drivers/toolkit/text_reading.h"
#include "platform/system_log.h"

namespace telvar {

// The heap and what its allocator and time-out check read. Lives at a fixed
// address for the heap's lifetime: Duktape keeps a pointer to it.
struct TScriptHost::Heap {
  TScriptLimits limits;
  duk_context* context = nullptr;
  std::size_t used_bytes = 0;
  // Set when the allocator refused a block during a call: from then on it
  // refuses every block and the time-out check stops the call. Letting the
  // call go on would make Duktape run an emergency collection before each
  // allocation near the cap, and the script would crawl instead of failing.
  bool memory_refused = false;
  bool deadline_active = false;
  bool deadline_passed = false;  // stays set until the call has unwound
  std::chrono::steady_clock::time_point deadline;

  ~Heap() {
    if (context != nullptr) duk_destroy_heap(context);
  }

  void StartCall() {
    memory_refused = false;
    deadline_passed = false;
    deadline = std::chrono::steady_clock::now() + limits.call_time;
    deadline_active = true;
  }
  void EndCall() { deadline_active = false; }
  // Outside a call (creating the heap, collecting after a call) a refusal
  // is an ordinary failure and does not latch.
  void Refuse() {
    if (deadline_active) memory_refused = true;
  }
};

}  // namespace telvar

extern "C" int telvar_script_deadline_passed(void* heap_user_data) {
  auto* heap = static_cast<telvar::TScriptHost::Heap*>(heap_user_data);
  if (heap == nullptr || !heap->deadline_active) return 0;
  if (heap->memory_refused) return 1;
  if (!heap->deadline_passed && std::chrono::steady_clock::now() > heap->deadline) heap->deadline_passed = true;
  return heap->deadline_passed ? 1 : 0;
}

namespace telvar {
namespace {

using Heap = TScriptHost::Heap;

// Each block carries its size in front so that the heap's total is exact.
constexpr std::size_t kBlockHeader = alignof(std::max_align_t);

void* Allocate(void* user_data, duk_size_t size) {
  auto* heap = static_cast<Heap*>(user_data);
  if (size == 0) return nullptr;
  if (heap->memory_refused) return nullptr;
  if (size > heap->limits.heap_bytes || heap->used_bytes + size > heap->limits.heap_bytes) {
    heap->Refuse();
    return nullptr;
  }
  auto* block = static_cast<unsigned char*>(std::malloc(kBlockHeader + size));
  if (block == nullptr) {
    heap->Refuse();
    return nullptr;
  }
  std::memcpy(block, &size, sizeof size);
  heap->used_bytes += size;
  return block + kBlockHeader;
}

void Free(void* user_data, void* pointer) {
  if (pointer == nullptr) return;
  auto* heap = static_cast<Heap*>(user_data);
  unsigned char* block = static_cast<unsigned char*>(pointer) - kBlockHeader;
  std::size_t size = 0;
  std::memcpy(&size, block, sizeof size);
  heap->used_bytes -= size;
  std::free(block);
}

void* Reallocate(void* user_data, void* pointer, duk_size_t size) {
  if (pointer == nullptr) return Allocate(user_data, size);
  if (size == 0) {
    Free(user_data, pointer);
    return nullptr;
  }
  auto* heap = static_cast<Heap*>(user_data);
  unsigned char* block = static_cast<unsigned char*>(pointer) - kBlockHeader;
  std::size_t old_size = 0;
  std::memcpy(&old_size, block, sizeof old_size);
  if (size > old_size && (heap->memory_refused || size > heap->limits.heap_bytes ||
                          heap->used_bytes - old_size + size > heap->limits.heap_bytes)) {
    heap->Refuse();
    return nullptr;  // the old block stays valid, as realloc promises
  }
  auto* grown = static_cast<unsigned char*>(std::realloc(block, kBlockHeader + size));
  if (grown == nullptr) {
    heap->Refuse();
    return nullptr;
  }
  std::memcpy(grown, &size, sizeof size);
  heap->used_bytes = heap->used_bytes - old_size + size;
  return grown + kBlockHeader;
}

// Only reached for an error outside every protected call, which this host
// never makes; Duktape cannot continue after it.
void Fatal(void*, const char* message) {
  platform::WriteSystemLog("qarnTelvar", platform::LogLevel::kError,
                           std::string("Script engine failure: ") + (message != nullptr ? message : ""));
  std::abort();
}

// Bytes that are not valid UTF-8 (a device that sends Latin-1) are taken as
// Latin-1, so that every text reaches the script as the characters it holds.
std::string ScriptText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    unsigned char b = static_cast<unsigned char>(text[i]);
    size_t length = b < 0x80 ? 1 : (b >= 0xC2 && b <= 0xDF) ? 2 : (b >= 0xE0 && b <= 0xEF) ? 3
                                 : (b >= 0xF0 && b <= 0xF4) ? 4 : 0;
    bool valid = length > 0 && i + length <= text.size();
    for (size_t k = 1; valid && k < length; ++k) {
      valid = (static_cast<unsigned char>(text[i + k]) & 0xC0) == 0x80;
    }
    if (valid && length >= 3) {
      unsigned char second = static_cast<unsigned char>(text[i + 1]);
      if (b == 0xE0 && second < 0xA0) valid = false;  // overlong
      if (b == 0xED && second >= 0xA0) valid = false;  // surrogate
      if (b == 0xF0 && second < 0x90) valid = false;  // overlong
      if (b == 0xF4 && second >= 0x90) valid = false;  // beyond U+10FFFF
    }
    if (valid) {
      out.append(text.substr(i, length));
      i += length;
    } else {
      out += static_cast<char>(0xC0 | (b >> 6));
      out += static_cast<char>(0x80 | (b & 0x3F));
      ++i;
    }
  }
  return out;
}

// The surrogate encoded at text[i] (three bytes ED A0..BF xx), or 0.
unsigned Surrogate(std::string_view text, size_t i) {
  if (i + 3 > text.size() || static_cast<unsigned char>(text[i]) != 0xED) return 0;
  unsigned char second = static_cast<unsigned char>(text[i + 1]);
  unsigned char third = static_cast<unsigned char>(text[i + 2]);
  if (second < 0xA0 || second > 0xBF || (third & 0xC0) != 0x80) return 0;
  return 0xD000u | ((second & 0x3Fu) << 6) | (third & 0x3Fu);
}

// Script strings come back as CESU-8: characters beyond U+FFFF as two
// encoded surrogates. Pairs become the one UTF-8 character, and a lone
// surrogate (a string cut in a pair) becomes U+FFFD, so results are UTF-8.
std::string FromScriptText(std::string_view text) {
  if (text.find('\xED') == std::string_view::npos) return std::string(text);
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    unsigned high = Surrogate(text, i);
    if (high == 0) {
      out += text[i++];
      continue;
    }
    unsigned low = high <= 0xDBFF ? Surrogate(text, i + 3) : 0;
    if (low >= 0xDC00) {
      AppendUtf8(out, 0x10000ul + ((high - 0xD800ul) << 10) + (low - 0xDC00ul));
      i += 6;
    } else {
      AppendUtf8(out, 0xFFFD);
      i += 3;
    }
  }
  return out;
}

std::string StackText(duk_context* context, duk_idx_t index) {
  duk_size_t length = 0;
  const char* text = duk_get_lstring(context, index, &length);
  return text != nullptr ? FromScriptText(std::string_view(text, length)) : std::string();
}

std::string_view Stem(ScriptFunction function) {
  switch (function) {
    case ScriptFunction::kTransform: return "TransformMessage";
    case ScriptFunction::kFormat: return "FormatMessage";
    case ScriptFunction::kActuator: return "SetActuatorValue";
  }
  return {};
}

// The file name of every script source; errors of the script carry it.
constexpr const char* kSourceName = "script";

// What a protected step runs. Duktape reports errors with longjmp, which
// skips C++ destructors: everything a step pushes is prepared before the
// protected call, and Run keeps no C++ object with a destructor alive across
// a Duktape call that may raise.
struct Step {
  virtual ~Step() = default;
  virtual void Run(duk_context* context) = 0;
  std::string result;  // the returned value as text
};

duk_ret_t RunStep(duk_context* context, void* user_data) {
  Step* step = static_cast<Step*>(user_data);
  step->Run(context);
  return 0;
}

struct AddCodeStep : Step {
  explicit AddCodeStep(std::string_view source) : source(ScriptText(source)) {}
  void Run(duk_context* context) override {
    duk_push_lstring(context, source.data(), source.size());
    duk_push_string(context, kSourceName);
    duk_compile(context, 0);
    duk_call(context, 0);
  }
  std::string source;
};

// Calls the global function `function_name` with the prepared arguments and
// keeps the returned value as text.
struct CallStep : Step {
  struct Argument {
    enum class Kind { kText, kInteger, kReal } kind;
    std::string text;
    double number = 0;
  };

  explicit CallStep(std::string function_name) : function_name(std::move(function_name)) {}
  void AddText(std::string_view text) { arguments.push_back({Argument::Kind::kText, ScriptText(text), 0}); }
  void AddInteger(int number) { arguments.push_back({Argument::Kind::kInteger, {}, static_cast<double>(number)}); }
  void AddReal(double number) { arguments.push_back({Argument::Kind::kReal, {}, number}); }

  void Run(duk_context* context) override {
    duk_push_global_object(context);
    duk_get_prop_lstring(context, -1, function_name.data(), function_name.size());
    if (!duk_is_function(context, -1)) {
      duk_push_error_object(context, DUK_ERR_REFERENCE_ERROR, "%s is not defined", function_name.c_str());
      duk_throw(context);
    }
    for (const Argument& argument : arguments) {
      switch (argument.kind) {
        case Argument::Kind::kText: duk_push_lstring(context, argument.text.data(), argument.text.size()); break;
        case Argument::Kind::kInteger: duk_push_int(context, static_cast<duk_int_t>(argument.number)); break;
        case Argument::Kind::kReal: duk_push_number(context, argument.number); break;
      }
    }
    duk_call(context, static_cast<duk_idx_t>(arguments.size()));
    if (duk_is_undefined(context, -1) || duk_is_null(context, -1)) {
      result.clear();
    } else {
      duk_to_string(context, -1);  // may run the value's toString: still protected
      result = StackText(context, -1);
    }
  }

  std::string function_name;
  std::vector<Argument> arguments;
};

// The name and message of the error on top of the stack, with its line.
struct Description {
  std::string name, message;
};

duk_ret_t DescribeError(duk_context* context, void* user_data) {
  auto* description = static_cast<Description*>(user_data);
  duk_idx_t error = duk_normalize_index(context, -1);
  if (!duk_is_object(context, error)) {  // throw "text"
    description->name = "Error";
    duk_dup(context, error);
    description->message = StackText(context, (duk_to_string(context, -1), -1));
    return 0;
  }
  duk_get_prop_string(context, error, "name");
  description->name = duk_is_undefined(context, -1) ? "Error" : (duk_to_string(context, -1), StackText(context, -1));
  duk_get_prop_string(context, error, "message");
  description->message = duk_is_undefined(context, -1) ? "" : (duk_to_string(context, -1), StackText(context, -1));
  // The line of the script source; compile errors carry it in their message
  // already, errors raised by the host itself have none.
  duk_get_prop_string(context, error, "fileName");
  bool from_script = duk_is_string(context, -1) && StackText(context, -1) == kSourceName;
  duk_get_prop_string(context, error, "lineNumber");
  if (from_script && duk_is_number(context, -1) && description->message.find("(line ") == std::string::npos) {
    description->message += " (line " + std::to_string(static_cast<long long>(duk_get_number(context, -1))) + ")";
  }
  return 0;
}

std::string LimitText(std::chrono::milliseconds limit) {
  long long ms = limit.count();
  if (ms % 1000 == 0) return std::to_string(ms / 1000) + " seconds";
  return std::to_string(ms) + " milliseconds";
}

std::string BytesText(std::size_t bytes) {
  if (bytes % (1u << 20) == 0) return std::to_string(bytes >> 20) + " MiB";
  return std::to_string(bytes) + " bytes";
}

void AppendError(std::string& error_text, std::string_view name, std::string_view description) {
  error_text.append(name);
  error_text += ' ';
  error_text.append(description);
  error_text += "\r\n\n";
}

// Runs one step under the heap's limits; on failure appends the error text.
bool Execute(Heap& heap, Step& step, std::string& error_text) {
  duk_context* context = heap.context;
  duk_idx_t top = duk_get_top(context);
  heap.StartCall();
  duk_int_t rc = duk_safe_call(context, RunStep, &step, 0, 1);
  heap.EndCall();
  bool ok = rc == DUK_EXEC_SUCCESS;
  if (!ok) {
    if (heap.deadline_passed) {
      AppendError(error_text, "RangeError",
                  "The script ran longer than " + LimitText(heap.limits.call_time) + " and was stopped");
    } else if (heap.memory_refused) {
      AppendError(error_text, "RangeError",
                  "The script needed more than its " + BytesText(heap.limits.heap_bytes) +
                      " of memory and was stopped");
    } else {
      // Reading the error may run script code (getters): limited as well.
      Description description;
      heap.StartCall();
      duk_int_t described = duk_safe_call(context, DescribeError, &description, 1, 1);
      heap.EndCall();
      if (described != DUK_EXEC_SUCCESS) description = {"Error", "The script raised an error that cannot be read"};
      AppendError(error_text, description.name, description.message);
    }
  }
  duk_set_top(context, top);
  if (heap.memory_refused) {
    heap.memory_refused = false;
    duk_gc(context, 0);  // give the garbage back before the next call
  }
  return ok;
}

}  // namespace

std::string ScriptFunctionHeader(ScriptFunction function, std::string_view name) {
  std::string header = "function ";
  header.append(Stem(function));
  header.append(name);
  switch (function) {
    case ScriptFunction::kTransform: header += "(sIncomingMessage)"; break;
    case ScriptFunction::kFormat:
      header += "(sOutputMessage, iYear, iMon, iDay, iHour, iMin, iSec, iSequenceNumber, iType, iCategory, iStatus, "
                "sOrigin, sEventText, sRecipient, sReviser)";
      break;
    case ScriptFunction::kActuator:
      header += "(dValue, iType, iCategory, iStatus, sOrigin, sEventText, sRecipient, sReviser)";
      break;
  }
  return header;
}

std::string ScriptFunctionSource(ScriptFunction function, std::string_view name, std::string_view body) {
  std::string source = ScriptFunctionHeader(function, name);
  source += "\n{\n";
  source.append(body);
  source += "\n}\n\n";
  return source;
}

TScriptHost::TScriptHost(std::unique_ptr<Heap> heap) : heap_(std::move(heap)) {}
TScriptHost::~TScriptHost() = default;

std::unique_ptr<TScriptHost> TScriptHost::Create(std::string& error_text, const TScriptLimits& limits) {
  auto heap = std::make_unique<Heap>();
  heap->limits = limits;
  heap->context = duk_create_heap(Allocate, Reallocate, Free, heap.get(), Fatal);
  if (heap->context == nullptr) {
    error_text += "Failed to create script control, exception: the script engine could not create its heap";
    return nullptr;
  }
  return std::unique_ptr<TScriptHost>(new TScriptHost(std::move(heap)));
}

bool TScriptHost::AddCode(std::string_view source, std::string& error_text) {
  error_text.clear();
  if (source.empty()) return true;
  AddCodeStep step(source);
  return Execute(*heap_, step, error_text);
}

bool TScriptHost::RunTransform(std::string_view name, std::string_view text, std::string& result,
                               std::string& error_text) {
  CallStep step(std::string(Stem(ScriptFunction::kTransform)) + std::string(name));
  step.AddText(text);
  error_text.clear();
  if (!Execute(*heap_, step, error_text)) return false;
  result = std::move(step.result);
  return true;
}

bool TScriptHost::RunFormat(std::string_view name, const TFormatArguments& a, std::string& result,
                            std::string& error_text) {
  CallStep step(std::string(Stem(ScriptFunction::kFormat)) + std::string(name));
  step.AddText(a.output_text);
  for (int number : {a.year, a.month, a.day, a.hour, a.minute, a.second, a.sequencenumber, a.type, a.category,
                     a.status}) {
    step.AddInteger(number);
  }
  for (const std::string* text : {&a.origin, &a.eventtext, &a.recipient, &a.reviser}) step.AddText(*text);
  error_text.clear();
  if (!Execute(*heap_, step, error_text)) return false;
  result = std::move(step.result);
  return true;
}

bool TScriptHost::RunActuator(std::string_view name, double value, const TActuatorArguments& a, double& result,
                              std::string& error_text) {
  CallStep step(std::string(Stem(ScriptFunction::kActuator)) + std::string(name));
  step.AddReal(value);
  for (int number : {a.type, a.category, a.status}) step.AddInteger(number);
  for (const std::string* text : {&a.origin, &a.eventtext, &a.recipient, &a.reviser}) step.AddText(*text);
  error_text.clear();
  if (!Execute(*heap_, step, error_text)) return false;
  result = ReadRealNumber(step.result);
  return true;
}

bool CheckScript(std::string_view source, std::string& error_text, const TScriptLimits& limits) {
  std::unique_ptr<TScriptHost> host = TScriptHost::Create(error_text, limits);
  if (!host) return false;
  return host->AddCode(source, error_text);
}

void TransformText(TScriptHost* host, const std::string& name, std::string& text, std::string& last_error) {
  if (!host) {
    last_error = "Script host not started; TransformMessage" + name + " was not run.";
    return;
  }
  std::string result, error;
  if (host->RunTransform(name, text, result, error))
    text = std::move(result);
  else
    last_error = error;
}

}  // namespace telvar
