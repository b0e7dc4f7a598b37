// The load and the save as a player meets them: one operation in a fresh process. A game reads
// its score file once, when it starts, with an empty heap and nothing of the library in the
// caches; a benchmark that loads in a loop measures a warm process instead (a heap already grown,
// the C library's mmap threshold raised by earlier frees).
//
// So each operation here is a small program run many times, timed as a whole process (spawn to
// exit, wall time), beside a floor program that does the same with OpenSSL's Blowfish and pugixml
// (cold_start_ours.cpp and cold_start_floor.cpp say what each does). Each program also runs with
// "start", which only starts and exits: what the process costs before the operation begins, in
// time and in page faults. The load and save programs also time their operation from inside
// (from before the file is opened to the result in memory, or on the disk): the operation in a
// fresh process without the process's own start, which differs between the two programs by the
// shared libraries each links. The runs of all six are interleaved in a shuffled order per round.
//
// Printed: MEDIANS per side, their spread (min-max and coefficient of variation; flagged above
// run_spread.h's limit), the ratios of the whole processes and of the operations inside them
// against the goal, and the page faults per operation (the child's minor faults from wait4,
// median of the operation's runs minus median of the start's) beside the score file's size in
// pages.
//
//   cold_start_bench [RUNS]           RUNS runs of each program (default 31)
//   cold_start_bench --write FILE     only writes the score file to FILE (for bench/cold-start-wine)
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "hiscore_operations.h"
#include "run_spread.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using twbench::Spread;
using twbench::SpreadOf;

struct Program {
  const char* label;
  std::vector<std::string> args;  // args[0] is the program
  std::string dataHome;           // XDG_DATA_HOME for ours
  std::vector<double> seconds = {}, faults = {};
  std::vector<double> inside = {};  // the operation as the program timed it (load and save only)
};

double Now() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Runs the program once, its output into `output`; false when it could not start or did not exit
// with 0.
bool RunOnce(Program* p, const std::string& output) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    if (std::string(*e).rfind("XDG_DATA_HOME=", 0) != 0) env.emplace_back(*e);
  }
  env.push_back("XDG_DATA_HOME=" + p->dataHome);
  std::vector<char*> argv, envp;
  for (std::string& a : p->args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  double start = Now();
  pid_t pid;
  int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return false;
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) != pid) return false;
  double took = Now() - start;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "%s %s: exit status %d\n", p->label, p->args[1].c_str(),
                 WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    return false;
  }
  p->seconds.push_back(took);
  p->faults.push_back(static_cast<double>(usage.ru_minflt));
  if (std::FILE* f = std::fopen(output.c_str(), "r")) {
    long long micros = 0;
    if (std::fscanf(f, "%lld", &micros) == 1) p->inside.push_back(static_cast<double>(micros) * 1e-6);
    std::fclose(f);
  }
  return true;
}

void PrintSide(const char* side, const Spread& s) {
  std::printf("%s %7.3f ms (", side, s.median * 1e3);
  twbench::PrintSpread(s, 1e3, "ms");
  std::printf(")");
}

// Both sides' medians and spreads, and the ratio against the goal.
void CompareTimes(const char* label, const Spread& ours, const Spread& floor, const char* goal, double goalRatio) {
  PrintSide("ours", ours);
  std::printf("  ");
  PrintSide("floor", floor);
  double ratio = ours.median / floor.median;
  std::printf("\n        %s: time %.2fx the floor's (%s: %s)%s\n", label, ratio, goal, ratio <= goalRatio ? "met" : "NOT met",
              twbench::DisagreementNote(ours, floor));
}

// One operation of both sides: the whole processes, the operation inside them, and its page
// faults.
void Report(const char* what, const char* goal, double goalRatio, const Program& ours, const Program& oursStart,
            const Program& floor, const Program& floorStart, double filePages) {
  Spread as = SpreadOf(oursStart.seconds), bs = SpreadOf(floorStart.seconds);
  std::printf("  %-5s ", what);
  CompareTimes("whole processes", SpreadOf(ours.seconds), SpreadOf(floor.seconds), goal, goalRatio);
  std::printf("        the %s inside the fresh process (timed by the program):\n        ", what);
  CompareTimes("inside", SpreadOf(ours.inside), SpreadOf(floor.inside), goal, goalRatio);
  std::printf("        the process's start alone: ours %.3f ms, floor %.3f ms (medians)\n", as.median * 1e3,
              bs.median * 1e3);
  Spread fa = SpreadOf(ours.faults), fb = SpreadOf(floor.faults);
  Spread fas = SpreadOf(oursStart.faults), fbs = SpreadOf(floorStart.faults);
  double oursFaults = fa.median - fas.median, floorFaults = fb.median - fbs.median;
  std::printf("        minor page faults per %s: ours %.0f (process %.0f, start %.0f), floor %.0f (process %.0f, start "
              "%.0f); the file is %.0f pages: ours %.2fx, floor %.2fx the file's pages\n",
              what, oursFaults, fa.median, fas.median, floorFaults, fb.median, fbs.median, filePages,
              oursFaults / filePages, floorFaults / filePages);
}

}  // namespace

int main(int argc, char** argv) {
  twbench::op::Prepare();  // the full score file, in a temporary data folder for this process
  const char* loadHome = std::getenv("XDG_DATA_HOME");
  fs::path loadFile = twbench::op::Load()->ScoreFilePath().CStr();
  if (argc > 2 && std::string(argv[1]) == "--write") {
    fs::copy_file(loadFile, argv[2], fs::copy_options::overwrite_existing);
    return 0;
  }
  int runs = argc > 1 ? std::atoi(argv[1]) : 31;
  if (runs < 1) runs = 31;
  // The saves change their file: they get a copy of their own, at the same place in another
  // data folder.
  fs::path saveHome = fs::path(loadHome) / "saves";
  fs::path saveFile = saveHome / fs::relative(loadFile, loadHome);
  fs::create_directories(saveFile.parent_path());
  fs::copy_file(loadFile, saveFile, fs::copy_options::overwrite_existing);
  // The programs read "hiscore.xml" and "hiscoreserver.txt" from the current folder, as a game
  // does: here a folder without them.
  fs::current_path(loadHome);

  const std::string ours = TW_COLD_START_OURS, floor = TW_COLD_START_FLOOR;
  std::vector<Program> programs = {
      {"ours", {ours, "start"}, loadHome},
      {"ours", {ours, "load"}, loadHome},
      {"ours", {ours, "save"}, saveHome.string()},
      {"floor", {floor, "start", loadFile.string()}, loadHome},
      {"floor", {floor, "load", loadFile.string()}, loadHome},
      {"floor", {floor, "save", saveFile.string()}, loadHome},
  };
  // One run of each first, not counted: the programs and the file into the page cache.
  const std::string output = (fs::path(loadHome) / "output").string();
  for (Program& p : programs) {
    if (!RunOnce(&p, output)) return 1;
    p.seconds.clear();
    p.faults.clear();
    p.inside.clear();
  }
  std::vector<size_t> order(programs.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::mt19937 shuffle(20261214);
  for (int round = 0; round < runs; ++round) {
    std::shuffle(order.begin(), order.end(), shuffle);
    for (size_t i : order) {
      if (!RunOnce(&programs[i], output)) return 1;
    }
  }

  double pageSize = static_cast<double>(sysconf(_SC_PAGESIZE));
  double fileBytes = static_cast<double>(fs::file_size(loadFile));
  double filePages = (fileBytes + pageSize - 1) / pageSize;
  std::printf("Fresh processes: the score file of 10 tables of 500 rows (%.0f bytes, %.0f pages) read by a program\n"
              "started for it; %d runs of each program, interleaved; wall time of the whole process (spawn to\n"
              "exit), MEDIANS, spread min-max and coefficient of variation (flagged above %.0f%%)\n",
              fileBytes, filePages, runs, twbench::kSpreadLimit * 100);
  std::printf("  start ");
  PrintSide("ours", SpreadOf(programs[0].seconds));
  std::printf("  ");
  PrintSide("floor", SpreadOf(programs[3].seconds));
  std::printf("\n");
  Report("load", "goal: at most 1.0x the floor's time in a fresh process", 1.0, programs[1], programs[0], programs[4],
         programs[3], filePages);
  std::printf("        (goal for the page faults: at most about 2x the file's pages)\n");
  Report("save", "goal: at most 1.2x, flush included; both load first, as a game must", 1.2, programs[2], programs[0],
         programs[5], programs[3], filePages);
  std::fflush(stdout);
  return 0;
}
