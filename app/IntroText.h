// The text the pane shows when the window opens, before any file is loaded.
#pragma once

#include <string>

// The introduction, its lines ended by CR LF, as the pane holds it.
std::string IntroText();
