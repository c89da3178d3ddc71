// The service's PDF worker processes against a kill of the service itself:
// the service is only ever stopped by a kill, so a worker must not go on
// parsing for nobody.

#include <gtest/gtest.h>
#include <signal.h>

#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "platform/process_identity.h"
#include "support/service_process.h"
#include "support/temp_dir.h"
#include "support/wait.h"

namespace fs = std::filesystem;

namespace {

using namespace std::chrono_literals;

// Many pages that all show one content stream of many tiny words: small on
// disk, while the PDF library takes minutes over it.
std::string slow_pdf() {
  constexpr int kPages = 500;
  std::string words = "BT /F1 2 Tf";
  for (int i = 0; i < 20000; ++i)
    words += " 1 0 0 1 " + std::to_string(10 + i % 50 * 11) + " " + std::to_string(10 + i / 50 % 390 * 2) +
             " Tm (w" + std::to_string(i) + ") Tj";
  words += " ET";
  std::vector<std::string> objects = {"<< /Type /Catalog /Pages 2 0 R >>", "",
                                      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
                                      "<< /Length " + std::to_string(words.size()) + " >>\nstream\n" + words +
                                          "\nendstream"};
  std::string kids;
  for (int p = 0; p < kPages; ++p) {
    kids += std::to_string(objects.size() + 1) + " 0 R ";
    objects.push_back(
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R >> >> /Contents 4 0 R >>");
  }
  objects[1] = "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(kPages) + " >>";
  std::string pdf = "%PDF-1.4\n";
  std::vector<size_t> offsets;
  for (size_t i = 0; i < objects.size(); ++i) {
    offsets.push_back(pdf.size());
    pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  const size_t xref = pdf.size();
  pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  for (size_t offset : offsets) {
    char line[32];
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", offset);
    pdf += line;
  }
  pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
         std::to_string(xref) + "\n%%EOF\n";
  return pdf;
}

// The fields of /proc/<pid>/stat after the command name, split at spaces.
std::vector<std::string> stat_fields(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(in, line);
  std::vector<std::string> fields;
  if (size_t close = line.rfind(')'); close != std::string::npos) {
    std::istringstream rest(line.substr(close + 1));
    for (std::string f; rest >> f;) fields.push_back(f);
  }
  return fields;
}

// A child of parent that runs as a PDF worker; -1 when there is none.
int worker_of(int parent) {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    auto fields = stat_fields(std::stoi(name));
    if (fields.size() < 2 || fields[1] != std::to_string(parent)) continue;
    std::ifstream cmdline(entry.path() / "cmdline");
    std::string args((std::istreambuf_iterator<char>(cmdline)), std::istreambuf_iterator<char>());
    if (args.find("--pdf-worker") != std::string::npos) return std::stoi(name);
  }
  return -1;
}

// CPU time the process has used, in clock ticks.
long cpu_ticks(int pid) {
  auto fields = stat_fields(pid);
  // utime and stime are fields 14 and 15, the 12th and 13th after the name.
  return fields.size() > 12 ? std::stol(fields[11]) + std::stol(fields[12]) : -1;
}

TEST(PdfWorkerE2E, AKilledServiceLeavesNoBusyWorkerBehind) {
  velq::test::ServiceProcess service({.env = {{"VELQUARIN_INDEX_WORKERS", "1"}}});
  ASSERT_TRUE(service.wait_ready()) << service.stderr_text();
  const fs::path zotero = service.scratch() / "zotero";
  velq::test::write_file(zotero / "storage" / "doc-slow" / "slow.pdf", slow_pdf());
  auto init = service.post("/init", nlohmann::json{{"zotero_data_dir", zotero.string()}}.dump());
  ASSERT_TRUE(init);
  ASSERT_EQ(init->status, 200) << init->body;

  int worker = -1;
  ASSERT_TRUE(velq::test::wait_until([&] { return (worker = worker_of(service.pid())) > 0; }, 20s))
      << service.stdout_text() << service.stderr_text();
  auto identity = velq::platform::process_identity(worker);
  ASSERT_TRUE(identity);
  // Busy on the PDF: half a second of CPU spent.
  ASSERT_TRUE(velq::test::wait_until([&] { return cpu_ticks(worker) >= 50; }, 20s));

  service.kill(SIGKILL);
  ASSERT_TRUE(service.wait_exit(10s));
  const bool gone = velq::test::wait_until([&] { return !velq::platform::still_running(*identity); }, 2s);
  if (!gone) ::kill(worker, SIGKILL);  // not left running for the rest of the suite
  EXPECT_TRUE(gone) << "the worker still runs 2 s after the kill of the service";
}

}  // namespace
