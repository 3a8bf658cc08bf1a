#include "desktop/program/run.hpp"

int main(int argc, char** argv) {
  return tarnix::desktop::program_entry(argc, argv);
}
