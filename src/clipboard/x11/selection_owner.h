// SelectionOwner: owns the CLIPBOARD selection with one text and serves it to other X clients from a
// background thread (its own connection) until another client takes the selection or the owner is
// destroyed. Large texts go out in INCR chunks.
#pragma once

#include <memory>
#include <string>
#include <thread>

#include "base/result.h"

namespace brv {

class X11Connection;

class SelectionOwner {
 public:
  // Returns once the selection is ours. Fails without a display or when the server refuses.
  static Result<std::unique_ptr<SelectionOwner>> Start(std::string text);
  // Stops serving and joins the thread; the selection is given up with the connection.
  ~SelectionOwner();
  SelectionOwner(const SelectionOwner&) = delete;
  SelectionOwner& operator=(const SelectionOwner&) = delete;

 private:
  SelectionOwner() = default;
  void serve();

  struct State;
  std::unique_ptr<State> state_;
  int wake_read_ = -1;
  int wake_write_ = -1;
  std::thread thread_;
};

}  // namespace brv
