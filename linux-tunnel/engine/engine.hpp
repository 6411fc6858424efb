#pragma once
// Placeholder interface; the engine's owner replaces it.
namespace zarnik::engine {}
