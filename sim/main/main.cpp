// tov-adapter-sim: plays an LC-540 lens adapter on a pseudo-terminal.
#include <cstdio>
#include <cstring>
#include <string>

#include "sim/simadapter.h"
#include "sim/simrunner.h"

int main(int argc, char** argv) {
  tovsim::RunnerOptions ropt;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--link" && i + 1 < argc) ropt.linkPath = argv[++i];
  }
  tovsim::SimAdapter adapter;
  tovsim::SimRunner runner(adapter, ropt);
  if (!runner.Start()) return 1;
  return runner.Run();
}
