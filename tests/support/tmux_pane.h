// A program in a real terminal: a tmux pane on a server of its own, keys sent with
// send-keys, the screen read with capture-pane.
#pragma once
#include <string>

namespace testing_support {

// Runs a shell command and returns what it printed.
std::string Shell(const std::string& cmd);
bool TmuxAvailable();

class TmuxPane {
 public:
  TmuxPane(int cols, int rows, const std::string& script);
  ~TmuxPane();
  TmuxPane(const TmuxPane&) = delete;
  TmuxPane& operator=(const TmuxPane&) = delete;

  std::string Tmux(const std::string& args) const;  // a tmux command on this pane's server
  void SendKeys(const std::string& keys) const;     // send-keys arguments, e.g. "Escape"
  std::string Capture() const;
  // Waits until the pane shows text (or the deadline passes).
  bool Shows(const std::string& text, int timeoutMs = 15000) const;

 private:
  std::string socket_;
};

}  // namespace testing_support
