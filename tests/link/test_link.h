// The link and the engine a link test drives: one of each for the test
// program, held as a front end holds them, the engine wired to the link.
#pragma once

#include "core/request_engine.h"
#include "link/link_ops.h"

namespace test_link {

inline dnclink::Link &Link() {
    static dnclink::Link link;
    return link;
}

inline core::Engine &Engine() {
    static core::Engine engine{core::EngineBuild::kProgram, &dnclink::kLinkOps, &Link()};
    return engine;
}

}  // namespace test_link
