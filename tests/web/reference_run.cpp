// The program run headless on the console model, for the browser tests to compare the page
// with: every screen it waits on and every sheet it prints, as JSON on standard output.
//   reference_run HH:MM:SS.cc CODE,CODE,...   the run with those keys, typed ahead
//   reference_run --cp437                     what each code page 437 code shows
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "app/driver.h"
#include "printer/printer.h"
#include "support/scripted_backend.h"
#include "terminal/cp437.h"

namespace {

std::string Hex(const void* data, std::size_t size) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  const auto* bytes = static_cast<const unsigned char*>(data);
  for (std::size_t i = 0; i < size; ++i) {
    out += digits[bytes[i] >> 4];
    out += digits[bytes[i] & 15];
  }
  return out;
}

struct Wait {
  const char* what;
  Nanos at;
  std::string cells;
};

// The scripted backend, noting the screen at each key wait, each pause and the end.
class RecordingBackend final : public ScriptedBackend {
 public:
  std::vector<Wait> waits;

  int ReadKey() override {
    Note("key");
    return ScriptedBackend::ReadKey();
  }
  bool WaitForKeyDown(std::optional<Nanos> deadline) override {
    Note("pause");
    return ScriptedBackend::WaitForKeyDown(deadline);
  }
  void Finish(int row, int column) override {
    if (!finished) Note("end");
    ScriptedBackend::Finish(row, column);
  }

 private:
  void Note(const char* what) { waits.push_back({what, Now(), Hex(&lastFrame, sizeof lastFrame)}); }
};

class SheetDevice final : public PrinterDevice {
 public:
  explicit SheetDevice(std::vector<std::string>& sheets) : sheets_(sheets) {}
  void Open() override {}
  void Send(unsigned char byte) override { sheet_ += static_cast<char>(byte); }
  void EndSheet() override {
    sheets_.push_back(sheet_);
    sheet_.clear();
  }
  void Close() override {}

 private:
  std::vector<std::string>& sheets_;
  std::string sheet_;
};

int Cp437Table() {
  std::printf("[");
  for (int code = 0; code < 256; ++code) {
    std::printf("%s%u", code ? "," : "", UnicodeFromCp437(static_cast<std::uint8_t>(code)));
  }
  std::printf("]\n");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--cp437") == 0) return Cp437Table();
  if (argc != 3) {
    std::fprintf(stderr, "usage: reference_run HH:MM:SS.cc CODE,CODE,... | --cp437\n");
    return 2;
  }
  ProgramOptions options;
  options.startTime = ParseTimeOfDay(argv[1]);
  if (!options.startTime) {
    std::fprintf(stderr, "reference_run: not a time of day: %s\n", argv[1]);
    return 2;
  }
  RecordingBackend backend;
  std::string keys;
  for (char* at = argv[2]; *at;) {
    keys += static_cast<char>(std::strtol(at, &at, 10));
    if (*at == ',') ++at;
  }
  backend.TypeAhead(keys);
  std::vector<std::string> sheets;
  Printer printer(std::make_unique<SheetDevice>(sheets));
  const int status = RunProgram(backend, printer, options);

  std::printf("{\"status\":%d,\"keysLeft\":%zu,\"waits\":[", status, backend.KeysLeft());
  for (std::size_t i = 0; i < backend.waits.size(); ++i) {
    const Wait& wait = backend.waits[i];
    std::printf("%s{\"what\":\"%s\",\"at\":%lld,\"cells\":\"%s\"}", i ? "," : "", wait.what,
                static_cast<long long>(wait.at), wait.cells.c_str());
  }
  std::printf("],\"sheets\":[");
  for (std::size_t i = 0; i < sheets.size(); ++i) {
    std::printf("%s\"%s\"", i ? "," : "", Hex(sheets[i].data(), sheets[i].size()).c_str());
  }
  std::printf("]}\n");
  return 0;
}
