// UiTreeProvider: what the host calls to learn which element has the keyboard focus (and whether it is
// a password field). Called with the captured display's width and height; never fails: every problem
// yields a tree with fewer nodes. Shared by the host's tasks and callable from any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "protocol/records.h"

namespace brv {

using UiTreeProvider = std::shared_ptr<const std::function<UiTree(uint32_t width, uint32_t height)>>;

template <class Fn>
UiTreeProvider make_ui_tree_provider(Fn fn) {
  return std::make_shared<const std::function<UiTree(uint32_t, uint32_t)>>(std::move(fn));
}

}  // namespace brv
