#include "failure_report_check.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string_view>
#include <vector>

#include "program_runner.h"
#include "target_platform.h"

namespace karsvren::e2e {

namespace {

// Takes `expected` from the front of `text`.
bool Take(std::string_view& text, std::string_view expected) {
  if (text.substr(0, expected.size()) != expected) return false;
  text.remove_prefix(expected.size());
  return true;
}

// Takes everything up to `end` (which must follow) from the front of `text`.
bool TakeUntil(std::string_view& text, std::string_view end, std::string& piece) {
  const std::size_t at = text.find(end);
  if (at == std::string_view::npos) return false;
  piece = std::string(text.substr(0, at));
  text.remove_prefix(at + end.size());
  return true;
}

}  // namespace

std::optional<TParsedReport> ParseReport(const std::string& text) {
  // "Exception <class> in module <module> at <8 hex digits>.\r\n<message>\r\n\r\n"
  std::string_view rest = text;
  TParsedReport report;
  if (!Take(rest, "Exception ") || !TakeUntil(rest, " in module ", report.ClassName) ||
      !TakeUntil(rest, ".\r\n", report.ModuleName) || !TakeUntil(rest, "\r\n", report.MessageLine) ||
      rest != "\r\n") {
    return std::nullopt;
  }
  const std::size_t at = report.ModuleName.rfind(" at ");
  if (at == std::string::npos) return std::nullopt;
  report.Offset = report.ModuleName.substr(at + 4);
  report.ModuleName.erase(at);
  const bool hexadecimal = report.Offset.size() == 8 &&
                           report.Offset.find_first_not_of("0123456789ABCDEF") == std::string::npos;
  const bool oneLineEach = report.ClassName.find_first_of("\r\n ") == std::string::npos &&
                           report.ModuleName.find_first_of("\r\n") == std::string::npos;
  if (!hexadecimal || !oneLineEach || report.ClassName.empty()) return std::nullopt;
  return report;
}

namespace {

// The lines that a shell command prints on its standard output.
std::vector<std::string> CommandLines(const std::string& command) {
  std::vector<std::string> lines;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return lines;
  char line[4096];
  while (std::fgets(line, sizeof line, pipe) != nullptr) {
    std::string text(line);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    lines.push_back(text);
  }
  pclose(pipe);
  return lines;
}

std::string Quoted(const std::filesystem::path& path) { return "'" + path.string() + "'"; }

// Whether an ELF file holds line information of its own.
bool HasLineInformation(const std::filesystem::path& file) {
  for (const std::string& line : CommandLines("readelf -SW " + Quoted(file) + " 2>/dev/null")) {
    if (line.find(" .debug_line ") != std::string::npos) return true;
  }
  return false;
}

// The file that holds the program's line information: the program itself,
// or for a stripped POSIX program its separate debug file, found by the
// program's build id as a -dbgsym package installs it. Empty when there is
// none.
std::filesystem::path LineInformationOf(const std::filesystem::path& program) {
  if (!TargetIsPosix() || HasLineInformation(program)) return program;
  for (const std::string& line : CommandLines("readelf -nW " + Quoted(program) + " 2>/dev/null")) {
    const std::size_t at = line.find("Build ID: ");
    if (at == std::string::npos) continue;
    const std::string id = line.substr(at + 10);
    if (id.size() < 3) break;
    const std::filesystem::path debugFile =
        std::filesystem::path("/usr/lib/debug/.build-id") / id.substr(0, 2) / (id.substr(2) + ".debug");
    if (std::filesystem::is_regular_file(debugFile)) return debugFile;
  }
  return {};
}

// Whether an address lies in a loaded segment of an ELF program that holds
// its machine code.
bool IsCodeAddress(const std::filesystem::path& program, unsigned long long address) {
  for (const std::string& line : CommandLines("readelf -lW " + Quoted(program) + " 2>/dev/null")) {
    // "  LOAD  0x001000 0x0000000000001000 0x0000000000001000 0x00a1e1 0x00a1e1 R E 0x1000"
    std::istringstream fields(line);
    std::string type, offset, virtualAddress, physicalAddress, fileSize, memorySize, flags;
    fields >> type >> offset >> virtualAddress >> physicalAddress >> fileSize >> memorySize;
    std::getline(fields, flags);
    if (type != "LOAD" || flags.find('E') == std::string::npos) continue;
    const unsigned long long start = std::stoull(virtualAddress, nullptr, 16);
    if (address >= start && address < start + std::stoull(memorySize, nullptr, 16)) return true;
  }
  return false;
}

unsigned long long AddressOf(const std::string& offset) {
  return std::stoull(offset, nullptr, 16) + Target().ImageBase;
}

}  // namespace

std::filesystem::path SourceFileNamed(const std::string& path, const std::filesystem::path& sourceRoot) {
  const std::filesystem::path named(path);
  if (named.is_absolute() && std::filesystem::is_regular_file(named)) return named;
  const std::vector<std::filesystem::path> parts(named.begin(), named.end());
  for (std::size_t first = 0; first < parts.size(); ++first) {
    std::filesystem::path tail;
    for (std::size_t at = first; at < parts.size(); ++at) tail /= parts[at];
    if (tail.is_absolute()) continue;
    if (std::filesystem::is_regular_file(sourceRoot / tail)) return sourceRoot / tail;
  }
  return {};
}

TSourceLine ResolveOffset(const std::string& offset, const std::filesystem::path& program) {
  const std::filesystem::path lineInformation = LineInformationOf(program);
  if (lineInformation.empty()) return {};
  char hex[32];
  std::snprintf(hex, sizeof hex, "0x%llx", AddressOf(offset));
  const std::vector<std::string> lines =
      CommandLines(std::string(Target().Addr2Line) + " -e " + Quoted(lineInformation) + " " + hex + " 2>/dev/null");
  if (lines.empty()) return {};
  const std::string place = lines.front().substr(0, lines.front().find(' '));  // drop "(discriminator n)"
  const std::size_t colon = place.rfind(':');
  if (colon == std::string::npos) return {place, ""};
  const std::filesystem::path file = SourceFileNamed(place.substr(0, colon), KARSVREN_SOURCE_ROOT);
  const int lineNumber = std::atoi(place.c_str() + colon + 1);
  std::ifstream source(file);
  std::string text;
  for (int at = 1; at <= lineNumber && std::getline(source, text); ++at) {
  }
  return {place, lineNumber > 0 && !file.empty() ? text : ""};
}

void ExpectReport(const std::string& stderrText, const char* className, const std::string& messageLine,
                  const TCheckSite& site, const std::filesystem::path& program) {
  const std::optional<TParsedReport> report = ParseReport(stderrText);
  ASSERT_TRUE(report.has_value()) << "not one failure report: \"" << stderrText << '"';
  EXPECT_EQ(report->ClassName, className);
  EXPECT_EQ(report->ModuleName, Target().ModuleName);
  EXPECT_EQ(report->MessageLine, messageLine);
  const std::filesystem::path& reporter = program.empty() ? ProgramPath() : program;
  if (TargetIsPosix() && LineInformationOf(reporter).empty()) {
    // A stripped program whose debug file is not installed (as where the
    // suite runs against an installed package): the offset can only be
    // checked to lie in the program's code.
    static bool told = false;
    if (!told) {
      std::cout << "NOTE: " << reporter.string() << " carries no line information and its debug file is not "
                << "installed: a report's offset is checked to lie in its code, not resolved to a line\n";
      told = true;
    }
    EXPECT_TRUE(IsCodeAddress(reporter, AddressOf(report->Offset)))
        << "offset " << report->Offset << " lies in no code of " << reporter.string();
    return;
  }
  const TSourceLine line = ResolveOffset(report->Offset, reporter);
  EXPECT_NE(line.Place.find(site.File), std::string::npos) << "offset " << report->Offset << " is " << line.Place;
  EXPECT_NE(line.Text.find(site.LineHolds), std::string::npos)
      << "offset " << report->Offset << " is " << line.Place << ": " << line.Text;
}

std::string IoError(std::int32_t code) { return "I/O error " + std::to_string(code) + "."; }

}  // namespace karsvren::e2e
