// engine_state.cpp -- the one EngineState of the process
#include "engine/engine_state.h"

namespace kq {

EngineState engineState;

}  // namespace kq
