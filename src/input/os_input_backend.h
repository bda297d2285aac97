// OsInputBackend: drives the operating system's input through an InputFacility and remembers which
// keys and buttons it holds down, so that release_all can let everything go.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <unordered_set>

#include "input/input_backend.h"
#include "input/input_facility.h"

namespace brv {

// Most wheel steps one scroll call sends per axis; a larger request is cut to this.
inline constexpr int32_t kMaxScrollSteps = 1000;

class OsInputBackend : public InputBackend {
 public:
  using SleepFn = std::function<void(std::chrono::milliseconds)>;

  // The platform's facility. Error: "failed to initialize OS input controller (...)" with the
  // facility's error as cause.
  static Result<std::unique_ptr<OsInputBackend>> Create();

  // sleep defaults to std::this_thread::sleep_for; tests pass a recorder.
  explicit OsInputBackend(std::unique_ptr<InputFacility> facility, SleepFn sleep = {});

  Status move_to(double x, double y, const ScreenRect& rect) override;
  Status mouse_button(MouseBtn button, bool down, std::optional<NormPos> position,
                      const ScreenRect& rect) override;
  Status click(MouseBtn button, double x, double y, bool double_click, const ScreenRect& rect) override;
  Status drag(double x1, double y1, double x2, double y2, MouseBtn button, const ScreenRect& rect) override;
  Status key(const KeyToken& key, bool down) override;
  Status key_combo(const std::vector<KeyToken>& keys) override;
  Status type_text(const std::string& text) override;
  Status scroll(float dx, float dy, std::optional<NormPos> position, const ScreenRect& rect) override;
  void release_all() override;

  size_t held_key_count() const { return held_keys_.size(); }
  size_t held_button_count() const { return held_buttons_.size(); }

 private:
  std::unique_ptr<InputFacility> facility_;
  SleepFn sleep_;
  std::unordered_set<OsKey, OsKeyHash> held_keys_;
  std::unordered_set<MouseBtn> held_buttons_;
};

}  // namespace brv
