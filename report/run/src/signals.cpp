#include "report/run/signals.hpp"

#include <csignal>

namespace report {

namespace {

// A signal handler can reach nothing but static storage; a lock-free
// sig_atomic_t is the one thing it may write.
volatile std::sig_atomic_t received_signal = 0;

void note_stop_signal(int signal) { received_signal = signal; }

}  // namespace

void install_stop_handlers() {
  struct sigaction action {};
  action.sa_handler = note_stop_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  // A closed terminal or a lost login session: the run ends as on Ctrl-C,
  // with what was measured written, instead of dying mid-file.
  sigaction(SIGHUP, &action, nullptr);
}

int stop_signal() { return received_signal; }

}  // namespace report
