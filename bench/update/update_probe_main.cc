// update_probe: one update of one program of a catalogue, as the launcher's worker runs it, for
// the update benchmark (run.sh beside this file).
//
//   update_probe full|parts DATA_FOLDER CATALOGUE_FILE CATALOGUE_URL KEY PUBLIC_KEY_HEX
//
// The catalogue is read from CATALOGUE_FILE (the signed one is checked by the launcher at its
// fetch, which is not what is measured here; its addresses resolve against CATALOGUE_URL).
// full: the archive over five connections and its signature beside it, then the install checked
// by size, SHA-256 and signature, as a first install or an update on the whole-archive plan.
// parts: the update from parts (RunParts); any other plan than parts is a failure, so the figure
// printed is always the parts plan's. Prints one line "plan ... seconds <s>" and the run's log
// lines; exits 0 only when the program is in place.
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "engine/front_end.h"
#include "programs/catalogue.h"
#include "programs/parts_update.h"
#include "programs/program_life.h"
#include "update/signature.h"

namespace {

class Quiet : public DownloadObserver {
 public:
  void Message(const char*) override {}
};

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

int Full(const std::string& data, const CatalogueProgram& program, const unsigned char key[PublicKeySize]) {
  const auto start = std::chrono::steady_clock::now();
  DownloadOutcome signature;
  std::thread signature_task([&] {
    Quiet quiet;
    signature = RunDownload(ProgramSignatureRequest(data, program), quiet);
  });
  Quiet quiet;
  const DownloadOutcome archive = RunDownload(ProgramArchiveRequest(data, program), quiet);
  signature_task.join();
  if (archive.status != TaskStatus::Finished || signature.status != TaskStatus::Finished) {
    std::fprintf(stderr, "update_probe: the download failed: %s%s\n", archive.failure.reason.c_str(),
                 signature.failure.reason.c_str());
    return 1;
  }
  InstallRequest request;
  request.archive = ProgramArchivePath(data, program);
  request.data_folder = data;
  request.name = program.key;
  request.version = program.version.ToString();
  request.expected_size = program.archive.size;
  request.expected_sha256 = program.archive.sha256;
  request.program_entry = EncodeCatalogueProgram(program);
  const std::string signature_file = request.archive + ".sig";
  request.verify = [&](int fd) { return VerifyOpenFileSignature(fd, signature_file.c_str(), key); };
  const std::atomic<bool> stop{false};
  const InstallReport report = InstallDownloaded(request, stop);
  for (const std::string& line : report.log) std::printf("  %s\n", line.c_str());
  if (report.outcome != InstallOutcome::Installed) {
    std::fprintf(stderr, "update_probe: the install failed: %s\n", report.reason.c_str());
    return 1;
  }
  std::printf("plan full seconds %.3f\n", Seconds(start));
  return 0;
}

int Parts(const std::string& data, const CatalogueProgram& program) {
  const auto start = std::chrono::steady_clock::now();
  PartsRequest request;
  request.data_folder = data;
  request.program = program;
  request.program_entry = EncodeCatalogueProgram(program);
  const std::atomic<bool> stop{false};
  const PartsReport report = RunParts(request, stop);
  const double seconds = Seconds(start);
  for (const std::string& line : report.log) std::printf("  %s\n", line.c_str());
  if (report.end != PartsEnd::Installed) {
    std::fprintf(stderr, "update_probe: the update from parts did not end in place (%d): %s\n",
                 static_cast<int>(report.end), report.failure.reason.c_str());
    return 1;
  }
  std::printf("plan parts seconds %.3f\n", seconds);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 7) {
    std::fprintf(stderr, "usage: update_probe full|parts DATA_FOLDER CATALOGUE_FILE CATALOGUE_URL KEY PUBLIC_KEY_HEX\n");
    return 2;
  }
  const std::string mode = argv[1], data = argv[2];
  std::ifstream in(argv[3], std::ios::binary);
  std::stringstream document;
  document << in.rdbuf();
  ProgramCatalogue catalogue;
  std::string why;
  if (!ParseCatalogue(document.str(), argv[4], &catalogue, &why)) {
    std::fprintf(stderr, "update_probe: the catalogue: %s\n", why.c_str());
    return 1;
  }
  const CatalogueProgram* program = catalogue.Find(argv[5]);
  unsigned char key[PublicKeySize];
  if (program == nullptr || !ParsePublicKeyHex(argv[6], key)) {
    std::fprintf(stderr, "update_probe: no program %s in the catalogue, or a bad key\n", argv[5]);
    return 1;
  }
  if (mode == "full") return Full(data, *program, key);
  if (mode == "parts") return Parts(data, *program);
  std::fprintf(stderr, "update_probe: unknown mode %s\n", mode.c_str());
  return 2;
}
