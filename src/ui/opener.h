#pragma once

#include <string>

#include "common/result.h"

namespace wl::ui {

// Hands a web address or mail link to the desktop's default handler for its
// scheme. The error is the desktop's text (for example, no handler).
Result<void> open_uri(const std::string& uri);

}  // namespace wl::ui
