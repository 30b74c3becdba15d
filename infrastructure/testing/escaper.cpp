// Run confined by the tests as an agent's program that means to outlive
// its agent, each way a look at /proc alone can miss:
//   kavo_escaper zombie-leader|fork-chains|stopped|ignores-children TOKEN
// TOKEN stays in the command line of every process it makes, so that the
// tests find them all; each that runs adds a byte to TOKEN.beat in the
// working folder now and then, so that one too quick to be found is heard.
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstring>
#include <string>

namespace {

int beats = -1;

void beat() { (void)!::write(beats, "b", 1); }

void* run_on(void*) {
  for (;;) {
    beat();
    ::usleep(50000);
  }
}

// A process that forks and exits at once, its child the same, forever.
[[noreturn]] void chain() {
  for (;;) {
    const pid_t pid = ::fork();
    if (pid > 0) ::_exit(0);
    if (pid < 0) ::usleep(1000);
    beat();
    ::usleep(200);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  const char* mode = argv[1];
  const std::string name = std::string(argv[2]) + ".beat";
  beats = ::open(name.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  beat();
  if (std::strcmp(mode, "zombie-leader") == 0) {
    // Its first thread exits; the other runs on.
    pthread_t thread;
    if (::pthread_create(&thread, nullptr, run_on, nullptr) != 0) return 1;
    ::syscall(SYS_exit, 0);
  } else if (std::strcmp(mode, "fork-chains") == 0) {
    for (int i = 0; i < 10; ++i)
      if (::fork() == 0) chain();
    return 0;
  } else if (std::strcmp(mode, "stopped") == 0) {
    ::raise(SIGSTOP);
    for (;;) ::usleep(50000);
  } else if (std::strcmp(mode, "ignores-children") == 0) {
    // Its ended children are never waited for, nor left as zombies.
    ::signal(SIGCHLD, SIG_IGN);
    for (;;) {
      if (::fork() == 0) ::_exit(0);
      beat();
      ::usleep(20000);
    }
  }
  return 2;
}
