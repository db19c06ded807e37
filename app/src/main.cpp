// The process entry: everything happens in the shell's run.
#include "shell/run.hpp"

int main() { return qx::app::run(); }
