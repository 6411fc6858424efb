#include "engine/sniff.hpp"

namespace zarnik::engine {

SniffResult sniff_quic(std::span<const std::uint8_t>) { return {}; }

}  // namespace zarnik::engine
