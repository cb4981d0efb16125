// What a person types into the simulator: whole lines, and Tab presses that ask the client to
// complete the line so far. Read on a thread of its own; the frame loop takes the items and, for a
// completion, hands the completed text back so that typing continues from it.
//
// On a terminal (POSIX) keys are read one by one: Tab completes, Backspace erases, Enter ends
// the line. Elsewhere (a pipe, or the Windows console) lines are read whole, and a line that ends
// in a tab character is a completion request.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

namespace qv::tools {

struct InputItem {
  bool complete = false;  // a Tab press: text is the line so far
  std::string text;
};

class ConsoleInput {
 public:
  ConsoleInput();
  ~ConsoleInput();
  ConsoleInput(const ConsoleInput&) = delete;
  ConsoleInput& operator=(const ConsoleInput&) = delete;

  // False when nothing is waiting.
  bool Take(InputItem* item);
  // The answer to the completion request just taken: the line as it now stands.
  void Completed(const std::string& text);
  // True once input has ended and every item has been taken.
  bool Ended();

 private:
  void ReadKeys();
  void ReadLines();
  void Push(InputItem item);
  std::string AwaitCompletion();

  std::mutex mutex_;
  std::condition_variable answered_;
  std::deque<InputItem> items_;
  bool ended_ = false;
  bool awaiting_ = false;
  std::string completion_;
  bool raw_ = false;
  std::thread reader_;
};

}  // namespace qv::tools
