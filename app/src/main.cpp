// The process entry: everything happens in the shell's run.
#include <pthread.h>
#include <signal.h>

#include "shell/run.hpp"

namespace {

// SIGTERM and SIGINT are taken by the shell's sigwait alone. A thread that leaves them
// unblocked lets their default action end the process before the shell can quit
// cleanly, and threads inherit the mask of the thread that starts them: so the mask
// must be in place before anything starts a thread. WebKit's libraries start one while
// they load, before main runs; functions in .preinit_array run before any shared
// library's initialiser.
void block_quit_signals(int, char**, char**) {
  sigset_t quit;
  sigemptyset(&quit);
  sigaddset(&quit, SIGTERM);
  sigaddset(&quit, SIGINT);
  pthread_sigmask(SIG_BLOCK, &quit, nullptr);
}

[[gnu::section(".preinit_array"), gnu::used]] void (*const preinit_block_quit_signals)(int, char**, char**) =
    block_quit_signals;

}  // namespace

int main() { return qx::app::run(); }
