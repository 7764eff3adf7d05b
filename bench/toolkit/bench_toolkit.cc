// Speed of the toolkit pieces a driver runs per message: a transform script
// call and the reading of a recipient document. Each is printed as a ratio to
// a baseline measured in the same run (the same work done in plain C++, and a
// bare XML parse of the same document), and against its budget: a transform
// call under 20 µs, a recipient document under 50 µs.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>

#include "bench/common/figures_reporter.h"
#include "core/xml.h"
#include "drivers/toolkit/property_document.h"
#include "drivers/toolkit/script_host.h"
#include "drivers/toolkit/text_reading.h"

namespace {

using namespace telvar;

const std::string kIncoming = "ALARM 17: Pump 3 pressure low in tank B, level 12.5%";

std::string RecipientDocument() {
  std::string document = "<?xml version=\"1.0\"?><properties driver=\"qx_sms\" flags=\"254\" fixedtext=\"0\" phone=\"";
  document += EscapeXmlText("+45 1234 5678") + "\">\n";
  document += "<heartbeat>" + EscapeXmlText("Engine alive, all quiet") + "</heartbeat>";
  document += "<alarmtext>" + EscapeXmlText("Alarm: pump station 3") + "</alarmtext>";
  document += "<solvetext>" + EscapeXmlText("Solved: pump station 3") + "</solvetext>";
  document += "<formatscript enable=\"1\">" +
              CDataSection("var d = iYear + '-' + iMon + '-' + iDay;\nreturn d + ' ' + sOutputMessage;") +
              "</formatscript>\n";
  document += "<replyscript enable=\"1\">" + CDataSection("return sIncomingMessage.replace(/^ok/i, 'ACT');") +
              "</replyscript>\n";
  document += "</properties>";
  return document;
}

struct Recipient {
  int flags = 254, fixedtext = 0, format_enabled = 0, reply_enabled = 0;
  std::string phone, heartbeat, alarmtext, solvetext, formatscript, replyscript;
};

void NativeUpperCase(benchmark::State& state) {
  std::string result;
  for (auto _ : state) {
    result = UpperCaseText(kIncoming);
    benchmark::DoNotOptimize(result);
  }
}

void TransformCall(benchmark::State& state) {
  std::string error, result;
  auto host = TScriptHost::Create(error);
  host->AddCode(ScriptFunctionSource(ScriptFunction::kTransform, "M1", "return sIncomingMessage.toUpperCase();"),
                error);
  for (auto _ : state) {
    if (!host->RunTransform("M1", kIncoming, result, error)) state.SkipWithError(error.c_str());
    benchmark::DoNotOptimize(result);
  }
}

void BareXmlParse(benchmark::State& state) {
  const std::string text = RecipientDocument();
  for (auto _ : state) {
    pugi::xml_document document;
    benchmark::DoNotOptimize(LoadXmlDocument(document, text));
  }
}

void RecipientDocumentRead(benchmark::State& state) {
  const std::string text = RecipientDocument();
  for (auto _ : state) {
    Recipient r;
    TPropertyDocument document;
    if (document.Load(text) && document.IsForDriver("qx_sms")) {
      r.flags = document.WholeAttribute("", "flags", 254);
      r.fixedtext = document.WholeAttribute("", "fixedtext", 0);
      r.phone = document.Attribute("", "phone");
      r.heartbeat = document.Text("heartbeat");
      r.alarmtext = document.Text("alarmtext");
      r.solvetext = document.Text("solvetext");
      r.format_enabled = document.WholeAttribute("formatscript", "enable", 0);
      r.formatscript = document.Script("formatscript");
      r.reply_enabled = document.WholeAttribute("replyscript", "enable", 0);
      r.replyscript = document.Script("replyscript");
    }
    benchmark::DoNotOptimize(r);
  }
}

BENCHMARK(NativeUpperCase);
BENCHMARK(TransformCall);
BENCHMARK(BareXmlParse);
BENCHMARK(RecipientDocumentRead);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // Processor time per call: the build machines are shared, and wall time
  // there measures the neighbours.
  telvar::bench::FiguresReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  auto line = [&](const char* name, const char* baseline, double budget_us) {
    const auto* figures = reporter.Find(name);
    const auto* base = reporter.Find(baseline);
    if (figures == nullptr || base == nullptr) return;
    const double us = figures->cpu_seconds * 1e6;
    std::printf("%-22s %8.2f us  = %6.1f x %-16s budget %5.1f us: %s\n", name, us,
                figures->cpu_seconds / base->cpu_seconds, baseline, budget_us, us < budget_us ? "met" : "MISSED");
  };
  line("TransformCall", "NativeUpperCase", 20.0);
  line("RecipientDocumentRead", "BareXmlParse", 50.0);
  benchmark::Shutdown();
  return 0;
}
