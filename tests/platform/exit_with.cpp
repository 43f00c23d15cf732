// Helper program of the launch tests.
//   exit_with <code>                  exits with <code>
//   exit_with --report <file> args... writes its working folder and args to <file>, each
//                                     followed by a NUL, and exits 0
//   exit_with --signals <file>        writes "<mask empty> <SIGTERM default>" as 0/1 digits
//   exit_with --raise <signal>        ends itself with <signal>
//   exit_with --sleep <ms> <code>     sleeps, then exits with <code>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
  if (argc == 2) return std::atoi(argv[1]);
  if (argc >= 3 && std::strcmp(argv[1], "--report") == 0) {
    std::FILE* file = std::fopen(argv[2], "wb");
    if (file == nullptr) return 100;
    char cwd[4096];
    if (getcwd(cwd, sizeof cwd) == nullptr) return 101;
    std::fwrite(cwd, 1, std::strlen(cwd) + 1, file);
    for (int i = 3; i < argc; ++i) std::fwrite(argv[i], 1, std::strlen(argv[i]) + 1, file);
    return std::fclose(file) == 0 ? 0 : 102;
  }
  if (argc == 3 && std::strcmp(argv[1], "--signals") == 0) {
    sigset_t mask;
    sigprocmask(SIG_SETMASK, nullptr, &mask);
    bool empty = true;
    for (int s = 1; s < NSIG; ++s) {
      if (sigismember(&mask, s) == 1) empty = false;
    }
    struct sigaction term {};
    sigaction(SIGTERM, nullptr, &term);
    std::FILE* file = std::fopen(argv[2], "wb");
    if (file == nullptr) return 100;
    std::fprintf(file, "%d %d", empty ? 1 : 0, term.sa_handler == SIG_DFL ? 1 : 0);
    return std::fclose(file) == 0 ? 0 : 102;
  }
  if (argc == 3 && std::strcmp(argv[1], "--raise") == 0) {
    const int sig = std::atoi(argv[2]);
    signal(sig, SIG_DFL);
    raise(sig);
    return 103;
  }
  if (argc == 4 && std::strcmp(argv[1], "--sleep") == 0) {
    const long ms = std::atol(argv[2]);
    timespec pause{ms / 1000, (ms % 1000) * 1000000};
    while (nanosleep(&pause, &pause) != 0 && errno == EINTR) {
    }
    return std::atoi(argv[3]);
  }
  return 104;
}
