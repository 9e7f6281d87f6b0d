// MachineIdentity: who runs the program and on which machine, as the
// network layer shows it to other players.
//
// The system form asks the operating system (the host name from
// gethostname; the user from the password database, else the USER
// variable). The headless form gives fixed answers that tests may change,
// and counts the questions. GetMachineIdentity is the form in use: the
// system one unless another was installed.
// Threads: main thread. Failures: false, with `out` holding an empty text
// when capacity > 0.
#pragma once

#include <cstddef>
#include <string>

namespace plat {

class MachineIdentity {
 public:
  virtual ~MachineIdentity() = default;
  // The machine's host name, zero-terminated, cut to capacity - 1 bytes.
  virtual bool GetHostName(char* out, std::size_t capacity) = 0;
  // The user's name in UTF-8, zero-terminated, cut to capacity - 1 bytes.
  virtual bool GetUserName(char* out, std::size_t capacity) = 0;
};

class HeadlessMachineIdentity : public MachineIdentity {
 public:
  static constexpr const char* kHostName = "localhost";
  static constexpr const char* kUserName = "Player";

  bool GetHostName(char* out, std::size_t capacity) override;
  bool GetUserName(char* out, std::size_t capacity) override;

  // Test controls: the answers, and whether each question fails.
  void SetHostName(const std::string& name, bool fails = false) {
    hostName_ = name;
    hostFails_ = fails;
  }
  void SetUserName(const std::string& name, bool fails = false) {
    userName_ = name;
    userFails_ = fails;
  }
  int HostNameQuestions() const { return hostQuestions_; }

 private:
  std::string hostName_ = kHostName;
  std::string userName_ = kUserName;
  bool hostFails_ = false;
  bool userFails_ = false;
  int hostQuestions_ = 0;
};

// The system's answers.
MachineIdentity& SystemMachineIdentity();
// The identity in use; SetMachineIdentity(nullptr) returns to the system's.
MachineIdentity& GetMachineIdentity();
void SetMachineIdentity(MachineIdentity* identity);

}  // namespace plat
