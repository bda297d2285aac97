/*
 * Tests a phase by the variant alternative it holds, and builds a starting state whose other
 * fields keep their defaults.
 */
#include "viewer/viewer_state.h"

namespace brv {

bool viewer_phase_is_final(const ViewerPhase& phase) {
  return std::holds_alternative<ViewerRejected>(phase) || std::holds_alternative<ViewerEnded>(phase);
}

ViewerState viewer_state_initial(std::string host_label, AiMode ai_mode) {
  ViewerState s;
  s.host_label = std::move(host_label);
  s.ai_mode = ai_mode;
  return s;
}

}  // namespace brv
