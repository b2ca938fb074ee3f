/*
 * Starts the command-line tool as a child process and turns its exit status and output into a
 * ToolResult. RunTool does this in one blocking call through posix_spawn. ToolProcess forks
 * instead, so that it can set limits and descriptors in the child, and lets the caller signal it
 * until Wait reaps it. Both name their output files from the process id and a static counter, and
 * read and remove them only after waitpid. The other helpers prepare directories and read or patch
 * little-endian fields in file images held in memory.
 */
#include "tools/run_tool.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "support/test_paths.h"

extern char** environ;

namespace morlix_test {

std::string ToolPath() { return BinaryDir() + "/tools/morlix"; }

namespace {

std::string Slurp(const std::string& path) {
  const std::vector<unsigned char> bytes = ReadFile(path);
  return std::string(bytes.begin(), bytes.end());
}

}  // namespace

ToolResult RunTool(const std::vector<std::string>& args, const std::string& stdin_path) {
  static int runs = 0;
  // The process id keeps test processes running side by side apart, the counter the calls within
  // one: the second call in process 41 uses run-41-2.
  const std::string stem = TempPath("run-" + std::to_string(getpid()) + "-" + std::to_string(++runs));
  const std::string out_path = stem + ".out";
  const std::string err_path = stem + ".err";
  const std::string in_path = stdin_path.empty() ? "/dev/null" : stdin_path;

  std::vector<std::string> argv_strings = {ToolPath()};
  argv_strings.insert(argv_strings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // These pointers lead into argv_strings, so that vector must be complete before this loop and
  // must not change until the spawn is done.
  for (std::string& arg : argv_strings) argv.push_back(arg.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, in_path.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ToolResult result;
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawn returns the error number itself, so strerror gets that and not errno. exit_code
  // stays -1 and err holds the reason.
  if (spawned != 0) {
    result.err = std::string("cannot start the tool: ") + std::strerror(spawned);
    return result;
  }
  int status = 0;
  // A signal handled in the test process can interrupt the wait. The child is not reaped then, so
  // only EINTR leads to another try.
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  result.out = Slurp(out_path);
  result.err = Slurp(err_path);
  std::remove(out_path.c_str());
  std::remove(err_path.c_str());
  return result;
}

ToolProcess::ToolProcess(const std::vector<std::string>& args, const ToolSetup& setup) {
  static int processes = 0;
  const std::string stem = TempPath("process-" + std::to_string(getpid()) + "-" + std::to_string(++processes));
  out_path_ = stem + ".out";
  err_path_ = stem + ".err";
  // Everything the child needs is made before fork: after it, only calls
  // that are safe in a forked child.
  std::vector<std::string> argv_strings = {ToolPath()};
  argv_strings.insert(argv_strings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& arg : argv_strings) argv.push_back(arg.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_strings;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    // An inherited TMPDIR is dropped only when a replacement follows, so the child never sees two
    // entries.
    if (setup.temp_dir.empty() || std::strncmp(*entry, "TMPDIR=", 7) != 0) env_strings.push_back(*entry);
  }
  if (!setup.temp_dir.empty()) env_strings.push_back("TMPDIR=" + setup.temp_dir);
  std::vector<char*> envp;
  for (std::string& entry : env_strings) envp.push_back(entry.data());
  envp.push_back(nullptr);
  const int in = setup.stdin_fd >= 0 ? setup.stdin_fd : open("/dev/null", O_RDONLY);
  const int out = setup.stdout_fd >= 0 ? setup.stdout_fd : open(out_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  const int err = setup.stderr_fd >= 0 ? setup.stderr_fd : open(err_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_ = fork();
  if (pid_ == 0) {
    // The limits are set in the child, which leaves the test process unlimited, and they stay in
    // force across execve. Soft and hard limit are equal, so an unprivileged tool cannot raise
    // them again.
    if (setup.file_size_limit >= 0) {
      const rlimit limit = {static_cast<rlim_t>(setup.file_size_limit), static_cast<rlim_t>(setup.file_size_limit)};
      setrlimit(RLIMIT_FSIZE, &limit);
    }
    if (setup.data_limit >= 0) {
      const rlimit limit = {static_cast<rlim_t>(setup.data_limit), static_cast<rlim_t>(setup.data_limit)};
      setrlimit(RLIMIT_DATA, &limit);
    }
    if (setup.open_files_limit >= 0) {
      const rlimit limit = {static_cast<rlim_t>(setup.open_files_limit), static_cast<rlim_t>(setup.open_files_limit)};
      setrlimit(RLIMIT_NOFILE, &limit);
    }
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    execve(argv[0], argv.data(), envp.data());
    // Reached only when execve fails. _exit skips the exit handlers and stdio buffers copied from
    // the test process; Wait then reports exit code 127.
    _exit(127);
  }
  // The child holds its own copies by now. Descriptors that came in through setup remain the
  // caller's to close.
  if (setup.stdin_fd < 0) close(in);
  if (setup.stdout_fd < 0) close(out);
  if (setup.stderr_fd < 0) close(err);
}

// A test that leaves early must not leave a running child or a zombie behind. Wait also removes
// the output files; after an earlier Wait, pid_ is -1 and nothing happens here.
ToolProcess::~ToolProcess() {
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    Wait();
  }
}

void ToolProcess::Signal(int signal_number) {
  // The check matters: kill takes 0 as the caller's process group and -1 as every process it may
  // signal.
  if (pid_ > 0) kill(pid_, signal_number);
}

ToolResult ToolProcess::Wait() {
  ToolResult result;
  // A failed fork or a second call gives the default result, with exit_code -1 and no output.
  if (pid_ <= 0) return result;
  int status = 0;
  while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  // Once reaped, the number may pass to an unrelated process, so it is forgotten before Signal or
  // the destructor could use it.
  pid_ = -1;
  if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  result.out = Slurp(out_path_);
  result.err = Slurp(err_path_);
  std::remove(out_path_.c_str());
  std::remove(err_path_.c_str());
  return result;
}

std::string FreshDir(const std::string& name) {
  const std::string path = TempPath(name);
  // Deletes whatever an earlier run left under this name, so tests that run at the same time need
  // different names.
  std::filesystem::remove_all(path);
  std::filesystem::create_directories(path);
  return path;
}

unsigned ReadU32(const std::vector<unsigned char>& file, size_t at) {
  // A field that runs past the end reads as 0, the same as a stored 0. Otherwise the lowest byte
  // comes first: 10 27 00 00 in hex gives 0x2710, or 10000.
  if (at + 4 > file.size()) return 0;
  return static_cast<unsigned>(file[at]) | (static_cast<unsigned>(file[at + 1]) << 8) |
         (static_cast<unsigned>(file[at + 2]) << 16) | (static_cast<unsigned>(file[at + 3]) << 24);
}

void WriteU32(std::vector<unsigned char>* file, size_t at, unsigned value) {
  // The caller must see to it that at + 4 is within the file. Byte i takes bits 8i to 8i + 7.
  for (int i = 0; i < 4; ++i) (*file)[at + i] = static_cast<unsigned char>(value >> (8 * i));
}

void WriteF64(std::vector<unsigned char>* file, size_t at, double value) {
  unsigned char bytes[8];
  std::memcpy(bytes, &value, 8);  // the host is little-endian, as the format
  for (int i = 0; i < 8; ++i) (*file)[at + i] = bytes[i];
}

std::vector<unsigned char> PointBlock(const std::vector<unsigned char>& file) {
  const size_t offset = ReadU32(file, 96);
  // An offset equal to the size passes and gives an empty block; a larger one would put the start
  // of the range behind its end.
  if (offset > file.size()) return {};
  return std::vector<unsigned char>(file.begin() + static_cast<long>(offset), file.end());
}

}  // namespace morlix_test
